// Registration with the master servers, against fake masters on loopback.
#include "server_harness.h"

#include <engine/server/register.h>
#include <engine/server/system_message.h>

using namespace harness;

namespace {

// A master-server list whose lookups are done at once.
class CFakeMasterList : public IEngineMasterServer
{
public:
	// Both arrays are indexed by master and start zeroed, so no master is valid until a test or
	// CRegistration::Setup marks it.
	NetAddr m_aAddr[MAX_MASTERSERVERS] = {};
	bool m_aValid[MAX_MASTERSERVERS] = {};
	// RefreshAddresses and Update only count their calls, so a test can tell that the search for a
	// master started over, or that it never began.
	int m_Refreshes = 0;
	int m_Updates = 0;

	void Init() override {}
	void SetDefault() override {}
	int Load() override { return 0; }
	int Save() override { return 0; }
	int RefreshAddresses(int) override
	{
		m_Refreshes++;
		return 0;
	}
	void Update() override { m_Updates++; }
	bool IsRefreshing() const override { return false; }
	NetAddr GetAddr(int Index) const override { return m_aAddr[Index]; }
	const char *GetName(int Index) const override
	{
		// Index must stay within 0 to 3. The log checks rely on "m1" being index 0 and "m2" index
		// 1.
		static const char *s_apNames[] = {"m1", "m2", "m3", "m4"};
		return s_apNames[Index];
	}
	bool IsValid(int Index) const override { return m_aValid[Index]; }
	int SetHostList(const char *) override { return 0; }
};

// A master on an ephemeral loopback port: records what the server sends.
class CFakeMaster
{
public:
	NetSocket m_Socket;
	NetAddr m_Addr;
	std::vector<std::string> m_vReceived; // the four letters, plus the port bytes of heartbeats
	// Sender of the last packet Poll accepted, and the address Send answers to. A test can
	// therefore call Send only after a Run in which the server sent this master something.
	NetAddr m_From;

	CFakeMaster()
	{
		NetAddr Bind;
		// Zeroing leaves the port at 0, so the system picks a free one. The real address is read
		// back into m_Addr, which Setup copies into the master list.
		mem_zero(&Bind, sizeof(Bind));
		Bind.type = NET_TYPE_IPV4;
		Bind.ip[0] = 127;
		Bind.ip[3] = 1;
		m_Socket = udp_open(Bind);
		EXPECT_NE(m_Socket.type, 0u);
		net_socket_local_addr(m_Socket, NET_TYPE_IPV4, &m_Addr);
	}
	~CFakeMaster() { udp_close(m_Socket); }

	void Poll()
	{
		unsigned char aBuf[NET_MAX_PACKET_SIZE];
		while(true)
		{
			NetAddr From;
			int Bytes = udp_recv(m_Socket, &From, aBuf, sizeof(aBuf));
			if(Bytes < 1)
				return;
			// Too short to hold a connectionless header. It is dropped before m_From changes, so
			// it has no effect on where Send answers to.
			if(Bytes < 6 + CONNLESS_HEADER_SIZE)
				continue;
			m_From = From;
			// Six bytes come before the header and the first four bytes of the header are skipped,
			// so the letters start at offset 10.
			std::string Letters((const char *)aBuf + 6 + 4, 4);
			if(Letters == "bea2" && Bytes == 6 + CONNLESS_HEADER_SIZE + 2)
			{
				char aPort[16];
				snprintf(aPort, sizeof(aPort), " %02x %02x", aBuf[6 + 8], aBuf[6 + 9]);
				Letters += aPort;
			}
			m_vReceived.push_back(Letters);
		}
	}
	// Compares only the beginning, so "bea2" also counts a stored "bea2 20 71".
	int Count(const std::string &Letters) const
	{
		int n = 0;
		for(const std::string &Got : m_vReceived)
			n += Got.compare(0, Letters.size(), Letters) == 0;
		return n;
	}
	void Send(const unsigned char *pHeader, int Extra = -1)
	{
		unsigned char aData[CONNLESS_HEADER_SIZE + 2];
		memcpy(aData, pHeader, CONNLESS_HEADER_SIZE);
		int Size = CONNLESS_HEADER_SIZE;
		if(Extra >= 0)
		{
			// High byte first: an Extra of 5 goes out as 00 05. A negative Extra sends the bare
			// header.
			aData[8] = (unsigned char)(Extra >> 8);
			aData[9] = (unsigned char)Extra;
			Size += 2;
		}
		CNetworkBase::SendConnlessPacket(m_Socket, &m_From, aData, Size);
	}
};

struct CRegistration
{
	CServerHarness H;
	CFakeMasterList m_List;
	CFakeMaster m_aMasters[2];

	// The list is filled and handed over before the start, and registration is switched on after
	// it. Lines from the test come after the external port. From then on Run drives everything.
	bool Setup(const std::vector<std::string> &vLines = {})
	{
		for(int i = 0; i < 2; i++)
		{
			m_List.m_aAddr[i] = m_aMasters[i].m_Addr;
			m_List.m_aValid[i] = true;
		}
		H.m_pServer->InitRegister(&m_List, H.m_pConsole);
		std::vector<std::string> vAll = {"sv_external_port 8305"};
		vAll.insert(vAll.end(), vLines.begin(), vLines.end());
		if(!H.Start(vAll))
			return false;
		H.Exec("sv_register 1");
		return true;
	}
	// Moves the clock by Ms milliseconds in 10 ms steps, polling the masters.
	void Run(int Ms)
	{
		// Ms is rounded up to whole steps, so Run(30) is three iterations. The masters are polled
		// after each one, while an answer a test sends is read by the server only in the next Run.
		for(int t = 0; t < Ms; t += 10)
		{
			// The clock is advanced by hand, so a minute passes in 6000 iterations without real
			// waiting.
			FakeNow() += time_ticks_per_second() / 100;
			H.m_pServer->RunIteration();
			for(CFakeMaster &Master : m_aMasters)
				Master.Poll();
		}
	}
	// The masters answer the count request: master 0 lists 5 servers, master 1 lists 3.
	void AnswerCounts()
	{
		// start, addresses, counts: one iteration each
		Run(30);
		// A failed assertion leaves only this helper; the test that called it goes on.
		ASSERT_EQ(m_aMasters[0].Count("cou2"), 1);
		ASSERT_EQ(m_aMasters[1].Count("cou2"), 1);
		m_aMasters[0].Send(SERVERBROWSE_COUNT, 5);
		m_aMasters[1].Send(SERVERBROWSE_COUNT, 3);
		// the counts, the choice, the first heartbeat
		Run(30);
	}
	int State() { return H.m_pServer->RegisterState(); }
};

TEST(ServerRegister, ChoosesTheLeastLoadedMasterAndRegisters)
{
	CRegistration R;
	ASSERT_TRUE(R.Setup());
	R.AnswerCounts();
	EXPECT_TRUE(R.H.HasLine("[register]: refreshing ip addresses"));
	EXPECT_TRUE(R.H.HasLine("[register]: fetching server counts"));
	EXPECT_TRUE(R.H.HasLine("[register]: chose 'm2' as master, sending heartbeats"));
	EXPECT_EQ(R.State(), CRegister::STATE_HEARTBEAT);
	// the heartbeat carries the external port, most significant byte first
	ASSERT_EQ(R.m_aMasters[1].Count("bea2"), 1);
	// 8305 is 0x2071, hence the bytes 20 and 71.
	EXPECT_EQ(R.m_aMasters[1].m_vReceived.back(), "bea2 20 71");
	EXPECT_EQ(R.m_aMasters[0].Count("bea2"), 0);

	R.m_aMasters[1].Send(SERVERBROWSE_FWCHECK);
	R.Run(20);
	EXPECT_EQ(R.m_aMasters[1].Count("fw!!"), 1);
	R.m_aMasters[1].Send(SERVERBROWSE_FWOK);
	R.Run(20);
	EXPECT_TRUE(R.H.HasLine("[register]: no firewall/nat problems detected"));
	EXPECT_TRUE(R.H.HasLine("[register]: server registered"));
	EXPECT_EQ(R.State(), CRegister::STATE_REGISTERED);

	// one second later back to heartbeats, every 15 seconds
	R.Run(1100);
	EXPECT_EQ(R.State(), CRegister::STATE_HEARTBEAT);
	// Since the first heartbeat about 20 + 20 + 1100 + 14000 = 15140 ms have gone by: enough for
	// the second one, far too early for a third.
	R.Run(14000);
	EXPECT_EQ(R.m_aMasters[1].Count("bea2"), 2);
	// a second "fwok" is not announced again
	R.m_aMasters[1].Send(SERVERBROWSE_FWOK);
	R.Run(20);
	EXPECT_EQ(R.H.CountLines("no firewall/nat problems detected"), 1);
	EXPECT_EQ(R.H.CountLines("server registered"), 1);
}

TEST(ServerRegister, SilentMasterIsGivenUpAfterAMinute)
{
	CRegistration R;
	ASSERT_TRUE(R.Setup());
	R.AnswerCounts();
	R.Run(59000);
	EXPECT_EQ(R.State(), CRegister::STATE_HEARTBEAT);
	// Sent at about 0, 15, 30 and 45 seconds.
	EXPECT_EQ(R.m_aMasters[1].Count("bea2"), 4);
	// This goes to about 61 seconds, past the limit. The second address refresh shows that the
	// search for a master begins again from the start.
	R.Run(2000);
	EXPECT_TRUE(R.H.HasLine("[register]: WARNING: Master server is not responding, switching master"));
	EXPECT_GE(R.m_List.m_Refreshes, 2);
}

TEST(ServerRegister, FirewallErrorWaitsAMinute)
{
	CRegistration R;
	// The error text names sv_port and not the external port 8305, so the line expected below ends
	// in port 0.
	ASSERT_TRUE(R.Setup({"sv_port 0"}));
	R.AnswerCounts();
	R.m_aMasters[1].Send(SERVERBROWSE_FWERROR);
	R.Run(20);
	EXPECT_TRUE(R.H.HasLine("[register]: ERROR: the master server reports that clients can not connect to this server."));
	EXPECT_TRUE(R.H.HasLine("[register]: ERROR: configure your firewall/nat to let through udp on port 0."));
	EXPECT_EQ(R.State(), CRegister::STATE_ERROR);
	// 59.02 seconds after the answer was sent the server still waits. The next two seconds cross
	// the minute, and the addresses are refreshed a second time.
	R.Run(59000);
	EXPECT_EQ(R.State(), CRegister::STATE_ERROR);
	R.Run(2000);
	EXPECT_NE(R.State(), CRegister::STATE_ERROR);
	EXPECT_EQ(R.H.CountLines("refreshing ip addresses"), 2);
}

TEST(ServerRegister, WithoutMastersItRetriesInAMinute)
{
	CRegistration R;
	// Setup would mark both masters valid, so its steps are written out here without that.
	R.m_List.m_aValid[0] = R.m_List.m_aValid[1] = false;
	R.H.m_pServer->InitRegister(&R.m_List, R.H.m_pConsole);
	ASSERT_TRUE(R.H.Start());
	R.H.Exec("sv_register 1");
	R.Run(50);
	EXPECT_TRUE(R.H.HasLine("[register]: WARNING: No master servers. Retrying in 60 seconds"));
	EXPECT_EQ(R.State(), CRegister::STATE_ERROR);
}

TEST(ServerRegister, CountsThatNeverComeEndTheQueryAfterThreeSeconds)
{
	CRegistration R;
	ASSERT_TRUE(R.Setup());
	R.Run(30);
	// Only master 0 answers. Its count of 9 is high, but it wins because the other master has
	// given none when the time runs out.
	R.m_aMasters[0].Send(SERVERBROWSE_COUNT, 9);
	R.Run(2500);
	// the silent master is asked once a second
	EXPECT_GE(R.m_aMasters[1].Count("cou2"), 2);
	// About 2.5 seconds into the query, still inside the limit; the next second passes it.
	EXPECT_EQ(R.State(), CRegister::STATE_QUERY_COUNT);
	R.Run(1000);
	EXPECT_TRUE(R.H.HasLine("chose 'm1' as master"));
}

TEST(ServerRegister, EarlyFwokBeforeAnyChoiceStartsOver)
{
	CRegistration R;
	ASSERT_TRUE(R.Setup());
	R.Run(30);
	ASSERT_EQ(R.State(), CRegister::STATE_QUERY_COUNT);
	// No count has been sent, so no master is chosen when this arrives. The packet alone is still
	// enough for the registered state.
	R.m_aMasters[0].Send(SERVERBROWSE_FWOK);
	R.Run(20);
	EXPECT_EQ(R.State(), CRegister::STATE_REGISTERED);
	// no master was chosen to send heartbeats to: choose one afresh
	R.Run(1100);
	EXPECT_NE(R.State(), CRegister::STATE_HEARTBEAT);
	EXPECT_EQ(R.m_aMasters[0].Count("bea2") + R.m_aMasters[1].Count("bea2"), 0);
}

TEST(ServerRegister, NothingHappensWhileRegistrationIsOff)
{
	CRegistration R;
	ASSERT_TRUE(R.Setup());
	// Switched off before the first Run, so 500 iterations must neither touch the master list nor
	// send a packet.
	R.H.Exec("sv_register 0");
	R.Run(5000);
	EXPECT_EQ(R.m_List.m_Refreshes, 0);
	EXPECT_EQ(R.m_List.m_Updates, 0);
	EXPECT_TRUE(R.m_aMasters[0].m_vReceived.empty());
	EXPECT_TRUE(R.m_aMasters[1].m_vReceived.empty());
}

} // namespace

// What server browsers and master servers see of the real server binary.
#include "server_process.h"

#include <random>

#include <engine/server/system_message.h>

using namespace integration;

namespace {

// The clients connect but send no info, so each stays "(connecting)". The reply's own counts stop
// at 15 of 16, while the server name carries the real 20 of 32.
TEST(ServerBrowserIntegration, InfoOfAServerWithTwentyClients)
{
	CServerProcess Server;
	Server.UseShippedMap();
	// All the clients come from one address, so the limit per address has to rise along with the
	// total.
	ASSERT_TRUE(Server.Start({"sv_name crowded", "sv_max_clients 32", "sv_max_clients_per_ip 32", "sv_spectator_slots 4"}));
	std::vector<std::unique_ptr<CTestClient>> vClients;
	for(int i = 0; i < 20; i++)
	{
		vClients.push_back(std::make_unique<CTestClient>());
		ASSERT_TRUE(vClients.back()->Connect(Server.Port())) << i;
	}
	CTestClient::CServerInfo Info;
	// The token ties the answer to this question: 200 goes out and has to come back as the text
	// "200".
	ASSERT_TRUE(CTestClient::QueryInfo(Server.Port(), 200, &Info));
	EXPECT_EQ(Info.m_Token, "200");
	EXPECT_EQ(Info.m_Version, "0.6 trunk");
	EXPECT_EQ(Info.m_Name, "crowded - 20/32 online");
	EXPECT_EQ(Info.m_Map, "dm1");
	EXPECT_EQ(Info.m_Flags, "0");
	EXPECT_EQ(Info.m_NumPlayers, 15);
	// The 4 spectator slots are taken off the 16 clients that the reply states, not off the 32
	// configured.
	EXPECT_EQ(Info.m_MaxPlayers, 16 - 4);
	EXPECT_EQ(Info.m_NumClients, 15);
	EXPECT_EQ(Info.m_MaxClients, 16);
	ASSERT_EQ(Info.m_vPlayers.size(), 15u);
	for(const CTestClient::CServerInfo::CPlayer &Player : Info.m_vPlayers)
		EXPECT_EQ(Player.m_Name, "(connecting)");

	// keep the clients alive until the question is answered, then stop
	for(auto &pClient : vClients)
		pClient->Pump();
	// Stop() logs in an administrator as one more client. With 20 of 32 places taken there is room
	// for it.
	EXPECT_TRUE(Server.Stop());
}

// A master server on port 8300 of a random loopback address, so that runs in
// parallel do not meet.
class CFakeMaster
{
public:
	NetSocket m_Socket;
	// The address bound by Open(). Its port is the real one, also when any free port was asked
	// for.
	NetAddr m_Addr;
	// Sender of the last datagram that Next() accepted, and the target of Send(). A Next() must
	// therefore have succeeded before the first Send().
	NetAddr m_Server;
	std::vector<std::string> m_vReceived;

	// On a loopback address of its own, at Port (0: any free one).
	bool Open(int Port = 8300)
	{
		std::random_device Random;
		// An address may be taken or refuse the bind, so each attempt draws a new one.
		for(int Attempt = 0; Attempt < 20; Attempt++)
		{
			mem_zero(&m_Addr, sizeof(m_Addr));
			m_Addr.type = NET_TYPE_IPV4;
			m_Addr.ip[0] = 127;
			// From 1 to 250, never 0: this keeps the master out of 127.0.x.x, where the server and
			// the harness's clients live.
			m_Addr.ip[1] = (unsigned char)(1 + Random() % 250);
			m_Addr.ip[2] = (unsigned char)(Random() % 250);
			m_Addr.ip[3] = (unsigned char)(2 + Random() % 250);
			m_Addr.port = (unsigned short)Port;
			m_Socket = udp_open(m_Addr);
			NetAddr Local;
			if(m_Socket.type != NET_TYPE_INVALID && net_socket_local_addr(m_Socket, NET_TYPE_IPV4, &Local) == 0)
			{
				// With Port 0 the system picks the port, and it is known only after the bind. The
				// test with sv_master_servers puts it into the setting.
				m_Addr.port = Local.port;
				return true;
			}
		}
		return false;
	}
	~CFakeMaster()
	{
		if(m_Socket.type != NET_TYPE_INVALID)
			udp_close(m_Socket);
	}
	std::string Text() const
	{
		char aAddr[64];
		NetAddr Addr = m_Addr;
		// Without a port the text is the bare address, to which callers add their own ":port".
		// Only the copy changes; m_Addr keeps its port.
		Addr.port = 0;
		net_addr_to_string(&Addr, aAddr, sizeof(aAddr));
		return aAddr;
	}
	// Waits for the next datagram and returns its four letters (and a heartbeat's port bytes).
	std::string Next(int TimeoutMs)
	{
		auto Start = std::chrono::steady_clock::now();
		unsigned char aBuf[NET_MAX_PACKET_SIZE];
		while(std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(TimeoutMs))
		{
			// A short wait per turn, so that the loop gets back to its time check when nothing
			// arrives.
			net_wait_readable(m_Socket, 10);
			NetAddr From;
			int Bytes = udp_recv(m_Socket, &From, aBuf, sizeof(aBuf));
			// Also covers turns in which nothing was received. A datagram that is too short
			// neither ends the wait nor changes m_Server.
			if(Bytes < 6 + CONNLESS_HEADER_SIZE)
				continue;
			m_Server = From;
			// 6 bytes of packet framing and 4 of the header come first, so the letters are bytes
			// 10 to 13.
			std::string Letters((const char *)aBuf + 6 + 4, 4);
			// Exactly two bytes after the header are taken as a port, high byte first, and added
			// as decimals: 8305 gives "bea2 32 113".
			if(Bytes == 6 + CONNLESS_HEADER_SIZE + 2)
				Letters += " " + std::to_string(aBuf[6 + 8]) + " " + std::to_string(aBuf[6 + 9]);
			m_vReceived.push_back(Letters);
			return Letters;
		}
		// Empty means that the time ran out; one test expects just that.
		return "";
	}
	// Extra from 0 up is appended as two bytes, high byte first: 7 becomes 0 7. With -1 the header
	// goes out alone.
	void Send(const unsigned char *pHeader, int Extra = -1)
	{
		unsigned char aData[CONNLESS_HEADER_SIZE + 2];
		memcpy(aData, pHeader, CONNLESS_HEADER_SIZE);
		int Size = CONNLESS_HEADER_SIZE;
		if(Extra >= 0)
		{
			aData[8] = (unsigned char)(Extra >> 8);
			aData[9] = (unsigned char)Extra;
			Size += 2;
		}
		CNetworkBase::SendConnlessPacket(m_Socket, &m_Server, aData, Size);
	}
};

TEST(ServerBrowserIntegration, RegistersWithAFakeMaster)
{
	// The fake master sends through CNetworkBase in the test's own process, which the server's
	// process does not set up.
	CNetworkBase::Init();
	CFakeMaster Master;
	ASSERT_TRUE(Master.Open());
	CServerProcess Server;
	Server.UseShippedMap();
	// the numeric host name resolves without a name server
	WriteFile(Server.Path("masters.cfg"), Master.Text() + " " + Master.Text() + "\n");
	// These lines follow the harness's "sv_register 0" and so override it. The external port, not
	// the bound one, must show up in the heartbeat.
	ASSERT_TRUE(Server.Start({"sv_register 1", "sv_external_port 8305"}));

	// The order is part of the test: the count is asked for first, and the heartbeat comes only
	// after its answer.
	ASSERT_EQ(Master.Next(5000), "cou2");
	Master.Send(SERVERBROWSE_COUNT, 7);
	// 8305 is 0x20 0x71
	ASSERT_EQ(Master.Next(5000), "bea2 32 113");
	EXPECT_TRUE(Server.WaitForLine("[register]: chose '" + Master.Text() + "' as master, sending heartbeats", 2000));

	Master.Send(SERVERBROWSE_FWCHECK);
	EXPECT_EQ(Master.Next(3000), "fw!!");
	Master.Send(SERVERBROWSE_FWOK);
	EXPECT_TRUE(Server.WaitForLine("[register]: no firewall/nat problems detected", 3000));
	EXPECT_TRUE(Server.WaitForLine("[register]: server registered", 3000));
	EXPECT_TRUE(Server.HasLine("[register]: refreshing ip addresses"));
	EXPECT_TRUE(Server.HasLine("[register]: fetching server counts"));
	EXPECT_TRUE(Server.HasLine("[engine/mastersrv]: saving addresses"));
	// rfind from position 0 can match only at the very start, so 0 means that the file begins with
	// this line. The server has added the port 8300 to it.
	EXPECT_EQ(ReadFile(Server.Path("masters.cfg")).rfind(Master.Text() + " " + Master.Text() + ":8300\n", 0), 0u);
	EXPECT_TRUE(Server.Stop());
}

// The two ways to name one's own master: sv_master_servers (with a port of
// its own), and a masters.cfg line whose host name does not resolve, which
// keeps the address written beside it.
TEST(ServerBrowserIntegration, RegistersWithAnOwnMaster)
{
	CNetworkBase::Init();
	const struct
	{
		const char *m_pWhat;
		bool m_ByList;
	} aCases[] = {
		{"sv_master_servers with a port", true},
		{"masters.cfg with an unresolvable name", false},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pWhat);
		CFakeMaster Master;
		// The setting can carry any port. The masters.cfg line has none, so there the master must
		// sit on 8300.
		ASSERT_TRUE(Master.Open(Case.m_ByList ? 0 : 8300));
		CServerProcess Server;
		Server.UseShippedMap();
		std::vector<std::string> vLines = {"sv_register 1"};
		// What the server's log calls the master: the address in the first case, the host name in
		// the second.
		std::string Name = Master.Text();
		if(Case.m_ByList)
			vLines.push_back("sv_master_servers \"" + Master.Text() + ":" + std::to_string(Master.m_Addr.port) + "\"");
		else
		{
			// The top-level domain "invalid" is reserved and does not resolve, so the address
			// beside the name has to be used.
			Name = "own-master.invalid";
			WriteFile(Server.Path("masters.cfg"), Name + " " + Master.Text() + "\n");
		}
		ASSERT_TRUE(Server.Start(vLines));

		ASSERT_EQ(Master.Next(5000), "cou2") << Server.Log();
		Master.Send(SERVERBROWSE_COUNT, 1);
		const int Port = Server.Port();
		// Without sv_external_port the heartbeat carries the bound port: 40000 would give "bea2
		// 156 64".
		ASSERT_EQ(Master.Next(5000), "bea2 " + std::to_string(Port >> 8) + " " + std::to_string(Port & 0xff));
		EXPECT_TRUE(Server.WaitForLine("[register]: chose '" + Name + "' as master, sending heartbeats", 2000));
		Master.Send(SERVERBROWSE_FWCHECK);
		EXPECT_EQ(Master.Next(3000), "fw!!");
		Master.Send(SERVERBROWSE_FWOK);
		EXPECT_TRUE(Server.WaitForLine("[register]: server registered", 3000));
		if(!Case.m_ByList)
		{
			EXPECT_TRUE(Server.HasLine("[engine/mastersrv]: lookup of 'own-master.invalid' failed, using its address from masters.cfg: " + Master.Text() + ":8300"));
		}
		EXPECT_TRUE(Server.Stop());
	}
}

TEST(ServerBrowserIntegration, WithoutRegistrationNoMasterIsAsked)
{
	CNetworkBase::Init();
	CFakeMaster Master;
	ASSERT_TRUE(Master.Open());
	CServerProcess Server;
	Server.UseShippedMap();
	WriteFile(Server.Path("masters.cfg"), Master.Text() + " " + Master.Text() + "\n");
	// The same masters.cfg as in the registering test, but the harness's "sv_register 0" stays in
	// force.
	ASSERT_TRUE(Server.Start());
	// The full 1.5 seconds must pass in silence; any datagram long enough would return its letters
	// instead.
	EXPECT_EQ(Master.Next(1500), "");
	EXPECT_FALSE(Server.HasLine("refreshing"));
	EXPECT_TRUE(Server.Stop());
}

} // namespace

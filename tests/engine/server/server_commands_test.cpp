// Administration commands from the server's own console, and the chains on
// configuration variables.
#include "server_harness.h"

#include <engine/server/system_message.h>

using namespace harness;

namespace {

struct CAdmin
{
	CServerHarness H;
	// Held by pointer because the harness is given the address of each client, which must not move
	// when the vector grows.
	std::vector<std::unique_ptr<CTestClient>> m_vClients;

	// Clients join one after the other, so C(i) is the client with id i in the commands. A failure
	// part way returns false, and the test has to stop there.
	bool Setup(int NumClients, const std::vector<std::string> &vLines = {})
	{
		if(!H.Start(vLines))
			return false;
		for(int i = 0; i < NumClients; i++)
		{
			m_vClients.push_back(std::make_unique<CTestClient>());
			H.Attach(m_vClients.back().get());
			if(!m_vClients.back()->Join(("player" + std::to_string(i)).c_str(), H.Port()))
				return false;
		}
		return true;
	}
	CTestClient &C(int i) { return *m_vClients[i]; }
	// Takes the idle hooks away and runs five ticks with all clients, so that what the last
	// command sent or closed has reached them before the test looks.
	void Settle()
	{
		std::vector<CTestClient *> vAll;
		for(auto &pClient : m_vClients)
		{
			pClient->SetIdleHook(nullptr);
			vAll.push_back(pClient.get());
		}
		H.Ticks(5, vAll);
	}
	// The console lines printed while Line ran.
	std::vector<std::string> Run(const std::string &Line)
	{
		// Remembers a position and not an iterator, since the lines added by the command may make
		// the vector reallocate.
		const size_t First = H.m_vConsoleLines.size();
		H.Exec(Line);
		return std::vector<std::string>(H.m_vConsoleLines.begin() + First, H.m_vConsoleLines.end());
	}
};

TEST(ServerCommands, KickDropsWithTheReason)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(2));
	// Comparing the whole vector also checks that nothing else was printed.
	EXPECT_EQ(A.Run("kick 5"), std::vector<std::string>{"[server]: invalid client id to kick"});
	EXPECT_EQ(A.Run("kick -1"), std::vector<std::string>{"[server]: invalid client id to kick"});
	A.H.Exec("kick 0 spam");
	A.H.Exec("kick 1");
	// Both kicks are on their way before the clients are served; only then can they know the
	// reason.
	A.Settle();
	EXPECT_EQ(A.C(0).CloseReason(), "Kicked (spam)");
	EXPECT_EQ(A.C(1).CloseReason(), "Kicked by console");
	EXPECT_TRUE(A.H.m_pGame->HasEvent("drop 0 Kicked (spam)"));
}

TEST(ServerCommands, BanTargetsAndDurations)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(1));
	// A target made of digits alone is taken as a client id, even when it is too large for any
	// integer type; everything else is read as an address. A port is accepted and dropped. A
	// duration of zero or less means for life.
	struct CCase
	{
		const char *m_pLine;
		const char *m_pAnswer;
	} aCases[] = {
		{"ban 1.2.3.4 0 cheating", "[server]: banned 1.2.3.4 for life"},
		{"ban 1.2.3.5 -5", "[server]: banned 1.2.3.5 for life"},
		{"ban 1.2.3.6:8303 90 x", "[server]: banned 1.2.3.6 for 90 minutes"},
		{"ban [::1] 2", "[server]: banned [0:0:0:0:0:0:0:1] for 2 minutes"},
		{"ban abc", "[server]: invalid network address to ban"},
		{"ban 1.2.3", "[server]: invalid network address to ban"},
		{"ban 99", "[server]: invalid client id"},
		{"ban 99999999999999999999", "[server]: invalid client id"},
		{"ban 1.2.3.4 10 again", "[server]: banned 1.2.3.4 for 10 minutes"}, // a new duration, same entry
	};
	for(const CCase &Case : aCases)
	{
		std::vector<std::string> vLines = A.Run(Case.m_pLine);
		ASSERT_FALSE(vLines.empty()) << Case.m_pLine;
		// Only the first line is compared; a command may print more after it.
		EXPECT_EQ(vLines[0], Case.m_pAnswer) << Case.m_pLine;
	}
	EXPECT_EQ(A.H.m_pServer->NetServer()->BanCount(), 4);

	// a huge duration must not wrap around into an expired ban
	A.H.Exec("ban 1.2.3.7 2000000000");
	CNetBanInfo Info;
	bool Found = false;
	for(int i = 0; i < A.H.m_pServer->NetServer()->BanCount(); i++)
	{
		A.H.m_pServer->NetServer()->BanGet(i, &Info);
		// The bans so far end in 4, 5 and 6, and this byte of the IPv6 address is 0, so 7 picks
		// out the new one.
		if(Info.m_Addr.ip[3] == 7)
		{
			Found = true;
			// 2000000000 minutes are 120000000000 seconds, far beyond the 2147483647 an int can
			// hold. Without a limit the sum could land in the past.
			EXPECT_GT(Info.m_Expires, (int)time_unix());
		}
	}
	EXPECT_TRUE(Found);

	// by id: the client's address, 30 minutes by default
	std::vector<std::string> vLines = A.Run("ban 0");
	// Banning by id comes last because it ends the connection of the only client.
	ASSERT_FALSE(vLines.empty());
	EXPECT_EQ(vLines[0], "[server]: banned 127.0.0.1 for 30 minutes");
	A.Settle();
	EXPECT_EQ(A.C(0).CloseReason(), "You have been banned for 30 minutes (No reason given)");
}

TEST(ServerCommands, FullBanListRefusesNewBans)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(1));
	CNetworkServer *pNet = A.H.m_pServer->NetServer();
	for(int i = 0; i < CNetworkServer::MAX_BANS; i++)
	{
		NetAddr Addr;
		mem_zero(&Addr, sizeof(Addr));
		Addr.type = NET_TYPE_IPV4;
		Addr.ip[0] = 10;
		Addr.ip[2] = (unsigned char)(i >> 8);
		Addr.ip[3] = (unsigned char)i;
		ASSERT_EQ(pNet->BanAdd(Addr, 600, "filler"), 0);
	}
	struct CCase
	{
		const char *m_pLine;
		const char *m_pAnswer;
	} aCases[] = {
		{"ban 1.2.3.4", "[server]: couldn't ban 1.2.3.4: the ban list is full"},
		{"ban 0 5 spam", "[server]: couldn't ban 127.0.0.1: the ban list is full"},
		// a banned address only gets its new duration, which needs no new place
		{"ban 10.0.0.7 0", "[server]: banned 10.0.0.7 for life"},
	};
	for(const CCase &Case : aCases)
	{
		EXPECT_EQ(A.Run(Case.m_pLine), std::vector<std::string>{Case.m_pAnswer}) << Case.m_pLine;
	}
	A.Settle();
	// A refused ban must not drop the client either, although it was named by id.
	EXPECT_FALSE(A.C(0).IsClosed());
	EXPECT_EQ(pNet->BanCount(), CNetworkServer::MAX_BANS);
}

TEST(ServerCommands, BansListsAndUnbanRemoves)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(0));
	A.H.Exec("ban 1.1.1.1 0 a");
	A.H.Exec("ban 2.2.2.2 10 b");
	A.H.Exec("ban 3.3.3.3 0 c");
	// permanent bans first, in the order they came
	std::vector<std::string> vLines = A.Run("bans");
	ASSERT_EQ(vLines.size(), 4u);
	EXPECT_EQ(vLines[0], "[Server]: #0 1.1.1.1 for life");
	EXPECT_EQ(vLines[1], "[Server]: #1 3.3.3.3 for life");
	// A second may pass between the ban and the listing, so both texts are right.
	EXPECT_TRUE(vLines[2] == "[Server]: #2 2.2.2.2 for 10 minutes and 0 seconds" || vLines[2] == "[Server]: #2 2.2.2.2 for 9 minutes and 59 seconds") << vLines[2];
	EXPECT_EQ(vLines[3], "[Server]: 3 ban(s)");

	struct CCase
	{
		const char *m_pLine;
		const char *m_pAnswer;
	} aCases[] = {
		{"unban 0", "[server]: unbanned 1.1.1.1"}, // the first entry of the list
		{"unban 9.9.9.9", "[server]: invalid network address"},
		{"unban xyz", "[server]: invalid network address"},
		{"unban 5", "[server]: invalid ban index"},
		{"unban 99999999999", "[server]: invalid ban index"},
		{"unban 2.2.2.2:1234", "[server]: unbanned 2.2.2.2"},
	};
	for(const CCase &Case : aCases)
	{
		std::vector<std::string> vOut = A.Run(Case.m_pLine);
		// The answer may be any of the printed lines, but it has to stand at the beginning of one.
		bool Found = false;
		for(const std::string &Line : vOut)
			Found |= Line.find(Case.m_pAnswer) == 0;
		EXPECT_TRUE(Found) << Case.m_pLine;
	}
	vLines = A.Run("bans");
	ASSERT_EQ(vLines.size(), 2u);
	EXPECT_EQ(vLines[0], "[Server]: #0 3.3.3.3 for life");
	EXPECT_EQ(vLines[1], "[Server]: 1 ban(s)");
}

TEST(ServerCommands, StatusListsEveryClient)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(1));
	A.H.m_pServer->SetClientScore(0, 12);
	// Connected without sending its info, so it has an id but no name or score to show yet.
	CTestClient Waiting;
	A.H.Attach(&Waiting);
	ASSERT_TRUE(Waiting.Connect(A.H.Port()));
	std::vector<std::string> vLines = A.Run("status");
	ASSERT_EQ(vLines.size(), 2u);
	// Searching backwards from position 0 can only match at the start, which makes this a prefix
	// test. The port after the colon differs from run to run.
	EXPECT_EQ(vLines[0].rfind("[Server]: id=0 addr=127.0.0.1:", 0), 0u) << vLines[0];
	EXPECT_NE(vLines[0].find(" name='player0' score=12"), std::string::npos) << vLines[0];
	EXPECT_EQ(vLines[1].rfind("[Server]: id=1 addr=127.0.0.1:", 0), 0u) << vLines[1];
	EXPECT_NE(vLines[1].find(" connecting"), std::string::npos) << vLines[1];
}

TEST(ServerCommands, StoredCommandsWaitForTheSocket)
{
	// Uses the bare harness, because CAdmin::Setup would start the server before the command could
	// be given.
	CServerHarness H;
	// given before the start (like autoexec.cfg): held back
	H.Exec("ban 4.4.4.4 5 early");
	EXPECT_FALSE(H.HasLine("banned 4.4.4.4"));
	ASSERT_TRUE(H.Start());
	EXPECT_TRUE(H.HasLine("banned 4.4.4.4 for 5 minutes"));
	EXPECT_EQ(H.m_pServer->NetServer()->BanCount(), 1);
}

TEST(ServerCommands, ShutdownEndsTheLoopAndDropsEveryone)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(1));
	A.H.Exec("shutdown");
	// The command only ends the loop. Dropping the clients and shutting the game down is left to
	// RunEnd, which the test calls itself.
	EXPECT_FALSE(A.H.m_pServer->IsRunning());
	A.H.m_pServer->RunEnd();
	// Tells the harness that the run has already been ended here.
	A.H.m_Started = false;
	A.C(0).Pump(50);
	EXPECT_EQ(A.C(0).CloseReason(), "Server shutdown");
	EXPECT_TRUE(A.H.m_pGame->HasEvent("drop 0 Server shutdown"));
	EXPECT_TRUE(A.H.m_pGame->HasEvent("shutdown"));
}

TEST(ServerCommands, RecordAndStopRecord)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(0));
	EXPECT_EQ(A.Run("record name"), std::vector<std::string>{"[demo_recorder]: Recording to 'demos/name.demo'"});
	EXPECT_EQ(A.Run("stoprecord"), std::vector<std::string>{"[demo_recorder]: Stopped recording"});
	// With no recording going on the command prints nothing.
	EXPECT_EQ(A.Run("stoprecord"), std::vector<std::string>{});
}

TEST(ServerCommands, MaxClientsPerIpTakesEffectAtOnce)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(1));
	A.H.Exec("sv_max_clients_per_ip 1");
	EXPECT_EQ(A.H.m_pServer->NetServer()->MaxClientsPerIP(), 1);
	CTestClient Second;
	A.H.Attach(&Second);
	// Client 0 already uses the one place for this address, as all test clients come from
	// 127.0.0.1.
	EXPECT_FALSE(Second.Connect(A.H.Port(), 300));
	EXPECT_EQ(Second.CloseReason(), "Only 1 players with the same IP are allowed");
}

TEST(ServerCommands, NameAndPasswordChangesReachConnectedClients)
{
	CAdmin A;
	ASSERT_TRUE(A.Setup(1));
	A.Settle();
	size_t Before = A.C(0).Connless().size();
	// Without a value the command only asks for the current one, so no info may be sent.
	A.H.Exec("sv_name");
	A.Settle();
	EXPECT_EQ(A.C(0).Connless().size(), Before);

	A.H.Exec("sv_name renamed");
	A.Settle();
	// Exactly one packet more, and the client had not asked for it; it carries the token -1.
	ASSERT_EQ(A.C(0).Connless().size(), Before + 1);
	CTestClient::CServerInfo Info;
	const std::vector<unsigned char> &Reply = A.C(0).Connless().back();
	ASSERT_TRUE(CTestClient::ParseInfo(Reply.data(), (int)Reply.size(), &Info));
	EXPECT_EQ(Info.m_Token, "-1");
	EXPECT_EQ(Info.m_Name, "renamed");

	A.H.Exec("password secret");
	A.Settle();
	ASSERT_EQ(A.C(0).Connless().size(), Before + 2);
	ASSERT_TRUE(CTestClient::ParseInfo(A.C(0).Connless().back().data(), (int)A.C(0).Connless().back().size(), &Info));
	// The flag shows that a password is now set; the change is sent just like the new name.
	EXPECT_EQ(Info.m_Flags, "1");
}

} // namespace

// The way in: handshake, version and password, map download, ready, enter.
#include "server_harness.h"

#include <engine/server/system_message.h>

using namespace harness;

namespace {

// Takes clients through the stages of joining and checks what both sides see at each one. A test
// starts its own harness and attaches a client whose waits run the server, then reads the slot's
// state, the events recorded by the fake game and the messages the client received. The order is
// connect, info, map download, ready, start info, enter; messages sent out of turn are expected to
// be ignored without closing the connection. The first client lands in slot 0, which the checks
// rely on.
TEST(ServerJoin, ClientWalksThroughEveryState)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	CTestClient C;
	H.Attach(&C);

	ASSERT_TRUE(C.Connect(H.Port()));
	ASSERT_TRUE(C.WaitFor([&]() { return H.Client(0).m_State == CServer::CClient::STATE_AUTH; }));
	EXPECT_STREQ(H.m_pServer->ClientName(0), "(connecting)");
	EXPECT_FALSE(H.m_pServer->ClientIngame(0));

	C.SendInfo();
	ASSERT_TRUE(C.WaitFor([&]() { return C.MapDownloaded(); }));
	EXPECT_EQ(C.MapName(), "test");
	EXPECT_TRUE(C.MapCrcOk());
	EXPECT_EQ(C.MapSize(), H.m_pServer->CurrentMapSize());
	EXPECT_EQ((unsigned)C.MapCrc(), H.m_pServer->CurrentMapCrc());
	// The slot stays in this state through the whole download; it is the client's ready message
	// that moves it on.
	EXPECT_EQ(H.Client(0).m_State, CServer::CClient::STATE_CONNECTING);
	EXPECT_FALSE(H.Client(0).m_ExtendedClient);

	C.SendReady();
	ASSERT_TRUE(C.WaitFor([&]() { return C.ConnectionReady(); }));
	EXPECT_EQ(H.Client(0).m_State, CServer::CClient::STATE_READY);
	EXPECT_TRUE(H.m_pGame->HasEvent("connected 0"));

	// the game is not ready yet: entering is ignored
	C.SendEnterGame();
	// The condition never holds, so this runs out its time and gives the server every chance to
	// act on the early enter before the state is checked.
	C.WaitFor([]() { return false; }, 50);
	EXPECT_EQ(H.Client(0).m_State, CServer::CClient::STATE_READY);
	EXPECT_FALSE(H.m_pGame->HasEvent("enter 0"));

	// The fake game answers start info by setting the name, clan and country, marking the client
	// ready and sending the ready-to-enter message. The same enter request is therefore accepted
	// afterwards. The spaces around the name test that the server trims it.
	C.SendStartInfo("  nameless  ", "clan", 276);
	ASSERT_TRUE(C.WaitFor([&]() { return C.ReadyToEnter(); }));
	C.SendEnterGame();
	ASSERT_TRUE(C.WaitFor([&]() { return H.m_pServer->ClientIngame(0); }));
	EXPECT_TRUE(H.m_pGame->HasEvent("enter 0"));
	EXPECT_STREQ(H.m_pServer->ClientName(0), "nameless");
	EXPECT_STREQ(H.m_pServer->ClientClan(0), "clan");
	EXPECT_EQ(H.m_pServer->ClientCountry(0), 276);

	IServer::CClientInfo Info;
	ASSERT_EQ(H.m_pServer->GetClientInfo(0, &Info), 1);
	EXPECT_STREQ(Info.m_pName, "nameless");
	EXPECT_FALSE(Info.m_ExtendedClient);
	// The starting text shows that the call really wrote the buffer; the address comes back
	// without a port.
	char aAddr[64] = "untouched";
	H.m_pServer->GetClientAddr(0, aAddr, sizeof(aAddr));
	EXPECT_STREQ(aAddr, "127.0.0.1");

	ASSERT_TRUE(C.WaitFor([&]() { return C.NumSnapshots() > 0; }));

	C.Disconnect("bye");
	// The client has left and no longer pumps, so the harness has to run the server by itself
	// until the slot is empty.
	ASSERT_TRUE(H.IterateUntil([&]() { return H.Client(0).m_State == CServer::CClient::STATE_EMPTY; }));
	EXPECT_TRUE(H.m_pGame->HasEvent("drop 0 bye"));
	EXPECT_STREQ(H.m_pServer->ClientName(0), "(invalid)");
	EXPECT_EQ(H.m_pServer->GetClientInfo(0, &Info), 0);
	EXPECT_TRUE(H.HasLine("client dropped. cid=0 addr=127.0.0.1:"));
}

TEST(ServerJoin, InvalidIdsGetNeutralAnswers)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	// One id below the valid range and two above it, the nearest being 64.
	for(int ID : {-1, 64, 1000})
	{
		EXPECT_STREQ(H.m_pServer->ClientName(ID), "(invalid)");
		EXPECT_STREQ(H.m_pServer->ClientClan(ID), "");
		EXPECT_EQ(H.m_pServer->ClientCountry(ID), -1);
		EXPECT_FALSE(H.m_pServer->ClientIngame(ID));
		EXPECT_FALSE(H.m_pServer->IsAuthed(ID));
		// For a bad id the buffer is left as it was, so a caller has to fill it beforehand if it
		// means to read it regardless.
		char aAddr[16] = "same";
		H.m_pServer->GetClientAddr(ID, aAddr, sizeof(aAddr));
		EXPECT_STREQ(aAddr, "same");
		// setters ignore them
		H.m_pServer->SetClientName(ID, "x");
		H.m_pServer->SetClientScore(ID, 5);
	}
	EXPECT_STREQ(H.m_pServer->ClientName(0), "(invalid)");
}

// One login attempt and its outcome. m_Extended is checked only for accepted clients and m_pReason
// only for refused ones.
struct CVersionCase
{
	const char *m_pVersion;
	const char *m_pServerPassword;
	const char *m_pPassword;
	bool m_Accepted;
	bool m_Extended;
	const char *m_pReason;
};

TEST(ServerJoin, VersionAndPasswordDecideEntry)
{
	// The two accepted versions differ in whether the client is marked as extended. Passwords are
	// compared with case, so "Secret" fails against "secret", and a refused version is quoted back
	// even when it is empty.
	const CVersionCase aCases[] = {
		{"0.6 626fce9a778df4d4", "", "", true, false, ""},
		{"0.6 6bddd977f426492d", "", "", true, true, ""},
		{"0.6 626fce9a778df4d4", "", "anything", true, false, ""}, // no server password: any goes
		{"0.6 626fce9a778df4d4", "secret", "secret", true, false, ""},
		{"0.6 626fce9a778df4d4", "secret", "Secret", false, false, "Wrong password"},
		{"0.6 626fce9a778df4d4", "secret", "", false, false, "Wrong password"},
		{"0.7 foo", "", "", false, false, "Wrong version. Server is running '0.6 626fce9a778df4d4' and client '0.7 foo'"},
		{"", "", "", false, false, "Wrong version. Server is running '0.6 626fce9a778df4d4' and client ''"},
		// the version is checked before the password
		{"bad", "secret", "", false, false, "Wrong version. Server is running '0.6 626fce9a778df4d4' and client 'bad'"},
	};
	for(const CVersionCase &Case : aCases)
	{
		SCOPED_TRACE(std::string(Case.m_pVersion) + " / " + Case.m_pPassword);
		CServerHarness H;
		// The quotes keep an empty password a real argument on the console line.
		ASSERT_TRUE(H.Start({std::string("password \"") + Case.m_pServerPassword + "\""}));
		CTestClient C;
		H.Attach(&C);
		ASSERT_TRUE(C.Connect(H.Port()));
		C.SendInfo(Case.m_pVersion, Case.m_pPassword);
		if(Case.m_Accepted)
		{
			ASSERT_TRUE(C.WaitFor([&]() { return C.MapDownloaded(); }));
			EXPECT_EQ(H.Client(0).m_ExtendedClient, Case.m_Extended);
		}
		else
		{
			ASSERT_TRUE(C.WaitFor([&]() { return C.IsClosed(); }));
			EXPECT_EQ(C.CloseReason(), Case.m_pReason);
			// Refusal comes before the map is offered, so a rejected client learns nothing about
			// it.
			EXPECT_EQ(C.CountMessages(SYS_MAP_CHANGE, true), 0);
		}
	}
}

TEST(ServerJoin, SecondInfoIsIgnored)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Connect(H.Port()));
	// Without the automatic download the client stays where the first info left it, with the map
	// announced but not fetched.
	C.SetAutoDownload(false);
	C.SendInfo();
	ASSERT_TRUE(C.WaitFor([&]() { return C.HasMessage(SYS_MAP_CHANGE, true); }));
	// This version would close the connection if the server looked at it, so an open connection
	// proves the message was skipped.
	C.SendInfo("wrong version");
	C.WaitFor([]() { return false; }, 50);
	EXPECT_FALSE(C.IsClosed());
	EXPECT_EQ(C.CountMessages(SYS_MAP_CHANGE, true), 1);
}

TEST(ServerJoin, MapDownloadAnswersOnlyRequestsInsideTheMap)
{
	CServerHarness H;
	// The harness constructor has already switched to its temporary directory, so the relative
	// path lands there; the file must exist before Start loads the map.
	BuildTestMap(g_pTestMapRoom, "maps/exact.map");
	// 1800 is 2 * 896 + 8, which gives two full chunks and a last one of 8 bytes.
	PadFile("maps/exact.map", 1800);
	ASSERT_TRUE(H.Start({"sv_map exact"}));
	ASSERT_EQ(H.m_pServer->CurrentMapSize(), 1800);

	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Connect(H.Port()));
	C.SetAutoDownload(false);
	C.SendInfo();
	ASSERT_TRUE(C.WaitFor([&]() { return C.HasMessage(SYS_MAP_CHANGE, true); }));
	EXPECT_EQ(C.MapSize(), 1800);

	// 896-byte chunks; the one that reaches the end is flagged last
	for(int Chunk : {-1, 3, 4, 2147483647, -2147483647, 2396745, 0, 1, 2})
		C.SendRequestMapData(Chunk);
	// Six of the nine requests must go unanswered. Chunk 3 would start at 2688, past the end at
	// 1800. Chunk 2396745 starts at 2147483520, which still fits a 32-bit int, but adding 896 to
	// reach its end would overflow, so a careless range check could let it through.
	ASSERT_TRUE(C.WaitFor([&]() { return C.MapDataMessages().size() >= 3; }));
	// Leaves time for an unwanted fourth answer to show up before the count is checked.
	C.WaitFor([]() { return false; }, 50);
	const std::vector<CTestClient::CMapData> &vData = C.MapDataMessages();
	ASSERT_EQ(vData.size(), 3u);
	const int aExpectSize[] = {896, 896, 8};
	for(int i = 0; i < 3; i++)
	{
		EXPECT_EQ(vData[i].m_Chunk, i);
		EXPECT_EQ(vData[i].m_Size, aExpectSize[i]);
		EXPECT_EQ(vData[i].m_Last, i == 2 ? 1 : 0);
		EXPECT_EQ((unsigned)vData[i].m_Crc, H.m_pServer->CurrentMapCrc());
	}
	EXPECT_FALSE(C.IsClosed());
}

TEST(ServerJoin, ChunkStartingAtTheEndIsEmptyAndLast)
{
	CServerHarness H;
	BuildTestMap(g_pTestMapRoom, "maps/round.map");
	// 1792 bytes, so chunk 1 ends exactly at the end of the map and is already the last. Chunk 2
	// starts at 1792, equal to the size, and is still answered, with no data; only a start beyond
	// the size is ignored.
	PadFile("maps/round.map", 896 * 2);
	ASSERT_TRUE(H.Start({"sv_map round"}));
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Connect(H.Port()));
	C.SetAutoDownload(false);
	C.SendInfo();
	ASSERT_TRUE(C.WaitFor([&]() { return C.HasMessage(SYS_MAP_CHANGE, true); }));
	C.SendRequestMapData(1);
	C.SendRequestMapData(2);
	ASSERT_TRUE(C.WaitFor([&]() { return C.MapDataMessages().size() >= 2; }));
	const std::vector<CTestClient::CMapData> &vData = C.MapDataMessages();
	EXPECT_EQ(vData[0].m_Size, 896);
	EXPECT_EQ(vData[0].m_Last, 1);
	EXPECT_EQ(vData[1].m_Size, 0);
	EXPECT_EQ(vData[1].m_Last, 1);
}

TEST(ServerJoin, PingIsAnsweredInAnyState)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Connect(H.Port()));
	// No info has been sent yet, so the client is still at the first stage; each ping needs its
	// own reply.
	C.SendPing();
	C.SendPing();
	ASSERT_TRUE(C.WaitFor([&]() { return C.NumPingReplies() == 2; }));
}

TEST(ServerJoin, GameMessagesReachTheGameOnlyWhenReady)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Connect(H.Port()));
	// The three chats are sent after connecting, after the download and after the server reports
	// the connection ready. Only the last may reach the game.
	C.SendChat("too early");
	C.SendInfo();
	ASSERT_TRUE(C.WaitFor([&]() { return C.MapDownloaded(); }));
	C.SendChat("still too early");
	C.SendReady();
	ASSERT_TRUE(C.WaitFor([&]() { return C.ConnectionReady(); }));
	C.SendChat("now");
	ASSERT_TRUE(C.WaitFor([&]() { return H.m_pGame->HasEvent("message 17 0"); }));
	// The ready client's chat has arrived by now, so a count of one shows that the earlier two
	// were dropped and not merely held back.
	EXPECT_EQ(H.m_pGame->CountEventsStartingWith("message 17"), 1);
}

} // namespace

namespace {

TEST(ServerJoin, StrangeMessagesAreDumpedInDebugMode)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start({"debug 1"}));
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Connect(H.Port()));
	CPacker Msg;
	// The number 30 takes one byte and the raw data three, hence data_size=4. The dump begins with
	// 3D, which is 61 or 30 * 2 + 1, followed by the three raw bytes.
	Msg.AddInt(30);
	Msg.AddRaw("\x01\xab\xff", 3);
	C.SendMsg(&Msg, true);
	ASSERT_TRUE(C.WaitFor([&]() { return H.HasLine("strange message"); }));
	EXPECT_TRUE(H.HasLine("[server]: strange message ClientID=0 msg=30 data_size=4"));
	EXPECT_TRUE(H.HasLine("[server]: 3D 01 AB FF "));
	EXPECT_FALSE(C.IsClosed());
}

// A death test matches its pattern against what the child process writes to stderr, so the log has
// to be sent there. The sink is added inside the death statement and therefore only in the child.
void LogToStderr(const char *pLine) { fprintf(stderr, "%s\n", pLine); }

TEST(ServerJoinDeath, ProgrammingErrorsOfTheGameAreFatal)
{
	// This style runs the test binary again for the child instead of only forking, which avoids
	// trouble with threads that already exist.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// A bare server without kernel or start is enough, because each call is rejected for its
	// arguments.
	CServer *pServer = new CServer;
	IServer::CClientInfo Info;
	EXPECT_DEATH(
		{
			log_add_sink(LogToStderr);
			pServer->GetClientInfo(64, &Info);
		},
		"client_id is not valid");
	// Id 0 is in range, so only the null pointer can be what stops this call.
	EXPECT_DEATH(
		{
			log_add_sink(LogToStderr);
			pServer->GetClientInfo(0, nullptr);
		},
		"info can not be null");
	// 0x10000 is one more than 0xffff, the largest value that fits in 16 bits; the id and size are
	// ordinary, so the type is at fault.
	EXPECT_DEATH(
		{
			log_add_sink(LogToStderr);
			pServer->SnapNewItem(0x10000, 0, 4);
		},
		"incorrect type");
	EXPECT_DEATH(
		{
			log_add_sink(LogToStderr);
			pServer->SnapNewItem(1, -1, 4);
		},
		"incorrect id");
	// The parent process survives the death tests and still owns the server.
	delete pServer;
}

} // namespace

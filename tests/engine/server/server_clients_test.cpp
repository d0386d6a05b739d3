// What the game asks of the engine: sending, naming, snapshot ids; and the
// map change that sends every client back to the download.
#include "server_harness.h"

#include <engine/server/system_message.h>

using namespace harness;

namespace {

// Resets the packer first, so a test can use one packer for several messages in turn. The text is
// packed before the local message goes out of scope.
void PackChat(CPacker *pPacker, const char *pText)
{
	CNetMsg_Sv_Chat Chat;
	Chat.m_Team = 0;
	Chat.m_ClientID = -1;
	Chat.m_pMessage = pText;
	pPacker->Reset();
	Chat.Pack(pPacker);
}

// Client A in game, client B still downloading.
struct CTwoClients
{
	// Declared before the clients, so it is destroyed after them.
	CServerHarness H;
	CTestClient A, B;

	// The order of joining fixes the ids the tests use: A is client 0 and B is client 1. B has
	// sent its info and holds the map but never sends ready, which keeps it out of the game.
	bool Setup(const std::vector<std::string> &vLines = {})
	{
		if(!H.Start(vLines))
			return false;
		H.Attach(&A);
		H.Attach(&B);
		if(!A.Join("alpha", H.Port()) || !B.Connect(H.Port()))
			return false;
		B.SendInfo();
		if(!B.WaitFor([&]() { return B.MapDownloaded(); }))
			return false;
		// The hooks served the waits above. From here on the test itself decides when the server
		// iterates, so it can look at the state between two steps. A test that waits again has to
		// set the hook back first.
		A.SetIdleHook(nullptr);
		B.SetIdleHook(nullptr);
		return true;
	}

	void Deliver()
	{
		// vital messages without the flush flag go out with the next flush
		H.Ticks(30, {&A, &B});
	}
};

TEST(ServerSend, BroadcastReachesOnlyClientsInGame)
{
	CTwoClients T;
	ASSERT_TRUE(T.Setup());
	CPacker Packer;
	PackChat(&Packer, "to everybody");
	// Id -1 addresses everybody in game, which leaves B out. The second message names B by its id
	// and arrives although B is still downloading.
	EXPECT_EQ(T.H.m_pServer->SendMsg(&Packer, MSG_VITAL, -1), 0);
	PackChat(&Packer, "to b only");
	EXPECT_EQ(T.H.m_pServer->SendMsg(&Packer, MSG_VITAL | MSG_FLUSH, 1), 0);
	T.Deliver();
	EXPECT_TRUE(T.A.HasChat("to everybody"));
	EXPECT_FALSE(T.B.HasChat("to everybody"));
	EXPECT_TRUE(T.B.HasChat("to b only"));
	EXPECT_FALSE(T.A.HasChat("to b only"));
}

TEST(ServerSend, PackerCanBeSentAgainAndRefusalsSendNothing)
{
	CTwoClients T;
	ASSERT_TRUE(T.Setup());
	CPacker Packer;
	PackChat(&Packer, "twice");
	EXPECT_EQ(T.H.m_pServer->SendMsg(&Packer, MSG_VITAL, 0), 0);
	// Sending must leave the packer as it was, so the same content goes out a second time without
	// packing it again.
	EXPECT_EQ(T.H.m_pServer->SendMsg(&Packer, MSG_VITAL, 0), 0);

	PackChat(&Packer, "recorded only");
	// Counts as a success although nobody receives it, unlike the refusals below, which return -1.
	EXPECT_EQ(T.H.m_pServer->SendMsg(&Packer, MSG_VITAL | MSG_NO_SEND, -1), 0);
	EXPECT_EQ(T.H.m_pServer->SendMsg(nullptr, MSG_VITAL, 0), -1);

	// a message that overflowed its packer would arrive cut off
	CPacker Broken;
	PackChat(&Broken, "broken");
	// A thousand times ten characters is 10000 bytes, more than the packer takes. The assertion
	// below makes sure that the error flag is really set before the send is tried.
	for(int i = 0; i < 1000; i++)
		Broken.AddString("0123456789", 0);
	ASSERT_TRUE(Broken.Error());
	EXPECT_EQ(T.H.m_pServer->SendMsg(&Broken, MSG_VITAL, 0), -1);

	// an empty slot gets nothing
	PackChat(&Packer, "nobody");
	EXPECT_EQ(T.H.m_pServer->SendMsg(&Packer, MSG_VITAL, 5), -1);

	T.Deliver();
	// HasChat cannot tell one arrival from two, so the lines are counted.
	int Twice = 0;
	for(const CTestClient::CChatLine &Line : T.A.ChatLines())
		Twice += Line.m_Text == "twice";
	EXPECT_EQ(Twice, 2);
	EXPECT_FALSE(T.A.HasChat("recorded only"));
	EXPECT_FALSE(T.A.HasChat("broken"));
}

TEST(ServerNames, NamesAreTrimmedAndMadeUnique)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	CTestClient C[3];
	for(int i = 0; i < 3; i++)
	{
		H.Attach(&C[i]);
		ASSERT_TRUE(C[i].Join(("start" + std::to_string(i)).c_str(), H.Port()));
	}
	IServer *pServer = H.m_pServer;

	// The cases run in order and build on each other, because each one leaves its name behind. The
	// second "abc" becomes "(1)abc" since client 0 holds the plain name, and the third becomes
	// "(2)abc" since both are taken. A client's own current name does not count as taken. Adding
	// or moving a case can change the results after it.
	struct CCase
	{
		int m_ClientID;
		const char *m_pName;
		const char *m_pExpect;
	} aCases[] = {
		{0, "  abc  ", "abc"},
		{1, "abc", "(1)abc"},
		{2, "abc", "(2)abc"},
		{1, "abc", "(1)abc"}, // asking again changes nothing
		{0, "   ", "(1)"}, // nothing left after trimming
		{0, "\t\nabc\r", "abc"},
		{2, "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmno"}, // cut to 15
		{1, "abcdefghijklmnopqrstuvwxyz", "(1)abcdefghijkl"},
		{0, "Abc", "Abc"}, // names compare case-sensitively
		{2, "\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"}, // UTF-8 stays
	};
	for(const CCase &Case : aCases)
	{
		// The number is part of the 15 characters: "(1)" leaves room for 12 letters, so the long
		// name ends at "l" instead of "o".
		pServer->SetClientName(Case.m_ClientID, Case.m_pName);
		EXPECT_STREQ(pServer->ClientName(Case.m_ClientID), Case.m_pExpect) << "'" << Case.m_pName << "'";
	}
	EXPECT_TRUE(H.HasLine("'  abc  ' -> 'abc'"));

	// A null name is ignored, and the one from the table stays.
	pServer->SetClientName(0, nullptr);
	EXPECT_STREQ(pServer->ClientName(0), "Abc");
}

TEST(ServerNames, ClientsBeforeReadyCannotBeNamed)
{
	CTwoClients T;
	ASSERT_TRUE(T.Setup());
	T.H.m_pServer->SetClientName(1, "early");
	T.H.m_pServer->SetClientClan(1, "clan");
	T.H.m_pServer->SetClientScore(1, 9);
	// The stored fields are read directly, to show that the calls above left no trace in the slot.
	EXPECT_STREQ(T.H.Client(1).m_aName, "");
	EXPECT_STREQ(T.H.Client(1).m_aClan, "");
	EXPECT_EQ(T.H.Client(1).m_Score, 0);

	T.H.m_pServer->SetClientClan(0, "a very long clan name");
	// Cut to 11 characters.
	EXPECT_STREQ(T.H.m_pServer->ClientClan(0), "a very long");
	T.H.m_pServer->SetClientScore(0, 17);
	T.H.m_pServer->SetClientCountry(0, 40);
	EXPECT_EQ(T.H.Client(0).m_Score, 17);
	EXPECT_EQ(T.H.m_pServer->ClientCountry(0), 40);
}

TEST(ServerSnapIds, FreedIdsWaitFiveSecondsUnlessTheMapLoads)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	IServer *pServer = H.m_pServer;
	const int A = pServer->SnapNewID();
	pServer->SnapFreeID(A);
	// Four seconds are still inside the waiting time, so the freed id must not come back yet.
	FakeNow() += 4 * time_ticks_per_second();
	EXPECT_NE(pServer->SnapNewID(), A);

	H.Exec("reload");
	// The command only asks for the reload; the map is loaded in the next iteration. After that
	// the id is handed out again without the rest of the wait.
	H.Iterate();
	EXPECT_EQ(pServer->SnapNewID(), A);
}

TEST(ServerMapChange, ClientsGoBackToTheDownload)
{
	CTwoClients T;
	ASSERT_TRUE(T.Setup());
	CTestClient Fresh; // connected, no info yet
	T.H.Attach(&Fresh);
	ASSERT_TRUE(Fresh.Connect(T.H.Port()));
	Fresh.SetIdleHook(nullptr);
	// Lets the tick counter leave 0, as otherwise the check for 0 after the map change would prove
	// nothing.
	T.H.Ticks(10, {&T.A, &T.B, &Fresh});
	ASSERT_GT(T.H.m_pServer->Tick(), 0);
	// Drops the events of the joins, so that entries 0 and 1 below belong to the map change. The
	// old game has to shut down before the new one is initialised.
	T.H.m_pGame->m_vEvents.clear();
	T.A.ClearMessages();
	T.B.ClearMessages();

	T.H.Exec("sv_map other");
	T.H.Iterate();
	EXPECT_EQ(T.H.m_pServer->Tick(), 0);
	EXPECT_STREQ(T.H.m_pServer->CurrentMapName(), "other");
	ASSERT_GE(T.H.m_pGame->m_vEvents.size(), 2u);
	EXPECT_EQ(T.H.m_pGame->m_vEvents[0], "shutdown");
	EXPECT_EQ(T.H.m_pGame->m_vEvents[1], "init");
	for(int ID : {0, 1})
		EXPECT_EQ(T.H.Client(ID).m_State, CServer::CClient::STATE_CONNECTING);
	// This client has sent no info, so it stays where it was and is not told to change the map.
	EXPECT_EQ(T.H.Client(2).m_State, CServer::CClient::STATE_AUTH);
	EXPECT_TRUE(T.H.HasLine("maps/other.map crc is"));

	T.A.Pump();
	T.B.Pump();
	Fresh.Pump();
	EXPECT_EQ(T.A.MapName(), "other");
	EXPECT_EQ(T.B.MapName(), "other");
	EXPECT_EQ(Fresh.CountMessages(SYS_MAP_CHANGE, true), 0);
	// every connected client hears of the new map through the info reply
	EXPECT_FALSE(T.A.Connless().empty());
	EXPECT_FALSE(Fresh.Connless().empty());

	// and can join again
	T.A.SetIdleHook(T.H.Hook());
	ASSERT_TRUE(T.A.WaitFor([&]() { return T.A.MapDownloaded() && T.A.MapCrcOk(); }));
	// Ready is sent only once the new map is complete and its checksum matches.
	T.A.SendReady();
	ASSERT_TRUE(T.A.WaitFor([&]() { return T.A.ConnectionReady(); }));
}

TEST(ServerMapChange, MapThatDoesNotLoadKeepsTheRunningOne)
{
	CTwoClients T;
	ASSERT_TRUE(T.Setup());
	T.H.m_pGame->m_vEvents.clear();
	T.H.Exec("sv_map missing");
	T.H.Iterate();
	EXPECT_TRUE(T.H.HasLine("failed to load map. mapname='missing'"));
	// The variable is set back to the running map. With the bad name left in it, the next
	// iteration would see a difference and try again.
	EXPECT_STREQ(g_Config.m_SvMap, "test");
	EXPECT_STREQ(T.H.m_pServer->CurrentMapName(), "test");
	EXPECT_TRUE(T.H.m_pServer->ClientIngame(0));
	EXPECT_EQ(T.H.m_pGame->CountEventsStartingWith("shutdown"), 0);
	EXPECT_EQ(T.H.m_pGame->CountEventsStartingWith("init"), 0);

	// the next iteration does not try again
	T.H.Iterate();
	EXPECT_EQ(T.H.CountLines("failed to load map"), 1);
}

TEST(ServerMapChange, ReloadLoadsTheSameMapAgain)
{
	CTwoClients T;
	ASSERT_TRUE(T.Setup());
	T.H.m_pGame->m_vEvents.clear();
	T.H.Exec("reload");
	T.H.Iterate();
	EXPECT_EQ(T.H.m_pGame->CountEventsStartingWith("init"), 1);
	EXPECT_EQ(T.H.Client(0).m_State, CServer::CClient::STATE_CONNECTING);
	// The request is used up by the first load, so a second iteration must not load again.
	T.H.Iterate();
	EXPECT_EQ(T.H.m_pGame->CountEventsStartingWith("init"), 1);
}

TEST(ServerMapChange, LongAndNestedMapNames)
{
	CServerHarness H;
	const std::string Long(90, 'm');
	// The directory has to exist before a map can be written into it.
	dir_create("maps/sub");
	BuildTestMap(g_pTestMapRoom, ("maps/" + Long + ".map").c_str());
	BuildTestMap(g_pTestMapRoom, "maps/sub/inner.map");
	ASSERT_TRUE(H.Start({"sv_map sub/inner"}));
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Connect(H.Port()));
	C.SendInfo();
	ASSERT_TRUE(C.WaitFor([&]() { return C.MapDownloaded(); }));
	// clients are told the name without directories
	EXPECT_EQ(C.MapName(), "inner");

	// a name longer than 63 characters loads once, not on every iteration
	H.m_pGame->m_vEvents.clear();
	H.Exec("sv_map " + Long);
	// Several iterations give a repeated load the chance to show. The full 90 characters are
	// compared afterwards, so a shortened name would be noticed too.
	for(int i = 0; i < 5; i++)
		H.Iterate();
	EXPECT_EQ(H.m_pGame->CountEventsStartingWith("init"), 1);
	EXPECT_EQ(std::string(H.m_pServer->CurrentMapName()), Long);
}

} // namespace

TEST(ServerInput, RingLookupFindsTheLowestEntryOfATick)
{
	// entries by ring index; the lookup scans eight at a time, so hits sit
	// at the edges of those steps and two share one
	const struct
	{
		// Where two entries match, the higher index is listed first, so the expected result cannot
		// come from the order of writing. 5 and 13 lie in different groups of eight, 17 and 19 in
		// the same one (16 to 23).
		std::vector<std::pair<int, int>> m_Entries; // ring index, tick
		int m_Tick;
		int m_Expected;
	} aCases[] = {
		{{}, 100, -1},
		{{{0, 100}}, 100, 0},
		{{{7, 100}}, 100, 7},
		{{{8, 100}}, 100, 8},
		{{{INPUT_RING_SIZE - 1, 100}}, 100, INPUT_RING_SIZE - 1},
		{{{3, 99}, {4, 101}, {150, 100}}, 100, 150},
		{{{13, 100}, {5, 100}}, 100, 5},
		{{{19, 100}, {17, 100}, {18, 7}}, 100, 17},
		{{{40, 100}}, 101, -1},
	};
	auto pClient = std::make_unique<CServer::CClient>();
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(testing::Message() << "case " << (&Case - aCases));
		// Clears the entries of the case before. The empty case also relies on it: after a reset
		// no entry may match tick 100.
		pClient->Reset();
		for(const auto &[Index, Tick] : Case.m_Entries)
			pClient->m_aInputTicks[Index] = Tick;
		EXPECT_EQ(pClient->InputIndexForTick(Case.m_Tick), Case.m_Expected);
	}
}

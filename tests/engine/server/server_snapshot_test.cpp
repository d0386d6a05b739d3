// Snapshot pass: rates, delta bases, parts and checksums; input hand-over.
#include "server_harness.h"

#include <set>
#include <engine/server/system_message.h>

using namespace harness;

namespace {

// Item types outside the protocol's table: no static size on either side.
enum
{
	FAKE_TYPE = 30,
};

// A joined client that no longer drives the server by itself: the test
// steps ticks and pumps.
struct CJoined
{
	CServerHarness H;
	CTestClient C;

	bool Join(const std::vector<std::string> &vLines = {})
	{
		if(!H.Start(vLines))
			return false;
		H.Attach(&C);
		if(!C.Join("player", H.Port()))
			return false;
		C.SetIdleHook(nullptr);
		// an established client: the rates tested here are those of a
		// client that has shown it receives (see ServerReceiptProof)
		H.m_pServer->NetServer()->SetProven(0);
		return true;
	}

	std::vector<int> SnapTicksDuring(int NumTicks)
	{
		const size_t First = C.SnapEvents().size();
		H.Ticks(NumTicks, {&C});
		std::vector<int> vTicks;
		for(size_t i = First; i < C.SnapEvents().size(); i++)
			vTicks.push_back(C.SnapEvents()[i].m_Tick);
		return vTicks;
	}

	void Ack()
	{
		const int Input[10] = {0};
		C.SendInput(Input, 10);
		H.Iterate();
	}
};

bool AllMultiplesOf(const std::vector<int> &vTicks, int N)
{
	for(int Tick : vTicks)
		if(Tick % N != 0)
			return false;
	return true;
}

TEST(ServerSnapshot, NewClientGetsEveryTenthTickUntilItAcks)
{
	CJoined J;
	ASSERT_TRUE(J.Join());
	std::vector<int> vTicks = J.SnapTicksDuring(60);
	ASSERT_EQ(vTicks.size(), 6u);
	EXPECT_TRUE(AllMultiplesOf(vTicks, 10));

	J.Ack();
	vTicks = J.SnapTicksDuring(20);
	ASSERT_EQ(vTicks.size(), 10u);
	EXPECT_TRUE(AllMultiplesOf(vTicks, 2));
	EXPECT_EQ(J.C.NumCrcErrors(), 0);
	EXPECT_EQ(J.C.NumDeltaErrors(), 0);
}

TEST(ServerSnapshot, HighBandwidthSendsEveryTick)
{
	CJoined J;
	ASSERT_TRUE(J.Join({"sv_high_bandwidth 1"}));
	J.Ack();
	std::vector<int> vTicks = J.SnapTicksDuring(20);
	EXPECT_EQ(vTicks.size(), 20u);
}

TEST(ServerSnapshot, LostBaseFallsBackToFullSnapshotsEveryFiftyTicks)
{
	CJoined J;
	ASSERT_TRUE(J.Join());
	J.Ack();
	J.SnapTicksDuring(10);
	ASSERT_EQ(J.H.Client(0).m_SnapRate, CServer::CClient::SNAPRATE_FULL);
	// an acknowledged tick the server no longer has (never had: tick 1)
	const size_t First = J.C.SnapEvents().size();
	J.C.SendInputRaw(1, J.H.m_pServer->Tick() + 2, 0, nullptr, 0);
	J.H.Ticks(120, {&J.C});
	std::vector<CTestClient::CSnapEvent> vEvents(J.C.SnapEvents().begin() + First, J.C.SnapEvents().end());
	// the pass that finds the base gone still sends, against the empty
	// snapshot; after that only every 50th tick
	ASSERT_GE(vEvents.size(), 2u);
	for(size_t i = 0; i < vEvents.size(); i++)
	{
		if(i > 0)
		{
			EXPECT_EQ(vEvents[i].m_Tick % 50, 0) << vEvents[i].m_Tick;
		}
		EXPECT_EQ(vEvents[i].m_DeltaTick, -1);
	}
	EXPECT_LE(vEvents.size(), 4u);
	EXPECT_EQ(J.H.Client(0).m_SnapRate, CServer::CClient::SNAPRATE_RECOVER);

	// an ack of a stored snapshot brings the full rate back
	J.Ack();
	std::vector<int> vTicks = J.SnapTicksDuring(20);
	EXPECT_EQ(vTicks.size(), 10u);
}

// One item of NumInts ints of value 1 packs into 3 + 2 + 2 + NumInts bytes
// of compressed delta against the empty snapshot (header, type and id, size,
// one byte per value).
void SnapBigItem(IServer *pServer, int NumInts, int Value)
{
	int *pData = (int *)pServer->SnapNewItem(FAKE_TYPE, 0, NumInts * 4);
	ASSERT_NE(pData, nullptr);
	for(int i = 0; i < NumInts; i++)
		pData[i] = Value;
}

struct CPartsCase
{
	int m_NumInts;
	int m_ExpectParts;
	int m_MsgID;
	int m_LastPartSize;
};

TEST(ServerSnapshot, DeltaIsCutIntoPartsOfAtMost900Bytes)
{
	const CPartsCase aCases[] = {
		{893, 1, SYS_SNAP_SINGLE, 900}, // exactly 900 bytes: one single-snapshot message
		{894, 2, SYS_SNAP, 1},
		{1793, 2, SYS_SNAP, 900}, // 1800 bytes: parts 0 and 1
		{2000, 3, SYS_SNAP, 2007 - 1800},
	};
	for(const CPartsCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_NumInts);
		CServerHarness H;
		const int NumInts = Case.m_NumInts;
		H.m_pGame->m_SnapHook = [NumInts](IServer *pServer, int) { SnapBigItem(pServer, NumInts, 1); };
		ASSERT_TRUE(H.Start());
		CTestClient C;
		H.Attach(&C);
		ASSERT_TRUE(C.Join("player", H.Port()));
		ASSERT_TRUE(C.WaitFor([&]() { return C.NumSnapshots() > 0; }));

		const std::vector<CTestClient::CSnapEvent> &vEvents = C.SnapEvents();
		ASSERT_GE((int)vEvents.size(), Case.m_ExpectParts);
		for(int Part = 0; Part < Case.m_ExpectParts; Part++)
		{
			const CTestClient::CSnapEvent &Event = vEvents[Part];
			EXPECT_EQ(Event.m_MsgID, Case.m_MsgID);
			EXPECT_EQ(Event.m_DeltaTick, -1);
			EXPECT_EQ(Event.m_Tick, vEvents[0].m_Tick);
			EXPECT_EQ(Event.m_NumParts, Case.m_ExpectParts);
			EXPECT_EQ(Event.m_Part, Part);
			EXPECT_EQ(Event.m_PartSize, Part + 1 < Case.m_ExpectParts ? 900 : Case.m_LastPartSize);
			EXPECT_EQ(Event.m_Crc, NumInts); // the sum of the item's ints
		}
		EXPECT_EQ(C.NumCrcErrors(), 0);
		EXPECT_EQ(C.NumDeltaErrors(), 0);
		const CSnapshot *pSnap = C.LatestSnapshot();
		ASSERT_NE(pSnap, nullptr);
		ASSERT_EQ(pSnap->ItemCount(), 1);
		EXPECT_EQ(pSnap->GetItemSize(0), NumInts * 4);
	}
}

TEST(ServerSnapshot, ChangingWorldArrivesIntactAsDeltas)
{
	CServerHarness H;
	int Step = 0;
	H.m_pGame->m_SnapHook = [&Step](IServer *pServer, int ClientID) {
		// items appear, change and disappear over time
		for(int i = 0; i < 8; i++)
		{
			if((Step / 7 + i) % 3 == 0)
				continue;
			int *pData = (int *)pServer->SnapNewItem(FAKE_TYPE + i % 2, i, 5 * 4);
			for(int k = 0; k < 5; k++)
				pData[k] = Step * (k + 1) - i * 1000 + ClientID;
		}
		Step++;
	};
	ASSERT_TRUE(H.Start());
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Join("player", H.Port()));
	C.SetIdleHook(nullptr);
	const int Input[10] = {0};
	// first at the spacing of an unproven client, then at the full rate
	for(int i = 0; i < 200; i++)
	{
		H.Ticks(1, {&C});
		C.SendInput(Input, 10);
	}
	EXPECT_TRUE(H.m_pServer->NetServer()->IsProven(0));
	EXPECT_GT(C.NumSnapshots(), 40);
	EXPECT_EQ(C.NumCrcErrors(), 0);
	EXPECT_EQ(C.NumDeltaErrors(), 0);
	// most of them were deltas against an acknowledged snapshot
	int Deltas = 0;
	for(const CTestClient::CSnapEvent &Event : C.SnapEvents())
		if(Event.m_DeltaTick >= 0)
			Deltas++;
	EXPECT_GT(Deltas, 30);
}

TEST(ServerSnapshot, UnchangedWorldSendsEmptySnapshots)
{
	CServerHarness H;
	H.m_pGame->m_SnapHook = [](IServer *pServer, int) { SnapBigItem(pServer, 4, 7); };
	ASSERT_TRUE(H.Start());
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Join("player", H.Port()));
	C.SetIdleHook(nullptr);
	const int Input[10] = {0};
	C.SendInput(Input, 10);
	H.Ticks(12, {&C}); // the longest spacing before proof of receipt
	const CTestClient::CSnapEvent &Last = C.SnapEvents().back();
	EXPECT_EQ(Last.m_MsgID, SYS_SNAP_EMPTY);
	EXPECT_GE(Last.m_DeltaTick, 0);
	EXPECT_EQ(C.NumDeltaErrors(), 0);
}

TEST(ServerSnapshot, OnlyClientsInGameAreSnapped)
{
	CServerHarness H;
	std::vector<int> vSnapped;
	H.m_pGame->m_SnapHook = [&vSnapped](IServer *, int ClientID) { vSnapped.push_back(ClientID); };
	ASSERT_TRUE(H.Start());
	CTestClient A, B;
	H.Attach(&A);
	H.Attach(&B);
	ASSERT_TRUE(A.Join("a", H.Port()));
	ASSERT_TRUE(B.Connect(H.Port()));
	B.SendInfo();
	ASSERT_TRUE(B.WaitFor([&]() { return B.MapDownloaded(); }));
	vSnapped.clear();
	H.Ticks(40, {&A, &B});
	ASSERT_FALSE(vSnapped.empty());
	for(int ID : vSnapped)
		EXPECT_EQ(ID, 0);
	EXPECT_TRUE(B.SnapEvents().empty());
}

TEST(ServerInput, InputIsFiledForItsTickAndPassedOn)
{
	CJoined J;
	ASSERT_TRUE(J.Join());
	J.Ack();
	const int Now = J.H.m_pServer->Tick();

	// for a future tick: direct input at once, predicted input at that tick
	int aInput[10] = {0};
	aInput[0] = 42;
	J.C.ClearMessages();
	J.C.SendInput(Now + 5, aInput, 10);
	J.H.Iterate();
	EXPECT_TRUE(J.H.m_pGame->HasEvent("direct 0"));
	EXPECT_EQ(J.H.m_pGame->m_aLastDirect[0][0], 42);
	J.H.Ticks(6, {&J.C});
	EXPECT_TRUE(J.H.m_pGame->HasEvent("predicted 0 tick " + std::to_string(Now + 5) + " data 42"));
	ASSERT_TRUE(J.C.HasMessage(SYS_INPUT_TIMING, true));

	// for a past tick: filed under the next tick; the timing names the tick sent, with time left negative
	aInput[0] = 43;
	J.C.ClearMessages();
	const int Past = J.H.m_pServer->Tick() - 5;
	J.C.SendInput(Past + 100, aInput, 10); // raises the last input tick
	J.H.Iterate();
	J.C.Pump();
	J.C.ClearMessages();
	J.C.SendInput(Past, aInput, 10);
	J.H.Iterate();
	J.C.Pump();
	// not above the last input tick: no timing reply
	EXPECT_FALSE(J.C.HasMessage(SYS_INPUT_TIMING, true));
	const int Next = J.H.m_pServer->Tick() + 1;
	J.H.Ticks(1, {&J.C});
	EXPECT_TRUE(J.H.m_pGame->HasEvent("predicted 0 tick " + std::to_string(Next) + " data 43"));
}

TEST(ServerInput, LateInputTimingReportsNegativeTimeLeft)
{
	CJoined J;
	ASSERT_TRUE(J.Join());
	J.H.Ticks(10, {&J.C}); // a late tick above 0
	const int Late = J.H.m_pServer->Tick() - 5;
	const int aInput[10] = {0};
	J.C.ClearMessages();
	J.C.SendInput(Late, aInput, 10);
	J.H.Iterate();
	// the timing goes out unflushed, with the next snapshot
	J.H.Ticks(10, {&J.C});
	bool Found = false;
	for(const CTestClient::CMessage &Msg : J.C.Messages())
	{
		if(!Msg.m_System || Msg.m_ID != SYS_INPUT_TIMING)
			continue;
		CUnpacker Up;
		Up.Reset(Msg.m_Data.data(), (int)Msg.m_Data.size());
		EXPECT_EQ(Up.GetInt(), Late);
		EXPECT_LT(Up.GetInt(), -90); // five ticks and a bit late
		Found = true;
	}
	EXPECT_TRUE(Found);
}

TEST(ServerInput, MalformedInputIsIgnoredButItsAckCounts)
{
	CJoined J;
	ASSERT_TRUE(J.Join());
	const int Tick = J.H.m_pServer->Tick();
	std::vector<int> vBig(129, 7);
	struct CCase
	{
		int m_SizeBytes;
		int m_NumInts;
	} aCases[] = {
		{129 * 4, 129}, // more than 128 ints
		{40, 3}, // claims more than it carries
		{-4, 0}, // negative size
	};
	const int Acked = J.C.LatestSnapshotTick();
	ASSERT_GT(Acked, 0);
	J.H.m_pGame->m_vEvents.clear();
	J.C.ClearMessages();
	for(const CCase &Case : aCases)
		J.C.SendInputRaw(Acked, Tick + 10, Case.m_SizeBytes, vBig.data(), Case.m_NumInts);
	J.H.Iterate();
	const size_t First = J.C.SnapEvents().size();
	J.H.Ticks(20, {&J.C});
	EXPECT_FALSE(J.H.m_pGame->HasEvent("direct 0"));
	EXPECT_EQ(J.H.m_pGame->CountEventsStartingWith("predicted"), 0);
	EXPECT_FALSE(J.C.HasMessage(SYS_INPUT_TIMING, true));
	// nothing else changed: still the initial rate
	EXPECT_EQ(J.H.Client(0).m_SnapRate, CServer::CClient::SNAPRATE_INIT);
	// but the acknowledged tick was kept and serves as the next delta base
	ASSERT_GT(J.C.SnapEvents().size(), First);
	EXPECT_EQ(J.C.SnapEvents()[First].m_DeltaTick, Acked);
}

TEST(ServerInput, LatencyIsTheAgeOfTheAcknowledgedSnapshot)
{
	CJoined J;
	ASSERT_TRUE(J.Join());
	J.Ack();
	J.H.Ticks(2, {&J.C});
	const int Acked = J.C.LatestSnapshotTick();
	// three ticks (60 ms) pass before the client acknowledges it
	FakeNow() += 3 * J.H.TickTime();
	J.C.SendInputRaw(Acked, J.H.m_pServer->Tick() + 2, 0, nullptr, 0);
	J.H.m_pServer->RunIteration();
	IServer::CClientInfo Info;
	ASSERT_EQ(J.H.m_pServer->GetClientInfo(0, &Info), 1);
	EXPECT_GE(Info.m_Latency, 60);
	EXPECT_LE(Info.m_Latency, 80);
}

} // namespace

// Before a client has shown that it receives, its snapshots come at random
// spacings, acknowledgements do not raise the rate, and the proof needs
// rising acknowledgements of ticks that were sent; guessed ticks start it over.
TEST(ServerReceiptProof, UnprovenClientsGetRandomSpacingsUntilTheirAcksProveReceipt)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Join("player", H.Port()));
	C.SetIdleHook(nullptr);
	CNetworkServer *pNet = H.m_pServer->NetServer();

	// a guessed tick is a miss; the acks before it no longer count
	const int aInput[10] = {0};
	H.Ticks(40, {&C});
	int Guess = H.m_pServer->Tick() - 1;
	if(Guess % 2 == 0)
		Guess--; // odd ticks have no snapshot pass
	C.SendInputRaw(Guess, H.m_pServer->Tick() + 2, 0, nullptr, 0);
	H.Iterate();
	EXPECT_FALSE(pNet->IsProven(0));

	const size_t First = C.SnapEvents().size();
	int Steps = 0;
	while(!pNet->IsProven(0) && Steps++ < 400)
	{
		H.Ticks(1, {&C});
		C.SendInput(aInput, 10);
	}
	ASSERT_TRUE(pNet->IsProven(0));
	std::vector<int> vTicks;
	for(size_t i = First; i < C.SnapEvents().size(); i++)
		vTicks.push_back(C.SnapEvents()[i].m_Tick);
	// the first acknowledgement after the miss may name a snapshot from before
	ASSERT_GE(vTicks.size() + 1, (size_t)CReceiptProof::ACKS_NEEDED);
	std::set<int> Spacings;
	for(size_t i = 1; i < vTicks.size(); i++)
	{
		const int Spacing = vTicks[i] - vTicks[i - 1];
		EXPECT_GE(Spacing, (int)CReceiptProof::MIN_SPACING) << vTicks[i];
		EXPECT_LE(Spacing, (int)CReceiptProof::MIN_SPACING + 2 * (CReceiptProof::SPACING_STEPS - 1)) << vTicks[i];
		Spacings.insert(Spacing);
	}
	EXPECT_GT(Spacings.size(), 1u) << "the spacings do not vary";

	// proven: every snapshot pass from the next acknowledgement on
	C.SendInput(aInput, 10);
	H.Iterate();
	const std::vector<int> vAfter = [&]() {
		const size_t From = C.SnapEvents().size();
		for(int i = 0; i < 20; i++)
		{
			H.Ticks(1, {&C});
			C.SendInput(aInput, 10);
		}
		std::vector<int> v;
		for(size_t i = From; i < C.SnapEvents().size(); i++)
			v.push_back(C.SnapEvents()[i].m_Tick);
		return v;
	}();
	ASSERT_GE(vAfter.size(), 9u);
	for(size_t i = 1; i < vAfter.size(); i++)
		EXPECT_EQ(vAfter[i] - vAfter[i - 1], 2) << vAfter[i];
}

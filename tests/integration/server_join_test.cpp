// A client joins the real server binary over loopback.
#include "server_process.h"

#include <engine/server/system_message.h>
#include <engine/shared/packer.h>

using namespace integration;

namespace {

TEST(ServerJoinIntegration, ClientJoinsTheShippedMapAndGetsSnapshots)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start());

	CTestClient C;
	ASSERT_TRUE(C.Join("integration", Server.Port()));
	EXPECT_EQ(C.MapName(), "dm1");
	EXPECT_TRUE(C.MapCrcOk());
	EXPECT_EQ((long)C.MapSize(), (long)fs::file_size(Server.Path("maps/dm1.map")));
	// The text stops at the colon because the client's port differs from run to run.
	ASSERT_TRUE(Server.WaitForLine("player has entered the game. ClientID=0 addr=127.0.0.1:", 3000));

	// keep acknowledging for two seconds (the first one proves receipt):
	// every snapshot rebuilds with the right CRC
	const int Input[10] = {0};
	auto Start = std::chrono::steady_clock::now();
	// C is not one of the harness's clients, so the loop has to pump it itself, and it sends an
	// input each turn to acknowledge what came.
	while(std::chrono::steady_clock::now() - Start < std::chrono::seconds(2))
	{
		C.SendInput(Input, 10);
		C.Pump(20);
	}
	EXPECT_GT(C.NumSnapshots(), 20);
	EXPECT_EQ(C.NumCrcErrors(), 0);
	EXPECT_EQ(C.NumDeltaErrors(), 0);

	C.Disconnect("leaving");
	EXPECT_TRUE(Server.WaitForLine("client dropped. cid=0 addr=127.0.0.1:", 3000));
	EXPECT_TRUE(Server.Stop());
}

TEST(ServerJoinIntegration, WrongVersionAndWrongPasswordAreTurnedAway)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"password letmein"}));

	CTestClient Old;
	ASSERT_TRUE(Old.Connect(Server.Port()));
	// The password is right, so only the version can be the reason for the refusal. The next
	// client has it the other way round.
	Old.SendInfo("0.5 b67d1f1a1eea234e", "letmein");
	ASSERT_TRUE(Old.WaitFor([&]() { return Old.IsClosed(); }));
	EXPECT_EQ(Old.CloseReason(), "Wrong version. Server is running '0.6 626fce9a778df4d4' and client '0.5 b67d1f1a1eea234e'");

	CTestClient Guess;
	ASSERT_TRUE(Guess.Connect(Server.Port()));
	Guess.SendInfo(CTestClient::ms_pNetVersion, "letmeout");
	ASSERT_TRUE(Guess.WaitFor([&]() { return Guess.IsClosed(); }));
	EXPECT_EQ(Guess.CloseReason(), "Wrong password");

	CTestClient Friend;
	// The same server lets the right version and password in, so the refusals above were not a
	// general one.
	EXPECT_TRUE(Friend.Join("friend", Server.Port(), "letmein"));
	EXPECT_TRUE(Server.Stop());
}

TEST(ServerJoinIntegration, MapOf1800BytesComesInThreeChunks)
{
	CServerProcess Server;
	Server.AddMap("exact", g_pTestMapRoom);
	const std::string MapPath = Server.Path("maps/exact.map");
	// Resizing may only lengthen the file. A larger map would be cut, and its data lost.
	ASSERT_LE(fs::file_size(MapPath), 1800u);
	fs::resize_file(MapPath, 1800); // the reader ignores what follows the data area
	ASSERT_TRUE(Server.Start({"sv_map exact"}));

	CTestClient C;
	ASSERT_TRUE(C.Connect(Server.Port()));
	// Must come before SendInfo: the map announcement that follows would otherwise start the
	// automatic download, and its chunks would mix with those requested by hand.
	C.SetAutoDownload(false);
	C.SendInfo();
	ASSERT_TRUE(C.WaitFor([&]() { return C.HasMessage(SYS_MAP_CHANGE, true); }));
	EXPECT_EQ(C.MapSize(), 1800);
	// 1800 bytes fill chunks 0 to 2. Chunks 3 and -1 lie outside and must bring no answer.
	for(int Chunk : {0, 1, 2, 3, -1})
		C.SendRequestMapData(Chunk);
	ASSERT_TRUE(C.WaitFor([&]() { return C.MapDataMessages().size() >= 3; }));
	// The condition never holds, so this listens for another 200 ms. Without it an answer to 3 or
	// -1 could arrive after the count was checked.
	C.WaitFor([]() { return false; }, 200);
	const std::vector<CTestClient::CMapData> &vData = C.MapDataMessages();
	ASSERT_EQ(vData.size(), 3u);
	EXPECT_EQ(vData[0].m_Size, 896);
	EXPECT_EQ(vData[0].m_Last, 0);
	EXPECT_EQ(vData[1].m_Size, 896);
	EXPECT_EQ(vData[1].m_Last, 0);
	// What is left after two full chunks: 1800 - 2 * 896 = 8. Only this chunk is marked as the
	// last.
	EXPECT_EQ(vData[2].m_Size, 8);
	EXPECT_EQ(vData[2].m_Last, 1);

	// and the automatic download of the same map checks out
	CTestClient Full;
	ASSERT_TRUE(Full.Join("full", Server.Port()));
	EXPECT_TRUE(Full.MapCrcOk());
	EXPECT_TRUE(Server.Stop());
}

TEST(ServerJoinIntegration, SnapshotRatesFollowTheAcknowledgements)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start());
	CTestClient C;
	ASSERT_TRUE(C.Join("rates", Server.Port()));

	// no acknowledgement yet, nor proof that the client receives: one
	// snapshot every 2 to 10 ticks, at random
	C.WaitFor([]() { return false; }, 700);
	std::vector<int> vBefore;
	for(const CTestClient::CSnapEvent &Event : C.SnapEvents())
		vBefore.push_back(Event.m_Tick);
	ASSERT_GE(vBefore.size(), 3u);
	for(size_t i = 1; i < vBefore.size(); i++)
	{
		EXPECT_GE(vBefore[i] - vBefore[i - 1], 2) << vBefore[i];
		// The bounds apply to the distance between neighbours: after tick 100 the next snapshot
		// may be of tick 102 to 110.
		EXPECT_LE(vBefore[i] - vBefore[i - 1], 10) << vBefore[i];
	}

	// acknowledging: once the acknowledgements proved receipt, every even tick
	const size_t First = C.SnapEvents().size();
	const int Input[10] = {0};
	auto Start = std::chrono::steady_clock::now();
	while(std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(3000))
	{
		C.SendInput(Input, 10);
		C.Pump(10);
	}
	std::vector<int> vAfter;
	for(size_t i = First; i < C.SnapEvents().size(); i++)
		vAfter.push_back(C.SnapEvents()[i].m_Tick);
	// More than 30 are needed because the loop below also reads the element before its first: with
	// 31, k starts at 1 and compares with 0.
	ASSERT_GT(vAfter.size(), 30u);
	// Only the last 30 are compared. The earlier ones may still have the random distances from
	// before the server took receipt as proven.
	for(size_t k = vAfter.size() - 30; k < vAfter.size(); k++)
		EXPECT_EQ(vAfter[k] - vAfter[k - 1], 2) << vAfter[k];
	EXPECT_EQ(C.NumCrcErrors(), 0);
	EXPECT_EQ(C.NumDeltaErrors(), 0);
	EXPECT_TRUE(Server.Stop());
}

TEST(ServerJoinIntegration, GarbageFromAClientDoesNotHurtTheServer)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start());
	CTestClient C;
	ASSERT_TRUE(C.Join("garbage", Server.Port()));

	// truncated and out-of-range system messages of every id, and game messages
	for(int ID = 0; ID < 32; ID++)
	{
		// Variant 0 is the bare id, 1 adds a value near the lower end of int, 2 the highest int
		// and three stray bytes.
		for(int Variant = 0; Variant < 3; Variant++)
		{
			CPacker Msg;
			Msg.AddInt(ID);
			if(Variant >= 1)
				Msg.AddInt(Variant == 1 ? -2147483647 : 2147483647);
			if(Variant == 2)
				Msg.AddRaw("\xff\xff\xff", 3);
			C.SendMsg(&Msg, (ID & 1) != 0);
		}
	}
	std::vector<int> vHuge(200, 1);
	// Extreme numbers around a record of 200 ints, 800 bytes; the next call swaps the extremes and
	// sends just two ints.
	C.SendInputRaw(-5, 2147483647, 200 * 4, vHuge.data(), 200);
	C.SendInputRaw(2147483647, -2147483647, 8, vHuge.data(), 2);
	// This client has not logged into the remote console, so the overlong command comes from
	// someone without access.
	C.SendRconCmd(std::string(1000, 'z').c_str());
	// Gives the server 300 ms to work through everything and the client time to receive a close,
	// which the check below would otherwise miss.
	C.WaitFor([]() { return false; }, 300);

	// the server still serves this client and new ones
	EXPECT_FALSE(C.IsClosed());
	CTestClient Next;
	// A full join, with map download and entry, shows more than a process that is merely still
	// running.
	EXPECT_TRUE(Next.Join("next", Server.Port()));
	EXPECT_TRUE(Server.Stop());
}

} // namespace

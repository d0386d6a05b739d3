// Demos of the real server read back by the demo inspector: a short game with
// two players and every snapshot CRC checked, damaged files refused with
// their reason, and the automatic recording of each round with its rotation.
#include "server_process.h"

#include <engine/message.h>
#include <engine/server/system_message.h>
#include <engine/shared/compression.h>
#include <engine/shared/demorec.h>
#include <engine/shared/network.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <engine/shared/storage.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include <zlib.h>

using namespace integration;

namespace {

// What one run of the demo inspector left behind: its exit code and everything it printed.
struct CInspection
{
	// Stays -1 when the pipe could not be opened or the command did not exit normally. The tests
	// expect 0 for a demo that reads and 1 for a refused one, so -1 matches neither.
	int m_ExitCode = -1;
	std::string m_Output;
};

// Runs the demo inspector through the shell and collects stdout and stderr together, as its
// refusals are checked in the same text as its summary. Path sits between single quotes in the
// command, so it must not contain one itself.
CInspection Inspect(const std::string &Path, bool Verbose = false)
{
	CInspection Result;
	const std::string Tool = std::string(QV_BINARY_DIR) + "/demo_check";
	// ASSERT_TRUE needs a function that returns void, so a missing tool is only recorded here and
	// the run goes on; the callers' checks of the exit code then fail as well.
	EXPECT_TRUE(fs::exists(Tool)) << "the demo inspector is not built: " << Tool;
	const std::string Command = "'" + Tool + "' " + (Verbose ? "-v " : "") + "'" + Path + "' 2>&1";
	FILE *pPipe = popen(Command.c_str(), "r");
	if(!pPipe)
		return Result;
	char aBuf[4096];
	size_t Got;
	// Read to the end of the output before pclose: a tool with more to print than the pipe holds
	// would otherwise never get to finish.
	while((Got = fread(aBuf, 1, sizeof(aBuf), pPipe)) > 0)
		Result.m_Output.append(aBuf, Got);
	const int Status = pclose(pPipe);
	Result.m_ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
	return Result;
}

// The numbers of one summary line, or an empty list when it is missing.
std::vector<int> SummaryNumbers(const std::string &Output, const std::string &Pattern)
{
	std::smatch Match;
	// Only the first match counts. Each group of the pattern must capture digits, since std::stoi
	// throws on anything else.
	if(!std::regex_search(Output, Match, std::regex(Pattern)))
		return {};
	std::vector<int> vNumbers;
	// Match[0] is the whole matched text, so the numbers start at group 1. With "length (\d+) s"
	// and "length 12 s" the result is {12}.
	for(size_t i = 1; i < Match.size(); i++)
		vNumbers.push_back(std::stoi(Match[i]));
	return vNumbers;
}

// The bytes with a part overwritten.
std::string Patched(std::string Bytes, size_t Pos, const std::string &With)
{
	// Replaces as many bytes as With has, so the size and all later offsets stay the same as long
	// as the patch ends inside the data. A Pos beyond the end throws std::out_of_range.
	return Bytes.replace(Pos, With.size(), With);
}

// Two players running back and forth, jumping and chatting while "record"
// from the command line records them.
void PlayShortGame(CServerProcess &Server, int Iterations)
{
	// The ASSERTs here return from this function only; the calling test carries on after a failure
	// and reports its own checks too.
	CTestClient *pAlpha = Server.Join("alpha", 2);
	CTestClient *pBeta = Server.Join("beta", 3);
	ASSERT_NE(pAlpha, nullptr);
	ASSERT_NE(pBeta, nullptr);
	pAlpha->SendChat("recorded hello");
	for(int i = 0; i < Iterations; i++)
	{
		// The direction changes every 25 rounds: -1 for i = 0 to 24, 1 for 25 to 49, then -1
		// again. The steady change of position gives the recorder deltas to write instead of
		// unchanged ticks.
		std::vector<int> vInput = Input((i / 25) % 2 ? 1 : -1);
		CNetObj_PlayerInput *pInput = reinterpret_cast<CNetObj_PlayerInput *>(vInput.data());
		// Jump is down for 3 rounds of 30 and then released, so that each time it goes down is a
		// new press.
		pInput->m_Jump = (i % 30) < 3;
		pAlpha->SendInput(vInput.data(), (int)vInput.size());
		// The same input serves both players with the direction negated, so beta runs against
		// alpha.
		pInput->m_Direction = -pInput->m_Direction;
		pBeta->SendInput(vInput.data(), (int)vInput.size());
		Server.PumpAll(20);
	}
	ASSERT_TRUE(Server.Rcon("stoprecord"));
	// Wait until the recorder reports the end, so that the callers do not stop the server and open
	// the demo while the recording is still running.
	ASSERT_TRUE(Server.WaitForLine("[demo_recorder]: Stopped recording", 5000));
}

TEST(DemoIntegration, ShortRealGameIsReadBackWithEveryCrcMatching)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("room", g_pTestMapRoom));
	ASSERT_TRUE(Server.Start({"sv_map room", "record match"}));
	// The recording runs before anybody joins. The demo therefore holds each player's snapshots
	// from the first one on, which is why the count without a base must be 0 further down.
	ASSERT_TRUE(Server.WaitForLine("[demo_recorder]: Recording to 'demos/match.demo'", 3000));
	PlayShortGame(Server, 150);
	Server.Stop();

	const CInspection Result = Inspect(Server.Dir() + "/demos/match.demo");
	ASSERT_EQ(Result.m_ExitCode, 0) << Result.m_Output;
	EXPECT_NE(Result.m_Output.find("map 'room': "), std::string::npos) << Result.m_Output;
	EXPECT_NE(Result.m_Output.find("(embedded map matches)"), std::string::npos);
	EXPECT_NE(Result.m_Output.find("type 'server'"), std::string::npos);
	EXPECT_NE(Result.m_Output.find("game Sv_Chat: "), std::string::npos) << Result.m_Output;

	const std::vector<int> vChunks = SummaryNumbers(Result.m_Output, R"((\d+) tick markers, (\d+) keyframes, (\d+) snapshots, (\d+) deltas, (\d+) unchanged)");
	ASSERT_EQ(vChunks.size(), 5u) << Result.m_Output;
	EXPECT_GE(vChunks[1], 1);
	EXPECT_EQ(vChunks[1], vChunks[2]); // every keyframe is a full snapshot
	EXPECT_GT(vChunks[3], 10); // the players moved
	// Each tick marker is followed by exactly one of three things: a full snapshot, a delta or a
	// note that nothing changed. The three counts must add up to the number of markers.
	EXPECT_EQ(vChunks[0], vChunks[2] + vChunks[3] + vChunks[4]);

	// the snapshots the two players were sent, rebuilt from the recording
	const std::vector<int> vClient = SummaryNumbers(Result.m_Output, R"(client snapshots: (\d+), crc matches (\d+), without their base in the demo (\d+))");
	ASSERT_EQ(vClient.size(), 3u) << Result.m_Output;
	EXPECT_GT(vClient[0], 50);
	EXPECT_EQ(vClient[1], vClient[0]);
	EXPECT_EQ(vClient[2], 0);

	const std::vector<int> vTicks = SummaryNumbers(Result.m_Output, R"(ticks (\d+) to (\d+) \((\d+) s\))");
	ASSERT_EQ(vTicks.size(), 3u);
	EXPECT_GE(vTicks[2], 2);
	// The length stored in the header must agree with the seconds worked out from the first and
	// last tick.
	EXPECT_EQ(SummaryNumbers(Result.m_Output, R"(length (\d+) s)"), std::vector<int>{vTicks[2]});
	// The line breaks on both sides pin the whole line, so a longer number or an added remark
	// would not pass.
	EXPECT_NE(Result.m_Output.find("\nok: checked " + std::to_string(vClient[1]) + " of " + std::to_string(vClient[0]) + " snapshot CRCs\n"), std::string::npos) << Result.m_Output;
}

TEST(DemoIntegration, DamagedDemosAreRefusedWithTheReason)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("room", g_pTestMapRoom));
	ASSERT_TRUE(Server.Start({"sv_map room", "record sound"}));
	PlayShortGame(Server, 60);
	Server.Stop();
	const std::string Sound = ReadFile(Server.Dir() + "/demos/sound.demo");
	ASSERT_GT(Sound.size(), (size_t)DEMO_HEADER_SIZE);
	// The undamaged demo has to read first; otherwise a refusal below would say nothing about the
	// damage.
	ASSERT_EQ(Inspect(Server.Dir() + "/demos/sound.demo").m_ExitCode, 0);
	// The map size is stored as four bytes, highest first, at 136 to 139: 0, 0, 2, 16 gives 2 *
	// 256 + 16 = 528. Without the casts a byte from 0x80 up could be sign-extended where char is
	// signed and spoil the sum.
	const size_t MapSize = ((unsigned char)Sound[136] << 24) | ((unsigned char)Sound[137] << 16) | ((unsigned char)Sound[138] << 8) | (unsigned char)Sound[139];
	// The chunk stream starts right behind the header and the embedded map, with a map of 528
	// bytes at 176 + 528 = 704.
	const size_t Chunks = DEMO_HEADER_SIZE + MapSize;
	// messages may come before the first tick marker: find it
	const CInspection Listing = Inspect(Server.Dir() + "/demos/sound.demo", true);
	// The verbose listing puts the byte offset behind the @; the first keyframe in it is the first
	// full tick marker.
	const std::vector<int> vFirst = SummaryNumbers(Listing.m_Output, R"(@(\d+) tick \d+ keyframe)");
	ASSERT_EQ(vFirst.size(), 1u) << Listing.m_Output;
	const size_t Marker = (size_t)vFirst[0];
	ASSERT_GE(Marker, Chunks);
	// The cuts at Marker + 3 and Marker + 9 must fall inside the file, or substr would return the
	// demo undamaged.
	ASSERT_GT(Sound.size(), Marker + 40);

	// Each case harms one thing and leaves what is checked before it intact. The text field case
	// fills bytes 72 to 135 and ends just before the map size at 136, so only the terminator is
	// lost. The length case writes 0, 0, 3, 231, which is 3 * 256 + 231 = 999; its string needs
	// the explicit length 4 because it starts with zero bytes.
	struct
	{
		const char *m_pName;
		// Gets its own copy of the demo, so the damage of one case does not carry over to the
		// next.
		std::function<std::string(std::string)> m_Damage;
		// The start of the expected reason; measured values that vary from run to run may follow
		// it in the output.
		const char *m_pReason;
	} aCases[] = {
		{"empty", [](std::string) { return std::string(); }, "too short for a demo header: 0 bytes of 176"},
		{"cut header", [](std::string s) { return s.substr(0, 100); }, "too short for a demo header: 100 bytes of 176"},
		{"marker", [](std::string s) { return Patched(s, 1, "X"); }, "not a demo: the marker \"QVDEMO\" is missing (at byte 0)"},
		{"version", [](std::string s) { return Patched(s, 7, "\x04"); }, "unsupported demo version 4 (this tool reads 3) (at byte 7)"},
		{"text field", [](std::string s) { return Patched(s, 72, std::string(64, 'a')); }, "a text field of the header is not terminated"},
		{"map cut", [&](std::string s) { return s.substr(0, DEMO_HEADER_SIZE + MapSize / 2); }, "the embedded map is cut off: the header announces"},
		{"map byte", [](std::string s) { return Patched(s, DEMO_HEADER_SIZE + 20, std::string(1, (char)(s.at(DEMO_HEADER_SIZE + 20) ^ 0x5a))); }, "the embedded map's CRC"},
		// the keyframe: a full marker of 5 bytes, a chunk header of up to 3
		{"chunk cut", [&](std::string s) { return s.substr(0, Marker + 9); }, "a chunk is cut off: "},
		{"marker cut", [&](std::string s) { return s.substr(0, Marker + 3); }, "a tick marker is cut off"},
		{"no full tick", [&](std::string s) { return Patched(s, Marker, "\x81"); }, "a tick step comes before the first full tick"},
		{"length", [](std::string s) { return Patched(s, 152, std::string("\0\0\x03\xe7", 4)); }, "the header's length 999 s does not match"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		const std::string Path = Server.Dir() + "/damaged.demo";
		WriteFile(Path, Case.m_Damage(Sound));
		const CInspection Result = Inspect(Path);
		EXPECT_EQ(Result.m_ExitCode, 1) << Result.m_Output;
		EXPECT_NE(Result.m_Output.find("demo_check: '" + Path + "' is damaged: " + Case.m_pReason), std::string::npos) << Result.m_Output;
	}

	// noise in the chunk stream is caught somewhere, never read past
	int Refused = 0;
	for(int Seed = 1; Seed <= 12; Seed++)
	{
		SCOPED_TRACE(Seed);
		std::string Noisy = Sound;
		// The noise follows from the seed alone, in unsigned arithmetic that wraps by definition.
		// The demo itself differs between runs, so which seeds are refused can differ too.
		uint32_t State = (uint32_t)Seed * 2654435761u;
		for(int i = 0; i < 8; i++)
		{
			State = State * 1103515245u + 12345u;
			// Lands between Chunks and the last byte. Header and map stay whole, so the inspector
			// gets as far as the chunk stream instead of refusing the file earlier.
			const size_t Pos = Chunks + State % (Noisy.size() - Chunks);
			// The XOR value lies between 1 and 255: a top byte of 255 gives 1 + 0 = 1. It is never
			// 0, so every step really changes the byte it hits.
			Noisy = Patched(Noisy, Pos, std::string(1, (char)(Noisy.at(Pos) ^ (1 + (State >> 24) % 255))));
		}
		const std::string Path = Server.Dir() + "/noisy.demo";
		WriteFile(Path, Noisy);
		const CInspection Result = Inspect(Path);
		// a flip can land where nothing checks it (a message's text): then
		// the demo still reads; a crash would be neither 0 nor 1
		EXPECT_TRUE(Result.m_ExitCode == 0 || Result.m_ExitCode == 1) << Result.m_Output;
		if(Result.m_ExitCode == 1)
		{
			EXPECT_NE(Result.m_Output.find("is damaged: "), std::string::npos) << Result.m_Output;
			Refused++;
		}
	}
	// At least half of the 12 seeds; the exact number depends on where the flips land in this
	// run's demo.
	EXPECT_GE(Refused, 6);

	EXPECT_EQ(Inspect(Server.Dir() + "/no-such.demo").m_Output, "demo_check: cannot read '" + Server.Dir() + "/no-such.demo'\n");
}

// The clients' snapshot messages among the recorded messages: parts are put
// together, deltas applied to the right base, and a wrong CRC is found.
TEST(DemoIntegration, ClientSnapshotCrcsAreChecked)
{
	CNetworkBase::Init();
	const CScratchDir Scratch;
	ASSERT_FALSE(Scratch.Path().empty());
	const std::string Dir = Scratch.Path();
	fs::create_directories(Dir + "/maps");
	const std::string MapBytes = "not really a map, only embedded";
	WriteFile(Dir + "/maps/crc.map", MapBytes);
	// The recorder is handed this CRC for the map, and the inspector compares it with the embedded
	// bytes, so it has to be computed from the very bytes written to crc.map.
	const uint32_t MapCrc = (uint32_t)crc32(0L, (const unsigned char *)MapBytes.data(), (unsigned)MapBytes.size());
	const char *apPaths[] = {Dir.c_str()};
	std::unique_ptr<IStorage> pStorage(CreateStorageWithPaths("Quorvan", 1, apPaths));
	ASSERT_NE(pStorage, nullptr);

	// two snapshots of an item type without a static size
	auto Build = [](std::vector<int> vData) {
		auto pBuilder = std::make_unique<CSnapshotBuilder>();
		int *pItem = (int *)pBuilder->NewItem(60, 1, (int)vData.size() * 4);
		std::copy(vData.begin(), vData.end(), pItem);
		std::vector<int> vSnap(CSnapshot::MAX_TOTAL_SIZE / 4);
		// Finish returns the size in bytes while the vector counts ints, hence the division; the
		// buffer starts at the largest snapshot size and shrinks to what was used.
		vSnap.resize(pBuilder->Finish(vSnap.data()) / 4);
		return vSnap;
	};
	const std::vector<int> vFirst = Build(std::vector<int>(400, 7));
	std::vector<int> vSecondData(400, 7);
	// One value of 400 differs, so the second snapshot is a real delta on the first.
	vSecondData[17] = 99;
	const std::vector<int> vSecond = Build(vSecondData);
	auto Crc = [](const std::vector<int> &vSnap) { return ((const CSnapshot *)vSnap.data())->Crc(); };

	// In the sound case tick 10 is full, tick 12 builds on 10 and tick 14 builds on the absent
	// tick 4: 3 snapshots, 2 matches, 1 without its base. With only tick 14 left nothing can be
	// verified, and that counts as damaged rather than as a pass.
	struct
	{
		const char *m_pName;
		int m_SecondCrcError;
		bool m_OnlyBaseless;
		int m_ExitCode;
		const char *m_pExpect;
	} aCases[] = {
		{"sound", 0, false, 0, "client snapshots: 3, crc matches 2, without their base in the demo 1"},
		{"wrong crc", 1, false, 1, "is damaged: the client snapshot of tick 12 rebuilt on tick 10 does not match its CRC"},
		{"nothing checkable", 0, true, 1, "is damaged: none of the 1 client snapshot CRCs could be checked: their bases are not in the demo"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		auto pDelta = std::make_unique<CSnapshotDelta>();
		auto pRecorder = std::make_unique<CDemoRecorder>(pDelta.get());
		ASSERT_EQ(pRecorder->Start(pStorage.get(), nullptr, "demos/crc.demo", "0.6 test", "crc", MapCrc, "server"), 0);

		// Packs a snapshot message as the server would send it and gives it to the recorder: delta
		// from vFrom to vTo, compressed, split into Parts. CrcError is added to the true CRC to
		// falsify it.
		auto SendSnap = [&](int Tick, int DeltaTick, const std::vector<int> &vFrom, const std::vector<int> &vTo, int CrcError, int Parts) {
			std::vector<int> vDeltaData(CSnapshotDelta::MAX_DELTA_SIZE / 4);
			const int DeltaSize = pDelta->CreateDelta((const CSnapshot *)vFrom.data(), (const CSnapshot *)vTo.data(), vDeltaData.data());
			std::vector<unsigned char> vComp(CVarInt::MaxCompressedSize(DeltaSize) + 1);
			const int CompSize = CVarInt::Compress(vDeltaData.data(), DeltaSize, vComp.data());
			// Rounded up so that the parts cover everything: 101 bytes in 2 parts make 51 and 50,
			// the last one limited by the std::min below.
			const int PartSize = (CompSize + Parts - 1) / Parts;
			for(int Part = 0; Part < Parts; Part++)
			{
				const int Offset = Part * PartSize;
				const int Size = std::min(PartSize, CompSize - Offset);
				CMsgPacker Msg(Parts == 1 ? SYS_SNAP_SINGLE : SYS_SNAP);
				Msg.AddInt(Tick);
				// The base travels as a distance: tick 12 on 10 sends 2. A full snapshot has
				// DeltaTick -1, so tick 10 sends 11, which points to tick -1.
				Msg.AddInt(Tick - DeltaTick);
				if(Parts > 1)
				{
					Msg.AddInt(Parts);
					Msg.AddInt(Part);
				}
				// The CRC belongs to the complete target snapshot, not to the delta or the part,
				// and is repeated in each part.
				Msg.AddInt(Crc(vTo) + CrcError);
				Msg.AddInt(Size);
				Msg.AddRaw(&vComp[Offset], Size);
				ASSERT_FALSE(Msg.Error());
				std::vector<unsigned char> vData(Msg.Data(), Msg.Data() + Msg.Size());
				MsgFinishHeader(vData.data(), (int)vData.size(), true);
				pRecorder->RecordMessage(vData.data(), (int)vData.size());
			}
		};
		// Two zero ints stand for a snapshot without items, the base from which a full snapshot is
		// expressed as a delta.
		const std::vector<int> vEmpty(2, 0);
		pRecorder->RecordSnapshot(10, vFirst.data(), (int)vFirst.size() * 4);
		if(!Case.m_OnlyBaseless)
		{
			SendSnap(10, -1, vEmpty, vFirst, 0, 2); // full, in two parts
			pRecorder->RecordSnapshot(12, vSecond.data(), (int)vSecond.size() * 4);
			SendSnap(12, 10, vFirst, vSecond, Case.m_SecondCrcError, 1);
		}
		SendSnap(14, 4, vFirst, vSecond, 0, 1); // its base lies before the recording
		// Stop before inspecting, so that the demo is finished; the next case records to the same
		// path again.
		ASSERT_EQ(pRecorder->Stop(), 0);

		const CInspection Result = Inspect(Dir + "/demos/crc.demo", true);
		EXPECT_EQ(Result.m_ExitCode, Case.m_ExitCode) << Result.m_Output;
		EXPECT_NE(Result.m_Output.find(Case.m_pExpect), std::string::npos) << Result.m_Output;
	}
}

// Inputs of two players in game (each acknowledges its newest snapshot).
void Move(CServerProcess &Server, CTestClient *pAlpha, CTestClient *pBeta, int Iterations)
{
	for(int i = 0; i < Iterations; i++)
	{
		std::vector<int> vInput = Input((i / 25) % 2 ? 1 : -1);
		pAlpha->SendInput(vInput.data(), (int)vInput.size());
		reinterpret_cast<CNetObj_PlayerInput *>(vInput.data())->m_Direction *= -1;
		pBeta->SendInput(vInput.data(), (int)vInput.size());
		Server.PumpAll(20);
	}
}

// A recording started while players are in game: each of them gets a full
// snapshot first, so every client snapshot in the demo can be checked, and
// the players' own snapshot streams stay sound.
TEST(DemoIntegration, RecordingStartedMidGameChecksEveryClientSnapshot)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("room", g_pTestMapRoom));
	ASSERT_TRUE(Server.Start({"sv_map room"}));
	CTestClient *pAlpha = Server.Join("alpha", 2);
	CTestClient *pBeta = Server.Join("beta", 3);
	ASSERT_NE(pAlpha, nullptr);
	ASSERT_NE(pBeta, nullptr);
	// By now both players are receiving deltas on snapshots that the coming recording will not
	// contain.
	Move(Server, pAlpha, pBeta, 50);
	ASSERT_TRUE(Server.Rcon("record mid"));
	ASSERT_TRUE(Server.WaitForLine("[demo_recorder]: Recording to 'demos/mid.demo'", 3000));
	Move(Server, pAlpha, pBeta, 50);
	ASSERT_TRUE(Server.Rcon("record second"));
	// The refused second request must leave the running recording alone: the players move on, and
	// mid.demo is the file inspected at the end.
	EXPECT_TRUE(Server.WaitForLine("[server]: a demo is already being recorded; stoprecord ends it", 3000));
	Move(Server, pAlpha, pBeta, 50);
	ASSERT_TRUE(Server.Rcon("stoprecord"));
	ASSERT_TRUE(Server.WaitForLine("[demo_recorder]: Stopped recording", 5000));
	for(CTestClient *pClient : {pAlpha, pBeta})
	{
		EXPECT_EQ(pClient->NumCrcErrors(), 0);
		EXPECT_EQ(pClient->NumDeltaErrors(), 0);
	}
	Server.Stop();

	const CInspection Result = Inspect(Server.Dir() + "/demos/mid.demo");
	ASSERT_EQ(Result.m_ExitCode, 0) << Result.m_Output;
	const std::vector<int> vClient = SummaryNumbers(Result.m_Output, R"(client snapshots: (\d+), crc matches (\d+), without their base in the demo (\d+))");
	ASSERT_EQ(vClient.size(), 3u) << Result.m_Output;
	EXPECT_GT(vClient[0], 20);
	EXPECT_EQ(vClient[1], vClient[0]);
	// If a player's first recorded snapshot were a delta on one sent before the recording, it
	// would be counted here.
	EXPECT_EQ(vClient[2], 0);
	EXPECT_NE(Result.m_Output.find("ok: checked " + std::to_string(vClient[0]) + " of " + std::to_string(vClient[0]) + " snapshot CRCs"), std::string::npos) << Result.m_Output;
}

// With automatic recording on, the round the server starts with is recorded
// too, not only the rounds after it.
TEST(DemoIntegration, FirstRoundIsRecorded)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("room", g_pTestMapRoom));
	ASSERT_TRUE(Server.Start({"sv_map room", "sv_auto_demo_record 1"}));
	const std::regex Started(R"(\[demo_recorder\]: Recording to 'demos/auto/(autorecord_[0-9_-]+\.demo)')");
	std::smatch Match;
	// No waiting here: the line must already be in the log when Start returns, before any player
	// joins. The match points into this string, so it has to be a named copy that outlives it.
	const std::string Log = Server.Log();
	ASSERT_TRUE(std::regex_search(Log, Match, Started)) << Log;
	const std::string Name = Match[1];
	CTestClient *pAlpha = Server.Join("alpha", 2);
	CTestClient *pBeta = Server.Join("beta", 3);
	ASSERT_NE(pAlpha, nullptr);
	ASSERT_NE(pBeta, nullptr);
	Move(Server, pAlpha, pBeta, 60);
	ASSERT_TRUE(Server.Stop());

	const CInspection Result = Inspect(Server.Dir() + "/demos/auto/" + Name);
	ASSERT_EQ(Result.m_ExitCode, 0) << Result.m_Output;
	const std::vector<int> vClient = SummaryNumbers(Result.m_Output, R"(client snapshots: (\d+), crc matches (\d+), without their base in the demo (\d+))");
	ASSERT_EQ(vClient.size(), 3u) << Result.m_Output;
	EXPECT_GT(vClient[0], 10);
	EXPECT_EQ(vClient[1], vClient[0]);
}

// Each round start records a new demo under demos/auto; no more than
// sv_auto_demo_max of them stay.
TEST(DemoIntegration, EveryRoundIsRecordedAndOldRoundsRotateOut)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("room", g_pTestMapRoom));
	const std::string Auto = Server.Dir() + "/demos/auto/";
	fs::create_directories(Auto);
	// The date is written from year to second, so sorting the names as text also sorts them by
	// age.
	const char *apOld[] = {"autorecord_2020-01-01_00-00-00.demo", "autorecord_2021-01-01_00-00-00.demo", "autorecord_2022-01-01_00-00-00.demo"};
	for(const char *pName : apOld)
		WriteFile(Auto + pName, "old");
	WriteFile(Auto + "keep-me.demo", "not of the series");

	ASSERT_TRUE(Server.Start({"sv_map room", "sv_auto_demo_record 1", "sv_auto_demo_max 2"}));
	CTestClient *pPlayer = Server.Join("rounds", 2);
	ASSERT_NE(pPlayer, nullptr);
	ASSERT_TRUE(Server.Rcon("restart"));
	const std::regex Started(R"(\[demo_recorder\]: Recording to 'demos/auto/(autorecord_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.demo)')");
	ASSERT_TRUE(Server.WaitFor([&]() { return std::regex_search(Server.Log(), Started); }, 5000)) << Server.Log();
	Server.Idle(300);
	Server.Stop();

	// the newest recording is the last one started
	std::string Newest;
	const std::string Log = Server.Log();
	// The log lists the recordings in the order they started, so the last match left in Newest is
	// the latest.
	for(auto It = std::sregex_iterator(Log.begin(), Log.end(), Started); It != std::sregex_iterator(); ++It)
		Newest = (*It)[1];
	std::vector<std::string> vLeft;
	for(const auto &Entry : fs::directory_iterator(Auto))
		vLeft.push_back(Entry.path().filename().string());
	// A directory iterator has no fixed order. Sorted, the autorecord files come first by age and
	// keep-me.demo last, so vLeft[1] is the newest recording.
	std::sort(vLeft.begin(), vLeft.end());
	ASSERT_EQ(vLeft.size(), 3u) << Log;
	EXPECT_EQ(vLeft[2], "keep-me.demo");
	EXPECT_EQ(vLeft[1], Newest);
	// Which file remains beside the newest depends on the number of rounds started: the first
	// round's recording or the one from 2022. The two oldest must be gone in either case.
	EXPECT_NE(vLeft[0], apOld[0]);
	EXPECT_NE(vLeft[0], apOld[1]);

	const CInspection Result = Inspect(Auto + Newest);
	EXPECT_EQ(Result.m_ExitCode, 0) << Result.m_Output;
}

} // namespace

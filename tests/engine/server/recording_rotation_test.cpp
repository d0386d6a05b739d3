// The recording rotation: which names belong to a series, that only the
// newest files of it survive whatever order the directory lists them in, and
// the date stamps behind the names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <base/system.h>
#include <engine/server/recording_rotation.h>
#include <engine/shared/compression.h>
#include <engine/shared/demorec.h>
#include <engine/shared/huffman.h>
#include <engine/shared/network.h>
#include <engine/shared/storage.h>

#include "server_harness.h"

namespace {

using namespace harness;

// A directory listing in a fixed order; removals are recorded.
class CListingStorage : public IStorage
{
public:
	struct CEntry
	{
		std::string m_Name;
		bool m_IsDir;
	};
	std::vector<CEntry> m_vEntries;
	// Paths as they were passed in, in order and with repeats, so a file removed twice can be told
	// from one removed once.
	std::vector<std::string> m_vRemoved;
	std::string m_ListedPath;
	int m_ListedType = -2;

	void ListDirectory(int Type, const char *pPath, DIR_LIST_CALLBACK pfnCallback, void *pUser) override
	{
		m_ListedType = Type;
		m_ListedPath = pPath;
		// Stops as soon as the callback returns non-zero.
		for(const CEntry &Entry : m_vEntries)
			if(pfnCallback(Entry.m_Name.c_str(), Entry.m_IsDir, 0, pUser))
				break;
	}
	// Opening always fails, and a path buffer, if given, is left as an empty string.
	IOHANDLE OpenFile(const char *, int, int, char *pBuffer, int BufferSize) override
	{
		if(pBuffer && BufferSize > 0)
			pBuffer[0] = 0;
		return nullptr;
	}
	bool FindFile(const char *, const char *, int, char *, int) override { return false; }
	bool RemoveFile(const char *pFilename, int Type) override
	{
		EXPECT_EQ(Type, IStorage::TYPE_SAVE);
		m_vRemoved.emplace_back(pFilename);
		// Reports success but leaves m_vEntries alone, so a second listing would still show the
		// file.
		return true;
	}
	bool RenameFile(const char *, const char *, int) override { return false; }
	bool CreateFolder(const char *, int) override { return false; }
};

// Oldest first, and the tests rely on that: they name the files expected to go or stay by their
// index. The first three are one second apart, across a change of year.
const char *const s_apSeries[] = {
	"autorecord_2023-12-31_23-59-59.demo",
	"autorecord_2024-01-01_00-00-00.demo",
	"autorecord_2024-01-01_00-00-01.demo",
	"autorecord_2024-02-01_00-00-00.demo",
	"autorecord_2025-01-01_00-00-00.demo",
};

TEST(RecordingRotation, KeepsTheNewestInAnyListingOrder)
{
	// next_permutation stops after the last order in sorted sequence, so it visits all 5! = 120
	// orders only when it starts from the sorted one.
	std::vector<int> vOrder = {0, 1, 2, 3, 4};
	int Permutations = 0;
	do
	{
		CListingStorage Storage;
		for(int i : vOrder)
			Storage.m_vEntries.push_back({s_apSeries[i], false});
		CRecordingRotation Rotation;
		// Init does the whole work: it lists the folder, keeps the 3 newest and removes the other
		// two.
		Rotation.Init(&Storage, "demos/auto", "autorecord", ".demo", 3);

		const std::set<std::string> Removed(Storage.m_vRemoved.begin(), Storage.m_vRemoved.end());
		const std::set<std::string> Expected = {std::string("demos/auto/") + s_apSeries[0], std::string("demos/auto/") + s_apSeries[1]};
		ASSERT_EQ(Removed, Expected) << "listing order " << vOrder[0] << vOrder[1] << vOrder[2] << vOrder[3] << vOrder[4];
		// The set above hides repeats; the count shows that neither file was removed twice.
		ASSERT_EQ(Storage.m_vRemoved.size(), 2u);

		// the kept ones, oldest first
		ASSERT_EQ(Rotation.NumEntries(), 3);
		for(int i = 0; i < 3; i++)
		{
			uint64_t Expect;
			// Skips the 11 characters of "autorecord_". The rest still ends in ".demo", so
			// ParseDateStamp has to accept text after the stamp. Index 2 is the oldest file that
			// is kept.
			ASSERT_TRUE(CRecordingRotation::ParseDateStamp(s_apSeries[2 + i] + 11, &Expect));
			EXPECT_EQ(Rotation.Entry(i), Expect);
		}
		Permutations++;
	} while(std::next_permutation(vOrder.begin(), vOrder.end()));
	EXPECT_EQ(Permutations, 120);
}

TEST(RecordingRotation, NamesOffTheSeriesAreNeverTouched)
{
	CListingStorage Storage;
	// The dates in these names are older than the whole series, so a name wrongly taken for a
	// member would be among the first to be removed.
	const char *apOff[] = {
		"autorecord_2020-01-01_00-00-0x.demo", // letter in a digit position
		"autorecord_202a-01-01_00-00-00.demo",
		"autorecord_2020-01-01_00-00-000.demo", // one character longer
		"autorecord_2020-01-01_00-00-00.demox",
		"autorecord_2020-01-01-00-00-00.demo", // wrong separator
		"autorecord_2020_01-01_00-00-00.demo",
		"autorecord-2020-01-01_00-00-00.demo", // no "_" after the prefix
		"autorecorx_2020-01-01_00-00-00.demo",
		"autorecord_2020-01-01_00-00-00.dem0",
		"autorecord_[1700000000].demo", // the plain time stamp form
		"demo_2020-01-01_00-00-00.demo",
		".",
		"..",
	};
	for(const char *pName : apOff)
		Storage.m_vEntries.push_back({pName, false});
	// a directory with a series name is not a file of the series
	Storage.m_vEntries.push_back({"autorecord_2000-01-01_00-00-00.demo", true});
	for(const char *pName : s_apSeries)
		Storage.m_vEntries.push_back({pName, false});

	CRecordingRotation Rotation;
	// Five real members and a limit of 4 leave exactly one removal. Each name wrongly counted
	// would add another.
	Rotation.Init(&Storage, "demos/auto", "autorecord", ".demo", 4);
	EXPECT_EQ(Storage.m_ListedType, IStorage::TYPE_SAVE);
	EXPECT_EQ(Storage.m_ListedPath, "demos/auto");
	ASSERT_EQ(Storage.m_vRemoved.size(), 1u);
	EXPECT_EQ(Storage.m_vRemoved[0], std::string("demos/auto/") + s_apSeries[0]);
	EXPECT_EQ(Rotation.NumEntries(), 4);
}

TEST(RecordingRotation, MaximumIsClamped)
{
	// The limit is held between 1 and 1000. Zero is raised to 1 here and does not mean
	// "unlimited".
	struct
	{
		int m_Given;
		int m_Used;
	} aCases[] = {{0, 1}, {-3, 1}, {1, 1}, {1000, 1000}, {5000, 1000}};
	for(const auto &Case : aCases)
	{
		CListingStorage Storage;
		for(const char *pName : s_apSeries)
			Storage.m_vEntries.push_back({pName, false});
		CRecordingRotation Rotation;
		Rotation.Init(&Storage, "demos/auto", "autorecord", ".demo", Case.m_Given);
		EXPECT_EQ(Rotation.MaxEntries(), Case.m_Used) << Case.m_Given;
		// Five files exist, so a limit of 1 removes 4 and a limit of 1000 removes none.
		const int Kept = std::min(Case.m_Used, 5);
		EXPECT_EQ(Rotation.NumEntries(), Kept) << Case.m_Given;
		EXPECT_EQ((int)Storage.m_vRemoved.size(), 5 - Kept) << Case.m_Given;
	}
}

TEST(RecordingRotation, DateStamps)
{
	// Seconds since 1970 and their stamps in UTC, so the results must not depend on the local time
	// zone. The rows have to stay in ascending order, because the loop compares each with the one
	// before.
	struct
	{
		int64_t m_Time;
		const char *m_pStamp;
	} aCases[] = {
		{0, "1970-01-01_00-00-00"},
		{951782400, "2000-02-29_00-00-00"},
		{1700000000, "2023-11-14_22-13-20"},
		{4102444799, "2099-12-31_23-59-59"},
	};
	uint64_t Previous = 0;
	for(const auto &Case : aCases)
	{
		char aStamp[CRecordingRotation::DATE_STAMP_SIZE];
		CRecordingRotation::FormatDateStamp(aStamp, sizeof(aStamp), Case.m_Time);
		EXPECT_STREQ(aStamp, Case.m_pStamp);

		uint64_t TimeStamp;
		ASSERT_TRUE(CRecordingRotation::ParseDateStamp(aStamp, &TimeStamp));
		char aBack[CRecordingRotation::DATE_STAMP_SIZE];
		// The way back from the number must give the same text, since the rotation keeps numbers
		// and has to name files again from them.
		CRecordingRotation::DateStampFromTimeStamp(TimeStamp, aBack, sizeof(aBack));
		EXPECT_STREQ(aBack, Case.m_pStamp);
		// later dates compare greater
		EXPECT_GT(TimeStamp, Previous);
		Previous = TimeStamp;
	}

	uint64_t TimeStamp;
	ASSERT_TRUE(CRecordingRotation::ParseDateStamp("2024-05-06_07-08-09", &TimeStamp));
	// Each decimal digit takes four bits, so the hex form reads like the stamp without its
	// separators. The year is on top, which makes comparing numbers the same as comparing dates;
	// 14 digits need 56 of the 64 bits.
	EXPECT_EQ(TimeStamp, 0x20240506070809ull);
	EXPECT_FALSE(CRecordingRotation::ParseDateStamp("2024-05-06_07-08-0", &TimeStamp));
}

// The same on disk, through the real storage.
TEST(RecordingRotation, DeletesFilesInTheSaveLocation)
{
	// The tick count in the name keeps the folders of separate runs apart.
	const std::string Dir = (std::filesystem::temp_directory_path() / ("qv_rotation_" + std::to_string(time_ticks()))).string();
	std::filesystem::create_directories(Dir);
	const char *apPaths[] = {Dir.c_str()};
	std::unique_ptr<IStorage> pStorage(CreateStorageWithPaths("Quorvan", 1, apPaths));
	ASSERT_NE(pStorage, nullptr);
	// The test creates Dir alone. The folders below it have to come from CreateStorageWithPaths,
	// or the fopen calls fail.
	const std::string Auto = Dir + "/demos/auto/";
	std::vector<std::string> vNames(std::begin(s_apSeries), std::end(s_apSeries));
	// Older than the rest but with a letter in the stamp, so it has to survive.
	vNames.push_back("autorecord_2000-01-01_00-00-0x.demo");
	for(const std::string &Name : vNames)
	{
		// Empty files are enough, because age is read from the name.
		FILE *pFile = fopen((Auto + Name).c_str(), "wb");
		ASSERT_NE(pFile, nullptr) << Auto + Name;
		fclose(pFile);
	}

	CRecordingRotation Rotation;
	Rotation.Init(pStorage.get(), "demos/auto", "autorecord", ".demo", 2);
	std::set<std::string> Left;
	for(const auto &Entry : std::filesystem::directory_iterator(Auto))
		Left.insert(Entry.path().filename().string());
	const std::set<std::string> Expected = {s_apSeries[3], s_apSeries[4], "autorecord_2000-01-01_00-00-0x.demo"};
	EXPECT_EQ(Left, Expected);

	pStorage.reset();
	std::error_code Error;
	// With an error code a failed clean-up does not throw and so does not fail the test.
	std::filesystem::remove_all(Dir, Error);
}

// ---- the server's recordings ------------------------------------------------------

std::string ReadAll(const std::string &Path)
{
	// A file that cannot be opened gives an empty string, which ReadDemo then refuses as too
	// short.
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

bool Exists(const std::string &Path)
{
	return std::filesystem::exists(Path);
}

std::vector<std::string> FilesIn(const std::string &Dir)
{
	std::vector<std::string> vNames;
	// With an error code a missing folder gives an empty list and no exception.
	std::error_code Error;
	for(const auto &Entry : std::filesystem::directory_iterator(Dir, Error))
		vNames.push_back(Entry.path().filename().string());
	// Directory iteration has no fixed order; the callers compare by index and take the last name
	// as the newest.
	std::sort(vNames.begin(), vNames.end());
	return vNames;
}

// What a demo holds: the snapshot of every marked tick and the messages.
struct CDemoContent
{
	uint32_t m_Length = 0;
	// The tick number and the snapshot's integers, in file order.
	std::vector<std::pair<int, std::vector<int>>> m_vTicks;
	std::vector<std::vector<int>> m_vMessages;
};

// Walks the chunks and rebuilds the snapshots. Returns false for a wrong header, a chunk that runs
// past the end, data that does not unpack or a snapshot ahead of the first tick marker; pContent
// may be partly filled by then.
bool ReadDemo(const std::string &Path, CDemoContent *pContent)
{
	const std::string File = ReadAll(Path);
	// The size is tested before the fixed header positions below are read. The marker contains a
	// zero byte, so its length of 7 is given explicitly.
	if(File.size() < DEMO_HEADER_SIZE || File.compare(0, 7, std::string("QVDEMO\0", 7)) != 0)
		return false;
	const unsigned char *p = (const unsigned char *)File.data();
	pContent->m_Length = ((uint32_t)p[152] << 24) | (p[153] << 16) | (p[154] << 8) | p[155];
	// The chunks begin after the header and a further block, whose size is stored at byte 136 with
	// the highest byte first.
	size_t Pos = DEMO_HEADER_SIZE + (((uint32_t)p[136] << 24) | (p[137] << 16) | (p[138] << 8) | p[139]);
	CSnapshotDelta Delta;
	std::vector<int> vSnap, vBuffer(CSnapshot::MAX_TOTAL_SIZE / 4);
	std::vector<unsigned char> vPacked(200000);
	std::vector<int> vInts(50000);
	int Tick = -1;
	while(Pos < File.size())
	{
		const unsigned char First = p[Pos++];
		if(First & DEMO_CHUNKTYPEFLAG_TICKMARKER)
		{
			// Zero in the tick bits means that the full tick number follows in four bytes, highest
			// first. Otherwise the bits are the distance from the last marker: 100 followed by a 2
			// gives 102.
			if((First & DEMO_CHUNKMASK_TICK) == 0)
			{
				Tick = (p[Pos] << 24) | (p[Pos + 1] << 16) | (p[Pos + 2] << 8) | p[Pos + 3];
				Pos += 4;
			}
			else
				Tick += First & DEMO_CHUNKMASK_TICK;
			// Starts with the previous snapshot, which the end of the loop replaces if one
			// follows. A marker without a snapshot therefore repeats the last state.
			pContent->m_vTicks.push_back({Tick, vSnap});
			continue;
		}
		// Small sizes stand in the chunk byte itself. Two reserved values announce one or two more
		// bytes, here with the lowest byte first, unlike the tick: 0x2c 0x01 is 300.
		int Size = First & DEMO_CHUNKMASK_SIZE;
		if(Size == DEMO_CHUNKSIZE_ONE_BYTE)
			Size = p[Pos++];
		else if(Size == DEMO_CHUNKSIZE_TWO_BYTES)
		{
			Size = p[Pos] | (p[Pos + 1] << 8);
			Pos += 2;
		}
		if(Pos + Size > File.size())
			return false;
		// Two layers come off in turn: Huffman coding, then variable-length integers. A failure in
		// the first skips the second and is carried on as -1.
		const int Packed = CNetworkBase::Huffman().Decompress(p + Pos, Size, vPacked.data(), (int)vPacked.size());
		Pos += Size;
		const int Bytes = Packed < 0 ? -1 : CVarInt::Decompress(vPacked.data(), Packed, vInts.data(), (int)vInts.size() * 4);
		if(Bytes < 0)
			return false;
		const int Type = (First & DEMO_CHUNKMASK_TYPE) >> DEMO_CHUNKSHIFT_TYPE;
		if(Type == DEMO_CHUNKTYPE_MESSAGE)
		{
			pContent->m_vMessages.emplace_back(vInts.begin(), vInts.begin() + Bytes / 4);
			continue;
		}
		if(Type == DEMO_CHUNKTYPE_SNAPSHOT)
			vSnap.assign(vInts.begin(), vInts.begin() + Bytes / 4);
		else
		{
			// The delta is applied to the last snapshot, so the result goes into a buffer of its
			// own and replaces vSnap only once it is complete.
			const int Rebuilt = Delta.UnpackDelta((const CSnapshot *)vSnap.data(), (CSnapshot *)vBuffer.data(), vInts.data(), Bytes);
			if(Rebuilt < 0)
				return false;
			vSnap.assign(vBuffer.begin(), vBuffer.begin() + Rebuilt / 4);
		}
		if(pContent->m_vTicks.empty())
			return false;
		// Belongs to the latest marker, whose entry held the older snapshot until now.
		pContent->m_vTicks.back().second = vSnap;
	}
	return true;
}

TEST(ServerRecording, RecordNamesStayInsideTheDemosFolder)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	for(const char *pName : {"../escape", "sub/escape", "..\\escape", "..", "a..b", "/tmp/escape"})
	{
		SCOPED_TRACE(pName);
		// Lines left from the case before must not satisfy the check below.
		H.m_vConsoleLines.clear();
		std::string Quoted;
		// Backslashes are doubled for the quoted console argument; the refusal is expected to show
		// the name with single ones again.
		for(const char *p = pName; *p; p++)
			Quoted += *p == '\\' ? std::string("\\\\") : std::string(1, *p);
		H.Exec("record \"" + Quoted + "\"");
		EXPECT_FALSE(H.m_pServer->DemoRecorder()->IsRecording());
		EXPECT_TRUE(H.HasLine(std::string("[server]: invalid demo name '") + pName + "': no path separators or '..'"));
	}
	// Where "../escape" would end up, seen from the demos folder.
	EXPECT_FALSE(Exists("escape.demo"));
	EXPECT_FALSE(Exists("demos/sub"));
	EXPECT_EQ(FilesIn("demos"), std::vector<std::string>{"auto"});

	H.Exec("record good");
	EXPECT_TRUE(H.m_pServer->DemoRecorder()->IsRecording());
	EXPECT_TRUE(H.HasLine("[demo_recorder]: Recording to 'demos/good.demo'"));
	H.Exec("stoprecord");
	EXPECT_FALSE(H.m_pServer->DemoRecorder()->IsRecording());
	EXPECT_TRUE(H.HasLine("[demo_recorder]: Stopped recording"));

	// without a name: the time stamp
	H.Exec("record");
	EXPECT_TRUE(H.m_pServer->DemoRecorder()->IsRecording());
	H.Exec("stoprecord");
	const std::vector<std::string> vFiles = FilesIn("demos");
	ASSERT_EQ(vFiles.size(), 3u);
	EXPECT_EQ(vFiles[0], "auto");
	// The brackets hold a time that is not known here, so just the text around it is compared.
	EXPECT_EQ(vFiles[1].rfind("demo_[", 0), 0u) << vFiles[1];
	EXPECT_EQ(vFiles[1].substr(vFiles[1].size() - 6), "].demo");
	EXPECT_EQ(vFiles[2], "good.demo");
}

TEST(ServerRecording, SnapshotsAndMessagesGoIntoTheDemo)
{
	CServerHarness H;
	// Writes one item of two integers per snapshot. The recorder's view arrives as client -1 and
	// gets the id 99, which tells it apart from a real client's item.
	H.m_pGame->m_SnapHook = [](IServer *pServer, int ClientID) {
		int *pData = (int *)pServer->SnapNewItem(3, ClientID < 0 ? 99 : ClientID, 8);
		if(pData)
		{
			pData[0] = pServer->Tick();
			pData[1] = ClientID;
		}
	};
	ASSERT_TRUE(H.Start());
	H.Exec("record view");
	ASSERT_TRUE(H.m_pServer->DemoRecorder()->IsRecording());
	H.Ticks(3);

	// The numbers mark the messages. 102 must be missing from the demo, while 103 must be there
	// although it is not sent.
	for(const auto &Case : {std::pair<int, int>{101, MSG_VITAL}, {102, MSG_VITAL | MSG_NO_RECORD}, {103, MSG_NO_SEND}, {104, MSG_FLUSH}})
	{
		CMsgPacker Msg(3);
		Msg.AddInt(Case.first);
		EXPECT_EQ(H.m_pServer->SendMsg(&Msg, Case.second, -1), 0);
	}
	H.Ticks(20);
	H.Exec("stoprecord");

	CDemoContent Demo;
	ASSERT_TRUE(ReadDemo("demos/view.demo", &Demo));
	// the recorded view is the game's snapshot for -1, on every snapshot tick
	ASSERT_FALSE(Demo.m_vTicks.empty());
	for(const auto &Tick : Demo.m_vTicks)
	{
		// Snapshots are made on every second tick, the even ones.
		EXPECT_EQ(Tick.first % 2, 0);
		const CSnapshot *pSnap = (const CSnapshot *)Tick.second.data();
		ASSERT_EQ(pSnap->ItemCount(), 1);
		EXPECT_EQ(pSnap->GetItem(0)->Key(), CSnapshot::MakeKey(3, 99));
		EXPECT_EQ(pSnap->GetItem(0)->Data()[0], Tick.first);
		EXPECT_EQ(pSnap->GetItem(0)->Data()[1], -1);
	}
	// 3 + 20 ticks ran; 23 ticks in a row hold 11 even numbers when the first is odd.
	EXPECT_EQ((int)Demo.m_vTicks.size(), 11);

	// the game message as sent (id 3, no system flag), unless kept out
	std::vector<int> vMarkers;
	for(const std::vector<int> &vMsg : Demo.m_vMessages)
	{
		const unsigned char *pBytes = (const unsigned char *)vMsg.data();
		// The first byte carries the message id shifted left by one, with the system flag in the
		// lowest bit. Other messages in the demo are passed over.
		if(pBytes[0] == (3 << 1))
		{
			int Value;
			CVarInt::Unpack(pBytes + 1, &Value);
			vMarkers.push_back(Value);
		}
	}
	EXPECT_EQ(vMarkers, (std::vector<int>{101, 103, 104}));
}

TEST(ServerRecording, MapChangeAndShutdownEndTheRecording)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	H.Exec("record first");
	H.Ticks(60);
	H.Exec("reload");
	H.Iterate(0);
	EXPECT_FALSE(H.m_pServer->DemoRecorder()->IsRecording());
	CDemoContent First;
	ASSERT_TRUE(ReadDemo("demos/first.demo", &First));
	// After 60 ticks the header says 1, and after 110 ticks in the second recording it says 2: the
	// length is stored as a whole number.
	EXPECT_EQ(First.m_Length, 1u);

	H.Exec("record second");
	H.Ticks(110);
	H.m_pServer->RunEnd();
	// RunEnd was called directly, so the harness's flag is brought into line by hand.
	H.m_Started = false;
	EXPECT_FALSE(H.m_pServer->DemoRecorder()->IsRecording());
	CDemoContent Second;
	ASSERT_TRUE(ReadDemo("demos/second.demo", &Second));
	EXPECT_EQ(Second.m_Length, 2u);
}

TEST(ServerRecording, RoundStartRecordsOnlyWhenAsked)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	H.Exec("record manual");
	// With the setting off this must leave the manual recording running and create nothing in
	// demos/auto.
	H.m_pServer->StartAutoRecord();
	EXPECT_TRUE(H.m_pServer->DemoRecorder()->IsRecording());
	EXPECT_TRUE(FilesIn("demos/auto").empty());
	EXPECT_FALSE(H.HasLine("[demo_recorder]: Stopped recording"));

	H.Exec("sv_auto_demo_record 1");
	// The clock may move on during the call. Taking it before and after lets the loop below try
	// each second the name may carry.
	const int64_t Before = time_unix();
	H.m_pServer->StartAutoRecord();
	const int64_t After = time_unix();
	// With the setting on, the manual recording is ended before the automatic one begins.
	EXPECT_TRUE(H.HasLine("[demo_recorder]: Stopped recording"));
	EXPECT_TRUE(H.m_pServer->DemoRecorder()->IsRecording());
	const std::vector<std::string> vAuto = FilesIn("demos/auto");
	ASSERT_EQ(vAuto.size(), 1u);
	bool Matches = false;
	for(int64_t Time = Before; Time <= After; Time++)
	{
		char aStamp[CRecordingRotation::DATE_STAMP_SIZE];
		CRecordingRotation::FormatDateStamp(aStamp, sizeof(aStamp), Time);
		Matches |= vAuto[0] == std::string("autorecord_") + aStamp + ".demo";
	}
	EXPECT_TRUE(Matches) << vAuto[0];
	EXPECT_TRUE(H.HasLine("[demo_recorder]: Recording to 'demos/auto/" + vAuto[0] + "'"));
}

// The automatic recordings are the rotation's series: at most
// sv_auto_demo_max of them stay, the new one included.
TEST(ServerRecording, AutomaticRecordingsAreRotated)
{
	// Five old files and the new recording make six. A maximum of 3 leaves three of them; 0 leaves
	// all six, so here it turns the rotation off, where Init would raise it to 1.
	struct
	{
		int m_Max;
		size_t m_Left;
	} aCases[] = {{3, 3}, {0, 6}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Max);
		CServerHarness H;
		ASSERT_TRUE(H.Start({"sv_auto_demo_record 1", "sv_auto_demo_max " + std::to_string(Case.m_Max)}));
		// Created after Start, so StartAutoRecord itself has to find them.
		for(const char *pName : s_apSeries)
		{
			FILE *pFile = fopen((std::string("demos/auto/") + pName).c_str(), "wb");
			ASSERT_NE(pFile, nullptr);
			fclose(pFile);
		}
		H.m_pServer->StartAutoRecord();
		const std::vector<std::string> vLeft = FilesIn("demos/auto");
		ASSERT_EQ(vLeft.size(), Case.m_Left);
		// the oldest go first; the new recording is the newest
		EXPECT_EQ(vLeft.back().rfind("autorecord_20", 0), 0u);
		// The new recording takes one of the three places, which leaves two for the newest old
		// files. This needs a clock later than the last date in the series.
		if(Case.m_Max == 3)
		{
			EXPECT_EQ(vLeft[0], s_apSeries[3]);
			EXPECT_EQ(vLeft[1], s_apSeries[4]);
		}
	}
}

} // namespace

// The demo recorder: the header and the embedded map, the tick marker and
// chunk size forms, keyframes and deltas, messages, and a whole recording read
// back into the snapshots that went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <base/system.h>
#include <engine/console.h>
#include <engine/shared/compression.h>
#include <engine/shared/demorec.h>
#include <engine/shared/huffman.h>
#include <engine/shared/network.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <engine/shared/storage.h>
#include <engine/version.h>

#include "engine_test_helpers.h"

namespace {

using qvtest::CTempDir;
using qvtest::ReadFile;
using qvtest::WriteFile;

const char *const s_pNetVersion = GAME_NETVERSION;
// The explicit length of 32 keeps the text behind the embedded zero, where a plain C string would
// end after 13 bytes. With the filler the map has 70032 bytes, and ReadChunks skips that many to
// reach the chunks.
const std::string s_MapBytes = std::string("fake map file\0with a zero inside", 32) + std::string(70000, 'm');

// An item to put into a snapshot. Its data is counted in ints, while the snapshot builder takes
// bytes, hence the factors of four.
struct CItem
{
	int m_Type;
	int m_ID;
	std::vector<int> m_vData;
};

// A flat snapshot in int storage, so it is aligned like the server's.
std::vector<int> MakeSnapshot(const std::vector<CItem> &vItems)
{
	auto pBuilder = std::make_unique<CSnapshotBuilder>();
	pBuilder->Init();
	for(const CItem &Item : vItems)
	{
		int *pData = (int *)pBuilder->NewItem(Item.m_Type, Item.m_ID, (int)Item.m_vData.size() * 4);
		EXPECT_NE(pData, nullptr);
		// EXPECT_NE does not leave the function, so the copy needs its own check for a null item.
		if(pData)
			std::memcpy(pData, Item.m_vData.data(), Item.m_vData.size() * 4);
	}
	// Sized for the largest snapshot, then cut to the bytes Finish reports, so that comparing two
	// vectors compares exactly the two snapshots.
	std::vector<int> vSnap(CSnapshot::MAX_TOTAL_SIZE / 4);
	const int Size = pBuilder->Finish(vSnap.data());
	vSnap.resize(Size / 4);
	return vSnap;
}

// The recorder takes sizes in bytes.
int SnapSize(const std::vector<int> &vSnap) { return (int)vSnap.size() * 4; }

// Items by key: a rebuilt snapshot holds the same items, not always in the
// same order.
std::map<int, std::vector<int>> ItemsOf(const std::vector<int> &vSnap)
{
	std::map<int, std::vector<int>> Items;
	const CSnapshot *pSnap = (const CSnapshot *)vSnap.data();
	for(int i = 0; i < pSnap->ItemCount(); i++)
	{
		const CSnapshotItem *pItem = pSnap->GetItem(i);
		// GetItemSize is in bytes, so it is divided by four to get the end of the int range.
		Items[pItem->Key()].assign(pItem->Data(), pItem->Data() + pSnap->GetItemSize(i) / 4);
	}
	return Items;
}

// The chunk payload coding, done the long way: pad to ints, varints, Huffman.
std::vector<unsigned char> Encode(const std::vector<unsigned char> &vData)
{
	// Rounds up to whole ints and zeroes the padding: 5 bytes become 2 ints, the last three bytes
	// of which are zero.
	std::vector<int> vInts((vData.size() + 3) / 4, 0);
	std::memcpy(vInts.data(), vData.data(), vData.size());
	std::vector<unsigned char> vPacked(CVarInt::MaxCompressedSize((int)vInts.size() * 4) + 1);
	const int Packed = CVarInt::Compress(vInts.data(), (int)vInts.size() * 4, vPacked.data());
	std::vector<unsigned char> vCoded(70000);
	const int Coded = CNetworkBase::Huffman().Compress(vPacked.data(), Packed, vCoded.data(), (int)vCoded.size());
	// A failed compression gives an empty result, which matches none of the sizes the callers look
	// for.
	vCoded.resize(Coded < 0 ? 0 : Coded);
	return vCoded;
}

// Undoes Encode in reverse order, Huffman first and then varints, and returns the ints with any
// zero padding. A failure in either step is reported and treated as zero bytes, so the resize
// never gets a negative count.
std::vector<int> Decode(const unsigned char *pCoded, int Size)
{
	std::vector<unsigned char> vPacked(200000);
	const int Packed = CNetworkBase::Huffman().Decompress(pCoded, Size, vPacked.data(), (int)vPacked.size());
	EXPECT_GE(Packed, 0);
	std::vector<int> vInts(200000 / 4);
	const int Bytes = CVarInt::Decompress(vPacked.data(), Packed < 0 ? 0 : Packed, vInts.data(), (int)vInts.size() * 4);
	EXPECT_GE(Bytes, 0);
	vInts.resize(Bytes < 0 ? 0 : Bytes / 4);
	return vInts;
}

// One chunk as the file holds it.
struct CChunk
{
	// Markers fill in the keyframe and tick fields; other chunks fill in type, sizes and data. The
	// unused ones keep their defaults.
	bool m_Marker = false;
	bool m_Keyframe = false;
	// Tells how to read m_Tick: as an absolute tick if set, otherwise as ticks since the previous
	// marker.
	bool m_FullTick = false;
	int m_Tick = 0; // full tick or step
	int m_Type = 0;
	// One, two or three bytes, depending on how the size is stored.
	int m_HeaderSize = 0;
	// Size of the coded payload in the file, not of the decoded ints.
	int m_Size = 0;
	std::vector<int> m_vData;
};

// Splits the chunk stream behind header and map; fails the test on any
// inconsistency.
std::vector<CChunk> ReadChunks(const std::string &File)
{
	std::vector<CChunk> vChunks;
	// Works only for recordings of s_MapBytes, because the map's length is taken from the constant
	// and not from the header.
	size_t Pos = DEMO_HEADER_SIZE + s_MapBytes.size();
	const unsigned char *p = (const unsigned char *)File.data();
	while(Pos < File.size())
	{
		CChunk Chunk;
		const unsigned char First = p[Pos];
		if(First & DEMO_CHUNKTYPEFLAG_TICKMARKER)
		{
			Chunk.m_Marker = true;
			Chunk.m_Keyframe = (First & DEMO_CHUNKTICKFLAG_KEYFRAME) != 0;
			Chunk.m_Tick = First & DEMO_CHUNKMASK_TICK;
			Pos++;
			// A step of zero announces a full tick in the next four bytes, highest byte first.
			if(Chunk.m_Tick == 0)
			{
				if(Pos + 4 > File.size())
				{
					ADD_FAILURE() << "tick cut off";
					break;
				}
				Chunk.m_FullTick = true;
				Chunk.m_Tick = (p[Pos] << 24) | (p[Pos + 1] << 16) | (p[Pos + 2] << 8) | p[Pos + 3];
				Pos += 4;
			}
			vChunks.push_back(Chunk);
			continue;
		}
		Chunk.m_Type = (First & DEMO_CHUNKMASK_TYPE) >> DEMO_CHUNKSHIFT_TYPE;
		// The low bits hold the size itself or one of two special values. Those two cannot stand
		// for themselves, so a size of 30 already needs an extra byte.
		Chunk.m_Size = First & DEMO_CHUNKMASK_SIZE;
		Chunk.m_HeaderSize = 1;
		if(Chunk.m_Size == DEMO_CHUNKSIZE_ONE_BYTE)
		{
			Chunk.m_Size = p[Pos + 1];
			Chunk.m_HeaderSize = 2;
		}
		else if(Chunk.m_Size == DEMO_CHUNKSIZE_TWO_BYTES)
		{
			// Low byte first, unlike the full tick above.
			Chunk.m_Size = p[Pos + 1] | (p[Pos + 2] << 8);
			Chunk.m_HeaderSize = 3;
		}
		Pos += Chunk.m_HeaderSize;
		// Checked before decoding, so that a cut-off payload is not read past the end of the file.
		if(Pos + Chunk.m_Size > File.size())
		{
			ADD_FAILURE() << "chunk cut off";
			break;
		}
		Chunk.m_vData = Decode(p + Pos, Chunk.m_Size);
		Pos += Chunk.m_Size;
		vChunks.push_back(Chunk);
	}
	return vChunks;
}

// Needs four bytes at Offset. The casts keep a first byte of 0x80 or more from being shifted into
// the sign bit of an int.
uint32_t BigEndianAt(const std::string &File, size_t Offset)
{
	const unsigned char *p = (const unsigned char *)File.data() + Offset;
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Gives a test a temporary directory with one map, a storage on it, a console whose lines are
// collected, and an idle recorder. The recorder gets a plain pointer to m_pDelta, which is
// declared first and therefore outlives it.
class DemoRecorder : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	IStorage *m_pStorage = nullptr;
	IConsole *m_pConsole = nullptr;
	std::unique_ptr<CSnapshotDelta> m_pDelta;
	std::unique_ptr<CDemoRecorder> m_pRecorder;
	std::vector<std::string> m_vLines;

	// A static function because the console takes a plain callback; the fixture travels as the
	// user pointer.
	static void Capture(const char *pLine, void *pUser) { ((DemoRecorder *)pUser)->m_vLines.emplace_back(pLine); }

	void SetUp() override
	{
		// Done before anything uses the shared Huffman coder, which Encode and Decode also rely
		// on.
		CNetworkBase::Init();
		const char *apPaths[] = {m_Dir.Path().c_str()};
		m_pStorage = CreateStorageWithPaths("Quorvan", 1, apPaths);
		ASSERT_NE(m_pStorage, nullptr);
		m_pConsole = CreateConsole(CFGFLAG_SERVER);
		m_pConsole->RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, Capture, this);
		WriteFile(m_Dir / "maps/arena.map", s_MapBytes);
		m_pDelta = std::make_unique<CSnapshotDelta>();
		// Items of type 5 are declared to be 12 bytes long. A reader of the deltas has to declare
		// the same, as the read-back test does.
		m_pDelta->SetStaticSize(5, 12);
		m_pRecorder = std::make_unique<CDemoRecorder>(m_pDelta.get());
	}

	void TearDown() override
	{
		// The recorder goes first, while the console and storage it was started with still exist.
		m_pRecorder.reset();
		delete m_pConsole;
		delete m_pStorage;
	}

	// Returns the recorder's result, 0 on success and -1 on failure. The defaults name the map
	// that SetUp wrote.
	int Start(const char *pFile = "demos/test.demo", const char *pMap = "arena", uint32_t Crc = 0xdeadbeef)
	{
		return m_pRecorder->Start(m_pStorage, m_pConsole, pFile, s_pNetVersion, pMap, Crc, "server");
	}

	// Reads the file from disk on every call, so it also shows what a running recording has
	// written so far.
	std::string File(const char *pFile = "demos/test.demo") const { return ReadFile(m_Dir / pFile); }

	// Compares whole lines, so the expected text needs the prefix in brackets.
	bool HasLine(const std::string &Line) const
	{
		for(const std::string &Seen : m_vLines)
			if(Seen == Line)
				return true;
		return false;
	}
};

TEST_F(DemoRecorder, HeaderAndEmbeddedMap)
{
	ASSERT_EQ(Start(), 0);
	EXPECT_TRUE(m_pRecorder->IsRecording());
	EXPECT_TRUE(HasLine("[demo_recorder]: Recording to 'demos/test.demo'"));

	// before Stop the length field is still 0
	const std::string Open = File();
	ASSERT_GE(Open.size(), (size_t)DEMO_HEADER_SIZE);
	EXPECT_EQ(BigEndianAt(Open, 152), 0u);

	// Taken just before Stop; the checks below allow five seconds either way.
	const int64_t Before = time_unix();
	EXPECT_EQ(m_pRecorder->Stop(), 0);
	EXPECT_FALSE(m_pRecorder->IsRecording());
	EXPECT_TRUE(HasLine("[demo_recorder]: Stopped recording"));

	const std::string Demo = File();
	ASSERT_EQ(Demo.size(), DEMO_HEADER_SIZE + s_MapBytes.size());
	// The magic text, a zero and a 3. The length argument is needed because the literal contains a
	// zero.
	EXPECT_EQ(Demo.substr(0, 8), std::string("QVDEMO\0\3", 8));
	std::string NetVersion(s_pNetVersion);
	// Text fields have fixed widths and are filled up with zeros: 64 bytes for the net version and
	// for the map name, 8 for the type.
	EXPECT_EQ(Demo.substr(8, 64), NetVersion + std::string(64 - NetVersion.size(), '\0'));
	EXPECT_EQ(Demo.substr(72, 64), std::string("arena") + std::string(59, '\0'));
	EXPECT_EQ(BigEndianAt(Demo, 136), (uint32_t)s_MapBytes.size());
	// The CRC 0xdeadbeef is stored with its highest byte first.
	EXPECT_EQ(Demo.substr(140, 4), std::string("\xde\xad\xbe\xef", 4));
	EXPECT_EQ(Demo.substr(144, 8), std::string("server\0\0", 8));
	EXPECT_EQ(BigEndianAt(Demo, 152), 0u); // nothing recorded: no time passed

	// The stamp is a Unix time in square brackets, filled with zeros to 20 bytes. With ten digits
	// End is 12, and the digits are the End - 2 characters from position 1.
	const std::string Stamp = Demo.substr(156, 20);
	const size_t End = Stamp.find('\0');
	ASSERT_NE(End, std::string::npos);
	EXPECT_EQ(Stamp.substr(End), std::string(20 - End, '\0'));
	// Ensures at least one character between the brackets, since std::stoll throws on an empty
	// string.
	ASSERT_GT(End, 2u);
	EXPECT_EQ(Stamp.front(), '[');
	EXPECT_EQ(Stamp[End - 1], ']');
	const long long Seconds = std::stoll(Stamp.substr(1, End - 2));
	EXPECT_GE(Seconds, Before - 5);
	EXPECT_LE(Seconds, Before + 5);

	EXPECT_EQ(Demo.substr(DEMO_HEADER_SIZE), s_MapBytes);
}

// The map is looked for in maps/, then among the downloaded maps under its
// CRC, then anywhere below maps/.
TEST_F(DemoRecorder, FindsTheMapAlongThreePaths)
{
	// The downloaded copy carries its CRC in the name as eight lowercase hex digits. The plain
	// maps/ path is covered by the tests that record arena.
	struct
	{
		const char *m_pPath;
		const char *m_pMap;
		uint32_t m_Crc;
	} aCases[] = {
		{"downloadedmaps/remote_0000abcd.map", "remote", 0xabcd},
		{"maps/sub/dir/deep.map", "deep", 1},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pPath);
		WriteFile(m_Dir / Case.m_pPath, s_MapBytes);
		ASSERT_EQ(Start("demos/found.demo", Case.m_pMap, Case.m_Crc), 0);
		EXPECT_EQ(m_pRecorder->Stop(), 0);
		EXPECT_EQ(File("demos/found.demo").substr(DEMO_HEADER_SIZE), s_MapBytes);
	}

	// the downloaded copy only counts under its own CRC
	m_vLines.clear();
	// The file for 0xabcd is still there from the loop, but a CRC that differs by one must not
	// find it.
	EXPECT_EQ(Start("demos/missing.demo", "remote", 0xabce), -1);
	EXPECT_TRUE(HasLine("[demo_recorder]: Unable to open mapfile 'remote'"));
	EXPECT_FALSE(m_pRecorder->IsRecording());
	// Failing over the map must not leave an empty demo behind.
	EXPECT_FALSE(std::filesystem::exists(m_Dir / "demos/missing.demo"));
}

TEST_F(DemoRecorder, StartFailuresLeaveNothingOpen)
{
	EXPECT_EQ(Start("nosuchdir/x.demo"), -1);
	EXPECT_TRUE(HasLine("[demo_recorder]: Unable to open 'nosuchdir/x.demo' for recording"));
	EXPECT_FALSE(m_pRecorder->IsRecording());
	// Stop also reports -1 when there is nothing to stop, here after the failed start.
	EXPECT_EQ(m_pRecorder->Stop(), -1);

	// without a recording, records change nothing and nothing breaks
	std::vector<int> vSnap = MakeSnapshot({{1, 0, {1, 2}}});
	m_pRecorder->RecordSnapshot(10, vSnap.data(), SnapSize(vSnap));
	const unsigned char aMsg[] = {0x06, 1, 2};
	m_pRecorder->RecordMessage(aMsg, sizeof(aMsg));
	EXPECT_EQ(m_pRecorder->Length(), 0);
}

TEST_F(DemoRecorder, StartingTwiceIsRefused)
{
	ASSERT_EQ(Start("demos/first.demo"), 0);
	std::vector<int> vSnap = MakeSnapshot({{1, 0, {1, 2}}});
	m_pRecorder->RecordSnapshot(100, vSnap.data(), SnapSize(vSnap));

	EXPECT_EQ(Start("demos/second.demo"), -1);
	// The refusal has to come before the second file is created.
	EXPECT_FALSE(std::filesystem::exists(m_Dir / "demos/second.demo"));
	EXPECT_TRUE(m_pRecorder->IsRecording());

	// the first recording goes on undisturbed
	m_pRecorder->RecordSnapshot(150, vSnap.data(), SnapSize(vSnap));
	// 50 ticks make a second: (150 - 100) / 50 = 1.
	EXPECT_EQ(m_pRecorder->Length(), 1);
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	const std::vector<CChunk> vChunks = ReadChunks(File("demos/first.demo"));
	// The keyframe marker, its snapshot, and the marker of the unchanged second snapshot. The step
	// of 50 fits into the marker byte.
	ASSERT_EQ(vChunks.size(), 3u);
	EXPECT_TRUE(vChunks[0].m_Keyframe);
	EXPECT_EQ(vChunks[2].m_Tick, 50);
}

// Ticks 100, 101 and 170: a keyframe with the full tick, a one-byte step, and
// the full form again for a step of 69. Unchanged snapshots leave only their
// markers; a changed one adds a delta.
TEST_F(DemoRecorder, TickMarkerForms)
{
	ASSERT_EQ(Start(), 0);
	std::vector<int> vSnap = MakeSnapshot({{1, 0, {7, 8, 9}}});
	m_pRecorder->RecordSnapshot(100, vSnap.data(), SnapSize(vSnap));
	m_pRecorder->RecordSnapshot(101, vSnap.data(), SnapSize(vSnap));
	m_pRecorder->RecordSnapshot(170, vSnap.data(), SnapSize(vSnap));
	// the largest one-byte step, and one more
	m_pRecorder->RecordSnapshot(233, vSnap.data(), SnapSize(vSnap));
	m_pRecorder->RecordSnapshot(297, vSnap.data(), SnapSize(vSnap));
	ASSERT_EQ(m_pRecorder->Stop(), 0);

	const std::string Demo = File();
	const std::string Stream = Demo.substr(DEMO_HEADER_SIZE + s_MapBytes.size());
	ASSERT_GE(Stream.size(), 12u);
	// 0xC0 is a marker with the keyframe flag and step 0, so the full tick follows: 0x64 is 100.
	EXPECT_EQ(Stream.substr(0, 5), std::string("\xC0\x00\x00\x00\x64", 5));
	// keyframe chunk, then exactly the markers
	EXPECT_EQ(Stream.substr(Stream.size() - 12), std::string("\x81\x80\x00\x00\x00\xAA\xBF\x80\x00\x00\x01\x29", 12));

	const std::vector<CChunk> vChunks = ReadChunks(Demo);
	// Five markers and one snapshot, because the four repeats add no data.
	ASSERT_EQ(vChunks.size(), 6u);
	EXPECT_EQ(vChunks[1].m_Type, DEMO_CHUNKTYPE_SNAPSHOT);
	EXPECT_EQ(vChunks[1].m_vData, vSnap);
	EXPECT_EQ(BigEndianAt(Demo, 152), 3u); // (297 - 100) / 50
}

TEST_F(DemoRecorder, ChangedSnapshotIsADeltaAgainstTheLastOne)
{
	ASSERT_EQ(Start(), 0);
	// Only the last value of the first item differs between the two, 9 against 10, so the type 5
	// item must not appear in the delta.
	std::vector<int> vA = MakeSnapshot({{1, 0, {7, 8, 9}}, {5, 3, {1, 1, 1}}});
	std::vector<int> vB = MakeSnapshot({{1, 0, {7, 8, 10}}, {5, 3, {1, 1, 1}}});
	m_pRecorder->RecordSnapshot(10, vA.data(), SnapSize(vA));
	m_pRecorder->RecordSnapshot(12, vB.data(), SnapSize(vB));
	// The same snapshot again adds a marker without data, the fifth chunk.
	m_pRecorder->RecordSnapshot(14, vB.data(), SnapSize(vB));
	ASSERT_EQ(m_pRecorder->Stop(), 0);

	const std::vector<CChunk> vChunks = ReadChunks(File());
	ASSERT_EQ(vChunks.size(), 5u);
	EXPECT_TRUE(vChunks[2].m_Marker);
	EXPECT_FALSE(vChunks[2].m_Keyframe);
	EXPECT_EQ(vChunks[2].m_Tick, 2);
	EXPECT_EQ(vChunks[3].m_Type, DEMO_CHUNKTYPE_DELTA);
	// one updated item of a type without static size: type, id, size, differences
	const std::vector<int> vExpected = {0, 1, 0, 1, 0, 3, 0, 0, 1};
	EXPECT_EQ(vChunks[3].m_vData, vExpected);
	EXPECT_TRUE(vChunks[4].m_Marker);
}

// Messages whose coded sizes are 29, 30 and 256 get a size in the first
// byte, in one more byte, and in two more bytes.
TEST_F(DemoRecorder, ChunkSizeForms)
{
	// In 0x5D the low five bits are 29. 0x5E announces one size byte, 0x1E for 30, and 0x5F
	// announces two, where 00 01 is 256 with the low byte first.
	struct
	{
		int m_CodedSize;
		std::string m_Header;
	} aCases[] = {
		{29, std::string("\x5D", 1)},
		{30, std::string("\x5E\x1E", 2)},
		{256, std::string("\x5F\x00\x01", 3)},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_CodedSize);
		// find a message of that coded size
		std::vector<unsigned char> vMsg;
		// Coded sizes cannot be chosen directly, so lengths and fill bytes are tried until one
		// fits. Several fill bytes are used because the size need not take every value as a single
		// pattern grows. Once a message is found, the loop condition ends the outer loop.
		for(int Length = 1; Length < 2000 && vMsg.empty(); Length++)
		{
			for(int Fill : {0x55, 0x21, 0x7f, 0xe3})
			{
				std::vector<unsigned char> vTry(Length, (unsigned char)Fill);
				vTry[0] = 0x0c;
				// Relies on Encode giving the same size as the recorder's own coding.
				if((int)Encode(vTry).size() == Case.m_CodedSize)
				{
					vMsg = vTry;
					break;
				}
			}
		}
		ASSERT_FALSE(vMsg.empty()) << "no message codes to that size";

		ASSERT_EQ(Start(), 0);
		m_pRecorder->RecordMessage(vMsg.data(), (int)vMsg.size());
		ASSERT_EQ(m_pRecorder->Stop(), 0);

		const std::string Stream = File().substr(DEMO_HEADER_SIZE + s_MapBytes.size());
		// Without a snapshot there is no tick marker, so the stream is the chunk header and the
		// payload alone.
		ASSERT_EQ(Stream.size(), Case.m_Header.size() + Case.m_CodedSize);
		EXPECT_EQ(Stream.substr(0, Case.m_Header.size()), Case.m_Header);
		const std::vector<CChunk> vChunks = ReadChunks(File());
		ASSERT_EQ(vChunks.size(), 1u);
		EXPECT_EQ(vChunks[0].m_Type, DEMO_CHUNKTYPE_MESSAGE);
		// the message comes back with its zero padding
		std::vector<unsigned char> vBack(vChunks[0].m_vData.size() * 4);
		std::memcpy(vBack.data(), vChunks[0].m_vData.data(), vBack.size());
		// Rounded up to whole ints: a message of 5 bytes comes back as 8.
		ASSERT_EQ(vBack.size(), (vMsg.size() + 3) / 4 * 4);
		EXPECT_TRUE(std::equal(vMsg.begin(), vMsg.end(), vBack.begin()));
		EXPECT_TRUE(std::all_of(vBack.begin() + vMsg.size(), vBack.end(), [](unsigned char c) { return c == 0; }));
	}
}

TEST_F(DemoRecorder, LengthAfterTenSeconds)
{
	ASSERT_EQ(Start(), 0);
	std::vector<int> vSnap = MakeSnapshot({{1, 0, {1}}});
	// Ticks 20 to 520 in steps of two, 251 snapshots. The length follows from the ticks, 500 / 50
	// = 10 seconds, and not from the number of snapshots.
	for(int Tick = 20; Tick <= 20 + 10 * 50; Tick += 2)
		m_pRecorder->RecordSnapshot(Tick, vSnap.data(), SnapSize(vSnap));
	EXPECT_EQ(m_pRecorder->Length(), 10);
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	EXPECT_EQ(File().substr(152, 4), std::string("\x00\x00\x00\x0A", 4));
}

// A changing game over more than two keyframe intervals, with items coming
// and going, read back snapshot by snapshot.
TEST_F(DemoRecorder, RecordingReadsBackIntoTheSameSnapshots)
{
	ASSERT_EQ(Start(), 0);
	std::vector<std::vector<int>> vSnaps;
	std::vector<int> vTicks;
	// Ticks divisible by three are followed by a gap of two, so the steps vary: 1, 2, 3, 5, 6, 8,
	// 9, 11.
	for(int Tick = 1; Tick <= 600; Tick += 1 + (Tick % 3 == 0))
	{
		std::vector<CItem> vItems;
		vItems.push_back({5, 0, {Tick, Tick * 2, 0}}); // static size
		// Present for ticks 0 to 59 of each hundred, with an ID that changes with the tick, so
		// items appear and vanish between snapshots.
		if(Tick % 100 < 60)
			vItems.push_back({9, Tick % 7, {Tick / 10, -Tick, 123456789}});
		vItems.push_back({2, 1, {Tick < 300 ? 1 : 2}});
		vSnaps.push_back(MakeSnapshot(vItems));
		vTicks.push_back(Tick);
		// Recorded before the message, so the tick's marker and snapshot data precede the message
		// in the file.
		m_pRecorder->RecordSnapshot(Tick, vSnaps.back().data(), SnapSize(vSnaps.back()));
		const unsigned char aMsg[] = {0x0a, (unsigned char)Tick, 0x42};
		m_pRecorder->RecordMessage(aMsg, sizeof(aMsg));
	}
	ASSERT_EQ(m_pRecorder->Stop(), 0);

	const std::vector<CChunk> vChunks = ReadChunks(File());
	CSnapshotDelta Delta;
	// Must match the size set in SetUp, or the type 5 items in the deltas would be read wrongly.
	Delta.SetStaticSize(5, 12);
	// The last rebuilt snapshot. The next delta applies to it, so a mistake would carry on until
	// the following keyframe.
	std::vector<int> vCurrent;
	std::vector<int> vBuffer(CSnapshot::MAX_TOTAL_SIZE / 4);
	std::vector<int> vKeyframeTicks;
	int Tick = -1;
	size_t Next = 0; // index of the next recorded snapshot
	int Messages = 0;
	for(size_t i = 0; i < vChunks.size(); i++)
	{
		const CChunk &Chunk = vChunks[i];
		if(Chunk.m_Marker)
		{
			// Steps add up from the previous marker, which works because the first marker holds a
			// full tick.
			Tick = Chunk.m_FullTick ? Chunk.m_Tick : Tick + Chunk.m_Tick;
			if(Chunk.m_Keyframe)
				vKeyframeTicks.push_back(Tick);
			// an unchanged snapshot has no chunk of its own
			const bool HasData = i + 1 < vChunks.size() && !vChunks[i + 1].m_Marker && vChunks[i + 1].m_Type != DEMO_CHUNKTYPE_MESSAGE;
			// Stops before vTicks and vSnaps would be read past their end.
			ASSERT_LT(Next, vSnaps.size());
			EXPECT_EQ(Tick, vTicks[Next]);
			if(!HasData)
			{
				EXPECT_EQ(ItemsOf(vCurrent), ItemsOf(vSnaps[Next])) << "tick " << Tick;
				Next++;
			}
			continue;
		}
		if(Chunk.m_Type == DEMO_CHUNKTYPE_MESSAGE)
		{
			// Three message bytes are padded to one int. Its low half holds the first two bytes:
			// at tick 300 that is 0x2c0a, since 300 & 0xff is 0x2c.
			ASSERT_EQ(Chunk.m_vData.size(), 1u);
			EXPECT_EQ(Chunk.m_vData[0] & 0xffff, 0x0a | ((Tick & 0xff) << 8));
			Messages++;
			continue;
		}
		if(Chunk.m_Type == DEMO_CHUNKTYPE_SNAPSHOT)
			vCurrent = Chunk.m_vData;
		else
		{
			ASSERT_EQ(Chunk.m_Type, DEMO_CHUNKTYPE_DELTA);
			// Unpacks into a separate buffer, since vCurrent is the base being read; the result
			// replaces it afterwards.
			const int Size = Delta.UnpackDelta((const CSnapshot *)vCurrent.data(), (CSnapshot *)vBuffer.data(), Chunk.m_vData.data(), (int)Chunk.m_vData.size() * 4);
			ASSERT_GT(Size, 0) << "tick " << Tick;
			vCurrent.assign(vBuffer.begin(), vBuffer.begin() + Size / 4);
		}
		ASSERT_LT(Next, vSnaps.size());
		EXPECT_EQ(ItemsOf(vCurrent), ItemsOf(vSnaps[Next])) << "tick " << Tick;
		EXPECT_EQ(((const CSnapshot *)vCurrent.data())->Crc(), ((const CSnapshot *)vSnaps[Next].data())->Crc());
		Next++;
	}
	// Every recorded snapshot was matched, so none is missing at the end of the file.
	EXPECT_EQ(Next, vSnaps.size());
	EXPECT_EQ(Messages, (int)vSnaps.size());
	// a keyframe once more than 250 ticks passed since the last one
	const std::vector<int> vExpectedKeyframes = {1, 252, 503};
	EXPECT_EQ(vKeyframeTicks, vExpectedKeyframes);
}

// A chunk too large for the format's two size bytes is left out whole, tick
// marker included, and the next snapshot is still a keyframe.
TEST_F(DemoRecorder, OversizedSnapshotIsLeftOut)
{
	ASSERT_EQ(Start(), 0);
	// 60000 bytes of noise, which the coding can hardly shorten; the test depends on the coded
	// size exceeding the 65535 that two bytes can hold.
	std::vector<int> vNoise(15000);
	uint32_t Seed = 12345;
	for(int &Value : vNoise)
	{
		// Unsigned arithmetic wraps by definition, and the fixed seed gives the same noise on each
		// run.
		Seed = Seed * 1103515245u + 12345u;
		Value = (int)Seed;
	}
	std::vector<int> vHuge = MakeSnapshot({{1, 0, vNoise}});
	std::vector<int> vSmall = MakeSnapshot({{1, 0, {1}}});
	m_pRecorder->RecordSnapshot(10, vHuge.data(), SnapSize(vHuge));
	EXPECT_TRUE(HasLine("[demo_recorder]: snapshot too large for a demo chunk, left out"));
	m_pRecorder->RecordSnapshot(12, vSmall.data(), SnapSize(vSmall));
	ASSERT_EQ(m_pRecorder->Stop(), 0);

	const std::vector<CChunk> vChunks = ReadChunks(File());
	// Two chunks, the marker for tick 12 and its snapshot; a marker left over from tick 10 would
	// make three.
	ASSERT_EQ(vChunks.size(), 2u);
	EXPECT_TRUE(vChunks[0].m_Keyframe);
	EXPECT_EQ(vChunks[0].m_Tick, 12);
	EXPECT_EQ(vChunks[1].m_vData, vSmall);
}

} // namespace

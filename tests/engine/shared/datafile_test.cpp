/*
 * Exercises the data file reader and writer with files built in memory and on disk. SampleFile
 * produces a small valid file, CLayout works out from its header where the tables and areas begin,
 * and SetInt then damages a chosen field before the reader opens the result. The damage falls into
 * two groups: files that must be refused at open, and files that open but yield nothing for the
 * damaged entry. Captured log lines are part of what is checked, because a refusal is told apart
 * from another by its message. Captures share one global pointer, so they must not overlap.
 */
#include <base/system.h>
#include <engine/shared/datafile.h>
#include <engine/shared/datafile_writer.h>
#include <engine/shared/storage.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace {

// Collects the log lines written while a test runs.
std::vector<std::string> *s_pLogLines = nullptr;
// The sink stays registered after a capture ends, so the pointer decides whether a line is kept;
// with no capture alive the line is dropped.
void CaptureSink(const char *pLine)
{
	if(s_pLogLines)
		s_pLogLines->push_back(pLine);
}

// Gathers lines from construction to destruction. A second capture would take over the pointer
// and, when destroyed, clear it for the first one too. The tests declare a capture before the
// reader, so the reader is destroyed while the capture is still listening.
class CLogCapture
{
public:
	CLogCapture()
	{
		// The static local runs the registration once per process, however many captures are made.
		static bool s_Registered = log_add_sink(CaptureSink);
		(void)s_Registered;
		s_pLogLines = &m_vLines;
	}
	~CLogCapture() { s_pLogLines = nullptr; }
	// Counts matching lines, not matches: a line that contains the text twice still adds one.
	int Count(const std::string &Text) const
	{
		int n = 0;
		for(const std::string &Line : m_vLines)
			n += Line.find(Text) != std::string::npos;
		return n;
	}
	bool Has(const std::string &Text) const { return Count(Text) > 0; }
	std::vector<std::string> m_vLines;
};

// Reads four bytes in the host's byte order. The memcpy allows any alignment, but there is no
// range check, so Offset + 4 must not exceed the size of v.
int GetInt(const std::vector<unsigned char> &v, size_t Offset)
{
	int32_t Value;
	memcpy(&Value, v.data() + Offset, 4);
	return Value;
}

void SetInt(std::vector<unsigned char> &v, size_t Offset, int Value)
{
	memcpy(v.data() + Offset, &Value, 4);
}

// Positions of the parts of a data file, taken from its header.
struct CLayout
{
	// Byte offsets from the start of the file, in the order item types, item offsets, data
	// offsets, data sizes, item area, data area.
	size_t m_ItemTypes, m_ItemOffsets, m_DataOffsets, m_DataSizes, m_ItemArea, m_DataArea;
	// Reads header fields up to offset 32, so v must hold at least that much, and the counts must
	// still be intact: take the layout before damaging them. For the version 4 sample with 3
	// types, 4 items and 2 blocks the offsets are 36, 72, 88, 96 and 104, and the data area
	// follows the item area.
	explicit CLayout(const std::vector<unsigned char> &v)
	{
		const int Version = GetInt(v, 4), Types = GetInt(v, 16), Items = GetInt(v, 20), Data = GetInt(v, 24);
		m_ItemTypes = 36;
		m_ItemOffsets = m_ItemTypes + 12 * Types;
		m_DataOffsets = m_ItemOffsets + 4 * Items;
		m_DataSizes = m_DataOffsets + 4 * Data;
		// Version 3 has no table of inflated sizes, so m_DataSizes and m_ItemArea are then the
		// same offset.
		m_ItemArea = m_DataSizes + (Version == 4 ? 4 * Data : 0);
		m_DataArea = m_ItemArea + GetInt(v, 28);
	}
};

// The three items differ in length (12, 8 and 16 bytes), so a mixed-up item shows in its size as
// well as in its contents.
const int s_aItemA[] = {1, 2, 3};
const int s_aItemB[] = {-7, 8};
const int s_aItemC[] = {42, 43, 44, 45};

// Runs of seven equal bytes, each run Seed higher than the last, modulo 256. Block(17, 5) is seven
// zeros, seven fives and three tens. The runs let the 5000-byte block shrink when compressed.
std::vector<unsigned char> Block(int Size, int Seed)
{
	std::vector<unsigned char> v(Size);
	for(int i = 0; i < Size; i++)
		v[i] = (unsigned char)((i / 7) * Seed);
	return v;
}

// Three item types, given out of order so the writer must group them, and
// two data blocks.
std::vector<unsigned char> SampleFile(int Version)
{
	CDataFileWriter Writer;
	// Sorted by type, the items get the indexes the tests rely on: 0 is type 2 ID 9, 1 is type 5
	// ID 1, 2 is type 5 ID 3, and 3 is type 7 ID 0.
	EXPECT_TRUE(Writer.AddItem(5, 1, s_aItemA, sizeof(s_aItemA)));
	EXPECT_TRUE(Writer.AddItem(2, 9, s_aItemB, sizeof(s_aItemB)));
	EXPECT_TRUE(Writer.AddItem(5, 3, s_aItemC, sizeof(s_aItemC)));
	// A null pointer is accepted because the size is zero.
	EXPECT_TRUE(Writer.AddItem(7, 0, nullptr, 0));
	const std::vector<unsigned char> vBlock0 = Block(5000, 3), vBlock1 = Block(17, 5);
	EXPECT_EQ(Writer.AddData(vBlock0.data(), (int)vBlock0.size()), 0);
	EXPECT_EQ(Writer.AddData(vBlock1.data(), (int)vBlock1.size()), 1);
	std::vector<unsigned char> vFile;
	EXPECT_TRUE(Writer.Finish(vFile, Version));
	return vFile;
}

struct CRoundTripCase
{
	int m_Version;
	const char *m_pSignature;
};

// The fixture adds nothing; the parameterised test needs the class to receive its parameter.
class DataFileRoundTrip : public testing::TestWithParam<CRoundTripCase>
{
};

TEST_P(DataFileRoundTrip, ReadsBackWhatWasWritten)
{
	std::vector<unsigned char> vFile = SampleFile(GetParam().m_Version);
	// Replaces the four signature bytes without the literal's terminator, which would overwrite
	// the version's first byte. It has to happen before the CRC is compared, since that covers the
	// signature too.
	memcpy(vFile.data(), GetParam().m_pSignature, 4);

	CLogCapture Log;
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "sample"));
	EXPECT_TRUE(Log.Has("[datafile]: loading. filename='sample'"));
	EXPECT_TRUE(Log.Has("[datafile]: loading done. datafile='sample'"));
	EXPECT_EQ(Reader.Crc(), (unsigned)crc32(0, vFile.data(), (uInt)vFile.size()));
	EXPECT_EQ(Reader.NumItems(), 4);
	EXPECT_EQ(Reader.NumData(), 2);
	// Both lengths in the header leave out the first 16 bytes: the one at 8 runs to the end of the
	// file, the one at 12 to the start of the data area.
	EXPECT_EQ(GetInt(vFile, 8), (int)vFile.size() - 16);
	EXPECT_EQ(GetInt(vFile, 12), (int)CLayout(vFile).m_DataArea - 16);

	// Items come grouped by ascending type, in insertion order within a type.
	int Start, Num;
	Reader.GetType(5, &Start, &Num);
	EXPECT_EQ(Start, 1);
	EXPECT_EQ(Num, 2);
	Reader.GetType(2, &Start, &Num);
	EXPECT_EQ(Start, 0);
	EXPECT_EQ(Num, 1);

	int Type = -1, ID = -1;
	const int *pItem = static_cast<const int *>(Reader.GetItem(2, &Type, &ID));
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(Type, 5);
	EXPECT_EQ(ID, 3);
	EXPECT_EQ(Reader.GetItemSize(2), (int)sizeof(s_aItemC));
	EXPECT_EQ(memcmp(pItem, s_aItemC, sizeof(s_aItemC)), 0);

	pItem = static_cast<const int *>(Reader.FindItem(5, 1));
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(memcmp(pItem, s_aItemA, sizeof(s_aItemA)), 0);
	pItem = static_cast<const int *>(Reader.FindItem(2, 9));
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(memcmp(pItem, s_aItemB, sizeof(s_aItemB)), 0);
	// An item without data must still give a pointer, since null means that the item was not
	// found.
	EXPECT_NE(Reader.FindItem(7, 0), nullptr);
	EXPECT_EQ(Reader.GetItemSize(3), 0);
	// The type exists but this ID does not, so the search has to end within the type's own two
	// items.
	EXPECT_EQ(Reader.FindItem(5, 2), nullptr);

	const std::vector<unsigned char> vBlock0 = Block(5000, 3), vBlock1 = Block(17, 5);
	const unsigned char *pData = static_cast<const unsigned char *>(Reader.GetData(0));
	ASSERT_NE(pData, nullptr);
	EXPECT_EQ(memcmp(pData, vBlock0.data(), vBlock0.size()), 0);
	EXPECT_EQ(Reader.GetUncompressedDataSize(0), 5000);
	// The bytes must come back unswapped. The second group of four is 0, 0, 0, 5, so reversing it
	// would make the comparison fail.
	pData = static_cast<const unsigned char *>(Reader.GetDataSwapped(1));
	ASSERT_NE(pData, nullptr);
	EXPECT_EQ(memcmp(pData, vBlock1.data(), vBlock1.size()), 0);
	EXPECT_EQ(Reader.GetUncompressedDataSize(1), 17);

	const CLayout Layout(vFile);
	// Offsets count from the start of the data area and block 0 starts at 0, so the second offset
	// is also the stored size of block 0.
	const int Stored0 = GetInt(vFile, Layout.m_DataOffsets + 4);
	EXPECT_EQ(Reader.GetDataSize(0), Stored0);
	// The last block has no following offset; it ends at the data area size held at header offset
	// 32.
	EXPECT_EQ(Reader.GetDataSize(1), GetInt(vFile, 32) - Stored0);
	if(GetParam().m_Version == 3)
	{
		EXPECT_EQ(Reader.GetDataSize(0), 5000);
		EXPECT_TRUE(Log.Has("loading data index=0 size=5000"));
	}
	else
	{
		EXPECT_LT(Reader.GetDataSize(0), 5000); // compressed
		EXPECT_TRUE(Log.Has("loading data index=0 size=" + std::to_string(Stored0) + " uncompressed=5000"));
	}

	EXPECT_TRUE(Reader.Close());
	// A closed reader reports the same CRC and empty tables as one that was never opened.
	EXPECT_EQ(Reader.Crc(), 0xffffffffu);
	EXPECT_EQ(Reader.NumItems(), 0);
	EXPECT_EQ(Reader.GetData(0), nullptr);
	EXPECT_EQ(Reader.GetItem(0, &Type, &ID), nullptr);
}

// Both versions are combined with both signature spellings, which the reader must accept alike.
INSTANTIATE_TEST_SUITE_P(VersionsAndSignatures, DataFileRoundTrip,
	testing::Values(CRoundTripCase{3, "DATA"}, CRoundTripCase{4, "DATA"}, CRoundTripCase{3, "ATAD"},
		CRoundTripCase{4, "ATAD"}));

TEST(DataFile, EmptyReaderYieldsNothing)
{
	CDataFileReader Reader;
	EXPECT_FALSE(Reader.IsOpen());
	EXPECT_EQ(Reader.Crc(), 0xffffffffu);
	EXPECT_EQ(Reader.NumItems(), 0);
	// Starts from nonzero values so that the zeros below prove GetType wrote both outputs for a
	// missing type.
	int Start = 5, Num = 5;
	Reader.GetType(5, &Start, &Num);
	EXPECT_EQ(Start, 0);
	EXPECT_EQ(Num, 0);
	EXPECT_EQ(Reader.FindItem(5, 0), nullptr);
	EXPECT_EQ(Reader.GetData(0), nullptr);
	EXPECT_EQ(Reader.GetDataSize(0), 0);
	Reader.UnloadData(0);
	// Close reports whether there was a file to close, so it returns false here and true in the
	// round trip.
	EXPECT_FALSE(Reader.Close());
}

TEST(DataFile, IndexesOutsideTheTablesYieldNothing)
{
	const std::vector<unsigned char> vFile = SampleFile(4);
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "sample"));
	// The sample has four items, so 4 is the first index past the table. Multiplied by a four-byte
	// entry size, 1 << 30 would wrap to 0 in 32 bits and pass for the first entry.
	for(int Index : {-1, 4, 1 << 30})
	{
		int Type = -1, ID = -1;
		EXPECT_EQ(Reader.GetItem(Index, &Type, &ID), nullptr) << Index;
		EXPECT_EQ(Type, 0);
		EXPECT_EQ(ID, 0);
		EXPECT_EQ(Reader.GetItemSize(Index), 0);
	}
	for(int Index : {-1, 2, 1 << 30})
	{
		EXPECT_EQ(Reader.GetData(Index), nullptr) << Index;
		EXPECT_EQ(Reader.GetDataSize(Index), 0);
		Reader.UnloadData(Index);
	}
	int Start = 5, Num = 5;
	// Type 3 lies between the existing types 2 and 5, so a search that settled for a neighbour
	// would be noticed.
	Reader.GetType(3, &Start, &Num);
	EXPECT_EQ(Start, 0);
	EXPECT_EQ(Num, 0);
	EXPECT_EQ(Reader.FindItem(3, 0), nullptr);
}

TEST(DataFile, BlockIsInflatedOnceUntilUnloaded)
{
	const std::vector<unsigned char> vFile = SampleFile(4);
	CLogCapture Log;
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "sample"));
	void *pFirst = Reader.GetData(0);
	ASSERT_NE(pFirst, nullptr);
	// The same pointer and a single log line show that the second call reused the inflated block.
	EXPECT_EQ(Reader.GetData(0), pFirst);
	// The space after the digit closes the number, so the text matches index 0 alone.
	EXPECT_EQ(Log.Count("loading data index=0 "), 1);

	Reader.UnloadData(0);
	ASSERT_NE(Reader.GetData(0), nullptr);
	EXPECT_EQ(Log.Count("loading data index=0 "), 2);
	EXPECT_EQ(Log.Count("loading data index=1 "), 0);
}

// A new file may replace the current one only once it has been accepted; the CRC and an item
// lookup show that the old contents survive the refusal.
TEST(DataFile, FailedOpenKeepsThePreviousFile)
{
	const std::vector<unsigned char> vGood = SampleFile(4);
	std::vector<unsigned char> vBad = vGood;
	SetInt(vBad, 4, 5);
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenMemory(vGood.data(), vGood.size(), "good"));
	const unsigned Crc = Reader.Crc();
	EXPECT_FALSE(Reader.OpenMemory(vBad.data(), vBad.size(), "bad"));
	EXPECT_TRUE(Reader.IsOpen());
	EXPECT_EQ(Reader.Crc(), Crc);
	EXPECT_NE(Reader.FindItem(5, 1), nullptr);
}

// Files refused at open, each with the log line that says why.
struct CRefusalCase
{
	// Becomes part of the test name, for which gtest takes letters, digits and underscores,
	// without duplicates.
	const char *m_pName;
	void (*m_pfnCorrupt)(std::vector<unsigned char> &vFile);
	const char *m_pLogLine; // empty: computed by the test
};

// Leaves the header whole but ends the file two bytes into the data offsets, at 90 bytes for the
// version 4 sample. The layout is computed before the resize takes effect.
void CutInsideTables(std::vector<unsigned char> &v) { v.resize(CLayout(v).m_DataOffsets + 2); }

// Expected lines are matched as substrings, so long numbers may stop early. The version is logged
// in hex, hence 1f. A type count of 0x7fffffff needs 25769803764 bytes of records, which would
// wrap to -12 in 32 bits; the logged figure proves the sum was made in a wider type. For a file
// shorter than the header, wanted and got count from the start of the file; otherwise they count
// from behind the header.
const CRefusalCase s_aRefusals[] = {
	{"Version5", [](std::vector<unsigned char> &v) { SetInt(v, 4, 5); }, "[datafile]: wrong version. version=5"},
	{"Version0x1f", [](std::vector<unsigned char> &v) { SetInt(v, 4, 0x1f); }, "[datafile]: wrong version. version=1f"},
	{"Signature", [](std::vector<unsigned char> &v) { memcpy(v.data(), "DATX", 4); }, "[datafile]: wrong signature. 44 41 54 58"},
	{"ShorterThanHeader", [](std::vector<unsigned char> &v) { v.resize(20); },
		"[datafile]: couldn't load the whole thing, wanted=36 got=20"},
	{"Empty", [](std::vector<unsigned char> &v) { v.clear(); }, "[datafile]: couldn't load the whole thing, wanted=36 got=0"},
	{"CutInsideTables", CutInsideTables, ""},
	{"NegativeItemCount", [](std::vector<unsigned char> &v) { SetInt(v, 20, -1); },
		"[datafile]: invalid header. item_types=3 items=-1 data=2"},
	{"NegativeDataAreaSize", [](std::vector<unsigned char> &v) { SetInt(v, 32, -100); }, "[datafile]: invalid header."},
	// Counts whose table sizes overflow 32-bit arithmetic.
	{"HugeTypeCount", [](std::vector<unsigned char> &v) { SetInt(v, 16, 0x7fffffff); },
		"[datafile]: couldn't load the whole thing, wanted=25769803"},
	{"HugeCounts",
		[](std::vector<unsigned char> &v) {
			// At four bytes an entry this table takes exactly 2^32 bytes, which is 0 in 32 bits.
			// With the two data tables the sum is 12884901888, where the expected digits come
			// from.
			SetInt(v, 20, 0x40000000);
			SetInt(v, 24, 0x40000000);
		},
		"[datafile]: couldn't load the whole thing, wanted=12884901"},
	{"HugeItemArea", [](std::vector<unsigned char> &v) { SetInt(v, 28, 0x7ffffff0); },
		"[datafile]: couldn't load the whole thing, wanted=2147"},
};

class DataFileRefusal : public testing::TestWithParam<CRefusalCase>
{
};

TEST_P(DataFileRefusal, IsRefusedWithItsReason)
{
	std::vector<unsigned char> vFile = SampleFile(4);
	GetParam().m_pfnCorrupt(vFile);
	std::string Expected = GetParam().m_pLogLine;
	if(Expected.empty())
	{
		// An intact sample supplies the wanted size, 36 bytes less than the start of the data
		// area. The cut file has 90 bytes, so got is 90 - 36 = 54.
		const CLayout Layout(SampleFile(4));
		const int Wanted = (int)(Layout.m_DataArea - 36);
		Expected = "[datafile]: couldn't load the whole thing, wanted=" + std::to_string(Wanted) +
			   " got=" + std::to_string((int)vFile.size() - 36);
	}

	// Read before the reader is constructed, so an allocation anywhere in its life up to the check
	// would count.
	const int AllocationsBefore = mem_stats()->m_TotalAllocations;
	CLogCapture Log;
	CDataFileReader Reader;
	EXPECT_FALSE(Reader.OpenMemory(vFile.data(), vFile.size(), "bad"));
	EXPECT_TRUE(Log.Has(Expected)) << (Log.m_vLines.empty() ? "no log" : Log.m_vLines.back());
	EXPECT_FALSE(Reader.IsOpen());
	EXPECT_EQ(Reader.Crc(), 0xffffffffu);
	// Refused before any allocation: the header alone decides.
	EXPECT_EQ(mem_stats()->m_TotalAllocations, AllocationsBefore);
}

INSTANTIATE_TEST_SUITE_P(HostileHeaders, DataFileRefusal, testing::ValuesIn(s_aRefusals),
	[](const testing::TestParamInfo<CRefusalCase> &Info) { return std::string(Info.param.m_pName); });

// Files that open, but one item or block lies outside where it may be: that
// item or block yields nothing, everything else still reads.
struct CBadEntryCase
{
	const char *m_pName;
	void (*m_pfnCorrupt)(std::vector<unsigned char> &vFile);
	int m_BadItem; // -1: all items fine
	int m_BadDataMask; // bit i: block i yields nothing
};

// Offsets +4 and +12 in the item offset table belong to items 1 and 3. The offset -8 is a multiple
// of four, so it tests the range alone, while 2 is in range and tests the alignment alone. A
// larger data area size or a shortened file harms the last block, which ends there, and leaves
// block 0 readable: mask 2.
const CBadEntryCase s_aBadEntries[] = {
	{"ItemOffsetPastArea", [](std::vector<unsigned char> &v) { SetInt(v, CLayout(v).m_ItemOffsets + 4, 100000); }, 1, 0},
	{"ItemOffsetNegative", [](std::vector<unsigned char> &v) { SetInt(v, CLayout(v).m_ItemOffsets + 4, -8); }, 1, 0},
	{"ItemOffsetMisaligned", [](std::vector<unsigned char> &v) { SetInt(v, CLayout(v).m_ItemOffsets + 4, 2); }, 1, 0},
	{"ItemSizePastArea",
		[](std::vector<unsigned char> &v) {
			const CLayout L(v);
			// Item offsets count from the item area, and the size is the second int of an item.
			// The value is positive but so close to the int limit that adding the item's position
			// would overflow.
			SetInt(v, L.m_ItemArea + GetInt(v, L.m_ItemOffsets + 12) + 4, 0x7ffffff0);
		},
		3, 0},
	{"ItemSizeNegative",
		[](std::vector<unsigned char> &v) {
			const CLayout L(v);
			// Item 0 starts the item area, so its size lies four bytes in.
			SetInt(v, L.m_ItemArea + 4, -4);
		},
		0, 0},
	{"ItemHeaderPastArea",
		[](std::vector<unsigned char> &v) {
			const CLayout L(v);
			// Four bytes from the end just one int fits, and the item's size would lie outside the
			// area.
			SetInt(v, L.m_ItemOffsets + 12, GetInt(v, 28) - 4);
		},
		3, 0},
	// The second offset also ends the first block.
	{"DataOffsetPastFile", [](std::vector<unsigned char> &v) { SetInt(v, CLayout(v).m_DataOffsets + 4, 0x7fff0000); }, -1, 3},
	{"DataOffsetNegative", [](std::vector<unsigned char> &v) { SetInt(v, CLayout(v).m_DataOffsets, -1); }, -1, 1},
	{"DataOffsetsDescending",
		[](std::vector<unsigned char> &v) {
			const CLayout L(v);
			// Block 0 would start one byte behind its end, a size of -1. Block 1 uses the second
			// offset and the area size, so it stays readable.
			SetInt(v, L.m_DataOffsets, GetInt(v, L.m_DataOffsets + 4) + 1);
		},
		-1, 1},
	{"DataAreaPastFile", [](std::vector<unsigned char> &v) { SetInt(v, 32, GetInt(v, 32) + 1); }, -1, 2},
	{"FileCutInsideData", [](std::vector<unsigned char> &v) { v.resize(v.size() - 3); }, -1, 2},
	{"DataAreaSizeOverflows", [](std::vector<unsigned char> &v) { SetInt(v, 32, 0x7fffffff); }, -1, 2},
};

class DataFileBadEntry : public testing::TestWithParam<CBadEntryCase>
{
};

TEST_P(DataFileBadEntry, YieldsNothingForTheBadEntryOnly)
{
	std::vector<unsigned char> vFile = SampleFile(4);
	GetParam().m_pfnCorrupt(vFile);
	CLogCapture Log;
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "bad"));
	for(int i = 0; i < Reader.NumItems(); i++)
	{
		int Type, ID;
		const bool Bad = i == GetParam().m_BadItem;
		// Comparing the null check with Bad tests both directions: the bad item must give null and
		// the others must not.
		EXPECT_EQ(Reader.GetItem(i, &Type, &ID) == nullptr, Bad) << "item " << i;
		if(Bad)
		{
			EXPECT_EQ(Reader.GetItemSize(i), 0);
		}
	}
	for(int i = 0; i < Reader.NumData(); i++)
	{
		// Mask 3 marks both blocks, 2 marks block 1 alone, and 0 marks none.
		const bool Bad = (GetParam().m_BadDataMask >> i) & 1;
		EXPECT_EQ(Reader.GetData(i) == nullptr, Bad) << "data " << i;
		if(Bad)
		{
			EXPECT_EQ(Reader.GetDataSize(i), 0);
			EXPECT_TRUE(Log.Has("[datafile]: data block outside the file. index=" + std::to_string(i)));
		}
	}
}

INSTANTIATE_TEST_SUITE_P(HostileEntries, DataFileBadEntry, testing::ValuesIn(s_aBadEntries),
	[](const testing::TestParamInfo<CBadEntryCase> &Info) { return std::string(Info.param.m_pName); });

TEST(DataFile, TypeRecordOutsideTheItemTableIsAbsent)
{
	// Field 1 moves the start to 4, one past the last of four items; field 2 makes the count run
	// far beyond the table. Type 5 has its own record and must still be found.
	for(int Field : {1, 2})
	{
		std::vector<unsigned char> vFile = SampleFile(4);
		// Type 2 is the first record: {type, start, count}.
		SetInt(vFile, 36 + 4 * Field, Field == 1 ? 4 : 0x7fffffff);
		CDataFileReader Reader;
		ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "bad"));
		int Start = 9, Num = 9;
		Reader.GetType(2, &Start, &Num);
		EXPECT_EQ(Start, 0);
		EXPECT_EQ(Num, 0);
		EXPECT_EQ(Reader.FindItem(2, 9), nullptr);
		EXPECT_NE(Reader.FindItem(5, 3), nullptr);
	}
}

// Version-4 blocks whose stream does not inflate to its announced size.
TEST(DataFile, CorruptStreamsYieldNothing)
{
	struct CCase
	{
		const char *m_pName;
		int m_SizeDelta; // change to the announced inflated size of block 0
		bool m_FlipStream;
	};
	const CCase aCases[] = {
		{"garbled stream", 0, true},
		{"announces more than it holds", 1, false},
		{"announces less than it holds", -1, false},
		{"announces nothing", -5000, false},
	};
	for(const CCase &Case : aCases)
	{
		std::vector<unsigned char> vFile = SampleFile(4);
		const CLayout Layout(vFile);
		// The first entry of the size table belongs to block 0. A delta of -5000 makes it announce
		// 0 bytes.
		SetInt(vFile, Layout.m_DataSizes, GetInt(vFile, Layout.m_DataSizes) + Case.m_SizeDelta);
		// Skips the two-byte zlib header and changes the ten bytes behind it, so the damage is in
		// the compressed data itself.
		if(Case.m_FlipStream)
			for(size_t i = Layout.m_DataArea + 2; i < Layout.m_DataArea + 12; i++)
				vFile[i] ^= 0x5a;
		CLogCapture Log;
		CDataFileReader Reader;
		ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "bad"));
		EXPECT_EQ(Reader.GetData(0), nullptr) << Case.m_pName;
		EXPECT_TRUE(Log.Has("[datafile]: couldn't inflate data index=0")) << Case.m_pName;
		EXPECT_NE(Reader.GetData(1), nullptr) << Case.m_pName;
	}
}

// Deflate cannot expand beyond roughly 1032 to 1, so a claim far above that for a 17-byte block
// can be rejected from the sizes alone, as can a negative one.
TEST(DataFile, ZlibBombIsRefusedWithoutAllocating)
{
	for(int Claim : {0x7fffffff, 0x10000000, -1})
	{
		std::vector<unsigned char> vFile = SampleFile(4);
		const CLayout Layout(vFile);
		SetInt(vFile, Layout.m_DataSizes + 4, Claim);
		CLogCapture Log;
		CDataFileReader Reader;
		ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "bomb"));
		// Read after the open, which may allocate, so that the comparison covers GetData alone.
		const int AllocationsBefore = mem_stats()->m_TotalAllocations;
		EXPECT_EQ(Reader.GetData(1), nullptr);
		EXPECT_EQ(mem_stats()->m_TotalAllocations, AllocationsBefore);
		EXPECT_TRUE(Log.Has("[datafile]: refusing data index=1.")) << Claim;
		EXPECT_NE(Reader.GetData(0), nullptr);
	}
}

TEST(DataFile, StreamAtTheInflateLimitStillLoads)
{
	// Zeros compress near the best deflate ratio; the block must not be
	// mistaken for a bomb.
	const std::vector<unsigned char> vZeros(4 << 20, 0);
	CDataFileWriter Writer;
	ASSERT_EQ(Writer.AddData(vZeros.data(), (int)vZeros.size()), 0);
	std::vector<unsigned char> vFile;
	ASSERT_TRUE(Writer.Finish(vFile, 4));
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "zeros"));
	// The product is taken in 64 bits: had the 4194304 zeros been stored unshrunk, a thousand
	// times that size would not fit an int.
	EXPECT_GT((int64_t)Reader.GetUncompressedDataSize(0), (int64_t)Reader.GetDataSize(0) * 1000);
	const unsigned char *pData = static_cast<const unsigned char *>(Reader.GetData(0));
	ASSERT_NE(pData, nullptr);
	EXPECT_EQ(memcmp(pData, vZeros.data(), vZeros.size()), 0);
}

// Types and IDs are limited to 0..0xffff and item sizes to whole ints. Refused calls must leave
// the counts at zero and the writer usable, as the later valid item shows.
TEST(DataFileWriter, RefusesWhatTheFormatCannotHold)
{
	CDataFileWriter Writer;
	const int aItem[2] = {1, 2};
	EXPECT_FALSE(Writer.AddItem(-1, 0, aItem, sizeof(aItem)));
	EXPECT_FALSE(Writer.AddItem(0x10000, 0, aItem, sizeof(aItem)));
	EXPECT_FALSE(Writer.AddItem(1, 0x10000, aItem, sizeof(aItem)));
	EXPECT_FALSE(Writer.AddItem(1, 0, aItem, 6));
	// Null is refused because the size is not zero; SampleFile adds a null item of size 0.
	EXPECT_FALSE(Writer.AddItem(1, 0, nullptr, 8));
	EXPECT_EQ(Writer.AddData(aItem, -1), -1);
	EXPECT_EQ(Writer.NumItems(), 0);
	EXPECT_EQ(Writer.NumData(), 0);
	std::vector<unsigned char> vFile;
	// An unknown version fails without spoiling the writer: the same one finishes as version 3
	// below.
	EXPECT_FALSE(Writer.Finish(vFile, 5));
	EXPECT_TRUE(Writer.AddItem(0xffff, 0xffff, aItem, sizeof(aItem)));
	ASSERT_TRUE(Writer.Finish(vFile, 3));
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "limits"));
	EXPECT_NE(Reader.FindItem(0xffff, 0xffff), nullptr);
}

// Files through the storage: the same reader behind a file handle.
class DataFileOnDisk : public testing::Test
{
protected:
	void SetUp() override
	{
		// The process ID in the name keeps test processes running at the same time out of each
		// other's directories.
		m_Dir = std::filesystem::temp_directory_path() / ("qv_datafile_test_" + std::to_string(getpid()));
		std::filesystem::create_directories(m_Dir);
		// The named string keeps the characters alive while apPaths points at them.
		const std::string Dir = m_Dir.string();
		const char *apPaths[] = {Dir.c_str()};
		m_pStorage.reset(CreateStorageWithPaths("Quorvan", 1, apPaths));
		ASSERT_NE(m_pStorage, nullptr);
	}
	void TearDown() override
	{
		// The storage goes before the directory it was created on.
		m_pStorage.reset();
		std::filesystem::remove_all(m_Dir);
	}
	// Replaces an existing file of that name. The stream closes at the end of the function, so the
	// bytes are written out before a reader opens the file.
	void Put(const char *pName, const std::vector<unsigned char> &vFile)
	{
		std::ofstream Out(m_Dir / pName, std::ios::binary);
		Out.write(reinterpret_cast<const char *>(vFile.data()), (std::streamsize)vFile.size());
	}
	std::filesystem::path m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
};

TEST_F(DataFileOnDisk, ReadsBlocksLazilyFromTheOpenFile)
{
	for(int Version : {3, 4})
	{
		const std::vector<unsigned char> vFile = SampleFile(Version);
		Put("sample.map", vFile);
		CLogCapture Log;
		CDataFileReader Reader;
		ASSERT_TRUE(Reader.Open(m_pStorage.get(), "sample.map", IStorage::TYPE_ALL));
		EXPECT_TRUE(Log.Has("[datafile]: loading. filename='sample.map'"));
		EXPECT_TRUE(Log.Has("[datafile]: loading done. datafile='sample.map'"));
		const CLayout Layout(vFile);
		// What is read at open after the 36-byte header: the tables and the item area, without the
		// data area.
		const int ReadSize = (int)Layout.m_DataArea - 36;
		EXPECT_TRUE(Log.Has("[datafile]: readsize=" + std::to_string(ReadSize)));
		// The allocation holds what was read plus one pointer for each of the two data blocks.
		EXPECT_TRUE(Log.Has("[datafile]: allocsize=" + std::to_string(ReadSize + 2 * (int)sizeof(void *))));
		EXPECT_TRUE(Log.Has("[datafile]: swaplen=" + std::to_string((int)Layout.m_DataArea - 16)));
		EXPECT_TRUE(Log.Has("[datafile]: item_size=" + std::to_string(GetInt(vFile, 28))));
		EXPECT_EQ(Reader.Crc(), (unsigned)crc32(0, vFile.data(), (uInt)vFile.size()));
		// The CRC already covers the whole file, yet no block has been loaded at this point.
		EXPECT_EQ(Log.Count("loading data index="), 0);

		const std::vector<unsigned char> vBlock1 = Block(17, 5), vBlock0 = Block(5000, 3);
		// Block 1 is asked for before block 0, so a load must find its own position instead of
		// relying on file order.
		const void *pData = Reader.GetData(1);
		ASSERT_NE(pData, nullptr);
		EXPECT_EQ(memcmp(pData, vBlock1.data(), vBlock1.size()), 0);
		pData = Reader.GetData(0);
		ASSERT_NE(pData, nullptr);
		EXPECT_EQ(memcmp(pData, vBlock0.data(), vBlock0.size()), 0);
		EXPECT_EQ(Log.Count("loading data index="), 2);
		EXPECT_NE(Reader.FindItem(5, 3), nullptr);
	}
}

TEST_F(DataFileOnDisk, RefusesMissingAndCutFiles)
{
	CLogCapture Log;
	CDataFileReader Reader;
	EXPECT_FALSE(Reader.Open(m_pStorage.get(), "missing.map", IStorage::TYPE_ALL));
	EXPECT_TRUE(Log.Has("[datafile]: could not open 'missing.map'"));

	std::vector<unsigned char> vFile = SampleFile(4);
	CutInsideTables(vFile);
	Put("cut.map", vFile);
	EXPECT_FALSE(Reader.Open(m_pStorage.get(), "cut.map", IStorage::TYPE_ALL));
	EXPECT_TRUE(Log.Has("[datafile]: couldn't load the whole thing, wanted="));
	EXPECT_FALSE(Reader.IsOpen());
}

TEST_F(DataFileOnDisk, FileCrcAndSizeOfWholeFiles)
{
	// Larger than one CRC read, and not a data file: the CRC covers any file.
	std::vector<unsigned char> vBig(3 * CDataFileReader::CRC_CHUNK_SIZE + 123);
	for(size_t i = 0; i < vBig.size(); i++)
		vBig[i] = (unsigned char)(i * 7 + i / 1000);
	Put("big.bin", vBig);
	Put("empty.bin", {});
	unsigned Crc = 1, Size = 1;
	ASSERT_TRUE(CDataFileReader::FileCrcAndSize(m_pStorage.get(), "big.bin", IStorage::TYPE_ALL, &Crc, &Size));
	EXPECT_EQ(Crc, (unsigned)crc32(0, vBig.data(), (uInt)vBig.size()));
	EXPECT_EQ(Size, (unsigned)vBig.size());
	ASSERT_TRUE(CDataFileReader::FileCrcAndSize(m_pStorage.get(), "empty.bin", IStorage::TYPE_ALL, &Crc, &Size));
	// The CRC of no bytes is 0, unlike the 0xffffffff a closed reader reports. Crc and Size still
	// hold the values of big.bin before this call, so the zeros must have been written by it.
	EXPECT_EQ(Crc, 0u);
	EXPECT_EQ(Size, 0u);
	EXPECT_FALSE(CDataFileReader::FileCrcAndSize(m_pStorage.get(), "missing.bin", IStorage::TYPE_ALL, &Crc, &Size));

	// The reader's CRC of a map file agrees.
	const std::vector<unsigned char> vMap = SampleFile(4);
	Put("sample.map", vMap);
	ASSERT_TRUE(CDataFileReader::FileCrcAndSize(m_pStorage.get(), "sample.map", IStorage::TYPE_ALL, &Crc, &Size));
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.Open(m_pStorage.get(), "sample.map", IStorage::TYPE_ALL));
	EXPECT_EQ(Reader.Crc(), Crc);
	EXPECT_EQ(Size, (unsigned)vMap.size());
}

} // namespace

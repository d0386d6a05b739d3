/*
 * Tests the base functions for logging, strings, UTF-8, time, memory and files. Log output is
 * caught by a sink that appends to s_Lines, which the log tests clear before they write. The clock
 * test swaps the time source for a counter and then restores the real one. The file test works in
 * a fresh directory under /tmp and removes it at the end.
 */
#include <base/system.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

static std::vector<std::string> s_Lines;
static void CaptureSink(const char *pLine) { s_Lines.emplace_back(pLine); }
// The capturing sink, registered once for every test that reads it.
static bool CaptureLog()
{
	// The sink is added by the first call, whichever test makes it, and later calls repeat that
	// result.
	static bool s_Added = log_add_sink(CaptureSink);
	return s_Added;
}

TEST(Log, LongLineIsCutAndKeepsPrefix)
{
	ASSERT_TRUE(CaptureLog());
	s_Lines.clear();
	std::string Long(10000, 'x');
	log_msg("chan", "%s", Long.c_str());
	ASSERT_EQ(s_Lines.size(), 1u);
	const std::string &Line = s_Lines[0];
	EXPECT_EQ(Line.size(), (size_t)LOG_LINE_SIZE - 1);
	ASSERT_GE(Line.size(), 17u);
	EXPECT_EQ(Line[0], '[');
	// Eight hex digits stand between the brackets at 0 and 9, so the channel starts at index 10.
	EXPECT_EQ(Line[9], ']');
	EXPECT_EQ(Line.substr(10, 9), "[chan]: x");
	for(int i = 1; i <= 8; i++)
		EXPECT_TRUE(isxdigit((unsigned char)Line[i]) && !isupper((unsigned char)Line[i]));
}

TEST(Log, OneMessageStaysOneLine)
{
	ASSERT_TRUE(CaptureLog());
	s_Lines.clear();
	log_msg("chan", "first\n[00000000][server]: forged\r\x1b[2Jend\tkept");
	ASSERT_EQ(s_Lines.size(), 1u);
	// The newline, the carriage return and the escape byte each become a space, while the tab
	// stays. The forged prefix thus remains in the middle of the real line.
	EXPECT_EQ(s_Lines[0].substr(10), "[chan]: first [00000000][server]: forged  [2Jend\tkept");
}

TEST(Strings, BoundedOperations)
{
	char aBuf[8];
	// The size counts the terminator: 8 bytes hold 7 characters, and a size of 1 leaves an empty
	// string.
	string_copy(aBuf, "abcdefghijk", sizeof(aBuf));
	EXPECT_STREQ(aBuf, "abcdefg");
	string_copy(aBuf, "abc", 1);
	EXPECT_STREQ(aBuf, "");

	string_copy(aBuf, "abcdefg", sizeof(aBuf));
	string_append(aBuf, "zz", sizeof(aBuf));
	EXPECT_STREQ(aBuf, "abcdefg");
	string_copy(aBuf, "ab", sizeof(aBuf));
	// The size is that of the whole buffer, not of the room left, so ab takes five more
	// characters, up to g.
	string_append(aBuf, "cdefghij", sizeof(aBuf));
	EXPECT_STREQ(aBuf, "abcdefg");

	string_format(aBuf, sizeof(aBuf), "%d-%s", 12345, "xyz");
	EXPECT_STREQ(aBuf, "12345-x");
}

TEST(Strings, HashFindAndSanitize)
{
	// The hash starts at 5381 and takes each byte as hash * 33 + byte: 5381 * 33 + 97 = 177670.
	EXPECT_EQ(string_hash(""), 5381u);
	EXPECT_EQ(string_hash("a"), 177670u);
	// Bytes count as signed: 0xff adds -1.
	EXPECT_EQ(string_hash("\xff"), 5381u * 33 - 1);

	EXPECT_STREQ(string_find_nocase("Hello World", "WORLD"), "World");
	EXPECT_EQ(string_find_nocase("Hello", "xyz"), nullptr);

	// The strong form clears the top bit first: 0xe9 becomes 0x69, an i, and 0x9f becomes 0x1f, a
	// control character and so a space.
	char aStrong[] = "a\x01\xe9\x9f";
	string_sanitize_strong(aStrong);
	EXPECT_STREQ(aStrong, "a i ");
	char aCc[] = "a\tb\n\xe9";
	// This form replaces tab and newline too but keeps high bytes; the plain one below keeps tab
	// and newline.
	string_sanitize_cc(aCc);
	EXPECT_STREQ(aCc, "a b \xe9");
	char aPlain[] = "a\tb\n\x01";
	string_sanitize(aPlain);
	EXPECT_STREQ(aPlain, "a\tb\n ");
}

TEST(Utf8, WriteAndCheck)
{
	char aBuf[8];
	// The values sit where the length changes: 0x7FF is the last of two bytes, 0x800 the first of
	// three and 0x10000 the first of four. 0x110000 lies beyond Unicode and gives 0.
	struct
	{
		int m_Codepoint;
		int m_Bytes;
	} aCases[] = {{0x41, 1}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}, {0x110000, 0}};
	for(auto &Case : aCases)
		EXPECT_EQ(utf8_write_char(aBuf, Case.m_Codepoint), Case.m_Bytes) << Case.m_Codepoint;
	int Len = utf8_write_char(aBuf, 0x20AC);
	aBuf[Len] = 0;
	EXPECT_STREQ(aBuf, "\xe2\x82\xac");

	EXPECT_EQ(utf8_check(""), 1);
	EXPECT_EQ(utf8_check("\xe2\x82\xac ok"), 1);
	// 0xe9 announces three bytes, but an a is no continuation byte; the next text ends one byte
	// too soon.
	EXPECT_EQ(utf8_check("\xe9" "a"), 0);
	EXPECT_EQ(utf8_check("\xe2\x82"), 0);
}

static int64_t s_FakeCounter;
static int64_t FakeSource() { return s_FakeCounter; }

TEST(Clock, NeverDecreases)
{
	// Starts ahead of the real clock, because a value below one already returned would be held
	// back.
	s_FakeCounter = time_ticks() + 1000000;
	time_set_source(FakeSource);
	int64_t First = time_ticks();
	EXPECT_EQ(First, s_FakeCounter);
	s_FakeCounter -= 500;
	// The source went back by 500, so the last value is held; adding 1000 then gives First + 500.
	EXPECT_EQ(time_ticks(), First);
	s_FakeCounter += 1000;
	EXPECT_EQ(time_ticks(), First + 500);
	time_set_source(nullptr);
	// The real clock may still be behind the fake one, and even then the result must not fall.
	EXPECT_GE(time_ticks(), First + 500);
}

TEST(Memory, TrackedAllocationsAndChunkHeap)
{
	// A copy, since the counters behind the pointer change with each allocation.
	const CMemStats Before = *mem_stats();
	void *p = mem_alloc(100, 1);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(mem_stats()->m_AllocatedBytes, Before.m_AllocatedBytes + 100);
	EXPECT_EQ(mem_stats()->m_ActiveAllocations, Before.m_ActiveAllocations + 1);
	mem_free(p);
	mem_free(nullptr);
	EXPECT_EQ(mem_stats()->m_AllocatedBytes, Before.m_AllocatedBytes);
	// The total counts allocations made and does not go down when memory is freed.
	EXPECT_EQ(mem_stats()->m_TotalAllocations, Before.m_TotalAllocations + 1);

	CChunkHeap Heap;
	EXPECT_NE(Heap.Allocate(CChunkHeap::CHUNK_SIZE), nullptr);
	EXPECT_EQ(Heap.Allocate(CChunkHeap::CHUNK_SIZE + 1), nullptr);
	char *a = static_cast<char *>(Heap.Allocate(3));
	char *b = static_cast<char *>(Heap.Allocate(5));
	// Blocks are packed without alignment padding: after 3 bytes the next one starts at offset 3.
	EXPECT_EQ(b, a + 3);
}

TEST(Files, OpenModesAndRefusals)
{
	char aDir[] = "/tmp/qv_files_XXXXXX";
	ASSERT_NE(mkdtemp(aDir), nullptr);
	std::string Lower = std::string(aDir) + "/x.map";
	IOHANDLE File = file_open(Lower.c_str(), IOFLAG_WRITE);
	ASSERT_NE(File, nullptr);
	EXPECT_EQ(file_write(File, "hello", 5), 5u);
	file_close(File);

	EXPECT_EQ(file_open((std::string(aDir) + "/X.map").c_str(), IOFLAG_READ), nullptr);
	EXPECT_EQ(file_open("", IOFLAG_READ), nullptr);
	EXPECT_EQ(file_open((Lower + "\\").c_str(), IOFLAG_READ), nullptr);
	EXPECT_EQ(file_open(Lower.c_str(), 3), nullptr);
	// On Linux a plain fopen can open a directory for reading, so file_open has to refuse it
	// itself.
	EXPECT_EQ(file_open(aDir, IOFLAG_READ), nullptr);

	File = file_open(Lower.c_str(), IOFLAG_READ);
	ASSERT_NE(File, nullptr);
	char aBuf[8] = {0};
	EXPECT_EQ(file_skip(File, 1), 1u);
	// Asking for the length moves the position back to the start, so a caller has to seek again
	// afterwards.
	EXPECT_EQ(file_length(File), 5);
	EXPECT_EQ(file_tell(File), 0);
	EXPECT_EQ(file_seek(File, 2, IOSEEK_START), 0);
	EXPECT_EQ(file_seek(File, 0, 7), -1);
	EXPECT_EQ(file_read(File, aBuf, sizeof(aBuf)), 3u);
	EXPECT_STREQ(aBuf, "llo");
	EXPECT_EQ(file_close(File), 1);

	// A directory that is already there counts as success, a file in its place does not.
	EXPECT_EQ(dir_create(aDir), 0);
	EXPECT_EQ(dir_create(Lower.c_str()), -1);
	EXPECT_EQ(dir_exists(aDir), 1);
	EXPECT_EQ(dir_exists(Lower.c_str()), 0);

	int Count = 0;
	dir_list(aDir, [](const char *, int, int, void *pUser) { ++*static_cast<int *>(pUser); return 0; }, 0, &Count);
	EXPECT_EQ(Count, 3); // ".", ".." and x.map
	Count = 0;
	// A non-zero return from the callback ends the listing, here after the first entry.
	dir_list(aDir, [](const char *, int, int, void *pUser) { ++*static_cast<int *>(pUser); return 1; }, 0, &Count);
	EXPECT_EQ(Count, 1);

	EXPECT_EQ(file_remove(Lower.c_str()), 0);
	// A file already gone gives 1. It must be gone before rmdir, which removes only empty
	// directories.
	EXPECT_EQ(file_remove(Lower.c_str()), 1);
	rmdir(aDir);
}

/*
 * Runs the line reader over small temporary files and compares the texts and line numbers it
 * returns with tables of expected results. Two helpers do the work: each writes the content, opens
 * it, calls Get() until it answers null and returns what it gathered. Many cases place a line end
 * at or next to the edge of the reader's buffer, where a CR LF pair or a long line is split
 * between two reads.
 */
#include "engine_test_helpers.h"

#include <engine/shared/linereader.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Each line is copied at once, so nothing depends on the returned pointer staying valid after the
// next Get(). The caller closes the file, and only after the last read.
Lines ReadAll(const std::string &Content)
{
	qvtest::CTempDir Dir;
	const std::string Path = Dir / "lines.txt";
	qvtest::WriteFile(Path, Content);
	IOHANDLE File = file_open(Path.c_str(), IOFLAG_READ);
	EXPECT_NE(File, nullptr);
	CTextLineReader Reader;
	Reader.Init(File);
	Lines Result;
	while(const char *pLine = Reader.Get())
		Result.emplace_back(pLine);
	// Past the end it keeps answering null.
	EXPECT_EQ(Reader.Get(), nullptr);
	if(File)
		file_close(File);
	return Result;
}

TEST(LineReader, SplitsAtEveryKindOfLineEnd)
{
	const int Size = CTextLineReader::BUFFER_SIZE;
	// One byte short of a full buffer, so the character after it is the last that fits: in X +
	// "\r\n" the LF arrives only with the next read and must still join the CR.
	const std::string X(Size - 1, 'x');
	const struct
	{
		const char *m_pWhat;
		std::string m_Content;
		Lines m_Expected;
	} aCases[] = {
		{"empty file", "", {}},
		{"no final line end", "a\nb", {"a", "b"}},
		{"final line end", "a\nb\n", {"a", "b"}},
		{"CRLF is one end", "a\r\nb\r\n", {"a", "b"}},
		{"lone CR", "a\rb\r", {"a", "b"}},
		{"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
		{"empty lines kept", "\n\na\n\n", {"", "", "a", ""}},
		{"only CRLF", "\r\n", {""}},
		{"CRLF across a refill", X + "\r\ny", {X, "y"}},
		{"CR at the end of the buffer then a new line", X + "\rz\n", {X, "z"}},
		{"CR at the end of the buffer then an empty line", X + "\r\r\nz", {X, "", "z"}},
		{"long line in pieces", std::string(Size + 904, 'q') + "\nz", {std::string(Size, 'q'), std::string(904, 'q'), "z"}},
		{"line of exactly one buffer", std::string(Size, 'w') + "\r\nz", {std::string(Size, 'w'), "z"}},
		{"two buffers without an end", std::string(2 * Size, 'v'), {std::string(Size, 'v'), std::string(Size, 'v')}},
		{"empty line after a full piece", std::string(Size, 'u') + "\n\nz", {std::string(Size, 'u'), "", "z"}},
	};
	// A line longer than the buffer comes in pieces: Size + 904 letters give one of Size and one
	// of 904. A line end straight after a full piece closes that line without adding an empty one.
	for(const auto &Case : aCases)
		EXPECT_EQ(ReadAll(Case.m_Content), Case.m_Expected) << Case.m_pWhat;
}

TEST(LineReader, ManyLinesOverManyRefills)
{
	std::string Content;
	Lines Expected;
	for(int i = 0; i < 3000; i++)
	{
		// Lengths repeat every 13 lines and line ends every 3, so the pairings repeat only after
		// 39 and the ends meet the buffer edge in varied ways.
		Expected.push_back("line " + std::to_string(i) + std::string(i % 13, '.'));
		Content += Expected.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
	}
	EXPECT_EQ(ReadAll(Content), Expected);
}

TEST(LineReader, NullFileReadsEmpty)
{
	CTextLineReader Reader;
	Reader.Init(nullptr);
	EXPECT_EQ(Reader.Get(), nullptr);
}

} // namespace

namespace {

// The line number of every text Get returns.
std::vector<int> LineNumbers(const std::string &Content)
{
	qvtest::CTempDir Dir;
	const std::string Path = Dir / "numbers.txt";
	qvtest::WriteFile(Path, Content);
	IOHANDLE File = file_open(Path.c_str(), IOFLAG_READ);
	EXPECT_NE(File, nullptr);
	CTextLineReader Reader;
	Reader.Init(File);
	std::vector<int> vNumbers;
	// The number is asked for after a successful Get(), so it belongs to the text just returned.
	while(Reader.Get())
		vNumbers.push_back(Reader.LineNumber());
	if(File)
		file_close(File);
	return vNumbers;
}

TEST(LineReader, CountsLinesNotPieces)
{
	const std::string Long(CTextLineReader::BUFFER_SIZE, 'x');
	const struct
	{
		const char *m_pWhat;
		std::string m_Content;
		std::vector<int> m_Expected;
	} aCases[] = {
		{"every kind of line end", "a\nb\r\nc\rd", {1, 2, 3, 4}},
		{"empty lines count", "\n\n\nx", {1, 2, 3, 4}},
		{"a long line is one line in pieces", Long + "yy\nnext\n", {1, 1, 2}},
		{"a line of exactly one buffer", Long + "\nnext", {1, 2}},
		{"a line of exactly one buffer ended by CR LF", Long + "\r\nnext", {1, 2}},
		{"two buffers and a CR LF across the refill", std::string(CTextLineReader::BUFFER_SIZE - 1, 'z') + "\r\nnext", {1, 2}},
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(LineNumbers(Case.m_Content), Case.m_Expected) << Case.m_pWhat;
}

} // namespace

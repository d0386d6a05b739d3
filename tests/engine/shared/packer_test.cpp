/*
 * Checks that packer and unpacker agree on one byte format and respect the ends of their buffers.
 * Packer tests fill the buffer to a chosen distance from its end, write once more and look at the
 * size and error flag. Unpacker tests expect a neutral value from a bad read; as 0 and an empty
 * string are also valid data, only the error flag tells the two apart. Message framing is then
 * tested on top of both.
 */
#include <engine/message.h>
#include <engine/shared/packer.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Fills the packer so that exactly Remaining bytes stay free.
static void FillTo(CPacker *pPacker, int Remaining)
{
	// Remaining must be at least 1, because AddRaw refuses a write that reaches the end. A failing
	// ASSERT returns from this helper only, not from the calling test.
	static const unsigned char s_aZeros[PACKER_BUFFER_SIZE] = {};
	pPacker->Reset();
	pPacker->AddRaw(s_aZeros, PACKER_BUFFER_SIZE - Remaining);
	ASSERT_FALSE(pPacker->Error());
}

// An int takes at most five bytes: six value bits in the first and seven in each later one. The
// packer wants one byte more than that whatever the value, so five free bytes refuse even 0.
TEST(Packer, AddIntNeedsSixFreeBytes)
{
	const struct
	{
		int m_Remaining;
		bool m_Error;
	} aCases[] = {{1, true}, {5, true}, {6, false}, {7, false}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Remaining);
		CPacker Packer;
		FillTo(&Packer, Case.m_Remaining);
		const int Before = Packer.Size();
		Packer.AddInt(0); // would fit in one byte
		EXPECT_EQ(Packer.Error(), Case.m_Error);
		EXPECT_EQ(Packer.Size(), Case.m_Error ? Before : Before + 1);
	}
}

// AddRaw must leave one byte free, so 15 bytes fit into 16 and 16 do not. AddString differs: its
// terminator may take the last byte.
TEST(Packer, AddRawRefusesReachingTheEnd)
{
	const unsigned char aData[16] = {1, 2, 3};
	CPacker Packer;
	FillTo(&Packer, 16);
	Packer.AddRaw(aData, 16);
	EXPECT_TRUE(Packer.Error());
	EXPECT_EQ(Packer.Size(), PACKER_BUFFER_SIZE - 16);

	FillTo(&Packer, 16);
	Packer.AddRaw(aData, 15);
	EXPECT_FALSE(Packer.Error());
	EXPECT_EQ(Packer.Size(), PACKER_BUFFER_SIZE - 1);
	EXPECT_EQ(Packer.Data()[PACKER_BUFFER_SIZE - 16], 1);
}

TEST(Packer, AddStringCopiesUpToTheLimitAndTerminates)
{
	// The limit counts characters without the terminator, and zero or a negative value means no
	// limit.
	const struct
	{
		const char *m_pText;
		int m_Limit;
		std::string m_Expected;
	} aCases[] = {
		{"abcdef", 3, std::string("abc\0", 4)},
		{"abcdef", 0, std::string("abcdef\0", 7)},
		{"abcdef", -1, std::string("abcdef\0", 7)},
		{"ab", 10, std::string("ab\0", 3)},
		{"", 5, std::string("\0", 1)},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pText);
		CPacker Packer;
		Packer.AddString(Case.m_pText, Case.m_Limit);
		EXPECT_FALSE(Packer.Error());
		EXPECT_EQ(std::string((const char *)Packer.Data(), Packer.Size()), Case.m_Expected);
	}
}

TEST(Packer, AddStringAtTheBufferEndSetsErrorAndStaysInside)
{
	CPacker Packer;
	FillTo(&Packer, 3);
	Packer.AddString("ab", -1); // two characters and the terminator fill the buffer exactly
	EXPECT_FALSE(Packer.Error());
	EXPECT_EQ(Packer.Size(), PACKER_BUFFER_SIZE);
	Packer.AddString("", -1); // no room even for the terminator
	EXPECT_TRUE(Packer.Error());
	EXPECT_EQ(Packer.Size(), PACKER_BUFFER_SIZE);

	FillTo(&Packer, 3);
	Packer.AddString("abc", -1);
	EXPECT_TRUE(Packer.Error());
	EXPECT_LE(Packer.Size(), PACKER_BUFFER_SIZE);
}

TEST(Packer, ErrorIsStickyUntilReset)
{
	CPacker Packer;
	FillTo(&Packer, 2);
	Packer.AddInt(1);
	ASSERT_TRUE(Packer.Error());
	const int Size = Packer.Size();
	// Both writes would fit in the two free bytes, the string with its terminator exactly, so only
	// the error flag holds them back.
	Packer.AddRaw("x", 1);
	Packer.AddString("y", -1);
	EXPECT_EQ(Packer.Size(), Size);
	EXPECT_TRUE(Packer.Error());

	Packer.Reset();
	EXPECT_FALSE(Packer.Error());
	EXPECT_EQ(Packer.Size(), 0);
	// Negative values are stored inverted: ~(-65) = 64 exceeds 63, the most that six bits hold, so
	// a second byte is needed.
	Packer.AddInt(-65);
	EXPECT_EQ(Packer.Size(), 2);
}

TEST(Unpacker, ReadsBackWhatThePackerWrote)
{
	CPacker Packer;
	Packer.AddInt(INT_MIN);
	Packer.AddString("hello", -1);
	Packer.AddInt(1000);
	Packer.AddRaw("\x01\x02\x03", 3);
	Packer.AddString("", -1);
	Packer.AddInt(-1);
	ASSERT_FALSE(Packer.Error());

	std::vector<unsigned char> Buf(Packer.Data(), Packer.Data() + Packer.Size());
	CUnpacker Unpacker;
	Unpacker.Reset(Buf.data(), (int)Buf.size());
	EXPECT_EQ(Unpacker.GetInt(), INT_MIN);
	EXPECT_STREQ(Unpacker.GetString(), "hello");
	EXPECT_EQ(Unpacker.GetInt(), 1000);
	const unsigned char *pRaw = Unpacker.GetRaw(3);
	ASSERT_NE(pRaw, nullptr);
	EXPECT_EQ(pRaw[2], 3);
	EXPECT_STREQ(Unpacker.GetString(), "");
	EXPECT_EQ(Unpacker.GetInt(), -1);
	EXPECT_FALSE(Unpacker.Error());
	EXPECT_EQ(Unpacker.Remaining(), 0);

	// nothing left: a further read is an underrun
	EXPECT_EQ(Unpacker.GetInt(), 0);
	EXPECT_TRUE(Unpacker.Error());
}

TEST(Unpacker, RefusalsSetTheStickyError)
{
	struct CCase
	{
		const char *m_pName;
		std::vector<unsigned char> m_Bytes;
		int m_Op; // 0 GetInt, 1 GetString, 2 GetRaw(m_RawSize)
		int m_RawSize;
	};
	// The top bit of an int byte announces another one, so 0x80 alone and four times 0xFF both end
	// too early.
	const CCase aCases[] = {
		{"int from nothing", {}, 0, 0},
		{"int cut off", {0x80}, 0, 0},
		{"int cut off after four bytes", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
		{"string without terminator", {'a', 'b'}, 1, 0},
		{"string from nothing", {}, 1, 0},
		{"raw past the end", {1, 2}, 2, 3},
		{"raw of negative size", {1, 2}, 2, -1},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		std::vector<unsigned char> Buf(Case.m_Bytes);
		CUnpacker Unpacker;
		Unpacker.Reset(Buf.data(), (int)Buf.size());
		if(Case.m_Op == 0)
			EXPECT_EQ(Unpacker.GetInt(), 0);
		else if(Case.m_Op == 1)
			EXPECT_STREQ(Unpacker.GetString(), "");
		else
			EXPECT_EQ(Unpacker.GetRaw(Case.m_RawSize), nullptr);
		EXPECT_TRUE(Unpacker.Error());
	}

	// once set, later reads give neutral values even where data is valid
	unsigned char aBytes[] = {'x', 'y', 0x05, 'z', 0};
	CUnpacker Unpacker;
	Unpacker.Reset(aBytes, 2);
	EXPECT_STREQ(Unpacker.GetString(), "");
	Unpacker.Reset(aBytes, sizeof(aBytes));
	// Asking ten bytes of five sets the error. Without it, the reads below would give a nonzero
	// int, some text and a non-null pointer.
	Unpacker.GetRaw(10);
	EXPECT_EQ(Unpacker.GetInt(), 0);
	EXPECT_STREQ(Unpacker.GetString(), "");
	EXPECT_EQ(Unpacker.GetRaw(0), nullptr);
	EXPECT_TRUE(Unpacker.Error());
}

TEST(Unpacker, GetRawMayEndExactlyAtTheEnd)
{
	unsigned char aBytes[] = {1, 2, 3};
	CUnpacker Unpacker;
	Unpacker.Reset(aBytes, sizeof(aBytes));
	EXPECT_EQ(Unpacker.GetRaw(3), aBytes);
	// Reading zero bytes at the end is no underrun and gives the one-past-the-end pointer, not
	// null.
	EXPECT_EQ(Unpacker.GetRaw(0), aBytes + 3);
	EXPECT_FALSE(Unpacker.Error());
}

TEST(Unpacker, StringSanitising)
{
	// UNPACK_SANITIZE turns control characters into spaces but keeps tab and newline;
	// UNPACK_SANITIZE_CC replaces those too. Sanitising comes before skipping, so \x02 becomes a
	// space and is skipped, while unsanitised it stops the skip.
	const struct
	{
		const char *m_pIn;
		int m_Flags;
		const char *m_pOut;
	} aCases[] = {
		{"a\tb\x01" "c\n", 0, "a\tb\x01" "c\n"},
		{"a\tb\x01" "c\n", UNPACK_SANITIZE, "a\tb c\n"},
		{"a\tb\x01" "c\n", UNPACK_SANITIZE_CC, "a b c "},
		// the stronger of the two wins when both are asked for
		{"a\tb", UNPACK_SANITIZE | UNPACK_SANITIZE_CC, "a\tb"},
		{" \t\x02x y", UNPACK_SKIP_START_WHITESPACES, "\x02x y"},
		{" \t\x02x y", UNPACK_SANITIZE_CC | UNPACK_SKIP_START_WHITESPACES, "x y"},
		{"\xc3\xa4\x7f", UNPACK_SANITIZE_CC, "\xc3\xa4\x7f"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pIn);
		std::vector<unsigned char> Buf(Case.m_pIn, Case.m_pIn + strlen(Case.m_pIn) + 1);
		CUnpacker Unpacker;
		Unpacker.Reset(Buf.data(), (int)Buf.size());
		EXPECT_STREQ(Unpacker.GetString(Case.m_Flags), Case.m_pOut);
		EXPECT_FALSE(Unpacker.Error());
	}
}

TEST(Unpacker, ArbitraryBytesNeverReadOutside)
{
	// exact-size heap buffers, so the address sanitizer sees any overread
	std::mt19937 Rng(4711);
	for(int Round = 0; Round < 3000; Round++)
	{
		std::vector<unsigned char> Buf(Rng() % 24);
		// The extra zeros let strings find a terminator often, although a buffer has at most 23
		// bytes.
		for(unsigned char &Byte : Buf)
			Byte = (unsigned char)(Rng() % 4 == 0 ? 0 : Rng());
		CUnpacker Unpacker;
		Unpacker.Reset(Buf.data(), (int)Buf.size());
		for(int Step = 0; Step < 32 && !Unpacker.Error(); Step++)
		{
			switch(Rng() % 3)
			{
			case 0: Unpacker.GetInt(); break;
			case 1:
			{
				const char *pStr = Unpacker.GetString(Rng() % 8);
				const unsigned char *p = (const unsigned char *)pStr;
				if(!Unpacker.Error())
				{
					// The strict comparison demands that the terminator itself lies inside the
					// buffer. After an error the returned text need not point there, so it is not
					// checked.
					EXPECT_TRUE(p >= Buf.data() && p + strlen(pStr) < Buf.data() + Buf.size());
				}
				break;
			}
			default: Unpacker.GetRaw((int)(Rng() % 8) - 1); break;
			}
			EXPECT_GE(Unpacker.Remaining(), 0);
		}
	}
}

TEST(MessageFraming, IdAndSystemFlagShareTheFirstByte)
{
	// The id moves up one bit and the system flag takes bit 0, so id 1 gives 1 * 2 + 1 = 3.
	CMsgPacker System(1);
	MsgFinishHeader(System.Data(), System.Size(), true);
	EXPECT_EQ(System.Data()[0], 0x03);

	CMsgPacker Game(3);
	MsgFinishHeader(Game.Data(), Game.Size(), false);
	EXPECT_EQ(Game.Data()[0], 0x06);

	for(int ID = 0; ID < MSG_MAX_ID; ID++)
	{
		for(bool Sys : {false, true})
		{
			CMsgPacker Packer(ID);
			Packer.AddInt(-77);
			MsgFinishHeader(Packer.Data(), Packer.Size(), Sys);
			std::vector<unsigned char> Buf(Packer.Data(), Packer.Data() + Packer.Size());
			CUnpacker Unpacker;
			Unpacker.Reset(Buf.data(), (int)Buf.size());
			int GotID = -1;
			// Both results start out wrong, so the checks pass only if MsgUnpackHeader really
			// writes them.
			bool GotSys = !Sys;
			ASSERT_TRUE(MsgUnpackHeader(&Unpacker, &GotID, &GotSys));
			EXPECT_EQ(GotID, ID);
			EXPECT_EQ(GotSys, Sys);
			EXPECT_EQ(Unpacker.GetInt(), -77);
		}
	}

	CUnpacker Empty;
	int ID;
	bool Sys;
	Empty.Reset(nullptr, 0);
	EXPECT_FALSE(MsgUnpackHeader(&Empty, &ID, &Sys));
}

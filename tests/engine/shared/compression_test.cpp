/*
 * Pins down the variable-length integer encoding byte for byte, then the limits of its readers.
 * The single-value calls are checked first, and the array calls are then compared with the same
 * bytes. The remaining tests cover overlong, cut-off and oversized data, where the result must be
 * a defined value or an error return.
 */
#include <engine/shared/compression.h>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {
struct CVarIntCase
{
	int m_Value;
	std::vector<unsigned char> m_Bytes;
};
} // namespace

TEST(VarInt, PacksAndUnpacksReferenceVectors)
{
	// The first byte holds an extend bit (0x80), a sign bit (0x40) and the low six value bits;
	// later bytes add seven bits each, lowest first. Negative values are stored inverted: -65
	// becomes 64, giving 0xC0, 0x01. For 1000 = 15 * 64 + 40 the bytes are 0x80 + 40 = 0xA8, then
	// 0x0F.
	const CVarIntCase aCases[] = {
		{0, {0x00}},
		{63, {0x3F}},
		{64, {0x80, 0x01}},
		{-1, {0x40}},
		{-64, {0x7F}},
		{-65, {0xC0, 0x01}},
		{1000, {0xA8, 0x0F}},
		{INT_MAX, {0xBF, 0xFF, 0xFF, 0xFF, 0x0F}},
		{INT_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
	};
	for(const CVarIntCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Value);
		unsigned char aBuf[CVarInt::MAX_BYTES + 1] = {};
		unsigned char *pEnd = CVarInt::Pack(aBuf, Case.m_Value);
		EXPECT_EQ(std::vector<unsigned char>(aBuf, pEnd), Case.m_Bytes);

		// Starts at a value that is in none of the cases, so an Unpack that writes nothing is
		// noticed.
		int Value = 12345;
		EXPECT_EQ(CVarInt::Unpack(Case.m_Bytes.data(), &Value), Case.m_Bytes.data() + Case.m_Bytes.size());
		EXPECT_EQ(Value, Case.m_Value);
	}

	// Compress writes the same bytes, its one-byte shortcut included, on
	// both sides of each boundary
	std::vector<int> Values;
	std::vector<unsigned char> Expected;
	for(const CVarIntCase &Case : aCases)
	{
		Values.push_back(Case.m_Value);
		Expected.insert(Expected.end(), Case.m_Bytes.begin(), Case.m_Bytes.end());
	}
	std::vector<unsigned char> Packed(CVarInt::MaxCompressedSize((int)Values.size() * 4));
	const int Size = CVarInt::Compress(Values.data(), (int)Values.size() * 4, Packed.data());
	EXPECT_EQ(std::vector<unsigned char>(Packed.begin(), Packed.begin() + Size), Expected);
}

TEST(VarInt, ReaderStopsAfterFifthByteAndDropsHighBits)
{
	// every extend bit set: the sixth byte must not be read
	const unsigned char aAllExtend[] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
	int Value = 1;
	EXPECT_EQ(CVarInt::Unpack(aAllExtend, &Value), aAllExtend + 5);
	EXPECT_EQ(Value, 0);

	// the fifth byte carries bits 27-31; bits 32 and 33 drop out
	const unsigned char aLow[] = {0x80, 0x80, 0x80, 0x80, 0x1F};
	const unsigned char aHigh[] = {0x80, 0x80, 0x80, 0x80, 0x7F};
	int Low, High;
	CVarInt::Unpack(aLow, &Low);
	CVarInt::Unpack(aHigh, &High);
	// The first four bytes supply 6 + 3 * 7 = 27 bits, so the fifth is shifted by 27: 0x1F << 27
	// is 0xF8000000.
	EXPECT_EQ((unsigned)Low, 0xF8000000u);
	EXPECT_EQ(High, Low);
}

TEST(VarInt, BoundedUnpackRefusesIntegersCutOffByTheEnd)
{
	const unsigned char aBytes[] = {0xA8, 0x0F};
	int Value = 7;
	EXPECT_EQ(CVarInt::UnpackBounded(aBytes, aBytes + 2, &Value), aBytes + 2);
	EXPECT_EQ(Value, 1000);
	// 0xA8 has its extend bit set, so one byte is not enough. Failure also sets the output to 0,
	// replacing the 1000 from the call before.
	EXPECT_EQ(CVarInt::UnpackBounded(aBytes, aBytes + 1, &Value), nullptr);
	EXPECT_EQ(Value, 0);
	EXPECT_EQ(CVarInt::UnpackBounded(aBytes, aBytes, &Value), nullptr);
}

TEST(VarInt, CompressRoundTripsAndDecompressChecksCapacity)
{
	const int aInts[] = {0, -1, 64, INT_MAX, INT_MIN, 1000, -65};
	unsigned char aPacked[CVarInt::MaxCompressedSize(sizeof(aInts))];
	const int PackedSize = CVarInt::Compress(aInts, sizeof(aInts), aPacked);
	// One term for each entry of aInts, in order, 18 bytes in all.
	EXPECT_EQ(PackedSize, 1 + 1 + 2 + 5 + 5 + 2 + 2);

	int aOut[7] = {};
	EXPECT_EQ(CVarInt::Decompress(aPacked, PackedSize, aOut, sizeof(aOut)), (int)sizeof(aOut));
	for(int i = 0; i < 7; i++)
		EXPECT_EQ(aOut[i], aInts[i]) << i;

	// one int too many for the destination
	EXPECT_EQ(CVarInt::Decompress(aPacked, PackedSize, aOut, sizeof(aOut) - 4), -1);
	EXPECT_EQ(CVarInt::Decompress(aPacked, 0, aOut, 0), 0);
	// the last integer announces a byte that is not there
	EXPECT_EQ(CVarInt::Decompress(aPacked, 3, aOut, sizeof(aOut)), -1);
	EXPECT_EQ(CVarInt::Decompress(aPacked, -1, aOut, sizeof(aOut)), -1);
}

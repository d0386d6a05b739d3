#include <engine/shared/huffman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

class HuffmanTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { ms_Codec.Init(); }
	static CHuffmanCodec ms_Codec;

	static Bytes Compress(const Bytes &In, int Capacity, int *pResult)
	{
		// Exact-size buffers, so the sanitizer sees any access past either end.
		Bytes Out(Capacity);
		*pResult = ms_Codec.Compress(In.data(), (int)In.size(), Out.data(), Capacity);
		if(*pResult >= 0)
			Out.resize(*pResult);
		return Out;
	}
	static Bytes Compress(const Bytes &In)
	{
		int Result;
		Bytes Out = Compress(In, 4096, &Result);
		EXPECT_GT(Result, 0);
		return Out;
	}
	static int Decompress(const Bytes &In, int Capacity, Bytes *pOut)
	{
		Bytes Input(In); // exact size
		pOut->assign(Capacity, 0);
		int Result = ms_Codec.Decompress(Input.data(), (int)Input.size(), pOut->data(), Capacity);
		if(Result >= 0)
			pOut->resize(Result);
		return Result;
	}
};
CHuffmanCodec HuffmanTest::ms_Codec;

Bytes RandomBytes(std::mt19937 &Rng, int Size)
{
	Bytes Out(Size);
	for(unsigned char &b : Out)
		b = (unsigned char)(Rng() & 0xff);
	return Out;
}

// Game traffic: chunk headers, small packed integers, mostly zero bytes.
Bytes RealisticPayload(std::mt19937 &Rng, int Size)
{
	Bytes Out;
	while((int)Out.size() < Size)
	{
		unsigned r = Rng() % 16;
		if(r < 8)
			Out.push_back(0);
		else if(r < 12)
			Out.push_back((unsigned char)(Rng() % 8));
		else if(r < 14)
			Out.push_back((unsigned char)(0x80 + Rng() % 64));
		else
			Out.push_back((unsigned char)(Rng() & 0xff));
	}
	return Out;
}

// Vectors computed independently from the tree construction rules: a wrong
// sort order, child order or bit order changes them.
TEST_F(HuffmanTest, KnownVectors)
{
	struct
	{
		Bytes m_In;
		Bytes m_Out;
	} aCases[] = {
		{{}, {0x8a, 0x1b}},
		{{0x00, 0x01, 0x02, 'h', 'e', 'l', 'l', 'o'}, {0x51, 0xb8, 0x56, 0x4e, 0x70, 0x25, 0x5c, 0x09, 0x5b, 0xa4, 0xb8, 0x01}},
		{Bytes(16, 0x00), {0xff, 0xff, 0x8a, 0x1b}},
		{{0xff, 0xff}, {0x92, 0x92, 0x8a, 0x1b}},
		{{54, 54, 54}, {0xbe, 0xc6, 0xd7, 0xf8, 0x1a, 0xc5, 0x0d}},
		{{40, 41, 42, 43, 44, 45, 46, 47}, {0x56, 0x1d, 0x89, 0x7e, 0xd1, 0xb6, 0xd5, 0x45, 0xcb, 0x14, 0x37, 0x00}},
	};
	for(const auto &Case : aCases)
	{
		EXPECT_EQ(Compress(Case.m_In), Case.m_Out);
		Bytes Decoded;
		EXPECT_EQ(Decompress(Case.m_Out, 2048, &Decoded), (int)Case.m_In.size());
		EXPECT_EQ(Decoded, Case.m_In);
	}
}

TEST_F(HuffmanTest, CodeIsCompleteAndPrefixFree)
{
	// A complete tree: the Kraft sum of all code lengths is exactly one.
	uint64_t KraftSum = 0;
	unsigned MaxLength = 0;
	for(int s = 0; s < CHuffmanCodec::MAX_SYMBOLS; s++)
	{
		unsigned Length = ms_Codec.CodeLength(s);
		ASSERT_GE(Length, 1u);
		ASSERT_LE(Length, 24u);
		KraftSum += uint64_t(1) << (24 - Length);
		MaxLength = std::max(MaxLength, Length);
	}
	EXPECT_EQ(KraftSum, uint64_t(1) << 24);
	EXPECT_GT(MaxLength, (unsigned)CHuffmanCodec::LUTBITS); // the bit-by-bit walk is exercised
	EXPECT_EQ(ms_Codec.CodeLength(0), 1u); // the heaviest symbol sits right under the root, as child 1
	EXPECT_EQ(ms_Codec.CodeBits(0), 1u);
	EXPECT_EQ(ms_Codec.CodeLength(CHuffmanCodec::EOF_SYMBOL), 15u);
}

TEST_F(HuffmanTest, RoundTrips)
{
	std::mt19937 Rng(1234);
	std::vector<Bytes> Inputs;
	Inputs.push_back({});
	Bytes AllValues;
	for(int i = 0; i < 256; i++)
		AllValues.push_back((unsigned char)i);
	Inputs.push_back(AllValues);
	for(int Size : {1, 2, 3, 7, 100, 1000, 1394})
	{
		Inputs.push_back(RandomBytes(Rng, Size));
		Inputs.push_back(RealisticPayload(Rng, Size));
	}
	// Worst case: the byte with the longest code, over and over.
	int Worst = 0;
	for(int s = 0; s < 256; s++)
		if(ms_Codec.CodeLength(s) > ms_Codec.CodeLength(Worst))
			Worst = s;
	Inputs.push_back(Bytes(1394, (unsigned char)Worst));

	for(const Bytes &In : Inputs)
	{
		Bytes Packed = Compress(In);
		Bytes Decoded;
		ASSERT_EQ(Decompress(Packed, (int)In.size(), &Decoded), (int)In.size()) << "size " << In.size();
		EXPECT_EQ(Decoded, In);
	}
	EXPECT_LT(Compress(RealisticPayload(Rng, 1394)).size(), 1394u);
	EXPECT_GT(Compress(Bytes(1394, (unsigned char)Worst)).size(), 1394u);
}

TEST_F(HuffmanTest, CapacityIsExact)
{
	std::mt19937 Rng(99);
	for(int Size : {0, 1, 5, 64, 700, 1394})
	{
		Bytes In = RandomBytes(Rng, Size);
		Bytes Packed = Compress(In);
		int Need = (int)Packed.size();

		int Result;
		EXPECT_EQ(Compress(In, Need, &Result), Packed);
		EXPECT_EQ(Result, Need);
		Compress(In, Need - 1, &Result);
		EXPECT_EQ(Result, -1) << "size " << Size;

		Bytes Decoded;
		EXPECT_EQ(Decompress(Packed, Size, &Decoded), Size);
		if(Size > 0)
		{
			EXPECT_EQ(Decompress(Packed, Size - 1, &Decoded), -1);
		}
	}
	int Result;
	Compress({}, 0, &Result);
	EXPECT_EQ(Result, -1);
}

TEST_F(HuffmanTest, CompressEqualsABitByBitEncoder)
{
	// the stream as the format defines it: each code least significant bit
	// first, the end marker, zero bits up to a byte, and a last byte even
	// when the bits end on a byte boundary
	auto Plain = [](const Bytes &In) {
		Bytes Out;
		unsigned Acc = 0, Count = 0;
		auto Put = [&](int Symbol) {
			for(unsigned b = 0; b < ms_Codec.CodeLength(Symbol); b++)
			{
				Acc |= ((ms_Codec.CodeBits(Symbol) >> b) & 1) << Count;
				if(++Count == 8)
				{
					Out.push_back((unsigned char)Acc);
					Acc = 0;
					Count = 0;
				}
			}
		};
		for(unsigned char c : In)
			Put(c);
		Put(CHuffmanCodec::EOF_SYMBOL);
		Out.push_back((unsigned char)Acc);
		return Out;
	};
	std::mt19937 Rng(5);
	for(int Size = 0; Size < 600; Size += 1 + Size / 16)
	{
		for(const Bytes &In : {RandomBytes(Rng, Size), RealisticPayload(Rng, Size)})
		{
			SCOPED_TRACE(testing::Message() << "size " << In.size());
			const Bytes Expected = Plain(In);
			const int Need = (int)Expected.size();
			// capacities on both sides of the fast part's 8-byte margin
			for(int Capacity = Need - 2; Capacity <= Need + 9; Capacity++)
			{
				if(Capacity <= 0)
					continue;
				int Result;
				const Bytes Out = Compress(In, Capacity, &Result);
				if(Capacity < Need)
					EXPECT_EQ(Result, -1) << Capacity;
				else
					EXPECT_EQ(Out, Expected) << Capacity;
			}
		}
	}
}

TEST_F(HuffmanTest, HostileInputStaysInBounds)
{
	std::mt19937 Rng(7);
	// Canary bytes behind the capacity catch writes past it even without
	// the sanitizer; the input buffers are exact-size heap blocks.
	const int Capacity = 64;
	for(int Iteration = 0; Iteration < 3000; Iteration++)
	{
		Bytes In = RandomBytes(Rng, (int)(Rng() % 200));
		Bytes Out(Capacity + 16, 0xA5);
		int Result = ms_Codec.Decompress(In.data(), (int)In.size(), Out.data(), Capacity);
		ASSERT_GE(Result, -1);
		ASSERT_LE(Result, Capacity);
		for(int i = Capacity; i < Capacity + 16; i++)
			ASSERT_EQ(Out[i], 0xA5);
	}
}

// The format read literally: one code bit at a time from the code table,
// least significant bit first, refilled to 24 held bits while input remains,
// zeros past the end; a stream whose held bits run out inside a code longer
// than the first table level is refused.
int ReferenceDecode(const CHuffmanCodec &Codec, const Bytes &In, int Capacity, Bytes *pOut)
{
	// per code length, the symbol of each code of that length, or -1
	std::vector<std::vector<int>> Codes(25);
	for(int s = 0; s < CHuffmanCodec::MAX_SYMBOLS; s++)
	{
		std::vector<int> &Table = Codes[Codec.CodeLength(s)];
		Table.resize((size_t)1 << Codec.CodeLength(s), -1);
		Table[Codec.CodeBits(s)] = s;
	}
	pOut->clear();
	uint64_t Bits = 0;
	int BitCount = 0;
	size_t Pos = 0;
	while(true)
	{
		while(BitCount < 24 && Pos < In.size())
		{
			Bits |= (uint64_t)In[Pos++] << BitCount;
			BitCount += 8;
		}
		unsigned Code = 0, Length = 0;
		int Symbol = -1;
		while(Symbol < 0)
		{
			Code |= (unsigned)(Bits & 1) << Length++;
			Bits >>= 1;
			BitCount--;
			if(Length < Codes.size() && Code < Codes[Length].size())
				Symbol = Codes[Length][Code];
			if(Symbol < 0 && Length >= Codes.size())
				return -2; // no such code: the table is no complete code
			if(Symbol < 0 && Length > CHuffmanCodec::LUTBITS && BitCount == 0)
				return -1;
		}
		if(Symbol == CHuffmanCodec::EOF_SYMBOL)
			return (int)pOut->size();
		if((int)pOut->size() == Capacity)
			return -1;
		pOut->push_back((unsigned char)Symbol);
	}
}

// Whatever arrives, valid or not, decodes to the same bytes and the same
// verdict as the literal reading: random streams, and coded payloads cut
// short or with flipped bits, into buffers of several sizes.
TEST_F(HuffmanTest, AnyStreamDecodesAsTheLiteralReading)
{
	std::mt19937 Rng(2027);
	std::vector<Bytes> vStreams;
	for(int i = 0; i < 400; i++)
		vStreams.push_back(RandomBytes(Rng, (int)(Rng() % 160)));
	for(int i = 0; i < 400; i++)
	{
		Bytes Packed = Compress(i % 2 ? RealisticPayload(Rng, (int)(Rng() % 600)) : RandomBytes(Rng, (int)(Rng() % 300)));
		if(i % 3 == 1)
			Packed.resize(Rng() % (Packed.size() + 1));
		else if(i % 3 == 2 && !Packed.empty())
			Packed[Rng() % Packed.size()] ^= (unsigned char)(1u << (Rng() % 8));
		vStreams.push_back(Packed);
	}
	for(const Bytes &Stream : vStreams)
	{
		for(int Capacity : {0, 2, 9, 10, 64, 1400})
		{
			Bytes Got, Want;
			const int Result = Decompress(Stream, Capacity, &Got);
			ASSERT_EQ(Result, ReferenceDecode(ms_Codec, Stream, Capacity, &Want)) << "stream of " << Stream.size() << " bytes, capacity " << Capacity;
			if(Result >= 0)
			{
				ASSERT_EQ(Got, Want);
			}
		}
	}
}

TEST_F(HuffmanTest, StreamWithoutEndFailsOnceOutputIsFull)
{
	// Zero bits never spell the end marker; the decoder keeps producing
	// symbols from them until the output is full.
	Bytes Out;
	EXPECT_EQ(Decompress(Bytes(8, 0x00), 100, &Out), -1);
	EXPECT_EQ(Decompress({}, 100, &Out), -1);
	EXPECT_EQ(Decompress({}, 0, &Out), -1);

	// A valid stream cut short loses its end marker.
	Bytes Packed = Compress({1, 2, 3, 4, 5, 6, 7, 8, 9});
	Packed.resize(Packed.size() - 2);
	EXPECT_EQ(Decompress(Packed, 9, &Out), -1);
}

} // namespace

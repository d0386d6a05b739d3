#include "huffman.h"

#include <base/system.h>

// Byte frequencies of typical game traffic; the peers build the same tree from
// them, so this table is part of the wire format.
const unsigned CHuffmanCodec::ms_aFrequencies[MAX_SYMBOLS] = {
	1u << 30, 4545, 2657, 431, 1950, 919, 444, 482, 2244, 617, 838, 542, 715, 1814, 304, 240,
	754, 212, 647, 186, 283, 131, 146, 166, 543, 164, 167, 136, 179, 859, 363, 113,
	157, 154, 204, 108, 137, 180, 202, 176, 872, 404, 168, 134, 151, 111, 113, 109,
	120, 126, 129, 100, 41, 20, 16, 22, 18, 18, 17, 19, 16, 37, 13, 21,
	362, 166, 99, 78, 95, 88, 81, 70, 83, 284, 91, 187, 77, 68, 52, 68,
	59, 66, 61, 638, 71, 157, 50, 46, 69, 43, 11, 24, 13, 19, 10, 12,
	12, 20, 14, 9, 20, 20, 10, 10, 15, 15, 12, 12, 7, 19, 15, 14,
	13, 18, 35, 19, 17, 14, 8, 5, 15, 17, 9, 15, 14, 18, 8, 10,
	2173, 134, 157, 68, 188, 60, 170, 60, 194, 62, 175, 71, 148, 67, 167, 78,
	211, 67, 156, 69, 1674, 90, 174, 53, 147, 89, 181, 51, 174, 63, 163, 80,
	167, 94, 128, 122, 223, 153, 218, 77, 200, 110, 190, 73, 174, 69, 145, 66,
	277, 143, 141, 60, 136, 53, 180, 57, 142, 57, 158, 61, 166, 112, 152, 92,
	26, 22, 21, 28, 20, 26, 30, 21, 32, 27, 20, 17, 23, 21, 30, 22,
	22, 21, 27, 25, 17, 27, 23, 18, 39, 26, 15, 21, 12, 18, 18, 27,
	20, 18, 15, 19, 11, 17, 33, 12, 18, 15, 19, 18, 16, 26, 17, 18,
	9, 10, 25, 22, 22, 17, 20, 16, 6, 16, 15, 20, 14, 18, 24, 335,
	1517, // not used: the end-of-data symbol always weighs 1
};

namespace {
enum
{
	// The decoder holds at least 24 bits before each symbol and decodes three
	// symbols per 56-bit refill, so codes stay this short (the table's
	// longest is 15).
	MAX_CODE_LENGTH = 18,
	LEAF_MARKER = ~0u, // non-zero code length of a leaf before codes are assigned
};
} // namespace

CHuffmanCodec::CHuffmanCodec()
{
	mem_zero(m_aNodes, sizeof(m_aNodes));
	mem_zero(m_aDecodeLut, sizeof(m_aDecodeLut));
	mem_zero(m_aMultiLut, sizeof(m_aMultiLut));
	mem_zero(m_aEncode, sizeof(m_aEncode));
	m_NumNodes = 0;
	m_Root = 0;
	m_Ready = false;
}

void CHuffmanCodec::SetBits(int Node, unsigned Bits, unsigned Depth)
{
	CNode *pNode = &m_aNodes[Node];
	if(pNode->m_NumBits)
	{
		sys_assert(Depth <= MAX_CODE_LENGTH, "huffman code too long");
		pNode->m_Bits = Bits;
		pNode->m_NumBits = Depth;
		return;
	}
	sys_assert(Depth < MAX_CODE_LENGTH, "huffman code too long");
	SetBits(pNode->m_aLeafs[1], Bits | (1u << Depth), Depth + 1);
	SetBits(pNode->m_aLeafs[0], Bits, Depth + 1);
}

void CHuffmanCodec::ConstructTree(const unsigned *pFrequencies)
{
	struct CEntry
	{
		uint16_t m_Node;
		uint64_t m_Weight;
	};
	CEntry aList[MAX_SYMBOLS];

	for(int i = 0; i < MAX_SYMBOLS; i++)
	{
		m_aNodes[i].m_NumBits = LEAF_MARKER;
		m_aNodes[i].m_Symbol = (uint8_t)i;
		m_aNodes[i].m_aLeafs[0] = NO_NODE;
		m_aNodes[i].m_aLeafs[1] = NO_NODE;
		aList[i].m_Node = (uint16_t)i;
		aList[i].m_Weight = i == EOF_SYMBOL ? 1 : pFrequencies[i];
	}
	m_NumNodes = MAX_SYMBOLS;

	for(int NumLeft = MAX_SYMBOLS; NumLeft > 1; NumLeft--)
	{
		// Stable sort by descending weight: equal weights keep their order,
		// which the peers rely on to build the same tree.
		for(int Pass = NumLeft - 1; Pass > 0; Pass--)
		{
			bool Swapped = false;
			for(int i = 0; i < Pass; i++)
			{
				if(aList[i].m_Weight < aList[i + 1].m_Weight)
				{
					CEntry Tmp = aList[i];
					aList[i] = aList[i + 1];
					aList[i + 1] = Tmp;
					Swapped = true;
				}
			}
			if(!Swapped)
				break;
		}

		CNode *pNode = &m_aNodes[m_NumNodes];
		pNode->m_NumBits = 0;
		pNode->m_Symbol = 0;
		pNode->m_aLeafs[0] = aList[NumLeft - 1].m_Node; // the lightest
		pNode->m_aLeafs[1] = aList[NumLeft - 2].m_Node;
		aList[NumLeft - 2].m_Node = (uint16_t)m_NumNodes;
		aList[NumLeft - 2].m_Weight += aList[NumLeft - 1].m_Weight;
		m_NumNodes++;
	}
	m_Root = m_NumNodes - 1;
	SetBits(m_Root, 0, 0);
	static_assert(MAX_CODE_LENGTH < 24, "codes fit bits 0-23 of the encoder's entries");
	for(int i = 0; i < MAX_SYMBOLS; i++)
		m_aEncode[i] = m_aNodes[i].m_Bits | (m_aNodes[i].m_NumBits << 24);
}

void CHuffmanCodec::Init(const unsigned *pFrequencies)
{
	mem_zero(m_aNodes, sizeof(m_aNodes));
	ConstructTree(pFrequencies);

	for(int Value = 0; Value < LUTSIZE; Value++)
	{
		int Node = m_Root;
		for(int Bit = 0; Bit < LUTBITS; Bit++)
		{
			Node = m_aNodes[Node].m_aLeafs[(Value >> Bit) & 1];
			if(m_aNodes[Node].m_NumBits)
				break;
		}
		uint32_t Entry = (uint32_t)Node << 16;
		if(m_aNodes[Node].m_NumBits && Node != EOF_SYMBOL)
			Entry |= ((uint32_t)m_aNodes[Node].m_Symbol << 8) | m_aNodes[Node].m_NumBits;
		m_aDecodeLut[Value] = Entry;
	}

	static_assert(MULTI_LUTBITS < 32 && MULTI_MAX_SYMBOLS <= 3, "fits the entry");
	for(int Value = 0; Value < MULTI_LUTSIZE; Value++)
	{
		uint32_t Entry = 0;
		unsigned Used = 0;
		for(int Count = 0; Count < MULTI_MAX_SYMBOLS; Count++)
		{
			int Node = m_Root;
			unsigned Bit = Used;
			while(Bit < MULTI_LUTBITS && !m_aNodes[Node].m_NumBits)
				Node = m_aNodes[Node].m_aLeafs[(Value >> Bit++) & 1];
			if(!m_aNodes[Node].m_NumBits || Node == EOF_SYMBOL)
				break;
			Used = Bit;
			Entry = (Entry & ~0x7fu) | ((uint32_t)(Count + 1) << 5) | Used;
			Entry |= (uint32_t)m_aNodes[Node].m_Symbol << (8 + 8 * Count);
		}
		m_aMultiLut[Value] = Entry;
	}
	m_Ready = true;
}

int CHuffmanCodec::Compress(const void *pInput, int InputSize, void *pOutput, int OutputCapacity) const
{
	sys_assert(m_Ready, "huffman codec not initialised");
	if(OutputCapacity <= 0 || InputSize < 0)
		return -1;
	const unsigned char *pSrc = static_cast<const unsigned char *>(pInput);
	const unsigned char *pSrcEnd = pSrc + InputSize;
	unsigned char *pDst = static_cast<unsigned char *>(pOutput);
	unsigned char *pDstStart = pDst;
	// The last byte is kept for the final, partly filled byte, which is
	// always written; every byte before it must fit in front of it.
	unsigned char *pDstLimit = pDst + OutputCapacity - 1;

	uint64_t Bits = 0;
	int BitCount = 0;
	// Fast part, while 8 bytes of room remain: three codes go into the
	// accumulator (at most 7 + 3 * 18 bits), all 8 bytes are stored and the
	// output advances by the whole bytes among them. Bytes stored past that
	// lie inside the capacity and are overwritten by the next store or left
	// beyond the output's size.
	static_assert(7 + 3 * MAX_CODE_LENGTH <= 64, "three codes per store");
	while(pSrcEnd - pSrc >= 3 && pDstLimit - pDst >= 8)
	{
		const uint32_t Code0 = m_aEncode[pSrc[0]];
		const uint32_t Code1 = m_aEncode[pSrc[1]];
		const uint32_t Code2 = m_aEncode[pSrc[2]];
		pSrc += 3;
		Bits |= (uint64_t)(Code0 & 0xffffff) << BitCount;
		BitCount += (int)(Code0 >> 24);
		Bits |= (uint64_t)(Code1 & 0xffffff) << BitCount;
		BitCount += (int)(Code1 >> 24);
		Bits |= (uint64_t)(Code2 & 0xffffff) << BitCount;
		BitCount += (int)(Code2 >> 24);
		for(int i = 0; i < 8; i++)
			pDst[i] = (unsigned char)(Bits >> (8 * i));
		pDst += BitCount >> 3;
		Bits >>= BitCount & ~7;
		BitCount &= 7;
	}
	for(; pSrc != pSrcEnd; pSrc++)
	{
		const uint32_t Code = m_aEncode[*pSrc];
		Bits |= (uint64_t)(Code & 0xffffff) << BitCount;
		BitCount += (int)(Code >> 24);
		if(BitCount >= 32)
		{
			if(pDstLimit - pDst < 4)
				return -1;
			pDst[0] = (unsigned char)Bits;
			pDst[1] = (unsigned char)(Bits >> 8);
			pDst[2] = (unsigned char)(Bits >> 16);
			pDst[3] = (unsigned char)(Bits >> 24);
			pDst += 4;
			Bits >>= 32;
			BitCount -= 32;
		}
	}
	const CNode *pEof = &m_aNodes[EOF_SYMBOL];
	Bits |= (uint64_t)pEof->m_Bits << BitCount;
	BitCount += (int)pEof->m_NumBits;
	while(BitCount >= 8)
	{
		if(pDst == pDstLimit)
			return -1;
		*pDst++ = (unsigned char)Bits;
		Bits >>= 8;
		BitCount -= 8;
	}
	*pDst++ = (unsigned char)Bits;
	return (int)(pDst - pDstStart);
}

// Resolves one symbol from the held bits: the table first, then bit by bit
// for codes longer than the table. Returns the leaf, or null when the held
// bits ran out exactly inside a long code.
inline const CHuffmanCodec::CNode *CHuffmanCodec::DecodeSymbol(uint64_t &Bits, int &BitCount) const
{
	uint32_t Entry = m_aDecodeLut[Bits & (LUTSIZE - 1)];
	const CNode *pNode = &m_aNodes[Entry >> 16];
	if(pNode->m_NumBits)
	{
		Bits >>= pNode->m_NumBits;
		BitCount -= (int)pNode->m_NumBits;
		return pNode;
	}
	Bits >>= LUTBITS;
	BitCount -= LUTBITS;
	while(true)
	{
		pNode = &m_aNodes[pNode->m_aLeafs[Bits & 1]];
		BitCount--;
		Bits >>= 1;
		if(pNode->m_NumBits)
			return pNode;
		if(BitCount == 0)
			return nullptr;
	}
}

int CHuffmanCodec::Decompress(const void *pInput, int InputSize, void *pOutput, int OutputCapacity) const
{
	sys_assert(m_Ready, "huffman codec not initialised");
	if(InputSize < 0 || OutputCapacity < 0)
		return -1;
	const unsigned char *pSrc = static_cast<const unsigned char *>(pInput);
	const unsigned char *pSrcEnd = pSrc + InputSize;
	unsigned char *pDst = static_cast<unsigned char *>(pOutput);
	unsigned char *pDstStart = pDst;
	unsigned char *pDstEnd = pDst + OutputCapacity;
	const CNode *pEof = &m_aNodes[EOF_SYMBOL];

	uint64_t Bits = 0;
	int BitCount = 0;

	// Fast part, while a whole 64-bit word of input remains: one load fills
	// the accumulator to 56..63 bits, enough for three codes of up to 15
	// bits. The bytes loaded beyond the count sit exactly where the next
	// refill puts them again, so ORing them twice is harmless.
	static_assert(3 * MAX_CODE_LENGTH <= 56 && (int)MULTI_LUTBITS <= (int)MAX_CODE_LENGTH, "three lookups per refill");
	// Room for three lookups of up to three bytes each.
	while(pSrcEnd - pSrc >= 8 && pDstEnd - pDst >= 3 * MULTI_MAX_SYMBOLS)
	{
		uint64_t Word = (uint64_t)pSrc[0] | ((uint64_t)pSrc[1] << 8) | ((uint64_t)pSrc[2] << 16) | ((uint64_t)pSrc[3] << 24) |
				((uint64_t)pSrc[4] << 32) | ((uint64_t)pSrc[5] << 40) | ((uint64_t)pSrc[6] << 48) | ((uint64_t)pSrc[7] << 56);
		Bits |= Word << BitCount;
		pSrc += (63 - BitCount) >> 3;
		BitCount |= 56;

		for(int i = 0; i < 3; i++)
		{
			const uint32_t Multi = m_aMultiLut[Bits & (MULTI_LUTSIZE - 1)];
			if(Multi)
			{
				const unsigned Length = Multi & 0x1f;
				Bits >>= Length;
				BitCount -= (int)Length;
				// all three byte slots go out; the count says how many hold
				pDst[0] = (unsigned char)(Multi >> 8);
				pDst[1] = (unsigned char)(Multi >> 16);
				pDst[2] = (unsigned char)(Multi >> 24);
				pDst += (Multi >> 5) & 3;
				continue;
			}
			uint32_t Entry = m_aDecodeLut[Bits & (LUTSIZE - 1)];
			unsigned Length = Entry & 0xff;
			if(Length)
			{
				Bits >>= Length;
				BitCount -= (int)Length;
				*pDst++ = (unsigned char)(Entry >> 8);
				continue;
			}
			const CNode *pNode = DecodeSymbol(Bits, BitCount); // cannot run out here
			if(pNode == pEof)
				return (int)(pDst - pDstStart);
			*pDst++ = pNode->m_Symbol;
		}
	}

	// The rest, as the format describes it: refill to at least 24 bits while
	// input remains; bits past the end of the input read as zeros (a held
	// count below zero means those are in use). Every symbol takes at least
	// one bit and every symbol but the end marker an output byte, so a
	// stream without an end marker stops once the output is full.
	while(true)
	{
		while(BitCount < 24 && pSrc != pSrcEnd)
		{
			Bits |= (uint64_t)(*pSrc++) << BitCount;
			BitCount += 8;
		}
		const CNode *pNode = DecodeSymbol(Bits, BitCount);
		if(!pNode)
			return -1;
		if(pNode == pEof)
			break;
		if(pDst == pDstEnd)
			return -1;
		*pDst++ = pNode->m_Symbol;
	}
	return (int)(pDst - pDstStart);
}

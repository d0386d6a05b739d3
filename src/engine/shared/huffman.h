// Static Huffman code of the game protocol, built once from a fixed frequency
// table. Codes are emitted least significant bit first, one tree level per bit.
#ifndef ENGINE_SHARED_HUFFMAN_H
#define ENGINE_SHARED_HUFFMAN_H

#include <cstdint>

class CHuffmanCodec
{
public:
	enum
	{
		EOF_SYMBOL = 256, // ends every coded stream
		MAX_SYMBOLS = EOF_SYMBOL + 1,
		MAX_NODES = MAX_SYMBOLS * 2 - 1, // a full binary tree over the symbols
		LUTBITS = 10, // input bits resolved by one table lookup
		LUTSIZE = 1 << LUTBITS,
		MULTI_LUTBITS = 11, // input bits one lookup of the fast decoder resolves
		MULTI_LUTSIZE = 1 << MULTI_LUTBITS,
		MULTI_MAX_SYMBOLS = 3, // bytes one such lookup yields at most
		NO_NODE = 0xffff,
	};

	// The weights of bytes 0..255 (entry 256 is ignored: end of data weighs 1).
	static const unsigned ms_aFrequencies[MAX_SYMBOLS];

	CHuffmanCodec();
	void Init(const unsigned *pFrequencies = ms_aFrequencies);
	bool IsReady() const { return m_Ready; }

	// Both return the output size, or -1 when the output does not fit (or the
	// input is no valid coded stream). Neither reads past the input nor writes
	// past the capacity.
	int Compress(const void *pInput, int InputSize, void *pOutput, int OutputCapacity) const;
	int Decompress(const void *pInput, int InputSize, void *pOutput, int OutputCapacity) const;

	// Code of one symbol, for tests and tools.
	unsigned CodeBits(int Symbol) const { return m_aNodes[Symbol].m_Bits; }
	unsigned CodeLength(int Symbol) const { return m_aNodes[Symbol].m_NumBits; }

private:
	struct CNode
	{
		unsigned m_Bits;
		unsigned m_NumBits; // 0 marks an inner node
		uint16_t m_aLeafs[2]; // child 0 and child 1
		uint8_t m_Symbol;
	};

	CNode m_aNodes[MAX_NODES];
	// Per value of the next LUTBITS input bits: the node reached (bits 16-31)
	// and, when that is the leaf of a byte, its code length (bits 0-7) and the
	// byte (bits 8-15). The length is 0 for an inner node and for the
	// end-of-data leaf, which take the slower path through the node.
	uint32_t m_aDecodeLut[LUTSIZE];
	// The fast decoder's table: per value of the next MULTI_LUTBITS input
	// bits, the bytes whose whole codes lie in them (up to three; bits 8-31,
	// the first lowest), their count (bits 5-6) and their summed code length
	// (bits 0-4). 0 when the first code is longer or is the end of data.
	uint32_t m_aMultiLut[MULTI_LUTSIZE];
	// The encoder's table: per symbol its code (bits 0-23) and length (bits 24-31).
	uint32_t m_aEncode[MAX_SYMBOLS];
	int m_NumNodes;
	int m_Root;
	bool m_Ready;

	void SetBits(int Node, unsigned Bits, unsigned Depth);
	const CNode *DecodeSymbol(uint64_t &Bits, int &BitCount) const;
	void ConstructTree(const unsigned *pFrequencies);
};

#endif

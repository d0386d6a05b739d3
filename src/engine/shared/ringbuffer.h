// First-in-first-out store of variable-sized blocks in a fixed area, used for
// the resend entries of a connection. It never discards old entries to make
// room: when the next block does not fit, allocation fails.
//
// The area is a sequence of blocks, each a 16-byte header (previous, next,
// free flag, size) and the user data; sizes are multiples of 16 and include
// the header. Blocks are linked by offsets so the header stays 16 bytes on
// every platform, which keeps the byte budget exact.
#ifndef ENGINE_SHARED_RINGBUFFER_H
#define ENGINE_SHARED_RINGBUFFER_H

#include <cstdint>

class CRingBufferBase
{
public:
	enum
	{
		BLOCK_HEADER_SIZE = 16,
		BLOCK_ALIGNMENT = 16,
	};

	// Data of the oldest entry, or null when empty.
	void *First();
	// Data of the entry after pCurrent in queueing order, or null.
	void *Next(void *pCurrent);
	void *Allocate(int Size);
	// Frees the oldest entry; false when there is none.
	bool PopFirst();
	bool IsEmpty();

protected:
	void Init(void *pMemory, int Size);

private:
	struct CBlock
	{
		int32_t m_Prev; // offsets into the area, -1 for none
		int32_t m_Next;
		int32_t m_Free;
		int32_t m_Size;
	};
	static_assert(sizeof(CBlock) == BLOCK_HEADER_SIZE);

	unsigned char *m_pMemory;
	int m_Size;
	int32_t m_First;
	int32_t m_Last;
	int32_t m_Produce;
	int32_t m_Consume;

	CBlock *Block(int32_t Offset) { return reinterpret_cast<CBlock *>(m_pMemory + Offset); }
	int32_t OffsetOf(const CBlock *pBlock) const { return (int32_t)(reinterpret_cast<const unsigned char *>(pBlock) - m_pMemory); }
	int32_t NextWrapped(int32_t Offset) { return Block(Offset)->m_Next >= 0 ? Block(Offset)->m_Next : m_First; }
	int32_t MergeBack(int32_t Offset);
};

template<int SIZE>
class CStaticRingBuffer : public CRingBufferBase
{
	static_assert(SIZE % BLOCK_ALIGNMENT == 0, "the area holds whole blocks");
	alignas(BLOCK_ALIGNMENT) unsigned char m_aBuffer[SIZE];

public:
	CStaticRingBuffer() { Reset(); }
	CStaticRingBuffer(const CStaticRingBuffer &) = delete;
	CStaticRingBuffer &operator=(const CStaticRingBuffer &) = delete;
	void Reset() { Init(m_aBuffer, SIZE); }
};

#endif

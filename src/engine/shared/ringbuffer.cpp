/*
 * Queues variable-sized blocks in one area that a chain of offsets covers from start to end.
 * Allocate takes the block at the produce position, or the first block if that one does not fit,
 * and splits off what it does not need. PopFirst frees the block at the consume position and
 * merges free neighbours, so space comes back in queueing order. Init must run before anything
 * else, and all calls share the two positions without locking.
 */
#include "ringbuffer.h"

#include <base/system.h>

void CRingBufferBase::Init(void *pMemory, int Size)
{
	sys_assert(Size >= BLOCK_HEADER_SIZE && Size % BLOCK_ALIGNMENT == 0, "ring buffer size");
	m_pMemory = static_cast<unsigned char *>(pMemory);
	m_Size = Size;
	CBlock *pBlock = Block(0);
	pBlock->m_Prev = -1;
	pBlock->m_Next = -1;
	pBlock->m_Free = 1;
	pBlock->m_Size = Size;
	m_First = 0;
	m_Last = 0;
	m_Produce = 0;
	m_Consume = 0;
}

// Merges a free block into a free predecessor and returns the block that
// now covers it; the produce position follows a block that merges away.
int32_t CRingBufferBase::MergeBack(int32_t Offset)
{
	CBlock *pBlock = Block(Offset);
	if(!pBlock->m_Free || pBlock->m_Prev < 0)
		return Offset;
	CBlock *pPrev = Block(pBlock->m_Prev);
	if(!pPrev->m_Free)
		return Offset;

	int32_t PrevOffset = pBlock->m_Prev;
	pPrev->m_Size += pBlock->m_Size;
	pPrev->m_Next = pBlock->m_Next;
	if(pBlock->m_Next >= 0)
		Block(pBlock->m_Next)->m_Prev = PrevOffset;
	else
		m_Last = PrevOffset;
	if(m_Produce == Offset)
		m_Produce = PrevOffset;
	// The header at Offset has left the chain, so the consume position must not stay on it either.
	if(m_Consume == Offset)
		m_Consume = PrevOffset;
	return PrevOffset;
}

void *CRingBufferBase::Allocate(int Size)
{
	if(Size < 0)
		return nullptr;
	// Adds the header and rounds up to 16: for 20 bytes, 20 + 16 + 15 = 51 becomes 48.
	int WantedSize = (Size + BLOCK_HEADER_SIZE + BLOCK_ALIGNMENT - 1) & ~(BLOCK_ALIGNMENT - 1);
	if(WantedSize > m_Size)
		return nullptr;

	int32_t Chosen = -1;
	CBlock *pProduce = Block(m_Produce);
	if(pProduce->m_Free && pProduce->m_Size >= WantedSize)
		Chosen = m_Produce;
	else
	{
		// Wrap around to the start of the area when it has been freed.
		CBlock *pFirst = Block(m_First);
		if(pFirst->m_Free && pFirst->m_Size >= WantedSize)
			Chosen = m_First;
	}
	if(Chosen < 0)
		return nullptr;

	CBlock *pBlock = Block(Chosen);
	// Splits only when the rest exceeds a bare header. A 64-byte block wanted for 48 bytes is
	// handed out whole, and its size stays 64.
	if(pBlock->m_Size > WantedSize + BLOCK_HEADER_SIZE)
	{
		int32_t RestOffset = Chosen + WantedSize;
		CBlock *pRest = Block(RestOffset);
		pRest->m_Prev = Chosen;
		pRest->m_Next = pBlock->m_Next;
		pRest->m_Free = 1;
		pRest->m_Size = pBlock->m_Size - WantedSize;
		if(pRest->m_Next >= 0)
			Block(pRest->m_Next)->m_Prev = RestOffset;
		else
			m_Last = RestOffset;
		pBlock->m_Next = RestOffset;
		pBlock->m_Size = WantedSize;
	}
	// Must follow the split, so that the position lands on the rest just cut off; without a split
	// it is the next block, or the first after the last.
	m_Produce = NextWrapped(Chosen);
	pBlock->m_Free = 0;
	return pBlock + 1;
}

bool CRingBufferBase::PopFirst()
{
	if(Block(m_Consume)->m_Free)
		return false;
	Block(m_Consume)->m_Free = 1;
	m_Consume = MergeBack(m_Consume);

	// Skip the free blocks up to the next entry or the produce position.
	while(true)
	{
		m_Consume = NextWrapped(m_Consume);
		// The produce position ends the walk once the last entry is gone; the consume position
		// then rests on a free block, which First reports as empty.
		if(m_Consume == m_Produce || !Block(m_Consume)->m_Free)
			break;
		m_Consume = MergeBack(m_Consume);
	}
	m_Consume = MergeBack(m_Consume);
	return true;
}

void *CRingBufferBase::First()
{
	CBlock *pBlock = Block(m_Consume);
	if(pBlock->m_Free)
		return nullptr;
	return pBlock + 1;
}

void *CRingBufferBase::Next(void *pCurrent)
{
	// The header lies directly before the data, so pCurrent must be a pointer handed out here
	// whose entry has not been popped.
	int32_t Offset = OffsetOf(static_cast<CBlock *>(pCurrent) - 1);
	while(true)
	{
		Offset = NextWrapped(Offset);
		// In a full ring the produce position is the oldest entry, so the walk still ends after
		// one round.
		if(Offset == m_Produce)
			return nullptr;
		if(!Block(Offset)->m_Free)
			return Block(Offset) + 1;
	}
}

bool CRingBufferBase::IsEmpty() { return First() == nullptr; }

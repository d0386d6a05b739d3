/*
 * Collects items in two separate arrays, their offsets and their keyed data, then joins them into
 * one flat snapshot. NewItem appends and returns storage for the caller to fill, which must happen
 * before Finish copies it out. Finish leaves the builder unchanged; Init starts the next snapshot
 * by resetting the counts, and the storage is then reused under pointers handed out earlier.
 */
#include "snapshot_builder.h"

#include <base/system.h>

static_assert(SNAPSHOT_MAX_SIZE <= 65536, "item offsets and sizes must fit the 16-bit fields of the delta and the size table");

void CSnapshotBuilder::Init()
{
	m_DataSize = 0;
	m_NumItems = 0;
}

// Both limits are strict: item data ends at 65532 bytes at most, and the 1024th item is refused. A
// key already present is not looked for, so a duplicate is appended and lookups keep finding the
// first.
void *CSnapshotBuilder::NewItem(int Type, int ID, int Size)
{
	sys_assert(Type >= 0 && Type <= 0xFFFF, "incorrect type");
	sys_assert(ID >= 0 && ID <= 0xFFFF, "incorrect id");
	sys_assert(Size >= 0 && Size % 4 == 0, "incorrect size");
	sys_assert(m_DataSize < SNAPSHOT_MAX_SIZE, "too much data");
	sys_assert(m_NumItems < CSnapshot::MAX_ITEMS, "too many items");
	// written this way round so that a huge Size cannot overflow the sum
	if(Size >= SNAPSHOT_MAX_SIZE - m_DataSize - (int)sizeof(CSnapshotItem) || m_NumItems + 1 >= CSnapshot::MAX_ITEMS)
		return nullptr;

	CSnapshotItem *pItem = reinterpret_cast<CSnapshotItem *>(m_aData + m_DataSize);
	mem_zero(pItem, sizeof(CSnapshotItem) + Size);
	pItem->m_Key = CSnapshot::MakeKey(Type, ID);
	m_aOffsets[m_NumItems] = m_DataSize;
	m_DataSize += (int)sizeof(CSnapshotItem) + Size;
	m_NumItems++;
	return pItem->Data();
}

int CSnapshotBuilder::GetItemIndex(int Key) const
{
	for(int i = 0; i < m_NumItems; i++)
		if(reinterpret_cast<const CSnapshotItem *>(m_aData + m_aOffsets[i])->Key() == Key)
			return i;
	return -1;
}

int CSnapshotBuilder::GetItemSize(int Index) const
{
	// The last item has no next offset and ends at the data size: offsets 0 and 12 with 20 bytes
	// give sizes 8 and 4.
	const int End = Index == m_NumItems - 1 ? m_DataSize : m_aOffsets[Index + 1];
	return End - m_aOffsets[Index] - (int)sizeof(CSnapshotItem);
}

void *CSnapshotBuilder::GetItemData(int Key)
{
	const int Index = GetItemIndex(Key);
	if(Index < 0)
		return nullptr;
	return reinterpret_cast<CSnapshotItem *>(m_aData + m_aOffsets[Index])->Data();
}

int CSnapshotBuilder::Finish(void *pSnapData) const
{
	CSnapshot *pSnap = static_cast<CSnapshot *>(pSnapData);
	pSnap->m_DataSize = m_DataSize;
	pSnap->m_NumItems = m_NumItems;
	int *pOffsets = reinterpret_cast<int *>(pSnap + 1);
	mem_copy(pOffsets, m_aOffsets, m_NumItems * sizeof(int));
	// The data goes right behind the offsets in use, not behind a full table, which is where
	// DataStart looks for it.
	mem_copy(pOffsets + m_NumItems, m_aData, m_DataSize);
	return pSnap->TotalSize();
}

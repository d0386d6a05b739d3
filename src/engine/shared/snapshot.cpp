/*
 * Searches, sums and checks flat snapshots, reaching items through the offset table behind the
 * header. GetItemIndex returns the first match when a key occurs twice. Empty hands every caller
 * the same static object, a bare 8-byte header.
 */
#include "snapshot.h"

int CSnapshot::GetItemIndex(int Key) const
{
	for(int i = 0; i < m_NumItems; i++)
		if(GetItem(i)->Key() == Key)
			return i;
	return -1;
}

int CSnapshot::Crc() const
{
	// Unsigned, because overflow of a signed sum would be undefined.
	unsigned Sum = 0;
	for(int i = 0; i < m_NumItems; i++)
	{
		const CSnapshotItem *pItem = GetItem(i);
		const int NumInts = GetItemSize(i) / 4;
		for(int b = 0; b < NumInts; b++)
			Sum += (unsigned)pItem->Data()[b];
	}
	return (int)Sum;
}

const CSnapshot *CSnapshot::Empty()
{
	static const CSnapshot s_Empty = [] {
		CSnapshot Snap;
		Snap.m_DataSize = 0;
		Snap.m_NumItems = 0;
		return Snap;
	}();
	return &s_Empty;
}

bool CSnapshot::IsSound(const void *pData, int Size)
{
	if(Size < HEADER_SIZE || Size % 4 != 0)
		return false;
	const int *pInts = static_cast<const int *>(pData);
	const int DataSize = pInts[0];
	const int NumItems = pInts[1];
	// Bounding both counts first keeps the sum below from overflowing.
	if(NumItems < 0 || NumItems >= MAX_ITEMS || DataSize < 0 || DataSize >= SNAPSHOT_MAX_SIZE || DataSize % 4 != 0)
		return false;
	// The size must match exactly: 2 items with 16 data bytes need 8 + 8 + 16 = 32.
	if(HEADER_SIZE + 4 * NumItems + DataSize != Size)
		return false;
	const int *pOffsets = pInts + 2;
	const int *pItemData = pOffsets + NumItems;
	for(int i = 0; i < NumItems; i++)
	{
		const int End = i + 1 < NumItems ? pOffsets[i + 1] : DataSize;
		if(pOffsets[i] % 4 != 0 || (i == 0 && pOffsets[i] != 0) || pOffsets[i] < 0 || End - pOffsets[i] < (int)sizeof(CSnapshotItem))
			return false;
		// a negative key has a type the builder refuses when the snapshot
		// becomes a delta base
		if(pItemData[pOffsets[i] / 4] < 0)
			return false;
	}
	return true;
}

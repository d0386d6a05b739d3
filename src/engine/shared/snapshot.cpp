#include "snapshot.h"

const CSnapshotItem *CSnapshot::GetItem(int Index) const
{
	return reinterpret_cast<const CSnapshotItem *>(DataStart() + Offsets()[Index]);
}

int CSnapshot::GetItemSize(int Index) const
{
	const int End = Index == m_NumItems - 1 ? m_DataSize : Offsets()[Index + 1];
	return End - Offsets()[Index] - (int)sizeof(CSnapshotItem);
}

int CSnapshot::GetItemIndex(int Key) const
{
	for(int i = 0; i < m_NumItems; i++)
		if(GetItem(i)->Key() == Key)
			return i;
	return -1;
}

int CSnapshot::Crc() const
{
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

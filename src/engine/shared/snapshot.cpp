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

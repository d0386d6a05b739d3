#include "snapshot_delta.h"

#include <base/system.h>

namespace {

// The items of the delta base by key, built in one forward pass: chains through
// fixed arrays (no bucket can overflow) on a multiplicative hash of the whole
// key, and per item the index of the first item with its key, so that a
// duplicate key resolves to the first as a linear search would.
class CBaseIndex
{
public:
	void Build(const CSnapshot *pSnap)
	{
		sys_assert(pSnap->ItemCount() <= CSnapshot::MAX_ITEMS, "too many items");
		for(short &Head : m_aHead)
			Head = -1;
		const int NumItems = pSnap->ItemCount();
		for(int i = 0; i < NumItems; i++)
		{
			const int Key = pSnap->GetItem(i)->Key();
			m_aKey[i] = Key;
			const unsigned Bucket = Hash(Key);
			const int First = FindIn(Bucket, Key);
			if(First >= 0)
			{
				m_aFirst[i] = (short)First;
				continue;
			}
			m_aFirst[i] = (short)i;
			m_aNext[i] = m_aHead[Bucket];
			m_aHead[Bucket] = (short)i;
		}
	}

	// Index of the first item with that key, or -1.
	int Find(int Key) const { return FindIn(Hash(Key), Key); }
	int Key(int Index) const { return m_aKey[Index]; }
	// Whether the item is the first of its key.
	bool IsFirst(int Index) const { return m_aFirst[Index] == Index; }
	int First(int Index) const { return m_aFirst[Index]; }

private:
	static unsigned Hash(int Key) { return ((unsigned)Key * 2654435761u) >> (32 - BUCKET_BITS); }
	int FindIn(unsigned Bucket, int Key) const
	{
		// only first items are chained
		for(int i = m_aHead[Bucket]; i >= 0; i = m_aNext[i])
			if(m_aKey[i] == Key)
				return i;
		return -1;
	}

	enum
	{
		BUCKET_BITS = 10,
	};
	short m_aHead[1 << BUCKET_BITS];
	short m_aNext[CSnapshot::MAX_ITEMS];
	short m_aFirst[CSnapshot::MAX_ITEMS];
	int m_aKey[CSnapshot::MAX_ITEMS];
};

} // namespace

static_assert(CSnapshot::MAX_ITEMS <= 32767, "item indices are kept in shorts");

CSnapshotDelta::CSnapshotDelta()
{
	mem_zero(m_aItemSizes, sizeof(m_aItemSizes));
	mem_zero(&m_Empty, sizeof(m_Empty));
}

void CSnapshotDelta::SetStaticSize(int Type, int Size)
{
	sys_assert(Type >= 0 && Type < CSnapshot::MAX_TYPES, "incorrect type");
	sys_assert(Size >= 0 && Size < SNAPSHOT_MAX_SIZE && Size % 4 == 0, "incorrect size");
	m_aItemSizes[Type] = (unsigned short)Size;
}

int CSnapshotDelta::StaticSize(int Type) const
{
	// types beyond the table have no static size and always carry a size field
	if(Type < 0 || Type >= CSnapshot::MAX_TYPES)
		return 0;
	return m_aItemSizes[Type];
}

int CSnapshotDelta::CreateDelta(const CSnapshot *pFrom, const CSnapshot *pTo, void *pDstData, int *pToCrc) const
{
	unsigned Crc = 0;
	CSnapshotDeltaData *pDelta = static_cast<CSnapshotDeltaData *>(pDstData);
	int *pData = reinterpret_cast<int *>(pDelta + 1);
	pDelta->m_NumDeletedItems = 0;
	pDelta->m_NumUpdateItems = 0;
	pDelta->m_NumTempItems = 0;

	// Items mostly keep their order from one snapshot to the next: walk both
	// in step and ask the index only where the keys part. A step match stands
	// only for the first base item of its key, so the result is that of a
	// search for the first equal key.
	CBaseIndex Index;
	Index.Build(pFrom);
	const int NumFrom = pFrom->ItemCount();
	const int NumItems = pTo->ItemCount();
	int aPastIndices[CSnapshot::MAX_ITEMS];
	bool aKept[CSnapshot::MAX_ITEMS]; // per first base item of a key: the key is in pTo
	for(int i = 0; i < NumFrom; i++)
		aKept[i] = false;
	int Next = 0;
	for(int i = 0; i < NumItems; i++)
	{
		const int Key = pTo->GetItem(i)->Key();
		int Past;
		if(Next < NumFrom && Index.Key(Next) == Key && Index.IsFirst(Next))
			Past = Next;
		else
			Past = Index.Find(Key);
		aPastIndices[i] = Past;
		if(Past >= 0)
		{
			aKept[Past] = true;
			Next = Past + 1;
		}
	}

	// a base item is gone when no item of pTo has its key, in base order
	for(int i = 0; i < NumFrom; i++)
	{
		if(!aKept[Index.First(i)])
		{
			*pData++ = Index.Key(i);
			pDelta->m_NumDeletedItems++;
		}
	}

	for(int i = 0; i < NumItems; i++)
	{
		const CSnapshotItem *pCurItem = pTo->GetItem(i);
		const int ItemSize = pTo->GetItemSize(i);
		const int NumInts = ItemSize / 4;
		int PastIndex = aPastIndices[i];
		// an item cannot change its size under the same key; send it whole
		// rather than diff against data that is not there
		if(PastIndex >= 0 && pFrom->GetItemSize(PastIndex) != ItemSize)
			PastIndex = -1;

		int *pItemStart = pData;
		*pData++ = pCurItem->Type();
		*pData++ = pCurItem->ID();
		if(!StaticSize(pCurItem->Type()))
			*pData++ = NumInts;

		const int *pCur = pCurItem->Data();
		if(PastIndex >= 0)
		{
			const int *pPast = pFrom->GetItem(PastIndex)->Data();
			unsigned Changed = 0;
			for(int k = 0; k < NumInts; k++)
			{
				const unsigned Diff = (unsigned)pCur[k] - (unsigned)pPast[k];
				pData[k] = (int)Diff;
				Changed |= Diff;
				Crc += (unsigned)pCur[k];
			}
			if(!Changed)
			{
				pData = pItemStart;
				continue;
			}
		}
		else
		{
			for(int k = 0; k < NumInts; k++)
			{
				pData[k] = pCur[k];
				Crc += (unsigned)pCur[k];
			}
		}
		pData += NumInts;
		pDelta->m_NumUpdateItems++;
	}
	if(pToCrc)
		*pToCrc = (int)Crc;

	if(!pDelta->m_NumDeletedItems && !pDelta->m_NumUpdateItems)
		return 0;
	return (int)((pData - reinterpret_cast<int *>(pDstData)) * sizeof(int));
}

int CSnapshotDelta::UnpackDelta(const CSnapshot *pFrom, CSnapshot *pTo, const void *pDelta, int DataSize)
{
	if(DataSize < HEADER_INTS * 4)
		return UNPACK_ERR_ITEMS;
	const int *pData = static_cast<const int *>(pDelta);
	const int *pEnd = pData + DataSize / 4;
	const CSnapshotDeltaData *pHeader = static_cast<const CSnapshotDeltaData *>(pDelta);
	const int NumDeleted = pHeader->m_NumDeletedItems;
	const int NumUpdates = pHeader->m_NumUpdateItems;
	pData += HEADER_INTS;

	if(NumDeleted < 0 || NumDeleted > pEnd - pData || NumUpdates < 0)
		return UNPACK_ERR_ITEMS;
	const int *pDeleted = pData;
	pData += NumDeleted;

	m_Builder.Init();
	for(int i = 0; i < pFrom->ItemCount(); i++)
	{
		const CSnapshotItem *pFromItem = pFrom->GetItem(i);
		bool Keep = true;
		for(int d = 0; d < NumDeleted; d++)
		{
			if(pDeleted[d] == pFromItem->Key())
			{
				Keep = false;
				break;
			}
		}
		if(!Keep)
			continue;
		const int ItemSize = pFrom->GetItemSize(i);
		void *pCopy = m_Builder.NewItem(pFromItem->Type(), pFromItem->ID(), ItemSize);
		if(!pCopy)
			return UNPACK_ERR_FULL;
		mem_copy(pCopy, pFromItem->Data(), ItemSize);
	}

	for(int i = 0; i < NumUpdates; i++)
	{
		if(pEnd - pData < 2)
			return UNPACK_ERR_ITEMS;
		const int Type = *pData++;
		const int ID = *pData++;
		if(Type < 0 || Type >= CSnapshot::MAX_TYPES || ID < 0 || ID > 0xFFFF)
			return UNPACK_ERR_ITEMS;

		int NumInts;
		if(m_aItemSizes[Type])
			NumInts = m_aItemSizes[Type] / 4;
		else
		{
			if(pEnd - pData < 1)
				return UNPACK_ERR_SIZE;
			NumInts = *pData++;
		}
		// compared in ints so that a huge size cannot overflow
		if(NumInts < 0 || NumInts > pEnd - pData)
			return UNPACK_ERR_DATA;
		const int ItemSize = NumInts * 4;

		const int Key = CSnapshot::MakeKey(Type, ID);
		int *pNewData;
		const int BuiltIndex = m_Builder.GetItemIndex(Key);
		if(BuiltIndex >= 0)
		{
			// the old copy or an earlier entry of this delta fixed the size
			if(m_Builder.GetItemSize(BuiltIndex) != ItemSize)
				return UNPACK_ERR_DATA;
			pNewData = static_cast<int *>(m_Builder.GetItemData(Key));
		}
		else
		{
			pNewData = static_cast<int *>(m_Builder.NewItem(Type, ID, ItemSize));
			if(!pNewData)
				return UNPACK_ERR_FULL;
		}

		const int FromIndex = pFrom->GetItemIndex(Key);
		if(FromIndex >= 0)
		{
			if(pFrom->GetItemSize(FromIndex) != ItemSize)
				return UNPACK_ERR_DATA;
			const int *pPast = pFrom->GetItem(FromIndex)->Data();
			for(int k = 0; k < NumInts; k++)
				pNewData[k] = (int)((unsigned)pPast[k] + (unsigned)pData[k]);
		}
		else
			mem_copy(pNewData, pData, ItemSize);
		pData += NumInts;
	}

	return m_Builder.Finish(pTo);
}

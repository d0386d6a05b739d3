/*
 * Keeps snapshots in a fixed set of slots searched one by one, where tick -1 marks a free slot.
 * Clearing resets only the ticks, so the buffers stay allocated for the next Store.
 */
#include "snapshot_store.h"

#include <base/system.h>

CSnapshotStore::CSnapshotStore(int NumSlots) :
	m_vSlots((size_t)NumSlots)
{
	sys_assert(NumSlots > 0, "a snapshot store needs a slot");
}

void CSnapshotStore::Clear()
{
	for(CSlot &Slot : m_vSlots)
		Slot.m_Tick = -1;
}

const CSnapshot *CSnapshotStore::Find(int Tick) const
{
	if(Tick < 0)
		return nullptr;
	for(const CSlot &Slot : m_vSlots)
		if(Slot.m_Tick == Tick)
			return reinterpret_cast<const CSnapshot *>(Slot.m_vData.data());
	return nullptr;
}

const CSnapshot *CSnapshotStore::Store(int Tick, const CSnapshot *pSnap)
{
	CSlot *pVictim = nullptr;
	for(CSlot &Slot : m_vSlots)
	{
		if(Slot.m_Tick == Tick)
		{
			pVictim = &Slot;
			break;
		}
		// Without a slot of the same tick, a free one wins, then the lowest tick: with 8, 5 and 9
		// stored, 12 replaces 5.
		if(!pVictim || (pVictim->m_Tick >= 0 && (Slot.m_Tick < 0 || Slot.m_Tick < pVictim->m_Tick)))
			pVictim = &Slot;
	}
	const int *pInts = reinterpret_cast<const int *>(pSnap);
	const size_t NumInts = (size_t)pSnap->TotalSize() / 4;
	// A vector must not be assigned from its own elements, so only the tick changes.
	if(pInts == pVictim->m_vData.data())
	{
		// the base of an empty delta may be the very slot that makes room
		pVictim->m_Tick = Tick;
		return pSnap;
	}
	pVictim->m_vData.assign(pInts, pInts + NumInts);
	pVictim->m_Tick = Tick;
	return reinterpret_cast<const CSnapshot *>(pVictim->m_vData.data());
}

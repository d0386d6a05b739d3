/*
 * Keeps snapshots in a doubly linked list with the newest at the tail, plus an array of slots that
 * finds a holder by its tick without a walk. Add and Append both go through Link, which gets
 * memory from Take and fills the slot; PurgeUntil hands old holders to Release, which clears the
 * slot and parks or frees the memory. Ticks have to be added in ascending order, because purging
 * stops at the first one that is recent enough.
 */
#include "snapshot_storage.h"

#include <base/system.h>

void CSnapshotStorage::Release(CHolder *pHolder)
{
	// The slot may already belong to a later holder, so it is cleared only when it still points
	// here; otherwise Find would miss that later one. The caller unlinks the holder from the list.
	CHolder *&pSlot = m_apByTick[(unsigned)pHolder->m_Tick % TICK_SLOTS];
	if(pSlot == pHolder)
		pSlot = nullptr;
	if(m_NumSpares < m_MaxSpares)
	{
		pHolder->m_pNext = m_pSpares;
		m_pSpares = pHolder;
		m_NumSpares++;
	}
	else
		mem_free(pHolder);
}

CSnapshotStorage::CHolder *CSnapshotStorage::Take(unsigned Capacity)
{
	// First fit. ppSpare points at the link that leads to the spare, so the head and the middle of
	// the chain are unlinked the same way.
	for(CHolder **ppSpare = &m_pSpares; *ppSpare; ppSpare = &(*ppSpare)->m_pNext)
	{
		CHolder *pSpare = *ppSpare;
		if((unsigned)pSpare->m_Capacity < Capacity)
			continue;
		*ppSpare = pSpare->m_pNext;
		m_NumSpares--;
		return pSpare;
	}
	// a spare too small for this one likely is for the next ones too
	if(m_pSpares)
	{
		CHolder *pSmall = m_pSpares;
		m_pSpares = pSmall->m_pNext;
		m_NumSpares--;
		mem_free(pSmall);
	}
	// Rounds up to whole steps: 300 bytes become 384, and the holder can later serve a slightly
	// larger snapshot.
	if(m_MaxSpares > 0)
		Capacity = (Capacity + CAPACITY_STEP - 1) / CAPACITY_STEP * CAPACITY_STEP;
	CHolder *pHolder = static_cast<CHolder *>(mem_alloc(sizeof(CHolder) + Capacity, alignof(CHolder)));
	sys_assert(pHolder != nullptr, "out of memory");
	pHolder->m_Capacity = (int)Capacity;
	return pHolder;
}

void CSnapshotStorage::PurgeAll()
{
	CHolder *pHolder = m_pFirst;
	while(pHolder)
	{
		CHolder *pNext = pHolder->m_pNext;
		mem_free(pHolder);
		pHolder = pNext;
	}
	while(m_pSpares)
	{
		CHolder *pNext = m_pSpares->m_pNext;
		mem_free(m_pSpares);
		m_pSpares = pNext;
	}
	m_NumSpares = 0;
	m_pFirst = nullptr;
	m_pLast = nullptr;
	for(CHolder *&pSlot : m_apByTick)
		pSlot = nullptr;
	m_SlotsExact = true;
}

void CSnapshotStorage::PurgeUntil(int Tick)
{
	while(m_pFirst && m_pFirst->m_Tick < Tick)
	{
		CHolder *pNext = m_pFirst->m_pNext;
		Release(m_pFirst);
		m_pFirst = pNext;
	}
	if(m_pFirst)
		m_pFirst->m_pPrev = nullptr;
	else
	{
		m_pLast = nullptr;
		// Every slot was cleared with its holder, so look-ups can use the slots again.
		m_SlotsExact = true;
	}
}

void CSnapshotStorage::Add(int Tick, int64_t Tagtime, int DataSize, const void *pData, bool CreateAlt)
{
	CHolder *pHolder = Link(Tick, Tagtime, DataSize, CreateAlt);
	mem_copy(pHolder->m_pSnap, pData, DataSize);
	if(pHolder->m_pAltSnap)
		mem_copy(pHolder->m_pAltSnap, pData, DataSize);
}

CSnapshot *CSnapshotStorage::Append(int Tick, int64_t Tagtime, int DataSize)
{
	return Link(Tick, Tagtime, DataSize, false)->m_pSnap;
}

CSnapshotStorage::CHolder *CSnapshotStorage::Link(int Tick, int64_t Tagtime, int DataSize, bool CreateAlt)
{
	sys_assert(DataSize >= (int)CSnapshot::HEADER_SIZE && DataSize <= (int)CSnapshot::MAX_TOTAL_SIZE, "incorrect size");
	const unsigned Copies = CreateAlt ? 2 : 1;
	CHolder *pHolder = Take(Copies * (unsigned)DataSize);

	pHolder->m_Tick = Tick;
	pHolder->m_Tagtime = Tagtime;
	pHolder->m_SnapSize = DataSize;
	pHolder->m_pSnap = reinterpret_cast<CSnapshot *>(pHolder + 1);
	if(CreateAlt)
		pHolder->m_pAltSnap = reinterpret_cast<CSnapshot *>(reinterpret_cast<char *>(pHolder->m_pSnap) + DataSize);
	else
		pHolder->m_pAltSnap = nullptr;

	pHolder->m_pNext = nullptr;
	pHolder->m_pPrev = m_pLast;
	if(m_pLast)
		m_pLast->m_pNext = pHolder;
	else
		m_pFirst = pHolder;
	m_pLast = pHolder;

	CHolder *&pSlot = m_apByTick[(unsigned)Tick % TICK_SLOTS];
	// Ticks 10 and 266 share slot 10. While the older one is still stored, the slot can no longer
	// answer for it, so Find walks the list until a purge empties it. A repeated tick leaves the
	// flag alone, since Find wants the last one anyway.
	if(pSlot && pSlot->m_Tick != Tick)
		m_SlotsExact = false;
	pSlot = pHolder;
	return pHolder;
}

int CSnapshotStorage::Get(int Tick, int64_t *pTagtime, CSnapshot **ppData, CSnapshot **ppAltData) const
{
	for(CHolder *pHolder = m_pFirst; pHolder; pHolder = pHolder->m_pNext)
	{
		if(pHolder->m_Tick != Tick)
			continue;
		if(pTagtime)
			*pTagtime = pHolder->m_Tagtime;
		if(ppData)
			*ppData = pHolder->m_pSnap;
		if(ppAltData)
			*ppAltData = pHolder->m_pAltSnap;
		return pHolder->m_SnapSize;
	}
	return -1;
}

const CSnapshotStorage::CHolder *CSnapshotStorage::Find(int Tick) const
{
	if(m_SlotsExact)
	{
		const CHolder *pSlot = m_apByTick[(unsigned)Tick % TICK_SLOTS];
		return pSlot && pSlot->m_Tick == Tick ? pSlot : nullptr;
	}
	for(const CHolder *pHolder = m_pLast; pHolder; pHolder = pHolder->m_pPrev)
		if(pHolder->m_Tick == Tick)
			return pHolder;
	return nullptr;
}

void CSnapshotStorage::Prefetch(int Tick) const
{
	if(m_pFirst)
		__builtin_prefetch(m_pFirst);
	const CHolder *pHolder = Find(Tick);
	if(!pHolder)
		return;
	const char *pBytes = reinterpret_cast<const char *>(pHolder->m_pSnap);
	for(int Offset = 0; Offset < pHolder->m_SnapSize; Offset += 64)
		__builtin_prefetch(pBytes + Offset);
}

#include "snapshot_storage.h"

#include <base/system.h>

void CSnapshotStorage::PurgeAll()
{
	CHolder *pHolder = m_pFirst;
	while(pHolder)
	{
		CHolder *pNext = pHolder->m_pNext;
		mem_free(pHolder);
		pHolder = pNext;
	}
	m_pFirst = nullptr;
	m_pLast = nullptr;
}

void CSnapshotStorage::PurgeUntil(int Tick)
{
	while(m_pFirst && m_pFirst->m_Tick < Tick)
	{
		CHolder *pNext = m_pFirst->m_pNext;
		mem_free(m_pFirst);
		m_pFirst = pNext;
	}
	if(m_pFirst)
		m_pFirst->m_pPrev = nullptr;
	else
		m_pLast = nullptr;
}

void CSnapshotStorage::Add(int Tick, int64_t Tagtime, int DataSize, const void *pData, bool CreateAlt)
{
	sys_assert(DataSize >= (int)CSnapshot::HEADER_SIZE && DataSize <= (int)CSnapshot::MAX_TOTAL_SIZE, "incorrect size");
	const unsigned Copies = CreateAlt ? 2 : 1;
	const unsigned TotalSize = sizeof(CHolder) + Copies * (unsigned)DataSize;
	CHolder *pHolder = static_cast<CHolder *>(mem_alloc(TotalSize, alignof(CHolder)));
	sys_assert(pHolder != nullptr, "out of memory");

	pHolder->m_Tick = Tick;
	pHolder->m_Tagtime = Tagtime;
	pHolder->m_SnapSize = DataSize;
	pHolder->m_pSnap = reinterpret_cast<CSnapshot *>(pHolder + 1);
	mem_copy(pHolder->m_pSnap, pData, DataSize);
	if(CreateAlt)
	{
		pHolder->m_pAltSnap = reinterpret_cast<CSnapshot *>(reinterpret_cast<char *>(pHolder->m_pSnap) + DataSize);
		mem_copy(pHolder->m_pAltSnap, pData, DataSize);
	}
	else
		pHolder->m_pAltSnap = nullptr;

	pHolder->m_pNext = nullptr;
	pHolder->m_pPrev = m_pLast;
	if(m_pLast)
		m_pLast->m_pNext = pHolder;
	else
		m_pFirst = pHolder;
	m_pLast = pHolder;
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

/*
 * Keeps the vote options as a linked list whose records and command texts lie in one arena. Add
 * creates the arena on first use and appends to it, Remove copies the survivors into a new one,
 * and Clear empties it for reuse. Pointers to options therefore do not outlive a Remove or Clear.
 */
#include "votes.h"

#include <base/system.h>

#include <new>

CVoteOptionServer *CVoteOptions::Find(const char *pDescription) const
{
	for(CVoteOptionServer *pOption = m_pFirst; pOption; pOption = pOption->m_pNext)
		if(string_compare_nocase(pOption->m_aDescription, pDescription) == 0)
			return pOption;
	return nullptr;
}

CVoteOptionServer *CVoteOptions::Add(const char *pDescription, const char *pCommand, int AccessLevel)
{
	if(!m_pHeap)
		m_pHeap = new CChunkHeap();
	const int CommandLen = string_length(pCommand);
	// The arena packs records back to back; keep each one aligned for its pointers.
	constexpr unsigned Align = alignof(CVoteOptionServer);
	// The record already counts one command byte, which holds the terminator. With a record of 88
	// bytes, alignment 8 and a command of 10, 105 / 8 * 8 gives 104.
	const unsigned Size = (unsigned)(sizeof(CVoteOptionServer) + CommandLen + Align - 1) / Align * Align;
	void *pMem = m_pHeap->Allocate(Size);
	sys_assert(pMem != nullptr, "vote option too large");
	CVoteOptionServer *pOption = new(pMem) CVoteOptionServer;
	pOption->m_pNext = nullptr;
	pOption->m_pPrev = m_pLast;
	if(m_pLast)
		m_pLast->m_pNext = pOption;
	m_pLast = pOption;
	if(!m_pFirst)
		m_pFirst = pOption;
	pOption->m_AccessLevel = AccessLevel;
	string_copy(pOption->m_aDescription, pDescription, sizeof(pOption->m_aDescription));
	mem_copy(pOption->m_aCommand, pCommand, CommandLen + 1);
	++m_Num;
	return pOption;
}

void CVoteOptions::Remove(CVoteOptionServer *pOption)
{
	// The arena cannot free single records: copy the others into a new one.
	CChunkHeap *pOldHeap = m_pHeap;
	CVoteOptionServer *pOld = m_pFirst;
	m_pHeap = new CChunkHeap();
	m_pFirst = m_pLast = nullptr;
	m_Num = 0;
	for(; pOld; pOld = pOld->m_pNext)
		if(pOld != pOption)
			Add(pOld->m_aDescription, pOld->m_aCommand, pOld->m_AccessLevel);
	// The old arena must last until here, as the loop reads its links and texts.
	delete pOldHeap;
}

void CVoteOptions::Clear()
{
	if(m_pHeap)
		m_pHeap->Reset();
	m_pFirst = m_pLast = nullptr;
	m_Num = 0;
}

/*
 * Both methods scan the table linearly: WaitSeconds only reads it, Record claims or refreshes one
 * entry, and a stored time of 0 marks an entry as free.
 */
#include "register_limiter.h"

#include <base/system.h>

CRegisterLimiter::CRegisterLimiter()
{
	for(CEntry &Entry : m_aEntries)
	{
		Entry.m_aAddr[0] = 0;
		Entry.m_Time = 0;
	}
}

int64_t CRegisterLimiter::WaitSeconds(const char *pAddr, int64_t Now, int IntervalSeconds) const
{
	if(IntervalSeconds <= 0)
		return 0;
	for(const CEntry &Entry : m_aEntries)
	{
		if(Entry.m_Time == 0 || string_compare(Entry.m_aAddr, pAddr) != 0)
			continue;
		// Recorded at 100 with an interval of 60, the wait is 30 at 130 and 0 from 160 on.
		const int64_t Until = Entry.m_Time + IntervalSeconds;
		return Until > Now ? Until - Now : 0;
	}
	return 0;
}

void CRegisterLimiter::Record(const char *pAddr, int64_t Now)
{
	CEntry *pTarget = nullptr;
	for(CEntry &Entry : m_aEntries)
	{
		if(Entry.m_Time != 0 && string_compare(Entry.m_aAddr, pAddr) == 0)
		{
			pTarget = &Entry;
			break;
		}
		// Free entries hold time 0, so the smallest time prefers them to the oldest address; a
		// match found later still overrides this choice.
		if(!pTarget || Entry.m_Time < pTarget->m_Time)
			pTarget = &Entry;
	}
	string_copy(pTarget->m_aAddr, pAddr, sizeof(pTarget->m_aAddr));
	pTarget->m_Time = Now;
}

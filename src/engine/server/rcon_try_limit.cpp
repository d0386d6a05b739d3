/*
 * Keeps the failure counts in a direct-mapped table: a host's hash picks its single entry, and an
 * entry that is unused, holds another host or has outlived its window counts as absent, so nothing
 * has to be purged.
 */
#include "rcon_try_limit.h"

#include <base/system.h>

void CRconTryLimit::Reset()
{
	for(CEntry &Entry : m_aEntries)
	{
		net_addr_zero(&Entry.m_Host);
		Entry.m_Used = false;
		Entry.m_WindowStart = 0;
		Entry.m_Failures = 0;
	}
}

unsigned CRconTryLimit::Slot(const NetAddr *pHost) { return net_addr_host_hash(pHost) % SIZE; }

const CRconTryLimit::CEntry *CRconTryLimit::Find(const NetAddr *pHost, int64_t Window, int64_t Now) const
{
	const CEntry &Entry = m_aEntries[Slot(pHost)];
	if(!Entry.m_Used || !net_addr_equal(&Entry.m_Host, pHost) || Now - Entry.m_WindowStart >= Window)
		return nullptr;
	return &Entry;
}

bool CRconTryLimit::Blocked(const NetAddr *pAddr, int MaxTries, int64_t Window, int64_t Now) const
{
	const NetAddr Host = net_addr_host(pAddr);
	const CEntry *pEntry = Find(&Host, Window, Now);
	return pEntry && pEntry->m_Failures >= MaxTries;
}

int CRconTryLimit::AddFailure(const NetAddr *pAddr, int64_t Window, int64_t Now)
{
	const NetAddr Host = net_addr_host(pAddr);
	CEntry &Entry = m_aEntries[Slot(&Host)];
	// Later failures skip this block and leave the window start alone, so they raise the count
	// without prolonging the window.
	if(!Find(&Host, Window, Now))
	{
		Entry.m_Host = Host;
		Entry.m_Used = true;
		Entry.m_WindowStart = Now;
		Entry.m_Failures = 0;
	}
	return ++Entry.m_Failures;
}

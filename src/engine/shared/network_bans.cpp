/*
 * Keeps bans in a fixed pool whose entries move between a free list and a used list. Add takes the
 * head of the free list and links it both into the hash chain of its address, which FindBan
 * searches, and into the used list, which the counting, listing and expiry code walks. RemoveBan
 * undoes both links and gives the entry back. Reset builds the free list, so it has to run before
 * the rest; the constructor does that.
 */
#include "network_bans.h"

#include <base/system.h>

void CNetworkBans::Reset()
{
	mem_zero(m_apHash, sizeof(m_apHash));
	m_pFirstUsed = nullptr;
	m_pFirstFree = nullptr;
	m_NextSerial = 0;
	// The free list runs in pool order.
	for(int i = MAX_BANS - 1; i >= 0; i--)
	{
		CBan *pBan = &m_aPool[i];
		mem_zero(&pBan->m_Info, sizeof(pBan->m_Info));
		pBan->m_pHashNext = nullptr;
		pBan->m_pHashPrev = nullptr;
		pBan->m_pPrev = nullptr;
		pBan->m_pNext = m_pFirstFree;
		if(m_pFirstFree)
			m_pFirstFree->m_pPrev = pBan;
		m_pFirstFree = pBan;
	}
}

// The bytes are unsigned, so the result stays within 0 to 255. Bytes 200, 100, 0 and 1 sum to 301
// and give bucket 45. The same bytes in another order share a bucket, which is why FindBan
// compares the full address.
int CNetworkBans::Bucket(const NetAddr *pAddr)
{
	int Sum = 0;
	for(unsigned char Byte : pAddr->ip)
		Sum += Byte;
	return Sum % HASH_SIZE;
}

CNetworkBans::CBan *CNetworkBans::FindBan(const NetAddr *pAddr) const
{
	for(CBan *pBan = m_apHash[Bucket(pAddr)]; pBan; pBan = pBan->m_pHashNext)
		if(net_addr_equal(&pBan->m_Info.m_Addr, pAddr))
			return pBan;
	return nullptr;
}

// The pointer leads into the pool, so it stands for this ban until the entry is removed and
// reused.
const CNetBanInfo *CNetworkBans::Find(const NetAddr *pAddr) const
{
	CBan *pBan = FindBan(pAddr);
	return pBan ? &pBan->m_Info : nullptr;
}

bool CNetworkBans::EvictOldestAutomatic()
{
	CBan *pOldest = nullptr;
	for(CBan *pBan = m_pFirstUsed; pBan; pBan = pBan->m_pNext)
	{
		if(pBan->m_Automatic && (!pOldest || pBan->m_Serial < pOldest->m_Serial))
			pOldest = pBan;
	}
	if(!pOldest)
		return false;
	RemoveBan(pOldest);
	return true;
}

int CNetworkBans::Add(const NetAddr *pAddr, int Expires, const char *pReason, bool Automatic)
{
	CBan *pBan = FindBan(pAddr);
	if(pBan)
	{
		pBan->m_Info.m_Expires = Expires;
		if(!Automatic)
			pBan->m_Automatic = false; // the operator's now
		return 0;
	}
	if(!m_pFirstFree)
		return -1;

	pBan = m_pFirstFree;
	m_pFirstFree = pBan->m_pNext;
	if(m_pFirstFree)
		m_pFirstFree->m_pPrev = nullptr;

	pBan->m_Info.m_Addr = *pAddr;
	pBan->m_Info.m_Expires = Expires;
	pBan->m_Automatic = Automatic;
	pBan->m_Serial = m_NextSerial++;
	string_copy(pBan->m_Info.m_aReason, pReason ? pReason : "", sizeof(pBan->m_Info.m_aReason));

	int Bucket = CNetworkBans::Bucket(pAddr);
	pBan->m_pHashPrev = nullptr;
	pBan->m_pHashNext = m_apHash[Bucket];
	if(m_apHash[Bucket])
		m_apHash[Bucket]->m_pHashPrev = pBan;
	m_apHash[Bucket] = pBan;

	// Ordered by expiry at insertion, permanent bans (-1) first.
	CBan *pBefore = m_pFirstUsed;
	CBan *pAfter = nullptr;
	// Equal expiries stay in order of arrival: with 100 and 200 in the list, a new 200 goes last
	// and a 150 goes between them.
	while(pBefore && pBefore->m_Info.m_Expires <= Expires)
	{
		pAfter = pBefore;
		pBefore = pBefore->m_pNext;
	}
	pBan->m_pPrev = pAfter;
	pBan->m_pNext = pBefore;
	if(pAfter)
		pAfter->m_pNext = pBan;
	else
		m_pFirstUsed = pBan;
	if(pBefore)
		pBefore->m_pPrev = pBan;
	return 1;
}

void CNetworkBans::RemoveBan(CBan *pBan)
{
	char aAddr[NET_ADDR_STRING_SIZE];
	net_addr_to_string(&pBan->m_Info.m_Addr, aAddr, sizeof(aAddr));
	log_msg("netserver", "removing ban on %s", aAddr);

	// Without a previous entry the ban heads its chain, so the bucket is computed again from the
	// address still held in the entry.
	if(pBan->m_pHashPrev)
		pBan->m_pHashPrev->m_pHashNext = pBan->m_pHashNext;
	else
		m_apHash[Bucket(&pBan->m_Info.m_Addr)] = pBan->m_pHashNext;
	if(pBan->m_pHashNext)
		pBan->m_pHashNext->m_pHashPrev = pBan->m_pHashPrev;

	if(pBan->m_pPrev)
		pBan->m_pPrev->m_pNext = pBan->m_pNext;
	else
		m_pFirstUsed = pBan->m_pNext;
	if(pBan->m_pNext)
		pBan->m_pNext->m_pPrev = pBan->m_pPrev;

	pBan->m_pHashNext = nullptr;
	pBan->m_pHashPrev = nullptr;
	pBan->m_pPrev = nullptr;
	pBan->m_pNext = m_pFirstFree;
	if(m_pFirstFree)
		m_pFirstFree->m_pPrev = pBan;
	m_pFirstFree = pBan;
}

int CNetworkBans::Remove(const NetAddr *pAddr)
{
	CBan *pBan = FindBan(pAddr);
	if(!pBan)
		return -1;
	RemoveBan(pBan);
	return 0;
}

void CNetworkBans::RemoveExpired(int64_t Now)
{
	// The walk covers the whole list because Add can change an expiry without moving the entry, so
	// a later one may run out first.
	CBan *pBan = m_pFirstUsed;
	while(pBan)
	{
		// RemoveBan points m_pNext into the free list, so the successor is read beforehand.
		CBan *pNext = pBan->m_pNext;
		if(pBan->m_Info.m_Expires != EXPIRES_NEVER && pBan->m_Info.m_Expires < Now)
			RemoveBan(pBan);
		pBan = pNext;
	}
}

int CNetworkBans::Count() const
{
	int Count = 0;
	for(CBan *pBan = m_pFirstUsed; pBan; pBan = pBan->m_pNext)
		Count++;
	return Count;
}

int CNetworkBans::Get(int Index, CNetBanInfo *pInfo) const
{
	if(Index < 0)
		return 0;
	for(CBan *pBan = m_pFirstUsed; pBan; pBan = pBan->m_pNext, Index--)
	{
		if(Index == 0)
		{
			*pInfo = pBan->m_Info;
			return 1;
		}
	}
	return 0;
}

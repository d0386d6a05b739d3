#include "address_rate_table.h"

#include <base/system.h>

void CAddressRateTable::Reset()
{
	for(CEntry &Entry : m_aEntries)
	{
		net_addr_zero(&Entry.m_Host);
		Entry.m_Used = false;
		Entry.m_Bucket.Reset(0, 0);
	}
}

unsigned CAddressRateTable::Slot(const NetAddr *pHost)
{
	// FNV-1a over the type and the address bytes
	uint32_t Hash = 2166136261u;
	Hash = (Hash ^ (uint32_t)pHost->type) * 16777619u;
	for(unsigned char Byte : pHost->ip)
		Hash = (Hash ^ Byte) * 16777619u;
	return Hash % SIZE;
}

bool CAddressRateTable::Take(const NetAddr *pAddr, int64_t Cost, int64_t Rate, int64_t Burst, int64_t Now, int64_t Freq)
{
	if(Rate <= 0)
		return true;
	NetAddr Host = *pAddr;
	Host.port = 0;
	CEntry &Entry = m_aEntries[Slot(&Host)];
	if(!Entry.m_Used || !net_addr_equal(&Entry.m_Host, &Host))
	{
		Entry.m_Host = Host;
		Entry.m_Used = true;
		Entry.m_Bucket.Reset(Burst, Now);
	}
	return Entry.m_Bucket.Take(Cost, Rate, Burst, Now, Freq);
}

/*
 * Charges a cost to the token bucket of the sender's host, found by hashing the address into a
 * fixed array.
 */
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

unsigned CAddressRateTable::Slot(const NetAddr *pHost) { return net_addr_host_hash(pHost) % SIZE; }

bool CAddressRateTable::Take(const NetAddr *pAddr, int64_t Cost, int64_t Rate, int64_t Burst, int64_t Now, int64_t Freq)
{
	// A rate of zero or less means no limit and leaves the table untouched.
	if(Rate <= 0)
		return true;
	const NetAddr Host = net_addr_host(pAddr);
	CEntry &Entry = m_aEntries[Slot(&Host)];
	if(!Entry.m_Used || !net_addr_equal(&Entry.m_Host, &Host))
	{
		Entry.m_Host = Host;
		Entry.m_Used = true;
		Entry.m_Bucket.Reset(Burst, Now);
	}
	return Entry.m_Bucket.Take(Cost, Rate, Burst, Now, Freq);
}

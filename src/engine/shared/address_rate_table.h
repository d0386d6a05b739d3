// Token buckets per source host (the port does not count), in a fixed
// direct-mapped table: a host that lands on an entry another host holds takes
// it over with a full bucket. The table never allocates and never keeps a
// newcomer out because of an old entry; a sender that cycles through many
// addresses is what the global budgets beside it are for.
#ifndef ENGINE_SHARED_ADDRESS_RATE_TABLE_H
#define ENGINE_SHARED_ADDRESS_RATE_TABLE_H

#include <base/net.h>

#include "token_bucket.h"

class CAddressRateTable
{
public:
	enum
	{
		SIZE = 4096, // entries; 1000 flooding addresses rarely share one
	};

	CAddressRateTable() { Reset(); }
	void Reset();
	// True when the host's bucket paid Cost (Rate per second, up to Burst).
	bool Take(const NetAddr *pAddr, int64_t Cost, int64_t Rate, int64_t Burst, int64_t Now, int64_t Freq);

private:
	struct CEntry
	{
		NetAddr m_Host;
		bool m_Used;
		CTokenBucket m_Bucket;
	};

	static unsigned Slot(const NetAddr *pHost);

	CEntry m_aEntries[SIZE];
};

#endif

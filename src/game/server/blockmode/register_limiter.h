// How often one address may create an account: one per interval. Addresses
// are remembered in a fixed table; when it is full, the entry that would
// expire first gives way.
#ifndef GAME_SERVER_BLOCKMODE_REGISTER_LIMITER_H
#define GAME_SERVER_BLOCKMODE_REGISTER_LIMITER_H

#include "account.h"

#include <cstdint>

class CRegisterLimiter
{
public:
	enum
	{
		// More addresses creating accounts within one interval than any real
		// community has; past that, the oldest is forgotten.
		MAX_ADDRESSES = 1024,
	};

	CRegisterLimiter();
	// Seconds until the address may create an account again; 0 when it may now.
	int64_t WaitSeconds(const char *pAddr, int64_t Now, int IntervalSeconds) const;
	// An account was created from the address.
	void Record(const char *pAddr, int64_t Now);

private:
	struct CEntry
	{
		char m_aAddr[CAccount::ADDR_SIZE];
		int64_t m_Time; // 0: free
	};
	CEntry m_aEntries[MAX_ADDRESSES];
};

#endif

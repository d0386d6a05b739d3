// The address ban list of the network server: a fixed pool, a hash on the
// address bytes for lookups and a list ordered by expiry for listing.
#ifndef ENGINE_SHARED_NETWORK_BANS_H
#define ENGINE_SHARED_NETWORK_BANS_H

#include <base/net.h>

#include <cstdint>

struct CNetBanInfo
{
	enum
	{
		REASON_SIZE = 128,
	};
	NetAddr m_Addr; // port 0
	int m_Expires; // Unix seconds; -1 = permanent
	char m_aReason[REASON_SIZE];
};

class CNetworkBans
{
public:
	enum
	{
		MAX_BANS = 1024, // fixed pool, so banning never allocates
		HASH_SIZE = 256, // bucket = sum of the address bytes modulo 256
		EXPIRES_NEVER = -1,
	};

	CNetworkBans() { Reset(); }
	void Reset();

	static int Bucket(const NetAddr *pAddr);

	// The ban of exactly this address (port included; callers pass port 0).
	const CNetBanInfo *Find(const NetAddr *pAddr) const;
	// Adds a ban or, for an address already banned, replaces only its expiry.
	// Returns 1 when added, 0 when updated, -1 when the pool is full.
	// Automatic bans (the server's own, not an operator's) may be evicted.
	int Add(const NetAddr *pAddr, int Expires, const char *pReason, bool Automatic = false);
	// Removes the automatic ban added first; false when there is none.
	bool EvictOldestAutomatic();
	// -1 when there is no such ban; logs "removing ban on %s".
	int Remove(const NetAddr *pAddr);
	// Removes every timed ban whose expiry is earlier than Now.
	void RemoveExpired(int64_t Now);

	int Count() const;
	// 1 and the entry at that position of the expiry-ordered list, or 0.
	int Get(int Index, CNetBanInfo *pInfo) const;

private:
	struct CBan
	{
		CNetBanInfo m_Info;
		CBan *m_pHashNext;
		CBan *m_pHashPrev;
		CBan *m_pNext;
		CBan *m_pPrev;
		bool m_Automatic;
		uint64_t m_Serial; // order of addition
	};

	CBan m_aPool[MAX_BANS];
	CBan *m_apHash[HASH_SIZE];
	CBan *m_pFirstFree;
	CBan *m_pFirstUsed;
	uint64_t m_NextSerial;

	CBan *FindBan(const NetAddr *pAddr) const;
	void RemoveBan(CBan *pBan);
};

#endif

// Wrong remote-console passwords from peers that have not shown they receive
// what the server sends, counted per source host over a window. Such a peer
// may be anyone forging that address, so its tries must neither ban the
// address nor take a ban-list entry; once a host used up its tries, further
// tries from unproven peers there are refused until the window has passed,
// which keeps guessing by reconnecting as slow as a ban would.
#ifndef ENGINE_SERVER_RCON_TRY_LIMIT_H
#define ENGINE_SERVER_RCON_TRY_LIMIT_H

#include <cstdint>

#include <base/net.h>

class CRconTryLimit
{
public:
	enum
	{
		SIZE = 1024, // hosts tracked at once; a newcomer takes over a colliding entry
	};

	CRconTryLimit() { Reset(); }
	void Reset();
	// True while the host has MaxTries failures in the window that began with its first one.
	bool Blocked(const NetAddr *pAddr, int MaxTries, int64_t Window, int64_t Now) const;
	// Counts one failure; returns the failures of the current window.
	int AddFailure(const NetAddr *pAddr, int64_t Window, int64_t Now);

private:
	struct CEntry
	{
		NetAddr m_Host;
		bool m_Used;
		int64_t m_WindowStart;
		int m_Failures;
	};

	static unsigned Slot(const NetAddr *pHost);
	const CEntry *Find(const NetAddr *pHost, int64_t Window, int64_t Now) const;

	CEntry m_aEntries[SIZE];
};

#endif

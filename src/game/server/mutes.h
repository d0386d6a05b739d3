// The table of muted client addresses. The game context owns one and keeps it
// across map changes.
#ifndef GAME_SERVER_MUTES_H
#define GAME_SERVER_MUTES_H

class CMuteTable
{
public:
	enum
	{
		MAX_MUTES = 32, // simultaneous mutes
		ADDR_SIZE = 16, // address text without port; longer texts are cut
		MAX_MUTE_SECONDS = 31536000, // one year, the console's upper clamp
	};

	struct CEntry
	{
		char m_aAddr[ADDR_SIZE]; // in use while the first byte is not 0
		int m_Expire; // server tick at which the mute ends
	};

	CMuteTable() { Clear(); }
	void Clear();

	enum EMuteResult
	{
		MUTE_UPDATED, // an entry of that address got the new end tick
		MUTE_ADDED, // a free entry took the address
		MUTE_FULL, // no entry matched and none was free
	};
	// Frees expired entries first, then sets or adds the mute.
	EMuteResult Mute(const char *pAddr, int ExpireTick, int Now);
	// Remaining ticks of the first entry of that address with time left, or
	// 0; entries found expired on the way are freed.
	int Remaining(const char *pAddr, int Now);
	bool Unmute(int Index);

	const CEntry &Entry(int Index) const { return m_aEntries[Index]; }
	bool InUse(int Index) const { return m_aEntries[Index].m_aAddr[0] != 0; }

private:
	CEntry m_aEntries[MAX_MUTES];
};

#endif

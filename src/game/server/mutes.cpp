/*
 * Keeps timed mutes in a fixed table where an empty address text marks a free entry. No timer
 * clears them: expired entries are freed when Mute or Remaining comes across them.
 */
#include "mutes.h"

#include <base/system.h>

void CMuteTable::Clear()
{
	mem_zero(m_aEntries, sizeof(m_aEntries));
}

CMuteTable::EMuteResult CMuteTable::Mute(const char *pAddr, int ExpireTick, int Now)
{
	// Stored texts are cut to the entry; compare in the same form so muting
	// a long text twice finds the first entry again.
	char aAddr[ADDR_SIZE];
	string_copy(aAddr, pAddr, sizeof(aAddr));

	// Expired entries go first, so they make room in a full table, and muting an expired address
	// again counts as added, not updated.
	for(CEntry &Entry : m_aEntries)
		if(Entry.m_aAddr[0] && Entry.m_Expire <= Now)
			Entry.m_aAddr[0] = 0;

	bool Found = false;
	for(CEntry &Entry : m_aEntries)
	{
		if(Entry.m_aAddr[0] && string_compare(Entry.m_aAddr, aAddr) == 0)
		{
			Entry.m_Expire = ExpireTick;
			Found = true;
		}
	}
	if(Found)
		return MUTE_UPDATED;

	for(CEntry &Entry : m_aEntries)
	{
		if(!Entry.m_aAddr[0])
		{
			string_copy(Entry.m_aAddr, aAddr, sizeof(Entry.m_aAddr));
			Entry.m_Expire = ExpireTick;
			return MUTE_ADDED;
		}
	}
	return MUTE_FULL;
}

int CMuteTable::Remaining(const char *pAddr, int Now)
{
	for(CEntry &Entry : m_aEntries)
	{
		if(!Entry.m_aAddr[0] || string_compare(Entry.m_aAddr, pAddr) != 0)
			continue;
		// An entry expiring at tick 500 has 1 left at 499 and is freed at 500.
		const int Left = Entry.m_Expire - Now;
		if(Left > 0)
			return Left;
		Entry.m_aAddr[0] = 0;
	}
	return 0;
}

bool CMuteTable::Unmute(int Index)
{
	if(Index < 0 || Index >= MAX_MUTES || !InUse(Index))
		return false;
	m_aEntries[Index].m_aAddr[0] = 0;
	return true;
}

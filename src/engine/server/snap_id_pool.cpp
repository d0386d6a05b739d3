// Hands out ids from a fixed array that carries two linked lists through the shared m_Next field:
// free ids, and freed ids waiting out their hold. NewID first moves expired ids to the free list,
// then takes its head, while FreeID appends to the timed list.
#define QV_ASSERT_FILE "src/engine/server/snap_id_pool"
#include "snap_id_pool.h"

#include <base/system.h>

void CSnapshotIdPool::Reset()
{
	for(int i = 0; i < MAX_IDS; i++)
	{
		m_aIDs[i].m_Next = (int16_t)(i + 1 < MAX_IDS ? i + 1 : -1);
		m_aIDs[i].m_State = STATE_FREE;
		m_aIDs[i].m_Timeout = 0;
	}
	m_FirstFree = 0;
	m_FirstTimed = -1;
	m_LastTimed = -1;
	m_Usage = 0;
	m_InUsage = 0;
}

// Needs a non-empty timed list; both callers check m_FirstTimed first.
void CSnapshotIdPool::RemoveFirstTimed()
{
	// Read before m_Next becomes the free-list link, or the rest of the timed list would be lost.
	int NextTimed = m_aIDs[m_FirstTimed].m_Next;

	// back onto the free list
	m_aIDs[m_FirstTimed].m_Next = (int16_t)m_FirstFree;
	m_aIDs[m_FirstTimed].m_State = STATE_FREE;
	m_FirstFree = m_FirstTimed;

	m_FirstTimed = NextTimed;
	if(m_FirstTimed == -1)
		m_LastTimed = -1;
	m_Usage--;
}

void CSnapshotIdPool::ReleaseAllTimed()
{
	while(m_FirstTimed != -1)
		RemoveFirstTimed();
}

int CSnapshotIdPool::NewID()
{
	int64_t Now = m_pClock->Now();

	// the timed list is ordered by expiry, so only its head needs looking at
	while(m_FirstTimed != -1 && m_aIDs[m_FirstTimed].m_Timeout < Now)
		RemoveFirstTimed();

	int ID = m_FirstFree;
	sys_assert(ID != -1, "id error");
	if(ID == -1)
		return ID;
	m_FirstFree = m_aIDs[m_FirstFree].m_Next;
	m_aIDs[ID].m_State = STATE_ALLOCATED;
	m_Usage++;
	m_InUsage++;
	return ID;
}

void CSnapshotIdPool::FreeID(int ID)
{
	if(ID < 0)
		return;
	sys_assert(ID < MAX_IDS && m_aIDs[ID].m_State == STATE_ALLOCATED, "id is not alloced");

	// m_Usage stays up until the hold ends.
	m_InUsage--;
	m_aIDs[ID].m_State = STATE_TIMED;
	m_aIDs[ID].m_Timeout = m_pClock->Now() + time_ticks_per_second() * HOLD_SECONDS;
	m_aIDs[ID].m_Next = -1;

	if(m_LastTimed != -1)
	{
		m_aIDs[m_LastTimed].m_Next = (int16_t)ID;
		m_LastTimed = ID;
	}
	else
	{
		m_FirstTimed = ID;
		m_LastTimed = ID;
	}
}

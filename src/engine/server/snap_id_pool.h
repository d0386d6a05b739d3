// Snapshot item ids. A freed id stays out of use for a while so that a client
// still holding an old snapshot never mistakes a new object for the old one.
#ifndef ENGINE_SERVER_SNAP_ID_POOL_H
#define ENGINE_SERVER_SNAP_ID_POOL_H

#include <cstdint>

#include <engine/shared/clock.h>

class CSnapshotIdPool
{
public:
	enum
	{
		MAX_IDS = 16 * 1024, // far more than the entities a 64-player world creates
		HOLD_SECONDS = 5, // longer than any client keeps a snapshot it has not acked
	};

	// The hold is measured on the clock (not owned).
	explicit CSnapshotIdPool(IClock *pClock) :
		m_pClock(pClock) { Reset(); }

	void Reset();
	// Frees every held id at once (a map load invalidates all client snapshots).
	void ReleaseAllTimed();
	int NewID();
	void FreeID(int ID);

	int Usage() const { return m_Usage; }
	int InUse() const { return m_InUsage; }

private:
	enum
	{
		STATE_FREE = 0,
		STATE_ALLOCATED,
		STATE_TIMED,
	};

	void RemoveFirstTimed();

	struct CID
	{
		int16_t m_Next;
		int16_t m_State;
		int64_t m_Timeout;
	};
	static_assert(MAX_IDS <= 32767, "ids must fit the 16-bit links");

	IClock *m_pClock;
	CID m_aIDs[MAX_IDS];
	int m_FirstFree;
	int m_FirstTimed;
	int m_LastTimed;
	int m_Usage; // allocated plus timed
	int m_InUsage; // allocated
};

#endif

// The snapshots sent to one client, oldest first, keyed by tick, so that the
// next delta can be made against the one the client acknowledged.
#ifndef ENGINE_SHARED_SNAPSHOT_STORAGE_H
#define ENGINE_SHARED_SNAPSHOT_STORAGE_H

#include <cstdint>

#include "snapshot.h"

class CSnapshotStorage
{
public:
	// The holder, its snapshot and the optional second copy are one
	// allocation.
	class CHolder
	{
	public:
		CHolder *m_pPrev;
		CHolder *m_pNext;
		int m_Tick;
		int64_t m_Tagtime;
		int m_SnapSize;
		int m_Capacity; // bytes for snapshots after the holder
		CSnapshot *m_pSnap;
		CSnapshot *m_pAltSnap; // null unless asked for
	};

	CSnapshotStorage() = default;
	~CSnapshotStorage() { PurgeAll(); }
	CSnapshotStorage(const CSnapshotStorage &) = delete;
	CSnapshotStorage &operator=(const CSnapshotStorage &) = delete;

	void Init() { PurgeAll(); }
	// Frees every holder.
	void PurgeAll();
	// Frees holders from the oldest on, stopping at the first whose tick is
	// not below Tick.
	void PurgeUntil(int Tick);
	// Appends a copy of the snapshot (and a second copy with CreateAlt).
	void Add(int Tick, int64_t Tagtime, int DataSize, const void *pData, bool CreateAlt);
	// Appends a holder without an alternative copy and returns its DataSize
	// bytes for the caller to write the snapshot into, which saves the copy
	// of a snapshot built elsewhere.
	CSnapshot *Append(int Tick, int64_t Tagtime, int DataSize);
	// Size of the first holder with that tick, filling the outputs that are
	// given; -1 when there is none.
	int Get(int Tick, int64_t *pTagtime, CSnapshot **ppData, CSnapshot **ppAltData) const;
	// The last holder with that tick, or null; one look-up while the stored
	// ticks span fewer than TICK_SLOTS.
	const CHolder *Find(int Tick) const;

	// Starts loading, without waiting, what the next snapshot of a client
	// reads of this storage: the oldest holder, which the purge looks at, and
	// the holder and snapshot of that tick, the likely delta base.
	void Prefetch(int Tick) const;

	// Up to Count purged holders are kept and reused by Add, so that a
	// storage that adds one and purges one per snapshot stops allocating.
	void KeepSpares(int Count) { m_MaxSpares = Count; }

	CHolder *First() const { return m_pFirst; }
	CHolder *Last() const { return m_pLast; }

	enum
	{
		TICK_SLOTS = 256, // power of two above the server's 150 stored ticks
		CAPACITY_STEP = 128, // spares fit snapshots that grow a little
	};

private:
	void Release(CHolder *pHolder);
	CHolder *Take(unsigned Capacity);
	CHolder *Link(int Tick, int64_t Tagtime, int DataSize, bool CreateAlt);

	CHolder *m_pFirst = nullptr;
	CHolder *m_pLast = nullptr;
	// the last holder added per tick modulo TICK_SLOTS; a slot that lost a
	// live holder to a later tick sends look-ups to the list
	CHolder *m_apByTick[TICK_SLOTS] = {};
	bool m_SlotsExact = true;
	CHolder *m_pSpares = nullptr; // chained through m_pNext
	int m_NumSpares = 0;
	int m_MaxSpares = 0;
};

#endif

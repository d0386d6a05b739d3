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
	// Size of the first holder with that tick, filling the outputs that are
	// given; -1 when there is none.
	int Get(int Tick, int64_t *pTagtime, CSnapshot **ppData, CSnapshot **ppAltData) const;

	CHolder *First() const { return m_pFirst; }
	CHolder *Last() const { return m_pLast; }

private:
	CHolder *m_pFirst = nullptr;
	CHolder *m_pLast = nullptr;
};

#endif

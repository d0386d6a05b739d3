// The snapshots a client keeps as delta bases, by tick. A fixed number of
// slots; when all are taken the oldest tick makes room. A slot keeps its
// capacity, so once warm nothing is allocated.
#ifndef NETCLIENT_SNAPSHOT_STORE_H
#define NETCLIENT_SNAPSHOT_STORE_H

#include <vector>

#include <engine/shared/snapshot.h>

class CSnapshotStore
{
public:
	explicit CSnapshotStore(int NumSlots);

	void Clear();
	// The snapshot of that tick, or null.
	const CSnapshot *Find(int Tick) const;
	// Keeps a copy of pSnap (which may be one of the store's own) for Tick.
	const CSnapshot *Store(int Tick, const CSnapshot *pSnap);

private:
	struct CSlot
	{
		int m_Tick = -1;
		std::vector<int> m_vData;
	};
	std::vector<CSlot> m_vSlots;
};

#endif

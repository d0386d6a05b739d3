// Snapshot deltas: what the server sends instead of whole snapshots.
//
// A delta is a block of ints:
//   deleted count, updated count, temporary count (always 0)
//   the keys of the deleted items
//   the updated items, one after another: type, id, the data size in ints
//   (only for types without a static size), then the data: for an item the
//   old snapshot has, new minus old per field (32-bit wrap-around); for a new
//   item its data as it is.
// An all-zero header without data is the empty delta.
#ifndef ENGINE_SHARED_SNAPSHOT_DELTA_H
#define ENGINE_SHARED_SNAPSHOT_DELTA_H

#include "snapshot.h"
#include "snapshot_builder.h"

struct CSnapshotDeltaData
{
	int m_NumDeletedItems;
	int m_NumUpdateItems;
	int m_NumTempItems;
};

class CSnapshotDelta
{
public:
	enum
	{
		HEADER_INTS = 3,
		// Largest delta: header, every old item deleted, every new item sent
		// whole with type, id and size in place of its key.
		MAX_DELTA_SIZE = (HEADER_INTS + CSnapshot::MAX_ITEMS + 2 * CSnapshot::MAX_ITEMS) * 4 + SNAPSHOT_MAX_SIZE,
	};

	// UnpackDelta failures.
	enum
	{
		UNPACK_ERR_ITEMS = -1, // deleted keys or an item header run past the end, or a bad type or id
		UNPACK_ERR_SIZE = -2, // the size field is missing
		UNPACK_ERR_DATA = -3, // the data runs past the end, its size is negative, or it contradicts an earlier entry
		UNPACK_ERR_FULL = -4, // the rebuilt snapshot would pass the snapshot limits
	};

	CSnapshotDelta();

	// Types with a static size carry no size field in the delta.
	void SetStaticSize(int Type, int Size);
	int StaticSize(int Type) const;

	const CSnapshotDeltaData *EmptyDelta() const { return &m_Empty; }

	// Writes the delta from pFrom to pTo into pDstData (at least
	// MAX_DELTA_SIZE bytes, int-aligned). Returns its size in bytes, or 0 when
	// nothing was deleted or updated. *pToCrc, when asked, gets pTo->Crc(),
	// summed on the way: the pass reads every int of pTo anyway.
	int CreateDelta(const CSnapshot *pFrom, const CSnapshot *pTo, void *pDstData, int *pToCrc = nullptr) const;

	// Rebuilds a snapshot from pFrom and DataSize bytes of delta into pTo (at
	// least CSnapshot::MAX_TOTAL_SIZE bytes, int-aligned), as a receiver does;
	// it needs the receiver's static sizes. Returns the size of the rebuilt
	// snapshot, or one of the UNPACK_ERR_ values for a malformed delta (pTo is
	// undefined then).
	int UnpackDelta(const CSnapshot *pFrom, CSnapshot *pTo, const void *pDelta, int DataSize);

private:
	unsigned short m_aItemSizes[CSnapshot::MAX_TYPES]; // bytes, 0 = no static size
	CSnapshotDeltaData m_Empty;
	CSnapshotBuilder m_Builder; // UnpackDelta's work area
};

#endif

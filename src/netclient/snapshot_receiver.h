// A client's side of the snapshot stream: each snapshot message (empty,
// single or one part of several) parsed, the parts joined, the delta applied
// to the stored base of the tick it names and CRC-checked, and the result
// kept as a base for the deltas to come.
#ifndef NETCLIENT_SNAPSHOT_RECEIVER_H
#define NETCLIENT_SNAPSHOT_RECEIVER_H

#include <memory>

#include "snapshot_parts.h"
#include "snapshot_rebuilder.h"
#include "snapshot_store.h"

class CUnpacker;

// The fields of one snapshot message.
struct CSnapshotMessage
{
	int m_MsgID; // SYS_SNAP, SYS_SNAP_EMPTY or SYS_SNAP_SINGLE
	int m_Tick;
	int m_DeltaTick; // -1: against the empty snapshot
	int m_NumParts; // 1 for single and empty
	int m_Part;
	int m_PartSize;
	int m_Crc;
	const unsigned char *m_pPart; // null for an empty one
};

// Reads the fields behind the message id; false when they are cut short.
bool UnpackSnapshotMessage(int MsgID, CUnpacker *pUnpacker, CSnapshotMessage *pMsg);

class CSnapshotReceiver
{
public:
	enum
	{
		RESULT_PENDING = 0, // a part; more to come
		RESULT_STORED, // a new snapshot, LatestTick() may have moved
		RESULT_MALFORMED, // a negative tick, or part fields that do not fit
		RESULT_NO_BASE, // the tick it is a delta against is not stored
		RESULT_BAD_DELTA, // the delta does not decode or apply
		RESULT_CRC, // rebuilt, but the CRC does not match: no base
	};

	// NumStored bases are kept. A shared rebuilder (its work areas are
	// large) must outlive the receiver; null gives the receiver its own.
	explicit CSnapshotReceiver(int NumStored, CSnapshotRebuilder *pShared = nullptr);

	// One message. *pLostIncomplete tells whether a snapshot whose parts did
	// not all come was given up for a newer tick.
	int Add(const CSnapshotMessage &Msg, bool *pLostIncomplete = nullptr);
	// Forgets every snapshot (a new map).
	void Clear();

	int LatestTick() const { return m_LatestTick; }
	const CSnapshot *Latest() const { return m_Store.Find(m_LatestTick); }
	const CSnapshot *Find(int Tick) const { return m_Store.Find(Tick); }

private:
	int Complete(const CSnapshotMessage &Msg, const unsigned char *pData, int Size);
	int Store(int Tick, const CSnapshot *pSnap);

	std::unique_ptr<CSnapshotRebuilder> m_pOwnRebuilder;
	CSnapshotRebuilder *m_pRebuilder;
	CSnapshotParts m_Parts;
	CSnapshotStore m_Store;
	int m_LatestTick = -1;
};

#endif

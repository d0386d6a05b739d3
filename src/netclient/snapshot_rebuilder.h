// Rebuilds a snapshot as a game client does: the coded delta of a snapshot
// message decoded, applied to the base snapshot it was made against, and the
// result checked against the CRC the server sent with it.
//
// The static item sizes are the ones game clients know: the protocol's
// object sizes, the character in its client form (without the server's own
// leading core fields).
//
// The work areas are large (a delta and a snapshot of the largest size), so
// many clients driven from one thread share one rebuilder.
#ifndef NETCLIENT_SNAPSHOT_REBUILDER_H
#define NETCLIENT_SNAPSHOT_REBUILDER_H

#include <vector>

#include <engine/shared/snapshot.h>
#include <engine/shared/snapshot_delta.h>

class CSnapshotRebuilder
{
public:
	enum
	{
		REBUILD_OK = 0,
		REBUILD_UNDECODABLE = -1, // the integers of the coded delta do not decode
		REBUILD_DELTA = -2, // the delta does not apply to the base
		REBUILD_CRC = -3, // rebuilt, but the CRC does not match
	};

	CSnapshotRebuilder();

	// For a receiver whose sizes differ (the demo reader's core items).
	void SetStaticSize(int Type, int Size) { m_Delta.SetStaticSize(Type, Size); }

	// The coded delta into the delta work area: true when it decodes.
	bool Decode(const unsigned char *pData, int Size);
	// The decoded delta applied to pBase into Result(): the snapshot's size,
	// or a CSnapshotDelta::UNPACK_ERR_ value.
	int Apply(const CSnapshot *pBase);
	// Decode, Apply and the CRC check: a REBUILD_ value.
	int Rebuild(const CSnapshot *pBase, const unsigned char *pData, int Size, int Crc);

	// The last snapshot Apply or Rebuild made; valid until the next call.
	const CSnapshot *Result() const { return reinterpret_cast<const CSnapshot *>(m_vSnapshot.data()); }

private:
	CSnapshotDelta m_Delta;
	std::vector<int> m_vDelta;
	int m_DeltaSize = 0;
	std::vector<int> m_vSnapshot;
};

#endif

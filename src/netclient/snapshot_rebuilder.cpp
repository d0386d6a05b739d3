/*
 * Turns a coded delta into a snapshot in steps that share the member work areas: the integers are
 * decoded first, then applied to a base, and the checksum is compared last.
 */
#include "snapshot_rebuilder.h"

#include <engine/shared/compression.h>
#include <game/protocol.h>

CSnapshotRebuilder::CSnapshotRebuilder()
{
	for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
		m_Delta.SetStaticSize(Type, Type == NETOBJTYPE_CHARACTER ? NETOBJ_CHARACTER_CLIENT_SIZE : CNetProtocol::ObjectSize(Type));
	m_vDelta.resize(CSnapshotDelta::MAX_DELTA_SIZE / 4);
	m_vSnapshot.resize(CSnapshot::MAX_TOTAL_SIZE / 4);
}

bool CSnapshotRebuilder::Decode(const unsigned char *pData, int Size)
{
	// A negative size marks a failed decode and stays in m_DeltaSize, so Apply is only to be
	// called after a true result.
	m_DeltaSize = CVarInt::Decompress(pData, Size, m_vDelta.data(), (int)m_vDelta.size() * 4);
	return m_DeltaSize >= 0;
}

int CSnapshotRebuilder::Apply(const CSnapshot *pBase)
{
	return m_Delta.UnpackDelta(pBase, reinterpret_cast<CSnapshot *>(m_vSnapshot.data()), m_vDelta.data(), m_DeltaSize);
}

int CSnapshotRebuilder::Rebuild(const CSnapshot *pBase, const unsigned char *pData, int Size, int Crc)
{
	if(!Decode(pData, Size))
		return REBUILD_UNDECODABLE;
	if(Apply(pBase) < 0)
		return REBUILD_DELTA;
	return Result()->Crc() == Crc ? REBUILD_OK : REBUILD_CRC;
}

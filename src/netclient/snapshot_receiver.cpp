/*
 * Parses snapshot messages and turns them into stored snapshots. Single and empty messages go
 * straight to Complete, while parts wait in m_Parts until the last one has come. Complete finds
 * the base in m_Store, rebuilds against it and stores the result, which can then be the base of a
 * later message.
 */
#include "snapshot_receiver.h"

#include <engine/shared/packer.h>

bool UnpackSnapshotMessage(int MsgID, CUnpacker *pUnpacker, CSnapshotMessage *pMsg)
{
	pMsg->m_MsgID = MsgID;
	pMsg->m_Tick = pUnpacker->GetInt();
	// The message holds the distance back to the base: tick 100 with distance 3 gives base 97, and
	// distance 101 gives -1, the empty snapshot.
	pMsg->m_DeltaTick = pMsg->m_Tick - pUnpacker->GetInt();
	pMsg->m_NumParts = 1;
	pMsg->m_Part = 0;
	pMsg->m_PartSize = 0;
	pMsg->m_Crc = 0;
	pMsg->m_pPart = nullptr;
	if(MsgID == SYS_SNAP)
	{
		pMsg->m_NumParts = pUnpacker->GetInt();
		pMsg->m_Part = pUnpacker->GetInt();
	}
	if(MsgID != SYS_SNAP_EMPTY)
	{
		pMsg->m_Crc = pUnpacker->GetInt();
		pMsg->m_PartSize = pUnpacker->GetInt();
		pMsg->m_pPart = pUnpacker->GetRaw(pMsg->m_PartSize);
	}
	return !pUnpacker->Error();
}

CSnapshotReceiver::CSnapshotReceiver(int NumStored, CSnapshotRebuilder *pShared) :
	m_pRebuilder(pShared), m_Store(NumStored)
{
	if(!m_pRebuilder)
	{
		m_pOwnRebuilder = std::make_unique<CSnapshotRebuilder>();
		m_pRebuilder = m_pOwnRebuilder.get();
	}
}

void CSnapshotReceiver::Clear()
{
	m_Store.Clear();
	m_Parts.Reset();
	m_LatestTick = -1;
}

int CSnapshotReceiver::Store(int Tick, const CSnapshot *pSnap)
{
	m_Store.Store(Tick, pSnap);
	// A late, older tick is kept as a base but does not move the latest tick back.
	if(Tick > m_LatestTick)
		m_LatestTick = Tick;
	return RESULT_STORED;
}

int CSnapshotReceiver::Complete(const CSnapshotMessage &Msg, const unsigned char *pData, int Size)
{
	const CSnapshot *pBase = CSnapshot::Empty();
	if(Msg.m_DeltaTick >= 0)
	{
		pBase = m_Store.Find(Msg.m_DeltaTick);
		if(!pBase)
			return RESULT_NO_BASE;
	}
	// nothing changed against the base
	if(Msg.m_MsgID == SYS_SNAP_EMPTY)
		return Store(Msg.m_Tick, pBase);
	switch(m_pRebuilder->Rebuild(pBase, pData, Size, Msg.m_Crc))
	{
	case CSnapshotRebuilder::REBUILD_OK: return Store(Msg.m_Tick, m_pRebuilder->Result());
	case CSnapshotRebuilder::REBUILD_CRC: return RESULT_CRC;
	default: return RESULT_BAD_DELTA;
	}
}

int CSnapshotReceiver::Add(const CSnapshotMessage &Msg, bool *pLostIncomplete)
{
	if(pLostIncomplete)
		*pLostIncomplete = false;
	if(Msg.m_Tick < 0)
		return RESULT_MALFORMED;
	if(Msg.m_MsgID != SYS_SNAP)
		return Complete(Msg, Msg.m_pPart, Msg.m_PartSize);

	// Must be read before Add, which switches to the new tick, or to -1 once all parts are there.
	const int Collecting = m_Parts.Tick();
	const int Added = m_Parts.Add(Msg.m_Tick, Msg.m_NumParts, Msg.m_Part, Msg.m_pPart, Msg.m_PartSize);
	if(Added == CSnapshotParts::ADD_MALFORMED)
		return RESULT_MALFORMED;
	// Only an older unfinished tick counts as lost: part of 12 while collecting 10 reports it,
	// another part of 10 does not.
	if(pLostIncomplete && Collecting >= 0 && Collecting < Msg.m_Tick)
		*pLostIncomplete = true;
	if(Added == CSnapshotParts::ADD_PENDING)
		return RESULT_PENDING;
	return Complete(Msg, m_Parts.Data(), m_Parts.Size());
}

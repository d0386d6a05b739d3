#define QV_ASSERT_FILE "src/engine/server/server_snapshot"
#include "server.h"

#include <engine/gameserver.h>
#include <engine/message.h>
#include <engine/shared/compression.h>

// Snapshot messages (system messages, sent unreliably with MSG_FLUSH):
//   SYS_SNAP_SINGLE  tick, tick - delta tick, crc, part size, part bytes
//   SYS_SNAP         tick, tick - delta tick, part count, part index, crc, part size, part bytes
//   SYS_SNAP_EMPTY   tick, tick - delta tick
// The parts are the varint-compressed delta against the snapshot the client
// acknowledged last; a delta tick of -1 means against the empty snapshot.

void CServer::DoSnapshot()
{
	m_pGameServer->OnPreSnap();

	if(m_DemoRecorder.IsRecording())
	{
		// the recorded view: everything, as for a spectator without a player
		m_SnapshotBuilder.Init();
		m_pGameServer->OnSnap(-1);
		const int SnapshotSize = m_SnapshotBuilder.Finish(m_aSnapData);
		m_DemoRecorder.RecordSnapshot(m_CurrentGameTick, m_aSnapData, SnapshotSize);
		if(m_RecordFirstSnapTick < 0)
			m_RecordFirstSnapTick = m_CurrentGameTick;
	}

	// one clock read tags the whole pass
	const int64_t Now = m_pClock->Now();
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		CClient &Client = m_aClients[i];
		if(Client.m_State != CClient::STATE_INGAME)
			continue;
		// before proof of receipt: the random schedule, whatever was acknowledged
		const bool Proven = m_NetServer.IsProven(i);
		if(!Proven && !Client.m_Proof.SnapDue(m_CurrentGameTick))
			continue;
		if(Proven && Client.m_SnapRate == CClient::SNAPRATE_RECOVER && (m_CurrentGameTick % 50) != 0)
			continue;
		if(Proven && Client.m_SnapRate == CClient::SNAPRATE_INIT && (m_CurrentGameTick % 10) != 0)
			continue;
		if(!Proven)
			Client.m_Proof.OnSnapSent(m_CurrentGameTick, m_SnapRandom());

		// the delta base comes from memory while the game builds the snapshot
		Client.m_Snapshots.Prefetch(Client.m_LastAckedSnapshot);
		m_SnapshotBuilder.Init();
		m_pGameServer->OnSnap(i);
		// built straight into the client's storage: the delta reads it there
		Client.m_Snapshots.PurgeUntil(m_CurrentGameTick - SNAPSHOT_STORE_TICKS);
		CSnapshot *pData = Client.m_Snapshots.Append(m_CurrentGameTick, Now, m_SnapshotBuilder.TotalSize());
		m_SnapshotBuilder.Finish(pData);

		const CSnapshot *pDeltashot = CSnapshot::Empty();
		int DeltaTick = -1;
		const CSnapshotStorage::CHolder *pAcked = Client.FindSnapshot(Client.m_LastAckedSnapshot);
		if(pAcked && m_DemoRecorder.IsRecording() && pAcked->m_Tick < m_RecordFirstSnapTick)
		{
			// a base the demo lacks: a full snapshot, at the client's rate
		}
		else if(pAcked)
		{
			pDeltashot = pAcked->m_pSnap;
			DeltaTick = Client.m_LastAckedSnapshot;
		}
		else if(Client.m_SnapRate == CClient::SNAPRATE_FULL)
			Client.m_SnapRate = CClient::SNAPRATE_RECOVER;

		int Crc;
		const int DeltaSize = m_SnapshotDelta.CreateDelta(pDeltashot, pData, m_aDeltaData, &Crc);
		m_Figures.m_SnapshotsSent++;
		if(DeltaSize == 0)
		{
			CMsgPacker Msg(SYS_SNAP_EMPTY);
			Msg.AddInt(m_CurrentGameTick);
			Msg.AddInt(m_CurrentGameTick - DeltaTick);
			SendSystemMsg(&Msg, MSG_FLUSH, i);
			continue;
		}

		const int CompSize = CVarInt::Compress(m_aDeltaData, DeltaSize, m_aCompData);
		const int NumParts = (CompSize + SNAPSHOT_PART_SIZE - 1) / SNAPSHOT_PART_SIZE;
		for(int Part = 0; Part < NumParts; Part++)
		{
			const int Offset = Part * SNAPSHOT_PART_SIZE;
			const int PartSize = CompSize - Offset < SNAPSHOT_PART_SIZE ? CompSize - Offset : SNAPSHOT_PART_SIZE;
			if(NumParts == 1)
			{
				CMsgPacker Msg(SYS_SNAP_SINGLE);
				Msg.AddInt(m_CurrentGameTick);
				Msg.AddInt(m_CurrentGameTick - DeltaTick);
				Msg.AddInt(Crc);
				Msg.AddInt(PartSize);
				Msg.AddRaw(&m_aCompData[Offset], PartSize);
				SendSystemMsg(&Msg, MSG_FLUSH, i);
			}
			else
			{
				CMsgPacker Msg(SYS_SNAP);
				Msg.AddInt(m_CurrentGameTick);
				Msg.AddInt(m_CurrentGameTick - DeltaTick);
				Msg.AddInt(NumParts);
				Msg.AddInt(Part);
				Msg.AddInt(Crc);
				Msg.AddInt(PartSize);
				Msg.AddRaw(&m_aCompData[Offset], PartSize);
				SendSystemMsg(&Msg, MSG_FLUSH, i);
			}
		}
	}

	m_pGameServer->OnPostSnap();
}

/*
 * Plays the client's side of a game session, from the handshake through the map download to
 * snapshots, input and chat, and counts traffic and errors on the way. Update and HandleDatagram
 * feed the connection, which calls back into OnChunk; the handlers there answer each server
 * message with the next step of the join. Once the connection is online the client sends its info,
 * fetches the map chunk by chunk, reports ready, sends its start info and asks to enter. The first
 * stored snapshot then moves it from STATE_LOADING to STATE_INGAME, where SendInput and SendChat
 * begin to work. Start must come first, and a closed client ignores further updates.
 */
#include "load_client.h"

#include <zlib.h>

#include <base/system.h>
#include <engine/message.h>
#include <engine/server/system_message.h>
#include <engine/shared/packer.h>
#include <engine/version.h>

namespace {

const char *const NET_VERSION = GAME_NETVERSION;

} // namespace

CLoadClient::CLoadClient(CSnapshotRebuilder *pShared) :
	m_Snapshots(NUM_STORED_SNAPSHOTS, pShared)
{
}

CLoadClient::~CLoadClient() = default;

bool CLoadClient::Start(const NetAddr &Server, const char *pName, const char *pPassword)
{
	NetAddr Bind;
	mem_zero(&Bind, sizeof(Bind));
	// Binds in the server's address family. The port stays zero, so any free one is used and
	// several clients can run side by side.
	Bind.type = Server.type & (NET_TYPE_IPV4 | NET_TYPE_IPV6);
	if(!m_Connection.Open(Bind))
		return false;
	string_copy(m_aName, pName, sizeof(m_aName));
	string_copy(m_aPassword, pPassword ? pPassword : "", sizeof(m_aPassword));
	m_State = STATE_CONNECTING;
	m_Connection.Connect(Server);
	return true;
}

// The first reason stays: disconnecting a client that the server has already closed leaves the
// server's text in place.
void CLoadClient::Close(const char *pReason)
{
	if(m_State != STATE_CLOSED)
		string_copy(m_aCloseReason, pReason, sizeof(m_aCloseReason));
	m_State = STATE_CLOSED;
}

void CLoadClient::Disconnect(const char *pReason)
{
	m_Connection.Disconnect(pReason);
	Close(pReason && pReason[0] ? pReason : "disconnected");
}

const CLoadClient::CStats &CLoadClient::Stats() const
{
	// The connection's own counters are copied in on each call; the other fields of m_Stats are
	// counted in this class as things happen.
	const CNetTraffic &Traffic = m_Connection.Traffic();
	m_Stats.m_BytesIn = (int64_t)Traffic.m_RecvBytes;
	m_Stats.m_BytesOut = (int64_t)Traffic.m_SentBytes;
	m_Stats.m_PacketsIn = (int64_t)Traffic.m_RecvDatagrams;
	m_Stats.m_PacketsOut = (int64_t)Traffic.m_SentDatagrams;
	m_Stats.m_Resends = m_Connection.NumResent();
	return m_Stats;
}

const CSnapshot *CLoadClient::LatestSnapshot() const { return m_Snapshots.Latest(); }

// ---- transport ---------------------------------------------------------------------

bool CLoadClient::SendMsg(CPacker *pMsg, bool System, bool Vital)
{
	// In any other state the message is dropped, which is why FollowConnection enters
	// STATE_LOADING before it sends the first one.
	if(m_State != STATE_LOADING && m_State != STATE_INGAME)
		return false;
	if(pMsg->Error() || pMsg->Size() < 1)
		return false;
	MsgFinishHeader(pMsg->Data(), pMsg->Size(), System);
	if(!m_Connection.Send(Vital ? CHUNK_FLAG_VITAL : 0, pMsg->Data(), pMsg->Size()))
		return false;
	m_Connection.Flush();
	return true;
}

void CLoadClient::Update(int64_t Now)
{
	if(m_State == STATE_OFFLINE || m_State == STATE_CLOSED)
		return;
	// Kept for OnChunk, which the connection calls without a time.
	m_Now = Now;
	m_Connection.Receive(this);
	// A message handled during Receive may have made the client disconnect.
	if(m_State != STATE_CLOSED)
		m_Connection.Update();
	FollowConnection();
}

// The join starts once the server accepted; a connection that closed ends
// the client with its reason.
void CLoadClient::FollowConnection()
{
	if(m_State == STATE_CLOSED)
		return;
	const int State = m_Connection.State();
	if(State == CClientConnection::STATE_CLOSED)
		Close(m_Connection.CloseReason());
	else if(m_State == STATE_CONNECTING && State == CClientConnection::STATE_ONLINE)
	{
		m_State = STATE_LOADING;
		CMsgPacker Info(SYS_INFO);
		Info.AddString(NET_VERSION, 0);
		Info.AddString(m_aPassword, 0);
		SendMsg(&Info, true, true);
	}
}

void CLoadClient::HandleDatagram(const unsigned char *pData, int Size, int64_t Now)
{
	if(m_State == STATE_OFFLINE || m_State == STATE_CLOSED)
		return;
	m_Now = Now;
	m_Connection.HandleDatagram(pData, Size, this);
	FollowConnection();
}

// ---- messages ------------------------------------------------------------------------

void CLoadClient::OnChunk(const unsigned char *pData, int Size)
{
	CUnpacker Unpacker;
	Unpacker.Reset(pData, Size);
	int ID;
	bool System;
	if(!MsgUnpackHeader(&Unpacker, &ID, &System))
		return;
	if(System)
		HandleSystemMessage(ID, &Unpacker, m_Now);
	else
		HandleGameMessage(ID, &Unpacker);
}

// One request is out at a time: the next follows when the chunk has been taken in, so the CRC can
// be run over the map in order.
void CLoadClient::RequestMapChunk()
{
	CMsgPacker Msg(SYS_REQUEST_MAP_DATA);
	Msg.AddInt(m_NextChunk);
	SendMsg(&Msg, true, true);
}

void CLoadClient::HandleSystemMessage(int ID, CUnpacker *pUnpacker, int64_t Now)
{
	switch(ID)
	{
	case SYS_MAP_CHANGE:
	{
		// The map's name is read just to reach the fields behind it.
		pUnpacker->GetString(0);
		m_MapCrc = pUnpacker->GetInt();
		m_MapSize = pUnpacker->GetInt();
		if(pUnpacker->Error() || m_MapSize < 0 || m_MapSize > MAX_MAP_SIZE)
		{
			Disconnect("map refused");
			return;
		}
		// A map change can also come in mid-game. The client then falls back to loading, and Clear
		// drops the old snapshots so that no new delta builds on them.
		m_State = STATE_LOADING;
		m_MapReceived = 0;
		m_NextChunk = 0;
		m_RunningCrc = crc32(0L, Z_NULL, 0);
		m_MapCrcOk = false;
		m_Snapshots.Clear();
		RequestMapChunk();
		break;
	}
	case SYS_MAP_DATA:
	{
		const int Last = pUnpacker->GetInt();
		const int Crc = pUnpacker->GetInt();
		const int Chunk = pUnpacker->GetInt();
		const int Size = pUnpacker->GetInt();
		const unsigned char *pBytes = pUnpacker->GetRaw(Size);
		// A repeated chunk, one out of turn or one of another map is ignored without an answer;
		// m_NextChunk still names the one awaited.
		if(pUnpacker->Error() || Chunk != m_NextChunk || Crc != m_MapCrc || m_State != STATE_LOADING)
			break;
		if(m_MapReceived + Size > m_MapSize)
		{
			Disconnect("map larger than announced");
			return;
		}
		// Only the CRC and the byte count are carried on; the map's bytes themselves are not kept.
		m_RunningCrc = crc32(m_RunningCrc, pBytes, (uInt)Size);
		m_MapReceived += Size;
		m_NextChunk++;
		if(!Last)
		{
			RequestMapChunk();
			break;
		}
		// The CRC arrives as a signed int, so values from 0x80000000 up are negative here:
		// 0xffffffff comes as -1. Casting both sides compares the same 32 bits.
		m_MapCrcOk = m_MapReceived == m_MapSize && (unsigned)m_RunningCrc == (unsigned)m_MapCrc;
		if(!m_MapCrcOk)
		{
			Disconnect("map crc mismatch");
			return;
		}
		CMsgPacker Ready(SYS_READY);
		SendMsg(&Ready, true, true);
		break;
	}
	case SYS_CON_READY:
	{
		CNetMsg_Cl_StartInfo Info;
		Info.m_pName = m_aName;
		Info.m_pClan = "bots";
		Info.m_Country = -1;
		Info.m_pSkin = "default";
		CPacker Packer;
		Info.Pack(&Packer);
		SendMsg(&Packer, false, true);
		break;
	}
	case SYS_SNAP:
	case SYS_SNAP_EMPTY:
	case SYS_SNAP_SINGLE:
		HandleSnapshot(ID, pUnpacker, Now);
		break;
	default:
		break;
	}
}

void CLoadClient::HandleGameMessage(int ID, CUnpacker *pUnpacker)
{
	(void)pUnpacker;
	// Asking to enter does not change the state; the first stored snapshot does that in
	// NoteSnapshot.
	if(ID == NETMSGTYPE_SV_READYTOENTER && m_State == STATE_LOADING)
	{
		CMsgPacker Enter(SYS_ENTER_GAME);
		SendMsg(&Enter, true, true);
	}
	else if(ID == NETMSGTYPE_SV_CHAT)
		m_Stats.m_ChatLines++;
}

void CLoadClient::SendInput(const CNetObj_PlayerInput &Input, int64_t Now)
{
	if(m_State != STATE_INGAME)
		return;
	// the server's tick now, from the newest snapshot, and a little ahead
	const int LatestTick = m_Snapshots.LatestTick();
	// Time since the newest snapshot in ticks of 1/50 s, multiplied before dividing to keep
	// fractions of a second. With tick 1000 received 100 ms ago, Elapsed is 5 and the input is
	// meant for tick 1007.
	const int Elapsed = (int)((Now - m_LatestTickTime) * 50 / time_ticks_per_second());
	const int IntendedTick = LatestTick + Elapsed + 2;
	CMsgPacker Msg(SYS_INPUT);
	Msg.AddInt(LatestTick);
	Msg.AddInt(IntendedTick);
	Msg.AddInt((int)sizeof(Input));
	const int *pInts = reinterpret_cast<const int *>(&Input);
	for(int i = 0; i < (int)(sizeof(Input) / 4); i++)
		Msg.AddInt(pInts[i]);
	// inputs go out unreliably, like a game client's
	SendMsg(&Msg, true, false);
}

void CLoadClient::SendChat(const char *pText, int64_t Now)
{
	(void)Now;
	if(m_State != STATE_INGAME)
		return;
	CNetMsg_Cl_Say Say;
	Say.m_Team = 0;
	Say.m_pMessage = pText;
	CPacker Packer;
	if(Say.Pack(&Packer))
		SendMsg(&Packer, false, true);
}

// ---- snapshots --------------------------------------------------------------------------

void CLoadClient::NoteSnapshot(int64_t Now)
{
	m_Stats.m_Snapshots++;
	m_LatestTickTime = Now;
	if(m_State == STATE_LOADING)
		m_State = STATE_INGAME;

	// our own player record carries the server's measure of our round trip
	const CSnapshot *pSnap = m_Snapshots.Latest();
	for(int i = 0; i < pSnap->ItemCount(); i++)
	{
		const CSnapshotItem *pItem = pSnap->GetItem(i);
		// The size is checked before the cast, so a shorter record is skipped and not read past
		// its end.
		if(pItem->Type() != NETOBJTYPE_PLAYERINFO || pSnap->GetItemSize(i) < (int)sizeof(CNetObj_PlayerInfo))
			continue;
		const CNetObj_PlayerInfo *pInfo = reinterpret_cast<const CNetObj_PlayerInfo *>(pItem->Data());
		if(pInfo->m_Local)
		{
			m_Latency = pInfo->m_Latency;
			m_LocalClientID = pInfo->m_ClientID;
		}
	}
}

void CLoadClient::HandleSnapshot(int ID, CUnpacker *pUnpacker, int64_t Now)
{
	if(m_State != STATE_LOADING && m_State != STATE_INGAME)
		return;
	CSnapshotMessage Msg;
	if(!UnpackSnapshotMessage(ID, pUnpacker, &Msg))
	{
		m_Stats.m_DeltaErrors++;
		return;
	}
	// Read before Add, which may move it; the comparison below tells a newer tick from one that
	// came late.
	const int LatestBefore = m_Snapshots.LatestTick();
	bool LostIncomplete;
	// One call can report two things, an older snapshot lost for want of parts and the result for
	// this message, so a single message may add two delta errors.
	const int Result = m_Snapshots.Add(Msg, &LostIncomplete);
	// a snapshot whose parts did not all come is lost
	if(LostIncomplete)
		m_Stats.m_DeltaErrors++;
	switch(Result)
	{
	case CSnapshotReceiver::RESULT_PENDING: break;
	case CSnapshotReceiver::RESULT_STORED:
		// an older tick that came late is a base, not the newest state
		if(m_Snapshots.LatestTick() != LatestBefore || m_State == STATE_LOADING)
			NoteSnapshot(Now);
		else
			m_Stats.m_Snapshots++;
		break;
	case CSnapshotReceiver::RESULT_CRC: m_Stats.m_CrcFailures++; break;
	default: m_Stats.m_DeltaErrors++; break;
	}
}

/*
 * Plays one game client against a server, from handshake through map download to chat, inputs and
 * snapshots. Update drains the socket into HandleDatagram, which handles acks and resends and
 * passes in-order chunks to the message handlers, then runs the timers. Outgoing messages go
 * through SendMsg and QueueChunk into the packet under construction, and a vital one also keeps a
 * copy in m_aResend until the server acknowledges it. Snapshots are collected from parts, unpacked
 * against a stored base and kept in a small ring, and the newest tick is acknowledged by the next
 * input. Start must come first, since it sets the socket and address the rest relies on.
 */
#include "load_client.h"

#include <algorithm>

#include <zlib.h>

#include <base/system.h>
#include <engine/message.h>
#include <engine/server/system_message.h>
#include <engine/shared/compression.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot_delta.h>

namespace {

const char *const NET_VERSION = "0.6 626fce9a778df4d4";

// Work areas shared by all clients of the process (they run on one thread).
struct CSharedWork
{
	CSnapshotDelta m_Delta;
	alignas(int) char m_aDelta[CSnapshotDelta::MAX_DELTA_SIZE];
	// Holds the snapshot being unpacked and also serves as the copy buffer in StoreSnapshot, so
	// its content lasts only until the next snapshot of any client.
	alignas(int) char m_aSnap[CSnapshot::MAX_TOTAL_SIZE];

	CSharedWork()
	{
		// the sizes game clients know: the character item without the
		// server's own leading fields
		for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
			m_Delta.SetStaticSize(Type, Type == NETOBJTYPE_CHARACTER ? NETOBJ_CHARACTER_CLIENT_SIZE : CNetProtocol::ObjectSize(Type));
	}
};

CSharedWork &SharedWork()
{
	// Built on first use and never deleted, so it also outlives clients destroyed at process exit.
	static CSharedWork *s_pWork = new CSharedWork;
	return *s_pWork;
}

// Multiplies before dividing to keep the fraction: at 1000000 ticks per second, 2500 ticks give 2
// ms, where dividing first would give 0.
int64_t Ms(int64_t Ticks) { return Ticks * 1000 / time_ticks_per_second(); }

} // namespace

CLoadClient::CLoadClient()
{
	CNetworkBase::Init();
	m_Socket = net_invalid_socket();
	mem_zero(&m_ServerAddr, sizeof(m_ServerAddr));
	mem_zero(&m_Construct, sizeof(m_Construct));
	// All zero means every resend entry is free.
	mem_zero(m_aResend, sizeof(m_aResend));
	// Sized once for the largest part count, so that a part can be copied to its place by number
	// in whatever order the parts arrive.
	m_vParts.resize((size_t)MAX_SNAPSHOT_PARTS * SNAPSHOT_PART_SIZE);
}

CLoadClient::~CLoadClient()
{
	if(m_Socket.type != NET_TYPE_INVALID)
		udp_close(m_Socket);
}

bool CLoadClient::Start(const NetAddr &Server, const char *pName, const char *pPassword)
{
	NetAddr Bind;
	mem_zero(&Bind, sizeof(Bind));
	// Takes only the address family from the server's address; everything else in the bind address
	// stays zero.
	Bind.type = Server.type & (NET_TYPE_IPV4 | NET_TYPE_IPV6);
	m_Socket = udp_open(Bind);
	if(m_Socket.type == NET_TYPE_INVALID)
		return false;
	m_ServerAddr = Server;
	string_copy(m_aName, pName, sizeof(m_aName));
	string_copy(m_aPassword, pPassword ? pPassword : "", sizeof(m_aPassword));
	const int64_t Now = time_ticks();
	m_State = STATE_CONNECTING;
	// Counts as a first sign of life. Left at 0, the first Update could see a silence longer than
	// TIMEOUT_MS and close at once.
	m_LastRecv = Now;
	SendControl(CTRL_CONNECT, Now);
	m_ConnectSent = Now;
	return true;
}

// Changes only the state and the reason. The socket stays open until Disconnect or the destructor,
// so the receive loop can call this while it is still using the socket.
void CLoadClient::Close(const char *pReason)
{
	// The first reason wins: after the server has closed with its own text, a later Disconnect
	// does not overwrite it.
	if(m_State != STATE_CLOSED)
		string_copy(m_aCloseReason, pReason, sizeof(m_aCloseReason));
	m_State = STATE_CLOSED;
}

void CLoadClient::Disconnect(const char *pReason)
{
	if(m_State == STATE_CONNECTING || m_State == STATE_LOADING || m_State == STATE_INGAME)
	{
		unsigned char aExtra[128];
		int Size = 0;
		if(pReason && pReason[0])
		{
			string_copy((char *)aExtra, pReason, sizeof(aExtra));
			// Counts the terminating zero, which is sent along with the text.
			Size = (int)string_length((char *)aExtra) + 1;
		}
		CountSent(CNetworkBase::SendControlMsg(m_Socket, &m_ServerAddr, m_Ack, CTRL_CLOSE, aExtra, Size));
	}
	Close(pReason && pReason[0] ? pReason : "disconnected");
	if(m_Socket.type != NET_TYPE_INVALID)
		udp_close(m_Socket);
	// Marks the socket as gone, so the destructor does not close it a second time and the loop in
	// Update ends if a message handler called this.
	m_Socket = net_invalid_socket();
}

// ---- transport ---------------------------------------------------------------------

// The datagram size udp_send reports, as it went out (compressed or not).
void CLoadClient::CountSent(int Bytes)
{
	if(Bytes <= 0)
		return;
	m_Stats.m_PacketsOut++;
	m_Stats.m_BytesOut += Bytes;
}

void CLoadClient::SendControl(int ControlMsg, int64_t Now)
{
	CountSent(CNetworkBase::SendControlMsg(m_Socket, &m_ServerAddr, m_Ack, ControlMsg, nullptr, 0));
	m_LastSend = Now;
	// Control packets carry m_Ack too, so sending one settles a pending acknowledgement.
	m_AckPending = false;
}

void CLoadClient::FlushPacket(int64_t Now)
{
	// A wanted resend is sent even without chunks, because the request travels in the packet
	// flags.
	if(m_Construct.m_NumChunks == 0 && !m_RequestResend)
		return;
	m_Construct.m_Ack = m_Ack;
	m_Construct.m_Flags = m_RequestResend ? PACKET_FLAG_RESEND : 0;
	CountSent(CNetworkBase::SendPacket(m_Socket, &m_ServerAddr, &m_Construct));
	m_RequestResend = false;
	m_AckPending = false;
	m_LastSend = Now;
	m_Construct.m_NumChunks = 0;
	m_Construct.m_DataSize = 0;
	m_Construct.m_Flags = 0;
}

bool CLoadClient::QueueChunk(bool Vital, const void *pData, int Size, int64_t Now)
{
	if(Size > NET_MAX_CHUNK_SIZE)
		return false;
	CResendEntry *pEntry = nullptr;
	if(Vital)
	{
		// The free entry is looked up before a sequence number is taken. A chunk refused after
		// that would leave a gap in the numbering, and the receiving side takes vital chunks
		// strictly in order.
		for(CResendEntry &Entry : m_aResend)
			if(!Entry.m_Used)
			{
				pEntry = &Entry;
				break;
			}
		if(!pEntry)
			return false; // too much in flight: the caller tries again later
	}
	// Reserves the largest header size, since the real one is known only after Pack. When the
	// chunk does not fit, what is already queued goes out first and this one starts an empty
	// packet.
	if(m_Construct.m_DataSize + Size + NET_MAX_CHUNK_HEADER_SIZE > NET_MAX_PACKET_PAYLOAD || m_Construct.m_NumChunks >= NET_MAX_PACKET_CHUNKS)
		FlushPacket(Now);

	CChunkHeader Header;
	Header.m_Flags = Vital ? CHUNK_FLAG_VITAL : 0;
	Header.m_Size = Size;
	Header.m_Sequence = -1;
	if(Vital)
	{
		// m_Sequence starts at 0, so the first vital chunk carries 1; after NET_SEQUENCE_MODULUS -
		// 1 the count goes on at 0.
		m_Sequence = (m_Sequence + 1) % NET_SEQUENCE_MODULUS;
		Header.m_Sequence = m_Sequence;
		pEntry->m_Used = true;
		pEntry->m_Sequence = m_Sequence;
		pEntry->m_Size = Size;
		pEntry->m_LastSend = Now;
		mem_copy(pEntry->m_aData, pData, Size);
	}
	unsigned char *pDst = &m_Construct.m_aChunkData[m_Construct.m_DataSize];
	unsigned char *pEnd = Header.Pack(pDst);
	mem_copy(pEnd, pData, Size);
	m_Construct.m_DataSize += (int)(pEnd - pDst) + Size;
	m_Construct.m_NumChunks++;
	return true;
}

bool CLoadClient::SendMsg(CPacker *pMsg, bool System, bool Vital, int64_t Now)
{
	if(m_State != STATE_LOADING && m_State != STATE_INGAME)
		return false;
	if(pMsg->Error() || pMsg->Size() < 1)
		return false;
	// Completes the header inside the packer's own buffer, which is why an empty message is turned
	// away above.
	MsgFinishHeader(pMsg->Data(), pMsg->Size(), System);
	if(!QueueChunk(Vital, pMsg->Data(), pMsg->Size(), Now))
		return false;
	// Flushing at once means a message does not wait for others to fill the packet.
	FlushPacket(Now);
	return true;
}

void CLoadClient::ResendEntries(int64_t Now, bool All)
{
	// oldest first, so the server can take them in order
	int Order[MAX_RESEND_ENTRIES];
	int Num = 0;
	for(int i = 0; i < MAX_RESEND_ENTRIES; i++)
		if(m_aResend[i].m_Used && (All || Ms(Now - m_aResend[i].m_LastSend) > RESEND_MS))
			Order[Num++] = i;
	// the further a sequence lies behind the newest, the older the chunk
	auto Age = [&](int Index) { return (m_Sequence - m_aResend[Index].m_Sequence + NET_SEQUENCE_MODULUS) % NET_SEQUENCE_MODULUS; };
	// Insertion sort by falling age. The modulus in Age keeps the order right across the wrap:
	// with the newest sequence at 2, an entry numbered NET_SEQUENCE_MODULUS - 1 has age 3 and goes
	// before entry 1, whose age is 1.
	for(int a = 1; a < Num; a++)
		for(int b = a; b > 0 && Age(Order[b]) > Age(Order[b - 1]); b--)
		{
			const int Tmp = Order[b];
			Order[b] = Order[b - 1];
			Order[b - 1] = Tmp;
		}
	for(int i = 0; i < Num; i++)
	{
		CResendEntry &Entry = m_aResend[Order[i]];
		CChunkHeader Header;
		Header.m_Flags = CHUNK_FLAG_VITAL | CHUNK_FLAG_RESEND;
		Header.m_Size = Entry.m_Size;
		// Keeps the original number, so the server can fit the chunk into its gap or recognise a
		// repeat.
		Header.m_Sequence = Entry.m_Sequence;
		if(m_Construct.m_DataSize + Entry.m_Size + NET_MAX_CHUNK_HEADER_SIZE > NET_MAX_PACKET_PAYLOAD || m_Construct.m_NumChunks >= NET_MAX_PACKET_CHUNKS)
			FlushPacket(Now);
		unsigned char *pDst = &m_Construct.m_aChunkData[m_Construct.m_DataSize];
		unsigned char *pEnd = Header.Pack(pDst);
		mem_copy(pEnd, Entry.m_aData, Entry.m_Size);
		m_Construct.m_DataSize += (int)(pEnd - pDst) + Entry.m_Size;
		m_Construct.m_NumChunks++;
		// Restarts the timer, so this entry waits another RESEND_MS unless the server asks for it
		// sooner.
		Entry.m_LastSend = Now;
		m_Stats.m_Resends++;
	}
	if(Num > 0)
		FlushPacket(Now);
}

void CLoadClient::Update(int64_t Now)
{
	if(m_Socket.type == NET_TYPE_INVALID || m_State == STATE_CLOSED)
		return;
	unsigned char aBuf[NET_MAX_PACKET_SIZE];
	// Both conditions are tested again for each datagram, because handling one can close the
	// connection or the socket.
	while(m_Socket.type != NET_TYPE_INVALID && m_State != STATE_CLOSED)
	{
		NetAddr From;
		const int Bytes = udp_recv(m_Socket, &From, aBuf, sizeof(aBuf));
		if(Bytes < 1)
			break;
		// only the server we were pointed at is listened to
		if(!net_addr_equal(&From, &m_ServerAddr))
			continue;
		HandleDatagram(aBuf, Bytes, Now);
	}
	if(m_State == STATE_CLOSED)
		return;

	if(Ms(Now - m_LastRecv) > TIMEOUT_MS)
	{
		Close("Timeout");
		return;
	}
	if(m_State == STATE_CONNECTING)
	{
		if(Ms(Now - m_ConnectSent) > CONNECT_RETRY_MS)
		{
			SendControl(CTRL_CONNECT, Now);
			m_ConnectSent = Now;
		}
		// No chunk has been queued or received before the accept, so there is nothing to resend or
		// acknowledge yet.
		return;
	}
	// Comes before the two checks below: a resend packet already carries the ack and any resend
	// request and renews m_LastSend, so no extra control packet follows it.
	ResendEntries(Now, false);
	if(m_RequestResend)
		FlushPacket(Now);
	else if(m_AckPending || Ms(Now - m_LastSend) > KEEPALIVE_MS)
		SendControl(CTRL_KEEPALIVE, Now);
}

void CLoadClient::HandleDatagram(const unsigned char *pData, int Size, int64_t Now)
{
	m_Stats.m_PacketsIn++;
	m_Stats.m_BytesIn += Size;
	CNetPacket Packet;
	if(CNetworkBase::UnpackPacket(pData, Size, &Packet) != 0)
		return;
	if(Packet.m_Flags & PACKET_FLAG_CONNLESS)
		return;
	// Reached only by packets that unpack and belong to a connection; others are counted as
	// traffic but do not hold off the time-out.
	m_LastRecv = Now;

	if(Packet.m_Flags & PACKET_FLAG_CONTROL)
	{
		if(Packet.m_DataSize < 1)
			return;
		const int Ctrl = Packet.m_aChunkData[0];
		if(Ctrl == CTRL_CLOSE)
		{
			char aReason[128] = "No reason given";
			if(Packet.m_DataSize > 1)
			{
				// Leaves room for the zero written below, so the text ends properly even if the
				// server sent none or more than 127 bytes.
				const int Len = std::min(Packet.m_DataSize - 1, (int)sizeof(aReason) - 1);
				mem_copy(aReason, &Packet.m_aChunkData[1], Len);
				aReason[Len] = 0;
				string_sanitize_strong(aReason);
			}
			Close(aReason);
			return;
		}
		// The state test makes a repeated accept harmless: the info message is sent once.
		if(Ctrl == CTRL_CONNECTACCEPT && m_State == STATE_CONNECTING)
		{
			SendControl(CTRL_ACCEPT, Now);
			// Must precede the info message, since SendMsg refuses to send while connecting.
			m_State = STATE_LOADING;
			CMsgPacker Info(SYS_INFO);
			Info.AddString(NET_VERSION, 0);
			Info.AddString(m_aPassword, 0);
			SendMsg(&Info, true, true, Now);
		}
	}

	// what the server acknowledged needs no resend any more
	for(CResendEntry &Entry : m_aResend)
		if(Entry.m_Used && CNetworkBase::IsSeqInAckWindow(Entry.m_Sequence, Packet.m_Ack))
			Entry.m_Used = false;
	// Runs after the acknowledged entries are freed, so only chunks the server still lacks are
	// repeated. Control packets get this far as well, because they carry an ack and flags too.
	if(Packet.m_Flags & PACKET_FLAG_RESEND)
		ResendEntries(Now, true);
	if(Packet.m_Flags & PACKET_FLAG_CONTROL)
		return;

	const unsigned char *pCur = Packet.m_aChunkData;
	const unsigned char *pEnd = Packet.m_aChunkData + Packet.m_DataSize;
	for(int i = 0; i < Packet.m_NumChunks; i++)
	{
		CChunkHeader Header;
		const unsigned char *pChunk = Header.Unpack(pCur, pEnd);
		// Without a valid header and size the start of the next chunk is unknown, so the rest of
		// the packet is dropped.
		if(!pChunk || Header.m_Size > pEnd - pChunk)
			return;
		pCur = pChunk + Header.m_Size;
		if(Header.m_Flags & CHUNK_FLAG_VITAL)
		{
			// Vital chunks are taken only in exact order. With m_Ack at 5, chunk 6 is handled; a
			// repeat of 5 is skipped quietly; 8 is skipped and sets m_RequestResend, and m_Ack
			// stays at 5 until 6 arrives.
			if(Header.m_Sequence == (m_Ack + 1) % NET_SEQUENCE_MODULUS)
			{
				m_Ack = Header.m_Sequence;
				m_AckPending = true;
			}
			else
			{
				if(!CNetworkBase::IsSeqInAckWindow(Header.m_Sequence, m_Ack))
					m_RequestResend = true;
				continue;
			}
		}
		HandleChunk(pChunk, Header.m_Size, Now);
		if(m_State == STATE_CLOSED)
			return;
	}
}

// ---- messages ------------------------------------------------------------------------

void CLoadClient::HandleChunk(const unsigned char *pData, int Size, int64_t Now)
{
	CUnpacker Unpacker;
	Unpacker.Reset(pData, Size);
	int ID;
	bool System;
	if(!MsgUnpackHeader(&Unpacker, &ID, &System))
		return;
	if(System)
		HandleSystemMessage(ID, &Unpacker, Now);
	else
		HandleGameMessage(ID, &Unpacker, Now);
}

// Chunks are fetched one at a time: the next request goes out only after the expected chunk
// arrived. It is vital, so a lost request is sent again instead of stalling the download.
void CLoadClient::RequestMapChunk(int64_t Now)
{
	CMsgPacker Msg(SYS_REQUEST_MAP_DATA);
	Msg.AddInt(m_NextChunk);
	SendMsg(&Msg, true, true, Now);
}

// Drives the join as a chain of replies: map change leads to the first chunk request, the last
// chunk to ready, and the server's answer to that to the start info. HandleGameMessage adds the
// final step, entering the game.
void CLoadClient::HandleSystemMessage(int ID, CUnpacker *pUnpacker, int64_t Now)
{
	switch(ID)
	{
	case SYS_MAP_CHANGE:
	{
		// The string is not used, but it must be read to reach the two numbers behind it.
		pUnpacker->GetString(0);
		m_MapCrc = pUnpacker->GetInt();
		m_MapSize = pUnpacker->GetInt();
		if(pUnpacker->Error() || m_MapSize < 0 || m_MapSize > MAX_MAP_SIZE)
		{
			Disconnect("map refused");
			return;
		}
		// A map change can also come in mid-game; going back to loading stops inputs and chat
		// until a new snapshot is stored.
		m_State = STATE_LOADING;
		m_MapReceived = 0;
		m_NextChunk = 0;
		m_RunningCrc = crc32(0L, Z_NULL, 0);
		m_MapCrcOk = false;
		// Ticks from before the change must not serve as delta bases, nor keep m_LatestTick above
		// the ticks that follow.
		m_LatestTick = -1;
		m_PartsTick = -1;
		for(CStoredSnapshot &Snap : m_aSnapshots)
			Snap.m_Tick = -1;
		RequestMapChunk(Now);
		break;
	}
	case SYS_MAP_DATA:
	{
		const int Last = pUnpacker->GetInt();
		const int Crc = pUnpacker->GetInt();
		const int Chunk = pUnpacker->GetInt();
		const int Size = pUnpacker->GetInt();
		const unsigned char *pBytes = pUnpacker->GetRaw(Size);
		// A chunk that is repeated, out of turn or from another map is ignored without a new
		// request, as the one for m_NextChunk is still open.
		if(pUnpacker->Error() || Chunk != m_NextChunk || Crc != m_MapCrc || m_State != STATE_LOADING)
			break;
		if(m_MapReceived + Size > m_MapSize)
		{
			Disconnect("map larger than announced");
			return;
		}
		m_RunningCrc = crc32(m_RunningCrc, pBytes, (uInt)Size);
		m_MapReceived += Size;
		m_NextChunk++;
		if(!Last)
		{
			RequestMapChunk(Now);
			break;
		}
		// Both sides are cut to 32 unsigned bits, because the announced CRC arrives as a signed
		// int: -1 and 4294967295 are the same checksum.
		m_MapCrcOk = m_MapReceived == m_MapSize && (unsigned)m_RunningCrc == (unsigned)m_MapCrc;
		if(!m_MapCrcOk)
		{
			Disconnect("map crc mismatch");
			return;
		}
		CMsgPacker Ready(SYS_READY);
		SendMsg(&Ready, true, true, Now);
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
		SendMsg(&Packer, false, true, Now);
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

void CLoadClient::HandleGameMessage(int ID, CUnpacker *pUnpacker, int64_t Now)
{
	(void)pUnpacker;
	// The state does not change here; StoreSnapshot moves to STATE_INGAME with the first snapshot.
	if(ID == NETMSGTYPE_SV_READYTOENTER && m_State == STATE_LOADING)
	{
		CMsgPacker Enter(SYS_ENTER_GAME);
		SendMsg(&Enter, true, true, Now);
	}
	else if(ID == NETMSGTYPE_SV_CHAT)
		m_Stats.m_ChatLines++;
}

void CLoadClient::SendInput(const CNetObj_PlayerInput &Input, int64_t Now)
{
	if(m_State != STATE_INGAME)
		return;
	// the server's tick now, from the newest snapshot, and a little ahead
	const int Elapsed = (int)((Now - m_LatestTickTime) * 50 / time_ticks_per_second());
	// With tick 1000 received 100 ms ago, Elapsed is 5 at 50 ticks per second and the input is
	// meant for tick 1007.
	const int IntendedTick = m_LatestTick + Elapsed + 2;
	CMsgPacker Msg(SYS_INPUT);
	// This is the acknowledgement: it names a snapshot held here, which the server can then use as
	// a delta base.
	Msg.AddInt(m_LatestTick);
	Msg.AddInt(IntendedTick);
	Msg.AddInt((int)sizeof(Input));
	const int *pInts = reinterpret_cast<const int *>(&Input);
	for(int i = 0; i < (int)(sizeof(Input) / 4); i++)
		Msg.AddInt(pInts[i]);
	// inputs go out unreliably, like a game client's
	SendMsg(&Msg, true, false, Now);
}

void CLoadClient::SendChat(const char *pText, int64_t Now)
{
	if(m_State != STATE_INGAME)
		return;
	CNetMsg_Cl_Say Say;
	Say.m_Team = 0;
	Say.m_pMessage = pText;
	CPacker Packer;
	if(Say.Pack(&Packer))
		SendMsg(&Packer, false, true, Now);
}

// ---- snapshots --------------------------------------------------------------------------

const CSnapshot *CLoadClient::FindSnapshot(int Tick) const
{
	// Unused slots hold tick -1, so negative ticks must not match. The result points into the slot
	// and is valid only until the ring overwrites it.
	for(const CStoredSnapshot &Snap : m_aSnapshots)
		if(Snap.m_Tick == Tick && Tick >= 0)
			return reinterpret_cast<const CSnapshot *>(Snap.m_vData.data());
	return nullptr;
}

const CSnapshot *CLoadClient::LatestSnapshot() const { return FindSnapshot(m_LatestTick); }

void CLoadClient::StoreSnapshot(int Tick, const CSnapshot *pSnap, int64_t Now)
{
	CStoredSnapshot &Slot = m_aSnapshots[m_NextStore];
	m_NextStore = (m_NextStore + 1) % NUM_STORED_SNAPSHOTS;
	const char *pBytes = reinterpret_cast<const char *>(pSnap);
	// pSnap may be the slot's own data (an empty delta against the oldest
	// base), so copy through the shared area
	char *pWork = SharedWork().m_aSnap;
	const int Size = pSnap->TotalSize();
	// A snapshot fresh from UnpackDelta already lies in the work area and needs no copy.
	if(pBytes != pWork)
		mem_copy(pWork, pBytes, Size);
	Slot.m_vData.assign(pWork, pWork + Size);
	Slot.m_Tick = Tick;
	m_Stats.m_Snapshots++;
	// A snapshot that arrives late is stored and may serve as a base, but does not turn the newest
	// tick back.
	if(Tick > m_LatestTick)
	{
		m_LatestTick = Tick;
		m_LatestTickTime = Now;
	}
	if(m_State == STATE_LOADING)
		m_State = STATE_INGAME;

	// our own player record carries the server's measure of our round trip
	const CSnapshot *pStored = reinterpret_cast<const CSnapshot *>(Slot.m_vData.data());
	for(int i = 0; i < pStored->ItemCount(); i++)
	{
		const CSnapshotItem *pItem = pStored->GetItem(i);
		// The size is checked before the cast, so a shorter item is not read beyond its end.
		if(pItem->Type() != NETOBJTYPE_PLAYERINFO || pStored->GetItemSize(i) < (int)sizeof(CNetObj_PlayerInfo))
			continue;
		const CNetObj_PlayerInfo *pInfo = reinterpret_cast<const CNetObj_PlayerInfo *>(pItem->Data());
		if(pInfo->m_Local)
		{
			m_Latency = pInfo->m_Latency;
			m_LocalClientID = pInfo->m_ClientID;
		}
	}
}

void CLoadClient::CompleteSnapshot(int Tick, int DeltaTick, int Crc, const unsigned char *pData, int Size, bool Empty, int64_t Now)
{
	// A negative DeltaTick means there is no earlier base, and the delta is applied to the empty
	// snapshot.
	const CSnapshot *pBase = CSnapshot::Empty();
	if(DeltaTick >= 0)
	{
		pBase = FindSnapshot(DeltaTick);
		if(!pBase)
		{
			m_Stats.m_DeltaErrors++;
			return;
		}
	}
	CSharedWork &Work = SharedWork();
	if(Empty)
	{
		// Nothing changed since the base, so its content is stored again under the new tick; such
		// a message brings no CRC to compare.
		StoreSnapshot(Tick, pBase, Now);
		return;
	}
	const int DeltaSize = CVarInt::Decompress(pData, Size, Work.m_aDelta, sizeof(Work.m_aDelta));
	if(DeltaSize < 0)
	{
		m_Stats.m_DeltaErrors++;
		return;
	}
	CSnapshot *pNew = reinterpret_cast<CSnapshot *>(Work.m_aSnap);
	if(Work.m_Delta.UnpackDelta(pBase, pNew, Work.m_aDelta, DeltaSize) < 0)
	{
		m_Stats.m_DeltaErrors++;
		return;
	}
	if(pNew->Crc() != Crc)
	{
		// The snapshot is not stored, so m_LatestTick stays and inputs go on acknowledging the
		// last good one.
		m_Stats.m_CrcFailures++;
		return;
	}
	StoreSnapshot(Tick, pNew, Now);
}

void CLoadClient::HandleSnapshot(int ID, CUnpacker *pUnpacker, int64_t Now)
{
	if(m_State != STATE_LOADING && m_State != STATE_INGAME)
		return;
	const int Tick = pUnpacker->GetInt();
	// The message carries the distance back to the base: tick 1000 with 10 means base 990, while
	// 1000 with 1001 gives -1, no base.
	const int DeltaTick = Tick - pUnpacker->GetInt();
	int NumParts = 1, Part = 0, Crc = 0, PartSize = 0;
	const unsigned char *pPart = nullptr;
	if(ID == SYS_SNAP)
	{
		NumParts = pUnpacker->GetInt();
		Part = pUnpacker->GetInt();
	}
	if(ID != SYS_SNAP_EMPTY)
	{
		Crc = pUnpacker->GetInt();
		PartSize = pUnpacker->GetInt();
		pPart = pUnpacker->GetRaw(PartSize);
	}
	if(pUnpacker->Error() || Tick < 0)
	{
		m_Stats.m_DeltaErrors++;
		return;
	}
	if(ID == SYS_SNAP_EMPTY || ID == SYS_SNAP_SINGLE)
	{
		CompleteSnapshot(Tick, DeltaTick, Crc, pPart, PartSize, ID == SYS_SNAP_EMPTY, Now);
		return;
	}

	// Part and PartSize index and fill fixed arrays below, so their ranges are settled first.
	if(NumParts < 1 || NumParts > MAX_SNAPSHOT_PARTS || Part < 0 || Part >= NumParts || PartSize > SNAPSHOT_PART_SIZE)
	{
		m_Stats.m_DeltaErrors++;
		return;
	}
	if(Tick != m_PartsTick || NumParts != m_NumParts)
	{
		// a snapshot whose parts did not all come is lost
		if(m_PartsTick >= 0 && m_PartsTick < Tick)
			m_Stats.m_DeltaErrors++;
		// Another tick or part count starts a new set; parts gathered so far are given up, as only
		// one snapshot is assembled at a time.
		m_PartsTick = Tick;
		m_NumParts = NumParts;
		mem_zero(m_aPartsGot, sizeof(m_aPartsGot));
	}
	// One bit per part in 64-bit words: part 70 is bit 6 of word 1. A repeated part sets the same
	// bit and overwrites the same bytes.
	m_aPartsGot[Part / 64] |= (uint64_t)1 << (Part % 64);
	m_aPartSizes[Part] = PartSize;
	mem_copy(&m_vParts[(size_t)Part * SNAPSHOT_PART_SIZE], pPart, PartSize);
	for(int i = 0; i < NumParts; i++)
		if(!(m_aPartsGot[i / 64] & ((uint64_t)1 << (i % 64))))
			return;
	// every part but the last is full, so the parts lie back to back
	int Total = 0;
	// Three parts of 900, 900 and 200 bytes give 2000 bytes in a row; a short part in the middle
	// would leave a gap, so the set is rejected.
	for(int i = 0; i < NumParts; i++)
	{
		if(i < NumParts - 1 && m_aPartSizes[i] != SNAPSHOT_PART_SIZE)
		{
			m_Stats.m_DeltaErrors++;
			m_PartsTick = -1;
			return;
		}
		Total += m_aPartSizes[i];
	}
	// Marks the set as finished, so the next tick does not count it as lost.
	m_PartsTick = -1;
	CompleteSnapshot(Tick, DeltaTick, Crc, m_vParts.data(), Total, false, Now);
}

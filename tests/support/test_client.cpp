#include "test_client.h"

#include <chrono>
#include <cstring>

#include <zlib.h>

#include <base/system.h>
#include <engine/message.h>
#include <engine/server/system_message.h>
#include <engine/shared/compression.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <game/protocol.h>

const char *const CTestClient::ms_pNetVersion = "0.6 626fce9a778df4d4";
const char *const CTestClient::ms_pNetVersionExtended = "0.6 6bddd977f426492d";

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point Start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

} // namespace

NetSocket OpenLoopbackSocket(int LastOctet)
{
	NetAddr Bind;
	mem_zero(&Bind, sizeof(Bind));
	Bind.type = NET_TYPE_IPV4;
	Bind.ip[0] = 127;
	Bind.ip[3] = (unsigned char)LastOctet;
	return udp_open(Bind);
}

NetAddr LoopbackAddr(int Port)
{
	NetAddr Addr;
	mem_zero(&Addr, sizeof(Addr));
	Addr.type = NET_TYPE_IPV4;
	Addr.ip[0] = 127;
	Addr.ip[3] = 1;
	Addr.port = (unsigned short)Port;
	return Addr;
}

CTestClient::CTestClient()
{
	CNetworkBase::Init();
	// a game client knows the object sizes; its character is the 88-byte form
	for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
		m_Delta.SetStaticSize(Type, Type == NETOBJTYPE_CHARACTER ? NETOBJ_CHARACTER_CLIENT_SIZE : CNetProtocol::ObjectSize(Type));
	m_Socket = net_invalid_socket();
	mem_zero(&m_ServerAddr, sizeof(m_ServerAddr));
	mem_zero(&m_Construct, sizeof(m_Construct));
}

CTestClient::~CTestClient()
{
	if(m_Socket.type != NET_TYPE_INVALID)
		udp_close(m_Socket);
}

// ---- transport ------------------------------------------------------------------

void CTestClient::SendControl(int ControlMsg, const char *pExtra)
{
	const int ExtraSize = pExtra ? (int)strlen(pExtra) + 1 : 0;
	CNetworkBase::SendControlMsg(m_Socket, &m_ServerAddr, m_Ack, ControlMsg, pExtra, ExtraSize);
	m_LastSendTime = time_ticks();
	m_AckPending = false;
}

bool CTestClient::Connect(int Port, int TimeoutMs)
{
	if(m_Socket.type == NET_TYPE_INVALID)
		m_Socket = OpenLoopbackSocket(m_LocalOctet);
	if(m_Socket.type == NET_TYPE_INVALID)
		return false;
	m_ServerAddr = LoopbackAddr(Port);
	m_State = STATE_CONNECTING;
	m_Sequence = 0;
	m_Ack = 0;
	m_vResend.clear();
	m_CloseReason.clear();
	SendControl(CTRL_CONNECT);

	Clock::time_point Start = Clock::now();
	Clock::time_point LastConnect = Start;
	while(m_State == STATE_CONNECTING && MsSince(Start) < TimeoutMs)
	{
		Pump(10);
		// the first datagram can be lost; the server ignores repeats
		if(m_State == STATE_CONNECTING && MsSince(LastConnect) > 500)
		{
			SendControl(CTRL_CONNECT);
			LastConnect = Clock::now();
		}
	}
	return m_State == STATE_ONLINE;
}

void CTestClient::Disconnect(const char *pReason)
{
	if(m_State == STATE_ONLINE || m_State == STATE_CONNECTING)
		SendControl(CTRL_CLOSE, pReason && pReason[0] ? pReason : nullptr);
	m_State = STATE_CLOSED;
	if(m_Socket.type != NET_TYPE_INVALID)
		udp_close(m_Socket);
	m_Socket = net_invalid_socket();
}

void CTestClient::FlushPacket()
{
	if(m_Construct.m_NumChunks == 0 && !m_RequestResend)
		return;
	m_Construct.m_Ack = m_Ack;
	m_Construct.m_Flags = m_RequestResend ? PACKET_FLAG_RESEND : 0;
	CNetworkBase::SendPacket(m_Socket, &m_ServerAddr, &m_Construct);
	m_RequestResend = false;
	m_LastSendTime = time_ticks();
	m_AckPending = false;
	mem_zero(&m_Construct, sizeof(m_Construct));
}

void CTestClient::QueueChunk(int Flags, const void *pData, int Size)
{
	// a chunk's size field has 10 bits; a larger message cannot be sent
	if(Size > NET_MAX_CHUNK_SIZE)
		return;
	if(m_Construct.m_DataSize + Size + NET_MAX_CHUNK_HEADER_SIZE > NET_MAX_PACKET_PAYLOAD)
		FlushPacket();

	CChunkHeader Header;
	Header.m_Flags = Flags;
	Header.m_Size = Size;
	Header.m_Sequence = -1;
	if(Flags & CHUNK_FLAG_VITAL)
	{
		if(!(Flags & CHUNK_FLAG_RESEND))
		{
			m_Sequence = (m_Sequence + 1) % NET_SEQUENCE_MODULUS;
			m_vResend.push_back({m_Sequence, Flags, std::vector<unsigned char>((const unsigned char *)pData, (const unsigned char *)pData + Size)});
			Header.m_Sequence = m_Sequence;
		}
	}
	unsigned char *pDst = &m_Construct.m_aChunkData[m_Construct.m_DataSize];
	unsigned char *pEnd = Header.Pack(pDst);
	mem_copy(pEnd, pData, Size);
	m_Construct.m_DataSize += (int)(pEnd - pDst) + Size;
	m_Construct.m_NumChunks++;
}

void CTestClient::SendMsg(const CPacker *pMsg, bool System, bool Vital)
{
	if(m_State != STATE_ONLINE)
		return;
	unsigned char aData[PACKER_BUFFER_SIZE];
	mem_copy(aData, pMsg->Data(), pMsg->Size());
	MsgFinishHeader(aData, pMsg->Size(), System);
	QueueChunk(Vital ? CHUNK_FLAG_VITAL : 0, aData, pMsg->Size());
	FlushPacket();
}

void CTestClient::SendRawChunk(const void *pData, int Size, bool Vital)
{
	if(m_State != STATE_ONLINE || Size < 0)
		return;
	QueueChunk(Vital ? CHUNK_FLAG_VITAL : 0, pData, Size);
}

void CTestClient::SendRawConnless(const void *pData, int Size)
{
	if(m_Socket.type == NET_TYPE_INVALID || Size < 0 || Size > NET_MAX_PACKET_SIZE - NET_CONNLESS_HEADER_SIZE)
		return;
	CNetworkBase::SendConnlessPacket(m_Socket, &m_ServerAddr, pData, Size);
}

void CTestClient::Pump(int TimeoutMs)
{
	if(m_Socket.type == NET_TYPE_INVALID)
		return;
	if(m_IdleHook)
		m_IdleHook();

	if(TimeoutMs > 0)
		net_wait_readable(m_Socket, TimeoutMs);
	unsigned char aBuf[NET_MAX_PACKET_SIZE];
	while(m_Socket.type != NET_TYPE_INVALID)
	{
		NetAddr From;
		int Bytes = udp_recv(m_Socket, &From, aBuf, sizeof(aBuf));
		if(Bytes < 1)
			break;
		if(net_addr_equal(&From, &m_ServerAddr))
			HandleDatagram(aBuf, Bytes);
	}

	if(m_State != STATE_ONLINE)
		return;
	const int64_t Now = time_ticks();
	if(!m_AckHold && (m_AckPending || m_RequestResend))
	{
		if(m_RequestResend)
			FlushPacket();
		else
			SendControl(CTRL_KEEPALIVE);
	}
	else if(!m_AckHold && Now - m_LastSendTime > time_ticks_per_second() / 2)
		SendControl(CTRL_KEEPALIVE);
}

bool CTestClient::WaitFor(const std::function<bool()> &Cond, int TimeoutMs)
{
	Clock::time_point Start = Clock::now();
	while(true)
	{
		if(Cond())
			return true;
		if(MsSince(Start) >= TimeoutMs || IsClosed())
			return Cond();
		Pump(m_IdleHook ? 0 : 5);
	}
}

void CTestClient::HandleDatagram(const unsigned char *pData, int Size)
{
	CNetPacket Packet;
	if(CNetworkBase::UnpackPacket(pData, Size, &Packet) != 0)
		return;
	if(Packet.m_Flags & PACKET_FLAG_CONNLESS)
	{
		m_vConnless.emplace_back(Packet.m_aChunkData, Packet.m_aChunkData + Packet.m_DataSize);
		return;
	}

	if(Packet.m_Flags & PACKET_FLAG_CONTROL)
	{
		if(Packet.m_DataSize < 1)
			return;
		const int Ctrl = Packet.m_aChunkData[0];
		if(Ctrl == CTRL_CLOSE)
		{
			// A closed connection is gone, as for a real client: the server's
			// answer to packets still in flight (a ban text, say) is not its
			// reason for closing.
			if(m_State == STATE_CLOSED)
				return;
			std::string Reason;
			if(Packet.m_DataSize > 1)
				Reason.assign((const char *)&Packet.m_aChunkData[1], strnlen((const char *)&Packet.m_aChunkData[1], Packet.m_DataSize - 1));
			m_CloseReason = Reason.empty() ? "No reason given" : Reason;
			m_State = STATE_CLOSED;
			return;
		}
		if(Ctrl == CTRL_CONNECTACCEPT && m_State == STATE_CONNECTING)
		{
			SendControl(CTRL_ACCEPT);
			m_State = STATE_ONLINE;
		}
	}

	// acknowledged vital chunks need no resend any more
	while(!m_vResend.empty() && CNetworkBase::IsSeqInAckWindow(m_vResend.front().m_Sequence, Packet.m_Ack))
		m_vResend.erase(m_vResend.begin());

	if(Packet.m_Flags & PACKET_FLAG_RESEND)
	{
		for(const CResendEntry &Entry : m_vResend)
		{
			CChunkHeader Header;
			Header.m_Flags = Entry.m_Flags | CHUNK_FLAG_RESEND;
			Header.m_Size = (int)Entry.m_Data.size();
			Header.m_Sequence = Entry.m_Sequence;
			if(m_Construct.m_DataSize + Header.m_Size + NET_MAX_CHUNK_HEADER_SIZE > NET_MAX_PACKET_PAYLOAD)
				FlushPacket();
			unsigned char *pDst = &m_Construct.m_aChunkData[m_Construct.m_DataSize];
			unsigned char *pEnd = Header.Pack(pDst);
			mem_copy(pEnd, Entry.m_Data.data(), Header.m_Size);
			m_Construct.m_DataSize += (int)(pEnd - pDst) + Header.m_Size;
			m_Construct.m_NumChunks++;
		}
		FlushPacket();
	}

	if(Packet.m_Flags & PACKET_FLAG_CONTROL)
		return;

	const unsigned char *pCur = Packet.m_aChunkData;
	const unsigned char *pEnd = Packet.m_aChunkData + Packet.m_DataSize;
	for(int i = 0; i < Packet.m_NumChunks; i++)
	{
		CChunkHeader Header;
		const unsigned char *pChunk = Header.Unpack(pCur, pEnd);
		if(!pChunk || pChunk + Header.m_Size > pEnd)
			return;
		pCur = pChunk + Header.m_Size;
		if(Header.m_Flags & CHUNK_FLAG_VITAL)
		{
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
		HandleChunk(pChunk, Header.m_Size);
		if(m_State == STATE_CLOSED)
			return;
	}
}

// ---- messages ----------------------------------------------------------------------

int CTestClient::CountMessages(int ID, bool System) const
{
	int Count = 0;
	for(const CMessage &Msg : m_vMessages)
		if(Msg.m_ID == ID && Msg.m_System == System)
			Count++;
	return Count;
}

bool CTestClient::HasChat(const std::string &Needle) const
{
	for(const CChatLine &Line : m_vChat)
		if(Line.m_Text.find(Needle) != std::string::npos)
			return true;
	return false;
}

bool CTestClient::HasRconLine(const std::string &Needle) const
{
	for(const std::string &Line : m_vRconLines)
		if(Line.find(Needle) != std::string::npos)
			return true;
	return false;
}

void CTestClient::HandleChunk(const unsigned char *pData, int Size)
{
	CUnpacker Unpacker;
	Unpacker.Reset(pData, Size);
	int ID;
	bool System;
	if(!MsgUnpackHeader(&Unpacker, &ID, &System))
		return;
	CMessage Msg;
	Msg.m_ID = ID;
	Msg.m_System = System;
	Msg.m_Data.assign(pData + (Size - Unpacker.Remaining()), pData + Size);
	m_vMessages.push_back(std::move(Msg));

	if(System)
		HandleSystemMessage(ID, &Unpacker);
	else
		HandleGameMessage(ID, &Unpacker);
}

void CTestClient::HandleSystemMessage(int ID, CUnpacker *pUnpacker)
{
	switch(ID)
	{
	case SYS_MAP_CHANGE:
		m_MapName = pUnpacker->GetString(0);
		m_MapCrc = pUnpacker->GetInt();
		m_MapSize = pUnpacker->GetInt();
		m_vMapData.clear();
		m_NextChunk = 0;
		m_MapDone = false;
		m_MapCrcOk = false;
		m_ConReady = false;
		m_ReadyToEnter = false;
		m_Snapshots.clear();
		m_AckTick = -1;
		if(m_AutoDownload)
			SendRequestMapData(0);
		break;
	case SYS_MAP_DATA:
	{
		CMapData Data;
		Data.m_Last = pUnpacker->GetInt();
		Data.m_Crc = pUnpacker->GetInt();
		Data.m_Chunk = pUnpacker->GetInt();
		Data.m_Size = pUnpacker->GetInt();
		const unsigned char *pBytes = pUnpacker->GetRaw(Data.m_Size);
		if(pUnpacker->Error())
			break;
		m_vMapDataMsgs.push_back(Data);
		if(!m_AutoDownload || Data.m_Chunk != m_NextChunk || Data.m_Crc != m_MapCrc)
			break;
		m_vMapData.insert(m_vMapData.end(), pBytes, pBytes + Data.m_Size);
		m_NextChunk++;
		if(Data.m_Last)
		{
			m_MapDone = true;
			const uLong Crc = crc32(0L, m_vMapData.data(), (uInt)m_vMapData.size());
			m_MapCrcOk = (int)m_vMapData.size() == m_MapSize && (unsigned)Crc == (unsigned)m_MapCrc;
		}
		else
			SendRequestMapData(m_NextChunk);
		break;
	}
	case SYS_CON_READY:
		m_ConReady = true;
		break;
	case SYS_SNAP:
	case SYS_SNAP_EMPTY:
	case SYS_SNAP_SINGLE:
		HandleSnapshot(ID, pUnpacker);
		break;
	case SYS_RCON_AUTH_STATUS:
		m_RconAuthed = pUnpacker->GetInt() != 0;
		break;
	case SYS_RCON_LINE:
		m_vRconLines.emplace_back(pUnpacker->GetString(0));
		break;
	case SYS_RCON_CMD_ADD:
		m_vRconCmds.emplace_back(pUnpacker->GetString(0));
		break;
	case SYS_RCON_CMD_REM:
	{
		std::string Name = pUnpacker->GetString(0);
		for(auto it = m_vRconCmds.begin(); it != m_vRconCmds.end(); ++it)
		{
			if(*it == Name)
			{
				m_vRconCmds.erase(it);
				break;
			}
		}
		break;
	}
	case SYS_PING_REPLY:
		m_NumPingReplies++;
		break;
	default:
		break;
	}
}

void CTestClient::HandleGameMessage(int ID, CUnpacker *pUnpacker)
{
	if(ID == NETMSGTYPE_SV_READYTOENTER)
		m_ReadyToEnter = true;
	else if(ID == NETMSGTYPE_SV_CHAT)
	{
		CChatLine Line;
		Line.m_Team = pUnpacker->GetInt();
		Line.m_ClientID = pUnpacker->GetInt();
		Line.m_Text = pUnpacker->GetString(0);
		if(!pUnpacker->Error())
			m_vChat.push_back(std::move(Line));
	}
}

void CTestClient::SendInfo(const char *pVersion, const char *pPassword)
{
	CMsgPacker Msg(SYS_INFO);
	Msg.AddString(pVersion, 0);
	Msg.AddString(pPassword, 0);
	SendMsg(&Msg, true);
}

void CTestClient::SendRequestMapData(int Chunk)
{
	CMsgPacker Msg(SYS_REQUEST_MAP_DATA);
	Msg.AddInt(Chunk);
	SendMsg(&Msg, true);
}

void CTestClient::SendReady()
{
	CMsgPacker Msg(SYS_READY);
	SendMsg(&Msg, true);
}

void CTestClient::SendStartInfo(const char *pName, const char *pClan, int Country)
{
	CNetMsg_Cl_StartInfo Info;
	Info.m_pName = pName;
	Info.m_pClan = pClan;
	Info.m_Country = Country;
	Info.m_pSkin = "default";
	Info.m_UseCustomColor = 0;
	Info.m_ColorBody = 0;
	Info.m_ColorFeet = 0;
	CPacker Packer;
	Info.Pack(&Packer);
	SendMsg(&Packer, false);
}

void CTestClient::SendEnterGame()
{
	CMsgPacker Msg(SYS_ENTER_GAME);
	SendMsg(&Msg, true);
}

void CTestClient::SendInputRaw(int AckTick, int IntendedTick, int SizeBytes, const int *pData, int NumInts)
{
	CMsgPacker Msg(SYS_INPUT);
	Msg.AddInt(AckTick);
	Msg.AddInt(IntendedTick);
	Msg.AddInt(SizeBytes);
	for(int i = 0; i < NumInts; i++)
		Msg.AddInt(pData[i]);
	// inputs go out unreliably, like a game client's
	SendMsg(&Msg, true, false);
}

void CTestClient::SendInput(int IntendedTick, const int *pData, int NumInts)
{
	SendInputRaw(m_AckTick, IntendedTick, NumInts * 4, pData, NumInts);
}

void CTestClient::SendInput(const int *pData, int NumInts)
{
	SendInput(m_AckTick < 0 ? 0 : m_AckTick + 2, pData, NumInts);
}

void CTestClient::SendChat(const char *pText, int Team)
{
	CNetMsg_Cl_Say Say;
	Say.m_Team = Team;
	Say.m_pMessage = pText;
	CPacker Packer;
	Say.Pack(&Packer);
	SendMsg(&Packer, false);
}

void CTestClient::SendRconAuth(const char *pPassword, bool SendCommandList)
{
	CMsgPacker Msg(SYS_RCON_AUTH);
	Msg.AddString("", 0);
	Msg.AddString(pPassword, 0);
	Msg.AddInt(SendCommandList ? 1 : 0);
	SendMsg(&Msg, true);
}

void CTestClient::SendRconCmd(const char *pLine)
{
	CMsgPacker Msg(SYS_RCON_CMD);
	Msg.AddString(pLine, 0);
	SendMsg(&Msg, true);
}

void CTestClient::SendPing()
{
	CMsgPacker Msg(SYS_PING);
	SendMsg(&Msg, true);
}

bool CTestClient::Join(const char *pName, int Port, const char *pPassword, int TimeoutMs)
{
	Clock::time_point Start = Clock::now();
	auto Left = [&]() { return (int)(TimeoutMs - MsSince(Start)); };
	if(m_State != STATE_ONLINE && !Connect(Port, TimeoutMs))
		return false;
	SendInfo(m_pJoinVersion, pPassword);
	if(!WaitFor([&]() { return m_MapDone; }, Left()) || !m_MapCrcOk)
		return false;
	SendReady();
	if(!WaitFor([&]() { return m_ConReady; }, Left()))
		return false;
	SendStartInfo(pName);
	if(!WaitFor([&]() { return m_ReadyToEnter; }, Left()))
		return false;
	SendEnterGame();
	return WaitFor([&]() { return !m_vSnapEvents.empty(); }, Left());
}

// ---- snapshots ---------------------------------------------------------------------

const CSnapshot *CTestClient::LatestSnapshot() const
{
	auto It = m_Snapshots.find(m_AckTick);
	if(It == m_Snapshots.end())
		return nullptr;
	return (const CSnapshot *)It->second.data();
}

void CTestClient::StoreSnapshot(int Tick, const CSnapshot *pSnap)
{
	const char *pBytes = (const char *)pSnap;
	m_Snapshots[Tick] = std::vector<char>(pBytes, pBytes + pSnap->TotalSize());
	// keep what the server may still use as a base: three seconds
	while(!m_Snapshots.empty() && m_Snapshots.begin()->first < Tick - 3 * 50)
		m_Snapshots.erase(m_Snapshots.begin());
	if(Tick > m_AckTick)
		m_AckTick = Tick;
	m_NumSnapshots++;
}

void CTestClient::CompleteSnapshot(int Tick, int DeltaTick, int Crc, const unsigned char *pData, int Size)
{
	const CSnapshot *pBase = CSnapshot::Empty();
	if(DeltaTick >= 0)
	{
		auto It = m_Snapshots.find(DeltaTick);
		if(It == m_Snapshots.end())
		{
			m_NumDeltaErrors++;
			return;
		}
		pBase = (const CSnapshot *)It->second.data();
	}

	std::vector<int> vDelta(CSnapshotDelta::MAX_DELTA_SIZE / 4 + 1);
	const int DeltaSize = CVarInt::Decompress(pData, Size, vDelta.data(), (int)(vDelta.size() * 4));
	if(DeltaSize < 0)
	{
		m_NumDeltaErrors++;
		return;
	}
	std::vector<int> vSnap(CSnapshot::MAX_TOTAL_SIZE / 4 + 1);
	CSnapshot *pNew = (CSnapshot *)vSnap.data();
	if(m_Delta.UnpackDelta(pBase, pNew, vDelta.data(), DeltaSize) < 0)
	{
		m_NumDeltaErrors++;
		return;
	}
	if(pNew->Crc() != Crc)
	{
		m_NumCrcErrors++;
		return;
	}
	StoreSnapshot(Tick, pNew);
}

void CTestClient::HandleSnapshot(int ID, CUnpacker *pUnpacker)
{
	CSnapEvent Event;
	Event.m_MsgID = ID;
	Event.m_Tick = pUnpacker->GetInt();
	Event.m_DeltaTick = Event.m_Tick - pUnpacker->GetInt();
	Event.m_NumParts = 1;
	Event.m_Part = 0;
	Event.m_PartSize = 0;
	Event.m_Crc = 0;
	const unsigned char *pPart = nullptr;
	if(ID == SYS_SNAP)
	{
		Event.m_NumParts = pUnpacker->GetInt();
		Event.m_Part = pUnpacker->GetInt();
	}
	if(ID != SYS_SNAP_EMPTY)
	{
		Event.m_Crc = pUnpacker->GetInt();
		Event.m_PartSize = pUnpacker->GetInt();
		pPart = pUnpacker->GetRaw(Event.m_PartSize);
	}
	if(pUnpacker->Error())
		return;
	m_vSnapEvents.push_back(Event);

	if(ID == SYS_SNAP_EMPTY)
	{
		// nothing changed against the base
		const CSnapshot *pBase = CSnapshot::Empty();
		if(Event.m_DeltaTick >= 0)
		{
			auto It = m_Snapshots.find(Event.m_DeltaTick);
			if(It == m_Snapshots.end())
			{
				m_NumDeltaErrors++;
				return;
			}
			pBase = (const CSnapshot *)It->second.data();
		}
		std::vector<char> Copy((const char *)pBase, (const char *)pBase + pBase->TotalSize());
		StoreSnapshot(Event.m_Tick, (const CSnapshot *)Copy.data());
		return;
	}
	if(ID == SYS_SNAP_SINGLE)
	{
		CompleteSnapshot(Event.m_Tick, Event.m_DeltaTick, Event.m_Crc, pPart, Event.m_PartSize);
		return;
	}

	if(Event.m_NumParts < 1 || Event.m_NumParts > 1024 || Event.m_Part < 0 || Event.m_Part >= Event.m_NumParts)
		return;
	if(Event.m_Tick != m_PartsTick || Event.m_NumParts != m_PartsCount)
	{
		m_PartsTick = Event.m_Tick;
		m_PartsCount = Event.m_NumParts;
		m_vPartsGot.assign(Event.m_NumParts, false);
		m_vParts.assign(Event.m_NumParts, {});
	}
	m_vPartsGot[Event.m_Part] = true;
	m_vParts[Event.m_Part].assign(pPart, pPart + Event.m_PartSize);
	for(bool Got : m_vPartsGot)
		if(!Got)
			return;
	std::vector<unsigned char> vAll;
	for(const std::vector<unsigned char> &Part : m_vParts)
		vAll.insert(vAll.end(), Part.begin(), Part.end());
	m_PartsTick = -1;
	CompleteSnapshot(Event.m_Tick, Event.m_DeltaTick, Event.m_Crc, vAll.data(), (int)vAll.size());
}

// ---- server browser ----------------------------------------------------------------------

bool CTestClient::SendConnless(int Port, const void *pData, int Size, std::vector<unsigned char> *pAnswer, int TimeoutMs, const std::function<void()> &Idle)
{
	CNetworkBase::Init();
	NetSocket Socket = OpenLoopbackSocket();
	if(Socket.type == NET_TYPE_INVALID)
		return false;
	NetAddr Server = LoopbackAddr(Port);
	CNetworkBase::SendConnlessPacket(Socket, &Server, pData, Size);

	bool Got = false;
	Clock::time_point Start = Clock::now();
	unsigned char aBuf[NET_MAX_PACKET_SIZE];
	while(!Got && MsSince(Start) < TimeoutMs)
	{
		if(Idle)
			Idle();
		else
			net_wait_readable(Socket, 10);
		NetAddr From;
		int Bytes = udp_recv(Socket, &From, aBuf, sizeof(aBuf));
		if(Bytes < 1 || !net_addr_equal(&From, &Server))
			continue;
		CNetPacket Packet;
		if(CNetworkBase::UnpackPacket(aBuf, Bytes, &Packet) != 0 || !(Packet.m_Flags & PACKET_FLAG_CONNLESS))
			continue;
		if(pAnswer)
			pAnswer->assign(Packet.m_aChunkData, Packet.m_aChunkData + Packet.m_DataSize);
		Got = true;
	}
	udp_close(Socket);
	return Got;
}

bool CTestClient::ParseInfo(const unsigned char *pData, int Size, CServerInfo *pInfo)
{
	if(Size < CONNLESS_HEADER_SIZE || memcmp(pData, SERVERBROWSE_INFO, CONNLESS_HEADER_SIZE) != 0)
		return false;
	CUnpacker Up;
	Up.Reset(pData + CONNLESS_HEADER_SIZE, Size - CONNLESS_HEADER_SIZE);
	pInfo->m_Token = Up.GetString(0);
	pInfo->m_Version = Up.GetString(0);
	pInfo->m_Name = Up.GetString(0);
	pInfo->m_Map = Up.GetString(0);
	pInfo->m_GameType = Up.GetString(0);
	pInfo->m_Flags = Up.GetString(0);
	pInfo->m_NumPlayers = atoi(Up.GetString(0));
	pInfo->m_MaxPlayers = atoi(Up.GetString(0));
	pInfo->m_NumClients = atoi(Up.GetString(0));
	pInfo->m_MaxClients = atoi(Up.GetString(0));
	pInfo->m_vPlayers.clear();
	while(!Up.Error() && Up.Remaining() > 0)
	{
		CServerInfo::CPlayer Player;
		Player.m_Name = Up.GetString(0);
		Player.m_Clan = Up.GetString(0);
		Player.m_Country = atoi(Up.GetString(0));
		Player.m_Score = atoi(Up.GetString(0));
		Player.m_IsPlayer = atoi(Up.GetString(0));
		if(Up.Error())
			return false;
		pInfo->m_vPlayers.push_back(Player);
	}
	return !Up.Error();
}

bool CTestClient::QueryInfo(int Port, int Token, CServerInfo *pInfo, int TimeoutMs, const std::function<void()> &Idle)
{
	unsigned char aRequest[CONNLESS_HEADER_SIZE + 1];
	memcpy(aRequest, SERVERBROWSE_GETINFO, CONNLESS_HEADER_SIZE);
	aRequest[CONNLESS_HEADER_SIZE] = (unsigned char)Token;
	std::vector<unsigned char> vAnswer;
	if(!SendConnless(Port, aRequest, sizeof(aRequest), &vAnswer, TimeoutMs, Idle))
		return false;
	return ParseInfo(vAnswer.data(), (int)vAnswer.size(), pInfo);
}

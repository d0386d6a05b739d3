/*
 * Plays a game client against a server on loopback. Datagrams enter through Pump(), whose
 * connection calls back into OnChunk(), which logs each message with a valid header and passes it
 * to the system or game handler. The handlers only update members, apart from the map download,
 * where each accepted chunk triggers the request for the next. Tests and Join() send a message,
 * then use WaitFor() to pump until a member shows the answer. The server-browser query is
 * separate: it is static, opens its own socket and touches no client state.
 */
#include "test_client.h"

#include <chrono>
#include <cstring>

#include <zlib.h>

#include <base/system.h>
#include <engine/message.h>
#include <engine/server/system_message.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <engine/version.h>
#include <game/protocol.h>

const char *const CTestClient::ms_pNetVersion = GAME_NETVERSION;
const char *const CTestClient::ms_pNetVersionExtended = GAME_NETVERSION_EXTENDED;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never jumps back, so a change of the system time cannot stretch or cut a
// timeout.
int64_t MsSince(Clock::time_point Start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

} // namespace

NetSocket OpenLoopbackSocket(int LastOctet)
{
	NetAddr Bind;
	// The port stays 0, which lets the system pick a free one.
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
}

CTestClient::~CTestClient() = default;

// ---- transport ------------------------------------------------------------------

int CTestClient::State() const
{
	switch(m_Connection.State())
	{
	case CClientConnection::STATE_CONNECTING: return STATE_CONNECTING;
	case CClientConnection::STATE_ONLINE: return STATE_ONLINE;
	case CClientConnection::STATE_CLOSED: return STATE_CLOSED;
	// Any other connection state reads as closed once Connect() or Disconnect() was called, and as
	// offline before that.
	default: return m_Connected ? STATE_CLOSED : STATE_OFFLINE;
	}
}

bool CTestClient::Connect(int Port, int TimeoutMs)
{
	// A socket that is still open is used again, so a new local address takes effect only when the
	// socket is opened here.
	if(!m_Connection.IsOpen())
	{
		NetAddr Bind;
		mem_zero(&Bind, sizeof(Bind));
		Bind.type = NET_TYPE_IPV4;
		Bind.ip[0] = 127;
		Bind.ip[3] = (unsigned char)m_LocalOctet;
		if(!m_Connection.Open(Bind))
			return false;
	}
	// Pump() records a reason only while this string is empty, so an old one would hide the next.
	m_CloseReason.clear();
	m_Connected = true;
	m_Connection.Connect(LoopbackAddr(Port));

	Clock::time_point Start = Clock::now();
	while(State() == STATE_CONNECTING && MsSince(Start) < TimeoutMs)
		Pump(10);
	return State() == STATE_ONLINE;
}

void CTestClient::Disconnect(const char *pReason)
{
	// Without this, a client that disconnects before any Connect() could still read as offline.
	m_Connected = true;
	m_Connection.Disconnect(pReason && pReason[0] ? pReason : nullptr);
}

// Silently does nothing unless the client is online. The header is finished on a copy because it
// depends on System and pMsg is const, so the caller can send the same packer again.
void CTestClient::SendMsg(const CPacker *pMsg, bool System, bool Vital)
{
	if(State() != STATE_ONLINE)
		return;
	unsigned char aData[PACKER_BUFFER_SIZE];
	mem_copy(aData, pMsg->Data(), pMsg->Size());
	MsgFinishHeader(aData, pMsg->Size(), System);
	// a chunk's size field has 10 bits; a larger message cannot be sent
	if(m_Connection.Send(Vital ? CHUNK_FLAG_VITAL : 0, aData, pMsg->Size()))
		m_Connection.Flush();
}

// Unlike SendMsg() this does not flush, so several chunks can be gathered before FlushChunks().
void CTestClient::SendRawChunk(const void *pData, int Size, bool Vital)
{
	if(State() != STATE_ONLINE || Size < 0)
		return;
	m_Connection.Send(Vital ? CHUNK_FLAG_VITAL : 0, pData, Size);
}

void CTestClient::SendRawConnless(const void *pData, int Size)
{
	m_Connection.SendConnless(pData, Size);
}

void CTestClient::Pump(int TimeoutMs)
{
	// Without an open socket the idle hook does not run either.
	if(!m_Connection.IsOpen())
		return;
	// The hook comes before the receive, so what the server sends during its iteration can be read
	// in this same round.
	if(m_IdleHook)
		m_IdleHook();

	if(TimeoutMs > 0)
		net_wait_readable(m_Connection.Socket(), TimeoutMs);
	// Runs OnChunk() and OnConnless() on this object before returning, so the members are up to
	// date when Pump() ends.
	m_Connection.Receive(this);
	// held acks: nothing goes out on its own, so the server resends
	if(!m_AckHold)
		m_Connection.Update();
	// The fallback text keeps the string from staying empty, which marks the reason as recorded;
	// later rounds then leave it alone.
	if(m_Connection.State() == CClientConnection::STATE_CLOSED && m_CloseReason.empty())
		m_CloseReason = m_Connection.CloseReason()[0] ? m_Connection.CloseReason() : "No reason given";
}

// Cond is checked at least once, even with a zero or negative timeout, and once more after a
// timeout or a close, so a condition met by the last pump still counts.
bool CTestClient::WaitFor(const std::function<bool()> &Cond, int TimeoutMs)
{
	Clock::time_point Start = Clock::now();
	while(true)
	{
		if(Cond())
			return true;
		if(MsSince(Start) >= TimeoutMs || IsClosed())
			return Cond();
		// With a hook the server runs inside Pump(), so waiting on the socket first would only
		// lose time; without one, up to 5 ms of waiting keeps the loop from spinning.
		Pump(m_IdleHook ? 0 : 5);
	}
}

void CTestClient::OnConnless(const unsigned char *pData, int Size)
{
	m_vConnless.emplace_back(pData, pData + Size);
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

void CTestClient::OnChunk(const unsigned char *pData, int Size)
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
	// What the unpacker has left marks the end of the id: with Size 10 and 9 bytes remaining, the
	// copy starts at offset 1.
	Msg.m_Data.assign(pData + (Size - Unpacker.Remaining()), pData + Size);
	// Logged before handling, so messages that the handlers ignore or fail to unpack still show up
	// in Messages().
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
	// Starts the join state over: download progress and both ready flags belong to the previous
	// map, and its snapshots must not serve as delta bases. The logs of messages, map chunks and
	// snapshot events are kept.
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
		m_Snapshots.Clear();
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
		// The size comes from the message, so pBytes may be used only after this check.
		if(pUnpacker->Error())
			break;
		// Logged before the filter below, so a test that requests chunks itself sees each one that
		// unpacks.
		m_vMapDataMsgs.push_back(Data);
		// Only the next chunk of the announced map is appended. With m_NextChunk at 3, a repeated
		// chunk 2 is dropped and triggers no second request.
		if(!m_AutoDownload || Data.m_Chunk != m_NextChunk || Data.m_Crc != m_MapCrc)
			break;
		m_vMapData.insert(m_vMapData.end(), pBytes, pBytes + Data.m_Size);
		m_NextChunk++;
		if(Data.m_Last)
		{
			// Done means only that the last chunk came; whether the bytes are right is told by
			// m_MapCrcOk.
			m_MapDone = true;
			const uLong Crc = crc32(0L, m_vMapData.data(), (uInt)m_vMapData.size());
			// The CRC arrives as a signed int while zlib returns an unsigned long, which may be
			// wider. Casting both sides makes a received -1 match 0xFFFFFFFF.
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
				// Erasing invalidates the iterator, so the loop has to end here; only the first
				// entry of that name goes.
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
		// A line with a missing field is dropped whole; it remains visible in Messages().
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
	// Pack() writes the message id too, so a plain CPacker does here what CMsgPacker does for
	// system messages.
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
	// The claimed size counts 4 bytes per int before packing: 10 ints claim 40, whatever they take
	// up in the message.
	SendInputRaw(m_Snapshots.LatestTick(), IntendedTick, NumInts * 4, pData, NumInts);
}

void CTestClient::SendInput(const int *pData, int NumInts)
{
	const int Latest = m_Snapshots.LatestTick();
	// With the newest snapshot at tick 100 the input aims at 102; before the first snapshot it
	// aims at 0.
	SendInput(Latest < 0 ? 0 : Latest + 2, pData, NumInts);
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
	// All steps share one deadline: of 5000 ms, 1200 spent connecting leave 3800 for the rest. The
	// result can be negative, which WaitFor() accepts.
	auto Left = [&]() { return (int)(TimeoutMs - MsSince(Start)); };
	if(State() != STATE_ONLINE && !Connect(Port, TimeoutMs))
		return false;
	SendInfo(m_pJoinVersion, pPassword);
	// m_MapDone is set only by the automatic download, so with that switched off this wait runs
	// into its timeout.
	if(!WaitFor([&]() { return m_MapDone; }, Left()) || !m_MapCrcOk)
		return false;
	SendReady();
	if(!WaitFor([&]() { return m_ConReady; }, Left()))
		return false;
	SendStartInfo(pName);
	if(!WaitFor([&]() { return m_ReadyToEnter; }, Left()))
		return false;
	SendEnterGame();
	// Any snapshot message that unpacks is enough, even one part of several or one that fails its
	// CRC.
	return WaitFor([&]() { return !m_vSnapEvents.empty(); }, Left());
}

// ---- snapshots ---------------------------------------------------------------------

const CSnapshot *CTestClient::LatestSnapshot() const { return m_Snapshots.Latest(); }

void CTestClient::HandleSnapshot(int ID, CUnpacker *pUnpacker)
{
	CSnapshotMessage Msg;
	if(!UnpackSnapshotMessage(ID, pUnpacker, &Msg))
		return;
	// Logged before reassembly, so rejected snapshots are listed as well. The values must follow
	// the order of CSnapEvent's members.
	m_vSnapEvents.push_back({Msg.m_MsgID, Msg.m_Tick, Msg.m_DeltaTick, Msg.m_NumParts, Msg.m_Part, Msg.m_PartSize, Msg.m_Crc});
	switch(m_Snapshots.Add(Msg))
	{
	case CSnapshotReceiver::RESULT_STORED: m_NumSnapshots++; break;
	case CSnapshotReceiver::RESULT_CRC: m_NumCrcErrors++; break;
	case CSnapshotReceiver::RESULT_NO_BASE:
	case CSnapshotReceiver::RESULT_BAD_DELTA: m_NumDeltaErrors++; break;
	// The remaining results change no counter.
	default: break;
	}
}

// ---- server browser ----------------------------------------------------------------------

bool CTestClient::SendConnless(int Port, const void *pData, int Size, std::vector<unsigned char> *pAnswer, int TimeoutMs, const std::function<void()> &Idle)
{
	// Being static, this can run before any CTestClient was constructed, so it does the
	// initialisation itself.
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
		// Idle takes the place of the wait, so the loop polls the socket as fast as Idle returns.
		if(Idle)
			Idle();
		else
			net_wait_readable(Socket, 10);
		NetAddr From;
		int Bytes = udp_recv(Socket, &From, aBuf, sizeof(aBuf));
		// Datagrams from elsewhere, and below those that are not connectionless, are skipped
		// without ending the wait. The request itself is sent only once.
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
	// The size test must come first, as it keeps memcmp within the data.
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
	// Numbers travel as decimal strings in this reply, hence atoi instead of GetInt().
	pInfo->m_NumPlayers = atoi(Up.GetString(0));
	pInfo->m_MaxPlayers = atoi(Up.GetString(0));
	pInfo->m_NumClients = atoi(Up.GetString(0));
	pInfo->m_MaxClients = atoi(Up.GetString(0));
	pInfo->m_vPlayers.clear();
	// Players fill the rest of the data with no count to go by. A cut-off entry makes the whole
	// parse fail, though pInfo then already holds the fields read before it.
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
	// Only the low byte of Token is sent: 300 goes out as 44.
	aRequest[CONNLESS_HEADER_SIZE] = (unsigned char)Token;
	std::vector<unsigned char> vAnswer;
	if(!SendConnless(Port, aRequest, sizeof(aRequest), &vAnswer, TimeoutMs, Idle))
		return false;
	return ParseInfo(vAnswer.data(), (int)vAnswer.size(), pInfo);
}

// Handles the messages of connected clients and builds the engine's answers. ProcessClientPacket
// reads the header and picks a handler, which unpacks the fields and acts on the client's slot.
// Joining moves that slot from STATE_AUTH through STATE_CONNECTING and STATE_READY to
// STATE_INGAME, and the handlers for these steps ignore a message that comes in the wrong state.
// Remote-console logins set m_Authed, which decides what a client may run, which output it sees
// and which commands it is told about. Those commands are sent in small portions over many ticks.
#define QV_ASSERT_FILE "src/engine/server/server_messages"
#include "server.h"

#include <climits>

#include <engine/gameserver.h>
#include <engine/message.h>
#include <engine/shared/config.h>
#include <engine/shared/console_redact.h>

// System messages a client sends (after the header integer id * 2 + 1):
//   SYS_INFO              version string, password string
//   SYS_READY, SYS_ENTER_GAME, SYS_PING   nothing
//   SYS_INPUT             acked snapshot tick, target tick, size in bytes, size / 4 ints
//   SYS_RCON_CMD          command line
//   SYS_RCON_AUTH         login name (unused), password, [send command list]
//   SYS_REQUEST_MAP_DATA  chunk index
// and what the server answers with:
//   SYS_MAP_CHANGE        map name, crc, size
//   SYS_MAP_DATA          last flag, crc, chunk index, chunk size, chunk bytes
//   SYS_CON_READY, SYS_PING_REPLY         nothing
//   SYS_INPUT_TIMING      target tick, time left in ms
//   SYS_RCON_AUTH_STATUS  authed (1), command list follows (1)
//   SYS_RCON_LINE         line
//   SYS_RCON_CMD_ADD      name, help, parameter format
//   SYS_RCON_CMD_REM      name

static const char *const s_pExtendedClientCommand = "neykxalwud";

// Returns the part after the last separator: 'maps/dm1' gives 'dm1'. The result points into the
// argument, so it lives no longer than that string.
const char *CServer::MapShortName(const char *pMapName)
{
	const char *pShort = pMapName;
	int Len = string_length(pMapName);
	// The last character is left out, so a separator at the very end never yields an empty name;
	// 'maps/' comes back whole.
	for(int i = 0; i < Len - 1; i++)
	{
		if(pMapName[i] == '/' || pMapName[i] == '\\')
			pShort = &pMapName[i + 1];
	}
	return pShort;
}

// Timer difference in milliseconds without overflowing for far-off ticks.
static int TicksToMs(int64_t Diff)
{
	const int64_t Freq = time_ticks_per_second();
	// Whole seconds and the remainder are converted apart, so the full difference is never
	// multiplied by 1000. At 1000000 ticks per second, 2500000 gives 2 * 1000 + 500 = 2500. Both
	// parts round toward zero, so negative differences work the same way.
	int64_t Ms = Diff / Freq * 1000 + (Diff % Freq) * 1000 / Freq;
	if(Ms > INT_MAX)
		return INT_MAX;
	if(Ms < INT_MIN)
		return INT_MIN;
	return (int)Ms;
}

// Announces the map. The client needs the size and crc to fetch the file by chunk index and to
// tell it from another map of the same name.
void CServer::SendMap(int ClientID)
{
	CMsgPacker Msg(SYS_MAP_CHANGE);
	Msg.AddString(MapShortName(m_aCurrentMap), 0);
	Msg.AddInt((int)m_CurrentMapCrc);
	Msg.AddInt(m_CurrentMapSize);
	SendSystemMsg(&Msg, MSG_VITAL | MSG_FLUSH, ClientID);
}

// Sends one chunk of the current map. Requests outside the map get no answer. With chunks of 1000
// bytes and a map of 2500, chunk 2 starts at 2000 and carries the last 500.
void CServer::SendMapData(int ClientID, int Chunk)
{
	// 64-bit so that a huge index cannot wrap into the map
	const int64_t Offset = (int64_t)Chunk * MAP_CHUNK_SIZE;
	// An offset equal to the map size passes. It gives an empty chunk with the last flag set, and
	// so an answer instead of silence.
	if(Chunk < 0 || Offset > m_CurrentMapSize)
		return;

	int ChunkSize = MAP_CHUNK_SIZE;
	int Last = 0;
	if(Offset + MAP_CHUNK_SIZE >= m_CurrentMapSize)
	{
		ChunkSize = (int)(m_CurrentMapSize - Offset);
		Last = 1;
	}

	CMsgPacker Msg(SYS_MAP_DATA);
	Msg.AddInt(Last);
	Msg.AddInt((int)m_CurrentMapCrc);
	Msg.AddInt(Chunk);
	Msg.AddInt(ChunkSize);
	// An empty chunk has no bytes to add, and its offset is already one past the end of the map
	// data.
	if(ChunkSize > 0)
		Msg.AddRaw(&m_pCurrentMapData[Offset], ChunkSize);
	SendSystemMsg(&Msg, MSG_VITAL | MSG_FLUSH, ClientID);

	if(g_Config.m_Debug)
	{
		char aBuf[256];
		string_format(aBuf, sizeof(aBuf), "sending chunk %d with size %d", Chunk, ChunkSize);
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_DEBUG, "server", aBuf);
	}
}

void CServer::SendConnectionReady(int ClientID)
{
	CMsgPacker Msg(SYS_CON_READY);
	SendSystemMsg(&Msg, MSG_VITAL | MSG_FLUSH, ClientID);
}

// The line is always sent as vital. Callers add MSG_FLUSH when it must leave at once, as before a
// drop.
void CServer::SendRconLine(int ClientID, const char *pLine, int Flags)
{
	CMsgPacker Msg(SYS_RCON_LINE);
	Msg.AddString(pLine, MAX_RCON_LINE);
	SendSystemMsg(&Msg, MSG_VITAL | Flags, ClientID);
}

void CServer::SendRconCmdAdd(const IConsole::CCommandInfo *pCommandInfo, int ClientID)
{
	CMsgPacker Msg(SYS_RCON_CMD_ADD);
	Msg.AddString(pCommandInfo->m_pName, IConsole::TEMPCMD_NAME_LENGTH);
	Msg.AddString(pCommandInfo->m_pHelp, IConsole::TEMPCMD_HELP_LENGTH);
	Msg.AddString(pCommandInfo->m_pParams, IConsole::TEMPCMD_PARAMS_LENGTH);
	SendSystemMsg(&Msg, MSG_VITAL, ClientID);
}

void CServer::SendRconCmdRem(const IConsole::CCommandInfo *pCommandInfo, int ClientID)
{
	CMsgPacker Msg(SYS_RCON_CMD_REM);
	Msg.AddString(pCommandInfo->m_pName, 256);
	SendSystemMsg(&Msg, MSG_VITAL, ClientID);
}

// Print callback that copies console output to remote consoles. While a client's command runs,
// m_RconAuthLevel is that client's level, so a moderator's output reaches moderators and admins;
// with the level back at admin, only admins get it.
void CServer::SendRconLineAuthed(const char *pLine, void *pUser)
{
	CServer *pThis = (CServer *)pUser;
	// Output goes out only for the server currently named as the callback's owner; a call for any
	// other server object is dropped.
	if(pThis != ms_pPrintCallbackServer)
		return;

	// sending a line can print (a client dropped on a full buffer); that
	// print must not come back here
	static bool s_InCallback = false;
	if(s_InCallback)
		return;
	s_InCallback = true;

	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(pThis->m_aClients[i].m_State != CClient::STATE_EMPTY && pThis->m_aClients[i].m_Authed >= pThis->m_RconAuthLevel)
			pThis->SendRconLine(i, pLine);
	}

	s_InCallback = false;
}

// Serves one slot per call, chosen by the tick, so that a long command list does not fill a
// client's send buffer at once. With 64 slots, tick 130 would serve slot 2, and each slot would
// have its turn every 64 ticks.
void CServer::UpdateClientRconCommands()
{
	const int ClientID = m_CurrentGameTick % MAX_CLIENTS;
	CClient &Client = m_aClients[ClientID];
	if(Client.m_State == CClient::STATE_EMPTY || Client.m_Authed == AUTHED_NO)
		return;

	const int ConsoleAccessLevel = Client.m_Authed == AUTHED_ADMIN ? IConsole::ACCESS_LEVEL_ADMIN : IConsole::ACCESS_LEVEL_MOD;
	// m_pRconCmdToSend is the next command to send and becomes null at the end of the list, which
	// also ends the loop for clients that did not ask for one.
	for(int i = 0; i < RCON_CMDS_PER_ANNOUNCE && Client.m_pRconCmdToSend; i++)
	{
		SendRconCmdAdd(Client.m_pRconCmdToSend, ClientID);
		// The position moves on after the send, so the following call resumes with the first
		// command not yet sent.
		Client.m_pRconCmdToSend = Client.m_pRconCmdToSend->NextCommandInfo(ConsoleAccessLevel, CFGFLAG_SERVER);
	}
}

// Takes a client's input for a coming tick. The same message acknowledges a snapshot, which feeds
// the receipt proof, the snapshot rate and the latency.
void CServer::HandleInput(int ClientID, CUnpacker *pUnpacker)
{
	CClient &Client = m_aClients[ClientID];

	Client.m_LastAckedSnapshot = pUnpacker->GetInt();
	int IntendedTick = pUnpacker->GetInt();
	const int Size = pUnpacker->GetInt();
	// Size counts bytes and the array holds ints, so the limit is checked on Size / 4. This check
	// must stay ahead of the loop that fills aData.
	if(pUnpacker->Error() || Size < 0 || Size / 4 > MAX_INPUT_SIZE)
		return;

	// read the data before anything changes, so a cut-off message is ignored whole
	int aData[MAX_INPUT_SIZE] = {0};
	for(int i = 0; i < Size / 4; i++)
		aData[i] = pUnpacker->GetInt();
	if(pUnpacker->Error())
		return;

	// Snapshot acknowledgements are how a client shows that it receives:
	// only the ticks sent to this connection count.
	if(Client.m_LastAckedSnapshot > 0 && Client.m_State == CClient::STATE_INGAME && !m_NetServer.IsProven(ClientID) &&
		Client.m_Proof.OnAck(Client.m_LastAckedSnapshot, Client.FindSnapshot(Client.m_LastAckedSnapshot) != nullptr))
		m_NetServer.SetProven(ClientID);

	// An acknowledged snapshot shows that the client has a base to work from, so it gets the full
	// rate.
	if(Client.m_LastAckedSnapshot > 0)
		Client.m_SnapRate = CClient::SNAPRATE_FULL;

	// Latency is the time from the sending of the snapshot to the arrival of this packet. It keeps
	// its old value when the snapshot is no longer stored.
	if(const CSnapshotStorage::CHolder *pAcked = Client.FindSnapshot(Client.m_LastAckedSnapshot))
		Client.m_Latency = TicksToMs(m_NetServer.ArrivalTime() - pAcked->m_Tagtime);

	// Timing is reported when the target tick is later than that of the previous message. TimeLeft
	// is positive if the input came before its tick begins and negative if it came too late.
	if(IntendedTick > Client.m_LastInputTick)
	{
		const int TimeLeft = TicksToMs(TickStartTime(IntendedTick) - m_NetServer.ArrivalTime());
		CMsgPacker Msg(SYS_INPUT_TIMING);
		Msg.AddInt(IntendedTick);
		Msg.AddInt(TimeLeft);
		SendSystemMsg(&Msg, 0, ClientID);
	}
	// Stored before the correction below, so that the next comparison is between ticks the client
	// itself asked for.
	Client.m_LastInputTick = IntendedTick;

	// A tick that has begun can take no more input. At tick 100, input meant for 98 is stored for
	// 101 instead of being lost.
	if(IntendedTick <= m_CurrentGameTick)
		IntendedTick = m_CurrentGameTick + 1;
	Client.m_aInputTicks[Client.m_CurrentInput] = IntendedTick;
	Client.StoreInput(Client.m_CurrentInput, aData, Size / 4);
	// Copies the whole array; values beyond those sent are zero, so nothing of an older, longer
	// input remains.
	mem_copy(Client.m_aLatestInput, aData, sizeof(aData));
	// The ring wraps around, and the oldest stored input is overwritten next.
	Client.m_CurrentInput = (Client.m_CurrentInput + 1) % INPUT_RING_SIZE;

	// Earlier states have the input stored but not passed to the game, which sees the client enter
	// first.
	if(Client.m_State == CClient::STATE_INGAME)
		m_pGameServer->OnClientDirectInput(ClientID, Client.m_aLatestInput);
}

// Runs one console line for a logged-in client, with that client's rights.
void CServer::HandleRconCommand(int ClientID, CUnpacker *pUnpacker)
{
	CClient &Client = m_aClients[ClientID];
	const char *pCmd = pUnpacker->GetString(UNPACK_SANITIZE);

	// Compared before the login check, so a client that has not logged in can send this command
	// too. It never reaches the console.
	if(!pUnpacker->Error() && string_compare(pCmd, s_pExtendedClientCommand) == 0)
	{
		MarkExtendedClient(ClientID);
		return;
	}
	if(pUnpacker->Error() || Client.m_Authed == AUTHED_NO)
		return;

	char aBuf[IConsole::MAX_LINE_LENGTH + 64];
	char aLogged[IConsole::MAX_LINE_LENGTH];
	// The log gets a copy with secrets removed; the console below executes the line as it was
	// sent.
	console_redact_secrets(pCmd, aLogged, sizeof(aLogged));
	string_format(aBuf, sizeof(aBuf), "ClientID=%d rcon='%s'", ClientID, aLogged);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_ADDINFO, "server", aBuf);

	// These values and the console's access level must be set before the line runs and put back
	// after it. The ban checks and the output filter read them, and what is left afterwards
	// applies to the server's own console.
	m_RconClientID = ClientID;
	m_RconAuthLevel = Client.m_Authed;
	m_pConsole->SetAccessLevel(Client.m_Authed == AUTHED_ADMIN ? IConsole::ACCESS_LEVEL_ADMIN : IConsole::ACCESS_LEVEL_MOD);
	m_pConsole->ExecuteLine(pCmd);
	m_pConsole->SetAccessLevel(IConsole::ACCESS_LEVEL_ADMIN);
	m_RconClientID = -1;
	m_RconAuthLevel = AUTHED_ADMIN;
}

// Checks a password against the admin and the moderator one. Success sets the level and may start
// the command list. Failures are counted per connection for proven peers and per address for
// unproven ones.
void CServer::HandleRconAuth(int ClientID, CUnpacker *pUnpacker)
{
	CClient &Client = m_aClients[ClientID];

	pUnpacker->GetString(UNPACK_SANITIZE); // login name, not used
	const char *pPw = pUnpacker->GetString(UNPACK_SANITIZE_CC);
	if(pUnpacker->Error())
		return;

	if(!g_Config.m_SvRconPassword[0] && !g_Config.m_SvRconModPassword[0])
	{
		SendRconLine(ClientID, "No rcon password set on server. Set sv_rcon_password and/or sv_rcon_mod_password to enable the remote console.");
		return;
	}

	// an address whose unproven peers used up their tries is not asked at all
	const bool Proven = m_NetServer.IsProven(ClientID);
	// This comes before the comparison, so even the right password is refused while the address is
	// blocked. Setting either limit to 0 turns the check off.
	if(!Proven && g_Config.m_SvRconMaxTries && g_Config.m_SvRconUnprovenTries &&
		m_RconTryLimit.Blocked(m_NetServer.ClientAddr(ClientID), g_Config.m_SvRconUnprovenTries,
			(int64_t)g_Config.m_SvRconUnprovenWindow * time_ticks_per_second(), m_pClock->Now()))
	{
		SendRconLine(ClientID, "Too many remote console authentication tries", MSG_FLUSH);
		m_NetServer.Drop(ClientID, "Too many remote console authentication tries");
		return;
	}

	int Level = AUTHED_NO;
	// An empty password setting disables that level; without the first test an empty password
	// would log in. The admin password is tried first, so it wins if both are the same.
	if(g_Config.m_SvRconPassword[0] && string_compare(g_Config.m_SvRconPassword, pPw) == 0)
		Level = AUTHED_ADMIN;
	else if(g_Config.m_SvRconModPassword[0] && string_compare(g_Config.m_SvRconModPassword, pPw) == 0)
		Level = AUTHED_MOD;

	if(Level != AUTHED_NO)
	{
		CMsgPacker Msg(SYS_RCON_AUTH_STATUS);
		Msg.AddInt(1); // authed
		Msg.AddInt(1); // command list follows
		SendSystemMsg(&Msg, MSG_VITAL, ClientID);

		Client.m_Authed = Level;
		m_NetServer.SetIdentified(ClientID);
		m_Figures.m_RconLogins++;
		// This field is optional. If it is missing the unpacker reports an error, which here just
		// means that no list is sent, and the login stands.
		const int SendRconCmds = pUnpacker->GetInt();
		if(!pUnpacker->Error() && SendRconCmds)
		{
			const int AccessLevel = Level == AUTHED_ADMIN ? IConsole::ACCESS_LEVEL_ADMIN : IConsole::ACCESS_LEVEL_MOD;
			// Only the start is set here; UpdateClientRconCommands sends the entries when the
			// slot's turn comes.
			Client.m_pRconCmdToSend = m_pConsole->FirstCommandInfo(AccessLevel, CFGFLAG_SERVER);
		}

		char aBuf[128];
		if(Level == AUTHED_ADMIN)
		{
			SendRconLine(ClientID, "Admin authentication successful. Full remote console access granted.");
			string_format(aBuf, sizeof(aBuf), "ClientID=%d authed (admin)", ClientID);
		}
		else
		{
			SendRconLine(ClientID, "Moderator authentication successful. Limited remote console access granted.");
			string_format(aBuf, sizeof(aBuf), "ClientID=%d authed (moderator)", ClientID);
		}
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
		return;
	}

	m_Figures.m_RconFailures++;
	// There are three ways: unproven peers are counted by address, others in their own slot, and
	// with a maximum of 0 nothing is counted and the client just gets an answer.
	if(g_Config.m_SvRconMaxTries && !Proven && g_Config.m_SvRconUnprovenTries)
		HandleUnprovenRconFailure(ClientID);
	else if(g_Config.m_SvRconMaxTries)
	{
		Client.m_AuthTries++;
		char aBuf[128];
		string_format(aBuf, sizeof(aBuf), "Wrong password %d/%d.", Client.m_AuthTries, g_Config.m_SvRconMaxTries);
		// With a maximum of 3, the third failure gives 'Wrong password 3/3.' and ends the
		// connection.
		const bool LastTry = Client.m_AuthTries >= g_Config.m_SvRconMaxTries;
		// the client is dropped right after its last try: send the answer
		// before the connection closes, not with the next packet that never comes
		SendRconLine(ClientID, aBuf, LastTry ? MSG_FLUSH : 0);
		if(LastTry)
		{
			if(g_Config.m_SvRconBantime)
				BanAdd(*m_NetServer.ClientAddr(ClientID), g_Config.m_SvRconBantime * 60, "Too many remote console authentication tries", true);
			// the ban drops the client; without one (none asked for, or no
			// room for it in the list) the drop alone ends the guessing
			if(Client.m_State != CClient::STATE_EMPTY)
				m_NetServer.Drop(ClientID, "Too many remote console authentication tries");
		}
	}
	else
		SendRconLine(ClientID, "Wrong password.");
}

// First step of joining: checks the version, then the server password, and announces the map.
// Either failure drops the client with a reason.
void CServer::HandleInfo(int ClientID, CUnpacker *pUnpacker)
{
	CClient &Client = m_aClients[ClientID];
	if(Client.m_State != CClient::STATE_AUTH)
		return;
	char aVersion[64];
	string_copy(aVersion, pUnpacker->GetString(UNPACK_SANITIZE_CC), sizeof(aVersion));
	bool Extended;
	// Both versions are accepted; which one matched is remembered in m_ExtendedClient.
	if(string_compare(aVersion, m_pGameServer->NetVersionExtended()) == 0)
		Extended = true;
	else if(string_compare(aVersion, m_pGameServer->NetVersion()) == 0)
		Extended = false;
	else
	{
		char aBuf[256];
		string_format(aBuf, sizeof(aBuf), "Wrong version. Server is running '%s' and client '%s'", m_pGameServer->NetVersion(), aVersion);
		m_NetServer.Drop(ClientID, aBuf);
		return;
	}

	const char *pPassword = pUnpacker->GetString(UNPACK_SANITIZE_CC);
	if(g_Config.m_Password[0] && string_compare(g_Config.m_Password, pPassword) != 0)
	{
		m_NetServer.Drop(ClientID, "Wrong password");
		return;
	}

	// The state must leave STATE_AUTH before the client asks for the map, since MayServeMapChunk
	// refuses unproven clients in that state.
	Client.m_State = CClient::STATE_CONNECTING;
	Client.m_ExtendedClient = Extended;
	m_NetServer.SetIdentified(ClientID);
	SendMap(ClientID);
}

void CServer::HandleMapRequest(int ClientID, CUnpacker *pUnpacker)
{
	const int Chunk = pUnpacker->GetInt();
	// The order matters: MayServeMapChunk marks the chunk as sent for unproven clients, so it must
	// not run for a message that could not be read.
	if(pUnpacker->Error() || !MayServeMapChunk(ClientID, Chunk))
		return;
	SendMapData(ClientID, Chunk);
}

// The client has its map. A repeated message finds the state already changed, so the game is told
// of the connection once per join.
void CServer::HandleReady(int ClientID)
{
	CClient &Client = m_aClients[ClientID];
	if(Client.m_State != CClient::STATE_CONNECTING)
		return;
	char aAddrStr[NET_ADDR_STRING_SIZE];
	net_addr_to_string(m_NetServer.ClientAddr(ClientID), aAddrStr, sizeof(aAddrStr));
	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "player is ready. ClientID=%x addr=%s", ClientID, aAddrStr);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_ADDINFO, "server", aBuf);
	// Set before the game is called, so the game finds the client already in its new state.
	Client.m_State = CClient::STATE_READY;
	m_pGameServer->OnClientConnected(ClientID);
	SendConnectionReady(ClientID);
}

void CServer::HandleEnterGame(int ClientID)
{
	CClient &Client = m_aClients[ClientID];
	// If the game is not ready for the client yet, the message is ignored without a drop, and the
	// client can send it again.
	if(Client.m_State != CClient::STATE_READY || !m_pGameServer->IsClientReady(ClientID))
		return;
	char aAddrStr[NET_ADDR_STRING_SIZE];
	net_addr_to_string(m_NetServer.ClientAddr(ClientID), aAddrStr, sizeof(aAddrStr));
	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "player has entered the game. ClientID=%x addr=%s", ClientID, aAddrStr);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
	Client.m_State = CClient::STATE_INGAME;
	m_pGameServer->OnClientEnter(ClientID);
}

// Writes an unknown message to the debug output, with up to 32 of its first bytes in hex.
void CServer::LogStrangeMessage(const CNetworkChunk *pPacket, int Msg)
{
	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "strange message ClientID=%d msg=%d data_size=%d", pPacket->m_ClientID, Msg, pPacket->m_DataSize);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_DEBUG, "server", aBuf);
	// Each byte takes two hex digits and a space, so 32 bytes need 96 characters and the closing
	// zero.
	char aHex[32 * 3 + 1];
	aHex[0] = 0;
	const unsigned char *pData = (const unsigned char *)pPacket->m_pData;
	for(int i = 0; i < pPacket->m_DataSize && i < 32; i++)
	{
		char aByte[4];
		string_format(aByte, sizeof(aByte), "%02X ", pData[i]);
		string_append(aHex, aByte, sizeof(aHex));
	}
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_DEBUG, "server", aHex);
}

// Reads the message header and hands the message to its handler: game
// messages to the game once the client is ready, engine messages here.
void CServer::ProcessClientPacket(CNetworkChunk *pPacket)
{
	const int ClientID = pPacket->m_ClientID;
	CClient &Client = m_aClients[ClientID];

	CUnpacker Unpacker;
	Unpacker.Reset(pPacket->m_pData, pPacket->m_DataSize);
	int Msg;
	bool System;
	// A packet without a readable header is dropped without an answer.
	if(!MsgUnpackHeader(&Unpacker, &Msg, &System))
		return;

	if(!System)
	{
		// Game messages sent before the game has been told of the client are thrown away.
		if(Client.m_State == CClient::STATE_READY || Client.m_State == CClient::STATE_INGAME)
			m_pGameServer->OnMessage(Msg, &Unpacker, ClientID);
		return;
	}

	switch(Msg)
	{
	case SYS_INFO:
		HandleInfo(ClientID, &Unpacker);
		return;
	case SYS_REQUEST_MAP_DATA:
		HandleMapRequest(ClientID, &Unpacker);
		return;
	case SYS_READY:
		HandleReady(ClientID);
		return;
	case SYS_ENTER_GAME:
		HandleEnterGame(ClientID);
		return;
	case SYS_INPUT:
		HandleInput(ClientID, &Unpacker);
		return;
	case SYS_RCON_CMD:
		HandleRconCommand(ClientID, &Unpacker);
		return;
	case SYS_RCON_AUTH:
		HandleRconAuth(ClientID, &Unpacker);
		return;
	case SYS_PING:
	{
		CMsgPacker Reply(SYS_PING_REPLY);
		// Sent without MSG_VITAL: a lost reply is not repeated, as a late one would no longer
		// measure the connection.
		SendSystemMsg(&Reply, 0, ClientID);
		return;
	}
	default:
		break;
	}
	// Reached for unknown engine messages only, as every known case returns. Without debug mode
	// they are ignored silently.
	if(g_Config.m_Debug)
		LogStrangeMessage(pPacket, Msg);
}

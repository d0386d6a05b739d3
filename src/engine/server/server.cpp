#define QV_ASSERT_FILE "src/engine/server/server"
#include "server.h"

#include <base/system.h>
#include <engine/gameserver.h>
#include <engine/map.h>
#include <engine/message.h>
#include <engine/shared/config.h>
#include <engine/shared/datafile.h>
#include <engine/storage.h>

#include "bind_check.h"
#include "recording_rotation.h"
#include "shutdown_signal.h"

#include <csignal>
#include <cstring>

CServer *CServer::ms_pPrintCallbackServer = nullptr;

void CServer::CClient::Reset()
{
	for(int &Tick : m_aInputTicks)
		Tick = -1;
	m_CurrentInput = 0;
	mem_zero(m_aLatestInput, sizeof(m_aLatestInput));
	mem_zero(m_aTickInput, sizeof(m_aTickInput));
	m_TickInputLong = false;
	m_Snapshots.PurgeAll();
	// one snapshot is purged for each one added: a few spares end the
	// allocation per snapshot
	m_Snapshots.KeepSpares(SNAPSHOT_SPARES);
	m_LastAckedSnapshot = -1;
	m_LastInputTick = -1;
	m_SnapRate = SNAPRATE_INIT;
	m_Score = 0;
	m_Proof.Reset();
	mem_zero(m_aMapChunksSent, sizeof(m_aMapChunksSent));
}

void CServer::CClient::Clear(int State)
{
	m_State = State;
	m_aName[0] = 0;
	m_aClan[0] = 0;
	m_Country = -1;
	m_Authed = AUTHED_NO;
	m_AuthTries = 0;
	m_pRconCmdToSend = nullptr;
	m_ExtendedClient = false;
	Reset();
}

void CServer::CClient::StoreInput(int Index, const int *pData, int NumInts)
{
	sys_assert(NumInts >= 0 && NumInts <= MAX_INPUT_SIZE, "input record too long");
	const int HeadInts = NumInts < INPUT_HEAD_INTS ? NumInts : INPUT_HEAD_INTS;
	mem_copy(m_aaInputHead[Index], pData, HeadInts * sizeof(int));
	mem_zero(&m_aaInputHead[Index][HeadInts], (INPUT_HEAD_INTS - HeadInts) * sizeof(int));
	m_aInputLong[Index] = NumInts > INPUT_HEAD_INTS;
	if(m_aInputLong[Index])
	{
		const int TailInts = NumInts - INPUT_HEAD_INTS;
		mem_copy(m_aaInputTail[Index], pData + INPUT_HEAD_INTS, TailInts * sizeof(int));
		mem_zero(&m_aaInputTail[Index][TailInts], (INPUT_TAIL_INTS - TailInts) * sizeof(int));
	}
}

int *CServer::CClient::InputRecord(int Index)
{
	mem_copy(m_aTickInput, m_aaInputHead[Index], sizeof(m_aaInputHead[Index]));
	if(m_aInputLong[Index])
		mem_copy(&m_aTickInput[INPUT_HEAD_INTS], m_aaInputTail[Index], sizeof(m_aaInputTail[Index]));
	else if(m_TickInputLong)
		mem_zero(&m_aTickInput[INPUT_HEAD_INTS], sizeof(m_aaInputTail[Index]));
	m_TickInputLong = m_aInputLong[Index];
	return m_aTickInput;
}

int CServer::CClient::InputIndexForTick(int Tick) const
{
	// Eight ticks per step in two vector compares, so that the scan on every
	// tick costs a branch per eight entries; a step with a hit is searched
	// one by one for the lowest.
	typedef int CInts4 __attribute__((vector_size(16)));
	static_assert(INPUT_RING_SIZE % 8 == 0, "the ring scans in steps of eight");
	const CInts4 Wanted = {Tick, Tick, Tick, Tick};
	for(int Base = 0; Base < INPUT_RING_SIZE; Base += 8)
	{
		CInts4 Low, High;
		std::memcpy(&Low, &m_aInputTicks[Base], sizeof(Low));
		std::memcpy(&High, &m_aInputTicks[Base + 4], sizeof(High));
		const CInts4 Hits = (Low == Wanted) | (High == Wanted);
		if(!(Hits[0] | Hits[1] | Hits[2] | Hits[3]))
			continue;
		for(int i = Base;; i++)
			if(m_aInputTicks[i] == Tick)
				return i;
	}
	return -1;
}

const CSnapshotStorage::CHolder *CServer::CClient::FindSnapshot(int Tick) const { return m_Snapshots.Find(Tick); }

CServer::CServer(IClock *pClock) :
	m_pClock(pClock ? pClock : &m_SystemClock), m_IDPool(m_pClock), m_NetServer(m_pClock), m_DemoRecorder(&m_SnapshotDelta)
{
	m_pGameServer = nullptr;
	m_pConsole = nullptr;
	m_pStorage = nullptr;

	for(CClient &Client : m_aClients)
	{
		// Clear keeps the latency: a new occupant shows the last measured
		// one until its first acknowledgement, as it always has
		Client.m_Latency = 0;
		Client.Clear(CClient::STATE_EMPTY);
	}
	mem_zero(m_aIdMap, sizeof(m_aIdMap));

	m_pMap = nullptr;
	m_GameStartTime = 0;
	m_RunServer = 1;
	m_MapReload = 0;
	m_RconClientID = -1;
	m_RconAuthLevel = AUTHED_ADMIN;
	m_PrintCBIndex = -1;
	m_RecordFirstSnapTick = -1;

	m_RunStartTime = 0;
	m_aCurrentMap[0] = 0;
	m_CurrentMapCrc = 0;
	m_pCurrentMapData = nullptr;
	m_CurrentMapSize = 0;
}

CServer::~CServer()
{
	if(ms_pPrintCallbackServer == this)
		ms_pPrintCallbackServer = nullptr;
	mem_free(m_pCurrentMapData);
}

// ---- client queries ---------------------------------------------------------

const char *CServer::ClientName(int ClientID) const
{
	if(!IsValidID(ClientID) || m_aClients[ClientID].m_State == CClient::STATE_EMPTY)
		return "(invalid)";
	if(m_aClients[ClientID].m_State == CClient::STATE_INGAME)
		return m_aClients[ClientID].m_aName;
	return "(connecting)";
}

const char *CServer::ClientClan(int ClientID) const
{
	if(!ClientIngame(ClientID))
		return "";
	return m_aClients[ClientID].m_aClan;
}

int CServer::ClientCountry(int ClientID) const
{
	if(!ClientIngame(ClientID))
		return -1;
	return m_aClients[ClientID].m_Country;
}

bool CServer::ClientIngame(int ClientID) const
{
	return IsValidID(ClientID) && m_aClients[ClientID].m_State == CClient::STATE_INGAME;
}

int CServer::GetClientInfo(int ClientID, CClientInfo *pInfo) const
{
	sys_assert(IsValidID(ClientID), "client_id is not valid");
	sys_assert(pInfo != nullptr, "info can not be null");

	if(m_aClients[ClientID].m_State != CClient::STATE_INGAME)
		return 0;
	pInfo->m_pName = m_aClients[ClientID].m_aName;
	pInfo->m_Latency = m_aClients[ClientID].m_Latency;
	pInfo->m_ExtendedClient = m_aClients[ClientID].m_ExtendedClient;
	return 1;
}

void CServer::GetClientAddr(int ClientID, char *pAddrStr, int Size) const
{
	if(!ClientIngame(ClientID))
		return;
	NetAddr Addr = *m_NetServer.ClientAddr(ClientID);
	Addr.port = 0;
	net_addr_to_string(&Addr, pAddrStr, Size);
}

bool CServer::IsAuthed(int ClientID) const
{
	return IsValidID(ClientID) && m_aClients[ClientID].m_Authed != AUTHED_NO;
}

int *CServer::ClientIdMap(int ClientID)
{
	sys_assert(IsValidID(ClientID), "client_id is not valid");
	return m_aIdMap[ClientID];
}

void CServer::MarkExtendedClient(int ClientID)
{
	if(IsValidID(ClientID))
		m_aClients[ClientID].m_ExtendedClient = true;
}

void CServer::StartAutoRecord()
{
	if(!g_Config.m_SvAutoDemoRecord)
		return;
	// A round that starts right before a map change would record a few ticks
	// of the old map; the new map's first round records instead.
	if(string_compare(g_Config.m_SvMap, m_aCurrentMap) != 0)
		return;
	m_DemoRecorder.Stop();

	// The automatic recordings and their rotation share one directory and
	// the date stamp form, so sv_auto_demo_max limits exactly these files.
	char aStamp[CRecordingRotation::DATE_STAMP_SIZE];
	CRecordingRotation::FormatDateStamp(aStamp, sizeof(aStamp), m_pClock->UnixNow());
	char aFilename[128];
	string_format(aFilename, sizeof(aFilename), "demos/%s_%s.demo", "auto/autorecord", aStamp);
	StartRecording(aFilename);

	if(g_Config.m_SvAutoDemoMax)
	{
		CRecordingRotation Rotation;
		Rotation.Init(m_pStorage, "demos/auto", "autorecord", ".demo", g_Config.m_SvAutoDemoMax);
	}
}

int CServer::StartRecording(const char *pFilename)
{
	const int Result = m_DemoRecorder.Start(m_pStorage, m_pConsole, pFilename, m_pGameServer->NetVersion(), m_aCurrentMap, m_CurrentMapCrc, "server");
	// The snapshots the clients hold were sent before the recording began,
	// so deltas against them could not be rebuilt from the demo.
	if(Result == 0)
		m_RecordFirstSnapTick = -1;
	return Result;
}

// ---- names ----------------------------------------------------------------------

// Leading bytes 1..32 and trailing bytes 0..32 go; bytes of 128 and above
// (UTF-8) stay.
static void TrimName(char *pName)
{
	const unsigned char *pStart = (const unsigned char *)pName;
	while(*pStart >= 1 && *pStart <= 32)
		pStart++;
	int Len = string_length((const char *)pStart);
	while(Len > 0 && pStart[Len - 1] <= 32)
		Len--;
	mem_move(pName, pStart, Len);
	pName[Len] = 0;
}

bool CServer::TrySetClientName(int ClientID, const char *pName)
{
	char aTrimmed[MAX_NAME_LENGTH];
	string_copy(aTrimmed, pName, sizeof(aTrimmed));
	TrimName(aTrimmed);

	CClient &Client = m_aClients[ClientID];
	if(Client.m_aName[0] && string_compare(Client.m_aName, aTrimmed) == 0)
		return true;

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "'%s' -> '%s'", pName, aTrimmed);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_ADDINFO, "server", aBuf);

	if(!aTrimmed[0])
		return false;

	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(i == ClientID || m_aClients[i].m_State < CClient::STATE_READY)
			continue;
		if(string_compare(aTrimmed, m_aClients[i].m_aName) == 0)
			return false;
	}

	string_copy(Client.m_aName, aTrimmed, sizeof(Client.m_aName));
	return true;
}

void CServer::SetClientName(int ClientID, const char *pName)
{
	if(!IsValidID(ClientID) || m_aClients[ClientID].m_State < CClient::STATE_READY || !pName)
		return;

	char aNameTry[MAX_NAME_LENGTH];
	string_copy(aNameTry, pName, sizeof(aNameTry));
	if(TrySetClientName(ClientID, aNameTry))
		return;

	// At most MAX_CLIENTS - 1 other clients can hold a name, so one of the
	// first MAX_CLIENTS distinct prefixes is always free.
	for(int i = 1; i <= MAX_CLIENTS; i++)
	{
		string_format(aNameTry, sizeof(aNameTry), "(%d)%s", i, pName);
		if(TrySetClientName(ClientID, aNameTry))
			return;
	}
}

void CServer::SetClientClan(int ClientID, const char *pClan)
{
	if(!IsValidID(ClientID) || m_aClients[ClientID].m_State < CClient::STATE_READY || !pClan)
		return;
	string_copy(m_aClients[ClientID].m_aClan, pClan, sizeof(m_aClients[ClientID].m_aClan));
}

void CServer::SetClientCountry(int ClientID, int Country)
{
	if(!IsValidID(ClientID) || m_aClients[ClientID].m_State < CClient::STATE_READY)
		return;
	m_aClients[ClientID].m_Country = Country;
}

void CServer::SetClientScore(int ClientID, int Score)
{
	if(!IsValidID(ClientID) || m_aClients[ClientID].m_State < CClient::STATE_READY)
		return;
	m_aClients[ClientID].m_Score = Score;
}

void CServer::Kick(int ClientID, const char *pReason)
{
	if(!IsValidID(ClientID) || m_aClients[ClientID].m_State == CClient::STATE_EMPTY)
	{
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "invalid client id to kick");
		return;
	}
	if(m_RconClientID == ClientID)
	{
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "you can't kick yourself");
		return;
	}
	if(m_aClients[ClientID].m_Authed > m_RconAuthLevel)
	{
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "kick command denied");
		return;
	}
	m_NetServer.Drop(ClientID, pReason);
}

// ---- snapshot items -----------------------------------------------------------

int CServer::SnapNewID()
{
	return m_IDPool.NewID();
}

void CServer::SnapFreeID(int ID)
{
	m_IDPool.FreeID(ID);
}

void *CServer::SnapNewItem(int Type, int ID, int Size)
{
	sys_assert(Type >= 0 && Type <= 0xffff, "incorrect type");
	sys_assert(ID >= 0 && ID <= 0xffff, "incorrect id");
	return m_SnapshotBuilder.NewItem(Type, ID, Size);
}

void CServer::SnapSetStaticSize(int Type, int Size)
{
	m_SnapshotDelta.SetStaticSize(Type, Size);
}

// ---- sending --------------------------------------------------------------------

int CServer::SendMsg(CPacker *pMsg, int Flags, int ClientID)
{
	return SendMsgEx(pMsg, Flags, ClientID, false);
}

int CServer::SendSystemMsg(CPacker *pMsg, int Flags, int ClientID)
{
	return SendMsgEx(pMsg, Flags, ClientID, true);
}

int CServer::SendMsgEx(CPacker *pMsg, int Flags, int ClientID, bool System)
{
	if(!pMsg)
		return -1;
	// a message that overflowed its packer would arrive cut off
	if(pMsg->Error() || pMsg->Size() <= 0)
		return -1;
	if(ClientID != -1 && (!IsValidID(ClientID) || m_aClients[ClientID].m_State == CClient::STATE_EMPTY))
		return -1;

	// the caller's packer stays as it was, so it can be sent again
	unsigned char aData[PACKER_BUFFER_SIZE];
	mem_copy(aData, pMsg->Data(), pMsg->Size());
	MsgFinishHeader(aData, pMsg->Size(), System);

	CNetworkChunk Packet;
	mem_zero(&Packet, sizeof(Packet));
	Packet.m_pData = aData;
	Packet.m_DataSize = pMsg->Size();
	Packet.m_Flags = 0;
	if(Flags & MSG_VITAL)
		Packet.m_Flags |= NETSEND_VITAL;
	if(Flags & MSG_FLUSH)
		Packet.m_Flags |= NETSEND_FLUSH;

	if(!(Flags & MSG_NO_RECORD))
		m_DemoRecorder.RecordMessage(aData, pMsg->Size());

	if(Flags & MSG_NO_SEND)
		return 0;

	if(ClientID == -1)
	{
		for(int i = 0; i < MAX_CLIENTS; i++)
		{
			if(m_aClients[i].m_State != CClient::STATE_INGAME)
				continue;
			Packet.m_ClientID = i;
			m_NetServer.Send(&Packet);
		}
	}
	else
	{
		Packet.m_ClientID = ClientID;
		m_NetServer.Send(&Packet);
	}
	return 0;
}

// ---- connections ------------------------------------------------------------------

int CServer::NewClientCallback(int ClientID, void *pUser)
{
	CServer *pThis = (CServer *)pUser;
	pThis->m_aClients[ClientID].Clear(CClient::STATE_AUTH);
	return 0;
}

int CServer::DelClientCallback(int ClientID, const char *pReason, void *pUser)
{
	CServer *pThis = (CServer *)pUser;
	CClient &Client = pThis->m_aClients[ClientID];

	char aAddrStr[NET_ADDR_STRING_SIZE];
	net_addr_to_string(pThis->m_NetServer.ClientAddr(ClientID), aAddrStr, sizeof(aAddrStr));
	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "client dropped. cid=%d addr=%s reason='%s'", ClientID, aAddrStr, pReason);
	pThis->m_pConsole->Print(IConsole::OUTPUT_LEVEL_ADDINFO, "server", aBuf);

	if(Client.m_State >= CClient::STATE_READY)
		pThis->m_pGameServer->OnClientDrop(ClientID, pReason);

	Client.Clear(CClient::STATE_EMPTY);
	return 0;
}

// ---- map ------------------------------------------------------------------------------

static bool StorageCrcAndSize(void *pUser, const char *pPath, uint32_t *pCrc, uint32_t *pSize)
{
	unsigned Crc = 0, Size = 0;
	if(!CDataFileReader::FileCrcAndSize((IStorage *)pUser, pPath, IStorage::TYPE_ALL, &Crc, &Size))
		return false;
	*pCrc = Crc;
	*pSize = Size;
	return true;
}

// Reads the whole file into a new buffer; null when it cannot be read in full.
static unsigned char *ReadWholeFile(IStorage *pStorage, const char *pPath, int *pSize)
{
	IOHANDLE File = pStorage->OpenFile(pPath, IOFLAG_READ, IStorage::TYPE_ALL);
	if(!File)
		return nullptr;
	// downloads count chunks in ints; nothing near this is a map
	unsigned Size = 0;
	unsigned char *pData = file_read_all(File, 0x7fffff00u, &Size);
	file_close(File);
	if(pData)
		*pSize = (int)Size;
	return pData;
}

bool CServer::LoadMap(const char *pMapName)
{
	char aPath[512];
	string_format(aPath, sizeof(aPath), "maps/%s.map", pMapName);

	if(!m_MapChecker.Check(aPath, StorageCrcAndSize, m_pStorage))
	{
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "mapchecker", "invalid standard map");
		return false;
	}

	// The download copy is read before the map is switched, so a file that
	// cannot be read a second time leaves the running map and its copy intact.
	int NewMapSize = 0;
	unsigned char *pNewMapData = ReadWholeFile(m_pStorage, aPath, &NewMapSize);
	if(!pNewMapData)
		return false;

	if(!m_pMap->Load(aPath))
	{
		mem_free(pNewMapData);
		return false;
	}

	// a recording belongs to one map
	m_DemoRecorder.Stop();
	m_IDPool.ReleaseAllTimed();

	m_CurrentMapCrc = m_pMap->Crc();
	char aBuf[1024];
	string_format(aBuf, sizeof(aBuf), "%s crc is %08x", aPath, m_CurrentMapCrc);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_ADDINFO, "server", aBuf);

	string_copy(m_aCurrentMap, pMapName, sizeof(m_aCurrentMap));

	mem_free(m_pCurrentMapData);
	m_pCurrentMapData = pNewMapData;
	m_CurrentMapSize = NewMapSize;
	return true;
}

// ---- loop --------------------------------------------------------------------------------

int64_t CServer::TickStartTime(int Tick) const
{
	return m_GameStartTime + (time_ticks_per_second() * Tick) / SERVER_TICK_SPEED;
}

void CServer::InitRegister(IEngineMasterServer *pMasterServer, IConsole *pConsole)
{
	m_Register.Init(&m_NetServer, pMasterServer, pConsole);
}

int CServer::RunStart()
{
	m_pGameServer = Kernel()->RequestInterface<IGameServer>();
	m_pMap = Kernel()->RequestInterface<IEngineMap>();
	m_pStorage = Kernel()->RequestInterface<IStorage>();
	if(!m_pConsole)
		m_pConsole = Kernel()->RequestInterface<IConsole>();
	if(!m_pGameServer || !m_pMap || !m_pStorage || !m_pConsole)
		return -1;

	m_PrintCBIndex = m_pConsole->RegisterPrintCallback(g_Config.m_ConsoleOutputLevel, SendRconLineAuthed, this);
	ms_pPrintCallbackServer = this;

	if(!LoadMap(g_Config.m_SvMap))
	{
		log_msg("server", "failed to load map. mapname='%s'", g_Config.m_SvMap);
		return -1;
	}

	NetAddr BindAddr;
	if(g_Config.m_SvBindaddr[0] && net_resolve_host(g_Config.m_SvBindaddr, &BindAddr, NET_TYPE_ALL) == 0)
	{
		BindAddr.port = (unsigned short)g_Config.m_SvPort;
	}
	else
	{
		mem_zero(&BindAddr, sizeof(BindAddr));
		BindAddr.type = NET_TYPE_ALL;
		BindAddr.port = (unsigned short)g_Config.m_SvPort;
	}

	if(!m_NetServer.Open(BindAddr, g_Config.m_SvMaxClients, g_Config.m_SvMaxClientsPerIp))
	{
		log_msg("server", "couldn't open socket. port might already be in use");
		return -1;
	}
	char aReason[256];
	if(!CheckBoundFamilies(BindAddr, m_NetServer.Socket(), aReason, sizeof(aReason)))
	{
		log_msg("server", "couldn't open socket. port might already be in use: %s", aReason);
		m_NetServer.Close();
		return -1;
	}
	m_NetServer.SetCallbacks(NewClientCallback, DelClientCallback, this);
	m_Econ.Init(m_pConsole);
	// An external console that was asked for (port and password) but could
	// not open leaves the operator without it: that is a failed start too.
	if(g_Config.m_EcPort != 0 && g_Config.m_EcPassword[0] && !m_Econ.IsReady())
	{
		log_msg("server", "the external console on port %d could not be opened", g_Config.m_EcPort);
		m_NetServer.Close();
		return -1;
	}
	// So does a metrics endpoint that was asked for: monitoring would take
	// the server for down.
	if(!StartMetrics())
	{
		log_msg("server", "the metrics endpoint on port %d could not be opened", g_Config.m_SvMetricsPort);
		m_Econ.Shutdown();
		m_NetServer.Close();
		return -1;
	}

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "server name is '%s'", g_Config.m_SvName);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);

	m_pGameServer->OnInit();
	string_format(aBuf, sizeof(aBuf), "version %s", m_pGameServer->NetVersion());
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);

	// the commands that waited for the socket (bans, recordings) run now
	m_pConsole->StoreCommands(false);

	m_GameStartTime = m_pClock->Now();
	m_RunStartTime = m_GameStartTime;

	if(g_Config.m_Debug)
	{
		string_format(aBuf, sizeof(aBuf), "baseline memory usage %dk", (int)(mem_stats()->m_AllocatedBytes / 1024));
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_DEBUG, "server", aBuf);
	}
	return 0;
}

void CServer::ReloadChangedMap(int64_t *pNow)
{
	if(string_compare(g_Config.m_SvMap, m_aCurrentMap) == 0 && !m_MapReload)
		return;
	m_MapReload = 0;
	if(!LoadMap(g_Config.m_SvMap))
	{
		char aBuf[512];
		string_format(aBuf, sizeof(aBuf), "failed to load map. mapname='%s'", g_Config.m_SvMap);
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
		string_copy(g_Config.m_SvMap, m_aCurrentMap, sizeof(g_Config.m_SvMap));
		return;
	}
	m_pGameServer->OnShutdown();
	for(int c = 0; c < MAX_CLIENTS; c++)
	{
		if(m_aClients[c].m_State <= CClient::STATE_AUTH)
			continue;
		SendMap(c);
		m_aClients[c].Reset();
		m_aClients[c].m_State = CClient::STATE_CONNECTING;
	}
	// loading took time that must not be caught up in ticks
	m_GameStartTime = m_pClock->Now();
	*pNow = m_GameStartTime;
	m_CurrentGameTick = 0;
	m_DeferredUntilTick = 0;
	Kernel()->ReregisterInterface(m_pGameServer);
	m_pGameServer->OnInit();
	UpdateServerInfo();
}

void CServer::ReceivePackets()
{
	ApplyNetLimits();
	m_NetServer.Update();
	CNetworkChunk Packet;
	while(m_NetServer.Recv(&Packet))
	{
		if(Packet.m_ClientID == -1)
		{
			if(m_Register.RegisterProcessPacket(&Packet))
				continue;
			if(Packet.m_DataSize == CONNLESS_HEADER_SIZE + 1 &&
				mem_compare(Packet.m_pData, SERVERBROWSE_GETINFO, CONNLESS_HEADER_SIZE) == 0 &&
				(m_Register.IsMasterAddress(&Packet.m_Address) || m_NetServer.AllowConnlessReply(&Packet.m_Address)))
			{
				SendServerInfo(&Packet.m_Address, ((const unsigned char *)Packet.m_pData)[CONNLESS_HEADER_SIZE]);
			}
		}
		else
			ProcessClientPacket(&Packet);
	}
}

int CServer::RunDueTicks(int64_t Now)
{
	const int64_t Freq = time_ticks_per_second();
	int NewTicks = 0;
	while(Now > TickStartTime(m_CurrentGameTick + 1))
	{
		m_CurrentGameTick++;
		NewTicks++;
		const int64_t TickBegin = m_pClock->Now();
		// run after the next one was due: the loop is catching up (ticks an
		// empty server put off on purpose are not behind)
		if(m_CurrentGameTick + 1 > m_DeferredUntilTick && Now > TickStartTime(m_CurrentGameTick + 1))
			m_Figures.m_TicksBehind++;

		for(int c = 0; c < MAX_CLIENTS; c++)
		{
			CClient &Client = m_aClients[c];
			if(Client.m_State == CClient::STATE_EMPTY)
				continue;
			const int Input = Client.InputIndexForTick(m_CurrentGameTick);
			if(Input >= 0 && Client.m_State == CClient::STATE_INGAME)
				m_pGameServer->OnClientPredictedInput(c, Client.InputRecord(Input));
		}

		m_pGameServer->OnTick();
		m_Figures.m_Ticks++;
		m_Figures.m_TickDuration.Observe((double)(m_pClock->Now() - TickBegin) / (double)Freq);
	}
	return NewTicks;
}

void CServer::RunIteration()
{
	int64_t Now = m_pClock->Now();
	ReloadChangedMap(&Now);

	// what came since the last pass, inputs for the coming tick included, is
	// read before the tick that uses it
	ReceivePackets();

	if(RunDueTicks(Now))
	{
		if(g_Config.m_SvHighBandwidth || (m_CurrentGameTick % 2) == 0)
		{
			const int64_t SnapBegin = m_pClock->Now();
			DoSnapshot();
			m_Figures.m_SnapshotDuration.Observe((double)(m_pClock->Now() - SnapBegin) / (double)time_ticks_per_second());
		}
		UpdateClientRconCommands();
		PublishFigures(m_pClock->Now());
	}

	m_Register.RegisterUpdate(m_NetServer.Socket().type);
	m_Econ.Update();
}

void CServer::RunWait()
{
	// Sleeps until the next tick is due unless a console connection, a
	// console line or a shutdown signal comes first. Datagrams wake it only
	// while somebody is connecting (handshake, map download) or nobody is
	// there: players in the game send inputs and acknowledgements that
	// matter at the tick, and reading them all once per tick saves a wake-up
	// per datagram. Their arrival times are kept for the timing replies.
	NetSocket aSockets[1 + 1 + CONSOLE_MAX_SLOTS];
	static_assert(sizeof(aSockets) / sizeof(aSockets[0]) <= NET_WAIT_MAX_SOCKETS);
	int NumSockets = 0;
	bool AllInGame = true;
	bool Empty = true;
	for(const CClient &Client : m_aClients)
	{
		if(Client.m_State == CClient::STATE_EMPTY)
			continue;
		Empty = false;
		if(Client.m_State != CClient::STATE_INGAME)
			AllInGame = false;
	}
	if(Empty || !AllInGame)
		aSockets[NumSockets++] = m_NetServer.Socket();
	NumSockets += m_Econ.NetConsole()->WaitSockets(&aSockets[NumSockets], (int)(sizeof(aSockets) / sizeof(aSockets[0])) - NumSockets);

	const int WaitTicks = Empty && !m_DemoRecorder.IsRecording() ? EMPTY_SERVER_WAIT_TICKS : 1;
	m_DeferredUntilTick = WaitTicks > 1 ? m_CurrentGameTick + WaitTicks : 0;
	const int64_t Freq = time_ticks_per_second();
	const int64_t Left = TickStartTime(m_CurrentGameTick + WaitTicks) - m_pClock->Now();
	if(Left < 0)
		return;
	// a tick starts once the time is past its start, hence the extra microsecond
	net_wait_readable_any(aSockets, NumSockets, CShutdownSignal::WakeFd(), Left * 1000000 / Freq + 1);
}

void CServer::RunEnd()
{
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(m_aClients[i].m_State != CClient::STATE_EMPTY)
			m_NetServer.Drop(i, "Server shutdown");
	}
	m_Econ.Shutdown();
	m_MetricsHttp.Stop();

	m_pGameServer->OnShutdown();
	m_DemoRecorder.Stop();
	m_pMap->Unload();

	mem_free(m_pCurrentMapData);
	m_pCurrentMapData = nullptr;
	m_CurrentMapSize = 0;
}

int CServer::Run()
{
	if(RunStart() != 0)
		return -1;
	while(m_RunServer)
	{
		RunIteration();
		if(CShutdownSignal::Requested())
		{
			// the same orderly end as the "shutdown" command
			log_msg("server", "%s received, shutting down (a second one ends the process at once)", CShutdownSignal::Signal() == SIGINT ? "SIGINT" : "SIGTERM");
			m_RunServer = 0;
		}
		if(m_RunServer)
			RunWait();
	}
	RunEnd();
	return 0;
}

// Messages of a connected client, as the server's dispatch sees them: the
// bytes become chunks (system and game messages, any header integer) of one
// loopback client, interleaved with ticks, inputs that acknowledge snapshots
// and connectionless datagrams. The server, its map and a small game run in
// process on a fake clock; only the client is fresh for every input.
//
// Input layout:
//   byte 0   setup: bits 0-1 how far the client gets first (0 connected,
//            1 info sent, 2 ready, 3 in game), bits 2-3 remote console level
//            (0 none, 1 moderator, 2 admin), bit 4 the extended version,
//            bit 5 debug output, bit 6 high bandwidth, bit 7 a crowded world
//            (its deltas take two parts or more)
//   then records, each one kind byte (its value modulo 5):
//     0, 1   a vital (0) or unreliable (1) chunk: two length bytes (low
//            first, modulo 1024) and that many bytes
//     2      one to eight ticks: one count byte
//     3      an input that acknowledges the newest snapshot: one byte of
//            data (odd: the world stands still from then on)
//     4      a connectionless datagram: two length bytes and the bytes
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/gameserver.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <engine/shared/network.h>
#include <engine/shared/packer.h>
#include <engine/storage.h>
#include <engine/version.h>
#include <game/map_layout.h>
#include <game/protocol.h>

#include <support/test_client.h>

namespace {

int64_t s_FakeNow = 0;
int64_t FakeClock() { return s_FakeNow; }

const char *const s_pAdminPassword = "adm";
const char *const s_pModPassword = "mod";

// Names, readiness and a few snapshot items: enough game for the engine's
// paths to be taken, nothing that needs a world.
class CFuzzGame : public IGameServer
{
public:
	IServer *m_pServer = nullptr;
	bool m_aReady[IServer::MAX_CLIENTS] = {};
	bool m_Crowded = false;
	// an input with an odd first int stops the world, so snapshots stay
	// the same and their deltas come out empty
	bool m_Still = false;
	int m_Frame = 0;
	int m_aSnapIDs[64];
	CNetProtocol m_Protocol;

	CFuzzGame()
	{
		for(int &ID : m_aSnapIDs)
			ID = -1;
	}

	void OnInit() override
	{
		// as a game does, so deltas leave out the sizes clients know
		for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
			m_pServer->SnapSetStaticSize(Type, CNetProtocol::ObjectSize(Type));
	}
	void OnConsoleInit() override { m_pServer = Kernel()->RequestInterface<IServer>(); }
	void OnShutdown() override
	{
		for(bool &Ready : m_aReady)
			Ready = false;
	}
	void OnTick() override
	{
		if(m_Still)
			return;
		m_Frame++;
		// ids come and go, as entities do
		const int Slot = m_Frame % 64;
		if(m_aSnapIDs[Slot] >= 0)
			m_pServer->SnapFreeID(m_aSnapIDs[Slot]);
		m_aSnapIDs[Slot] = m_pServer->SnapNewID();
	}
	void OnPreSnap() override {}
	void OnSnap(int ClientID) override
	{
		const int Tick = m_Frame;
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		{
			if(!m_pServer->ClientIngame(i))
				continue;
			CNetObj_PlayerInfo *pInfo = (CNetObj_PlayerInfo *)m_pServer->SnapNewItem(NETOBJTYPE_PLAYERINFO, i, sizeof(CNetObj_PlayerInfo));
			if(!pInfo)
				return;
			pInfo->m_Local = i == ClientID;
			pInfo->m_ClientID = i;
			pInfo->m_Team = 0;
			pInfo->m_Score = Tick / 10;
			pInfo->m_Latency = 0;
		}
		// keys are unique within a snapshot, as the id pool makes them in a game
		for(int ID : m_aSnapIDs)
		{
			if(ID < 0)
				continue;
			CNetObj_Laser *pLaser = (CNetObj_Laser *)m_pServer->SnapNewItem(NETOBJTYPE_LASER, ID, sizeof(CNetObj_Laser));
			if(!pLaser)
				return;
			pLaser->m_X = ID;
			pLaser->m_Y = -ID;
			pLaser->m_FromX = Tick;
			pLaser->m_FromY = 0;
			pLaser->m_StartTick = Tick;
		}
		const int NumProjectiles = m_Crowded ? 150 : 4;
		for(int i = 0; i < NumProjectiles; i++)
		{
			CNetObj_Projectile *pProj = (CNetObj_Projectile *)m_pServer->SnapNewItem(NETOBJTYPE_PROJECTILE, i, sizeof(CNetObj_Projectile));
			if(!pProj)
				return;
			pProj->m_X = i * 37 + Tick;
			pProj->m_Y = i * 11 - Tick;
			pProj->m_VelX = i;
			pProj->m_VelY = -i;
			pProj->m_Type = i % 6;
			pProj->m_StartTick = Tick - i;
		}
	}
	void OnPostSnap() override {}
	void OnMessage(int MsgID, CUnpacker *pUnpacker, int ClientID) override
	{
		void *pRawMsg = m_Protocol.UnpackMessage(MsgID, pUnpacker);
		if(!pRawMsg)
			return;
		if(MsgID == NETMSGTYPE_CL_STARTINFO || MsgID == NETMSGTYPE_CL_CHANGEINFO)
		{
			const CNetMsg_Cl_StartInfo *pMsg = (const CNetMsg_Cl_StartInfo *)pRawMsg;
			m_pServer->SetClientName(ClientID, pMsg->m_pName);
			m_pServer->SetClientClan(ClientID, pMsg->m_pClan);
			m_pServer->SetClientCountry(ClientID, pMsg->m_Country);
			m_pServer->SetClientScore(ClientID, pMsg->m_ColorBody);
			if(MsgID == NETMSGTYPE_CL_STARTINFO)
			{
				m_aReady[ClientID] = true;
				CNetMsg_Sv_ReadyToEnter Ready;
				m_pServer->SendPackMsg(&Ready, MSG_VITAL | MSG_FLUSH, ClientID);
			}
		}
		else if(MsgID == NETMSGTYPE_CL_SAY)
		{
			const CNetMsg_Cl_Say *pMsg = (const CNetMsg_Cl_Say *)pRawMsg;
			CNetMsg_Sv_Chat Chat;
			Chat.m_Team = 0;
			Chat.m_ClientID = ClientID;
			Chat.m_pMessage = pMsg->m_pMessage;
			m_pServer->SendPackMsg(&Chat, MSG_VITAL, -1);
		}
		else if(MsgID == NETMSGTYPE_CL_KILL)
			m_pServer->Kick(ClientID, "fuzz kick");
	}
	void OnClientConnected(int ClientID) override { m_aReady[ClientID] = false; }
	void OnClientEnter(int ClientID) override
	{
		IServer::CClientInfo Info;
		m_pServer->GetClientInfo(ClientID, &Info);
		char aAddr[64];
		m_pServer->GetClientAddr(ClientID, aAddr, sizeof(aAddr));
	}
	void OnClientDrop(int ClientID, const char *pReason) override
	{
		(void)pReason;
		m_aReady[ClientID] = false;
	}
	void OnClientDirectInput(int ClientID, void *pInput) override
	{
		(void)ClientID;
		m_Still = (((const int *)pInput)[0] & 1) != 0;
	}
	void OnClientPredictedInput(int ClientID, void *pInput) override
	{
		(void)ClientID;
		(void)pInput;
	}
	bool IsClientReady(int ClientID) const override { return m_aReady[ClientID]; }
	bool IsClientPlayer(int ClientID) const override { return ClientID % 2 == 0; }
	const char *GameType() const override { return "fuzz"; }
	const char *Version() const override { return GAME_VERSION; }
	const char *NetVersion() const override { return GAME_NETVERSION; }
	const char *NetVersionExtended() const override { return GAME_NETVERSION_EXTENDED; }
	const char *AccountDataVersion() const override { return "6312bb7b8935fb29"; }
};

struct CWorld
{
	std::string m_Dir;
	CServer *m_pServer = nullptr;
	IKernel *m_pKernel = nullptr;
	IEngineMap *m_pMap = nullptr;
	CFuzzGame *m_pGame = nullptr;
	IConsole *m_pConsole = nullptr;
	IStorage *m_pStorage = nullptr;
	IConfig *m_pConfig = nullptr;
	int m_Port = 0;
};

void Fail(const char *pWhat)
{
	fprintf(stderr, "server_messages_fuzz: %s\n", pWhat);
	abort();
}

void RemoveWorkDir(const std::string &Dir)
{
	if(Dir.empty())
		return;
	std::string Cmd = "rm -rf '" + Dir + "'";
	if(system(Cmd.c_str()) != 0)
		fprintf(stderr, "server_messages_fuzz: could not remove %s\n", Dir.c_str());
}

CWorld *s_pWorld = nullptr;

void TraceLine(const char *pLine, void *pUser)
{
	(void)pUser;
	fprintf(stderr, "%s\n", pLine);
}

void CleanUp()
{
	if(s_pWorld)
		RemoveWorkDir(s_pWorld->m_Dir);
}

CWorld *CreateWorld()
{
	CWorld *pWorld = new CWorld;
	CNetworkBase::Init();
	time_set_source(nullptr);
	s_FakeNow = time_ticks() + 1000;
	time_set_source(FakeClock);

	// Everything lives in a fresh directory named by its full path; the
	// working directory stays, so a replayer's relative input paths still work.
	char aTemplate[] = "/tmp/qv_server_fuzz_XXXXXX";
	const char *pDir = mkdtemp(aTemplate);
	if(!pDir)
		Fail("no working directory");
	pWorld->m_Dir = pDir;
	s_pWorld = pWorld;
	atexit(CleanUp);

	const std::string Cfg = pWorld->m_Dir + "/storage.cfg";
	FILE *pCfg = fopen(Cfg.c_str(), "wb");
	if(!pCfg)
		Fail("cannot write storage.cfg");
	fprintf(pCfg, "add_path %s\n", pDir);
	fclose(pCfg);
	const std::string Maps = pWorld->m_Dir + "/maps";
	dir_create(Maps.c_str());
	char aError[256];
	if(!MapLayoutBuildFile("##########\n#..@..@..#\n#uu~~~~uu#\n##########\n", (Maps + "/test.map").c_str(), aError, sizeof(aError)))
		Fail(aError);

	pWorld->m_pServer = new CServer;
	pWorld->m_pKernel = IKernel::Create();
	pWorld->m_pMap = CreateEngineMap();
	pWorld->m_pGame = new CFuzzGame;
	pWorld->m_pConsole = CreateConsole(CFGFLAG_SERVER);
	// the storage reads storage.cfg from the working directory, once
	char aOldDir[1024];
	if(!getcwd(aOldDir, sizeof(aOldDir)) || chdir(pDir) != 0)
		Fail("cannot enter the working directory");
	const char *apArgs[] = {"server_messages_fuzz"};
	pWorld->m_pStorage = CreateStorage("Quorvan", 1, apArgs);
	if(chdir(aOldDir) != 0)
		Fail("cannot go back to the old working directory");
	pWorld->m_pConfig = CreateConfig();
	IKernel *pKernel = pWorld->m_pKernel;
	if(!pKernel->RegisterInterface(static_cast<IServer *>(pWorld->m_pServer)) ||
		!pKernel->RegisterInterface(static_cast<IEngineMap *>(pWorld->m_pMap)) ||
		!pKernel->RegisterInterface(static_cast<IMap *>(pWorld->m_pMap)) ||
		!pKernel->RegisterInterface(static_cast<IGameServer *>(pWorld->m_pGame)) ||
		!pKernel->RegisterInterface(pWorld->m_pConsole) ||
		!pKernel->RegisterInterface(pWorld->m_pStorage) ||
		!pKernel->RegisterInterface(pWorld->m_pConfig))
		Fail("kernel refused an interface");
	pWorld->m_pConfig->Init();
	// QV_FUZZ_TRACE=1 shows the server's console, for looking into a finding
	if(getenv("QV_FUZZ_TRACE"))
		pWorld->m_pConsole->RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, TraceLine, nullptr);
	pWorld->m_pServer->RegisterCommands();
	pWorld->m_pGame->OnConsoleInit();

	const char *apLines[] = {"sv_port 0", "sv_bindaddr 127.0.0.1", "sv_map test", "sv_register 0", "sv_max_clients 4"};
	for(const char *pLine : apLines)
		pWorld->m_pConsole->ExecuteLine(pLine);
	pWorld->m_pConfig->RestoreStrings();
	if(pWorld->m_pServer->RunStart() != 0)
		Fail("server did not start");

	NetAddr Addr;
	if(net_socket_local_addr(pWorld->m_pServer->NetServer()->Socket(), NET_TYPE_IPV4, &Addr) != 0)
		Fail("no server port");
	pWorld->m_Port = Addr.port;
	return pWorld;
}

// What the remote console or the previous input may have changed.
void ResetSettings(CWorld *pWorld, int Setup)
{
	const std::string aLines[] = {
		std::string("sv_rcon_password ") + s_pAdminPassword,
		std::string("sv_rcon_mod_password ") + s_pModPassword,
		"sv_rcon_max_tries 3",
		"sv_rcon_bantime 5",
		"password \"\"",
		"sv_map test",
		"sv_max_clients_per_ip 4",
		"console_output_level 0",
		std::string("debug ") + ((Setup & 0x20) ? "1" : "0"),
		std::string("sv_high_bandwidth ") + ((Setup & 0x40) ? "1" : "0"),
	};
	for(const std::string &Line : aLines)
		pWorld->m_pConsole->ExecuteLine(Line.c_str());
	pWorld->m_pGame->m_Crowded = (Setup & 0x80) != 0;
	pWorld->m_pGame->m_Still = false;
}

void Iterate(CWorld *pWorld, int64_t Ticks)
{
	s_FakeNow += Ticks * time_ticks_per_second() / IServer::SERVER_TICK_SPEED;
	pWorld->m_pServer->RunIteration();
}

// Ends every connection and ban the input left behind.
void Settle(CWorld *pWorld)
{
	Iterate(pWorld, 0);
	CNetworkServer *pNet = pWorld->m_pServer->NetServer();
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		if(pWorld->m_pServer->Client(i).m_State != CServer::CClient::STATE_EMPTY)
			pNet->Drop(i, "fuzz input done");
	}
	CNetBanInfo Info;
	while(pNet->BanGet(0, &Info))
	{
		if(pNet->BanRemove(Info.m_Addr) != 0)
			Fail("ban cannot be removed");
	}
	// Wrong passwords of an unproven client block its address for a window,
	// and the next input's client comes from the same address: the clock
	// jumps past the window, and a map reload keeps the server from
	// catching up the jump in ticks.
	s_FakeNow += (g_Config.m_SvRconUnprovenWindow + 1) * time_ticks_per_second();
	pWorld->m_pConsole->ExecuteLine("reload");
	Iterate(pWorld, 0);
}

int FindClient(CWorld *pWorld)
{
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		if(pWorld->m_pServer->Client(i).m_State != CServer::CClient::STATE_EMPTY)
			return i;
	}
	return -1;
}

// Brings the client as far as the setup byte asks; false when the server
// refused on the way (which a correct server never does here).
bool Prepare(CWorld *pWorld, CTestClient *pClient, int Setup)
{
	CServer *pServer = pWorld->m_pServer;
	pClient->SetIdleHook([pWorld]() { Iterate(pWorld, 0); });
	pClient->SetAutoDownload(false);
	if(!pClient->Connect(pWorld->m_Port, 1000))
		return false;
	pClient->SetIdleHook(nullptr);
	Iterate(pWorld, 0);
	const int ClientID = FindClient(pWorld);
	if(ClientID < 0)
		return false;

	const int Stage = Setup & 3;
	const int Want[] = {CServer::CClient::STATE_AUTH, CServer::CClient::STATE_CONNECTING, CServer::CClient::STATE_READY, CServer::CClient::STATE_INGAME};
	if(Stage >= 1)
	{
		pClient->SendInfo((Setup & 0x10) ? CTestClient::ms_pNetVersionExtended : CTestClient::ms_pNetVersion, "");
		Iterate(pWorld, 0);
	}
	if(Stage >= 2)
	{
		pClient->SendReady();
		pClient->SendStartInfo("fuzzer", "clan", 5);
		Iterate(pWorld, 0);
	}
	if(Stage >= 3)
	{
		pClient->SendEnterGame();
		Iterate(pWorld, 0);
	}
	if(pServer->Client(ClientID).m_State != Want[Stage])
		return false;

	const int Level = (Setup >> 2) & 3;
	if(Level == 1 || Level == 2)
	{
		pClient->SendRconAuth(Level == 2 ? s_pAdminPassword : s_pModPassword, true);
		Iterate(pWorld, 0);
		if(pServer->Client(ClientID).m_Authed != (Level == 2 ? CServer::AUTHED_ADMIN : CServer::AUTHED_MOD))
			return false;
	}
	pClient->Pump(0);
	return true;
}

int ReadLength(const uint8_t *pData, size_t Size, size_t *pPos)
{
	int Length = 0;
	if(*pPos < Size)
		Length = pData[(*pPos)++];
	if(*pPos < Size)
		Length |= pData[(*pPos)++] << 8;
	Length %= 1024;
	const size_t Left = Size - *pPos;
	if((size_t)Length > Left)
		Length = (int)Left;
	return Length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	static CWorld *s_pFuzzWorld = CreateWorld();
	CWorld *pWorld = s_pFuzzWorld;
	if(Size < 1)
		return 0;

	const int Setup = pData[0];
	ResetSettings(pWorld, Setup);
	Iterate(pWorld, 1);

	CTestClient Client;
	if(!Prepare(pWorld, &Client, Setup))
		Fail("a well-behaved client did not get through the join");

	size_t Pos = 1;
	while(Pos < Size)
	{
		const int Kind = pData[Pos++] % 5;
		if(Kind == 0 || Kind == 1)
		{
			const int Length = ReadLength(pData, Size, &Pos);
			Client.SendRawChunk(pData + Pos, Length, Kind == 0);
			Pos += Length;
		}
		else if(Kind == 2)
		{
			const int Ticks = Pos < Size ? pData[Pos++] % 8 + 1 : 1;
			Client.FlushChunks();
			Iterate(pWorld, Ticks);
			Client.Pump(0);
		}
		else if(Kind == 3)
		{
			int aInput[10] = {0};
			aInput[0] = Pos < Size ? pData[Pos++] : 0;
			Client.FlushChunks();
			Client.SendInput(aInput, 10);
		}
		else
		{
			const int Length = ReadLength(pData, Size, &Pos);
			Client.FlushChunks();
			Client.SendRawConnless(pData + Pos, Length);
			Pos += Length;
		}
	}
	Client.FlushChunks();
	Iterate(pWorld, 0);
	Client.Pump(0);

	// Whatever the server sent must make sense to a client.
	if(getenv("QV_FUZZ_TRACE"))
		for(const CTestClient::CSnapEvent &E : Client.SnapEvents())
			fprintf(stderr, "snap msg=%d tick=%d delta=%d parts=%d part=%d size=%d crc=%d\n", E.m_MsgID, E.m_Tick, E.m_DeltaTick, E.m_NumParts, E.m_Part, E.m_PartSize, E.m_Crc);
	if(Client.NumCrcErrors() != 0)
		Fail("a snapshot arrived with a wrong checksum");

	Client.Disconnect();
	Settle(pWorld);
	return 0;
}

// An in-process server for the engine's tests: the real kernel, console,
// configuration, storage, map and network server around a CServer, a fake
// game that records what the engine calls, and a fake clock so ticks happen
// exactly when a test says.
#ifndef TESTS_ENGINE_SERVER_SERVER_HARNESS_H
#define TESTS_ENGINE_SERVER_SERVER_HARNESS_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <base/net.h>
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/gameserver.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/message.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <engine/shared/network.h>
#include <engine/shared/packer.h>
#include <engine/storage.h>
#include <engine/version.h>
#include <game/protocol.h>

#include <support/map_fixture.h>
#include <support/test_client.h>

namespace harness {

inline int64_t &FakeNow()
{
	static int64_t s_Now = 0;
	return s_Now;
}
inline int64_t FakeClock() { return FakeNow(); }

// What the engine told the game, one line per call.
class CFakeGame : public IGameServer
{
public:
	std::vector<std::string> m_vEvents;
	bool m_aReady[IServer::MAX_CLIENTS] = {};
	bool m_aSpectator[IServer::MAX_CLIENTS] = {};
	int m_aLastDirect[IServer::MAX_CLIENTS][IServer::MAX_INPUT_SIZE] = {};
	int m_NumTicks = 0;
	// fills each client's snapshot; by default nothing
	std::function<void(IServer *, int)> m_SnapHook;
	IServer *m_pServer = nullptr;

	void Event(const std::string &Text) { m_vEvents.push_back(Text); }
	bool HasEvent(const std::string &Text) const
	{
		for(const std::string &E : m_vEvents)
			if(E == Text)
				return true;
		return false;
	}
	int CountEventsStartingWith(const std::string &Prefix) const
	{
		int n = 0;
		for(const std::string &E : m_vEvents)
			if(E.compare(0, Prefix.size(), Prefix) == 0)
				n++;
		return n;
	}

	void OnInit() override { Event("init"); }
	void OnConsoleInit() override { m_pServer = Kernel()->RequestInterface<IServer>(); }
	void OnShutdown() override { Event("shutdown"); }
	void OnTick() override { m_NumTicks++; }
	void OnPreSnap() override {}
	void OnSnap(int ClientID) override
	{
		if(m_SnapHook)
			m_SnapHook(m_pServer, ClientID);
	}
	void OnPostSnap() override {}
	void OnMessage(int MsgID, CUnpacker *pUnpacker, int ClientID) override
	{
		Event("message " + std::to_string(MsgID) + " " + std::to_string(ClientID));
		if(MsgID != NETMSGTYPE_CL_STARTINFO)
			return;
		CNetProtocol Protocol;
		const CNetMsg_Cl_StartInfo *pMsg = (const CNetMsg_Cl_StartInfo *)Protocol.UnpackMessage(MsgID, pUnpacker);
		if(!pMsg)
			return;
		m_pServer->SetClientName(ClientID, pMsg->m_pName);
		m_pServer->SetClientClan(ClientID, pMsg->m_pClan);
		m_pServer->SetClientCountry(ClientID, pMsg->m_Country);
		m_aReady[ClientID] = true;
		CNetMsg_Sv_ReadyToEnter Ready;
		m_pServer->SendPackMsg(&Ready, MSG_VITAL | MSG_FLUSH, ClientID);
	}
	void OnClientConnected(int ClientID) override { Event("connected " + std::to_string(ClientID)); }
	void OnClientEnter(int ClientID) override { Event("enter " + std::to_string(ClientID)); }
	void OnClientDrop(int ClientID, const char *pReason) override
	{
		m_aReady[ClientID] = false;
		Event("drop " + std::to_string(ClientID) + " " + pReason);
	}
	void OnClientDirectInput(int ClientID, void *pInput) override
	{
		mem_copy(m_aLastDirect[ClientID], pInput, sizeof(m_aLastDirect[ClientID]));
		Event("direct " + std::to_string(ClientID));
	}
	void OnClientPredictedInput(int ClientID, void *pInput) override
	{
		Event("predicted " + std::to_string(ClientID) + " tick " + std::to_string(m_pServer->Tick()) + " data " + std::to_string(((int *)pInput)[0]));
	}
	bool IsClientReady(int ClientID) const override { return m_aReady[ClientID]; }
	bool IsClientPlayer(int ClientID) const override { return !m_aSpectator[ClientID]; }
	const char *GameType() const override { return "fake"; }
	const char *Version() const override { return GAME_VERSION; }
	const char *NetVersion() const override { return GAME_NETVERSION; }
	const char *NetVersionExtended() const override { return GAME_NETVERSION_EXTENDED; }
	const char *AccountDataVersion() const override { return "6312bb7b8935fb29"; }
};

// A fresh temporary directory that becomes the working directory.
class CTempWorkDir
{
public:
	CTempWorkDir()
	{
		char aTemplate[] = "/tmp/qv_server_test_XXXXXX";
		const char *pDir = mkdtemp(aTemplate);
		EXPECT_NE(pDir, nullptr);
		m_Path = pDir ? pDir : "/tmp";
		char aOld[1024];
		EXPECT_NE(getcwd(aOld, sizeof(aOld)), nullptr);
		m_Old = aOld;
		EXPECT_EQ(chdir(m_Path.c_str()), 0);
	}
	~CTempWorkDir()
	{
		if(chdir(m_Old.c_str()) != 0)
			ADD_FAILURE() << "could not go back to " << m_Old;
		std::string Cmd = "rm -rf '" + m_Path + "'";
		if(system(Cmd.c_str()) != 0)
			ADD_FAILURE() << "could not remove " << m_Path;
	}
	const std::string &Path() const { return m_Path; }

private:
	std::string m_Path;
	std::string m_Old;
};

inline void WriteTextFile(const std::string &Path, const std::string &Text)
{
	FILE *pFile = fopen(Path.c_str(), "wb");
	ASSERT_NE(pFile, nullptr) << Path;
	fwrite(Text.data(), 1, Text.size(), pFile);
	fclose(pFile);
}

// Pads a map file with zero bytes to exactly Size bytes (the reader ignores
// what follows the data area), so download tests get round sizes.
inline void PadFile(const std::string &Path, long Size)
{
	FILE *pFile = fopen(Path.c_str(), "ab");
	ASSERT_NE(pFile, nullptr);
	fseek(pFile, 0, SEEK_END);
	long Have = ftell(pFile);
	ASSERT_LE(Have, Size) << "map too large to pad";
	for(long i = Have; i < Size; i++)
		fputc(0, pFile);
	fclose(pFile);
}

class CServerHarness
{
public:
	CTempWorkDir m_Dir;
	CServer *m_pServer = nullptr;
	IKernel *m_pKernel = nullptr;
	IEngineMap *m_pMap = nullptr;
	CFakeGame *m_pGame = nullptr;
	IConsole *m_pConsole = nullptr;
	IStorage *m_pStorage = nullptr;
	IConfig *m_pConfig = nullptr;
	std::vector<std::string> m_vConsoleLines;
	bool m_Started = false;

	static void CaptureLine(const char *pLine, void *pUser) { ((CServerHarness *)pUser)->m_vConsoleLines.emplace_back(pLine); }

	// Writes storage.cfg and maps/test.map (and maps/other.map) into a fresh
	// working directory and sets up the components; Start() runs the
	// configuration lines and starts the loop.
	CServerHarness()
	{
		CNetworkBase::Init();
		time_set_source(nullptr);
		FakeNow() = time_ticks() + 1000;
		time_set_source(FakeClock);

		WriteTextFile("storage.cfg", "add_path $CURRENTDIR\n");
		dir_create("maps");
		BuildTestMap(g_pTestMapRoom, "maps/test.map");
		BuildTestMap("########\n#.@..@.#\n########\n", "maps/other.map");

		m_pServer = new CServer;
		m_pKernel = IKernel::Create();
		m_pMap = CreateEngineMap();
		m_pGame = new CFakeGame;
		m_pConsole = CreateConsole(CFGFLAG_SERVER);
		const char *apArgs[] = {"server_test"};
		m_pStorage = CreateStorage("Quorvan", 1, apArgs);
		m_pConfig = CreateConfig();

		bool Registered = m_pKernel->RegisterInterface(static_cast<IServer *>(m_pServer)) &&
				  m_pKernel->RegisterInterface(static_cast<IEngineMap *>(m_pMap)) &&
				  m_pKernel->RegisterInterface(static_cast<IMap *>(m_pMap)) &&
				  m_pKernel->RegisterInterface(static_cast<IGameServer *>(m_pGame)) &&
				  m_pKernel->RegisterInterface(m_pConsole) &&
				  m_pKernel->RegisterInterface(m_pStorage) &&
				  m_pKernel->RegisterInterface(m_pConfig);
		EXPECT_TRUE(Registered);
		m_pConfig->Init();
		m_pServer->RegisterCommands();
		m_pGame->OnConsoleInit();
		m_pConsole->RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, CaptureLine, this);
	}

	bool Start(const std::vector<std::string> &vLines = {})
	{
		m_pConsole->ExecuteLine("sv_port 0");
		m_pConsole->ExecuteLine("sv_bindaddr 127.0.0.1");
		m_pConsole->ExecuteLine("sv_map test");
		m_pConsole->ExecuteLine("sv_register 0");
		for(const std::string &Line : vLines)
			m_pConsole->ExecuteLine(Line.c_str());
		m_pConfig->RestoreStrings();
		m_Started = m_pServer->RunStart() == 0;
		return m_Started;
	}

	~CServerHarness()
	{
		if(m_Started)
			m_pServer->RunEnd();
		delete m_pServer;
		delete m_pKernel;
		delete m_pMap;
		delete m_pGame;
		delete m_pConsole;
		delete m_pStorage;
		delete m_pConfig;
		time_set_source(nullptr);
	}

	int Port() const
	{
		NetAddr Addr;
		if(net_socket_local_addr(m_pServer->NetServer()->Socket(), NET_TYPE_IPV4, &Addr) != 0)
			return 0;
		return Addr.port;
	}

	int64_t TickTime() const { return time_ticks_per_second() / IServer::SERVER_TICK_SPEED; }

	// One loop iteration after moving the clock by Ticks ticks (0: just pump the network).
	void Iterate(int64_t Ticks = 0)
	{
		FakeNow() += Ticks * TickTime();
		m_pServer->RunIteration();
	}

	// Runs N ticks one iteration at a time, pumping the clients after each.
	void Ticks(int N, const std::vector<CTestClient *> &vClients = {})
	{
		for(int i = 0; i < N; i++)
		{
			Iterate(1);
			for(CTestClient *pClient : vClients)
				pClient->Pump(0);
		}
	}

	// A hook for CTestClient: each pump moves the clock 1 ms and runs one iteration.
	std::function<void()> Hook()
	{
		return [this]() {
			FakeNow() += time_ticks_per_second() / 1000;
			m_pServer->RunIteration();
		};
	}

	// Iterations (1 ms apart) until Cond holds; for when no client pumps.
	bool IterateUntil(const std::function<bool()> &Cond, int MaxIterations = 1000)
	{
		for(int i = 0; i < MaxIterations && !Cond(); i++)
		{
			FakeNow() += time_ticks_per_second() / 1000;
			m_pServer->RunIteration();
		}
		return Cond();
	}

	// Connects a client that drives this server while it waits.
	void Attach(CTestClient *pClient) { pClient->SetIdleHook(Hook()); }

	void Exec(const std::string &Line) { m_pConsole->ExecuteLine(Line.c_str()); }

	bool HasLine(const std::string &Needle) const
	{
		for(const std::string &Line : m_vConsoleLines)
			if(Line.find(Needle) != std::string::npos)
				return true;
		return false;
	}
	int CountLines(const std::string &Needle) const
	{
		int n = 0;
		for(const std::string &Line : m_vConsoleLines)
			if(Line.find(Needle) != std::string::npos)
				n++;
		return n;
	}

	const CServer::CClient &Client(int ClientID) const { return m_pServer->Client(ClientID); }
};

} // namespace harness

#endif

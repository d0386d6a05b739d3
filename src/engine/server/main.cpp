// Entry point: builds the components, binds them through the kernel, runs the
// start-up script and the command line, runs the server loop, and tears the
// components down in a fixed order.
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/engine.h>
#include <engine/gameserver.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/masterserver.h>
#include <engine/shared/config.h>
#include <engine/shared/network.h>
#include <engine/shared/storage.h>
#include <engine/storage.h>

#include <cstdio>

#include "command_line.h"
#include "file_locations.h"
#include "server.h"
#include "shutdown_signal.h"

#ifndef QV_VERSION
#define QV_VERSION "unknown"
#endif

// Exit status of a start-up that cannot serve (map, socket, files).
static const int EXIT_START_FAILED = 1;

// The engine outlives main: its worker thread runs until the process ends.
static IEngine *s_pEngine = nullptr;

static void PrintVersion(FILE *pOut)
{
	IGameServer *pGame = CreateGameServer();
	fprintf(pOut, "quorvan_server %s (game %s, network %s)\n", QV_VERSION, pGame->Version(), pGame->NetVersion());
	delete pGame;
}

int main(int argc, const char **argv)
{
	// Options that answer and end (--help, --version, a wrong one) come
	// before anything binds or logs.
	const int Exit = CCommandLine::Check(argc, argv, PrintVersion, stdout, stderr);
	if(Exit != CCommandLine::RUN)
		return Exit;
	// Before the engine starts its worker thread, so the wake-up pipe exists
	// for whichever thread takes the signal.
	CShutdownSignal::Install();

	// 1. "-s"/"--silent" would hide the console window; a Linux process has
	// none, so the command-line executor only skips the argument.

	// The engine starts the packet layer and drives its traffic log.
	CNetworkBase::SetDebugSource(&g_Config.m_Debug);
	engine_set_network_hooks({CNetworkBase::Init, CNetworkBase::OpenLog, CNetworkBase::CloseLog});

	// 2. Create the components.
	CServer *pServer = new CServer;
	IKernel *pKernel = IKernel::Create();
	s_pEngine = CreateEngine();
	IEngineMap *pEngineMap = CreateEngineMap();
	IGameServer *pGameServer = CreateGameServer();
	IConsole *pConsole = CreateConsole(CFGFLAG_SERVER);
	IEngineMasterServer *pEngineMasterServer = CreateEngineMasterServer();
	IStorage *pStorage = CreateStorage("Quorvan", argc, argv);
	IConfig *pConfig = CreateConfig();

	// 3. The master-server registration's collaborators (the network server is the server's own).
	pServer->InitRegister(pEngineMasterServer, pConsole);

	// 4. Register the interfaces; the first failure ends the program.
	{
		bool Registered = pKernel->RegisterInterface(static_cast<IServer *>(pServer)) &&
				  pKernel->RegisterInterface(s_pEngine) &&
				  pKernel->RegisterInterface(static_cast<IEngineMap *>(pEngineMap)) &&
				  pKernel->RegisterInterface(static_cast<IMap *>(pEngineMap)) &&
				  pKernel->RegisterInterface(pGameServer) &&
				  pKernel->RegisterInterface(pConsole) &&
				  pKernel->RegisterInterface(pStorage) &&
				  pKernel->RegisterInterface(pConfig) &&
				  pKernel->RegisterInterface(static_cast<IEngineMasterServer *>(pEngineMasterServer)) &&
				  pKernel->RegisterInterface(static_cast<IMasterServer *>(pEngineMasterServer));
		if(!Registered)
			return EXIT_START_FAILED;
	}

	// 5.-9. Initialise the services and register every command.
	s_pEngine->Init();
	pConfig->Init();
	pEngineMasterServer->Init();
	pEngineMasterServer->Load();
	pServer->RegisterCommands();
	pGameServer->OnConsoleInit();

	// 10.-11. The start-up script, then the command line, which overrides it.
	pConsole->ExecuteFile("autoexec.cfg");
	if(argc > 1)
		pConsole->ParseArguments(argc - 1, &argv[1]);

	// 12.-13. Strings that must not stay empty, where files live, then the log file.
	pConfig->RestoreStrings();
	CFileLocations Locations;
	bool Startable = Locations.Resolve(static_cast<CStorage *>(pStorage));
	if(g_Config.m_SvMasterServers[0])
		pEngineMasterServer->SetHostList(g_Config.m_SvMasterServers);
	if(Startable)
		s_pEngine->InitLogfile();

	// 14.-15. Run the server until it stops; a start that cannot serve ends
	// with a status a supervisor sees.
	if(Startable)
	{
		log_msg("server", "starting...");
		Startable = pServer->Run() == 0;
	}
	if(!Startable)
		log_msg("server", "the server could not start; exiting with status %d", EXIT_START_FAILED);

	// 16. Tear down; the engine stays.
	delete pServer;
	delete pKernel;
	delete pEngineMap;
	delete pGameServer;
	delete pConsole;
	delete pEngineMasterServer;
	delete pStorage;
	delete pConfig;
	return Startable ? 0 : EXIT_START_FAILED;
}

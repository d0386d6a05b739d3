// Entry point: builds the components, binds them through the kernel, runs the
// start-up script and the command line, runs the server loop, and tears the
// components down in a fixed order.
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/engine.h>
#include <engine/kernel.h>
#include <engine/shared/network.h>
#include <engine/storage.h>

#include <engine/shared/config.h>

namespace {

// Stand-ins for the components the later parts of the server provide. Each is
// filed under the name of the interface it will implement, so that the
// start-up order below is already the real one.

class CServerStandIn : public IInterface
{
	QV_INTERFACE_NAME("server")
public:
	// The master-server registration gets the network server, the
	// master-server list and the console.
	void InitRegister(void *pNetServer, IInterface *pMasterServer, IConsole *pConsole)
	{
		(void)pNetServer;
		(void)pMasterServer;
		(void)pConsole;
	}
	void RegisterCommands() {}
	// The server loop: returns at once for now.
	int Run() { return 0; }
};

// The engine map, filed as both "enginemap" and "map".
class CMapStandIn : public IInterface
{
};

class CGameContextStandIn : public IInterface
{
	QV_INTERFACE_NAME("gameserver")
public:
	void OnConsoleInit() {}
};

// The master-server list, filed as both "enginemasterserver" and "masterserver".
class CMasterServerStandIn : public IInterface
{
public:
	void Init() {}
	void Load() {}
};

// The engine outlives main: its worker thread runs until the process ends.
IEngine *s_pEngine = nullptr;

} // namespace

int main(int argc, const char **argv)
{
	// 1. "-s"/"--silent" would hide the console window; a Linux process has
	// none, so the argument is only skipped by the command-line executor.
	for(int i = 1; i < argc; i++)
	{
		if(string_compare(argv[i], "-s") == 0 || string_compare(argv[i], "--silent") == 0)
			break;
	}

	// The engine starts the packet layer and drives its traffic log.
	CNetworkBase::SetDebugSource(&g_Config.m_Debug);
	engine_set_network_hooks({CNetworkBase::Init, CNetworkBase::OpenLog, CNetworkBase::CloseLog});

	// 2. Create the components.
	CServerStandIn *pServer = new CServerStandIn;
	IKernel *pKernel = IKernel::Create();
	s_pEngine = CreateEngine();
	CMapStandIn *pEngineMap = new CMapStandIn;
	CGameContextStandIn *pGameServer = new CGameContextStandIn;
	IConsole *pConsole = CreateConsole(CFGFLAG_SERVER);
	CMasterServerStandIn *pMasterServer = new CMasterServerStandIn;
	IStorage *pStorage = CreateStorage("Quorvan", argc, argv);
	IConfig *pConfig = CreateConfig();

	// 3. The master-server registration's collaborators.
	pServer->InitRegister(nullptr, pMasterServer, pConsole);

	// 4. Register the interfaces; the first failure ends the program.
	{
		bool Registered = pKernel->RegisterInterface(pServer) &&
				  pKernel->RegisterInterface(s_pEngine) &&
				  pKernel->RegisterInterface("enginemap", pEngineMap) &&
				  pKernel->RegisterInterface("map", pEngineMap) &&
				  pKernel->RegisterInterface(pGameServer) &&
				  pKernel->RegisterInterface(pConsole) &&
				  pKernel->RegisterInterface(pStorage) &&
				  pKernel->RegisterInterface(pConfig) &&
				  pKernel->RegisterInterface("enginemasterserver", pMasterServer) &&
				  pKernel->RegisterInterface("masterserver", pMasterServer);
		if(!Registered)
			return -1;
	}

	// 5.-9. Initialise the services and register every command.
	s_pEngine->Init();
	pConfig->Init();
	pMasterServer->Init();
	pMasterServer->Load();
	pServer->RegisterCommands();
	pGameServer->OnConsoleInit();

	// 10.-11. The start-up script, then the command line, which overrides it.
	pConsole->ExecuteFile("autoexec.cfg");
	if(argc > 1)
		pConsole->ParseArguments(argc - 1, &argv[1]);

	// 12.-13. Strings that must not stay empty, then the log file.
	pConfig->RestoreStrings();
	s_pEngine->InitLogfile();

	// 14.-15. Run the server until it stops; its result is not looked at.
	log_msg("server", "starting...");
	pServer->Run();

	// 16. Tear down; the engine stays.
	delete pServer;
	delete pKernel;
	delete pEngineMap;
	delete pGameServer;
	delete pConsole;
	delete pMasterServer;
	delete pStorage;
	delete pConfig;
	return 0;
}

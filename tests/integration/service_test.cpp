// The server run as a service: stopped by signals with nothing lost, exit
// statuses a supervisor can read, options that answer without starting,
// where its files go, the periodic account save, and the systemd unit.
#include "server_process.h"

#include <engine/shared/config.h>
#include <netclient/demo_reader.h>
#include <engine/shared/network.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>

#include <cstdio>

using namespace integration;

namespace {

// Both directions use this one prefix: ReadAccount opens files the running server wrote, and the
// old set-up case saves a file before the server starts.
const char *const s_pAccountPrefix = "6312bb7b8935fb29";

// The account as its file holds it; false when it does not load.
bool ReadAccount(const std::string &Dir, const char *pName, CAccount *pOut)
{
	*pOut = CAccount(pName);
	// The fresh object assigned above clears what an earlier read left in pOut, so a second call
	// on the same variable, as in the signal test, cannot pass on a stale score.
	return CAccountFiles(Dir.c_str(), s_pAccountPrefix).Load(pOut);
}

// A player in game who registered: the file holds score 0, the server's
// record 10 until the next save.
CTestClient *RegisteredPlayer(CServerProcess &Server, const char *pName)
{
	CTestClient *pPlayer = Server.Join(pName, 2);
	if(!pPlayer)
		return nullptr;
	pPlayer->SendChat((std::string("/reg ") + pName + " secret").c_str());
	// The signal test reads the account file right after this helper returns, so the confirmation
	// has to be in first. Null stands for a failed join as well as a missing confirmation.
	if(!Server.WaitFor([&]() { return pPlayer->HasChat("Account successfully created"); }, 5000))
		return nullptr;
	return pPlayer;
}

// Runs the binary in Dir to its end; its exit code and output.
int RunToEnd(const std::string &Dir, const std::vector<std::string> &vArgs, std::string *pOutput)
{
	// The output is read after the wait, because the last lines are written just before the
	// process ends.
	const int Code = WaitForExit(SpawnServer(Dir, vArgs), 30000);
	*pOutput = ReadFile(Dir + "/server.out");
	return Code;
}

TEST(Service, SignalsShutDownLikeTheShutdownCommand)
{
	// A signal ends the process, so each one gets a server of its own.
	for(int Signal : {SIGTERM, SIGINT})
	{
		SCOPED_TRACE(Signal == SIGTERM ? "SIGTERM" : "SIGINT");
		CServerProcess Server;
		Server.UseShippedMap();
		// With the interval at 0 no periodic save is expected, which leaves the shutdown as the
		// source of the 10 points found at the end.
		ASSERT_TRUE(Server.Start({"sv_acc_dir accounts", "sv_acc_save_interval 0"}));
		CTestClient *pPlayer = RegisteredPlayer(Server, "keeper");
		ASSERT_NE(pPlayer, nullptr) << Server.Log();
		CAccount Account("keeper");
		ASSERT_TRUE(ReadAccount(Server.Path("accounts"), "keeper", &Account));
		ASSERT_DOUBLE_EQ(Account.Score(), 0.0); // the 10 points are not saved yet

		// a recording with the player in it, to be finished by the stop
		ASSERT_TRUE(Server.Rcon("record stopped"));
		// Waiting for the recorder's own line puts the input below inside the recording.
		ASSERT_TRUE(Server.WaitForLine("[demo_recorder]: Recording to 'demos/stopped.demo'", 3000));
		const std::vector<int> vInput = Input(1);
		for(int i = 0; i < 40; i++)
		{
			pPlayer->SendInput(vInput.data(), (int)vInput.size());
			Server.PumpAll(20);
		}

		ASSERT_EQ(kill(Server.Pid(), Signal), 0);
		// The signal alone has to end the process, so Stop is not called. The exit code is read
		// once Alive has turned false.
		ASSERT_TRUE(Server.WaitFor([&]() { return !Server.Alive(); }, 5000)) << "the server did not stop";
		EXPECT_EQ(Server.ExitCode(), 0);
		EXPECT_TRUE(Server.HasLine(std::string("[server]: ") + (Signal == SIGTERM ? "SIGTERM" : "SIGINT") + " received, shutting down"));
		EXPECT_TRUE(Server.HasLine("[demo_recorder]: Stopped recording"));
		// The result is not checked here: a close that never arrives shows up as a wrong reason in
		// the next comparison.
		pPlayer->WaitFor([&]() { return pPlayer->IsClosed(); }, 2000);
		EXPECT_EQ(pPlayer->CloseReason(), "Server shutdown");

		ASSERT_TRUE(ReadAccount(Server.Path("accounts"), "keeper", &Account));
		EXPECT_DOUBLE_EQ(Account.Score(), 10.0);

		CNetworkBase::Init();
		CDemoReader Demo(false, nullptr);
		ASSERT_TRUE(Demo.Load(Server.Path("demos/stopped.demo").c_str()));
		EXPECT_TRUE(Demo.Inspect()) << Demo.Error();
		// Inspect could also succeed on a demo with nothing to compare, so at least one client
		// checksum must have been checked.
		EXPECT_GT(Demo.ClientCrcsChecked(), 0);
	}
}

TEST(Service, PeriodicSaveWritesLoggedInAccounts)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_acc_dir accounts", "sv_acc_save_interval 1"}));
	CTestClient *pPlayer = RegisteredPlayer(Server, "steady");
	ASSERT_NE(pPlayer, nullptr) << Server.Log();
	// The player sent nothing but /reg, so registering must also have logged the account in for
	// the line to count 1.
	ASSERT_TRUE(Server.WaitForLine("[acc]: periodic save: 1 logged-in account(s) saved, 0 failed", 5000)) << Server.Log();
	CAccount Account("steady");
	ASSERT_TRUE(ReadAccount(Server.Path("accounts"), "steady", &Account));
	EXPECT_DOUBLE_EQ(Account.Score(), 10.0);
	// no temporary file is left beside it
	int Files = 0;
	// One player registered, so one regular file is expected and a second one would be a leftover
	// of the save.
	for(const auto &Entry : fs::directory_iterator(Server.Path("accounts")))
		Files += Entry.is_regular_file();
	EXPECT_EQ(Files, 1);
	EXPECT_TRUE(Server.Stop());
}

TEST(Service, StartsThatCannotServeExitNonZero)
{
	CNetworkBase::Init();
	struct CCase
	{
		const char *m_pWhat;
		// Without the map, loading dm1 is what fails. The port rows need it, so that the socket is
		// what stops the start.
		bool m_WithMap;
		int m_HoldType; // the family the test holds the port with, 0 for none
		// Sets the held address and sv_bindaddr together. When false, the held address stays all
		// zero and the server gets no sv_bindaddr, so it may bind IPv6 too.
		bool m_BindLoopback;
		bool m_Econ; // the held port is the external console's (TCP)
		// Searched for as a substring, so the console row can end before the port number, which
		// changes between runs.
		const char *m_pExpect;
	} aCases[] = {
		{"the map does not load", false, 0, true, false, "[server]: failed to load map. mapname='dm1'"},
		{"the port is taken", true, NET_TYPE_IPV4, true, false, "[server]: couldn't open socket. port might already be in use"},
		{"only the IPv4 port is taken", true, NET_TYPE_IPV4, false, false, "[server]: couldn't open socket. port might already be in use"},
		{"the external console's port is taken", true, NET_TYPE_IPV4, true, true, "[server]: the external console on port "},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pWhat);
		CScratchDir Dir;
		// Makes the working directory a storage path, so the map copied to maps/ is found there.
		WriteFile(Dir / "storage.cfg", "add_path $CURRENTDIR\n");
		if(Case.m_WithMap)
		{
			fs::create_directories(Dir / "maps");
			fs::copy_file(fs::path(QV_SOURCE_DIR) / "data/maps/dm1.map", Dir / "maps/dm1.map");
		}
		NetSocket Held = net_invalid_socket();
		int Port = FreeUdpPort();
		if(Case.m_HoldType)
		{
			NetAddr Bind;
			mem_zero(&Bind, sizeof(Bind));
			Bind.type = Case.m_HoldType;
			if(Case.m_BindLoopback)
			{
				Bind.ip[0] = 127;
				Bind.ip[3] = 1;
			}
			Bind.port = (unsigned short)Port;
			Held = Case.m_Econ ? tcp_open(Bind) : udp_open(Bind);
			ASSERT_NE(Held.type, NET_TYPE_INVALID);
			if(Case.m_Econ)
			{
				// On Linux two sockets with SO_REUSEADDR can share a TCP port while neither
				// listens, so a bind alone might not make the port count as taken.
				ASSERT_EQ(tcp_listen(Held, 1), 0);
			}
		}
		std::vector<std::string> vArgs = {"sv_register 0"};
		if(Case.m_Econ)
		{
			// The game port is a free one here, so the console's port is the one in conflict.
			vArgs.push_back("sv_port " + std::to_string(FreeUdpPort()));
			vArgs.push_back("ec_bindaddr 127.0.0.1");
			vArgs.push_back("ec_password secret");
			vArgs.push_back("ec_port " + std::to_string(Port));
		}
		else
			vArgs.push_back("sv_port " + std::to_string(Port));
		if(Case.m_BindLoopback)
			vArgs.push_back("sv_bindaddr 127.0.0.1");
		std::string Output;
		EXPECT_EQ(RunToEnd(Dir.Path(), vArgs, &Output), 1) << Output;
		EXPECT_NE(Output.find(Case.m_pExpect), std::string::npos) << Output;
		EXPECT_NE(Output.find("[server]: the server could not start; exiting with status 1"), std::string::npos) << Output;
		if(!Case.m_BindLoopback)
		{
			// with IPv6 at hand the server bound it, and still refused to run
			NetAddr Probe;
			mem_zero(&Probe, sizeof(Probe));
			Probe.type = NET_TYPE_IPV6;
			// Opening an IPv6 socket on port 0 shows whether the host has IPv6. The extra message
			// is expected only if that works.
			NetSocket V6 = udp_open(Probe);
			if(V6.type != NET_TYPE_INVALID)
			{
				udp_close(V6);
				EXPECT_NE(Output.find("the IPv4 port " + std::to_string(Port) + " is already in use by another program"), std::string::npos) << Output;
			}
		}
		// The port stays held until the server has exited; the row that holds nothing still has
		// the invalid socket here.
		if(Held.type != NET_TYPE_INVALID)
			Case.m_Econ ? tcp_close(Held) : udp_close(Held);
	}
}

TEST(Service, OptionsAnswerWithoutStarting)
{
	const struct
	{
		const char *m_pArg;
		// 0 for an answered option and 2 for an unknown one, which keeps both apart from the 1 of
		// a failed start.
		int m_ExitCode;
		const char *m_pExpect;
	} aCases[] = {
		{"--help", 0, "Usage: "},
		{"-h", 0, "Usage: "},
		{"--version", 0, "quorvan_server 0."},
		{"-x", 2, "unknown option '-x' (see --help)"},
		{"--port=8303", 2, "unknown option '--port=8303' (see --help)"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pArg);
		CScratchDir Dir;
		WriteFile(Dir / "storage.cfg", "add_path $CURRENTDIR\n");
		std::string Output;
		// a console line before the option is not run either
		EXPECT_EQ(RunToEnd(Dir.Path(), {"echo too early", Case.m_pArg, "sv_port 8303"}, &Output), Case.m_ExitCode);
		EXPECT_NE(Output.find(Case.m_pExpect), std::string::npos) << Output;
		EXPECT_EQ(Output.find("too early"), std::string::npos) << Output;
		// A normal start prints an [engine] line near the top, as the start-up test expects, so
		// its absence shows that the engine was not brought up.
		EXPECT_EQ(Output.find("[engine]"), std::string::npos) << Output;
		EXPECT_FALSE(fs::exists(Dir / "demos")) << "the storage was set up";
	}
	std::string Help;
	CScratchDir Dir;
	// The exit code is left out because the table above has already checked it for --help.
	RunToEnd(Dir.Path(), {"--help"}, &Help);
	for(const char *pTopic : {"-f FILE", "sv_port", "sv_acc_dir", "storage.cfg", "save location", "SIGTERM", "Exit status"})
		EXPECT_NE(Help.find(pTopic), std::string::npos) << pTopic;
}

// Without storage.cfg the save location is the per-user directory; the log
// says where everything goes, and accounts an older set-up kept in the
// working directory are still found there.
TEST(Service, FileLocationsArePrintedAndOldAccountsFound)
{
	for(bool OldAccounts : {false, true})
	{
		SCOPED_TRACE(OldAccounts ? "accounts in the working directory" : "fresh set-up");
		CScratchDir Dir;
		// Expected paths are built from the resolved directory, with symbolic links followed.
		const std::string Cwd = fs::canonical(Dir.Path()).string();
		const std::string UserDir = Cwd + "/home/.local/share/Quorvan";
		fs::create_directories(Dir / "home");
		if(OldAccounts)
		{
			fs::create_directories(Dir / "accounts");
			CAccount Old("veteran");
			ASSERT_TRUE(Old.SetPassword("pw"));
			// The file has to exist before the start, since the server picks its account directory
			// while starting.
			ASSERT_TRUE(CAccountFiles((Dir / "accounts").c_str(), s_pAccountPrefix).Save(Old));
		}
		std::string Output;
		ASSERT_EQ(RunToEnd(Dir.Path(), {"sv_bindaddr 127.0.0.1", "sv_port 0", "sv_register 0", "logfile run.log", "shutdown"}, &Output), 0) << Output;
		// Only the accounts move: with old ones present they stay in the working directory, while
		// demos, the server list and the log are expected under the user directory in both rounds.
		const std::string Accounts = OldAccounts ? Cwd + "/accounts" : UserDir + "/accounts";
		// Each line is matched with its line end, so a longer path that merely begins the same way
		// does not count.
		for(const std::string &Line : {
			    "[storage]: save location '" + UserDir + "'",
			    "[storage]: accounts in '" + Accounts + "'",
			    "[storage]: demos in '" + UserDir + "/demos'",
			    "[storage]: master server list '" + UserDir + "/masters.cfg'",
			    "[storage]: log file '" + UserDir + "/run.log'",
		    })
			EXPECT_NE(Output.find(Line + "\n"), std::string::npos) << Line << "\n"
									 << Output;
		// Compared with the flag in both rounds, so the message must appear with old accounts and
		// be missing in a fresh set-up.
		EXPECT_EQ(Output.find("using the existing account directory") != std::string::npos, OldAccounts) << Output;
		EXPECT_TRUE(fs::is_directory(Accounts));
		EXPECT_NE(ReadFile(UserDir + "/run.log").find("[server]: starting..."), std::string::npos);
		// A relative log file name belongs to the save location, not to the working directory.
		EXPECT_FALSE(fs::exists(Dir / "run.log"));
	}
}

// The sample autoexec.cfg runs without a single complaint.
TEST(Service, SampleAutoexecIsClean)
{
	CScratchDir Dir;
	WriteFile(Dir / "storage.cfg", "add_path $CURRENTDIR\n");
	fs::create_directories(Dir / "maps");
	fs::copy_file(fs::path(QV_SOURCE_DIR) / "data/maps/dm1.map", Dir / "maps/dm1.map");
	fs::copy_file(fs::path(QV_SOURCE_DIR) / "contrib/autoexec.cfg", Dir / "autoexec.cfg");
	std::string Output;
	// A variable name without a value prints its current value, so sv_name and sv_map show what
	// the sample file has set.
	ASSERT_EQ(RunToEnd(Dir.Path(), {"sv_bindaddr 127.0.0.1", "sv_port 0", "sv_register 0", "sv_name", "sv_map", "shutdown"}, &Output), 0) << Output;
	EXPECT_NE(Output.find("[console]: executing 'autoexec.cfg'"), std::string::npos);
	// Complaints from a file begin with its name, a colon and the line, as in "autoexec.cfg:4:".
	// The "executing" line has a quote after the name and does not match.
	EXPECT_EQ(Output.find("autoexec.cfg:"), std::string::npos) << Output;
	EXPECT_NE(Output.find("[Console]: Value: My Quorvan server\n"), std::string::npos) << Output;
	EXPECT_NE(Output.find("[Console]: Value: dm1\n"), std::string::npos) << Output;
}

// The unit file under contrib/ as systemd itself reads it.
TEST(Service, SystemdUnitVerifies)
{
	const std::string Unit = std::string(QV_SOURCE_DIR) + "/contrib/quorvan-server.service";
	const std::string Text = ReadFile(Unit);
	ASSERT_FALSE(Text.empty()) << Unit;
	// The leading line break ties each key to the start of a line, so a commented-out key is not
	// accepted.
	for(const char *pKey : {"\nUser=", "\nWorkingDirectory=", "\nRestart=on-failure", "\nKillSignal=SIGTERM", "\nExecStart="})
		EXPECT_NE(Text.find(pKey), std::string::npos) << pKey;
	if(std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "systemd-analyze is not installed; the unit's keys were checked, not its syntax";

	// The unit names the installed binary; the check runs it against the built one.
	CScratchDir Dir;
	std::string Local = Text;
	// 11 is the length of the search text: the line break, the nine letters of ExecStart and the
	// equals sign. Start is thus the first character of the binary's path.
	const size_t Start = Local.find("\nExecStart=") + 11;
	const size_t End = Local.find_first_of(" \n", Start);
	// The path ends at the first space or line break, so arguments after it are kept.
	Local.replace(Start, End - Start, QV_SERVER_BINARY);
	WriteFile(Dir / "quorvan-server.service", Local);
	const std::string Command = "systemd-analyze verify '" + (Dir / "quorvan-server.service") + "' 2>&1";
	FILE *pPipe = popen(Command.c_str(), "r");
	ASSERT_NE(pPipe, nullptr);
	std::string Output;
	char aBuf[1024];
	size_t Got;
	while((Got = fread(aBuf, 1, sizeof(aBuf), pPipe)) > 0)
		Output.append(aBuf, Got);
	// pclose waits for the command and returns a wait status, which is why the exit code is taken
	// out with the W macros.
	const int Status = pclose(pPipe);
	EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Output;
	// A remark need not change the exit status, so the output is also searched for the unit's file
	// name followed by a colon.
	EXPECT_EQ(Output.find(".service:"), std::string::npos) << "systemd has remarks on the unit:\n"
								  << Output;
}

} // namespace

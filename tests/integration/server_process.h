// The built server binary for the integration tests: a scratch working
// directory with storage.cfg ("add_path $CURRENTDIR"), maps built from
// layouts or the shipped ones, a free UDP port on loopback, registration off,
// the server's log, loopback test clients it owns and pumps while waiting,
// and a remote-console administrator that stops it with "shutdown". Every
// wait is bounded; what is still running at the end is stopped, killed if it
// must be.
#ifndef TESTS_INTEGRATION_SERVER_PROCESS_H
#define TESTS_INTEGRATION_SERVER_PROCESS_H

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <base/net.h>
#include <base/system.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <game/protocol.h>

#include <support/map_fixture.h>
#include <support/test_client.h>

namespace integration {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline void WriteFile(const std::string &Path, const std::string &Content)
{
	std::ofstream File(Path, std::ios::binary | std::ios::trunc);
	File << Content;
}

inline std::string ReadFile(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// A UDP port on 127.0.0.1 that was free a moment ago.
inline int FreeUdpPort()
{
	NetAddr Bind;
	mem_zero(&Bind, sizeof(Bind));
	Bind.type = NET_TYPE_IPV4;
	Bind.ip[0] = 127;
	Bind.ip[3] = 1;
	NetSocket Socket = udp_open(Bind);
	NetAddr Local;
	int Port = 0;
	if(Socket.type != NET_TYPE_INVALID && net_socket_local_addr(Socket, NET_TYPE_IPV4, &Local) == 0)
		Port = Local.port;
	udp_close(Socket);
	return Port;
}

// An empty directory of its own under the temporary directory, removed with
// everything in it at the end. Path() is empty when none could be made.
class CScratchDir
{
	std::string m_Path;

public:
	CScratchDir()
	{
		std::string Pattern = (fs::temp_directory_path() / "qv_integration_XXXXXX").string();
		if(const char *pPath = mkdtemp(Pattern.data()))
			m_Path = pPath;
	}
	~CScratchDir()
	{
		std::error_code Error;
		if(!m_Path.empty())
			fs::remove_all(m_Path, Error);
	}
	CScratchDir(const CScratchDir &) = delete;
	CScratchDir &operator=(const CScratchDir &) = delete;

	const std::string &Path() const { return m_Path; }
	std::string operator/(const std::string &Name) const { return m_Path + "/" + Name; }
};

// Starts the server binary with these arguments in Dir, its output in
// Dir/server.out and HOME at Dir/home, so the per-user directory is a scratch
// one too. The process id, or -1.
inline pid_t SpawnServer(const std::string &Dir, const std::vector<std::string> &vArgs)
{
	std::vector<std::string> vArgStore = {QV_SERVER_BINARY};
	vArgStore.insert(vArgStore.end(), vArgs.begin(), vArgs.end());
	std::vector<char *> vArgv;
	for(std::string &Arg : vArgStore)
		vArgv.push_back(Arg.data());
	vArgv.push_back(nullptr);
	const std::string OutPath = Dir + "/server.out";
	const std::string Home = Dir + "/home";
	const pid_t Pid = fork();
	if(Pid == 0)
	{
		const int Fd = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if(Fd < 0 || chdir(Dir.c_str()) != 0)
			_exit(126);
		dup2(Fd, 1);
		dup2(Fd, 2);
		setenv("HOME", Home.c_str(), 1);
		unsetenv("XDG_DATA_HOME");
		execv(vArgv[0], vArgv.data());
		_exit(127);
	}
	return Pid;
}

// Waits for the process to end by itself, killing it after TimeoutMs. Its exit
// code, or -1 when it was killed or did not exit normally.
inline int WaitForExit(pid_t Pid, int TimeoutMs)
{
	if(Pid <= 0)
		return -1;
	const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
	int Status = 0;
	while(waitpid(Pid, &Status, WNOHANG) == 0)
	{
		if(Clock::now() > Deadline)
		{
			ADD_FAILURE() << "the server ran on past " << TimeoutMs << " ms";
			kill(Pid, SIGKILL);
			waitpid(Pid, nullptr, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// ---- what game clients send and receive

// Game messages a client received, decoded; strings stay valid while the
// client's message list is unchanged.
template<class TMsg>
std::vector<TMsg> Received(CTestClient &Client)
{
	std::vector<TMsg> vOut;
	CNetProtocol Protocol;
	for(const CTestClient::CMessage &Msg : Client.Messages())
	{
		if(Msg.m_System || Msg.m_ID != TMsg::ms_MsgID)
			continue;
		CUnpacker Unpacker;
		Unpacker.Reset(Msg.m_Data.data(), (int)Msg.m_Data.size());
		if(void *pRaw = Protocol.UnpackMessage(Msg.m_ID, &Unpacker))
			vOut.push_back(*static_cast<TMsg *>(pRaw));
	}
	return vOut;
}

inline std::vector<std::string> Broadcasts(CTestClient &Client)
{
	std::vector<std::string> vOut;
	for(const CNetMsg_Sv_Broadcast &Msg : Received<CNetMsg_Sv_Broadcast>(Client))
		vOut.emplace_back(Msg.m_pMessage);
	return vOut;
}

inline bool HasBroadcast(CTestClient &Client, const std::string &Needle)
{
	for(const std::string &Text : Broadcasts(Client))
		if(Text.find(Needle) != std::string::npos)
			return true;
	return false;
}

template<class TMsg>
void SendGameMsg(CTestClient &Client, const TMsg &Msg)
{
	CPacker Packer;
	Packer.Reset();
	Msg.Pack(&Packer);
	Client.SendMsg(&Packer, false);
}

// Items of one type in the client's latest snapshot: (id, data).
inline std::vector<std::pair<int, const int *>> SnapItems(const CTestClient &Client, int Type)
{
	std::vector<std::pair<int, const int *>> vOut;
	const CSnapshot *pSnap = Client.LatestSnapshot();
	if(!pSnap)
		return vOut;
	for(int i = 0; i < pSnap->ItemCount(); i++)
	{
		const CSnapshotItem *pItem = pSnap->GetItem(i);
		if(pItem->Type() == Type)
			vOut.emplace_back(pItem->ID(), pItem->Data());
	}
	return vOut;
}

// A player input record: walk direction, aim to the right, fire counter.
inline std::vector<int> Input(int Direction, int Fire = 0)
{
	std::vector<int> vInput(sizeof(CNetObj_PlayerInput) / sizeof(int), 0);
	CNetObj_PlayerInput *pInput = reinterpret_cast<CNetObj_PlayerInput *>(vInput.data());
	pInput->m_Direction = Direction;
	pInput->m_TargetX = 100;
	pInput->m_TargetY = 0;
	pInput->m_Fire = Fire;
	return vInput;
}

// ---- the server

class CServerProcess
{
public:
	enum
	{
		START_TIMEOUT_MS = 15000, // sanitizer builds start slowly on a busy machine
		STOP_TIMEOUT_MS = 10000,
		START_ATTEMPTS = 3, // another program may take the free port before the server binds it
		ADMIN_OCTET = 250, // the administrator's own loopback address: banning a player's spares it
	};

	CServerProcess()
	{
		EXPECT_FALSE(m_Dir.Path().empty()) << "no scratch directory";
		if(m_Dir.Path().empty())
			return;
		WriteFile(Path("storage.cfg"), "add_path $CURRENTDIR\n");
		std::error_code Error;
		fs::create_directories(Path("maps"), Error);
		fs::create_directories(Path("home"), Error);
	}
	~CServerProcess()
	{
		if(Alive())
			Stop();
		m_pAdmin = nullptr;
		m_vClients.clear();
	}
	CServerProcess(const CServerProcess &) = delete;
	CServerProcess &operator=(const CServerProcess &) = delete;

	std::string Path(const std::string &Name) const { return m_Dir / Name; }
	const std::string &Dir() const { return m_Dir.Path(); }
	int Port() const { return m_Port; }
	const char *RconPassword() const { return "integration-rcon"; }

	// The shipped arena, or a map built from a layout.
	void UseShippedMap(const char *pName = "dm1")
	{
		fs::copy_file(fs::path(QV_SOURCE_DIR) / "data" / "maps" / (std::string(pName) + ".map"), Path("maps/" + std::string(pName) + ".map"), fs::copy_options::overwrite_existing);
	}
	bool AddMap(const char *pName, const char *pLayout) { return BuildTestMap(pLayout, Path("maps/" + std::string(pName) + ".map").c_str()); }

	// Starts the server with these console lines after the common ones (room
	// for many players on few addresses, no kicks for idling in long waits);
	// true once it logged its version (it is then listening).
	bool Start(const std::vector<std::string> &vLines = {})
	{
		if(Dir().empty())
			return false;
		for(int Attempt = 0; Attempt < START_ATTEMPTS; Attempt++)
		{
			m_Port = FreeUdpPort();
			std::vector<std::string> vArgs = {
				"sv_port " + std::to_string(m_Port),
				"sv_bindaddr 127.0.0.1",
				"sv_register 0",
				std::string("sv_rcon_password ") + RconPassword(),
				"sv_max_clients 64",
				"sv_max_clients_per_ip 64",
				"sv_inactivekick_time 0",
			};
			vArgs.insert(vArgs.end(), vLines.begin(), vLines.end());
			m_Pid = SpawnServer(Dir(), vArgs);
			m_ExitCode = -1;
			if(WaitForLine("[server]: version ", START_TIMEOUT_MS))
				return true;
			const bool PortTaken = HasLine("couldn't open socket");
			Kill();
			if(!PortTaken)
				return false;
		}
		return false;
	}

	// ---- the log
	// Everything the server printed so far.
	std::string Log() const { return ReadFile(Path("server.out")); }
	// The log lines so far, without their time stamps.
	std::vector<std::string> Lines() const
	{
		std::vector<std::string> vLines;
		std::istringstream Output(Log());
		for(std::string Line; std::getline(Output, Line);)
		{
			// "[%08x]" and then the channel
			if(Line.size() > 10 && Line[0] == '[' && Line[9] == ']')
				vLines.push_back(Line.substr(10));
			else
				vLines.push_back(Line);
		}
		return vLines;
	}
	// Lines that contain the text.
	int CountLines(const std::string &Needle) const
	{
		int Num = 0;
		for(const std::string &Line : Lines())
			Num += Line.find(Needle) != std::string::npos;
		return Num;
	}
	bool HasLine(const std::string &Needle) const { return CountLines(Needle) > 0; }
	bool WaitForLine(const std::string &Needle, int TimeoutMs)
	{
		return WaitFor([&]() { return HasLine(Needle); }, TimeoutMs);
	}

	// ---- the process
	bool Alive() const
	{
		if(m_Pid <= 0)
			return false;
		int Status;
		const pid_t Result = waitpid(m_Pid, &Status, WNOHANG);
		if(Result == 0)
			return true;
		if(Result == m_Pid)
		{
			m_Pid = -1;
			m_ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
		}
		return false;
	}
	// The exit code once the server ended by itself, else -1.
	int ExitCode() const { return m_ExitCode; }
	// The running server's process id (for signals), or -1.
	pid_t Pid() const { return m_Pid; }

	// Pumps the clients of this harness until Cond holds, TimeoutMs passed or
	// the server ended.
	bool WaitFor(const std::function<bool()> &Cond, int TimeoutMs)
	{
		const Clock::time_point Start = Clock::now();
		while(true)
		{
			if(Cond())
				return true;
			if(Clock::now() - Start > std::chrono::milliseconds(TimeoutMs) || !Alive())
				return Cond();
			PumpAll(5);
		}
	}
	// Keeps the connections alive for a while (acks, keep-alives).
	void Idle(int Ms)
	{
		WaitFor([]() { return false; }, Ms);
	}
	void PumpAll(int Ms)
	{
		for(auto &pClient : m_vClients)
			pClient->Pump(0);
		if(Ms > 0)
			thread_sleep(Ms);
	}

	// ---- clients
	// A new client of the harness that joins under the name from
	// 127.0.0.LastOctet; extended clients see real ids. Null when the join failed.
	CTestClient *Join(const char *pName, int LastOctet, bool Extended = false)
	{
		CTestClient *pClient = NewClient(LastOctet);
		if(Extended)
			pClient->SetJoinVersion(CTestClient::ms_pNetVersionExtended);
		return pClient->Join(pName, m_Port) ? pClient : nullptr;
	}

	// The administrator: a client logged into the remote console, made on first use.
	CTestClient *Admin()
	{
		if(m_pAdmin && m_pAdmin->IsClosed())
			m_pAdmin = nullptr;
		if(!m_pAdmin)
		{
			CTestClient *pClient = NewClient(ADMIN_OCTET);
			if(!pClient->Connect(m_Port))
				return nullptr;
			pClient->SendRconAuth(RconPassword(), false);
			if(!pClient->WaitFor([&]() { return pClient->RconAuthed(); }, 3000))
				return nullptr;
			m_pAdmin = pClient;
		}
		return m_pAdmin;
	}
	// Sends a console line through the administrator's remote console.
	bool Rcon(const std::string &Line)
	{
		CTestClient *pAdmin = Admin();
		if(!pAdmin)
			return false;
		pAdmin->SendRconCmd(Line.c_str());
		pAdmin->Pump(0);
		return true;
	}

	// "shutdown" through the remote console; true when the process ended by
	// itself with 0. A server that cannot be told or does not end in time is
	// a failure, and killed.
	bool Stop()
	{
		if(!Alive())
			return false;
		if(!Rcon("shutdown"))
		{
			ADD_FAILURE() << "no remote console to shut the server down";
			Kill();
			return false;
		}
		if(!WaitFor([&]() { return !Alive(); }, STOP_TIMEOUT_MS))
		{
			ADD_FAILURE() << "server did not shut down";
			Kill();
			return false;
		}
		return m_ExitCode == 0;
	}

private:
	CTestClient *NewClient(int LastOctet)
	{
		m_vClients.push_back(std::make_unique<CTestClient>());
		CTestClient *pClient = m_vClients.back().get();
		pClient->SetLocalAddress(LastOctet);
		return pClient;
	}

	void Kill()
	{
		if(m_Pid > 0)
		{
			kill(m_Pid, SIGKILL);
			waitpid(m_Pid, nullptr, 0);
			m_Pid = -1;
		}
	}

	CScratchDir m_Dir;
	int m_Port = 0;
	mutable pid_t m_Pid = -1;
	mutable int m_ExitCode = -1;
	std::vector<std::unique_ptr<CTestClient>> m_vClients;
	CTestClient *m_pAdmin = nullptr;
};

} // namespace integration

#endif

// The built server binary in a scratch working directory: storage.cfg with
// "add_path $CURRENTDIR", a map, a free UDP port on loopback, registration
// off, and a remote-console password to stop it with "shutdown". Every wait
// is bounded; the destructor kills what is still running.
#ifndef TESTS_INTEGRATION_SERVER_PROCESS_H
#define TESTS_INTEGRATION_SERVER_PROCESS_H

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <base/net.h>
#include <base/system.h>

#include <support/map_fixture.h>
#include <support/test_client.h>

namespace integration {

namespace fs = std::filesystem;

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

class CServerProcess
{
public:
	enum
	{
		START_TIMEOUT_MS = 15000, // sanitizer builds start slowly on a busy machine
		STOP_TIMEOUT_MS = 10000,
	};

	CServerProcess()
	{
		std::string Pattern = (fs::temp_directory_path() / "qv_integration_XXXXXX").string();
		std::vector<char> aBuf(Pattern.begin(), Pattern.end());
		aBuf.push_back(0);
		const char *pPath = mkdtemp(aBuf.data());
		m_Dir = pPath ? pPath : "";
		EXPECT_FALSE(m_Dir.empty());
		WriteFile(Path("storage.cfg"), "add_path $CURRENTDIR\n");
		fs::create_directories(Path("maps"));
		fs::create_directories(Path("home"));
	}

	~CServerProcess()
	{
		if(m_Pid > 0)
		{
			kill(m_Pid, SIGKILL);
			waitpid(m_Pid, nullptr, 0);
		}
		std::error_code Error;
		if(!m_Dir.empty())
			fs::remove_all(m_Dir, Error);
	}

	std::string Path(const std::string &Name) const { return m_Dir + "/" + Name; }
	const std::string &Dir() const { return m_Dir; }
	int Port() const { return m_Port; }
	const char *RconPassword() const { return "integration-rcon"; }

	// The shipped arena, or a map built from a layout.
	void UseShippedMap(const char *pName = "dm1")
	{
		fs::copy_file(fs::path(QV_SOURCE_DIR) / "data" / "maps" / (std::string(pName) + ".map"), Path("maps/" + std::string(pName) + ".map"), fs::copy_options::overwrite_existing);
	}
	void BuildMap(const char *pName, const char *pLayout) { BuildTestMap(pLayout, Path("maps/" + std::string(pName) + ".map").c_str()); }

	// Starts the server with these console lines after the test's own; true
	// once it logged its version (it is then listening).
	bool Start(const std::vector<std::string> &vLines = {})
	{
		for(int Attempt = 0; Attempt < 3; Attempt++)
		{
			m_Port = FreeUdpPort();
			std::vector<std::string> vArgs = {
				"sv_port " + std::to_string(m_Port),
				"sv_bindaddr 127.0.0.1",
				"sv_register 0",
				std::string("sv_rcon_password ") + RconPassword(),
			};
			vArgs.insert(vArgs.end(), vLines.begin(), vLines.end());
			Spawn(vArgs);
			if(WaitForLine("[server]: version ", START_TIMEOUT_MS))
				return true;
			const bool PortTaken = HasLine("couldn't open socket");
			Kill();
			if(!PortTaken)
				return false;
		}
		return false;
	}

	// The log lines so far, without their time stamps.
	std::vector<std::string> Lines() const
	{
		std::vector<std::string> vLines;
		std::istringstream Output(ReadFile(Path("server.out")));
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
	bool HasLine(const std::string &Needle) const
	{
		for(const std::string &Line : Lines())
			if(Line.find(Needle) != std::string::npos)
				return true;
		return false;
	}
	int CountLines(const std::string &Needle) const
	{
		int n = 0;
		for(const std::string &Line : Lines())
			n += Line.find(Needle) != std::string::npos;
		return n;
	}
	bool WaitForLine(const std::string &Needle, int TimeoutMs) const
	{
		auto Start = std::chrono::steady_clock::now();
		while(true)
		{
			if(HasLine(Needle))
				return true;
			if(!Alive() || std::chrono::steady_clock::now() - Start > std::chrono::milliseconds(TimeoutMs))
				return HasLine(Needle);
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}

	bool Alive() const
	{
		if(m_Pid <= 0)
			return false;
		int Status;
		pid_t Result = waitpid(m_Pid, &Status, WNOHANG);
		if(Result == 0)
			return true;
		if(Result == m_Pid)
		{
			m_Pid = -1;
			m_ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
		}
		return false;
	}

	// A remote-console line from an authenticated client of its own.
	bool Rcon(const std::string &Line)
	{
		CTestClient Admin;
		if(!Admin.Connect(m_Port))
			return false;
		Admin.SendRconAuth(RconPassword(), false);
		if(!Admin.WaitFor([&]() { return Admin.RconAuthed(); }, 3000))
			return false;
		Admin.SendRconCmd(Line.c_str());
		Admin.Pump(50);
		Admin.Disconnect();
		return true;
	}

	// "shutdown" through the remote console; true when the process ended by itself with 0.
	bool Stop()
	{
		if(!Alive())
			return false;
		if(!Rcon("shutdown"))
			return false;
		auto Start = std::chrono::steady_clock::now();
		while(Alive())
		{
			if(std::chrono::steady_clock::now() - Start > std::chrono::milliseconds(STOP_TIMEOUT_MS))
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return m_ExitCode == 0;
	}

	int ExitCode() const { return m_ExitCode; }

private:
	void Spawn(const std::vector<std::string> &vArgs)
	{
		std::vector<std::string> vArgStore = {QV_SERVER_BINARY};
		vArgStore.insert(vArgStore.end(), vArgs.begin(), vArgs.end());
		std::vector<char *> vArgv;
		for(std::string &Arg : vArgStore)
			vArgv.push_back(Arg.data());
		vArgv.push_back(nullptr);
		const std::string OutPath = Path("server.out");
		const std::string Home = Path("home");
		m_Pid = fork();
		if(m_Pid == 0)
		{
			const int Fd = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			if(Fd < 0 || chdir(m_Dir.c_str()) != 0)
				_exit(126);
			dup2(Fd, 1);
			dup2(Fd, 2);
			// the per-user directory stays inside the scratch directory
			setenv("HOME", Home.c_str(), 1);
			unsetenv("XDG_DATA_HOME");
			execv(vArgv[0], vArgv.data());
			_exit(127);
		}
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

	std::string m_Dir;
	int m_Port = 0;
	mutable pid_t m_Pid = -1;
	mutable int m_ExitCode = -1;
};

} // namespace integration

#endif

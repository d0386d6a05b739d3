// A real server process for the game integration tests: a scratch working
// directory with storage.cfg and the test maps, a free loopback port, the
// server's log, loopback test clients and a bounded shutdown through the
// remote console.
#ifndef TESTS_INTEGRATION_GAME_HARNESS_H
#define TESTS_INTEGRATION_GAME_HARNESS_H

#include <base/net.h>
#include <base/system.h>
#include <engine/message.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <game/protocol.h>

#include <support/map_fixture.h>
#include <support/test_client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace game_harness {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const char *RconPassword() { return "integration-rcon"; }

inline int FreeUdpPort()
{
	NetAddr Bind;
	mem_zero(&Bind, sizeof(Bind));
	Bind.type = NET_TYPE_IPV4;
	Bind.ip[0] = 127;
	Bind.ip[3] = 1;
	NetSocket Sock = udp_open(Bind);
	NetAddr Local;
	int Port = 0;
	if(net_socket_local_addr(Sock, NET_TYPE_IPV4, &Local) == 0)
		Port = Local.port;
	udp_close(Sock);
	return Port;
}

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

class CServerProcess
{
	std::string m_Dir;
	int m_Port = 0;
	pid_t m_Pid = -1;
	std::vector<std::unique_ptr<CTestClient>> m_vClients;

public:
	CServerProcess()
	{
		std::string Pattern = (fs::temp_directory_path() / "qv_game_XXXXXX").string();
		std::vector<char> aBuf(Pattern.begin(), Pattern.end());
		aBuf.push_back(0);
		if(const char *pPath = mkdtemp(aBuf.data()))
			m_Dir = pPath;
		std::error_code Error;
		fs::create_directories(m_Dir + "/maps", Error);
		fs::create_directories(m_Dir + "/home", Error);
		std::ofstream(m_Dir + "/storage.cfg") << "add_path $CURRENTDIR\n";
	}
	~CServerProcess()
	{
		Stop();
		m_vClients.clear();
		std::error_code Error;
		if(!m_Dir.empty())
			fs::remove_all(m_Dir, Error);
	}
	CServerProcess(const CServerProcess &) = delete;
	CServerProcess &operator=(const CServerProcess &) = delete;

	int Port() const { return m_Port; }
	const std::string &Dir() const { return m_Dir; }

	bool AddMap(const char *pName, const char *pLayout) { return BuildTestMap(pLayout, (m_Dir + "/maps/" + pName + ".map").c_str()); }

	// Starts the server with these console lines after the common ones and
	// waits until it reports its version (bounded).
	bool Start(const std::vector<std::string> &vLines)
	{
		m_Port = FreeUdpPort();
		if(m_Dir.empty() || m_Port == 0)
			return false;
		std::vector<std::string> vArgs = {QV_SERVER_BINARY, "sv_port " + std::to_string(m_Port), "sv_register 0",
			std::string("sv_rcon_password ") + RconPassword(), "sv_max_clients 64", "sv_max_clients_per_ip 64",
			"sv_acc_dir accounts", "sv_inactivekick_time 0"};
		vArgs.insert(vArgs.end(), vLines.begin(), vLines.end());
		std::vector<char *> vArgv;
		for(std::string &Arg : vArgs)
			vArgv.push_back(Arg.data());
		vArgv.push_back(nullptr);
		const std::string LogPath = m_Dir + "/server.log";
		const std::string Home = m_Dir + "/home";

		m_Pid = fork();
		if(m_Pid == 0)
		{
			const int Fd = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			if(Fd < 0 || chdir(m_Dir.c_str()) != 0)
				_exit(126);
			dup2(Fd, 1);
			dup2(Fd, 2);
			setenv("HOME", Home.c_str(), 1);
			execv(vArgv[0], vArgv.data());
			_exit(127);
		}
		if(m_Pid < 0)
			return false;
		return WaitForLog("[server]: version ", 15000);
	}

	std::string Log() const
	{
		std::ifstream File(m_Dir + "/server.log", std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
	}
	int CountLog(const std::string &Needle) const
	{
		const std::string Text = Log();
		int Count = 0;
		for(size_t Pos = Text.find(Needle); Pos != std::string::npos; Pos = Text.find(Needle, Pos + 1))
			Count++;
		return Count;
	}
	bool HasLog(const std::string &Needle) const { return CountLog(Needle) > 0; }

	bool Running()
	{
		if(m_Pid <= 0)
			return false;
		int Status;
		if(waitpid(m_Pid, &Status, WNOHANG) == m_Pid)
		{
			m_Pid = -1;
			return false;
		}
		return true;
	}

	// Pumps every client until Cond holds or TimeoutMs passed.
	bool WaitFor(const std::function<bool()> &Cond, int TimeoutMs)
	{
		const Clock::time_point Start = Clock::now();
		while(true)
		{
			if(Cond())
				return true;
			if(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count() > TimeoutMs || !Running())
				return Cond();
			PumpAll(5);
		}
	}
	bool WaitForLog(const std::string &Needle, int TimeoutMs)
	{
		return WaitFor([&]() { return HasLog(Needle); }, TimeoutMs);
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

	// A new client that joins under the name from 127.0.0.LastOctet; extended
	// clients see real ids. Null when the join failed.
	CTestClient *Join(const char *pName, int LastOctet, bool Extended = false)
	{
		m_vClients.push_back(std::make_unique<CTestClient>());
		CTestClient *pClient = m_vClients.back().get();
		pClient->SetLocalAddress(LastOctet);
		if(!Extended)
			return pClient->Join(pName, m_Port) ? pClient : nullptr;
		// The join of a client that announces the second network version.
		if(!pClient->Connect(m_Port))
			return nullptr;
		pClient->SendInfo(CTestClient::ms_pNetVersionExtended);
		if(!pClient->WaitFor([&]() { return pClient->MapDownloaded(); }, 5000) || !pClient->MapCrcOk())
			return nullptr;
		pClient->SendReady();
		if(!pClient->WaitFor([&]() { return pClient->ConnectionReady(); }, 5000))
			return nullptr;
		pClient->SendStartInfo(pName);
		if(!pClient->WaitFor([&]() { return pClient->ReadyToEnter(); }, 5000))
			return nullptr;
		pClient->SendEnterGame();
		if(!pClient->WaitFor([&]() { return !pClient->SnapEvents().empty(); }, 5000))
			return nullptr;
		return pClient;
	}

	// Runs a console line through the remote console of an admin client.
	bool Rcon(const char *pLine)
	{
		CTestClient *pAdmin = Admin();
		if(!pAdmin)
			return false;
		pAdmin->SendRconCmd(pLine);
		pAdmin->Pump(0);
		return true;
	}

	CTestClient *Admin()
	{
		if(!m_pAdmin)
		{
			m_vClients.push_back(std::make_unique<CTestClient>());
			CTestClient *pClient = m_vClients.back().get();
			pClient->SetLocalAddress(250);
			if(!pClient->Connect(m_Port))
				return nullptr;
			pClient->SendRconAuth(RconPassword(), false);
			if(!pClient->WaitFor([&]() { return pClient->RconAuthed(); }, 3000))
				return nullptr;
			m_pAdmin = pClient;
		}
		return m_pAdmin;
	}

	// Shuts the server down through the remote console; kills it when it
	// does not end within five seconds.
	void Stop()
	{
		if(!Running())
			return;
		Rcon("shutdown");
		WaitFor([&]() { return !Running(); }, 5000);
		if(Running())
		{
			ADD_FAILURE() << "server did not shut down";
			kill(m_Pid, SIGKILL);
			waitpid(m_Pid, nullptr, 0);
			m_Pid = -1;
		}
	}

private:
	CTestClient *m_pAdmin = nullptr;
};

// A player input record: walk direction, aim, jump, fire counter, hook.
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

} // namespace game_harness

#endif

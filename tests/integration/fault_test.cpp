// The built server under hostile or broken peers: random datagrams, a flood
// of connects that never finish the handshake, clients that go silent, and a
// SIGKILL in the middle of account saves. Loopback only, every wait bounded.
#include "server_process.h"

#include <support/test_client.h>

#include <base/net.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/shared/network.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using integration::Clock;
using integration::CServerProcess;

namespace {

enum
{
	CONNECTION_TIMEOUT_MS = 10000, // a connection that hears nothing for this long is dropped
	TIMEOUT_SLACK_MS = 5000, // the server's update rate and a busy sanitizer build
	INFO_TIMEOUT_MS = 1000,
};

// The client count the server browser sees, or -1 when no answer came.
int NumClients(CServerProcess &Server)
{
	CTestClient::CServerInfo Info;
	if(!CTestClient::QueryInfo(Server.Port(), 7, &Info, INFO_TIMEOUT_MS, [&]() { Server.PumpAll(0); }))
		return -1;
	return Info.m_NumClients;
}

bool WaitForNumClients(CServerProcess &Server, int Num, int TimeoutMs)
{
	return Server.WaitFor([&]() { return NumClients(Server) == Num; }, TimeoutMs);
}

// Sockets on a range of loopback addresses, a few ports on each.
struct CSocketSet
{
	std::vector<NetSocket> m_vSockets;
	CSocketSet(int FirstOctet, int NumOctets, int PortsPerOctet)
	{
		CNetworkBase::Init();
		for(int o = 0; o < NumOctets; o++)
			for(int p = 0; p < PortsPerOctet; p++)
			{
				NetSocket Socket = OpenLoopbackSocket(FirstOctet + o);
				if(Socket.type != NET_TYPE_INVALID)
					m_vSockets.push_back(Socket);
			}
	}
	~CSocketSet()
	{
		for(NetSocket &Socket : m_vSockets)
			udp_close(Socket);
	}
	CSocketSet(const CSocketSet &) = delete;
	CSocketSet &operator=(const CSocketSet &) = delete;
	// Reads and forgets what the server sent back, so no buffer fills.
	void Drain()
	{
		unsigned char aBuf[NET_MAX_PACKET_SIZE];
		for(NetSocket &Socket : m_vSockets)
		{
			NetAddr From;
			while(udp_recv(Socket, &From, aBuf, sizeof(aBuf)) > 0)
				;
		}
	}
};

// One random datagram: plain noise, noise behind the connectionless header,
// a well-formed packet of random chunks, or a control message with random
// extra bytes.
void SendRandomDatagram(std::mt19937 &Rng, NetSocket Socket, const NetAddr &To)
{
	std::uniform_int_distribution<int> Byte(0, 255);
	unsigned char aBuf[1500];
	switch(Rng() % 4)
	{
	case 0:
	{
		const int Size = (int)(Rng() % 1501);
		for(int i = 0; i < Size; i++)
			aBuf[i] = (unsigned char)Byte(Rng);
		udp_send(Socket, &To, aBuf, Size);
		break;
	}
	case 1:
	{
		const int Size = (int)(Rng() % (1501 - NET_CONNLESS_HEADER_SIZE)) + NET_CONNLESS_HEADER_SIZE;
		for(int i = 0; i < Size; i++)
			aBuf[i] = i < NET_CONNLESS_HEADER_SIZE ? 0xff : (unsigned char)Byte(Rng);
		udp_send(Socket, &To, aBuf, Size);
		break;
	}
	case 2:
	{
		CNetPacket Packet;
		mem_zero(&Packet, sizeof(Packet));
		Packet.m_Flags = (int)(Rng() % 16) & ~PACKET_FLAG_CONNLESS;
		Packet.m_Ack = (int)(Rng() % NET_SEQUENCE_MODULUS);
		Packet.m_NumChunks = (int)(Rng() % 8);
		Packet.m_DataSize = (int)(Rng() % (NET_MAX_PACKET_PAYLOAD / 2));
		for(int i = 0; i < Packet.m_DataSize; i++)
			Packet.m_aChunkData[i] = (unsigned char)Byte(Rng);
		CNetworkBase::SendPacket(Socket, &To, &Packet);
		break;
	}
	default:
	{
		const int ExtraSize = (int)(Rng() % 200);
		for(int i = 0; i < ExtraSize; i++)
			aBuf[i] = (unsigned char)Byte(Rng);
		CNetworkBase::SendControlMsg(Socket, &To, (int)(Rng() % NET_SEQUENCE_MODULUS), (int)(Rng() % 6), aBuf, ExtraSize);
		break;
	}
	}
}

// A map too irregular to compress into one download chunk: a closed room
// with walls and freeze scattered at random and two spawns.
std::string LargeLayout()
{
	enum
	{
		WIDTH = 120,
		HEIGHT = 60,
	};
	std::mt19937 Rng(4242);
	std::string Layout;
	for(int y = 0; y < HEIGHT; y++)
	{
		for(int x = 0; x < WIDTH; x++)
		{
			const bool Border = x == 0 || y == 0 || x == WIDTH - 1 || y == HEIGHT - 1;
			if(Border)
				Layout += '#';
			else if(y == 1 && (x == 2 || x == WIDTH - 3))
				Layout += '@';
			else
				Layout += ".#~"[Rng() % 3];
		}
		Layout += '\n';
	}
	return Layout;
}

int MsSince(Clock::time_point Start)
{
	return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

} // namespace

TEST(Fault, RandomDatagramsLeaveNoSlotTakenAndAClientJoins)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_map dm1"}));

	enum
	{
		NUM_DATAGRAMS = 10000,
		BURST = 100, // datagrams between short pauses, so the socket buffers keep up
	};
	CSocketSet Sockets(20, 8, 8);
	ASSERT_FALSE(Sockets.m_vSockets.empty());
	std::mt19937 Rng(20261222);
	const NetAddr To = LoopbackAddr(Server.Port());
	for(int i = 0; i < NUM_DATAGRAMS; i++)
	{
		SendRandomDatagram(Rng, Sockets.m_vSockets[Rng() % Sockets.m_vSockets.size()], To);
		if(i % BURST == BURST - 1)
		{
			Sockets.Drain();
			thread_sleep(2);
		}
	}
	Sockets.Drain();
	ASSERT_TRUE(Server.Alive()) << "the server died on random datagrams";

	// Noise that happened to be a connect holds a slot until it times out.
	EXPECT_TRUE(WaitForNumClients(Server, 0, CONNECTION_TIMEOUT_MS + TIMEOUT_SLACK_MS)) << "a slot stayed taken";
	EXPECT_TRUE(Server.Join("after", 2) != nullptr) << "no client could join after the noise";
	EXPECT_TRUE(Server.Stop());
}

TEST(Fault, ConnectFloodFillsTheSlotsUntilTheyTimeOut)
{
	enum
	{
		MAX_CLIENTS = 4,
		MAX_PER_IP = 2,
		NUM_OCTETS = 12,
		PORTS_PER_OCTET = 4,
	};
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_map dm1", "sv_max_clients " + std::to_string(MAX_CLIENTS), "sv_max_clients_per_ip " + std::to_string(MAX_PER_IP)}));

	CSocketSet Sockets(40, NUM_OCTETS, PORTS_PER_OCTET);
	ASSERT_EQ(Sockets.m_vSockets.size(), (size_t)NUM_OCTETS * PORTS_PER_OCTET);
	const NetAddr To = LoopbackAddr(Server.Port());
	// Every socket asks twice (the first can be lost) and never accepts.
	for(int Round = 0; Round < 2; Round++)
		for(NetSocket &Socket : Sockets.m_vSockets)
			CNetworkBase::SendControlMsg(Socket, &To, 0, CTRL_CONNECT, nullptr, 0);
	const Clock::time_point FloodEnd = Clock::now();

	ASSERT_TRUE(WaitForNumClients(Server, MAX_CLIENTS, 3000)) << "the flood did not fill the slots";
	// every connect of the flood took the place of the oldest half-open one,
	// and so does a real client's
	const int Replaced = Server.CountLines("reason='This server is full'");
	ASSERT_TRUE(Server.Join("late", 2) != nullptr) << "a full server of half-open slots kept a real client out";
	EXPECT_EQ(Server.CountLines("reason='This server is full'"), Replaced + 1);
	// Half-open slots must not be dropped early, but all of them in time.
	EXPECT_EQ(Server.CountLines("reason='Timeout'"), 0);
	EXPECT_TRUE(Server.WaitFor([&]() { Sockets.Drain(); return Server.CountLines("reason='Timeout'") >= MAX_CLIENTS - 1; }, CONNECTION_TIMEOUT_MS + TIMEOUT_SLACK_MS));
	EXPECT_GE(MsSince(FloodEnd), CONNECTION_TIMEOUT_MS - 500);
	EXPECT_EQ(Server.CountLines("reason='Timeout'"), MAX_CLIENTS - 1) << "a repeated connect took a second slot";
	EXPECT_TRUE(WaitForNumClients(Server, 1, 2000));

	EXPECT_TRUE(Server.Join("real", 2) != nullptr) << "the freed slots did not take a real client";
	EXPECT_TRUE(Server.Stop());
}

TEST(Fault, SilentClientsAreDroppedWithTimeout)
{
	enum
	{
		DOWNLOAD_OCTET = 60,
		SILENT_OCTET = 61,
	};
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("scatter", LargeLayout().c_str()));
	ASSERT_TRUE(Server.Start({"sv_map scatter"}));

	// One stops asking for map chunks after the first and goes quiet.
	CTestClient Downloader;
	Downloader.SetLocalAddress(DOWNLOAD_OCTET);
	Downloader.SetAutoDownload(false);
	ASSERT_TRUE(Downloader.Connect(Server.Port()));
	Downloader.SendInfo();
	ASSERT_TRUE(Downloader.WaitFor([&]() { return !Downloader.MapName().empty(); }));
	Downloader.SendRequestMapData(0);
	ASSERT_TRUE(Downloader.WaitFor([&]() { return !Downloader.MapDataMessages().empty(); }));
	ASSERT_EQ(Downloader.MapDataMessages()[0].m_Last, 0) << "the map fits one chunk: no download to break off";

	// The other connects and says nothing at all.
	CTestClient Silent;
	Silent.SetLocalAddress(SILENT_OCTET);
	ASSERT_TRUE(Silent.Connect(Server.Port()));
	const Clock::time_point Quiet = Clock::now();

	auto Dropped = [&](int Octet) {
		for(const std::string &Line : Server.Lines())
			if(Line.find("client dropped.") != std::string::npos && Line.find("addr=127.0.0." + std::to_string(Octet) + ":") != std::string::npos)
				return Line.find("reason='Timeout'") != std::string::npos;
		return false;
	};
	EXPECT_TRUE(Server.WaitFor([&]() { return Dropped(DOWNLOAD_OCTET) && Dropped(SILENT_OCTET); }, CONNECTION_TIMEOUT_MS + TIMEOUT_SLACK_MS)) << Server.Log();
	EXPECT_GE(MsSince(Quiet), CONNECTION_TIMEOUT_MS - 500);
	EXPECT_TRUE(WaitForNumClients(Server, 0, 2000));
	EXPECT_TRUE(Server.Stop());
}

TEST(Fault, KilledDuringAccountSavesLeavesEveryAccountLoadable)
{
	enum
	{
		NUM_PLAYERS = 6,
		NUM_KILLS = 3,
		FIRST_OCTET = 70,
	};
	const char *const pPrefix = "6312bb7b8935fb29";
	CServerProcess Server;
	const std::string AccountDir = Server.Path("accounts");
	fs::create_directories(AccountDir);
	ASSERT_TRUE(Server.AddMap("blocktest", "##########\n#........#\n#.@....@.#\n##########\n"));
	std::mt19937 Rng(1222);

	for(int Round = 0; Round < NUM_KILLS; Round++)
	{
		ASSERT_TRUE(Server.Start({"sv_map blocktest", "sv_acc_dir accounts", "sv_spamprotection 0", "sv_chat_penalty 50", "sv_chat_threshold 10000"}));
		std::vector<std::unique_ptr<CTestClient>> vPlayers;
		for(int i = 0; i < NUM_PLAYERS; i++)
		{
			vPlayers.push_back(std::make_unique<CTestClient>());
			CTestClient &Player = *vPlayers.back();
			Player.SetLocalAddress(FIRST_OCTET + i);
			const std::string Name = "saver" + std::to_string(i);
			ASSERT_TRUE(Player.Join(Name.c_str(), Server.Port())) << "round " << Round;
			Player.SendChat(((Round == 0 ? "/register " : "/login ") + Name + " pw" + std::to_string(i)).c_str());
			Player.SendChat("/save");
			ASSERT_TRUE(Player.WaitFor([&]() { return Player.HasChat("Saved."); }, 5000)) << Name << " could not save in round " << Round;
		}
		// Everyone saves as fast as the server answers; the kill lands at a random moment.
		const int KillAfterMs = 300 + (int)(Rng() % 700);
		const Clock::time_point Start = Clock::now();
		while(MsSince(Start) < KillAfterMs)
			for(auto &pPlayer : vPlayers)
			{
				pPlayer->SendChat("/save");
				pPlayer->Pump(0);
			}
		ASSERT_TRUE(Server.Alive());
		kill(Server.Pid(), SIGKILL);
		ASSERT_TRUE(Server.WaitFor([&]() { return !Server.Alive(); }, 5000));

		const CAccountFiles Files(AccountDir.c_str(), pPrefix);
		int NumAccounts = 0;
		for(const fs::directory_entry &Entry : fs::directory_iterator(AccountDir))
		{
			const std::string File = Entry.path().filename().string();
			const std::string Head = std::string(pPrefix) + "_";
			if(File.rfind(Head, 0) != 0 || Entry.path().extension() != ".acc")
				continue;
			NumAccounts++;
			EXPECT_EQ(fs::file_size(Entry.path()), (uintmax_t)CAccount::FILE_SIZE) << File << " after kill " << Round;
			const std::string Name = File.substr(Head.size(), File.size() - Head.size() - 4);
			CAccount Account(Name.c_str());
			EXPECT_TRUE(Files.Load(&Account)) << File << " does not load after kill " << Round;
		}
		EXPECT_EQ(NumAccounts, NUM_PLAYERS) << "after kill " << Round;
	}
}

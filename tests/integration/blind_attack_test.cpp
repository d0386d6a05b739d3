// The server as an attacker who forges a source address sees it: raw
// datagrams sent blind (nothing read back is used to build them), and the
// bytes the forged address receives counted against the bytes sent.
#include "server_process.h"

#include <atomic>
#include <random>
#include <cstdio>
#include <thread>

#include <engine/server/system_message.h>
#include <engine/shared/network.h>

using namespace integration;

namespace {

// A forged peer: sends from 127.0.0.Octet and counts what comes back.
class CBlindPeer
{
public:
	explicit CBlindPeer(int Octet, int Port)
	{
		CNetworkBase::Init();
		m_Socket = OpenLoopbackSocket(Octet);
		m_To = LoopbackAddr(Port);
	}
	~CBlindPeer() { udp_close(m_Socket); }
	CBlindPeer(const CBlindPeer &) = delete;
	CBlindPeer &operator=(const CBlindPeer &) = delete;

	void Send(const std::vector<unsigned char> &vData)
	{
		udp_send(m_Socket, &m_To, vData.data(), (int)vData.size());
		m_BytesIn += vData.size();
	}
	// Reads (and only counts) what arrived at the forged address.
	void Count()
	{
		unsigned char aBuf[NET_MAX_PACKET_SIZE];
		NetAddr From;
		int Size;
		while((Size = udp_recv(m_Socket, &From, aBuf, sizeof(aBuf))) > 0)
			m_BytesOut += Size;
	}

	static std::vector<unsigned char> Connect() { return {0x10, 0x00, 0x00, CTRL_CONNECT}; }
	static std::vector<unsigned char> Empty() { return {0x00, 0x00, 0x00}; }
	static std::vector<unsigned char> ResendFlag() { return {PACKET_FLAG_RESEND << 4, 0x00, 0x00}; }
	// One packet of vital chunks, each a system message given as its bytes
	// behind the header integer; the sequences are guessed from 1 on.
	static std::vector<unsigned char> Vital(const std::vector<std::vector<unsigned char>> &vMsgs, int FirstSeq)
	{
		std::vector<unsigned char> vPacket = {0x00, 0x00, (unsigned char)vMsgs.size()};
		int Seq = FirstSeq;
		for(const std::vector<unsigned char> &Msg : vMsgs)
		{
			const int Size = (int)Msg.size();
			vPacket.push_back((unsigned char)(0x40 | ((Size >> 4) & 0x3f)));
			vPacket.push_back((unsigned char)(((Seq >> 2) & 0xf0) | (Size & 0x0f)));
			vPacket.push_back((unsigned char)(Seq & 0xff));
			vPacket.insert(vPacket.end(), Msg.begin(), Msg.end());
			Seq++;
		}
		return vPacket;
	}
	static std::vector<unsigned char> MapRequest(int Chunk) { return {(unsigned char)(SYS_REQUEST_MAP_DATA * 2 + 1), (unsigned char)Chunk}; }
	static std::vector<unsigned char> Info()
	{
		std::vector<unsigned char> vMsg = {(unsigned char)(SYS_INFO * 2 + 1)};
		const std::string Version = CTestClient::ms_pNetVersion;
		vMsg.insert(vMsg.end(), Version.begin(), Version.end());
		vMsg.push_back(0);
		vMsg.push_back(0); // empty password
		return vMsg;
	}
	static std::vector<unsigned char> RconAuth(const char *pPassword)
	{
		std::vector<unsigned char> vMsg = {(unsigned char)(SYS_RCON_AUTH * 2 + 1), 0};
		vMsg.insert(vMsg.end(), pPassword, pPassword + string_length(pPassword));
		vMsg.push_back(0);
		vMsg.push_back(1);
		return vMsg;
	}

	double Ratio() const { return m_BytesIn ? (double)m_BytesOut / (double)m_BytesIn : 0.0; }
	size_t m_BytesIn = 0;
	size_t m_BytesOut = 0;

private:
	NetSocket m_Socket;
	NetAddr m_To;
};

// Sends for a while, counting the answers as they arrive.
void RunAttack(CServerProcess &Server, CBlindPeer &Peer, int Ms, const std::function<void()> &Step)
{
	const Clock::time_point End = Clock::now() + std::chrono::milliseconds(Ms);
	while(Clock::now() < End && Server.Alive())
	{
		Step();
		Peer.Count();
		thread_sleep(5);
	}
	Peer.Count();
}

std::vector<std::vector<unsigned char>> MapRequests(int Num)
{
	std::vector<std::vector<unsigned char>> vMsgs;
	for(int i = 0; i < Num; i++)
		vMsgs.push_back(CBlindPeer::MapRequest(i % 8));
	return vMsgs;
}

} // namespace

// A layout whose map file does not compress to nothing: random tiles.
std::string NoisyLayout(int Width, int Height)
{
	std::mt19937 Rng(7);
	const char aTiles[] = {'.', '#', '~', 'u'};
	std::string Layout(Width + 1, '#');
	Layout[Width] = '\n';
	for(int y = 1; y < Height - 1; y++)
	{
		std::string Row(Width, '#');
		for(int x = 1; x < Width - 1; x++)
			Row[x] = aTiles[Rng() % 4];
		if(y == 1)
			Row[1] = '@';
		Layout += Row + "\n";
	}
	Layout += std::string(Width, '#') + "\n";
	return Layout;
}

// The resend flag makes the server send its resend buffer again: blind, it
// must buy no more than 10 bytes per byte. With the info message sent blind
// too, the map is served once (as to any client, who looks the same) and
// the resend flag still adds nothing.
TEST(BlindAttack, ResendFlagDoesNotAmplify)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("noisy", NoisyLayout(200, 100).c_str()));
	ASSERT_TRUE(Server.Start({"sv_map noisy"}));
	const long MapSize = (long)fs::file_size(Server.Path("maps/noisy.map"));
	ASSERT_GT(MapSize, 8 * 896);
	for(bool WithInfo : {false, true})
	{
		SCOPED_TRACE(WithInfo ? "with info" : "without info");
		CBlindPeer Peer(WithInfo ? 61 : 60, Server.Port());
		Peer.Send(CBlindPeer::Connect());
		Peer.Send(CBlindPeer::Empty());
		std::vector<std::vector<unsigned char>> vMsgs = MapRequests(30);
		if(WithInfo)
			vMsgs.insert(vMsgs.begin(), CBlindPeer::Info());
		Peer.Send(CBlindPeer::Vital(vMsgs, 1));
		RunAttack(Server, Peer, 3000, [&]() { Peer.Send(CBlindPeer::ResendFlag()); });
		std::printf("resend attack %s: %zu bytes in, %zu bytes out (map of %ld bytes)\n", WithInfo ? "with info" : "without info", Peer.m_BytesIn, Peer.m_BytesOut, MapSize);
		EXPECT_GT(Peer.m_BytesOut, 0u); // the server did answer (accept, keep-alives)
		if(!WithInfo)
			EXPECT_LE(Peer.Ratio(), 10.0) << Peer.m_BytesOut << " out for " << Peer.m_BytesIn << " in";
		else
		{
			// the 8 chunks asked for, once, and a few hundred bytes of headers,
			// keep-alives and resends by age
			EXPECT_LE((long)Peer.m_BytesOut, 8 * 896 + 1500) << "chunks were sent more than once";
		}
	}
	EXPECT_TRUE(Server.Join("player", 2) != nullptr) << "a real client could not join afterwards";
	EXPECT_TRUE(Server.Stop());
}

// Map requests without the info message get no map data at all.
TEST(BlindAttack, MapRequestsBeforeTheInfoMessageDoNotAmplify)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start());
	CBlindPeer Peer(62, Server.Port());
	Peer.Send(CBlindPeer::Connect());
	Peer.Send(CBlindPeer::Empty());
	int Seq = 1;
	RunAttack(Server, Peer, 2000, [&]() {
		Peer.Send(CBlindPeer::Vital(MapRequests(30), Seq));
		Seq += 30;
	});
	std::printf("blind map requests: %zu bytes in, %zu bytes out\n", Peer.m_BytesIn, Peer.m_BytesOut);
	EXPECT_LE(Peer.Ratio(), 3.0) << Peer.m_BytesOut << " out for " << Peer.m_BytesIn << " in";
	EXPECT_TRUE(Server.Stop());
}

// Forged remote-console tries from a player's address neither ban the
// address nor drop the player, who has shown it receives.
TEST(BlindAttack, ForgedRconTriesNeitherBanNorDropAPlayer)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_rcon_max_tries 3", "sv_rcon_bantime 5"}));
	CTestClient *pPlayer = Server.Join("player", 63);
	ASSERT_NE(pPlayer, nullptr);
	const int Input[10] = {0};
	const size_t Joined = pPlayer->SnapEvents().size();
	ASSERT_TRUE(Server.WaitFor([&]() { pPlayer->SendInput(Input, 10); return pPlayer->SnapEvents().size() >= Joined + 30; }, 8000));

	for(int Round = 0; Round < 3; Round++)
	{
		CBlindPeer Forger(63, Server.Port());
		Forger.Send(CBlindPeer::Connect());
		Forger.Send(CBlindPeer::Vital({CBlindPeer::RconAuth("a"), CBlindPeer::RconAuth("b")}, 1));
		Forger.Send(CBlindPeer::Vital({CBlindPeer::RconAuth("c")}, 3));
	}
	ASSERT_TRUE(Server.WaitForLine("reason='Too many remote console authentication tries'", 3000));
	Server.Idle(300);
	EXPECT_FALSE(Server.HasLine("banned 127.0.0.63"));
	EXPECT_FALSE(pPlayer->IsClosed()) << pPlayer->CloseReason();
	// the player's own right password still works
	pPlayer->SendRconAuth(Server.RconPassword(), false);
	EXPECT_TRUE(Server.WaitFor([&]() { return pPlayer->RconAuthed(); }, 3000));
	EXPECT_TRUE(Server.Stop());
}

// Keep-alives alone do not hold a slot: without the info message a peer is
// dropped with "Timeout".
TEST(BlindAttack, PeerWithoutInfoIsDroppedWhileItKeepsAlive)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_info_timeout 2"}));
	CBlindPeer Peer(64, Server.Port());
	Peer.Send(CBlindPeer::Connect());
	Peer.Send(CBlindPeer::Empty());
	const Clock::time_point Start = Clock::now();
	ASSERT_TRUE(Server.WaitFor([&]() {
		Peer.Send({0x10, 0x00, 0x00, CTRL_KEEPALIVE});
		return Server.HasLine("addr=127.0.0.64:") && Server.HasLine("reason='Timeout'");
	}, 6000));
	EXPECT_GE(Clock::now() - Start, std::chrono::milliseconds(1900));
	EXPECT_TRUE(Server.Stop());
}

// An info flood from one address is cut by its budget; a browser elsewhere
// is still answered, and a banned address gets one text, not one per datagram.
TEST(BlindAttack, ConnectionlessRepliesHaveABudget)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_connless_rate 10"}));
	CBlindPeer Flooder(65, Server.Port());
	const std::vector<unsigned char> Request = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', '3', 7};
	RunAttack(Server, Flooder, 1000, [&]() {
		for(int i = 0; i < 50; i++)
			Flooder.Send(Request);
	});
	// about 10 a second plus the first burst of 10, far from the thousands asked for
	std::printf("info flood: %zu bytes in, %zu bytes out\n", Flooder.m_BytesIn, Flooder.m_BytesOut);
	EXPECT_LE(Flooder.m_BytesOut, (size_t)30 * 700) << Flooder.m_BytesOut;
	CTestClient::CServerInfo Info;
	EXPECT_TRUE(CTestClient::QueryInfo(Server.Port(), 9, &Info));

	ASSERT_TRUE(Server.Rcon("ban 127.0.0.66 10 test"));
	ASSERT_TRUE(Server.WaitForLine("banned 127.0.0.66", 3000));
	CBlindPeer Banned(66, Server.Port());
	for(int i = 0; i < 100; i++)
		Banned.Send({0x10, 0x00, 0x00, CTRL_KEEPALIVE});
	Server.Idle(300);
	Banned.Count();
	EXPECT_GT(Banned.m_BytesOut, 0u);
	EXPECT_LE(Banned.m_BytesOut, 200u) << "more than one ban text in a second";
	EXPECT_TRUE(Server.Stop());
}

// A CONNECT flood from 1000 addresses fills a full server with peers that
// never identify themselves; a real client still joins within 2 s, because
// the oldest of them gives way to each new connect.
TEST(BlindAttack, RealClientJoinsDuringAConnectFlood)
{
	enum
	{
		NUM_ADDRESSES = 1000,
		CONNECTS_PER_SECOND = 1000, // each address once a second
	};
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_max_clients 8", "sv_max_clients_per_ip 4"}));
	CNetworkBase::Init();
	std::vector<NetSocket> vSockets;
	for(int i = 0; i < NUM_ADDRESSES; i++)
	{
		NetAddr Bind;
		mem_zero(&Bind, sizeof(Bind));
		Bind.type = NET_TYPE_IPV4;
		Bind.ip[0] = 127;
		Bind.ip[1] = 1;
		Bind.ip[2] = (unsigned char)(i / 250);
		Bind.ip[3] = (unsigned char)(i % 250 + 1);
		NetSocket Socket = udp_open(Bind);
		if(Socket.type != NET_TYPE_INVALID)
			vSockets.push_back(Socket);
	}
	ASSERT_EQ(vSockets.size(), (size_t)NUM_ADDRESSES);

	std::atomic<bool> Stop(false);
	std::thread Flood([&]() {
		const NetAddr To = LoopbackAddr(Server.Port());
		const Clock::time_point Start = Clock::now();
		long Sent = 0;
		while(!Stop)
		{
			const long Due = (long)(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count() * CONNECTS_PER_SECOND / 1000);
			for(; Sent < Due; Sent++)
				CNetworkBase::SendControlMsg(vSockets[Sent % NUM_ADDRESSES], &To, 0, CTRL_CONNECT, nullptr, 0);
			unsigned char aBuf[NET_MAX_PACKET_SIZE];
			NetAddr From;
			for(NetSocket &Socket : vSockets)
				while(udp_recv(Socket, &From, aBuf, sizeof(aBuf)) > 0)
					;
			thread_sleep(1);
		}
	});
	// the flood has filled the server once slots are being replaced
	const bool Full = Server.WaitForLine("reason='This server is full'", 5000);
	const Clock::time_point JoinStart = Clock::now();
	CTestClient *pReal = Full ? Server.Join("real", 2) : nullptr;
	const auto JoinTime = Clock::now() - JoinStart;
	Stop = true;
	Flood.join();
	for(NetSocket &Socket : vSockets)
		udp_close(Socket);
	ASSERT_TRUE(Full) << "the flood did not fill the server";
	ASSERT_NE(pReal, nullptr) << "no join during the flood";
	std::printf("join during the flood: %lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(JoinTime).count());
	EXPECT_LE(JoinTime, std::chrono::milliseconds(2000));
	EXPECT_TRUE(Server.Stop());
}

namespace {

// A lossy link: a UDP relay on 127.0.0.1 between one client and the server
// that loses one datagram in LossOneIn on their way to the client (a fixed
// pseudo-random choice). The way back stays whole: the test client resends
// only on request, which a lost last chunk of its own never brings.
class CLossyRelay
{
public:
	CLossyRelay(int ServerPort, int LossOneIn) :
		m_LossOneIn(LossOneIn)
	{
		m_Front = OpenLoopbackSocket(1);
		m_Back = OpenLoopbackSocket(1);
		m_Server = LoopbackAddr(ServerPort);
		NetAddr Local;
		if(m_Front.type != NET_TYPE_INVALID && net_socket_local_addr(m_Front, NET_TYPE_IPV4, &Local) == 0)
			m_Port = Local.port;
		m_Thread = std::thread([this]() { Run(); });
	}
	~CLossyRelay()
	{
		m_Stop = true;
		m_Thread.join();
		udp_close(m_Front);
		udp_close(m_Back);
	}
	int Port() const { return m_Port; }

private:
	void Run()
	{
		unsigned char aBuf[NET_MAX_PACKET_SIZE];
		std::mt19937 Rng(11);
		bool HaveClient = false;
		NetAddr Client;
		while(!m_Stop)
		{
			NetAddr From;
			int Size;
			bool Any = false;
			while((Size = udp_recv(m_Front, &From, aBuf, sizeof(aBuf))) > 0)
			{
				Any = true;
				Client = From;
				HaveClient = true;
				udp_send(m_Back, &m_Server, aBuf, Size);
			}
			while((Size = udp_recv(m_Back, &From, aBuf, sizeof(aBuf))) > 0)
			{
				Any = true;
				if(HaveClient && Rng() % m_LossOneIn != 0)
					udp_send(m_Front, &Client, aBuf, Size);
			}
			if(!Any)
				thread_sleep(1);
		}
	}

	int m_LossOneIn;
	NetSocket m_Front, m_Back;
	NetAddr m_Server;
	int m_Port = 0;
	std::atomic<bool> m_Stop{false};
	std::thread m_Thread;
};

} // namespace

// Resends by age alone still carry a join through a lossy link, and the
// client proves receipt there too.
TEST(BlindAttack, JoinOverALossyLinkStillWorks)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start());
	CLossyRelay Relay(Server.Port(), 7);
	ASSERT_NE(Relay.Port(), 0);
	CTestClient C;
	ASSERT_TRUE(C.Join("lossy", Relay.Port(), "", 15000));
	EXPECT_TRUE(C.MapCrcOk());
	const int Input[10] = {0};
	const size_t Joined = C.SnapEvents().size();
	ASSERT_TRUE(C.WaitFor([&]() { C.SendInput(Input, 10); return C.SnapEvents().size() >= Joined + 80; }, 15000));
	EXPECT_EQ(C.NumCrcErrors(), 0);
	// proven, the client gets every snapshot pass (2 ticks apart, some lost);
	// before, one in five spacings would be 2
	const std::vector<CTestClient::CSnapEvent> &vEvents = C.SnapEvents();
	int Full = 0;
	for(size_t i = vEvents.size() - 20; i < vEvents.size(); i++)
		Full += vEvents[i].m_Tick - vEvents[i - 1].m_Tick == 2;
	EXPECT_GE(Full, 10);
	C.Disconnect("bye");
	EXPECT_TRUE(Server.Stop());
}

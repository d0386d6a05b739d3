#include "network_test_support.h"

#include <engine/shared/network_server.h>

#include <memory>
#include <random>

using namespace nettest;

namespace {

struct CEvent
{
	bool m_New;
	int m_ClientID;
	std::string m_Reason;
	bool operator==(const CEvent &Other) const { return m_New == Other.m_New && m_ClientID == Other.m_ClientID && m_Reason == Other.m_Reason; }
};
std::ostream &operator<<(std::ostream &Out, const CEvent &Event)
{
	return Out << (Event.m_New ? "new " : "drop ") << Event.m_ClientID << " '" << Event.m_Reason << "'";
}

struct CReceived
{
	int m_ClientID;
	int m_Flags;
	NetAddr m_Addr;
	std::string m_Data;
};

class NetworkServerTest : public ::testing::Test
{
protected:
	CManualClock m_Clock;
	CLogRecorder m_Log;
	CSimLink m_Link{&m_Clock, 1};
	NetAddr m_ServerAddr = LoopbackAddr(1, 8303);
	CSimLink::CEndpoint &m_ServerEndpoint = m_Link.AddEndpoint(m_ServerAddr);
	CNetworkServer m_Server{&m_Clock};
	std::vector<CEvent> m_Events;
	int m_NextPort = 40000;

	// A fresh port on the host 127.0.0.LastByte.
	NetAddr PeerAddr(int LastByte) { return LoopbackAddr(LastByte, m_NextPort++); }
	static int OnNew(int ClientID, void *pUser)
	{
		static_cast<NetworkServerTest *>(pUser)->m_Events.push_back({true, ClientID, ""});
		return 0;
	}
	static int OnDrop(int ClientID, const char *pReason, void *pUser)
	{
		static_cast<NetworkServerTest *>(pUser)->m_Events.push_back({false, ClientID, pReason});
		return 0;
	}

	void SetUp() override { CNetworkBase::Init(); }

	void Open(int MaxClients, int MaxPerIP)
	{
		m_Clock.SetUnixNow(1700000000);
		m_Server.Open(&m_ServerEndpoint, MaxClients, MaxPerIP);
		m_Server.SetCallbacks(OnNew, OnDrop, this);
	}

	// Drains the server; returns what it delivered.
	std::vector<CReceived> Pump()
	{
		std::vector<CReceived> All;
		CNetworkChunk Chunk;
		while(m_Server.Recv(&Chunk))
			All.push_back({Chunk.m_ClientID, Chunk.m_Flags, Chunk.m_Address, std::string((const char *)Chunk.m_pData, Chunk.m_DataSize)});
		return All;
	}

	// Connects a peer through the whole handshake; returns its slot.
	int Connect(CSimPeer &Peer)
	{
		size_t Before = m_Events.size();
		Peer.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
		Pump();
		CNetPacket Packet;
		EXPECT_TRUE(Peer.RecvPacket(&Packet));
		EXPECT_TRUE(IsControl(Packet, CTRL_CONNECTACCEPT));
		if(m_Events.size() != Before + 1 || !m_Events.back().m_New)
			return -1;
		CPacketBuilder Empty;
		Peer.SendPacket(m_ServerAddr, Empty.Packet());
		Pump();
		return m_Events.back().m_ClientID;
	}

	std::string RecvCloseReason(CSimPeer &Peer)
	{
		CNetPacket Packet;
		if(!Peer.RecvPacket(&Packet))
			return "<nothing>";
		if(!IsControl(Packet, CTRL_CLOSE))
			return "<not a close>";
		return CloseReason(Packet);
	}

	int SendToClient(int ClientID, int Flags, const std::string &Data)
	{
		CNetworkChunk Chunk;
		Chunk.m_ClientID = ClientID;
		Chunk.m_Flags = Flags;
		Chunk.m_DataSize = (int)Data.size();
		Chunk.m_pData = Data.data();
		net_addr_zero(&Chunk.m_Address);
		return m_Server.Send(&Chunk);
	}

	NetAddr Host(const CSimPeer &Peer)
	{
		NetAddr Addr = Peer.Addr();
		Addr.port = 0;
		return Addr;
	}
};

TEST_F(NetworkServerTest, ConnectDeliverAndSend)
{
	Open(8, 4);
	CSimPeer Peer(m_Link, PeerAddr(1));
	Peer.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	EXPECT_TRUE(Pump().empty());
	ASSERT_EQ(m_Events, (std::vector<CEvent>{{true, 0, ""}}));
	EXPECT_EQ(m_Server.Connection(0)->State(), CNetworkConnection::STATE_PENDING);
	EXPECT_TRUE(net_addr_equal(m_Server.ClientAddr(0), &Peer.Addr()));
	EXPECT_EQ(Peer.RecvBytes(), (std::vector<unsigned char>{0x10, 0x00, 0x00, 0x02}));

	CPacketBuilder Info;
	Info.Vital(1, "info").NonVital("input");
	Peer.SendPacket(m_ServerAddr, Info.Packet());
	std::vector<CReceived> Got = Pump();
	ASSERT_EQ(Got.size(), 2u);
	EXPECT_EQ(Got[0].m_ClientID, 0);
	EXPECT_EQ(Got[0].m_Data, "info");
	EXPECT_EQ(Got[0].m_Flags, 0);
	EXPECT_TRUE(net_addr_equal(&Got[0].m_Addr, &Peer.Addr()));
	EXPECT_EQ(Got[1].m_Data, "input");
	EXPECT_EQ(m_Server.Connection(0)->State(), CNetworkConnection::STATE_ONLINE);

	// Vital with flush goes out at once, carrying the acknowledgement.
	EXPECT_EQ(SendToClient(0, NETSEND_VITAL | NETSEND_FLUSH, "map"), 0);
	CNetPacket Packet;
	ASSERT_TRUE(Peer.RecvPacket(&Packet));
	EXPECT_EQ(Packet.m_Ack, 1);
	std::vector<CChunk> Chunks = SplitChunks(Packet);
	ASSERT_EQ(Chunks.size(), 1u);
	EXPECT_EQ(Chunks[0].m_Header.m_Flags, CHUNK_FLAG_VITAL);
	EXPECT_EQ(Chunks[0].m_Header.m_Sequence, 1);
	EXPECT_EQ(Chunks[0].Text(), "map");

	// Without flush it waits for the connection's timer.
	EXPECT_EQ(SendToClient(0, 0, "snap"), 0);
	EXPECT_FALSE(Peer.HasPending());
	m_Clock.AdvanceMs(501);
	m_Server.Update();
	ASSERT_TRUE(Peer.RecvPacket(&Packet));
	Chunks = SplitChunks(Packet);
	ASSERT_EQ(Chunks.size(), 1u);
	EXPECT_EQ(Chunks[0].m_Header.m_Flags, 0);
	EXPECT_EQ(Chunks[0].Text(), "snap");

	// Datagrams from an address without a slot are ignored.
	CSimPeer Stranger(m_Link, PeerAddr(2));
	Stranger.SendPacket(m_ServerAddr, Info.Packet());
	EXPECT_TRUE(Pump().empty());
}

TEST_F(NetworkServerTest, ConnectionlessPassThrough)
{
	Open(8, 4);
	CSimPeer Browser(m_Link, PeerAddr(3));
	std::vector<unsigned char> Request = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', '3', 7};
	Browser.SendRaw(m_ServerAddr, Request);
	std::vector<CReceived> Got = Pump();
	ASSERT_EQ(Got.size(), 1u);
	EXPECT_EQ(Got[0].m_ClientID, -1);
	EXPECT_EQ(Got[0].m_Flags, NETSEND_CONNLESS);
	EXPECT_TRUE(net_addr_equal(&Got[0].m_Addr, &Browser.Addr()));
	EXPECT_EQ(Got[0].m_Data, std::string("\xff\xff\xff\xffgie3\x07", 9));
	EXPECT_TRUE(m_Events.empty());

	CNetworkChunk Reply;
	Reply.m_ClientID = -1;
	Reply.m_Flags = NETSEND_CONNLESS;
	Reply.m_Address = Browser.Addr();
	Reply.m_pData = "inf3";
	Reply.m_DataSize = 4;
	EXPECT_EQ(m_Server.Send(&Reply), 0);
	EXPECT_EQ(Browser.RecvBytes(), (std::vector<unsigned char>{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'i', 'n', 'f', '3'}));
}

TEST_F(NetworkServerTest, PerAddressLimit)
{
	Open(8, 2);
	CSimPeer First(m_Link, PeerAddr(1)), Second(m_Link, PeerAddr(1)), Third(m_Link, PeerAddr(1)), Elsewhere(m_Link, PeerAddr(2));
	EXPECT_EQ(Connect(First), 0);
	EXPECT_EQ(Connect(Second), 1);

	// A repeated connect from a connected address and port is ignored.
	First.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	Pump();
	EXPECT_FALSE(First.HasPending());
	EXPECT_EQ(m_Events.size(), 2u);

	// The refusal ends the receive call at once; what waits behind it is
	// read by the next call.
	Third.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	Elsewhere.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	CNetworkChunk Chunk;
	EXPECT_EQ(m_Server.Recv(&Chunk), 0);
	EXPECT_EQ(RecvCloseReason(Third), "Only 2 players with the same IP are allowed");
	EXPECT_EQ(m_Events.size(), 2u);
	EXPECT_EQ(m_Server.Recv(&Chunk), 0);
	EXPECT_EQ(m_Events.back(), (CEvent{true, 2, ""}));

	// A lower limit counts the slots already taken.
	m_Server.SetMaxClientsPerIP(1);
	CSimPeer Fourth(m_Link, PeerAddr(2));
	Fourth.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	Pump();
	EXPECT_EQ(RecvCloseReason(Fourth), "Only 1 players with the same IP are allowed");
}

TEST_F(NetworkServerTest, SetMaxClientsPerIPClamps)
{
	Open(8, 4);
	struct
	{
		int m_In, m_Stored;
	} aCases[] = {{0, 1}, {-5, 1}, {1, 1}, {5, 5}, {64, 64}, {100, 64}};
	for(const auto &Case : aCases)
	{
		m_Server.SetMaxClientsPerIP(Case.m_In);
		EXPECT_EQ(m_Server.MaxClientsPerIP(), Case.m_Stored) << Case.m_In;
	}
}

TEST_F(NetworkServerTest, FullServerAndSlotReuse)
{
	Open(2, 4);
	CSimPeer A(m_Link, PeerAddr(2)), B(m_Link, PeerAddr(3)), C(m_Link, PeerAddr(4));
	EXPECT_EQ(Connect(A), 0);
	EXPECT_EQ(Connect(B), 1);
	m_Server.SetIdentified(0);
	m_Server.SetIdentified(1);
	C.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	Pump();
	EXPECT_EQ(RecvCloseReason(C), "This server is full");
	EXPECT_EQ(m_Events.size(), 2u);

	// Dropping a client frees the lowest slot for the next one.
	m_Server.Drop(0, "kicked");
	EXPECT_EQ(m_Events.back(), (CEvent{false, 0, "kicked"}));
	EXPECT_EQ(RecvCloseReason(A), "kicked");
	EXPECT_EQ(Connect(C), 0);
}

// A full server: a connect takes the slot of the oldest peer that never
// identified itself; identified peers keep theirs.
TEST_F(NetworkServerTest, UnidentifiedPeersGiveWayOnAFullServer)
{
	Open(3, 4);
	CSimPeer A(m_Link, PeerAddr(2)), B(m_Link, PeerAddr(3)), C(m_Link, PeerAddr(4)), D(m_Link, PeerAddr(5));
	EXPECT_EQ(Connect(A), 0);
	EXPECT_EQ(Connect(B), 1);
	EXPECT_EQ(Connect(C), 2);
	m_Server.SetIdentified(0);
	D.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	Pump();
	CNetPacket Packet;
	ASSERT_TRUE(D.RecvPacket(&Packet));
	EXPECT_TRUE(IsControl(Packet, CTRL_CONNECTACCEPT));
	ASSERT_EQ(m_Events.size(), 5u);
	EXPECT_EQ(m_Events[3], (CEvent{false, 1, "This server is full"}));
	EXPECT_TRUE(m_Events[4].m_New);
	EXPECT_EQ(m_Events[4].m_ClientID, 1);
	EXPECT_EQ(RecvCloseReason(B), "This server is full");
	EXPECT_EQ(m_Server.Stats().m_UnidentifiedReplaced, 1u);
	EXPECT_TRUE(m_Server.IsIdentified(0));
	EXPECT_FALSE(m_Server.IsIdentified(1));
}

TEST_F(NetworkServerTest, MaxClientsIsClamped)
{
	CUdpPeer Probe(1);
	for(auto [In, Stored] : {std::pair{0, 1}, std::pair{64, 64}, std::pair{100, 64}})
	{
		ASSERT_TRUE(m_Server.Open(LoopbackAddr(1), In, 4));
		EXPECT_EQ(m_Server.MaxClients(), Stored);
	}
	// A port in use cannot be opened.
	EXPECT_FALSE(m_Server.Open(Probe.Addr(), 8, 4));
}

TEST_F(NetworkServerTest, DropsOnTimeoutPeerCloseAndSendFailure)
{
	Open(8, 4);
	CSimPeer A(m_Link, PeerAddr(2)), B(m_Link, PeerAddr(3)), C(m_Link, PeerAddr(4));
	ASSERT_EQ(Connect(A), 0);
	ASSERT_EQ(Connect(B), 1);
	ASSERT_EQ(Connect(C), 2);
	m_Events.clear();

	// B closes with a reason; the next update drops it without answering.
	const char aBye[] = "bye";
	B.SendControl(m_ServerAddr, 0, CTRL_CLOSE, aBye, sizeof(aBye));
	Pump();
	// C's resend buffer runs full.
	std::string Big(1000, 'z');
	for(int i = 0; i < 32; i++)
		ASSERT_EQ(SendToClient(2, NETSEND_VITAL, Big), 0);
	m_Server.Update();
	EXPECT_EQ(m_Events, (std::vector<CEvent>{{false, 2, "Error sending data"}, {false, 1, "bye"}}));
	EXPECT_EQ(B.Drain(), 0);

	// A goes silent.
	m_Events.clear();
	m_Clock.AdvanceMs(10001);
	m_Server.Update();
	EXPECT_EQ(m_Events, (std::vector<CEvent>{{false, 0, "Timeout"}}));
	for(int i = 0; i < 3; i++)
		EXPECT_EQ(m_Server.Connection(i)->State(), CNetworkConnection::STATE_OFFLINE);
	// The last thing A hears is why it was dropped.
	std::string Last;
	CNetPacket Packet;
	while(A.RecvPacket(&Packet))
		Last = CloseReason(Packet);
	EXPECT_EQ(Last, "Timeout");
}

TEST_F(NetworkServerTest, NoChunksAfterTheClientWasDropped)
{
	Open(8, 4);
	CSimPeer A(m_Link, PeerAddr(2));
	ASSERT_EQ(Connect(A), 0);
	CPacketBuilder Two;
	Two.Vital(1, "version").Vital(2, "more");
	A.SendPacket(m_ServerAddr, Two.Packet());
	CNetworkChunk Chunk;
	ASSERT_EQ(m_Server.Recv(&Chunk), 1);
	m_Server.Drop(Chunk.m_ClientID, "Wrong version");
	EXPECT_EQ(m_Server.Recv(&Chunk), 0);
}

TEST_F(NetworkServerTest, SendRefusesOversizedPayloads)
{
	Open(8, 4);
	CSimPeer A(m_Link, PeerAddr(2));
	ASSERT_EQ(Connect(A), 0);
	EXPECT_EQ(SendToClient(0, 0, std::string(1394, 'x')), -1);
	EXPECT_TRUE(m_Log.Contains("[netserver]: packet payload too big. 1394. dropping packet"));
	CNetworkChunk Connless;
	Connless.m_ClientID = -1;
	Connless.m_Flags = NETSEND_CONNLESS;
	Connless.m_Address = A.Addr();
	std::string Big(1394, 'c');
	Connless.m_pData = Big.data();
	Connless.m_DataSize = (int)Big.size();
	EXPECT_EQ(m_Server.Send(&Connless), -1);
	A.Drain();
	Connless.m_DataSize = 1393;
	EXPECT_EQ(m_Server.Send(&Connless), 0);
	EXPECT_EQ(A.RecvBytes().size(), 1399u);
}

// A chunk's size field has 10 bits. A message the game echoes from a client
// (a chat line that filled the client's chunk) can come out a few bytes
// longer: it is refused, the client stays and its stream stays intact.
TEST_F(NetworkServerTest, ChunksBeyondTheSizeFieldAreRefusedAndTheStreamGoesOn)
{
	Open(8, 4);
	CSimPeer A(m_Link, PeerAddr(2));
	ASSERT_EQ(Connect(A), 0);
	const struct
	{
		int m_Flags;
		int m_Size;
	} aRefused[] = {
		{NETSEND_VITAL | NETSEND_FLUSH, NET_MAX_CHUNK_SIZE + 1},
		{NETSEND_FLUSH, NET_MAX_CHUNK_SIZE + 1},
		{NETSEND_VITAL | NETSEND_FLUSH, NET_MAX_PACKET_PAYLOAD - 1},
	};
	for(const auto &Case : aRefused)
	{
		SCOPED_TRACE(Case.m_Size);
		EXPECT_EQ(SendToClient(0, Case.m_Flags, std::string(Case.m_Size, 'x')), -1);
		char aLine[64];
		string_format(aLine, sizeof(aLine), "[netserver]: chunk too big. %d. dropping chunk", Case.m_Size);
		EXPECT_TRUE(m_Log.Contains(aLine));
	}
	EXPECT_FALSE(A.HasPending());
	EXPECT_EQ(m_Events.size(), 1u); // nobody was dropped
	EXPECT_EQ(m_Server.Connection(0)->State(), CNetworkConnection::STATE_ONLINE);

	// The largest chunk the field holds goes out as the first vital chunk.
	ASSERT_EQ(SendToClient(0, NETSEND_VITAL | NETSEND_FLUSH, std::string(NET_MAX_CHUNK_SIZE, 'y')), 0);
	CNetPacket Packet;
	ASSERT_TRUE(A.RecvPacket(&Packet));
	std::vector<CChunk> Chunks = SplitChunks(Packet);
	ASSERT_EQ(Chunks.size(), 1u);
	EXPECT_EQ(Chunks[0].m_Header.m_Sequence, 1);
	EXPECT_EQ(Chunks[0].Text(), std::string(NET_MAX_CHUNK_SIZE, 'y'));
}

TEST_F(NetworkServerTest, BanDropsConnectedClientsWithTheirText)
{
	struct
	{
		int m_Seconds;
		const char *m_pText;
	} aCases[] = {
		{90, "You have been banned for 2 minutes (spam)"},
		{60, "You have been banned for 1 minute (spam)"},
		{61, "You have been banned for 2 minutes (spam)"},
		{1, "You have been banned for 1 minute (spam)"},
		{0, "You have been banned for life (spam)"},
	};
	int LastByte = 10;
	for(const auto &Case : aCases)
	{
		Open(8, 4);
		m_Events.clear();
		CSimPeer Victim(m_Link, PeerAddr(LastByte)), Victim2(m_Link, PeerAddr(LastByte)), Bystander(m_Link, PeerAddr(LastByte + 1));
		LastByte += 2;
		ASSERT_EQ(Connect(Victim), 0);
		ASSERT_EQ(Connect(Bystander), 1);
		ASSERT_EQ(Connect(Victim2), 2);
		m_Events.clear();

		EXPECT_EQ(m_Server.BanAdd(Victim.Addr(), Case.m_Seconds, "spam"), 0);
		EXPECT_EQ(m_Events, (std::vector<CEvent>{{false, 0, Case.m_pText}, {false, 2, Case.m_pText}}));
		EXPECT_EQ(RecvCloseReason(Victim), Case.m_pText);
		EXPECT_EQ(RecvCloseReason(Victim2), Case.m_pText);
		EXPECT_EQ(m_Server.Connection(1)->State(), CNetworkConnection::STATE_ONLINE);

		CNetBanInfo Info;
		ASSERT_EQ(m_Server.BanGet(0, &Info), 1);
		EXPECT_EQ(Info.m_Addr.port, 0);
		NetAddr VictimHost = Host(Victim);
		EXPECT_TRUE(net_addr_equal(&Info.m_Addr, &VictimHost));
		EXPECT_EQ(Info.m_Expires, Case.m_Seconds ? (int)(m_Clock.UnixNow() + Case.m_Seconds) : -1);
		EXPECT_STREQ(Info.m_aReason, "spam");
	}
}

TEST_F(NetworkServerTest, BannedHostsAreAnsweredAndIgnored)
{
	Open(8, 4);
	CNetServerLimits Limits;
	Limits.m_RefusalIntervalMs = 0; // every datagram answered: the texts are what is tested here
	m_Server.SetLimits(Limits);
	CSimPeer Timed(m_Link, PeerAddr(20)), Forever(m_Link, PeerAddr(21));
	ASSERT_EQ(m_Server.BanAdd(Timed.Addr(), 600, "flood"), 0);
	ASSERT_EQ(m_Server.BanAdd(Forever.Addr(), 0, "cheat"), 0);

	struct
	{
		int64_t m_SecondsBeforeExpiry;
		const char *m_pText;
	} aCases[] = {
		{600, "Banned for 10 minutes (flood)"},
		{61, "Banned for 2 minutes (flood)"},
		{60, "Banned for 1 minute (flood)"},
		{30, "Banned for 1 minute (flood)"},
	};
	const int64_t Expiry = m_Clock.UnixNow() + 600;
	for(const auto &Case : aCases)
	{
		m_Clock.SetUnixNow(Expiry - Case.m_SecondsBeforeExpiry);
		Timed.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
		EXPECT_TRUE(Pump().empty());
		EXPECT_EQ(RecvCloseReason(Timed), Case.m_pText);
	}
	EXPECT_TRUE(m_Events.empty());

	// Connectionless datagrams of a banned host are answered the same way, not delivered.
	Forever.SendRaw(m_ServerAddr, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', '3'});
	EXPECT_TRUE(Pump().empty());
	EXPECT_EQ(RecvCloseReason(Forever), "Banned for life (cheat)");
}

// The list keeps room for the operator: automatic bans give way, oldest first.
TEST_F(NetworkServerTest, AutomaticBansGiveWayToTheOperator)
{
	Open(8, 4);
	auto Host = [](int i) {
		NetAddr Addr;
		mem_zero(&Addr, sizeof(Addr));
		Addr.type = NET_TYPE_IPV4;
		Addr.ip[0] = 10;
		Addr.ip[2] = (unsigned char)(i >> 8);
		Addr.ip[3] = (unsigned char)i;
		return Addr;
	};
	for(int i = 0; i < CNetworkServer::MAX_BANS; i++)
		ASSERT_EQ(m_Server.BanAdd(Host(i), 600, "auto", true), 0);
	// a full list of automatic bans: the newest automatic one and the
	// operator's both get in, each in place of the oldest automatic ban
	ASSERT_EQ(m_Server.BanAdd(Host(2000), 600, "auto", true), 0);
	ASSERT_EQ(m_Server.BanAdd(Host(3000), 0, "operator"), 0);
	EXPECT_EQ(m_Server.BanCount(), CNetworkServer::MAX_BANS);
	EXPECT_EQ(m_Server.Stats().m_BansEvicted, 2u);
	CNetBanInfo Info;
	bool Found0 = false, Found1 = false, Found2 = false, Found3000 = false;
	for(int i = 0; m_Server.BanGet(i, &Info); i++)
	{
		NetAddr A0 = Host(0), A1 = Host(1), A2 = Host(2), A3000 = Host(3000);
		Found0 |= net_addr_equal(&Info.m_Addr, &A0);
		Found1 |= net_addr_equal(&Info.m_Addr, &A1);
		Found2 |= net_addr_equal(&Info.m_Addr, &A2);
		Found3000 |= net_addr_equal(&Info.m_Addr, &A3000);
	}
	EXPECT_FALSE(Found0);
	EXPECT_FALSE(Found1);
	EXPECT_TRUE(Found2);
	EXPECT_TRUE(Found3000);
	// operators' bans never give way: a list full of them refuses
	for(int i = 0; i < CNetworkServer::MAX_BANS; i++)
		m_Server.BanAdd(Host(i + 4000), 0, "operator");
	EXPECT_EQ(m_Server.BanAdd(Host(9000), 0, "operator"), -1);
}

// With the default interval a banned host gets one text, not one per datagram.
TEST_F(NetworkServerTest, BanTextsAreRateLimitedPerAddress)
{
	Open(8, 4);
	CSimPeer Banned(m_Link, PeerAddr(20)), Other(m_Link, PeerAddr(21));
	ASSERT_EQ(m_Server.BanAdd(Banned.Addr(), 0, "cheat"), 0);
	ASSERT_EQ(m_Server.BanAdd(Other.Addr(), 0, "cheat"), 0);
	for(int i = 0; i < 20; i++)
		Banned.SendControl(m_ServerAddr, 0, CTRL_KEEPALIVE);
	Other.SendControl(m_ServerAddr, 0, CTRL_KEEPALIVE);
	EXPECT_TRUE(Pump().empty());
	EXPECT_EQ(RecvCloseReason(Banned), "Banned for life (cheat)");
	EXPECT_EQ(RecvCloseReason(Banned), "<nothing>");
	EXPECT_EQ(RecvCloseReason(Other), "Banned for life (cheat)");
	EXPECT_EQ(m_Server.Stats().m_RefusalsSent, 2u);
	EXPECT_EQ(m_Server.Stats().m_RefusalsSuppressed, 19u);
}

TEST_F(NetworkServerTest, BanListOrderExpiryAndRemoval)
{
	Open(8, 4);
	NetAddr X = LoopbackAddr(30, 1234), Y = LoopbackAddr(31), Z = LoopbackAddr(32), W = LoopbackAddr(33);
	ASSERT_EQ(m_Server.BanAdd(X, 300, "x"), 0);
	ASSERT_EQ(m_Server.BanAdd(Y, 0, "y"), 0);
	ASSERT_EQ(m_Server.BanAdd(Z, 100, "z"), 0);
	ASSERT_EQ(m_Server.BanAdd(W, 0, "w"), 0);

	auto Reasons = [this]() {
		std::string Out;
		CNetBanInfo Info;
		for(int i = 0; m_Server.BanGet(i, &Info); i++)
			Out += Info.m_aReason;
		return Out;
	};
	EXPECT_EQ(m_Server.BanCount(), 4);
	EXPECT_EQ(Reasons(), "ywzx"); // permanent first, then by expiry
	CNetBanInfo Info;
	EXPECT_EQ(m_Server.BanGet(4, &Info), 0);
	EXPECT_EQ(m_Server.BanGet(-1, &Info), 0);

	// Banning again changes only the expiry.
	ASSERT_EQ(m_Server.BanAdd(Z, 1000, "other"), 0);
	EXPECT_EQ(m_Server.BanCount(), 4);
	EXPECT_EQ(Reasons(), "ywzx");
	ASSERT_EQ(m_Server.BanGet(2, &Info), 1);
	EXPECT_EQ(Info.m_Expires, (int)(m_Clock.UnixNow() + 1000));
	EXPECT_STREQ(Info.m_aReason, "z");

	// Timed bans expire on time while permanent ones stay; "earlier than
	// now" is strict.
	m_Clock.AdvanceUnix(300);
	m_Server.Update();
	EXPECT_EQ(Reasons(), "ywzx");
	m_Clock.AdvanceUnix(1);
	m_Server.Update();
	EXPECT_EQ(Reasons(), "ywz");
	EXPECT_TRUE(m_Log.Contains("[netserver]: removing ban on 127.0.0.30"));

	// Removal needs the exact address with port 0.
	NetAddr WithPort = Y;
	WithPort.port = 5;
	EXPECT_EQ(m_Server.BanRemove(WithPort), -1);
	m_Log.Clear();
	EXPECT_EQ(m_Server.BanRemove(Y), 0);
	EXPECT_TRUE(m_Log.Contains("[netserver]: removing ban on 127.0.0.31"));
	EXPECT_EQ(m_Server.BanRemove(Y), -1);
	EXPECT_EQ(Reasons(), "wz");

	// A removed host can connect again.
	CSimPeer Again(m_Link, PeerAddr(31));
	EXPECT_EQ(Connect(Again), 0);
}

TEST_F(NetworkServerTest, BanPoolIsFixed)
{
	Open(8, 4);
	NetAddr Addr = LoopbackAddr(0);
	for(int i = 0; i < CNetworkServer::MAX_BANS; i++)
	{
		Addr.ip[1] = (unsigned char)(i / 256);
		Addr.ip[2] = (unsigned char)(i % 256);
		ASSERT_EQ(m_Server.BanAdd(Addr, 60 + i, "pool"), 0) << i;
	}
	EXPECT_EQ(m_Server.BanCount(), CNetworkServer::MAX_BANS);
	NetAddr Extra = LoopbackAddr(99);
	EXPECT_EQ(m_Server.BanAdd(Extra, 60, "one too many"), -1);
	// Updating an existing ban still works with a full pool.
	EXPECT_EQ(m_Server.BanAdd(Addr, 0, "pool"), 0);

	Addr.ip[1] = 3;
	Addr.ip[2] = 7;
	ASSERT_EQ(m_Server.BanRemove(Addr), 0);
	EXPECT_EQ(m_Server.BanAdd(Extra, 60, "now it fits"), 0);
	EXPECT_EQ(m_Server.BanCount(), CNetworkServer::MAX_BANS);
}

// Several clients over a link that loses, duplicates, delays and reorders:
// each one's vital chunks reach the server in order and once, and the
// server's reach each client the same way, with the slots kept apart.
TEST_F(NetworkServerTest, ClientsOverAFaultyLinkGetEverythingInOrderOnce)
{
	Open(8, 8);
	const int NumClients = 4;
	std::vector<std::unique_ptr<CLinkEnd>> Clients;
	for(int i = 0; i < NumClients; i++)
	{
		Clients.push_back(std::make_unique<CLinkEnd>(m_Link, &m_Clock, PeerAddr(2 + i % 2)));
		CLinkEnd &Client = *Clients.back();
		// the handshake on a clean link: the client's connect, the server's
		// accept; the client's connection then takes the server for its peer
		CNetworkBase::SendControlMsg(&Client.m_Endpoint, &m_ServerAddr, 0, CTRL_CONNECT, nullptr, 0);
		Pump();
		ASSERT_EQ(m_Events.back(), (CEvent{true, i, ""}));
		NetAddr From;
		ASSERT_EQ(Client.m_Endpoint.Recv(&From, Client.m_Unpacker.Buffer(), NET_MAX_PACKET_SIZE), 4); // the accept
		Client.ConnectTo(m_ServerAddr);
		m_Server.SetIdentified(i);
		m_Server.SetProven(i);
	}
	CSimLink::CFaults Faults;
	Faults.m_LossPercent = 15;
	Faults.m_DuplicatePercent = 10;
	Faults.m_ReorderPercent = 15;
	Faults.m_MinDelayMs = 10;
	Faults.m_MaxDelayMs = 80;
	m_Link.SetFaults(Faults);

	std::mt19937 Rng(31337);
	const int NumMessages = 150;
	std::vector<std::vector<std::string>> ExpectAtServer(NumClients), GotAtServer(NumClients), ExpectAtClient(NumClients);
	std::vector<int> SentUp(NumClients, 0), SentDown(NumClients, 0);
	bool Done = false;
	for(int Step = 0; Step < 10000 && !Done; Step++)
	{
		for(int i = 0; i < NumClients; i++)
		{
			CLinkEnd &Client = *Clients[i];
			if(SentUp[i] < NumMessages && Rng() % 3 == 0)
			{
				std::string Msg = "up-" + std::to_string(i) + "-" + std::to_string(SentUp[i]++);
				ASSERT_EQ(Client.m_Conn.QueueChunk(CHUNK_FLAG_VITAL, (int)Msg.size(), Msg.data()), 0);
				ExpectAtServer[i].push_back(Msg);
			}
			if(SentDown[i] < NumMessages && Rng() % 3 == 0)
			{
				std::string Msg = "down-" + std::to_string(i) + "-" + std::to_string(SentDown[i]++) + std::string(Rng() % 60, '.');
				ASSERT_EQ(SendToClient(i, NETSEND_VITAL | (Rng() % 4 == 0 ? NETSEND_FLUSH : 0), Msg), 0);
				ExpectAtClient[i].push_back(Msg);
			}
		}
		m_Clock.AdvanceMs(20);
		m_Server.Update();
		for(const CReceived &Got : Pump())
		{
			ASSERT_GE(Got.m_ClientID, 0);
			ASSERT_LT(Got.m_ClientID, NumClients);
			ASSERT_TRUE(net_addr_equal(&Got.m_Addr, &Clients[Got.m_ClientID]->m_Endpoint.Addr()));
			GotAtServer[Got.m_ClientID].push_back(Got.m_Data);
		}
		Done = true;
		for(int i = 0; i < NumClients; i++)
		{
			CLinkEnd &Client = *Clients[i];
			Client.m_Conn.Update();
			Client.Pump();
			ASSERT_TRUE(Client.m_Conn.State() == CNetworkConnection::STATE_PENDING || Client.m_Conn.State() == CNetworkConnection::STATE_ONLINE) << Client.m_Conn.ErrorText();
			Done &= SentUp[i] == NumMessages && SentDown[i] == NumMessages && GotAtServer[i].size() >= ExpectAtServer[i].size() &&
				Client.m_Received.size() >= ExpectAtClient[i].size();
		}
	}
	EXPECT_TRUE(Done);
	EXPECT_EQ(m_Events.size(), (size_t)NumClients); // nobody was dropped
	for(int i = 0; i < NumClients; i++)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(GotAtServer[i], ExpectAtServer[i]);
		EXPECT_EQ(Clients[i]->m_Received, ExpectAtClient[i]);
		EXPECT_EQ(m_Server.Connection(i)->State(), CNetworkConnection::STATE_ONLINE);
	}
	EXPECT_GT(m_Link.Counts().m_Lost, 20);
	EXPECT_GT(m_Link.Counts().m_Duplicated, 10);
	EXPECT_GT(m_Link.Counts().m_Reordered, 20);
}

// Whatever arrives, the server drops it or handles it, and afterwards a
// proper client still gets a slot.
TEST_F(NetworkServerTest, ArbitraryDatagramsLeaveNoStuckSlot)
{
	Open(4, 4);
	std::mt19937 Rng(77);
	std::vector<std::unique_ptr<CSimPeer>> Peers;
	for(int i = 0; i < 4; i++)
		Peers.push_back(std::make_unique<CSimPeer>(m_Link, PeerAddr(40 + i)));
	int NumDelivered = 0;
	for(int Round = 0; Round < 600; Round++)
	{
		CSimPeer &Peer = *Peers[Rng() % Peers.size()];
		int Size = (int)(Rng() % 1501);
		std::vector<unsigned char> Datagram(Size);
		for(unsigned char &b : Datagram)
			b = (unsigned char)(Rng() & 0xff);
		if(Size >= 4 && Rng() % 4 == 0)
		{
			// Plausible headers reach the deeper paths.
			Datagram[0] = (unsigned char)((Rng() % 2 ? PACKET_FLAG_CONTROL : 0) << 4);
			Datagram[3] = (unsigned char)(Rng() % 5);
		}
		Peer.SendRaw(m_ServerAddr, Datagram);
		NumDelivered += (int)Pump().size();
		if(Round % 50 == 0)
		{
			m_Clock.AdvanceMs(300);
			m_Server.Update();
		}
	}
	for(auto &pPeer : Peers)
		pPeer->Drain();
	// The noise reached the connect path and the chunk delivery.
	int NumNew = 0;
	for(const CEvent &Event : m_Events)
		NumNew += Event.m_New;
	EXPECT_GT(NumNew, 0);
	EXPECT_GT(NumDelivered, 0);

	// Whatever took a slot times out.
	m_Clock.AdvanceMs(10001);
	m_Server.Update();
	for(int i = 0; i < CNetworkServer::MAX_CLIENTS; i++)
		EXPECT_EQ(m_Server.Connection(i)->State(), CNetworkConnection::STATE_OFFLINE) << i;

	CSimPeer Good(m_Link, PeerAddr(50));
	EXPECT_EQ(Connect(Good), 0);
	CPacketBuilder Hello;
	Hello.Vital(1, "hello");
	Good.SendPacket(m_ServerAddr, Hello.Packet());
	std::vector<CReceived> Got = Pump();
	ASSERT_EQ(Got.size(), 1u);
	EXPECT_EQ(Got[0].m_Data, "hello");
}

} // namespace

namespace {

// What operators see of the network server: every datagram in and out, the
// connectionless replies and every refusal by its reason.
TEST_F(NetworkServerTest, StatsCountTrafficRepliesAndRefusals)
{
	Open(2, 1);
	CSimPeer A(m_Link, PeerAddr(2)), SameHost(m_Link, PeerAddr(2)), C(m_Link, PeerAddr(3)), Full(m_Link, PeerAddr(4)), Stranger(m_Link, PeerAddr(5)), Junk(m_Link, PeerAddr(6)), Banned(m_Link, PeerAddr(7)), Browser(m_Link, PeerAddr(8));
	int DatagramsIn = 0, BytesIn = 0;
	auto Sent = [&](int Bytes) { DatagramsIn++, BytesIn += Bytes; };

	EXPECT_EQ(Connect(A), 0); // connect and the empty packet that completes it
	Sent(4), Sent(3);
	SameHost.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	Sent(4);
	Pump();
	EXPECT_EQ(RecvCloseReason(SameHost), "Only 1 players with the same IP are allowed");
	EXPECT_EQ(Connect(C), 1);
	Sent(4), Sent(3);
	// identified clients keep their slots: the next connect finds the server full
	m_Server.SetIdentified(0);
	m_Server.SetIdentified(1);
	Full.SendControl(m_ServerAddr, 0, CTRL_CONNECT);
	Sent(4);
	Stranger.SendControl(m_ServerAddr, 0, CTRL_KEEPALIVE);
	Sent(4);
	Junk.SendRaw(m_ServerAddr, {0x10});
	Sent(1);
	ASSERT_EQ(m_Server.BanAdd(Banned.Addr(), 0, "x"), 0);
	Banned.SendRaw(m_ServerAddr, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', '3'});
	Sent(10);
	Pump();
	EXPECT_EQ(RecvCloseReason(Full), "This server is full");
	EXPECT_EQ(RecvCloseReason(Banned), "Banned for life (x)");

	CNetworkChunk Reply;
	Reply.m_ClientID = -1;
	Reply.m_Flags = NETSEND_CONNLESS;
	Reply.m_Address = Browser.Addr();
	Reply.m_pData = "inf3";
	Reply.m_DataSize = 4;
	ASSERT_EQ(m_Server.Send(&Reply), 0);
	EXPECT_EQ(Browser.RecvBytes().size(), 10u);

	const CNetServerStats &Stats = m_Server.Stats();
	EXPECT_EQ(Stats.m_Traffic.m_RecvDatagrams, (uint64_t)DatagramsIn);
	EXPECT_EQ(Stats.m_Traffic.m_RecvBytes, (uint64_t)BytesIn);
	// two accepts, the three refusals with their texts, the browser's reply
	EXPECT_EQ(Stats.m_Traffic.m_SentDatagrams, 6u);
	EXPECT_GT(Stats.m_Traffic.m_SentBytes, 6u * 4);
	EXPECT_EQ(Stats.m_ConnlessRepliesSent, 1u);
	EXPECT_EQ(Stats.m_aConnlessRefused[CNetServerStats::CONNLESS_REFUSED_BANNED], 1u);
	const uint64_t aDrops[CNetServerStats::NUM_DROP_REASONS] = {1, 1, 1, 1, 1}; // one of each
	for(int i = 0; i < CNetServerStats::NUM_DROP_REASONS; i++)
		EXPECT_EQ(Stats.m_aDrops[i], aDrops[i]) << CNetServerStats::DropReasonName(i);

	// a new Open starts from zero
	Open(2, 1);
	EXPECT_EQ(m_Server.Stats().m_Traffic.m_RecvDatagrams, 0u);
}

} // namespace

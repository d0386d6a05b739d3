#include "network_test_support.h"

#include <engine/shared/chunk_unpacker.h>
#include <engine/shared/network_connection.h>
#include <engine/shared/ringbuffer.h>

#include <deque>
#include <random>

using namespace nettest;

namespace {

// ---- resend ring buffer -------------------------------------------------------

TEST(RingBuffer, ByteBudgetOfResendEntries)
{
	// A 1000-byte chunk takes 32 + 1000 bytes of entry, 16 of block header,
	// rounded up to 1056: 31 fit in 32 KiB, the 32nd does not.
	static CStaticRingBuffer<CNetworkConnection::RESEND_BUFFER_SIZE> s_Buffer;
	s_Buffer.Reset();
	for(int i = 0; i < 31; i++)
		ASSERT_NE(s_Buffer.Allocate(32 + 1000), nullptr) << i;
	EXPECT_EQ(s_Buffer.Allocate(32 + 1000), nullptr);
	EXPECT_NE(s_Buffer.Allocate(0), nullptr); // the 32-byte rest still takes a header-only block

	// Freeing the oldest makes room again at the start of the area.
	ASSERT_TRUE(s_Buffer.PopFirst());
	EXPECT_NE(s_Buffer.Allocate(32 + 1000), nullptr);
	EXPECT_EQ(s_Buffer.Allocate(32 + 1000), nullptr);

	s_Buffer.Reset();
	EXPECT_EQ(s_Buffer.Allocate(CNetworkConnection::RESEND_BUFFER_SIZE - 15), nullptr);
	EXPECT_NE(s_Buffer.Allocate(CNetworkConnection::RESEND_BUFFER_SIZE - 16), nullptr);
	EXPECT_FALSE(s_Buffer.IsEmpty());
	EXPECT_TRUE(s_Buffer.PopFirst());
	EXPECT_TRUE(s_Buffer.IsEmpty());
	EXPECT_FALSE(s_Buffer.PopFirst());
}

TEST(RingBuffer, KeepsQueueOrderAndDataThroughWrapArounds)
{
	static CStaticRingBuffer<4096> s_Buffer;
	s_Buffer.Reset();
	struct CEntry
	{
		unsigned char *m_pData;
		int m_Size;
		unsigned char m_Fill;
	};
	std::deque<CEntry> Model;
	std::mt19937 Rng(11);
	unsigned char NextFill = 1;
	int NumAllocated = 0, NumWhileEmptyFailed = 0;

	for(int Step = 0; Step < 20000; Step++)
	{
		bool Pop = !Model.empty() && Rng() % 3 == 0;
		if(!Pop)
		{
			int Size = (int)(Rng() % 700);
			unsigned char *pData = static_cast<unsigned char *>(s_Buffer.Allocate(Size));
			if(pData)
			{
				mem_copy(pData, std::vector<unsigned char>(Size, NextFill).data(), Size);
				Model.push_back({pData, Size, NextFill});
				NextFill = (unsigned char)(NextFill % 250 + 1);
				NumAllocated++;
			}
			else if(Model.empty())
				NumWhileEmptyFailed++;
			else
				Pop = true;
		}
		if(Pop)
		{
			ASSERT_EQ(s_Buffer.First(), Model.front().m_pData);
			ASSERT_TRUE(s_Buffer.PopFirst());
			Model.pop_front();
		}

		// The buffer yields exactly the live entries, oldest first, intact.
		void *p = s_Buffer.First();
		for(const CEntry &Entry : Model)
		{
			ASSERT_EQ(p, Entry.m_pData) << "step " << Step;
			for(int i = 0; i < Entry.m_Size; i++)
				ASSERT_EQ(Entry.m_pData[i], Entry.m_Fill) << "step " << Step;
			p = s_Buffer.Next(p);
		}
		ASSERT_EQ(p, nullptr);
	}
	EXPECT_GT(NumAllocated, 5000);
	EXPECT_EQ(NumWhileEmptyFailed, 0);

	// Once drained, the whole area is one free block again.
	while(!Model.empty())
	{
		ASSERT_TRUE(s_Buffer.PopFirst());
		Model.pop_front();
	}
	EXPECT_NE(s_Buffer.Allocate(4096 - 16), nullptr);
}

// ---- one connection on the simulated link ----------------------------------------

class ConnectionTest : public ::testing::Test
{
protected:
	CManualClock m_Clock;
	CLogRecorder m_Log;
	CSimLink m_Link{&m_Clock, 1};
	CSimPeer m_Host{m_Link, LoopbackAddr(1, 8303)}; // the transport the connection sends on
	CSimPeer m_Peer{m_Link, LoopbackAddr(2, 40000)}; // the remote client, played by the test
	CNetworkConnection m_Conn;
	CChunkUnpacker m_Unpacker;
	int m_PeerSequence = 0;

	void SetUp() override
	{
		CNetworkBase::Init();
		m_Conn.Init(m_Host.Transport(), &m_Clock);
	}

	// Hands every datagram waiting at the host to the connection the way the
	// network server does; returns the texts of the delivered chunks.
	std::vector<std::string> Pump()
	{
		std::vector<std::string> Delivered;
		while(true)
		{
			NetAddr From;
			int Bytes = m_Host.RecvRaw(m_Unpacker.Buffer(), NET_MAX_PACKET_SIZE, &From);
			if(Bytes < 1)
				break;
			CNetPacket *pPacket = m_Unpacker.Packet();
			if(CNetworkBase::UnpackPacket(m_Unpacker.Buffer(), Bytes, pPacket) != 0)
				continue;
			bool Connect = IsControl(*pPacket, CTRL_CONNECT) && m_Conn.State() == CNetworkConnection::STATE_OFFLINE;
			if(!Connect && !net_addr_equal(&From, m_Conn.PeerAddress()))
				continue;
			if(m_Conn.HandlePacket(pPacket, &From) && pPacket->m_DataSize)
			{
				m_Unpacker.Start(&From, &m_Conn, 0);
				CNetworkChunk Chunk;
				while(m_Unpacker.NextChunk(&Chunk))
					Delivered.emplace_back((const char *)Chunk.m_pData, Chunk.m_DataSize);
			}
		}
		return Delivered;
	}

	void Connect()
	{
		m_Peer.SendControl(m_Host.Addr(), 0, CTRL_CONNECT);
		Pump();
		ASSERT_EQ(m_Conn.State(), CNetworkConnection::STATE_PENDING);
		CNetPacket Packet;
		ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
		ASSERT_TRUE(IsControl(Packet, CTRL_CONNECTACCEPT));
		m_Peer.SendControl(m_Host.Addr(), 0, CTRL_ACCEPT);
		Pump();
		ASSERT_EQ(m_Conn.State(), CNetworkConnection::STATE_PENDING);
		CPacketBuilder Empty;
		m_Peer.SendPacket(m_Host.Addr(), Empty.Packet());
		Pump();
		ASSERT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE);
	}

	void PeerSend(CPacketBuilder &Builder) { m_Peer.SendPacket(m_Host.Addr(), Builder.Packet()); }
	void PeerAck(int Ack) { m_Peer.SendControl(m_Host.Addr(), Ack, CTRL_KEEPALIVE); }

	// Every packet waiting at the peer.
	std::vector<CNetPacket> PeerRecvAll()
	{
		std::vector<CNetPacket> Packets;
		CNetPacket Packet;
		while(m_Peer.RecvPacket(&Packet))
			Packets.push_back(Packet);
		return Packets;
	}
	std::vector<CChunk> PeerRecvChunks(int *pNumPackets = nullptr, int *pFlags = nullptr)
	{
		std::vector<CChunk> All;
		int Flags = 0;
		std::vector<CNetPacket> Packets = PeerRecvAll();
		for(const CNetPacket &Packet : Packets)
		{
			Flags |= Packet.m_Flags;
			for(const CChunk &Chunk : SplitChunks(Packet))
				All.push_back(Chunk);
		}
		if(pNumPackets)
			*pNumPackets = (int)Packets.size();
		if(pFlags)
			*pFlags = Flags;
		return All;
	}
};

TEST_F(ConnectionTest, HandshakeAndConnectAcceptRepeats)
{
	int Debug = 1;
	CNetworkBase::SetDebugSource(&Debug);
	m_Peer.SendControl(m_Host.Addr(), 0, CTRL_CONNECT);
	Pump();
	ASSERT_EQ(m_Conn.State(), CNetworkConnection::STATE_PENDING);
	EXPECT_TRUE(net_addr_equal(m_Conn.PeerAddress(), &m_Peer.Addr()));
	EXPECT_EQ(m_Peer.RecvBytes(), (std::vector<unsigned char>{0x10, 0x00, 0x00, 0x02}));

	// Pending: connect-accept again every half second, not sooner.
	m_Clock.AdvanceMs(500);
	m_Conn.Update();
	EXPECT_FALSE(m_Peer.HasPending());
	m_Clock.AdvanceMs(1);
	m_Conn.Update();
	CNetPacket Packet;
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	EXPECT_TRUE(IsControl(Packet, CTRL_CONNECTACCEPT));

	// A second connect changes nothing; the first non-control packet brings it online.
	m_Peer.SendControl(m_Host.Addr(), 0, CTRL_CONNECT);
	Pump();
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_PENDING);
	EXPECT_FALSE(m_Peer.HasPending());
	CPacketBuilder First;
	First.Vital(1, "info");
	PeerSend(First);
	EXPECT_EQ(Pump(), (std::vector<std::string>{"info"}));
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE);
	EXPECT_EQ(m_Conn.Ack(), 1);
	EXPECT_EQ(m_Log.Count("[connection]: got connection, sending connect+accept"), 1);
	EXPECT_EQ(m_Log.Count("[connection]: connecting online"), 1);
	CNetworkBase::SetDebugSource(nullptr);
}

// The client end: the connection on the host socket connects to the peer,
// which plays the server.
TEST_F(ConnectionTest, ClientConnectRepeatsUntilTheServersAcceptAndTimesOut)
{
	m_Conn.Connect(&m_Peer.Addr());
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_CONNECT);
	EXPECT_EQ(m_Peer.RecvBytes(), (std::vector<unsigned char>{0x10, 0x00, 0x00, CTRL_CONNECT}));

	// connect again every half second, not sooner
	m_Clock.AdvanceMs(500);
	m_Conn.Update();
	EXPECT_FALSE(m_Peer.HasPending());
	m_Clock.AdvanceMs(1);
	m_Conn.Update();
	EXPECT_EQ(m_Peer.RecvBytes(), (std::vector<unsigned char>{0x10, 0x00, 0x00, CTRL_CONNECT}));

	// an accept from another address is no answer
	CSimPeer Stranger{m_Link, LoopbackAddr(3, 40000)};
	Stranger.SendControl(m_Host.Addr(), 0, CTRL_CONNECTACCEPT);
	NetAddr From;
	const int Bytes = m_Host.RecvRaw(m_Unpacker.Buffer(), NET_MAX_PACKET_SIZE, &From);
	ASSERT_GT(Bytes, 0);
	ASSERT_EQ(CNetworkBase::UnpackPacket(m_Unpacker.Buffer(), Bytes, m_Unpacker.Packet()), 0);
	m_Conn.HandlePacket(m_Unpacker.Packet(), &From);
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_CONNECT);
	EXPECT_FALSE(m_Peer.HasPending());

	// the server's accept is answered with an accept, and vital chunks flow
	m_Peer.SendControl(m_Host.Addr(), 0, CTRL_CONNECTACCEPT);
	Pump();
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE);
	EXPECT_EQ(m_Peer.RecvBytes(), (std::vector<unsigned char>{0x10, 0x00, 0x00, CTRL_ACCEPT}));
	CPacketBuilder Map;
	Map.Vital(1, "map");
	PeerSend(Map);
	EXPECT_EQ(Pump(), (std::vector<std::string>{"map"}));
	m_Conn.SendKeepAlive();
	EXPECT_EQ(m_Peer.RecvBytes(), (std::vector<unsigned char>{0x10, 0x01, 0x00, CTRL_KEEPALIVE}));

	// a server that never answers ends the attempt after ten seconds
	m_Conn.Connect(&m_Peer.Addr());
	m_Peer.Drain();
	for(int i = 0; i < 20; i++)
	{
		m_Clock.AdvanceMs(500);
		m_Conn.Update();
	}
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_CONNECT);
	m_Clock.AdvanceMs(1);
	m_Conn.Update();
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ERROR);
	EXPECT_STREQ(m_Conn.ErrorText(), "Timeout");
}

TEST_F(ConnectionTest, OutgoingSequenceStartsAtOneAndWraps)
{
	Connect();
	std::vector<int> Sequences;
	for(int Round = 0; Round < 11; Round++)
	{
		for(int i = 0; i < 100; i++)
			ASSERT_EQ(m_Conn.QueueChunk(CHUNK_FLAG_VITAL, 1, "x"), 0);
		m_Conn.Flush();
		for(const CChunk &Chunk : PeerRecvChunks())
			Sequences.push_back(Chunk.m_Header.m_Sequence);
		PeerAck(Sequences.back()); // keeps the resend buffer from filling
		Pump();
	}
	ASSERT_EQ(Sequences.size(), 1100u);
	for(int i = 0; i < 1100; i++)
		ASSERT_EQ(Sequences[i], (i + 1) % 1024) << i;
	EXPECT_EQ(Sequences[1022], 1023);
	EXPECT_EQ(Sequences[1023], 0);
}

TEST_F(ConnectionTest, IncomingDuplicatesAndGaps)
{
	Connect();
	int Debug = 1;
	CNetworkBase::SetDebugSource(&Debug);

	CPacketBuilder P1;
	P1.Vital(1, "a").NonVital("n1");
	PeerSend(P1);
	EXPECT_EQ(Pump(), (std::vector<std::string>{"a", "n1"}));

	// The same chunk again, alone and inside a later packet: skipped silently.
	PeerSend(P1);
	EXPECT_EQ(Pump(), (std::vector<std::string>{"n1"}));
	EXPECT_FALSE(m_Log.Contains("asking for resend"));

	// Ahead of a missing one: dropped, and a resend is asked for.
	CPacketBuilder P3;
	P3.Vital(3, "c").NonVital("n3");
	PeerSend(P3);
	EXPECT_EQ(Pump(), (std::vector<std::string>{"n3"})); // non-vital chunks need no order
	EXPECT_TRUE(m_Log.Contains("[conn]: asking for resend 3 2"));
	EXPECT_EQ(m_Conn.Ack(), 1);
	int Flags = 0;
	m_Conn.Flush();
	PeerRecvChunks(nullptr, &Flags);
	EXPECT_TRUE(Flags & PACKET_FLAG_RESEND);

	// The peer resends in order; a chunk that fills the gap unlocks the rest.
	CPacketBuilder Resend;
	Resend.Chunk(CHUNK_FLAG_VITAL | CHUNK_FLAG_RESEND, 2, "b").Chunk(CHUNK_FLAG_VITAL | CHUNK_FLAG_RESEND, 3, "c").Vital(1, "a");
	PeerSend(Resend);
	EXPECT_EQ(Pump(), (std::vector<std::string>{"b", "c"}));
	EXPECT_EQ(m_Conn.Ack(), 3);
	CNetworkBase::SetDebugSource(nullptr);

	// Sequences wrap: after 1023 comes 0.
	m_Conn.SetAck(1022);
	CPacketBuilder Wrap;
	Wrap.Vital(1023, "y").Vital(0, "z").Vital(1023, "y");
	PeerSend(Wrap);
	EXPECT_EQ(Pump(), (std::vector<std::string>{"y", "z"}));
	EXPECT_EQ(m_Conn.Ack(), 0);
}

TEST_F(ConnectionTest, ChunksOverrunningThePayloadEndDelivery)
{
	Connect();
	CPacketBuilder Builder;
	Builder.NonVital("ok").NonVital("cut");
	CNetPacket &Packet = Builder.Packet();
	Packet.m_DataSize -= 1; // the second chunk's data ends past the payload
	Packet.m_NumChunks = 5;
	PeerSend(Builder);
	EXPECT_EQ(Pump(), (std::vector<std::string>{"ok"}));
}

TEST_F(ConnectionTest, ResendRequestQueuesEveryStoredEntryAgain)
{
	Connect();
	for(const char *pText : {"one", "two", "three"})
		m_Conn.QueueChunk(CHUNK_FLAG_VITAL, (int)strlen(pText), pText);
	m_Conn.QueueChunk(0, 2, "nv");
	m_Conn.Flush();
	EXPECT_EQ(PeerRecvChunks().size(), 4u);

	// The peer acknowledges the first and asks for a resend.
	CPacketBuilder Request;
	Request.Flags(PACKET_FLAG_RESEND).Ack(1);
	PeerSend(Request);
	Pump();
	m_Conn.Flush();
	std::vector<CChunk> Chunks = PeerRecvChunks();
	// Resends are queued before the acknowledgement of the same packet
	// drops the first entry.
	ASSERT_EQ(Chunks.size(), 3u);
	const char *apTexts[] = {"one", "two", "three"};
	for(int i = 0; i < 3; i++)
	{
		EXPECT_EQ(Chunks[i].m_Header.m_Flags, CHUNK_FLAG_VITAL | CHUNK_FLAG_RESEND);
		EXPECT_EQ(Chunks[i].m_Header.m_Sequence, i + 1);
		EXPECT_EQ(Chunks[i].Text(), apTexts[i]);
	}

	PeerSend(Request);
	Pump();
	m_Conn.Flush();
	Chunks = PeerRecvChunks();
	ASSERT_EQ(Chunks.size(), 2u);
	EXPECT_EQ(Chunks[0].m_Header.m_Sequence, 2);
}

TEST_F(ConnectionTest, CloseMessages)
{
	struct
	{
		std::vector<unsigned char> m_Extra;
		std::string m_Text;
	} aCases[] = {
		{{'b', 'y', 'e', 0}, "bye"},
		{{}, "No reason given"},
		{{'a', 0x07, 'b', 0xe9, 0}, "a bi"}, // control bytes become spaces, high bits are cut
		{std::vector<unsigned char>(300, 'r'), std::string(127, 'r')},
	};
	for(const auto &Case : aCases)
	{
		m_Conn.Init(m_Host.Transport(), &m_Clock);
		Connect();
		int Debug = 1;
		CNetworkBase::SetDebugSource(&Debug);
		m_Peer.SendControl(m_Host.Addr(), 0, CTRL_CLOSE, Case.m_Extra.data(), (int)Case.m_Extra.size());
		Pump();
		CNetworkBase::SetDebugSource(nullptr);
		EXPECT_TRUE(m_Log.Contains("[conn]: closed reason='" + Case.m_Text + "'"));
		EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ERROR);
		EXPECT_EQ(std::string(m_Conn.ErrorText()), Case.m_Text);

		// The peer closed: disconnecting does not answer it and keeps its reason.
		m_Conn.Disconnect("ignored");
		EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_OFFLINE);
		EXPECT_EQ(std::string(m_Conn.ErrorText()), Case.m_Text);
		EXPECT_FALSE(m_Peer.HasPending());
	}
}

TEST_F(ConnectionTest, CloseFromAnotherAddressChangesNothing)
{
	Connect();
	CNetPacket Close;
	Close.m_Flags = PACKET_FLAG_CONTROL;
	Close.m_Ack = 0;
	Close.m_NumChunks = 0;
	Close.m_DataSize = 1;
	Close.m_aChunkData[0] = CTRL_CLOSE;
	NetAddr Other = m_Peer.Addr();
	Other.port++;
	EXPECT_EQ(m_Conn.HandlePacket(&Close, &Other), 0);
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE);
	EXPECT_STREQ(m_Conn.ErrorText(), "");
}

TEST_F(ConnectionTest, DisconnectTellsThePeer)
{
	Connect();
	m_Conn.Disconnect("kicked by admin");
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_OFFLINE);
	EXPECT_STREQ(m_Conn.ErrorText(), "kicked by admin");
	CNetPacket Packet;
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	EXPECT_EQ(CloseReason(Packet), "kicked by admin");
	EXPECT_EQ(Packet.m_DataSize, 1 + 16);

	m_Conn.Init(m_Host.Transport(), &m_Clock);
	Connect();
	m_Conn.Disconnect(nullptr);
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	EXPECT_TRUE(IsControl(Packet, CTRL_CLOSE));
	EXPECT_EQ(Packet.m_DataSize, 1);

	m_Conn.Disconnect("again"); // offline: nothing
	EXPECT_FALSE(m_Peer.HasPending());
}

TEST_F(ConnectionTest, FlushAfterHalfASecondAndKeepAliveAfterOne)
{
	Connect();
	int Debug = 1;
	CNetworkBase::SetDebugSource(&Debug);
	m_Clock.AdvanceMs(100);
	m_Conn.Update(); // the connect-accept went out just now: nothing due
	EXPECT_FALSE(m_Peer.HasPending());

	m_Conn.QueueChunk(0, 5, "hello");
	m_Clock.AdvanceMs(400);
	m_Conn.Update();
	EXPECT_FALSE(m_Peer.HasPending());
	m_Clock.AdvanceMs(1);
	m_Conn.Update();
	std::vector<CChunk> Chunks = PeerRecvChunks();
	ASSERT_EQ(Chunks.size(), 1u);
	EXPECT_EQ(Chunks[0].Text(), "hello");
	EXPECT_TRUE(m_Log.Contains("[connection]: flushed connection due to timeout. 1 chunks."));
	CNetworkBase::SetDebugSource(nullptr);

	m_Clock.AdvanceMs(1000);
	m_Conn.Update();
	EXPECT_FALSE(m_Peer.HasPending());
	m_Clock.AdvanceMs(1);
	m_Conn.Update();
	EXPECT_EQ(m_Peer.RecvBytes(), (std::vector<unsigned char>{0x10, 0x00, 0x00, 0x00}));
}

TEST_F(ConnectionTest, TimeoutWithoutReception)
{
	Connect();
	for(int i = 0; i < 12; i++)
	{
		m_Clock.AdvanceMs(1000);
		PeerAck(0); // the peer keeps talking: no time-out
		Pump();
		m_Conn.Update();
	}
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE);

	m_Clock.AdvanceMs(10000);
	m_Conn.Update();
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE); // strictly more than 10 s
	m_Clock.AdvanceMs(1);
	m_Conn.Update();
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ERROR);
	EXPECT_STREQ(m_Conn.ErrorText(), "Timeout");

	// A pending connection times out the same way.
	m_Conn.Init(m_Host.Transport(), &m_Clock);
	m_Peer.SendControl(m_Host.Addr(), 0, CTRL_CONNECT);
	Pump();
	m_Clock.AdvanceMs(10001);
	m_Conn.Update();
	EXPECT_STREQ(m_Conn.ErrorText(), "Timeout");
}

TEST_F(ConnectionTest, UnacknowledgedChunkIsResentEverySecondThenGivesUp)
{
	Connect();
	m_Conn.QueueChunk(CHUNK_FLAG_VITAL, 4, "data");
	m_Conn.Flush();
	ASSERT_EQ(PeerRecvChunks().size(), 1u);

	int NumResends = 0;
	for(int Ms = 0; Ms < 10000; Ms += 250)
	{
		m_Clock.AdvanceMs(250);
		PeerAck(0); // alive, but never acknowledging
		Pump();
		m_Conn.Update();
		for(const CChunk &Chunk : PeerRecvChunks())
		{
			EXPECT_EQ(Chunk.m_Header.m_Flags, CHUNK_FLAG_VITAL | CHUNK_FLAG_RESEND);
			EXPECT_EQ(Chunk.m_Header.m_Sequence, 1);
			NumResends++;
		}
		ASSERT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE) << Ms;
	}
	// One resend per second after the first, never more often.
	EXPECT_GE(NumResends, 7);
	EXPECT_LE(NumResends, 9);

	m_Clock.AdvanceMs(250);
	m_Conn.Update();
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ERROR);
	EXPECT_STREQ(m_Conn.ErrorText(), "Too weak connection (not acked for 10 seconds)");
}

TEST_F(ConnectionTest, AcknowledgedChunksAreNotResent)
{
	Connect();
	m_Conn.QueueChunk(CHUNK_FLAG_VITAL, 1, "a");
	m_Conn.QueueChunk(CHUNK_FLAG_VITAL, 1, "b");
	m_Conn.Flush();
	PeerRecvChunks();
	PeerAck(2);
	Pump();
	for(int i = 0; i < 20; i++)
	{
		m_Clock.AdvanceMs(600);
		PeerAck(2);
		Pump();
		m_Conn.Update();
	}
	for(const CChunk &Chunk : PeerRecvChunks())
		EXPECT_NE(Chunk.m_Header.m_Flags & CHUNK_FLAG_VITAL, CHUNK_FLAG_VITAL);
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE);
}

TEST_F(ConnectionTest, OutOfResendBufferDisconnects)
{
	Connect();
	std::string Big(1000, 'q');
	for(int i = 0; i < 31; i++)
		ASSERT_EQ(m_Conn.QueueChunk(CHUNK_FLAG_VITAL, (int)Big.size(), Big.data()), 0) << i;
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE);
	PeerRecvAll();

	EXPECT_EQ(m_Conn.QueueChunk(CHUNK_FLAG_VITAL, (int)Big.size(), Big.data()), -1);
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_OFFLINE);
	EXPECT_STREQ(m_Conn.ErrorText(), "too weak connection (out of buffer)");
	std::vector<CNetPacket> Packets = PeerRecvAll();
	ASSERT_FALSE(Packets.empty());
	EXPECT_EQ(CloseReason(Packets.back()), "too weak connection (out of buffer)");

	// Non-vital chunks take no resend room.
	m_Conn.Init(m_Host.Transport(), &m_Clock);
	Connect();
	for(int i = 0; i < 100; i++)
		ASSERT_EQ(m_Conn.QueueChunk(0, (int)Big.size(), Big.data()), 0);
	EXPECT_EQ(m_Conn.State(), CNetworkConnection::STATE_ONLINE);
}

TEST_F(ConnectionTest, FullPacketsAreFlushedBeforeTheyOverflow)
{
	Connect();
	std::string Part(600, 'p');
	for(int i = 0; i < 5; i++)
		m_Conn.QueueChunk(0, (int)Part.size(), Part.data());
	// Three of 600 bytes plus headers exceed a packet: two were sent already.
	int NumPackets = 0;
	EXPECT_EQ(PeerRecvChunks(&NumPackets).size(), 4u);
	EXPECT_EQ(NumPackets, 2);
	m_Conn.Flush();
	EXPECT_EQ(PeerRecvChunks(&NumPackets).size(), 1u);

	// Empty chunks: the one-byte count field caps a packet at 255 chunks.
	for(int i = 0; i < 300; i++)
		m_Conn.QueueChunk(0, 0, "");
	m_Conn.Flush();
	std::vector<CNetPacket> Packets = PeerRecvAll();
	ASSERT_EQ(Packets.size(), 2u);
	EXPECT_EQ(Packets[0].m_NumChunks, 255);
	EXPECT_EQ(Packets[1].m_NumChunks, 45);
}

// ---- two connections over a link that loses, duplicates, delays and reorders ----

bool Alive(const CNetworkConnection &Conn)
{
	return Conn.State() == CNetworkConnection::STATE_PENDING || Conn.State() == CNetworkConnection::STATE_ONLINE;
}

// Vital chunks both ways arrive complete, in order and once, whatever the
// link does to the datagrams; resends come from the peer's requests and from
// age, both on the link's clock.
TEST(ConnectionLink, OrderedVitalDeliveryUnderLossDuplicationReorderingAndDelay)
{
	CNetworkBase::Init();
	struct
	{
		uint32_t m_Seed;
		CSimLink::CFaults m_Faults;
	} aCases[] = {
		{5150, {10, 10, 20, 0, 0, 300}}, // loss, duplicates, reordering, no base delay
		{7, {10, 10, 10, 20, 180, 250}}, // a slow line with jitter
		{99, {15, 20, 25, 5, 60, 400}}, // a bad one
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Seed);
		CManualClock Clock;
		CSimLink Link(&Clock, Case.m_Seed);
		CLinkEnd A(Link, &Clock, LoopbackAddr(1, 8303)), B(Link, &Clock, LoopbackAddr(3, 40000));
		A.ConnectTo(B.m_Endpoint.Addr());
		B.ConnectTo(A.m_Endpoint.Addr());
		Link.SetFaults(Case.m_Faults);

		std::mt19937 Rng(Case.m_Seed);
		const int NumMessages = 400;
		std::vector<std::string> ExpectAtB, ExpectAtA;
		int SentAB = 0, SentBA = 0;
		for(int Step = 0; Step < 20000; Step++)
		{
			// Traffic both ways, so acknowledgements ride on data as well.
			if(SentAB < NumMessages && Rng() % 2 == 0)
			{
				std::string Msg = "ab-" + std::to_string(SentAB++) + std::string(Rng() % 40, '.');
				ASSERT_EQ(A.m_Conn.QueueChunk(CHUNK_FLAG_VITAL, (int)Msg.size(), Msg.data()), 0);
				ExpectAtB.push_back(Msg);
				if(Rng() % 4 == 0)
					A.m_Conn.Flush();
			}
			if(SentBA < NumMessages / 4 && Rng() % 8 == 0)
			{
				std::string Msg = "ba-" + std::to_string(SentBA++);
				ASSERT_EQ(B.m_Conn.QueueChunk(CHUNK_FLAG_VITAL, (int)Msg.size(), Msg.data()), 0);
				ExpectAtA.push_back(Msg);
			}

			Clock.AdvanceMs(50);
			A.m_Conn.Update();
			B.m_Conn.Update();
			A.Pump();
			B.Pump();
			ASSERT_TRUE(Alive(A.m_Conn)) << A.m_Conn.ErrorText() << " at step " << Step;
			ASSERT_TRUE(Alive(B.m_Conn)) << B.m_Conn.ErrorText() << " at step " << Step;
			if(SentAB == NumMessages && B.m_Received.size() >= ExpectAtB.size() && A.m_Received.size() >= ExpectAtA.size())
				break;
		}
		EXPECT_EQ(A.m_Conn.State(), CNetworkConnection::STATE_ONLINE);
		EXPECT_EQ(B.m_Conn.State(), CNetworkConnection::STATE_ONLINE);
		EXPECT_EQ(B.m_Received, ExpectAtB);
		EXPECT_EQ(A.m_Received, ExpectAtA);
		// the faults happened, often enough to matter
		const CSimLink::CCounts &Counts = Link.Counts();
		EXPECT_GT(Counts.m_Lost, 10);
		EXPECT_GT(Counts.m_Duplicated, 10);
		EXPECT_GT(Counts.m_Reordered, 10);
	}
}

// The peer goes deaf and dumb: the unacknowledged chunk is resent by age
// once a second, never sooner, and the silence ends the connection strictly
// after ten seconds without reception, all on the clock.
TEST(ConnectionLink, SilentPeerGetsResendsByAgeThenTimesOut)
{
	CNetworkBase::Init();
	CManualClock Clock;
	CSimLink Link(&Clock, 3);
	CLinkEnd A(Link, &Clock, LoopbackAddr(1, 8303)), B(Link, &Clock, LoopbackAddr(3, 40000));
	A.ConnectTo(B.m_Endpoint.Addr());
	B.ConnectTo(A.m_Endpoint.Addr());
	CSimLink::CFaults Faults;
	Faults.m_MinDelayMs = Faults.m_MaxDelayMs = 40;
	Link.SetFaults(Faults);

	// A short exchange brings both online.
	for(int i = 0; i < 20; i++)
	{
		ASSERT_EQ(A.m_Conn.QueueChunk(CHUNK_FLAG_VITAL, 2, "hi"), 0);
		A.m_Conn.Flush();
		B.m_Conn.QueueChunk(0, 2, "ok");
		B.m_Conn.Flush();
		Clock.AdvanceMs(10);
		A.Pump();
		B.Pump();
	}
	Clock.AdvanceMs(100);
	B.Pump();
	B.m_Conn.QueueChunk(0, 3, "ack"); // carries B's ack of every "hi"
	B.m_Conn.Flush();
	Clock.AdvanceMs(100);
	A.Pump();
	ASSERT_EQ(A.m_Conn.State(), CNetworkConnection::STATE_ONLINE);
	ASSERT_EQ(B.m_Conn.State(), CNetworkConnection::STATE_ONLINE);
	ASSERT_EQ(B.m_Received.size(), 20u);
	const int64_t LastHeard = Clock.Now(); // A heard B's last datagram by now

	// From here B reads nothing and says nothing; the test reads what reaches
	// it. The chunk goes a little later, so the silence ends A first.
	Clock.AdvanceMs(500);
	A.m_Conn.Update();
	ASSERT_EQ(A.m_Conn.QueueChunk(CHUNK_FLAG_VITAL, 4, "lost"), 0);
	A.m_Conn.Flush();
	const int64_t FirstSent = Clock.Now();
	std::vector<int64_t> ResendTimes;
	int64_t ErrorAt = -1;
	while(ErrorAt < 0 && Clock.Now() - LastHeard < 20 * time_ticks_per_second())
	{
		Clock.AdvanceMs(10);
		A.m_Conn.Update();
		if(A.m_Conn.State() == CNetworkConnection::STATE_ERROR)
			ErrorAt = Clock.Now();
		NetAddr From;
		unsigned char aBuf[NET_MAX_PACKET_SIZE];
		int Bytes;
		while((Bytes = B.m_Endpoint.Recv(&From, aBuf, sizeof(aBuf))) >= 0)
		{
			CNetPacket Packet;
			ASSERT_EQ(CNetworkBase::UnpackPacket(aBuf, Bytes, &Packet), 0);
			for(const CChunk &Chunk : SplitChunks(Packet))
				if(Chunk.Text() == "lost" && (Chunk.m_Header.m_Flags & CHUNK_FLAG_RESEND))
					ResendTimes.push_back(Clock.Now() - 40 * time_ticks_per_second() / 1000); // when it left A
		}
	}
	ASSERT_GT(ErrorAt, 0);
	const int64_t Second = time_ticks_per_second();
	const int64_t Step = Second / 100;
	EXPECT_GT(ErrorAt - LastHeard, 10 * Second);
	EXPECT_LE(ErrorAt - LastHeard, 10 * Second + Step);
	EXPECT_STREQ(A.m_Conn.ErrorText(), "Timeout");
	// one resend a second after the last, within one update step
	ASSERT_GE(ResendTimes.size(), 9u);
	int64_t Previous = FirstSent;
	for(int64_t At : ResendTimes)
	{
		EXPECT_GT(At - Previous, Second);
		EXPECT_LE(At - Previous, Second + Step);
		Previous = At;
	}
}

} // namespace

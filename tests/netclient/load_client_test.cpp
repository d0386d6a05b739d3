// The load generator's client: joins the real server and checks every
// snapshot, and its snapshot check catches what it is there to catch.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <base/net.h>
#include <base/system.h>
#include <netclient/load_client.h>
#include <engine/message.h>
#include <engine/server/system_message.h>
#include <engine/shared/compression.h>
#include <engine/shared/network.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <game/protocol.h>

#include <integration/server_process.h>

namespace {

using Clock = std::chrono::steady_clock;

// Pumps the clients until Cond holds or the time is up.
template<typename F>
bool PumpUntil(std::vector<CLoadClient> &vClients, F Cond, int TimeoutMs, std::function<void(CLoadClient &)> Each = nullptr)
{
	const auto Start = Clock::now();
	while(!Cond())
	{
		// The condition is asked once more at the deadline, so a change since the loop's own check
		// still counts as success.
		if(Clock::now() - Start > std::chrono::milliseconds(TimeoutMs))
			return Cond();
		for(CLoadClient &Client : vClients)
		{
			// Update runs before the callback, so Each sees the client with this round's packets
			// already handled.
			Client.Update(time_ticks());
			if(Each)
				Each(Client);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

// The returned pointer starts before the item's data, so fields ahead of m_Tick must not be read
// through it. Null means there is no snapshot, no client id yet, or no character of the expected
// size.
const CNetObj_Character *OwnCharacter(const CLoadClient &Client)
{
	const CSnapshot *pSnap = Client.LatestSnapshot();
	if(!pSnap || Client.LocalClientID() < 0)
		return nullptr;
	const int Index = pSnap->GetItemIndex(CSnapshot::MakeKey(NETOBJTYPE_CHARACTER, Client.LocalClientID()));
	if(Index < 0 || pSnap->GetItemSize(Index) != NETOBJ_CHARACTER_CLIENT_SIZE)
		return nullptr;
	// the client form starts at m_Tick, behind the server's own leading fields
	return reinterpret_cast<const CNetObj_Character *>(pSnap->GetItem(Index)->Data() - NETOBJ_CORE_EXTENSION_INTS);
}

} // namespace

TEST(LoadClient, BotsJoinMoveAndEverySnapshotChecksOut)
{
	integration::CServerProcess Server;
	Server.UseShippedMap("blockhill");
	ASSERT_TRUE(Server.Start({"sv_map blockhill", "sv_max_clients 16", "sv_max_clients_per_ip 16"}));

	NetAddr Addr;
	ASSERT_EQ(net_addr_parse(&Addr, ("127.0.0.1:" + std::to_string(Server.Port())).c_str()), 0);
	std::vector<CLoadClient> vClients(4);
	for(size_t i = 0; i < vClients.size(); i++)
		ASSERT_TRUE(vClients[i].Start(Addr, ("bot" + std::to_string(i)).c_str()));

	// Being in game is not enough: the character must also have arrived in a snapshot, because the
	// start positions are read below without a null check.
	auto AllIn = [&]() {
		for(const CLoadClient &C : vClients)
			if(C.State() != CLoadClient::STATE_INGAME || !OwnCharacter(C))
				return false;
		return true;
	};
	ASSERT_TRUE(PumpUntil(vClients, AllIn, 15000));
	for(const CLoadClient &C : vClients)
		EXPECT_TRUE(C.MapCrcOk());

	// Everyone runs right and jumps now and then; the characters the
	// server sends back must move.
	std::vector<int> vStartX;
	for(const CLoadClient &C : vClients)
		vStartX.push_back(OwnCharacter(C)->m_X);
	CNetObj_PlayerInput Input;
	mem_zero(&Input, sizeof(Input));
	Input.m_Direction = 1;
	Input.m_TargetX = 100;
	int64_t LastInput = 0;
	int Step = 0;
	const auto Start = Clock::now();
	PumpUntil(
		vClients, [&]() { return Clock::now() - Start > std::chrono::seconds(3); }, 5000, [&](CLoadClient &C) {
			const int64_t Now = time_ticks();
			// The bots share one Input, so it changes only on the first bot's turn, at most 25
			// times a second. Step / 10 % 2 is 0 for steps 1 to 9, 1 for 10 to 19 and 0 again from
			// 20, so jump flips about every 0.4 seconds.
			if(&C == &vClients.front() && Now - LastInput > time_ticks_per_second() / 25)
			{
				LastInput = Now;
				Input.m_Jump = (++Step / 10) % 2;
			}
			C.SendInput(Input, Now);
		});

	int Moved = 0;
	for(size_t i = 0; i < vClients.size(); i++)
	{
		const CLoadClient &C = vClients[i];
		const CLoadClient::CStats &S = C.Stats();
		EXPECT_EQ(C.State(), CLoadClient::STATE_INGAME) << C.CloseReason();
		// 25 snapshots a second once inputs acknowledge them
		EXPECT_GT(S.m_Snapshots, 40);
		EXPECT_EQ(S.m_CrcFailures, 0);
		EXPECT_EQ(S.m_DeltaErrors, 0);
		EXPECT_GT(S.m_BytesIn, 0);
		EXPECT_GT(S.m_BytesOut, 0);
		EXPECT_GE(C.Latency(), 0);
		const CNetObj_Character *pChar = OwnCharacter(C);
		// A bot without a character at this moment is not counted, and one moved bot is enough,
		// since others may be stuck or back at their start position.
		if(pChar && pChar->m_X != vStartX[i])
			Moved++;
	}
	EXPECT_GT(Moved, 0);

	for(CLoadClient &C : vClients)
		C.Disconnect("done");
	EXPECT_TRUE(Server.WaitForLine("reason='done'", 5000));
	EXPECT_TRUE(Server.Stop());
}

TEST(LoadClient, WrongPasswordEndsWithTheServersReason)
{
	integration::CServerProcess Server;
	Server.UseShippedMap("blockhill");
	ASSERT_TRUE(Server.Start({"sv_map blockhill", "password letmein"}));
	NetAddr Addr;
	ASSERT_EQ(net_addr_parse(&Addr, ("127.0.0.1:" + std::to_string(Server.Port())).c_str()), 0);
	std::vector<CLoadClient> vClients(1);
	// The third argument is the password, which differs from the server's "letmein".
	ASSERT_TRUE(vClients[0].Start(Addr, "bot", "guess"));
	EXPECT_TRUE(PumpUntil(vClients, [&]() { return vClients[0].State() == CLoadClient::STATE_CLOSED; }, 10000));
	EXPECT_STREQ(vClients[0].CloseReason(), "Wrong password");
	EXPECT_TRUE(Server.Stop());
}

// Snapshot messages fed straight in, as a server would send them, to a
// client whose handshake went to a socket of the test's own.
class LoadClientSnapshots : public ::testing::Test
{
protected:
	// Gives the client a real address to send to. What arrives here is not read; replies are
	// handed to the client directly.
	NetSocket m_Peer;
	NetAddr m_PeerAddr;
	std::vector<CLoadClient> m_vClient = std::vector<CLoadClient>(1);
	CSnapshotDelta m_Delta;
	CSnapshotBuilder m_Builder;
	int m_Sequence = 0;

	void SetUp() override
	{
		NetAddr Bind;
		mem_zero(&Bind, sizeof(Bind));
		Bind.type = NET_TYPE_IPV4;
		Bind.ip[0] = 127;
		Bind.ip[3] = 1;
		m_Peer = udp_open(Bind);
		ASSERT_NE(m_Peer.type, NET_TYPE_INVALID);
		// The socket was bound to port 0, so the port the system chose has to be asked for before
		// the client can start.
		ASSERT_EQ(net_socket_local_addr(m_Peer, NET_TYPE_IPV4, &m_PeerAddr), 0);
		// Both ends of a delta must agree on the item sizes. Characters use the shorter client
		// form, the same size OwnCharacter checks for.
		for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
			m_Delta.SetStaticSize(Type, Type == NETOBJTYPE_CHARACTER ? NETOBJ_CHARACTER_CLIENT_SIZE : CNetProtocol::ObjectSize(Type));

		ASSERT_TRUE(Client().Start(m_PeerAddr, "bot"));
		// The peer socket does not answer, so the accept message is passed in by hand to bring the
		// client to the loading state.
		const unsigned char aAccept[] = {0x10, 0x00, 0x00, CTRL_CONNECTACCEPT};
		Client().HandleDatagram(aAccept, sizeof(aAccept), time_ticks());
		ASSERT_EQ(Client().State(), CLoadClient::STATE_LOADING);
	}
	void TearDown() override { udp_close(m_Peer); }

	CLoadClient &Client() { return m_vClient[0]; }

	// One non-vital chunk in one packet, as the server sends snapshots.
	void Deliver(const CPacker &Msg)
	{
		unsigned char aData[PACKER_BUFFER_SIZE];
		mem_copy(aData, Msg.Data(), Msg.Size());
		// The header is finished in the copy, because Msg is const and must stay as the caller
		// packed it.
		MsgFinishHeader(aData, Msg.Size(), true);
		unsigned char aDatagram[NET_MAX_PACKET_SIZE] = {0x00, 0x00, 0x01};
		CChunkHeader Header;
		Header.m_Flags = 0;
		Header.m_Size = Msg.Size();
		Header.m_Sequence = -1;
		// Pack returns the position behind the chunk header, so the datagram's length is that
		// offset plus the message size.
		unsigned char *pEnd = Header.Pack(aDatagram + NET_PACKET_HEADER_SIZE);
		mem_copy(pEnd, aData, Msg.Size());
		Client().HandleDatagram(aDatagram, (int)(pEnd - aDatagram) + Msg.Size(), time_ticks());
	}

	// The coded delta from Base to a snapshot with NumPickups pickups.
	std::vector<unsigned char> CodedDelta(const CSnapshot *pBase, int NumPickups, int *pCrc)
	{
		// The builder is shared by the calls of one test, so each snapshot starts from a fresh
		// Init.
		m_Builder.Init();
		for(int i = 0; i < NumPickups; i++)
		{
			auto *pPickup = static_cast<CNetObj_Pickup *>(m_Builder.NewItem(NETOBJTYPE_PICKUP, i, sizeof(CNetObj_Pickup)));
			// Pickup i keeps its id and place whatever the total: 7, 107, 207 and so on. A
			// snapshot with 4 pickups therefore adds one to a snapshot with 3.
			pPickup->m_X = 100 * i + 7;
			pPickup->m_Y = 50;
		}
		std::vector<int> vSnap(CSnapshot::MAX_TOTAL_SIZE / 4);
		m_Builder.Finish(vSnap.data());
		*pCrc = reinterpret_cast<CSnapshot *>(vSnap.data())->Crc();
		std::vector<int> vDelta(CSnapshotDelta::MAX_DELTA_SIZE / 4);
		const int Size = m_Delta.CreateDelta(pBase, reinterpret_cast<CSnapshot *>(vSnap.data()), vDelta.data());
		std::vector<unsigned char> vCoded(CVarInt::MaxCompressedSize(Size) + 1);
		// The buffer is sized for the worst case and then cut to the bytes really written, as its
		// size goes into the message.
		vCoded.resize(CVarInt::Compress(vDelta.data(), Size, vCoded.data()));
		return vCoded;
	}

	void SendSingle(int Tick, int DeltaTick, int Crc, const std::vector<unsigned char> &vCoded)
	{
		CMsgPacker Msg(SYS_SNAP_SINGLE);
		Msg.AddInt(Tick);
		// The base is sent as a distance: tick 18 on base 16 sends 2. A base of -1 stands for the
		// empty snapshot, so tick 10 sends 11.
		Msg.AddInt(Tick - DeltaTick);
		Msg.AddInt(Crc);
		Msg.AddInt((int)vCoded.size());
		Msg.AddRaw(vCoded.data(), (int)vCoded.size());
		Deliver(Msg);
	}
};

TEST_F(LoadClientSnapshots, CrcMismatchMissingBaseAndLostPartsAreCounted)
{
	int Crc;
	const std::vector<unsigned char> vFull = CodedDelta(CSnapshot::Empty(), 3, &Crc);

	SendSingle(10, -1, Crc, vFull);
	EXPECT_EQ(Client().Stats().m_Snapshots, 1);
	EXPECT_EQ(Client().State(), CLoadClient::STATE_INGAME);
	EXPECT_EQ(Client().LatestTick(), 10);

	// The data is the same as before and only the checksum is off by one, so nothing else can
	// cause the failure.
	SendSingle(12, -1, Crc + 1, vFull);
	EXPECT_EQ(Client().Stats().m_CrcFailures, 1);
	EXPECT_EQ(Client().LatestTick(), 10); // a failed snapshot is no base

	SendSingle(14, 11, Crc, vFull); // tick 11 was never received
	EXPECT_EQ(Client().Stats().m_DeltaErrors, 1);

	// an empty delta repeats its base
	CMsgPacker Empty(SYS_SNAP_EMPTY);
	Empty.AddInt(16);
	Empty.AddInt(16 - 10);
	Deliver(Empty);
	EXPECT_EQ(Client().Stats().m_Snapshots, 2);
	ASSERT_NE(Client().LatestSnapshot(), nullptr);
	EXPECT_EQ(Client().LatestSnapshot()->Crc(), Crc);

	// a delta against tick 16: one more pickup
	int Crc4;
	// The base is the client's own latest snapshot, the one from tick 16, so the delta fits what
	// the client holds.
	const std::vector<unsigned char> vMore = CodedDelta(Client().LatestSnapshot(), 4, &Crc4);
	SendSingle(18, 16, Crc4, vMore);
	EXPECT_EQ(Client().Stats().m_Snapshots, 3);
	EXPECT_EQ(Client().LatestSnapshot()->ItemCount(), 4);
	// The counters add up over the test, so staying at 1 shows that the last delta caused no new
	// failure.
	EXPECT_EQ(Client().Stats().m_CrcFailures, 1);
	EXPECT_EQ(Client().Stats().m_DeltaErrors, 1);
}

TEST_F(LoadClientSnapshots, PartsAreJoinedAndAnIncompleteSnapshotIsALoss)
{
	int Crc;
	// enough pickups for a delta of several 900-byte parts
	const std::vector<unsigned char> vCoded = CodedDelta(CSnapshot::Empty(), 200, &Crc);
	// Rounds up: with 900-byte parts, 2000 bytes need 3 parts, the last of them holding 200 bytes.
	const int NumParts = ((int)vCoded.size() + SNAPSHOT_PART_SIZE - 1) / SNAPSHOT_PART_SIZE;
	ASSERT_GE(NumParts, 2);
	auto SendPart = [&](int Tick, int Part) {
		const int Offset = Part * SNAPSHOT_PART_SIZE;
		const int Size = std::min<int>(SNAPSHOT_PART_SIZE, (int)vCoded.size() - Offset);
		CMsgPacker Msg(SYS_SNAP);
		Msg.AddInt(Tick);
		Msg.AddInt(Tick + 1); // against the empty snapshot
		Msg.AddInt(NumParts);
		Msg.AddInt(Part);
		Msg.AddInt(Crc);
		Msg.AddInt(Size);
		Msg.AddRaw(&vCoded[Offset], Size);
		Deliver(Msg);
	};

	// all parts but the first of tick 20, then tick 22 in reverse order
	for(int Part = 1; Part < NumParts; Part++)
		SendPart(20, Part);
	EXPECT_EQ(Client().Stats().m_Snapshots, 0);
	// Sending the last part first shows that parts are placed by their number and not by arrival.
	for(int Part = NumParts - 1; Part >= 0; Part--)
		SendPart(22, Part);
	EXPECT_EQ(Client().Stats().m_Snapshots, 1);
	// The one error is tick 20, given up without its first part when tick 22 came in.
	EXPECT_EQ(Client().Stats().m_DeltaErrors, 1);
	EXPECT_EQ(Client().Stats().m_CrcFailures, 0);
	ASSERT_NE(Client().LatestSnapshot(), nullptr);
	EXPECT_EQ(Client().LatestSnapshot()->ItemCount(), 200);
}

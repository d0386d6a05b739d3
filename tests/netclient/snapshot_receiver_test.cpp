// The client's snapshot reassembly: parts joined in any order and refused
// when their fields cannot be, bases kept and given up oldest first, and
// deltas rebuilt on the base they name.
#include <gtest/gtest.h>

#include <engine/shared/compression.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <game/protocol.h>
#include <netclient/snapshot_parts.h>
#include <netclient/snapshot_receiver.h>
#include <netclient/snapshot_store.h>

#include <numeric>
#include <vector>

namespace {

std::vector<unsigned char> Pattern(int Size)
{
	std::vector<unsigned char> v((size_t)Size);
	std::iota(v.begin(), v.end(), (unsigned char)7);
	return v;
}

// A snapshot of NumPickups pickups whose coordinates start at Seed.
std::vector<int> Pickups(int NumPickups, int Seed)
{
	CSnapshotBuilder Builder;
	Builder.Init();
	for(int i = 0; i < NumPickups; i++)
	{
		auto *pPickup = static_cast<CNetObj_Pickup *>(Builder.NewItem(NETOBJTYPE_PICKUP, i, sizeof(CNetObj_Pickup)));
		pPickup->m_X = Seed + 10 * i;
		pPickup->m_Y = Seed;
	}
	std::vector<int> vSnap(CSnapshot::MAX_TOTAL_SIZE / 4);
	vSnap.resize(Builder.Finish(vSnap.data()) / 4);
	return vSnap;
}

const CSnapshot *AsSnap(const std::vector<int> &v) { return reinterpret_cast<const CSnapshot *>(v.data()); }

} // namespace

TEST(SnapshotParts, JoinsPartsInAnyOrderAndRefusesFieldsThatDoNotFit)
{
	CSnapshotParts Parts;
	const std::vector<unsigned char> Data = Pattern(2 * SNAPSHOT_PART_SIZE + 100);
	auto Add = [&](int Tick, int Part) {
		const int Size = Part < 2 ? SNAPSHOT_PART_SIZE : 100;
		return Parts.Add(Tick, 3, Part, &Data[(size_t)Part * SNAPSHOT_PART_SIZE], Size);
	};
	EXPECT_EQ(Add(10, 2), CSnapshotParts::ADD_PENDING);
	EXPECT_EQ(Add(10, 0), CSnapshotParts::ADD_PENDING);

	// none of these changes what is being collected
	struct
	{
		int m_Tick, m_NumParts, m_Part, m_Size;
	} aBad[] = {
		{-1, 3, 1, 10}, // no tick
		{10, 0, 0, 10}, // no parts
		{10, CSnapshotParts::MAX_PARTS + 1, 1, 10}, // more than a snapshot needs
		{10, 3, 3, 10}, // index past the count
		{10, 3, -1, 10},
		{10, 3, 1, -1}, // negative size
		{10, 3, 1, SNAPSHOT_PART_SIZE + 1}, // larger than a part
	};
	for(const auto &Bad : aBad)
		EXPECT_EQ(Parts.Add(Bad.m_Tick, Bad.m_NumParts, Bad.m_Part, Data.data(), Bad.m_Size), CSnapshotParts::ADD_MALFORMED)
			<< Bad.m_Tick << " " << Bad.m_NumParts << " " << Bad.m_Part << " " << Bad.m_Size;
	EXPECT_EQ(Parts.Tick(), 10);

	ASSERT_EQ(Add(10, 1), CSnapshotParts::ADD_COMPLETE);
	ASSERT_EQ(Parts.Size(), (int)Data.size());
	EXPECT_EQ(std::vector<unsigned char>(Parts.Data(), Parts.Data() + Parts.Size()), Data);
	EXPECT_EQ(Parts.Tick(), -1);

	// a part of another tick starts over: tick 12's parts alone do not complete tick 14
	EXPECT_EQ(Add(12, 0), CSnapshotParts::ADD_PENDING);
	EXPECT_EQ(Add(14, 1), CSnapshotParts::ADD_PENDING);
	EXPECT_EQ(Add(14, 2), CSnapshotParts::ADD_PENDING);
	EXPECT_EQ(Parts.Tick(), 14);

	// short parts (a demo may hold them) are joined without gaps
	EXPECT_EQ(Parts.Add(16, 3, 2, &Data[150], 20), CSnapshotParts::ADD_PENDING);
	EXPECT_EQ(Parts.Add(16, 3, 0, &Data[0], 100), CSnapshotParts::ADD_PENDING);
	ASSERT_EQ(Parts.Add(16, 3, 1, &Data[100], 50), CSnapshotParts::ADD_COMPLETE);
	EXPECT_EQ(std::vector<unsigned char>(Parts.Data(), Parts.Data() + Parts.Size()), std::vector<unsigned char>(Data.begin(), Data.begin() + 170));
}

TEST(SnapshotStore, GivesUpTheOldestTickAndKeepsABaseThatMovesIntoItsOwnSlot)
{
	CSnapshotStore Store(3);
	const std::vector<int> A = Pickups(1, 100), B = Pickups(2, 200), C = Pickups(3, 300), D = Pickups(4, 400);
	Store.Store(20, AsSnap(B));
	Store.Store(10, AsSnap(A)); // a late, older tick
	Store.Store(30, AsSnap(C));
	Store.Store(40, AsSnap(D)); // full: tick 10 makes room
	EXPECT_EQ(Store.Find(10), nullptr);
	ASSERT_NE(Store.Find(20), nullptr);
	EXPECT_EQ(Store.Find(20)->Crc(), AsSnap(B)->Crc());
	EXPECT_EQ(Store.Find(40)->ItemCount(), 4);
	EXPECT_EQ(Store.Find(-1), nullptr);

	// an empty delta against the oldest base stores that base again while
	// its own slot is the one that makes room
	const CSnapshot *pOldest = Store.Find(20);
	const CSnapshot *pStored = Store.Store(50, pOldest);
	EXPECT_EQ(Store.Find(20), nullptr);
	ASSERT_EQ(Store.Find(50), pStored);
	EXPECT_EQ(pStored->Crc(), AsSnap(B)->Crc());
	EXPECT_EQ(pStored->ItemCount(), 2);

	Store.Clear();
	EXPECT_EQ(Store.Find(50), nullptr);
}

TEST(SnapshotReceiver, RebuildsOnTheNamedBaseAndSaysWhyItCannot)
{
	CSnapshotReceiver Receiver(4);
	CSnapshotDelta Delta;
	for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
		Delta.SetStaticSize(Type, Type == NETOBJTYPE_CHARACTER ? NETOBJ_CHARACTER_CLIENT_SIZE : CNetProtocol::ObjectSize(Type));
	auto Coded = [&](const CSnapshot *pFrom, const std::vector<int> &To) {
		std::vector<int> vDelta(CSnapshotDelta::MAX_DELTA_SIZE / 4);
		const int Size = Delta.CreateDelta(pFrom, AsSnap(To), vDelta.data());
		std::vector<unsigned char> vCoded(CVarInt::MaxCompressedSize(Size) + 1);
		vCoded.resize(CVarInt::Compress(vDelta.data(), Size, vCoded.data()));
		return vCoded;
	};
	auto Single = [](int Tick, int DeltaTick, int Crc, const std::vector<unsigned char> &vCoded) {
		return CSnapshotMessage{SYS_SNAP_SINGLE, Tick, DeltaTick, 1, 0, (int)vCoded.size(), Crc, vCoded.data()};
	};

	const std::vector<int> First = Pickups(3, 10), Second = Pickups(5, 20);
	const std::vector<unsigned char> vFirst = Coded(CSnapshot::Empty(), First);
	EXPECT_EQ(Receiver.Add(Single(8, -1, AsSnap(First)->Crc(), vFirst)), CSnapshotReceiver::RESULT_STORED);
	EXPECT_EQ(Receiver.LatestTick(), 8);

	const std::vector<unsigned char> vSecond = Coded(AsSnap(First), Second);
	EXPECT_EQ(Receiver.Add(Single(10, 7, AsSnap(Second)->Crc(), vSecond)), CSnapshotReceiver::RESULT_NO_BASE);
	EXPECT_EQ(Receiver.Add(Single(10, 8, AsSnap(Second)->Crc() + 1, vSecond)), CSnapshotReceiver::RESULT_CRC);
	EXPECT_EQ(Receiver.LatestTick(), 8); // what failed is no base
	const std::vector<unsigned char> vCut(vSecond.begin(), vSecond.begin() + vSecond.size() / 2);
	EXPECT_EQ(Receiver.Add(Single(10, 8, AsSnap(Second)->Crc(), vCut)), CSnapshotReceiver::RESULT_BAD_DELTA);
	EXPECT_EQ(Receiver.Add(Single(10, 8, AsSnap(Second)->Crc(), vSecond)), CSnapshotReceiver::RESULT_STORED);
	ASSERT_NE(Receiver.Latest(), nullptr);
	EXPECT_EQ(Receiver.Latest()->ItemCount(), 5);

	// an empty one repeats its base; a new map forgets everything
	const CSnapshotMessage Empty{SYS_SNAP_EMPTY, 12, 10, 1, 0, 0, 0, nullptr};
	EXPECT_EQ(Receiver.Add(Empty), CSnapshotReceiver::RESULT_STORED);
	EXPECT_EQ(Receiver.Latest()->Crc(), AsSnap(Second)->Crc());
	Receiver.Clear();
	EXPECT_EQ(Receiver.Latest(), nullptr);
	EXPECT_EQ(Receiver.Add(Empty), CSnapshotReceiver::RESULT_NO_BASE);

	// parts: an unfinished snapshot given up for a newer tick is reported
	const std::vector<unsigned char> vPart = Pattern(SNAPSHOT_PART_SIZE);
	bool Lost = true;
	EXPECT_EQ(Receiver.Add(CSnapshotMessage{SYS_SNAP, 14, -1, 2, 0, SNAPSHOT_PART_SIZE, 0, vPart.data()}, &Lost), CSnapshotReceiver::RESULT_PENDING);
	EXPECT_FALSE(Lost);
	EXPECT_EQ(Receiver.Add(CSnapshotMessage{SYS_SNAP, 16, -1, 2, 0, SNAPSHOT_PART_SIZE, 0, vPart.data()}, &Lost), CSnapshotReceiver::RESULT_PENDING);
	EXPECT_TRUE(Lost);
	EXPECT_EQ(Receiver.Add(CSnapshotMessage{SYS_SNAP, 16, -1, 2, 5, 10, 0, vPart.data()}, &Lost), CSnapshotReceiver::RESULT_MALFORMED);
}

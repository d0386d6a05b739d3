/*
 * Builds flat snapshots from plain lists of items and checks that what the engine makes of them
 * reads back as the same lists. Item lists go through a builder into an exact-size block. Pairs of
 * such blocks are turned into a delta, which is compared with a hand-written layout or a slow
 * search, or applied to the old block again. The storage tests put the same blocks under ticks,
 * look them up, purge them, and watch the allocation counters. Sizes passed to the engine are in
 * bytes while the lists hold ints, hence the factors of 4 throughout.
 */
#include <base/system.h>
#include <engine/shared/compression.h>
#include <engine/shared/snapshot.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <engine/shared/snapshot_storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// One item in plain form, used both as input and as expected result. Equality covers type, id and
// data, so comparing two lists also compares their order.
struct CTestItem
{
	int m_Type;
	int m_ID;
	std::vector<int> m_Data;

	int Key() const { return CSnapshot::MakeKey(m_Type, m_ID); }
	bool operator==(const CTestItem &Other) const { return m_Type == Other.m_Type && m_ID == Other.m_ID && m_Data == Other.m_Data; }
};

// A flat snapshot in a heap block of exactly its size, so that the address
// sanitizer catches any read past it.
class CTestSnap
{
public:
	explicit CTestSnap(const std::vector<CTestItem> &Items)
	{
		// One builder serves all snapshots made this way, so Init has to come first: without it
		// the items of the previous snapshot would still be counted.
		static CSnapshotBuilder s_Builder;
		s_Builder.Init();
		for(const CTestItem &Item : Items)
		{
			int *pData = static_cast<int *>(s_Builder.NewItem(Item.m_Type, Item.m_ID, (int)Item.m_Data.size() * 4));
			EXPECT_NE(pData, nullptr);
			// A refused item fails the expectation but does not stop the constructor, so the copy
			// must be skipped to avoid writing through null.
			if(pData)
				std::copy(Item.m_Data.begin(), Item.m_Data.end(), pData);
		}
		// The final size is known only after Finish, so it writes into a buffer of the largest
		// allowed size and the used part is then copied out.
		std::vector<int> Full(CSnapshot::MAX_TOTAL_SIZE / 4);
		const int Size = s_Builder.Finish(Full.data());
		m_Data.assign(Full.begin(), Full.begin() + Size / 4);
	}
	// Copies Size bytes out of a snapshot owned by someone else, such as the storage or the unpack
	// buffer, so the result stays valid when that memory is reused. Size must be a multiple of 4.
	explicit CTestSnap(const void *pData, int Size) :
		m_Data(static_cast<const int *>(pData), static_cast<const int *>(pData) + Size / 4) {}

	const CSnapshot *Snap() const { return reinterpret_cast<const CSnapshot *>(m_Data.data()); }
	int Size() const { return (int)m_Data.size() * 4; }

	// Reads the items back through the accessors in stored order, without sorting, so a comparison
	// with the input list also proves the order was kept.
	std::vector<CTestItem> Items() const
	{
		std::vector<CTestItem> Result;
		for(int i = 0; i < Snap()->ItemCount(); i++)
		{
			const CSnapshotItem *pItem = Snap()->GetItem(i);
			const int NumInts = Snap()->GetItemSize(i) / 4;
			Result.push_back({pItem->Type(), pItem->ID(), std::vector<int>(pItem->Data(), pItem->Data() + NumInts)});
		}
		return Result;
	}

private:
	std::vector<int> m_Data;
};

// Googletest builds a new fixture for each test, so static sizes set on the delta object in one
// test do not carry over into the next.
class SnapshotDelta : public testing::Test
{
protected:
	std::unique_ptr<CSnapshotDelta> m_pDelta = std::make_unique<CSnapshotDelta>();
	std::vector<int> m_DeltaBuf = std::vector<int>(CSnapshotDelta::MAX_DELTA_SIZE / 4);
	std::vector<int> m_OutBuf = std::vector<int>(CSnapshot::MAX_TOTAL_SIZE / 4);

	// Returns the delta cut to its real length. Equal snapshots give size 0 and so an empty
	// vector, not a header of three zeros.
	std::vector<int> Create(const CTestSnap &From, const CTestSnap &To)
	{
		// the sum made on the way is the target's checksum, whatever the delta
		int Crc = To.Snap()->Crc() + 1;
		// Crc goes in one off from the right value, so the check below passes only if the call
		// really wrote the checksum.
		const int Size = m_pDelta->CreateDelta(From.Snap(), To.Snap(), m_DeltaBuf.data(), &Crc);
		EXPECT_EQ(Crc, To.Snap()->Crc());
		return std::vector<int>(m_DeltaBuf.begin(), m_DeltaBuf.begin() + Size / 4);
	}
	// Applies the delta from an exact-size copy; the result or the error code.
	int Unpack(const CTestSnap &From, const std::vector<int> &Delta, std::vector<CTestItem> *pItems = nullptr)
	{
		std::vector<int> Exact(Delta);
		const int Result = m_pDelta->UnpackDelta(From.Snap(), reinterpret_cast<CSnapshot *>(m_OutBuf.data()), Exact.data(), (int)Exact.size() * 4);
		// On an error code the output buffer is not looked at and *pItems keeps its former
		// content, so callers check the result before they use the items.
		if(Result >= 0 && pItems)
		{
			EXPECT_EQ(Result, reinterpret_cast<CSnapshot *>(m_OutBuf.data())->TotalSize());
			*pItems = CTestSnap(m_OutBuf.data(), Result).Items();
		}
		return Result;
	}
};

} // namespace

TEST(Snapshot, BuilderLaysOutItemsAndAccessorsFindThem)
{
	const std::vector<CTestItem> Items = {{3, 7, {1, 2, 3}}, {0, 0, {}}, {63, 65535, {-5}}};
	CTestSnap Snap(Items);
	const CSnapshot *pSnap = Snap.Snap();
	EXPECT_EQ(pSnap->ItemCount(), 3);
	// An item costs 4 bytes of key plus its data, so the three take 16 + 4 + 8 = 28 bytes; the
	// item without data still takes its key.
	EXPECT_EQ(pSnap->DataSize(), (4 + 12) + 4 + (4 + 4));
	// The header is two ints and there is one offset int per item: 8 + 12 + 28 = 48 bytes in
	// total.
	EXPECT_EQ(pSnap->TotalSize(), 8 + 3 * 4 + pSnap->DataSize());
	EXPECT_EQ(Snap.Size(), pSnap->TotalSize());
	EXPECT_EQ(Snap.Items(), Items);
	// The type sits above the 16 bits of the id: 63 * 65536 + 65535 = 0x3FFFFF.
	EXPECT_EQ(pSnap->GetItem(2)->Key(), (int)0x003FFFFF);
	EXPECT_EQ(pSnap->GetItemIndex(CSnapshot::MakeKey(63, 65535)), 2);
	EXPECT_EQ(pSnap->GetItemIndex(CSnapshot::MakeKey(0, 0)), 1);
	// Type 3 exists with id 7 but not with id 8, so a match on the type alone would show up here.
	EXPECT_EQ(pSnap->GetItemIndex(CSnapshot::MakeKey(3, 8)), -1);

	EXPECT_EQ(CSnapshot::Empty()->ItemCount(), 0);
	EXPECT_EQ(CSnapshot::Empty()->TotalSize(), 8);
}

TEST(Snapshot, SoundnessOfOutsideBytes)
{
	// header (data size, item count), offsets, then key + data per item
	struct CCase
	{
		// Names the failing row in the output, since the rows share one expectation.
		const char *m_pName;
		std::vector<int> m_Ints;
		bool m_Sound;
	};
	// The good row adds up as follows: 8 bytes of header, 8 of offsets and two items of key plus
	// one int, 8 + 8 + 16 = 32 bytes or 8 ints. The bad rows break one rule at a time; an offset
	// of 16, for instance, equals the data size and leaves no room for a key.
	const int Key = CSnapshot::MakeKey(5, 9);
	const CCase aCases[] = {
		{"two items", {16, 2, 0, 8, Key, 1, Key + 1, 2}, true},
		{"no items", {0, 0}, true},
		{"negative key", {8, 1, 0, -1, 1}, false},
		{"first offset not zero", {16, 2, 4, 8, Key, 1, Key + 1, 2}, false},
		{"offsets out of order", {16, 2, 0, -4, Key, 1, Key + 1, 2}, false},
		{"offset beyond the data", {16, 2, 0, 16, Key, 1, Key + 1, 2}, false},
		{"size disagrees with the header", {16, 2, 0, 8, Key, 1, Key + 1}, false},
		{"negative item count", {0, -1}, false},
	};
	for(const CCase &Case : aCases)
		EXPECT_EQ(CSnapshot::IsSound(Case.m_Ints.data(), (int)Case.m_Ints.size() * 4), Case.m_Sound) << Case.m_pName;
	// Four bytes hold the data size but not the item count, so the length has to be checked before
	// the header is read.
	EXPECT_FALSE(CSnapshot::IsSound(aCases[0].m_Ints.data(), 4)) << "shorter than a header";
	// what the builder made is sound
	CTestSnap Snap({{3, 7, {1, 2, 3}}, {63, 65535, {-5}}});
	EXPECT_TRUE(CSnapshot::IsSound(Snap.Snap(), Snap.Size()));
}

TEST(Snapshot, BuilderHandsOutZeroedStorageAndFindsItemsByKey)
{
	auto pBuilder = std::make_unique<CSnapshotBuilder>();
	int *pFirst = static_cast<int *>(pBuilder->NewItem(1, 1, 8));
	ASSERT_NE(pFirst, nullptr);
	// Dirties the storage with nonzero values; otherwise the zeros expected further down could
	// simply be memory nobody had touched.
	pFirst[0] = pFirst[1] = -1;
	pBuilder->Init();
	// the same storage again after Init: must be cleared
	int *pAgain = static_cast<int *>(pBuilder->NewItem(2, 2, 8));
	ASSERT_NE(pAgain, nullptr);
	EXPECT_EQ(pAgain[0], 0);
	EXPECT_EQ(pAgain[1], 0);
	// The lookup returns the very pointer NewItem gave out, so an item can be filled in later by
	// key. The key from before Init must no longer be found.
	EXPECT_EQ(pBuilder->GetItemData(CSnapshot::MakeKey(2, 2)), pAgain);
	EXPECT_EQ(pBuilder->GetItemData(CSnapshot::MakeKey(1, 1)), nullptr);
}

TEST(Snapshot, BuilderRefusesItemsBeyondItsLimits)
{
	auto pBuilder = std::make_unique<CSnapshotBuilder>();
	// Items without data cost 4 bytes each, 4092 for all 1023, so the count limit is reached long
	// before the byte limit.
	for(int i = 0; i < CSnapshot::MAX_ITEMS - 1; i++)
		ASSERT_NE(pBuilder->NewItem(1, i, 0), nullptr) << i;
	// Id 2000 has not been used yet, so the refusal comes from the count and not from a repeated
	// key.
	EXPECT_EQ(pBuilder->NewItem(1, 2000, 0), nullptr); // the 1024th
	EXPECT_EQ(pBuilder->ItemCount(), CSnapshot::MAX_ITEMS - 1);

	// data: key plus data must stay below 65536 bytes
	const struct
	{
		int m_First;
		int m_Second;
		bool m_SecondFits;
	} aCases[] = {
		{SNAPSHOT_MAX_SIZE - 8, 0, false}, // 65532 bytes; another key would reach 65536
		{SNAPSHOT_MAX_SIZE - 16, 4, true}, // 65524 + 8 = 65532
		{SNAPSHOT_MAX_SIZE - 16, 8, false}, // 65524 + 12 = 65536
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_First);
		pBuilder->Init();
		ASSERT_NE(pBuilder->NewItem(1, 0, Case.m_First), nullptr);
		EXPECT_EQ(pBuilder->NewItem(1, 1, Case.m_Second) != nullptr, Case.m_SecondFits);
		EXPECT_LT(pBuilder->DataSize(), SNAPSHOT_MAX_SIZE);
	}
	pBuilder->Init();
	// 65532 bytes of data plus a 4-byte key make 65536, one step too many even for an empty
	// builder.
	EXPECT_EQ(pBuilder->NewItem(1, 0, SNAPSHOT_MAX_SIZE - 4), nullptr);
	// INT_MAX - 3 is a multiple of 4, and adding the 4-byte key to it would overflow an int. The
	// size must be refused without relying on that sum.
	EXPECT_EQ(pBuilder->NewItem(1, 0, INT_MAX - 3), nullptr);
	// A refused item leaves no trace: the count is still zero after both attempts.
	EXPECT_EQ(pBuilder->ItemCount(), 0);
}

TEST(Snapshot, CrcSumsDataWithoutKeysAndWraps)
{
	// 1 + 2 + 3 = 6: neither the keys nor the order of the items enter the sum.
	EXPECT_EQ(CTestSnap({{1, 0, {1, 2}}, {2, 5, {3}}}).Snap()->Crc(), 6);
	// INT_MAX + 1 wraps to INT_MIN, so the sum has to be made in unsigned arithmetic, signed
	// overflow being undefined.
	EXPECT_EQ(CTestSnap({{1, 0, {INT_MAX}}, {1, 1, {1}}}).Snap()->Crc(), INT_MIN);
	EXPECT_EQ(CTestSnap({{9, 9, {}}}).Snap()->Crc(), 0);
	EXPECT_EQ(CSnapshot::Empty()->Crc(), 0);
}

TEST_F(SnapshotDelta, IdenticalSnapshotsGiveNoDelta)
{
	CTestSnap A({{1, 0, {1, 2}}, {4, 3, {}}});
	EXPECT_EQ(m_pDelta->CreateDelta(A.Snap(), A.Snap(), m_DeltaBuf.data()), 0);
	EXPECT_EQ(m_pDelta->CreateDelta(CSnapshot::Empty(), CSnapshot::Empty(), m_DeltaBuf.data()), 0);
	const CSnapshotDeltaData *pEmpty = m_pDelta->EmptyDelta();
	// Or-ing the three counts gives zero only if all of them are zero, so one expectation covers
	// the whole header.
	EXPECT_EQ(pEmpty->m_NumDeletedItems | pEmpty->m_NumUpdateItems | pEmpty->m_NumTempItems, 0);
}

TEST_F(SnapshotDelta, LayoutOfNewChangedAndDeletedItems)
{
	// Sizes are set in bytes: 12 stands for the three ints of the type 2 items below.
	m_pDelta->SetStaticSize(2, 12);
	CTestSnap Empty({});

	// a new item without static size: header, type, id, size in ints, data
	EXPECT_EQ(Create(Empty, CTestSnap({{5, 9, {10, 20, 30}}})), (std::vector<int>{0, 1, 0, 5, 9, 3, 10, 20, 30}));
	// with a static size the size field is absent
	EXPECT_EQ(Create(Empty, CTestSnap({{2, 9, {10, 20, 30}}})), (std::vector<int>{0, 1, 0, 2, 9, 10, 20, 30}));

	// unchanged items leave no entry, changed ones carry new minus old with
	// wrap-around, vanished keys are listed once in the old order
	CTestSnap From({{2, 1, {1, 1, 1}}, {5, 1, {7}}, {2, 2, {5, 5, 5}}, {5, 2, {INT_MAX}}, {6, 0, {}}});
	// Item (2, 2) is unchanged and drops out. Item (2, 1) goes from {1, 1, 1} to {1, 4, 0} and is
	// sent as {0, 3, -1}. Item (7, 3) has no old version and is sent with its plain value 8.
	// Updates follow the order of the new snapshot, deletions that of the old one.
	CTestSnap To({{5, 2, {INT_MIN}}, {2, 2, {5, 5, 5}}, {2, 1, {1, 4, 0}}, {7, 3, {8}}});
	const std::vector<int> Expected = {
		2, 3, 0,
		CSnapshot::MakeKey(5, 1), CSnapshot::MakeKey(6, 0),
		5, 2, 1, 1, // INT_MIN - INT_MAX wraps to 1
		2, 1, 0, 3, -1,
		7, 3, 1, 8};
	EXPECT_EQ(Create(From, To), Expected);

	// only deletions
	EXPECT_EQ(Create(From, Empty), (std::vector<int>{5, 0, 0, CSnapshot::MakeKey(2, 1), CSnapshot::MakeKey(5, 1), CSnapshot::MakeKey(2, 2), CSnapshot::MakeKey(5, 2), CSnapshot::MakeKey(6, 0)}));
}

namespace {
// Random snapshots over a few types; a key keeps its size, as in the game.
class CRandomSnaps
{
public:
	explicit CRandomSnaps(unsigned Seed) :
		m_Rng(Seed) {}

	static constexpr int NUM_TYPES = 8;
	// Counted in ints, so callers multiply by 4 for SetStaticSize. Types 1, 2 and 3 give 2, 3 and
	// 4 ints; from type 4 on the result is 0, which means the size travels with the item.
	static int StaticInts(int Type) { return Type <= 3 ? Type + 1 : 0; } // types 1-3 have a static size

	// The size depends on type and id alone, so a key has the same size in both snapshots; the
	// receiver refuses an update whose size differs from the old item. Type 5 with id 1 gives (35
	// + 3) % 6 = 2 ints, type 6 with id 0 gives none.
	static int SizeOf(int Type, int ID)
	{
		if(StaticInts(Type))
			return StaticInts(Type);
		return (Type * 7 + ID * 3) % 6; // zero-size items included
	}

	CTestItem NewItem(int Type, int ID)
	{
		CTestItem Item{Type, ID, std::vector<int>(SizeOf(Type, ID))};
		for(int &Value : Item.m_Data)
			Value = RandomValue();
		return Item;
	}

	int RandomValue()
	{
		// Zeros, small numbers (-50 to 49) and the two int limits are drawn far more often than
		// plain random bits would give them, so differences wrap around and packed values come in
		// different lengths.
		switch(m_Rng() % 4)
		{
		case 0: return 0;
		case 1: return (int)(m_Rng() % 100) - 50;
		case 2: return m_Rng() % 2 ? INT_MAX : INT_MIN;
		default: return (int)m_Rng();
		}
	}

	// Unique keys; ids are drawn from a small range so buckets collide.
	std::vector<CTestItem> Snapshot(int NumItems, int IDRange)
	{
		std::vector<CTestItem> Items;
		std::map<int, bool> Used;
		// Runs until enough unique keys are found, so NumItems must not exceed NUM_TYPES * IDRange
		// or the loop would never end.
		while((int)Items.size() < NumItems)
		{
			const int Type = 1 + (int)(m_Rng() % NUM_TYPES);
			const int ID = (int)(m_Rng() % IDRange);
			// Looking up an unseen key inserts it as false, so the test reads as "not used yet"
			// and the real mark follows below.
			if(Used[CSnapshot::MakeKey(Type, ID)])
				continue;
			Used[CSnapshot::MakeKey(Type, ID)] = true;
			Items.push_back(NewItem(Type, ID));
		}
		return Items;
	}

	// The next tick: some items go, some change, some stay, some are new,
	// and the order is shuffled.
	std::vector<CTestItem> Successor(const std::vector<CTestItem> &Old, int NumNew, int IDRange)
	{
		std::vector<CTestItem> Items;
		std::map<int, bool> Used;
		for(const CTestItem &Item : Old)
		{
			// Marked before the dice decide, so a dropped key cannot come back as a new item in
			// the same step.
			Used[Item.Key()] = true;
			// 0 and 1 drop the item, 2 to 5 redraw one of its ints, 6 to 9 keep it. A redrawn
			// value can equal the old one, so such an item may still be unchanged.
			const unsigned Dice = m_Rng() % 10;
			if(Dice < 2)
				continue;
			CTestItem Next = Item;
			if(Dice < 6 && !Next.m_Data.empty())
				Next.m_Data[m_Rng() % Next.m_Data.size()] = RandomValue();
			Items.push_back(Next);
		}
		// The number of tries is capped because the free keys may run out; the result can then
		// hold fewer than NumNew new items.
		for(int Tries = 0; NumNew > 0 && Tries < 10000; Tries++)
		{
			const int Type = 1 + (int)(m_Rng() % NUM_TYPES);
			const int ID = (int)(m_Rng() % IDRange);
			if(Used[CSnapshot::MakeKey(Type, ID)])
				continue;
			Used[CSnapshot::MakeKey(Type, ID)] = true;
			Items.push_back(NewItem(Type, ID));
			NumNew--;
		}
		std::shuffle(Items.begin(), Items.end(), m_Rng);
		return Items;
	}

	std::mt19937 m_Rng;
};
} // namespace

TEST_F(SnapshotDelta, RandomRoundTripsRebuildTheNewSnapshot)
{
	// Types without a fixed size get 0 here, which keeps their size field in the delta.
	for(int Type = 1; Type < CRandomSnaps::NUM_TYPES + 1; Type++)
		m_pDelta->SetStaticSize(Type, CRandomSnaps::StaticInts(Type) * 4);
	CRandomSnaps Random(1234);
	const struct
	{
		// The largest shape reaches at most 900 + 100 items of at most 24 bytes (key plus five
		// ints), 24000 bytes, so it stays under both the item and the byte limit.
		int m_NumItems;
		int m_NumNew;
		int m_IDRange;
	} aShapes[] = {{0, 5, 16}, {5, 0, 16}, {40, 10, 64}, {200, 30, 300}, {900, 100, 2000}};
	for(const auto &Shape : aShapes)
	{
		for(int Round = 0; Round < 20; Round++)
		{
			SCOPED_TRACE(testing::Message() << Shape.m_NumItems << " items, round " << Round);
			const std::vector<CTestItem> OldItems = Random.Snapshot(Shape.m_NumItems, Shape.m_IDRange);
			const std::vector<CTestItem> NewItems = Random.Successor(OldItems, Shape.m_NumNew, Shape.m_IDRange);
			CTestSnap Old(OldItems), New(NewItems);

			// what the receiver must end up with: the kept items in the old
			// order, then the new ones in the new order, all with the new data
			std::map<int, const CTestItem *> NewByKey;
			// The map points into NewItems, which must not change until Expected is complete.
			for(const CTestItem &Item : NewItems)
				NewByKey[Item.Key()] = &Item;
			std::vector<CTestItem> Expected;
			std::map<int, bool> InOld;
			for(const CTestItem &Item : OldItems)
			{
				InOld[Item.Key()] = true;
				if(NewByKey.count(Item.Key()))
					Expected.push_back(*NewByKey[Item.Key()]);
			}
			for(const CTestItem &Item : NewItems)
				if(!InOld.count(Item.Key()))
					Expected.push_back(Item);

			std::vector<int> Delta = Create(Old, New);
			if(Delta.empty())
			{
				// An empty delta means nothing was dropped, changed or added, so the kept items in
				// old order must be the old list itself, even if the new one was shuffled.
				EXPECT_EQ(Expected, OldItems);
				continue;
			}

			// over the wire: varint-compressed and back
			std::vector<unsigned char> Packed(CVarInt::MaxCompressedSize((int)Delta.size() * 4));
			// A packed value may take from one to several bytes, so the buffer is sized for the
			// worst case and only the returned length is passed on.
			const int PackedSize = CVarInt::Compress(Delta.data(), (int)Delta.size() * 4, Packed.data());
			std::vector<int> Received(Delta.size());
			ASSERT_EQ(CVarInt::Decompress(Packed.data(), PackedSize, Received.data(), (int)Received.size() * 4), (int)Delta.size() * 4);

			std::vector<CTestItem> Rebuilt;
			ASSERT_GE(Unpack(Old, Received, &Rebuilt), 0);
			EXPECT_EQ(Rebuilt, Expected);
			// The rebuilt items may be in another order than in New, but the checksum is a plain
			// sum and comes out the same.
			EXPECT_EQ(CTestSnap(Rebuilt).Snap()->Crc(), New.Snap()->Crc());
		}
	}
}

namespace {
// The delta as the layout describes it, by plain linear searches: the first
// base item of a key is the one diffed against, a size change sends the item
// whole, deletions go in base order.
std::vector<int> PlainDelta(const CSnapshotDelta &Delta, const CSnapshot *pFrom, const CSnapshot *pTo)
{
	// Starts with the three header counts, which are raised as entries are added. Being plain
	// searches, this gives an independent result to hold the faster delta code against.
	std::vector<int> Out = {0, 0, 0};
	for(int i = 0; i < pFrom->ItemCount(); i++)
	{
		if(pTo->GetItemIndex(pFrom->GetItem(i)->Key()) < 0)
		{
			Out.push_back(pFrom->GetItem(i)->Key());
			Out[0]++;
		}
	}
	for(int i = 0; i < pTo->ItemCount(); i++)
	{
		const CSnapshotItem *pItem = pTo->GetItem(i);
		const int NumInts = pTo->GetItemSize(i) / 4;
		int Past = pFrom->GetItemIndex(pItem->Key());
		// With another size there is nothing to subtract int by int, so the item is treated as new
		// and sent with its full values.
		if(Past >= 0 && pFrom->GetItemSize(Past) != NumInts * 4)
			Past = -1;
		std::vector<int> Data(pItem->Data(), pItem->Data() + NumInts);
		if(Past >= 0)
		{
			bool Changed = false;
			for(int k = 0; k < NumInts; k++)
			{
				// Subtracts as unsigned because the difference can leave the int range: INT_MIN -
				// INT_MAX has to wrap to 1.
				Data[k] = (int)((unsigned)Data[k] - (unsigned)pFrom->GetItem(Past)->Data()[k]);
				Changed |= Data[k] != 0;
			}
			if(!Changed)
				continue;
		}
		Out.push_back(pItem->Type());
		Out.push_back(pItem->ID());
		// A static size of 0 means none is set; then the reader needs the number of ints in front
		// of the data.
		if(!Delta.StaticSize(pItem->Type()))
			Out.push_back(NumInts);
		Out.insert(Out.end(), Data.begin(), Data.end());
		Out[1]++;
	}
	// Matches the real code, which reports size 0 for no change instead of a bare header.
	if(Out[0] == 0 && Out[1] == 0)
		Out.clear();
	return Out;
}
} // namespace

TEST_F(SnapshotDelta, DeltaEqualsThePlainSearchByteForByte)
{
	// Only odd types are registered, so type 2 has a constant size and still sends its size field,
	// while types 1 and 3 leave it out.
	for(int Type = 1; Type < CRandomSnaps::NUM_TYPES + 1; Type++)
		if(Type % 2)
			m_pDelta->SetStaticSize(Type, CRandomSnaps::StaticInts(Type) * 4);
	CRandomSnaps Random(99);
	std::mt19937 Rng(7);
	// how the next snapshot differs from its base, beyond the usual churn
	const struct
	{
		// The biggest shape can grow to 900 kept + 90 appended + 30 duplicated = 1020 items, just
		// under the limit of 1023. Larger numbers here would make the builder refuse items.
		int m_NumItems;
		int m_Swaps; // neighbours exchanged: the walk in step loses and finds its place
		int m_Duplicates; // items copied under a key already there, in either snapshot
		int m_Resized; // items whose data grows or shrinks under the same key
		bool m_Shuffle;
	} aShapes[] = {{0, 0, 0, 0, false}, {1, 0, 1, 0, false}, {30, 0, 0, 0, false}, {30, 3, 0, 0, false}, {60, 0, 6, 0, false},
		{60, 2, 4, 4, false}, {200, 10, 10, 10, false}, {200, 0, 0, 0, true}, {200, 0, 20, 5, true}, {900, 40, 30, 30, false}};
	for(const auto &Shape : aShapes)
	{
		for(int Round = 0; Round < 20; Round++)
		{
			SCOPED_TRACE(testing::Message() << Shape.m_NumItems << " items, shape " << (&Shape - aShapes) << ", round " << Round);
			std::vector<CTestItem> Old = Random.Snapshot(Shape.m_NumItems, Shape.m_NumItems + 8);
			std::vector<CTestItem> New;
			// unchanged order: items dropped, changed and appended, no shuffle
			for(const CTestItem &Item : Old)
			{
				const unsigned Dice = Rng() % 10;
				if(Dice == 0)
					continue;
				CTestItem Next = Item;
				if(Dice < 5 && !Next.m_Data.empty())
					{
					int &Value = Next.m_Data[Rng() % Next.m_Data.size()];
					// Adds 1 to 50 with wrap-around, so the value is certain to differ from the
					// old one, unlike a redrawn random value.
					Value = (int)((unsigned)Value + 1 + Rng() % 50);
				}
				New.push_back(Next);
			}
			// Ids from the first snapshot stay below 900 + 8, so ids from 1000 up cannot meet an
			// old key. Shapes under ten items append nothing.
			for(int i = 0; i < Shape.m_NumItems / 10; i++)
				New.push_back(Random.NewItem(1 + (int)(Rng() % CRandomSnaps::NUM_TYPES), 1000 + i));
			for(int i = 0; i < Shape.m_Swaps && New.size() > 1; i++)
			{
				// At is at most size - 2, which keeps At + 1 in range; the loop condition keeps
				// the divisor above zero.
				const size_t At = Rng() % (New.size() - 1);
				std::swap(New[At], New[At + 1]);
			}
			for(int i = 0; i < Shape.m_Duplicates && !Old.empty() && !New.empty(); i++)
			{
				std::vector<CTestItem> &Target = Rng() % 2 ? Old : New;
				// Taken by value, since the insert below moves elements and may reallocate the
				// vector.
				CTestItem Copy = Target[Rng() % Target.size()];
				for(int &Value : Copy.m_Data)
					Value ^= (int)(Rng() % 4);
				// The position may lie before the original, and then the copy becomes the first
				// item of its key, the one that is diffed against.
				Target.insert(Target.begin() + Rng() % (Target.size() + 1), Copy);
			}
			for(int i = 0; i < Shape.m_Resized && !New.empty(); i++)
			{
				CTestItem &Item = New[Rng() % New.size()];
				if(Item.m_Data.empty() || Rng() % 2)
					Item.m_Data.push_back((int)Rng());
				else
					Item.m_Data.pop_back();
			}
			if(Shape.m_Shuffle)
				std::shuffle(New.begin(), New.end(), Rng);

			const CTestSnap From(Old), To(New);
			EXPECT_EQ(Create(From, To), PlainDelta(*m_pDelta, From.Snap(), To.Snap()));
			// The reverse direction turns the appended items into deletions and the dropped ones
			// into new items, at no extra setup.
			EXPECT_EQ(Create(To, From), PlainDelta(*m_pDelta, To.Snap(), From.Snap()));
		}
	}
}

TEST_F(SnapshotDelta, MalformedDeltasAreRefusedWithTheirCode)
{
	m_pDelta->SetStaticSize(2, 8);
	// Gives the cases an old item with a sent size (5, 1) and one with a static size (2, 4), both
	// of two ints.
	const CTestSnap From({{5, 1, {10, 20}}, {2, 4, {1, 2}}});
	const struct
	{
		const char *m_pName;
		std::vector<int> m_Delta;
		// The code tells how far the reader got: ITEMS for bad counts, keys, types or ids, SIZE
		// for an absent size field, DATA for a size that does not fit the remaining ints or the
		// item already there.
		int m_Result;
	} aCases[] = {
		{"no header", {}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"header cut", {0, 0}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"deleted keys run past the end", {2, 0, 0, CSnapshot::MakeKey(5, 1)}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"negative deleted count", {-1, 0, 0}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"negative update count", {0, -1, 0}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"update header cut", {0, 1, 0, 5}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"second update missing", {0, 2, 0, 2, 7, 1, 1}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"type 64", {0, 1, 0, 64, 0, 0}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"negative type", {0, 1, 0, -1, 0, 0}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"id beyond 16 bits", {0, 1, 0, 5, 0x10000, 0}, CSnapshotDelta::UNPACK_ERR_ITEMS},
		{"size field missing", {0, 1, 0, 5, 2}, CSnapshotDelta::UNPACK_ERR_SIZE},
		{"negative size", {0, 1, 0, 5, 2, -1}, CSnapshotDelta::UNPACK_ERR_DATA},
		{"huge size", {0, 1, 0, 5, 2, INT_MAX, 1}, CSnapshotDelta::UNPACK_ERR_DATA},
		{"data runs past the end", {0, 1, 0, 5, 2, 3, 1, 2}, CSnapshotDelta::UNPACK_ERR_DATA},
		{"static-size data cut", {0, 1, 0, 2, 7, 1}, CSnapshotDelta::UNPACK_ERR_DATA},
		{"update of another size than the old item", {0, 1, 0, 5, 1, 3, 1, 2, 3}, CSnapshotDelta::UNPACK_ERR_DATA},
		{"new key twice with two sizes", {0, 2, 0, 5, 9, 1, 7, 5, 9, 2, 1, 2}, CSnapshotDelta::UNPACK_ERR_DATA},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		EXPECT_EQ(Unpack(From, Case.m_Delta), Case.m_Result);
	}

	// well-formed neighbours of the cases above do unpack
	std::vector<CTestItem> Items;
	EXPECT_GE(Unpack(From, {0, 0, 0}, &Items), 0);
	EXPECT_EQ(Items, From.Items());
	// Deletes (5, 1) and adds (5, 2) without data; the kept item comes first and the new one after
	// it.
	EXPECT_GE(Unpack(From, {1, 1, 0, CSnapshot::MakeKey(5, 1), 5, 2, 0}, &Items), 0);
	EXPECT_EQ(Items, (std::vector<CTestItem>{{2, 4, {1, 2}}, {5, 2, {}}}));
	// The update holds differences: 10 + 1 = 11 and 20 - 30 = -10. The item keeps its old place in
	// front.
	EXPECT_GE(Unpack(From, {0, 1, 0, 5, 1, 2, 1, -30}, &Items), 0);
	EXPECT_EQ(Items, (std::vector<CTestItem>{{5, 1, {11, -10}}, {2, 4, {1, 2}}}));
}

TEST_F(SnapshotDelta, RebuildPastTheSnapshotLimitsIsRefused)
{
	const CTestSnap From({{5, 1, {}}});
	std::vector<int> Delta = {0, CSnapshot::MAX_ITEMS - 1, 0};
	// 1023 new items on top of the one kept from the base make 1024, one more than fits.
	for(int i = 0; i < CSnapshot::MAX_ITEMS - 1; i++)
		Delta.insert(Delta.end(), {6, i, 0});
	EXPECT_EQ(Unpack(From, Delta), CSnapshotDelta::UNPACK_ERR_FULL);
	// Takes away the last update, its count and its three ints together, so that 1 + 1022 = 1023
	// items fit exactly.
	Delta[1]--;
	Delta.resize(Delta.size() - 3);
	std::vector<CTestItem> Items;
	EXPECT_GE(Unpack(From, Delta, &Items), 0);
	EXPECT_EQ((int)Items.size(), CSnapshot::MAX_ITEMS - 1);

	std::vector<int> Big = {0, 1, 0, 6, 0, SNAPSHOT_MAX_SIZE / 4};
	// All announced data is really there as zeros, so the refusal comes from the 65536-byte item
	// and not from a delta that is cut short.
	Big.resize(Big.size() + SNAPSHOT_MAX_SIZE / 4);
	EXPECT_EQ(Unpack(CTestSnap({}), Big), CSnapshotDelta::UNPACK_ERR_FULL);
}

TEST_F(SnapshotDelta, ItemThatChangedSizeIsSentWholeAndRefusedByTheReceiver)
{
	// the old item is the last one, so diffing over the new size would read
	// past the old snapshot
	const CTestSnap From({{5, 1, {3}}});
	const CTestSnap To({{5, 1, {3, 4, 5}}});
	const std::vector<int> Delta = Create(From, To);
	EXPECT_EQ(Delta, (std::vector<int>{0, 1, 0, 5, 1, 3, 3, 4, 5}));
	EXPECT_EQ(Unpack(From, Delta), CSnapshotDelta::UNPACK_ERR_DATA);
}

TEST_F(SnapshotDelta, ArbitraryDeltasNeverReadOrWriteOutside)
{
	m_pDelta->SetStaticSize(2, 8);
	m_pDelta->SetStaticSize(3, 0);
	CRandomSnaps Random(99);
	std::mt19937 Rng(7);
	for(int Round = 0; Round < 4000; Round++)
	{
		// At most 5 items with ids below 4, so the small numbers in the random delta often hit a
		// key that exists.
		const CTestSnap From(Random.Snapshot(Rng() % 6, 4));
		std::vector<int> Delta(Rng() % 24);
		// One value in eight is any int at all, the others lie between -2 and 9: small enough to
		// pass as counts, types and sizes and lead deep into the reader.
		for(int &Value : Delta)
			Value = Rng() % 8 == 0 ? (int)Rng() : (int)(Rng() % 12) - 2;
		// Half of the deltas long enough for a header get a deleted count of 0 to 2, as a random
		// first int would often end the run at once.
		if(Delta.size() >= 3 && Rng() % 2)
			Delta[0] = (int)(Rng() % 3);
		std::vector<CTestItem> Items;
		const int Result = Unpack(From, Delta, &Items);
		// The error codes are negative, with ITEMS the highest and FULL the lowest, so this
		// accepts success or a known code and nothing else.
		EXPECT_TRUE(Result >= 0 || (Result <= CSnapshotDelta::UNPACK_ERR_ITEMS && Result >= CSnapshotDelta::UNPACK_ERR_FULL)) << Result;
	}
}

TEST(SnapshotStorage, AddGetAndPurge)
{
	// Counts the live allocations before the test snapshots are made. Their vectors do not show in
	// this counter, so the differences below belong to the storage.
	const int Baseline = mem_stats()->m_ActiveAllocations;
	const CTestSnap A({{1, 0, {1}}}), B({{1, 0, {2}}, {2, 0, {}}}), C({});
	{
		CSnapshotStorage Storage;
		Storage.Add(10, 1000, A.Size(), A.Snap(), false);
		Storage.Add(20, 2000, B.Size(), B.Snap(), true);
		Storage.Add(30, 3000, C.Size(), C.Snap(), false);
		Storage.Add(30, 3500, A.Size(), A.Snap(), false);

		int64_t Tagtime = 0;
		CSnapshot *pSnap = nullptr;
		CSnapshot *pAlt = reinterpret_cast<CSnapshot *>(1);
		EXPECT_EQ(Storage.Get(20, &Tagtime, &pSnap, &pAlt), B.Size());
		EXPECT_EQ(Tagtime, 2000);
		ASSERT_NE(pSnap, nullptr);
		ASSERT_NE(pAlt, nullptr);
		// The storage must hold its own copy, and the alternative snapshot a second one, so that
		// changing one leaves the others alone.
		EXPECT_NE(pSnap, B.Snap());
		EXPECT_NE(pAlt, pSnap);
		EXPECT_EQ(CTestSnap(pSnap, B.Size()).Items(), B.Items());
		EXPECT_EQ(CTestSnap(pAlt, B.Size()).Items(), B.Items());

		EXPECT_EQ(Storage.Get(10, nullptr, &pSnap, &pAlt), A.Size());
		// pAlt still held the copy from tick 20, so null here shows that Get overwrites it when a
		// holder has no alternative.
		EXPECT_EQ(pAlt, nullptr);
		// the first holder of a tick wins
		EXPECT_EQ(Storage.Get(30, &Tagtime, nullptr, nullptr), C.Size());
		EXPECT_EQ(Tagtime, 3000);
		EXPECT_EQ(Storage.Get(15, &Tagtime, &pSnap, nullptr), -1);
		// Four holders, four allocations: the holder, its snapshot and the alternative copy share
		// one block.
		EXPECT_EQ(mem_stats()->m_ActiveAllocations, Baseline + 4);

		// The bound itself is kept: tick 10 goes, tick 20 becomes the first holder and must lose
		// its link to the freed one.
		Storage.PurgeUntil(20);
		EXPECT_EQ(Storage.Get(10, nullptr, nullptr, nullptr), -1);
		EXPECT_EQ(Storage.Get(20, nullptr, nullptr, nullptr), B.Size());
		EXPECT_EQ(Storage.First()->m_Tick, 20);
		EXPECT_EQ(Storage.First()->m_pPrev, nullptr);
		EXPECT_EQ(mem_stats()->m_ActiveAllocations, Baseline + 3);

		Storage.PurgeUntil(31);
		EXPECT_EQ(Storage.First(), nullptr);
		EXPECT_EQ(Storage.Last(), nullptr);
		EXPECT_EQ(mem_stats()->m_ActiveAllocations, Baseline);

		Storage.Add(40, 4000, A.Size(), A.Snap(), false);
		Storage.Add(50, 5000, A.Size(), A.Snap(), false);
		EXPECT_EQ(Storage.Last()->m_Tick, 50);
		Storage.PurgeAll();
		EXPECT_EQ(Storage.First(), nullptr);
		EXPECT_EQ(mem_stats()->m_ActiveAllocations, Baseline);

		// the destructor frees what is left
		Storage.Add(60, 6000, A.Size(), A.Snap(), true);
	}
	EXPECT_EQ(mem_stats()->m_ActiveAllocations, Baseline);
}

TEST(SnapshotStorage, FindGivesTheLastHolderOfATick)
{
	const CTestSnap A({{1, 0, {1}}}), B({{1, 0, {2}}});
	CSnapshotStorage Storage;
	Storage.Add(10, 1000, A.Size(), A.Snap(), false);
	Storage.Add(10, 1100, B.Size(), B.Snap(), false);
	Storage.Add(12, 1200, A.Size(), A.Snap(), false);
	ASSERT_NE(Storage.Find(10), nullptr);
	// Find gives the newest holder of a repeated tick, while Get above gives the oldest one.
	EXPECT_EQ(Storage.Find(10)->m_Tagtime, 1100);
	EXPECT_EQ(Storage.Find(12)->m_Tagtime, 1200);
	EXPECT_EQ(Storage.Find(11), nullptr);
	// This tick falls into the same slot as tick 10, so Find has to compare the tick itself and
	// not just see that the slot is taken.
	EXPECT_EQ(Storage.Find(10 + CSnapshotStorage::TICK_SLOTS), nullptr);
	EXPECT_EQ(Storage.Find(-1), nullptr);

	// ticks a slot count apart share a slot: both stay findable
	Storage.Add(10 + CSnapshotStorage::TICK_SLOTS, 1300, A.Size(), A.Snap(), false);
	EXPECT_EQ(Storage.Find(10)->m_Tagtime, 1100);
	EXPECT_EQ(Storage.Find(10 + CSnapshotStorage::TICK_SLOTS)->m_Tagtime, 1300);

	// purged ticks are gone, the rest still found
	Storage.PurgeUntil(11);
	EXPECT_EQ(Storage.Find(10), nullptr);
	EXPECT_EQ(Storage.Find(12)->m_Tagtime, 1200);
	Storage.PurgeUntil(1000);
	EXPECT_EQ(Storage.Find(10 + CSnapshotStorage::TICK_SLOTS), nullptr);
	// Tick 10 was purged before, so adding it again checks that its slot holds nothing stale.
	Storage.Add(10, 1400, A.Size(), A.Snap(), false);
	EXPECT_EQ(Storage.Find(10)->m_Tagtime, 1400);
}

TEST(SnapshotStorage, AppendedHolderTakesASnapshotBuiltInPlace)
{
	const CTestSnap A({{1, 0, {1}}});
	CSnapshotBuilder Builder;
	Builder.NewItem(3, 7, 8);
	static_cast<int *>(Builder.GetItemData(CSnapshot::MakeKey(3, 7)))[1] = 42;
	CSnapshotStorage Storage;
	Storage.KeepSpares(1);
	Storage.Add(10, 1000, A.Size(), A.Snap(), false);
	// Append needs the final size up front and returns the unfilled block of the new holder.
	// Finish then writes straight into it, which saves a copy; until then the snapshot there must
	// not be read.
	CSnapshot *pSnap = Storage.Append(12, 1200, Builder.TotalSize());
	EXPECT_EQ(Builder.Finish(pSnap), Builder.TotalSize());

	const CSnapshotStorage::CHolder *pHolder = Storage.Find(12);
	ASSERT_NE(pHolder, nullptr);
	EXPECT_EQ(pHolder->m_pSnap, pSnap);
	EXPECT_EQ(pHolder->m_pAltSnap, nullptr);
	EXPECT_EQ(pHolder->m_Tagtime, 1200);
	// Only the second int was written, so the first one still has the zero from NewItem.
	EXPECT_EQ(CTestSnap(pSnap, pHolder->m_SnapSize).Items(), (std::vector<CTestItem>{{3, 7, {0, 42}}}));
	EXPECT_EQ(Storage.Last(), pHolder);
	EXPECT_EQ(Storage.First()->m_Tick, 10);

	// the purged holder is the spare the next one reuses
	Storage.PurgeUntil(11);
	// The total counts every allocation ever made, so it also catches a free followed by a new
	// allocation, which the active count would hide.
	const int Allocations = mem_stats()->m_TotalAllocations;
	Storage.Append(14, 1400, A.Size());
	EXPECT_EQ(mem_stats()->m_TotalAllocations, Allocations);
	EXPECT_EQ(Storage.Find(14)->m_SnapSize, A.Size());
	EXPECT_EQ(Storage.Find(10), nullptr);
}

TEST(SnapshotStorage, SparesEndTheAllocationPerSnapshot)
{
	// The sizes lie far apart: 20 bytes against 8 + 8 + 1604 + 8 = 1628, so a spare from a small
	// snapshot cannot hold a big one.
	const CTestSnap Small({{1, 0, {1}}}), Big({{1, 0, std::vector<int>(400, 7)}, {2, 0, {3}}});
	const int Baseline = mem_stats()->m_ActiveAllocations;
	CSnapshotStorage Storage;
	Storage.KeepSpares(2);
	for(int Tick = 0; Tick < 4; Tick++)
		Storage.Add(Tick, Tick, Small.Size(), Small.Snap(), false);
	const int Held = mem_stats()->m_ActiveAllocations;
	EXPECT_EQ(Held, Baseline + 4);
	// one purged and one added per step, of either size: nothing more is allocated
	for(int Tick = 4; Tick < 40; Tick++)
	{
		// Leaves the three ticks before the current one, so with the new holder four are live in
		// each step.
		Storage.PurgeUntil(Tick - 3);
		const CTestSnap &Snap = Tick % 3 ? Small : Big;
		Storage.Add(Tick, Tick, Snap.Size(), Snap.Snap(), Tick % 5 == 0);
		// Four live holders and at most two spares give the bound of Held + 2, whichever sizes are
		// mixed.
		ASSERT_LE(mem_stats()->m_ActiveAllocations, Held + 2) << Tick;
		const CSnapshotStorage::CHolder *pHolder = Storage.Find(Tick);
		ASSERT_NE(pHolder, nullptr);
		EXPECT_EQ(CTestSnap(pHolder->m_pSnap, Snap.Size()).Items(), Snap.Items()) << Tick;
		if(pHolder->m_pAltSnap)
		{
			EXPECT_EQ(CTestSnap(pHolder->m_pAltSnap, Snap.Size()).Items(), Snap.Items()) << Tick;
		}
	}
	// once the spares fit, a run of one size allocates nothing at all
	for(int Tick = 40; Tick < 44; Tick++)
	{
		// After these four steps the live holders are ticks 40 to 43, all of the big size, so the
		// blocks purged from now on fit the next snapshot.
		Storage.PurgeUntil(Tick - 3);
		Storage.Add(Tick, Tick, Big.Size(), Big.Snap(), false);
	}
	const int Allocations = mem_stats()->m_TotalAllocations;
	for(int Tick = 44; Tick < 80; Tick++)
	{
		Storage.PurgeUntil(Tick - 3);
		Storage.Add(Tick, Tick, Big.Size(), Big.Snap(), false);
	}
	EXPECT_EQ(mem_stats()->m_TotalAllocations, Allocations);
	// spares beyond the count are freed; PurgeAll frees the spares too
	Storage.PurgeUntil(1000);
	// Four holders are purged at once, but two spares are the most that is kept, so two blocks
	// remain allocated.
	EXPECT_EQ(mem_stats()->m_ActiveAllocations, Baseline + 2);
	Storage.PurgeAll();
	EXPECT_EQ(mem_stats()->m_ActiveAllocations, Baseline);
}

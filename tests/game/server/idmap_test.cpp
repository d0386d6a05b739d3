#include <game/server/idmap.h>
#include <game/server/snap_id_view.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace {

struct CView
{
	int m_aMap[LEGACY_MAP_SIZE];
	float m_aDist[IDMAP_CLIENTS];

	explicit CView(int Self)
	{
		for(int &Entry : m_aMap)
			Entry = -1;
		m_aMap[0] = Self;
		for(float &Dist : m_aDist)
			Dist = IDMAP_FAR;
		m_aDist[Self] = 0.0f;
	}
	void Place(int ID, float Dist) { m_aDist[ID] = Dist; }
	int EntryOf(int ID) const
	{
		for(int i = 0; i < LEGACY_MAP_SIZE; i++)
			if(m_aMap[i] == ID)
				return i;
		return -1;
	}
	int NumMapped() const
	{
		int Num = 0;
		for(int Entry : m_aMap)
			Num += Entry != -1;
		return Num;
	}
};

} // namespace

TEST(IdMap, NearPlayersFillFreeEntriesNearestFirst)
{
	CView View(5);
	View.Place(9, 300.0f);
	View.Place(2, 100.0f);
	View.Place(40, 200.0f);
	RebuildIdMap(View.m_aMap, 5, View.m_aDist);
	EXPECT_EQ(View.m_aMap[0], 5);
	EXPECT_EQ(View.m_aMap[1], 2);
	EXPECT_EQ(View.m_aMap[2], 40);
	EXPECT_EQ(View.m_aMap[3], 9);
	EXPECT_EQ(View.NumMapped(), 4);
	EXPECT_EQ(View.m_aMap[LEGACY_PSEUDO_ID], -1);
}

TEST(IdMap, MappedPlayersKeepTheirEntryWhenTheOrderChanges)
{
	CView View(0);
	View.Place(1, 100.0f);
	View.Place(2, 200.0f);
	RebuildIdMap(View.m_aMap, 0, View.m_aDist);
	View.Place(1, 900.0f);
	View.Place(2, 50.0f);
	RebuildIdMap(View.m_aMap, 0, View.m_aDist);
	EXPECT_EQ(View.EntryOf(1), 1);
	EXPECT_EQ(View.EntryOf(2), 2);
}

TEST(IdMap, SixteenthNearestNeverGetsAnIdUntilSomebodyLeaves)
{
	CView View(0);
	for(int i = 1; i <= 16; i++)
		View.Place(i, 10.0f * i);
	for(int Round = 0; Round < 3; Round++)
		RebuildIdMap(View.m_aMap, 0, View.m_aDist);
	EXPECT_EQ(View.NumMapped(), LEGACY_VISIBLE); // itself and 14 others
	EXPECT_EQ(View.EntryOf(15), -1);
	EXPECT_EQ(View.EntryOf(16), -1);
	EXPECT_EQ(View.m_aMap[LEGACY_PSEUDO_ID], -1);

	// Player 3 dies: its entry goes at once and the next nearest takes it.
	View.Place(3, IDMAP_FAR);
	RebuildIdMap(View.m_aMap, 0, View.m_aDist);
	EXPECT_EQ(View.EntryOf(3), -1);
	EXPECT_NE(View.EntryOf(15), -1);
	EXPECT_EQ(View.EntryOf(16), -1);
}

TEST(IdMap, OnlyNearPlayersEvictTheFarthest)
{
	struct CCase
	{
		const char *m_pName;
		float m_NewcomerDist;
		bool m_Evicts;
	};
	const CCase aCases[] = {
		{"beyond the demand range", 1400.0f, false},
		{"within the demand range", 1200.0f, true},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CView View(0);
		for(int i = 1; i <= 13; i++)
			View.Place(i, 100.0f + i);
		View.Place(20, 2000.0f); // mapped, but farther than the newcomer
		RebuildIdMap(View.m_aMap, 0, View.m_aDist);
		ASSERT_EQ(View.NumMapped(), LEGACY_VISIBLE);
		ASSERT_NE(View.EntryOf(20), -1);

		View.Place(30, Case.m_NewcomerDist);
		RebuildIdMap(View.m_aMap, 0, View.m_aDist);
		EXPECT_EQ(View.EntryOf(30), -1); // never in the same update
		EXPECT_EQ(View.EntryOf(20) == -1, Case.m_Evicts);

		RebuildIdMap(View.m_aMap, 0, View.m_aDist);
		EXPECT_EQ(View.EntryOf(30) != -1, Case.m_Evicts);
		EXPECT_NE(View.EntryOf(0), -1);
	}
}

TEST(IdMap, OwnerKeepsItsEntryAmongPlayersOnTheSameSpot)
{
	CView View(40);
	for(int i = 0; i < 20; i++)
		if(i != 40)
			View.Place(i, 0.0f);
	for(int Round = 0; Round < 3; Round++)
		RebuildIdMap(View.m_aMap, 40, View.m_aDist);
	EXPECT_EQ(View.m_aMap[0], 40);
	EXPECT_EQ(View.NumMapped(), LEGACY_VISIBLE);
}

TEST(IdMap, GarbageEntriesAreDropped)
{
	CView View(0);
	View.m_aMap[3] = 99;
	View.m_aMap[4] = -7;
	View.m_aMap[LEGACY_PSEUDO_ID] = 1;
	View.Place(1, 10.0f);
	RebuildIdMap(View.m_aMap, 0, View.m_aDist);
	for(int Entry : View.m_aMap)
		EXPECT_TRUE(Entry >= -1 && Entry < IDMAP_CLIENTS);
	EXPECT_EQ(View.m_aMap[LEGACY_PSEUDO_ID], -1);
	// A player found in the pseudo entry counted as mapped: it comes back at
	// the next rebuild, in the first free entry.
	EXPECT_EQ(View.EntryOf(1), -1);
	RebuildIdMap(View.m_aMap, 0, View.m_aDist);
	EXPECT_EQ(View.EntryOf(1), 1);
	EXPECT_EQ(View.NumMapped(), 2);
}

TEST(IdMap, TranslationBothWays)
{
	int aMap[LEGACY_MAP_SIZE];
	for(int &Entry : aMap)
		Entry = -1;
	aMap[0] = 7;
	aMap[4] = 33;

	struct CCase
	{
		int m_In;
		bool m_Ok;
		int m_Out;
	};
	// Real id -> legacy id. No hooked player (-1) must never match an empty entry.
	const CCase aForward[] = {{7, true, 0}, {33, true, 4}, {8, false, 8}, {-1, false, -1}, {64, false, 64}, {-3, false, -3}};
	for(const CCase &Case : aForward)
	{
		int ID = Case.m_In;
		EXPECT_EQ(TranslateWithMap(aMap, ID), Case.m_Ok) << Case.m_In;
		EXPECT_EQ(ID, Case.m_Out) << Case.m_In;
	}
	// Legacy id -> real id.
	const CCase aReverse[] = {{0, true, 7}, {4, true, 33}, {1, false, 1}, {15, false, 15}, {16, false, 16}, {-1, false, -1}};
	for(const CCase &Case : aReverse)
	{
		int ID = Case.m_In;
		EXPECT_EQ(ReverseTranslateWithMap(aMap, ID), Case.m_Ok) << Case.m_In;
		EXPECT_EQ(ID, Case.m_Out) << Case.m_In;
	}
}

// The snapshot pass's table gives the answers of the map search, duplicates,
// holes and ids out of range included.
TEST(SnapIdView, TranslatesAsTheMap)
{
	std::vector<std::vector<int>> vMaps = {
		{5, -1, 7, 5, 63, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1}, // 5 twice: the first entry counts
		{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
		{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
		{64, 99, -7, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 40}, // junk entries match nothing
	};
	for(const std::vector<int> &vMap : vMaps)
		for(bool Extended : {false, true})
		{
			CSnapIdView View;
			View.Begin(9, Extended, vMap.data());
			EXPECT_TRUE(View.Covers(9));
			EXPECT_FALSE(View.Covers(8));
			EXPECT_FALSE(View.Covers(-1));
			for(int ID = -3; ID < 70; ID++)
			{
				int Expected = ID;
				const bool ExpectedOk = Extended || TranslateWithMap(vMap.data(), Expected);
				int Got = ID;
				EXPECT_EQ(View.Translate(Got), ExpectedOk) << ID;
				EXPECT_EQ(Got, Expected) << ID;
			}
			View.End();
			EXPECT_FALSE(View.Covers(9));
		}
}

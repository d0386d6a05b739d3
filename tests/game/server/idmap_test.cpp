#include <game/server/idmap.h>
#include <game/server/snap_id_view.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// The rebuild as first written, over pairs and a comparator: the reference
// for the one that sorts integer keys.
void RebuildIdMapLiteral(int *pMap, int Self, const float *pDist)
{
	// Drop the entries of players that are gone or dead; note where the
	// others sit.
	int aRev[IDMAP_CLIENTS];
	for(int &Rev : aRev)
		Rev = -1;
	for(int k = 0; k < LEGACY_MAP_SIZE; k++)
	{
		const int ID = pMap[k];
		if(ID < 0 || ID >= IDMAP_CLIENTS)
		{
			pMap[k] = -1;
			continue;
		}
		if(pDist[ID] > IDMAP_ABSENT)
			pMap[k] = -1;
		else
			aRev[ID] = k;
	}

	struct CPair
	{
		float m_Dist;
		int m_ID;
	};
	CPair aPairs[IDMAP_CLIENTS];
	for(int i = 0; i < IDMAP_CLIENTS; i++)
		aPairs[i] = {pDist[i], i};
	// Equal distances keep id order, so views do not flicker; the owner sorts
	// first even when others stand exactly on it.
	auto Nearer = [Self](const CPair &a, const CPair &b) {
		if(a.m_ID == Self || b.m_ID == Self)
			return a.m_ID == Self && b.m_ID != Self;
		if(a.m_Dist != b.m_Dist)
			return a.m_Dist < b.m_Dist;
		return a.m_ID < b.m_ID;
	};
	// Only the nearest LEGACY_VISIBLE need their order for the fill; the rest
	// is sorted only when somebody has to make room (no allocation either way).
	std::partial_sort(aPairs, aPairs + LEGACY_VISIBLE, aPairs + IDMAP_CLIENTS, Nearer);

	int Free = 0;
	int Demand = 0;
	for(int i = 0; i < LEGACY_VISIBLE; i++)
	{
		const CPair &Pair = aPairs[i];
		if(aRev[Pair.m_ID] != -1 || Pair.m_Dist > IDMAP_ABSENT)
			continue;
		while(Free < LEGACY_MAP_SIZE && pMap[Free] != -1)
			Free++;
		if(Free < LEGACY_VISIBLE)
		{
			pMap[Free] = Pair.m_ID;
			aRev[Pair.m_ID] = Free;
		}
		else if(Pair.m_Dist < IDMAP_DEMAND_RANGE)
			Demand++;
	}

	// Nearer players without an entry push out the farthest mapped ones; they
	// get the freed entries at the next rebuild.
	if(Demand > 0)
		std::sort(aPairs + LEGACY_VISIBLE, aPairs + IDMAP_CLIENTS, Nearer);
	for(int i = IDMAP_CLIENTS - 1; i >= LEGACY_VISIBLE && Demand > 0; i--)
	{
		const int ID = aPairs[i].m_ID;
		if(aRev[ID] != -1)
		{
			pMap[aRev[ID]] = -1;
			aRev[ID] = -1;
			Demand--;
		}
	}

	pMap[LEGACY_PSEUDO_ID] = -1;
}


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

TEST(IdMap, RebuildMatchesTheComparatorSortOnRandomViews)
{
	// distances drawn from a few values, so that ties, the owner's zero, the
	// demand range and absent players all occur; maps carry stale and bad ids
	const float aDists[] = {0.0f, -0.0f, 50.0f, 50.0f, 120.5f, 700.0f, IDMAP_DEMAND_RANGE, 1299.9f, 5000.0f, IDMAP_ABSENT, IDMAP_FAR};
	std::mt19937 Rng(16);
	for(int Round = 0; Round < 3000; Round++)
	{
		const int Self = (int)(Rng() % IDMAP_CLIENTS);
		int aMap[LEGACY_MAP_SIZE], aRef[LEGACY_MAP_SIZE];
		for(int &Entry : aMap)
		{
			const unsigned Pick = Rng() % 8;
			Entry = Pick == 0 ? -1 : Pick == 1 ? IDMAP_CLIENTS + (int)(Rng() % 3) : (int)(Rng() % IDMAP_CLIENTS);
		}
		std::copy(aMap, aMap + LEGACY_MAP_SIZE, aRef);
		// several rebuilds in a row, as ticks do, with players moving between
		float aDist[IDMAP_CLIENTS];
		for(int Step = 0; Step < 4; Step++)
		{
			const unsigned Absent = Rng() % 4; // from a full view to a sparse one
			for(float &Dist : aDist)
				Dist = Rng() % 4 < Absent ? IDMAP_FAR : aDists[Rng() % (sizeof(aDists) / sizeof(aDists[0]))];
			aDist[Self] = 0.0f;
			RebuildIdMap(aMap, Self, aDist);
			RebuildIdMapLiteral(aRef, Self, aDist);
			ASSERT_TRUE(std::equal(aMap, aMap + LEGACY_MAP_SIZE, aRef)) << "round " << Round << " step " << Step;
		}
	}
}

// Players walking about a crowded server: most rebuilds find the view
// settled (nobody crossed its edge), some must let a nearer player in or
// evict a farther one; both kinds must come out as the reference's.
TEST(IdMap, RebuildMatchesTheComparatorSortOnMovingCrowds)
{
	std::mt19937 Rng(64);
	int Settled = 0, Changed = 0;
	for(int Round = 0; Round < 40; Round++)
	{
		float aX[IDMAP_CLIENTS], aY[IDMAP_CLIENTS];
		bool aPresent[IDMAP_CLIENTS];
		for(int i = 0; i < IDMAP_CLIENTS; i++)
		{
			// on a grid of whole pixels, so that equal distances happen too
			aX[i] = (float)(Rng() % 3000);
			aY[i] = (float)(Rng() % 1200);
			aPresent[i] = Rng() % 10 != 0;
		}
		int aaMap[IDMAP_CLIENTS][LEGACY_MAP_SIZE], aaRef[IDMAP_CLIENTS][LEGACY_MAP_SIZE];
		for(int c = 0; c < IDMAP_CLIENTS; c++)
		{
			std::fill(aaMap[c], aaMap[c] + LEGACY_MAP_SIZE, -1);
			aaMap[c][0] = c;
			std::copy(aaMap[c], aaMap[c] + LEGACY_MAP_SIZE, aaRef[c]);
		}
		for(int Step = 0; Step < 30; Step++)
		{
			for(int i = 0; i < IDMAP_CLIENTS; i++)
			{
				aX[i] += (float)((int)(Rng() % 41) - 20);
				aY[i] += (float)((int)(Rng() % 21) - 10);
				if(Rng() % 50 == 0)
					aPresent[i] = !aPresent[i]; // dies or respawns
			}
			for(int c = 0; c < IDMAP_CLIENTS; c++)
			{
				float aDist[IDMAP_CLIENTS];
				for(int i = 0; i < IDMAP_CLIENTS; i++)
					aDist[i] = aPresent[i] ? std::sqrt((aX[c] - aX[i]) * (aX[c] - aX[i]) + (aY[c] - aY[i]) * (aY[c] - aY[i])) : IDMAP_FAR;
				aDist[c] = 0.0f;
				int aBefore[LEGACY_MAP_SIZE];
				std::copy(aaMap[c], aaMap[c] + LEGACY_MAP_SIZE, aBefore);
				RebuildIdMap(aaMap[c], c, aDist);
				RebuildIdMapLiteral(aaRef[c], c, aDist);
				ASSERT_TRUE(std::equal(aaMap[c], aaMap[c] + LEGACY_MAP_SIZE, aaRef[c])) << "round " << Round << " step " << Step << " client " << c;
				(std::equal(aBefore, aBefore + LEGACY_MAP_SIZE, aaMap[c]) ? Settled : Changed)++;
			}
		}
	}
	// the crowd exercised both kinds of rebuild
	EXPECT_GT(Settled, 1000);
	EXPECT_GT(Changed, 1000);
}

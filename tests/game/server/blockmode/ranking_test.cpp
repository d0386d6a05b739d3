/*
 * Tests a ranking held in memory in descending order of score, where Update adds an unknown name
 * or moves the entry of a known one. Order joins the names from best to worst, so one string
 * comparison covers the whole order. Position takes a score, not a name, and counts the entries
 * ranked above it. Two tests fill the ranking up to its limits, where new names are dropped.
 */
#include <game/server/blockmode/ranking.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

static std::string Order(const CRanking &Ranking)
{
	std::string Out;
	for(int i = 0; i < Ranking.Count(); i++)
		Out += std::string(i ? " " : "") + Ranking.NameAt(i);
	return Out;
}

TEST(Ranking, StaysSortedThroughUpdates)
{
	auto pRanking = std::make_unique<CRanking>();
	CRanking &Ranking = *pRanking;
	Ranking.Update("a", 5.0);
	Ranking.Update("b", 7.0);
	Ranking.Update("c", 6.0);
	EXPECT_EQ(Order(Ranking), "b c a");
	// A known account moves its own entry, not another with the same score.
	Ranking.Update("a", 10.0);
	EXPECT_EQ(Order(Ranking), "a b c");
	Ranking.Update("a", 1.0);
	EXPECT_EQ(Order(Ranking), "b c a");
	EXPECT_EQ(Ranking.Count(), 3);
	EXPECT_DOUBLE_EQ(Ranking.ScoreAt(2), 1.0);
}

// A moving entry does not pass an equal score, so the order among equals depends on the side each
// came from.
TEST(Ranking, EqualScoresRiseBelowAndFallAbove)
{
	auto pRanking = std::make_unique<CRanking>();
	CRanking &Ranking = *pRanking;
	Ranking.Update("x", 5.0);
	Ranking.Update("y", 5.0);
	Ranking.Update("z", 3.0);
	EXPECT_EQ(Order(Ranking), "x y z");
	// z rises to 5: it ends below the entries that already had 5.
	Ranking.Update("z", 5.0);
	EXPECT_EQ(Order(Ranking), "x y z");
	Ranking.Update("w", 9.0);
	EXPECT_EQ(Order(Ranking), "w x y z");
	// w falls to 5: it ends above them.
	Ranking.Update("w", 5.0);
	EXPECT_EQ(Order(Ranking), "w x y z");
}

TEST(Ranking, PositionSharesRanksByIntegerPart)
{
	auto pRanking = std::make_unique<CRanking>();
	CRanking &Ranking = *pRanking;
	Ranking.Update("high", 13.0);
	Ranking.Update("b", 12.9);
	Ranking.Update("c", 12.1);
	Ranking.Update("low", 2.0);
	EXPECT_EQ(Ranking.Position(13.0), 0);
	EXPECT_EQ(Ranking.Position(12.9), 1);
	EXPECT_EQ(Ranking.Position(12.1), 1);
	// Three entries have an integer part above 2; "low" shares it and does not count.
	EXPECT_EQ(Ranking.Position(2.5), 3);
	EXPECT_EQ(Ranking.Position(-1.0), 4);
	// 1e300 fits no integer type, and converting it would be undefined behaviour.
	EXPECT_EQ(Ranking.Position(1e300), 0);
}

TEST(Ranking, FullNameStoreIgnoresNewAccounts)
{
	auto pRanking = std::make_unique<CRanking>();
	CRanking &Ranking = *pRanking;
	// 32-character names take 33 bytes each: 6060 of them fill 199980 bytes.
	std::string Name(32, 'n');
	int Added = 0;
	for(int i = 0; i < 7000; i++)
	{
		// The digits replace leading letters, so every name stays 32 characters long.
		std::string Unique = std::to_string(i) + Name.substr(std::to_string(i).size());
		Ranking.Update(Unique.c_str(), 7000 - i); // descending: no long moves
		Added = Ranking.Count();
	}
	EXPECT_EQ(Added, (CRanking::NAME_STORE_SIZE - 1) / 33);
	// A known account still moves, from the bottom to the top.
	const std::string Last = std::to_string(Added - 1) + Name.substr(std::to_string(Added - 1).size());
	EXPECT_EQ(Ranking.NameAt(Added - 1), Last);
	// The name is already stored, so the move needs no further bytes.
	Ranking.Update(Last.c_str(), 1e9);
	EXPECT_EQ(Ranking.NameAt(0), Last);
	EXPECT_EQ(Ranking.Count(), Added);
}

TEST(Ranking, FullListIgnoresNewAccounts)
{
	auto pRanking = std::make_unique<CRanking>();
	CRanking &Ranking = *pRanking;
	for(int i = 0; i < CRanking::MAX_ENTRIES + 5; i++)
		Ranking.Update(("acc" + std::to_string(i)).c_str(), (CRanking::MAX_ENTRIES - i) / 10);
	EXPECT_EQ(Ranking.Count(), CRanking::MAX_ENTRIES);
	// The integer division above gives neighbours equal scores, so ties must pass.
	for(int i = 1; i < Ranking.Count(); i++)
		ASSERT_GE(Ranking.ScoreAt(i - 1), Ranking.ScoreAt(i));
}

TEST(Ranking, ScoresThatCompareWithNothingRankAsZero)
{
	auto pRanking = std::make_unique<CRanking>();
	CRanking &Ranking = *pRanking;
	Ranking.Update("a", 5.0);
	Ranking.Update("b", -1.0);
	Ranking.Update("bad", std::nan(""));
	Ranking.Update("c", 1.0);
	// NaN would break a sorted order, so it is stored as 0 and lands between 1 and -1.
	EXPECT_EQ(Order(Ranking), "a c bad b");
	EXPECT_DOUBLE_EQ(Ranking.ScoreAt(2), 0.0);
	EXPECT_EQ(Ranking.Position(0.5), 2);
}

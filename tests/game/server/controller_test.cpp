#include <game/server/controllers/ctf.h>
#include <game/server/gamecontroller.h>

#include <gtest/gtest.h>

#include <string>

TEST(MapRotation, NextMapTable)
{
	struct CCase
	{
		const char *m_pRotation;
		const char *m_pCurrent;
		const char *m_pNext; // null: no rotation
	};
	const CCase aCases[] = {
		{"dm1 dm2 dm3", "dm1", "dm2"},
		{"dm1 dm2 dm3", "dm2", "dm3"},
		{"dm1 dm2 dm3", "dm3", "dm1"}, // wraps round
		{"dm1 dm2 dm3", "ctf5", "dm1"}, // not in the rotation
		{"dm1,dm2;dm3\tdm4", "dm3", "dm4"}, // every separator
		{"dm1 ;, dm2", "dm1", "dm2"}, // separators run together
		{"xdm1 dm2", "dm1", "dm2"}, // a tail of a longer entry matches inside it
		{"adm1", "dm1", "adm1"}, // ... and with nothing behind it wraps
		{"dm10 dm1 dm2", "dm1", "dm2"}, // a longer word with the same start is no match
		{"dm1", "dm1", "dm1"},
		{" dm1 dm2", "dm2", "dm1"}, // a leading blank still gives the first map
		{"dm1 dm2 ", "dm2", "dm1"},
		{"", "dm1", nullptr},
		{" ,; ", "dm1", nullptr},
	};
	for(const CCase &Case : aCases)
	{
		char aNext[IGameController::ROTATION_WORD_SIZE] = "unchanged";
		const bool Got = NextMapInRotation(Case.m_pRotation, Case.m_pCurrent, aNext, sizeof(aNext));
		SCOPED_TRACE(std::string("'") + Case.m_pRotation + "' after '" + Case.m_pCurrent + "'");
		ASSERT_EQ(Got, Case.m_pNext != nullptr);
		if(Got)
			EXPECT_STREQ(aNext, Case.m_pNext);
	}
}

TEST(MapRotation, LongWordsAreCutToTheBuffer)
{
	const std::string Long(600, 'm');
	const std::string Rotation = "dm1 " + Long;
	char aNext[IGameController::ROTATION_WORD_SIZE];
	ASSERT_TRUE(NextMapInRotation(Rotation.c_str(), "dm1", aNext, sizeof(aNext)));
	EXPECT_EQ(std::string(aNext), Long.substr(0, IGameController::ROTATION_WORD_SIZE - 1));

	char aSmall[8];
	ASSERT_TRUE(NextMapInRotation(Rotation.c_str(), "dm1", aSmall, sizeof(aSmall)));
	EXPECT_STREQ(aSmall, "mmmmmmm");
}

namespace {

class CSolidBelow : public ISolidTest
{
public:
	float m_Y;
	explicit CSolidBelow(float Y) :
		m_Y(Y) {}
	bool IsSolid(vec2 Pos) const override { return Pos.y > m_Y; }
};

} // namespace

TEST(SpawnScore, WeightsAndZeroDistance)
{
	const CSpawnCharacter aChars[] = {
		{vec2(100, 0), 28.0f, 0},
		{vec2(0, 50), 28.0f, 1},
	};
	struct CCase
	{
		vec2 m_Pos;
		int m_Friendly;
		float m_Expected;
	};
	const CCase aCases[] = {
		{vec2(0, 0), -1, 1.0f / 100 + 1.0f / 50},
		{vec2(0, 0), 0, 0.5f / 100 + 1.0f / 50},
		{vec2(0, 0), 1, 1.0f / 100 + 0.5f / 50},
		{vec2(100, 0), -1, 1e9f + 1.0f / distance(vec2(100, 0), vec2(0, 50))},
	};
	for(const CCase &Case : aCases)
		EXPECT_FLOAT_EQ(SpawnScore(Case.m_Pos, Case.m_Friendly, aChars, 2), Case.m_Expected);
	EXPECT_EQ(SpawnScore(vec2(5, 5), -1, aChars, 0), 0.0f);
}

TEST(SpawnEval, PicksTheLeastCrowdedPoint)
{
	const vec2 aPoints[] = {vec2(0, 0), vec2(500, 0), vec2(1000, 0)};
	const CSpawnCharacter aChars[] = {{vec2(1100, 0), 28.0f, 0}, {vec2(-50, 0), 28.0f, 0}};
	CSpawnEval Eval;
	EvaluateSpawnList(&Eval, aPoints, 3, aChars, 2, nullptr);
	ASSERT_TRUE(Eval.m_Got);
	EXPECT_EQ(Eval.m_Pos, vec2(500, 0));
}

TEST(SpawnEval, OccupiedPointsUseTheFirstFreeOffset)
{
	struct CCase
	{
		const char *m_pName;
		CSpawnCharacter m_Blocker;
		float m_SolidBelowY; // points below this are solid
		bool m_Got;
		vec2 m_Expected;
	};
	const CCase aCases[] = {
		{"nobody near", {vec2(900, 900), 28.0f, 0}, 1e6f, true, vec2(0, 0)},
		{"standing on it", {vec2(0, 0), 28.0f, 0}, 1e6f, true, vec2(-32, 0)},
		// Exactly at its proximity radius still blocks.
		{"touching", {vec2(28, 0), 28.0f, 0}, 1e6f, true, vec2(0, -32)},
		{"left and centre blocked", {vec2(-16, 0), 28.0f, 0}, 1e6f, true, vec2(0, -32)},
		// Offsets into solid ground only count when a character was found.
		{"solid around, nobody near", {vec2(900, 900), 28.0f, 0}, -100.0f, true, vec2(0, 0)},
		{"solid around, blocked", {vec2(0, 0), 28.0f, 0}, -100.0f, false, vec2(100, 100)},
	};
	const vec2 Point(0, 0);
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CSolidBelow Solid(Case.m_SolidBelowY);
		CSpawnEval Eval;
		EvaluateSpawnList(&Eval, &Point, 1, &Case.m_Blocker, 1, &Solid);
		EXPECT_EQ(Eval.m_Got, Case.m_Got);
		EXPECT_EQ(Eval.m_Pos, Case.m_Expected);
	}
}

TEST(SpawnEval, EqualScoresKeepTheEarlierPoint)
{
	const vec2 aPoints[] = {vec2(-100, 0), vec2(100, 0)};
	const CSpawnCharacter Char = {vec2(0, 500), 28.0f, 0};
	CSpawnEval Eval;
	EvaluateSpawnList(&Eval, aPoints, 2, &Char, 1, nullptr);
	EXPECT_EQ(Eval.m_Pos, vec2(-100, 0));

	// A later list competes with the running best.
	const vec2 Better(1000, -1000);
	EvaluateSpawnList(&Eval, &Better, 1, &Char, 1, nullptr);
	EXPECT_EQ(Eval.m_Pos, Better);
}

TEST(CaptureLine, TimeFormat)
{
	struct CCase
	{
		int m_Team;
		int m_Ticks;
		const char *m_pExpected;
	};
	const CCase aCases[] = {
		{0, 450, "The red flag was captured by 'abc' (9.00 seconds)"},
		{1, 625, "The blue flag was captured by 'abc' (12.50 seconds)"},
		{0, 452, "The red flag was captured by 'abc' (9.04 seconds)"},
		{1, 1, "The blue flag was captured by 'abc' (0.02 seconds)"},
		{0, 75 * 50, "The red flag was captured by 'abc'"},
		{0, 60 * 50 + 1, "The red flag was captured by 'abc'"},
	};
	for(const CCase &Case : aCases)
	{
		char aBuf[256];
		FormatCaptureLine(aBuf, sizeof(aBuf), Case.m_Team, "abc", Case.m_Ticks, 50);
		EXPECT_STREQ(aBuf, Case.m_pExpected);
	}
}

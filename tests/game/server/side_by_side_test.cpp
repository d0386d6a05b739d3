// Two game contexts in one process, each on engine stand-ins of its own with
// its own scratch account directory: what happens in one (a chat command, a
// mute, a block credit, a map change) is nowhere to be seen in the other.
#include "blockmode/block_fixture.h"

#include <game/server/blockmode/block_scoring.h>

#include <gtest/gtest.h>

namespace {
using CLines = std::vector<std::string>;

enum
{
	ALICE = 0,
	BOB = 1,
};

constexpr const char *CREATED = "Account successfully created, logged in. Do not forget your password, there is no way to get it back if lost.";

class SideBySide : public ::testing::Test
{
protected:
	CBlockFixture m_A;
	CBlockFixture m_B;

	void SetUp() override
	{
		// The same client ids in both: players and characters live in
		// their own context's slots.
		for(CBlockFixture *pGame : {&m_A, &m_B})
		{
			ASSERT_TRUE(pGame->Start()) << pGame->m_Error;
			ASSERT_NE(pGame->JoinAndSpawn(ALICE, "alice"), nullptr);
			ASSERT_NE(pGame->JoinAndSpawn(BOB, "bob"), nullptr);
		}
		ASSERT_NE(m_A.Game(), m_B.Game());
		ASSERT_NE(m_A.m_AccDir, m_B.m_AccDir);
		m_A.m_Server.ClearMessages();
		m_B.m_Server.ClearMessages();
	}
};

TEST_F(SideBySide, AChatCommandAnswersAndLogsInOnlyInItsGame)
{
	m_A.Say(ALICE, "/reg alice pw");
	EXPECT_EQ(m_A.m_Server.ChatTo(ALICE), CLines{CREATED});
	ASSERT_NE(AccountOf(m_A.Player(ALICE)), nullptr);
	EXPECT_EQ(m_A.Ranking().Count(), 1);
	EXPECT_TRUE(std::filesystem::exists(m_A.AccountFile("alice")));

	EXPECT_TRUE(m_B.m_Server.ChatTo(ALICE).empty());
	EXPECT_EQ(AccountOf(m_B.Player(ALICE)), nullptr);
	EXPECT_EQ(m_B.Ranking().Count(), 0);
	EXPECT_FALSE(std::filesystem::exists(m_B.AccountFile("alice")));

	// The other game's alice registers the same name in its own directory.
	m_B.Say(ALICE, "/reg alice other");
	EXPECT_EQ(m_B.m_Server.ChatTo(ALICE), CLines{CREATED});
	m_A.Say(BOB, "/login alice other");
	EXPECT_EQ(m_A.m_Server.ChatTo(BOB), CLines{"Failed to login, wrong accdata version, unknown account or password."});
}

TEST_F(SideBySide, AMuteSilencesOnlyItsGame)
{
	m_A.Exec("muteid 0 60");
	m_A.Say(ALICE, "hello");
	EXPECT_EQ(m_A.m_Server.ChatTo(BOB), CLines{"'alice' has been muted for 60 seconds."});
	EXPECT_EQ(m_A.m_Server.ChatTo(ALICE).back(), "You are not permitted to talk for the next 60 seconds.");
	EXPECT_TRUE(m_A.Game()->Mutes().InUse(0));

	m_B.Say(ALICE, "hello");
	EXPECT_EQ(m_B.m_Server.ChatTo(BOB), CLines{"hello"});
	EXPECT_FALSE(m_B.Game()->Mutes().InUse(0));
}

TEST_F(SideBySide, ABlockCreditsOnlyItsGame)
{
	for(CBlockFixture *pGame : {&m_A, &m_B})
	{
		SetScoreOf(pGame->Player(ALICE), 100.0);
		SetScoreOf(pGame->Player(BOB), 50.0);
	}
	CCharacter *pVictim = m_A.Character(ALICE);
	RegisterInteraction(pVictim, BOB, 0);
	SetIntState(pVictim, INTSTATE_INTERACTED);
	SetIntState(pVictim, INTSTATE_FROZEN);
	EXPECT_EQ(CreditBlock(m_A.Player(ALICE)), BOB);
	EXPECT_DOUBLE_EQ(ScoreOf(m_A.Player(ALICE)), 92.5); // the worked values: min(10, 7.5) stolen

	EXPECT_DOUBLE_EQ(ScoreOf(m_B.Player(ALICE)), 100.0);
	EXPECT_DOUBLE_EQ(ScoreOf(m_B.Player(BOB)), 50.0);
	EXPECT_EQ(InteractionOf(m_B.Character(ALICE)).m_State, INTSTATE_FREE);
	EXPECT_EQ(InteractionOf(m_B.Character(ALICE)).m_Player, -1);
	EXPECT_EQ(CreditBlock(m_B.Player(ALICE)), ALICE) << "nobody touched the other game's alice";
}

TEST_F(SideBySide, AMapChangeEndsOnlyItsPlayers)
{
	m_B.Say(ALICE, "/reg keeper pw");
	ASSERT_NE(AccountOf(m_B.Player(ALICE)), nullptr);
	ASSERT_TRUE(m_A.ChangeMap());
	EXPECT_EQ(m_A.Player(ALICE), nullptr);
	ASSERT_NE(m_B.Player(ALICE), nullptr);
	ASSERT_NE(m_B.Character(ALICE), nullptr);
	EXPECT_NE(AccountOf(m_B.Player(ALICE)), nullptr);

	// Both keep running: the first game's clients come back, the second ticks on.
	m_A.Connect(ALICE, "alice");
	m_A.Steps(m_A.TickSpeed());
	m_B.Steps(m_B.TickSpeed());
	EXPECT_NE(m_A.Character(ALICE), nullptr);
	EXPECT_NE(m_B.Character(ALICE), nullptr);
}
} // namespace

/*
 * Checks the server's round, map rotation, spawn and flag rules at two levels. The first half
 * calls free functions with tables of input and expected output, so it needs no running game. The
 * second half drives a real controller through a fixture: a test sets g_Config, calls StartGame,
 * joins clients, advances single ticks, and then reads controller fields, snapshots, chat and
 * console lines. Settings that choose the game type must be in place before StartGame. The flag
 * tests add a fixed map and two players on opposing teams on top of that fixture.
 */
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
	// The current map counts as found where its name is followed by a separator or the end. In
	// "dm10 dm1 dm2" the first "dm1" is followed by '0', so the search has to go on to the second
	// entry and gives "dm2". In "xdm1 dm2" the hit inside the first entry ends at a blank and is
	// accepted.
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
		// The filler differs from every expected name, so a call that returns true without writing
		// its output fails the comparison below.
		char aNext[IGameController::ROTATION_WORD_SIZE] = "unchanged";
		const bool Got = NextMapInRotation(Case.m_pRotation, Case.m_pCurrent, aNext, sizeof(aNext));
		SCOPED_TRACE(std::string("'") + Case.m_pRotation + "' after '" + Case.m_pCurrent + "'");
		// The return value alone tells whether the rotation holds a map; a mismatch leaves the
		// test, as the name comparison would then mean nothing.
		ASSERT_EQ(Got, Case.m_pNext != nullptr);
		if(Got)
		{
			EXPECT_STREQ(aNext, Case.m_pNext);
		}
	}
}

TEST(MapRotation, LongWordsAreCutToTheBuffer)
{
	// Must be longer than ROTATION_WORD_SIZE. If the constant grew past 600, nothing would be cut
	// and this test would pass without checking the limit.
	const std::string Long(600, 'm');
	const std::string Rotation = "dm1 " + Long;
	char aNext[IGameController::ROTATION_WORD_SIZE];
	ASSERT_TRUE(NextMapInRotation(Rotation.c_str(), "dm1", aNext, sizeof(aNext)));
	EXPECT_EQ(std::string(aNext), Long.substr(0, IGameController::ROTATION_WORD_SIZE - 1));

	// Eight bytes hold seven letters and the terminator, so the limit comes from the size passed
	// in and not from the constant.
	char aSmall[8];
	ASSERT_TRUE(NextMapInRotation(Rotation.c_str(), "dm1", aSmall, sizeof(aSmall)));
	EXPECT_STREQ(aSmall, "mmmmmmm");
}

namespace {

// Ground for the spawn tests: y grows downwards, so a larger y is lower and solid. The comparison
// is strict, which leaves a point exactly at m_Y open.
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
	// Position, proximity radius and team. The last value is what the friendly team in the cases
	// below is matched against.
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
	// A character adds 1 / distance to the score, and half of that if it is on the friendly team;
	// -1 matches nobody. From (0, 0) the distances are 100 and 50, so the score is 0.01 + 0.02 =
	// 0.03, or 0.005 + 0.02 = 0.025 with team 0 friendly. A distance of zero adds 1e9 in place of
	// a division by zero; at that size a float cannot hold the small second term any more.
	const CCase aCases[] = {
		{vec2(0, 0), -1, 1.0f / 100 + 1.0f / 50},
		{vec2(0, 0), 0, 0.5f / 100 + 1.0f / 50},
		{vec2(0, 0), 1, 1.0f / 100 + 0.5f / 50},
		{vec2(100, 0), -1, 1e9f + 1.0f / distance(vec2(100, 0), vec2(0, 50))},
	};
	for(const CCase &Case : aCases)
		EXPECT_FLOAT_EQ(SpawnScore(Case.m_Pos, Case.m_Friendly, aChars, 2), Case.m_Expected);
	// With a count of 0 the sum stays exactly zero, so a plain equality check is enough here.
	EXPECT_EQ(SpawnScore(vec2(5, 5), -1, aChars, 0), 0.0f);
}

TEST(SpawnEval, PicksTheLeastCrowdedPoint)
{
	// The lowest score wins. Point 0 gets 1/1100 + 1/50 = 0.0209, point 500 gets 1/600 + 1/550 =
	// 0.0035 and point 1000 gets 1/100 + 1/1050 = 0.0110.
	const vec2 aPoints[] = {vec2(0, 0), vec2(500, 0), vec2(1000, 0)};
	const CSpawnCharacter aChars[] = {{vec2(1100, 0), 28.0f, 0}, {vec2(-50, 0), 28.0f, 0}};
	CSpawnEval Eval;
	// The nearest character is 50 units from a point, outside its radius of 28, so no offset has
	// to be tried and the solid test can be null.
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
	// The point itself is tried first, then 32 units to the left, then 32 up. With the blocker at
	// (-4, 0) the left spot is exactly 28 away and still blocked, while the upper one is about
	// 32.2 away and free. With -100 as the ground line all of these spots are solid: the bare
	// point is still taken when nobody is near, but a blocked one yields nothing and m_Pos stays
	// at (100, 100).
	const CCase aCases[] = {
		{"nobody near", {vec2(900, 900), 28.0f, 0}, 1e6f, true, vec2(0, 0)},
		{"standing on it", {vec2(0, 0), 28.0f, 0}, 1e6f, true, vec2(-32, 0)},
		// Exactly at its proximity radius still blocks.
		{"touching", {vec2(-4, 0), 28.0f, 0}, 1e6f, true, vec2(0, -32)},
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
		// One point and one blocker, passed by address as arrays of length one.
		EvaluateSpawnList(&Eval, &Point, 1, &Case.m_Blocker, 1, &Solid);
		EXPECT_EQ(Eval.m_Got, Case.m_Got);
		EXPECT_EQ(Eval.m_Pos, Case.m_Expected);
	}
}

// Both points lie sqrt(100 * 100 + 500 * 500), about 509.9 units, from the character and score the
// same. A later point must be strictly better to replace the earlier one, so the order of the list
// decides ties.
TEST(SpawnEval, EqualScoresKeepTheEarlierPoint)
{
	const vec2 aPoints[] = {vec2(-100, 0), vec2(100, 0)};
	const CSpawnCharacter Char = {vec2(0, 500), 28.0f, 0};
	CSpawnEval Eval;
	EvaluateSpawnList(&Eval, aPoints, 2, &Char, 1, nullptr);
	EXPECT_EQ(Eval.m_Pos, vec2(-100, 0));

	// A later list competes with the running best.
	const vec2 Better(1000, -1000);
	// Eval is passed in again without a reset. The new point is about 1803 units away, so its
	// score of 0.00055 beats the stored 0.00196.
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
	// Ticks are divided by the tick speed of 50: 450 gives 9.00 and 452 gives 9.04, so one tick is
	// a step of 0.02. Above 60 seconds the time is left out, as 3001 ticks (60.02 s) shows.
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

// ---- controllers in a running game --------------------------------------------------------

#include "gamecontext_fixture.h"

#include <game/server/blockmode/gamecontroller_mod.h>
#include <game/server/entities/flag.h>

namespace {

// Shared helpers for tests that run a whole game. The controller is fetched from the game context
// on each call, because RestartGame and a new StartGame may leave an old pointer behind.
class CControllerTest : public CGameContextTest
{
public:
	IGameController *Controller() { return m_pGame->m_Controller; }
	// Past the ten seconds after a round.
	void FinishRoundPause() { Steps(TickSpeed() * IGameController::ROUND_END_PAUSE_SECONDS + 1); }
	// Takes a new snapshot for this client and returns the game info item from it. Callers check
	// for null and call it again after a change, since an item they already hold describes the
	// earlier state. -1 asks for a snapshot that belongs to no client.
	const CNetObj_GameInfo *GameInfo(int ClientID)
	{
		Snap(ClientID);
		return SnapItem<CNetObj_GameInfo>(NETOBJTYPE_GAMEINFO, 0);
	}
};

} // namespace

TEST_F(CControllerTest, RotationAcrossThreeMaps)
{
	// Rotation and current map are set before the start, so the first change counts from "dm1".
	string_copy(g_Config.m_SvMaprotation, "dm1 duel flagrun", sizeof(g_Config.m_SvMaprotation));
	string_copy(g_Config.m_SvMap, "dm1", sizeof(g_Config.m_SvMap));
	StartGame();
	// The fourth entry shows that the rotation still advances after it has wrapped round to "dm1".
	const char *apExpected[] = {"duel", "flagrun", "dm1", "duel"};
	for(const char *pExpected : apExpected)
	{
		Step();
		// Without an argument the command ends the round at once and pauses the world; the new map
		// name is checked after the pause has run out.
		Exec("change_map");
		EXPECT_NE(Controller()->m_GameOverTick, -1);
		EXPECT_TRUE(m_pGame->m_World.m_Paused);
		FinishRoundPause();
		EXPECT_STREQ(g_Config.m_SvMap, pExpected);
		EXPECT_TRUE(HasConsoleLine(std::string("rotating map to ") + pExpected));
		RestartGame(); // what the engine does once sv_map changed
	}
}

TEST_F(CControllerTest, RoundsPerMapAndTheMapWish)
{
	string_copy(g_Config.m_SvMaprotation, "dm1 duel", sizeof(g_Config.m_SvMaprotation));
	string_copy(g_Config.m_SvMap, "dm1", sizeof(g_Config.m_SvMap));
	// The map has to stay for three rounds, so the ends of rounds 1 and 2 must leave sv_map alone.
	g_Config.m_SvRoundsPerMap = 3;
	StartGame();
	Step();
	for(int Round = 1; Round <= 2; Round++)
	{
		Controller()->EndRound();
		FinishRoundPause();
		EXPECT_STREQ(g_Config.m_SvMap, "dm1") << "round " << Round;
		EXPECT_EQ(Controller()->m_RoundCount, Round);
		// -1 means no round end is pending: the pause is over and the next round is running on the
		// same map.
		EXPECT_EQ(Controller()->m_GameOverTick, -1);
	}
	const CNetObj_GameInfo *pInfo = GameInfo(-1);
	ASSERT_NE(pInfo, nullptr);
	// Two rounds are finished, so the running one is shown to clients as number 3 of 3: the
	// finished count plus one.
	EXPECT_EQ(pInfo->m_RoundNum, 3);
	EXPECT_EQ(pInfo->m_RoundCurrent, 3);

	// A wish skips the count and resets it.
	Exec("change_map flagrun");
	FinishRoundPause();
	EXPECT_STREQ(g_Config.m_SvMap, "flagrun");
	EXPECT_EQ(Controller()->m_RoundCount, 1); // the new round on the old controller

	RestartGame();
	Step();
	// The count starts afresh on the new map, so the third round end changes it. A current map
	// missing from the rotation leads to its first entry.
	for(int Round = 1; Round <= 3; Round++)
	{
		Controller()->EndRound();
		FinishRoundPause();
	}
	EXPECT_STREQ(g_Config.m_SvMap, "dm1"); // flagrun is not in the rotation
}

TEST_F(CControllerTest, StartRoundAsksForARecordingAndRestartHandlesWarmup)
{
	StartGame();
	// the first round starts with the controller and is recorded too
	EXPECT_EQ(m_Server.m_NumAutoRecords, 1);
	Step();
	// Without an argument a new round starts immediately, which asks for one more recording.
	Exec("restart");
	EXPECT_EQ(m_Server.m_NumAutoRecords, 2);
	EXPECT_TRUE(HasConsoleLine("start round type='Vorzak' teamplay='0'"));

	// The argument is in seconds and is kept in ticks. At 50 ticks a second 10 becomes 500, and
	// five steps later 495 are left.
	Exec("restart 10");
	EXPECT_EQ(Controller()->m_Warmup, 10 * TickSpeed());
	Steps(5);
	EXPECT_EQ(Controller()->m_Warmup, 10 * TickSpeed() - 5);
	// During warmup a wish is kept but the round goes on.
	Exec("change_map duel");
	EXPECT_EQ(Controller()->m_GameOverTick, -1);
	EXPECT_STREQ(Controller()->MapWish(), "duel");
	Exec("restart 0"); // ends the warmup without a new round
	// The recording count checked below stays at 2, which is how the test sees that ending a
	// warmup by command starts no round.
	EXPECT_EQ(Controller()->m_Warmup, 0);
	Steps(3);
	EXPECT_EQ(m_Server.m_NumAutoRecords, 2);

	Exec("restart 1");
	// One second of warmup is counted down to zero in exactly this many ticks, and the round
	// starts in the last of them.
	Steps(TickSpeed());
	EXPECT_EQ(m_Server.m_NumAutoRecords, 3); // warmup over: a new round
	// A negative time is treated as no warmup and not stored as it is.
	Exec("restart -5");
	EXPECT_EQ(Controller()->m_Warmup, 0);
}

TEST_F(CControllerTest, DeathmatchTieGoesIntoSuddenDeath)
{
	g_Config.m_SvScorelimit = 5;
	string_copy(g_Config.m_SvGametype, "dm", sizeof(g_Config.m_SvGametype));
	StartGame();
	Step();
	Join(0, "a");
	Join(1, "b");
	// Both scores are written directly and reach the limit of 5 together, so there is no single
	// leader and the round must go on.
	Player(0)->m_KillScore = 5;
	Player(1)->m_KillScore = 5;
	Step();
	EXPECT_EQ(Controller()->m_SuddenDeath, 1);
	EXPECT_EQ(Controller()->m_GameOverTick, -1);
	const CNetObj_GameInfo *pInfo = GameInfo(0);
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->m_GameStateFlags, GAMESTATEFLAG_SUDDENDEATH);

	// One point more breaks the tie. The win check runs within the tick, so the round ends on the
	// very tick of this step and sudden death is cleared.
	Player(1)->m_KillScore = 6;
	Step();
	EXPECT_EQ(Controller()->m_GameOverTick, Tick());
	EXPECT_EQ(Controller()->m_SuddenDeath, 0);
	pInfo = GameInfo(0);
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->m_GameStateFlags, GAMESTATEFLAG_GAMEOVER | GAMESTATEFLAG_PAUSED);
}

TEST_F(CControllerTest, TimeLimitWithTeamsEndsOrSuddenDeath)
{
	struct CCase
	{
		int m_Red, m_Blue;
		bool m_Ends;
	};
	// The same time limit with a leader and with a tie: 3 to 1 ends the round, 2 to 2 leads into
	// sudden death.
	const CCase aCases[] = {{3, 1, true}, {2, 2, false}};
	for(const CCase &Case : aCases)
	{
		// The framework has already called SetUp before the body and will call TearDown after it.
		// Tearing down first and setting up again keeps the calls paired and gives each case a new
		// game; the settings must follow SetUp and precede StartGame.
		TearDown();
		SetUp();
		g_Config.m_SvTimelimit = 1;
		// No score limit, so the scores set below cannot end the round before the time does.
		g_Config.m_SvScorelimit = 0;
		string_copy(g_Config.m_SvGametype, "tdm", sizeof(g_Config.m_SvGametype));
		StartGame();
		Controller()->m_TeamScores[TEAM_RED] = Case.m_Red;
		Controller()->m_TeamScores[TEAM_BLUE] = Case.m_Blue;
		// The limit of one minute is 3000 ticks. After 2999 nothing may have happened yet; the
		// next step reaches it.
		Steps(TickSpeed() * 60 - 1);
		EXPECT_EQ(Controller()->m_GameOverTick, -1);
		Step();
		EXPECT_EQ(Controller()->m_GameOverTick != -1, Case.m_Ends);
		EXPECT_EQ(Controller()->m_SuddenDeath, Case.m_Ends ? 0 : 1);
	}
}

TEST_F(CControllerTest, TeamDeathmatchScoresAndDelaysRespawn)
{
	string_copy(g_Config.m_SvGametype, "tdm", sizeof(g_Config.m_SvGametype));
	g_Config.m_SvRespawnDelayTdm = 3;
	StartGame();
	Step();
	// Joining players are spread over the teams in turn, so clients 0 and 2 are red and client 1
	// is blue. The kills below depend on this order.
	Join(0, "red");
	Join(1, "blue");
	Join(2, "red2");
	Step();
	ASSERT_NE(m_pGame->GetPlayerChar(1), nullptr);
	ASSERT_NE(m_pGame->GetPlayerChar(2), nullptr);

	// The first argument is the killer. An enemy kill adds one to the killer's score and to the
	// team score, and the victim waits the configured three seconds.
	m_pGame->GetPlayerChar(1)->Die(0, WEAPON_GUN); // red kills blue
	EXPECT_EQ(Controller()->m_TeamScores[TEAM_RED], 1);
	EXPECT_EQ(Player(0)->m_KillScore, 1);
	EXPECT_EQ(Player(1)->m_RespawnTick, Tick() + 3 * TickSpeed());

	// Killing a team mate takes a point from both scores, bringing them from 1 back to 0.
	m_pGame->GetPlayerChar(2)->Die(0, WEAPON_GUN); // a team kill
	EXPECT_EQ(Controller()->m_TeamScores[TEAM_RED], 0);
	EXPECT_EQ(Player(0)->m_KillScore, 0);

	// A self-kill costs the player and the team a point as well, so both go below zero; the same
	// delay of three seconds applies.
	SendGameMsg(0, CNetMsg_Cl_Kill()); // a self-kill
	EXPECT_EQ(Controller()->m_TeamScores[TEAM_RED], -1);
	EXPECT_EQ(Player(0)->m_KillScore, -1);
	EXPECT_EQ(Player(0)->m_RespawnTick, Tick() + 3 * TickSpeed());

	Snap(0);
	const CNetObj_GameData *pData = SnapItem<CNetObj_GameData>(NETOBJTYPE_GAMEDATA, 0);
	ASSERT_NE(pData, nullptr);
	EXPECT_EQ(pData->m_TeamscoreRed, -1);
	EXPECT_EQ(pData->m_TeamscoreBlue, 0);

	// Team colours replace the chosen ones in team games only.
	EXPECT_EQ(Player(0)->m_UseCustomColor, 1);
	// The colour in use is forced by the team while the player's own choice is kept apart: the
	// requested flag stays 0 though the active one is 1.
	EXPECT_EQ(Player(0)->m_ColorBody, 65387);
	EXPECT_EQ(Player(1)->m_ColorFeet, 10223467);
	EXPECT_EQ(Player(0)->m_ReqUseCustomColor, 0);
}

TEST_F(CControllerTest, DeathmatchSelfKillRespawnsAfterASecondAndKeepsColours)
{
	string_copy(g_Config.m_SvGametype, "dm", sizeof(g_Config.m_SvGametype));
	StartGame();
	Step();
	Join(0, "a");
	Step();
	EXPECT_EQ(Player(0)->m_UseCustomColor, 0);
	SendGameMsg(0, CNetMsg_Cl_Kill());
	// Outside team games the team delay plays no part, and the wait after a self-kill is one
	// second.
	EXPECT_EQ(Player(0)->m_RespawnTick, Tick() + TickSpeed());
	// Pressing fire asks for the respawn; it comes a second after the kill.
	CNetObj_PlayerInput Input = {};
	Input.m_Fire = 1;
	m_pGame->OnClientDirectInput(0, &Input);
	// One tick short of the second there is still no character; the next step brings it.
	Steps(TickSpeed() - 1);
	EXPECT_EQ(m_pGame->GetPlayerChar(0), nullptr);
	Step();
	EXPECT_NE(m_pGame->GetPlayerChar(0), nullptr);
}

TEST_F(CControllerTest, BalancingMovesFromTheLargerTeamAfterTheWait)
{
	string_copy(g_Config.m_SvGametype, "tdm", sizeof(g_Config.m_SvGametype));
	// In minutes, so the teams may stay uneven for 3000 ticks.
	g_Config.m_SvTeambalanceTime = 1;
	StartGame();
	Step();
	for(int i = 0; i < 4; i++)
		Join(i, ("p" + std::to_string(i)).c_str());
	// Puts all four players on team 0 and leaves the other empty, which starts the wait.
	Exec("set_team_all 0");
	EXPECT_TRUE(HasConsoleLine("moved all clients to team 0"));
	EXPECT_TRUE(HasConsoleLine("Teams are NOT balanced (red=4 blue=0)"));
	const int Since = Controller()->m_UnbalancedTick;
	ASSERT_NE(Since, -1);
	// Ticks since the imbalance was noticed are taken off, so this stops exactly 3000 ticks after
	// it. The balancing comes one tick later, once the wait has been exceeded.
	Steps(TickSpeed() * 60 - (Tick() - Since));
	EXPECT_FALSE(HasConsoleLine("Balancing teams"));
	ClearSent();
	Step();
	EXPECT_TRUE(HasConsoleLine("Balancing teams"));
	int NumBlue = 0;
	for(int i = 0; i < 4; i++)
		NumBlue += Player(i)->GetTeam() == TEAM_BLUE;
	// From 4 to 0, moving two players gives 2 to 2; moving more would tip the teams the other way.
	EXPECT_EQ(NumBlue, 2);
	EXPECT_EQ(Controller()->m_UnbalancedTick, -1);
	// The chat line is looked for one tick after the move itself.
	Step();
	EXPECT_TRUE(HasChat(0, "Teams have been balanced"));
}

TEST_F(CControllerTest, InactivePlayers)
{
	struct CCase
	{
		int m_Mode;
		int m_SpectatorSlots;
		bool m_Authed;
		bool m_Kicked;
		bool m_Spectating;
	};
	// Mode 0 moves the idle player to the spectators even with no slots configured. Mode 1 does so
	// while a slot is free and kicks otherwise. Mode 2 kicks. An authorised player stays in the
	// game in the mode that would kick.
	const CCase aCases[] = {
		{0, 0, false, false, true},
		{1, 0, false, true, false}, // no free spectator slot
		{1, 4, false, false, true},
		{2, 4, false, true, false},
		{2, 0, true, false, false}, // administrators are never touched
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Mode);
		// A new game for each case, so that no kick or team change carries over to the next one.
		TearDown();
		SetUp();
		g_Config.m_SvInactivekickTime = 1;
		g_Config.m_SvInactivekick = Case.m_Mode;
		g_Config.m_SvSpectatorSlots = Case.m_SpectatorSlots;
		StartGame();
		Step();
		Join(0, "idle");
		m_Server.m_aClients[0].m_AuthLevel = Case.m_Authed ? 2 : 0;
		// One tick more than the configured minute, as the idle time has to be exceeded.
		Steps(TickSpeed() * 60 + 1);
		const bool Kicked = !m_Server.m_vKicks.empty();
		EXPECT_EQ(Kicked, Case.m_Kicked);
		// After a kick the player slot is null, so the team may be read in the other branch only.
		if(Kicked)
		{
			EXPECT_EQ(m_Server.m_vKicks[0].second, "Kicked for inactivity");
			EXPECT_EQ(Player(0), nullptr);
		}
		else
		{
			EXPECT_EQ(Player(0)->GetTeam() == TEAM_SPECTATORS, Case.m_Spectating);
		}
	}
}

TEST_F(CControllerTest, GameInfoShowsEachRacerItsOwnStart)
{
	StartGame();
	Steps(7);
	Join(0, "racer");
	Join(1, "other");
	Step();
	ASSERT_NE(m_pGame->GetPlayerChar(0), nullptr);
	// Stands in for crossing a start line. The value must differ from the round start, or the
	// check for client 0 could not tell the two apart.
	m_pGame->GetPlayerChar(0)->m_RaceStartTick = 5;
	const int RoundStart = Controller()->m_RoundStartTick;
	ASSERT_NE(RoundStart, 5);
	const CNetObj_GameInfo *pInfo = GameInfo(0);
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->m_RoundStartTick, 5);
	// Client 1 has no race running and gets the start of the round.
	pInfo = GameInfo(1);
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->m_RoundStartTick, RoundStart);
	EXPECT_EQ(pInfo->m_ScoreLimit, g_Config.m_SvScorelimit);
	EXPECT_EQ(pInfo->m_RoundNum, 0); // no rotation
}

TEST_F(CControllerTest, BlockModeAnnouncesAndKeepsTheBroadcastUp)
{
	StartGame();
	Step();
	Join(0, "ready");
	// Client 1 is connected but has not sent its start info.
	m_Server.m_aClients[1].m_Used = true;
	m_pGame->OnClientConnected(1);
	ClearSent();

	string_copy(g_Config.m_SvAnnouncement, "visit us", sizeof(g_Config.m_SvAnnouncement));
	string_copy(g_Config.m_SvBroadcast, "block on", sizeof(g_Config.m_SvBroadcast));
	// In minutes: the first announcement comes on the next tick and the second 3000 ticks later.
	g_Config.m_SvAnnouncementInterval = 1;
	Step();
	EXPECT_TRUE(HasChat(0, "visit us"));
	EXPECT_TRUE(HasConsoleLine("*** visit us"));
	// The chat announcement and the broadcast are separate texts. Client 1 is connected but not
	// ready, so it gets no broadcast.
	EXPECT_EQ(Broadcasts(0), std::vector<std::string>{"block on"});
	EXPECT_TRUE(Broadcasts(1).empty());

	ClearSent();
	// The broadcast is repeated every two seconds: 99 quiet ticks, then it comes again on the
	// 100th.
	Steps(2 * TickSpeed() - 1);
	EXPECT_TRUE(Broadcasts(0).empty());
	Step();
	EXPECT_EQ(Broadcasts(0).size(), 1u);
	EXPECT_FALSE(HasChat(0, "visit us"));

	// An empty text stops the repeats, while the announcements go on.
	g_Config.m_SvBroadcast[0] = 0;
	ClearSent();
	// 100 ticks have passed since the first announcement, so the 2900 here end exactly on its
	// repeat.
	Steps(60 * TickSpeed() - 2 * TickSpeed());
	EXPECT_TRUE(Broadcasts(0).empty());
	EXPECT_TRUE(HasChat(0, "visit us")); // a minute after the first
	// The block mode's tuning is not reset.
	Exec("tune gravity 1.0");
	Step();
	EXPECT_FLOAT_EQ((float)m_pGame->Tuning()->m_Gravity, 1.0f);
}

// ---- capture the flag ---------------------------------------------------------------

namespace {

// Red base left, blue base right; a death pit in the middle of the floor.
const char *CtfLayout()
{
	// The tests address this map by tile: the red stand is at (3, 3), the blue one at (26, 3) and
	// the death tile at (13, 4). Moving a letter means changing those coordinates too.
	return "##############################\n"
	       "#............................#\n"
	       "#............................#\n"
	       "#..R..r..............b....B..#\n"
	       "#############x################\n"
	       "##############################\n";
}

class CCtfTest : public CControllerTest
{
public:
	// The cast holds because SetUp selects "ctf" before the game starts; with another game type
	// the object would not be of this class.
	CGameControllerCTF *Ctf() { return static_cast<CGameControllerCTF *>(Controller()); }
	CFlag *Flag(int Team) { return Ctf()->m_apFlags[Team]; }

	// The base fixture comes first, then the settings, then the start. Clients join in a fixed
	// order and their teams are asserted, because the tests take 0 as red and 1 as blue. Messages
	// from joining are dropped at the end, so counts in the tests start at zero.
	void SetUp() override
	{
		CControllerTest::SetUp();
		string_copy(g_Config.m_SvGametype, "ctf", sizeof(g_Config.m_SvGametype));
		g_Config.m_SvScorelimit = 0;
		StartGame(CtfLayout());
		Step();
		Join(0, "red"); // red
		Join(1, "blue"); // blue
		Step();
		ASSERT_EQ(Player(0)->GetTeam(), TEAM_RED);
		ASSERT_EQ(Player(1)->GetTeam(), TEAM_BLUE);
		ASSERT_NE(Flag(TEAM_RED), nullptr);
		ASSERT_NE(Flag(TEAM_BLUE), nullptr);
		ClearSent();
	}
	// Puts a character somewhere; the flags see it after the next tick.
	void Move(int ClientID, vec2 Pos)
	{
		CCharacter *pChr = m_pGame->GetPlayerChar(ClientID);
		// A failed assertion leaves this helper but not the test that called it.
		ASSERT_NE(pChr, nullptr);
		// The position is kept in the core and in the entity, so both are set to agree. The speed
		// is cleared so that the character starts the next tick from rest.
		pChr->Core()->m_Pos = Pos;
		pChr->Core()->m_Vel = vec2(0, 0);
		pChr->m_Pos = Pos;
	}
	int Carrier(int SnappingClient, int Team)
	{
		Snap(SnappingClient);
		const CNetObj_GameData *pData = SnapItem<CNetObj_GameData>(NETOBJTYPE_GAMEDATA, 0);
		// ASSERT cannot be used in a function that returns a value, so the failure is recorded
		// here and the null pointer is then left alone.
		EXPECT_NE(pData, nullptr);
		if(!pData)
			return -100;
		return Team == TEAM_RED ? pData->m_FlagCarrierRed : pData->m_FlagCarrierBlue;
	}
};

} // namespace

TEST_F(CCtfTest, FlagsStandOnTheirStands)
{
	EXPECT_EQ(Flag(TEAM_RED)->m_Pos, TileCentre(3, 3));
	EXPECT_EQ(Flag(TEAM_BLUE)->m_StandPos, TileCentre(26, 3));
	EXPECT_EQ(Carrier(0, TEAM_RED), CGameControllerCTF::FLAG_CARRIER_HOME);
	EXPECT_EQ(Carrier(0, TEAM_BLUE), CGameControllerCTF::FLAG_CARRIER_HOME);
	Snap(0);
	// A flag's snapshot id is its team number.
	const CNetObj_Flag *pFlag = SnapItem<CNetObj_Flag>(NETOBJTYPE_FLAG, TEAM_RED);
	ASSERT_NE(pFlag, nullptr);
	EXPECT_EQ(pFlag->m_X, (int)TileCentre(3, 3).x);
	EXPECT_EQ(pFlag->m_Team, TEAM_RED);
}

TEST_F(CCtfTest, GrabCaptureWithTheTimeAndReturn)
{
	// Move changes nothing about the flags by itself; the grab is noticed in the following step,
	// hence the tick after this one.
	const int GrabTick = Tick() + 1;
	Move(1, TileCentre(3, 3));
	Step();
	ASSERT_EQ(Flag(TEAM_RED)->m_pCarryingCharacter, m_pGame->GetPlayerChar(1));
	// Taking the flag from its stand gives one point to the team and one to the player.
	EXPECT_EQ(Ctf()->m_TeamScores[TEAM_BLUE], 1);
	EXPECT_EQ(Flag(TEAM_RED)->m_GrabTick, GrabTick);
	EXPECT_EQ(Player(1)->m_KillScore, 1);
	EXPECT_TRUE(HasConsoleLine("flag_grab player='1:blue'"));
	EXPECT_EQ(Carrier(0, TEAM_RED), 1);
	// The red team hears the enemy sound, the taker's team the other.
	const auto vRedSounds = ReceivedMsgs<CNetMsg_Sv_SoundGlobal>(0);
	const auto vBlueSounds = ReceivedMsgs<CNetMsg_Sv_SoundGlobal>(1);
	ASSERT_EQ(vRedSounds.size(), 1u);
	ASSERT_EQ(vBlueSounds.size(), 1u);
	EXPECT_EQ(vRedSounds[0].m_SoundID, SOUND_CTF_GRAB_EN);
	EXPECT_EQ(vBlueSounds[0].m_SoundID, SOUND_CTF_GRAB_PL);

	// Carry it home 450 ticks after the grab.
	Steps(449);
	// The grab was on tick T + 1 and 449 steps lead to T + 450. The step below is T + 451, so the
	// flag was held for 450 ticks, or 9.00 seconds.
	Move(1, TileCentre(26, 3));
	ClearSent();
	Step();
	EXPECT_TRUE(HasChat(0, "The red flag was captured by 'blue' (9.00 seconds)"));
	// A capture adds 100 for the team and 5 for the player to the single points from the grab: 1 +
	// 100 = 101 and 1 + 5 = 6.
	EXPECT_EQ(Ctf()->m_TeamScores[TEAM_BLUE], 101);
	EXPECT_EQ(Player(1)->m_KillScore, 6);
	EXPECT_TRUE(HasConsoleLine("flag_capture player='1:blue'"));
	EXPECT_TRUE(Flag(TEAM_RED)->m_AtStand);
	EXPECT_EQ(Flag(TEAM_RED)->m_pCarryingCharacter, nullptr);
}

TEST_F(CCtfTest, NoCaptureWhileTheOwnFlagIsAway)
{
	Move(1, TileCentre(3, 3)); // blue takes red
	Move(0, TileCentre(26, 3)); // red takes blue
	Step();
	ASSERT_NE(Flag(TEAM_RED)->m_pCarryingCharacter, nullptr);
	ASSERT_NE(Flag(TEAM_BLUE)->m_pCarryingCharacter, nullptr);
	// Blue stands at its own base with the red flag, but its own flag is being carried, so the
	// score keeps the grab point alone.
	Move(1, TileCentre(26, 3));
	Step();
	EXPECT_EQ(Ctf()->m_TeamScores[TEAM_BLUE], 1);
	EXPECT_NE(Flag(TEAM_RED)->m_pCarryingCharacter, nullptr);
}

TEST_F(CCtfTest, DroppedFlagReturnsByTouchOrAfterThirtySeconds)
{
	Move(1, TileCentre(3, 3));
	Step();
	// Carried away from the stand first, so that the dropped flag can be told from one that is
	// home.
	Move(1, TileCentre(9, 3));
	Step();
	m_pGame->GetPlayerChar(1)->Die(0, WEAPON_GUN); // red kills the carrier
	EXPECT_EQ(Flag(TEAM_RED)->m_pCarryingCharacter, nullptr);
	EXPECT_FALSE(Flag(TEAM_RED)->m_AtStand);
	EXPECT_EQ(Player(0)->m_KillScore, 2); // the kill and the stopped carrier
	EXPECT_EQ(Carrier(0, TEAM_RED), CGameControllerCTF::FLAG_CARRIER_FIELD);

	// Taken again from the field: no grab point.
	Steps(TickSpeed());
	// The score so far is remembered; the second pickup must leave it unchanged.
	const int Grabs = Ctf()->m_TeamScores[TEAM_BLUE];
	const vec2 Lying = Flag(TEAM_RED)->m_Pos;
	Steps(TickSpeed() * 3); // the blue player respawns
	ASSERT_NE(m_pGame->GetPlayerChar(1), nullptr);
	Move(1, Lying);
	Step();
	EXPECT_EQ(Flag(TEAM_RED)->m_pCarryingCharacter, m_pGame->GetPlayerChar(1));
	EXPECT_EQ(Ctf()->m_TeamScores[TEAM_BLUE], Grabs);
	// The carrier's own death drops the flag again for the next part.
	m_pGame->GetPlayerChar(1)->Die(1, WEAPON_SELF);

	// A red player's touch brings it home.
	Step();
	const int RedScore = Player(0)->m_KillScore;
	Move(0, Flag(TEAM_RED)->m_Pos);
	ClearSent();
	Step();
	EXPECT_TRUE(Flag(TEAM_RED)->m_AtStand);
	EXPECT_EQ(Player(0)->m_KillScore, RedScore + 1);
	EXPECT_TRUE(HasConsoleLine("flag_return player='0:red'"));

	// Left alone it goes home after 30 seconds.
	Move(0, TileCentre(20, 2));
	Steps(TickSpeed() * 3);
	ASSERT_NE(m_pGame->GetPlayerChar(1), nullptr);
	Move(1, Flag(TEAM_RED)->m_Pos);
	Step();
	ASSERT_NE(Flag(TEAM_RED)->m_pCarryingCharacter, nullptr);
	Move(1, TileCentre(8, 3));
	Step();
	m_pGame->GetPlayerChar(1)->Die(1, WEAPON_SELF);
	const int DropTick = Flag(TEAM_RED)->m_DropTick;
	// Stops exactly 1500 ticks after the drop, when the flag must still be lying there; it returns
	// on the tick after that.
	Steps(TickSpeed() * 30 - (Tick() - DropTick));
	EXPECT_FALSE(Flag(TEAM_RED)->m_AtStand);
	Step();
	EXPECT_TRUE(Flag(TEAM_RED)->m_AtStand);
}

TEST_F(CCtfTest, CarrierDyingOnADeathTileSendsTheFlagHome)
{
	Move(1, TileCentre(3, 3));
	Step();
	ASSERT_NE(Flag(TEAM_RED)->m_pCarryingCharacter, nullptr);
	Move(1, TileCentre(13, 3)); // over the death pit
	// Falling into the pit takes a few ticks. The loop ends with the character's death, and the
	// limit of one second keeps a failure from running on.
	for(int i = 0; i < TickSpeed() && m_pGame->GetPlayerChar(1); i++)
		Step();
	ASSERT_EQ(m_pGame->GetPlayerChar(1), nullptr);
	// Dropped where the carrier fell, it goes home once it lies on the death
	// tile (here the controller sees it in the same tick).
	EXPECT_EQ(Flag(TEAM_RED)->m_pCarryingCharacter, nullptr);
	for(int i = 0; i < TickSpeed() && !Flag(TEAM_RED)->m_AtStand; i++)
		Step();
	EXPECT_TRUE(Flag(TEAM_RED)->m_AtStand);
	EXPECT_EQ(Flag(TEAM_RED)->m_Pos, TileCentre(3, 3));
	EXPECT_TRUE(HasConsoleLine("[game]: flag_return"));
}

TEST_F(CCtfTest, SuddenDeathEndsOnACaptureNotOnAGrab)
{
	g_Config.m_SvTimelimit = 1;
	// No one has scored, so the tie at the time limit leads into sudden death.
	Steps(TickSpeed() * 60);
	ASSERT_EQ(Ctf()->m_SuddenDeath, 1);
	Move(1, TileCentre(3, 3));
	Step();
	// Blue now leads 1 to 0 by the grab point, yet the round goes on: in sudden death that lead is
	// not enough and a capture is needed.
	EXPECT_EQ(Ctf()->m_TeamScores[TEAM_BLUE], 1);
	EXPECT_EQ(Ctf()->m_GameOverTick, -1);
	Move(1, TileCentre(26, 3));
	Steps(2);
	EXPECT_NE(Ctf()->m_GameOverTick, -1);
}

TEST_F(CCtfTest, CarriersAreNotMovedForBalance)
{
	Move(1, TileCentre(3, 3));
	Step();
	EXPECT_FALSE(Ctf()->MayMoveForBalance(1));
	EXPECT_TRUE(Ctf()->MayMoveForBalance(0));
	// Client 5 has not joined. A slot without a character carries no flag, so the answer is true.
	EXPECT_TRUE(Ctf()->MayMoveForBalance(5));
}

TEST_F(CCtfTest, LegacyViewersSeeTheCarrierUnderItsViewId)
{
	m_Server.m_aClients[0].m_Extended = false;
	// The map goes from view id to real client id for a viewer that knows 16 ids. It is emptied
	// first so that no earlier entry for the carrier is left.
	int *pMap = m_Server.ClientIdMap(0);
	Move(1, TileCentre(3, 3));
	Step();
	for(int i = 0; i < 16; i++)
		pMap[i] = -1;
	pMap[0] = 0;
	// Real client 1 appears to this viewer as 7, so 7 must be sent as the carrier.
	pMap[7] = 1;
	EXPECT_EQ(Carrier(0, TEAM_RED), 7);
	// With no view id for the carrier the flag is reported as lying in the field. Client 1 is
	// still an extended viewer and gets the real id.
	pMap[7] = -1;
	EXPECT_EQ(Carrier(0, TEAM_RED), CGameControllerCTF::FLAG_CARRIER_FIELD);
	EXPECT_EQ(Carrier(1, TEAM_RED), 1);
}

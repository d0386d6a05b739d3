// Interaction states, block credits and score steals on a running game.
#include "block_fixture.h"

#include <game/server/blockmode/ranking.h>
#include <game/server/entities/floating_text.h>
#include <game/server/entities/plasma.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
// VICTIM and BLOCKER are client IDs, used both as slots to join and as the values expected in
// m_Player and in kill messages.
enum
{
	FREE = INTSTATE_FREE,
	SELF_FROZEN = INTSTATE_SELF_FROZEN,
	INTERACTED = INTSTATE_INTERACTED,
	FROZEN = INTSTATE_FROZEN,
	BLOCKED = INTSTATE_BLOCKED,
	VICTIM = 0,
	BLOCKER = 1,
	HELD_FROZEN = 100000, // freeze ticks that outlast every test
};

// Floor level of the room: standing characters rest here.
const vec2 s_LeftSpot(200.0f, 178.0f);
// Both spots share the floor and lie 600 units apart, which keeps the two players and the texts
// above them separate; cases that want an overlap use 40 units.
const vec2 s_RightSpot(800.0f, 178.0f);

struct CDot
{
	float m_X, m_Y;
	// Ordering by x and then y gives both dot lists the same sequence, which SameDots needs
	// because it compares them index by index.
	bool operator<(const CDot &Other) const { return m_X != Other.m_X ? m_X < Other.m_X : m_Y < Other.m_Y; }
};

// The dots a text centred at Centre is made of.
std::vector<CDot> TextDots(const char *pText, vec2 Centre)
{
	std::vector<CDot> vDots;
	const vec2 Size = FloatingTextSize(pText);
	// Half the size is taken off the centre to get the top left corner; glyphs then grow to the
	// right and downwards from there.
	vec2 Pos = Centre - Size * 0.5f;
	const float HSpace = (float)g_Config.m_SvLoltextHspace;
	const float VSpace = (float)g_Config.m_SvLoltextVspace;
	for(const char *p = pText; *p; p++)
	{
		// Glyphs are looked up in upper case, so "chat block" gives the same dots as "CHAT BLOCK".
		const char c = *p >= 'a' && *p <= 'z' ? (char)(*p - 'a' + 'A') : *p;
		const unsigned char *pRows = FloatingTextGlyph(c);
		// A character without a glyph is left out and takes no width, while a space draws nothing
		// but still moves the position on.
		if(!pRows && c != ' ')
			continue;
		// The highest of the GLYPH_COLUMNS bits in a row is the leftmost dot: k = 0 tests bit
		// GLYPH_COLUMNS - 1, and the last column tests bit 0.
		for(int r = 0; pRows && r < GLYPH_ROWS; r++)
			for(int k = 0; k < GLYPH_COLUMNS; k++)
				if(pRows[r] & (1 << (GLYPH_COLUMNS - 1 - k)))
					vDots.push_back({Pos.x + k * HSpace, Pos.y + r * VSpace});
		Pos.x += HSpace * (float)GLYPH_ADVANCE_COLUMNS;
	}
	std::sort(vDots.begin(), vDots.end());
	return vDots;
}

// The dots of the world with the given lifespan left.
std::vector<CDot> WorldDots(CGameWorld *pWorld, int LifeSpan)
{
	std::vector<CDot> vDots;
	// Text dots share the laser list with other entities, so the cast picks out the plasma. The
	// remaining lifespan then tells kinds of text apart: fresh score texts have 50 ticks, the chat
	// block text 200.
	for(CEntity *pEnt = pWorld->FindFirst(CGameWorld::ENTTYPE_LASER); pEnt; pEnt = pEnt->TypeNext())
		if(const CPlasma *pDot = dynamic_cast<const CPlasma *>(pEnt); pDot && pDot->LifeSpan() == LifeSpan)
			vDots.push_back({pDot->m_Pos.x, pDot->m_Pos.y});
	std::sort(vDots.begin(), vDots.end());
	return vDots;
}

std::vector<CDot> Merge(std::vector<CDot> a, const std::vector<CDot> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	// Two sorted lists put end to end are not sorted as a whole, so the result is sorted again
	// before SameDots may use it.
	std::sort(a.begin(), a.end());
	return a;
}

::testing::AssertionResult SameDots(const std::vector<CDot> &Want, const std::vector<CDot> &Got)
{
	// Equal sizes are settled first, since the loop indexes both lists by the length of one. A
	// stray or missing dot in the world fails here.
	if(Want.size() != Got.size())
		return ::testing::AssertionFailure() << Want.size() << " dots expected, " << Got.size() << " found";
	for(size_t i = 0; i < Want.size(); i++)
		if(std::fabs(Want[i].m_X - Got[i].m_X) > 0.01f || std::fabs(Want[i].m_Y - Got[i].m_Y) > 0.01f)
			return ::testing::AssertionFailure() << "dot " << i << " at " << Got[i].m_X << "," << Got[i].m_Y << " instead of " << Want[i].m_X << "," << Want[i].m_Y;
	return ::testing::AssertionSuccess();
}

class BlockScoring : public ::testing::Test, public CBlockFixture
{
protected:
	// Both pointers are set by StartTwo and hold only as long as that character lives; after a
	// death or respawn the character has to be fetched again.
	CCharacter *m_pVictim = nullptr;
	CCharacter *m_pBlocker = nullptr;

	// The victim on the left, the blocker on the right, both standing still.
	void StartTwo()
	{
		ASSERT_TRUE(Start()) << m_Error;
		m_pVictim = JoinAndSpawn(VICTIM, "victim");
		m_pBlocker = JoinAndSpawn(BLOCKER, "blocker");
		ASSERT_TRUE(m_pVictim && m_pBlocker);
		// The target x of 1 and -1 makes the two face each other; direction 0 keeps them from
		// walking.
		SetInput(VICTIM, MakeInput(0, 1, 0));
		SetInput(BLOCKER, MakeInput(0, -1, 0));
		Place(m_pVictim, s_LeftSpot);
		Place(m_pBlocker, s_RightSpot);
		Steps(5);
		m_Server.ClearMessages();
	}

	// Touched by the blocker, then frozen: the victim ends in state frozen.
	void TouchAndFreeze()
	{
		// The touch is recorded at once, but the state follows on the next tick. Hence one step
		// after the touch and another after the freeze, in this order: freezing first would lead
		// to SELF_FROZEN.
		RegisterInteraction(m_pVictim, BLOCKER, 0);
		Step();
		ASSERT_EQ(InteractionOf(m_pVictim).m_State, INTERACTED);
		m_pVictim->Core()->m_FreezeTicks = HELD_FROZEN;
		Step();
		ASSERT_EQ(InteractionOf(m_pVictim).m_State, FROZEN);
	}
};

TEST_F(BlockScoring, TouchedAndFrozenIsBlockedOnThe251stFrozenTick)
{
	StartTwo();
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, FREE);
	EXPECT_EQ(InteractionOf(m_pVictim).m_Player, -1);
	TouchAndFreeze();
	EXPECT_EQ(InteractionOf(m_pVictim).m_Player, BLOCKER);
	const int FrozenTick = Tick();
	EXPECT_EQ(InteractionOf(m_pVictim).m_Tick, FrozenTick);

	// The limit of 400 ticks ends the loop if the transition never comes, so the test fails at the
	// checks below instead of hanging.
	while(InteractionOf(m_pVictim).m_State == FROZEN && Tick() < FrozenTick + 400)
	{
		Step();
		if(InteractionOf(m_pVictim).m_State == FROZEN)
		{
			ASSERT_TRUE(m_Server.Kills().empty()) << "credited early, tick " << Tick() - FrozenTick;
		}
	}
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, BLOCKED);
	// The wait must be exceeded, not just reached: 250 ticks are 5 s at 50 ticks a second, so the
	// block comes on tick 251.
	EXPECT_EQ(Tick(), FrozenTick + 251);
	// Everybody learns who blocked whom with the hammer as weapon; the victim lives on.
	const std::vector<CTestServer::CKill> vKills = m_Server.KillsTo(VICTIM);
	ASSERT_EQ(vKills.size(), 1u);
	EXPECT_EQ(vKills[0].m_Killer, BLOCKER);
	EXPECT_EQ(vKills[0].m_Victim, VICTIM);
	EXPECT_EQ(vKills[0].m_Weapon, WEAPON_HAMMER);
	EXPECT_EQ(vKills[0].m_ModeSpecial, 0);
	EXPECT_EQ(m_Server.KillsTo(BLOCKER).size(), 1u);
	EXPECT_TRUE(m_pVictim->IsAlive());

	// Settled once: staying frozen and blocked credits nothing more.
	Steps(300);
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, BLOCKED);
	// Messages were not cleared after the first credit, so a count of 1 covers the whole time
	// since the block.
	EXPECT_EQ(m_Server.KillsTo(VICTIM).size(), 1u);
}

TEST_F(BlockScoring, UnfrozenBeforeTheBlockGoesBackToInteractedThenFree)
{
	StartTwo();
	TouchAndFreeze();
	Steps(10);
	m_pVictim->Core()->m_FreezeTicks = 0;
	// The thaw is timed from the last tick that was still frozen, not from the start of the
	// freeze. The freeze was lifted between ticks, so that is the current tick.
	const int LastFrozen = InteractionOf(m_pVictim).m_LastFrozenTick;
	EXPECT_EQ(LastFrozen, Tick());

	while(InteractionOf(m_pVictim).m_State == FROZEN && Tick() < LastFrozen + 100)
		Step();
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, INTERACTED);
	EXPECT_EQ(Tick(), LastFrozen + 16) << "unfrozen for more than 300 ms, that is 15 ticks";
	const int BackTick = Tick();

	while(InteractionOf(m_pVictim).m_State == INTERACTED && Tick() < BackTick + 300)
		Step();
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, FREE);
	// Going back to INTERACTED restarts the clock: 2 s are 100 ticks counted from BackTick, and
	// the first tick beyond them is 101.
	EXPECT_EQ(Tick(), BackTick + 101) << "free once the transition is more than 2 s old";
	EXPECT_EQ(InteractionOf(m_pVictim).m_Player, -1);
	EXPECT_TRUE(m_Server.Kills().empty());
}

TEST_F(BlockScoring, SelfFrozenIsBlockedWithoutCreditAndStaysBlockedWhileIdle)
{
	StartTwo();
	m_pVictim->Core()->m_FreezeTicks = HELD_FROZEN;
	Step();
	ASSERT_EQ(InteractionOf(m_pVictim).m_State, SELF_FROZEN);
	const int SelfFrozenTick = Tick();
	// Touches do not count once frozen without one.
	RegisterInteraction(m_pVictim, BLOCKER, 0);
	EXPECT_EQ(InteractionOf(m_pVictim).m_Player, -1);

	while(InteractionOf(m_pVictim).m_State == SELF_FROZEN && Tick() < SelfFrozenTick + 300)
		Step();
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, BLOCKED);
	// Without a toucher the wait is shorter than for a touched victim: 2 s or 100 ticks, exceeded
	// on tick 101, against 251.
	EXPECT_EQ(Tick(), SelfFrozenTick + 101);
	EXPECT_TRUE(m_Server.Kills().empty());
	EXPECT_TRUE(CLogCapture::Channel("score").empty());

	// Unfrozen long enough but idle: still blocked.
	m_pVictim->Core()->m_FreezeTicks = 0;
	// The 150 ticks are 3 s, far beyond the 15 ticks that end the FROZEN state after a thaw, so
	// time alone does not lift a block.
	Steps(150);
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, BLOCKED);
	// Any activity frees it on the next tick.
	DirectInput(VICTIM, MakeInput(1, 1, 0));
	Step();
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, FREE);
}

TEST_F(BlockScoring, AHeldHookRefreshesTheTouchEveryTick)
{
	StartTwo();
	Place(m_pBlocker, m_pVictim->m_Pos + vec2(160.0f, 0.0f));
	// The blocker stands 160 units to the right of the victim, so a target x of -160 aims the hook
	// straight at it; the last argument holds the hook.
	SetInput(BLOCKER, MakeInput(0, -160, 0, 0, 1));
	// The hook needs some ticks to fly, so up to 20 are allowed before the check that it caught
	// the victim.
	for(int i = 0; i < 20 && m_pBlocker->Core()->m_HookedPlayer != VICTIM; i++)
		Step();
	ASSERT_EQ(m_pBlocker->Core()->m_HookedPlayer, VICTIM);
	for(int i = 0; i < 10; i++)
	{
		Step();
		ASSERT_EQ(m_pBlocker->Core()->m_HookedPlayer, VICTIM);
		EXPECT_EQ(InteractionOf(m_pVictim).m_State, INTERACTED);
		EXPECT_EQ(InteractionOf(m_pVictim).m_Player, BLOCKER);
		EXPECT_EQ(InteractionOf(m_pVictim).m_Tick, Tick()) << "refreshed with mask 0";
		// sv_hookintmask -1: the hooker is never touched by its catch
		EXPECT_EQ(InteractionOf(m_pBlocker).m_Player, -1);
		EXPECT_EQ(InteractionOf(m_pBlocker).m_State, FREE);
	}
	// With the mask at 0 the catch counts as a touch for the hooker too. The setting is read while
	// the game runs, so one step shows the change.
	g_Config.m_SvHookintmask = 0;
	Step();
	EXPECT_EQ(InteractionOf(m_pBlocker).m_Player, VICTIM);
}

// Two hammerers hit the same victim some time apart: the mask decides
// whether the second replaces the first.
TEST(BlockScoringHammer, SecondHitReplacesTheFirstOnlyOutsideTheMask)
{
	struct
	{
		int m_MaskMs;
		int m_GapTicks;
		// The client ID expected as toucher after both hits, or -1 for nobody. A tick lasts 20 ms,
		// which turns the gap into the time compared with the mask.
		int m_Expected;
	} aCases[] = {
		{300, 10, 1}, // 200 ms: inside the mask, the first stays
		{300, 20, 2}, // 400 ms: outside, the second takes over
		{0, 10, 2},
		{-1, 20, -1}, // never registers
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(testing::Message() << "mask " << Case.m_MaskMs << " gap " << Case.m_GapTicks);
		CBlockFixture Game;
		ASSERT_TRUE(Game.Start(CBlockFixture::ms_pRoom, [&]() { g_Config.m_SvDmgintmask = Case.m_MaskMs; })) << Game.m_Error;
		CCharacter *pVictim = Game.JoinAndSpawn(0, "victim");
		// Index 0 stays empty so that the index equals the client ID, and 3 - Hitter names the
		// other one: 3 - 1 = 2 and 3 - 2 = 1.
		CCharacter *apHammerer[3] = {nullptr, Game.JoinAndSpawn(1, "first"), Game.JoinAndSpawn(2, "second")};
		ASSERT_TRUE(pVictim && apHammerer[1] && apHammerer[2]);
		for(int i = 0; i < 3; i++)
			Game.SetInput(i, MakeInput(0, 1, 0));
		Game.Place(apHammerer[2], s_RightSpot);
		// the spawn is a state change too: the first hit must come after the mask
		Game.Steps(20);

		for(int Hitter = 1; Hitter <= 2; Hitter++)
		{
			// All three are placed anew for each hit: the victim may have been moved by the first
			// one, and the idle hammerer must be out of reach.
			Game.Place(pVictim, s_LeftSpot);
			Game.Place(apHammerer[Hitter], s_LeftSpot - vec2(30.0f, 0.0f));
			Game.Place(apHammerer[3 - Hitter], s_RightSpot);
			CNetObj_PlayerInput Hammer = MakeInput(0, 1, 0, 1);
			// The wanted weapon is counted from 1 in the input, with 0 for no wish, hence the
			// added 1.
			Hammer.m_WantedWeapon = WEAPON_HAMMER + 1;
			// The hit takes effect inside DirectInput, without a tick, so the gap between both
			// hits is exactly the steps made after the first.
			Game.DirectInput(Hitter, Hammer);
			ASSERT_EQ(apHammerer[Hitter]->ActiveWeapon(), WEAPON_HAMMER);
			if(Hitter == 1)
			{
				EXPECT_EQ(InteractionOf(pVictim).m_Player, Case.m_MaskMs == -1 ? -1 : 1);
				Game.Steps(Case.m_GapTicks);
			}
		}
		EXPECT_EQ(InteractionOf(pVictim).m_Player, Case.m_Expected);
	}
}

TEST_F(BlockScoring, HammeringAFrozenVictimKeepsTheFirstToucher)
{
	StartTwo();
	CCharacter *pOther = JoinAndSpawn(2, "other");
	ASSERT_TRUE(pOther);
	SetInput(2, MakeInput(0, 1, 0));
	Steps(3);
	TouchAndFreeze();
	Place(pOther, m_pVictim->m_Pos - vec2(30.0f, 0.0f));
	CNetObj_PlayerInput Hammer = MakeInput(0, 1, 0, 1);
	Hammer.m_WantedWeapon = WEAPON_HAMMER + 1;
	DirectInput(2, Hammer);
	// the hammer frees it, but the block stays the first toucher's
	EXPECT_EQ(m_pVictim->Core()->m_FreezeTicks, 0);
	// No tick has run since the hit, so the state has not yet reacted to the thaw, which itself
	// has to last more than 15 ticks.
	EXPECT_EQ(InteractionOf(m_pVictim).m_State, FROZEN);
	EXPECT_EQ(InteractionOf(m_pVictim).m_Player, BLOCKER);
}

// ---- the credit ------------------------------------------------------------------

struct CCreditCase
{
	const char *m_pName;
	double m_VictimScore;
	bool m_VictimLoggedIn;
	double m_BlockerScore;
	bool m_BlockerLoggedIn;
	// At 3 s the steal is turned round and tripled: 7.5 becomes 22.5 from blocker to victim. At 6
	// s the normal 7.5 applies. Guests have no login, so their value is not used.
	int m_BlockerLoginAge; // seconds since the blocker's login
	// Texts of players this close would cover each other, so the victim's is expected to be empty
	// and the blocker's to carry an extra "-" at its end.
	bool m_Close; // the two stand next to each other
	double m_VictimAfter;
	// A blocker's score ends at 0 or above: -10 with a gain of 0.5 would be -9.5 and is expected
	// as 0. A guest's score stays as it was.
	double m_BlockerAfter;
	const char *m_pVictimText;
	const char *m_pBlockerText;
	bool m_Hint;
	// Lines of the "score" channel in their expected order, the victim's before the blocker's. A
	// guest gets no line and appears as (unk) in the other's.
	std::vector<std::string> m_vScoreLog;
};

// The normal steals fit the smaller of a tenth of the victim's score and 15% of the blocker's:
// min(10, 7.5) = 7.5 for 100 against 50, and min(4, 7.5) = 4 for 40 against 50. A logged-in
// blocker gains at least 0.5, even where the steal is 0 or negative: against a blocker at -10 the
// victim wins 1.5, while the blocker still gains 0.5.
const CCreditCase s_aCreditCases[] = {
	{"worked values", 100, true, 50, true, 3600, false, 92.5, 57.5, "-7.5", "+7.5", false,
		{"alice killed by bob and lost 7.5, now has 92.5", "bob killed alice and gained 7.5, now has 57.5"}},
	{"blocker logged in 3 s ago", 100, true, 50, true, 3, false, 122.5, 27.5, "+22.5", "-22.5", false,
		{"alice killed by bob and lost -22.5, now has 122.5", "bob killed alice and gained -22.5, now has 27.5"}},
	{"blocker logged in 6 s ago", 100, true, 50, true, 6, false, 92.5, 57.5, "-7.5", "+7.5", false,
		{"alice killed by bob and lost 7.5, now has 92.5", "bob killed alice and gained 7.5, now has 57.5"}},
	{"blocker without score gains the creep", 100, true, 0, true, 3600, false, 100, 0.5, "", "+0.5", false,
		{"alice killed by bob and lost 0.0, now has 100.0", "bob killed alice and gained 0.5, now has 0.5"}},
	{"guest victim", 40, false, 50, true, 3600, false, 36, 54, "", "+4.0", false,
		{"bob killed (unk) and gained 4.0, now has 54.0"}},
	{"guest blocker without score", 100, true, 0, false, 0, false, 100, 0, "", "!", true,
		{"alice killed by (unk) and lost 0.0, now has 100.0"}},
	{"guest blocker with score still steals", 100, true, 30, false, 0, false, 95.5, 30, "-4.5", "!", true,
		{"alice killed by (unk) and lost 4.5, now has 95.5"}},
	{"score never below 0", 100, true, -10, true, 3600, false, 101.5, 0, "+1.5", "+0.5", false,
		{"alice killed by bob and lost -1.5, now has 101.5", "bob killed alice and gained 0.5, now has 0.0"}},
	{"overlapping texts", 100, true, 50, true, 3600, true, 92.5, 57.5, "", "+7.5-", false,
		{"alice killed by bob and lost 7.5, now has 92.5", "bob killed alice and gained 7.5, now has 57.5"}},
	{"overlap with a guest blocker", 100, true, 30, false, 0, true, 95.5, 30, "", "!-", true,
		{"alice killed by (unk) and lost 4.5, now has 95.5"}},
};

// GoogleTest finds this by the parameter's type, so it has to stay in the same namespace; failures
// then show the case name instead of raw bytes.
void PrintTo(const CCreditCase &Case, std::ostream *pOut) { *pOut << Case.m_pName; }

class BlockCredit : public ::testing::TestWithParam<CCreditCase>, public CBlockFixture
{
};

double RankedScore(const CRanking &Ranking, const char *pName)
{
	for(int i = 0; i < Ranking.Count(); i++)
		if(string_compare(Ranking.NameAt(i), pName) == 0)
			return Ranking.ScoreAt(i);
	// A value no case expects, so a missing name fails the comparison and is not mistaken for a
	// score of 0.
	return -1e9;
}

// Logs a player in without password or store. The score goes to the account and the player alike,
// since the tests expect both to agree after a credit. LastLoginTime is in Unix seconds; 0 puts
// the login far outside the blocker's login window.
void LogInDirectly(CPlayer *pPlayer, const char *pName, double Score, int LastLoginTime)
{
	CAccount *pAccount = new CAccount(pName);
	pAccount->SetScore(Score);
	pAccount->m_LastLoginTime = LastLoginTime;
	AttachAccount(pPlayer, pAccount);
	SetScoreOf(pPlayer, Score);
}

TEST_P(BlockCredit, StealsCapsAndShows)
{
	const CCreditCase &Case = GetParam();
	ASSERT_TRUE(Start()) << m_Error;
	CCharacter *pVictim = JoinAndSpawn(VICTIM, "victim");
	CCharacter *pBlocker = JoinAndSpawn(BLOCKER, "blocker");
	ASSERT_TRUE(pVictim && pBlocker);
	Place(pVictim, s_LeftSpot);
	Place(pBlocker, Case.m_Close ? s_LeftSpot + vec2(40.0f, 0.0f) : s_RightSpot);

	const int Now = (int)time_unix();
	if(Case.m_VictimLoggedIn)
		LogInDirectly(Player(VICTIM), "alice", Case.m_VictimScore, Now - 3600);
	else
		SetScoreOf(Player(VICTIM), Case.m_VictimScore);
	if(Case.m_BlockerLoggedIn)
		LogInDirectly(Player(BLOCKER), "bob", Case.m_BlockerScore, Now - Case.m_BlockerLoginAge);
	else
		SetScoreOf(Player(BLOCKER), Case.m_BlockerScore);

	// The states are set by hand in the order a real block takes, with no tick in between.
	// Messages and log are cleared just before the last change, so what is checked below comes
	// from that change alone.
	RegisterInteraction(pVictim, BLOCKER, 0);
	SetIntState(pVictim, INTERACTED);
	SetIntState(pVictim, FROZEN);
	m_Server.ClearMessages();
	CLogCapture::Lines().clear();
	SetIntState(pVictim, BLOCKED);

	EXPECT_DOUBLE_EQ(ScoreOf(Player(VICTIM)), Case.m_VictimAfter);
	EXPECT_DOUBLE_EQ(ScoreOf(Player(BLOCKER)), Case.m_BlockerAfter);
	const CRanking &Ranking = CTestGame::Ranking();
	if(Case.m_VictimLoggedIn)
	{
		EXPECT_DOUBLE_EQ(AccountOf(Player(VICTIM))->Score(), Case.m_VictimAfter);
		// The score is held in three places, player, account and ranking, and the credit has to
		// bring all of them to the same value.
		EXPECT_DOUBLE_EQ(RankedScore(Ranking, "alice"), Case.m_VictimAfter);
		EXPECT_EQ(AccountOf(Player(VICTIM))->m_BlockCount, 0);
	}
	if(Case.m_BlockerLoggedIn)
	{
		EXPECT_DOUBLE_EQ(AccountOf(Player(BLOCKER))->Score(), Case.m_BlockerAfter);
		EXPECT_DOUBLE_EQ(RankedScore(Ranking, "bob"), Case.m_BlockerAfter);
		EXPECT_EQ(AccountOf(Player(BLOCKER))->m_BlockCount, 1);
		EXPECT_EQ(AccountOf(Player(BLOCKER))->m_ChatBlockCount, 0);
	}
	EXPECT_EQ(CLogCapture::Channel("score"), Case.m_vScoreLog);

	const std::vector<CDot> Want = Merge(TextDots(Case.m_pVictimText, pVictim->m_Pos - vec2(0.0f, 100.0f)),
		TextDots(Case.m_pBlockerText, pBlocker->m_Pos - vec2(0.0f, 100.0f)));
	// No tick has run since the credit, so its dots still have their full 50 ticks, and both texts
	// are centred 100 units above their players.
	EXPECT_TRUE(SameDots(Want, WorldDots(&Game()->m_World, 50)));

	const std::vector<std::string> vHints = m_Server.ChatTo(BLOCKER);
	if(Case.m_Hint)
	{
		ASSERT_EQ(vHints.size(), 1u);
		EXPECT_EQ(vHints[0], "blocker, say /reg in chat to register and gain score for killing victim");
	}
	else
		EXPECT_TRUE(vHints.empty());
	EXPECT_TRUE(m_Server.ChatTo(VICTIM).empty());

	ASSERT_EQ(m_Server.KillsTo(VICTIM).size(), 1u);
	EXPECT_EQ(m_Server.KillsTo(VICTIM)[0].m_Killer, BLOCKER);
	EXPECT_EQ(m_Server.KillsTo(VICTIM)[0].m_Weapon, WEAPON_HAMMER);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockCredit, ::testing::ValuesIn(s_aCreditCases),
	[](const ::testing::TestParamInfo<CCreditCase> &Info) {
		// GoogleTest accepts only letters, digits and underscores here, so "guest victim" becomes
		// "guest_victim". Case names must still differ after this change.
		std::string Name = Info.param.m_pName;
		for(char &c : Name)
			if(!isalnum((unsigned char)c))
				c = '_';
		return Name;
	});

TEST_F(BlockScoring, RegisterHintAtMostOncePerVictimAndInterval)
{
	StartTwo();
	// Credits of a frozen victim, one after another, as a block or a self-kill would.
	auto Credit = [&]() {
		SetIntState(m_pVictim, FROZEN);
		InteractionOf(m_pVictim).m_Player = BLOCKER;
		// The result names who is to blame: the blocker when the credit was given, or the victim
		// itself when there was none.
		EXPECT_EQ(CreditBlock(Player(VICTIM)), BLOCKER);
	};
	const char *pHint = "blocker, say /reg in chat to register and gain score for killing victim";
	Credit();
	EXPECT_EQ(m_Server.ChatTo(BLOCKER), std::vector<std::string>{pHint});
	const int HintTick = Tick();
	// SetTick moves the clock without playing the ticks between. At 50 ticks a second 120 s are
	// 6000 ticks; the hint returns on tick 6001.
	m_Server.SetTick(HintTick + 120 * 50);
	Credit();
	EXPECT_EQ(m_Server.ChatTo(BLOCKER).size(), 1u) << "exactly 120 s later is not more than the interval";
	m_Server.SetTick(HintTick + 120 * 50 + 1);
	Credit();
	EXPECT_EQ(m_Server.ChatTo(BLOCKER).size(), 2u);

	// Another victim has its own interval.
	CCharacter *pThird = JoinAndSpawn(2, "third");
	ASSERT_TRUE(pThird);
	m_Server.ClearMessages();
	SetIntState(pThird, FROZEN);
	InteractionOf(pThird).m_Player = BLOCKER;
	EXPECT_EQ(CreditBlock(Player(2)), BLOCKER);
	EXPECT_EQ(m_Server.ChatTo(BLOCKER), std::vector<std::string>{"blocker, say /reg in chat to register and gain score for killing third"});

	// 0 switches the hint off; the "!" still shows. (The earlier texts are
	// gone once their 50 ticks ran out.)
	g_Config.m_SvRegisterMessageInterval = 0;
	// The jump puts any earlier hint far beyond its interval, so the silence below can only come
	// from the setting.
	m_Server.SetTick(Tick() + 100000);
	Steps(52);
	ASSERT_TRUE(WorldDots(&Game()->m_World, 50).empty());
	m_Server.ClearMessages();
	Credit();
	EXPECT_TRUE(m_Server.ChatTo(BLOCKER).empty());
	EXPECT_TRUE(SameDots(TextDots("!", m_pBlocker->m_Pos - vec2(0.0f, 100.0f)), WorldDots(&Game()->m_World, 50)));
}

TEST_F(BlockScoring, NoCreditUnlessFrozenByAPlayerInGame)
{
	StartTwo();
	LogInDirectly(Player(VICTIM), "alice", 100, 0);
	LogInDirectly(Player(BLOCKER), "bob", 50, 0);
	// interacted, not frozen
	RegisterInteraction(m_pVictim, BLOCKER, 0);
	SetIntState(m_pVictim, INTERACTED);
	EXPECT_EQ(CreditBlock(Player(VICTIM)), VICTIM);
	// frozen by a client that is not in the game
	SetIntState(m_pVictim, FROZEN);
	// Nobody joined as client 5, so the state is right but there is no player to credit; -1 below
	// stands for no toucher at all.
	InteractionOf(m_pVictim).m_Player = 5;
	EXPECT_EQ(CreditBlock(Player(VICTIM)), VICTIM);
	InteractionOf(m_pVictim).m_Player = -1;
	EXPECT_EQ(CreditBlock(Player(VICTIM)), VICTIM);
	EXPECT_DOUBLE_EQ(ScoreOf(Player(VICTIM)), 100);
	EXPECT_DOUBLE_EQ(ScoreOf(Player(BLOCKER)), 50);
	EXPECT_TRUE(CLogCapture::Channel("score").empty());
	EXPECT_TRUE(WorldDots(&Game()->m_World, 50).empty());
}

TEST(BlockScoringChat, ChatBlockNeedsMoreThanTheDelayOfChattingBeforeTheFreeze)
{
	for(int ChatTicks : {50, 51})
	{
		SCOPED_TRACE(ChatTicks);
		CBlockFixture Game;
		ASSERT_TRUE(Game.Start()) << Game.m_Error;
		CCharacter *pVictim = Game.JoinAndSpawn(VICTIM, "victim");
		CCharacter *pBlocker = Game.JoinAndSpawn(BLOCKER, "blocker");
		ASSERT_TRUE(pVictim && pBlocker);
		Game.Place(pVictim, s_LeftSpot);
		Game.Place(pBlocker, s_RightSpot);
		LogInDirectly(Game.Player(BLOCKER), "bob", 50, 0);
		Game.Step();

		CNetObj_PlayerInput Chatting = MakeInput(0, 1, 0);
		Chatting.m_PlayerFlags = CPlayer::PLAYERFLAG_CHATTING;
		// Taken before the chat flag is set, so the freeze comes exactly ChatTicks later. The
		// limit of 1 s or 50 ticks must be exceeded: 50 is no chat block, 51 is.
		const int ChatStart = Game.Tick();
		Game.DirectInput(VICTIM, Chatting);
		RegisterInteraction(pVictim, BLOCKER, 0);
		while(Game.Tick() < ChatStart + ChatTicks)
			Game.Step();
		// Even 51 ticks are well below the 101 after which an untouched victim would be free
		// again, so the touch still counts.
		ASSERT_EQ(InteractionOf(pVictim).m_State, INTERACTED);
		SetIntState(pVictim, FROZEN);
		EXPECT_EQ(InteractionOf(pVictim).m_ChatBlocked, ChatTicks > 50);
		SetIntState(pVictim, BLOCKED);

		const std::vector<CDot> Want = ChatTicks > 50 ? TextDots("chat block", pBlocker->m_Pos - vec2(0.0f, 50.0f)) : std::vector<CDot>();
		// The chat block text lives 200 ticks, which keeps it apart from the score texts with 50.
		// An empty list means that no such dot may exist.
		EXPECT_TRUE(SameDots(Want, WorldDots(&Game.Game()->m_World, 200)));
		EXPECT_EQ(AccountOf(Game.Player(BLOCKER))->m_ChatBlockCount, ChatTicks > 50 ? 1 : 0);
		// A chat block counts as an ordinary block as well, so this counter is 1 in both rounds.
		EXPECT_EQ(AccountOf(Game.Player(BLOCKER))->m_BlockCount, 1);
	}
}

TEST_F(BlockScoring, SelfKillIsRefusedWhileTouchedAndCreditsTheBlockerWhileFrozen)
{
	StartTwo();
	LogInDirectly(Player(VICTIM), "alice", 100, 0);
	LogInDirectly(Player(BLOCKER), "bob", 50, 0);
	RegisterInteraction(m_pVictim, BLOCKER, 0);
	Step();
	ASSERT_EQ(InteractionOf(m_pVictim).m_State, INTERACTED);
	Kill(VICTIM);
	EXPECT_TRUE(m_pVictim->IsAlive());
	EXPECT_EQ(Character(VICTIM), m_pVictim);
	EXPECT_TRUE(m_Server.Kills().empty());

	// frozen now: the refused request did not start the three-second wait
	m_pVictim->Core()->m_FreezeTicks = HELD_FROZEN;
	Step();
	ASSERT_EQ(InteractionOf(m_pVictim).m_State, FROZEN);
	// While frozen the request goes through and pays like a finished block: 15% of the blocker's
	// 50 is 7.5. The weapon is the ninja here, not the hammer of a timed block.
	Kill(VICTIM);
	EXPECT_EQ(Character(VICTIM), nullptr);
	const std::vector<CTestServer::CKill> vKills = m_Server.KillsTo(VICTIM);
	ASSERT_EQ(vKills.size(), 1u);
	EXPECT_EQ(vKills[0].m_Killer, BLOCKER);
	EXPECT_EQ(vKills[0].m_Weapon, WEAPON_NINJA);
	EXPECT_DOUBLE_EQ(ScoreOf(Player(VICTIM)), 92.5);
	EXPECT_DOUBLE_EQ(ScoreOf(Player(BLOCKER)), 57.5);
}

TEST_F(BlockScoring, LeavingWhileFrozenCreditsTheBlockerAndSavesTheLoss)
{
	StartTwo();
	ASSERT_TRUE(MakeAccount("alice", "pw", 100));
	ASSERT_TRUE(MakeAccount("bob", "pw", 50));
	Say(VICTIM, "/login alice pw");
	Say(BLOCKER, "/login bob pw");
	ASSERT_TRUE(AccountOf(Player(VICTIM)) && AccountOf(Player(BLOCKER)));
	// both logged in just now: the blocker's window must pass first
	AccountOf(Player(BLOCKER))->m_LastLoginTime -= 10;
	// The character is fetched and placed again after the logins, as the pointer from StartTwo
	// need not be the current one any more.
	m_pVictim = Character(VICTIM);
	ASSERT_TRUE(m_pVictim);
	Place(m_pVictim, s_LeftSpot);
	RegisterInteraction(m_pVictim, BLOCKER, 0);
	Step();
	m_pVictim->Core()->m_FreezeTicks = HELD_FROZEN;
	Step();
	ASSERT_EQ(InteractionOf(m_pVictim).m_State, FROZEN);
	m_Server.ClearMessages();

	Disconnect(VICTIM);
	// The victim is gone, so the kill message is read from what the blocker received.
	const std::vector<CTestServer::CKill> vKills = m_Server.KillsTo(BLOCKER);
	ASSERT_EQ(vKills.size(), 1u);
	EXPECT_EQ(vKills[0].m_Killer, BLOCKER);
	EXPECT_EQ(vKills[0].m_Victim, VICTIM);
	EXPECT_EQ(vKills[0].m_Weapon, WEAPON_NINJA);
	// The leaver's file is written on disconnect and already holds the loss, while the blocker's
	// gain is so far only in memory.
	EXPECT_DOUBLE_EQ(FileScore("alice"), 92.5);
	EXPECT_DOUBLE_EQ(AccountOf(Player(BLOCKER))->Score(), 57.5);
	EXPECT_DOUBLE_EQ(FileScore("bob"), 50) << "the blocker's file changes on its next save";
}

TEST_F(BlockScoring, RaceFinishPaysLoggedInPlayers)
{
	StartTwo();
	LogInDirectly(Player(VICTIM), "alice", 10, 0);
	// Tiles are 32 units wide and 16 more reaches the centre: S is in column 20 and F in column 24
	// of row 2, giving x of 656 and 784 at y 80.
	const vec2 Start(20 * 32 + 16, 2 * 32 + 16), Finish(24 * 32 + 16, 2 * 32 + 16);
	for(int LoggedIn = 1; LoggedIn >= 0; LoggedIn--)
	{
		CCharacter *pRacer = LoggedIn ? m_pVictim : m_pBlocker;
		m_Server.ClearMessages();
		Place(pRacer, Start);
		Step();
		Place(pRacer, LoggedIn ? s_LeftSpot : s_RightSpot);
		// The racer waits away from both tiles. 49 ticks here and one on the finish make 50 since
		// the start, exactly the 1.00 seconds in the chat line.
		Steps(49);
		Place(pRacer, Finish);
		Step();
		// Both rounds read the victim's chat, so the second one also shows that a finish is
		// announced to other players.
		const std::vector<std::string> vLines = m_Server.ChatTo(VICTIM);
		ASSERT_EQ(vLines.size(), 1u);
		EXPECT_EQ(vLines[0], LoggedIn ? "victim finished in 1.00 seconds and gained 20.00 score" : "blocker finished in 1.00 seconds");
	}
	EXPECT_DOUBLE_EQ(AccountOf(Player(VICTIM))->Score(), 30);
	EXPECT_DOUBLE_EQ(RankedScore(Ranking(), "alice"), 30);
	// Only alice is ranked: the guest's finish pays no score and adds no entry.
	EXPECT_EQ(Ranking().Count(), 1);
}
} // namespace

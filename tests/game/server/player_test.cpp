/*
 * Puts players into a small walled world and checks what they do to themselves, to each other, to
 * the console log and to the snapshots sent to clients. A test connects clients by slot, feeds
 * them input or calls the player directly, and then runs ticks with Step, since spawning, view
 * movement and statistics only happen there. Snapshots are taken for one viewer at a time, and
 * whether that viewer is extended decides under which ids it finds the others. Settings live in
 * the process-wide g_Config, so they outlast the world of a single test.
 */
#include "world_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const char *const s_pArena =
	"##############################\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#....@..........@.........@..#\n"
	"##############################\n";

// Fire is a counter whose lowest bit tells whether the button is down: 1, 3 and 5 are presses, 2
// is a release.
CNetObj_PlayerInput MakeInput(int Direction, int TargetX, int TargetY, int Fire = 0, int Flags = 0)
{
	// Zeroes the fields no parameter covers, so two inputs built here differ only where their
	// arguments do.
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = Direction;
	Input.m_TargetX = TargetX;
	Input.m_TargetY = TargetY;
	Input.m_Fire = Fire;
	Input.m_PlayerFlags = Flags;
	return Input;
}

class PlayerTest : public ::testing::Test, public CWorldFixture
{
protected:
	void SetUp() override { ASSERT_TRUE(Start(s_pArena)) << m_Error; }
	// The settings are put back here and not at the end of a test because a failed ASSERT leaves
	// the test body early, while TearDown still runs. Override colour goes back to 1, which the
	// paint test relies on without setting it.
	void TearDown() override
	{
		g_Config.m_SvOverrideColor = 1;
		g_Config.m_SvSkinstealaction = 0;
		g_Config.m_SvScoringDebug = 0;
	}

	// Builds a fresh snapshot for the viewer on each call, so a setting changed between two calls
	// shows in the second. ItemID is the id as this viewer sees it, which equals the client id
	// only when the viewer is extended.
	std::string SnappedName(int Viewer, int ItemID)
	{
		Snap(Viewer);
		const int *pInfo = m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, ItemID);
		if(!pInfo)
			return "(none)";
		// Four ints of four bytes unpack into 16 bytes, the last of which is the terminator.
		char aName[4 * 4];
		IntsToStr(pInfo, 4, aName);
		return aName;
	}
	// Leaves *pUseCustom untouched when the item is absent, so callers should look at the returned
	// text first.
	std::string SnappedSkin(int Viewer, int ItemID, int *pUseCustom)
	{
		Snap(Viewer);
		const CNetObj_ClientInfo *pInfo = reinterpret_cast<const CNetObj_ClientInfo *>(m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, ItemID));
		if(!pInfo)
			return "(none)";
		char aSkin[6 * 4];
		IntsToStr(pInfo->m_Skin, 6, aSkin);
		*pUseCustom = pInfo->m_UseCustomColor;
		return aSkin;
	}
	// Writes the shown and the requested look together. SetPaintColor(-1) restores from the
	// requested values, so setting only the shown ones would make a later restore bring back
	// something else.
	void SetLook(CPlayer *pPlayer, const char *pSkin, int UseCustom, int Body, int Feet)
	{
		string_copy(pPlayer->m_aSkinName, pSkin, sizeof(pPlayer->m_aSkinName));
		pPlayer->m_UseCustomColor = pPlayer->m_ReqUseCustomColor = UseCustom;
		pPlayer->m_ColorBody = pPlayer->m_ReqColorBody = Body;
		pPlayer->m_ColorFeet = pPlayer->m_ReqColorFeet = Feet;
	}
};
} // namespace

TEST_F(PlayerTest, ConstructionSetsTheLegacyViewAndTimers)
{
	// A tick other than zero shows that the timers below are taken from the clock and not merely
	// zeroed.
	m_Server.SetTick(77);
	Connect(9, "nine");
	CPlayer *pPlayer = Player(9);
	ASSERT_NE(pPlayer, nullptr);
	// A fresh map knows only the client itself: entry 0 holds its real id 9, and the other fifteen
	// are -1 for empty.
	const int *pMap = m_Server.m_aClients[9].m_aIdMap;
	EXPECT_EQ(pMap[0], 9);
	for(int i = 1; i < 16; i++)
		EXPECT_EQ(pMap[i], -1) << i;
	EXPECT_EQ(pPlayer->m_SpectatorID, SPECTATE_FREE);
	EXPECT_EQ(pPlayer->m_DieTick, 77);
	EXPECT_EQ(pPlayer->m_RespawnTick, 77);
	EXPECT_EQ(pPlayer->m_LastActionTick, 77);
	EXPECT_EQ(ScoreOf(pPlayer), 0.0);
	EXPECT_EQ(AccountOf(pPlayer), nullptr);
	EXPECT_EQ(pPlayer->GetCharacter(), nullptr);
	// entering asks for a spawn, which the next tick grants; the view follows from then on
	Step();
	ASSERT_NE(pPlayer->GetCharacter(), nullptr);
	Step();
	EXPECT_EQ(pPlayer->m_ViewPos, pPlayer->GetCharacter()->m_Pos);
}

// Walks, opens the chat and walks again. DirectInput alone updates the player flags, as the check
// before SetInput shows, and the core's input is looked at after the next step.
TEST_F(PlayerTest, ChattingInputsAreNotActedOn)
{
	CCharacter *pChr = ConnectAndSpawn(0, "typist");
	ASSERT_NE(pChr, nullptr);
	CPlayer *pPlayer = Player(0);
	Steps(3);

	// walking right with fire held
	CNetObj_PlayerInput Walk = MakeInput(1, 50, 0, 1);
	SetInput(0, Walk);
	DirectInput(0, Walk);
	Step();
	EXPECT_EQ(pChr->Core()->m_Input.m_Direction, 1);

	// opening the chat lets go of everything once
	CNetObj_PlayerInput Chat = MakeInput(1, 50, 0, 1, CPlayer::PLAYERFLAG_CHATTING);
	// Direction and fire stay pressed in this input, so the zeros expected below can only come
	// from the chat flag.
	DirectInput(0, Chat);
	EXPECT_EQ(pPlayer->m_PlayerFlags, CPlayer::PLAYERFLAG_CHATTING);
	SetInput(0, Chat);
	Step();
	EXPECT_EQ(pChr->Core()->m_Input.m_Direction, 0) << "the reset input stays while chatting";
	EXPECT_EQ(pChr->Core()->m_Input.m_Fire & 1, 0) << "fire counts as released";

	// closing the chat acts again
	SetInput(0, Walk);
	DirectInput(0, Walk);
	Step();
	EXPECT_EQ(pPlayer->m_PlayerFlags, 0);
	EXPECT_EQ(pChr->Core()->m_Input.m_Direction, 1);
}

TEST_F(PlayerTest, ActivityAndSpawnByFire)
{
	Connect(0, "idle");
	CPlayer *pPlayer = Player(0);
	Steps(2);
	ASSERT_NE(pPlayer->GetCharacter(), nullptr);
	Steps(5);
	const int Before = pPlayer->m_LastActionTick;

	// The rows depend on their order, as each input is compared with the one before it. The fourth
	// repeats the third and so is no activity, and the fifth only moves the fire counter from 0 to
	// the even 2.
	struct
	{
		CNetObj_PlayerInput m_Input;
		bool m_Active;
	} aCases[] = {
		{MakeInput(0, 0, 0), false}, // nothing changed (the last target was 0, 0)
		{MakeInput(1, 0, 0), true},
		{MakeInput(0, 5, 0), true}, // the aim moved
		{MakeInput(0, 5, 0), false},
		{MakeInput(0, 5, 0, 2), false}, // fire released
		{MakeInput(0, 5, 0, 3), true}, // fire held
	};
	for(const auto &Case : aCases)
	{
		// Moves to a new tick before each row, so the last action tick can equal the current one
		// only if this row's input set it.
		Step();
		DirectInput(0, Case.m_Input);
		EXPECT_EQ(pPlayer->m_LastActionTick == Tick(), Case.m_Active) << Case.m_Input.m_Direction << "," << Case.m_Input.m_TargetX << "," << Case.m_Input.m_Fire;
	}
	EXPECT_GT(pPlayer->m_LastActionTick, Before);

	// dead: pressing fire asks for a spawn before the three seconds are up
	pPlayer->KillCharacter(WEAPON_SELF);
	EXPECT_EQ(pPlayer->GetCharacter(), nullptr);
	Step();
	// Death alone has not asked for a spawn, so the request seen next is the work of the fire
	// press.
	EXPECT_FALSE(pPlayer->IsSpawning());
	DirectInput(0, MakeInput(0, 5, 0, 5));
	EXPECT_TRUE(pPlayer->IsSpawning());
	// At 50 ticks per second the wait is 50 ticks; the other ten leave room for the spawn itself.
	Steps(60); // a self-kill may respawn a second after the death
	EXPECT_NE(pPlayer->GetCharacter(), nullptr);
}

// The target acts as a world position that the view approaches by at most 500 across and 400 down
// or up per tick. Across it goes 0, 500, 1000, 1200, and vertically 0, -400, -800, -1000, so the
// third step covers only the 200 left on both axes.
TEST_F(PlayerTest, FreeSpectatorViewMovesInBoundedSteps)
{
	Connect(0, "watcher");
	CPlayer *pPlayer = Player(0);
	pPlayer->SetTeam(TEAM_SPECTATORS);
	ASSERT_EQ(pPlayer->GetTeam(), TEAM_SPECTATORS);
	pPlayer->m_ViewPos = vec2(0, 0);
	// Sent once; the player keeps this target for all three steps.
	DirectInput(0, MakeInput(0, 1200, -1000));

	Step();
	EXPECT_EQ(pPlayer->m_ViewPos, vec2(500, -400));
	Step();
	EXPECT_EQ(pPlayer->m_ViewPos, vec2(1000, -800));
	Step();
	EXPECT_EQ(pPlayer->m_ViewPos, vec2(1200, -1000));
	EXPECT_EQ(pPlayer->GetCharacter(), nullptr) << "spectators never spawn";

	// following somebody takes over that player's view
	CCharacter *pChr = ConnectAndSpawn(1, "player");
	ASSERT_NE(pChr, nullptr);
	pPlayer->m_SpectatorID = 1;
	// players tick in slot order, so the follower takes the view of the tick before
	const vec2 Followed = Player(1)->m_ViewPos;
	Step();
	EXPECT_EQ(pPlayer->m_ViewPos, Followed);
}

// Client 1 watches client 0 as a spectator, so one team change shows the death, the log lines and
// the release of the follower together.
TEST_F(PlayerTest, TeamChangeKillsAnnouncesAndReleasesFollowers)
{
	CCharacter *pChr = ConnectAndSpawn(0, "mover");
	ASSERT_NE(pChr, nullptr);
	Connect(1, "fan");
	Player(1)->SetTeam(TEAM_SPECTATORS);
	Player(1)->m_SpectatorID = 0;

	m_Console.m_vLines.clear();
	Player(0)->SetTeam(TEAM_SPECTATORS);
	EXPECT_EQ(Player(0)->GetTeam(), TEAM_SPECTATORS);
	EXPECT_EQ(Character(0), nullptr);
	// Half a second at 50 ticks per second.
	EXPECT_EQ(Player(0)->m_RespawnTick, Tick() + 25);
	EXPECT_EQ(Player(1)->m_SpectatorID, SPECTATE_FREE);
	EXPECT_EQ(m_Console.Count("'mover' joined the spectators"), 1);
	EXPECT_EQ(m_Console.Count("team_join player='0:mover' m_Team=-1"), 1);
	EXPECT_EQ(m_Console.Count("weapon=-3"), 1) << "killed by the game";

	// asking for the same team again does nothing
	m_Console.m_vLines.clear();
	Player(0)->SetTeam(TEAM_SPECTATORS);
	EXPECT_EQ(m_Console.Count("joined"), 0);
}

TEST_F(PlayerTest, LeavingKillsAndSaysGoodbye)
{
	ASSERT_NE(ConnectAndSpawn(0, "leaver"), nullptr);
	ASSERT_NE(ConnectAndSpawn(1, "quiet"), nullptr);
	m_Console.m_vLines.clear();
	// Called on the player directly, without the server dropping the client, so the player can
	// still be reached through its slot.
	Player(0)->OnDisconnect("timeout");
	EXPECT_EQ(Character(0), nullptr);
	EXPECT_EQ(m_Console.Count("'leaver' has left the game (timeout)"), 1);
	EXPECT_EQ(m_Console.Count("leave player='0:leaver'"), 1);
	Player(1)->OnDisconnect("");
	EXPECT_EQ(m_Console.Count("'quiet' has left the game"), 1);
	// The check above also matches a message with a reason, so this one makes sure that an empty
	// reason leaves out the brackets.
	EXPECT_EQ(m_Console.Count("'quiet' has left the game ("), 0);
}

TEST_F(PlayerTest, PaintColourFromTilesAndItsRestore)
{
	Connect(0, "painted");
	CPlayer *pPlayer = Player(0);
	SetLook(pPlayer, "default", 0, 11, 22);

	pPlayer->SetPaintColor(12345);
	EXPECT_TRUE(pPlayer->m_Painted);
	EXPECT_EQ(pPlayer->m_UseCustomColor, 1);
	EXPECT_EQ(pPlayer->m_ColorBody, 12345);
	EXPECT_EQ(pPlayer->m_ColorFeet, 12345);
	EXPECT_EQ(pPlayer->m_ReqColorBody, 11) << "the requested look is kept";

	// -1 takes the paint off: colours and the custom flag return to the requested 11, 22 and 0.
	pPlayer->SetPaintColor(-1);
	EXPECT_FALSE(pPlayer->m_Painted);
	EXPECT_EQ(pPlayer->m_UseCustomColor, 0);
	EXPECT_EQ(pPlayer->m_ColorBody, 11);
	EXPECT_EQ(pPlayer->m_ColorFeet, 22);

	// without override the tiles change nothing
	g_Config.m_SvOverrideColor = 0;
	pPlayer->SetPaintColor(12345);
	EXPECT_FALSE(pPlayer->m_Painted);
	EXPECT_EQ(pPlayer->m_ColorBody, 11);
}

TEST_F(PlayerTest, SkinStealerIsShownAsPinkyToOthers)
{
	ASSERT_NE(ConnectAndSpawn(0, "original"), nullptr);
	ASSERT_NE(ConnectAndSpawn(1, "copycat"), nullptr);
	// both see real ids, so the items carry the client ids
	m_Server.m_aClients[0].m_Extended = true;
	m_Server.m_aClients[1].m_Extended = true;
	SetLook(Player(0), "bluestripe", 1, 100, 200);
	SetLook(Player(1), "bluestripe", 1, 100, 200);
	// The order of the two checks decides who is the thief. Both look the same, so whichever is
	// checked first gets marked, and the second then finds only a marked player to compare with.
	Player(1)->CheckSkinSteal();
	EXPECT_TRUE(Player(1)->m_StealsSkin);
	Player(0)->CheckSkinSteal();
	EXPECT_FALSE(Player(0)->m_StealsSkin) << "a marked player is no model";

	int UseCustom = -1;
	EXPECT_EQ(SnappedSkin(0, 1, &UseCustom), "bluestripe") << "without the punishment";
	g_Config.m_SvSkinstealaction = 1;
	EXPECT_EQ(SnappedSkin(0, 1, &UseCustom), "pinky");
	EXPECT_EQ(UseCustom, 0);
	EXPECT_EQ(SnappedSkin(1, 0, &UseCustom), "bluestripe");
	// the stealer still sees itself as it chose
	EXPECT_EQ(SnappedSkin(1, 1, &UseCustom), "bluestripe");
	EXPECT_EQ(UseCustom, 1);

	// a different look clears the mark at the next check
	SetLook(Player(1), "bluestripe", 1, 100, 201);
	// One step of difference in the feet colour, 201 against 200, is enough to count as another
	// look.
	Player(1)->CheckSkinSteal();
	EXPECT_FALSE(Player(1)->m_StealsSkin);
}

TEST_F(PlayerTest, ScoringDebugNameAndPlayerInfo)
{
	CCharacter *pChr = nullptr;
	// Fills slots 0 to 7, so that both client 7 and its interaction partner 3 exist.
	for(int i = 0; i < 8; i++)
		ASSERT_NE(ConnectAndSpawn(i, i == 7 ? "abc" : "x"), nullptr);
	pChr = Character(7);
	Steps(10);
	g_Config.m_SvScoringDebug = 1;
	InteractionOf(pChr).m_State = INTSTATE_FROZEN;
	InteractionOf(pChr).m_Player = 3;
	m_Server.m_aClients[7].m_Extended = true; // sees real ids
	// The 3 is the interaction's m_Player, the 7 the client's own id, and abc its name.
	EXPECT_EQ(SnappedName(7, 7), "z3::7abc");
	g_Config.m_SvScoringDebug = 0;
	EXPECT_EQ(SnappedName(7, 7), "abc");

	SetScoreOf(Player(7), 12.9);
	Step();
	Snap(7);
	const CNetObj_PlayerInfo *pInfo = reinterpret_cast<const CNetObj_PlayerInfo *>(m_Server.SnapItem(NETOBJTYPE_PLAYERINFO, 7));
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->m_Local, 1);
	EXPECT_EQ(pInfo->m_ClientID, 7);
	// The fraction is cut off and not rounded: 12.9 is shown as 12.
	EXPECT_EQ(pInfo->m_Score, 12);
	EXPECT_EQ(pInfo->m_Team, TEAM_RED);
	EXPECT_EQ(m_Server.m_aClients[7].m_Score, 12) << "the server's score is set each tick";
	// Reads another item of the same snapshot; m_Local is set only on the viewer's own.
	pInfo = reinterpret_cast<const CNetObj_PlayerInfo *>(m_Server.SnapItem(NETOBJTYPE_PLAYERINFO, 3));
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->m_Local, 0);
}

TEST_F(PlayerTest, LegacyClientsGetThePseudoPlayerAndTranslatedIds)
{
	ASSERT_NE(ConnectAndSpawn(0, "legacy"), nullptr);
	ASSERT_NE(ConnectAndSpawn(40, "forty"), nullptr);
	Steps(10);
	Snap(0);
	// 15 is the last of the sixteen ids a legacy client can address, and the pseudo player takes
	// it with a blank name.
	const CNetObj_ClientInfo *pPseudo = reinterpret_cast<const CNetObj_ClientInfo *>(m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, 15));
	ASSERT_NE(pPseudo, nullptr);
	char aName[16];
	IntsToStr(pPseudo->m_Name, 4, aName);
	EXPECT_STREQ(aName, " ");
	// client 40 appears under a legacy id, never its own
	EXPECT_EQ(m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, 40), nullptr);
	// Translate rewrites its first argument in place, from the real id 40 to the id client 0 knows
	// it by.
	int Translated = 40;
	ASSERT_TRUE(Game()->Translate(Translated, 0));
	const CNetObj_PlayerInfo *pInfo = reinterpret_cast<const CNetObj_PlayerInfo *>(m_Server.SnapItem(NETOBJTYPE_PLAYERINFO, Translated));
	ASSERT_NE(pInfo, nullptr);
	// The id inside the item has to be translated as well as the id the item is filed under, or
	// the two would disagree.
	EXPECT_EQ(pInfo->m_ClientID, Translated);

	m_Server.m_aClients[0].m_Extended = true;
	Snap(0);
	EXPECT_EQ(m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, 15), nullptr);
	EXPECT_NE(m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, 40), nullptr);
}

TEST_F(PlayerTest, LatencyStatisticsPerSecond)
{
	ASSERT_NE(ConnectAndSpawn(0, "pinger"), nullptr);
	CPlayer *pPlayer = Player(0);
	// run to a whole second, then feed two latencies
	while(Tick() % 50 != 0)
		Step();
	// Feeds exactly one second of samples: 25 of 40 and 25 of 60 add up to 2500, which over 50
	// ticks averages 50. Starting in the middle of a second would split them over two windows.
	for(int i = 0; i < 50; i++)
	{
		m_Server.m_aClients[0].m_Latency = i < 25 ? 40 : 60;
		Step();
	}
	EXPECT_EQ(pPlayer->m_Latency.m_Avg, 50);
	EXPECT_EQ(pPlayer->m_Latency.m_Min, 40);
	EXPECT_EQ(pPlayer->m_Latency.m_Max, 60);

	// the scoreboard shows the minimum of every playing client
	pPlayer->m_PlayerFlags = CPlayer::PLAYERFLAG_SCOREBOARD;
	Step();
	// 40 is the minimum of the finished second, although the latest sample was 60.
	EXPECT_EQ(pPlayer->m_MeasuredLatency[0], 40);
}

#include "world_fixture.h"

#include <base/math.h>
#include <game/server/blockmode/account.h>
#include <game/server/eventhandler.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {
// A ledge with a spawn, a pit below it whose top is a layer of freeze, a
// second spawn on the pit floor near its left wall. A new core walks the
// tiles from the map corner to its spawn on its first tick; neither walk
// crosses the freeze.
const char *const s_pFreezePit =
	"########################\n"
	"#......................#\n"
	"#......................#\n"
	"#@.....................#\n"
	"#####~~~~~~~~~~~~~######\n"
	"#####.............######\n"
	"#####.@...........######\n"
	"########################\n";

// Special tiles on one floor, each spawn-free; characters are put on them.
const char *const s_pTileRow =
	"##########################\n"
	"#........................#\n"
	"#........................#\n"
	"#.x.0.2.8.S.F.~.u.@......#\n"
	"##########################\n";

CNetObj_PlayerInput MakeInput(int Direction, int TargetX, int TargetY, int Fire = 0, int Hook = 0, int Jump = 0)
{
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = Direction;
	Input.m_TargetX = TargetX;
	Input.m_TargetY = TargetY;
	Input.m_Fire = Fire;
	Input.m_Hook = Hook;
	Input.m_Jump = Jump;
	return Input;
}

class CharacterTest : public ::testing::Test, public CWorldFixture
{
protected:
	void TearDown() override
	{
		g_Config.m_SvDamage = 0;
		g_Config.m_SvFinishReward = 20;
		g_Config.m_SvStrictSpectateMode = 0;
		g_Config.m_SvNowepsKnife = 0;
	}


	// Moves a character between ticks, entity and core alike, without a
	// freeze-tile walk from where it was.
	static void Place(CCharacter *pChr, vec2 Pos)
	{
		pChr->m_Pos = Pos;
		pChr->Core()->m_Pos = Pos;
		pChr->Core()->m_Vel = vec2(0, 0);
		pChr->Core()->m_LastTileX = truncate_to_int(Pos.x) / 32;
		pChr->Core()->m_LastTileY = truncate_to_int(Pos.y) / 32;
	}

	// The 88-byte Character item a client gets, as ints from m_Tick on.
	const int *CharacterItem(int ViewerID, int ItemID)
	{
		Snap(ViewerID, false);
		EXPECT_EQ(m_Server.SnapItemSize(NETOBJTYPE_CHARACTER, ItemID), NETOBJ_CHARACTER_CLIENT_SIZE);
		return m_Server.SnapItem(NETOBJTYPE_CHARACTER, ItemID);
	}
	// Field offsets inside the client form (it starts at m_Tick).
	static int Field(int CNetObj_Character::*pMember)
	{
		CNetObj_Character Obj;
		return (int)((reinterpret_cast<const char *>(&(Obj.*pMember)) - reinterpret_cast<const char *>(&Obj.m_Tick)) / sizeof(int));
	}
};
} // namespace

// A walker spawns on the ledge, walks into the freeze pit, stays frozen with
// the ninja and a star countdown, and is hammered free on the pit floor.
TEST_F(CharacterTest, FreezePitScenarioTickByTick)
{
	ASSERT_TRUE(Start(s_pFreezePit)) << m_Error;
	CCharacter *pWalker = ConnectAndSpawn(0, "walker");
	CCharacter *pHammerer = ConnectAndSpawn(1, "hammerer");
	ASSERT_TRUE(pWalker && pHammerer);
	EXPECT_EQ(pWalker->m_Pos.x, TileCentre(1, 3).x);
	EXPECT_EQ(pHammerer->m_Pos.x, TileCentre(6, 6).x);
	EXPECT_EQ(pHammerer->Core()->m_FreezeTicks, 0);
	EXPECT_EQ(pWalker->ActiveWeapon(), WEAPON_GUN);
	EXPECT_EQ(pWalker->Health(), 10);

	SetInput(0, MakeInput(1, 100, 0));
	SetInput(1, MakeInput(0, 1, 0));

	// walking: never frozen until the centre enters the freeze layer
	int FreezeTick = -1;
	for(int i = 0; i < 200 && FreezeTick < 0; i++)
	{
		Game()->m_Events.Clear();
		Step();
		if(pWalker->Core()->m_FreezeTicks)
			FreezeTick = Tick();
		else
		{
			ASSERT_EQ(pWalker->ActiveWeapon(), WEAPON_GUN) << "tick " << Tick();
			ASSERT_FALSE(InteractionOf(pWalker).m_FrozenThisTick);
		}
	}
	ASSERT_GE(FreezeTick, 0) << "never reached the freeze";
	EXPECT_EQ(Game()->Collision()->GetCollisionAt(pWalker->m_Pos), COLTILE_FREEZE);
	EXPECT_EQ(pWalker->Core()->m_FreezeTicks, 150);
	EXPECT_EQ(pWalker->ActiveWeapon(), WEAPON_NINJA);
	EXPECT_TRUE(InteractionOf(pWalker).m_FrozenThisTick);
	EXPECT_EQ(InteractionOf(pWalker).m_LastFrozenTick, Tick());
	{
		const int *pItem = CharacterItem(0, 0);
		ASSERT_NE(pItem, nullptr);
		EXPECT_EQ(pItem[Field(&CNetObj_Character::m_Weapon)], WEAPON_NINJA);
	}
	SetInput(0, MakeInput(0, 100, 0));

	// frozen: the counter holds inside the freeze, then runs down with one
	// star per remaining second at 149, 99 and 49
	int Last = 150;
	int StarTicks = 0;
	while(pWalker->Core()->m_FreezeTicks > 30)
	{
		Game()->m_Events.Clear();
		// the counter decides on where the tick starts; the move comes after
		const vec2 TickStart = pWalker->m_Pos;
		Step();
		ASSERT_TRUE(pWalker->IsAlive());
		const int Now = pWalker->Core()->m_FreezeTicks;
		ASSERT_TRUE(Now == Last || Now == Last - 1) << "tick " << Tick();
		if(Now == Last)
		{
			ASSERT_EQ(Game()->Collision()->GetCollisionAt(TickStart), COLTILE_FREEZE) << "held outside the freeze";
		}
		Last = Now;
		ASSERT_EQ(pWalker->ActiveWeapon(), WEAPON_NINJA) << "tick " << Tick();
		ASSERT_TRUE(InteractionOf(pWalker).m_FrozenThisTick);

		const int Stars = CountEvents(NETOBJTYPE_DAMAGEIND);
		switch(Now)
		{
		case 149: EXPECT_EQ(Stars, 3); break;
		case 99: EXPECT_EQ(Stars, 2); break;
		case 49: EXPECT_EQ(Stars, 1); break;
		default: EXPECT_EQ(Stars, 0) << "freeze ticks " << Now; break;
		}
		StarTicks += Stars > 0;
		ASSERT_LT(Tick(), FreezeTick + 400) << "the countdown stalled";
	}
	EXPECT_EQ(StarTicks, 3);
	// landed on the pit floor, a normal tile
	EXPECT_EQ(Game()->Collision()->GetCollisionAt(pWalker->m_Pos), COLTILE_EMPTY);
	EXPECT_GT(pWalker->m_Pos.y, 6 * 32.0f);

	// the hammerer comes over and hammers: free at once, outside the freeze
	Place(pHammerer, pWalker->m_Pos - vec2(30.0f, 0.0f));
	CNetObj_PlayerInput Hammer = MakeInput(0, 1, 0, 1);
	Hammer.m_WantedWeapon = WEAPON_HAMMER + 1;
	DirectInput(1, Hammer);
	EXPECT_EQ(pHammerer->ActiveWeapon(), WEAPON_HAMMER);
	EXPECT_EQ(pWalker->Core()->m_FreezeTicks, 0);
	EXPECT_EQ(CountEvents(NETOBJTYPE_HAMMERHIT), 1);

	// the next tick gives the gun back
	Step();
	EXPECT_EQ(pWalker->ActiveWeapon(), WEAPON_GUN);
	EXPECT_FALSE(InteractionOf(pWalker).m_FrozenThisTick);
	EXPECT_EQ(pWalker->Health(), 10) << "damage is off by default";
	const int *pItem = CharacterItem(0, 0);
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(pItem[Field(&CNetObj_Character::m_Weapon)], WEAPON_GUN);
}

TEST_F(CharacterTest, DamageIsOffByDefaultButForceAlwaysApplies)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	CCharacter *pChr = ConnectAndSpawn(0, "victim");
	ASSERT_NE(pChr, nullptr);
	Connect(1, "shooter");

	pChr->Core()->m_Vel = vec2(0, 0);
	EXPECT_FALSE(pChr->TakeDamage(vec2(3, -4), 5, 1, WEAPON_GUN));
	EXPECT_EQ(pChr->Core()->m_Vel, vec2(3, -4));
	EXPECT_EQ(pChr->Health(), 10);

	g_Config.m_SvDamage = 1;
	struct
	{
		int m_From;
		int m_Dmg;
		int m_Lost;
	} aCases[] = {
		{1, 3, 3},
		{0, 1, 1}, // self-damage of 1 stays 1
		{0, 5, 2}, // self-damage is halved
		{0, 0, 1}, // and is at least 1
	};
	for(const auto &Case : aCases)
	{
		pChr->IncreaseHealth(10);
		EXPECT_TRUE(pChr->TakeDamage(vec2(0, 0), Case.m_Dmg, Case.m_From, WEAPON_GUN));
		EXPECT_EQ(10 - pChr->Health(), Case.m_Lost) << Case.m_From << "/" << Case.m_Dmg;
	}

	// the killing hit: death with a kill message and a respawn in half a second
	pChr->IncreaseHealth(10);
	m_Server.m_vMessages.clear();
	EXPECT_FALSE(pChr->TakeDamage(vec2(0, 0), 10, 1, WEAPON_GUN));
	EXPECT_FALSE(pChr->IsAlive());
	EXPECT_EQ(Character(0), nullptr);
	EXPECT_EQ(Player(0)->m_RespawnTick, Tick() + 25);
	EXPECT_EQ(Player(0)->m_DieTick, Tick());
	EXPECT_GE(m_Server.CountMessages(NETMSGTYPE_SV_KILLMSG), 1);
	EXPECT_EQ(CountEvents(NETOBJTYPE_DEATH), 1);
	EXPECT_EQ(m_Console.Count("kill killer='1:shooter' victim='0:victim' weapon=1"), 1);
	EXPECT_EQ(World()->m_Core.m_apCharacters[0], nullptr);

	// fire asks for a spawn at once; it comes at the respawn tick
	Steps(2);
	EXPECT_EQ(Character(0), nullptr);
	CNetObj_PlayerInput Fire = MakeInput(0, 1, 0, 1);
	DirectInput(0, Fire);
	Steps(30);
	EXPECT_NE(Character(0), nullptr);
}

TEST_F(CharacterTest, SpecialTilesUnderTheCentre)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	CCharacter *pChr = ConnectAndSpawn(0, "runner");
	ASSERT_NE(pChr, nullptr);
	CPlayer *pPlayer = Player(0);
	pPlayer->m_ReqUseCustomColor = 0;

	// colour freeze 0 paints with sv_col_frz_0, colour freeze 2 with sv_col_frz_2
	Place(pChr, TileCentre(4, 3));
	Step();
	EXPECT_TRUE(pPlayer->m_Painted);
	EXPECT_EQ(pPlayer->m_UseCustomColor, 1);
	EXPECT_EQ(pPlayer->m_ColorBody, g_Config.m_SvColFrz0);
	EXPECT_EQ(pPlayer->m_ColorFeet, g_Config.m_SvColFrz0);
	Place(pChr, TileCentre(6, 3));
	Step();
	EXPECT_EQ(pPlayer->m_ColorBody, g_Config.m_SvColFrz2);

	// the finish without a start says nothing
	m_Server.m_vMessages.clear();
	Place(pChr, TileCentre(12, 3));
	Step();
	EXPECT_EQ(m_Server.CountMessages(NETMSGTYPE_SV_CHAT), 0);
	EXPECT_EQ(m_Console.Count("finished in"), 0);

	// start, then finish two seconds later: the short line without an account
	Place(pChr, TileCentre(10, 3));
	Step();
	const int StartTick = Tick();
	EXPECT_EQ(pChr->m_RaceStartTick, StartTick);
	Place(pChr, TileCentre(22, 3));
	Steps(99);
	EXPECT_EQ(pChr->m_RaceStartTick, StartTick);
	Place(pChr, TileCentre(12, 3));
	Step();
	EXPECT_EQ(pChr->m_RaceStartTick, 0);
	EXPECT_EQ(m_Console.Count("runner finished in 2.00 seconds"), 1);
	EXPECT_EQ(m_Console.Count("gained"), 0);
	EXPECT_EQ(ScoreOf(pPlayer), 0.0);

	// logged in, the finish pays sv_finish_reward into the account
	AttachAccount(pPlayer, new CAccount("racer"));
	Place(pChr, TileCentre(10, 3));
	Step();
	Place(pChr, TileCentre(22, 3));
	Steps(49);
	Place(pChr, TileCentre(12, 3));
	Step();
	EXPECT_EQ(m_Console.Count("runner finished in 1.00 seconds and gained 20.00 score"), 1);
	EXPECT_EQ(ScoreOf(pPlayer), 20.0);
	EXPECT_EQ(AccountOf(pPlayer)->Score(), 20.0);
	g_Config.m_SvFinishReward = 0;
	Place(pChr, TileCentre(10, 3));
	Step();
	Place(pChr, TileCentre(12, 3));
	Step();
	EXPECT_EQ(m_Console.Count("runner finished in 0.02 seconds"), 1);
	EXPECT_EQ(ScoreOf(pPlayer), 20.0);

	// the death tile kills, credited to nobody but the character itself
	Place(pChr, TileCentre(2, 3));
	Step();
	EXPECT_EQ(Character(0), nullptr) << "dead, and deleted by its player";
	EXPECT_EQ(m_Console.Count("kill killer='0:runner' victim='0:runner' weapon=-1"), 1);
}

TEST_F(CharacterTest, ForceBalancedPlayerIsToldOnce)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	ASSERT_NE(ConnectAndSpawn(0, "moved"), nullptr);
	m_Server.m_vMessages.clear();
	Player(0)->m_ForceBalanced = true;
	Steps(3);
	EXPECT_EQ(m_Server.CountTexts("You were moved to game due to team balancing", 0), 1);
	EXPECT_FALSE(Player(0)->m_ForceBalanced);
}

TEST_F(CharacterTest, LeavingTheMapFarEnoughKills)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	CCharacter *pChr = ConnectAndSpawn(0, "lost");
	ASSERT_NE(pChr, nullptr);
	Place(pChr, vec2(-205 * 32.0f, 100.0f));
	Step();
	EXPECT_EQ(Character(0), nullptr);
	EXPECT_EQ(m_Console.Count("victim='0:lost' weapon=-1"), 1);
}

TEST_F(CharacterTest, SnapshotFormAndOwnerOnlyFields)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	CCharacter *pChr = ConnectAndSpawn(0, "owner");
	ASSERT_NE(pChr, nullptr);
	Connect(1, "other");
	Connect(2, "spectator");
	Player(2)->SetTeam(TEAM_SPECTATORS);
	Player(2)->m_SpectatorID = 0;
	// the viewers see real ids, so the item id is the owner's
	m_Server.m_aClients[1].m_Extended = true;
	m_Server.m_aClients[2].m_Extended = true;
	// long enough for a rebuild of the legacy views (every 5 ticks)
	Steps(10);

	const int Health = Field(&CNetObj_Character::m_Health);
	const int Ammo = Field(&CNetObj_Character::m_AmmoCount);
	const int WeaponField = Field(&CNetObj_Character::m_Weapon);
	const int Hooked = Field(&CNetObj_Character::m_HookedPlayer);

	struct
	{
		int m_Viewer;
		int m_Strict;
		bool m_SeesOwnFields;
	} aCases[] = {
		{0, 0, true},
		{-1, 0, true}, // recording
		{1, 0, false},
		{2, 0, true}, // follows the owner
		{2, 1, false}, // not with strict spectating
		{0, 1, true},
	};
	for(const auto &Case : aCases)
	{
		g_Config.m_SvStrictSpectateMode = Case.m_Strict;
		const int *pItem = CharacterItem(Case.m_Viewer, 0);
		ASSERT_NE(pItem, nullptr) << Case.m_Viewer;
		EXPECT_EQ(pItem[Health], Case.m_SeesOwnFields ? 10 : 0) << Case.m_Viewer << "/" << Case.m_Strict;
		EXPECT_EQ(pItem[Ammo], Case.m_SeesOwnFields ? 10 : 0) << Case.m_Viewer << "/" << Case.m_Strict;
		EXPECT_EQ(pItem[WeaponField], WEAPON_GUN);
		// nobody hooked: -1 even for clients that see only 16 ids
		EXPECT_EQ(pItem[Hooked], -1) << Case.m_Viewer;
	}
}

TEST_F(CharacterTest, HookedPlayerIsTranslatedOnlyWhenReal)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	CCharacter *pChr = ConnectAndSpawn(0, "hooker");
	ASSERT_NE(pChr, nullptr);
	Steps(3);

	// a paused world snaps the core itself, so it can be set up here
	World()->m_Paused = true;
	const int Hooked = Field(&CNetObj_Character::m_HookedPlayer);
	int *pMap = m_Server.m_aClients[0].m_aIdMap;
	pMap[0] = 0;
	for(int i = 1; i < 16; i++)
		pMap[i] = -1;
	// client 20 is not in client 0's legacy view
	pChr->Core()->m_HookedPlayer = 20;
	pChr->Core()->m_HookState = HOOK_GRABBED;
	const int *pItem = CharacterItem(0, 0);
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(pItem[Hooked], -1) << "an id outside the view cannot be shown";

	pMap[3] = 20;
	pItem = CharacterItem(0, 0);
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(pItem[Hooked], 3);

	// an extended client sees real ids
	m_Server.m_aClients[0].m_Extended = true;
	pItem = CharacterItem(0, 0);
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(pItem[Hooked], 20);
}

TEST_F(CharacterTest, WeaponlessCharacterReportsKnifeOrGun)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	CCharacter *pChr = ConnectAndSpawn(0, "empty");
	ASSERT_NE(pChr, nullptr);
	pChr->SetWeapon(17); // out of range: no weapon
	EXPECT_EQ(pChr->ActiveWeapon(), WEAPON_NONE);
	const int WeaponField = Field(&CNetObj_Character::m_Weapon);
	EXPECT_EQ(CharacterItem(0, 0)[WeaponField], WEAPON_GUN);
	g_Config.m_SvNowepsKnife = 1;
	EXPECT_EQ(CharacterItem(0, 0)[WeaponField], NUM_WEAPONS);
	// nothing breaks in the ticks that follow
	Steps(5);
	EXPECT_TRUE(pChr->IsAlive());
}

TEST_F(CharacterTest, SendCoreIsRefreshedEveryEvenTickWhileFrozen)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	CCharacter *pChr = ConnectAndSpawn(0, "still");
	ASSERT_NE(pChr, nullptr);
	SetInput(0, MakeInput(0, 1, 0));
	const int TickField = 0; // m_Tick leads the client form
	// settle on the floor and wait for a refresh of the send core
	Steps(50);
	int Refreshed = -1;
	for(int i = 0; i < 200 && Refreshed < 0; i++)
	{
		Step();
		if(CharacterItem(0, 0)[TickField] == Tick())
			Refreshed = Tick();
	}
	ASSERT_GE(Refreshed, 0);
	// a still character is predicted right: no resend for a while
	Steps(10);
	EXPECT_EQ(CharacterItem(0, 0)[TickField], Refreshed);

	pChr->Core()->m_FreezeTicks = 50;
	for(int i = 0; i < 6; i++)
	{
		Step();
		const int Reckoning = CharacterItem(0, 0)[TickField];
		if(Tick() % 2 == 0)
			EXPECT_EQ(Reckoning, Tick());
		else
			EXPECT_EQ(Reckoning, Tick() - 1);
	}
}

// Whatever integers the network sends, positions stay finite and nothing
// indexes out of range (the sanitizers watch the rest).
TEST_F(CharacterTest, HostileInputsLeaveTheCharacterSane)
{
	ASSERT_TRUE(Start(s_pTileRow)) << m_Error;
	CCharacter *pChr = ConnectAndSpawn(0, "fuzzer");
	CCharacter *pOther = ConnectAndSpawn(1, "bystander");
	ASSERT_TRUE(pChr && pOther);

	const int aValues[] = {0, 1, -1, 2, 5, 6, 7, 63, 64, 127, 128, 255, 256, 1000000, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
	const int NumValues = sizeof(aValues) / sizeof(aValues[0]);
	for(int Round = 0; Round < 4 * NumValues; Round++)
	{
		CNetObj_PlayerInput Input;
		int *pFields = reinterpret_cast<int *>(&Input);
		for(unsigned f = 0; f < sizeof(Input) / sizeof(int); f++)
			pFields[f] = aValues[(Round * 7 + f * 5 + (Round / NumValues) * f) % NumValues];
		// the chatting flag would make the inputs be ignored
		Input.m_PlayerFlags &= ~CPlayer::PLAYERFLAG_CHATTING;
		SetInput(0, Input);
		DirectInput(0, Input);
		Step();
		if(!Character(0))
		{
			// shot itself out of the map or so: it must come back
			Steps(200);
			pChr = Character(0);
			ASSERT_NE(pChr, nullptr);
		}
		pChr = Character(0);
		ASSERT_TRUE(std::isfinite(pChr->m_Pos.x) && std::isfinite(pChr->m_Pos.y)) << "round " << Round;
		ASSERT_TRUE(std::isfinite(pChr->Core()->m_Vel.x) && std::isfinite(pChr->Core()->m_Vel.y)) << "round " << Round;
		ASSERT_GE(pChr->ActiveWeapon(), WEAPON_NONE);
		ASSERT_LT(pChr->ActiveWeapon(), NUM_WEAPONS);
		Snap(0);
	}

	// an aim of (0, 0) is turned upward for the tick
	SetInput(0, MakeInput(0, 0, 0));
	Step();
	EXPECT_EQ(Character(0)->Core()->m_Input.m_TargetY, -1);
}

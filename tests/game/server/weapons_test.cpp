#include "world_fixture.h"

#include <game/server/entities/laser.h>
#include <game/server/entities/projectile.h>

#include <gtest/gtest.h>

#include <climits>

namespace {
// A wide floor: freeze at column 5, spawn further right, open space around.
const char *const s_pRange =
	"########################################\n"
	"#......................................#\n"
	"#......................................#\n"
	"#......................................#\n"
	"#....~..............@..................#\n"
	"########################################\n";

vec2 TileCentre(int x, int y)
{
	return vec2(x * 32.0f + 16.0f, y * 32.0f + 16.0f);
}

class WeaponsTest : public ::testing::Test, public CWorldFixture
{
protected:
	CCharacter *m_pChr = nullptr;
	CNetObj_PlayerInput m_Input = {};

	void SetUp() override
	{
		ASSERT_TRUE(Start(s_pRange)) << m_Error;
		m_pChr = ConnectAndSpawn(0, "shooter");
		ASSERT_NE(m_pChr, nullptr);
		m_Input.m_TargetX = 100;
		SetInput(0, m_Input);
		Steps(5); // enough predicted inputs for direct input to act
	}
	void TearDown() override
	{
		g_Config.m_SvNinja = 0;
		g_Config.m_SvUnlimitedAmmo = 1;
	}

	// One input message between ticks, built from the last one.
	void Send() { DirectInput(0, m_Input); }
	void PressFire()
	{
		m_Input.m_Fire = (m_Input.m_Fire + 1) & CCharacter::INPUT_STATE_MASK;
		if(!(m_Input.m_Fire & 1))
			m_Input.m_Fire = (m_Input.m_Fire + 1) & CCharacter::INPUT_STATE_MASK;
		Send();
	}
	void ReleaseFire()
	{
		if(m_Input.m_Fire & 1)
			m_Input.m_Fire = (m_Input.m_Fire + 1) & CCharacter::INPUT_STATE_MASK;
		Send();
	}
	void Select(int Weapon)
	{
		m_Input.m_WantedWeapon = Weapon + 1;
		Send();
		m_Input.m_WantedWeapon = 0;
	}
	int CountEntities(int Type)
	{
		int Num = 0;
		for(CEntity *pEnt = World()->FindFirst(Type); pEnt; pEnt = pEnt->TypeNext())
			Num++;
		return Num;
	}
	int CountSounds(int Sound) const
	{
		const CEventHandler &Ev = m_pGame->m_Events;
		int Num = 0;
		for(int i = 0; i < Ev.NumEvents(); i++)
			Num += Ev.EventType(i) == NETOBJTYPE_SOUNDWORLD && static_cast<const CNetObj_SoundWorld *>(Ev.EventData(i))->m_SoundID == Sound;
		return Num;
	}
	void StepUntilReloaded()
	{
		for(int i = 0; i < 100; i++)
			Step();
	}
};
} // namespace

TEST_F(WeaponsTest, SwitchingByPressCountersAndDirectChoice)
{
	m_pChr->GiveWeapon(WEAPON_SHOTGUN, 10);
	m_pChr->GiveWeapon(WEAPON_RIFLE, 10);
	ASSERT_EQ(m_pChr->ActiveWeapon(), WEAPON_GUN);

	struct
	{
		int m_Next;
		int m_Prev;
		int m_Wanted;
		int m_Expected;
	} aCases[] = {
		{2, 0, 0, WEAPON_SHOTGUN}, // one press: the counter goes 0 -> 2 passing one odd value
		{2, 0, 0, WEAPON_RIFLE}, // skips the grenade that is not owned
		{2, 0, 0, WEAPON_HAMMER}, // wraps past the ninja
		{0, 2, 0, WEAPON_RIFLE}, // previous wraps below the hammer
		{4, 0, 0, WEAPON_GUN}, // two presses at once
		{0, 0, WEAPON_RIFLE + 1, WEAPON_RIFLE},
		{0, 0, WEAPON_GRENADE + 1, WEAPON_RIFLE}, // not owned: stays
		{0, 0, 100, WEAPON_RIFLE}, // out of range: stays
		{0, 0, -5, WEAPON_RIFLE},
		{0, 0, INT_MIN, WEAPON_RIFLE},
		{62, 0, 0, WEAPON_SHOTGUN}, // 31 presses over 4 owned weapons: 3 steps on from the rifle
	};
	for(const auto &Case : aCases)
	{
		m_Input.m_NextWeapon = (m_Input.m_NextWeapon + Case.m_Next) & CCharacter::INPUT_STATE_MASK;
		m_Input.m_PrevWeapon = (m_Input.m_PrevWeapon + Case.m_Prev) & CCharacter::INPUT_STATE_MASK;
		m_Input.m_WantedWeapon = Case.m_Wanted;
		Send();
		EXPECT_EQ(m_pChr->ActiveWeapon(), Case.m_Expected) << Case.m_Next << "/" << Case.m_Prev << "/" << Case.m_Wanted;
		StepUntilReloaded();
	}
}

TEST_F(WeaponsTest, NinjaBlocksSwitchingAndIsDroppedUnlessFrozen)
{
	m_pChr->GiveNinja(false);
	EXPECT_EQ(m_pChr->ActiveWeapon(), WEAPON_NINJA);
	Select(WEAPON_HAMMER);
	EXPECT_EQ(m_pChr->ActiveWeapon(), WEAPON_NINJA) << "no switching while the ninja is owned";
	// not frozen: the next tick takes it away again, and the choice made meanwhile applies
	Step();
	EXPECT_EQ(m_pChr->ActiveWeapon(), WEAPON_HAMMER);

	// frozen: the ninja shows and cannot be fired without sv_ninja
	m_pChr->Core()->m_FreezeTicks = 100;
	Step();
	EXPECT_EQ(m_pChr->ActiveWeapon(), WEAPON_NINJA);
	Game()->m_Events.Clear();
	PressFire();
	EXPECT_EQ(CountSounds(SOUND_NINJA_FIRE), 0);
	ReleaseFire();
	g_Config.m_SvNinja = 1;
	PressFire();
	EXPECT_EQ(CountSounds(SOUND_NINJA_FIRE), 1);

	// unfrozen on a normal tile: the weapon held before comes back that very tick
	m_pChr->Core()->m_FreezeTicks = 0;
	Step();
	EXPECT_EQ(m_pChr->ActiveWeapon(), WEAPON_HAMMER);
}

TEST_F(WeaponsTest, GunNeedsPressesWhileShotgunIsFullAuto)
{
	Game()->m_Events.Clear();
	PressFire();
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), 1);
	EXPECT_EQ(CountSounds(SOUND_GUN_FIRE), 1);
	// held: the gun fires no more, however long
	for(int i = 0; i < 30; i++)
	{
		Step();
		Send();
	}
	EXPECT_LE(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), 1);

	ReleaseFire();
	StepUntilReloaded();
	m_pChr->GiveWeapon(WEAPON_SHOTGUN, 10);
	Select(WEAPON_SHOTGUN);
	ASSERT_EQ(m_pChr->ActiveWeapon(), WEAPON_SHOTGUN);
	m_Server.m_vMessages.clear();
	PressFire();
	// held: another blast every 500 ms
	int Blasts = 1;
	for(int i = 0; i < 60; i++)
	{
		m_Server.m_vMessages.clear();
		Step();
		Send();
		Blasts += m_Server.CountMessages(NETMSGTYPE_SV_EXTRAPROJECTILE) > 0;
	}
	EXPECT_EQ(Blasts, 3) << "fired at 0, 25 and 50 ticks (reload 500 ms)";
}

TEST_F(WeaponsTest, ShotgunSendsOneMessageOfFivePelletsToTheShooter)
{
	m_pChr->GiveWeapon(WEAPON_SHOTGUN, 10);
	Select(WEAPON_SHOTGUN);
	StepUntilReloaded();
	m_Server.m_vMessages.clear();
	PressFire();

	ASSERT_EQ(m_Server.CountMessages(NETMSGTYPE_SV_EXTRAPROJECTILE), 1);
	const CTestServer::CSentMsg *pMsg = nullptr;
	for(const auto &Msg : m_Server.m_vMessages)
		if(Msg.m_MsgID == NETMSGTYPE_SV_EXTRAPROJECTILE)
			pMsg = &Msg;
	ASSERT_NE(pMsg, nullptr);
	EXPECT_EQ(pMsg->m_ClientID, 0);
	EXPECT_EQ(pMsg->m_Flags, 0);
	ASSERT_EQ(pMsg->m_vInts.size(), 1u + 5 * 6);
	EXPECT_EQ(pMsg->m_vInts[0], 5);
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), 5);

	// the pellets fan out symmetrically, the outer ones slower
	int aVelX[5], aVelY[5];
	for(int i = 0; i < 5; i++)
	{
		aVelX[i] = pMsg->m_vInts[1 + i * 6 + 2];
		aVelY[i] = pMsg->m_vInts[1 + i * 6 + 3];
		EXPECT_EQ(pMsg->m_vInts[1 + i * 6 + 4], WEAPON_SHOTGUN);
		EXPECT_EQ(pMsg->m_vInts[1 + i * 6 + 5], Tick());
	}
	EXPECT_EQ(aVelX[2], 100);
	EXPECT_EQ(aVelY[2], 0);
	EXPECT_EQ(aVelY[0], -aVelY[4]);
	EXPECT_EQ(aVelY[1], -aVelY[3]);
	EXPECT_LT(aVelY[0], aVelY[1]);
	// speed factors 0.8, 0.9, 1: 0.8 * cos(0.185) * 100 truncates to 78
	EXPECT_EQ(aVelX[0], 78);
	EXPECT_EQ(aVelX[1], 89);
}

TEST_F(WeaponsTest, AmmunitionReloadAndEmptyClick)
{
	// unlimited ammunition (the default) never runs out
	for(int i = 0; i < 12; i++)
	{
		PressFire();
		ReleaseFire();
		StepUntilReloaded();
	}
	Game()->m_Events.Clear();
	PressFire();
	EXPECT_EQ(CountSounds(SOUND_GUN_FIRE), 1);
	ReleaseFire();
	StepUntilReloaded();

	// limited: the shotgun (no regeneration) fires ten times, then clicks
	g_Config.m_SvUnlimitedAmmo = 0;
	m_pChr->GiveWeapon(WEAPON_SHOTGUN, 10);
	Select(WEAPON_SHOTGUN);
	for(int i = 0; i < 10; i++)
	{
		Game()->m_Events.Clear();
		PressFire();
		ReleaseFire();
		EXPECT_EQ(CountSounds(SOUND_SHOTGUN_FIRE), 1) << i;
		StepUntilReloaded();
	}
	Game()->m_Events.Clear();
	const int ProjectilesBefore = CountEntities(CGameWorld::ENTTYPE_PROJECTILE);
	PressFire();
	EXPECT_EQ(CountSounds(SOUND_WEAPON_NOAMMO), 1);
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), ProjectilesBefore);
	ReleaseFire();
	// the click waits 125 ms, six ticks
	for(int t = 0; t < 5; t++)
	{
		Step();
		Game()->m_Events.Clear();
		PressFire();
		ReleaseFire();
		EXPECT_EQ(CountSounds(SOUND_WEAPON_NOAMMO), 0) << t;
	}
	Step();
	Game()->m_Events.Clear();
	PressFire();
	ReleaseFire();
	EXPECT_EQ(CountSounds(SOUND_WEAPON_NOAMMO), 1);

	// the gun regains one shot per 500 ms: fired faster than that it runs dry
	Select(WEAPON_GUN);
	StepUntilReloaded();
	int Shots = 0;
	bool Clicked = false;
	for(int i = 0; i < 100 && !Clicked; i++)
	{
		Game()->m_Events.Clear();
		PressFire();
		ReleaseFire();
		Shots += CountSounds(SOUND_GUN_FIRE);
		Clicked = CountSounds(SOUND_WEAPON_NOAMMO) > 0;
		Steps(7);
	}
	EXPECT_TRUE(Clicked);
	EXPECT_GT(Shots, 10);
	Steps(25 + 2);
	Game()->m_Events.Clear();
	PressFire();
	EXPECT_EQ(CountSounds(SOUND_GUN_FIRE), 1);
}

TEST_F(WeaponsTest, HammerUnfreezesOutsideFreezeTilesOnly)
{
	CCharacter *pTarget = ConnectAndSpawn(1, "target");
	ASSERT_NE(pTarget, nullptr);
	Select(WEAPON_HAMMER);
	ASSERT_EQ(m_pChr->ActiveWeapon(), WEAPON_HAMMER);

	struct
	{
		vec2 m_Pos;
		int m_FreezeAfter;
	} aCases[] = {
		{TileCentre(10, 4), 0}, // a normal tile: free at once
		{TileCentre(5, 4), 77}, // on the freeze tile: stays frozen
	};
	for(const auto &Case : aCases)
	{
		StepUntilReloaded();
		pTarget->m_Pos = pTarget->Core()->m_Pos = Case.m_Pos;
		m_pChr->m_Pos = m_pChr->Core()->m_Pos = Case.m_Pos - vec2(30, 0);
		pTarget->Core()->m_FreezeTicks = 77;
		pTarget->Core()->m_Vel = vec2(0, 0);
		Game()->m_Events.Clear();
		PressFire();
		ReleaseFire();
		EXPECT_EQ(pTarget->Core()->m_FreezeTicks, Case.m_FreezeAfter);
		// pushed up and away, never hurt with damage off
		EXPECT_LT(pTarget->Core()->m_Vel.y, 0.0f);
		EXPECT_GT(pTarget->Core()->m_Vel.x, 0.0f);
		EXPECT_EQ(pTarget->Health(), 10);
		EXPECT_EQ(CountSounds(SOUND_HAMMER_FIRE), 1);
	}
}

TEST_F(WeaponsTest, GrenadeAndRifleCreateTheirEntities)
{
	m_pChr->GiveWeapon(WEAPON_GRENADE, 10);
	m_pChr->GiveWeapon(WEAPON_RIFLE, 10);

	Select(WEAPON_GRENADE);
	StepUntilReloaded();
	m_Server.m_vMessages.clear();
	PressFire();
	ReleaseFire();
	EXPECT_EQ(m_Server.CountMessages(NETMSGTYPE_SV_EXTRAPROJECTILE, 0), 1);
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), 1);

	Select(WEAPON_RIFLE);
	StepUntilReloaded();
	m_Server.m_vMessages.clear();
	PressFire();
	ReleaseFire();
	EXPECT_EQ(m_Server.CountMessages(NETMSGTYPE_SV_EXTRAPROJECTILE), 0);
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_LASER), 1);
}

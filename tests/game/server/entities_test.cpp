/*
 * Runs projectiles, lasers, pickups, floating text and plasma dots in a real world on one fixed
 * map and checks where they go and when they vanish. Entities made with new register themselves in
 * the world's lists, which is how the counting helpers find them and why many pointers are not
 * kept. Timing is checked by single ticks: a test clears events or messages, steps, and reads what
 * that tick produced. Snapshots show what a given viewer would receive.
 */
#include "world_fixture.h"

#include <game/server/entities/floating_text.h>
#include <game/server/entities/laser.h>
#include <game/server/entities/pickup.h>
#include <game/server/entities/plasma.h>
#include <game/server/entities/projectile.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// A corridor ten tiles long for lasers, a wide hall for shots, pickups on the floor.
const char *const s_pHall =
	"############################################################\n"
	"#.........#................................................#\n"
	"#.........#................................................#\n"
	"#.........#................................................#\n"
	"#.........#................................................#\n"
	"#.........#................................................#\n"
	"#.........#................................................#\n"
	"#.........#................................................#\n"
	"#.........#....@....H....A....s....n.......................#\n"
	"############################################################\n";

// Tiles are 32 units wide, so tile (3, 4) has its centre at (112, 144).
vec2 TileCentre(int x, int y)
{
	return vec2(x * 32.0f + 16.0f, y * 32.0f + 16.0f);
}

// Starts the hall map for each test and offers helpers to count and find entities. A map that
// fails to load stops the test in SetUp with the loader's message.
class EntitiesTest : public ::testing::Test, public CWorldFixture
{
protected:
	void SetUp() override { ASSERT_TRUE(Start(s_pHall)) << m_Error; }
	void TearDown() override
	{
		// g_Config outlives a single test. The text spacing has to return to 14, since the
		// expected sizes and dot positions are worked out from it.
		g_Config.m_SvDamage = 0;
		g_Config.m_SvLoltextHspace = 14;
		g_Config.m_SvLoltextVspace = 14;
	}

	int CountEntities(int Type)
	{
		int Num = 0;
		for(CEntity *pEnt = World()->FindFirst(Type); pEnt; pEnt = pEnt->TypeNext())
			Num++;
		return Num;
	}
	// Counts events collected since the last Clear, so callers clear before the step they want to
	// examine.
	int CountEvents(int Type) const
	{
		const CEventHandler &Ev = m_pGame->m_Events;
		int Num = 0;
		for(int i = 0; i < Ev.NumEvents(); i++)
			Num += Ev.EventType(i) == Type;
		return Num;
	}
	// Returns the first pickup of this type in the world's list, or null if the map has none.
	CPickup *FindPickup(int Type)
	{
		for(CEntity *pEnt = World()->FindFirst(CGameWorld::ENTTYPE_PICKUP); pEnt; pEnt = pEnt->TypeNext())
			if(static_cast<CPickup *>(pEnt)->Type() == Type)
				return static_cast<CPickup *>(pEnt);
		return nullptr;
	}
	static void Place(CCharacter *pChr, vec2 Pos)
	{
		// The entity and its core each hold a position, and both must agree. Without clearing the
		// speed the character would carry on with its old movement.
		pChr->m_Pos = Pos;
		pChr->Core()->m_Pos = Pos;
		pChr->Core()->m_Vel = vec2(0, 0);
	}
};
} // namespace

TEST_F(EntitiesTest, ProjectilePathFollowsItsTypesCurvature)
{
	const vec2 Start(500, 100);
	CProjectile *pGrenade = new CProjectile(World(), WEAPON_GRENADE, 0, Start, vec2(0.6f, -0.8f), 100, 1, true, 0, SOUND_GRENADE_EXPLODE, WEAPON_GRENADE);
	CProjectile *pGun = new CProjectile(World(), WEAPON_GUN, 0, Start, vec2(1, 0), 100, 1, false, 0, -1, WEAPON_GUN);
	CProjectile *pOther = new CProjectile(World(), 0, 0, Start, vec2(1, 0), 100, 1, false, 0, -1, WEAPON_HAMMER);
	// The expected path is start + direction * n, with curvature * n * n / 10000 added to y. At
	// tick 20 t is 0.4 and n is 400, so the grenade is at x = 500 + 240 = 740 and y = 100 - 320 +
	// 112 = -108.
	for(int Tick = 0; Tick <= 20; Tick += 5)
	{
		const float t = Tick / 50.0f;
		const float n = t * 1000.0f;
		const vec2 Grenade = pGrenade->GetPos(t);
		EXPECT_FLOAT_EQ(Grenade.x, Start.x + 0.6f * n);
		EXPECT_FLOAT_EQ(Grenade.y, Start.y - 0.8f * n + 7.0f / 10000.0f * n * n) << Tick;
		const vec2 Gun = pGun->GetPos(t);
		EXPECT_FLOAT_EQ(Gun.y, Start.y) << "gun shots fly straight";
		EXPECT_FLOAT_EQ(Gun.x, Start.x + t * 1600.0f);
		// unknown types do not move
		EXPECT_EQ(pOther->GetPos(t), Start);
	}

	CNetObj_Projectile Info;
	pGrenade->FillInfo(&Info);
	EXPECT_EQ(Info.m_X, 500);
	EXPECT_EQ(Info.m_Y, 100);
	// The direction is sent as whole numbers, multiplied by 100: 0.6 becomes 60 and -0.8 becomes
	// -80. The position is the start of the path, from which it can be computed together with the
	// start tick.
	EXPECT_EQ(Info.m_VelX, 60);
	EXPECT_EQ(Info.m_VelY, -80);
	EXPECT_EQ(Info.m_Type, WEAPON_GRENADE);
	EXPECT_EQ(Info.m_StartTick, Tick());
}

TEST_F(EntitiesTest, GunShotEndsItsLifespanInTheAirWithThreeStars)
{
	// straight up into open air, for ten ticks
	new CProjectile(World(), WEAPON_GUN, 0, TileCentre(30, 7), vec2(0, -0.01f), 10, 1, false, 0, -1, WEAPON_GUN);
	// The shot is still there after as many ticks as its lifespan and goes on the one after. The
	// very short direction keeps it in the air: at 1600 units a second it would cover 320 in that
	// time, more than the height above it.
	for(int i = 0; i < 10; i++)
	{
		Game()->m_Events.Clear();
		Step();
		ASSERT_EQ(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), 1) << i;
		EXPECT_EQ(CountEvents(NETOBJTYPE_DAMAGEIND), 0);
	}
	Game()->m_Events.Clear();
	Step();
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), 0);
	// Running out of time leaves three damage stars, and the sound of -1 given above means that
	// none is played.
	EXPECT_EQ(CountEvents(NETOBJTYPE_DAMAGEIND), 3);
	EXPECT_EQ(CountEvents(NETOBJTYPE_SOUNDWORLD), 0);
}

TEST_F(EntitiesTest, ProjectilesEndAtWallsAndFarOutsideTheMap)
{
	// a grenade into the floor explodes there with its sound
	new CProjectile(World(), WEAPON_GRENADE, 0, TileCentre(40, 8), vec2(0, 1), 100, 1, true, 0, SOUND_GRENADE_EXPLODE, WEAPON_GRENADE);
	// The floor is 16 units below the start and a grenade covers 1000 / 50 = 20 units in a tick,
	// so one step is enough to hit it.
	Game()->m_Events.Clear();
	Step();
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), 0);
	EXPECT_EQ(CountEvents(NETOBJTYPE_EXPLOSION), 1);
	EXPECT_EQ(CountEvents(NETOBJTYPE_SOUNDWORLD), 1);

	// a shot lost beyond 200 tiles is dropped silently
	new CProjectile(World(), WEAPON_SHOTGUN, 0, vec2(-205 * 32.0f, 100), vec2(-1, 0), 100, 1, false, 0, -1, WEAPON_SHOTGUN);
	// At -205 tiles the shot starts beyond the limit already, so the first step removes it without
	// stars, sound or explosion.
	Game()->m_Events.Clear();
	Step();
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_PROJECTILE), 0);
	EXPECT_EQ(Game()->m_Events.NumEvents(), 0);
}

TEST_F(EntitiesTest, ProjectileSnapAndClipping)
{
	Connect(0, "viewer");
	Player(0)->m_ViewPos = TileCentre(30, 5);
	CProjectile *pNear = new CProjectile(World(), WEAPON_GUN, 0, TileCentre(31, 5), vec2(1, 0), 100, 1, false, 0, -1, WEAPON_GUN);
	// More than 1100 units from the view position, so viewer 0 does not get it. The snapshot for
	// -1 has no view to clip against and holds both.
	new CProjectile(World(), WEAPON_GUN, 0, TileCentre(31, 5) + vec2(1100, 0), vec2(1, 0), 100, 1, false, 0, -1, WEAPON_GUN);
	Snap(0);
	EXPECT_EQ(m_Server.CountSnapItems(NETOBJTYPE_PROJECTILE), 1);
	const int *pItem = m_Server.SnapItem(NETOBJTYPE_PROJECTILE, pNear->GetID());
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(pItem[0], (int)TileCentre(31, 5).x);
	// Field 2 is the x direction multiplied by 100.
	EXPECT_EQ(pItem[2], 100);
	Snap(-1);
	EXPECT_EQ(m_Server.CountSnapItems(NETOBJTYPE_PROJECTILE), 2);
}

TEST_F(EntitiesTest, LaserBouncesOnceThenEndsAtTheSecondWall)
{
	// from column 3 to the right: the wall at column 10, back to the wall at column 0
	const vec2 Start = TileCentre(3, 4);
	// The constructor already runs the first stretch, so the beam ends at the wall before any tick
	// has passed. Client 40 is not connected, so no character belongs to this beam.
	CLaser *pLaser = new CLaser(World(), Start, vec2(1, 0), 800.0f, 40);
	EXPECT_EQ(pLaser->Bounces(), 1);
	EXPECT_EQ(pLaser->From(), Start);
	EXPECT_NEAR(pLaser->m_Pos.x, 10 * 32.0f, 1.0f);
	EXPECT_EQ(pLaser->EvalTick(), Tick());
	const vec2 FirstWall = pLaser->m_Pos;

	// the next step comes once 150 ms have passed: 7.5 ticks, so at the 8th
	const int Created = Tick();
	while(Tick() < Created + 7)
	{
		Step();
		ASSERT_EQ(pLaser->Bounces(), 1) << Tick() - Created;
	}
	Step();
	EXPECT_EQ(pLaser->Bounces(), 2);
	EXPECT_EQ(pLaser->From(), FirstWall);
	// The beam comes back to the right edge of column 0, at x = 32.
	EXPECT_NEAR(pLaser->m_Pos.x, 32.0f, 1.0f);
	// The two stretches are 208 and 288 units, less than the 800 given. The negative energy marks
	// the beam as finished after its second wall.
	EXPECT_LT(pLaser->Energy(), 0.0f);

	Snap(-1);
	const int *pItem = m_Server.SnapItem(NETOBJTYPE_LASER, pLaser->GetID());
	ASSERT_NE(pItem, nullptr);
	// Fields 2 and 3 hold where the stretch began, and field 4 the tick it was evaluated.
	EXPECT_EQ(pItem[2], (int)FirstWall.x);
	EXPECT_EQ(pItem[4], Tick());

	// The finished beam stays visible for the same delay and is removed when it runs out.
	Steps(8);
	EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_LASER), 0);
}

TEST_F(EntitiesTest, LaserStopsAtTheFirstCharacterAndSparesItsOwner)
{
	CCharacter *pOwner = ConnectAndSpawn(0, "owner");
	CCharacter *pTarget = ConnectAndSpawn(1, "target");
	ASSERT_TRUE(pOwner && pTarget);
	// Both stand in row 5, 320 units apart and within reach of 800. The beam starts inside its
	// owner, so it would end at once if the owner were not skipped.
	Place(pOwner, TileCentre(15, 5));
	Place(pTarget, TileCentre(25, 5));
	CLaser *pLaser = new CLaser(World(), pOwner->m_Pos, vec2(1, 0), 800.0f, 0);
	EXPECT_LT(pLaser->Energy(), 0.0f);
	EXPECT_NEAR(pLaser->m_Pos.x, pTarget->m_Pos.x, 0.01f);
	EXPECT_NEAR(pLaser->m_Pos.y, pTarget->m_Pos.y, 0.01f);
	// Zero bounces show that the character ended the beam and not a wall.
	EXPECT_EQ(pLaser->Bounces(), 0);
}

TEST_F(EntitiesTest, PickupsGiveTheirContentAndRespawn)
{
	CCharacter *pChr = ConnectAndSpawn(0, "collector");
	ASSERT_NE(pChr, nullptr);
	CPickup *pHealth = FindPickup(PICKUP_HEALTH);
	CPickup *pArmor = FindPickup(PICKUP_ARMOR);
	CPickup *pWeapon = FindPickup(PICKUP_WEAPON);
	CPickup *pNinja = FindPickup(PICKUP_NINJA);
	ASSERT_TRUE(pHealth && pArmor && pWeapon && pNinja);
	EXPECT_EQ(pWeapon->Subtype(), WEAPON_SHOTGUN);
	// A spawn tick of -1 means the pickup is there to be taken; otherwise it is the tick of its
	// return.
	EXPECT_EQ(pHealth->SpawnTick(), -1);
	EXPECT_GT(pNinja->SpawnTick(), Tick()) << "the ninja appears after 90 s";

	// full health: the health stays
	Place(pChr, pHealth->m_Pos);
	Step();
	EXPECT_EQ(pHealth->SpawnTick(), -1);

	// armor raises the freeze shield and comes back after 15 s
	Place(pChr, pArmor->m_Pos);
	Step();
	EXPECT_EQ(pChr->Armor(), 1);
	EXPECT_EQ(pChr->Core()->m_FreezeShield, 1);
	EXPECT_EQ(pArmor->SpawnTick(), Tick() + 15 * 50);
	// The item is logged as type and subtype.
	EXPECT_EQ(m_Console.Count("pickup player='0:collector' item=1/0"), 1);
	Connect(1, "viewer");
	Player(1)->m_ViewPos = pArmor->m_Pos;
	Snap(1);
	const int *pArmorItem = m_Server.SnapItem(NETOBJTYPE_PICKUP, pArmor->GetID());
	EXPECT_EQ(pArmorItem, nullptr) << "a taken pickup is not shown";

	// the weapon: owned now, and the client is told
	m_Server.m_vMessages.clear();
	Place(pChr, pWeapon->m_Pos);
	Step();
	EXPECT_EQ(m_Server.CountMessages(NETMSGTYPE_SV_WEAPONPICKUP, 0), 1);
	EXPECT_GT(pWeapon->SpawnTick(), Tick());

	// after 15 s the armor is back
	Place(pChr, TileCentre(45, 8));
	Steps(15 * 50 + 1);
	EXPECT_EQ(pArmor->SpawnTick(), -1);
	Player(1)->m_ViewPos = pArmor->m_Pos;
	Snap(1);
	const int *pItem = m_Server.SnapItem(NETOBJTYPE_PICKUP, pArmor->GetID());
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(pItem[2], PICKUP_ARMOR);

	// the ninja, once there, is taken and dropped again on the next tick
	while(pNinja->SpawnTick() != -1 && Tick() < 200 * 50)
		Step();
	ASSERT_EQ(pNinja->SpawnTick(), -1);
	// pickups tick before characters, so "the next tick" is in the same world tick
	Place(pChr, pNinja->m_Pos);
	Step();
	EXPECT_EQ(m_Console.Count("item=3/5"), 1);
	EXPECT_GT(pNinja->SpawnTick(), Tick());
	EXPECT_NE(pChr->ActiveWeapon(), WEAPON_NINJA);
}

TEST_F(EntitiesTest, FloatingTextSizeAndDots)
{
	struct
	{
		const char *m_pText;
		float m_Width;
		// A glyph takes four columns and five rows of dots. With a spacing of 14 that is 56 by 70,
		// so the four characters of "+7.5" are 224 wide. The dot counts are added up glyph by
		// glyph.
		int m_Dots;
	} aCases[] = {
		{"+7.5", 224.0f, 5 + 7 + 1 + 11},
		{"-22.5", 5 * 56.0f, 3 + 11 + 11 + 1 + 11},
		{"ab", 112.0f, 12 + 10}, // lower case renders as capitals
		{"1:2", 112.0f, 6 + 11}, // the colon has no glyph and leaves no gap
		{"a b", 168.0f, 22}, // a space takes room
		{"", 0.0f, 0},
	};
	for(const auto &Case : aCases)
	{
		const vec2 Size = FloatingTextSize(Case.m_pText);
		EXPECT_FLOAT_EQ(Size.x, Case.m_Width) << Case.m_pText;
		EXPECT_FLOAT_EQ(Size.y, 70.0f) << Case.m_pText;
		// Dots from earlier cases are still in the world because no tick has passed, so the
		// difference is compared.
		const int Before = CountEntities(CGameWorld::ENTTYPE_LASER);
		EXPECT_EQ(CreateFloatingText(World(), nullptr, 500, 100, 0, 0, 10, Case.m_pText, true, false), Case.m_Dots) << Case.m_pText;
		EXPECT_EQ(CountEntities(CGameWorld::ENTTYPE_LASER) - Before, Case.m_Dots) << Case.m_pText;
	}
	g_Config.m_SvLoltextHspace = 20;
	g_Config.m_SvLoltextVspace = 10;
	// Four characters of four columns at 20 make 320, and five rows at 10 make 50.
	EXPECT_EQ(FloatingTextSize("+7.5"), vec2(320, 50));
}

TEST_F(EntitiesTest, FloatingTextDotsAreLaidOutFromTheCentre)
{
	// "1:2" centred on (500, 100): 112 x 70, so the first glyph starts at (444, 65)
	CreateFloatingText(World(), nullptr, 500, 100, 0, 0, 10, "1:2", true, false);
	// Starts from opposite extremes so that the first dot sets all four limits.
	float MinX = 1e9f, MaxX = -1e9f, MinY = 1e9f, MaxY = -1e9f;
	for(CEntity *pEnt = World()->FindFirst(CGameWorld::ENTTYPE_LASER); pEnt; pEnt = pEnt->TypeNext())
	{
		MinX = std::min(MinX, pEnt->m_Pos.x);
		MaxX = std::max(MaxX, pEnt->m_Pos.x);
		MinY = std::min(MinY, pEnt->m_Pos.y);
		MaxY = std::max(MaxY, pEnt->m_Pos.y);
	}
	EXPECT_FLOAT_EQ(MinX, 444.0f); // the 1 has a dot in its first column (row 1)
	EXPECT_FLOAT_EQ(MaxX, 444.0f + 56.0f + 2 * 14.0f); // the 2's last column, one glyph on
	EXPECT_FLOAT_EQ(MinY, 65.0f);
	EXPECT_FLOAT_EQ(MaxY, 65.0f + 4 * 14.0f);
}

TEST_F(EntitiesTest, PlasmaDriftsFollowsItsParentAndOutlivesIt)
{
	CCharacter *pChr = ConnectAndSpawn(0, "parent");
	ASSERT_NE(pChr, nullptr);
	// Without a parent the vector is a position in the world; with one, as below, it is an offset
	// from the parent. The next vector is the movement per tick, and the last number is the
	// lifespan in ticks.
	CPlasma *pFree = new CPlasma(World(), nullptr, vec2(100, 50), vec2(1, -1), 5);
	CPlasma *pChild = new CPlasma(World(), pChr, vec2(0, -50), vec2(0, 0), 1000);
	EXPECT_EQ(pFree->m_Pos, vec2(100, 50));
	EXPECT_EQ(pChild->m_Pos, pChr->m_Pos + vec2(0, -50));

	Step();
	EXPECT_EQ(pFree->m_Pos, vec2(101, 49));
	// dots tick before characters: they follow where the parent was at the tick's start
	Place(pChr, TileCentre(20, 7));
	Step();
	EXPECT_EQ(pChild->m_Pos, TileCentre(20, 7) + vec2(0, -50)) << "follows";

	// lifespan 5: alive for six ticks, gone on the seventh
	Steps(4);
	// Six steps have been made by now, and 5 - 6 = -1.
	EXPECT_EQ(pFree->LifeSpan(), -1);
	Step();
	// Compares addresses only. The dot may already have been deleted, so pFree must not be
	// followed here.
	for(CEntity *pEnt = World()->FindFirst(CGameWorld::ENTTYPE_LASER); pEnt; pEnt = pEnt->TypeNext())
		EXPECT_NE(pEnt, pFree);

	// snapped as a laser of zero length
	Connect(1, "viewer");
	Player(1)->m_ViewPos = pChild->m_Pos;
	Snap(1);
	const int *pItem = m_Server.SnapItem(NETOBJTYPE_LASER, pChild->GetID());
	ASSERT_NE(pItem, nullptr);
	EXPECT_EQ(pItem[0], pItem[2]);
	EXPECT_EQ(pItem[1], pItem[3]);

	// the parent dies: the dot stays where the parent was last
	const vec2 Last = pChr->m_Pos + vec2(0, -50);
	Player(0)->KillCharacter(WEAPON_SELF);
	// The dot lets go of its parent during the kill itself, before another tick could follow the
	// dead character.
	EXPECT_EQ(pChild->Parent(), nullptr);
	Steps(3);
	EXPECT_EQ(pChild->m_Pos, Last);
}

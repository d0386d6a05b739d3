/*
 * Exercises the event buffer: its limits, the filtering of events when a snapshot is built, and
 * the creators for sounds, damage stars and explosions. SetUp starts a world on the flat room and
 * empties the buffer, so event indices count from 0. Events are then read back from the buffer
 * directly, or from snapshot items whose ids are the buffer indices. Explosions also act on a live
 * character, whose health and velocity the tests compare before and after.
 */
#include "world_fixture.h"

#include <game/server/eventhandler.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {
const char *const s_pFlatRoom =
	"##############################\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#..............@.............#\n"
	"##############################\n";

class EventsTest : public ::testing::Test, public CWorldFixture
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(Start(s_pFlatRoom)) << m_Error;
		// Whatever the start of the world may have queued would shift the counts and indices that
		// the tests rely on.
		Events()->Clear();
	}
	// The configuration is global and outlives the fixture object, so a test that turns damage on
	// would otherwise change the tests after it.
	void TearDown() override { g_Config.m_SvDamage = 0; }
	CEventHandler *Events() { return &Game()->m_Events; }

	int CountEvents(int Type) const
	{
		// Goes through m_pGame because Events() is not const and cannot be called from here.
		const CEventHandler &Ev = m_pGame->m_Events;
		int Num = 0;
		for(int i = 0; i < Ev.NumEvents(); i++)
			Num += Ev.EventType(i) == Type;
		return Num;
	}
};
} // namespace

TEST_F(EventsTest, BufferDropsThe129thEventAndWhatWouldReach8192Bytes)
{
	// These events take only 128 * 8 = 1024 bytes, so the refusal that follows comes from the
	// event count and not from the byte limit.
	for(int i = 0; i < CEventHandler::MAX_EVENTS; i++)
		ASSERT_NE(Events()->Create(NETOBJTYPE_SPAWN, 8), nullptr) << i;
	EXPECT_EQ(Events()->Create(NETOBJTYPE_SPAWN, 8), nullptr);
	EXPECT_EQ(Events()->NumEvents(), CEventHandler::MAX_EVENTS);

	Events()->Clear();
	EXPECT_EQ(Events()->NumEvents(), 0);
	ASSERT_NE(Events()->Create(NETOBJTYPE_SPAWN, 8000), nullptr);
	ASSERT_NE(Events()->Create(NETOBJTYPE_SPAWN, 188), nullptr); // 8188 bytes used
	EXPECT_EQ(Events()->Create(NETOBJTYPE_SPAWN, 4), nullptr); // would reach 8192
	EXPECT_EQ(Events()->NumEvents(), 2);

	// creators cope with a full buffer
	Events()->CreateDamageInd(vec2(10, 10), 0.0f, 3);
	Events()->CreateDeath(vec2(10, 10), 0);
	EXPECT_EQ(Events()->NumEvents(), 2);
}

TEST_F(EventsTest, SnapSendsOnlyNearbyEventsTheMaskAllows)
{
	Connect(0, "near");
	Connect(1, "other");
	// With both views at the origin, an event's x coordinate is its distance, and only the masks
	// tell the two clients apart.
	Player(0)->m_ViewPos = vec2(0, 0);
	Player(1)->m_ViewPos = vec2(0, 0);
	Events()->Clear();

	// The four sounds get ids 0 to 3 in this order. Client 0 should see 0 and 3, client 1 should
	// see 0 and 2.
	Events()->CreateSound(vec2(1499, 0), SOUND_HIT); // inside the 1500 units
	Events()->CreateSound(vec2(1500, 0), SOUND_HIT); // not strictly inside
	Events()->CreateSound(vec2(100, 0), SOUND_HIT, CmaskOne(1));
	Events()->CreateSound(vec2(100, 0), SOUND_HIT, CmaskAllExceptOne(1));
	Events()->CreateSound(vec2(100, 0), -1); // no sound: no event

	// Passing false keeps the events after the snapshot, so the next snapshots still work on the
	// same buffer.
	Snap(0, false);
	EXPECT_EQ(m_Server.CountSnapItems(NETOBJTYPE_SOUNDWORLD), 2);
	EXPECT_NE(m_Server.SnapItem(NETOBJTYPE_SOUNDWORLD, 0), nullptr);
	EXPECT_NE(m_Server.SnapItem(NETOBJTYPE_SOUNDWORLD, 3), nullptr);
	Snap(1, false);
	EXPECT_EQ(m_Server.CountSnapItems(NETOBJTYPE_SOUNDWORLD), 2);
	EXPECT_NE(m_Server.SnapItem(NETOBJTYPE_SOUNDWORLD, 2), nullptr);
	// a recording gets every event
	Snap(-1, false);
	EXPECT_EQ(m_Server.CountSnapItems(NETOBJTYPE_SOUNDWORLD), 4);
	// Item 1 is the sound at exactly 1500, which neither player received; finding it here shows
	// that the recording skips the distance test.
	const int *pSound = m_Server.SnapItem(NETOBJTYPE_SOUNDWORLD, 1);
	ASSERT_NE(pSound, nullptr);
	EXPECT_EQ(pSound[0], 1500);
	EXPECT_EQ(pSound[2], SOUND_HIT);

	// cleared after the snapshot pass
	Snap(-1);
	Snap(-1);
	EXPECT_EQ(m_Server.CountSnapItems(NETOBJTYPE_SOUNDWORLD), 0);
}

TEST_F(EventsTest, DamageIndicatorFansItsStarsAroundTheTop)
{
	Events()->CreateDamageInd(vec2(10.7f, -20.7f), 0.0f, 3);
	ASSERT_EQ(Events()->NumEvents(), 3);
	// The centre is close to 3/2 pi, which points up because y grows downwards; the arc reaches
	// pi/3 to either side.
	const float a = 4.712385f, s = a - 1.0471976f, e = a + 1.0471976f;
	for(int i = 0; i < 3; i++)
	{
		const CNetObj_DamageInd *pEvent = static_cast<const CNetObj_DamageInd *>(Events()->EventData(i));
		EXPECT_EQ(Events()->EventType(i), NETOBJTYPE_DAMAGEIND);
		EXPECT_EQ(pEvent->m_X, 10); // truncated toward zero
		// Rounding down would give -21 here, so the negative coordinate tells truncation and floor
		// apart.
		EXPECT_EQ(pEvent->m_Y, -20);
		// Three stars sit at 1/5, 2/5 and 3/5 of the arc. The first is 3.665 + 2.094 / 5 = 4.084,
		// stored as 1045 after scaling by 256 and truncating.
		const float f = s + (e - s) * (float)(i + 1) / 5.0f;
		EXPECT_EQ(pEvent->m_Angle, (int)(f * 256.0f));
	}

	Events()->Clear();
	Events()->CreateDamageInd(vec2(0, 0), 0.0f, 0);
	Events()->CreateDamageInd(vec2(0, 0), 0.0f, -4);
	EXPECT_EQ(Events()->NumEvents(), 0);
}

TEST_F(EventsTest, ExplosionPushesAndHurtsByDistance)
{
	CCharacter *pChr = ConnectAndSpawn(0, "victim");
	ASSERT_NE(pChr, nullptr);
	const vec2 Pos = pChr->m_Pos;

	// Damage is the full value before the victim's own share is halved, and the force is twice the
	// damage. Between 48 and 135 the effect falls linearly: at 91.5 it is 1 - 43.5 / 87 = 0.5, so
	// 6 becomes 3.
	struct
	{
		float m_Distance;
		int m_Damage;
		float m_Force;
	} aCases[] = {
		{0.0f, 6, 12.0f}, // straight down at zero distance
		{48.0f, 6, 12.0f}, // full effect up to 48
		{91.5f, 3, 6.0f}, // half way to 135
		{130.0f, 0, 0.0f}, // 0.34 damage truncates to nothing: no push either
	};
	g_Config.m_SvDamage = 1;
	for(const auto &Case : aCases)
	{
		// The push adds to the present velocity, so the one from the previous case has to go
		// first.
		pChr->Core()->m_Vel = vec2(0, 0);
		const int HealthBefore = pChr->Health();
		Events()->Clear();
		// The blast lies to the left of the victim, so the push must point along positive x.
		Events()->CreateExplosion(Pos - vec2(Case.m_Distance, 0.0f), 0, WEAPON_GRENADE, false);
		EXPECT_EQ(CountEvents(NETOBJTYPE_EXPLOSION), 1);
		// the victim's own explosion: half the damage, at least 1 when any
		EXPECT_EQ(HealthBefore - pChr->Health(), Case.m_Damage ? std::max(1, Case.m_Damage / 2) : 0) << Case.m_Distance;
		if(Case.m_Distance == 0.0f)
		{
			EXPECT_FLOAT_EQ(pChr->Core()->m_Vel.x, 0.0f);
			EXPECT_FLOAT_EQ(pChr->Core()->m_Vel.y, Case.m_Force);
		}
		else
		{
			EXPECT_NEAR(pChr->Core()->m_Vel.x, Case.m_Force, 1e-4f) << Case.m_Distance;
			EXPECT_FLOAT_EQ(pChr->Core()->m_Vel.y, 0.0f);
		}
		// Heals the loss so that damage does not add up over the cases.
		pChr->IncreaseHealth(10);
	}
}

TEST_F(EventsTest, ExplosionOfAnotherPlayerDealsFullDamageAndNoDamageFlagOnlyShows)
{
	CCharacter *pChr = ConnectAndSpawn(0, "victim");
	ASSERT_NE(pChr, nullptr);
	Connect(1, "bomber");

	g_Config.m_SvDamage = 1;
	Events()->CreateExplosion(pChr->m_Pos, 1, WEAPON_GRENADE, false);
	// The owner is another client, so the damage is not halved.
	EXPECT_EQ(pChr->Health(), 10 - 6);

	// Removes the first blast's push; the comparison with zero below then speaks for the second
	// blast alone.
	pChr->Core()->m_Vel = vec2(0, 0);
	Events()->CreateExplosion(pChr->m_Pos, 1, WEAPON_GRENADE, true);
	EXPECT_EQ(pChr->Health(), 10 - 6);
	EXPECT_EQ(pChr->Core()->m_Vel, vec2(0, 0));

	// with damage off (the default) the push remains
	g_Config.m_SvDamage = 0;
	Events()->CreateExplosion(pChr->m_Pos, 1, WEAPON_GRENADE, false);
	EXPECT_EQ(pChr->Health(), 10 - 6);
	EXPECT_FLOAT_EQ(pChr->Core()->m_Vel.y, 12.0f);
}

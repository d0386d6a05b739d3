#include "world_fixture.h"

#include <game/server/entity.h>
#include <game/server/gameworld.h>

#include <gtest/gtest.h>

#include <deque>

namespace {
// An open room, 30 x 20 tiles, with a spawn in the middle of the floor.
const char *const s_pOpenRoom =
	"##############################\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#..............@.............#\n"
	"#............................#\n"
	"##############################\n";

// What a probe entity saw, kept outside it so it outlives the entity.
struct CProbeLog
{
	int m_Ticks = 0;
	int m_Deferred = 0;
	int m_Resets = 0;
	int m_Snaps = 0;
	int m_Destroyed = 0;
};

// Probes that a test leaves in the world are destroyed with the fixture, after
// the test body: their log must outlive it.
static CProbeLog &NewProbeLog()
{
	static std::deque<CProbeLog> s_Logs;
	return s_Logs.emplace_back();
}

class CProbe : public CEntity
{
	CProbeLog *m_pLog;

public:
	bool m_DestroyInTick = false;
	bool m_DestroyOnReset = false;

	CProbe(CGameWorld *pWorld, int Type, vec2 Pos, CProbeLog *pLog) :
		CEntity(pWorld, Type), m_pLog(pLog)
	{
		m_Pos = Pos;
		GameWorld()->InsertEntity(this);
	}
	~CProbe() override { m_pLog->m_Destroyed++; }

	void Tick() override
	{
		m_pLog->m_Ticks++;
		if(m_DestroyInTick)
			GameWorld()->DestroyEntity(this);
	}
	void TickDeferred() override { m_pLog->m_Deferred++; }
	void Reset() override
	{
		m_pLog->m_Resets++;
		if(m_DestroyOnReset)
			GameWorld()->DestroyEntity(this);
	}
	void Snap(int SnappingClient) override
	{
		(void)SnappingClient;
		m_pLog->m_Snaps++;
	}
	// exposes the protected clipping helpers
	using CEntity::GameLayerClipped;
	using CEntity::NetworkClipped;
};

class WorldTest : public ::testing::Test, public CWorldFixture
{
protected:
	void SetUp() override { ASSERT_TRUE(Start(s_pOpenRoom)) << m_Error; }
};
} // namespace

TEST_F(WorldTest, ListsRunNewestFirstAndQueriesRespectRadiusAndType)
{
	CProbeLog &Log = NewProbeLog();
	CProbe *pA = new CProbe(World(), CGameWorld::ENTTYPE_PICKUP, vec2(100, 100), &Log);
	CProbe *pB = new CProbe(World(), CGameWorld::ENTTYPE_PICKUP, vec2(150, 100), &Log);
	pB->m_ProximityRadius = 10.0f;

	EXPECT_EQ(World()->FindFirst(CGameWorld::ENTTYPE_PICKUP), pB);
	EXPECT_EQ(pB->TypeNext(), pA);
	EXPECT_EQ(World()->FindFirst(-1), nullptr);
	EXPECT_EQ(World()->FindFirst(CGameWorld::NUM_ENTTYPES), nullptr);

	CEntity *apFound[4];
	// B is 50 away: inside only when the radius plus its own 10 exceeds 50
	EXPECT_EQ(World()->FindEntities(vec2(100, 100), 40.0f, apFound, 4, CGameWorld::ENTTYPE_PICKUP), 1);
	EXPECT_EQ(apFound[0], pA);
	EXPECT_EQ(World()->FindEntities(vec2(100, 100), 40.5f, apFound, 4, CGameWorld::ENTTYPE_PICKUP), 2);
	EXPECT_EQ(World()->FindEntities(vec2(100, 100), 1000.0f, apFound, 1, CGameWorld::ENTTYPE_PICKUP), 1);
	EXPECT_EQ(World()->FindEntities(vec2(100, 100), 1000.0f, nullptr, 4, CGameWorld::ENTTYPE_PICKUP), 2);
	EXPECT_EQ(World()->FindEntities(vec2(100, 100), 1000.0f, apFound, 4, CGameWorld::ENTTYPE_PROJECTILE), 0);
	EXPECT_EQ(World()->FindEntities(vec2(100, 100), 1000.0f, apFound, 4, 7), 0);
}

TEST_F(WorldTest, EntityDestroyedInTickStillGetsDeferredTickAndGoesAfterIt)
{
	CProbeLog &Log = NewProbeLog();
	const int UsedBefore = m_Server.NumUsedIds();
	CProbe *pProbe = new CProbe(World(), CGameWorld::ENTTYPE_PROJECTILE, vec2(100, 100), &Log);
	pProbe->m_DestroyInTick = true;
	EXPECT_EQ(m_Server.NumUsedIds(), UsedBefore + 1);

	Step();
	EXPECT_EQ(Log.m_Ticks, 1);
	EXPECT_EQ(Log.m_Deferred, 1);
	EXPECT_EQ(Log.m_Destroyed, 1);
	EXPECT_EQ(World()->FindFirst(CGameWorld::ENTTYPE_PROJECTILE), nullptr);
	// its snapshot id went back to the server
	EXPECT_EQ(m_Server.NumUsedIds(), UsedBefore);
	EXPECT_EQ(m_Server.m_NumIdErrors, 0);
}

TEST_F(WorldTest, PausedWorldSkipsTicksButStillRemovesAndSnaps)
{
	CProbeLog &Log = NewProbeLog();
	CProbe *pKept = new CProbe(World(), CGameWorld::ENTTYPE_LASER, vec2(100, 100), &Log);
	CProbe *pGone = new CProbe(World(), CGameWorld::ENTTYPE_LASER, vec2(100, 100), &Log);
	World()->m_Paused = true;
	World()->DestroyEntity(pGone);
	EXPECT_TRUE(pGone->IsMarkedForDestroy());

	Step();
	EXPECT_EQ(Log.m_Ticks, 0);
	EXPECT_EQ(Log.m_Deferred, 0);
	EXPECT_EQ(Log.m_Destroyed, 1);
	EXPECT_EQ(World()->FindFirst(CGameWorld::ENTTYPE_LASER), pKept);

	Snap(-1);
	EXPECT_EQ(Log.m_Snaps, 1);
	World()->m_Paused = false;
}

TEST_F(WorldTest, RequestedResetResetsEveryEntityAndRemovesMarkedOnes)
{
	CProbeLog &Log = NewProbeLog();
	new CProbe(World(), CGameWorld::ENTTYPE_PICKUP, vec2(100, 100), &Log);
	CProbe *pGone = new CProbe(World(), CGameWorld::ENTTYPE_PICKUP, vec2(100, 100), &Log);
	pGone->m_DestroyOnReset = true;

	World()->m_ResetRequested = true;
	Step();
	EXPECT_FALSE(World()->m_ResetRequested);
	EXPECT_EQ(Log.m_Resets, 2);
	EXPECT_EQ(Log.m_Destroyed, 1);
	// the survivor is ticked in the same world tick
	EXPECT_EQ(Log.m_Ticks, 1);
}

TEST_F(WorldTest, InsertingAnEntityTwiceIsFatal)
{
	CProbeLog &Log = NewProbeLog();
	CProbe *pProbe = new CProbe(World(), CGameWorld::ENTTYPE_PICKUP, vec2(100, 100), &Log);
	EXPECT_DEATH(World()->InsertEntity(pProbe), "");
}

TEST_F(WorldTest, NetworkClippingAroundTheViewPosition)
{
	Connect(0, "viewer");
	Player(0)->m_ViewPos = vec2(2000, 2000);
	CProbeLog &Log = NewProbeLog();
	CProbe *pProbe = new CProbe(World(), CGameWorld::ENTTYPE_PICKUP, vec2(0, 0), &Log);

	struct
	{
		vec2 m_Offset;
		bool m_Clipped;
	} aCases[] = {
		{{1000.0f, 0.0f}, false}, // exactly at the horizontal limit: still sent
		{{-1000.0f, 0.0f}, false},
		{{1000.5f, 0.0f}, true},
		{{0.0f, 800.0f}, false},
		{{0.0f, 800.5f}, true},
		{{777.0f, 777.0f}, false}, // 1098.9 diagonally
		{{778.0f, 778.0f}, true}, // 1100.3: inside the box, just beyond the radius
	};
	for(const auto &Case : aCases)
	{
		const vec2 Pos = Player(0)->m_ViewPos + Case.m_Offset;
		EXPECT_EQ(pProbe->NetworkClipped(0, Pos), Case.m_Clipped) << Case.m_Offset.x << "," << Case.m_Offset.y;
		// a recording sees everything
		EXPECT_FALSE(pProbe->NetworkClipped(-1, Pos));
	}
	// a client without a player has no view at all
	EXPECT_TRUE(pProbe->NetworkClipped(5, Player(0)->m_ViewPos));
}

TEST_F(WorldTest, GameLayerClippingTwoHundredTilesAroundTheMap)
{
	CProbeLog &Log = NewProbeLog();
	CProbe *pProbe = new CProbe(World(), CGameWorld::ENTTYPE_PICKUP, vec2(0, 0), &Log);
	const float W = 30 * 32.0f;
	const float H = 20 * 32.0f;
	struct
	{
		vec2 m_Pos;
		bool m_Clipped;
	} aCases[] = {
		{{100, 100}, false},
		{{-200 * 32.0f, 100}, false}, // column -200 is the last one kept
		{{-200 * 32.0f - 32.0f, 100}, true},
		{{-201 * 32.0f + 1.0f, 100}, false}, // division toward zero: -6431 / 32 = -200
		{{W + 200 * 32.0f + 31.0f, 100}, false}, // column width + 200
		{{W + 201 * 32.0f, 100}, true},
		{{100, -201 * 32.0f}, true},
		{{100, H + 201 * 32.0f}, true},
		{{100, H + 200 * 32.0f}, false},
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(pProbe->GameLayerClipped(Case.m_Pos), Case.m_Clipped) << Case.m_Pos.x << "," << Case.m_Pos.y;
}

TEST_F(WorldTest, LineAndAreaQueriesFindTheNearestCharacter)
{
	CCharacter *pA = ConnectAndSpawn(0, "a");
	CCharacter *pB = ConnectAndSpawn(1, "b");
	ASSERT_TRUE(pA && pB);
	pA->m_Pos = vec2(300, 300);
	pB->m_Pos = vec2(500, 310);

	vec2 Hit(0, 0);
	// the segment passes both; the one nearer to its start wins
	EXPECT_EQ(World()->IntersectCharacter(vec2(100, 300), vec2(700, 300), 0.0f, Hit), pA);
	EXPECT_FLOAT_EQ(Hit.x, 300.0f);
	EXPECT_EQ(World()->IntersectCharacter(vec2(700, 300), vec2(100, 300), 0.0f, Hit), pB);
	EXPECT_FLOAT_EQ(Hit.x, 500.0f);
	// the excluded character is skipped
	EXPECT_EQ(World()->IntersectCharacter(vec2(100, 300), vec2(700, 300), 0.0f, Hit, pA), pB);
	// passing 30 away from B's centre misses its 28 radius unless the shot is wider
	EXPECT_EQ(World()->IntersectCharacter(vec2(450, 340), vec2(550, 340), 0.0f, Hit), nullptr);
	EXPECT_EQ(World()->IntersectCharacter(vec2(450, 340), vec2(550, 340), 6.0f, Hit), pB);

	EXPECT_EQ(World()->ClosestCharacter(vec2(320, 300), 20.0f, nullptr), pA);
	EXPECT_EQ(World()->ClosestCharacter(vec2(320, 300), 20.0f, pA), nullptr);
	EXPECT_EQ(World()->ClosestCharacter(vec2(400, 300), 20.0f, nullptr), nullptr);
}

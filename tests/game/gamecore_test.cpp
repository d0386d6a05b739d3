/*
 * Checks the character physics core with small hand-made maps and expected values worked out from
 * the movement formulas. Most tests build a tile grid, place cores in a world, set an input and
 * then call Tick, which changes velocity, hook, jump and freeze state, and where needed Move,
 * which applies the velocity to the position. The helper world keeps its cores in an array and
 * registers pointers to them, so that cores find each other through their slots. Other tests cover
 * the rounding and layout of the state records, and whether extreme inputs, records and tunings
 * leave a finite, bounded state. Many expectations compare floats exactly, because clients predict
 * with the same arithmetic.
 */
#include <game/collision.h>
#include <game/gamecore.h>
#include <game/mapitems.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A collision map from rows of characters, one tile each: '.' air, '#' solid,
// 'n' no-hook, 'f' freeze, 'u' unfreeze, 'c' and 'C' the first and last
// coloured freeze, 'z' index 21 (loaded as air).
class CGrid
{
public:
	// Needs at least one row, and all rows as long as the first, which sets the width. The tiles
	// are stored row by row and have to be complete before Init gets their address.
	CGrid(std::initializer_list<std::string> Rows)
	{
		m_Height = static_cast<int>(Rows.size());
		m_Width = static_cast<int>(Rows.begin()->size());
		for(const std::string &Row : Rows)
			for(char c : Row)
				m_Tiles.push_back(CTile{Index(c), 0, 0, 0});
		m_Collision.Init(m_Tiles.data(), m_Width, m_Height);
	}
	// An unknown character becomes air without a warning, so a typing error in a map shows only as
	// an unexpected result.
	static uint8_t Index(char c)
	{
		switch(c)
		{
		case '#': return TILE_SOLID;
		case 'n': return TILE_NOHOOK;
		case 'f': return TILE_FREEZE;
		case 'u': return TILE_UNFREEZE;
		case 'c': return TILE_COLFRZ_FIRST;
		case 'C': return TILE_COLFRZ_LAST;
		case 'z': return 21;
		default: return TILE_AIR;
		}
	}
	std::vector<CTile> m_Tiles;
	int m_Width, m_Height;
	CCollision m_Collision;
};

// Tiles are 32 units wide, so tile (3, 2) has its centre at (112, 80).
vec2 TileCentre(int x, int y) { return vec2(x * 32 + 16.0f, y * 32 + 16.0f); }

// An open field of air, large enough that nothing reaches its edges.
CGrid OpenField()
{
	const std::string Row(40, '.');
	return CGrid({Row, Row, Row, Row, Row, Row, Row, Row, Row, Row});
}

// Fields without a parameter stay zero. Leaving out Hook means the key is released, which resets
// the hook on the next tick with input.
CNetObj_PlayerInput Input(int TargetX, int TargetY, int Jump = 0, int Hook = 0, int Direction = 0)
{
	CNetObj_PlayerInput In = {};
	In.m_TargetX = TargetX;
	In.m_TargetY = TargetY;
	In.m_Jump = Jump;
	In.m_Hook = Hook;
	In.m_Direction = Direction;
	return In;
}

// A few cores in one physics world on one map.
class CCoreWorld
{
public:
	// The collision map is borrowed and has to outlive this object. m_World holds pointers into
	// m_aCores, so a copy of the object would still point at the cores of the first one.
	explicit CCoreWorld(CCollision *pCollision) : m_pCollision(pCollision) {}

	CCharacterCore *Add(int ClientID, vec2 Pos)
	{
		CCharacterCore *pCore = &m_aCores[ClientID];
		pCore->Reset();
		pCore->Init(&m_World, m_pCollision);
		pCore->m_Pos = pCore->m_HookPos = Pos;
		int TileX, TileY;
		// Starts the freeze walk at the tile the core stands on. With the (0, 0) of a fresh core,
		// the first tick would cross the tiles from the map's corner and could freeze the
		// character.
		m_pCollision->GetTile(static_cast<int>(Pos.x), static_cast<int>(Pos.y), &TileX, &TileY);
		pCore->m_LastTileX = TileX;
		pCore->m_LastTileY = TileY;
		// From here on other cores can hook and push this one. A core left out of the table can
		// act itself but is not seen by others.
		m_World.m_apCharacters[ClientID] = pCore;
		return pCore;
	}

	CWorldCore m_World;
	CCharacterCore m_aCores[CWorldCore::MAX_CHARACTERS];
	CCollision *m_pCollision;
};

bool IsFinite(vec2 V) { return std::isfinite(V.x) && std::isfinite(V.y); }

// The cases include values already outside -10 to 10: they are kept when pushed further out (12 +
// 3 = 12) and move freely when pushed back in (12 - 3 = 9). These small whole numbers are exact in
// float.
TEST(GameCoreHelpers, SaturatedAdd)
{
	const struct
	{
		float m_Current, m_Modifier, m_Result;
	} aCases[] = {
		{5, 3, 8}, {9, 3, 10}, {12, 3, 12}, {12, -3, 9},
		{-5, -3, -8}, {-9, -3, -10}, {-12, -3, -12}, {-12, 3, -9}, {0, 0, 0},
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(SaturatedAdd(-10, 10, Case.m_Current, Case.m_Modifier), Case.m_Result)
			<< Case.m_Current << " + " << Case.m_Modifier;
}

TEST(GameCoreHelpers, VelocityRamp)
{
	EXPECT_EQ(VelocityRamp(100, 550, 2000, 1.4f), 1.0f);
	// The exponent is 0 at the start value, so the factor is exactly 1 and the curve joins the
	// flat part without a jump.
	EXPECT_EQ(VelocityRamp(550, 550, 2000, 1.4f), 1.0f);
	EXPECT_FLOAT_EQ(VelocityRamp(2550, 550, 2000, 1.4f), 1.0f / 1.4f);
	// Two ranges past the start give an exponent of 2, and 1 / 2.0^2 = 0.25.
	EXPECT_FLOAT_EQ(VelocityRamp(4550, 550, 2000, 2.0f), 0.25f);
	// Degenerate tunings fall back to no ramp rather than to 0, inf or NaN.
	EXPECT_EQ(VelocityRamp(550, 550, 0, 1.4f), 1.0f);
	EXPECT_EQ(VelocityRamp(600, 550, 2000, 0), 1.0f);
	EXPECT_EQ(VelocityRamp(600, 550, 0, 1.4f), 1.0f);
}

TEST(GameCoreHelpers, ClosestPointOnLine)
{
	const vec2 A(0, 0), B(10, 0);
	EXPECT_EQ(ClosestPointOnLine(A, B, vec2(4, 5)), vec2(4, 0));
	// The foot of the perpendicular would lie at x = -4, before the segment, so the result is
	// clamped to its start. The next case clamps to the end in the same way.
	EXPECT_EQ(ClosestPointOnLine(A, B, vec2(-4, 5)), A);
	EXPECT_EQ(ClosestPointOnLine(A, B, vec2(14, -5)), B);
	// A zero-length segment has no nearest point: no distance test against it passes.
	for(const vec2 P : {A, vec2(3, 3)})
		EXPECT_FALSE(distance(P, ClosestPointOnLine(A, A, P)) < 1e30f) << P.x << "," << P.y;
}

struct CWalkCase
{
	const char *m_pName;
	// An initializer_list refers to its strings without owning them. The cases work because the
	// table that holds them lives for the whole test.
	std::initializer_list<std::string> m_Rows;
	// The walk goes from the last tile to the tile the core stands on.
	int m_LastX, m_LastY, m_TileX, m_TileY;
	int m_Shield, m_FreezeTicks;
	// Values after one tick, so the countdown of that tick is included.
	int m_EndFreezeTicks, m_EndShield;
};

// In the first case the shield goes 2, 1, 0 over three freeze tiles and the third one freezes with
// 150. The walk ends on air at (5,0), so the same tick counts down to 149.
TEST(GameCore, FreezeTileWalk)
{
	// freeze_ticks is 150; a frozen character that ends the walk off a freeze
	// tile has already counted one tick down.
	const CWalkCase aCases[] = {
		{"shield absorbs two, third freezes", {"..fff."}, 1, 0, 5, 0, 2, 0, 149, 0},
		{"shield absorbs all three", {"..fff."}, 1, 0, 5, 0, 3, 0, 0, 0},
		{"unfreeze after freeze", {".fu."}, 0, 0, 3, 0, 0, 0, 0, 0},
		{"freeze after unfreeze", {".uf."}, 0, 0, 3, 0, 0, 0, 149, 0},
		{"ends on the freeze tile", {".uf"}, 0, 0, 2, 0, 0, 0, 150, 0},
		{"standing on freeze keeps the count", {".f."}, 1, 0, 1, 0, 0, 100, 100, 0},
		{"standing on unfreeze keeps the count", {".u."}, 1, 0, 1, 0, 0, 100, 100, 0},
		{"counts down elsewhere", {"..."}, 1, 0, 1, 0, 0, 100, 99, 0},
		{"start tile is not looked at", {"f.."}, 0, 0, 1, 0, 0, 0, 0, 0},
		{"walks right to left", {".f.."}, 3, 0, 0, 0, 0, 0, 149, 0},
		{"first coloured freeze", {".c."}, 0, 0, 2, 0, 0, 0, 149, 0},
		{"last coloured freeze", {".C."}, 0, 0, 2, 0, 0, 0, 149, 0},
		{"index 21 is air", {".z."}, 0, 0, 2, 0, 0, 0, 0, 0},
		{"unfreeze while frozen", {".u."}, 0, 0, 2, 0, 0, 100, 0, 0},
		// (0,0) -> (3,1) visits (1,0), (2,0), (3,1).
		{"shallow diagonal, freeze on the path", {"..f.", "...."}, 0, 0, 3, 1, 0, 0, 149, 0},
		{"shallow diagonal, freeze beside it", {"....", ".f.."}, 0, 0, 3, 1, 0, 0, 0, 0},
		{"shallow diagonal, ends on freeze", {"....", "...f"}, 0, 0, 3, 1, 0, 0, 150, 0},
		// (0,0) -> (1,3) visits (0,1), (0,2), (1,3).
		{"steep diagonal, freeze on the path", {"..", "..", "f.", ".."}, 0, 0, 1, 3, 0, 0, 149, 0},
		{"steep diagonal, freeze beside it", {"..", ".f", "..", ".."}, 0, 0, 1, 3, 0, 0, 0, 0},
	};
	for(const CWalkCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CGrid Grid(Case.m_Rows);
		CCoreWorld World(&Grid.m_Collision);
		CCharacterCore *pCore = World.Add(0, TileCentre(Case.m_TileX, Case.m_TileY));
		// Has to follow Add, which sets the last tile to the one the core stands on and would
		// leave nothing to walk.
		pCore->m_LastTileX = Case.m_LastX;
		pCore->m_LastTileY = Case.m_LastY;
		pCore->m_FreezeShield = Case.m_Shield;
		pCore->m_FreezeTicks = Case.m_FreezeTicks;
		// No input is used, so the result comes from the tiles and the countdown alone.
		pCore->Tick(false);
		EXPECT_EQ(pCore->m_FreezeTicks, Case.m_EndFreezeTicks);
		EXPECT_EQ(pCore->m_FreezeShield, Case.m_EndShield);
		EXPECT_EQ(pCore->m_LastTileX, Case.m_TileX);
		EXPECT_EQ(pCore->m_LastTileY, Case.m_TileY);
	}
}

// Sets the core up by hand instead of through CCoreWorld::Add, since Add would replace the
// remembered (0, 0).
TEST(GameCore, NewCoreWalksFromTheTopLeftTile)
{
	// A fresh core remembers tile (0, 0); its first tick walks (1,1), (2,2), (3,2).
	const struct
	{
		std::initializer_list<std::string> m_Rows;
		int m_FreezeTicks;
	} aCases[] = {
		{{"....", ".f..", "....", "...."}, 149},
		{{"f.f.", "...f", "....", "...."}, 0}, // the corner itself and tiles off the path
	};
	for(const auto &Case : aCases)
	{
		CGrid Grid(Case.m_Rows);
		CWorldCore World;
		CCharacterCore Core;
		Core.Reset();
		Core.Init(&World, &Grid.m_Collision);
		// From (0,0) to (3,2) the integer ratio of the distances is 1, so both axes step together
		// until y arrives and x goes on alone.
		Core.m_Pos = TileCentre(3, 2);
		Core.Tick(false);
		EXPECT_EQ(Core.m_FreezeTicks, Case.m_FreezeTicks);
		EXPECT_EQ(Core.m_LastTileX, 3);
		EXPECT_EQ(Core.m_LastTileY, 2);
	}
}

// The tick works out a jump and a hook launch first and takes them back when the character is
// frozen. A vertical speed of 0.5 is what one tick of gravity leaves, so it shows that no impulse
// survived.
TEST(GameCore, FrozenCharacterCannotJumpOrHook)
{
	// Floor at row 2; a centre at y = 46 stands on it.
	CGrid Grid({"........", "........", "########"});
	// The events are compared as a whole value, so one that should not be there fails the case
	// just like one that is absent.
	const struct
	{
		const char *m_pName;
		float m_Y;
		int m_FreezeTicks, m_Jumped;
		float m_VelY;
		int m_Events, m_EndJumped;
	} aCases[] = {
		{"free on ground", 46, 0, 0, -13.2f, COREEVENT_GROUND_JUMP | COREEVENT_HOOK_LAUNCH, 1},
		{"free in air", 16, 0, 0, -12.0f, COREEVENT_AIR_JUMP | COREEVENT_HOOK_LAUNCH, 3},
		{"frozen on ground", 46, 100, 0, 0.5f, 0, 0},
		{"frozen on ground, key held", 46, 100, 1, 0.5f, 0, 0},
		// The air jump taken back by the freeze stays spent.
		{"frozen in air", 16, 100, 0, 0.5f, 0, 2},
		{"frozen in air, key held, air jump used", 16, 100, 3, 0.5f, 0, 2},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CCoreWorld World(&Grid.m_Collision);
		CCharacterCore *pCore = World.Add(0, vec2(80, Case.m_Y));
		pCore->m_FreezeTicks = Case.m_FreezeTicks;
		pCore->m_Jumped = Case.m_Jumped;
		// Jump and hook are both pressed, with a straight upward aim.
		pCore->m_Input = Input(0, -100, 1, 1);
		pCore->Tick(true);
		EXPECT_EQ(pCore->m_Vel.y, Case.m_VelY);
		EXPECT_EQ(pCore->m_TriggeredEvents, Case.m_Events);
		EXPECT_EQ(pCore->m_Jumped, Case.m_EndJumped);
		// A frozen character must end with its hook at its own position, while a free one has it
		// in flight after the same input.
		if(Case.m_FreezeTicks)
		{
			EXPECT_EQ(pCore->m_HookState, HOOK_IDLE);
			EXPECT_EQ(pCore->m_HookPos, pCore->m_Pos);
		}
		else
			EXPECT_EQ(pCore->m_HookState, HOOK_FLYING);
	}
}

TEST(GameCore, JumpSequence)
{
	CGrid Grid({"........", "........", "........", "........", "........", "########"});
	CCoreWorld World(&Grid.m_Collision);
	CCharacterCore *pCore = World.Add(0, vec2(100, 142));
	// One full game step: Tick decides on the jump and Move carries it out, so that ground contact
	// is up to date for the next call. Only the two jump bits are returned.
	auto Step = [&](int Jump) {
		pCore->m_Input = Input(1, 0, Jump);
		pCore->Tick(true);
		pCore->Move();
		return pCore->m_TriggeredEvents & (COREEVENT_GROUND_JUMP | COREEVENT_AIR_JUMP);
	};
	// Settle on the floor first.
	for(int i = 0; i < 20; i++)
		Step(0);
	// Gravity adds to the speed in each Tick, but the floor stops the fall in Move. That is why
	// the value is exactly zero after a step.
	EXPECT_EQ(pCore->m_Vel.y, 0.0f);

	EXPECT_EQ(Step(1), COREEVENT_GROUND_JUMP);
	EXPECT_EQ(Step(1), 0) << "holding the key does not jump again";
	EXPECT_EQ(Step(0), 0);
	// The release one step earlier cleared the key bit, and the character has already left the
	// ground.
	EXPECT_EQ(Step(1), COREEVENT_AIR_JUMP);
	EXPECT_EQ(Step(0), 0);
	// The key is free again, but the air jump bit is still set and there is no ground, so the
	// press does nothing.
	EXPECT_EQ(Step(1), 0) << "one air jump only";
	EXPECT_EQ(pCore->m_Jumped, 2) << "the key bit is set only by a jump";
	for(int i = 0; i < 200; i++)
		Step(0);
	// An assertion, since the two checks that follow mean nothing while the character is still in
	// the air.
	ASSERT_EQ(pCore->m_Vel.y, 0.0f) << "landed";
	EXPECT_EQ(pCore->m_Jumped, 0) << "landing gives the air jump back";
	EXPECT_EQ(Step(1), COREEVENT_GROUND_JUMP);
}

TEST(GameCore, WalkingReachesGroundSpeed)
{
	CGrid Grid({"..................................................", "..................................................",
		"##################################################"});
	CCoreWorld World(&Grid.m_Collision);
	CCharacterCore *pCore = World.Add(0, vec2(64, 46));
	for(int i = 0; i < 30; i++)
	{
		pCore->m_Input = Input(1, 0, 0, 0, 1);
		pCore->Tick(true);
		pCore->Move();
	}
	// Exact, because the speed is capped at the limit itself and not merely approached.
	EXPECT_EQ(pCore->m_Vel.x, 10.0f);
	EXPECT_EQ(pCore->m_Vel.y, 0.0f);
	EXPECT_EQ(pCore->m_Direction, 1);
	// Thirty steps under gravity must not have pushed the box into the floor.
	EXPECT_FALSE(Grid.m_Collision.TestBox(pCore->m_Pos, vec2(28, 28)));

	// Letting go: ground friction halves the speed every tick.
	pCore->m_Input = Input(1, 0);
	// Only Tick is needed here, as friction is applied there and not in Move.
	pCore->Tick(true);
	EXPECT_EQ(pCore->m_Vel.x, 5.0f);
}

// The last case, (3, -1000), lies close to vertical and gives -401, while the vertical aim (0,
// -100) gives -399. The pair tells the two ways to compute the angle apart.
TEST(GameCore, AimAngle)
{
	// atan(y / x), plus pi for aims to the left, x 256, truncated toward zero; a
	// vertical aim takes atan(y) itself, so it is not a quarter turn.
	const struct
	{
		int m_TargetX, m_TargetY, m_Angle;
	} aCases[] = {
		{100, 0, 0}, {100, 100, 201}, {100, -100, -201}, // 201.06
		{-100, 0, 804}, {-100, 100, 603}, {-100, -100, 1005}, // 804.25, 603.19, 1005.31
		{0, 100, 399}, {0, -100, -399}, {0, 0, 0}, // +-399.56: truncated, not floored
		{3, -1000, -401}, // -401.36
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(testing::Message() << Case.m_TargetX << "," << Case.m_TargetY);
		CGrid Grid = OpenField();
		CCoreWorld World(&Grid.m_Collision);
		CCharacterCore *pCore = World.Add(0, vec2(200, 160));
		pCore->m_Input = Input(Case.m_TargetX, Case.m_TargetY);
		// The angle is updated only when the tick uses the input.
		pCore->Tick(true);
		EXPECT_EQ(pCore->m_Angle, Case.m_Angle);
	}
}

// Move is not called, so the core stays at (48, 48) and the hook's path can be worked out. The
// head starts at x = 90 and reaches 170 in the first tick. The next 80 units cross the wall at
// 192. With no wall it goes on to 250, 330 and 410, and the fifth tick would pass the hook length.
TEST(GameCore, HookStateMachine)
{
	const struct
	{
		const char *m_pName;
		char m_Wall;
		// One entry per tick. The length of this list sets the number of ticks, so m_Events needs
		// as many entries.
		std::vector<int> m_States;
		std::vector<int> m_Events;
	} aCases[] = {
		{"ground", '#', {HOOK_FLYING, HOOK_GRABBED, HOOK_GRABBED}, {COREEVENT_HOOK_LAUNCH, COREEVENT_HOOK_ATTACH_GROUND, 0}},
		{"no-hook", 'n', {HOOK_FLYING, HOOK_RETRACT_START, 2, HOOK_RETRACT_END, HOOK_RETRACTED, HOOK_RETRACTED},
			{COREEVENT_HOOK_LAUNCH, COREEVENT_HOOK_HIT_NOHOOK, 0, 0, COREEVENT_HOOK_RETRACT, 0}},
		{"out of reach", '.', {HOOK_FLYING, HOOK_FLYING, HOOK_FLYING, HOOK_FLYING, HOOK_RETRACT_START, 2, HOOK_RETRACT_END, HOOK_RETRACTED},
			{COREEVENT_HOOK_LAUNCH, 0, 0, 0, 0, 0, 0, COREEVENT_HOOK_RETRACT}},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		std::string Row(40, '.');
		// Column 6 begins at x = 192.
		Row[6] = Case.m_Wall;
		CGrid Grid({Row, Row, Row});
		CCoreWorld World(&Grid.m_Collision);
		CCharacterCore *pCore = World.Add(0, vec2(48, 48));
		for(size_t t = 0; t < Case.m_States.size(); t++)
		{
			SCOPED_TRACE(t);
			// The key is held throughout. A retracted hook therefore stays retracted and does not
			// fire again.
			pCore->m_Input = Input(100, 0, 0, 1);
			pCore->Tick(true);
			EXPECT_EQ(pCore->m_HookState, Case.m_States[t]);
			EXPECT_EQ(pCore->m_TriggeredEvents, Case.m_Events[t]);
			EXPECT_EQ(pCore->m_HookedPlayer, -1);
		}
		if(Case.m_Wall == '#')
		{
			EXPECT_EQ(pCore->m_HookPos, vec2(192, 48)) << "the hook sits on the wall's first solid point";
			EXPECT_GT(pCore->m_Vel.x, 0.0f) << "pulled towards the hook";
		}
		// Letting go of the key resets the hook, whatever its state.
		pCore->m_Input = Input(100, 0);
		pCore->Tick(true);
		EXPECT_EQ(pCore->m_HookState, HOOK_IDLE);
		EXPECT_EQ(pCore->m_HookPos, pCore->m_Pos);
	}
}

// The head flies from x = 242 to 322 in the first tick and passes the other character at 300, so
// the launch and the catch fall into the same tick. Neither core is moved, which keeps the
// distance at 100 for the whole test.
TEST(GameCore, HookOnCharacterReleasedAfter61Ticks)
{
	CGrid Grid = OpenField();
	CCoreWorld World(&Grid.m_Collision);
	CCharacterCore *pCore = World.Add(0, vec2(200, 160));
	CCharacterCore *pOther = World.Add(1, vec2(300, 160));

	for(int Tick = 1; Tick <= 62; Tick++)
	{
		SCOPED_TRACE(Tick);
		pCore->m_Input = Input(100, 0, 0, 1);
		pCore->Tick(true);
		if(Tick == 1)
		{
			EXPECT_EQ(pCore->m_TriggeredEvents, COREEVENT_HOOK_LAUNCH | COREEVENT_HOOK_ATTACH_PLAYER);
			EXPECT_LT(pOther->m_Vel.x, 0.0f) << "the held character is pulled in";
		}
		// The catch itself counts as tick 1, so the 60th tick still holds and the 61st lets go.
		// Tick 62 checks that holding the key does not grab again.
		if(Tick <= 60)
		{
			ASSERT_EQ(pCore->m_HookedPlayer, 1);
			EXPECT_EQ(pCore->m_HookState, HOOK_GRABBED);
			EXPECT_EQ(pCore->m_HookPos, pOther->m_Pos);
			EXPECT_EQ(pCore->m_HookTick, Tick);
		}
		else
		{
			EXPECT_EQ(pCore->m_HookedPlayer, -1);
			EXPECT_EQ(pCore->m_HookState, HOOK_RETRACTED);
			EXPECT_EQ(pCore->m_HookPos, pCore->m_Pos);
		}
	}

	// Releasing and pressing again grabs again; a vanished character is let go at once.
	pCore->m_Input = Input(100, 0);
	// A tick with the key up brings the hook from retracted back to idle, the only state it can be
	// launched from.
	pCore->Tick(true);
	pCore->m_Input = Input(100, 0, 0, 1);
	pCore->Tick(true);
	ASSERT_EQ(pCore->m_HookedPlayer, 1);
	// Only the table entry is removed, as when a character leaves the world. The core has to
	// notice this from the empty slot.
	World.m_World.m_apCharacters[1] = nullptr;
	pCore->Tick(true);
	EXPECT_EQ(pCore->m_HookedPlayer, -1);
	EXPECT_EQ(pCore->m_HookState, HOOK_RETRACTED);
}

// The hook's path runs from (242, 160) to (322, 160) and catches within 30 units of it. Offsets of
// 29.9 and 30.1 units lie just on either side of that limit.
TEST(GameCore, HookPicksTheNearestCharacter)
{
	// A position that no case uses, compared exactly below to leave slot 2 empty.
	const vec2 Absent(-1, -1);
	const struct
	{
		const char *m_pName;
		vec2 m_Pos1, m_Pos2;
		bool m_Hooking;
		int m_Hooked;
	} aCases[] = {
		{"one in line", vec2(300, 160), Absent, true, 1},
		{"hooking off", vec2(300, 160), Absent, false, -1},
		{"later id nearer", vec2(300, 160), vec2(280, 160), true, 2},
		{"earlier id nearer", vec2(280, 160), vec2(300, 160), true, 1},
		{"equally near: lowest id", vec2(300, 160), vec2(300, 160), true, 1},
		{"just within reach of the line", vec2(300, 189.9f), Absent, true, 1},
		{"just beside the line", vec2(300, 190.1f), Absent, true, -1},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CGrid Grid = OpenField();
		CCoreWorld World(&Grid.m_Collision);
		// The switch is a float tuning value, where 0 means off and other values mean on.
		World.m_World.m_Tuning.m_PlayerHooking = Case.m_Hooking ? 1.0f : 0.0f;
		CCharacterCore *pCore = World.Add(0, vec2(200, 160));
		World.Add(1, Case.m_Pos1);
		if(Case.m_Pos2 != Absent)
			World.Add(2, Case.m_Pos2);
		pCore->m_Input = Input(100, 0, 0, 1);
		pCore->Tick(true);
		EXPECT_EQ(pCore->m_HookedPlayer, Case.m_Hooked);
		// Without a catch the hook is still flying, since the field has no walls and the first
		// stretch stays within the hook length.
		EXPECT_EQ(pCore->m_HookState, Case.m_Hooked >= 0 ? HOOK_GRABBED : HOOK_FLYING);
		EXPECT_EQ((pCore->m_TriggeredEvents & COREEVENT_HOOK_ATTACH_PLAYER) != 0, Case.m_Hooked >= 0);
	}
}

TEST(GameCore, HookHeadThatDoesNotMoveCatchesNoCharacter)
{
	// Core 0 at (118, 100) aims right: the hook head starts 42 units ahead, at
	// (160, 100). Core 1 at (146, 120) is 24.4 units from that point, inside the
	// 30-unit catch distance. When the head's path this tick has no length, the
	// nearest point of the path is undefined and no character is caught.
	const struct
	{
		const char *m_pName;
		char m_Wall; // column 5 (x 160..191)
		float m_FireSpeed;
		int m_State, m_Events;
	} aCases[] = {
		// The head starts inside the wall, so the line test stops at its first point.
		{"fired into the wall it starts in", '#', 80.0f, HOOK_GRABBED, COREEVENT_HOOK_LAUNCH | COREEVENT_HOOK_ATTACH_GROUND},
		{"fired into no-hook it starts in", 'n', 80.0f, HOOK_RETRACT_START, COREEVENT_HOOK_LAUNCH | COREEVENT_HOOK_HIT_NOHOOK},
		{"no fire speed", '.', 0.0f, HOOK_FLYING, COREEVENT_HOOK_LAUNCH},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		std::string Row(10, '.');
		Row[5] = Case.m_Wall;
		CGrid Grid({Row, Row, Row, Row, Row, Row, Row, Row});
		CCoreWorld World(&Grid.m_Collision);
		// With speed 0 the path's start and end coincide. In the wall cases it is the line test
		// that cuts the path down to its first point.
		World.m_World.m_Tuning.m_HookFireSpeed = Case.m_FireSpeed;
		CCharacterCore *pCore = World.Add(0, vec2(118, 100));
		// The two cores are about 34.4 units apart, close enough to push each other. That changes
		// velocities only, so the hook can still be checked on its own.
		World.Add(1, vec2(146, 120));
		pCore->m_Input = Input(100, 0, 0, 1);
		pCore->Tick(true);
		EXPECT_EQ(pCore->m_HookedPlayer, -1);
		EXPECT_EQ(pCore->m_HookState, Case.m_State);
		EXPECT_EQ(pCore->m_TriggeredEvents, Case.m_Events);
		EXPECT_EQ(pCore->m_HookPos, vec2(160, 100));
	}
}

// The push reaches 28 x 1.25 = 35 units, with 35 itself excluded. At distance 0 there is no
// direction to push in, so cores at the same position leave each other alone.
TEST(GameCore, PushingNeedsDistance)
{
	const struct
	{
		const char *m_pName;
		float m_Offset;
		bool m_Collision;
		bool m_Pushed;
	} aCases[] = {
		{"same position", 0.0f, true, false},
		{"overlapping", 10.0f, true, true},
		{"overlapping, collision off", 10.0f, false, false},
		{"just inside the push range", 34.9f, true, true},
		{"at the push range", 35.0f, true, false},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CGrid Grid = OpenField();
		CCoreWorld World(&Grid.m_Collision);
		World.m_World.m_Tuning.m_PlayerCollision = Case.m_Collision ? 1.0f : 0.0f;
		CCharacterCore *pCore = World.Add(0, vec2(200, 160));
		World.Add(1, vec2(200 + Case.m_Offset, 160));
		// Without input and with no speed of its own, the core can gain sideways speed from the
		// push alone.
		pCore->Tick(false);
		if(Case.m_Pushed)
		{
			EXPECT_LT(pCore->m_Vel.x, 0.0f) << "pushed away from the other";
		}
		else
		{
			EXPECT_EQ(pCore->m_Vel.x, 0.0f);
			EXPECT_EQ(pCore->m_Vel.y, 0.5f) << "gravity only";
		}
		EXPECT_TRUE(IsFinite(pCore->m_Vel));
	}
}

TEST(GameCore, PushOfOneTickFromTheFormulas)
{
	// Core 0 in the air at (200, 160), core 1 at (220, 160): Dir (-1, 0),
	// a = 28 x 1.45 - 20 = 20.6000023 in single precision (40.6000023 - 20).
	// Rest: Vel (0, 0.5) after gravity, Velocity 0.5, so x = -a x 0.375 x 0.85.
	// Running at 5 towards the other: 4.75 after air friction, Velocity
	// 1 - (-0.9945055 + 1) / 2 = 0.9972527, a harder push.
	const struct
	{
		float m_VelX;
		vec2 m_EndVel;
	} aCases[] = {
		{0.0f, vec2(-6.566250801086426f, 0.42500001192092896f)},
		{5.0f, vec2(-9.05892276763916f, 0.42500001192092896f)},
	};
	// For the running case: 4.75 - 20.6 x 0.9972527 x 0.75 is about -10.66, and x 0.85 gives
	// -9.059. The vertical 0.5 has no part in the push direction and is only scaled, to 0.425.
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_VelX);
		CGrid Grid = OpenField();
		CCoreWorld World(&Grid.m_Collision);
		CCharacterCore *pCore = World.Add(0, vec2(200, 160));
		World.Add(1, vec2(220, 160));
		pCore->m_Vel = vec2(Case.m_VelX, 0);
		pCore->Tick(false);
		// Compared exactly on purpose: a change in the order of the float operations can show up
		// in the last bit.
		EXPECT_EQ(pCore->m_Vel.x, Case.m_EndVel.x);
		EXPECT_EQ(pCore->m_Vel.y, Case.m_EndVel.y);
	}
}

// The step from 200 to 210 is walked in whole units. With the other at 230, the point 202 is 28
// away and still free while 203 is not, so the core stops at 202. An overlap at the start counts
// only if the full step would not increase the distance: 10 behind becomes 20, so that core moves.
TEST(GameCore, MoveStopsBeforeOtherCharacters)
{
	const struct
	{
		const char *m_pName;
		float m_Offset;
		bool m_Collision;
		float m_EndX;
	} aCases[] = {
		{"stops short of the other", 30.0f, true, 202.0f},
		{"collision off", 30.0f, false, 210.0f},
		// Distance 0 is ignored, but every later point of the step overlaps.
		{"same position", 0.0f, true, 200.0f},
		{"overlapping ahead: stays", 10.0f, true, 200.0f},
		{"overlapping behind: moves away", -10.0f, true, 210.0f},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CGrid Grid = OpenField();
		CCoreWorld World(&Grid.m_Collision);
		World.m_World.m_Tuning.m_PlayerCollision = Case.m_Collision ? 1.0f : 0.0f;
		CCharacterCore *pCore = World.Add(0, vec2(200, 160));
		World.Add(1, vec2(200 + Case.m_Offset, 160));
		pCore->m_Vel = vec2(10, 0);
		pCore->Move();
		// The points are interpolated and may carry rounding errors, unlike y, which does not
		// change along the step.
		EXPECT_NEAR(pCore->m_Pos.x, Case.m_EndX, 1e-3f);
		EXPECT_EQ(pCore->m_Pos.y, 160.0f);
	}
}

TEST(GameCore, MoveChecksThePointPastTheStepEnd)
{
	// A step of 10.5 units is walked at 0, 1, ..., 11 units: the last point lies
	// half a unit past the step's end. A core 27.9 units beyond that point stops
	// the step at 10 units; one 28.5 units beyond it does not.
	const struct
	{
		float m_OtherX;
		float m_EndX;
	} aCases[] = {{211.0f + 27.9f, 210.0f}, {211.0f + 28.5f, 210.5f}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_OtherX);
		CGrid Grid = OpenField();
		CCoreWorld World(&Grid.m_Collision);
		CCharacterCore *pCore = World.Add(0, vec2(200, 160));
		World.Add(1, vec2(Case.m_OtherX, 160));
		pCore->m_Vel = vec2(10.5f, 0);
		pCore->Move();
		// At 210 the nearer core is still 28.9 units away, so only the point at 211 can stop this
		// step. The core then returns to the point before it.
		EXPECT_NEAR(pCore->m_Pos.x, Case.m_EndX, 1e-3f);
		EXPECT_EQ(pCore->m_Pos.y, 160.0f);
	}
}

TEST(GameCore, WriteRoundsHalfAwayFromZero)
{
	const struct
	{
		float m_Value;
		int m_Written;
	} aCases[] = {{0, 0}, {0.5f, 1}, {-0.5f, -1}, {1.5f, 2}, {-1.5f, -2}, {2.49f, 2}, {-2.49f, -2}, {1000.7f, 1001}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Value);
		CCharacterCore Core;
		// The negated y runs each case with both signs in one go.
		Core.m_Pos = vec2(Case.m_Value, -Case.m_Value);
		// Velocities are stored in 1/256 units, so dividing here makes the scaled value equal to
		// m_Value. Division by a power of two loses no precision for these values.
		Core.m_Vel = vec2(Case.m_Value / 256.0f, -Case.m_Value / 256.0f);
		Core.m_HookPos = Core.m_Pos;
		Core.m_HookDir = Core.m_Vel;
		CNetObj_CharacterCore Obj = {};
		Core.Write(&Obj, false);
		EXPECT_EQ(Obj.m_X, Case.m_Written);
		EXPECT_EQ(Obj.m_Y, -Case.m_Written);
		EXPECT_EQ(Obj.m_VelX, Case.m_Written);
		EXPECT_EQ(Obj.m_VelY, -Case.m_Written);
		EXPECT_EQ(Obj.m_HookX, Case.m_Written);
		EXPECT_EQ(Obj.m_HookDy, -Case.m_Written);
	}
}

// The fields set here are non-zero, so a value dropped on its way through a record is noticed. The
// fractions round both up and down, and 150.5 is an exact half.
CCharacterCore SampleCore()
{
	CCharacterCore Core;
	Core.m_Pos = vec2(100.3f, -20.6f);
	Core.m_Vel = vec2(3.1f, -7.77f);
	Core.m_HookPos = vec2(150.5f, 40.2f);
	Core.m_HookDir = vec2(0.6f, -0.8f);
	Core.m_HookTick = 17;
	Core.m_HookState = HOOK_GRABBED;
	Core.m_HookedPlayer = 12;
	Core.m_Jumped = 3;
	Core.m_Direction = -1;
	Core.m_Angle = 402;
	Core.m_FreezeTicks = 88;
	Core.m_FreezeShield = 2;
	Core.m_LastTileX = 3;
	Core.m_LastTileY = 7;
	return Core;
}

TEST(GameCore, WriteAndReadBothForms)
{
	const CCharacterCore Core = SampleCore();
	const int Sentinel = 0x5a5a5a5a;

	CNetObj_CharacterCore CoreObj;
	// Filling all bytes with 0x5a makes each int field equal to Sentinel, so fields that Write
	// leaves alone can be recognised.
	std::memset(&CoreObj, 0x5a, sizeof(CoreObj));
	// The true flag leaves out the freeze and last tile fields.
	Core.Write(&CoreObj, true);
	EXPECT_EQ(CoreObj.m_FreezeTicks, Sentinel) << "skipped";
	EXPECT_EQ(CoreObj.m_FreezeShield, Sentinel);
	EXPECT_EQ(CoreObj.m_LastTileX, Sentinel);
	EXPECT_EQ(CoreObj.m_LastTileY, Sentinel);
	EXPECT_EQ(CoreObj.m_Tick, Sentinel) << "never written";
	EXPECT_EQ(CoreObj.m_X, 100);
	EXPECT_EQ(CoreObj.m_Y, -21);
	EXPECT_EQ(CoreObj.m_VelX, 794); // 3.1 x 256 = 793.6
	EXPECT_EQ(CoreObj.m_VelY, -1989); // -7.77 x 256 = -1989.1
	EXPECT_EQ(CoreObj.m_Angle, 402);
	EXPECT_EQ(CoreObj.m_Direction, -1);
	EXPECT_EQ(CoreObj.m_Jumped, 3);
	EXPECT_EQ(CoreObj.m_HookedPlayer, 12);
	EXPECT_EQ(CoreObj.m_HookState, HOOK_GRABBED);
	EXPECT_EQ(CoreObj.m_HookTick, 17);
	EXPECT_EQ(CoreObj.m_HookX, 151);
	EXPECT_EQ(CoreObj.m_HookY, 40);
	EXPECT_EQ(CoreObj.m_HookDx, 154); // 153.6
	EXPECT_EQ(CoreObj.m_HookDy, -205); // -204.8

	// Writes over the same object, now with the four fields that were skipped before.
	Core.Write(&CoreObj, false);
	EXPECT_EQ(CoreObj.m_FreezeTicks, 88);
	EXPECT_EQ(CoreObj.m_FreezeShield, 2);
	EXPECT_EQ(CoreObj.m_LastTileX, 3);
	EXPECT_EQ(CoreObj.m_LastTileY, 7);
	EXPECT_EQ(CoreObj.m_Tick, Sentinel);

	// The character form carries the same fields and keeps its own.
	CNetObj_Character CharObj;
	std::memset(&CharObj, 0x5a, sizeof(CharObj));
	Core.Write(&CharObj, false);
	// Write does not set m_Tick, so it is made equal before the bytes are compared.
	CoreObj.m_Tick = CharObj.m_Tick;
	// This holds only if the character record begins with the fields of the core record in the
	// same order. The health and attack fields checked next lie outside what Write touches.
	EXPECT_EQ(std::memcmp(&CharObj, &CoreObj, sizeof(CoreObj)), 0);
	EXPECT_EQ(CharObj.m_Health, Sentinel);
	EXPECT_EQ(CharObj.m_AttackTick, Sentinel);

	// Reading either form restores the encoded state, extension values included.
	for(int Form = 0; Form < 2; Form++)
	{
		SCOPED_TRACE(Form);
		CCharacterCore Back;
		if(Form == 0)
			Back.Read(&CoreObj);
		else
			Back.Read(&CharObj);
		EXPECT_EQ(Back.m_Pos, vec2(100, -21));
		// Multiples of 1/256 of this size are exact in float, so decoded values can be compared
		// without a tolerance.
		EXPECT_EQ(Back.m_Vel, vec2(794 / 256.0f, -1989 / 256.0f));
		EXPECT_EQ(Back.m_HookPos, vec2(151, 40));
		EXPECT_EQ(Back.m_HookDir, vec2(154 / 256.0f, -205 / 256.0f));
		EXPECT_EQ(Back.m_FreezeTicks, 88);
		EXPECT_EQ(Back.m_FreezeShield, 2);
		EXPECT_EQ(Back.m_LastTileX, 3);
		EXPECT_EQ(Back.m_LastTileY, 7);
		EXPECT_EQ(Back.m_HookedPlayer, 12);
		EXPECT_EQ(Back.m_HookState, HOOK_GRABBED);
		EXPECT_EQ(Back.m_HookTick, 17);
		EXPECT_EQ(Back.m_Jumped, 3);
		EXPECT_EQ(Back.m_Direction, -1);
		EXPECT_EQ(Back.m_Angle, 402);
	}
}

// A server that goes on with unrounded values would drift away from clients that decode the
// record. Quantize must therefore give the same state as a Write followed by a Read.
TEST(GameCore, QuantizeMatchesWhatAClientDecodes)
{
	CCharacterCore Core = SampleCore();
	CNetObj_CharacterCore Obj = {};
	Core.Write(&Obj, false);
	CCharacterCore Decoded;
	Decoded.Read(&Obj);

	Core.Quantize();
	EXPECT_EQ(Core.m_Pos, Decoded.m_Pos);
	EXPECT_EQ(Core.m_Vel, Decoded.m_Vel);
	EXPECT_EQ(Core.m_HookPos, Decoded.m_HookPos);
	EXPECT_EQ(Core.m_HookDir, Decoded.m_HookDir);
	EXPECT_EQ(Core.m_FreezeTicks, 88);

	CNetObj_CharacterCore Again = {};
	// Rounding a second time must change nothing. Both records start out zeroed, so fields that
	// Write does not set compare equal too.
	Core.Write(&Again, false);
	EXPECT_EQ(std::memcmp(&Obj, &Again, sizeof(Obj)), 0) << "quantized state encodes to the same record";
}

TEST(GameCore, AnyInputKeepsTheStateSane)
{
	// A closed room with freeze and unfreeze tiles and four characters fed
	// arbitrary integers, zero aim vectors and wrapping counters included.
	CGrid Grid({"############", "#..........#", "#.f..u..n..#", "#..........#", "#...ff.....#", "#..........#", "############"});
	CCoreWorld World(&Grid.m_Collision);
	for(int i = 0; i < 4; i++)
		World.Add(i, TileCentre(2 + 2 * i, 3));

	const int aValues[] = {0, 1, -1, 2, INT_MAX, INT_MIN, 1 << 30, -(1 << 30), 63, 64, 37, -100000};
	const int NumValues = sizeof(aValues) / sizeof(aValues[0]);
	// A fixed seed gives the same inputs in each run, so a failure can be repeated from the tick
	// and core in its trace.
	unsigned Seed = 12345;
	auto Next = [&]() {
		// Unsigned arithmetic wraps by definition. The index is taken from the upper bits because
		// the low bits of such a generator repeat after a short period.
		Seed = Seed * 1103515245u + 12345u;
		return aValues[(Seed >> 16) % NumValues];
	};

	for(int Tick = 0; Tick < 600; Tick++)
	{
		for(int i = 0; i < 4; i++)
		{
			CNetObj_PlayerInput &In = World.m_aCores[i].m_Input;
			In.m_Direction = Next();
			// Every seventh tick has a zero aim vector, which random draws of both values would
			// seldom produce.
			In.m_TargetX = Tick % 7 == 0 ? 0 : Next();
			In.m_TargetY = Tick % 7 == 0 ? 0 : Next();
			In.m_Jump = Next();
			In.m_Fire = Next();
			In.m_Hook = Next();
			In.m_PlayerFlags = Next();
			In.m_WantedWeapon = Next();
			In.m_NextWeapon = Next();
			In.m_PrevWeapon = Next();
			World.m_aCores[i].Tick(true);
		}
		// Moves run after all four ticks, so no core ticks against a position that has already
		// changed in this round.
		for(int i = 0; i < 4; i++)
			World.m_aCores[i].Move();
		for(int i = 0; i < 4; i++)
		{
			const CCharacterCore &Core = World.m_aCores[i];
			SCOPED_TRACE(testing::Message() << "tick " << Tick << " core " << i);
			ASSERT_TRUE(IsFinite(Core.m_Pos));
			ASSERT_TRUE(IsFinite(Core.m_Vel));
			ASSERT_TRUE(IsFinite(Core.m_HookPos));
			ASSERT_TRUE(IsFinite(Core.m_HookDir));
			// The walls are one tile thick, which leaves x from 32 to 352 and y from 32 to 192 for
			// the centres.
			ASSERT_TRUE(Core.m_Pos.x > 32 && Core.m_Pos.x < 11 * 32 && Core.m_Pos.y > 32 && Core.m_Pos.y < 6 * 32)
				<< Core.m_Pos.x << "," << Core.m_Pos.y;
			ASSERT_TRUE(Core.m_HookedPlayer >= -1 && Core.m_HookedPlayer < 4);
			// The angle runs from -pi/2 to 3 pi/2. Times 256 that is about -402.1 to 1206.4, and
			// the bounds are the next whole numbers outside.
			ASSERT_TRUE(Core.m_Angle >= -403 && Core.m_Angle <= 1207) << Core.m_Angle;
			ASSERT_TRUE(Core.m_LastTileX >= 0 && Core.m_LastTileX < 12 && Core.m_LastTileY >= 0 && Core.m_LastTileY < 7);
		}
	}
}

// With no aim there is no direction, so the hook head starts at the character itself and does not
// advance. The path then has zero length, and the undefined nearest point must not reach the hook
// position while another character is in the world.
TEST(GameCore, ZeroAimHookStaysFinite)
{
	CGrid Grid = OpenField();
	CCoreWorld World(&Grid.m_Collision);
	CCharacterCore *pCore = World.Add(0, vec2(200, 160));
	World.Add(1, vec2(400, 160));
	for(int t = 0; t < 5; t++)
	{
		pCore->m_Input = Input(0, 0, 0, 1);
		pCore->Tick(true);
		pCore->Move();
		EXPECT_TRUE(IsFinite(pCore->m_HookPos));
		EXPECT_TRUE(IsFinite(pCore->m_Pos));
		EXPECT_EQ(pCore->m_HookDir, vec2(0, 0));
		EXPECT_EQ(pCore->m_Angle, 0);
	}
}

TEST(GameCore, StateFromABadRecordIsHandled)
{
	// Records come from the server itself, but a core fed a nonsense record
	// must still stay inside the map and its tables.
	const struct
	{
		const char *m_pName;
		int m_LastTileX, m_LastTileY, m_HookState, m_HookedPlayer;
	} aCases[] = {
		{"last tile far outside", INT_MIN, INT_MAX, HOOK_IDLE, -1},
		{"last tile negative", -3, -3, HOOK_IDLE, -1},
		{"held id out of range", 1, 1, HOOK_GRABBED, 1000},
		{"held id negative", 1, 1, HOOK_GRABBED, -7},
		{"held id of an empty slot", 1, 1, HOOK_GRABBED, 63},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CGrid Grid({"f...", "....", "...."});
		CCoreWorld World(&Grid.m_Collision);
		CCharacterCore *pCore = World.Add(0, TileCentre(1, 1));
		CNetObj_CharacterCore Obj = {};
		// Starts from a valid record and spoils only the four fields of the case, so nothing else
		// can cause a failure.
		pCore->Write(&Obj, false);
		Obj.m_LastTileX = Case.m_LastTileX;
		Obj.m_LastTileY = Case.m_LastTileY;
		Obj.m_HookState = Case.m_HookState;
		Obj.m_HookedPlayer = Case.m_HookedPlayer;
		pCore->Read(&Obj);
		// Ticked without input on purpose: a released hook key would reset the hook and hide how
		// the bad id is handled.
		pCore->Tick(false);
		pCore->Move();
		// However far off the start was, the walk has to end at the tile the core stands on.
		EXPECT_EQ(pCore->m_LastTileX, 1);
		EXPECT_EQ(pCore->m_LastTileY, 1);
		EXPECT_EQ(pCore->m_HookedPlayer, -1);
		EXPECT_TRUE(IsFinite(pCore->m_Pos));
	}
}

TEST(GameCore, DegenerateTuningKeepsVelocitiesFinite)
{
	const struct
	{
		const char *m_pName;
		float m_HookLength, m_VelrampRange, m_VelrampCurvature;
	} aCases[] = {
		{"zero hook length", 0.0f, 2000.0f, 1.4f},
		{"zero ramp range", 380.0f, 0.0f, 1.4f},
		{"zero ramp curvature", 380.0f, 2000.0f, 0.0f},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CGrid Grid = OpenField();
		CCoreWorld World(&Grid.m_Collision);
		World.m_World.m_Tuning.m_HookLength = Case.m_HookLength;
		World.m_World.m_Tuning.m_VelrampRange = Case.m_VelrampRange;
		World.m_World.m_Tuning.m_VelrampCurvature = Case.m_VelrampCurvature;
		// Gravity off keeps the pull purely vertical in the first tick. With a hook length of 0
		// the plain formula divides by zero, and infinity times the zero x direction would be NaN.
		World.m_World.m_Tuning.m_Gravity = 0.0f;
		// Directly below each other, so the hook pull has a zero x direction.
		CCharacterCore *pCore = World.Add(0, vec2(400, 100));
		CCharacterCore *pOther = World.Add(1, vec2(400, 200));
		// The grab is set directly, as a hook of length 0 could not be relied on to get there by
		// flying.
		pCore->m_HookState = HOOK_GRABBED;
		pCore->m_HookedPlayer = 1;
		pCore->m_Vel = vec2(15, 0);
		for(int t = 0; t < 10; t++)
		{
			// The key has to stay down, or the tick would drop the hook before it pulls.
			pCore->m_Input = Input(0, 100, 0, 1);
			pCore->Tick(true);
			pOther->Tick(false);
			pCore->Move();
			pOther->Move();
			const bool Finite = IsFinite(pCore->m_Vel) && IsFinite(pOther->m_Vel) && IsFinite(pCore->m_Pos) && IsFinite(pOther->m_Pos);
			EXPECT_TRUE(Finite) << "tick " << t;
			// A NaN would carry on into the later ticks and only repeat the failure.
			if(!Finite)
				break;
		}
	}
}

TEST(GameCore, CoreWithoutWorldUsesDefaultTuning)
{
	CGrid Grid = OpenField();
	CCharacterCore Core;
	Core.Reset();
	Core.Init(nullptr, &Grid.m_Collision);
	Core.m_Pos = vec2(200, 100);
	// The tile of (200, 100), so the first tick has no walk to do.
	Core.m_LastTileX = 6;
	Core.m_LastTileY = 3;
	Core.m_Input = Input(100, 0, 0, 1);
	Core.Tick(true);
	Core.Move();
	EXPECT_EQ(Core.m_Vel.y, 0.5f);
	EXPECT_EQ(Core.m_HookState, HOOK_FLYING);
	// 42 units of launch offset plus 80 of default fire speed. Move does not touch the hook
	// position.
	EXPECT_EQ(Core.m_HookPos, vec2(200 + 42 + 80, 100));
}

TEST(GameCore, CoreOnAnEmptyMap)
{
	// A collision map whose game layer could not be used answers "empty" everywhere.
	CCollision Empty;
	// Init is never called on the map, so it has no tiles and no size to clamp the last tile
	// against.
	CWorldCore World;
	CCharacterCore Core;
	Core.Reset();
	Core.Init(&World, &Empty);
	Core.m_Pos = vec2(500, 500);
	Core.m_LastTileX = 7;
	Core.m_Input = Input(100, 0, 1, 1, 1);
	for(int t = 0; t < 3; t++)
	{
		Core.Tick(true);
		Core.Move();
	}
	EXPECT_EQ(Core.m_FreezeTicks, 0);
	// The last tile x was set to 7, and the empty map has to bring it back to 0.
	EXPECT_EQ(Core.m_LastTileX, 0);
	EXPECT_GT(Core.m_Pos.x, 500.0f);
	EXPECT_TRUE(IsFinite(Core.m_Pos));
}

} // namespace

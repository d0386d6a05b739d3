/*
 * Checks CCollision on small hand-made maps, from loading tiles to moving points and boxes through
 * them. Init rewrites the index bytes in the caller's tile array, and the queries then answer from
 * the loaded map: tile lookups, point and box tests, line tracing, and the two movers that build
 * on them. Positions are in world units with 32 to a tile, and lookups outside the map clamp to
 * its border tiles. In the CGrid rows '#' is solid, 'n' is solid and unhookable, and '.' is air.
 * Many expected values sit right at a rounding edge, so changing a coordinate by half a unit can
 * change the tile that is hit.
 */
#include <base/math.h>
#include <game/collision.h>
#include <game/mapitems.h>

#include <support/collision_grid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <limits>
#include <string>
#include <vector>

namespace {

// Stored and read values are separate because high indices differ in them: 129 keeps its byte but
// reads as 0, while 128 is already stored as 0.
struct CRewriteCase
{
	int m_MapIndex;
	int m_Stored; // index byte after loading
	int m_Read; // what GetTile answers
	bool m_Solid;
};

TEST(Collision, RewritesMapIndicesOnLoad)
{
	const CRewriteCase aCases[] = {
		{0, 0, 0, false}, {1, 1, 1, true}, {2, 2, 2, false}, {3, 5, 5, true},
		{4, 0, 0, false}, {5, 5, 5, true}, {6, 0, 0, false}, {7, 0, 0, false},
		{8, 0, 0, false}, {9, 9, 9, false}, {10, 0, 0, false}, {11, 11, 11, false},
		{12, 12, 12, false}, {16, 16, 16, false}, {20, 20, 20, false}, {21, 0, 0, false},
		{32, 0, 0, false}, {33, 33, 33, false}, {34, 34, 34, false}, {35, 0, 0, false},
		{128, 0, 0, false}, {129, 129, 0, false}, {191, 191, 0, false}, {200, 200, 0, false},
		{255, 255, 0, false},
	};
	for(const CRewriteCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_MapIndex);
		// Flags start at a non-zero value so that a rewrite clearing the whole tile would show.
		CTile aTiles[2] = {{static_cast<uint8_t>(Case.m_MapIndex), 7, 0, 0}, {TILE_AIR, 0, 0, 0}};
		CCollision Collision;
		ASSERT_TRUE(Collision.Init(aTiles, 2, 1));
		// Init changes the caller's array in place, so the result can be seen here directly.
		EXPECT_EQ(aTiles[0].m_Index, Case.m_Stored);
		EXPECT_EQ(aTiles[0].m_Flags, 7) << "only the index byte is rewritten";
		EXPECT_EQ(Collision.GetTile(5, 5), Case.m_Read);
		EXPECT_EQ(Collision.GetTileRaw(0, 0), Case.m_Read);
		EXPECT_EQ(Collision.IsTileSolid(5, 5), Case.m_Solid);
		// The static function must give the same mapping as loading does, without any map.
		EXPECT_EQ(CCollision::RewriteIndex(Case.m_MapIndex), Case.m_Stored);
	}
}

TEST(Collision, NoHookStopsMovementAndHook)
{
	CGrid Grid({"....n"});
	EXPECT_TRUE(Grid.m_Collision.CheckPoint(TileCentre(4, 0)));
	vec2 Hit;
	// An unhookable tile also blocks movement, so both flags come back together.
	EXPECT_EQ(Grid.m_Collision.IntersectLine(TileCentre(0, 0), TileCentre(4, 0), &Hit, nullptr), COLFLAG_SOLID | COLFLAG_NOHOOK);
	EXPECT_EQ(Hit.x, 128.0f) << "first unit step that rounds into column 4";
}

TEST(Collision, FreezeKinds)
{
	EXPECT_EQ(CCollision::FreezeKind(9), FREEZEKIND_FREEZE);
	// The range is inclusive at both ends; 21 is checked as the first value after it below.
	for(int Value = 12; Value <= 20; Value++)
		EXPECT_EQ(CCollision::FreezeKind(Value), FREEZEKIND_FREEZE) << Value;
	EXPECT_EQ(CCollision::FreezeKind(11), FREEZEKIND_UNFREEZE);
	for(int Value : {0, 1, 2, 5, 10, 21, 33, 34, 129})
		EXPECT_EQ(CCollision::FreezeKind(Value), FREEZEKIND_NONE) << Value;
}

TEST(Collision, GetTileClampsIntoTheMap)
{
	// 4 x 3 tiles of air.
	std::vector<CTile> Tiles(12);
	CCollision Collision;
	ASSERT_TRUE(Collision.Init(Tiles.data(), 4, 3));
	// World coordinates and the tile expected for them. For example, 95 / 32 gives row 2, and 96 /
	// 32 gives row 3, which is clamped to 2 on this map of three rows.
	struct
	{
		int m_X, m_Y, m_TileX, m_TileY;
	} aCases[] = {
		{0, 0, 0, 0},
		{31, 31, 0, 0},
		{32, 32, 1, 1},
		{-5, -5, 0, 0}, // division toward zero, then clamped
		{-31, 40, 0, 1},
		{-33, 95, 0, 2},
		{127, 96, 3, 2},
		{128, 10000, 3, 2},
		{INT_MIN, INT_MAX, 0, 2},
		{INT_MAX, INT_MIN, 3, 0},
	};
	for(const auto &Case : aCases)
	{
		// Start at a value no case expects, so an output left unwritten fails the test.
		int TileX = -1, TileY = -1;
		Collision.GetTile(Case.m_X, Case.m_Y, &TileX, &TileY);
		EXPECT_EQ(TileX, Case.m_TileX) << Case.m_X << "," << Case.m_Y;
		EXPECT_EQ(TileY, Case.m_TileY) << Case.m_X << "," << Case.m_Y;
	}
}

TEST(Collision, CheckPointRoundsHalfAwayFromZero)
{
	CGrid Grid({".#", ".."});
	// Only tile (1, 0) is solid, so an answer of true means that both column and row were chosen
	// as expected.
	struct
	{
		float m_X, m_Y;
		bool m_Solid;
	} aCases[] = {
		{31.5f, 10.0f, true}, // rounds to 32: column 1
		{31.49f, 10.0f, false},
		{40.0f, 31.49f, true},
		{40.0f, 31.5f, false}, // rounds to 32: row 1
		{-0.5f, 10.0f, false}, // -1 / 32 is column 0
		{63.9f, 0.0f, true},
		{64.0f, 0.0f, true}, // clamped to the last column
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(Grid.m_Collision.CheckPoint(Case.m_X, Case.m_Y), Case.m_Solid) << Case.m_X << "," << Case.m_Y;
}

// The point and box tests read their own table of solid tiles; they must
// agree with the tile values for every map index, at every rounding and
// clamping edge.
TEST(Collision, CheckPointAgreesWithTileValues)
{
	// 256 tiles, so each value of the index byte occurs exactly once.
	constexpr int Width = 16, Height = 16;
	std::vector<CTile> vTiles(Width * Height);
	for(int i = 0; i < Width * Height; i++)
		vTiles[i] = CTile{static_cast<uint8_t>(i), 0, 0, 0};
	CCollision Collision;
	ASSERT_TRUE(Collision.Init(vTiles.data(), Width, Height));
	int Solid = 0;
	// Starts more than two tiles outside the map and ends as far beyond it. The steps are
	// multiples of a quarter, so exact halves, where rounding decides, are among the points.
	for(float Y = -70.0f; Y < Height * 32 + 70; Y += 7.75f)
		for(float X = -70.0f; X < Width * 32 + 70; X += 3.25f)
		{
			// Takes the route through the tile values, to compare with the table that CheckPoint
			// reads.
			const bool Expected = Collision.IsTileSolid(nearest_int(X), nearest_int(Y));
			ASSERT_EQ(Collision.CheckPoint(X, Y), Expected) << X << "," << Y;
			Solid += Expected;
			// the box test shares the corners' rows and columns
			for(const vec2 Size : {vec2(28.0f, 28.0f), vec2(5.5f, 71.0f)})
			{
				const vec2 H = Size * 0.5f;
				// Only the corners count. The second size is 71 high, more than two tiles, so a
				// solid tile can lie between the corners without being reported.
				const bool AnyCorner = Collision.CheckPoint(X - H.x, Y - H.y) || Collision.CheckPoint(X + H.x, Y - H.y) ||
						       Collision.CheckPoint(X - H.x, Y + H.y) || Collision.CheckPoint(X + H.x, Y + H.y);
				ASSERT_EQ(Collision.TestBox(vec2(X, Y), Size), AnyCorner) << X << "," << Y;
			}
		}
	// Guards against a loop that agreed only because it met no solid tile at all.
	EXPECT_GT(Solid, 0);
	// no map: everything is air
	CCollision Empty;
	EXPECT_FALSE(Empty.CheckPoint(0.0f, 0.0f));
}

TEST(Collision, PointQueriesSurviveAnyFloat)
{
	CGrid Grid({"#.", ".#"});
	const float Inf = std::numeric_limits<float>::infinity();
	const float NaN = std::numeric_limits<float>::quiet_NaN();
	// the rounding edges of both columns and of the saturation at INT_MAX too
	const float aValues[] = {NaN, Inf, -Inf, 3e38f, -3e38f, 2147483648.0f, -2147483904.0f, -0.0f, 0.49999997f,
		-0.50000006f, 31.499998f, 31.5f, 63.5f, 2147483520.0f, 4294967296.0f, 1e10f};
	// Tries all pairs, so a bad value on one axis also meets ordinary ones on the other.
	// Converting NaN or an out-of-range float to int is undefined in C++, so such values must be
	// handled before the conversion.
	for(float X : aValues)
		for(float Y : aValues)
		{
			// Only the absence of a crash or an out-of-range read is asserted here,
			// but the answers must be those of some tile of the map.
			const int Value = Grid.m_Collision.GetCollisionAt(X, Y);
			EXPECT_TRUE(Value == 0 || Value == 1);
			// Both queries must settle on the same tile, even for NaN and infinity.
			EXPECT_EQ(Grid.m_Collision.CheckPoint(X, Y), Value == 1);
		}
}

TEST(Collision, IntersectLine)
{
	CGrid Grid({"....#", "....n", "....."});
	// m_Collision is the first blocked point and m_Before the last free one, a unit earlier: 128
	// and 127 when coming from the left. Without a hit both are the end of the line, and with a
	// blocked start both are the start. Result 5 is solid plus no-hook.
	struct
	{
		const char *m_pName;
		vec2 m_From, m_To;
		int m_Result;
		vec2 m_Collision, m_Before;
	} aCases[] = {
		{"same point in air", vec2(20, 20), vec2(20, 20), 0, vec2(20, 20), vec2(20, 20)},
		{"same point in wall", vec2(140, 20), vec2(140, 20), 1, vec2(140, 20), vec2(140, 20)},
		{"free line", vec2(10, 80), vec2(150, 80), 0, vec2(150, 80), vec2(150, 80)},
		{"into solid", vec2(100, 16), vec2(140, 16), 1, vec2(128, 16), vec2(127, 16)},
		{"into no-hook", vec2(100, 48), vec2(140, 48), 5, vec2(128, 48), vec2(127, 48)},
		{"starts in wall", vec2(130, 16), vec2(10, 16), 1, vec2(130, 16), vec2(130, 16)},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		// Preset to a point no case expects, so outputs that are not written are noticed.
		vec2 Collision(-1, -1), Before(-1, -1);
		EXPECT_EQ(Grid.m_Collision.IntersectLine(Case.m_From, Case.m_To, &Collision, &Before), Case.m_Result);
		EXPECT_NEAR(Collision.x, Case.m_Collision.x, 1e-3f);
		EXPECT_NEAR(Collision.y, Case.m_Collision.y, 1e-3f);
		EXPECT_NEAR(Before.x, Case.m_Before.x, 1e-3f);
		EXPECT_NEAR(Before.y, Case.m_Before.y, 1e-3f);
		// The outputs are optional.
		EXPECT_EQ(Grid.m_Collision.IntersectLine(Case.m_From, Case.m_To, nullptr, nullptr), Case.m_Result);
	}
}

TEST(Collision, MovePointBounces)
{
	// Wall column 3, floor row 3; the corner tile (3, 3) is solid too.
	CGrid Grid({"...#", "...#", "...#", "####"});
	// Wall and floor begin at 96. From x 90 a speed of 10 would reach 100, so that axis is
	// reversed and halved to -5, and the position stays put on both axes. Each axis reversed this
	// way adds one bounce, which makes two in the inner corner.
	struct
	{
		const char *m_pName;
		vec2 m_Pos, m_Vel;
		vec2 m_EndPos, m_EndVel;
		int m_Bounces;
	} aCases[] = {
		{"free", vec2(40, 40), vec2(5, 3), vec2(45, 43), vec2(5, 3), 0},
		{"wall", vec2(90, 40), vec2(10, 1), vec2(90, 40), vec2(-5, 1), 1},
		{"floor", vec2(40, 90), vec2(1, 10), vec2(40, 90), vec2(1, -5), 1},
		{"inner corner, both axes", vec2(90, 90), vec2(10, 10), vec2(90, 90), vec2(-5, -5), 2},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		vec2 Pos = Case.m_Pos, Vel = Case.m_Vel;
		// The free case expects 0, so MovePoint has to set the count itself instead of adding to
		// it.
		int Bounces = -1;
		Grid.m_Collision.MovePoint(&Pos, &Vel, 0.5f, &Bounces);
		EXPECT_EQ(Pos, Case.m_EndPos);
		EXPECT_EQ(Vel, Case.m_EndVel);
		EXPECT_EQ(Bounces, Case.m_Bounces);
	}

	// An outside corner hit only diagonally reverses both axes without a bounce.
	CGrid Corner({"..", ".#"});
	// The target (36, 36) lies in the solid tile, but (36, 28) and (28, 36) are both air, so
	// neither axis alone is blocked. Elasticity 1 keeps the full speed.
	vec2 Pos(28, 28), Vel(8, 8);
	int Bounces = -1;
	Corner.m_Collision.MovePoint(&Pos, &Vel, 1.0f, &Bounces);
	EXPECT_EQ(Pos, vec2(28, 28));
	EXPECT_EQ(Vel, vec2(-8, -8));
	EXPECT_EQ(Bounces, 0);
}

TEST(Collision, TestBoxChecksEveryCorner)
{
	// The solid tiles sit in the map's corners, so each box below can touch only one of them, with
	// one of its own corners.
	CGrid Grid({"#..#", "....", "#..#"});
	const vec2 Size(28, 28);
	// The corners span x 50 to 78 and y 34 to 62, all within the empty middle row.
	EXPECT_FALSE(Grid.m_Collision.TestBox(vec2(64, 48), Size));
	EXPECT_TRUE(Grid.m_Collision.TestBox(vec2(45, 45), Size)) << "top-left corner at (31, 31) rounds into tile (0, 0)";
	// The right edge is at 82 + 14 = 96, the start of column 3.
	EXPECT_TRUE(Grid.m_Collision.TestBox(vec2(82, 45), Size)) << "top-right corner";
	// The bottom edge is at 51 + 14 = 65, which is in row 2.
	EXPECT_TRUE(Grid.m_Collision.TestBox(vec2(45, 51), Size)) << "bottom-left corner";
	EXPECT_TRUE(Grid.m_Collision.TestBox(vec2(82, 51), Size)) << "bottom-right corner";
}

TEST(Collision, MoveBoxLandsOnFloor)
{
	CGrid Grid({"....", "....", "....", "####"});
	vec2 Pos(50, 70), Vel(3, 20);
	// The bottom edge starts at 84 and would reach 104, well past the floor at 96.
	Grid.m_Collision.MoveBox(&Pos, &Vel, vec2(28, 28), 0.0f);
	EXPECT_EQ(Vel.y, 0.0f);
	EXPECT_EQ(Vel.x, 3.0f) << "horizontal velocity is kept";
	// The full 3 units are travelled: losing the vertical speed does not end the horizontal
	// movement.
	EXPECT_NEAR(Pos.x, 53.0f, 1e-4f);
	EXPECT_LT(Pos.y + 14.0f, 95.5f) << "bottom edge stays above the floor row";
	// The speed is about 20.2 units, which is split into 21 sub-steps of 20 / 21 units downwards
	// each. The bottom edge therefore ends between about 94.55 and 95.5.
	EXPECT_GT(Pos.y + 14.0f, 95.5f - 20.0f / 21.0f) << "stops within one sub-step of the floor";
	EXPECT_FALSE(Grid.m_Collision.TestBox(Pos, vec2(28, 28)));
}

TEST(Collision, MoveBoxIntoOutsideCorner)
{
	// Only tile (2, 2) is solid: moving diagonally into its corner, neither the
	// horizontal nor the vertical part alone collides.
	CGrid Grid({"....", "....", "..#.", "...."});
	struct
	{
		float m_Elasticity;
		vec2 m_EndVel;
	} aCases[] = {{0.0f, vec2(0, 0)}, {1.0f, vec2(-1, -1)}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Elasticity);
		// The lower right corner starts at (63, 63); a point rounds into the solid tile only once
		// both its coordinates reach 63.5.
		vec2 Pos(49, 49), Vel(1, 1);
		Grid.m_Collision.MoveBox(&Pos, &Vel, vec2(28, 28), Case.m_Elasticity);
		EXPECT_EQ(Vel, Case.m_EndVel);
		// With elasticity the box goes on moving after the bounce, so its end position is not
		// fixed here.
		if(Case.m_Elasticity == 0.0f)
		{
			EXPECT_EQ(Pos, vec2(49, 49)) << "both axes stop";
		}
		EXPECT_FALSE(Grid.m_Collision.TestBox(Pos, vec2(28, 28)));
	}
}

TEST(Collision, MoveBoxWithoutVelocityStays)
{
	CGrid Grid({"...", "...", "..."});
	// Floats near 48 are about 0.0000038 apart, so adding this velocity would round back to 48 and
	// the exact comparison holds.
	vec2 Pos(48, 48), Vel(0.000001f, 0);
	Grid.m_Collision.MoveBox(&Pos, &Vel, vec2(28, 28), 0.0f);
	EXPECT_EQ(Pos, vec2(48, 48));
}

TEST(Collision, WithoutTilesEverythingIsEmpty)
{
	CCollision Collision;
	// Missing tiles, a zero width and a negative height are each refused, and the object stays
	// usable as an empty map.
	EXPECT_FALSE(Collision.Init(nullptr, 4, 4));
	std::vector<CTile> Tiles(4);
	EXPECT_FALSE(Collision.Init(Tiles.data(), 0, 4));
	EXPECT_FALSE(Collision.Init(Tiles.data(), 2, -2));
	// The lookup must still write both outputs, as tile (0, 0), when there is no map.
	int TileX = -1, TileY = -1;
	EXPECT_EQ(Collision.GetTile(100, 100, &TileX, &TileY), 0);
	EXPECT_EQ(TileX, 0);
	EXPECT_EQ(TileY, 0);
	EXPECT_FALSE(Collision.CheckPoint(10.0f, 10.0f));
}

} // namespace

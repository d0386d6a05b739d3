// CCharacterCore against the plain writing of the movement model in
// gamecore_reference.h, over many random worlds: both must agree bit for bit
// after every tick, move and quantisation.
#include "gamecore_reference.h"

#include <game/mapitems.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Deterministic on every platform (the standard distributions are not).
class CRandom
{
	uint64_t m_State;

public:
	explicit CRandom(uint64_t Seed) : m_State(Seed * 2862933555777941757ull + 3037000493ull) {}
	uint32_t Next()
	{
		m_State = m_State * 6364136223846793005ull + 1442695040888963407ull;
		return static_cast<uint32_t>(m_State >> 33);
	}
	int Int(int Low, int High) { return Low + static_cast<int>(Next() % static_cast<uint32_t>(High - Low + 1)); }
	float Float(float Low, float High) { return Low + (High - Low) * (Next() % 1000001) / 1000000.0f; }
	bool Chance(int Percent) { return Int(0, 99) < Percent; }
};

constexpr int MAP_W = 40; // wide enough for hook shots and fast flights
constexpr int MAP_H = 24;

// A walled map with random solid, no-hook, freeze, unfreeze and coloured tiles.
std::vector<CTile> RandomTiles(CRandom &Rnd)
{
	std::vector<CTile> Tiles(MAP_W * MAP_H);
	for(int y = 0; y < MAP_H; y++)
		for(int x = 0; x < MAP_W; x++)
		{
			uint8_t Index = TILE_AIR;
			const int r = Rnd.Int(0, 99);
			if(x == 0 || y == 0 || x == MAP_W - 1 || y == MAP_H - 1)
				Index = Rnd.Chance(80) ? TILE_SOLID : TILE_NOHOOK;
			else if(r < 8)
				Index = TILE_SOLID;
			else if(r < 11)
				Index = TILE_NOHOOK;
			else if(r < 16)
				Index = TILE_FREEZE;
			else if(r < 18)
				Index = TILE_UNFREEZE;
			else if(r < 19)
				Index = static_cast<uint8_t>(Rnd.Int(TILE_COLFRZ_FIRST, TILE_COLFRZ_LAST));
			else if(r < 20)
				Index = TILE_RACE_START;
			Tiles[y * MAP_W + x] = CTile{Index, 0, 0, 0};
		}
	return Tiles;
}

void RandomTuning(CRandom &Rnd, CTuneParams *pTuning)
{
	*pTuning = CTuneParams();
	if(Rnd.Chance(20))
		pTuning->m_PlayerCollision = 0.0f;
	if(Rnd.Chance(20))
		pTuning->m_PlayerHooking = 0.0f;
	if(Rnd.Chance(30))
	{
		// Servers retune; the model has to agree on any sane values.
		pTuning->m_Gravity = Rnd.Float(0.0f, 1.5f);
		pTuning->m_HookFireSpeed = Rnd.Chance(10) ? 0.0f : Rnd.Float(10.0f, 150.0f);
		pTuning->m_HookLength = Rnd.Float(50.0f, 800.0f);
		pTuning->m_HookDragAccel = Rnd.Float(0.5f, 6.0f);
		pTuning->m_HookDragSpeed = Rnd.Float(2.0f, 40.0f);
		pTuning->m_GroundControlSpeed = Rnd.Float(2.0f, 30.0f);
		pTuning->m_AirFriction = Rnd.Float(0.5f, 1.0f);
		pTuning->m_VelrampStart = Rnd.Float(0.0f, 1000.0f);
		pTuning->m_VelrampCurvature = Rnd.Float(1.0f, 3.0f);
		pTuning->m_FreezeTicks = static_cast<float>(Rnd.Int(0, 300));
	}
}

CNetObj_PlayerInput RandomInput(CRandom &Rnd, const CNetObj_PlayerInput &Last)
{
	CNetObj_PlayerInput In = Last;
	In.m_Direction = Rnd.Int(-1, 1);
	if(Rnd.Chance(5))
		In.m_TargetX = In.m_TargetY = 0;
	else if(Rnd.Chance(10))
		In.m_TargetX = 0, In.m_TargetY = Rnd.Int(-400, 400);
	else
		In.m_TargetX = Rnd.Int(-600, 600), In.m_TargetY = Rnd.Int(-600, 600);
	if(Rnd.Chance(30))
		In.m_Jump = !In.m_Jump;
	if(Rnd.Chance(20))
		In.m_Hook = !In.m_Hook;
	return In;
}

void RandomState(CRandom &Rnd, const CCollision &Col, vec2 Centre, float Spread, const int *pIds, int NumIds, CCharacterCore *pCore)
{
	pCore->m_Pos = Centre + vec2(Rnd.Float(-Spread, Spread), Rnd.Float(-Spread, Spread));
	const float Speed = Rnd.Chance(15) ? 250.0f : 25.0f; // some fly across several tiles
	pCore->m_Vel = vec2(Rnd.Float(-Speed, Speed), Rnd.Float(-Speed, Speed));
	pCore->m_HookState = Rnd.Int(-1, 5);
	pCore->m_HookDir = reference::Normalize(vec2(Rnd.Float(-1, 1), Rnd.Float(-1, 1)));
	pCore->m_HookPos = pCore->m_Pos + pCore->m_HookDir * Rnd.Float(0, 300);
	pCore->m_HookedPlayer = -1;
	if(pCore->m_HookState == HOOK_GRABBED && Rnd.Chance(50))
		pCore->m_HookedPlayer = Rnd.Chance(90) ? pIds[Rnd.Int(0, NumIds - 1)] : Rnd.Int(0, 63);
	pCore->m_HookTick = Rnd.Int(0, 70);
	pCore->m_Jumped = Rnd.Int(0, 3);
	pCore->m_Direction = Rnd.Int(-1, 1);
	pCore->m_Angle = Rnd.Int(-400, 1200);
	pCore->m_FreezeTicks = Rnd.Chance(30) ? Rnd.Int(1, 150) : 0;
	pCore->m_FreezeShield = Rnd.Int(0, 3);
	// Last tick's tile: the current one or a neighbour, as after a real tick.
	int Tx, Ty;
	Col.GetTile(truncate_to_int(pCore->m_Pos.x), truncate_to_int(pCore->m_Pos.y), &Tx, &Ty);
	pCore->m_LastTileX = clamp(Tx + (Rnd.Chance(50) ? Rnd.Int(-3, 3) : 0), 0, MAP_W - 1);
	pCore->m_LastTileY = clamp(Ty + (Rnd.Chance(50) ? Rnd.Int(-3, 3) : 0), 0, MAP_H - 1);
	pCore->m_Input = RandomInput(Rnd, CNetObj_PlayerInput{});
	pCore->m_TriggeredEvents = 0;
}

bool SameBits(float A, float B) { return std::bit_cast<uint32_t>(A) == std::bit_cast<uint32_t>(B); }
bool SameBits(vec2 A, vec2 B) { return SameBits(A.x, B.x) && SameBits(A.y, B.y); }

std::string Describe(const CCharacterCore &C)
{
	char aBuf[512];
	snprintf(aBuf, sizeof(aBuf),
		"pos (%.9g, %.9g) vel (%.9g, %.9g) hook (%.9g, %.9g) dir (%.9g, %.9g) state %d held %d tick %d "
		"jumped %d direction %d angle %d freeze %d shield %d last (%d, %d) events %d",
		C.m_Pos.x, C.m_Pos.y, C.m_Vel.x, C.m_Vel.y, C.m_HookPos.x, C.m_HookPos.y, C.m_HookDir.x, C.m_HookDir.y,
		C.m_HookState, C.m_HookedPlayer, C.m_HookTick, C.m_Jumped, C.m_Direction, C.m_Angle, C.m_FreezeTicks,
		C.m_FreezeShield, C.m_LastTileX, C.m_LastTileY, C.m_TriggeredEvents);
	return aBuf;
}

bool SameState(const CCharacterCore &A, const CCharacterCore &B)
{
	return SameBits(A.m_Pos, B.m_Pos) && SameBits(A.m_Vel, B.m_Vel) && SameBits(A.m_HookPos, B.m_HookPos) &&
	       SameBits(A.m_HookDir, B.m_HookDir) && A.m_HookTick == B.m_HookTick && A.m_HookState == B.m_HookState &&
	       A.m_HookedPlayer == B.m_HookedPlayer && A.m_Jumped == B.m_Jumped && A.m_Direction == B.m_Direction &&
	       A.m_Angle == B.m_Angle && A.m_FreezeTicks == B.m_FreezeTicks && A.m_FreezeShield == B.m_FreezeShield &&
	       A.m_LastTileX == B.m_LastTileX && A.m_LastTileY == B.m_LastTileY && A.m_TriggeredEvents == B.m_TriggeredEvents;
}

// One random world run through both models. Returns false (after recording
// the first difference) as soon as they part.
bool RunTrial(uint64_t Seed, int NumTicks)
{
	CRandom Rnd(Seed);
	std::vector<CTile> Tiles = RandomTiles(Rnd);
	CCollision Col;
	Col.Init(Tiles.data(), MAP_W, MAP_H);

	CWorldCore World;
	RandomTuning(Rnd, &World.m_Tuning);
	reference::CWorld RefWorld;
	RefWorld.m_Tuning = World.m_Tuning;
	const bool NoWorld = Rnd.Chance(5); // a lone core: no one to see, default tuning
	RefWorld.m_Present = !NoWorld;
	if(NoWorld)
		RefWorld.m_Tuning = CTuneParams();

	static CCharacterCore s_aCores[CWorldCore::MAX_CHARACTERS];
	static CCharacterCore s_aRefCores[CWorldCore::MAX_CHARACTERS];
	const int NumIds = NoWorld ? 1 : Rnd.Int(2, 8);
	int aIds[8];
	bool aTaken[CWorldCore::MAX_CHARACTERS] = {};
	for(int n = 0; n < NumIds; n++)
	{
		int Id;
		do
			Id = Rnd.Int(0, CWorldCore::MAX_CHARACTERS - 1);
		while(aTaken[Id]);
		aTaken[Id] = true;
		aIds[n] = Id;
	}
	const vec2 Centre(Rnd.Float(100, MAP_W * 32 - 100), Rnd.Float(100, MAP_H * 32 - 100));
	// Mostly a crowd; sometimes spread out, so some cores lie beyond the reach
	// of a step and others just within it.
	const float Spread = Rnd.Chance(25) ? 350.0f : 70.0f;
	for(int n = 0; n < NumIds; n++)
	{
		CCharacterCore &Core = s_aCores[aIds[n]];
		Core = CCharacterCore();
		Core.Init(NoWorld ? nullptr : &World, &Col);
		RandomState(Rnd, Col, Centre, Spread, aIds, NumIds, &Core);
		if(!NoWorld)
			World.m_apCharacters[aIds[n]] = &Core;
		s_aRefCores[aIds[n]] = Core;
		RefWorld.m_apCores[aIds[n]] = &s_aRefCores[aIds[n]];
	}

	auto Check = [&](int Tick, const char *pPhase) {
		for(int Id = 0; Id < CWorldCore::MAX_CHARACTERS; Id++)
		{
			if(!RefWorld.m_apCores[Id] || SameState(s_aCores[Id], s_aRefCores[Id]))
				continue;
			ADD_FAILURE() << "seed " << Seed << " tick " << Tick << " after " << pPhase << ", client " << Id
				      << "\n  core:      " << Describe(s_aCores[Id]) << "\n  reference: " << Describe(s_aRefCores[Id]);
			return false;
		}
		return true;
	};

	for(int Tick = 0; Tick < NumTicks; Tick++)
	{
		const bool UseInput = !Rnd.Chance(10);
		for(int n = 0; n < NumIds; n++)
		{
			const CNetObj_PlayerInput In = RandomInput(Rnd, s_aCores[aIds[n]].m_Input);
			s_aCores[aIds[n]].m_Input = In;
			s_aRefCores[aIds[n]].m_Input = In;
		}
		// The world's order: every character's tick, then each one's move and quantisation.
		for(int Id = 0; Id < CWorldCore::MAX_CHARACTERS; Id++)
			if(RefWorld.m_apCores[Id])
			{
				s_aCores[Id].Tick(UseInput);
				reference::Tick(RefWorld, Col, s_aRefCores[Id], UseInput);
			}
		if(!Check(Tick, "Tick"))
			return false;
		for(int Id = 0; Id < CWorldCore::MAX_CHARACTERS; Id++)
			if(RefWorld.m_apCores[Id])
			{
				s_aCores[Id].Move();
				reference::Move(RefWorld, Col, s_aRefCores[Id]);
				if(!Check(Tick, "Move"))
					return false;
				s_aCores[Id].Quantize();
				reference::Quantize(s_aRefCores[Id]);
			}
		if(!Check(Tick, "Quantize"))
			return false;
	}
	return true;
}

TEST(GameCoreDifferential, AgreesWithThePlainModelOnRandomWorlds)
{
	// 2000 worlds of up to 8 characters, 40 ticks each.
	int Failures = 0;
	for(uint64_t Seed = 1; Seed <= 2000 && Failures < 5; Seed++)
		if(!RunTrial(Seed, 40))
			Failures++;
	EXPECT_EQ(Failures, 0);
}

// CCollision::MoveBox skips its tile tests where a sweep proves the way free.
// Compared with the plain loop on a map of walls, a lone tile, an inner corner
// and a one-tile gap, for each velocity of a table:
// - starts just either side of the points where a box corner (centre -/+ 14)
//   rounds into the next tile, around each solid tile and beyond the borders;
// - walks that end within a few float steps of such a point, where only the
//   summed steps (not start + velocity) tell whether the box touches the tile.
TEST(GameCoreDifferential, MoveBoxAgreesNearWallsCornersAndBorders)
{
	constexpr int W = 16;
	constexpr int H = 12;
	std::vector<CTile> Tiles(W * H, CTile{TILE_AIR, 0, 0, 0});
	auto Solid = [&](int x, int y, uint8_t Index = TILE_SOLID) { Tiles[y * W + x].m_Index = Index; };
	for(int x = 0; x < W; x++)
		Solid(x, H - 1); // floor
	for(int y = 0; y < H; y++)
		Solid(W - 1, y, TILE_NOHOOK); // right wall, unhookable but solid
	Solid(5, 5); // a lone tile
	Solid(8, 3), Solid(9, 3), Solid(9, 4); // an inner corner
	Solid(11, 6), Solid(11, 8); // a one-tile gap between two tiles
	CCollision Col;
	ASSERT_TRUE(Col.Init(Tiles.data(), W, H));

	const vec2 aVels[] = {
		{0.0f, 0.00002f}, {0.5f, 0.0f}, {-0.7f, 0.3f}, {3.0f, 4.0f}, {0.1f, 9.99f}, {-12.0f, 0.0f},
		{17.3f, -31.1f}, {-0.0f, 64.0f}, {100.0f, 100.0f}, {-250.0f, 33.3f}, {0.001f, -300.0f},
		{1700.0f, -1500.0f},
	};
	int Cases = 0;
	auto Check = [&](vec2 Start, vec2 Vel, float Elasticity) {
		vec2 Pos = Start, V = Vel;
		vec2 RefPos = Start, RefV = Vel;
		Col.MoveBox(&Pos, &V, vec2(28, 28), Elasticity);
		reference::MoveBox(Col, &RefPos, &RefV, vec2(28, 28), Elasticity);
		Cases++;
		if(SameBits(Pos, RefPos) && SameBits(V, RefV))
			return true;
		ADD_FAILURE() << std::hexfloat << "start (" << Start.x << ", " << Start.y << ") vel (" << Vel.x << ", " << Vel.y
			      << ") elasticity " << Elasticity << ": pos (" << Pos.x << ", " << Pos.y << ") vel (" << V.x << ", "
			      << V.y << "), reference pos (" << RefPos.x << ", " << RefPos.y << ") vel (" << RefV.x << ", "
			      << RefV.y << ")";
		return false;
	};

	const float aOffsets[] = {-14.5f, -14.49f, -13.5f, -13.51f, 0.0f, 13.5f, 13.49f, 14.5f, 14.51f, 45.5f};
	const vec2 aBases[] = {
		{5 * 32.0f, 5 * 32.0f}, {9 * 32.0f, 4 * 32.0f}, {11 * 32.0f + 16, 7 * 32.0f + 16},
		{W * 32.0f - 32, (H - 1) * 32.0f}, {3 * 32.0f, (H - 1) * 32.0f - 14.5f},
		{-40.0f, 3 * 32.0f}, {W * 32.0f + 60, 2 * 32.0f}, {6 * 32.0f, -100.0f}, // beyond the borders
	};
	for(vec2 Base : aBases)
		for(float Ox : aOffsets)
			for(float Oy : aOffsets)
				for(vec2 Vel : aVels)
					for(float Elasticity : {0.0f, 0.5f})
						if(!Check(Base + vec2(Ox, Oy), Vel, Elasticity))
							return;

	// The box's right side reaches the lone tile at x 160 once the centre is
	// at 145.5 or more; its bottom reaches the floor at y 352 from 337.5 on.
	const float aSpeeds[] = {0.1f, 0.3f, 1.7f, 3.3f, 7.77f, 12.34f, 29.9f, 63.1f, 131.7f};
	for(float Speed : aSpeeds)
		for(int Ulps = -40; Ulps <= 40; Ulps++)
		{
			float StartX = 145.5f - Speed;
			float StartY = 337.5f - Speed;
			for(int u = 0; u < (Ulps < 0 ? -Ulps : Ulps); u++)
			{
				StartX = std::nextafter(StartX, Ulps < 0 ? -1e9f : 1e9f);
				StartY = std::nextafter(StartY, Ulps < 0 ? -1e9f : 1e9f);
			}
			if(!Check(vec2(StartX, 5 * 32.0f + 16), vec2(Speed, 0.0f), 0.0f) ||
				!Check(vec2(StartX, 5 * 32.0f + 16), vec2(Speed, 0.25f), 0.0f) ||
				!Check(vec2(3 * 32.0f + 7, StartY), vec2(0.0f, Speed), 0.0f) ||
				!Check(vec2(3 * 32.0f + 7, StartY), vec2(-0.4f, Speed), 0.0f))
				return;
		}
	EXPECT_EQ(Cases, 8 * 10 * 10 * 12 * 2 + 9 * 81 * 4);
}

} // namespace

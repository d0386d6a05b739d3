// Cost of the character physics of one game tick: 64 cores that walk, jump,
// hook each other and the walls, push and freeze on a block map.
#include <game/collision.h>
#include <game/gamecore.h>
#include <game/map_layout.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int NUM_CHARACTERS = CWorldCore::MAX_CHARACTERS;

const char *const s_pBlockMap =
	"############################################################\n"
	"#..........................................................#\n"
	"#..........................................................#\n"
	"#..........................................................#\n"
	"#..........................................................#\n"
	"#.....##########################################...........#\n"
	"#.......uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu...........#\n"
	"#..........................................................#\n"
	"#..........%%%...........................%%%...............#\n"
	"#..........................................................#\n"
	"#...######################..........#####################..#\n"
	"#..........................................................#\n"
	"#..........................................................#\n"
	"#........................########..........................#\n"
	"#..........................................................#\n"
	"#..####..........................................####......#\n"
	"#..........................................................#\n"
	"#....~~~~~~~~~.......#########.........~~~~~~~~~...........#\n"
	"#....~~~~~~~~~.......................~~~~~~~~~~~...........#\n"
	"#....#########.......................###########...........#\n"
	"#..........................................................#\n"
	"#..........................................................#\n"
	"#uuuuuuu~~~~~~uuuuuuuuuuuuuuuuuuu~~~~~~~uuuuuuuuuuuuuuuuuuu#\n"
	"############################################################\n";

class CBlockWorld
{
public:
	CBlockWorld()
	{
		char aError[256];
		if(!m_Layout.Parse(s_pBlockMap, aError, sizeof(aError)))
		{
			std::fprintf(stderr, "block map: %s\n", aError);
			return;
		}
		m_vTiles = m_Layout.Tiles();
		m_Collision.Init(m_vTiles.data(), m_Layout.Width(), m_Layout.Height());
		for(int i = 0; i < NUM_CHARACTERS; i++)
		{
			CCharacterCore &Core = m_aCores[i];
			Core.Reset();
			Core.Init(&m_World, &m_Collision);
			// Four rows of sixteen, spread over the open air of the upper half.
			Core.m_Pos = vec2(96.0f + (i % 16) * 100.0f, 96.0f + (i / 16) * 64.0f);
			m_World.m_apCharacters[i] = &Core;
		}
	}

	// Inputs that keep everybody busy: walking back and forth, jumping and
	// hooking the next character or the wall above, with per-character phases.
	void SetInputs(int Tick)
	{
		for(int i = 0; i < NUM_CHARACTERS; i++)
		{
			CNetObj_PlayerInput &Input = m_aCores[i].m_Input;
			const int Phase = Tick + i * 7;
			Input.m_Direction = (Phase / 40) % 2 ? 1 : -1;
			Input.m_Jump = Phase % 25 < 3;
			Input.m_Hook = Phase % 60 < 30;
			const vec2 Target = Phase % 120 < 60 ? m_aCores[(i + 1) % NUM_CHARACTERS].m_Pos - m_aCores[i].m_Pos : vec2(Input.m_Direction * 100.0f, -200.0f);
			Input.m_TargetX = static_cast<int>(Target.x);
			Input.m_TargetY = static_cast<int>(Target.y);
		}
	}

	void Tick()
	{
		for(CCharacterCore &Core : m_aCores)
			Core.Tick(true);
		for(CCharacterCore &Core : m_aCores)
		{
			Core.Move();
			Core.Quantize();
		}
	}

	CMapLayout m_Layout;
	std::vector<CTile> m_vTiles;
	CCollision m_Collision;
	CWorldCore m_World;
	CCharacterCore m_aCores[NUM_CHARACTERS];
};

void BM_CoreTick64(benchmark::State &State)
{
	CBlockWorld World;
	int Tick = 0;
	for(auto _ : State)
	{
		World.SetInputs(Tick++);
		World.Tick();
		benchmark::DoNotOptimize(World.m_aCores[0].m_Pos);
	}
	int Frozen = 0;
	for(const CCharacterCore &Core : World.m_aCores)
		Frozen += Core.m_FreezeTicks > 0;
	State.counters["frozen_at_end"] = Frozen;
}
BENCHMARK(BM_CoreTick64);

// The dead-reckoning core of a character: a fresh world each tick and a
// tick without input, as the character's deferred pass runs it.
void BM_ReckoningTick64(benchmark::State &State)
{
	CBlockWorld World;
	for(int t = 0; t < 100; t++)
	{
		World.SetInputs(t);
		World.Tick();
	}
	for(auto _ : State)
	{
		for(const CCharacterCore &Core : World.m_aCores)
		{
			CWorldCore TempWorld;
			CCharacterCore Reckoning = Core;
			Reckoning.Init(&TempWorld, &World.m_Collision);
			Reckoning.Tick(false);
			Reckoning.Move();
			Reckoning.Quantize();
			benchmark::DoNotOptimize(Reckoning.m_Pos);
		}
	}
}
BENCHMARK(BM_ReckoningTick64);

} // namespace

// One game tick of a full block-mode server and one snapshot pass of its game
// side: 64 characters that walk, jump, hook, push and hammer each other on a
// block map with freeze pits.
#include "../tests/support/test_game.h"

#include <game/server/gamecontroller.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

namespace {
constexpr int NUM_PLAYERS = 64;
constexpr int WARMUP_TICKS = 500; // long enough for freezes, hooks and respawns to mix

// Five floors with freeze pits between their pieces, unhookable pillars and
// 64 spawns spread over the floors.
std::string BlockMapLayout()
{
	constexpr int Width = 100;
	constexpr int FloorGap = 6;
	constexpr int NumFloors = 5;
	std::string Layout;
	int Spawns = 0;
	auto Row = [&](std::string Line) {
		Line[0] = Line[Width - 1] = '#';
		Layout += Line + "\n";
	};
	Row(std::string(Width, '#'));
	for(int f = 0; f < NumFloors; f++)
	{
		for(int r = 0; r < FloorGap - 1; r++)
		{
			std::string Line(Width, '.');
			if(r == FloorGap - 2)
				for(int x = 4; x < Width - 4 && Spawns < NUM_PLAYERS; x += 7, Spawns++)
					Line[x] = '@';
			if(r >= 1 && f % 2 == 1)
				Line[Width / 2] = '%';
			Row(Line);
		}
		std::string Floor(Width, '#');
		for(int x = 10 + f * 3; x < Width - 8; x += 22)
			for(int k = 0; k < 4; k++)
				Floor[x + k] = '~';
		Row(Floor);
	}
	return Layout;
}

CNetObj_PlayerInput InputFor(int ClientID, int Tick)
{
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = ((Tick / 40 + ClientID) % 3) - 1;
	const float Angle = (float)((Tick + ClientID * 13) % 360) * 3.1415927f / 180.0f;
	Input.m_TargetX = (int)(std::cos(Angle) * 200.0f);
	Input.m_TargetY = (int)(std::sin(Angle) * 200.0f) - 100; // mostly upward: hooks find the ceilings
	Input.m_Jump = (Tick + ClientID) % 30 < 2;
	Input.m_Hook = (Tick + ClientID * 7) % 60 < 35;
	// a hammer press every second
	Input.m_Fire = ((Tick + ClientID * 3) / 25) & 63;
	Input.m_WantedWeapon = WEAPON_HAMMER + 1;
	return Input;
}

class CBenchGame
{
public:
	std::unique_ptr<CTestGame> m_pFixture{new CTestGame()};
	bool m_Ready = false;

	explicit CBenchGame(bool Extended)
	{
		CTestGame &Fix = *m_pFixture;
		// accounts off: the tick of a server whose players never log in
		if(!Fix.Start(BlockMapLayout().c_str(), []() { g_Config.m_SvAccEnable = 0; }))
		{
			fprintf(stderr, "map: %s\n", Fix.m_Error.c_str());
			return;
		}
		g_Config.m_SvMaxClients = NUM_PLAYERS;
		Fix.m_Server.m_KeepMessages = false;
		Fix.m_Console.m_Keep = false;
		for(int i = 0; i < NUM_PLAYERS; i++)
		{
			char aName[16];
			string_format(aName, sizeof(aName), "pob%d", i);
			Fix.Connect(i, aName);
			Fix.m_Server.m_aClients[i].m_Extended = Extended;
			Fix.m_Server.m_aClients[i].m_Latency = 20 + i;
		}
		for(int t = 0; t < WARMUP_TICKS; t++)
			Tick();
		int Alive = 0;
		for(int i = 0; i < NUM_PLAYERS; i++)
			Alive += Fix.Character(i) != nullptr;
		m_Ready = Alive == NUM_PLAYERS;
		if(!m_Ready)
			fprintf(stderr, "only %d of %d characters alive\n", Alive, NUM_PLAYERS);
	}

	void FeedInputs()
	{
		CTestGame &Fix = *m_pFixture;
		const int Tick = Fix.m_Server.Tick();
		for(int i = 0; i < NUM_PLAYERS; i++)
		{
			CNetObj_PlayerInput Input = InputFor(i, Tick);
			Fix.Game()->OnClientPredictedInput(i, &Input);
			Fix.Game()->OnClientDirectInput(i, &Input);
		}
	}

	// What the server does per tick, the snapshot pass's event clearing included.
	void Tick()
	{
		CTestGame &Fix = *m_pFixture;
		Fix.m_Server.SetTick(Fix.m_Server.Tick() + 1);
		FeedInputs();
		Fix.Game()->OnTick();
		if(Fix.m_Server.Tick() % 2 == 0)
			Fix.Game()->OnPostSnap();
	}
};

CBenchGame *&CurrentGame()
{
	static CBenchGame *s_pGame = nullptr;
	return s_pGame;
}

// The game still running at exit is stopped then; it takes its scratch
// directory along.
void StopCurrentGame()
{
	delete CurrentGame();
	CurrentGame() = nullptr;
}

CBenchGame *Game(bool Extended)
{
	// one game at a time, so each variant is measured alone: the other starts after this one stopped
	static int s_Current = -1;
	if(s_Current != (int)Extended)
	{
		StopCurrentGame();
		CurrentGame() = new CBenchGame(Extended);
		s_Current = Extended;
		static const bool s_AtExit = std::atexit(StopCurrentGame) == 0;
		(void)s_AtExit;
	}
	return CurrentGame();
}

// The world alone: entities, the deferred pass and the removals.
void BM_WorldTick64(benchmark::State &State)
{
	CBenchGame *pGame = Game(false);
	if(!pGame->m_Ready)
	{
		State.SkipWithError("the game did not start with 64 characters");
		return;
	}
	CTestGame &Fix = *pGame->m_pFixture;
	for(auto _ : State)
	{
		State.PauseTiming();
		Fix.m_Server.SetTick(Fix.m_Server.Tick() + 1);
		pGame->FeedInputs();
		State.ResumeTiming();

		Fix.World()->Tick();

		State.PauseTiming();
		Fix.Game()->m_Controller->Tick();
		for(CPlayer *pPlayer : Fix.Game()->m_Players)
			if(pPlayer)
			{
				pPlayer->Tick();
				pPlayer->PostTick();
			}
		Fix.Game()->OnPostSnap();
		State.ResumeTiming();
	}
}
// The game moves on with every iteration, so a count chosen by the timing
// would measure faster code on other (later) game states; a fixed count
// measures the same ticks in every build.
constexpr int TICK_ITERATIONS = 3000;
BENCHMARK(BM_WorldTick64)->Iterations(TICK_ITERATIONS)->Unit(benchmark::kMicrosecond);

// The whole game tick with its inputs: world, controller, players, votes.
void BM_GameTick64(benchmark::State &State)
{
	CBenchGame *pGame = Game(false);
	if(!pGame->m_Ready)
	{
		State.SkipWithError("the game did not start with 64 characters");
		return;
	}
	for(auto _ : State)
		pGame->Tick();
}
BENCHMARK(BM_GameTick64)->Iterations(TICK_ITERATIONS)->Unit(benchmark::kMicrosecond);

// The game side of one snapshot pass: OnSnap for each of the 64 clients, for
// clients limited to 16 ids (Arg 0) and for clients that see all 64 (Arg 1).
void BM_GameSnap64(benchmark::State &State)
{
	CBenchGame *pGame = Game(State.range(0) != 0);
	if(!pGame->m_Ready)
	{
		State.SkipWithError("the game did not start with 64 characters");
		return;
	}
	CTestGame &Fix = *pGame->m_pFixture;
	int Items = 0;
	for(auto _ : State)
	{
		Fix.Game()->OnPreSnap();
		for(int i = 0; i < NUM_PLAYERS; i++)
		{
			Fix.m_Server.m_Builder.Init();
			Fix.Game()->OnSnap(i);
			Items += Fix.m_Server.m_Builder.ItemCount();
		}
		benchmark::DoNotOptimize(Items);
	}
	State.counters["items/snap"] = benchmark::Counter((double)Items / (double)NUM_PLAYERS, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GameSnap64)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace

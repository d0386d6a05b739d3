// The game side of one server tick with 64 players on a block map, and the
// legacy id-map rebuild for 64 clients on its own.
#include <benchmark/benchmark.h>

#include "../tests/support/test_game.h"

#include <game/server/idmap.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 64 spawns on a floor with freeze pits: the characters walk, jump, hook and
// fall into freeze like on a block server.
std::string BlockLayout()
{
	std::string Text;
	const int Width = 136;
	Text += std::string(Width, '#') + "\n";
	for(int Row = 0; Row < 6; Row++)
		Text += "#" + std::string(Width - 2, '.') + "#\n";
	std::string Spawns = "#";
	for(int i = 0; i < 64; i++)
		Spawns += "@.";
	Spawns += std::string(Width - 1 - (int)Spawns.size(), '.') + "#";
	Text += Spawns + "\n";
	std::string Floor;
	for(int x = 0; x < Width; x++)
		Floor += (x % 9 == 4 || x % 9 == 5) && x > 0 && x < Width - 1 ? '~' : '#';
	Text += Floor + "\n" + std::string(Width, '#') + "\n";
	return Text;
}

struct CBenchGame : public CTestGame
{
	explicit CBenchGame(int MapUpdateRate = 1)
	{
		const bool Started = Start(BlockLayout().c_str(), [&]() {
			g_Config.m_SvMapupdaterate = MapUpdateRate;
			g_Config.m_SvMaxClients = IServer::MAX_CLIENTS;
		});
		if(!Started)
		{
			std::fprintf(stderr, "bench map: %s\n", m_Error.c_str());
			std::abort();
		}
		// counted, not kept: the game's cost is measured, not the recording's
		m_Server.m_KeepMessages = false;
		m_Console.m_Keep = false;

		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		{
			char aName[16];
			string_format(aName, sizeof(aName), "pob%d", i);
			char aAddr[CTestServer::ADDR_SIZE];
			string_format(aAddr, sizeof(aAddr), "10.0.%d.%d", i / 200, i % 200 + 1);
			Join(i, aName, aAddr, i % 4 == 0); // most clients see 16 players
		}
		for(int i = 0; i < 10; i++)
			RunTick();
	}

	// Inputs that keep everyone busy: walking both ways, jumping, hooking.
	void FeedInputs(int Tick)
	{
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		{
			CNetObj_PlayerInput Input = {};
			Input.m_Direction = ((Tick / 40 + i) % 3) - 1;
			Input.m_TargetX = (i % 2) ? 120 : -120;
			Input.m_TargetY = -40;
			Input.m_Jump = (Tick + i) % 30 < 2;
			Input.m_Hook = (Tick + i) % 50 < 25;
			m_pGame->OnClientPredictedInput(i, &Input);
		}
	}

	void RunTick()
	{
		m_Server.SetTick(m_Server.Tick() + 1);
		FeedInputs(m_Server.Tick());
		m_pGame->OnTick();
	}
};

// Argument: sv_mapupdaterate (5 is the default, 1 rebuilds every tick).
void BM_GameTick64Players(benchmark::State &State)
{
	CBenchGame Game((int)State.range(0));
	for(auto _ : State)
		Game.RunTick();
	int Alive = 0;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		Alive += Game.m_pGame->GetPlayerChar(i) != nullptr;
	State.counters["alive"] = Alive;
}
BENCHMARK(BM_GameTick64Players)->Arg(5)->Arg(1)->Unit(benchmark::kMicrosecond);

// The snapshot pass of the game side: OnSnap for all 64 clients.
void BM_GameSnap64Clients(benchmark::State &State)
{
	CBenchGame Game(5);
	for(auto _ : State)
	{
		Game.m_pGame->OnPreSnap();
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		{
			Game.m_Server.m_Builder.Init();
			Game.m_pGame->OnSnap(i);
		}
		Game.m_pGame->OnPostSnap();
	}
}
BENCHMARK(BM_GameSnap64Clients)->Unit(benchmark::kMicrosecond);

void BM_IdMapUpdate64Players(benchmark::State &State)
{
	CBenchGame Game;
	for(auto _ : State)
	{
		// A tick divisible by any rate.
		Game.m_Server.SetTick(Game.m_Server.Tick() + 100);
		Game.m_pGame->UpdateIdMaps();
	}
}
BENCHMARK(BM_IdMapUpdate64Players)->Unit(benchmark::kMicrosecond);

void BM_IdMapRebuildPure64(benchmark::State &State)
{
	int aaMaps[64][LEGACY_MAP_SIZE];
	float aaDist[64][64];
	unsigned Seed = 12345;
	for(int c = 0; c < 64; c++)
	{
		for(int k = 0; k < LEGACY_MAP_SIZE; k++)
			aaMaps[c][k] = -1;
		aaMaps[c][0] = c;
		for(int i = 0; i < 64; i++)
		{
			Seed = Seed * 1103515245u + 12345u;
			aaDist[c][i] = (float)(Seed >> 16 & 4095);
		}
		aaDist[c][c] = 0.0f;
	}
	for(auto _ : State)
	{
		for(int c = 0; c < 64; c++)
			RebuildIdMap(aaMaps[c], c, aaDist[c]);
		benchmark::DoNotOptimize(aaMaps);
	}
}
BENCHMARK(BM_IdMapRebuildPure64)->Unit(benchmark::kMicrosecond);

} // namespace

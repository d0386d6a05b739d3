// Tick durations of the game thread while 16 players use their accounts:
// every fifth tick one of them logs in, saves, asks /rank or /top, or leaves
// and comes back, on ticks paced at 50 per second. Once with the account
// files, once with PostgreSQL (a server of the benchmark's own) whose every
// query waits dbg_acc_db_delay milliseconds (0 and 200). The game thread must
// not wait for the database: p50 and p99 should match the files' run.
#include <benchmark/benchmark.h>

#include "../tests/support/pg_server.h"
#include "../tests/support/test_game.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int NUM_PLAYERS = 16;
constexpr int NUM_TICKS = 500; // ten seconds
constexpr const char *LAYOUT =
	"##################\n"
	"#@..@..@..@..@..@#\n"
	"##################\n";

CPgServer *Database()
{
	static CPgServer s_Server;
	static bool s_Tried = false;
	if(!s_Tried)
	{
		s_Tried = true;
		if(!s_Server.Start())
			fprintf(stderr, "PostgreSQL: %s\n", s_Server.Error().c_str());
	}
	return s_Server.Running() ? &s_Server : nullptr;
}

void RunTicks(benchmark::State &State, bool UseDatabase, int DelayMs)
{
	if(UseDatabase && !Database())
		return State.SkipWithError("PostgreSQL could not be started");
	for(auto _ : State)
	{
		CTestGame Game;
		const bool Started = Game.Start(LAYOUT, [&]() {
			g_Config.m_SvAccRegInterval = 0;
			g_Config.m_SvSpamprotection = 0;
			if(UseDatabase)
			{
				string_copy(g_Config.m_SvAccDb, Database()->ConnInfo().c_str(), sizeof(g_Config.m_SvAccDb));
				g_Config.m_DbgAccDbDelay = DelayMs;
				g_Config.m_SvAccDbFlushTime = 30;
			}
		});
		if(!Started)
			return State.SkipWithError("game did not start");
		char aName[32];
		for(int i = 0; i < NUM_PLAYERS; i++)
		{
			string_format(aName, sizeof(aName), "p%d", i);
			Game.Join(i, aName);
		}
		std::vector<double> vMicros;
		vMicros.reserve(NUM_TICKS);
		const Clock::time_point Begin = Clock::now();
		int Commands = 0;
		for(int Tick = 0; Tick < NUM_TICKS; Tick++)
		{
			std::this_thread::sleep_until(Begin + std::chrono::milliseconds(20 * Tick));
			const Clock::time_point Start = Clock::now();
			if(Tick % 5 == 0)
			{
				const int Who = (Tick / 5) % NUM_PLAYERS;
				const int Round = (Tick / 5) / NUM_PLAYERS;
				CPlayer *pPlayer = Game.Player(Who);
				string_format(aName, sizeof(aName), "p%d", Who);
				char aLine[64];
				switch(Round % 5)
				{
				case 0: string_format(aLine, sizeof(aLine), "/reg acc%d_%d pw", Who, DelayMs); break;
				case 1: string_copy(aLine, "/save", sizeof(aLine)); break;
				case 2: string_copy(aLine, "/rank", sizeof(aLine)); break;
				case 3: string_copy(aLine, "/top", sizeof(aLine)); break;
				default: aLine[0] = 0;
				}
				if(aLine[0])
					RunChatCommand(pPlayer, aLine);
				else
				{
					// leaves (the save and the lease go on without it) and comes back
					Game.Disconnect(Who);
					Game.Join(Who, aName);
					string_format(aLine, sizeof(aLine), "/login acc%d_%d pw", Who, DelayMs);
					RunChatCommand(Game.Player(Who), aLine);
				}
				Commands++;
			}
			Game.Step();
			vMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - Start).count());
		}
		int Answers = 0;
		for(int i = 0; i < NUM_PLAYERS; i++)
			Answers += (int)Game.m_Server.ChatTo(i).size();
		std::sort(vMicros.begin(), vMicros.end());
		State.counters["p50_us"] = vMicros[vMicros.size() / 2];
		State.counters["p99_us"] = vMicros[vMicros.size() * 99 / 100];
		State.counters["max_us"] = vMicros.back();
		State.counters["commands"] = Commands;
		State.counters["answers"] = Answers;
		Game.Close();
		g_Config.m_SvAccDb[0] = 0;
		g_Config.m_DbgAccDbDelay = 0;
	}
}

void BM_TicksWithAccountFiles(benchmark::State &State) { RunTicks(State, false, 0); }
void BM_TicksWithDatabase(benchmark::State &State) { RunTicks(State, true, (int)State.range(0)); }
BENCHMARK(BM_TicksWithAccountFiles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TicksWithDatabase)->Arg(0)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

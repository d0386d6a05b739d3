// A map change on a server with 60000 account files: the game shuts down and
// starts again on the next map while the account directory stays as it is.
// The ranking is read once at the first start (measured on its own), so a
// map change must not grow with the number of accounts.
#include <benchmark/benchmark.h>

#include "../tests/support/test_game.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace {
constexpr int NUM_ACCOUNTS = 60000;
constexpr const char *LAYOUT =
	"##########\n"
	"#@......@#\n"
	"##########\n";

// The account files, made once per run in a directory of their own and
// removed at exit; the games of the benchmarks point sv_acc_dir at it.
class CBenchAccounts
{
	std::string m_Path;

public:
	CBenchAccounts()
	{
		std::string Pattern = (std::filesystem::temp_directory_path() / "qv_mapchange_XXXXXX").string();
		if(!mkdtemp(Pattern.data()))
			return;
		m_Path = Pattern;
		const CAccountFiles Files(m_Path.c_str(), CTestGame::ms_pAccountPrefix);
		for(int i = 0; i < NUM_ACCOUNTS; i++)
		{
			char aName[CAccount::MAX_NAME_LENGTH + 1];
			string_format(aName, sizeof(aName), "p%d", i);
			CAccount Account(aName);
			Account.SetPassword("password");
			Account.SetScore(i % 1000);
			if(!Files.Save(Account))
			{
				m_Path.clear();
				return;
			}
		}
	}
	~CBenchAccounts()
	{
		std::error_code Error;
		if(!m_Path.empty())
			std::filesystem::remove_all(m_Path, Error);
	}
	const std::string &Path() const { return m_Path; }
};

CBenchAccounts &Files()
{
	static CBenchAccounts s_Files;
	return s_Files;
}

bool StartOnFiles(CTestGame &Game)
{
	return Game.Start(LAYOUT, []() { string_copy(g_Config.m_SvAccDir, Files().Path().c_str(), sizeof(g_Config.m_SvAccDir)); });
}

void BM_FirstStartReadsTheRanking(benchmark::State &State)
{
	if(Files().Path().empty())
		return State.SkipWithError("could not make the account files");
	for(auto _ : State)
	{
		CTestGame Game;
		if(!StartOnFiles(Game))
			return State.SkipWithError("game did not start");
		benchmark::DoNotOptimize(Game.Ranking().Count());
		State.PauseTiming();
		Game.Close();
		State.ResumeTiming();
	}
}
BENCHMARK(BM_FirstStartReadsTheRanking)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the loop stalls for on a map change: shutdown and init of the game.
void BM_MapChange(benchmark::State &State)
{
	if(Files().Path().empty())
		return State.SkipWithError("could not make the account files");
	CTestGame Game;
	if(!StartOnFiles(Game))
		return State.SkipWithError("game did not start");
	double WorstMs = 0.0;
	for(auto _ : State)
	{
		const auto Start = std::chrono::steady_clock::now();
		if(!Game.ChangeMap())
			return State.SkipWithError("map change failed");
		const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
		WorstMs = std::max(WorstMs, Ms);
	}
	State.counters["worst_ms"] = WorstMs;
	State.counters["accounts_ranked"] = Game.Ranking().Count();
	Game.Close();
}
BENCHMARK(BM_MapChange)->Unit(benchmark::kMillisecond)->Iterations(50);
} // namespace

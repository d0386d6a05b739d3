// The ranking with a full account directory: reading 20000 account files at
// a map start, and the look-ups and moves of /rank, /top and a score change.
#include <base/system.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>
#include <game/server/blockmode/file_account_store.h>
#include <game/server/blockmode/ranking.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {
constexpr int NUM_ACCOUNTS = 20000; // the ranking's capacity

// A directory of account files with scattered scores, made once per run and
// removed at exit.
class CAccountDir
{
	std::string m_Path;
	CAccountFiles m_Files;

public:
	CAccountDir()
	{
		std::string Pattern = (std::filesystem::temp_directory_path() / "qv_rankbench_XXXXXX").string();
		if(!mkdtemp(Pattern.data()))
			return;
		m_Path = Pattern;
		m_Files = CAccountFiles(m_Path.c_str(), "6312bb7b8935fb29");
		std::mt19937 Random(1);
		std::uniform_int_distribution<int> Score(0, 100000);
		for(int i = 0; i < NUM_ACCOUNTS; i++)
		{
			char aName[CAccount::MAX_NAME_LENGTH + 1];
			// short names: 20000 of them must fit the 200000-byte name store
			string_format(aName, sizeof(aName), "pl%d", i);
			CAccount Account(aName);
			Account.SetPassword("password");
			Account.SetScore(Score(Random) / 10.0);
			if(!m_Files.Save(Account))
			{
				m_Path.clear();
				return;
			}
		}
	}
	~CAccountDir()
	{
		std::error_code Error;
		if(!m_Path.empty())
			std::filesystem::remove_all(m_Path, Error);
	}
	bool Ok() const { return !m_Path.empty(); }
	const CAccountFiles &Files() const { return m_Files; }
};

CAccountDir &Accounts()
{
	static CAccountDir s_Dir;
	return s_Dir;
}

void BM_LoadAll20000(benchmark::State &State)
{
	if(!Accounts().Ok())
	{
		State.SkipWithError("could not make the account files");
		return;
	}
	auto pRanking = std::make_unique<CRanking>();
	CFileAccountStore Store(Accounts().Files());
	for(auto _ : State)
	{
		pRanking->Clear();
		pRanking->LoadFrom(&Store);
		benchmark::DoNotOptimize(pRanking->Count());
	}
	if(pRanking->Count() != NUM_ACCOUNTS)
		State.SkipWithError(("read " + std::to_string(pRanking->Count()) + " accounts").c_str());
}
BENCHMARK(BM_LoadAll20000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A full ranking, best first, named p0 .. p19999.
std::unique_ptr<CRanking> FullRanking()
{
	auto pRanking = std::make_unique<CRanking>();
	for(int i = 0; i < NUM_ACCOUNTS; i++)
	{
		char aName[16];
		string_format(aName, sizeof(aName), "p%d", i);
		pRanking->Update(aName, (NUM_ACCOUNTS - i) * 0.5);
	}
	return pRanking;
}

// /rank: one bisection; /top: five reads.
void BM_RankAndTop(benchmark::State &State)
{
	auto pRanking = FullRanking();
	double Score = 0.0;
	for(auto _ : State)
	{
		benchmark::DoNotOptimize(pRanking->Position(Score));
		for(int i = 0; i < 5; i++)
			benchmark::DoNotOptimize(pRanking->ScoreAt(i));
		Score += 1.0;
		if(Score > NUM_ACCOUNTS / 2)
			Score = 0.0;
	}
}
BENCHMARK(BM_RankAndTop);

// A score change that moves an account from the bottom to the top and back:
// the longest local move there is.
void BM_UpdateAcrossTheWholeList(benchmark::State &State)
{
	auto pRanking = FullRanking();
	bool Up = true;
	for(auto _ : State)
	{
		pRanking->Update("p19999", Up ? 1e9 : 0.0);
		Up = !Up;
	}
}
BENCHMARK(BM_UpdateAcrossTheWholeList)->Unit(benchmark::kMicrosecond);
} // namespace

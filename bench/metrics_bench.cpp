// What the metrics cost: the game thread's publication of a full server's
// figures (a copy under a try-lock, once per tick), and the HTTP thread's
// formatting of the exposition text and the status of 64 players.
#include <engine/server/metrics_http.h>
#include <engine/server/metrics_text.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<CMetricsFigures> FullServer()
{
	auto pFigures = std::make_unique<CMetricsFigures>();
	pFigures->m_Valid = true;
	snprintf(pFigures->m_aServerName, sizeof(pFigures->m_aServerName), "Block server #1 \"public\"");
	snprintf(pFigures->m_aMap, sizeof(pFigures->m_aMap), "blockhill");
	pFigures->m_NumPlayers = CMetricsFigures::MAX_CLIENTS;
	for(int i = 0; i < CMetricsFigures::MAX_CLIENTS; i++)
	{
		CMetricsPlayer &Player = pFigures->m_aPlayers[i];
		Player.m_ClientID = i;
		snprintf(Player.m_aName, sizeof(Player.m_aName), "player \"%d\"", i);
		snprintf(Player.m_aClan, sizeof(Player.m_aClan), "clan%d", i % 7);
		Player.m_Team = i % 3 - 1;
		Player.m_Score = i * 17;
		Player.m_Latency = 30 + i;
	}
	for(int i = 0; i < 10000; i++)
		pFigures->m_TickDuration.Observe(0.0001 * (i % 50));
	return pFigures;
}

void BM_Publish(benchmark::State &State)
{
	const auto pFigures = FullServer();
	auto pHttp = std::make_unique<CMetricsHttp>(); // not started: only the hand-over
	for(auto _ : State)
	{
		pHttp->Publish(*pFigures);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Publish);

void BM_WriteExposition(benchmark::State &State)
{
	const auto pFigures = FullServer();
	std::vector<char> vBuf(CMetricsHttp::RESPONSE_BUFFER_SIZE);
	for(auto _ : State)
		benchmark::DoNotOptimize(MetricsWriteExposition(*pFigures, CProcessFigures(), vBuf.data(), (int)vBuf.size()));
}
BENCHMARK(BM_WriteExposition);

void BM_WriteStatus(benchmark::State &State)
{
	const auto pFigures = FullServer();
	std::vector<char> vBuf(CMetricsHttp::RESPONSE_BUFFER_SIZE);
	for(auto _ : State)
		benchmark::DoNotOptimize(MetricsWriteStatus(*pFigures, vBuf.data(), (int)vBuf.size()));
}
BENCHMARK(BM_WriteStatus);

} // namespace

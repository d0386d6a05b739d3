// A short soak of the built server: clients join and leave for about a
// minute; at the end the tracked allocations are those of the server after
// the first join (or fewer) and resident memory stopped growing after the
// first cycles.
#include "server_process.h"

#include <support/test_client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using integration::Clock;
using integration::CServerProcess;

namespace {

enum
{
	SOAK_MS = 50000,
	WARMUP_MS = 15000, // the first cycles fill allocator pools and slot buffers
	NUM_CHURNERS = 6,
	FIRST_OCTET = 90,
	STAY_MS = 300, // time in game between join and leave
	// A sanitizer build keeps freed blocks in quarantine for a while, so some
	// RSS movement is no leak; a per-join leak of snapshot storage is far more.
	RSS_SLACK_KIB = 8 * 1024,
};

using CDump = std::map<std::string, int>; // "file(line): size" -> live blocks

int RssKiB(pid_t Pid)
{
	std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
	for(std::string Line; std::getline(Status, Line);)
		if(Line.rfind("VmRSS:", 0) == 0)
			return std::stoi(Line.substr(6));
	return -1;
}

// Asks the server for a memory dump and reads the new file; false when none came.
bool TakeDump(CServerProcess &Server, CDump *pDump)
{
	const fs::path Dir = Server.Path("dumps");
	std::set<fs::path> Before;
	std::error_code Error;
	for(const fs::directory_entry &Entry : fs::directory_iterator(Dir, Error))
		Before.insert(Entry.path());
	if(!Server.Rcon("dbg_dumpmem"))
		return false;
	fs::path Found;
	const bool Got = Server.WaitFor([&]() {
		for(const fs::directory_entry &Entry : fs::directory_iterator(Dir, Error))
			if(!Before.count(Entry.path()) && Entry.path().filename().string().rfind("memory_", 0) == 0)
				Found = Entry.path();
		return !Found.empty();
	}, 5000);
	if(!Got)
		return false;
	// the dump is written and closed within one server iteration
	Server.Idle(200);
	pDump->clear();
	std::ifstream File(Found);
	for(std::string Line; std::getline(File, Line);)
		if(!Line.empty())
			(*pDump)[Line]++;
	return true;
}

int Total(const CDump &Dump)
{
	int Num = 0;
	for(const auto &[Entry, Count] : Dump)
		Num += Count;
	return Num;
}

} // namespace

TEST(Soak, JoiningAndLeavingLeavesNoTrackedAllocationOrRssGrowth)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_map dm1"}));

	std::vector<std::unique_ptr<CTestClient>> vClients(NUM_CHURNERS);
	auto JoinAll = [&]() {
		for(int i = 0; i < NUM_CHURNERS; i++)
		{
			vClients[i] = std::make_unique<CTestClient>();
			vClients[i]->SetLocalAddress(FIRST_OCTET + i);
			if(!vClients[i]->Join(("churn" + std::to_string(i)).c_str(), Server.Port()))
				return false;
		}
		return true;
	};
	auto LeaveAll = [&]() {
		for(auto &pClient : vClients)
			pClient->Disconnect("soak cycle");
	};

	ASSERT_TRUE(JoinAll());
	CDump Baseline;
	ASSERT_TRUE(TakeDump(Server, &Baseline));
	ASSERT_GT(Total(Baseline), 0) << "the dump lists nothing: no comparison possible";

	const Clock::time_point Start = Clock::now();
	int WarmRss = -1;
	int Cycles = 0;
	while(Clock::now() - Start < std::chrono::milliseconds(SOAK_MS))
	{
		LeaveAll();
		ASSERT_TRUE(JoinAll()) << "a join failed in cycle " << Cycles;
		for(auto &pClient : vClients)
			pClient->Pump(0);
		Server.Idle(STAY_MS);
		for(auto &pClient : vClients)
			pClient->Pump(0);
		Cycles++;
		if(WarmRss < 0 && Clock::now() - Start > std::chrono::milliseconds(WARMUP_MS))
			WarmRss = RssKiB(Server.Pid());
	}
	LeaveAll();
	ASSERT_TRUE(Server.WaitFor([&]() { return Server.CountLines("reason='soak cycle'") >= NUM_CHURNERS * (Cycles + 1); }, 5000));
	Server.Idle(500);

	const int EndRss = RssKiB(Server.Pid());
	CDump End;
	ASSERT_TRUE(TakeDump(Server, &End));
	for(const auto &[Entry, Count] : End)
	{
		const auto It = Baseline.find(Entry);
		EXPECT_LE(Count, It == Baseline.end() ? 0 : It->second) << "live after " << Cycles << " cycles: " << Entry;
	}
	ASSERT_GT(WarmRss, 0);
	EXPECT_LE(EndRss - WarmRss, RSS_SLACK_KIB) << "RSS " << WarmRss << " KiB after warm-up, " << EndRss << " KiB at the end";
	RecordProperty("cycles", Cycles);
	RecordProperty("rss_warm_kib", WarmRss);
	RecordProperty("rss_end_kib", EndRss);
	EXPECT_TRUE(Server.Stop());
}

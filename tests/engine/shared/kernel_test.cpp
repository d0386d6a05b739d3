/*
 * Checks the interface registry first, then the engine's job worker, host lookups, debug commands
 * and log file. The registry tests build their own kernels and compare return values, back
 * pointers and captured log lines. The engine tests share one engine, made on the first call of
 * TheEngine(), which installs counting network hooks before construction. Hook counts and g_Config
 * outlive a single test, so later checks compare with a snapshot or set the variables they depend
 * on. Job records sit on the test's stack while the worker uses them, so a test has to wait for
 * each job before it returns.
 */
#include "engine_test_helpers.h"

#include <engine/shared/config.h>
#include <engine/shared/console.h>
#include <engine/shared/engine.h>
#include <engine/shared/kernel.h>
#include <engine/shared/storage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Its interface name is what the calls without an explicit name use, so two objects of this type
// compete for the same entry, "dummy".
class CDummy : public IInterface
{
	QV_INTERFACE_NAME("dummy")
};

using Lines = std::vector<std::string>;

TEST(Kernel, RegistersAndFindsByName)
{
	qvtest::CLogCapture Log;
	CKernel Kernel;
	CDummy A, B;
	EXPECT_EQ(A.Kernel(), nullptr);
	EXPECT_TRUE(Kernel.RegisterInterface(&A));
	EXPECT_EQ(A.Kernel(), &Kernel);
	EXPECT_EQ(Kernel.RequestInterface<CDummy>(), &A);
	EXPECT_EQ(Kernel.RequestInterface("dummy"), &A);

	// One object under two names; a second object under a taken name fails.
	EXPECT_TRUE(Kernel.RegisterInterface("other", &A));
	EXPECT_EQ(Kernel.RequestInterface("other"), &A);
	EXPECT_FALSE(Kernel.RegisterInterface("dummy", &B));
	// A refused registration must leave the back pointer alone, or B would claim a kernel that
	// does not list it.
	EXPECT_EQ(B.Kernel(), nullptr);
	EXPECT_FALSE(Kernel.RegisterInterface("null", nullptr));
	// Names are case-sensitive.
	EXPECT_EQ(Kernel.RequestInterface("Dummy"), nullptr);
	// Entries are counted by name, not by object: A fills two, and the refused calls add none.
	EXPECT_EQ(Kernel.NumInterfaces(), 2);

	// Comparing the whole list also shows that the successful calls log nothing and that each
	// failure logs exactly one line, in call order.
	EXPECT_EQ(Log.Texts(), (Lines{
				       "kernel: ERROR: couldn't register interface 'dummy'. interface already exists",
				       "kernel: ERROR: couldn't register interface null. null pointer given",
				       "kernel: failed to find interface with the name 'Dummy'",
			       }));
}

TEST(Kernel, TableHoldsThirtyTwoEntries)
{
	qvtest::CLogCapture Log;
	CKernel Kernel;
	CDummy Object;
	for(int i = 0; i < IKernel::MAX_INTERFACES; i++)
		ASSERT_TRUE(Kernel.RegisterInterface(("name" + std::to_string(i)).c_str(), &Object));
	EXPECT_TRUE(Log.All().empty());
	EXPECT_FALSE(Kernel.RegisterInterface("one_too_many", &Object));
	// The loop follows the constant while this number is literal, so a change of MAX_INTERFACES
	// shows up here.
	EXPECT_EQ(Kernel.NumInterfaces(), 32);
	EXPECT_EQ(Kernel.RequestInterface("one_too_many"), nullptr);
	EXPECT_EQ(Kernel.RequestInterface("name31"), &Object);
	EXPECT_TRUE(Log.Contains("kernel: ERROR: couldn't register interface 'one_too_many'. maximum of interfaces reached"));
}

TEST(Kernel, LongNamesAreStoredCut)
{
	qvtest::CLogCapture Log;
	CKernel Kernel;
	CDummy A, B;
	// A name keeps 63 characters. The lookup does not cut its argument, so the 70-letter name
	// misses the entry it created, while the 71-letter one below is cut to the same 63 letters and
	// collides.
	const std::string Long(70, 'k');
	const std::string Stored(63, 'k');
	EXPECT_TRUE(Kernel.RegisterInterface(Long.c_str(), &A));
	EXPECT_EQ(Kernel.RequestInterface(Stored.c_str()), &A);
	EXPECT_EQ(Kernel.RequestInterface(Long.c_str()), nullptr);
	// The shortened form counts as taken, so the table never holds it twice.
	EXPECT_FALSE(Kernel.RegisterInterface((Long + "x").c_str(), &B));
	EXPECT_EQ(Kernel.NumInterfaces(), 1);
}

TEST(Kernel, ReregisterOnlyUpdatesTheBackPointer)
{
	qvtest::CLogCapture Log;
	CKernel Kernel;
	CKernel OtherKernel;
	CDummy A, B;
	ASSERT_TRUE(Kernel.RegisterInterface(&A));
	// B starts with a back pointer to another kernel, so the change made by the next call is
	// visible. That call succeeds because A already holds the name "dummy" in Kernel.
	ASSERT_TRUE(OtherKernel.RegisterInterface(&B));
	EXPECT_TRUE(Kernel.ReregisterInterface(&B));
	EXPECT_EQ(B.Kernel(), &Kernel);
	EXPECT_EQ(Kernel.RequestInterface<CDummy>(), &A); // the stored pointer stays

	Log.Clear();
	EXPECT_FALSE(Kernel.ReregisterInterface("missing", &B));
	EXPECT_EQ(Log.Texts(), Lines{"kernel: ERROR: couldn't reregister interface 'missing'. interface doesn't exist"});
	EXPECT_EQ(Kernel.NumInterfaces(), 1);
}

// ---- engine -------------------------------------------------------------------

struct CNetworkHookCalls
{
	int m_Init = 0;
	int m_Open = 0;
	int m_Close = 0;
	bool m_SentOpen = false;
	bool m_RecvOpen = false;
};
// The hooks take no context argument, so their counts have to live in a global. Nothing resets it
// between tests.
CNetworkHookCalls g_HookCalls;

void HookInit() { g_HookCalls.m_Init++; }
void HookOpenLog(IOHANDLE Sent, IOHANDLE Recv)
{
	g_HookCalls.m_Open++;
	// Noted before the handles are closed, so a test can tell afterwards that both files were
	// really opened.
	g_HookCalls.m_SentOpen = Sent != nullptr;
	g_HookCalls.m_RecvOpen = Recv != nullptr;
	// The network layer owns the files from here on.
	if(Sent)
		file_close(Sent);
	if(Recv)
		file_close(Recv);
}
void HookCloseLog() { g_HookCalls.m_Close++; }

// The engine lives for the whole process (its worker never stops), so the
// test program makes exactly one, and keeps what it logged while being made.
Lines g_EngineConstructionLog;
// The hooks must be set before the constructor runs, since the init hook is expected to have fired
// once by then. The log is copied because every new CLogCapture clears the lines all captures
// share; for the same reason, call this before making a capture of your own.
CEngine *TheEngine()
{
	static CEngine *s_pEngine = [] {
		qvtest::CLogCapture Log;
		engine_set_network_hooks({HookInit, HookOpenLog, HookCloseLog});
		CEngine *pEngine = new CEngine;
		g_EngineConstructionLog = Log.Texts();
		return pEngine;
	}();
	return s_pEngine;
}

// Call it only after AddJob: a job that was never added also reports done. The status is read once
// more after the loop, so a job that finishes during the last sleep still counts.
bool WaitDone(const CJob &Job)
{
	// Generous bound so a stuck worker fails the test instead of hanging it.
	for(int i = 0; i < 10000 && Job.Status() != CJob::STATE_DONE; i++)
		thread_sleep(1);
	return Job.Status() == CJob::STATE_DONE;
}

TEST(Engine, ConstructionLogsPlatformAndStartsNetwork)
{
	TheEngine();
	const Lines &Texts = g_EngineConstructionLog;
	ASSERT_EQ(Texts.size(), 2u);
	// rfind at position 0 is a prefix test; the rest of the line depends on the machine.
	EXPECT_EQ(Texts[0].rfind("engine: running on unix-linux-", 0), 0u) << Texts[0];
	EXPECT_EQ(Texts[1], "engine: arch is little endian");
	EXPECT_EQ(g_HookCalls.m_Init, 1);
}

// Shared by the test thread and the worker, hence the atomics. m_Running counts the jobs inside
// the function now, m_MaxRunning keeps the highest such count, and m_Sequence hands out starting
// positions.
struct CBlockingJob
{
	std::atomic<bool> m_Release{false};
	std::atomic<int> m_Running{0};
	std::atomic<int> m_MaxRunning{0};
	std::atomic<int> m_Sequence{0};
};

struct COrderedJob
{
	CJob m_Job;
	CBlockingJob *m_pShared;
	int m_Index;
	// Stays -1 until the job has run. It is a plain int, so read it only after the job is done.
	int m_RanAs = -1;
};

int OrderedJobFunc(void *pData)
{
	COrderedJob *pJob = static_cast<COrderedJob *>(pData);
	CBlockingJob *pShared = pJob->m_pShared;
	const int Running = ++pShared->m_Running;
	int Max = pShared->m_MaxRunning;
	// Raises the maximum without losing a higher value stored by another thread. With Running 2
	// and Max 1 it tries to store 2; if the exchange fails, Max is reloaded and compared again.
	while(Running > Max && !pShared->m_MaxRunning.compare_exchange_weak(Max, Running))
	{
	}
	pJob->m_RanAs = pShared->m_Sequence++;
	// Only job 0 waits here. Its sequence number is already taken, so m_RanAs records the order of
	// starting, not of finishing.
	while(pJob->m_Index == 0 && !pShared->m_Release)
		thread_sleep(1);
	--pShared->m_Running;
	return 100 + pJob->m_Index;
}

TEST(Engine, JobsRunOneAtATimeInOrder)
{
	IEngine *pEngine = TheEngine();
	CJob Fresh;
	EXPECT_EQ(Fresh.Status(), CJob::STATE_DONE);

	CBlockingJob Shared;
	COrderedJob aJobs[5];
	for(int i = 0; i < 5; i++)
	{
		aJobs[i].m_pShared = &Shared;
		aJobs[i].m_Index = i;
	}
	EXPECT_EQ(pEngine->AddJob(&aJobs[0].m_Job, OrderedJobFunc, &aJobs[0]), 0);
	// The first job holds the worker until released.
	for(int i = 0; i < 10000 && aJobs[0].m_Job.Status() != CJob::STATE_RUNNING; i++)
		thread_sleep(1);
	// The other jobs are added only once job 0 occupies the single worker, so the PENDING checks
	// below cannot race with it.
	ASSERT_EQ(aJobs[0].m_Job.Status(), CJob::STATE_RUNNING);
	for(int i = 1; i < 5; i++)
		pEngine->AddJob(&aJobs[i].m_Job, OrderedJobFunc, &aJobs[i]);
	for(int i = 1; i < 5; i++)
		EXPECT_EQ(aJobs[i].m_Job.Status(), CJob::STATE_PENDING);

	Shared.m_Release = true;
	for(int i = 0; i < 5; i++)
	{
		ASSERT_TRUE(WaitDone(aJobs[i].m_Job));
		EXPECT_EQ(aJobs[i].m_Job.Result(), 100 + i);
		EXPECT_EQ(aJobs[i].m_RanAs, i);
	}
	EXPECT_EQ(Shared.m_MaxRunning, 1);
}

TEST(Engine, AddJobLogsInDebugMode)
{
	IEngine *pEngine = TheEngine();
	qvtest::CLogCapture Log;
	CJob Job;
	auto Nothing = [](void *) { return 7; };
	g_Config.m_Debug = 0;
	pEngine->AddJob(&Job, Nothing, nullptr);
	ASSERT_TRUE(WaitDone(Job));
	EXPECT_FALSE(Log.Contains("engine: job added"));
	g_Config.m_Debug = 1;
	// A record may be added again once its previous run is done. The check for silence had to come
	// first, because the capture keeps earlier lines.
	pEngine->AddJob(&Job, Nothing, nullptr);
	ASSERT_TRUE(WaitDone(Job));
	g_Config.m_Debug = 0;
	EXPECT_TRUE(Log.Contains("engine: job added"));
	EXPECT_EQ(Job.Result(), 7);
}

TEST(Engine, HostLookupFillsTheRecord)
{
	IEngine *pEngine = TheEngine();
	CHostLookup Lookup;
	pEngine->HostLookup(&Lookup, "127.0.0.1:8300", NET_TYPE_IPV4);
	// Name and type are checked before any wait, so HostLookup has to fill them itself; the
	// address is read only after the job is done.
	EXPECT_STREQ(Lookup.m_aHostname, "127.0.0.1:8300");
	EXPECT_EQ(Lookup.m_Nettype, NET_TYPE_IPV4);
	ASSERT_TRUE(WaitDone(Lookup.m_Job));
	EXPECT_EQ(Lookup.m_Job.Result(), 0);
	char aAddr[NET_ADDR_STRING_SIZE];
	net_addr_to_string(&Lookup.m_Addr, aAddr, sizeof(aAddr));
	EXPECT_STREQ(aAddr, "127.0.0.1:8300");

	// A text that cannot be split fails; the name is cut to 127 characters.
	CHostLookup Bad;
	// 201 characters with an opening bracket that is never closed.
	const std::string Long = "[" + std::string(200, 'h');
	pEngine->HostLookup(&Bad, Long.c_str(), NET_TYPE_ALL);
	EXPECT_EQ(std::string(Bad.m_aHostname), Long.substr(0, 127));
	ASSERT_TRUE(WaitDone(Bad.m_Job));
	EXPECT_NE(Bad.m_Job.Result(), 0);
}

TEST(Engine, DebugCommands)
{
	CEngine *pEngine = TheEngine();
	qvtest::CTempDir Dir;
	const char *apPaths[] = {Dir.Path().c_str()};
	std::unique_ptr<IStorage> pStorage(CreateStorageWithPaths("Quorvan", 1, apPaths));
	ASSERT_TRUE(pStorage);
	CConsole Console(CFGFLAG_SERVER);

	// Without a console or storage in the kernel nothing is registered.
	{
		// Storage is the missing piece here. This kernel dies with the block, so the engine must
		// be registered with the next one before Init runs again.
		CKernel Kernel;
		ASSERT_TRUE(Kernel.RegisterInterface(static_cast<IEngine *>(pEngine)));
		ASSERT_TRUE(Kernel.RegisterInterface(static_cast<IConsole *>(&Console)));
		pEngine->Init();
		EXPECT_EQ(Console.GetCommandInfo("dbg_dumpmem", CFGFLAG_SERVER, false), nullptr);
	}

	CKernel Kernel;
	ASSERT_TRUE(Kernel.RegisterInterface(static_cast<IEngine *>(pEngine)));
	ASSERT_TRUE(Kernel.RegisterInterface(static_cast<IConsole *>(&Console)));
	ASSERT_TRUE(Kernel.RegisterInterface(pStorage.get()));
	pEngine->Init();
	const IConsole::CCommandInfo *pDump = Console.GetCommandInfo("dbg_dumpmem", CFGFLAG_SERVER, false);
	const IConsole::CCommandInfo *pNet = Console.GetCommandInfo("dbg_lognetwork", CFGFLAG_CLIENT, false);
	ASSERT_NE(pDump, nullptr);
	ASSERT_NE(pNet, nullptr);
	EXPECT_STREQ(pDump->m_pHelp, "Dump the memory");
	EXPECT_STREQ(pNet->m_pHelp, "Log the network");

	// Adds 1 for each file name that starts with the prefix. The iterator throws if the folder
	// does not exist, so call it only after a command has written a dump.
	auto DumpFiles = [&](const std::string &Prefix) {
		int Count = 0;
		for(const auto &Entry : std::filesystem::directory_iterator(Dir / "dumps"))
			Count += Entry.path().filename().string().rfind(Prefix, 0) == 0;
		return Count;
	};

	Console.ExecuteLine("dbg_dumpmem");
	EXPECT_EQ(DumpFiles("memory_["), 1);

	// The command is a toggle: the first run adds one open, the second one close and no further
	// open.
	const CNetworkHookCalls Before = g_HookCalls;
	EXPECT_FALSE(pEngine->NetworkLogging());
	Console.ExecuteLine("dbg_lognetwork");
	EXPECT_TRUE(pEngine->NetworkLogging());
	EXPECT_EQ(g_HookCalls.m_Open, Before.m_Open + 1);
	EXPECT_TRUE(g_HookCalls.m_SentOpen);
	EXPECT_TRUE(g_HookCalls.m_RecvOpen);
	EXPECT_EQ(DumpFiles("network_sent_["), 1);
	EXPECT_EQ(DumpFiles("network_recv_["), 1);
	Console.ExecuteLine("dbg_lognetwork");
	EXPECT_FALSE(pEngine->NetworkLogging());
	EXPECT_EQ(g_HookCalls.m_Close, Before.m_Close + 1);
	EXPECT_EQ(g_HookCalls.m_Open, Before.m_Open + 1);
}

TEST(Engine, LogfileFollowsTheVariable)
{
	CEngine *pEngine = TheEngine();
	qvtest::CTempDir Dir;
	const std::string Path = Dir / "server.log";
	g_Config.m_Logfile[0] = 0;
	pEngine->InitLogfile();
	EXPECT_FALSE(std::filesystem::exists(Path));
	string_copy(g_Config.m_Logfile, Path.c_str(), sizeof(g_Config.m_Logfile));
	pEngine->InitLogfile();
	// The line must still reach the file with the variable empty, so the name matters only while
	// InitLogfile runs. The file is read back right after logging, so each line has to be written
	// through at once.
	g_Config.m_Logfile[0] = 0;
	log_msg("test", "into the file");
	EXPECT_NE(qvtest::ReadFile(Path).find("[test]: into the file\n"), std::string::npos);
}

} // namespace

/*
 * Sets up the log sinks, a job pool with one worker thread and two debug console commands. The
 * constructor calls the network init hook, so the hooks must be set before the engine is created;
 * Init comes later, because it needs the kernel to find the console and storage. Work passes from
 * AddJob into a linked list guarded by m_Lock, a semaphore wakes the worker, and the job's status
 * tells when its result can be read.
 */
#include "engine.h"

#include <base/net.h>

#include "config.h"

// The engine also runs without a network layer: each hook is tested for null before it is called.
static CEngineNetworkHooks s_NetworkHooks = {nullptr, nullptr, nullptr};

void engine_set_network_hooks(const CEngineNetworkHooks &Hooks) { s_NetworkHooks = Hooks; }

// Names of the build's operating-system family, platform and processor.
#if defined(_WIN32)
#define QV_FAMILY "windows"
#define QV_PLATFORM "win32"
#elif defined(__linux__)
#define QV_FAMILY "unix"
#define QV_PLATFORM "linux"
#elif defined(__APPLE__)
#define QV_FAMILY "unix"
#define QV_PLATFORM "macosx"
#else
#define QV_FAMILY "unix"
#define QV_PLATFORM "unknown"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define QV_ARCH "amd64"
#elif defined(__i386__) || defined(_M_IX86)
#define QV_ARCH "ia32"
#elif defined(__aarch64__)
#define QV_ARCH "arm64"
#elif defined(__arm__)
#define QV_ARCH "arm"
#else
#define QV_ARCH "unknown"
#endif

// ---- job pool -----------------------------------------------------------------

CJobPool::CJobPool()
{
	m_Lock = nullptr;
	m_Work = nullptr;
	m_pFirstJob = nullptr;
	m_pLastJob = nullptr;
	mem_zero(m_apThreads, sizeof(m_apThreads));
	m_NumThreads = 0;
}

void CJobPool::Init(int NumThreads)
{
	// The lock and the semaphore must exist before the first thread starts, since a worker uses
	// them at once. A further call keeps both and only adds threads.
	if(!m_Lock)
		m_Lock = lock_create();
	if(!m_Work)
		m_Work = semaphore_create();
	sys_assert(m_NumThreads + NumThreads <= MAX_THREADS, "too many job threads");
	for(int i = 0; i < NumThreads; i++)
		m_apThreads[m_NumThreads++] = thread_start(WorkerThread, this);
}

void CJobPool::WorkerThread(void *pUser)
{
	CJobPool *pPool = static_cast<CJobPool *>(pUser);
	for(;;)
	{
		// Sleeps until a job is queued: no wake-ups while there is nothing to do.
		semaphore_wait(pPool->m_Work);
		CJob *pJob = nullptr;

		// The lock covers just the unlinking. The job itself runs after the release, so others can
		// queue work during a long job.
		lock_acquire(pPool->m_Lock);
		if(pPool->m_pFirstJob)
		{
			// Jobs leave at the head and Add appends at the tail, so they start in the order they
			// were queued.
			pJob = pPool->m_pFirstJob;
			pPool->m_pFirstJob = pJob->m_pNext;
			// When the last job leaves, the tail must be cleared too, or the next Add would link
			// its job behind one that is no longer queued.
			if(pPool->m_pFirstJob)
				pPool->m_pFirstJob->m_pPrev = nullptr;
			else
				pPool->m_pLastJob = nullptr;
			pJob->m_pPrev = nullptr;
			pJob->m_pNext = nullptr;
		}
		lock_release(pPool->m_Lock);

		if(pJob)
		{
			pJob->m_Status.store(CJob::STATE_RUNNING, std::memory_order_relaxed);
			pJob->m_Result = pJob->m_pfnFunc(pJob->m_pFuncData);
			// Publishes the result and everything the job wrote.
			pJob->m_Status.store(CJob::STATE_DONE, std::memory_order_release);
		}
	}
}

// The pool keeps the pointers and copies nothing: pJob and pData must stay alive until the status
// is STATE_DONE, which is the worker's last access to the job. Adding a job again while it is
// still queued would reset its links and break the list.
int CJobPool::Add(CJob *pJob, CJob::JOBFUNC pfnFunc, void *pData)
{
	pJob->m_pPrev = nullptr;
	pJob->m_pNext = nullptr;
	// Relaxed order is enough here, because the lock below hands all these fields over to the
	// worker.
	pJob->m_Status.store(CJob::STATE_PENDING, std::memory_order_relaxed);
	pJob->m_Result = 0;
	pJob->m_pfnFunc = pfnFunc;
	pJob->m_pFuncData = pData;

	lock_acquire(m_Lock);
	pJob->m_pPrev = m_pLastJob;
	if(m_pLastJob)
		m_pLastJob->m_pNext = pJob;
	else
		m_pFirstJob = pJob;
	m_pLastJob = pJob;
	// The job is linked before the semaphore is signalled, so the worker woken by it finds the
	// job, and the lock is already free by then.
	lock_release(m_Lock);
	if(m_Work)
		semaphore_signal(m_Work);
	return 0;
}

// ---- engine -------------------------------------------------------------------

CEngine::CEngine()
{
	// The sinks come first so that the messages below reach them.
	log_to_stdout();
	log_to_debugger();

	log_msg("engine", "running on %s-%s-%s", QV_FAMILY, QV_PLATFORM, QV_ARCH);
	// The number 1 has its low byte first in memory on a little-endian machine, so the first byte
	// reads 1; on a big-endian one it reads 0.
	const unsigned Probe = 1;
	if(*reinterpret_cast<const unsigned char *>(&Probe) == 1)
		log_msg("engine", "arch is little endian");
	else
		log_msg("engine", "arch is big endian");

	net_startup();
	if(s_NetworkHooks.m_pfnInit)
		s_NetworkHooks.m_pfnInit();

	// With a single worker, jobs run one after another: a slow host lookup holds up whatever is
	// queued behind it.
	m_JobPool.Init(1);

	m_pConsole = nullptr;
	m_pStorage = nullptr;
	m_Logging = false;
}

// The worker thread keeps using the job pool: the engine lives until the
// process ends and is never destroyed in the server.
CEngine::~CEngine() = default;

void CEngine::Init()
{
	if(!Kernel())
		return;
	m_pConsole = Kernel()->RequestInterface<IConsole>();
	m_pStorage = Kernel()->RequestInterface<IStorage>();
	// Returning before the registration means the command handlers can rely on m_pStorage being
	// set.
	if(!m_pConsole || !m_pStorage)
		return;

	m_pConsole->Register("dbg_dumpmem", "", CFGFLAG_CLIENT | CFGFLAG_SERVER, Con_DbgDumpmem, this, "Dump the memory");
	m_pConsole->Register("dbg_lognetwork", "", CFGFLAG_CLIENT | CFGFLAG_SERVER, Con_DbgLognetwork, this, "Log the network");
}

void CEngine::InitLogfile()
{
	if(g_Config.m_Logfile[0])
		log_to_file(g_Config.m_Logfile);
}

// Runs on the worker thread. The resolver's return value becomes the job's m_Result, while the
// address goes straight into the lookup.
int CEngine::HostLookupThread(void *pUser)
{
	CHostLookup *pLookup = static_cast<CHostLookup *>(pUser);
	return net_resolve_host(pLookup->m_aHostname, &pLookup->m_Addr, pLookup->m_Nettype);
}

void CEngine::HostLookup(CHostLookup *pLookup, const char *pHostName, int Nettype)
{
	// The name is copied because the job runs later, when the caller's string may be gone. The
	// lookup holds both the job and its data, so it must outlive the job.
	string_copy(pLookup->m_aHostname, pHostName, sizeof(pLookup->m_aHostname));
	pLookup->m_Nettype = Nettype;
	AddJob(&pLookup->m_Job, HostLookupThread, pLookup);
}

int CEngine::AddJob(CJob *pJob, CJob::JOBFUNC pfnFunc, void *pData)
{
	if(g_Config.m_Debug)
		log_msg("engine", "job added");
	return m_JobPool.Add(pJob, pfnFunc, pData);
}

void CEngine::Con_DbgDumpmem(IConsole::IResult *pResult, void *pUserData)
{
	(void)pResult;
	CEngine *pEngine = static_cast<CEngine *>(pUserData);
	char aStamp[32];
	char aFilename[128];
	time_stamp_text(aStamp, sizeof(aStamp));
	string_format(aFilename, sizeof(aFilename), "dumps/memory_%s.txt", aStamp);
	mem_dump_tracked(pEngine->m_pStorage->OpenFile(aFilename, IOFLAG_WRITE, IStorage::TYPE_SAVE));
}

void CEngine::Con_DbgLognetwork(IConsole::IResult *pResult, void *pUserData)
{
	(void)pResult;
	CEngine *pEngine = static_cast<CEngine *>(pUserData);
	// The command is a toggle: a second call closes the log and leaves before any new files are
	// opened.
	if(pEngine->m_Logging)
	{
		if(s_NetworkHooks.m_pfnCloseLog)
			s_NetworkHooks.m_pfnCloseLog();
		pEngine->m_Logging = false;
		return;
	}

	char aStamp[32];
	char aFilename[128];
	// One stamp serves both names, so the sent and received files of a session can be matched.
	time_stamp_text(aStamp, sizeof(aStamp));
	string_format(aFilename, sizeof(aFilename), "dumps/network_sent_%s.txt", aStamp);
	IOHANDLE SentFile = pEngine->m_pStorage->OpenFile(aFilename, IOFLAG_WRITE, IStorage::TYPE_SAVE);
	string_format(aFilename, sizeof(aFilename), "dumps/network_recv_%s.txt", aStamp);
	IOHANDLE RecvFile = pEngine->m_pStorage->OpenFile(aFilename, IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(s_NetworkHooks.m_pfnOpenLog)
		s_NetworkHooks.m_pfnOpenLog(SentFile, RecvFile);
	else
	{
		// Without a network layer nobody takes the files.
		if(SentFile)
			file_close(SentFile);
		if(RecvFile)
			file_close(RecvFile);
	}
	pEngine->m_Logging = true;
}

IEngine *CreateEngine() { return new CEngine; }

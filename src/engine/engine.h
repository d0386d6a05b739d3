// Process-wide engine services: log sinks, debug commands and the job pool
// whose one worker thread runs slow host-name lookups.
#ifndef ENGINE_ENGINE_H
#define ENGINE_ENGINE_H

#include <atomic>

#include <base/net.h>
#include <base/system.h>

#include "kernel.h"

class CJobPool;

// One unit of work for the worker thread. The owner keeps the job alive and
// untouched from AddJob until Status() reads STATE_DONE, then reads Result().
class CJob
{
	friend class CJobPool;

	CJob *m_pPrev;
	CJob *m_pNext;

	// Written by the worker, polled by the main thread without the lock; the
	// worker publishes the result (and whatever the job wrote) before DONE.
	std::atomic<int> m_Status;
	int m_Result;

public:
	typedef int (*JOBFUNC)(void *pData);

	enum
	{
		STATE_PENDING = 0,
		STATE_RUNNING,
		STATE_DONE,
	};

	CJob() :
		m_pPrev(nullptr), m_pNext(nullptr), m_Status(STATE_DONE), m_Result(0), m_pfnFunc(nullptr), m_pFuncData(nullptr) {}
	CJob(const CJob &) = delete;
	CJob &operator=(const CJob &) = delete;

	int Status() const { return m_Status.load(std::memory_order_acquire); }
	int Result() const { return m_Result; }

private:
	JOBFUNC m_pfnFunc;
	void *m_pFuncData;
};

// The queue of jobs and its one worker thread.
class CJobPool
{
public:
	enum
	{
		MAX_THREADS = 1, // only host-name lookups run here; one at a time is enough
	};

private:
	LOCK m_Lock;
	SEMAPHORE m_Work; // one count per queued job; the worker sleeps on it
	CJob *m_pFirstJob;
	CJob *m_pLastJob;
	THREAD m_apThreads[MAX_THREADS];
	int m_NumThreads;

	static void WorkerThread(void *pUser);

public:
	CJobPool();
	CJobPool(const CJobPool &) = delete;
	CJobPool &operator=(const CJobPool &) = delete;

	// Starts the worker threads; they run until the process ends.
	void Init(int NumThreads);
	int Add(CJob *pJob, CJob::JOBFUNC pfnFunc, void *pData);
};

// A name lookup run on the worker. Read m_Addr only once m_Job reads done
// and its result is 0.
class CHostLookup
{
public:
	enum
	{
		MAX_HOSTNAME_LENGTH = 128, // host names of the master servers
	};

	CJob m_Job;
	char m_aHostname[MAX_HOSTNAME_LENGTH];
	int m_Nettype;
	NetAddr m_Addr;

	CHostLookup() :
		m_aHostname(), m_Nettype(0), m_Addr() {}
};

class IEngine : public IInterface
{
	QV_INTERFACE_NAME("engine")
public:
	virtual ~IEngine() {}

	// Requests the console and the storage and registers the debug commands.
	virtual void Init() = 0;
	// Adds the file log sink named by the logfile variable.
	virtual void InitLogfile() = 0;
	// Queues an asynchronous lookup of pHostName restricted to Nettype (the
	// NET_TYPE_IPV4/NET_TYPE_IPV6 bits); the outcome lands in pLookup.
	virtual void HostLookup(CHostLookup *pLookup, const char *pHostName, int Nettype) = 0;
	virtual int AddJob(CJob *pJob, CJob::JOBFUNC pfnFunc, void *pData) = 0;
};

// Installs the log sinks, logs the platform, starts the socket library and
// the job worker. The engine lives until the process ends.
IEngine *CreateEngine();

// The network layer's start and packet log, handed in by the entry point
// before the engine is created, so that the engine can start the packet layer
// and run "dbg_lognetwork" without depending on the transport. Unset hooks are
// skipped. Either log file may be null; the network layer reports each and
// owns the files from then on.
struct CEngineNetworkHooks
{
	void (*m_pfnInit)();
	void (*m_pfnOpenLog)(IOHANDLE SentFile, IOHANDLE RecvFile);
	void (*m_pfnCloseLog)();
};
void engine_set_network_hooks(const CEngineNetworkHooks &Hooks);

#endif

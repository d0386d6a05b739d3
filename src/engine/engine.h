// Process-wide engine services: log sinks, debug commands and the job pool
// whose one worker thread runs slow host-name lookups.
#ifndef ENGINE_ENGINE_H
#define ENGINE_ENGINE_H

#include <atomic>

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
	LOCK m_Lock;
	CJob *m_pFirstJob;
	CJob *m_pLastJob;

	static void WorkerThread(void *pUser);

public:
	CJobPool();
	CJobPool(const CJobPool &) = delete;
	CJobPool &operator=(const CJobPool &) = delete;

	// Starts the worker threads (the server uses one).
	void Init(int NumThreads);
	int Add(CJob *pJob, CJob::JOBFUNC pfnFunc, void *pData);
};

// A name lookup run on the worker; defined with the network address type.
class CHostLookup;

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

// Set by the network layer (e.g. from a static initialiser) so the engine can
// start its packet layer and the "dbg_lognetwork" packet log without
// depending on its internals. Unset hooks are skipped. Either log file may be
// null; the network layer reports each.
struct CEngineNetworkHooks
{
	void (*m_pfnInit)();
	void (*m_pfnOpenLog)(IOHANDLE SentFile, IOHANDLE RecvFile);
	void (*m_pfnCloseLog)();
};
void engine_set_network_hooks(const CEngineNetworkHooks &Hooks);

#endif

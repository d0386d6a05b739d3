// The engine object: log sinks, the job pool and the two debug commands.
#ifndef ENGINE_SHARED_ENGINE_H
#define ENGINE_SHARED_ENGINE_H

#include <engine/console.h>
#include <engine/engine.h>
#include <engine/storage.h>

class CEngine : public IEngine
{
public:
	CEngine();
	~CEngine() override;
	CEngine(const CEngine &) = delete;
	CEngine &operator=(const CEngine &) = delete;

	void Init() override;
	void InitLogfile() override;
	void HostLookup(CHostLookup *pLookup, const char *pHostName, int Nettype) override;
	int AddJob(CJob *pJob, CJob::JOBFUNC pfnFunc, void *pData) override;

	bool NetworkLogging() const { return m_Logging; }

private:
	CJobPool m_JobPool;
	// Both stay null until Init fetches them from the kernel; the engine doesn't delete them.
	IConsole *m_pConsole;
	IStorage *m_pStorage;
	// Flipped by each dbg_lognetwork call.
	bool m_Logging;

	// Static, since jobs and commands take plain function pointers: pUser is the lookup here,
	// pUserData the engine in both handlers.
	static int HostLookupThread(void *pUser);
	static void Con_DbgDumpmem(IConsole::IResult *pResult, void *pUserData);
	static void Con_DbgLognetwork(IConsole::IResult *pResult, void *pUserData);
};

#endif

// Accounts shared by several servers in PostgreSQL. One worker thread owns
// the connection and runs every query; the game thread only queues requests
// and takes replies, so it never waits for the database. Saves that cannot be
// written (the database is away) are kept, merged per account and retried;
// a shutdown waits a bounded time for them and spools what is left to a file
// the next start replays. A login takes a lease on the account row (this
// server's name and an expiry) that is renewed while the player stays.
#ifndef GAME_SERVER_BLOCKMODE_PG_ACCOUNT_STORE_H
#define GAME_SERVER_BLOCKMODE_PG_ACCOUNT_STORE_H

#include "account_store.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct CConfiguration;
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

class CPgAccountStore : public IAccountStore
{
public:
	enum
	{
		SCHEMA_VERSION = 1,
		// Requests waiting for the worker; saves beyond it are still taken.
		MAX_REQUESTS = 4096,
		// Replies go only to players waiting for one: at most two per player.
		MAX_REPLIES = 256,
		MAX_LOG_LINES = 64,
		LOG_LINE_SIZE = 256,
		RECONNECT_MS = 1000, // between connection attempts while it is away
	};

	struct CSettings
	{
		char m_aConnInfo[512] = "";
		char m_aNode[64] = ""; // this server's name in leases
		char m_aSpoolPath[256] = "";
		int m_LeaseSeconds = 60;
		int m_DelayMs = 0; // every query waits this long first (testing)
	};

	explicit CPgAccountStore(const CSettings &Settings);
	~CPgAccountStore() override;

	bool Submit(const CAccountRequest &Request) override;
	void Poll(FReply pfnReply, void *pUser) override;
	bool RanksItself() const override { return true; }
	void ListForRanking(FRankEntry pfnEntry, void *pUser) override;
	bool Exists(const char *pName) override;
	void Shutdown(int TimeoutMs) override;

	// Saves not yet written (queued or waiting for the database).
	int NumUnwritten();

private:
	CSettings m_Settings;

	// Shared between the threads, under m_Lock.
	std::mutex m_Lock;
	std::condition_variable m_Wake;
	CAccountRequest m_aRequests[MAX_REQUESTS];
	int m_FirstRequest = 0;
	int m_NumRequests = 0;
	std::vector<CAccountRequest> m_vOverflow; // saves that found the queue full
	CAccountReply m_aReplies[MAX_REPLIES];
	int m_FirstReply = 0;
	int m_NumReplies = 0;
	char m_aaLog[MAX_LOG_LINES][LOG_LINE_SIZE];
	int m_NumLog = 0;
	int m_NumLogDropped = 0;
	bool m_Stopping = false;
	int64_t m_StopDeadline = 0;
	int m_NumParked = 0; // copy of m_vParked.size() for the game thread

	// The worker's own.
	std::thread m_Worker;
	PGconn *m_pConn = nullptr;
	bool m_FirstConnect = true;
	int64_t m_NextConnect = 0;
	std::vector<CAccountRequest> m_vParked; // saves waiting for the database, one per account
	bool m_SpoolPending = false; // the spool was read and is not written to the database yet
	bool m_WarnedAway = false;

	void Run();
	void Log(const char *pFmt, ...);
	void PushReply(const CAccountReply &Reply);
	bool Connect();
	void Disconnect(const char *pWhy);
	bool Connected() const { return m_pConn != nullptr; }
	bool CheckConnection(PGresult *pResult);
	void Handle(const CAccountRequest &Request);
	void Park(const CAccountRequest &Save);
	void FlushParked();
	EAccountStatus WriteSave(const CAccountRequest &Save);
	EAccountStatus RunRank(const CAccountRequest &Request, CAccountReply *pReply);
	PGresult *Exec(const char *pSql, int NumParams, const char *const *ppValues, const int *pLengths, const int *pFormats);
};

// Creates the tables and index when missing and checks the schema version;
// false with the reason when the database cannot be used.
bool PgEnsureAccountSchema(PGconn *pConn, char *pError, int ErrorSize);

// The store sv_acc_db names, with this server's lease name and spool file;
// null when the setting is empty.
IAccountStore *CreatePgAccountStore(const CConfiguration &Config);

#endif

/*
 * Keeps accounts in PostgreSQL without making the game thread wait for queries. Submit queues a
 * request, the worker thread in Run takes it and Handle executes it, and the reply waits in a ring
 * until Poll hands it to the game. Saves that cannot be written are parked in memory and retried;
 * what is left at Shutdown goes to a spool file that the next constructor reads back. m_Lock
 * guards the queues, replies and log lines, while the connection and m_vParked belong to the
 * worker as long as it runs.
 */
#include "pg_account_store.h"

#include "account_spool.h"

#include <base/system.h>
#include <engine/shared/config.h>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {
// The schema of version 1. Every statement is fixed text; what players and
// records bring in goes through parameters only.
constexpr const char *SCHEMA_SQL =
	"BEGIN;"
	"SELECT pg_advisory_xact_lock(7270301);" // two servers starting at once create it once
	"CREATE TABLE IF NOT EXISTS qv_schema (version integer NOT NULL);"
	"CREATE TABLE IF NOT EXISTS qv_accounts ("
	" name text PRIMARY KEY,"
	" record bytea NOT NULL CHECK (length(record) = 160),"
	" score double precision NOT NULL DEFAULT 0,"
	" lease_owner text,"
	" lease_expires timestamptz);"
	"CREATE INDEX IF NOT EXISTS qv_accounts_score ON qv_accounts (score DESC);"
	"INSERT INTO qv_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM qv_schema);"
	"COMMIT;";

constexpr const char *SQL_VERSION = "SELECT max(version) FROM qv_schema";
constexpr const char *SQL_LOAD = "SELECT record FROM qv_accounts WHERE name = $1";
// The insert and the lease are one statement, so when two servers create the same name at once,
// one sees one affected row and the other sees zero. Handle turns that count into OK or EXISTS.
constexpr const char *SQL_CREATE =
	"INSERT INTO qv_accounts (name, record, score, lease_owner, lease_expires) "
	"VALUES ($1, $2, $3, $4, now() + make_interval(secs => $5::integer)) ON CONFLICT (name) DO NOTHING";
// A save never loses a record: it creates the row when it is missing. With
// $4 it also gives back this server's lease.
constexpr const char *SQL_SAVE =
	"INSERT INTO qv_accounts AS a (name, record, score) VALUES ($1, $2, $3) "
	"ON CONFLICT (name) DO UPDATE SET record = EXCLUDED.record, score = EXCLUDED.score, "
	"lease_owner = CASE WHEN $4::boolean AND a.lease_owner = $5 THEN NULL ELSE a.lease_owner END, "
	"lease_expires = CASE WHEN $4::boolean AND a.lease_owner = $5 THEN NULL ELSE a.lease_expires END";
// Free, already ours, or left behind by a server that stopped renewing it.
constexpr const char *SQL_ACQUIRE =
	"UPDATE qv_accounts SET lease_owner = $2, lease_expires = now() + make_interval(secs => $3::integer) "
	"WHERE name = $1 AND (lease_owner IS NULL OR lease_owner = $2 OR lease_expires < now())";
// The owner condition keeps a late release from clearing a lease that another server has taken
// over since.
constexpr const char *SQL_RELEASE = "UPDATE qv_accounts SET lease_owner = NULL, lease_expires = NULL WHERE name = $1 AND lease_owner = $2";
// After a restart this server holds nobody: leases under its name are left
// over from a run that died.
constexpr const char *SQL_RELEASE_ALL = "UPDATE qv_accounts SET lease_owner = NULL, lease_expires = NULL WHERE lease_owner = $1";
constexpr const char *SQL_COUNT = "SELECT count(*) FROM qv_accounts";
// Accounts whose integer part is above trunc(s): score >= trunc(s) + 1 for
// s >= 0, score > trunc(s) below; both use the score index.
constexpr const char *SQL_ABOVE_OR_EQUAL = "SELECT count(*) FROM qv_accounts WHERE score >= $1";
constexpr const char *SQL_ABOVE = "SELECT count(*) FROM qv_accounts WHERE score > $1";
// Equal scores are ordered by name, so tied accounts do not swap places between two calls.
constexpr const char *SQL_TOP = "SELECT name, score FROM qv_accounts ORDER BY score DESC, name LIMIT 5";
constexpr const char *SQL_EXISTS = "SELECT 1 FROM qv_accounts WHERE name = $1";
constexpr const char *SQL_LIST = "SELECT name, score FROM qv_accounts";

// A steady clock does not jump when the system time is changed, so deadlines and retry times stay
// correct. Its values only mean something relative to each other; lease expiry uses the database's
// now() instead.
int64_t NowMs()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A score the index can order: NaN from a damaged record ranks as 0.
double IndexScore(double Score) { return Score == Score ? Score : 0.0; }

// The score column is a copy of a value inside the record. Both CREATE and the saves derive it
// here from the bytes they write, which keeps the column and the record in step. The empty name
// does not matter, since the account is only used to decode.
double RecordScore(const unsigned char *pRecord)
{
	CAccount Account("");
	Account.Decode(pRecord);
	return IndexScore(Account.Score());
}
} // namespace

// Creates the tables if needed and checks their version. pError is written only when the result is
// false. The connection stays the caller's, who has to close it after a failure.
bool PgEnsureAccountSchema(PGconn *pConn, char *pError, int ErrorSize)
{
	// Without this, libpq would print the server's "already exists, skipping" notices to stderr on
	// each connect.
	PQsetNoticeProcessor(pConn, [](void *, const char *) {}, nullptr);
	PGresult *pResult = PQexec(pConn, SCHEMA_SQL);
	// PQexec stops at the first statement that fails and returns that result, so this one check
	// covers the whole script. A failure can leave the transaction open; Connect then closes the
	// connection, which ends it.
	const bool SchemaOk = PQresultStatus(pResult) == PGRES_COMMAND_OK;
	if(!SchemaOk)
		string_format(pError, ErrorSize, "cannot create the account schema: %s", PQresultErrorMessage(pResult));
	PQclear(pResult);
	if(!SchemaOk)
		return false;
	pResult = PQexec(pConn, SQL_VERSION);
	const int Version = PQresultStatus(pResult) == PGRES_TUPLES_OK && PQntuples(pResult) == 1 ? atoi(PQgetvalue(pResult, 0, 0)) : -1;
	PQclear(pResult);
	// A later version may be migrated forward by its own server; this one
	// must not write rows it does not understand.
	if(Version != CPgAccountStore::SCHEMA_VERSION)
	{
		string_format(pError, ErrorSize, "account database has schema version %d, this server knows version %d only", Version, (int)CPgAccountStore::SCHEMA_VERSION);
		return false;
	}
	return true;
}

CPgAccountStore::CPgAccountStore(const CSettings &Settings) :
	m_Settings(Settings)
{
	std::vector<CAccountRequest> vSpooled;
	if(m_Settings.m_aSpoolPath[0])
	{
		if(!ReadAccountSpool(m_Settings.m_aSpoolPath, &vSpooled))
			Log("spool file '%s' is damaged; the whole saves before the damage are replayed", m_Settings.m_aSpoolPath);
		if(!vSpooled.empty())
		{
			Log("replaying %d saves from the spool file '%s'", (int)vSpooled.size(), m_Settings.m_aSpoolPath);
			for(const CAccountRequest &Save : vSpooled)
				Park(Save);
			// The spool file is left in place until FlushParked has emptied the list, so a crash
			// before that replays the same saves again. Replaying is harmless because a save
			// overwrites the whole record.
			m_SpoolPending = true;
		}
	}
	m_NumParked = (int)m_vParked.size();
	// The thread starts last because Run uses the members set above, and m_vParked may be filled
	// without the lock only while no worker exists.
	m_Worker = std::thread([this]() { Run(); });
}

CPgAccountStore::~CPgAccountStore()
{
	// A timeout of 0 makes the deadline pass at once: queued saves go to the spool rather than to
	// the database. After an explicit Shutdown the worker is no longer joinable and this call
	// returns immediately.
	Shutdown(0);
}

// Takes m_Lock, which is not recursive, so a caller must not hold it. The line is formatted before
// locking to keep the lock short, and is cut at LOG_LINE_SIZE. Once the buffer is full, lines are
// only counted, and Poll reports that number.
void CPgAccountStore::Log(const char *pFmt, ...)
{
	char aLine[LOG_LINE_SIZE];
	va_list Args;
	va_start(Args, pFmt);
	vsnprintf(aLine, sizeof(aLine), pFmt, Args);
	va_end(Args);
	// The log is written by the game thread: lines wait for its next Poll.
	std::lock_guard<std::mutex> Guard(m_Lock);
	if(m_NumLog >= MAX_LOG_LINES)
	{
		m_NumLogDropped++;
		return;
	}
	string_copy(m_aaLog[m_NumLog++], aLine, LOG_LINE_SIZE);
}

// False means the request was not taken and no reply will come: the store is stopping, or the ring
// is full and the request is not a SAVE.
bool CPgAccountStore::Submit(const CAccountRequest &Request)
{
	{
		std::lock_guard<std::mutex> Guard(m_Lock);
		if(m_Stopping)
			return false;
		if(m_NumRequests >= MAX_REQUESTS)
		{
			if(Request.m_Op != EAccountOp::SAVE)
				return false;
			// A save is never refused: nothing a player earned is dropped.
			m_vOverflow.push_back(Request);
		}
		else
		{
			// The ring wraps: with m_FirstRequest at MAX_REQUESTS - 1 and two requests waiting,
			// the next one goes to slot 1.
			m_aRequests[(m_FirstRequest + m_NumRequests) % MAX_REQUESTS] = Request;
			m_NumRequests++;
		}
	}
	m_Wake.notify_one();
	return true;
}

void CPgAccountStore::PushReply(const CAccountReply &Reply)
{
	// A negative client ID marks a request nobody waits for.
	if(Reply.m_ClientID < 0)
		return;
	std::lock_guard<std::mutex> Guard(m_Lock);
	// Bounded by the players that can wait; a full ring would mean a game
	// that stopped polling, whose players are gone anyway.
	if(m_NumReplies >= MAX_REPLIES)
		return;
	m_aReplies[(m_FirstReply + m_NumReplies) % MAX_REPLIES] = Reply;
	m_NumReplies++;
}

// Must be called regularly by the game thread, as it is the way out for both replies and log
// lines. The lines are copied under the lock and printed after it, so slow log output does not
// hold up the worker. Replies that arrive during the loop are delivered in the same call. A null
// callback discards the replies, which Shutdown uses.
void CPgAccountStore::Poll(FReply pfnReply, void *pUser)
{
	char aaLog[MAX_LOG_LINES][LOG_LINE_SIZE];
	int NumLog;
	int Dropped;
	{
		std::lock_guard<std::mutex> Guard(m_Lock);
		NumLog = m_NumLog;
		for(int i = 0; i < NumLog; i++)
			string_copy(aaLog[i], m_aaLog[i], LOG_LINE_SIZE);
		m_NumLog = 0;
		Dropped = m_NumLogDropped;
		m_NumLogDropped = 0;
	}
	for(int i = 0; i < NumLog; i++)
		log_msg("accdb", "%s", aaLog[i]);
	if(Dropped)
		log_msg("accdb", "%d further lines dropped", Dropped);
	// The callback may submit the next step of a command: it runs without the lock.
	while(true)
	{
		CAccountReply Reply;
		{
			std::lock_guard<std::mutex> Guard(m_Lock);
			if(m_NumReplies == 0)
				break;
			Reply = m_aReplies[m_FirstReply];
			m_FirstReply = (m_FirstReply + 1) % MAX_REPLIES;
			m_NumReplies--;
		}
		if(pfnReply)
			pfnReply(Reply, pUser);
	}
}

int CPgAccountStore::NumUnwritten()
{
	std::lock_guard<std::mutex> Guard(m_Lock);
	// m_vParked itself may be changing in the worker, so the count comes from m_NumParked, which
	// Run refreshes under the lock on each pass.
	int Num = m_NumParked + (int)m_vOverflow.size();
	for(int i = 0; i < m_NumRequests; i++)
	{
		const EAccountOp Op = m_aRequests[(m_FirstRequest + i) % MAX_REQUESTS].m_Op;
		Num += Op == EAccountOp::SAVE;
	}
	return Num;
}

// Gives the worker up to TimeoutMs to write what is queued or parked, then stores the rest in the
// spool. The deadline is checked between requests, so the join also waits for a database call
// already in progress.
void CPgAccountStore::Shutdown(int TimeoutMs)
{
	if(!m_Worker.joinable())
		return;
	{
		std::lock_guard<std::mutex> Guard(m_Lock);
		m_Stopping = true;
		m_StopDeadline = NowMs() + TimeoutMs;
	}
	m_Wake.notify_one();
	m_Worker.join();
	// Prints the worker's last log lines and drops the remaining replies.
	Poll(nullptr, nullptr);

	// What the database did not take goes to the spool, in the order it came.
	std::vector<CAccountRequest> vLeft = m_vParked;
	// After the join no other thread touches these members, so they are read without the lock.
	// Only SAVE is carried over; other queued operations are dropped.
	for(int i = 0; i < m_NumRequests; i++)
	{
		const CAccountRequest &Request = m_aRequests[(m_FirstRequest + i) % MAX_REQUESTS];
		if(Request.m_Op == EAccountOp::SAVE)
			vLeft.push_back(Request);
	}
	vLeft.insert(vLeft.end(), m_vOverflow.begin(), m_vOverflow.end());
	m_NumRequests = 0;
	m_vOverflow.clear();
	m_vParked.clear();
	if(!vLeft.empty() || m_SpoolPending)
	{
		if(!m_Settings.m_aSpoolPath[0])
			log_msg("accdb", "%d saves could not be written and no spool file is set: they are lost", (int)vLeft.size());
		else if(WriteAccountSpool(m_Settings.m_aSpoolPath, vLeft))
			log_msg("accdb", "%d saves could not be written in time; kept in '%s' for the next start", (int)vLeft.size(), m_Settings.m_aSpoolPath);
		else
			log_msg("accdb", "%d saves could not be written, nor the spool file '%s'", (int)vLeft.size(), m_Settings.m_aSpoolPath);
	}
	if(m_pConn)
	{
		PQfinish(m_pConn);
		m_pConn = nullptr;
	}
}

// ---- the worker --------------------------------------------------------------------

void CPgAccountStore::Run()
{
	// Each pass takes at most one request, reconnects if it is time, retries the parked saves and
	// then handles the request. The lock is held only while taking the request, never during a
	// database call, so Submit and Poll do not wait for the network.
	while(true)
	{
		CAccountRequest Request;
		bool Have = false;
		{
			std::unique_lock<std::mutex> Guard(m_Lock);
			m_NumParked = (int)m_vParked.size();
			if(m_NumRequests == 0 && m_vOverflow.empty())
			{
				// With nothing queued, stopping is immediate if no save is parked; otherwise the
				// passes go on until the deadline to give those saves more attempts.
				if(m_Stopping && (m_vParked.empty() || NowMs() >= m_StopDeadline))
					break;
				// The timeout makes the loop run without new requests, which is what drives
				// reconnects and retries: every 100 ms while saves are parked, else once a second.
				m_Wake.wait_for(Guard, std::chrono::milliseconds(m_vParked.empty() ? 1000 : 100));
			}
			// Also stops when the queue is not empty. It comes before a request is taken out, so
			// what remains stays in the queue for Shutdown to collect.
			if(m_Stopping && NowMs() >= m_StopDeadline)
				break;
			if(m_NumRequests > 0)
			{
				Request = m_aRequests[m_FirstRequest];
				m_FirstRequest = (m_FirstRequest + 1) % MAX_REQUESTS;
				m_NumRequests--;
				Have = true;
			}
			else if(!m_vOverflow.empty())
			{
				Request = m_vOverflow.front();
				m_vOverflow.erase(m_vOverflow.begin());
				Have = true;
			}
		}
		if(!Connected() && NowMs() >= m_NextConnect)
			Connect();
		// Parked saves go before the request just taken, so that after a successful flush a LOAD
		// of the same account reads its latest record and not the row from before the outage.
		if(Connected() && !m_vParked.empty())
			FlushParked();
		if(Have)
			Handle(Request);
	}
	std::lock_guard<std::mutex> Guard(m_Lock);
	m_NumParked = (int)m_vParked.size();
}

// Blocks until libpq succeeds or gives up, so it must stay on the worker. An outage is logged
// once: m_WarnedAway silences further failures until a connection has succeeded.
bool CPgAccountStore::Connect()
{
	m_NextConnect = NowMs() + RECONNECT_MS;
	PGconn *pConn = PQconnectdb(m_Settings.m_aConnInfo);
	if(PQstatus(pConn) != CONNECTION_OK)
	{
		// libpq's message names host, user and reason, never the password.
		if(!m_WarnedAway)
		{
			char aError[200];
			string_copy(aError, PQerrorMessage(pConn), sizeof(aError));
			for(char *p = aError; *p; p++)
				if(*p == '\n')
					*p = ' ';
			Log("cannot reach the account database (%s); retrying every %d ms", aError, (int)RECONNECT_MS);
			m_WarnedAway = true;
		}
		// libpq returns an object even for a failed attempt, and it has to be freed with PQfinish.
		PQfinish(pConn);
		return false;
	}
	m_pConn = pConn;
	char aError[256];
	if(!PgEnsureAccountSchema(m_pConn, aError, sizeof(aError)))
	{
		Log("%s; accounts stay unavailable", aError);
		Disconnect(nullptr);
		return false;
	}
	// Only the first connection clears the leases under this node name. After a later reconnect
	// they may belong to players who are still logged in here, and clearing them would let another
	// server take those accounts.
	if(m_FirstConnect)
	{
		const char *apValues[] = {m_Settings.m_aNode};
		PQclear(Exec(SQL_RELEASE_ALL, 1, apValues, nullptr, nullptr));
		m_FirstConnect = false;
	}
	Log("connected to the account database (host %s, port %s, database %s) as '%s'", PQhost(m_pConn), PQport(m_pConn), PQdb(m_pConn), m_Settings.m_aNode);
	m_WarnedAway = false;
	return Connected();
}

// Closes the connection and delays the next attempt by RECONNECT_MS. A null pWhy closes it
// silently, for a caller that has already logged the reason.
void CPgAccountStore::Disconnect(const char *pWhy)
{
	if(pWhy)
		Log("lost the account database (%s); saves are kept and retried", pWhy);
	if(m_pConn)
		PQfinish(m_pConn);
	m_pConn = nullptr;
	m_NextConnect = NowMs() + RECONNECT_MS;
}

// Runs one parameterized statement; the caller must PQclear the result. The final 0 asks for
// results as text, which is why callers parse them with atoi and strtod. m_DelayMs slows each
// query down on the worker, not on the game thread.
PGresult *CPgAccountStore::Exec(const char *pSql, int NumParams, const char *const *ppValues, const int *pLengths, const int *pFormats)
{
	if(m_Settings.m_DelayMs > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(m_Settings.m_DelayMs));
	return PQexecParams(m_pConn, pSql, NumParams, nullptr, ppValues, pLengths, pFormats, 0);
}

// Tells a failed query from a lost connection. In the second case it closes the connection, so a
// caller must check Connected() before using m_pConn again. The result stays valid after that and
// is still the caller's to clear.
bool CPgAccountStore::CheckConnection(PGresult *pResult)
{
	const ExecStatusType Status = PQresultStatus(pResult);
	if(Status == PGRES_COMMAND_OK || Status == PGRES_TUPLES_OK)
		return true;
	if(PQstatus(m_pConn) != CONNECTION_OK)
	{
		char aError[200];
		string_copy(aError, PQerrorMessage(m_pConn), sizeof(aError));
		for(char *p = aError; *p; p++)
			if(*p == '\n')
				*p = ' ';
		Disconnect(aError);
	}
	else
		Log("query failed: %s", PQresultErrorMessage(pResult));
	return false;
}

// Holds at most one save per account name, replacing an older one in place. The client ID is
// removed because Handle answers the player itself; the later write by FlushParked sends no reply.
void CPgAccountStore::Park(const CAccountRequest &Save)
{
	// Only the newest record of an account matters; a lease given back
	// earlier stays given back.
	for(CAccountRequest &Parked : m_vParked)
	{
		if(string_compare(Parked.m_aName, Save.m_aName) == 0)
		{
			const bool Release = Parked.m_Release || Save.m_Release;
			Parked = Save;
			Parked.m_Op = EAccountOp::SAVE;
			Parked.m_Release = Release;
			Parked.m_ClientID = -1;
			return;
		}
	}
	m_vParked.push_back(Save);
	m_vParked.back().m_Op = EAccountOp::SAVE;
	m_vParked.back().m_ClientID = -1;
}

// Writes from the front and erases an entry only after it has landed. The first failure ends the
// attempt and leaves the rest for a later pass: if the second of three fails, the log says 1 of 3
// and two stay parked.
void CPgAccountStore::FlushParked()
{
	const int Num = (int)m_vParked.size();
	int Written = 0;
	while(!m_vParked.empty() && Connected())
	{
		if(WriteSave(m_vParked.front()) != EAccountStatus::OK)
			break;
		m_vParked.erase(m_vParked.begin());
		Written++;
	}
	if(Written)
		Log("wrote %d of %d kept saves", Written, Num);
	if(m_vParked.empty() && m_SpoolPending)
	{
		m_SpoolPending = false;
		file_remove(m_Settings.m_aSpoolPath);
	}
}

EAccountStatus CPgAccountStore::WriteSave(const CAccountRequest &Save)
{
	if(!Connected())
		return EAccountStatus::UNAVAILABLE;
	char aScore[64];
	// 17 significant digits are enough to read back exactly the same double, so the indexed score
	// equals the one in the record.
	string_format(aScore, sizeof(aScore), "%.17g", RecordScore(Save.m_aRecord));
	const char *apValues[] = {Save.m_aName, (const char *)Save.m_aRecord, aScore, Save.m_Release ? "t" : "f", m_Settings.m_aNode};
	const int aLengths[] = {0, CAccount::FILE_SIZE, 0, 0, 0};
	// Format 1 sends the record as raw bytes, which may contain zeros and therefore needs its
	// length. The text parameters end at their zero byte and their lengths are ignored.
	const int aFormats[] = {0, 1, 0, 0, 0};
	PGresult *pResult = Exec(SQL_SAVE, 5, apValues, aLengths, aFormats);
	const bool Ok = CheckConnection(pResult);
	PQclear(pResult);
	if(Ok)
		return EAccountStatus::OK;
	return Connected() ? EAccountStatus::FAILED : EAccountStatus::UNAVAILABLE;
}

// Fills in the account count, the number of accounts ahead and the top list. The three queries run
// separately, so a save from another server may fall between them. Each result is cleared here, on
// failure too.
EAccountStatus CPgAccountStore::RunRank(const CAccountRequest &Request, CAccountReply *pReply)
{
	PGresult *pResult = Exec(SQL_COUNT, 0, nullptr, nullptr, nullptr);
	if(!CheckConnection(pResult))
	{
		PQclear(pResult);
		return Connected() ? EAccountStatus::FAILED : EAccountStatus::UNAVAILABLE;
	}
	pReply->m_Count = atoi(PQgetvalue(pResult, 0, 0));
	PQclear(pResult);

	const double Whole = std::trunc(IndexScore(Request.m_Score));
	char aBound[64];
	// For a score of 12.7 the bound is 13 and the query counts score >= 13; for -2.5 it is -2 and
	// counts score > -2. Accounts with the same integer part are not counted, so they share a
	// position, and the leader gets 0.
	string_format(aBound, sizeof(aBound), "%.17g", Whole >= 0 ? Whole + 1 : Whole);
	const char *apValues[] = {aBound};
	pResult = Exec(Whole >= 0 ? SQL_ABOVE_OR_EQUAL : SQL_ABOVE, 1, apValues, nullptr, nullptr);
	if(!CheckConnection(pResult))
	{
		PQclear(pResult);
		return Connected() ? EAccountStatus::FAILED : EAccountStatus::UNAVAILABLE;
	}
	pReply->m_Position = atoi(PQgetvalue(pResult, 0, 0));
	PQclear(pResult);

	pResult = Exec(SQL_TOP, 0, nullptr, nullptr, nullptr);
	if(!CheckConnection(pResult))
	{
		PQclear(pResult);
		return Connected() ? EAccountStatus::FAILED : EAccountStatus::UNAVAILABLE;
	}
	pReply->m_NumTop = std::min(PQntuples(pResult), (int)ACCOUNT_TOP_COUNT);
	for(int i = 0; i < pReply->m_NumTop; i++)
	{
		string_copy(pReply->m_aaTopNames[i], PQgetvalue(pResult, i, 0), sizeof(pReply->m_aaTopNames[i]));
		pReply->m_aTopScores[i] = strtod(PQgetvalue(pResult, i, 1), nullptr);
	}
	PQclear(pResult);
	pReply->m_Score = Request.m_Score;
	return EAccountStatus::OK;
}

void CPgAccountStore::Handle(const CAccountRequest &Request)
{
	CAccountReply Reply;
	Reply.m_Op = Request.m_Op;
	Reply.m_ClientID = Request.m_ClientID;
	Reply.m_Ticket = Request.m_Ticket;
	string_copy(Reply.m_aName, Request.m_aName, sizeof(Reply.m_aName));
	// UNAVAILABLE is the starting value, so each early exit below reports a failure unless a case
	// has set something else.
	Reply.m_Status = EAccountStatus::UNAVAILABLE;

	if(Request.m_Op == EAccountOp::SAVE)
	{
		// Kept until it lands, whatever the database does meanwhile.
		Reply.m_Status = WriteSave(Request);
		if(Reply.m_Status != EAccountStatus::OK)
		{
			// The player is told UNAVAILABLE even when the query itself failed, since in both
			// cases the save is parked and will be tried again.
			Park(Request);
			Reply.m_Status = EAccountStatus::UNAVAILABLE;
		}
		return PushReply(Reply);
	}
	if(Request.m_Op == EAccountOp::RELEASE && !Connected())
	{
		// A kept save of the account carries the release; otherwise the
		// lease runs out by itself.
		for(CAccountRequest &Parked : m_vParked)
			if(string_compare(Parked.m_aName, Request.m_aName) == 0)
				Parked.m_Release = true;
		return;
	}
	if(!Connected())
		return PushReply(Reply);

	char aLease[16];
	string_format(aLease, sizeof(aLease), "%d", m_Settings.m_LeaseSeconds);
	PGresult *pResult = nullptr;
	switch(Request.m_Op)
	{
	case EAccountOp::LOAD:
	{
		const char *apValues[] = {Request.m_aName};
		pResult = Exec(SQL_LOAD, 1, apValues, nullptr, nullptr);
		if(!CheckConnection(pResult))
			break;
		if(PQntuples(pResult) != 1)
		{
			Reply.m_Status = EAccountStatus::NOT_FOUND;
			break;
		}
		size_t Length = 0;
		// Results come as text, so the bytea arrives escaped and must be decoded into a buffer
		// that PQfreemem releases.
		unsigned char *pRecord = PQunescapeBytea((const unsigned char *)PQgetvalue(pResult, 0, 0), &Length);
		if(pRecord && Length == CAccount::FILE_SIZE)
		{
			mem_copy(Reply.m_aRecord, pRecord, CAccount::FILE_SIZE);
			Reply.m_Status = EAccountStatus::OK;
		}
		else
			Reply.m_Status = EAccountStatus::NOT_FOUND;
		PQfreemem(pRecord);
		break;
	}
	case EAccountOp::CREATE:
	{
		char aScore[64];
		string_format(aScore, sizeof(aScore), "%.17g", RecordScore(Request.m_aRecord));
		const char *apValues[] = {Request.m_aName, (const char *)Request.m_aRecord, aScore, m_Settings.m_aNode, aLease};
		const int aLengths[] = {0, CAccount::FILE_SIZE, 0, 0, 0};
		const int aFormats[] = {0, 1, 0, 0, 0};
		pResult = Exec(SQL_CREATE, 5, apValues, aLengths, aFormats);
		if(!CheckConnection(pResult))
			break;
		Reply.m_Status = atoi(PQcmdTuples(pResult)) == 1 ? EAccountStatus::OK : EAccountStatus::EXISTS;
		break;
	}
	case EAccountOp::SAVE_ONCE:
		// Unlike SAVE, a failure here is only reported and the record is not parked. WriteSave
		// clears its own result, so pResult stays null.
		Reply.m_Status = WriteSave(Request);
		break;
	case EAccountOp::ACQUIRE:
	case EAccountOp::RENEW:
	{
		// Acquiring and renewing are the same update, because it also matches a lease this server
		// already holds. With 60 lease seconds, each success moves the expiry to 60 seconds from
		// now; without a renewal by then, another server may take the account.
		const char *apValues[] = {Request.m_aName, m_Settings.m_aNode, aLease};
		pResult = Exec(SQL_ACQUIRE, 3, apValues, nullptr, nullptr);
		if(!CheckConnection(pResult))
			break;
		Reply.m_Status = atoi(PQcmdTuples(pResult)) == 1 ? EAccountStatus::OK : EAccountStatus::IN_USE;
		if(Request.m_Op == EAccountOp::RENEW && Reply.m_Status != EAccountStatus::OK)
			Log("the lease of '%s' was taken by another server while it was away", Request.m_aName);
		break;
	}
	case EAccountOp::RELEASE:
	{
		const char *apValues[] = {Request.m_aName, m_Settings.m_aNode};
		pResult = Exec(SQL_RELEASE, 2, apValues, nullptr, nullptr);
		if(CheckConnection(pResult))
			Reply.m_Status = EAccountStatus::OK;
		break;
	}
	case EAccountOp::RANK:
		Reply.m_Status = RunRank(Request, &Reply);
		break;
	case EAccountOp::SAVE:
		break;
	}
	if(pResult)
		PQclear(pResult);
	// A case that stopped at a failed query still has UNAVAILABLE here. If the connection
	// survived, the statement was at fault, and the reply says FAILED instead.
	if(Reply.m_Status == EAccountStatus::UNAVAILABLE && Connected())
		Reply.m_Status = EAccountStatus::FAILED;
	PushReply(Reply);
}

// ---- blocking helpers for tools and checks -----------------------------------------

bool CPgAccountStore::Exists(const char *pName)
{
	// A connection of its own is used because a PGconn must not be used by two threads at once and
	// m_pConn belongs to the worker. The caller blocks meanwhile, and an unreachable database also
	// gives false.
	PGconn *pConn = PQconnectdb(m_Settings.m_aConnInfo);
	bool Found = false;
	if(PQstatus(pConn) == CONNECTION_OK)
	{
		const char *apValues[] = {pName};
		PGresult *pResult = PQexecParams(pConn, SQL_EXISTS, 1, nullptr, apValues, nullptr, nullptr, 0);
		Found = PQresultStatus(pResult) == PGRES_TUPLES_OK && PQntuples(pResult) == 1;
		PQclear(pResult);
	}
	PQfinish(pConn);
	return Found;
}

// Calls pfnEntry on the calling thread for each account, in no particular order, and not at all if
// the database cannot be reached. The name points into the query result and is gone after PQclear,
// so the callback must copy it to keep it.
void CPgAccountStore::ListForRanking(FRankEntry pfnEntry, void *pUser)
{
	PGconn *pConn = PQconnectdb(m_Settings.m_aConnInfo);
	if(PQstatus(pConn) == CONNECTION_OK)
	{
		PGresult *pResult = PQexec(pConn, SQL_LIST);
		if(PQresultStatus(pResult) == PGRES_TUPLES_OK)
			for(int i = 0; i < PQntuples(pResult); i++)
				pfnEntry(PQgetvalue(pResult, i, 0), strtod(PQgetvalue(pResult, i, 1), nullptr), pUser);
		PQclear(pResult);
	}
	PQfinish(pConn);
}

// Returns null when no database is configured. Otherwise the caller owns the new store, whose
// worker is already running.
IAccountStore *CreatePgAccountStore(const CConfiguration &Config)
{
	if(!Config.m_SvAccDb[0])
		return nullptr;
	CPgAccountStore::CSettings Settings;
	string_copy(Settings.m_aConnInfo, Config.m_SvAccDb, sizeof(Settings.m_aConnInfo));
	// The node name identifies this server as lease owner. It must differ between servers sharing
	// a database, since the first connect releases all leases under it, and stay the same over
	// restarts so that leftovers are found. Without a setting, host "alpha" on port 8303 becomes
	// "alpha:8303".
	if(Config.m_SvAccDbNode[0])
		string_copy(Settings.m_aNode, Config.m_SvAccDbNode, sizeof(Settings.m_aNode));
	else
	{
		char aHost[48] = "";
		if(gethostname(aHost, sizeof(aHost) - 1) != 0)
			string_copy(aHost, "server", sizeof(aHost));
		aHost[sizeof(aHost) - 1] = 0;
		string_format(Settings.m_aNode, sizeof(Settings.m_aNode), "%s:%d", aHost, Config.m_SvPort);
	}
	string_copy(Settings.m_aSpoolPath, Config.m_SvAccDbSpool, sizeof(Settings.m_aSpoolPath));
	Settings.m_LeaseSeconds = Config.m_SvAccLeaseTime;
	Settings.m_DelayMs = Config.m_DbgAccDbDelay;
	return new CPgAccountStore(Settings);
}

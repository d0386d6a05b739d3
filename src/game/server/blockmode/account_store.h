// Where account records live: the 160-byte files of one server, or a database
// shared by several. Every operation is a request whose reply comes back
// through Poll on the game thread, so a store may answer at once (files) or
// later from a worker (a database) without the game ever waiting for it.
#ifndef GAME_SERVER_BLOCKMODE_ACCOUNT_STORE_H
#define GAME_SERVER_BLOCKMODE_ACCOUNT_STORE_H

#include "account.h"

#include <cstdint>

enum class EAccountOp : uint8_t
{
	LOAD, // the record of a name
	CREATE, // a new record; refused when the name exists; takes the lease
	SAVE, // writes the record; kept and retried until it lands
	SAVE_ONCE, // writes the record; a failure is reported, not retried
	ACQUIRE, // takes the account's lease for this server
	RELEASE, // gives the lease back
	RENEW, // extends every lease this server holds
	RANK, // the number of accounts, the place of a score and the top five
};

enum class EAccountStatus : uint8_t
{
	OK,
	NOT_FOUND,
	EXISTS, // CREATE of a name that is taken
	IN_USE, // the lease is held by another server
	UNAVAILABLE, // the store cannot be reached now
	FAILED, // reached, but the operation failed
};

enum
{
	ACCOUNT_TOP_COUNT = 5,
	ACCOUNT_NAME_SIZE = CAccount::MAX_NAME_LENGTH + 1,
};

struct CAccountRequest
{
	EAccountOp m_Op = EAccountOp::LOAD;
	bool m_Release = false; // SAVE: also give up the lease (the player left)
	int m_ClientID = -1; // who waits for the reply, -1: nobody
	uint32_t m_Ticket = 0; // ties the reply to the command that asked
	char m_aName[ACCOUNT_NAME_SIZE] = "";
	unsigned char m_aRecord[CAccount::FILE_SIZE] = {};
	double m_Score = 0.0; // RANK: the score to place
};

struct CAccountReply
{
	EAccountOp m_Op = EAccountOp::LOAD;
	EAccountStatus m_Status = EAccountStatus::OK;
	int m_ClientID = -1;
	uint32_t m_Ticket = 0;
	char m_aName[ACCOUNT_NAME_SIZE] = "";
	unsigned char m_aRecord[CAccount::FILE_SIZE] = {}; // LOAD
	double m_Score = 0.0; // RANK: the score that was placed
	int m_Count = 0; // RANK: accounts in all
	int m_Position = 0; // RANK: accounts with a larger integer part
	int m_NumTop = 0;
	char m_aaTopNames[ACCOUNT_TOP_COUNT][ACCOUNT_NAME_SIZE] = {};
	double m_aTopScores[ACCOUNT_TOP_COUNT] = {};
};

class IAccountStore
{
public:
	typedef void (*FReply)(const CAccountReply &Reply, void *pUser);
	typedef void (*FRankEntry)(const char *pName, double Score, void *pUser);

	virtual ~IAccountStore() = default;

	// Queues a request. False when it cannot be taken (a full queue); saves
	// are always taken.
	virtual bool Submit(const CAccountRequest &Request) = 0;
	// Hands every finished request to the callback on the calling thread.
	virtual void Poll(FReply pfnReply, void *pUser) = 0;
	// True when every account is ranked by the store itself (RANK); false
	// when the game keeps the ranking from ListForRanking.
	virtual bool RanksItself() const = 0;
	// Every account with its score, for a ranking kept in memory.
	virtual void ListForRanking(FRankEntry pfnEntry, void *pUser) = 0;
	// Whether a record for the name exists; blocking, for tools and checks.
	virtual bool Exists(const char *pName) = 0;
	// Finishes what is queued, waiting at most TimeoutMs; what cannot be
	// written by then is kept where the next start finds it.
	virtual void Shutdown(int TimeoutMs) = 0;
};

#endif

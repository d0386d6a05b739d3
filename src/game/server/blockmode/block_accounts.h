// The block mode's accounts: the store the records live in (files or a
// database), the ranking, the commands that wait for the store, and the
// per-address limit on new accounts. Owned by the game context and kept
// across map changes, so the store's connection, its worker and the ranking
// read at start survive them.
#ifndef GAME_SERVER_BLOCKMODE_BLOCK_ACCOUNTS_H
#define GAME_SERVER_BLOCKMODE_BLOCK_ACCOUNTS_H

#include "account_store.h"
#include "ranking.h"
#include "register_limiter.h"

#include <cstdint>

class CGameContext;
class CPlayer;

// How the writes of account records went, as the store answered them.
struct CAccountSaveCounts
{
	uint64_t m_Saves = 0;
	uint64_t m_Failures = 0; // the store failed or could not be reached (a kept save is retried)
};

class CBlockAccounts
{
public:
	enum
	{
		MAX_PLAYERS = 64,
		RANK_MEMO_SIZE = 16, // places of recently asked scores kept with the cache
	};

	CBlockAccounts();
	~CBlockAccounts();
	CBlockAccounts(const CBlockAccounts &) = delete;
	CBlockAccounts &operator=(const CBlockAccounts &) = delete;

	// Every OnInit: the context to serve. The first one opens the store
	// (sv_acc_db) and reads the ranking; later ones keep both.
	void Init(CGameContext *pGameServer);
	// Every tick: replies of the store, lease renewal.
	void Tick();
	// At the end of the program: flush what is queued, bounded by
	// sv_acc_db_flush_time.
	void Shutdown();

	CRanking &Ranking() { return m_Ranking; }
	const CAccountSaveCounts &SaveCounts() const { return m_SaveCounts; }
	IAccountStore *Store();
	bool SharedRanking() { return Store()->RanksItself(); }
	// For tests: a store of their own.
	void SetStore(IAccountStore *pStore);

	// The chat commands, after their argument checks.
	void Register(CPlayer *pPlayer, const char *pName, const char *pPassword);
	void Login(CPlayer *pPlayer, const char *pName, const char *pPassword);
	void ChangePassword(CPlayer *pPlayer, const char *pNewPassword);
	void Save(CPlayer *pPlayer);
	void Rank(CPlayer *pPlayer);
	void Top(CPlayer *pPlayer);
	// Ends the player's session: saves the record when Save is set, gives
	// its lease back and deletes it; forgets commands still waiting.
	void Release(CPlayer *pPlayer, bool Save);
	// Saves every logged-in player's record (retried until it lands); counts
	// the saves handed to the store and those it refused, when asked.
	void SaveAll(int *pSaved = nullptr, int *pFailed = nullptr);
	// Another player here is logged into an account of exactly this name.
	bool InUse(const char *pName, const CPlayer *pExcept) const;
	// Renames the player after the name rule.
	void ApplyAccountName(CPlayer *pPlayer);

private:
	enum class EWait : uint8_t
	{
		NONE,
		REGISTER,
		LOGIN_LOAD,
		LOGIN_LEASE,
		PASS,
		SAVE,
	};
	enum class ERankWait : uint8_t
	{
		NONE,
		RANK,
		TOP,
	};
	struct CSession
	{
		EWait m_Wait = EWait::NONE;
		uint32_t m_Ticket = 0;
		char m_aHash[CAccount::HASH_SIZE] = ""; // LOGIN: the given password's; PASS: the old one
		char m_aAddr[CAccount::ADDR_SIZE] = "";
		CAccount *m_pAccount = nullptr; // the record a REGISTER or LOGIN waits with
		ERankWait m_RankWait = ERankWait::NONE;
		uint32_t m_RankTicket = 0;
		double m_SavedScore = 0.0; // the score the store has, as far as we know
	};
	struct CRankCache
	{
		bool m_Valid = false;
		int64_t m_Time = 0;
		uint32_t m_SaveSerial = 0;
		int m_Count = 0;
		int m_NumTop = 0;
		char m_aaTopNames[ACCOUNT_TOP_COUNT][ACCOUNT_NAME_SIZE] = {};
		double m_aTopScores[ACCOUNT_TOP_COUNT] = {};
		double m_aMemoScores[RANK_MEMO_SIZE] = {};
		int m_aMemoPositions[RANK_MEMO_SIZE] = {};
		int m_NumMemo = 0;
	};

	CGameContext *m_pGameServer = nullptr;
	IAccountStore *m_pStore = nullptr;
	CRanking m_Ranking;
	bool m_RankingRead = false;
	CRegisterLimiter m_RegisterLimiter;
	CSession m_aSessions[MAX_PLAYERS];
	uint32_t m_NextTicket = 1;
	uint32_t m_SaveSerial = 0; // grows with every save sent
	int64_t m_LastRenew = 0;
	CRankCache m_RankCache;
	CAccountSaveCounts m_SaveCounts;

	static void OnReplyThunk(const CAccountReply &Reply, void *pUser);
	void OnReply(const CAccountReply &Reply);
	void OnSessionReply(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply);
	void OnRankReply(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply);
	void FinishLogin(CPlayer *pPlayer, CSession &Session, CAccount *pAccount);
	void Pump();
	bool Busy(CPlayer *pPlayer);
	uint32_t Begin(CPlayer *pPlayer, EWait Wait);
	void Answer(const CPlayer *pPlayer, const char *pText);
	bool SubmitSave(CPlayer *pPlayer, EAccountOp Op, bool Release, int ReplyTo, uint32_t Ticket);
	void FlushChangedScores();
	bool RankCacheFresh() const;
	bool HasUnsavedScores() const;
	void AnswerRank(CPlayer *pPlayer, int Position, int Count);
	void AnswerTop(CPlayer *pPlayer);
	CPlayer *PlayerAt(int ClientID) const;
};

// What players read when the store cannot be reached.
inline constexpr const char *ACCOUNTS_UNAVAILABLE_TEXT = "Accounts are unavailable right now, please try again in a moment.";

#endif

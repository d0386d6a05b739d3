// The block mode's accounts: who is logged in with which record, the store
// the records live in (files or a database), the ranking, the commands that
// wait for the store, the per-address limit on new accounts and the name rule
// that ties a player's shown name to the account. Part of the block mode and
// kept across map changes, so the store's connection, its worker and the
// ranking read at start survive them.
#ifndef GAME_SERVER_BLOCKMODE_BLOCK_ACCOUNTS_H
#define GAME_SERVER_BLOCKMODE_BLOCK_ACCOUNTS_H

#include "account_files.h"
#include "account_store.h"
#include "ranking.h"
#include "register_limiter.h"

#include <engine/server.h>

#include <cstdint>

class CGameContext;
class CPlayer;
struct CConfiguration;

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
		RANK_MEMO_SIZE = 16, // places of recently asked scores kept with the cache
	};

	CBlockAccounts(CGameContext *pGameServer, const CConfiguration &Config);
	~CBlockAccounts();
	CBlockAccounts(const CBlockAccounts &) = delete;
	CBlockAccounts &operator=(const CBlockAccounts &) = delete;

	// Every map start. The first call takes the account files' directory
	// (made when missing, see CAccountFiles::UseDirectory) and prefix, opens
	// the store (a database when sv_acc_db names one, else the files) and
	// reads the ranking; later calls keep all three.
	void Init(const char *pDir, const char *pPrefix);
	// Every tick: replies of the store, lease renewal.
	void Tick();
	// At the end of the program: flush what is queued, bounded by
	// sv_acc_db_flush_time.
	void Shutdown();

	CRanking &Ranking() { return m_Ranking; }
	const CAccountSaveCounts &SaveCounts() const { return m_SaveCounts; }
	const CAccountFiles &Files() const { return m_Files; }
	IAccountStore *Store();
	bool SharedRanking() { return Store()->RanksItself(); }
	// For tests: a store of their own.
	void SetStore(IAccountStore *pStore);

	// The record the player is logged in with; null for a guest.
	CAccount *Account(int ClientID) const { return m_apAccounts[ClientID]; }
	bool LoggedIn(int ClientID) const { return m_apAccounts[ClientID] != nullptr; }
	// The record becomes the player's account; the player owns it from now on.
	void Attach(int ClientID, CAccount *pAccount);
	// A logged-in player's account score, with the ranking following it.
	void SetScore(int ClientID, double Score);

	// The chat commands, after their argument checks.
	void Register(CPlayer *pPlayer, const char *pName, const char *pPassword);
	void Login(CPlayer *pPlayer, const char *pName, const char *pPassword);
	void ChangePassword(CPlayer *pPlayer, const char *pNewPassword);
	void Save(CPlayer *pPlayer);
	void Rank(CPlayer *pPlayer);
	void Top(CPlayer *pPlayer);
	// Ends the player's session: saves the record when Save is set, gives
	// its lease back and deletes it; forgets commands still waiting.
	void Release(int ClientID, bool Save);
	// The player goes: the session ends, with a save when sv_acc_enable and
	// sv_acc_auto_save are both on, and its requested name is forgotten.
	void Leave(int ClientID);
	// Saves every logged-in player's record (retried until it lands); counts
	// the saves handed to the store and those it refused, when asked.
	void SaveAll(int *pSaved = nullptr, int *pFailed = nullptr);
	// Another player here is logged into an account of exactly this name.
	bool InUse(const char *pName, int ExceptClientID) const;

	// The name rule: the member or guest prefix, then the account
	// name (with sv_acc_enforce_names) or the requested name, cut to Size.
	void BuildPlayerName(int ClientID, char *pOut, int Size) const;
	// What the player's client asked to be called, kept for the name rule.
	void SetRequestedName(int ClientID, const char *pName);
	const char *RequestedName(int ClientID) const { return m_aaRequestedNames[ClientID]; }
	// Renames the player after the name rule.
	void ApplyAccountName(int ClientID);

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
		CAccount *m_pPending = nullptr; // the record a REGISTER or LOGIN waits with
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

	CGameContext *m_pGameServer;
	const CConfiguration &m_Config;
	CAccountFiles m_Files;
	IAccountStore *m_pStore = nullptr;
	CRanking m_Ranking;
	bool m_Started = false;
	CRegisterLimiter m_RegisterLimiter;
	CAccount *m_apAccounts[IServer::MAX_CLIENTS] = {};
	char m_aaRequestedNames[IServer::MAX_CLIENTS][IServer::MAX_NAME_LENGTH] = {};
	CSession m_aSessions[IServer::MAX_CLIENTS];
	uint32_t m_NextTicket = 1;
	uint32_t m_SaveSerial = 0; // grows with every save sent
	int64_t m_LastRenew = 0;
	CRankCache m_RankCache;
	CAccountSaveCounts m_SaveCounts;

	static void OnReplyThunk(const CAccountReply &Reply, void *pUser);
	void OnReply(const CAccountReply &Reply);
	void OnSessionReply(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply);
	void OnRankReply(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply);
	// The steps of a registration and a login, as their replies arrive.
	void OnCreated(CPlayer *pPlayer, CSession &Session, CAccount *pAccount, const CAccountReply &Reply);
	void OnLoginLoaded(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply);
	void RecordFailedLogin(CAccount *pAccount, const char *pAddr);
	void OnLeaseReply(CPlayer *pPlayer, CSession &Session, CAccount *pAccount, const CAccountReply &Reply);
	void FinishLogin(CPlayer *pPlayer, CSession &Session, CAccount *pAccount);
	void ReportFailedLogins(CPlayer *pPlayer, CAccount *pAccount);
	// The player is logged in now: named after the rule, moved into the game.
	void EnterLoggedIn(CPlayer *pPlayer);
	void Pump();
	bool Busy(CPlayer *pPlayer);
	uint32_t Begin(CPlayer *pPlayer, EWait Wait);
	void Answer(const CPlayer *pPlayer, const char *pText);
	bool SubmitSave(int ClientID, EAccountOp Op, bool Release, int ReplyTo, uint32_t Ticket);
	bool SubmitRank(CPlayer *pPlayer, ERankWait Wait, double Score);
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

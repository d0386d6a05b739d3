#include "block_accounts.h"

#include "file_account_store.h"
#include "pg_account_store.h"

#include <base/system.h>
#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/server/blockmode_entry.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <cmath>

namespace {
constexpr const char *SAVE_KEPT_TEXT = "Accounts are unavailable right now; your progress is kept and saved as soon as they are back.";
constexpr const char *BUSY_TEXT = "Your last account command is still running, please wait.";
} // namespace

CBlockAccounts::CBlockAccounts() = default;

CBlockAccounts::~CBlockAccounts()
{
	for(CSession &Session : m_aSessions)
	{
		delete Session.m_pAccount;
		Session.m_pAccount = nullptr;
	}
	Shutdown();
	delete m_pStore;
}

IAccountStore *CBlockAccounts::Store()
{
	if(!m_pStore)
	{
		m_pStore = CreatePgAccountStore();
		if(!m_pStore)
			m_pStore = new CFileAccountStore();
	}
	return m_pStore;
}

void CBlockAccounts::SetStore(IAccountStore *pStore)
{
	delete m_pStore;
	m_pStore = pStore;
}

void CBlockAccounts::Init(CGameContext *pGameServer)
{
	m_pGameServer = pGameServer;
	// The ranking is read once per run: a map change must not stall the game
	// with a scan of every account.
	if(!m_RankingRead)
	{
		m_RankingRead = true;
		if(!Store()->RanksItself())
			m_Ranking.LoadFrom(Store());
	}
}

void CBlockAccounts::Shutdown()
{
	if(!m_pStore)
		return;
	m_pStore->Shutdown(g_Config.m_SvAccDbFlushTime * 1000);
	Pump();
}

void CBlockAccounts::Tick()
{
	if(!m_pStore)
		return;
	const int64_t Now = time_ticks();
	const int64_t RenewEvery = time_ticks_per_second() * g_Config.m_SvAccLeaseTime / 3;
	if(m_pStore->RanksItself() && m_pGameServer && Now - m_LastRenew > RenewEvery)
	{
		// Only the accounts in use here keep their leases; one left behind
		// by a lost release runs out.
		m_LastRenew = Now;
		for(const CPlayer *pPlayer : m_pGameServer->m_Players)
		{
			if(!pPlayer || !pPlayer->m_pAccount)
				continue;
			CAccountRequest Request;
			Request.m_Op = EAccountOp::RENEW;
			string_copy(Request.m_aName, pPlayer->m_pAccount->Name(), sizeof(Request.m_aName));
			m_pStore->Submit(Request);
		}
	}
	Pump();
}

void CBlockAccounts::Pump() { Store()->Poll(OnReplyThunk, this); }

void CBlockAccounts::OnReplyThunk(const CAccountReply &Reply, void *pUser) { static_cast<CBlockAccounts *>(pUser)->OnReply(Reply); }

CPlayer *CBlockAccounts::PlayerAt(int ClientID) const
{
	if(!m_pGameServer || ClientID < 0 || ClientID >= MAX_PLAYERS)
		return nullptr;
	return m_pGameServer->m_Players[ClientID];
}

void CBlockAccounts::Answer(const CPlayer *pPlayer, const char *pText) { m_pGameServer->SendChatTarget(pPlayer->GetCID(), pText); }

bool CBlockAccounts::InUse(const char *pName, const CPlayer *pExcept) const
{
	if(!m_pGameServer)
		return false;
	for(const CPlayer *pOther : m_pGameServer->m_Players)
		if(pOther && pOther != pExcept && pOther->m_pAccount && string_compare(pOther->m_pAccount->Name(), pName) == 0)
			return true;
	return false;
}

void CBlockAccounts::ApplyAccountName(CPlayer *pPlayer)
{
	char aName[CPlayer::NAME_SIZE];
	BuildPlayerName(aName, sizeof(aName), pPlayer, pPlayer->m_aRequestedName);
	m_pGameServer->Server()->SetClientName(pPlayer->GetCID(), aName);
}

bool CBlockAccounts::Busy(CPlayer *pPlayer)
{
	if(m_aSessions[pPlayer->GetCID()].m_Wait == EWait::NONE)
		return false;
	Answer(pPlayer, BUSY_TEXT);
	return true;
}

uint32_t CBlockAccounts::Begin(CPlayer *pPlayer, EWait Wait)
{
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	Session.m_Wait = Wait;
	Session.m_Ticket = m_NextTicket++;
	if(m_NextTicket == 0)
		m_NextTicket = 1;
	return Session.m_Ticket;
}

bool CBlockAccounts::SubmitSave(CPlayer *pPlayer, EAccountOp Op, bool Release, int ReplyTo, uint32_t Ticket)
{
	CAccountRequest Request;
	Request.m_Op = Op;
	Request.m_Release = Release;
	Request.m_ClientID = ReplyTo;
	Request.m_Ticket = Ticket;
	string_copy(Request.m_aName, pPlayer->m_pAccount->Name(), sizeof(Request.m_aName));
	pPlayer->m_pAccount->Encode(Request.m_aRecord);
	m_aSessions[pPlayer->GetCID()].m_SavedScore = pPlayer->m_pAccount->Score();
	m_SaveSerial++;
	// A ranking kept here follows every score that goes to the store.
	if(!Store()->RanksItself())
		m_Ranking.Update(pPlayer->m_pAccount);
	return Store()->Submit(Request);
}

// ---- commands -------------------------------------------------------------------

void CBlockAccounts::Register(CPlayer *pPlayer, const char *pName, const char *pPassword)
{
	if(Busy(pPlayer))
		return;
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	m_pGameServer->Server()->GetClientAddr(pPlayer->GetCID(), Session.m_aAddr, sizeof(Session.m_aAddr));
	const int64_t Wait = m_RegisterLimiter.WaitSeconds(Session.m_aAddr, time_unix(), g_Config.m_SvAccRegInterval);
	if(Wait > 0)
	{
		char aBuf[128];
		string_format(aBuf, sizeof(aBuf), "Only one new account per address every %d seconds, try again in %d seconds.", g_Config.m_SvAccRegInterval, (int)Wait);
		return Answer(pPlayer, aBuf);
	}
	CAccount *pAccount = new CAccount(pName);
	if(!pAccount->SetPassword(pPassword))
	{
		delete pAccount;
		return Answer(pPlayer, "Account creation failed. Sorry.");
	}
	CAccountRequest Request;
	Request.m_Op = EAccountOp::CREATE;
	Request.m_ClientID = pPlayer->GetCID();
	Request.m_Ticket = Begin(pPlayer, EWait::REGISTER);
	string_copy(Request.m_aName, pName, sizeof(Request.m_aName));
	pAccount->Encode(Request.m_aRecord);
	Session.m_pAccount = pAccount;
	if(!Store()->Submit(Request))
	{
		delete pAccount;
		Session.m_pAccount = nullptr;
		Session.m_Wait = EWait::NONE;
		return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
	}
	Pump();
}

void CBlockAccounts::Login(CPlayer *pPlayer, const char *pName, const char *pPassword)
{
	if(Busy(pPlayer))
		return;
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	m_pGameServer->Server()->GetClientAddr(pPlayer->GetCID(), Session.m_aAddr, sizeof(Session.m_aAddr));
	// Only the hash waits for the record, never the password itself.
	AccountPasswordHash(pPassword, Session.m_aHash);
	CAccountRequest Request;
	Request.m_Op = EAccountOp::LOAD;
	Request.m_ClientID = pPlayer->GetCID();
	Request.m_Ticket = Begin(pPlayer, EWait::LOGIN_LOAD);
	string_copy(Request.m_aName, pName, sizeof(Request.m_aName));
	if(!Store()->Submit(Request))
	{
		Session.m_Wait = EWait::NONE;
		return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
	}
	Pump();
}

void CBlockAccounts::ChangePassword(CPlayer *pPlayer, const char *pNewPassword)
{
	if(Busy(pPlayer))
		return;
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	CAccount *pAccount = pPlayer->m_pAccount;
	mem_copy(Session.m_aHash, pAccount->m_aPasswordHash, sizeof(Session.m_aHash));
	pAccount->SetPassword(pNewPassword);
	const uint32_t Ticket = Begin(pPlayer, EWait::PASS);
	if(!SubmitSave(pPlayer, EAccountOp::SAVE_ONCE, false, pPlayer->GetCID(), Ticket))
	{
		Session.m_Wait = EWait::NONE;
		mem_copy(pAccount->m_aPasswordHash, Session.m_aHash, sizeof(Session.m_aHash));
		return Answer(pPlayer, "Failed to save the new password, sorry.");
	}
	Pump();
}

void CBlockAccounts::Save(CPlayer *pPlayer)
{
	if(Busy(pPlayer))
		return;
	const uint32_t Ticket = Begin(pPlayer, EWait::SAVE);
	SubmitSave(pPlayer, EAccountOp::SAVE, false, pPlayer->GetCID(), Ticket);
	Pump();
}

void CBlockAccounts::Release(CPlayer *pPlayer, bool Save)
{
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	delete Session.m_pAccount;
	Session.m_pAccount = nullptr;
	Session.m_Wait = EWait::NONE;
	Session.m_RankWait = ERankWait::NONE;
	Session.m_Ticket = 0;
	Session.m_RankTicket = 0;
	if(!pPlayer->m_pAccount)
		return;
	if(Save)
		SubmitSave(pPlayer, EAccountOp::SAVE, true, -1, 0);
	else
	{
		CAccountRequest Request;
		Request.m_Op = EAccountOp::RELEASE;
		string_copy(Request.m_aName, pPlayer->m_pAccount->Name(), sizeof(Request.m_aName));
		Store()->Submit(Request);
	}
	delete pPlayer->m_pAccount;
	pPlayer->m_pAccount = nullptr;
	// A file save is done by now; a database one is queued and goes on
	// without the player.
	Pump();
}

void CBlockAccounts::SaveAll(int *pSaved, int *pFailed)
{
	if(!m_pGameServer)
		return;
	int Saved = 0, Failed = 0;
	for(CPlayer *pPlayer : m_pGameServer->m_Players)
	{
		if(!pPlayer || !pPlayer->m_pAccount)
			continue;
		if(SubmitSave(pPlayer, EAccountOp::SAVE, false, -1, 0))
			Saved++;
		else
		{
			Failed++;
			log_msg("acc", "save of account '%s' failed", pPlayer->m_pAccount->Name());
		}
	}
	Pump();
	if(pSaved)
		*pSaved = Saved;
	if(pFailed)
		*pFailed = Failed;
}

// ---- ranking of a shared store ---------------------------------------------------

bool CBlockAccounts::HasUnsavedScores() const
{
	for(int i = 0; i < MAX_PLAYERS; i++)
	{
		const CPlayer *pPlayer = PlayerAt(i);
		if(pPlayer && pPlayer->m_pAccount && pPlayer->m_pAccount->Score() != m_aSessions[i].m_SavedScore)
			return true;
	}
	return false;
}

void CBlockAccounts::FlushChangedScores()
{
	// The store ranks what it holds: scores earned here go to it first, so a
	// change shows at once on this server.
	for(int i = 0; i < MAX_PLAYERS; i++)
	{
		CPlayer *pPlayer = PlayerAt(i);
		if(pPlayer && pPlayer->m_pAccount && pPlayer->m_pAccount->Score() != m_aSessions[i].m_SavedScore)
			SubmitSave(pPlayer, EAccountOp::SAVE, false, -1, 0);
	}
}

bool CBlockAccounts::RankCacheFresh() const
{
	return m_RankCache.m_Valid && m_RankCache.m_SaveSerial == m_SaveSerial && !HasUnsavedScores() &&
	       time_ticks() - m_RankCache.m_Time < time_ticks_per_second() * g_Config.m_SvAccDbRankCache;
}

void CBlockAccounts::AnswerRank(CPlayer *pPlayer, int Position, int Count)
{
	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "\"%s\" has %.1f score and is #%d out of %d accounts", pPlayer->m_pAccount->Name(), pPlayer->m_pAccount->Score(),
		Position + 1, Count);
	m_pGameServer->SendChatTarget(-1, aBuf);
}

void CBlockAccounts::AnswerTop(CPlayer *pPlayer)
{
	Answer(pPlayer, "Top 5 players:");
	char aBuf[256];
	for(int i = 0; i < m_RankCache.m_NumTop; i++)
	{
		string_format(aBuf, sizeof(aBuf), "%d) \"%s\" with %.1f score", i + 1, m_RankCache.m_aaTopNames[i], m_RankCache.m_aTopScores[i]);
		Answer(pPlayer, aBuf);
	}
}

void CBlockAccounts::Rank(CPlayer *pPlayer)
{
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	if(Session.m_RankWait != ERankWait::NONE)
		return Answer(pPlayer, BUSY_TEXT);
	const double Score = pPlayer->m_pAccount->Score();
	if(RankCacheFresh())
	{
		for(int i = 0; i < m_RankCache.m_NumMemo; i++)
			if(std::trunc(m_RankCache.m_aMemoScores[i]) == std::trunc(Score))
				return AnswerRank(pPlayer, m_RankCache.m_aMemoPositions[i], m_RankCache.m_Count);
	}
	FlushChangedScores();
	CAccountRequest Request;
	Request.m_Op = EAccountOp::RANK;
	Request.m_ClientID = pPlayer->GetCID();
	Request.m_Ticket = Session.m_RankTicket = m_NextTicket++;
	Request.m_Score = Score;
	Session.m_RankWait = ERankWait::RANK;
	if(!Store()->Submit(Request))
	{
		Session.m_RankWait = ERankWait::NONE;
		return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
	}
	Pump();
}

void CBlockAccounts::Top(CPlayer *pPlayer)
{
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	if(Session.m_RankWait != ERankWait::NONE)
		return Answer(pPlayer, BUSY_TEXT);
	if(RankCacheFresh())
		return AnswerTop(pPlayer);
	FlushChangedScores();
	CAccountRequest Request;
	Request.m_Op = EAccountOp::RANK;
	Request.m_ClientID = pPlayer->GetCID();
	Request.m_Ticket = Session.m_RankTicket = m_NextTicket++;
	Request.m_Score = pPlayer->m_pAccount ? pPlayer->m_pAccount->Score() : 0.0;
	Session.m_RankWait = ERankWait::TOP;
	if(!Store()->Submit(Request))
	{
		Session.m_RankWait = ERankWait::NONE;
		return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
	}
	Pump();
}

// ---- replies -------------------------------------------------------------------

void CBlockAccounts::OnReply(const CAccountReply &Reply)
{
	// Every write of a record: saves, and the creation of a new account
	// unless its name was taken (then nothing was written).
	const bool Write = Reply.m_Op == EAccountOp::SAVE || Reply.m_Op == EAccountOp::SAVE_ONCE ||
			   (Reply.m_Op == EAccountOp::CREATE && Reply.m_Status != EAccountStatus::EXISTS);
	if(Write)
	{
		m_SaveCounts.m_Saves++;
		if(Reply.m_Status != EAccountStatus::OK)
			m_SaveCounts.m_Failures++;
	}

	CPlayer *pPlayer = PlayerAt(Reply.m_ClientID);
	if(pPlayer)
	{
		CSession &Session = m_aSessions[Reply.m_ClientID];
		if(Reply.m_Op == EAccountOp::RANK && Session.m_RankWait != ERankWait::NONE && Session.m_RankTicket == Reply.m_Ticket)
			return OnRankReply(pPlayer, Session, Reply);
		if(Reply.m_Op != EAccountOp::RANK && Session.m_Wait != EWait::NONE && Session.m_Ticket == Reply.m_Ticket)
			return OnSessionReply(pPlayer, Session, Reply);
	}
	// Nobody waits any more. A lease taken for a player who left meanwhile
	// goes back at once rather than blocking the account until it expires.
	if((Reply.m_Op == EAccountOp::CREATE || Reply.m_Op == EAccountOp::ACQUIRE) && Reply.m_Status == EAccountStatus::OK && !InUse(Reply.m_aName, nullptr))
	{
		CAccountRequest Request;
		Request.m_Op = EAccountOp::RELEASE;
		string_copy(Request.m_aName, Reply.m_aName, sizeof(Request.m_aName));
		Store()->Submit(Request);
	}
	if(Reply.m_Op == EAccountOp::RANK && Reply.m_Status == EAccountStatus::OK)
	{
		CAccountReply Copy = Reply;
		CSession Dummy;
		OnRankReply(nullptr, Dummy, Copy);
	}
}

void CBlockAccounts::OnRankReply(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply)
{
	const ERankWait Wait = Session.m_RankWait;
	Session.m_RankWait = ERankWait::NONE;
	if(Reply.m_Status != EAccountStatus::OK)
	{
		if(pPlayer)
			Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
		return;
	}
	CRankCache &Cache = m_RankCache;
	const bool SameGeneration = Cache.m_Valid && Cache.m_SaveSerial == m_SaveSerial;
	if(!SameGeneration)
		Cache.m_NumMemo = 0;
	Cache.m_Valid = true;
	Cache.m_Time = time_ticks();
	Cache.m_SaveSerial = m_SaveSerial;
	Cache.m_Count = Reply.m_Count;
	Cache.m_NumTop = Reply.m_NumTop;
	for(int i = 0; i < Reply.m_NumTop; i++)
	{
		string_copy(Cache.m_aaTopNames[i], Reply.m_aaTopNames[i], sizeof(Cache.m_aaTopNames[i]));
		Cache.m_aTopScores[i] = Reply.m_aTopScores[i];
	}
	if(Cache.m_NumMemo < RANK_MEMO_SIZE)
	{
		Cache.m_aMemoScores[Cache.m_NumMemo] = Reply.m_Score;
		Cache.m_aMemoPositions[Cache.m_NumMemo] = Reply.m_Position;
		Cache.m_NumMemo++;
	}
	if(!pPlayer)
		return;
	if(Wait == ERankWait::TOP)
		AnswerTop(pPlayer);
	else if(pPlayer->m_pAccount)
		AnswerRank(pPlayer, Reply.m_Position, Reply.m_Count);
}

void CBlockAccounts::OnSessionReply(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply)
{
	const EWait Wait = Session.m_Wait;
	Session.m_Wait = EWait::NONE;
	CAccount *pAccount = Session.m_pAccount;
	Session.m_pAccount = nullptr;
	switch(Wait)
	{
	case EWait::NONE:
		break;
	case EWait::REGISTER:
		if(Reply.m_Status != EAccountStatus::OK)
		{
			delete pAccount;
			if(Reply.m_Status == EAccountStatus::EXISTS)
				return Answer(pPlayer, "An account with this name does already exist. Choose a different name.");
			return Answer(pPlayer, Reply.m_Status == EAccountStatus::UNAVAILABLE ? ACCOUNTS_UNAVAILABLE_TEXT : "Account creation failed. Sorry.");
		}
		m_RegisterLimiter.Record(Session.m_aAddr, time_unix());
		pPlayer->m_pAccount = pAccount;
		// The record was stored with score 0; the 10 points of a new account
		// reach it with the next save.
		Session.m_SavedScore = 0.0;
		pAccount->SetScore(10.0);
		m_Ranking.Update(pAccount);
		ApplyAccountName(pPlayer);
		if(!g_Config.m_SvTournamentMode)
			pPlayer->SetTeam(TEAM_RED);
		return Answer(pPlayer, "Account successfully created, logged in. Do not forget your password, there is no way to get it back if lost.");
	case EWait::LOGIN_LOAD:
	{
		if(Reply.m_Status == EAccountStatus::UNAVAILABLE)
			return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
		if(Reply.m_Status != EAccountStatus::OK)
			return Answer(pPlayer, "Failed to login, wrong accdata version, unknown account or password.");
		pAccount = new CAccount(Reply.m_aName);
		pAccount->Decode(Reply.m_aRecord);
		if(mem_compare(pAccount->m_aPasswordHash, Session.m_aHash, CAccount::HASH_SIZE - 1) != 0)
		{
			// Record the failure in the slot it belongs to.
			const int Now = (int)time_unix();
			if(pAccount->m_FailedLogins == 0)
			{
				string_copy(pAccount->m_aFirstFailAddr, Session.m_aAddr, sizeof(pAccount->m_aFirstFailAddr));
				pAccount->m_FirstFailTime = Now;
			}
			else
			{
				string_copy(pAccount->m_aLastFailAddr, Session.m_aAddr, sizeof(pAccount->m_aLastFailAddr));
				pAccount->m_LastFailTime = Now;
			}
			pAccount->m_FailedLogins++;
			CAccountRequest Request;
			Request.m_Op = EAccountOp::SAVE_ONCE;
			string_copy(Request.m_aName, pAccount->Name(), sizeof(Request.m_aName));
			pAccount->Encode(Request.m_aRecord);
			Store()->Submit(Request);
			delete pAccount;
			return Answer(pPlayer, "Failed to login, wrong accdata version, unknown account or password.");
		}
		if(InUse(pAccount->Name(), pPlayer))
		{
			delete pAccount;
			return Answer(pPlayer, "Account in use. Nice try.");
		}
		// The account is free here; it must be free on every other server too.
		CAccountRequest Request;
		Request.m_Op = EAccountOp::ACQUIRE;
		Request.m_ClientID = pPlayer->GetCID();
		Request.m_Ticket = Begin(pPlayer, EWait::LOGIN_LEASE);
		string_copy(Request.m_aName, pAccount->Name(), sizeof(Request.m_aName));
		Session.m_pAccount = pAccount;
		if(!Store()->Submit(Request))
		{
			Session.m_Wait = EWait::NONE;
			Session.m_pAccount = nullptr;
			delete pAccount;
			return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
		}
		return;
	}
	case EWait::LOGIN_LEASE:
		if(Reply.m_Status != EAccountStatus::OK || InUse(pAccount->Name(), pPlayer))
		{
			const bool LocalUser = InUse(pAccount->Name(), pPlayer);
			delete pAccount;
			if(Reply.m_Status == EAccountStatus::UNAVAILABLE && !LocalUser)
				return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
			return Answer(pPlayer, "Account in use. Nice try.");
		}
		return FinishLogin(pPlayer, Session, pAccount);
	case EWait::PASS:
		if(Reply.m_Status == EAccountStatus::OK)
			return Answer(pPlayer, "Password changed.");
		if(pPlayer->m_pAccount)
			mem_copy(pPlayer->m_pAccount->m_aPasswordHash, Session.m_aHash, sizeof(Session.m_aHash));
		return Answer(pPlayer, "Failed to save the new password, sorry.");
	case EWait::SAVE:
		if(Reply.m_Status == EAccountStatus::OK)
			return Answer(pPlayer, "Saved.");
		return Answer(pPlayer, Reply.m_Status == EAccountStatus::UNAVAILABLE ? SAVE_KEPT_TEXT : "Failed to save. Sorry.");
	}
	delete pAccount;
}

void CBlockAccounts::FinishLogin(CPlayer *pPlayer, CSession &Session, CAccount *pAccount)
{
	char aBuf[512], aFirst[32], aLast[32];
	if(pAccount->m_FailedLogins != 0)
	{
		time_stamp_text_from(aFirst, sizeof(aFirst), (int64_t)(uint32_t)pAccount->m_FirstFailTime);
		time_stamp_text_from(aLast, sizeof(aLast), (int64_t)(uint32_t)pAccount->m_LastFailTime);
		if(pAccount->m_FailedLogins == 1)
			string_format(aBuf, sizeof(aBuf), "One failed login since last login: %s at %s", pAccount->m_aFirstFailAddr, aFirst);
		else
			string_format(aBuf, sizeof(aBuf), "%d failed logins since last login. first: %s at %s, last: %s at %s", pAccount->m_FailedLogins,
				pAccount->m_aFirstFailAddr, aFirst, pAccount->m_aLastFailAddr, aLast);
		Answer(pPlayer, aBuf);
		pAccount->m_FailedLogins = 0;
		pAccount->m_aFirstFailAddr[0] = 0;
		pAccount->m_aLastFailAddr[0] = 0;
	}

	char aAnswer[512];
	time_stamp_text_from(aLast, sizeof(aLast), (int64_t)(uint32_t)pAccount->m_LastLoginTime);
	string_format(aAnswer, sizeof(aAnswer), "Login successful. Last login from %s at %s.", pAccount->m_aLastLoginAddr, aLast);
	pAccount->m_LastLoginTime = (int)time_unix();
	string_copy(pAccount->m_aLastLoginAddr, Session.m_aAddr, sizeof(pAccount->m_aLastLoginAddr));

	pPlayer->m_pAccount = pAccount;
	// A failed save does not change the outcome of the login.
	SubmitSave(pPlayer, EAccountOp::SAVE, false, -1, 0);
	ApplyAccountName(pPlayer);
	if(!g_Config.m_SvTournamentMode)
		pPlayer->SetTeam(TEAM_RED);
	Answer(pPlayer, aAnswer);
}

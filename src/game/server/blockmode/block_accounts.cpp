/*
 * Runs the account commands of the players as requests to an account store and acts on the
 * replies. A command checks that the player has nothing pending, notes in the player's session
 * what it waits for, submits a request with a ticket and pumps the store; OnReply then matches the
 * ticket and goes on with the next step. Since a store may answer during the pump or many ticks
 * later, all that a later step needs is kept in the session. Attached accounts belong to their
 * client slot, half-finished ones to the session. Rank answers are cached until a save, an unsaved
 * score or age makes them stale.
 */
#include "block_accounts.h"

#include "file_account_store.h"
#include "pg_account_store.h"

#include <base/system.h>
#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <cmath>

namespace {
// Shown when a save comes back as UNAVAILABLE. The promise holds because the store keeps a SAVE
// and retries it, which it does not do for a SAVE_ONCE.
constexpr const char *SAVE_KEPT_TEXT = "Accounts are unavailable right now; your progress is kept and saved as soon as they are back.";
constexpr const char *BUSY_TEXT = "Your last account command is still running, please wait.";
// One text for an unknown account and for a wrong password, so the answer does not tell which of
// the two it was.
constexpr const char *LOGIN_FAILED_TEXT = "Failed to login, wrong accdata version, unknown account or password.";
constexpr const char *IN_USE_TEXT = "Account in use. Nice try.";
} // namespace

CBlockAccounts::CBlockAccounts(CGameContext *pGameServer, const CConfiguration &Config) :
	m_pGameServer(pGameServer),
	m_Config(Config)
{
}

// Attached accounts are freed without being submitted, so Leave or SaveAll has to come first if
// their progress is to be kept. Shutdown still needs the store, which is why the store is deleted
// last.
CBlockAccounts::~CBlockAccounts()
{
	for(CSession &Session : m_aSessions)
	{
		delete Session.m_pPending;
		Session.m_pPending = nullptr;
	}
	for(CAccount *&pAccount : m_apAccounts)
	{
		delete pAccount;
		pAccount = nullptr;
	}
	Shutdown();
	delete m_pStore;
}

// The store is made on first use: the database store when CreatePgAccountStore returns one,
// otherwise the file store. The file store is built from m_Files, so Init sets the directory
// before it calls this.
IAccountStore *CBlockAccounts::Store()
{
	if(!m_pStore)
	{
		m_pStore = CreatePgAccountStore(m_Config);
		if(!m_pStore)
			m_pStore = new CFileAccountStore(m_Files);
	}
	return m_pStore;
}

// Takes ownership of pStore: the next SetStore or the destructor deletes it.
void CBlockAccounts::SetStore(IAccountStore *pStore)
{
	delete m_pStore;
	m_pStore = pStore;
}

void CBlockAccounts::Init(const char *pDir, const char *pPrefix)
{
	// The ranking is read once per run: a map change must not stall the game
	// with a scan of every account.
	if(m_Started)
		return;
	m_Started = true;
	m_Files.UseDirectory(pDir, pPrefix);
	if(!Store()->RanksItself())
		m_Ranking.LoadFrom(Store());
}

// The flush time is configured in seconds and the store takes milliseconds, so 5 becomes 5000. The
// test on m_pStore avoids creating a store only to shut it down, and the last Pump hands out the
// replies that the flush produced.
void CBlockAccounts::Shutdown()
{
	if(!m_pStore)
		return;
	m_pStore->Shutdown(m_Config.m_SvAccDbFlushTime * 1000);
	Pump();
}

void CBlockAccounts::Tick()
{
	if(!m_pStore)
		return;
	const int64_t Now = time_ticks();
	// Renewing at a third of the lease time leaves room for a missed renewal: a lease of 60
	// seconds is renewed about every 20, so after one failure the next attempt still comes before
	// it runs out.
	const int64_t RenewEvery = time_ticks_per_second() * m_Config.m_SvAccLeaseTime / 3;
	if(m_pStore->RanksItself() && Now - m_LastRenew > RenewEvery)
	{
		// Only the accounts in use here keep their leases; one left behind
		// by a lost release runs out.
		m_LastRenew = Now;
		for(const CAccount *pAccount : m_apAccounts)
		{
			if(!pAccount)
				continue;
			CAccountRequest Request;
			Request.m_Op = EAccountOp::RENEW;
			string_copy(Request.m_aName, pAccount->Name(), sizeof(Request.m_aName));
			m_pStore->Submit(Request);
		}
	}
	Pump();
}

// Replies are handled on the calling thread, inside this call. With a store that answers at once,
// a command is therefore finished before its own Pump returns, and the session must be complete by
// then.
void CBlockAccounts::Pump() { Store()->Poll(OnReplyThunk, this); }

void CBlockAccounts::OnReplyThunk(const CAccountReply &Reply, void *pUser) { static_cast<CBlockAccounts *>(pUser)->OnReply(Reply); }

// Requests that nobody waits for carry the client id -1 and end up here as null.
CPlayer *CBlockAccounts::PlayerAt(int ClientID) const
{
	if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS)
		return nullptr;
	return m_pGameServer->m_Players[ClientID];
}

void CBlockAccounts::Answer(const CPlayer *pPlayer, const char *pText) { m_pGameServer->SendChatTarget(pPlayer->GetCID(), pText); }

// Takes ownership of pAccount and frees the account attached before, so pointers to the old one
// are invalid afterwards.
void CBlockAccounts::Attach(int ClientID, CAccount *pAccount)
{
	delete m_apAccounts[ClientID];
	m_apAccounts[ClientID] = pAccount;
}

// Changes the score in memory and in the ranking only; the store gets it with the next save. Does
// nothing for a player who is not logged in.
void CBlockAccounts::SetScore(int ClientID, double Score)
{
	CAccount *pAccount = m_apAccounts[ClientID];
	if(!pAccount)
		return;
	pAccount->SetScore(Score);
	m_Ranking.Update(pAccount);
}

// Looks at attached accounts only. A login still waiting for its lease is not seen, which is why
// OnLeaseReply asks again. An ExceptClientID of -1 leaves no slot out.
bool CBlockAccounts::InUse(const char *pName, int ExceptClientID) const
{
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		if(i != ExceptClientID && m_apAccounts[i] && string_compare(m_apAccounts[i]->Name(), pName) == 0)
			return true;
	return false;
}

void CBlockAccounts::SetRequestedName(int ClientID, const char *pName)
{
	string_copy(m_aaRequestedNames[ClientID], pName, sizeof(m_aaRequestedNames[ClientID]));
}

// The account name is used only for a logged-in player while names are enforced; otherwise the
// prefix is followed by the name the player asked for. The result is cut to Size.
void CBlockAccounts::BuildPlayerName(int ClientID, char *pOut, int Size) const
{
	const CAccount *pAccount = m_apAccounts[ClientID];
	string_copy(pOut, pAccount ? m_Config.m_SvAccMemberPrefix : m_Config.m_SvAccGuestPrefix, Size);
	string_append(pOut, pAccount && m_Config.m_SvAccEnforceNames ? pAccount->Name() : m_aaRequestedNames[ClientID], Size);
}

void CBlockAccounts::ApplyAccountName(int ClientID)
{
	char aName[IServer::MAX_NAME_LENGTH];
	BuildPlayerName(ClientID, aName, sizeof(aName));
	m_pGameServer->Server()->SetClientName(ClientID, aName);
}

// The account must be attached already, because the name is built from it. In tournament mode the
// player's team is left alone.
void CBlockAccounts::EnterLoggedIn(CPlayer *pPlayer)
{
	ApplyAccountName(pPlayer->GetCID());
	if(!m_Config.m_SvTournamentMode)
		pPlayer->SetTeam(TEAM_RED);
}

// Tells the player to wait, so a caller has only to return. Every command that calls Begin needs
// this check first: a second Begin would replace the ticket, and the reply to the first command
// would no longer be recognised.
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
	// Requests without a waiting player use ticket 0, so after 0xffffffff the counter goes on at
	// 1.
	if(m_NextTicket == 0)
		m_NextTicket = 1;
	return Session.m_Ticket;
}

// Needs an attached account. True means that the store took the request, not that the record is
// written; that result arrives in OnReply.
bool CBlockAccounts::SubmitSave(int ClientID, EAccountOp Op, bool Release, int ReplyTo, uint32_t Ticket)
{
	const CAccount *pAccount = m_apAccounts[ClientID];
	CAccountRequest Request;
	Request.m_Op = Op;
	Request.m_Release = Release;
	Request.m_ClientID = ReplyTo;
	Request.m_Ticket = Ticket;
	string_copy(Request.m_aName, pAccount->Name(), sizeof(Request.m_aName));
	pAccount->Encode(Request.m_aRecord);
	// The score counts as saved as soon as it is handed over, so FlushChangedScores does not
	// submit it a second time while the save is under way. The new serial makes the cached ranking
	// stale.
	m_aSessions[ClientID].m_SavedScore = pAccount->Score();
	m_SaveSerial++;
	// A ranking kept here follows every score that goes to the store.
	if(!Store()->RanksItself())
		m_Ranking.Update(pAccount);
	return Store()->Submit(Request);
}

// ---- commands -------------------------------------------------------------------

void CBlockAccounts::Register(CPlayer *pPlayer, const char *pName, const char *pPassword)
{
	if(Busy(pPlayer))
		return;
	// The address stays in the session because OnCreated records it with the limiter. Only a
	// successful creation is recorded there, so a name that is taken does not cost the player the
	// interval.
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	m_pGameServer->Server()->GetClientAddr(pPlayer->GetCID(), Session.m_aAddr, sizeof(Session.m_aAddr));
	const int64_t Wait = m_RegisterLimiter.WaitSeconds(Session.m_aAddr, time_unix(), m_Config.m_SvAccRegInterval);
	if(Wait > 0)
	{
		char aBuf[128];
		string_format(aBuf, sizeof(aBuf), "Only one new account per address every %d seconds, try again in %d seconds.", m_Config.m_SvAccRegInterval, (int)Wait);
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
	// The session owns the new account until the reply. It has to be in place before Pump, which
	// may already call OnCreated.
	Session.m_pPending = pAccount;
	if(!Store()->Submit(Request))
	{
		delete pAccount;
		Session.m_pPending = nullptr;
		Session.m_Wait = EWait::NONE;
		return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
	}
	Pump();
}

// First of three steps: the record is loaded here, OnLoginLoaded compares the hash and asks for
// the lease, and OnLeaseReply attaches the account. The address and the hash wait in the session
// for the later steps.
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

// Needs an attached account. The new hash is set at once, and the old one is kept in the session
// so that a refused request or a failed save can put it back. Busy keeps Login from overwriting
// that copy in the meantime.
void CBlockAccounts::ChangePassword(CPlayer *pPlayer, const char *pNewPassword)
{
	if(Busy(pPlayer))
		return;
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	CAccount *pAccount = m_apAccounts[pPlayer->GetCID()];
	mem_copy(Session.m_aHash, pAccount->m_aPasswordHash, sizeof(Session.m_aHash));
	pAccount->SetPassword(pNewPassword);
	// SAVE_ONCE, because a save retried later could store the new password after the player was
	// told that it failed.
	const uint32_t Ticket = Begin(pPlayer, EWait::PASS);
	if(!SubmitSave(pPlayer->GetCID(), EAccountOp::SAVE_ONCE, false, pPlayer->GetCID(), Ticket))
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
	// The result is not checked, since a store always takes saves; the player hears the outcome
	// from OnSessionReply.
	SubmitSave(pPlayer->GetCID(), EAccountOp::SAVE, false, pPlayer->GetCID(), Ticket);
	Pump();
}

// Detaches the account from the slot, with or without a last save. Without one, whatever changed
// since the previous save is lost.
void CBlockAccounts::Release(int ClientID, bool Save)
{
	// With the waits cleared, a late reply no longer matches this session, even if another player
	// has the slot by then. OnReply then gives back a lease that such a reply brought.
	CSession &Session = m_aSessions[ClientID];
	delete Session.m_pPending;
	Session.m_pPending = nullptr;
	Session.m_Wait = EWait::NONE;
	Session.m_RankWait = ERankWait::NONE;
	Session.m_Ticket = 0;
	Session.m_RankTicket = 0;
	CAccount *&pAccount = m_apAccounts[ClientID];
	if(!pAccount)
		return;
	// One request writes the record and gives up the lease with it. It is encoded from the
	// attached account, so it has to be submitted before the delete below.
	if(Save)
		SubmitSave(ClientID, EAccountOp::SAVE, true, -1, 0);
	else
	{
		CAccountRequest Request;
		Request.m_Op = EAccountOp::RELEASE;
		string_copy(Request.m_aName, pAccount->Name(), sizeof(Request.m_aName));
		Store()->Submit(Request);
	}
	delete pAccount;
	pAccount = nullptr;
	// A file save is done by now; a database one is queued and goes on
	// without the player.
	Pump();
}

// With automatic saving off, leaving drops the unsaved progress. The requested name is cleared so
// that it does not pass to the next player in this slot.
void CBlockAccounts::Leave(int ClientID)
{
	Release(ClientID, m_Config.m_SvAccEnable && m_Config.m_SvAccAutoSave);
	m_aaRequestedNames[ClientID][0] = 0;
}

// Both counts tell whether the store took the requests; the results of the writes are counted in
// m_SaveCounts when the replies come. Either pointer may be null.
void CBlockAccounts::SaveAll(int *pSaved, int *pFailed)
{
	int Saved = 0, Failed = 0;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		if(!m_apAccounts[i])
			continue;
		if(SubmitSave(i, EAccountOp::SAVE, false, -1, 0))
			Saved++;
		else
		{
			Failed++;
			log_msg("acc", "save of account '%s' failed", m_apAccounts[i]->Name());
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
	// A newly created account counts as unsaved at once: its score is 10 while the saved score is
	// 0.
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		if(m_apAccounts[i] && m_apAccounts[i]->Score() != m_aSessions[i].m_SavedScore)
			return true;
	return false;
}

void CBlockAccounts::FlushChangedScores()
{
	// The store ranks what it holds: scores earned here go to it first, so a
	// change shows at once on this server.
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		if(m_apAccounts[i] && m_apAccounts[i]->Score() != m_aSessions[i].m_SavedScore)
			SubmitSave(i, EAccountOp::SAVE, false, -1, 0);
}

// The serial and the score check catch changes made on this server. The age limit bounds how long
// changes made by other servers stay unseen; a cache time of 0 means that every question goes to
// the store.
bool CBlockAccounts::RankCacheFresh() const
{
	return m_RankCache.m_Valid && m_RankCache.m_SaveSerial == m_SaveSerial && !HasUnsavedScores() &&
	       time_ticks() - m_RankCache.m_Time < time_ticks_per_second() * m_Config.m_SvAccDbRankCache;
}

// Position is the number of accounts with a larger integer part, so 0 is shown as #1 and accounts
// with the same integer part share a place. The player must have an account attached.
void CBlockAccounts::AnswerRank(CPlayer *pPlayer, int Position, int Count)
{
	const CAccount *pAccount = m_apAccounts[pPlayer->GetCID()];
	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "\"%s\" has %.1f score and is #%d out of %d accounts", pAccount->Name(), pAccount->Score(), Position + 1, Count);
	m_pGameServer->SendChatTarget(-1, aBuf);
}

// Reads only the cache, so OnRankReply has to fill it before calling this.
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

bool CBlockAccounts::SubmitRank(CPlayer *pPlayer, ERankWait Wait, double Score)
{
	// Rank questions have a wait and a ticket of their own, so one can run beside a save or a
	// login.
	CSession &Session = m_aSessions[pPlayer->GetCID()];
	// Comes before the RANK request, so that the changed scores are on their way to the store
	// first.
	FlushChangedScores();
	CAccountRequest Request;
	Request.m_Op = EAccountOp::RANK;
	Request.m_ClientID = pPlayer->GetCID();
	Request.m_Ticket = Session.m_RankTicket = m_NextTicket++;
	Request.m_Score = Score;
	Session.m_RankWait = Wait;
	if(!Store()->Submit(Request))
	{
		Session.m_RankWait = ERankWait::NONE;
		Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
		return false;
	}
	Pump();
	return true;
}

void CBlockAccounts::Rank(CPlayer *pPlayer)
{
	if(m_aSessions[pPlayer->GetCID()].m_RankWait != ERankWait::NONE)
		return Answer(pPlayer, BUSY_TEXT);
	const double Score = m_apAccounts[pPlayer->GetCID()]->Score();
	if(RankCacheFresh())
	{
		// The store places a score by its integer part, so 12.3 and 12.9 have the same position
		// and a remembered answer for one serves the other.
		for(int i = 0; i < m_RankCache.m_NumMemo; i++)
			if(std::trunc(m_RankCache.m_aMemoScores[i]) == std::trunc(Score))
				return AnswerRank(pPlayer, m_RankCache.m_aMemoPositions[i], m_RankCache.m_Count);
	}
	SubmitRank(pPlayer, ERankWait::RANK, Score);
}

void CBlockAccounts::Top(CPlayer *pPlayer)
{
	if(m_aSessions[pPlayer->GetCID()].m_RankWait != ERankWait::NONE)
		return Answer(pPlayer, BUSY_TEXT);
	if(RankCacheFresh())
		return AnswerTop(pPlayer);
	const CAccount *pAccount = m_apAccounts[pPlayer->GetCID()];
	// A guest has no score to place, but the request needs one; with 0 the reply still brings the
	// top five.
	SubmitRank(pPlayer, ERankWait::TOP, pAccount ? pAccount->Score() : 0.0);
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

	// The slot alone does not prove that the reply belongs to this player, who may have joined
	// after the request was sent; the wait and the ticket decide.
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
	if((Reply.m_Op == EAccountOp::CREATE || Reply.m_Op == EAccountOp::ACQUIRE) && Reply.m_Status == EAccountStatus::OK && !InUse(Reply.m_aName, -1))
	{
		// InUse was asked with -1, so no slot was left out: if somebody on this server uses the
		// account by now, the lease has to stay.
		CAccountRequest Request;
		Request.m_Op = EAccountOp::RELEASE;
		string_copy(Request.m_aName, Reply.m_aName, sizeof(Request.m_aName));
		Store()->Submit(Request);
	}
	if(Reply.m_Op == EAccountOp::RANK && Reply.m_Status == EAccountStatus::OK)
	{
		// The answer is still good for the cache although nobody waits for it. Without a player
		// OnRankReply fills the cache and stops there.
		CAccountReply Copy = Reply;
		CSession Dummy;
		OnRankReply(nullptr, Dummy, Copy);
	}
}

void CBlockAccounts::OnRankReply(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply)
{
	const ERankWait Wait = Session.m_RankWait;
	// Cleared before the status is looked at, so that the player can ask again after a failure
	// too.
	Session.m_RankWait = ERankWait::NONE;
	if(Reply.m_Status != EAccountStatus::OK)
	{
		if(pPlayer)
			Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
		return;
	}
	CRankCache &Cache = m_RankCache;
	// Positions remembered under an older serial may have shifted with the saves since, so the
	// list starts again from empty.
	const bool SameGeneration = Cache.m_Valid && Cache.m_SaveSerial == m_SaveSerial;
	if(!SameGeneration)
		Cache.m_NumMemo = 0;
	Cache.m_Valid = true;
	Cache.m_Time = time_ticks();
	Cache.m_SaveSerial = m_SaveSerial;
	Cache.m_Count = Reply.m_Count;
	Cache.m_NumTop = Reply.m_NumTop;
	// m_NumTop must not exceed ACCOUNT_TOP_COUNT, the size of the reply's arrays.
	for(int i = 0; i < Reply.m_NumTop; i++)
	{
		string_copy(Cache.m_aaTopNames[i], Reply.m_aaTopNames[i], sizeof(Cache.m_aaTopNames[i]));
		Cache.m_aTopScores[i] = Reply.m_aTopScores[i];
	}
	// When the list is full, further scores are not remembered; the player is still answered,
	// straight from the reply.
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
	else if(m_apAccounts[pPlayer->GetCID()])
		AnswerRank(pPlayer, Reply.m_Position, Reply.m_Count);
}

void CBlockAccounts::OnSessionReply(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply)
{
	// The wait and the pending account are taken out before the switch, because OnLoginLoaded may
	// start the next wait and set a new pending account, which clearing them afterwards would
	// wipe. OnCreated and OnLeaseReply become the owners of the account they are given.
	const EWait Wait = Session.m_Wait;
	Session.m_Wait = EWait::NONE;
	CAccount *pAccount = Session.m_pPending;
	Session.m_pPending = nullptr;
	switch(Wait)
	{
	case EWait::NONE:
		break;
	case EWait::REGISTER:
		return OnCreated(pPlayer, Session, pAccount, Reply);
	case EWait::LOGIN_LOAD:
		return OnLoginLoaded(pPlayer, Session, Reply);
	case EWait::LOGIN_LEASE:
		return OnLeaseReply(pPlayer, Session, pAccount, Reply);
	case EWait::PASS:
		if(Reply.m_Status == EAccountStatus::OK)
			return Answer(pPlayer, "Password changed.");
		// The save of the new password failed, so the hash that ChangePassword put aside is
		// restored and the old password goes on working.
		if(CAccount *pCurrent = m_apAccounts[pPlayer->GetCID()])
			mem_copy(pCurrent->m_aPasswordHash, Session.m_aHash, sizeof(Session.m_aHash));
		return Answer(pPlayer, "Failed to save the new password, sorry.");
	case EWait::SAVE:
		if(Reply.m_Status == EAccountStatus::OK)
			return Answer(pPlayer, "Saved.");
		return Answer(pPlayer, Reply.m_Status == EAccountStatus::UNAVAILABLE ? SAVE_KEPT_TEXT : "Failed to save. Sorry.");
	}
	delete pAccount;
}

// Owns pAccount: it is deleted on failure and attached on success. CREATE has already taken the
// lease, so no ACQUIRE follows.
void CBlockAccounts::OnCreated(CPlayer *pPlayer, CSession &Session, CAccount *pAccount, const CAccountReply &Reply)
{
	if(Reply.m_Status != EAccountStatus::OK)
	{
		delete pAccount;
		if(Reply.m_Status == EAccountStatus::EXISTS)
			return Answer(pPlayer, "An account with this name does already exist. Choose a different name.");
		return Answer(pPlayer, Reply.m_Status == EAccountStatus::UNAVAILABLE ? ACCOUNTS_UNAVAILABLE_TEXT : "Account creation failed. Sorry.");
	}
	m_RegisterLimiter.Record(Session.m_aAddr, time_unix());
	// Attached before EnterLoggedIn, which would otherwise build a guest name.
	Attach(pPlayer->GetCID(), pAccount);
	// The record was stored with score 0; the 10 points of a new account
	// reach it with the next save.
	Session.m_SavedScore = 0.0;
	pAccount->SetScore(10.0);
	m_Ranking.Update(pAccount);
	EnterLoggedIn(pPlayer);
	Answer(pPlayer, "Account successfully created, logged in. Do not forget your password, there is no way to get it back if lost.");
}

void CBlockAccounts::OnLoginLoaded(CPlayer *pPlayer, CSession &Session, const CAccountReply &Reply)
{
	if(Reply.m_Status == EAccountStatus::UNAVAILABLE)
		return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
	if(Reply.m_Status != EAccountStatus::OK)
		return Answer(pPlayer, LOGIN_FAILED_TEXT);
	CAccount *pAccount = new CAccount(Reply.m_aName);
	pAccount->Decode(Reply.m_aRecord);
	// Compares the 31 digits; the final zero is the same in both.
	if(mem_compare(pAccount->m_aPasswordHash, Session.m_aHash, CAccount::HASH_SIZE - 1) != 0)
	{
		RecordFailedLogin(pAccount, Session.m_aAddr);
		delete pAccount;
		return Answer(pPlayer, LOGIN_FAILED_TEXT);
	}
	if(InUse(pAccount->Name(), pPlayer->GetCID()))
	{
		delete pAccount;
		return Answer(pPlayer, IN_USE_TEXT);
	}
	// The account is free here; it must be free on every other server too.
	CAccountRequest Request;
	Request.m_Op = EAccountOp::ACQUIRE;
	Request.m_ClientID = pPlayer->GetCID();
	Request.m_Ticket = Begin(pPlayer, EWait::LOGIN_LEASE);
	string_copy(Request.m_aName, pAccount->Name(), sizeof(Request.m_aName));
	// Begin has set up the second wait, and the session holds the account until the lease reply.
	// There is no Pump here because this already runs inside one; the reply comes through that
	// Poll or a later one.
	Session.m_pPending = pAccount;
	if(!Store()->Submit(Request))
	{
		Session.m_Wait = EWait::NONE;
		Session.m_pPending = nullptr;
		delete pAccount;
		return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
	}
}

void CBlockAccounts::RecordFailedLogin(CAccount *pAccount, const char *pAddr)
{
	// The failure goes into the slot it belongs to, and the record is saved.
	const int Now = (int)time_unix();
	// The first failure since the last login keeps its own slot, and each later one overwrites the
	// other slot. After three failures the slots hold the first and the third, and the count is 3.
	if(pAccount->m_FailedLogins == 0)
	{
		string_copy(pAccount->m_aFirstFailAddr, pAddr, sizeof(pAccount->m_aFirstFailAddr));
		pAccount->m_FirstFailTime = Now;
	}
	else
	{
		string_copy(pAccount->m_aLastFailAddr, pAddr, sizeof(pAccount->m_aLastFailAddr));
		pAccount->m_LastFailTime = Now;
	}
	pAccount->m_FailedLogins++;
	CAccountRequest Request;
	Request.m_Op = EAccountOp::SAVE_ONCE;
	string_copy(Request.m_aName, pAccount->Name(), sizeof(Request.m_aName));
	pAccount->Encode(Request.m_aRecord);
	Store()->Submit(Request);
}

void CBlockAccounts::OnLeaseReply(CPlayer *pPlayer, CSession &Session, CAccount *pAccount, const CAccountReply &Reply)
{
	// Two players here can both pass the check in OnLoginLoaded while neither has the account
	// attached. The lease belongs to the server and cannot tell them apart, so the later one is
	// turned away here. The lease is not given back then, as the other player needs it.
	const bool LocalUser = InUse(pAccount->Name(), pPlayer->GetCID());
	if(Reply.m_Status == EAccountStatus::OK && !LocalUser)
		return FinishLogin(pPlayer, Session, pAccount);
	delete pAccount;
	if(Reply.m_Status == EAccountStatus::UNAVAILABLE && !LocalUser)
		return Answer(pPlayer, ACCOUNTS_UNAVAILABLE_TEXT);
	Answer(pPlayer, IN_USE_TEXT);
}

// Tells the player about failed logins and resets the count in memory; FinishLogin calls this
// before its save, so the reset is stored too.
void CBlockAccounts::ReportFailedLogins(CPlayer *pPlayer, CAccount *pAccount)
{
	if(pAccount->m_FailedLogins == 0)
		return;
	char aBuf[512], aFirst[32], aLast[32];
	// Times are stored as 32-bit integers and read as unsigned, so a time past 2147483647, which
	// is negative as an int, still gives the right date.
	time_stamp_text_from(aFirst, sizeof(aFirst), (int64_t)(uint32_t)pAccount->m_FirstFailTime);
	time_stamp_text_from(aLast, sizeof(aLast), (int64_t)(uint32_t)pAccount->m_LastFailTime);
	// After a single failure only the first slot is filled, so the text leaves the last one out.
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

void CBlockAccounts::FinishLogin(CPlayer *pPlayer, CSession &Session, CAccount *pAccount)
{
	ReportFailedLogins(pPlayer, pAccount);

	char aAnswer[512], aLast[32];
	// The answer is put together before the new time and address replace the previous login that
	// it reports.
	time_stamp_text_from(aLast, sizeof(aLast), (int64_t)(uint32_t)pAccount->m_LastLoginTime);
	string_format(aAnswer, sizeof(aAnswer), "Login successful. Last login from %s at %s.", pAccount->m_aLastLoginAddr, aLast);
	pAccount->m_LastLoginTime = (int)time_unix();
	string_copy(pAccount->m_aLastLoginAddr, Session.m_aAddr, sizeof(pAccount->m_aLastLoginAddr));

	// SubmitSave encodes the attached account, so attaching comes first. That save stores the new
	// login time and address.
	Attach(pPlayer->GetCID(), pAccount);
	// A failed save does not change the outcome of the login.
	SubmitSave(pPlayer->GetCID(), EAccountOp::SAVE, false, -1, 0);
	EnterLoggedIn(pPlayer);
	Answer(pPlayer, aAnswer);
}

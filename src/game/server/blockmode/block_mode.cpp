/*
 * Connects the game's hooks to the accounts, the block scoring, the periodic save and the chat
 * commands, holding almost no logic of its own. Work tied to one player is passed on by client id,
 * and the scoring reaches the accounts through a pointer set up in the constructor. Settings are
 * read from the configuration at each call, so a changed value counts from the next call on.
 */
#include "block_mode.h"

#include "account.h"

#include <base/system.h>
#include <engine/game_figures.h>
#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/protocol.h>
#include <game/server/content.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

namespace {
constexpr const char *LOGIN_REQUIRED_TEXT = "You have to log in or register. Say /login or /reg ";
constexpr int DEBUG_NAME_SIZE = 64;
} // namespace

// Members are built in the order the header declares them, whatever the order here: m_Scoring
// takes the address of m_Accounts, so the accounts must stay declared before it to be built first
// and destroyed after it.
CBlockMode::CBlockMode(CGameContext *pGameServer, const CConfiguration &Config) :
	m_pGameServer(pGameServer),
	m_Config(Config),
	m_Accounts(pGameServer, Config),
	m_Scoring(pGameServer, &m_Accounts, Config),
	m_Autosave(Config),
	m_EmoteCommand(*this),
	m_RankCommands(*this),
	m_AccountCommands(*this)
{
}

CBlockMode::~CBlockMode() = default;

// ---- the game's life ----------------------------------------------------------------

void CBlockMode::OnConsoleInit(IConsole *pConsole)
{
	// The console hands this pointer back to ConGive as pUserData, so the object has to live as
	// long as the command can be called.
	pConsole->Register("give", "ii", CFGFLAG_SERVER, ConGive, this, "");
}

void CBlockMode::OnInit(const char *pDataDir, const char *pDataVersion)
{
	m_Autosave.Restart();
	m_Accounts.Init(pDataDir, pDataVersion);
}

void CBlockMode::OnTick()
{
	// Store replies come first, so a login completed in this tick is already attached when the
	// periodic save looks at the accounts.
	m_Accounts.Tick();
	m_Autosave.Tick(&m_Accounts, m_pGameServer->Server()->TickSpeed());
}

void CBlockMode::GetFigures(CGameFigures *pFigures) const
{
	pFigures->m_AccountSaves = m_Accounts.SaveCounts().m_Saves;
	pFigures->m_AccountSaveFailures = m_Accounts.SaveCounts().m_Failures;
}

void CBlockMode::ConGive(IConsole::IResult *pResult, void *pUserData)
{
	CBlockMode *pSelf = static_cast<CBlockMode *>(pUserData);
	const int ClientID = pResult->GetInteger(0);
	const int Amount = pResult->GetInteger(1);
	if(!pSelf->m_pGameServer->Server()->ClientIngame(ClientID) || ClientID < 0 || ClientID >= IServer::MAX_CLIENTS)
		return;
	const CAccount *pAccount = pSelf->m_Accounts.Account(ClientID);
	if(!pSelf->m_pGameServer->m_Players[ClientID] || !pAccount)
		return;
	// The amount may be negative: a score of 12.5 with -3 becomes 9.5.
	pSelf->m_Accounts.SetScore(ClientID, pAccount->Score() + Amount);
}

// ---- players ---------------------------------------------------------------------------

bool CBlockMode::OnChatCommand(int ClientID, const char *pText)
{
	CPlayer *pPlayer = m_pGameServer->m_Players[ClientID];
	// The first command whose Run returns true ends the search, so the array's order decides
	// between commands that accept the same text.
	for(IChatCommand *pCommand : m_apChatCommands)
		if(pCommand->Run(pPlayer, pText))
			return true;
	return false;
}

void CBlockMode::OnPlayerLeave(int ClientID)
{
	m_Accounts.Leave(ClientID);
	m_Scoring.Forget(ClientID);
}

const char *CBlockMode::JoinRefusal(int ClientID) const
{
	// Enforcement counts only while accounts are enabled; null means the player may join.
	if(m_Config.m_SvAccEnable && m_Config.m_SvAccEnforce && !m_Accounts.LoggedIn(ClientID))
		return LOGIN_REQUIRED_TEXT;
	return nullptr;
}

void CBlockMode::PlayerName(int ClientID, const char *pRequestedName, char *pName, int NameSize)
{
	// Stored before the branch because both ways of building the name read it back.
	m_Accounts.SetRequestedName(ClientID, pRequestedName);
	if(m_Config.m_SvAccEnable)
		m_Accounts.BuildPlayerName(ClientID, pName, NameSize);
	else
		string_copy(pName, m_Accounts.RequestedName(ClientID), NameSize);
}

int CBlockMode::UpdateScore(int ClientID)
{
	m_Scoring.UpdateScore(ClientID);
	return m_Scoring.ShownScore(ClientID);
}

void CBlockMode::SnapPlayer(int ClientID, CNetObj_ClientInfo *pInfo, int *pScore) const
{
	if(m_Config.m_SvScoringDebug && m_pGameServer->GetPlayerChar(ClientID))
	{
		char aName[DEBUG_NAME_SIZE];
		m_Scoring.DebugName(ClientID, m_pGameServer->Server()->ClientName(ClientID), aName, sizeof(aName));
		// Four ints hold 15 characters and the terminator, so a longer debug name is cut; the
		// clan's three ints below hold 11.
		StrToInts(pInfo->m_Name, 4, aName);
	}
	if(m_Config.m_SvLoginClan)
		if(const CAccount *pAccount = m_Accounts.Account(ClientID))
			StrToInts(pInfo->m_Clan, 3, pAccount->Name());
	*pScore = m_Scoring.ShownScore(ClientID);
}

// ---- characters ------------------------------------------------------------------------

void CBlockMode::OnCharacterSpawn(int ClientID) { m_Scoring.OnSpawn(ClientID); }
void CBlockMode::OnCharacterTick(CCharacter *pChr) { m_Scoring.OnCharacterTick(pChr); }
void CBlockMode::OnHammerHit(int ClientID, int HitterID) { m_Scoring.OnHammerHit(ClientID, HitterID); }
double CBlockMode::OnRaceFinish(int ClientID) { return m_Scoring.OnRaceFinish(ClientID); }
bool CBlockMode::CanSelfKill(int ClientID) const { return m_Scoring.CanSelfKill(ClientID); }

void CBlockMode::OnCharacterKill(int ClientID, int *pKiller, int *pWeapon)
{
	// A settled block names the blocker, with the ninja as the block's weapon.
	const int Credited = m_Scoring.CreditBlock(ClientID);
	// Getting the victim's own id back means nobody is credited, and the caller's killer and
	// weapon stay as they were.
	if(Credited == ClientID)
		return;
	*pKiller = Credited;
	*pWeapon = WEAPON_NINJA;
}

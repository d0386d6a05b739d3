// The block mode as one component: the interaction
// tracking and block scoring, the accounts with their store and ranking, the
// periodic save and the chat and console commands. The game context owns it
// (made by the mode factory) and meets it only through IGameMode; it keeps
// every per-player record itself, indexed by client id, and reads its
// settings from the configuration it was given.
#ifndef GAME_SERVER_BLOCKMODE_BLOCK_MODE_H
#define GAME_SERVER_BLOCKMODE_BLOCK_MODE_H

#include "account_autosave.h"
#include "block_accounts.h"
#include "block_scoring.h"
#include "chat_commands.h"

#include <engine/console.h>
#include <game/server/gamemode.h>

class CGameContext;
struct CConfiguration;

class CBlockMode : public IGameMode
{
public:
	CBlockMode(CGameContext *pGameServer, const CConfiguration &Config);
	~CBlockMode() override;
	CBlockMode(const CBlockMode &) = delete;
	CBlockMode &operator=(const CBlockMode &) = delete;

	// IGameMode
	void OnConsoleInit(IConsole *pConsole) override;
	void OnInit(const char *pDataDir, const char *pDataVersion) override;
	void OnTick() override;
	void GetFigures(CGameFigures *pFigures) const override;

	bool OnChatCommand(int ClientID, const char *pText) override;
	void OnPlayerLeave(int ClientID) override;
	const char *JoinRefusal(int ClientID) const override;
	void PlayerName(int ClientID, const char *pRequestedName, char *pName, int NameSize) override;
	int UpdateScore(int ClientID) override;
	void SnapPlayer(int ClientID, CNetObj_ClientInfo *pInfo, int *pScore) const override;

	void OnCharacterSpawn(int ClientID) override;
	void OnCharacterTick(CCharacter *pChr) override;
	void OnHammerHit(int ClientID, int HitterID) override;
	double OnRaceFinish(int ClientID) override;
	bool CanSelfKill(int ClientID) const override;
	void OnCharacterKill(int ClientID, int *pKiller, int *pWeapon) override;

	CGameContext *GameServer() const { return m_pGameServer; }
	const CConfiguration &Config() const { return m_Config; }
	CBlockAccounts &Accounts() { return m_Accounts; }
	CBlockScoring &Scoring() { return m_Scoring; }
	CRanking &Ranking() { return m_Accounts.Ranking(); }

private:
	CGameContext *m_pGameServer;
	const CConfiguration &m_Config;
	CBlockAccounts m_Accounts;
	CBlockScoring m_Scoring;
	CAccountAutosave m_Autosave;

	// The chat commands, asked in this order.
	CEmoteCommand m_EmoteCommand;
	CRankCommands m_RankCommands;
	CAccountCommands m_AccountCommands;
	IChatCommand *const m_apChatCommands[3] = {&m_EmoteCommand, &m_RankCommands, &m_AccountCommands};

	// give: adds score to a logged-in player's account.
	static void ConGive(IConsole::IResult *pResult, void *pUserData);
};

#endif

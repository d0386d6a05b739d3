// Who touched whom, how long a character has been frozen, and who gets the
// credit when a touched character stays stuck: the block mode's scoring.
// It keeps, per client id, the interaction record of the client's
// living character and the player's score; the block mode hands it the
// character's tick, hammer hits, race finishes and the game's kills.
#ifndef GAME_SERVER_BLOCKMODE_BLOCK_SCORING_H
#define GAME_SERVER_BLOCKMODE_BLOCK_SCORING_H

#include "account.h"
#include "block_accounts.h"

#include <engine/server.h>

#include <climits>

class CCharacter;
class CGameContext;
class IServer;
struct CConfiguration;

// The interaction states; the scoring debug name shows them as "fsizb".
enum
{
	INTSTATE_FREE = 0, // nobody touched it recently, not frozen
	INTSTATE_SELF_FROZEN, // frozen without a registered interactor
	INTSTATE_INTERACTED, // touched, not frozen (yet)
	INTSTATE_FROZEN, // frozen after being touched
	INTSTATE_BLOCKED, // the block is settled; waits to become free
	NUM_INTSTATES,
};

class CBlockScoring
{
public:
	// What the scoring follows about one living character.
	struct CInteraction
	{
		int m_State = INTSTATE_FREE;
		int m_Player = -1; // last registered interactor, -1 none
		int m_Tick = 0; // last state change or registration
		int m_LastFrozenTick = 0;
		bool m_FrozenThisTick = false;
		int m_LastNotChattingTick = 0;
		bool m_ChatBlocked = false;
	};

	CBlockScoring(CGameContext *pGameServer, CBlockAccounts *pAccounts, const CConfiguration &Config);

	// A new character starts free.
	void OnSpawn(int ClientID);
	// The freeze bookkeeping, the hook's interactions and one step of the
	// state machine.
	void OnCharacterTick(CCharacter *pChr);
	// The hammer's interaction, after the hit's damage and unfreeze.
	void OnHammerHit(int ClientID, int HitterID);
	// A logged-in player gains sv_finish_reward; returns what it gained.
	double OnRaceFinish(int ClientID);
	// A touched player cannot escape before the freeze decides the block.
	bool CanSelfKill(int ClientID) const;
	// Settles a pending block of the client's living character; returns the
	// credited client id (the client's own when nobody is credited).
	int CreditBlock(int VictimID);
	// The player goes: its score and records start over for the next one.
	void Forget(int ClientID);

	// A logged-in player's score follows its account's.
	void UpdateScore(int ClientID)
	{
		if(const CAccount *pAccount = m_pAccounts->Account(ClientID))
			m_aScores[ClientID] = pAccount->Score();
	}
	double Score(int ClientID) const { return m_aScores[ClientID]; }
	void SetScore(int ClientID, double Score) { m_aScores[ClientID] = Score; }
	// The score as clients see it: scores are doubles that may run far beyond
	// an int, and clients get them saturated.
	int ShownScore(int ClientID) const
	{
		const double Score = m_aScores[ClientID];
		if(!(Score == Score))
			return 0;
		if(Score >= (double)INT_MAX)
			return INT_MAX;
		if(Score <= (double)INT_MIN)
			return INT_MIN;
		return (int)Score;
	}
	// The scoring debug name: state letter, interactor and id ahead of pName.
	void DebugName(int ClientID, const char *pName, char *pOut, int Size) const;

	CInteraction &Interaction(int ClientID) { return m_aInteractions[ClientID]; }
	const CInteraction &Interaction(int ClientID) const { return m_aInteractions[ClientID]; }

	void RegisterInteraction(int ClientID, int FromID, int MaskMs);
	void SetIntState(int ClientID, int State);

private:
	CGameContext *m_pGameServer;
	CBlockAccounts *m_pAccounts;
	const CConfiguration &m_Config;

	CInteraction m_aInteractions[IServer::MAX_CLIENTS];
	double m_aScores[IServer::MAX_CLIENTS] = {};
	int m_aLastRegisterMessageTicks[IServer::MAX_CLIENTS] = {}; // per victim, 0 = never

	IServer *Server() const;
	int Tick() const;
	int TickSpeed() const;
	bool OlderThan(int Tick, int Ms) const;

	void UpdateIntState(CCharacter *pChr);
	void OnBlocked(int ClientID);

	// The steps of CreditBlock; the texts are shown over the two characters.
	bool LoginPenalty(int KillerID) const;
	double StealFromVictim(int VictimID, int KillerID, bool Penalty, char *pVictimText, int TextSize);
	void PayBlocker(int KillerID, int VictimID, double Steal, bool Penalty, char *pKillerText, int TextSize);
	void HintRegistration(int KillerID, int VictimID);
	void ShowBlockTexts(CCharacter *pVictimChr, CCharacter *pKillerChr, char *pVictimText, char *pKillerText, int TextSize);
	void CountBlock(int KillerID, CCharacter *pKillerChr, bool ChatBlock);
};

#endif

// Who touched whom, how long a character has been frozen, and who gets the
// credit when a touched character stays stuck: the block mode's scoring.
#ifndef GAME_SERVER_BLOCKMODE_BLOCK_SCORING_H
#define GAME_SERVER_BLOCKMODE_BLOCK_SCORING_H

#include <game/server/blockhooks.h>

class CGameContext;
class CRanking;

class CBlockScoring : public IBlockHooks
{
public:
	// The game context and the ranking the rules work on.
	void Bind(CGameContext *pGameServer, CRanking *pRanking);

	void RegisterInteraction(CCharacter *pChr, int FromID, int MaskMs) override;
	void SetIntState(CCharacter *pChr, int State) override;
	void UpdateIntState(CCharacter *pChr) override;

	int CreditBlock(CPlayer *pPlayer) override;
	void OnBlocked(CPlayer *pPlayer) override;

	double AccountScore(const CPlayer *pPlayer) override;
	void SetAccountScore(CPlayer *pPlayer, double Score) override;
	const char *AccountName(const CPlayer *pPlayer) override;

	// The blocker's account counter; and the "chat block" text over it.
	void CountBlock(CCharacter *pChr);
	void ShowChatBlock(CCharacter *pChr);

private:
	CGameContext *m_pGameServer = nullptr;
	CRanking *m_pRanking = nullptr;

	int Tick() const;
	int TickSpeed() const;
};

#endif

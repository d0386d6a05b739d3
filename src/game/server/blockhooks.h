// Where the block mode's interaction tracking, block credits and accounts meet
// the character and the player. The world holds at most one implementation
// (CGameWorld::m_pBlockHooks); without one, characters keep a neutral
// interaction state, nobody is credited for a block and nobody is logged in.
#ifndef GAME_SERVER_BLOCKHOOKS_H
#define GAME_SERVER_BLOCKHOOKS_H

class CCharacter;
class CPlayer;

class IBlockHooks
{
public:
	virtual ~IBlockHooks() = default;

	// Character side, called from the character's tick and the hammer.
	virtual void RegisterInteraction(CCharacter *pChr, int FromID, int MaskMs) = 0;
	virtual void SetIntState(CCharacter *pChr, int State) = 0;
	virtual void UpdateIntState(CCharacter *pChr) = 0;

	// Player side. CreditBlock settles a pending block of the player's living
	// character and returns the credited client id (the player's own id when
	// nobody is credited).
	virtual int CreditBlock(CPlayer *pPlayer) = 0;
	virtual void OnBlocked(CPlayer *pPlayer) = 0;

	// Accounts: a player counts as logged in when it has an account record.
	// AccountScore reads the account's score; SetAccountScore stores one and
	// updates the ranking; AccountName is the login name.
	virtual double AccountScore(const CPlayer *pPlayer) = 0;
	virtual void SetAccountScore(CPlayer *pPlayer, double Score) = 0;
	virtual const char *AccountName(const CPlayer *pPlayer) = 0;
};

#endif

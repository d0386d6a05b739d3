// Capture the flag: one flag per team on its stand; carrying the enemy flag
// to the own flag at home scores.
#ifndef GAME_SERVER_CONTROLLERS_CTF_H
#define GAME_SERVER_CONTROLLERS_CTF_H

#include <game/server/gamecontroller.h>

class CFlag;

enum
{
	SOUND_CTF_DROP = 35,
	SOUND_CTF_RETURN = 36,
	SOUND_CTF_GRAB_PL = 37,
	SOUND_CTF_GRAB_EN = 38,
	SOUND_CTF_CAPTURE = 39,
};

class CGameControllerCTF : public IGameController
{
public:
	enum
	{
		CAPTURE_TEAM_POINTS = 100,
		CAPTURE_PLAYER_POINTS = 5,
		FLAG_RETURN_SECONDS = 30, // a dropped flag goes home after this
		FLAG_CARRIER_NONE = -3, // GameData: the flag does not exist
		FLAG_CARRIER_HOME = -2, // GameData: at its stand
		FLAG_CARRIER_FIELD = -1, // GameData: lying in the field
		CAPTURE_TIMED_SECONDS = 60, // longer captures are announced without a time
		MAP_MARGIN_TILES = 200, // a flag farther outside the game layer goes home
	};

	CFlag *m_apFlags[2]; // red, blue; null until the map places them

	explicit CGameControllerCTF(CGameContext *pGameServer);
	~CGameControllerCTF() override;

	void CheckWinner() override;
	bool MayMoveForBalance(int ClientID) override;
	void Tick() override;
	void Snap(int SnappingClient) override;
	bool OnEntity(int Index, vec2 Pos) override;
	int OnCharacterDeath(CCharacter *pVictim, CPlayer *pKiller, int Weapon) override;

private:
	void TickFlag(CFlag *pFlag);
	void Capture(CFlag *pCarried, CFlag *pHome);
	void Grab(CFlag *pFlag, CCharacter *pChr);
};

// The chat line of a capture after CaptureTicks ticks.
void FormatCaptureLine(char *pBuf, int Size, int FlagTeam, const char *pName, int CaptureTicks, int TickSpeed);

#endif

// Team deathmatch: kills also count for the killer's team.
#ifndef GAME_SERVER_CONTROLLERS_TDM_H
#define GAME_SERVER_CONTROLLERS_TDM_H

#include <game/server/gamecontroller.h>

class CGameControllerTDM : public IGameController
{
public:
	explicit CGameControllerTDM(CGameContext *pGameServer);
	void Tick() override;
	void Snap(int SnappingClient) override;
	int OnCharacterDeath(CCharacter *pVictim, CPlayer *pKiller, int Weapon) override;
};

#endif

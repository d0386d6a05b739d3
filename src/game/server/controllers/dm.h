// Deathmatch: the base rules without teams.
#ifndef GAME_SERVER_CONTROLLERS_DM_H
#define GAME_SERVER_CONTROLLERS_DM_H

#include <game/server/gamecontroller.h>

class CGameControllerDM : public IGameController
{
public:
	explicit CGameControllerDM(CGameContext *pGameServer);
	void Tick() override;
};

#endif

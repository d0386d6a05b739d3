/*
 * Runs the base controller's rules unchanged under the game type DM.
 */
#include "dm.h"

CGameControllerDM::CGameControllerDM(CGameContext *pGameServer) :
	IGameController(pGameServer)
{
	SetGameType("DM");
}

void CGameControllerDM::Tick()
{
	IGameController::Tick();
}

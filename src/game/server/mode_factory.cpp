/*
 * Turns the configured game type name into a new controller and builds the block mode, handing
 * ownership of both to the caller.
 */
#include "mode_factory.h"

#include <base/system.h>

#include "blockmode/block_mode.h"
#include "blockmode/gamecontroller_mod.h"
#include "controllers/ctf.h"
#include "controllers/dm.h"
#include "controllers/tdm.h"

IGameController *CreateGameController(const char *pGameType, CGameContext *pGameServer, const CConfiguration &Config)
{
	// Only this controller receives Config; the other three are built from the game context alone.
	if(string_compare(pGameType, "mod") == 0)
		return new CGameControllerMOD(pGameServer, Config);
	if(string_compare(pGameType, "ctf") == 0)
		return new CGameControllerCTF(pGameServer);
	if(string_compare(pGameType, "tdm") == 0)
		return new CGameControllerTDM(pGameServer);
	return new CGameControllerDM(pGameServer);
}

std::unique_ptr<IGameMode> CreateGameMode(CGameContext *pGameServer, const CConfiguration &Config)
{
	return std::make_unique<CBlockMode>(pGameServer, Config);
}

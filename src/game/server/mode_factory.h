// The mode factory: the one place that knows the concrete controllers and
// modes. The game context asks it for the controller that sv_gametype names
// at every map start, and for its mode once, when it is made.
#ifndef GAME_SERVER_MODE_FACTORY_H
#define GAME_SERVER_MODE_FACTORY_H

#include <memory>

class CGameContext;
class IGameController;
class IGameMode;
struct CConfiguration;

// "mod" (the default), "ctf" and "tdm" name their controllers, compared
// exactly; any other text, "MOD" or "Ctf" too, falls back to deathmatch.
IGameController *CreateGameController(const char *pGameType, CGameContext *pGameServer, const CConfiguration &Config);
// The block mode, whose rules run under every game type; it reads its
// settings from Config for as long as it lives.
std::unique_ptr<IGameMode> CreateGameMode(CGameContext *pGameServer, const CConfiguration &Config);

#endif

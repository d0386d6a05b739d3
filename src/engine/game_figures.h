// What the game tells the engine's metrics about itself: the team of every
// player and how account saves went. Filled on the game thread.
#ifndef ENGINE_GAME_FIGURES_H
#define ENGINE_GAME_FIGURES_H

#include <engine/max_clients.h>

#include <cstdint>

struct CGameFigures
{
	enum
	{
		MAX_CLIENTS = ENGINE_MAX_CLIENTS,
		NO_PLAYER = -2, // a slot without a player record
	};

	int m_aClientTeam[MAX_CLIENTS]; // -1 spectators, 0 red (or the one team), 1 blue
	uint64_t m_AccountSaves = 0;
	uint64_t m_AccountSaveFailures = 0;

	CGameFigures()
	{
		for(int &Team : m_aClientTeam)
			Team = NO_PLAYER;
	}
};

#endif

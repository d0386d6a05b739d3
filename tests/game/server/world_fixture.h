// The world tests' game: the running game of support/test_game.h with the
// account system off, so no test meets a login rule it did not ask for.
#ifndef TESTS_GAME_SERVER_WORLD_FIXTURE_H
#define TESTS_GAME_SERVER_WORLD_FIXTURE_H

#include <support/test_game.h>

class CWorldFixture : public CTestGame
{
public:
	// A layout in the map maker's legend; false (with m_Error) when the game cannot start.
	bool Start(const char *pLayout)
	{
		return CTestGame::Start(pLayout, []() { g_Config.m_SvAccEnable = 0; });
	}
};

#endif

/*
 * Turns text layouts into map files for tests. ADD_FAILURE marks the test failed but lets it go
 * on, so callers must check the result.
 */
#include "map_fixture.h"

#include <game/map_layout.h>

#include <gtest/gtest.h>

const char *const g_pTestMapRoom =
	"################\n"
	"#..............#\n"
	"#..@.H....s.@..#\n"
	"#uuu........uuu#\n"
	"######~~~~######\n"
	"################\n";

bool BuildTestMap(const char *pLayout, const char *pPath)
{
	char aError[256];
	if(!MapLayoutBuildFile(pLayout, pPath, aError, sizeof(aError)))
	{
		ADD_FAILURE() << "test map '" << pPath << "': " << aError;
		return false;
	}
	return true;
}

// Test maps from inline text layouts, built exactly like the shipped maps
// (legend in game/map_layout.h and data/maps/README.md).
#ifndef TESTS_SUPPORT_MAP_FIXTURE_H
#define TESTS_SUPPORT_MAP_FIXTURE_H

// Writes a version-4 map file built from pLayout to pPath (the directory must
// exist). A layout error or a failed write fails the calling test and
// returns false.
bool BuildTestMap(const char *pLayout, const char *pPath);

// A small closed room: a floor with a freeze pit, unfreeze tiles, two spawns,
// a health and a shotgun pickup.
extern const char *const g_pTestMapRoom;

#endif

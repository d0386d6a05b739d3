// Id translation for clients that only know 16 player slots: each such client
// sees the players nearest to it under ids 0..14; id 15 is a pseudo-player
// that speaks the chat of everybody outside that view.
#ifndef GAME_SERVER_IDMAP_H
#define GAME_SERVER_IDMAP_H

enum
{
	LEGACY_MAP_SIZE = 16, // ids a legacy client accepts
	LEGACY_PSEUDO_ID = LEGACY_MAP_SIZE - 1, // speaker of chat from outside the view
	LEGACY_VISIBLE = LEGACY_MAP_SIZE - 1, // nearest players that get an id
	IDMAP_CLIENTS = 64,
};

// Distance of a player without a living character: never mapped.
inline constexpr float IDMAP_FAR = 1e10f;
// Beyond this the player is not in the game as far as the view goes.
inline constexpr float IDMAP_ABSENT = 1e9f;
// A player nearer than this that finds no free entry evicts a farther one.
inline constexpr float IDMAP_DEMAND_RANGE = 1300.0f;

// Rebuilds one client's view in place from the distances of all 64 clients
// to it (IDMAP_FAR for absent or dead ones; the owner Self has distance 0).
void RebuildIdMap(int *pMap, int Self, const float *pDist);

// Real id -> the id the map's owner sees. Only real client ids translate; -1
// and other out-of-range ids never match an empty entry.
bool TranslateWithMap(const int *pMap, int &ID);
// Legacy id -> real id; false for an id outside 0..15 or an empty entry.
bool ReverseTranslateWithMap(const int *pMap, int &ID);

#endif

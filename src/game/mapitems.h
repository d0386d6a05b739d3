// The tile and entity codes of the game layer; the item layouts they sit in
// belong to the map file (engine/shared/map_items.h).
#ifndef GAME_MAPITEMS_H
#define GAME_MAPITEMS_H

#include <engine/shared/map_items.h>

// Tile indices as they are stored in a map's game layer. Collision turns them
// into its own values at map load (no-hook becomes solid | no-hook); indices
// from ENTITY_OFFSET + 1 on are map entities.
enum
{
	TILE_AIR = 0,
	TILE_SOLID = 1,
	TILE_DEATH = 2,
	TILE_NOHOOK = 3,
	TILE_FREEZE = 9,
	TILE_UNFREEZE = 11,
	TILE_COLFRZ_FIRST = 12, // nine coloured freezes, painted with sv_col_frz_0 .. _8
	TILE_COLFRZ_LAST = 20,
	TILE_RACE_START = 33,
	TILE_RACE_FINISH = 34,

	NUM_COLFRZ = TILE_COLFRZ_LAST - TILE_COLFRZ_FIRST + 1,
};

// Map entity codes: a game-layer tile index of ENTITY_OFFSET + code.
enum
{
	ENTITY_OFFSET = 191,

	ENTITY_NULL = 0,
	ENTITY_SPAWN = 1,
	ENTITY_SPAWN_RED = 2,
	ENTITY_SPAWN_BLUE = 3,
	ENTITY_FLAGSTAND_RED = 4,
	ENTITY_FLAGSTAND_BLUE = 5,
	ENTITY_ARMOR_1 = 6,
	ENTITY_HEALTH_1 = 7,
	ENTITY_WEAPON_SHOTGUN = 8,
	ENTITY_WEAPON_GRENADE = 9,
	ENTITY_POWERUP_NINJA = 10,
	ENTITY_WEAPON_RIFLE = 11,
	NUM_ENTITIES,
};

#endif

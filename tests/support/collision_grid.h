// Collision maps for the physics tests, from rows of characters, one tile
// each: '.' air, '#' solid, 'n' no-hook, 'x' death, 'f' freeze, 'u' unfreeze,
// 'c' and 'C' the first and last coloured freeze, 'z' index 21 (loaded as
// air). Anything else is air.
#ifndef TESTS_SUPPORT_COLLISION_GRID_H
#define TESTS_SUPPORT_COLLISION_GRID_H

#include <base/vmath.h>
#include <game/collision.h>
#include <game/mapitems.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class CGrid
{
public:
	CGrid(std::initializer_list<std::string> Rows)
	{
		m_Height = static_cast<int>(Rows.size());
		m_Width = static_cast<int>(Rows.begin()->size());
		for(const std::string &Row : Rows)
			for(char c : Row)
				m_Tiles.push_back(CTile{Index(c), 0, 0, 0});
		m_Collision.Init(m_Tiles.data(), m_Width, m_Height);
	}
	static uint8_t Index(char c)
	{
		switch(c)
		{
		case '#': return TILE_SOLID;
		case 'n': return TILE_NOHOOK;
		case 'x': return TILE_DEATH;
		case 'f': return TILE_FREEZE;
		case 'u': return TILE_UNFREEZE;
		case 'c': return TILE_COLFRZ_FIRST;
		case 'C': return TILE_COLFRZ_LAST;
		case 'z': return 21;
		default: return TILE_AIR;
		}
	}
	std::vector<CTile> m_Tiles;
	int m_Width, m_Height;
	CCollision m_Collision;
};

// Centre of tile (x, y) in world units.
inline vec2 TileCentre(int x, int y) { return vec2(x * 32 + 16.0f, y * 32 + 16.0f); }

#endif

// Collision map: the game layer's tiles turned into collision values, and the
// point, line and box queries the physics and the weapons ask of it.
#ifndef GAME_COLLISION_H
#define GAME_COLLISION_H

#include <base/math.h>
#include <base/vmath.h>

#include <climits>
#include <vector>

class CLayers;
struct CTile;

// Collision values held in a tile's index byte after loading.
enum
{
	COLFLAG_SOLID = 1,
	COLFLAG_DEATH = 2,
	COLFLAG_NOHOOK = 4,

	COLTILE_EMPTY = 0,
	COLTILE_SOLID = 1,
	COLTILE_DEATH = 2,
	COLTILE_NOHOOK = COLFLAG_SOLID | COLFLAG_NOHOOK, // map index 3 is stored as this
	COLTILE_FREEZE = 9,
	COLTILE_UNFREEZE = 11,
	COLTILE_COLFREEZE_FIRST = 12, // 12..20 freeze and paint with sv_col_frz_0..8
	COLTILE_COLFREEZE_LAST = 20,
	COLTILE_RACE_START = 33,
	COLTILE_RACE_FINISH = 34,
	COLTILE_ENTITY_FIRST = 129, // 129..255 stay in the layer for the entity scan, read as empty
};

// What a tile does to the freeze counter.
enum
{
	FREEZEKIND_NONE = 0,
	FREEZEKIND_FREEZE = 1,
	FREEZEKIND_UNFREEZE = 2,
};

class CCollision
{
public:
	static constexpr int TILE_SIZE = 32; // world units per tile side
	static constexpr int TILE_SHIFT = 5;
	static_assert(TILE_SIZE == 1 << TILE_SHIFT);

	CCollision() = default;

	// Uses the game layer of the layers (and rewrites its tiles in place).
	// False, leaving an empty map, when there is no usable game layer.
	bool Init(CLayers *pLayers);
	// The same on a bare tile array of Width x Height tiles.
	bool Init(CTile *pTiles, int Width, int Height);

	// The value a map tile index is stored as after loading.
	static int RewriteIndex(int MapIndex);
	static int FreezeKind(int Value);

	int GetWidth() const { return m_Width; }
	int GetHeight() const { return m_Height; }
	CLayers *Layers() const { return m_pLayers; }

	// Tile coordinates must lie inside the map.
	int GetTileRaw(int TileX, int TileY) const;
	// Pixel coordinates; clamped into the map.
	int GetTile(int X, int Y, int *pTileX = nullptr, int *pTileY = nullptr) const;
	bool IsTileSolid(int X, int Y) const;
	// Inline over a byte per tile: the physics asks this millions of times
	// a second. Same answer as IsTileSolid(nearest_int(X), nearest_int(Y)).
	bool CheckPoint(float X, float Y) const
	{
		if(m_vSolid.empty())
			return false;
		return SolidAt(Column(X), Row(Y));
	}
	bool CheckPoint(vec2 Pos) const { return CheckPoint(Pos.x, Pos.y); }
	int GetCollisionAt(float X, float Y) const;
	int GetCollisionAt(vec2 Pos) const { return GetCollisionAt(Pos.x, Pos.y); }

	// Walks from P0 to P1 in unit steps; returns the collision value of the
	// first solid point (0 when none). Outputs may be null.
	int IntersectLine(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const;
	void MovePoint(vec2 *pInoutPos, vec2 *pInoutVel, float Elasticity, int *pBounces) const;
	bool TestBox(vec2 Pos, vec2 Size) const;
	void MoveBox(vec2 *pInoutPos, vec2 *pInoutVel, vec2 Size, float Elasticity) const;

private:
	CTile *m_pTiles = nullptr;
	int m_Width = 0;
	int m_Height = 0;
	CLayers *m_pLayers = nullptr;
	// 1 where the tile is solid; made once per map load, empty without a map.
	std::vector<unsigned char> m_vSolid;
	// Solid tiles above and left of each corner: (m_Width + 1) x (m_Height + 1)
	// counts, so that a rectangle's count is four reads.
	std::vector<unsigned> m_vSolidSum;

	// True when no tile of the rectangle (inclusive tile coordinates inside
	// the map, Left <= Right, Top <= Bottom) is solid, in constant time.
	bool AreaFree(int Left, int Top, int Right, int Bottom) const;
	// Moves by Count steps of Step when a TestBox of every position on the way
	// would find nothing; false (and no move) otherwise.
	bool SweepFree(vec2 *pInoutPos, vec2 Step, long long Count, vec2 Size) const;

	// The tile column and row of a point, as GetTile finds them for
	// nearest_int of the coordinates.
	int Column(float X) const { return TileIndex(X, m_Width); }
	int Row(float Y) const { return TileIndex(Y, m_Height); }
	// clamp(nearest_int(V) >> TILE_SHIFT, 0, Count - 1) for Count >= 1, without
	// branches: every V that is not above 0 (NaN too) lands on 0, since
	// nearest_int makes it 0 or less. Above 0, nearest_int truncates V + 0.5
	// and saturates at INT_MAX; converting to 64 bits after capping at 2^32,
	// then capping at INT_MAX, is the same for every float.
	static int TileIndex(float V, int Count)
	{
		const float Rounded = V > 0.0f ? V + 0.5f : 0.0f;
		const long long Whole = minimum(static_cast<long long>(minimum(Rounded, 4294967296.0f)), static_cast<long long>(INT_MAX));
		return minimum(static_cast<int>(Whole >> TILE_SHIFT), Count - 1);
	}
	bool SolidAt(int TileX, int TileY) const { return m_vSolid[static_cast<size_t>(TileY) * m_Width + TileX] != 0; }
};

#endif

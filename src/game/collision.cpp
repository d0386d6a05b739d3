#include "collision.h"

#include "layers.h"
#include "mapitems.h"

#include <base/math.h>
#include <base/system.h>

#include <cmath>

namespace {

// Map tile index -> collision value. Indices above 128 are entity markers the
// game context still needs to find in the layer, so they are kept as they are.
constexpr int RewriteValue(int Index)
{
	if(Index == 3)
		return COLTILE_NOHOOK;
	if(Index == COLTILE_EMPTY || Index == COLTILE_SOLID || Index == COLTILE_DEATH || Index == COLTILE_NOHOOK)
		return Index;
	if(Index == COLTILE_FREEZE || Index == COLTILE_UNFREEZE)
		return Index;
	if(Index >= COLTILE_COLFREEZE_FIRST && Index <= COLTILE_COLFREEZE_LAST)
		return Index;
	if(Index == COLTILE_RACE_START || Index == COLTILE_RACE_FINISH)
		return Index;
	if(Index >= COLTILE_ENTITY_FIRST && Index <= 255)
		return Index;
	return COLTILE_EMPTY;
}

struct CRewriteTable
{
	unsigned char m_aValue[256];
	constexpr CRewriteTable() : m_aValue()
	{
		for(int i = 0; i < 256; i++)
			m_aValue[i] = static_cast<unsigned char>(RewriteValue(i));
	}
};

constexpr CRewriteTable s_RewriteTable;

static_assert(s_RewriteTable.m_aValue[3] == COLTILE_NOHOOK);
static_assert(s_RewriteTable.m_aValue[10] == COLTILE_EMPTY);
static_assert(s_RewriteTable.m_aValue[200] == 200);

} // namespace

int CCollision::RewriteIndex(int MapIndex)
{
	if(MapIndex < 0 || MapIndex > 255)
		return COLTILE_EMPTY;
	return s_RewriteTable.m_aValue[MapIndex];
}

int CCollision::FreezeKind(int Value)
{
	if(Value == COLTILE_FREEZE || (Value >= COLTILE_COLFREEZE_FIRST && Value <= COLTILE_COLFREEZE_LAST))
		return FREEZEKIND_FREEZE;
	if(Value == COLTILE_UNFREEZE)
		return FREEZEKIND_UNFREEZE;
	return FREEZEKIND_NONE;
}

bool CCollision::Init(CLayers *pLayers)
{
	m_pLayers = pLayers;
	m_pTiles = nullptr;
	m_Width = 0;
	m_Height = 0;
	m_vSolid.clear();
	m_vSolidSum.clear();
	if(!pLayers || !pLayers->GameLayer())
		return false;
	return Init(pLayers->GameTiles(), pLayers->GameLayer()->m_Width, pLayers->GameLayer()->m_Height);
}

bool CCollision::Init(CTile *pTiles, int Width, int Height)
{
	m_pTiles = nullptr;
	m_Width = 0;
	m_Height = 0;
	m_vSolid.clear();
	m_vSolidSum.clear();
	if(!pTiles || Width <= 0 || Height <= 0)
		return false;
	m_pTiles = pTiles;
	m_Width = Width;
	m_Height = Height;
	const long NumTiles = static_cast<long>(Width) * Height;
	m_vSolid.resize(NumTiles);
	for(long i = 0; i < NumTiles; i++)
	{
		const int Value = s_RewriteTable.m_aValue[m_pTiles[i].m_Index];
		m_pTiles[i].m_Index = static_cast<unsigned char>(Value);
		m_vSolid[i] = (Value & COLFLAG_SOLID) && Value <= COLTILE_NOHOOK;
	}
	const size_t Stride = static_cast<size_t>(Width) + 1;
	m_vSolidSum.assign(Stride * (static_cast<size_t>(Height) + 1), 0);
	for(int y = 0; y < Height; y++)
	{
		unsigned RowCount = 0;
		for(int x = 0; x < Width; x++)
		{
			RowCount += m_vSolid[static_cast<size_t>(y) * Width + x];
			m_vSolidSum[(y + 1) * Stride + x + 1] = m_vSolidSum[y * Stride + x + 1] + RowCount;
		}
	}
	return true;
}

bool CCollision::AreaFree(int Left, int Top, int Right, int Bottom) const
{
	if(m_vSolidSum.empty())
		return true;
	const size_t Stride = static_cast<size_t>(m_Width) + 1;
	const unsigned *pTop = &m_vSolidSum[Top * Stride];
	const unsigned *pBottom = &m_vSolidSum[(Bottom + 1) * Stride];
	// Unsigned wrap-around cancels exactly.
	return pBottom[Right + 1] - pBottom[Left] - pTop[Right + 1] + pTop[Left] == 0;
}

int CCollision::GetTileRaw(int TileX, int TileY) const
{
	sys_assert(m_pTiles && TileX >= 0 && TileX < m_Width && TileY >= 0 && TileY < m_Height, "tile out of range");
	const int Value = m_pTiles[TileY * m_Width + TileX].m_Index;
	return Value > 128 ? 0 : Value;
}

int CCollision::GetTile(int X, int Y, int *pTileX, int *pTileY) const
{
	if(!m_pTiles)
	{
		// No map: everything is empty space at tile (0, 0).
		if(pTileX)
			*pTileX = 0;
		if(pTileY)
			*pTileY = 0;
		return 0;
	}
	const int TileX = clamp(X / TILE_SIZE, 0, m_Width - 1);
	const int TileY = clamp(Y / TILE_SIZE, 0, m_Height - 1);
	if(pTileX)
		*pTileX = TileX;
	if(pTileY)
		*pTileY = TileY;
	return GetTileRaw(TileX, TileY);
}

bool CCollision::IsTileSolid(int X, int Y) const
{
	const int Value = GetTile(X, Y);
	return (Value & COLFLAG_SOLID) && Value <= COLTILE_NOHOOK;
}

int CCollision::GetCollisionAt(float X, float Y) const
{
	return GetTile(nearest_int(X), nearest_int(Y));
}

int CCollision::IntersectLine(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const
{
	const float Distance = distance(Pos0, Pos1);
	const float End = Distance + 1;
	vec2 Last = Pos0;
	for(int i = 0; i < End; i++)
	{
		// A zero-length line tests its single point.
		const float Amount = Distance > 0.0f ? i / Distance : 0.0f;
		const vec2 Pos = Pos0 + (Pos1 - Pos0) * Amount;
		if(CheckPoint(Pos.x, Pos.y))
		{
			if(pOutCollision)
				*pOutCollision = Pos;
			if(pOutBeforeCollision)
				*pOutBeforeCollision = Last;
			return GetCollisionAt(Pos.x, Pos.y);
		}
		Last = Pos;
	}
	if(pOutCollision)
		*pOutCollision = Pos1;
	if(pOutBeforeCollision)
		*pOutBeforeCollision = Pos1;
	return 0;
}

void CCollision::MovePoint(vec2 *pInoutPos, vec2 *pInoutVel, float Elasticity, int *pBounces) const
{
	if(pBounces)
		*pBounces = 0;

	const vec2 Pos = *pInoutPos;
	const vec2 Vel = *pInoutVel;
	if(!CheckPoint(Pos + Vel))
	{
		*pInoutPos = Pos + Vel;
		return;
	}

	int Affected = 0;
	if(CheckPoint(Pos.x + Vel.x, Pos.y))
	{
		pInoutVel->x *= -Elasticity;
		if(pBounces)
			(*pBounces)++;
		Affected++;
	}
	if(CheckPoint(Pos.x, Pos.y + Vel.y))
	{
		pInoutVel->y *= -Elasticity;
		if(pBounces)
			(*pBounces)++;
		Affected++;
	}
	if(Affected == 0)
	{
		pInoutVel->x *= -Elasticity;
		pInoutVel->y *= -Elasticity;
	}
}

bool CCollision::TestBox(vec2 Pos, vec2 Size) const
{
	// The four corners share two columns and two rows: four roundings
	// instead of eight, same answer as CheckPoint on each corner.
	if(m_vSolid.empty())
		return false;
	const vec2 Half = Size * 0.5f;
	const int Left = Column(Pos.x - Half.x);
	const int Right = Column(Pos.x + Half.x);
	const int Top = Row(Pos.y - Half.y);
	const int Bottom = Row(Pos.y + Half.y);
	return SolidAt(Left, Top) || SolidAt(Right, Top) || SolidAt(Left, Bottom) || SolidAt(Right, Bottom);
}

// Why a sweep that finds the rectangle free gives the loop's result: with Step
// fixed, x + Step.x rounds monotonically in x, so every position of the walk
// lies between the start and the end on each axis; the corner coordinates
// (x -/+ half size) and their column and row (rounding, shift and clamp) are
// monotonic too, so every tile a TestBox on the way reads lies in the
// rectangle spanned by the start's and the end's outer corners. No solid tile
// there means no TestBox would have hit: the loop would have added Step, float
// for float, as the sweep does.
bool CCollision::SweepFree(vec2 *pInoutPos, vec2 Step, long long Count, vec2 Size) const
{
	const vec2 Start = *pInoutPos;
	const vec2 Half = Size * 0.5f;
	if(!(Half.x >= 0.0f && Half.y >= 0.0f))
		return false;
	vec2 End = Start;
	for(long long i = 0; i < Count; i++)
		End = End + Step;
	// Non-finite coordinates break the ordering the argument rests on.
	if(!std::isfinite(Start.x) || !std::isfinite(Start.y) || !std::isfinite(End.x) || !std::isfinite(End.y))
		return false;
	if(!m_vSolid.empty() &&
		!AreaFree(Column(minimum(Start.x, End.x) - Half.x), Row(minimum(Start.y, End.y) - Half.y),
			Column(maximum(Start.x, End.x) + Half.x), Row(maximum(Start.y, End.y) + Half.y)))
		return false;
	*pInoutPos = End;
	return true;
}

void CCollision::MoveBox(vec2 *pInoutPos, vec2 *pInoutVel, vec2 Size, float Elasticity) const
{
	vec2 Pos = *pInoutPos;
	vec2 Vel = *pInoutVel;

	const float Distance = length(Vel);
	if(Distance > 0.00001f)
	{
		const int Max = truncate_to_int(Distance);
		const float Fraction = 1.0f / (static_cast<float>(Max) + 1.0f);
		// Most moves cross free space, and most of the rest (a character on
		// the ground, against a wall) are free after their first hit: the
		// remaining steps are then one sweep without tile tests. A failed
		// sweep costs its additions, so there are two tries at most: a box
		// stuck in a wall, hitting on every step, stays linear.
		bool TrySweep = true;
		int SweepsLeft = 2;
		for(long long i = 0; i <= Max; i++)
		{
			if(TrySweep && SweepsLeft > 0)
			{
				TrySweep = false;
				SweepsLeft--;
				if(SweepFree(&Pos, Vel * Fraction, Max + 1 - i, Size))
					break;
			}
			vec2 NewPos = Pos + Vel * Fraction;
			if(TestBox(NewPos, Size))
			{
				TrySweep = true;
				int Hits = 0;
				if(TestBox(vec2(Pos.x, NewPos.y), Size))
				{
					NewPos.y = Pos.y;
					Vel.y *= -Elasticity;
					Hits++;
				}
				if(TestBox(vec2(NewPos.x, Pos.y), Size))
				{
					NewPos.x = Pos.x;
					Vel.x *= -Elasticity;
					Hits++;
				}
				// A corner hit only diagonally: neither axis alone collides.
				if(Hits == 0)
				{
					NewPos = Pos;
					Vel.x *= -Elasticity;
					Vel.y *= -Elasticity;
				}
			}
			Pos = NewPos;
		}
	}

	*pInoutPos = Pos;
	*pInoutVel = Vel;
}

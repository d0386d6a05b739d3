/*
 * Gives each world object its snapshot id, a zeroed block on the tracked heap, and the tests for
 * whether a client gets to see it or it has strayed too far. The constructor takes the id from the
 * server; the destructor unlinks the object and hands the id back. Both go through the world
 * pointer, so the world has to outlive its entities.
 */
#include "entity.h"

#include <base/math.h>
#include <base/system.h>
#include <game/collision.h>

#include "gamecontext.h"
#include "gameworld.h"
#include "player.h"

CEntity::CEntity(CGameWorld *pGameWorld, int ObjType) :
	m_pPrevTypeEntity(nullptr),
	m_pNextTypeEntity(nullptr),
	m_pGameWorld(pGameWorld),
	m_MarkedForDestroy(false),
	m_ID(pGameWorld->Server()->SnapNewID()),
	m_ObjType(ObjType),
	m_ProximityRadius(0.0f),
	m_Pos(0.0f, 0.0f)
{
}

CEntity::~CEntity()
{
	GameWorld()->RemoveEntity(this);
	Server()->SnapFreeID(m_ID);
}

void *CEntity::operator new(size_t Size)
{
	void *pBlock = mem_alloc_tracked("src/game/server/entity", __LINE__, (unsigned)Size, alignof(std::max_align_t));
	sys_assert(pBlock != nullptr, "out of memory");
	mem_zero(pBlock, Size);
	return pBlock;
}

void CEntity::operator delete(void *pBlock)
{
	mem_free(pBlock);
}

CGameContext *CEntity::GameServer()
{
	return m_pGameWorld->GameServer();
}

IServer *CEntity::Server()
{
	return m_pGameWorld->Server();
}

bool CEntity::NetworkClipped(int SnappingClient)
{
	return NetworkClipped(SnappingClient, m_Pos);
}

bool CEntity::NetworkClipped(int SnappingClient, vec2 CheckPos)
{
	// Must come before the range test below, which would clip everything for -1.
	if(SnappingClient == -1)
		return false;
	// Inside a snapshot the receiver's view already holds where it looks from.
	if(const CSnapIdView *pView = GameServer()->SnapView(SnappingClient))
		return !pView->HasViewer() || ClippedFrom(pView->ViewPos(), CheckPos);
	// Without a player there is no view to be inside of.
	if(SnappingClient < 0 || SnappingClient >= IServer::MAX_CLIENTS || !GameServer()->m_Players[SnappingClient])
		return true;
	return ClippedFrom(GameServer()->m_Players[SnappingClient]->m_ViewPos, CheckPos);
}

bool CEntity::GameLayerClipped(vec2 CheckPos)
{
	const CCollision *pCollision = GameServer()->Collision();
	const int TileX = nearest_int(CheckPos.x) / CCollision::TILE_SIZE;
	const int TileY = nearest_int(CheckPos.y) / CCollision::TILE_SIZE;
	// Both bounds are inclusive: on a map 100 tiles wide, columns -200 to 300 still count as
	// inside and 301 is clipped.
	return TileX < -GAME_LAYER_CLIP_TILES || TileX > pCollision->GetWidth() + GAME_LAYER_CLIP_TILES ||
	       TileY < -GAME_LAYER_CLIP_TILES || TileY > pCollision->GetHeight() + GAME_LAYER_CLIP_TILES;
}

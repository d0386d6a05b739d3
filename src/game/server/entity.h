// The base of every object in the game world: list links, snapshot id, type,
// position and the clipping helpers that decide what a client gets to see.
#ifndef GAME_SERVER_ENTITY_H
#define GAME_SERVER_ENTITY_H

#include <base/math.h>
#include <base/vmath.h>

#include <cstddef>

class CGameContext;
class CGameWorld;
class IServer;

class CEntity
{
	friend class CGameWorld; // the world owns the list links

	CEntity *m_pPrevTypeEntity;
	CEntity *m_pNextTypeEntity;
	CGameWorld *m_pGameWorld;

protected:
	bool m_MarkedForDestroy;
	int m_ID; // snapshot item id from the server's pool
	int m_ObjType;

public:
	// How far a client sees: beyond these the entity is left out of its snapshot.
	static constexpr float NETWORK_CLIP_X = 1000.0f;
	static constexpr float NETWORK_CLIP_Y = 800.0f;
	static constexpr float NETWORK_CLIP_RADIUS = 1100.0f;
	// Tiles outside the map an entity may stray before it counts as lost.
	static constexpr int GAME_LAYER_CLIP_TILES = 200;

	CEntity(CGameWorld *pGameWorld, int ObjType);
	virtual ~CEntity();

	// Non-character entities live on the tracked heap, zero-filled.
	static void *operator new(size_t Size);
	static void operator delete(void *pBlock);

	CGameWorld *GameWorld() { return m_pGameWorld; }
	CGameContext *GameServer();
	IServer *Server();

	CEntity *TypeNext() { return m_pNextTypeEntity; }
	CEntity *TypePrev() { return m_pPrevTypeEntity; }

	virtual void Destroy() { delete this; }
	virtual void Reset() {}
	virtual void Tick() {}
	virtual void TickDeferred() {}
	virtual void Snap(int SnappingClient) { (void)SnappingClient; }

	// True when the entity should not be sent to the snapping client; a
	// recording (-1) sees everything.
	bool NetworkClipped(int SnappingClient);
	bool NetworkClipped(int SnappingClient, vec2 CheckPos);
	// The clipping of a receiver with a player that looks from ViewPos.
	static bool ClippedFrom(vec2 ViewPos, vec2 CheckPos)
	{
		const float dx = ViewPos.x - CheckPos.x;
		const float dy = ViewPos.y - CheckPos.y;
		if(absolute(dx) > NETWORK_CLIP_X || absolute(dy) > NETWORK_CLIP_Y)
			return true;
		return distance(ViewPos, CheckPos) > NETWORK_CLIP_RADIUS;
	}
	// True when the position lies more than GAME_LAYER_CLIP_TILES tiles outside the map.
	bool GameLayerClipped(vec2 CheckPos);

	bool IsMarkedForDestroy() const { return m_MarkedForDestroy; }
	int GetID() const { return m_ID; }
	int GetObjType() const { return m_ObjType; }

	float m_ProximityRadius;
	vec2 m_Pos;
};

#endif

// The game world: every simulated object in one list per type, ticked and
// snapped in a fixed order, with the area and line queries about characters
// and the physics world the character cores share.
#ifndef GAME_SERVER_GAMEWORLD_H
#define GAME_SERVER_GAMEWORLD_H

#include <base/vmath.h>
#include <game/gamecore.h>

#include "client_pool.h"

class CCharacter;
class CEntity;
class CGameContext;
class IServer;

class CGameWorld
{
public:
	// One list per type; the number is also the tick and snapshot order.
	enum
	{
		ENTTYPE_PROJECTILE = 0,
		ENTTYPE_LASER, // also the dots of floating text
		ENTTYPE_PICKUP,
		ENTTYPE_FLAG,
		ENTTYPE_CHARACTER,
		NUM_ENTTYPES,
	};

	// Most characters an area query can return: every client can have one.
	static constexpr int MAX_CHARACTERS = 64;

private:
	CEntity *m_pNextTraverseEntity;
	CEntity *m_apFirstEntityTypes[NUM_ENTTYPES];

	CGameContext *m_pGameServer;
	IServer *m_pServer;
	CClientPool<CCharacter> m_CharacterPool;

	void RemoveEntities();

	// The living characters in list order with where they stand, gathered by
	// the first receiver of a snapshot pass; nothing moves within a pass, and
	// an insert or removal of a character gathers them anew.
	struct CSnapCharacter
	{
		CCharacter *m_pChr;
		int m_ClientID;
		vec2 m_Pos;
	};
	unsigned m_SnapCharactersPass = 0; // 0 none gathered
	int m_NumSnapCharacters = 0;
	CSnapCharacter m_aSnapCharacters[MAX_CHARACTERS];
	signed char m_aSnapSlotOf[MAX_CHARACTERS]; // client id -> entry, -1 none
	void GatherSnapCharacters(unsigned Pass);
	void SnapCharacters(int SnappingClient);

public:
	bool m_ResetRequested;
	bool m_Paused;
	CWorldCore m_Core;

	CGameWorld();
	~CGameWorld();
	CGameWorld(const CGameWorld &) = delete;
	CGameWorld &operator=(const CGameWorld &) = delete;

	// Deletes every entity and starts over as a new world (a map change).
	void Clear();

	void SetGameServer(CGameContext *pGameServer);
	CGameContext *GameServer() { return m_pGameServer; }
	IServer *Server() { return m_pServer; }
	// Where characters are made: one slot per client id.
	CClientPool<CCharacter> &CharacterPool() { return m_CharacterPool; }

	// Head of the type's list (newest first), null for an unknown type.
	CEntity *FindFirst(int Type);
	// Entities of the type whose distance to Pos is below Radius plus their
	// proximity radius, at most Max; ppEnts may be null to only count.
	int FindEntities(vec2 Pos, float Radius, CEntity **ppEnts, int Max, int Type);
	// The character nearest to Pos0 that the segment passes within Radius of
	// (plus its proximity radius); NewPos gets the closest point on the segment.
	CCharacter *IntersectCharacter(vec2 Pos0, vec2 Pos1, float Radius, vec2 &NewPos, CEntity *pNotThis = nullptr);
	CCharacter *ClosestCharacter(vec2 Pos, float Radius, CEntity *pNotThis);

	// Links the entity at the head of its list; inserting twice is fatal.
	void InsertEntity(CEntity *pEntity);
	// Only marks the entity; it goes at the end of the tick.
	void DestroyEntity(CEntity *pEntity);
	// Unlinks without deleting; safe during a list walk.
	void RemoveEntity(CEntity *pEntity);

	void Snap(int SnappingClient);
	void Tick();
	void Reset();
};

#endif

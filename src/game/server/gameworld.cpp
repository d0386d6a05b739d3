/*
 * Links entities into one doubly linked list per type and drives their tick, snapshot and reset.
 * The walks that call into entities keep the next one in m_pNextTraverseEntity, and RemoveEntity
 * moves that cursor on, so an entity may unlink itself or its neighbour meanwhile. These walks
 * share the one cursor, so a callback must not start another of them: the inner walk would leave
 * it null and end the outer one early. SetGameServer has to come before Tick, Snap or Reset, which
 * go through the game context.
 */
#include "gameworld.h"

#include <base/system.h>

#include <bit>
#include <cstdint>

#include "entities/character.h"
#include "entities/plasma.h"
#include "entity.h"
#include "gamecontext.h"
#include "gamecontroller.h"

CGameWorld::CGameWorld() :
	m_pNextTraverseEntity(nullptr),
	m_apFirstEntityTypes(),
	m_pGameServer(nullptr),
	m_pServer(nullptr),
	m_ResetRequested(false),
	m_Paused(false)
{
}

CGameWorld::~CGameWorld()
{
	// pFirst refers to the list head itself, so the unlink during the delete is what moves the
	// loop on; without it the same pointer would be deleted again.
	for(auto &pFirst : m_apFirstEntityTypes)
		while(pFirst)
			delete pFirst; // the destructor unlinks it
}

void CGameWorld::Clear()
{
	for(auto &pFirst : m_apFirstEntityTypes)
		while(pFirst)
			delete pFirst;
	m_pNextTraverseEntity = nullptr;
	m_ResetRequested = false;
	m_Paused = false;
	m_Core = CWorldCore();
}

void CGameWorld::SetGameServer(CGameContext *pGameServer)
{
	m_pGameServer = pGameServer;
	// Copied once here, so the game context must already have its server.
	m_pServer = pGameServer->Server();
}

CEntity *CGameWorld::FindFirst(int Type)
{
	return Type < 0 || Type >= NUM_ENTTYPES ? nullptr : m_apFirstEntityTypes[Type];
}

int CGameWorld::FindEntities(vec2 Pos, float Radius, CEntity **ppEnts, int Max, int Type)
{
	if(Type < 0 || Type >= NUM_ENTTYPES)
		return 0;

	int Num = 0;
	// Max also ends the search when ppEnts is null, so a pure count never exceeds it.
	for(CEntity *pEnt = m_apFirstEntityTypes[Type]; pEnt && Num < Max; pEnt = pEnt->m_pNextTypeEntity)
	{
		if(distance(pEnt->m_Pos, Pos) < Radius + pEnt->m_ProximityRadius)
		{
			if(ppEnts)
				ppEnts[Num] = pEnt;
			Num++;
		}
	}
	return Num;
}

void CGameWorld::InsertEntity(CEntity *pEnt)
{
	for(CEntity *pCur = m_apFirstEntityTypes[pEnt->m_ObjType]; pCur; pCur = pCur->m_pNextTypeEntity)
		sys_assert(pCur != pEnt, "err");

	pEnt->m_pNextTypeEntity = m_apFirstEntityTypes[pEnt->m_ObjType];
	pEnt->m_pPrevTypeEntity = nullptr;
	if(m_apFirstEntityTypes[pEnt->m_ObjType])
		m_apFirstEntityTypes[pEnt->m_ObjType]->m_pPrevTypeEntity = pEnt;
	// A walk already under way in this list does not meet the new head. A projectile made in a
	// character's Tick misses the Tick walk, since its type came earlier, but gets TickDeferred in
	// the same world tick.
	m_apFirstEntityTypes[pEnt->m_ObjType] = pEnt;
	if(pEnt->m_ObjType == ENTTYPE_CHARACTER)
		m_SnapCharactersPass = 0;
}

void CGameWorld::DestroyEntity(CEntity *pEnt)
{
	// Until the sweep the entity stays linked, so queries and the remaining walks of this tick
	// still find it.
	pEnt->m_MarkedForDestroy = true;
}

void CGameWorld::RemoveEntity(CEntity *pEnt)
{
	// not in a list
	if(!pEnt->m_pNextTypeEntity && !pEnt->m_pPrevTypeEntity && m_apFirstEntityTypes[pEnt->m_ObjType] != pEnt)
		return;

	if(pEnt->m_pPrevTypeEntity)
		pEnt->m_pPrevTypeEntity->m_pNextTypeEntity = pEnt->m_pNextTypeEntity;
	else
		m_apFirstEntityTypes[pEnt->m_ObjType] = pEnt->m_pNextTypeEntity;
	if(pEnt->m_pNextTypeEntity)
		pEnt->m_pNextTypeEntity->m_pPrevTypeEntity = pEnt->m_pPrevTypeEntity;

	if(m_pNextTraverseEntity == pEnt)
		m_pNextTraverseEntity = pEnt->m_pNextTypeEntity;

	// Cleared links let a second call for the same entity return early at the check above.
	pEnt->m_pNextTypeEntity = nullptr;
	pEnt->m_pPrevTypeEntity = nullptr;
	if(pEnt->m_ObjType == ENTTYPE_CHARACTER)
		m_SnapCharactersPass = 0;

	// Text dots that follow this entity would keep a pointer to it once it is
	// gone; they stay where it was instead.
	for(CEntity *pDot = m_apFirstEntityTypes[ENTTYPE_LASER]; pDot; pDot = pDot->m_pNextTypeEntity)
		if(CPlasma *pPlasma = dynamic_cast<CPlasma *>(pDot))
			pPlasma->DetachFrom(pEnt);
}

void CGameWorld::GatherSnapCharacters(unsigned Pass)
{
	m_SnapCharactersPass = Pass;
	m_NumSnapCharacters = 0;
	for(signed char &Slot : m_aSnapSlotOf)
		Slot = -1;
	for(CEntity *pEnt = m_apFirstEntityTypes[ENTTYPE_CHARACTER]; pEnt; pEnt = pEnt->m_pNextTypeEntity)
	{
		CCharacter *pChr = static_cast<CCharacter *>(pEnt);
		if(!pChr->IsAlive())
			continue;
		const int ClientID = pChr->GetCID();
		sys_assert(m_NumSnapCharacters < MAX_CHARACTERS && ClientID >= 0 && ClientID < MAX_CHARACTERS, "a character outside the client slots");
		m_aSnapSlotOf[ClientID] = static_cast<signed char>(m_NumSnapCharacters);
		m_aSnapCharacters[m_NumSnapCharacters++] = {pChr, ClientID, pChr->m_Pos};
	}
}

void CGameWorld::SnapCharacters(int SnappingClient)
{
	// A receiver inside its snapshot has its view at hand: the characters it
	// does not know or cannot see cost a table lookup and a distance check.
	const CSnapIdView *pView = GameServer()->SnapView(SnappingClient);
	if(!pView)
	{
		for(CEntity *pEnt = m_apFirstEntityTypes[ENTTYPE_CHARACTER]; pEnt;)
		{
			m_pNextTraverseEntity = pEnt->m_pNextTypeEntity;
			pEnt->Snap(SnappingClient);
			pEnt = m_pNextTraverseEntity;
		}
		return;
	}
	if(m_SnapCharactersPass != GameServer()->SnapPass())
		GatherSnapCharacters(GameServer()->SnapPass());
	if(!pView->HasViewer())
		return;
	// The entries of the characters the receiver knows, one bit each, walked
	// in list order.
	static_assert(MAX_CHARACTERS == 64, "one mask bit per entry");
	uint64_t Entries = 0;
	// All ids known selects all entries directly: 3 characters give (1 << 3) - 1 = 7. A count of
	// 64 is set apart because shifting a 64-bit value by 64 is undefined.
	if(pView->KnownMask() == ~uint64_t(0))
		Entries = m_NumSnapCharacters == 64 ? ~uint64_t(0) : (uint64_t(1) << m_NumSnapCharacters) - 1;
	else
		for(uint64_t Known = pView->KnownMask(); Known; Known &= Known - 1)
		{
			// The lowest set bit is a client id, turned into its entry number. If clients 2 and 5
			// are known and sit in entries 1 and 0, Entries becomes 3 and client 5 is snapped
			// first.
			const int Slot = m_aSnapSlotOf[std::countr_zero(Known)];
			if(Slot >= 0)
				Entries |= uint64_t(1) << Slot;
		}
	const vec2 ViewPos = pView->ViewPos();
	for(; Entries; Entries &= Entries - 1)
	{
		const CSnapCharacter &Entry = m_aSnapCharacters[std::countr_zero(Entries)];
		int ID = Entry.m_ClientID;
		if(!pView->Translate(ID) || CEntity::ClippedFrom(ViewPos, Entry.m_Pos))
			continue;
		Entry.m_pChr->SnapAs(SnappingClient, ID);
	}
}

void CGameWorld::Snap(int SnappingClient)
{
	for(int Type = 0; Type < NUM_ENTTYPES; Type++)
	{
		if(Type == ENTTYPE_CHARACTER)
		{
			SnapCharacters(SnappingClient);
			continue;
		}
		for(CEntity *pEnt = m_apFirstEntityTypes[Type]; pEnt;)
		{
			m_pNextTraverseEntity = pEnt->m_pNextTypeEntity;
			pEnt->Snap(SnappingClient);
			pEnt = m_pNextTraverseEntity;
		}
	}
}

void CGameWorld::Reset()
{
	for(int Type = 0; Type < NUM_ENTTYPES; Type++)
		for(CEntity *pEnt = m_apFirstEntityTypes[Type]; pEnt;)
		{
			m_pNextTraverseEntity = pEnt->m_pNextTypeEntity;
			pEnt->Reset();
			pEnt = m_pNextTraverseEntity;
		}
	RemoveEntities();

	// Runs once the entities marked by their own Reset are gone; the second sweep takes what gets
	// marked in here.
	GameServer()->m_Controller->PostReset();
	RemoveEntities();

	m_ResetRequested = false;
}

void CGameWorld::RemoveEntities()
{
	for(int Type = 0; Type < NUM_ENTTYPES; Type++)
		for(CEntity *pEnt = m_apFirstEntityTypes[Type]; pEnt;)
		{
			m_pNextTraverseEntity = pEnt->m_pNextTypeEntity;
			if(pEnt->m_MarkedForDestroy)
			{
				// Unlinked before Destroy, so the lists no longer lead to the entity when it goes.
				RemoveEntity(pEnt);
				pEnt->Destroy();
			}
			pEnt = m_pNextTraverseEntity;
		}
}

void CGameWorld::Tick()
{
	// A requested reset is carried out even while paused, and an unpaused world then ticks in the
	// same call.
	if(m_ResetRequested)
		Reset();

	if(!m_Paused)
	{
		if(GameServer()->m_Controller->IsForceBalanced())
			GameServer()->SendChat(-1, CHAT_ALL, "Teams have been balanced");

		for(int Type = 0; Type < NUM_ENTTYPES; Type++)
			for(CEntity *pEnt = m_apFirstEntityTypes[Type]; pEnt;)
			{
				m_pNextTraverseEntity = pEnt->m_pNextTypeEntity;
				pEnt->Tick();
				pEnt = m_pNextTraverseEntity;
			}

		// A second pass over all types, so deferred work sees the others after their Tick,
		// whatever their type order.
		for(int Type = 0; Type < NUM_ENTTYPES; Type++)
			for(CEntity *pEnt = m_apFirstEntityTypes[Type]; pEnt;)
			{
				m_pNextTraverseEntity = pEnt->m_pNextTypeEntity;
				pEnt->TickDeferred();
				pEnt = m_pNextTraverseEntity;
			}
	}

	// Sweeps in a paused world too, and before the id maps are updated, so those are built without
	// the destroyed entities.
	RemoveEntities();

	GameServer()->UpdateIdMaps();
}

CCharacter *CGameWorld::IntersectCharacter(vec2 Pos0, vec2 Pos1, float Radius, vec2 &NewPos, CEntity *pNotThis)
{
	// Starts beyond any point of the segment, so the first hit is taken. When both ends coincide
	// it is 0 and the result is null.
	float ClosestLen = distance(Pos0, Pos1) * 100.0f;
	CCharacter *pClosest = nullptr;

	for(CEntity *pEnt = m_apFirstEntityTypes[ENTTYPE_CHARACTER]; pEnt; pEnt = pEnt->m_pNextTypeEntity)
	{
		if(pEnt == pNotThis)
			continue;

		const vec2 IntersectPos = ClosestPointOnLine(Pos0, Pos1, pEnt->m_Pos);
		const float Len = distance(pEnt->m_Pos, IntersectPos);
		if(Len < pEnt->m_ProximityRadius + Radius)
		{
			const float Along = distance(Pos0, IntersectPos);
			if(Along < ClosestLen)
			{
				// Written only on a hit; when null is returned the caller's NewPos is unchanged.
				NewPos = IntersectPos;
				ClosestLen = Along;
				pClosest = static_cast<CCharacter *>(pEnt);
			}
		}
	}
	return pClosest;
}

CCharacter *CGameWorld::ClosestCharacter(vec2 Pos, float Radius, CEntity *pNotThis)
{
	// Also caps the reach at twice Radius: with Radius 10 and a proximity radius of 28, a
	// character at distance 30 passes the first test (30 < 38) but not this one (30 < 20).
	float ClosestRange = Radius * 2.0f;
	CCharacter *pClosest = nullptr;

	for(CEntity *pEnt = m_apFirstEntityTypes[ENTTYPE_CHARACTER]; pEnt; pEnt = pEnt->m_pNextTypeEntity)
	{
		if(pEnt == pNotThis)
			continue;

		const float Len = distance(Pos, pEnt->m_Pos);
		if(Len < Radius + pEnt->m_ProximityRadius && Len < ClosestRange)
		{
			ClosestRange = Len;
			pClosest = static_cast<CCharacter *>(pEnt);
		}
	}
	return pClosest;
}

/*
 * Keeps a tick's effects back to back in a fixed byte buffer, with parallel arrays for type,
 * offset, size and client mask, and copies them into snapshots. The creators go through
 * CreateEvent, which reserves space with Create and sets the position, and then fill in what is
 * left. Snap does not change the buffer, so it can run once per client before Clear empties it.
 */
#include "eventhandler.h"

#include <base/math.h>
#include <base/system.h>
#include <game/protocol.h>

#include "entities/character.h"
#include "gamecontext.h"
#include "player.h"

CEventHandler::CEventHandler() :
	m_aTypes(),
	m_aOffsets(),
	m_aSizes(),
	m_aClientMasks(),
	m_aData(),
	m_pGameServer(nullptr),
	m_CurrentOffset(0),
	m_NumEvents(0)
{
}

void CEventHandler::SetGameServer(CGameContext *pGameServer)
{
	m_pGameServer = pGameServer;
}

void *CEventHandler::Create(int Type, int Size, int64_t Mask)
{
	if(m_NumEvents == MAX_EVENTS)
		return nullptr;
	if(Size < 0 || m_CurrentOffset + Size >= MAX_DATASIZE)
		return nullptr;

	void *pData = &m_aData[m_CurrentOffset];
	m_aOffsets[m_NumEvents] = m_CurrentOffset;
	m_aTypes[m_NumEvents] = Type;
	m_aSizes[m_NumEvents] = Size;
	m_aClientMasks[m_NumEvents] = Mask;
	m_CurrentOffset += Size;
	m_NumEvents++;
	return pData;
}

void CEventHandler::Clear()
{
	m_NumEvents = 0;
	m_CurrentOffset = 0;
}

void CEventHandler::Snap(int SnappingClient)
{
	for(int i = 0; i < m_NumEvents; i++)
	{
		if(SnappingClient != -1)
		{
			if(SnappingClient < 0 || SnappingClient >= IServer::MAX_CLIENTS || !CmaskIsSet(m_aClientMasks[i], SnappingClient))
				continue;
			const CPlayer *pPlayer = GameServer()->m_Players[SnappingClient];
			if(!pPlayer)
				continue;
			// Reads the position through the common header, so each payload has to begin with
			// those fields, whatever its type.
			const CNetObj_Common *pEvent = reinterpret_cast<const CNetObj_Common *>(&m_aData[m_aOffsets[i]]);
			// Written as a negated "less than" so that a NaN distance is skipped too.
			if(!(distance(pPlayer->m_ViewPos, vec2((float)pEvent->m_X, (float)pEvent->m_Y)) < EVENT_VIEW_DISTANCE))
				continue;
		}

		// The event's index serves as item id, which keeps several events of one type apart in the
		// same snapshot.
		void *pItem = GameServer()->Server()->SnapNewItem(m_aTypes[i], i, m_aSizes[i]);
		if(pItem)
			mem_copy(pItem, &m_aData[m_aOffsets[i]], m_aSizes[i]);
	}
}

template<class TEvent>
static TEvent *CreateEvent(CEventHandler *pEvents, int Type, vec2 Pos, int64_t Mask = CmaskAll())
{
	TEvent *pEvent = static_cast<TEvent *>(pEvents->Create(Type, (int)sizeof(TEvent), Mask));
	if(pEvent)
	{
		pEvent->m_X = truncate_to_int(Pos.x);
		pEvent->m_Y = truncate_to_int(Pos.y);
	}
	return pEvent;
}

void CEventHandler::CreateDamageInd(vec2 Pos, float Angle, int Amount)
{
	const float a = Angle + 4.712385f; // 3 pi / 2: the stars fan out above the character
	const float s = a - 1.0471976f; // pi / 3 to either side
	const float e = a + 1.0471976f;
	for(int i = 0; i < Amount; i++)
	{
		// Spreads the stars between s and e without touching s: with Amount 2 they sit at 1/4 and
		// 2/4 of the arc.
		const float f = s + (e - s) * (float)(i + 1) / (float)(Amount + 2);
		CNetObj_DamageInd *pEvent = CreateEvent<CNetObj_DamageInd>(this, NETOBJTYPE_DAMAGEIND, Pos);
		if(!pEvent)
			return; // the buffer is full for this tick
		pEvent->m_Angle = truncate_to_int(f * 256.0f);
	}
}

void CEventHandler::CreateHammerHit(vec2 Pos)
{
	CreateEvent<CNetObj_HammerHit>(this, NETOBJTYPE_HAMMERHIT, Pos);
}

void CEventHandler::CreateExplosion(vec2 Pos, int Owner, int Weapon, bool NoDamage)
{
	CreateEvent<CNetObj_Explosion>(this, NETOBJTYPE_EXPLOSION, Pos);
	if(NoDamage)
		return;

	CEntity *apEnts[CGameWorld::MAX_CHARACTERS];
	const int Num = GameServer()->m_World.FindEntities(Pos, EXPLOSION_RADIUS, apEnts, CGameWorld::MAX_CHARACTERS, CGameWorld::ENTTYPE_CHARACTER);
	for(int i = 0; i < Num; i++)
	{
		CCharacter *pChr = static_cast<CCharacter *>(apEnts[i]);
		const vec2 Diff = pChr->m_Pos - Pos;
		vec2 ForceDir(0.0f, 1.0f);
		const float Len = length(Diff);
		// A character exactly at the centre has no direction to normalize and keeps the default
		// push of (0, 1).
		if(Len != 0.0f)
			ForceDir = normalize(Diff);
		// Full effect up to 48 units, then a linear fall to zero at 135: at 91.5 units l is 0.5,
		// so the damage is 3 and the push 6.
		const float l = 1.0f - clamp((Len - EXPLOSION_INNER_RADIUS) / (EXPLOSION_RADIUS - EXPLOSION_INNER_RADIUS), 0.0f, 1.0f);
		const float Dmg = EXPLOSION_MAX_DAMAGE * l;
		// Damage under one point truncates to zero and then gives no push either, which starts at
		// about 120.5 units.
		if(truncate_to_int(Dmg))
			pChr->TakeDamage(ForceDir * Dmg * 2.0f, truncate_to_int(Dmg), Owner, Weapon);
	}
}

void CEventHandler::CreatePlayerSpawn(vec2 Pos)
{
	CreateEvent<CNetObj_Spawn>(this, NETOBJTYPE_SPAWN, Pos);
}

void CEventHandler::CreateDeath(vec2 Pos, int ClientID)
{
	CNetObj_Death *pEvent = CreateEvent<CNetObj_Death>(this, NETOBJTYPE_DEATH, Pos);
	if(pEvent)
		pEvent->m_ClientID = ClientID;
}

void CEventHandler::CreateSound(vec2 Pos, int Sound, int64_t Mask)
{
	if(Sound < 0)
		return;
	CNetObj_SoundWorld *pEvent = CreateEvent<CNetObj_SoundWorld>(this, NETOBJTYPE_SOUNDWORLD, Pos, Mask);
	if(pEvent)
		pEvent->m_SoundID = Sound;
}

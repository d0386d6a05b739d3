/*
 * Runs an item that waits, is taken and comes back. m_SpawnTick carries the state: -1 while the
 * item is present, otherwise the tick it waits for. Tick offers a present item to the closest
 * living character, and a single block after the switch starts the wait if it was accepted. Snap
 * hides it meanwhile.
 */
#include "pickup.h"

#include <base/math.h>
#include <base/system.h>
#include <game/server/content.h>
#include <game/server/gamecontext.h>

#include "character.h"

CPickup::CPickup(CGameWorld *pGameWorld, int Type, int Subtype) :
	CEntity(pGameWorld, CGameWorld::ENTTYPE_PICKUP),
	m_Type(Type),
	m_Subtype(Subtype),
	m_SpawnTick(-1)
{
	m_ProximityRadius = PROXIMITY_RADIUS;
	Reset();
	GameWorld()->InsertEntity(this);
}

void CPickup::Reset()
{
	// The delay is in seconds. A type outside the table gets none and is present at once.
	const int SpawnDelay = m_Type >= 0 && m_Type < NUM_PICKUPS ? g_aPickupSpecs[m_Type].m_SpawnDelay : 0;
	if(SpawnDelay > 0)
		m_SpawnTick = Server()->Tick() + Server()->TickSpeed() * SpawnDelay;
	else
		m_SpawnTick = -1;
}

void CPickup::Tick()
{
	const int Now = Server()->Tick();
	if(m_SpawnTick > 0)
	{
		if(Now <= m_SpawnTick)
			return;
		// There is no return here, so a character already standing on the spot can take the item
		// in the tick it reappears.
		m_SpawnTick = -1;
		if(m_Type == PICKUP_WEAPON)
			GameServer()->m_Events.CreateSound(m_Pos, SOUND_WEAPON_SPAWN);
	}

	CCharacter *pChr = GameWorld()->ClosestCharacter(m_Pos, TAKE_RADIUS, nullptr);
	if(!pChr || !pChr->IsAlive())
		return;

	// Stays at -1 unless the character could use the item, so someone at full health leaves it in
	// place for others.
	int RespawnTime = -1;
	const int TypeRespawn = m_Type >= 0 && m_Type < NUM_PICKUPS ? g_aPickupSpecs[m_Type].m_RespawnTime : -1;
	switch(m_Type)
	{
	case PICKUP_HEALTH:
		if(pChr->IncreaseHealth(1))
		{
			GameServer()->m_Events.CreateSound(m_Pos, SOUND_PICKUP_HEALTH);
			RespawnTime = TypeRespawn;
		}
		break;

	case PICKUP_ARMOR:
		if(pChr->IncreaseArmor(1))
		{
			GameServer()->m_Events.CreateSound(m_Pos, SOUND_PICKUP_ARMOR);
			RespawnTime = TypeRespawn;
		}
		break;

	case PICKUP_WEAPON:
		if(m_Subtype >= 0 && m_Subtype < NUM_WEAPONS && pChr->GiveWeapon(m_Subtype, 10))
		{
			RespawnTime = TypeRespawn;
			if(m_Subtype == WEAPON_GRENADE)
				GameServer()->m_Events.CreateSound(m_Pos, SOUND_PICKUP_GRENADE);
			else if(m_Subtype == WEAPON_SHOTGUN || m_Subtype == WEAPON_RIFLE)
				GameServer()->m_Events.CreateSound(m_Pos, SOUND_PICKUP_SHOTGUN);
			if(pChr->GetPlayer())
				GameServer()->SendWeaponPickup(pChr->GetCID(), m_Subtype);
		}
		break;

	case PICKUP_NINJA:
	{
		pChr->GiveNinja(false);
		RespawnTime = TypeRespawn;

		// everybody else is surprised, the taker is angry for a while
		for(CEntity *pEnt = GameWorld()->FindFirst(CGameWorld::ENTTYPE_CHARACTER); pEnt; pEnt = pEnt->TypeNext())
		{
			CCharacter *pOther = static_cast<CCharacter *>(pEnt);
			if(pOther != pChr)
				pOther->SetEmote(EMOTE_SURPRISE, Now + Server()->TickSpeed());
		}
		// 1200 ms at 50 ticks per second is 60 ticks.
		pChr->SetEmote(EMOTE_ANGRY, Now + 1200 * Server()->TickSpeed() / 1000);
		break;
	}

	default:
		break;
	}

	if(RespawnTime >= 0)
	{
		char aBuf[256];
		string_format(aBuf, sizeof(aBuf), "pickup player='%d:%s' item=%d/%d",
			pChr->GetCID(), Server()->ClientName(pChr->GetCID()), m_Type, m_Subtype);
		GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);
		// A respawn time of 0 makes this the current tick, so the item is back on the next one.
		m_SpawnTick = Now + Server()->TickSpeed() * RespawnTime;
	}
}

void CPickup::Snap(int SnappingClient)
{
	if(m_SpawnTick != -1 || NetworkClipped(SnappingClient))
		return;

	CNetObj_Pickup *pObj = static_cast<CNetObj_Pickup *>(Server()->SnapNewItem(NETOBJTYPE_PICKUP, m_ID, sizeof(CNetObj_Pickup)));
	if(!pObj)
		return;
	pObj->m_X = truncate_to_int(m_Pos.x);
	pObj->m_Y = truncate_to_int(m_Pos.y);
	pObj->m_Type = m_Type;
	pObj->m_Subtype = m_Subtype;
}

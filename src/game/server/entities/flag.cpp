/*
 * Keeps a flag's resting state and writes its position and team into snapshots. Reset copies
 * m_StandPos, so the stand has to be set before a reset can bring the flag there.
 */
#include "flag.h"

#include <engine/server.h>
#include <game/protocol.h>
#include <game/server/gameworld.h>

CFlag::CFlag(CGameWorld *pGameWorld, int Team) :
	CEntity(pGameWorld, CGameWorld::ENTTYPE_FLAG)
{
	m_Team = Team;
	m_ProximityRadius = PHYS_SIZE;
	m_pCarryingCharacter = nullptr;
	m_GrabTick = 0;
	m_DropTick = 0;
	m_StandPos = vec2(0.0f, 0.0f);
	Reset();
}

CFlag::~CFlag() = default;

void CFlag::Reset()
{
	m_pCarryingCharacter = nullptr;
	m_AtStand = 1;
	m_Pos = m_StandPos;
	m_Vel = vec2(0.0f, 0.0f);
	m_GrabTick = 0;
}

void CFlag::Snap(int SnappingClient)
{
	if(NetworkClipped(SnappingClient))
		return;

	// The team number doubles as the snapshot item ID.
	CNetObj_Flag *pFlag = static_cast<CNetObj_Flag *>(Server()->SnapNewItem(NETOBJTYPE_FLAG, m_Team, sizeof(CNetObj_Flag)));
	if(!pFlag)
		return;
	pFlag->m_X = (int)m_Pos.x;
	pFlag->m_Y = (int)m_Pos.y;
	pFlag->m_Team = m_Team;
}

/*
 * Moves one dot by rebuilding its position each tick from the parent's position, the offset and
 * the motion so far. The parent is a raw pointer read in Base, so DetachFrom has to be called
 * before that entity is deleted.
 */
#include "plasma.h"

#include <base/math.h>
#include <game/server/gamecontext.h>

CPlasma::CPlasma(CGameWorld *pGameWorld, CEntity *pParent, vec2 Offset, vec2 Vel, int LifeSpan) :
	CEntity(pGameWorld, CGameWorld::ENTTYPE_LASER),
	m_Moved(0.0f, 0.0f),
	m_Vel(Vel),
	m_LifeSpan(LifeSpan),
	m_StartTick(Server()->Tick()),
	m_Offset(Offset),
	m_pParent(pParent)
{
	m_Pos = Base() + m_Offset;
	GameWorld()->InsertEntity(this);
}

vec2 CPlasma::Base() const
{
	return m_pParent ? m_pParent->m_Pos : vec2(0.0f, 0.0f);
}

void CPlasma::DetachFrom(CEntity *pEntity)
{
	if(!m_pParent || m_pParent != pEntity)
		return;
	// keep showing where the parent was last
	m_Offset = m_Offset + m_pParent->m_Pos;
	m_pParent = nullptr;
}

void CPlasma::Reset()
{
	GameWorld()->DestroyEntity(this);
}

void CPlasma::Tick()
{
	// Checked before counting down, so a lifespan of 0 still gives one tick of motion and removal
	// on the second.
	if(m_LifeSpan < 0)
	{
		GameWorld()->DestroyEntity(this);
		return;
	}
	m_LifeSpan--;
	m_Moved += m_Vel;
	m_Pos = Base() + m_Offset + m_Moved;
}

void CPlasma::Snap(int SnappingClient)
{
	if(NetworkClipped(SnappingClient))
		return;

	CNetObj_Laser *pObj = static_cast<CNetObj_Laser *>(Server()->SnapNewItem(NETOBJTYPE_LASER, m_ID, sizeof(CNetObj_Laser)));
	if(!pObj)
		return;
	pObj->m_X = pObj->m_FromX = truncate_to_int(m_Pos.x);
	pObj->m_Y = pObj->m_FromY = truncate_to_int(m_Pos.y);
	pObj->m_StartTick = m_StartTick;
}

/*
 * Traces the beam one straight segment at a time. The constructor runs the first DoBounce at once
 * and Tick runs the next ones after the bounce delay. Each call either ends at a character,
 * reflects at a wall or uses up the energy, and m_From and m_Pos keep the segment's ends for Snap.
 */
#include "laser.h"

#include <base/math.h>
#include <game/collision.h>
#include <game/server/content.h>
#include <game/server/gamecontext.h>

#include "character.h"

CLaser::CLaser(CGameWorld *pGameWorld, vec2 Pos, vec2 Direction, float StartEnergy, int Owner) :
	CEntity(pGameWorld, CGameWorld::ENTTYPE_LASER),
	m_From(Pos),
	m_Dir(Direction),
	m_Energy(StartEnergy),
	m_Bounces(0),
	m_EvalTick(0),
	m_Owner(Owner)
{
	m_Pos = Pos;
	GameWorld()->InsertEntity(this);
	DoBounce();
}

bool CLaser::HitCharacter(vec2 From, vec2 To)
{
	vec2 At;
	CCharacter *pOwnerChar = GameServer()->GetPlayerChar(m_Owner);
	CCharacter *pHit = GameWorld()->IntersectCharacter(m_Pos, To, 0.0f, At, pOwnerChar);
	if(!pHit)
		return false;

	m_From = From;
	m_Pos = At;
	m_Energy = -1.0f;
	pHit->TakeDamage(vec2(0.0f, 0.0f), truncate_to_int(GameServer()->Tuning()->m_LaserDamage), m_Owner, WEAPON_RIFLE);
	return true;
}

void CLaser::DoBounce()
{
	m_EvalTick = Server()->Tick();

	// A finished beam is removed one delay after its last segment, which leaves that segment
	// visible in the meantime.
	if(m_Energy < 0.0f)
	{
		GameWorld()->DestroyEntity(this);
		return;
	}

	vec2 To = m_Pos + m_Dir * m_Energy;
	const CCollision *pCollision = GameServer()->Collision();
	if(pCollision->IntersectLine(m_Pos, To, nullptr, &To))
	{
		if(!HitCharacter(m_Pos, To))
		{
			// reflect off the wall just before the solid point
			m_From = m_Pos;
			m_Pos = To;

			// The probe goes 4 units along the beam so that MovePoint meets the wall and turns the
			// direction; normalize then drops that length again.
			vec2 TempPos = m_Pos;
			vec2 TempDir = m_Dir * 4.0f;
			pCollision->MovePoint(&TempPos, &TempDir, 1.0f, nullptr);
			m_Pos = TempPos;
			m_Dir = normalize(TempDir);

			const CTuneParams *pTuning = GameServer()->Tuning();
			m_Energy -= distance(m_From, m_Pos) + (float)pTuning->m_LaserBounceCost;
			m_Bounces++;
			if((float)m_Bounces > (float)pTuning->m_LaserBounceNum)
				m_Energy = -1.0f;

			GameServer()->m_Events.CreateSound(m_Pos, SOUND_RIFLE_BOUNCE);
		}
	}
	else
	{
		if(!HitCharacter(m_Pos, To))
		{
			m_From = m_Pos;
			m_Pos = To;
			m_Energy = -1.0f;
		}
	}
}

void CLaser::Reset()
{
	GameWorld()->DestroyEntity(this);
}

void CLaser::Tick()
{
	const float Delay = (float)Server()->TickSpeed() * (float)GameServer()->Tuning()->m_LaserBounceDelay / 1000.0f;
	// With a delay of 150 ms at 50 ticks per second the wait is 7.5 ticks, so the next segment
	// comes on the eighth.
	if((float)Server()->Tick() > (float)m_EvalTick + Delay)
		DoBounce();
}

void CLaser::Snap(int SnappingClient)
{
	if(NetworkClipped(SnappingClient))
		return;

	CNetObj_Laser *pObj = static_cast<CNetObj_Laser *>(Server()->SnapNewItem(NETOBJTYPE_LASER, m_ID, sizeof(CNetObj_Laser)));
	if(!pObj)
		return;
	pObj->m_X = truncate_to_int(m_Pos.x);
	pObj->m_Y = truncate_to_int(m_Pos.y);
	pObj->m_FromX = truncate_to_int(m_From.x);
	pObj->m_FromY = truncate_to_int(m_From.y);
	pObj->m_StartTick = m_EvalTick;
}

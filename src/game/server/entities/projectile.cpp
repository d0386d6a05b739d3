/*
 * Flies bullets, pellets and grenades along a curve computed from the time since launch. m_Pos and
 * m_Direction keep their launch values, and GetPos derives the current place from them for both
 * Tick and Snap. Tick checks the stretch covered since the previous tick and removes the shot when
 * it hits or expires.
 */
#include "projectile.h"

#include <base/math.h>
#include <game/collision.h>
#include <game/server/content.h>
#include <game/server/gamecontext.h>

#include <cmath>

#include "character.h"

CProjectile::CProjectile(CGameWorld *pGameWorld, int Type, int Owner, vec2 Pos, vec2 Dir, int Span,
	int Damage, bool Explosive, float Force, int SoundImpact, int Weapon) :
	CEntity(pGameWorld, CGameWorld::ENTTYPE_PROJECTILE),
	m_Direction(Dir),
	m_LifeSpan(Span),
	m_Owner(Owner),
	m_Type(Type),
	m_Damage(Damage),
	m_SoundImpact(SoundImpact),
	m_Weapon(Weapon),
	m_Force(Force),
	m_StartTick(Server()->Tick()),
	m_Explosive(Explosive)
{
	m_Pos = Pos;
	GameWorld()->InsertEntity(this);
}

void CProjectile::Reset()
{
	GameWorld()->DestroyEntity(this);
}

vec2 CProjectile::GetPos(float Time)
{
	float Curvature = 0.0f;
	float Speed = 0.0f;
	const CTuneParams *pTuning = GameServer()->Tuning();
	switch(m_Type)
	{
	case WEAPON_GUN:
		Curvature = pTuning->m_GunCurvature;
		Speed = pTuning->m_GunSpeed;
		break;
	case WEAPON_SHOTGUN:
		Curvature = pTuning->m_ShotgunCurvature;
		Speed = pTuning->m_ShotgunSpeed;
		break;
	case WEAPON_GRENADE:
		Curvature = pTuning->m_GrenadeCurvature;
		Speed = pTuning->m_GrenadeSpeed;
		break;
	}

	const float n = Time * Speed;
	vec2 Pos;
	Pos.x = m_Pos.x + m_Direction.x * n;
	// The drop grows with the square of the distance: at speed 1000 after half a second n is 500,
	// and a curvature of 10 adds 250 units downwards.
	Pos.y = m_Pos.y + m_Direction.y * n + Curvature / 10000.0f * n * n;
	return Pos;
}

void CProjectile::Tick()
{
	const float TickSpeed = (float)Server()->TickSpeed();
	const float Pt = (float)(Server()->Tick() - m_StartTick - 1) / TickSpeed;
	const float Ct = (float)(Server()->Tick() - m_StartTick) / TickSpeed;
	const vec2 PrevPos = GetPos(Pt);
	vec2 CurPos = GetPos(Ct);

	// A wall hit shortens the stretch to the point of impact, so the character test after it
	// cannot reach anyone behind the wall.
	const int Collide = GameServer()->Collision()->IntersectLine(PrevPos, CurPos, &CurPos, nullptr);
	CCharacter *pOwnerChar = GameServer()->GetPlayerChar(m_Owner);
	CCharacter *pTarget = GameWorld()->IntersectCharacter(PrevPos, CurPos, HIT_RADIUS, CurPos, pOwnerChar);

	m_LifeSpan--;

	if(!pTarget && !Collide && m_LifeSpan >= 0 && !GameLayerClipped(CurPos))
		return;

	// A shot that merely runs out of time vanishes silently, except for the grenade, which sounds
	// as it explodes.
	if(m_LifeSpan >= 0 || m_Weapon == WEAPON_GRENADE)
		GameServer()->m_Events.CreateSound(CurPos, m_SoundImpact);

	if(m_Explosive)
		GameServer()->m_Events.CreateExplosion(CurPos, m_Owner, m_Weapon, false);
	else if(pTarget)
		pTarget->TakeDamage(m_Direction * maximum(0.001f, m_Force), m_Damage, m_Owner, m_Weapon);

	if(m_Weapon == WEAPON_GUN)
		GameServer()->m_Events.CreateDamageInd(CurPos, 0.2f - std::atan2(m_Direction.x, m_Direction.y), 3);

	GameWorld()->DestroyEntity(this);
}

void CProjectile::FillInfo(CNetObj_Projectile *pProj)
{
	pProj->m_X = truncate_to_int(m_Pos.x);
	pProj->m_Y = truncate_to_int(m_Pos.y);
	// Sent in hundredths, which keeps the shotgun's speed factor: a length of 0.8 arrives as 80.
	pProj->m_VelX = truncate_to_int(m_Direction.x * 100.0f);
	pProj->m_VelY = truncate_to_int(m_Direction.y * 100.0f);
	pProj->m_StartTick = m_StartTick;
	pProj->m_Type = m_Type;
}

void CProjectile::Snap(int SnappingClient)
{
	const float Ct = (float)(Server()->Tick() - m_StartTick) / (float)Server()->TickSpeed();
	// Clipping needs the computed position, since m_Pos is still the launch point.
	if(NetworkClipped(SnappingClient, GetPos(Ct)))
		return;

	CNetObj_Projectile *pProj = static_cast<CNetObj_Projectile *>(Server()->SnapNewItem(NETOBJTYPE_PROJECTILE, m_ID, sizeof(CNetObj_Projectile)));
	if(pProj)
		FillInfo(pProj);
}

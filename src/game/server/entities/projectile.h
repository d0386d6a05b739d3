// Gun, shotgun and grenade shots: a position given in closed form by the start
// tick, so clients draw the same curve from the six ints of the object.
#ifndef GAME_SERVER_ENTITIES_PROJECTILE_H
#define GAME_SERVER_ENTITIES_PROJECTILE_H

#include <game/protocol.h>
#include <game/server/entity.h>

class CProjectile : public CEntity
{
	vec2 m_Direction; // scaled by the type's speed in GetPos
	int m_LifeSpan; // ticks left
	int m_Owner;
	int m_Type; // weapon shown to clients
	int m_Damage;
	int m_SoundImpact; // -1 none
	int m_Weapon; // for damage and kill credit
	float m_Force;
	int m_StartTick;
	bool m_Explosive;

public:
	// Radius within which a projectile hits a character.
	static constexpr float HIT_RADIUS = 6.0f;

	CProjectile(CGameWorld *pGameWorld, int Type, int Owner, vec2 Pos, vec2 Dir, int Span,
		int Damage, bool Explosive, float Force, int SoundImpact, int Weapon);

	// Position Time seconds after the start tick.
	vec2 GetPos(float Time);
	void FillInfo(CNetObj_Projectile *pProj);

	int LifeSpan() const { return m_LifeSpan; }
	int Owner() const { return m_Owner; }
	int StartTick() const { return m_StartTick; }

	void Reset() override;
	void Tick() override;
	void Snap(int SnappingClient) override;
};

#endif

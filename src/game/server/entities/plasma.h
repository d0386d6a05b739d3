// One dot of floating text: a zero-length laser that drifts with its velocity,
// optionally relative to a parent entity, until its lifespan runs out.
#ifndef GAME_SERVER_ENTITIES_PLASMA_H
#define GAME_SERVER_ENTITIES_PLASMA_H

#include <game/server/entity.h>

class CPlasma : public CEntity
{
	vec2 m_Moved; // accumulated motion
	vec2 m_Vel; // per tick
	int m_LifeSpan;
	int m_StartTick;
	vec2 m_Offset; // relative to the parent, or absolute without one
	CEntity *m_pParent;

	vec2 Base() const;

public:
	CPlasma(CGameWorld *pGameWorld, CEntity *pParent, vec2 Offset, vec2 Vel, int LifeSpan);

	// The parent is leaving the world: stay where it was instead of following.
	void DetachFrom(CEntity *pEntity);

	int LifeSpan() const { return m_LifeSpan; }
	CEntity *Parent() const { return m_pParent; }

	void Reset() override;
	void Tick() override;
	void Snap(int SnappingClient) override;
};

#endif

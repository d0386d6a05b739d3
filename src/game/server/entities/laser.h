// The rifle's beam: runs its energy out in straight segments, bouncing off
// walls one step per bounce delay, and stops at the first character it meets.
#ifndef GAME_SERVER_ENTITIES_LASER_H
#define GAME_SERVER_ENTITIES_LASER_H

#include <game/server/entity.h>

class CLaser : public CEntity
{
	vec2 m_From; // start of the visible segment
	vec2 m_Dir;
	float m_Energy; // remaining length; negative = finished
	int m_Bounces;
	int m_EvalTick;
	int m_Owner;

	bool HitCharacter(vec2 From, vec2 To);
	void DoBounce();

public:
	CLaser(CGameWorld *pGameWorld, vec2 Pos, vec2 Direction, float StartEnergy, int Owner);

	vec2 From() const { return m_From; }
	float Energy() const { return m_Energy; }
	int Bounces() const { return m_Bounces; }
	int EvalTick() const { return m_EvalTick; }

	void Reset() override;
	void Tick() override;
	void Snap(int SnappingClient) override;
};

#endif

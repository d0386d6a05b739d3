// A team's flag. The CTF controller moves it; the entity itself only resets
// and snapshots.
#ifndef GAME_SERVER_ENTITIES_FLAG_H
#define GAME_SERVER_ENTITIES_FLAG_H

#include <game/server/entity.h>

class CCharacter;

class CFlag : public CEntity
{
public:
	static constexpr float PHYS_SIZE = 14.0f; // proximity radius and the side of the box it falls as

	CCharacter *m_pCarryingCharacter;
	vec2 m_Vel;
	vec2 m_StandPos;
	int m_Team;
	int m_AtStand;
	int m_DropTick;
	int m_GrabTick;

	CFlag(CGameWorld *pGameWorld, int Team);
	~CFlag() override;

	void Reset() override;
	void Snap(int SnappingClient) override;
};

#endif

// Health, armor, weapons and the ninja placed by the map; taken by the nearest
// character and back after the pickup's respawn time.
#ifndef GAME_SERVER_ENTITIES_PICKUP_H
#define GAME_SERVER_ENTITIES_PICKUP_H

#include <game/server/entity.h>

class CPickup : public CEntity
{
	int m_Type;
	int m_Subtype; // weapon number for weapon pickups
	int m_SpawnTick; // -1 = present

public:
	static constexpr float PROXIMITY_RADIUS = 14.0f;
	// Characters nearer than this take the pickup.
	static constexpr float TAKE_RADIUS = 20.0f;

	CPickup(CGameWorld *pGameWorld, int Type, int Subtype = 0);

	int Type() const { return m_Type; }
	int Subtype() const { return m_Subtype; }
	int SpawnTick() const { return m_SpawnTick; }

	void Reset() override;
	void Tick() override;
	void Snap(int SnappingClient) override;
};

#endif

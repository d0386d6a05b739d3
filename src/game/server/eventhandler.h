// One-shot effects of a tick (sounds, explosions, hits, deaths): collected
// during the tick, sent once in the next snapshot pass to the clients that may
// see them, then cleared by the game context.
#ifndef GAME_SERVER_EVENTHANDLER_H
#define GAME_SERVER_EVENTHANDLER_H

#include <base/vmath.h>

#include <cstdint>

class CGameContext;

// Client masks of events: bit i lets client i receive it.
inline constexpr int64_t CmaskAll() { return -1LL; }
inline constexpr int64_t CmaskOne(int ClientID) { return (int64_t)((uint64_t)1 << ClientID); }
inline constexpr int64_t CmaskAllExceptOne(int ClientID) { return CmaskAll() ^ CmaskOne(ClientID); }
inline constexpr bool CmaskIsSet(int64_t Mask, int ClientID) { return ((uint64_t)Mask >> ClientID) & 1; }

class CEventHandler
{
public:
	enum
	{
		MAX_EVENTS = 128, // per tick; further events are dropped
		MAX_DATASIZE = 8192, // payload bytes per tick
	};

	// Clients farther than this from an event do not get it.
	static constexpr float EVENT_VIEW_DISTANCE = 1500.0f;
	// Radius of an explosion's push and damage, and the distance of full effect.
	static constexpr float EXPLOSION_RADIUS = 135.0f;
	static constexpr float EXPLOSION_INNER_RADIUS = 48.0f;
	static constexpr float EXPLOSION_MAX_DAMAGE = 6.0f;

private:
	int m_aTypes[MAX_EVENTS];
	int m_aOffsets[MAX_EVENTS];
	int m_aSizes[MAX_EVENTS];
	int64_t m_aClientMasks[MAX_EVENTS];
	alignas(int) char m_aData[MAX_DATASIZE];

	CGameContext *m_pGameServer;

	int m_CurrentOffset;
	int m_NumEvents;

public:
	CEventHandler();
	void SetGameServer(CGameContext *pGameServer);
	CGameContext *GameServer() { return m_pGameServer; }

	// Payload storage for a new event, or null when the tick's buffer is full.
	void *Create(int Type, int Size, int64_t Mask = CmaskAll());
	void Clear();
	void Snap(int SnappingClient);

	int NumEvents() const { return m_NumEvents; }
	int EventType(int Index) const { return m_aTypes[Index]; }
	int EventSize(int Index) const { return m_aSizes[Index]; }
	int64_t EventMask(int Index) const { return m_aClientMasks[Index]; }
	const void *EventData(int Index) const { return &m_aData[m_aOffsets[Index]]; }

	// The world's event creators; the game context's creators of the same
	// names forward here.
	void CreateDamageInd(vec2 Pos, float Angle, int Amount);
	void CreateHammerHit(vec2 Pos);
	// The Explosion event and, unless NoDamage, the push and damage of every
	// character within EXPLOSION_RADIUS.
	void CreateExplosion(vec2 Pos, int Owner, int Weapon, bool NoDamage);
	void CreatePlayerSpawn(vec2 Pos);
	void CreateDeath(vec2 Pos, int ClientID);
	void CreateSound(vec2 Pos, int Sound, int64_t Mask = CmaskAll());
};

#endif

// The deterministic movement model of a character, shared with the clients'
// prediction: gravity, walking, jumping, the hook, pushing and the freeze
// counter. Every constant, operation order and rounding here is part of the
// network contract; change nothing without changing the clients.
#ifndef GAME_GAMECORE_H
#define GAME_GAMECORE_H

#include "tuning.h"

#include <base/vmath.h>
#include <game/protocol.h>

#include <cstdint>

class CCollision;
class CCharacterCore;

// Moves Current by Modifier without pushing it past the limit on that side;
// a value already beyond the limit is left alone.
float SaturatedAdd(float Min, float Max, float Current, float Modifier);
// Speed factor above the ramp start (1 below it).
float VelocityRamp(float Value, float Start, float Range, float Curvature);
// The point of the segment A-B nearest to P. A zero-length segment has none:
// the result is NaN, which every distance comparison rejects.
vec2 ClosestPointOnLine(vec2 LineA, vec2 LineB, vec2 Point);

// Bits of CCharacterCore::m_TriggeredEvents, raised during the last tick.
enum
{
	COREEVENT_GROUND_JUMP = 1 << 0,
	COREEVENT_AIR_JUMP = 1 << 1,
	COREEVENT_HOOK_LAUNCH = 1 << 2,
	COREEVENT_HOOK_ATTACH_PLAYER = 1 << 3,
	COREEVENT_HOOK_ATTACH_GROUND = 1 << 4,
	COREEVENT_HOOK_HIT_NOHOOK = 1 << 5,
	COREEVENT_HOOK_RETRACT = 1 << 6,
};

enum
{
	HOOK_RETRACTED = -1,
	HOOK_IDLE = 0,
	HOOK_RETRACT_START = 1,
	HOOK_RETRACT_END = 3,
	HOOK_FLYING = 4,
	HOOK_GRABBED = 5,
};

// The physics world: the tuning in effect and the cores that see each other.
class CWorldCore
{
public:
	static constexpr int MAX_CHARACTERS = 64; // one slot per client id

	CWorldCore();

	CTuneParams m_Tuning;
	CCharacterCore *m_apCharacters[MAX_CHARACTERS];
};

class CCharacterCore
{
public:
	static constexpr float PHYS_SIZE = 28.0f; // side of a character's collision box
	static constexpr int HOOK_HOLD_TICKS = 60; // a held character is let go after this
	static constexpr float MAX_SPEED = 6000.0f; // velocity length cap per tick

	CWorldCore *m_pWorld = nullptr;
	CCollision *m_pCollision = nullptr;

	vec2 m_Pos;
	vec2 m_Vel;
	vec2 m_HookPos;
	vec2 m_HookDir;
	int m_HookTick = 0;
	int m_HookState = HOOK_IDLE;
	int m_HookedPlayer = -1;
	int m_Jumped = 0; // bit 0: jump key used, bit 1: air jump used
	int m_Direction = 0;
	int m_Angle = 0; // aim angle x 256
	int m_FreezeTicks = 0;
	int m_FreezeShield = 0;
	int m_LastTileX = 0;
	int m_LastTileY = 0;
	CNetObj_PlayerInput m_Input = {};
	int m_TriggeredEvents = 0;

	void Init(CWorldCore *pWorld, CCollision *pCollision);
	void Reset();
	void Tick(bool UseInput);
	void Move();

	// Fixed-point encoding. SkipExtra leaves the four freeze/tile values alone
	// (the form game clients know has none). Tick is never written.
	void Write(CNetObj_CharacterCore *pObjCore, bool SkipExtra) const;
	void Write(CNetObj_Character *pObjChar, bool SkipExtra) const;
	void Read(const CNetObj_CharacterCore *pObjCore);
	void Read(const CNetObj_Character *pObjChar);
	// Rounds the state to what a client decodes from a snapshot.
	void Quantize();

private:
	const CTuneParams &Tuning() const;
	CCharacterCore *OtherCore(int ClientID) const;
	// Bit i set for every other core i of the world whose position is not at
	// least Range.x or Range.y away from Centre on that axis (NaN gaps count
	// as near).
	uint64_t CoresNear(vec2 Centre, vec2 Range) const;
	void FreezeTileWalk(int TileX, int TileY);
	void TickHook(const CTuneParams &Tuning);
	void TickGrabbed(const CTuneParams &Tuning);
	void TickInteraction(const CTuneParams &Tuning);
	void DropNonFinite();

	template<typename TObj>
	void WriteTo(TObj *pObj, bool SkipExtra) const;
	template<typename TObj>
	void ReadFrom(const TObj *pObj);
};

#endif

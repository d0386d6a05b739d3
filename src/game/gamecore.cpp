#include "gamecore.h"

#include "collision.h"

#include <base/math.h>
#include <base/system.h>

#include <cmath>

float SaturatedAdd(float Min, float Max, float Current, float Modifier)
{
	if(Modifier < 0)
	{
		if(Current < Min)
			return Current;
		Current += Modifier;
		return Current < Min ? Min : Current;
	}
	if(Current > Max)
		return Current;
	Current += Modifier;
	return Current > Max ? Max : Current;
}

float VelocityRamp(float Value, float Start, float Range, float Curvature)
{
	if(Value < Start)
		return 1.0f;
	const float Ramp = 1.0f / std::pow(Curvature, (Value - Start) / Range);
	// Degenerate tunings (zero range or curvature) would make the factor 0, inf
	// or NaN and the velocity with it; no ramp is the only usable answer then.
	if(!std::isfinite(Ramp) || Ramp < 1.17549435e-38f)
		return 1.0f;
	return Ramp;
}

vec2 ClosestPointOnLine(vec2 LineA, vec2 LineB, vec2 Point)
{
	// No special case for a zero-length segment: the division gives NaN there,
	// so no distance test against the result passes, as in the clients' model.
	const float Len = length(LineA - LineB);
	const vec2 AB = LineB - LineA;
	const float Amount = clamp(dot(Point - LineA, normalize(AB)) / Len, 0.0f, 1.0f);
	return LineA + AB * Amount;
}

namespace {

// Whether A and B are Range (positive) or more apart on an axis. The
// magnitude of the exact difference against Range is the two-sided test
// Gap >= Range || Gap <= -Range in one comparison per axis, NaN included (it
// fails both); one branch for both axes, since the answer is data.
inline bool OutOfReach(vec2 A, vec2 B, float Range)
{
	return (std::fabs(A.x - B.x) >= Range) | (std::fabs(A.y - B.y) >= Range);
}

} // namespace

CWorldCore::CWorldCore()
{
	for(CCharacterCore *&pCore : m_apCharacters)
		pCore = nullptr;
}

void CCharacterCore::Init(CWorldCore *pWorld, CCollision *pCollision)
{
	m_pWorld = pWorld;
	m_pCollision = pCollision;
}

void CCharacterCore::Reset()
{
	m_Pos = vec2(0, 0);
	m_Vel = vec2(0, 0);
	m_HookPos = vec2(0, 0);
	m_HookDir = vec2(0, 0);
	m_HookTick = 0;
	m_HookState = HOOK_IDLE;
	m_HookedPlayer = -1;
	m_Jumped = 0;
	m_TriggeredEvents = 0;
	m_FreezeTicks = 0;
	m_FreezeShield = 0;
}

const CTuneParams &CCharacterCore::Tuning() const
{
	static const CTuneParams s_DefaultTuning;
	return m_pWorld ? m_pWorld->m_Tuning : s_DefaultTuning;
}

CCharacterCore *CCharacterCore::OtherCore(int ClientID) const
{
	if(!m_pWorld || ClientID < 0 || ClientID >= CWorldCore::MAX_CHARACTERS)
		return nullptr;
	CCharacterCore *pCore = m_pWorld->m_apCharacters[ClientID];
	return pCore == this ? nullptr : pCore;
}

// Walks the tiles between last tick's tile and this tick's, so that a fast
// character cannot skip a freeze or unfreeze tile. The start tile was looked at
// last tick and is skipped; the current one is looked at.
void CCharacterCore::FreezeTileWalk(int TileX, int TileY)
{
	// Without a map there is nothing to walk over.
	if(m_pCollision->GetWidth() <= 0 || m_pCollision->GetHeight() <= 0)
		return;
	// The last tile always lies in the map unless the state was made elsewhere;
	// keep the walk (and its unchecked tile reads) inside the map regardless.
	const int LastX = clamp(m_LastTileX, 0, m_pCollision->GetWidth() - 1);
	const int LastY = clamp(m_LastTileY, 0, m_pCollision->GetHeight() - 1);
	const int Dx = absolute(TileX - LastX);
	const int Dy = absolute(TileY - LastY);
	if(Dx == 0 && Dy == 0)
		return;

	const int Sx = TileX > LastX ? 1 : (TileX < LastX ? -1 : 0);
	const int Sy = TileY > LastY ? 1 : (TileY < LastY ? -1 : 0);
	const int Px = Dx == 0 ? 0 : (Dx > Dy ? 1 : Dy / Dx);
	const int Py = Dy == 0 ? 0 : (Dx > Dy ? Dx / Dy : 1);

	int Cx = LastX;
	int Cy = LastY;
	for(int i = 0; Cx != TileX || Cy != TileY; i++)
	{
		if(Cx != TileX && i % Px == Px - 1)
			Cx += Sx;
		if(Cy != TileY && i % Py == Py - 1)
			Cy += Sy;

		const int Kind = CCollision::FreezeKind(m_pCollision->GetTileRaw(Cx, Cy));
		if(Kind == FREEZEKIND_FREEZE)
		{
			m_FreezeShield--;
			if(m_FreezeShield < 0)
			{
				m_FreezeTicks = truncate_to_int(Tuning().m_FreezeTicks);
				m_FreezeShield = 0;
			}
		}
		else if(Kind == FREEZEKIND_UNFREEZE)
			m_FreezeTicks = 0;
	}
}

void CCharacterCore::Tick(bool UseInput)
{
	sys_assert(m_pCollision != nullptr, "core without collision");
	const CTuneParams &Tuning = this->Tuning();

	m_TriggeredEvents = 0;

	// Ground is looked for 5 units below the box, under both lower corners.
	constexpr float GroundProbeY = PHYS_SIZE / 2 + 5;
	const bool Grounded = m_pCollision->CheckPoint(m_Pos.x + PHYS_SIZE / 2, m_Pos.y + GroundProbeY) ||
			      m_pCollision->CheckPoint(m_Pos.x - PHYS_SIZE / 2, m_Pos.y + GroundProbeY);

	int TileX, TileY;
	const int CurrentTile = m_pCollision->GetTile(truncate_to_int(m_Pos.x), truncate_to_int(m_Pos.y), &TileX, &TileY);
	FreezeTileWalk(TileX, TileY);
	if(CCollision::FreezeKind(CurrentTile) == FREEZEKIND_NONE && m_FreezeTicks > 0)
		m_FreezeTicks--;
	m_LastTileX = TileX;
	m_LastTileY = TileY;

	const vec2 TargetDirection = normalize(vec2(static_cast<float>(m_Input.m_TargetX), static_cast<float>(m_Input.m_TargetY)));

	m_Vel.y += Tuning.m_Gravity;
	const float VelYAfterGravity = m_Vel.y;

	const float MaxSpeed = Grounded ? Tuning.m_GroundControlSpeed : Tuning.m_AirControlSpeed;
	const float Accel = Grounded ? Tuning.m_GroundControlAccel : Tuning.m_AirControlAccel;
	const float Friction = Grounded ? Tuning.m_GroundFriction : Tuning.m_AirFriction;

	if(UseInput)
	{
		m_Direction = m_Input.m_Direction;

		const float TargetX = static_cast<float>(m_Input.m_TargetX);
		const float TargetY = static_cast<float>(m_Input.m_TargetY);
		float Angle;
		if(m_Input.m_TargetX == 0)
			Angle = std::atan(TargetY);
		else
			Angle = std::atan(TargetY / TargetX);
		if(m_Input.m_TargetX < 0)
			Angle = Angle + pi;
		m_Angle = truncate_to_int(Angle * 256.0f);

		if(m_Input.m_Jump)
		{
			if(!(m_Jumped & 1))
			{
				if(Grounded)
				{
					m_TriggeredEvents |= COREEVENT_GROUND_JUMP;
					m_Vel.y = -Tuning.m_GroundJumpImpulse;
					m_Jumped |= 1;
				}
				else if(!(m_Jumped & 2))
				{
					m_TriggeredEvents |= COREEVENT_AIR_JUMP;
					m_Vel.y = -Tuning.m_AirJumpImpulse;
					m_Jumped |= 3;
				}
			}
		}
		else
			m_Jumped &= ~1;

		if(m_Input.m_Hook)
		{
			if(m_HookState == HOOK_IDLE)
			{
				m_HookState = HOOK_FLYING;
				m_HookPos = m_Pos + TargetDirection * PHYS_SIZE * 1.5f;
				m_HookDir = TargetDirection;
				m_HookedPlayer = -1;
				m_HookTick = 0;
				m_TriggeredEvents |= COREEVENT_HOOK_LAUNCH;
			}
		}
		else
		{
			m_HookedPlayer = -1;
			m_HookState = HOOK_IDLE;
			m_HookPos = m_Pos;
		}
	}

	// A frozen character neither jumps nor hooks; what the input did this tick
	// is taken back.
	if(m_FreezeTicks > 0)
	{
		m_Jumped &= ~1;
		m_HookedPlayer = -1;
		m_Vel.y = VelYAfterGravity;
		m_HookState = HOOK_IDLE;
		m_HookPos = m_Pos;
		m_TriggeredEvents &= ~(COREEVENT_GROUND_JUMP | COREEVENT_AIR_JUMP | COREEVENT_HOOK_LAUNCH);
	}

	if(m_FreezeTicks == 0 && m_Direction < 0)
		m_Vel.x = SaturatedAdd(-MaxSpeed, MaxSpeed, m_Vel.x, -Accel);
	if(m_FreezeTicks == 0 && m_Direction > 0)
		m_Vel.x = SaturatedAdd(-MaxSpeed, MaxSpeed, m_Vel.x, Accel);
	if(m_FreezeTicks != 0 || m_Direction == 0)
		m_Vel.x *= Friction;

	if(Grounded)
		m_Jumped &= ~2;

	TickHook(Tuning);
	if(m_HookState == HOOK_GRABBED)
		TickGrabbed(Tuning);
	if(m_pWorld)
		TickInteraction(Tuning);

	if(length(m_Vel) > MAX_SPEED)
		m_Vel = normalize(m_Vel) * MAX_SPEED;

	DropNonFinite();
}

void CCharacterCore::TickHook(const CTuneParams &Tuning)
{
	if(m_HookState == HOOK_IDLE)
	{
		m_HookedPlayer = -1;
		m_HookPos = m_Pos;
	}
	else if(m_HookState >= HOOK_RETRACT_START && m_HookState < HOOK_RETRACT_END)
		m_HookState++;
	else if(m_HookState == HOOK_RETRACT_END)
	{
		m_HookState = HOOK_RETRACTED;
		m_TriggeredEvents |= COREEVENT_HOOK_RETRACT;
	}
	else if(m_HookState == HOOK_FLYING)
	{
		vec2 NewPos = m_HookPos + m_HookDir * Tuning.m_HookFireSpeed;
		if(distance(m_Pos, NewPos) > Tuning.m_HookLength)
		{
			m_HookState = HOOK_RETRACT_START;
			NewPos = m_Pos + normalize(NewPos - m_Pos) * Tuning.m_HookLength;
		}

		const int Hit = m_pCollision->IntersectLine(m_HookPos, NewPos, &NewPos, nullptr);
		const bool GoingToHitGround = Hit && !(Hit & COLFLAG_NOHOOK);
		const bool GoingToRetract = Hit && (Hit & COLFLAG_NOHOOK);

		if(m_pWorld && Tuning.m_PlayerHooking != 0.0f)
		{
			float Distance = 0.0f;
			for(int i = 0; i < CWorldCore::MAX_CHARACTERS; i++)
			{
				const CCharacterCore *pOther = OtherCore(i);
				if(!pOther)
					continue;
				const vec2 Closest = ClosestPointOnLine(m_HookPos, NewPos, pOther->m_Pos);
				if(distance(pOther->m_Pos, Closest) < PHYS_SIZE + 2.0f)
				{
					if(m_HookedPlayer == -1 || distance(m_HookPos, pOther->m_Pos) < Distance)
					{
						m_TriggeredEvents |= COREEVENT_HOOK_ATTACH_PLAYER;
						m_HookState = HOOK_GRABBED;
						m_HookedPlayer = i;
						Distance = distance(m_HookPos, pOther->m_Pos);
					}
				}
			}
		}

		if(m_HookState == HOOK_FLYING)
		{
			if(GoingToHitGround)
			{
				m_TriggeredEvents |= COREEVENT_HOOK_ATTACH_GROUND;
				m_HookState = HOOK_GRABBED;
			}
			else if(GoingToRetract)
			{
				m_TriggeredEvents |= COREEVENT_HOOK_HIT_NOHOOK;
				m_HookState = HOOK_RETRACT_START;
			}
			m_HookPos = NewPos;
		}
	}
}

void CCharacterCore::TickGrabbed(const CTuneParams &Tuning)
{
	if(m_HookedPlayer != -1)
	{
		const CCharacterCore *pHooked = OtherCore(m_HookedPlayer);
		if(pHooked)
			m_HookPos = pHooked->m_Pos;
		else
		{
			m_HookedPlayer = -1;
			m_HookState = HOOK_RETRACTED;
			m_HookPos = m_Pos;
		}
	}

	// Pulled towards a ground hook; a held character is pulled in TickInteraction.
	if(m_HookedPlayer == -1 && distance(m_HookPos, m_Pos) > 46.0f)
	{
		vec2 HookVel = normalize(m_HookPos - m_Pos) * Tuning.m_HookDragAccel;
		// Pulling up is weaker than falling, so a hook is no free lift.
		if(HookVel.y > 0)
			HookVel.y *= 0.3f;
		// Pulling along the walking direction helps more than against it.
		if((HookVel.x < 0 && m_Direction < 0) || (HookVel.x > 0 && m_Direction > 0))
			HookVel.x *= 0.95f;
		else
			HookVel.x *= 0.75f;

		const vec2 NewVel = m_Vel + HookVel;
		// The hook may always slow a character down, but only speed it up to the drag limit.
		if(length(NewVel) < Tuning.m_HookDragSpeed || length(NewVel) < length(m_Vel))
			m_Vel = NewVel;
	}

	m_HookTick++;
	if(m_HookedPlayer != -1 && (m_HookTick > HOOK_HOLD_TICKS || !OtherCore(m_HookedPlayer)))
	{
		m_HookedPlayer = -1;
		m_HookState = HOOK_RETRACTED;
		m_HookPos = m_Pos;
	}
}

void CCharacterCore::TickInteraction(const CTuneParams &Tuning)
{
	constexpr float PUSH_REJECT_GAP = PHYS_SIZE * 1.25f + 1.0f;
	for(int i = 0; i < CWorldCore::MAX_CHARACTERS; i++)
	{
		CCharacterCore *pOther = OtherCore(i);
		if(!pOther)
			continue;
		// Only a push (closer than 35) or a held hook acts on the other core.
		// An axis gap of 36 or more puts the distance past 35 whatever the
		// rounding, so the square root and the division can be skipped; NaN
		// gaps fail the test and take the full path as before.
		if(i != m_HookedPlayer && OutOfReach(m_Pos, pOther->m_Pos, PUSH_REJECT_GAP))
			continue;

		const float Distance = distance(m_Pos, pOther->m_Pos);
		const vec2 Dir = normalize(m_Pos - pOther->m_Pos);

		// Two cores at the same spot have no direction to push in.
		if(Tuning.m_PlayerCollision != 0.0f && Distance < PHYS_SIZE * 1.25f && Distance > 0.0f)
		{
			const float a = PHYS_SIZE * 1.45f - Distance;
			float Velocity = 0.5f;
			// The push is strongest when moving into the other core, none when moving straight away.
			if(length(m_Vel) > 0.0001f)
				Velocity = 1.0f - (dot(normalize(m_Vel), Dir) + 1.0f) / 2.0f;
			m_Vel += Dir * a * (Velocity * 0.75f);
			m_Vel *= 0.85f;
		}

		if(m_HookedPlayer == i && Tuning.m_PlayerHooking != 0.0f && Distance > PHYS_SIZE * 1.50f)
		{
			const float Accel = Tuning.m_HookDragAccel * (Distance / Tuning.m_HookLength);
			const float DragSpeed = Tuning.m_HookDragSpeed;
			pOther->m_Vel.x = SaturatedAdd(-DragSpeed, DragSpeed, pOther->m_Vel.x, Accel * Dir.x * 1.5f);
			pOther->m_Vel.y = SaturatedAdd(-DragSpeed, DragSpeed, pOther->m_Vel.y, Accel * Dir.y * 1.5f);
			m_Vel.x = SaturatedAdd(-DragSpeed, DragSpeed, m_Vel.x, -Accel * Dir.x * 0.25f);
			m_Vel.y = SaturatedAdd(-DragSpeed, DragSpeed, m_Vel.y, -Accel * Dir.y * 0.25f);
			pOther->DropNonFinite();
		}
	}
}

// Only a degenerate tuning (a zero hook length, say) can make a velocity
// non-finite; a stopped character is the one state every reader can handle.
void CCharacterCore::DropNonFinite()
{
	if(!std::isfinite(m_Vel.x) || !std::isfinite(m_Vel.y))
		m_Vel = vec2(0, 0);
}

void CCharacterCore::Move()
{
	sys_assert(m_pCollision != nullptr, "core without collision");
	const CTuneParams &Tuning = this->Tuning();
	DropNonFinite();

	const float RampValue = VelocityRamp(length(m_Vel) * 50, Tuning.m_VelrampStart, Tuning.m_VelrampRange, Tuning.m_VelrampCurvature);

	m_Vel.x = m_Vel.x * RampValue;
	vec2 NewPos = m_Pos;
	m_pCollision->MoveBox(&NewPos, &m_Vel, vec2(PHYS_SIZE, PHYS_SIZE), 0);
	m_Vel.x = m_Vel.x * (1.0f / RampValue);

	if(m_pWorld && Tuning.m_PlayerCollision != 0.0f)
	{
		// Walk the step and stop just before the first point that overlaps another core.
		const float Distance = distance(m_Pos, NewPos);
		const float End = Distance + 1;
		// Only cores near the step can stop it: its points lie within
		// Distance + 1 of the start (the last one may overshoot NewPos by up
		// to a unit), so farther cores are skipped; the margin covers rounding.
		const CCharacterCore *apNear[CWorldCore::MAX_CHARACTERS];
		int NumNear = 0;
		const float NearRange = Distance + 1.0f + PHYS_SIZE + 1.0f;
		for(int p = 0; p < CWorldCore::MAX_CHARACTERS; p++)
		{
			const CCharacterCore *pOther = OtherCore(p);
			if(!pOther)
				continue;
			// an axis gap of NearRange or more already puts the distance there
			if(OutOfReach(m_Pos, pOther->m_Pos, NearRange))
				continue;
			if(distance(m_Pos, pOther->m_Pos) < NearRange)
				apNear[NumNear++] = pOther;
		}
		vec2 LastPos = m_Pos;
		for(int i = 0; i < End && NumNear > 0; i++)
		{
			const float a = Distance > 0.0f ? i / Distance : 0.0f;
			const vec2 Pos = m_Pos + (NewPos - m_Pos) * a;
			for(int n = 0; n < NumNear; n++)
			{
				const CCharacterCore *pOther = apNear[n];
				const float D = distance(Pos, pOther->m_Pos);
				if(D < PHYS_SIZE && D > 0.0f)
				{
					if(a > 0.0f)
						m_Pos = LastPos;
					else if(distance(NewPos, pOther->m_Pos) > D)
						m_Pos = NewPos;
					return;
				}
			}
			LastPos = Pos;
		}
	}

	m_Pos = NewPos;
}

template<typename TObj>
void CCharacterCore::WriteTo(TObj *pObj, bool SkipExtra) const
{
	pObj->m_X = nearest_int(m_Pos.x);
	pObj->m_Y = nearest_int(m_Pos.y);
	pObj->m_VelX = nearest_int(m_Vel.x * 256.0f);
	pObj->m_VelY = nearest_int(m_Vel.y * 256.0f);
	pObj->m_HookState = m_HookState;
	pObj->m_HookTick = m_HookTick;
	pObj->m_HookX = nearest_int(m_HookPos.x);
	pObj->m_HookY = nearest_int(m_HookPos.y);
	pObj->m_HookDx = nearest_int(m_HookDir.x * 256.0f);
	pObj->m_HookDy = nearest_int(m_HookDir.y * 256.0f);
	pObj->m_HookedPlayer = m_HookedPlayer;
	pObj->m_Jumped = m_Jumped;
	pObj->m_Direction = m_Direction;
	pObj->m_Angle = m_Angle;
	if(!SkipExtra)
	{
		pObj->m_FreezeTicks = m_FreezeTicks;
		pObj->m_FreezeShield = m_FreezeShield;
		pObj->m_LastTileX = m_LastTileX;
		pObj->m_LastTileY = m_LastTileY;
	}
}

template<typename TObj>
void CCharacterCore::ReadFrom(const TObj *pObj)
{
	m_Pos.x = static_cast<float>(pObj->m_X);
	m_Pos.y = static_cast<float>(pObj->m_Y);
	m_Vel.x = static_cast<float>(pObj->m_VelX) / 256.0f;
	m_Vel.y = static_cast<float>(pObj->m_VelY) / 256.0f;
	m_HookState = pObj->m_HookState;
	m_HookTick = pObj->m_HookTick;
	m_HookPos.x = static_cast<float>(pObj->m_HookX);
	m_HookPos.y = static_cast<float>(pObj->m_HookY);
	m_HookDir.x = static_cast<float>(pObj->m_HookDx) / 256.0f;
	m_HookDir.y = static_cast<float>(pObj->m_HookDy) / 256.0f;
	m_HookedPlayer = pObj->m_HookedPlayer;
	m_Jumped = pObj->m_Jumped;
	m_Direction = pObj->m_Direction;
	m_Angle = pObj->m_Angle;
	m_FreezeTicks = pObj->m_FreezeTicks;
	m_FreezeShield = pObj->m_FreezeShield;
	m_LastTileX = pObj->m_LastTileX;
	m_LastTileY = pObj->m_LastTileY;
}

void CCharacterCore::Write(CNetObj_CharacterCore *pObjCore, bool SkipExtra) const
{
	WriteTo(pObjCore, SkipExtra);
}

void CCharacterCore::Write(CNetObj_Character *pObjChar, bool SkipExtra) const
{
	WriteTo(pObjChar, SkipExtra);
}

void CCharacterCore::Read(const CNetObj_CharacterCore *pObjCore)
{
	ReadFrom(pObjCore);
}

void CCharacterCore::Read(const CNetObj_Character *pObjChar)
{
	ReadFrom(pObjChar);
}

void CCharacterCore::Quantize()
{
	CNetObj_CharacterCore Core = {};
	Write(&Core, false);
	Read(&Core);
}

#include "gamecore.h"

#include "collision.h"

#include <base/math.h>
#include <base/system.h>

#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

uint64_t CCharacterCore::CoresNear(vec2 Centre, vec2 Range) const
{
	if(!m_pWorld)
		return 0;
	// An empty world (the reckoning of a lone core) is told by the slots
	// alone, which lie together and are ORed in a few vector steps.
	uintptr_t AnySlot = 0;
	for(const CCharacterCore *pCore : m_pWorld->m_apCharacters)
		AnySlot |= reinterpret_cast<uintptr_t>(pCore);
	if(AnySlot == 0)
		return 0;
	// Two passes: the positions are copied out of the cores first (an empty
	// slot copies this core's position, and both are masked out after), then
	// tested side by side without a branch; whether a core is near is a coin
	// toss in a crowd, and mispredicted jumps cost more than the tests.
	constexpr int NUM = CWorldCore::MAX_CHARACTERS;
	alignas(16) float aX[NUM];
	alignas(16) float aY[NUM];
	alignas(16) unsigned char aSkip[NUM]; // 0xff for this core or an empty slot
	for(int i = 0; i < NUM; i++)
	{
		const CCharacterCore *pCore = m_pWorld->m_apCharacters[i];
		const CCharacterCore *pRead = pCore ? pCore : this;
		aX[i] = pRead->m_Pos.x;
		aY[i] = pRead->m_Pos.y;
		aSkip[i] = pRead == this ? 0xff : 0;
	}
	uint64_t Far = 0;
#if defined(__SSE2__)
	const __m128 CentreX = _mm_set1_ps(Centre.x);
	const __m128 CentreY = _mm_set1_ps(Centre.y);
	const __m128 RangeX = _mm_set1_ps(Range.x);
	const __m128 RangeY = _mm_set1_ps(Range.y);
	const __m128 MinusRangeX = _mm_set1_ps(-Range.x);
	const __m128 MinusRangeY = _mm_set1_ps(-Range.y);
	for(int i = 0; i < NUM; i += 4)
	{
		const __m128 GapX = _mm_sub_ps(CentreX, _mm_load_ps(&aX[i]));
		const __m128 GapY = _mm_sub_ps(CentreY, _mm_load_ps(&aY[i]));
		const __m128 FarX = _mm_or_ps(_mm_cmpge_ps(GapX, RangeX), _mm_cmple_ps(GapX, MinusRangeX));
		const __m128 FarY = _mm_or_ps(_mm_cmpge_ps(GapY, RangeY), _mm_cmple_ps(GapY, MinusRangeY));
		Far |= static_cast<uint64_t>(_mm_movemask_ps(_mm_or_ps(FarX, FarY))) << i;
	}
	for(int i = 0; i < NUM; i += 16)
		Far |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(&aSkip[i])))) << i;
#else
	for(int i = 0; i < NUM; i++)
	{
		const float GapX = Centre.x - aX[i];
		const float GapY = Centre.y - aY[i];
		const bool FarAway = (GapX >= Range.x) | (GapX <= -Range.x) | (GapY >= Range.y) | (GapY <= -Range.y);
		Far |= static_cast<uint64_t>(FarAway | (aSkip[i] != 0)) << i;
	}
#endif
	return ~Far;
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
			// The closest point lies in the segment's bounding box, up to a
			// rounding far below a unit for coordinates under a million, so a
			// core 31 or more outside that box on an axis is 30 or more from
			// it and cannot be caught. Other segments take every core.
			const vec2 Low(minimum(m_HookPos.x, NewPos.x), minimum(m_HookPos.y, NewPos.y));
			const vec2 High(maximum(m_HookPos.x, NewPos.x), maximum(m_HookPos.y, NewPos.y));
			const float Extent = maximum(maximum(absolute(Low.x), absolute(Low.y)), maximum(absolute(High.x), absolute(High.y)));
			uint64_t Candidates = ~uint64_t(0);
			if(Extent < 1000000.0f) // false for NaN too
			{
				constexpr float HIT_REJECT_GAP = PHYS_SIZE + 2.0f + 1.0f;
				Candidates = CoresNear((Low + High) * 0.5f, (High - Low) * 0.5f + vec2(HIT_REJECT_GAP, HIT_REJECT_GAP));
			}
			float Distance = 0.0f;
			for(; Candidates; Candidates &= Candidates - 1)
			{
				const int i = std::countr_zero(Candidates);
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
	// Only a push (closer than 35) or a held hook acts on another core. An
	// axis gap of 36 or more puts the distance past 35 whatever the rounding,
	// so those cores are left out before any square root or division; NaN
	// gaps stay in and take the full path. Positions do not change in here,
	// so the set is found once, and the cores in it are visited in id order.
	constexpr float PUSH_REJECT_GAP = PHYS_SIZE * 1.25f + 1.0f;
	uint64_t Candidates = CoresNear(m_Pos, vec2(PUSH_REJECT_GAP, PUSH_REJECT_GAP));
	if(OtherCore(m_HookedPlayer))
		Candidates |= uint64_t(1) << m_HookedPlayer;
	while(Candidates)
	{
		const int i = std::countr_zero(Candidates);
		Candidates &= Candidates - 1;
		CCharacterCore *pOther = m_pWorld->m_apCharacters[i];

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
		// an axis gap of NearRange or more already puts the distance there
		for(uint64_t Near = CoresNear(m_Pos, vec2(NearRange, NearRange)); Near; Near &= Near - 1)
		{
			const CCharacterCore *pOther = m_pWorld->m_apCharacters[std::countr_zero(Near)];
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

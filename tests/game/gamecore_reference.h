// A second, deliberately plain writing of the character physics: every step in
// the order and with the float operations of the movement model, no shortcuts,
// no early exits. The differential tests run it beside CCharacterCore over
// many random states; any optimisation of the core has to stay bit-identical
// with it, since the clients predict with this model.
//
// Where the core is sound on input the plain formulas cannot take, the
// reference does the same (the zero vector normalises to zero, a last tile
// outside the map is brought into it, non-finite velocities stop): the random
// states stay in the domain where both agree by construction otherwise.
#ifndef TESTS_GAME_GAMECORE_REFERENCE_H
#define TESTS_GAME_GAMECORE_REFERENCE_H

#include <base/math.h>
#include <game/collision.h>
#include <game/gamecore.h>

#include <cmath>

namespace reference {

// All arguments are float, so std::sqrt stays in single precision. Going through double here would
// change low bits and break the exact comparison.
inline float Length(vec2 V) { return std::sqrt(V.x * V.x + V.y * V.y); }
inline float Distance(vec2 A, vec2 B) { return Length(A - B); }
inline float Dot(vec2 A, vec2 B) { return A.x * B.x + A.y * B.y; }
inline vec2 Normalize(vec2 V)
{
	// Each component is divided by L directly. Multiplying by 1 / L would round twice and could
	// differ in the last bit.
	const float L = Length(V);
	return L == 0.0f ? vec2(0.0f, 0.0f) : vec2(V.x / L, V.y / L);
}

// A value already past the limit in the direction of the change is kept, not pulled back. With
// limits -10 and 10, 9 + 3 gives 10, 12 + 3 stays 12 and 12 - 3 gives 9.
inline float SaturatedAdd(float Min, float Max, float Current, float Modifier)
{
	if(Modifier < 0)
		return Current < Min ? Current : maximum(Current + Modifier, Min);
	return Current > Max ? Current : minimum(Current + Modifier, Max);
}

// The factor is 1 up to Start and 1 / Curvature one Range beyond it, falling further after that.
// Range and Curvature must not be zero here.
inline float VelocityRamp(float Value, float Start, float Range, float Curvature)
{
	if(Value < Start)
		return 1.0f;
	return 1.0f / std::pow(Curvature, (Value - Start) / Range);
}

// a + (b - a) x clamp(dot(p - a, normalize(b - a)) / length(a - b), 0, 1); the
// division is done as written, also for a zero-length segment.
inline vec2 ClosestPointOnLine(vec2 A, vec2 B, vec2 P)
{
	float T = Dot(P - A, Normalize(B - A)) / Length(A - B);
	// On a zero-length segment T is 0 / 0, a NaN that fails both comparisons and passes through
	// the clamp. The result is then NaN too, and a less-than test on a distance to it is false, so
	// Tick catches no character with a hook head that does not move.
	T = T < 0.0f ? 0.0f : (T > 1.0f ? 1.0f : T);
	return A + (B - A) * T;
}

// Both ends of 12 to 20 belong to the range. Tile 11, which clears the freeze in Tick, lies
// outside it.
inline bool IsFreeze(int Tile) { return Tile == 9 || (Tile >= 12 && Tile <= 20); }

// Collision queries that are algorithms rather than lookups, written out here
// too so that the whole chain is compared.
inline int IntersectLine(const CCollision &Col, vec2 P0, vec2 P1, vec2 *pOut)
{
	const float Dist = Distance(P0, P1);
	// Samples lie one unit apart. A whole length of 10 ends exactly on P1 with i = 10, while 10.5
	// also takes i = 11 and looks half a unit past P1.
	const float End = Dist + 1;
	for(int i = 0; i < End; i++)
	{
		const float A = Dist > 0.0f ? i / Dist : 0.0f; // a zero-length line tests its one point
		const vec2 P = P0 + (P1 - P0) * A;
		// P0 and P1 are copies, so the caller may pass the address of its own end point as pOut,
		// as Tick does with NewPos.
		if(Col.CheckPoint(P.x, P.y))
		{
			*pOut = P;
			return Col.GetCollisionAt(P.x, P.y);
		}
	}
	*pOut = P1;
	return 0;
}

// Only the four corners are looked at. That is enough for the 28-unit box of Move on 32-unit
// tiles, since no tile fits between two corners.
inline bool TestBox(const CCollision &Col, vec2 Pos, vec2 Size)
{
	const vec2 H = Size * 0.5f;
	return Col.CheckPoint(Pos.x - H.x, Pos.y - H.y) || Col.CheckPoint(Pos.x + H.x, Pos.y - H.y) ||
	       Col.CheckPoint(Pos.x - H.x, Pos.y + H.y) || Col.CheckPoint(Pos.x + H.x, Pos.y + H.y);
}

inline void MoveBox(const CCollision &Col, vec2 *pPos, vec2 *pVel, vec2 Size, float Elasticity)
{
	const float Dist = Length(*pVel);
	// Written as a negation so that a NaN length returns here as well.
	if(!(Dist > 0.00001f))
		return;
	const int Max = static_cast<int>(Dist);
	// Max + 1 is greater than Dist, so a step is shorter than one unit: a speed of 10.5 makes 11
	// steps of about 0.95. The velocity is read again in each step, so an axis stopped by a hit
	// stays stopped for the rest of the move.
	const float Fraction = 1.0f / (Max + 1);
	for(int i = 0; i <= Max; i++)
	{
		vec2 New = *pPos + *pVel * Fraction;
		if(TestBox(Col, New, Size))
		{
			int Hits = 0;
			// Each axis is tried alone from the old position, so a box that hits a floor keeps its
			// sideways movement. Both tests can hit, in an inner corner.
			if(TestBox(Col, vec2(pPos->x, New.y), Size))
			{
				New.y = pPos->y;
				pVel->y *= -Elasticity;
				Hits++;
			}
			if(TestBox(Col, vec2(New.x, pPos->y), Size))
			{
				New.x = pPos->x;
				pVel->x *= -Elasticity;
				Hits++;
			}
			// Neither axis is blocked alone but the diagonal is: the box meets an outer corner
			// head on. It stays where it was and both components are reflected.
			if(Hits == 0)
			{
				New = *pPos;
				pVel->x *= -Elasticity;
				pVel->y *= -Elasticity;
			}
		}
		*pPos = New;
	}
}

// The cores of one physics world; a null slot is an absent character.
struct CWorld
{
	CTuneParams m_Tuning;
	CCharacterCore *m_apCores[CWorldCore::MAX_CHARACTERS] = {};
	bool m_Present = true; // false: a core without a world
};

// Self, an empty slot, an id out of range and a core without a world all give null, so callers
// need a single check. The range test matters because m_HookedPlayer is passed in as it stands in
// the state.
inline CCharacterCore *Other(const CWorld &W, const CCharacterCore &Self, int Id)
{
	if(!W.m_Present || Id < 0 || Id >= CWorldCore::MAX_CHARACTERS)
		return nullptr;
	CCharacterCore *p = W.m_apCores[Id];
	return p == &Self ? nullptr : p;
}

// Changes velocities and state but not m_Pos, which is left to Move. It can also write the
// velocity of a character held by the hook, so the order in which cores are ticked affects the
// result.
inline void Tick(CWorld &W, const CCollision &Col, CCharacterCore &C, bool UseInput)
{
	const CTuneParams &T = W.m_Tuning;
	const float PhysSize = 28.0f;

	// 1, 2
	C.m_TriggeredEvents = 0;
	// The two feet points lie 19 below the centre, 5 below the box's lower edge. With a floor at y
	// = 64, a centre at 46 is grounded (65) although its box ends at 60.
	const bool Grounded = Col.CheckPoint(C.m_Pos.x + 14, C.m_Pos.y + 19) || Col.CheckPoint(C.m_Pos.x - 14, C.m_Pos.y + 19);

	// 3. freeze tile walk
	int Tx, Ty;
	const int Tile = Col.GetTile(truncate_to_int(C.m_Pos.x), truncate_to_int(C.m_Pos.y), &Tx, &Ty);
	// Used only for the countdown in step 4: standing on a freeze or unfreeze tile holds
	// m_FreezeTicks as it is.
	const int Kind = IsFreeze(Tile) ? 1 : (Tile == 11 ? 2 : 0);
	const int LastX = clamp(C.m_LastTileX, 0, Col.GetWidth() - 1);
	const int LastY = clamp(C.m_LastTileY, 0, Col.GetHeight() - 1);
	const int Dx = absolute(Tx - LastX);
	const int Dy = absolute(Ty - LastY);
	if(Dx > 0 || Dy > 0)
	{
		const int Sx = Tx > LastX ? 1 : (Tx < LastX ? -1 : 0);
		const int Sy = Ty > LastY ? 1 : (Ty < LastY ? -1 : 0);
		// The longer axis steps in each round, the shorter one every Dx / Dy (or Dy / Dx) rounds.
		// From (0,0) to (3,1), Px is 1 and Py is 3, so the walk visits (1,0), (2,0) and (3,1).
		const int Px = Dx == 0 ? 0 : (Dx > Dy ? 1 : Dy / Dx);
		const int Py = Dy == 0 ? 0 : (Dx > Dy ? Dx / Dy : 1);
		int Cx = LastX, Cy = LastY;
		for(int i = 0; !(Cx == Tx && Cy == Ty); i++)
		{
			// The position test must come before the modulo: an axis with no distance has a period
			// of 0, and the short circuit keeps it from being a divisor.
			if(Cx != Tx && i % Px == Px - 1)
				Cx += Sx;
			if(Cy != Ty && i % Py == Py - 1)
				Cy += Sy;
			// Read after the step, so the start tile is left out and the end tile is included.
			const int Raw = Col.GetTileRaw(Cx, Cy);
			if(IsFreeze(Raw))
			{
				// One shield is used up per freeze tile on the path. Only when the count drops
				// below 0 does the character freeze, and the count then returns to 0.
				C.m_FreezeShield -= 1;
				if(C.m_FreezeShield < 0)
				{
					C.m_FreezeTicks = truncate_to_int(T.m_FreezeTicks);
					C.m_FreezeShield = 0;
				}
			}
			if(Raw == 11)
				C.m_FreezeTicks = 0;
		}
	}
	// 4
	if(Kind == 0 && C.m_FreezeTicks > 0)
		C.m_FreezeTicks -= 1;
	C.m_LastTileX = Tx;
	C.m_LastTileY = Ty;

	// 5 .. 7
	const vec2 TargetDirection = Normalize(vec2(C.m_Input.m_TargetX, C.m_Input.m_TargetY));
	C.m_Vel.y += T.m_Gravity;
	// Kept so that the frozen override can take back a jump made in step 8 without losing gravity.
	const float VelYAfterGravity = C.m_Vel.y;
	const float MaxSpeed = Grounded ? T.m_GroundControlSpeed : T.m_AirControlSpeed;
	const float Accel = Grounded ? T.m_GroundControlAccel : T.m_AirControlAccel;
	const float Friction = Grounded ? T.m_GroundFriction : T.m_AirFriction;

	// 8. input
	if(UseInput)
	{
		C.m_Direction = C.m_Input.m_Direction;
		float A;
		if(C.m_Input.m_TargetX == 0)
			A = std::atan(static_cast<float>(C.m_Input.m_TargetY));
		else
			A = std::atan(static_cast<float>(C.m_Input.m_TargetY) / static_cast<float>(C.m_Input.m_TargetX));
		if(C.m_Input.m_TargetX < 0)
			A = A + 3.1415927f;
		C.m_Angle = truncate_to_int(A * 256.0f);

		if(C.m_Input.m_Jump != 0)
		{
			// Bit 1 marks a jump whose key is still held, bit 2 a spent air jump. An air jump sets
			// both, and a key press that causes no jump sets neither.
			if(!(C.m_Jumped & 1))
			{
				if(Grounded)
				{
					C.m_TriggeredEvents |= 1;
					C.m_Vel.y = -T.m_GroundJumpImpulse;
					C.m_Jumped |= 1;
				}
				else if(!(C.m_Jumped & 2))
				{
					C.m_TriggeredEvents |= 2;
					C.m_Vel.y = -T.m_AirJumpImpulse;
					C.m_Jumped |= 3;
				}
			}
		}
		if(C.m_Input.m_Jump == 0)
			C.m_Jumped &= ~1;

		if(C.m_Input.m_Hook != 0)
		{
			// A launch needs state 0, and a retracted hook rests in -1, so the key has to be
			// released before the hook can fire again.
			if(C.m_HookState == 0)
			{
				C.m_HookState = 4;
				// The head starts 42 units ahead of the centre. Step 12 follows in the same tick
				// and already moves it on by m_HookFireSpeed.
				C.m_HookPos = C.m_Pos + TargetDirection * 28.0f * 1.5f;
				C.m_HookDir = TargetDirection;
				C.m_HookedPlayer = -1;
				C.m_HookTick = 0;
				C.m_TriggeredEvents |= 4;
			}
		}
		if(C.m_Input.m_Hook == 0)
		{
			C.m_HookedPlayer = -1;
			C.m_HookState = 0;
			C.m_HookPos = C.m_Pos;
		}
	}

	// 9. frozen override
	if(C.m_FreezeTicks > 0)
	{
		// Only the key bit is cleared. Bit 2 stays, so an air jump that is undone here remains
		// spent.
		C.m_Jumped &= ~1;
		C.m_HookedPlayer = -1;
		C.m_Vel.y = VelYAfterGravity;
		C.m_HookState = 0;
		C.m_HookPos = C.m_Pos;
		C.m_TriggeredEvents &= ~(1 | 2 | 4);
	}

	// 10, 11
	if(C.m_FreezeTicks == 0 && C.m_Direction < 0)
		C.m_Vel.x = reference::SaturatedAdd(-MaxSpeed, MaxSpeed, C.m_Vel.x, -Accel);
	if(C.m_FreezeTicks == 0 && C.m_Direction > 0)
		C.m_Vel.x = reference::SaturatedAdd(-MaxSpeed, MaxSpeed, C.m_Vel.x, Accel);
	if(C.m_FreezeTicks != 0 || C.m_Direction == 0)
		C.m_Vel.x *= Friction;
	if(Grounded)
		C.m_Jumped &= ~2;

	// 12. hook state machine
	if(C.m_HookState == 0)
	{
		C.m_HookedPlayer = -1;
		C.m_HookPos = C.m_Pos;
	}
	else if(C.m_HookState == 1 || C.m_HookState == 2)
		C.m_HookState += 1;
	else if(C.m_HookState == 3)
	{
		C.m_HookState = -1;
		C.m_TriggeredEvents |= 64;
	}
	else if(C.m_HookState == 4)
	{
		// A head beyond m_HookLength is brought back to that distance and starts to retract, but
		// this last stretch is still tested and can catch a character.
		vec2 NewPos = C.m_HookPos + C.m_HookDir * T.m_HookFireSpeed;
		if(Distance(C.m_Pos, NewPos) > T.m_HookLength)
		{
			C.m_HookState = 1;
			NewPos = C.m_Pos + Normalize(NewPos - C.m_Pos) * T.m_HookLength;
		}
		// NewPos is cut back to the first solid point before the characters are tested, so one
		// behind a wall is out of reach.
		const int Hit = IntersectLine(Col, C.m_HookPos, NewPos, &NewPos);
		const bool NoHookHit = Hit != 0 && (Hit & 4);
		const bool GroundHit = Hit != 0 && !NoHookHit;
		if(W.m_Present && T.m_PlayerHooking != 0)
		{
			float Dist = 0.0f;
			for(int i = 0; i < CWorldCore::MAX_CHARACTERS; i++)
			{
				const CCharacterCore *pOther = Other(W, C, i);
				if(!pOther)
					continue;
				const vec2 Closest = reference::ClosestPointOnLine(C.m_HookPos, NewPos, pOther->m_Pos);
				// The strict comparison keeps the lower id when two are equally near. Dist has a
				// meaning only once m_HookedPlayer is set, hence the test for -1 first.
				if(Distance(pOther->m_Pos, Closest) < PhysSize + 2 &&
					(C.m_HookedPlayer == -1 || Distance(C.m_HookPos, pOther->m_Pos) < Dist))
				{
					C.m_TriggeredEvents |= 8;
					C.m_HookState = 5;
					C.m_HookedPlayer = i;
					Dist = Distance(C.m_HookPos, pOther->m_Pos);
				}
			}
		}
		// A caught character (5) or the length limit (1) has already changed the state. The wall
		// result and NewPos are then dropped.
		if(C.m_HookState == 4)
		{
			if(GroundHit)
			{
				C.m_TriggeredEvents |= 16;
				C.m_HookState = 5;
			}
			else if(NoHookHit)
			{
				C.m_TriggeredEvents |= 32;
				C.m_HookState = 1;
			}
			C.m_HookPos = NewPos;
		}
	}

	// 13. grabbed
	if(C.m_HookState == 5)
	{
		if(C.m_HookedPlayer != -1)
		{
			const CCharacterCore *pHooked = Other(W, C, C.m_HookedPlayer);
			if(pHooked)
				C.m_HookPos = pHooked->m_Pos;
			else
			{
				C.m_HookedPlayer = -1;
				C.m_HookState = -1;
				C.m_HookPos = C.m_Pos;
			}
		}
		// Drag applies to a hook in the ground only, and ends within 46 units of it. A character
		// let go just above has its hook at its own position, so it gets no drag.
		if(C.m_HookedPlayer == -1 && Distance(C.m_HookPos, C.m_Pos) > 46.0f)
		{
			vec2 HookVel = Normalize(C.m_HookPos - C.m_Pos) * T.m_HookDragAccel;
			if(HookVel.y > 0)
				HookVel.y *= 0.3f;
			if((HookVel.x < 0 && C.m_Direction < 0) || (HookVel.x > 0 && C.m_Direction > 0))
				HookVel.x *= 0.95f;
			else
				HookVel.x *= 0.75f;
			const vec2 NewVel = C.m_Vel + HookVel;
			// A pull that would exceed the drag speed is accepted only if it slows the character
			// down.
			if(Length(NewVel) < T.m_HookDragSpeed || Length(NewVel) < Length(C.m_Vel))
				C.m_Vel = NewVel;
		}
		C.m_HookTick += 1;
		// The count is 1 in the tick of the catch, so a character is let go in the 61st tick. A
		// ground hook counts too but has no time limit.
		if(C.m_HookedPlayer != -1 && (C.m_HookTick > 60 || !Other(W, C, C.m_HookedPlayer)))
		{
			C.m_HookedPlayer = -1;
			C.m_HookState = -1;
			C.m_HookPos = C.m_Pos;
		}
	}

	// 14. other characters
	if(W.m_Present)
	{
		for(int i = 0; i < CWorldCore::MAX_CHARACTERS; i++)
		{
			// Changes to C.m_Vel carry over to the next slot, so the ascending order is part of
			// the result.
			CCharacterCore *pOther = Other(W, C, i);
			if(!pOther)
				continue;
			const float Dist = Distance(C.m_Pos, pOther->m_Pos);
			const vec2 Dir = Normalize(C.m_Pos - pOther->m_Pos);
			if(T.m_PlayerCollision != 0 && Dist < PhysSize * 1.25f && Dist > 0)
			{
				const float A = PhysSize * 1.45f - Dist;
				float Velocity = 0.5f;
				// Dir points away from the other, so the factor is 1 when running straight at it,
				// 0 when running straight away and 0.5 at rest.
				if(Length(C.m_Vel) > 0.0001f)
					Velocity = 1 - (Dot(Normalize(C.m_Vel), Dir) + 1) / 2;
				C.m_Vel += Dir * A * (Velocity * 0.75f);
				C.m_Vel *= 0.85f;
			}
			if(C.m_HookedPlayer == i && T.m_PlayerHooking != 0 && Dist > PhysSize * 1.5f)
			{
				const float HookAccel = T.m_HookDragAccel * (Dist / T.m_HookLength);
				const float DragSpeed = T.m_HookDragSpeed;
				// The held character gets six times the pull of the holder (1.5 against 0.25), in
				// the opposite direction.
				pOther->m_Vel.x = reference::SaturatedAdd(-DragSpeed, DragSpeed, pOther->m_Vel.x, HookAccel * Dir.x * 1.5f);
				pOther->m_Vel.y = reference::SaturatedAdd(-DragSpeed, DragSpeed, pOther->m_Vel.y, HookAccel * Dir.y * 1.5f);
				C.m_Vel.x = reference::SaturatedAdd(-DragSpeed, DragSpeed, C.m_Vel.x, -HookAccel * Dir.x * 0.25f);
				C.m_Vel.y = reference::SaturatedAdd(-DragSpeed, DragSpeed, C.m_Vel.y, -HookAccel * Dir.y * 0.25f);
			}
		}
	}

	// 15
	if(Length(C.m_Vel) > 6000)
		C.m_Vel = Normalize(C.m_Vel) * 6000.0f;
}

inline void Move(CWorld &W, const CCollision &Col, CCharacterCore &C)
{
	const CTuneParams &T = W.m_Tuning;
	const float RampValue = reference::VelocityRamp(Length(C.m_Vel) * 50, T.m_VelrampStart, T.m_VelrampRange, T.m_VelrampCurvature);

	C.m_Vel.x = C.m_Vel.x * RampValue;
	vec2 NewPos = C.m_Pos;
	MoveBox(Col, &NewPos, &C.m_Vel, vec2(28, 28), 0);
	// The ramp slows only the sideways movement of this step, so it is taken out of the velocity
	// again. The reciprocal is multiplied as written, since a division could round differently.
	C.m_Vel.x = C.m_Vel.x * (1 / RampValue);

	if(W.m_Present && T.m_PlayerCollision != 0)
	{
		const float Dist = Distance(C.m_Pos, NewPos);
		const float End = Dist + 1;
		vec2 LastPos = C.m_Pos;
		for(int i = 0; i < End; i++)
		{
			// Without movement this is 0 / 0. The NaN point fails the distance test below, and the
			// function ends at NewPos, which is the old position.
			const float A = i / Dist;
			const vec2 P = C.m_Pos + (NewPos - C.m_Pos) * A;
			for(int p = 0; p < CWorldCore::MAX_CHARACTERS; p++)
			{
				const CCharacterCore *pOther = Other(W, C, p);
				if(!pOther)
					continue;
				const float D = Distance(P, pOther->m_Pos);
				if(D < 28 && D > 0)
				{
					// A hit later on the path goes back to the last free point. An overlap at the
					// start allows the whole step if it ends farther from the other, and none of
					// it otherwise. The velocity is kept in each case.
					if(A > 0)
						C.m_Pos = LastPos;
					else if(Distance(NewPos, pOther->m_Pos) > D)
						C.m_Pos = NewPos;
					return;
				}
			}
			LastPos = P;
		}
	}
	C.m_Pos = NewPos;
}

// Positions to whole units, velocity and hook direction to 1/256, each rounded
// half away from zero: what a client decodes from the state record.
inline float RoundHalfAway(float V) { return static_cast<float>(V > 0 ? truncate_to_int(V + 0.5f) : truncate_to_int(V - 0.5f)); }
// Only these four vectors are rounded, since the other fields of the state record are integers
// already.
inline void Quantize(CCharacterCore &C)
{
	C.m_Pos = vec2(RoundHalfAway(C.m_Pos.x), RoundHalfAway(C.m_Pos.y));
	C.m_HookPos = vec2(RoundHalfAway(C.m_HookPos.x), RoundHalfAway(C.m_HookPos.y));
	C.m_Vel = vec2(RoundHalfAway(C.m_Vel.x * 256.0f) / 256.0f, RoundHalfAway(C.m_Vel.y * 256.0f) / 256.0f);
	C.m_HookDir = vec2(RoundHalfAway(C.m_HookDir.x * 256.0f) / 256.0f, RoundHalfAway(C.m_HookDir.y * 256.0f) / 256.0f);
}

} // namespace reference

#endif

// Scalar helpers shared by the game code. Everything here works in single
// precision: the physics results are part of what clients predict.
#ifndef BASE_MATH_H
#define BASE_MATH_H

#include <climits>

constexpr float pi = 3.1415927f;

template<typename T>
constexpr T clamp(T Value, T Low, T High)
{
	return Value < Low ? Low : (Value > High ? High : Value);
}

template<typename T>
constexpr T minimum(T A, T B)
{
	return B < A ? B : A;
}

template<typename T>
constexpr T maximum(T A, T B)
{
	return A < B ? B : A;
}

template<typename T>
constexpr T absolute(T Value)
{
	return Value < 0 ? -Value : Value;
}

// Truncation toward zero. A float outside the int range (or NaN) has no defined
// conversion in C++; it saturates here (NaN becomes 0) so that no caller can be
// led into undefined behaviour by a runaway value.
constexpr int truncate_to_int(float Value)
{
	if(Value != Value)
		return 0;
	if(Value >= 2147483648.0f)
		return INT_MAX;
	if(Value <= -2147483648.0f)
		return INT_MIN;
	return static_cast<int>(Value);
}

// Rounds half away from zero, in float: x > 0 ? trunc(x + 0.5) : trunc(x - 0.5).
constexpr int nearest_int(float Value)
{
	return Value > 0 ? truncate_to_int(Value + 0.5f) : truncate_to_int(Value - 0.5f);
}

template<typename T, typename TB>
constexpr T mix(const T A, const T B, TB Amount)
{
	return A + (B - A) * Amount;
}

#endif

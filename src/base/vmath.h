// 2D vectors. The float operations are written so that each component is
// computed exactly as the expression reads (no combined or reordered steps),
// which keeps positions bit-identical with the clients' prediction.
#ifndef BASE_VMATH_H
#define BASE_VMATH_H

#include <cmath>

template<typename T>
class vector2_base
{
public:
	T x, y;

	constexpr vector2_base() : x(), y() {}
	constexpr vector2_base(T X, T Y) : x(X), y(Y) {}

	constexpr vector2_base operator-() const { return vector2_base(-x, -y); }
	constexpr vector2_base operator+(const vector2_base &V) const { return vector2_base(x + V.x, y + V.y); }
	constexpr vector2_base operator-(const vector2_base &V) const { return vector2_base(x - V.x, y - V.y); }
	constexpr vector2_base operator*(const vector2_base &V) const { return vector2_base(x * V.x, y * V.y); }
	constexpr vector2_base operator/(const vector2_base &V) const { return vector2_base(x / V.x, y / V.y); }
	constexpr vector2_base operator*(T S) const { return vector2_base(x * S, y * S); }
	constexpr vector2_base operator/(T S) const { return vector2_base(x / S, y / S); }

	constexpr vector2_base &operator+=(const vector2_base &V)
	{
		x += V.x;
		y += V.y;
		return *this;
	}
	constexpr vector2_base &operator-=(const vector2_base &V)
	{
		x -= V.x;
		y -= V.y;
		return *this;
	}
	constexpr vector2_base &operator*=(T S)
	{
		x *= S;
		y *= S;
		return *this;
	}
	constexpr vector2_base &operator/=(T S)
	{
		x /= S;
		y /= S;
		return *this;
	}

	constexpr bool operator==(const vector2_base &V) const { return x == V.x && y == V.y; }
	constexpr bool operator!=(const vector2_base &V) const { return !(*this == V); }
};

typedef vector2_base<float> vec2;
typedef vector2_base<int> ivec2;

inline float length(const vec2 &V)
{
	return std::sqrt(V.x * V.x + V.y * V.y);
}

inline float distance(const vec2 &A, const vec2 &B)
{
	return length(A - B);
}

constexpr float dot(const vec2 &A, const vec2 &B)
{
	return A.x * B.x + A.y * B.y;
}

// v / |v|. The zero vector has no direction; it stays zero instead of turning
// into NaN, since client-controlled aim vectors may be (0, 0).
inline vec2 normalize(const vec2 &V)
{
	const float Len = length(V);
	if(Len == 0.0f)
		return vec2(0.0f, 0.0f);
	return vec2(V.x / Len, V.y / Len);
}

#endif

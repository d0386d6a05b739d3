/*
 * Pins down how CTuneParams stores and exposes its parameters: each is an integer holding
 * hundredths of the value, reachable by index, by name or as a member. The first test fixes the
 * order, names and default integers; the others write through one route and read back through
 * another, so the routes must agree on the same stored integer. Each test builds its own objects,
 * so they can run in any order.
 */
#include <game/tuning.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Tuning, DefaultsInWireOrder)
{
	// The tuning message sends these integers in this order.
	const struct
	{
		const char *m_pName;
		int m_Raw;
	} aExpected[] = {
		{"ground_control_speed", 1000}, {"ground_control_accel", 200}, {"ground_friction", 50},
		{"ground_jump_impulse", 1320}, {"air_jump_impulse", 1200}, {"air_control_speed", 500},
		{"air_control_accel", 150}, {"air_friction", 95}, {"hook_length", 38000},
		{"hook_fire_speed", 8000}, {"hook_drag_accel", 300}, {"hook_drag_speed", 1500},
		{"gravity", 50}, {"velramp_start", 55000}, {"velramp_range", 200000},
		{"velramp_curvature", 140}, {"gun_curvature", 0}, {"gun_speed", 160000},
		{"gun_lifetime", 200}, {"shotgun_curvature", 125}, {"shotgun_speed", 275000},
		{"shotgun_speeddiff", 80}, {"shotgun_lifetime", 20}, {"grenade_curvature", 700},
		{"grenade_speed", 100000}, {"grenade_lifetime", 200}, {"laser_reach", 80000},
		{"laser_bounce_delay", 15000}, {"laser_bounce_num", 100}, {"laser_bounce_cost", 0},
		{"laser_damage", 500}, {"player_collision", 100}, {"player_hooking", 100},
		{"freeze_ticks", 15000},
	};
	static_assert(sizeof(aExpected) / sizeof(aExpected[0]) == 34);
	const CTuneParams Tuning;
	// Must stop the test on a mismatch: the loop below runs to Num() and would otherwise index
	// past the end of aExpected.
	ASSERT_EQ(CTuneParams::Num(), 34);
	for(int i = 0; i < CTuneParams::Num(); i++)
	{
		SCOPED_TRACE(i);
		EXPECT_STREQ(CTuneParams::Name(i), aExpected[i].m_pName);
		EXPECT_EQ(Tuning.RawValue(i), aExpected[i].m_Raw);
	}
	EXPECT_EQ(CTuneParams::Name(-1), nullptr);
	EXPECT_EQ(CTuneParams::Name(34), nullptr);
	// An index past the end reads as 0, which a caller can't tell from a parameter whose stored
	// value is 0, such as gun_curvature.
	EXPECT_EQ(Tuning.RawValue(34), 0);
}

TEST(Tuning, StoresHundredthsTruncated)
{
	// The scaled value has to round to float before it is truncated: 13.2f is slightly below 13.2,
	// so scaling in double would give 1319.99… and store 1319, not 1320.
	const struct
	{
		float m_Value;
		int m_Raw;
		float m_Read;
	} aCases[] = {
		{0.95f, 95, 0.95f},
		{2.999f, 299, 2.99f},
		{-2.999f, -299, -2.99f}, // toward zero
		{0.001f, 0, 0.0f},
		{13.2f, 1320, 13.2f},
		{1e12f, 2147483647, 21474836.47f}, // saturates instead of overflowing
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Value);
		CTuneParams Tuning;
		ASSERT_TRUE(Tuning.Set("gravity", Case.m_Value));
		EXPECT_EQ(Tuning.m_Gravity.GetRaw(), Case.m_Raw);
		float Read = -1;
		ASSERT_TRUE(Tuning.Get("gravity", &Read));
		EXPECT_EQ(Read, Case.m_Read);
		EXPECT_EQ(static_cast<float>(Tuning.m_Gravity), Case.m_Read);
	}
}

TEST(Tuning, SetAndGetByIndexAndName)
{
	CTuneParams Tuning;
	float Value = -1;

	// Index 12 is gravity and 33 is freeze_ticks, the last entry, so reordering the parameters
	// breaks these lines too.
	EXPECT_TRUE(Tuning.Set(12, 1.5f));
	EXPECT_TRUE(Tuning.Get("gravity", &Value));
	EXPECT_EQ(Value, 1.5f);
	EXPECT_TRUE(Tuning.Set("freeze_ticks", 10.0f));
	EXPECT_TRUE(Tuning.Get(33, &Value));
	EXPECT_EQ(Value, 10.0f);
	EXPECT_EQ(Tuning.m_FreezeTicks.GetRaw(), 1000);

	const CTuneParams Before = Tuning;
	// Names must match exactly, including case and trailing spaces.
	for(const char *pName : {"Gravity", "GRAVITY", "gravity ", "", "no_such_param"})
	{
		SCOPED_TRACE(pName);
		EXPECT_FALSE(Tuning.Set(pName, 3.0f));
		EXPECT_FALSE(Tuning.Get(pName, &Value));
	}
	for(int Index : {-1, 34, 1 << 30})
	{
		EXPECT_FALSE(Tuning.Set(Index, 3.0f));
		EXPECT_FALSE(Tuning.Get(Index, &Value));
	}
	EXPECT_FALSE(Tuning.Set(nullptr, 3.0f));
	EXPECT_TRUE(Tuning == Before) << "failed sets change nothing";
}

TEST(Tuning, ComparesByStoredIntegers)
{
	CTuneParams Changed;
	EXPECT_TRUE(Changed == CTuneParams());
	Changed.m_PlayerHooking = 0.0f;
	EXPECT_FALSE(Changed == CTuneParams());
	// 1.0f is stored as 100 again, the default, so the earlier change leaves no trace.
	Changed.m_PlayerHooking = 1.0f;
	EXPECT_TRUE(Changed == CTuneParams());
	// The whole record is the integers, so a byte comparison agrees.
	const CTuneParams Default;
	EXPECT_EQ(std::memcmp(&Changed, &Default, sizeof(CTuneParams)), 0);
}

} // namespace

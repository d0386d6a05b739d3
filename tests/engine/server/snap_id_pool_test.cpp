/*
 * Checks how the pool hands out, holds and takes back snapshot ids, with a manual clock so that
 * the five-second hold can be stepped over without waiting. The fixture gives each test a fresh
 * clock and pool, while the death test builds its own pool inside the statement that must end the
 * process. An id that was freed but is still held no longer counts in InUse(), but still counts in
 * Usage().
 */
#include <engine/server/snap_id_pool.h>

#include <support/manual_clock.h>

#include <base/system.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace {

class SnapIdPool : public ::testing::Test
{
protected:
	CManualClock m_Clock;
	CSnapshotIdPool m_Pool{&m_Clock};
	// Members are built in declaration order, so m_Clock has to stay above this one for Now() to
	// read a constructed clock.
	const int64_t m_Start = m_Clock.Now();
};

TEST_F(SnapIdPool, HandsOutDistinctIdsInOrder)
{
	std::set<int> Seen;
	for(int i = 0; i < 100; i++)
	{
		int ID = m_Pool.NewID();
		EXPECT_EQ(ID, i);
		Seen.insert(ID);
	}
	EXPECT_EQ(Seen.size(), 100u);
	EXPECT_EQ(m_Pool.InUse(), 100);
	EXPECT_EQ(m_Pool.Usage(), 100);
}

TEST_F(SnapIdPool, FreedIdIsHeldForFiveSeconds)
{
	int A = m_Pool.NewID();
	m_Pool.NewID();
	m_Pool.FreeID(A);
	EXPECT_EQ(m_Pool.InUse(), 1);
	EXPECT_EQ(m_Pool.Usage(), 2);

	const int64_t Second = time_ticks_per_second();
	// just before and exactly at the expiry the id is still held
	for(int64_t Later : {Second, 5 * Second})
	{
		m_Clock.AdvanceTo(m_Start + Later);
		int ID = m_Pool.NewID();
		EXPECT_NE(ID, A) << "after " << Later << " ticks";
	}
	// The hold ends only after more than 5 * Second ticks. The two calls in the loop took 2 and 3,
	// so a pool that ignored the expired id would give 4 here, not 0.
	m_Clock.AdvanceTo(m_Start + 5 * Second + 1);
	EXPECT_EQ(m_Pool.NewID(), A);
}

TEST_F(SnapIdPool, TimedIdsComeBackInTheOrderTheyWereFreed)
{
	int aIDs[3];
	for(int &ID : aIDs)
		ID = m_Pool.NewID();
	m_Pool.FreeID(aIDs[1]);
	m_Clock.AdvanceTicks(10);
	m_Pool.FreeID(aIDs[0]);
	m_Clock.AdvanceMs(6000);
	// both expired: each moves to the head of the free list in turn, so the
	// last one released comes out first
	EXPECT_EQ(m_Pool.NewID(), aIDs[0]);
	EXPECT_EQ(m_Pool.NewID(), aIDs[1]);
	EXPECT_EQ(m_Pool.Usage(), 3);
}

TEST_F(SnapIdPool, MapLoadReleasesHeldIdsAtOnce)
{
	int A = m_Pool.NewID();
	m_Pool.FreeID(A);
	m_Pool.ReleaseAllTimed();
	EXPECT_EQ(m_Pool.Usage(), 0);
	EXPECT_EQ(m_Pool.NewID(), A);
}

TEST_F(SnapIdPool, NegativeFreeIsIgnored)
{
	m_Pool.NewID();
	m_Pool.FreeID(-1);
	EXPECT_EQ(m_Pool.InUse(), 1);
	EXPECT_EQ(m_Pool.Usage(), 1);
}

TEST_F(SnapIdPool, EveryIdCanBeUsed)
{
	for(int i = 0; i < CSnapshotIdPool::MAX_IDS; i++)
		ASSERT_EQ(m_Pool.NewID(), i);
	EXPECT_EQ(m_Pool.InUse(), CSnapshotIdPool::MAX_IDS);
}

// EXPECT_DEATH matches its pattern against stderr, so the log lines have to go there.
void LogToStderr(const char *pLine) { fprintf(stderr, "%s\n", pLine); }

TEST(SnapIdPoolDeath, MisuseIsFatal)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	CManualClock Clock;
	EXPECT_DEATH(
		{
			log_add_sink(LogToStderr);
			CSnapshotIdPool Pool(&Clock);
			Pool.FreeID(5);
		},
		"id is not alloced");
	// The loop's <= makes one call more than there are ids, and that last call must be the fatal
	// one.
	EXPECT_DEATH(
		{
			log_add_sink(LogToStderr);
			CSnapshotIdPool Pool(&Clock);
			for(int i = 0; i <= CSnapshotIdPool::MAX_IDS; i++)
				Pool.NewID();
		},
		"id error");
}

} // namespace

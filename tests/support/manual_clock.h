// A clock that moves only when the test moves it, for components that take
// an IClock. It starts well past zero so "long ago" arithmetic has room.
#ifndef TESTS_SUPPORT_MANUAL_CLOCK_H
#define TESTS_SUPPORT_MANUAL_CLOCK_H

#include <engine/shared/clock.h>

class CManualClock : public IClock
{
public:
	int64_t Now() override { return m_Now; }
	int64_t UnixNow() override { return m_UnixNow; }

	void AdvanceMs(int64_t Ms) { m_Now += Ms * time_ticks_per_second() / 1000; }
	void AdvanceTicks(int64_t Ticks) { m_Now += Ticks; }
	// Moves the timer to an absolute value; never backwards.
	void AdvanceTo(int64_t Ticks)
	{
		if(Ticks > m_Now)
			m_Now = Ticks;
	}
	void SetUnixNow(int64_t Seconds) { m_UnixNow = Seconds; }
	void AdvanceUnix(int64_t Seconds) { m_UnixNow += Seconds; }

private:
	int64_t m_Now = 1000 * time_ticks_per_second();
	int64_t m_UnixNow = 1700000000;
};

#endif

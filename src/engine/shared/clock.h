// The time the engine's timers run on, handed to each component that keeps
// timers (the network server and its connections), so a test can drive them
// with a clock of its own and nothing process-wide has to be put back.
#ifndef ENGINE_SHARED_CLOCK_H
#define ENGINE_SHARED_CLOCK_H

#include <base/system.h>

class IClock
{
public:
	virtual ~IClock() = default;
	// Timer ticks (time_ticks_per_second() to the second); never steps back.
	virtual int64_t Now() = 0;
	// Wall-clock Unix seconds, what ban expiry is measured in.
	virtual int64_t UnixNow() = 0;
	// True when Now() runs with the system's time, in which the socket
	// measures how long a datagram waited; a test's clock stands still
	// while a datagram waits, so ages mean nothing to it.
	virtual bool CountsDatagramAges() const { return false; }
};

// The real clock: the monotonic counter and the system's wall clock.
class CSystemClock : public IClock
{
public:
	int64_t Now() override { return time_ticks(); }
	int64_t UnixNow() override { return time_unix(); }
	bool CountsDatagramAges() const override { return time_source_is_system(); }
};

#endif

// A token bucket: Rate tokens per second flow in up to Burst; a cost is paid
// only when the bucket holds it. Time is in timer ticks with their frequency,
// so tests can drive it with a fake clock.
#ifndef ENGINE_SHARED_TOKEN_BUCKET_H
#define ENGINE_SHARED_TOKEN_BUCKET_H

#include <cstdint>

class CTokenBucket
{
public:
	// Starts full at Now.
	void Reset(int64_t Burst, int64_t Now);
	// True (and the tokens are taken) when Cost fits. A Rate of 0 or less
	// means no limit.
	bool Take(int64_t Cost, int64_t Rate, int64_t Burst, int64_t Now, int64_t Freq);
	int64_t Tokens() const { return m_Tokens; }

private:
	int64_t m_Tokens = 0;
	int64_t m_Time = 0;
};

#endif

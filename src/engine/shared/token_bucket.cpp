#include "token_bucket.h"

void CTokenBucket::Reset(int64_t Burst, int64_t Now)
{
	m_Tokens = Burst;
	m_Time = Now;
}

bool CTokenBucket::Take(int64_t Cost, int64_t Rate, int64_t Burst, int64_t Now, int64_t Freq)
{
	if(Rate <= 0)
		return true;
	if(Burst < Cost)
		Burst = Cost; // a single cost above the burst would never fit
	int64_t Elapsed = Now - m_Time;
	if(Elapsed < 0)
		Elapsed = 0;
	// beyond a full refill the exact time does not matter; this keeps the
	// product below 64 bits
	const int64_t FullAfter = Burst / Rate + 1;
	if(Elapsed > FullAfter * Freq)
	{
		m_Tokens = Burst;
		m_Time = Now;
	}
	else
	{
		const int64_t Add = Elapsed * Rate / Freq;
		if(Add > 0)
		{
			m_Tokens += Add;
			// keep the fraction of a token that has not flowed in yet
			m_Time += Add * Freq / Rate;
			if(m_Tokens >= Burst)
			{
				m_Tokens = Burst;
				m_Time = Now;
			}
		}
	}
	if(m_Tokens < Cost)
		return false;
	m_Tokens -= Cost;
	return true;
}

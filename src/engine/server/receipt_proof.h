// Whether a client has shown that it receives what the server sends: its
// inputs acknowledge snapshots, and every acknowledged tick must be one the
// server sent to this very connection. Until then anyone may be forging the
// client's address, so the transport treats the peer as untrusted, and the
// client's snapshots go out at random spacings (2 to 10 ticks) so that the
// ticks cannot be guessed from the server's clock, which any ordinary client
// can watch: each acknowledged tick is one guess in five.
#ifndef ENGINE_SERVER_RECEIPT_PROOF_H
#define ENGINE_SERVER_RECEIPT_PROOF_H

class CReceiptProof
{
public:
	enum
	{
		ACKS_NEEDED = 7, // rising ticks acknowledged in a row, each one sent
		MAX_MISSES = 3, // acknowledgements of ticks never sent; then no proof on this connection
		MIN_SPACING = 2, // ticks between two snapshots before proof
		SPACING_STEPS = 5, // spacing = MIN_SPACING + 2 * (0..SPACING_STEPS-1)
	};

	void Reset()
	{
		m_Acks = 0;
		m_LastTick = -1;
		m_Misses = 0;
		m_NextSnapTick = 0;
	}
	// An acknowledged tick above 0, and whether it was sent to this client.
	// True once the proof is complete.
	bool OnAck(int Tick, bool WasSent)
	{
		if(Failed())
			return false;
		if(!WasSent)
		{
			// a guess: start over
			m_Misses++;
			m_Acks = 0;
			return false;
		}
		if(Tick > m_LastTick)
		{
			m_LastTick = Tick;
			m_Acks++;
		}
		return m_Acks >= ACKS_NEEDED;
	}
	bool Failed() const { return m_Misses >= MAX_MISSES; }

	// The snapshot schedule before proof.
	bool SnapDue(int Tick) const { return Tick >= m_NextSnapTick; }
	void OnSnapSent(int Tick, unsigned Random) { m_NextSnapTick = Tick + MIN_SPACING + 2 * (int)(Random % SPACING_STEPS); }

private:
	int m_Acks = 0;
	int m_LastTick = -1;
	int m_Misses = 0;
	int m_NextSnapTick = 0;
};

#endif

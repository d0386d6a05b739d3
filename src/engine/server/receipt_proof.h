// Whether a client has shown that it receives what the server sends: its
// inputs acknowledge snapshots, and an acknowledged tick must be one the
// server sent to this very connection. Before that, anyone may be forging
// the client's address, so the transport treats the peer as untrusted.
#ifndef ENGINE_SERVER_RECEIPT_PROOF_H
#define ENGINE_SERVER_RECEIPT_PROOF_H

class CReceiptProof
{
public:
	enum
	{
		ACKS_NEEDED = 3, // distinct, rising snapshot ticks acknowledged
		MAX_MISSES = 2, // acknowledgements of ticks never sent; then no proof on this connection
	};

	void Reset()
	{
		m_Acks = 0;
		m_LastTick = -1;
		m_Misses = 0;
	}
	// An acknowledged tick above 0, and whether it was sent to this client.
	// True once the proof is complete.
	bool OnAck(int Tick, bool WasSent)
	{
		if(m_Misses >= MAX_MISSES)
			return false;
		if(!WasSent)
		{
			m_Misses++;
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

private:
	int m_Acks = 0;
	int m_LastTick = -1;
	int m_Misses = 0;
};

#endif

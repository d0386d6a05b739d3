// A simulated datagram network for the transport tests: endpoints at
// addresses, each an INetTransport, joined by a link that loses, duplicates,
// delays and reorders datagrams. The faults come from a seeded generator and
// the delays are measured on the given clock, so a run is the same every
// time and nothing sleeps: a datagram becomes readable once the clock has
// passed its delivery time.
#ifndef TESTS_SUPPORT_SIM_LINK_H
#define TESTS_SUPPORT_SIM_LINK_H

#include <engine/shared/clock.h>
#include <engine/shared/net_transport.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

class CSimLink
{
public:
	// Percentages per datagram; a delay is drawn evenly from the range.
	struct CFaults
	{
		int m_LossPercent = 0;
		int m_DuplicatePercent = 0; // a second copy with its own delay
		int m_ReorderPercent = 0; // held back by an extra delay, so later ones overtake it
		int m_MinDelayMs = 0;
		int m_MaxDelayMs = 0;
		int m_ReorderDelayMs = 200;
	};

	// What the link did, counted over its life.
	struct CCounts
	{
		int m_Sent = 0;
		int m_Lost = 0;
		int m_Duplicated = 0;
		int m_Reordered = 0;
		int m_Delivered = 0; // handed to a reader
		int m_Unrouted = 0; // sent to an address without an endpoint
	};

	class CEndpoint : public INetTransport
	{
	public:
		const NetAddr &Addr() const { return m_Addr; }
		int Send(const NetAddr *pAddr, const void *pData, int Size) override;
		// The earliest due datagram (ties in sending order).
		int Recv(NetAddr *pAddr, void *pBuffer, int MaxSize, int64_t *pAgeNs = nullptr) override;
		// Whether a datagram is due now; the clock is not moved, nothing waits.
		int WaitReadable(int Milliseconds) override;
		// Datagrams on their way here, due or not.
		int InFlight() const { return (int)m_vInbox.size(); }

	private:
		friend class CSimLink;
		struct CDatagram
		{
			int64_t m_Due;
			uint64_t m_Order;
			NetAddr m_From;
			std::vector<unsigned char> m_Data;
		};
		CSimLink *m_pLink = nullptr;
		NetAddr m_Addr;
		std::vector<CDatagram> m_vInbox;
		int FindDue() const;
	};

	CSimLink(IClock *pClock, uint32_t Seed);
	CSimLink(const CSimLink &) = delete;
	CSimLink &operator=(const CSimLink &) = delete;

	// The endpoint lives as long as the link.
	CEndpoint &AddEndpoint(const NetAddr &Addr);
	void SetFaults(const CFaults &Faults) { m_Faults = Faults; }
	const CCounts &Counts() const { return m_Counts; }
	// Datagrams in flight to all endpoints.
	int InFlight() const;
	// Timer ticks of the next delivery, or -1 with nothing in flight.
	int64_t NextDue() const;

private:
	IClock *m_pClock;
	std::mt19937 m_Rng;
	CFaults m_Faults;
	CCounts m_Counts;
	uint64_t m_NextOrder = 0;
	std::vector<std::unique_ptr<CEndpoint>> m_vpEndpoints;

	void Route(const NetAddr &From, const NetAddr &To, const void *pData, int Size);
	int64_t DrawDelay();
	bool Chance(int Percent);
};

#endif

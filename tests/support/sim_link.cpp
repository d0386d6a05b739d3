/*
 * Simulates a datagram network in memory, with loss, duplication, delay and reordering drawn from
 * a seeded generator. Send hands a datagram to Route, which puts it into the receiver's inbox with
 * a due time; Recv hands it out once the link's clock has reached that time. The same seed with
 * the same settings, clock times and order of sends repeats the same faults.
 */
#include "sim_link.h"

#include <base/system.h>

CSimLink::CSimLink(IClock *pClock, uint32_t Seed) :
	m_pClock(pClock), m_Rng(Seed)
{
}

CSimLink::CEndpoint &CSimLink::AddEndpoint(const NetAddr &Addr)
{
	// Endpoints are held by pointer, so the returned reference stays valid when more are added.
	m_vpEndpoints.push_back(std::make_unique<CEndpoint>());
	CEndpoint &Endpoint = *m_vpEndpoints.back();
	Endpoint.m_pLink = this;
	Endpoint.m_Addr = Addr;
	return Endpoint;
}

// A percentage of 0 draws no random number, so switching a fault on shifts the draws that follow.
bool CSimLink::Chance(int Percent) { return Percent > 0 && (int)(m_Rng() % 100) < Percent; }

int64_t CSimLink::DrawDelay()
{
	int Ms = m_Faults.m_MinDelayMs;
	// The + 1 makes the maximum reachable: 10 to 30 ms adds a remainder of 21, which is 0 to 20.
	if(m_Faults.m_MaxDelayMs > Ms)
		Ms += (int)(m_Rng() % (unsigned)(m_Faults.m_MaxDelayMs - Ms + 1));
	if(Chance(m_Faults.m_ReorderPercent))
	{
		m_Counts.m_Reordered++;
		Ms += m_Faults.m_ReorderDelayMs;
	}
	return m_pClock->Now() + (int64_t)Ms * time_ticks_per_second() / 1000;
}

void CSimLink::Route(const NetAddr &From, const NetAddr &To, const void *pData, int Size)
{
	m_Counts.m_Sent++;
	CEndpoint *pTo = nullptr;
	for(auto &pEndpoint : m_vpEndpoints)
		if(net_addr_equal(&pEndpoint->m_Addr, &To))
			pTo = pEndpoint.get();
	if(!pTo)
	{
		m_Counts.m_Unrouted++;
		return;
	}
	if(Chance(m_Faults.m_LossPercent))
	{
		m_Counts.m_Lost++;
		return;
	}
	const int Copies = Chance(m_Faults.m_DuplicatePercent) ? 2 : 1;
	if(Copies == 2)
		m_Counts.m_Duplicated++;
	const unsigned char *pBytes = static_cast<const unsigned char *>(pData);
	// Each copy draws its own delay, so a duplicate may arrive well after its twin or before it.
	// The bytes are copied, leaving the sender's buffer free for reuse.
	for(int i = 0; i < Copies; i++)
		pTo->m_vInbox.push_back({DrawDelay(), m_NextOrder++, From, std::vector<unsigned char>(pBytes, pBytes + Size)});
}

int CSimLink::InFlight() const
{
	int Num = 0;
	for(const auto &pEndpoint : m_vpEndpoints)
		Num += pEndpoint->InFlight();
	return Num;
}

// Returns -1 when nothing is queued. The time may already have passed if a due datagram has not
// been read.
int64_t CSimLink::NextDue() const
{
	int64_t Next = -1;
	for(const auto &pEndpoint : m_vpEndpoints)
		for(const CEndpoint::CDatagram &Datagram : pEndpoint->m_vInbox)
			if(Next < 0 || Datagram.m_Due < Next)
				Next = Datagram.m_Due;
	return Next;
}

int CSimLink::CEndpoint::Send(const NetAddr *pAddr, const void *pData, int Size)
{
	if(Size < 0 || Size > 65507) // what a UDP datagram can carry
		return -1;
	m_pLink->Route(m_Addr, *pAddr, pData, Size);
	// Lost and unrouted datagrams also report success; only the link's counters show them.
	return Size;
}

int CSimLink::CEndpoint::FindDue() const
{
	const int64_t Now = m_pLink->m_pClock->Now();
	int Best = -1;
	for(int i = 0; i < (int)m_vInbox.size(); i++)
	{
		const CDatagram &Datagram = m_vInbox[i];
		if(Datagram.m_Due > Now)
			continue;
		// Equal due times fall back to the order of sending, which keeps delivery repeatable.
		if(Best < 0 || Datagram.m_Due < m_vInbox[Best].m_Due || (Datagram.m_Due == m_vInbox[Best].m_Due && Datagram.m_Order < m_vInbox[Best].m_Order))
			Best = i;
	}
	return Best;
}

int CSimLink::CEndpoint::Recv(NetAddr *pAddr, void *pBuffer, int MaxSize, int64_t *pAgeNs)
{
	// the link's clock is a test's own, which ages mean nothing to
	if(pAgeNs)
		*pAgeNs = 0;
	const int Index = FindDue();
	// -1 means nothing is due yet, while an empty datagram returns 0.
	if(Index < 0)
		return -1;
	CDatagram Datagram = std::move(m_vInbox[Index]);
	m_vInbox.erase(m_vInbox.begin() + Index);
	m_pLink->m_Counts.m_Delivered++;
	// like a datagram socket: what does not fit is cut off
	const int Size = (int)Datagram.m_Data.size() < MaxSize ? (int)Datagram.m_Data.size() : MaxSize;
	if(Size > 0)
		mem_copy(pBuffer, Datagram.m_Data.data(), Size);
	*pAddr = Datagram.m_From;
	return Size;
}

int CSimLink::CEndpoint::WaitReadable(int Milliseconds)
{
	(void)Milliseconds;
	// Answers at once without sleeping; time passes only as the link's clock says.
	return FindDue() >= 0 ? 1 : 0;
}

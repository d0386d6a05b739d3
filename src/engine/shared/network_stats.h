// Counters the network server keeps for operators: traffic in datagrams and
// bytes, connectionless replies, datagrams it refused by reason class, and
// what its limits held back. They only grow.
// Plain counters, written by the network thread only; readers take a copy.
#ifndef ENGINE_SHARED_NETWORK_STATS_H
#define ENGINE_SHARED_NETWORK_STATS_H

#include <cstdint>

struct CNetTraffic
{
	uint64_t m_RecvDatagrams = 0;
	uint64_t m_RecvBytes = 0;
	uint64_t m_SentDatagrams = 0;
	uint64_t m_SentBytes = 0;

	// Takes the result of udp_send: the bytes sent, or below 1 for nothing sent.
	void NoteSent(int Result)
	{
		if(Result > 0)
		{
			m_SentDatagrams++;
			m_SentBytes += (uint64_t)Result;
		}
	}
	void NoteRecv(int Bytes)
	{
		m_RecvDatagrams++;
		m_RecvBytes += (uint64_t)Bytes;
	}
};

struct CNetServerStats
{
	// Why a received datagram went no further than the network server.
	enum
	{
		DROP_MALFORMED = 0, // no valid packet header or payload
		DROP_BANNED, // from a banned address (answered with the ban text)
		DROP_SERVER_FULL, // a connect while every slot is taken
		DROP_PER_IP_LIMIT, // a connect over sv_max_clients_per_ip
		DROP_NO_SLOT, // a connection packet from an address without a slot
		NUM_DROP_REASONS,
	};
	// Why a connectionless datagram got no reply.
	enum
	{
		CONNLESS_REFUSED_BANNED = 0,
		CONNLESS_REFUSED_BUDGET, // over the per-address or the global reply budget
		NUM_CONNLESS_REFUSED_REASONS,
	};

	CNetTraffic m_Traffic;
	uint64_t m_ConnlessRepliesSent = 0;
	uint64_t m_aConnlessRefused[NUM_CONNLESS_REFUSED_REASONS] = {};
	uint64_t m_aDrops[NUM_DROP_REASONS] = {};

	// What the limits held back or ended.
	uint64_t m_RefusalsSent = 0; // ban, full and per-address texts
	uint64_t m_RefusalsSuppressed = 0;
	uint64_t m_UnprovenDatagramsHeld = 0; // over the per-address budget of unproven peers
	uint64_t m_ResendRequestsIgnored = 0;
	uint64_t m_InfoTimeouts = 0; // dropped for not identifying in time
	uint64_t m_UnidentifiedReplaced = 0; // gave way to a new connect on a full server
	uint64_t m_BansEvicted = 0; // automatic bans that made room

	// Label values of the reasons, as operators see them.
	static const char *DropReasonName(int Reason);
	static const char *ConnlessRefusedName(int Reason);
};

#endif

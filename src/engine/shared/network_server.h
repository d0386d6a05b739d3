// The server end of the game protocol: one UDP socket, a table of client
// slots each holding a reliable connection, acceptance with a per-address
// limit, and address bans. Connectionless datagrams pass through unchanged.
#ifndef ENGINE_SHARED_NETWORK_SERVER_H
#define ENGINE_SHARED_NETWORK_SERVER_H

#include "address_rate_table.h"
#include "chunk_unpacker.h"
#include "clock.h"
#include "net_transport.h"
#include "network.h"
#include "network_bans.h"
#include "network_connection.h"
#include "network_stats.h"
#include "udp_batch_transport.h"

// What the server limits for peers that have not shown they receive what it
// sends (anyone can forge their source address) and for connectionless
// replies. 0 in a rate means no limit.
struct CNetServerLimits
{
	int m_InfoTimeout = 10; // seconds a peer may stay connected without identifying itself
	int m_UnprovenBytesPerSecond = 256 * 1024; // per address, to peers not proven yet
	int m_ConnlessPerSecond = 10; // connectionless replies per address
	int m_ConnlessGlobalPerSecond = 1000; // connectionless replies in all
	int m_RefusalIntervalMs = 1000; // ban and refusal texts: one per address per interval
};


typedef int (*NETFUNC_NEWCLIENT)(int ClientID, void *pUser);
typedef int (*NETFUNC_DELCLIENT)(int ClientID, const char *pReason, void *pUser);

// Holds 64 connections with their resend buffers (about 2 MiB): keep it off
// the stack.
class CNetworkServer
{
public:
	enum
	{
		MAX_CLIENTS = NET_MAX_CLIENTS,
		MAX_BANS = CNetworkBans::MAX_BANS,
	};

	// The timers and ban expiry run on the clock (not owned; null: the
	// system clock).
	explicit CNetworkServer(IClock *pClock = nullptr);
	~CNetworkServer();
	CNetworkServer(const CNetworkServer &) = delete;
	CNetworkServer &operator=(const CNetworkServer &) = delete;

	// Opens a UDP socket on the address; false when no address family could
	// be opened.
	bool Open(NetAddr BindAddr, int MaxClients, int MaxClientsPerIP);
	// Serves the given transport instead of a socket (not owned).
	void Open(INetTransport *pTransport, int MaxClients, int MaxClientsPerIP);
	// Closes the socket (the slots are left as they are).
	void Close();
	void SetCallbacks(NETFUNC_NEWCLIENT pfnNewClient, NETFUNC_DELCLIENT pfnDelClient, void *pUser);
	void SetMaxClientsPerIP(int Max);

	int MaxClients() const { return m_MaxClients; }
	int MaxClientsPerIP() const { return m_MaxClientsPerIP; }
	// The UDP socket; the invalid socket while serving another transport.
	NetSocket Socket() const { return m_UdpTransport.Socket(); }
	IClock *Clock() const { return m_pClock; }
	const NetAddr *ClientAddr(int ClientID) const;
	const CNetworkConnection *Connection(int ClientID) const;

	// 1 with one chunk, 0 when nothing more is waiting.
	int Recv(CNetworkChunk *pChunk);
	// When the datagram of the chunk Recv returned last arrived, on the
	// network clock: a chunk may be read a tick after it came.
	int64_t ArrivalTime() const { return m_ArrivalTime; }
	// 0, or -1 for a payload that is too big.
	int Send(const CNetworkChunk *pChunk);
	void Drop(int ClientID, const char *pReason);
	void Update();

	// Limits can change at any time; they apply from the next datagram.
	void SetLimits(const CNetServerLimits &Limits) { m_Limits = Limits; }
	const CNetServerLimits &Limits() const { return m_Limits; }
	// The peer identified itself (a valid info message or a right remote
	// console password): no info time-out, and it keeps its slot on a full server.
	void SetIdentified(int ClientID);
	bool IsIdentified(int ClientID) const { return m_aIdentified[ClientID]; }
	// The peer showed that it receives what the server sends.
	void SetProven(int ClientID);
	bool IsProven(int ClientID) const { return m_aSlots[ClientID].IsProven(); }
	// True when a connectionless reply may go to the address now (counted).
	bool AllowConnlessReply(const NetAddr *pAddr);

	// Automatic bans (not an operator's) give way, oldest first, when the
	// list is full.
	int BanAdd(NetAddr Addr, int Seconds, const char *pReason, bool Automatic = false);
	int BanRemove(NetAddr Addr);
	int BanCount() const { return m_Bans.Count(); }
	int BanGet(int Index, CNetBanInfo *pInfo) const { return m_Bans.Get(Index, pInfo); }

	// Traffic, connectionless replies, refused datagrams and what the limits
	// held back, since Open.
	const CNetServerStats &Stats() const { return m_Stats; }

private:
	CSystemClock m_SystemClock;
	IClock *m_pClock;
	CUdpBatchTransport m_UdpTransport;
	INetTransport *m_pTransport;
	CNetworkConnection m_aSlots[MAX_CLIENTS];
	int m_MaxClients;
	int m_MaxClientsPerIP;
	CNetworkBans m_Bans;
	NETFUNC_NEWCLIENT m_pfnNewClient;
	NETFUNC_DELCLIENT m_pfnDelClient;
	void *m_pUser;
	CChunkUnpacker m_RecvUnpacker;
	int64_t m_ArrivalTime = 0;
	CNetServerStats m_Stats;

	class CGate : public INetSendGate
	{
	public:
		CNetworkServer *m_pServer = nullptr;
		bool AllowUnprovenSend(const NetAddr *pAddr, int Bytes) override;
		void OnResendRequestIgnored() override { m_pServer->m_Stats.m_ResendRequestsIgnored++; }
	};
	CGate m_Gate;
	CNetServerLimits m_Limits;
	bool m_aIdentified[MAX_CLIENTS];
	CAddressRateTable m_UnprovenBytes;
	CAddressRateTable m_ConnlessReplies;
	CTokenBucket m_ConnlessGlobal;
	CAddressRateTable m_Refusals;

	void InitSlots();
	// Open in two halves: what goes even when the socket does not open,
	// then the slots and budgets on the opened transport.
	void Forget();
	void Start(int MaxClients, int MaxClientsPerIP);
	// Refusal texts (bans, full, per address) pass their own per-address
	// limit: TakeRefusal says whether one may go now (and counts it when not),
	// SendRefusal sends it; SendClose does both.
	bool TakeRefusal(const NetAddr *pAddr);
	void SendRefusal(const NetAddr *pAddr, const char *pText);
	void SendClose(const NetAddr *pAddr, const char *pText);
	bool HandleConnect(const NetAddr *pAddr, int *pResult);
};

#endif

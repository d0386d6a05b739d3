// The server end of the game protocol: one UDP socket, a table of client
// slots each holding a reliable connection, acceptance with a per-address
// limit, and address bans. Connectionless datagrams pass through unchanged.
#ifndef ENGINE_SHARED_NETWORK_SERVER_H
#define ENGINE_SHARED_NETWORK_SERVER_H

#include "chunk_unpacker.h"
#include "network.h"
#include "network_bans.h"
#include "network_connection.h"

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

	CNetworkServer();
	~CNetworkServer();
	CNetworkServer(const CNetworkServer &) = delete;
	CNetworkServer &operator=(const CNetworkServer &) = delete;

	// False when no address family could be opened.
	bool Open(NetAddr BindAddr, int MaxClients, int MaxClientsPerIP);
	// Closes the socket (the slots are left as they are).
	void Close();
	void SetCallbacks(NETFUNC_NEWCLIENT pfnNewClient, NETFUNC_DELCLIENT pfnDelClient, void *pUser);
	void SetMaxClientsPerIP(int Max);

	int MaxClients() const { return m_MaxClients; }
	int MaxClientsPerIP() const { return m_MaxClientsPerIP; }
	NetSocket Socket() const { return m_Socket; }
	const NetAddr *ClientAddr(int ClientID) const;
	const CNetworkConnection *Connection(int ClientID) const;

	// 1 with one chunk, 0 when nothing more is waiting.
	int Recv(CNetworkChunk *pChunk);
	// 0, or -1 for a payload that is too big.
	int Send(const CNetworkChunk *pChunk);
	void Drop(int ClientID, const char *pReason);
	void Update();

	int BanAdd(NetAddr Addr, int Seconds, const char *pReason);
	int BanRemove(NetAddr Addr);
	int BanCount() const { return m_Bans.Count(); }
	int BanGet(int Index, CNetBanInfo *pInfo) const { return m_Bans.Get(Index, pInfo); }

	// Test seam for the wall clock that ban expiry is measured in.
	void SetUnixTimeSource(int64_t (*pfnUnixTime)()) { m_pfnUnixTime = pfnUnixTime; }

private:
	NetSocket m_Socket;
	CNetworkConnection m_aSlots[MAX_CLIENTS];
	int m_MaxClients;
	int m_MaxClientsPerIP;
	CNetworkBans m_Bans;
	NETFUNC_NEWCLIENT m_pfnNewClient;
	NETFUNC_DELCLIENT m_pfnDelClient;
	void *m_pUser;
	CChunkUnpacker m_RecvUnpacker;
	int64_t (*m_pfnUnixTime)();

	void SendClose(const NetAddr *pAddr, const char *pText);
	bool HandleConnect(const NetAddr *pAddr, int *pResult);
};

#endif

// The line-based TCP server of the external console: four connection slots
// and a small ban list of its own, separate from the game's bans.
#ifndef ENGINE_SHARED_CONSOLE_SERVER_H
#define ENGINE_SHARED_CONSOLE_SERVER_H

#include <cstdint>

#include <base/net.h>

#include "console_connection.h"

enum
{
	CONSOLE_MAX_SLOTS = 4, // administrators' tools, not players
};

class CConsoleServer
{
public:
	enum
	{
		MAX_BANS = 128, // a few hosts that failed the password; further bans are refused
		LISTEN_BACKLOG = CONSOLE_MAX_SLOTS,
	};

	typedef int (*FNewClientCallback)(int ClientID, void *pUser);
	typedef int (*FDelClientCallback)(int ClientID, const char *pReason, void *pUser);

	CConsoleServer();

	// Opens and listens (non-blocking) on the address; false on failure.
	bool Open(NetAddr BindAddr);
	void SetCallbacks(FNewClientCallback pfnNewClient, FDelClientCallback pfnDelClient, void *pUser);
	// Disconnects every slot with "closing console" and closes the socket.
	void Close();

	// Accepts at most one connection, reads every slot, drops broken ones and
	// lets at most one expired ban go.
	void Update();
	// The first complete line of any slot, in slot order; 1 with its slot,
	// 0 when no slot has one.
	int Recv(char *pLine, int MaxLength, int *pClientID);
	int Send(int ClientID, const char *pLine);
	// Tells the drop callback, then disconnects with the reason.
	void Drop(int ClientID, const char *pReason);
	const NetAddr *ClientAddr(int ClientID) const { return m_aSlots[ClientID].PeerAddress(); }
	// Bans the host (port ignored) for Seconds, for life when Seconds <= 0,
	// and drops its connections. False when the table is full.
	bool AddBan(NetAddr Addr, int Seconds);

	// The console above says a slot gave the password. An address holds at
	// most one connection that has not, and such a connection gives way to a
	// newcomer when every slot is taken: idle connections cannot keep the
	// administrator out.
	void SetAuthed(int ClientID) { m_aSlotInfo[ClientID].m_Authed = true; }
	// No line of the slot is read before the time (time_ticks).
	void HoldUntil(int ClientID, int64_t Time) { m_aSlotInfo[ClientID].m_HoldUntil = Time; }

	bool IsOpen() const { return m_Socket.type != NET_TYPE_INVALID; }
	// The listener and every online slot, for the server loop's wait: what
	// arrives on them wakes the loop. Returns how many were written.
	int WaitSockets(NetSocket *pSockets, int MaxSockets) const;
	const NetSocket &Socket() const { return m_Socket; }
	int NumBans() const { return m_NumBans; }
	int SlotState(int ClientID) const { return m_aSlots[ClientID].State(); }

private:
	struct CBan
	{
		NetAddr m_Addr; // port 0
		int64_t m_Expires; // Unix seconds; -1 for life
	};

	int FindBan(const NetAddr *pAddr) const;
	static void BanText(char *pBuf, int BufSize, int64_t Seconds, bool ForLife);
	void Accept(NetSocket Socket, const NetAddr *pAddr);

	CBan m_aBans[MAX_BANS];
	int m_NumBans;
	NetSocket m_Socket;
	CConsoleConnection m_aSlots[CONSOLE_MAX_SLOTS];
	struct CSlotInfo
	{
		bool m_Authed = false;
		int64_t m_ConnectTime = 0;
		int64_t m_HoldUntil = 0;
	};
	CSlotInfo m_aSlotInfo[CONSOLE_MAX_SLOTS];

	FNewClientCallback m_pfnNewClient;
	FDelClientCallback m_pfnDelClient;
	void *m_pUser;
};

#endif

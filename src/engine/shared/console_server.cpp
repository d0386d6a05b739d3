// Runs a small line-based TCP console service: one listening socket, a fixed array of connections,
// and lines passed both ways by slot index. After Open, the owner calls Update repeatedly to
// accept peers, fill the slot buffers and drop broken slots, and calls Recv to take lines out of
// those buffers. Connection state in m_aSlots and login, age and hold state in m_aSlotInfo share
// the same index. Bans are keyed by host with port 0 and are checked before a newcomer gets a
// slot.
#define QV_ASSERT_FILE "src/engine/shared/console_server"
#include "console_server.h"

#include <base/system.h>

CConsoleServer::CConsoleServer()
{
	m_NumBans = 0;
	m_Socket = net_invalid_socket();
	m_pfnNewClient = nullptr;
	m_pfnDelClient = nullptr;
	m_pUser = nullptr;
}

// Expects a closed server: slots are reset without being disconnected and m_Socket is overwritten,
// so sockets still held would be forgotten. Nothing is changed on failure.
bool CConsoleServer::Open(NetAddr BindAddr)
{
	NetSocket Socket = tcp_open(BindAddr);
	if(Socket.type == NET_TYPE_INVALID)
		return false;
	if(tcp_listen(Socket, LISTEN_BACKLOG) != 0)
	{
		tcp_close(Socket);
		return false;
	}
	// Update calls tcp_accept on each pass and must not wait there for a newcomer.
	net_set_nonblocking(Socket);
	m_Socket = Socket;
	for(CConsoleConnection &Slot : m_aSlots)
		Slot.Reset();
	return true;
}

void CConsoleServer::SetCallbacks(FNewClientCallback pfnNewClient, FDelClientCallback pfnDelClient, void *pUser)
{
	m_pfnNewClient = pfnNewClient;
	m_pfnDelClient = pfnDelClient;
	m_pUser = pUser;
}

// Slots are disconnected directly and not through Drop, so the delete callback does not run here.
// Bans and callbacks survive a close.
void CConsoleServer::Close()
{
	for(CConsoleConnection &Slot : m_aSlots)
		Slot.Disconnect("closing console");
	if(m_Socket.type != NET_TYPE_INVALID)
		tcp_close(m_Socket);
	m_Socket = net_invalid_socket();
}

int CConsoleServer::FindBan(const NetAddr *pAddr) const
{
	// Bans are stored with port 0, so the copy's port is cleared as well; a peer's changing source
	// port would otherwise hide its ban.
	NetAddr Addr = *pAddr;
	Addr.port = 0;
	for(int i = 0; i < m_NumBans; i++)
	{
		if(net_addr_equal(&m_aBans[i].m_Addr, &Addr))
			return i;
	}
	return -1;
}

void CConsoleServer::BanText(char *pBuf, int BufSize, int64_t Seconds, bool ForLife)
{
	// Rounds up to whole minutes: 61 seconds give (61 + 59) / 60 = 2, and 60 seconds give 1. A
	// remainder of zero or less ends in the last branch and also reads as 1 minute.
	const int64_t Minutes = (Seconds + 59) / 60;
	if(ForLife)
		string_copy(pBuf, "You have been banned for life", BufSize);
	else if(Minutes > 1)
		string_format(pBuf, BufSize, "You have been banned for %d minutes", (int)Minutes);
	else
		string_copy(pBuf, "You have been banned for 1 minute", BufSize);
}

// Refusals go out as one line on a connection of their own, which is closed
// right after; the slots stay untouched.
static void Refuse(NetSocket Socket, const NetAddr *pAddr, const char *pText)
{
	CConsoleConnection Connection;
	Connection.Init(Socket, pAddr);
	Connection.Disconnect(pText);
}

void CConsoleServer::Accept(NetSocket Socket, const NetAddr *pAddr)
{
	const int Ban = FindBan(pAddr);
	if(Ban >= 0)
	{
		char aBuf[128];
		const int64_t Expires = m_aBans[Ban].m_Expires;
		// For a life ban Expires is -1 and the difference means nothing; the ForLife argument
		// makes BanText ignore it.
		BanText(aBuf, sizeof(aBuf), Expires - time_unix(), Expires < 0);
		Refuse(Socket, pAddr, aBuf);
		return;
	}

	NetAddr Host = *pAddr;
	Host.port = 0;
	int FreeSlot = -1;
	int OldestUnauthed = -1;
	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
	{
		if(m_aSlots[i].State() == CConsoleConnection::STATE_OFFLINE)
		{
			if(FreeSlot < 0)
				FreeSlot = i;
			continue;
		}
		NetAddr SlotHost = *m_aSlots[i].PeerAddress();
		SlotHost.port = 0;
		// one unauthenticated connection per address: a second one would
		// only let that address hold more slots or guess faster
		if(net_addr_equal(m_aSlots[i].PeerAddress(), pAddr) || (!m_aSlotInfo[i].m_Authed && net_addr_equal(&SlotHost, &Host)))
		{
			Refuse(Socket, pAddr, "only one client per IP allowed");
			return;
		}
		// Only remembers the candidate. Eviction waits until the loop has compared all slots, so a
		// newcomer refused as a duplicate pushes nobody out.
		if(!m_aSlotInfo[i].m_Authed && (OldestUnauthed < 0 || m_aSlotInfo[i].m_ConnectTime < m_aSlotInfo[OldestUnauthed].m_ConnectTime))
			OldestUnauthed = i;
	}
	if(FreeSlot < 0 && OldestUnauthed >= 0)
	{
		// Drop comes before Init so that the owner hears the old client leave before the new one
		// arrives under the same index.
		Drop(OldestUnauthed, "no free slot available");
		FreeSlot = OldestUnauthed;
	}
	if(FreeSlot < 0)
	{
		Refuse(Socket, pAddr, "no free slot available");
		return;
	}

	m_aSlots[FreeSlot].Init(Socket, pAddr);
	// Clears the login flag and hold time of the slot's previous user, which the newcomer must not
	// inherit.
	m_aSlotInfo[FreeSlot] = CSlotInfo();
	m_aSlotInfo[FreeSlot].m_ConnectTime = time_ticks();
	if(m_pfnNewClient)
		m_pfnNewClient(FreeSlot, m_pUser);
}

void CConsoleServer::Update()
{
	if(m_Socket.type == NET_TYPE_INVALID)
		return;

	NetSocket Socket;
	NetAddr Addr;
	if(tcp_accept(m_Socket, &Socket, &Addr) >= 0)
		Accept(Socket, &Addr);

	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
	{
		if(m_aSlots[i].State() == CConsoleConnection::STATE_ONLINE)
			m_aSlots[i].Update();
		// send failures put a slot into the error state as well
		if(m_aSlots[i].State() == CConsoleConnection::STATE_ERROR)
			Drop(i, m_aSlots[i].ErrorString());
	}

	const int64_t Now = time_unix();
	for(int i = 0; i < m_NumBans; i++)
	{
		// Life bans hold -1 and fail the first test. The last entry fills the gap, so the order of
		// bans, and an index from FindBan, does not outlast a removal.
		if(m_aBans[i].m_Expires > 0 && m_aBans[i].m_Expires < Now)
		{
			m_aBans[i] = m_aBans[m_NumBans - 1];
			m_NumBans--;
			break;
		}
	}
}

int CConsoleServer::WaitSockets(NetSocket *pSockets, int MaxSockets) const
{
	int Num = 0;
	if(m_Socket.type == NET_TYPE_INVALID)
		return 0;
	// The listener goes first; an array of CONSOLE_MAX_SLOTS + 1 = 5 entries holds everything.
	if(Num < MaxSockets)
		pSockets[Num++] = m_Socket;
	for(int i = 0; i < CONSOLE_MAX_SLOTS && Num < MaxSockets; i++)
		if(m_aSlots[i].State() == CConsoleConnection::STATE_ONLINE)
			pSockets[Num++] = m_aSlots[i].Socket();
	return Num;
}

int CConsoleServer::Recv(char *pLine, int MaxLength, int *pClientID)
{
	const int64_t Now = time_ticks();
	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
	{
		// A held slot is still read by Update, so its lines wait in the buffer; if the buffer
		// fills meanwhile, the connection is dropped.
		if(m_aSlotInfo[i].m_HoldUntil > Now)
			continue;
		if(m_aSlots[i].State() == CConsoleConnection::STATE_ONLINE && m_aSlots[i].Recv(pLine, MaxLength) == 1)
		{
			if(pClientID)
				*pClientID = i;
			return 1;
		}
	}
	return 0;
}

int CConsoleServer::Send(int ClientID, const char *pLine)
{
	if(ClientID < 0 || ClientID >= CONSOLE_MAX_SLOTS || m_aSlots[ClientID].State() != CConsoleConnection::STATE_ONLINE)
		return -1;
	return m_aSlots[ClientID].Send(pLine);
}

void CConsoleServer::Drop(int ClientID, const char *pReason)
{
	if(ClientID < 0 || ClientID >= CONSOLE_MAX_SLOTS || m_aSlots[ClientID].State() == CConsoleConnection::STATE_OFFLINE)
		return;
	// the reason may be the slot's own error text, which Disconnect clears
	char aReason[CConsoleConnection::ERROR_SIZE];
	string_copy(aReason, pReason, sizeof(aReason));
	// Runs while the slot is still connected, so the callback can look up ClientAddr; Disconnect
	// wipes the address.
	if(m_pfnDelClient)
		m_pfnDelClient(ClientID, aReason, m_pUser);
	m_aSlots[ClientID].Disconnect(aReason);
}

bool CConsoleServer::AddBan(NetAddr Addr, int Seconds)
{
	if(m_NumBans == MAX_BANS)
		return false;

	Addr.port = 0;
	int Index = FindBan(&Addr);
	// A host already banned keeps its entry and just gets the new expiry, which may be shorter
	// than the old one.
	if(Index < 0)
	{
		Index = m_NumBans++;
		m_aBans[Index].m_Addr = Addr;
	}
	const bool ForLife = Seconds <= 0;
	m_aBans[Index].m_Expires = ForLife ? -1 : time_unix() + Seconds;

	char aBuf[128];
	BanText(aBuf, sizeof(aBuf), Seconds, ForLife);
	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
	{
		if(m_aSlots[i].State() == CConsoleConnection::STATE_OFFLINE)
			continue;
		NetAddr Peer = *m_aSlots[i].PeerAddress();
		Peer.port = 0;
		if(net_addr_equal(&Peer, &Addr))
			Drop(i, aBuf);
	}
	return true;
}

/*
 * Serves many peers over one transport, with a slot in m_aSlots for each connected peer and the
 * slot's index as its client id. Recv hands out the chunks of the current packet, then reads
 * datagrams, filters them by ban, returns connectionless data and passes the rest to HandleConnect
 * or to the sender's slot. Send queues on a slot; Update runs the timers and passes slots in error
 * to Drop, which tells the owner and frees the slot. Open clears the callbacks, so SetCallbacks
 * has to follow it.
 */
#include "network_server.h"

CNetworkServer::CNetworkServer(IClock *pClock)
{
	m_pClock = pClock ? pClock : &m_SystemClock;
	m_pTransport = &m_UdpTransport;
	m_MaxClients = 0;
	m_MaxClientsPerIP = 0;
	m_pfnNewClient = nullptr;
	m_pfnDelClient = nullptr;
	m_pUser = nullptr;
	// InitSlots stores the transport, clock and gate pointers in the slots, so these are set
	// before it runs.
	m_Gate.m_pServer = this;
	InitSlots();
}

// The slots keep their own transport pointer, so this runs again whenever Open changes it.
// Existing connections are reset without a close message or a callback.
void CNetworkServer::InitSlots()
{
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		m_aSlots[i].Init(m_pTransport, m_pClock);
		m_aSlots[i].SetSendGate(&m_Gate);
		m_aSlots[i].SetTraffic(&m_Stats.m_Traffic);
		m_aIdentified[i] = false;
	}
}

// Asked by a slot's connection before it sends to an unproven peer. After a false the connection
// skips the datagram but treats it as sent, so its timers bring the next try.
bool CNetworkServer::CGate::AllowUnprovenSend(const NetAddr *pAddr, int Bytes)
{
	const CNetServerLimits &Limits = m_pServer->m_Limits;
	const int64_t Rate = Limits.m_UnprovenBytesPerSecond;
	if(m_pServer->m_UnprovenBytes.Take(pAddr, Bytes, Rate, Rate, m_pServer->m_pClock->Now(), time_ticks_per_second()))
		return true;
	m_pServer->m_Stats.m_UnprovenDatagramsHeld++;
	return false;
}

void CNetworkServer::SetIdentified(int ClientID)
{
	sys_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "errornous client id");
	m_aIdentified[ClientID] = true;
}

void CNetworkServer::SetProven(int ClientID)
{
	sys_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "errornous client id");
	m_aSlots[ClientID].SetProven();
}

bool CNetworkServer::AllowConnlessReply(const NetAddr *pAddr)
{
	const int64_t Now = m_pClock->Now();
	const int64_t Freq = time_ticks_per_second();
	const int64_t PerAddr = m_Limits.m_ConnlessPerSecond;
	const int64_t Global = m_Limits.m_ConnlessGlobalPerSecond;
	// the per-address bucket first, so one flooding host cannot drain the global one
	if(!m_ConnlessReplies.Take(pAddr, 1, PerAddr, PerAddr, Now, Freq) || !m_ConnlessGlobal.Take(1, Global, Global, Now, Freq))
	{
		m_Stats.m_aConnlessRefused[CNetServerStats::CONNLESS_REFUSED_BUDGET]++;
		return false;
	}
	return true;
}

CNetworkServer::~CNetworkServer() { Close(); }

bool CNetworkServer::Open(NetAddr BindAddr, int MaxClients, int MaxClientsPerIP)
{
	// Closing the old socket first frees its port for a reopen on the same address. If the open
	// below fails, the server stays closed with its bans, callbacks and statistics cleared.
	Forget();
	NetSocket Socket = udp_open(BindAddr);
	if(Socket.type == NET_TYPE_INVALID)
		return false;
	udp_enable_receive_stamps(Socket);
	m_UdpTransport.SetSocket(Socket);
	m_pTransport = &m_UdpTransport;
	Start(MaxClients, MaxClientsPerIP);
	return true;
}

void CNetworkServer::Open(INetTransport *pTransport, int MaxClients, int MaxClientsPerIP)
{
	sys_assert(pTransport != nullptr, "no transport");
	Forget();
	m_pTransport = pTransport;
	Start(MaxClients, MaxClientsPerIP);
}

void CNetworkServer::Forget()
{
	Close();
	m_pfnNewClient = nullptr;
	m_pfnDelClient = nullptr;
	m_pUser = nullptr;
	m_RecvUnpacker.Clear();
	m_Bans.Reset();
	m_Stats = CNetServerStats();
}

void CNetworkServer::Start(int MaxClients, int MaxClientsPerIP)
{
	if(MaxClients < 1)
		MaxClients = 1;
	if(MaxClients > MAX_CLIENTS)
		MaxClients = MAX_CLIENTS;
	m_MaxClients = MaxClients;
	m_MaxClientsPerIP = MaxClientsPerIP;
	InitSlots();
	m_UnprovenBytes.Reset();
	m_ConnlessReplies.Reset();
	m_Refusals.Reset();
	m_ConnlessGlobal.Reset(m_Limits.m_ConnlessGlobalPerSecond, m_pClock->Now());
}

void CNetworkServer::Close()
{
	// This closes the server's own UDP socket; a transport passed in by the caller is let go
	// without being closed.
	if(m_UdpTransport.Socket().type != NET_TYPE_INVALID)
		udp_close(m_UdpTransport.Socket());
	m_UdpTransport.SetSocket(net_invalid_socket());
	m_pTransport = &m_UdpTransport;
}

void CNetworkServer::SetCallbacks(NETFUNC_NEWCLIENT pfnNewClient, NETFUNC_DELCLIENT pfnDelClient, void *pUser)
{
	m_pfnNewClient = pfnNewClient;
	m_pfnDelClient = pfnDelClient;
	m_pUser = pUser;
}

void CNetworkServer::SetMaxClientsPerIP(int Max)
{
	if(Max < 1)
		Max = 1;
	if(Max > MAX_CLIENTS)
		Max = MAX_CLIENTS;
	m_MaxClientsPerIP = Max;
}

const NetAddr *CNetworkServer::ClientAddr(int ClientID) const
{
	sys_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "errornous client id");
	return m_aSlots[ClientID].PeerAddress();
}

const CNetworkConnection *CNetworkServer::Connection(int ClientID) const
{
	sys_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "errornous client id");
	return &m_aSlots[ClientID];
}

bool CNetworkServer::TakeRefusal(const NetAddr *pAddr)
{
	// one text per address and interval, and the global budget of
	// connectionless replies: a 3-byte datagram must not buy 100 bytes at any rate
	const int64_t Now = m_pClock->Now();
	const int64_t Freq = time_ticks_per_second();
	const int64_t Interval = m_Limits.m_RefusalIntervalMs;
	const int64_t Global = m_Limits.m_ConnlessGlobalPerSecond;
	// A text costs Interval against 1000 per second, so 5000 ms lets one through per address every
	// 5 seconds. The address is asked first, so a host over its own limit uses up nothing global.
	// An interval of 0 or less skips both budgets.
	if(Interval > 0 && (!m_Refusals.Take(pAddr, Interval, 1000, Interval, Now, Freq) || !m_ConnlessGlobal.Take(1, Global, Global, Now, Freq)))
	{
		m_Stats.m_RefusalsSuppressed++;
		return false;
	}
	return true;
}

void CNetworkServer::SendClose(const NetAddr *pAddr, const char *pText)
{
	if(!TakeRefusal(pAddr))
		return;
	SendRefusal(pAddr, pText);
}

// Asks no budget itself, so the caller needs a yes from TakeRefusal first. The extra byte in the
// length is the text's terminating zero.
void CNetworkServer::SendRefusal(const NetAddr *pAddr, const char *pText)
{
	m_Stats.m_RefusalsSent++;
	m_Stats.m_Traffic.NoteSent(CNetworkBase::SendControlMsg(m_pTransport, pAddr, 0, CTRL_CLOSE, pText, string_length(pText) + 1));
}

void CNetworkServer::Drop(int ClientID, const char *pReason)
{
	sys_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "errornous client id");
	// The callback comes before Disconnect, which zeroes the peer address, so the owner can still
	// look up who is leaving.
	if(m_pfnDelClient)
		m_pfnDelClient(ClientID, pReason, m_pUser);
	m_aSlots[ClientID].Disconnect(pReason);
}

// Handles a connect request. Returns true when Recv must return *pResult at once.
bool CNetworkServer::HandleConnect(const NetAddr *pAddr, int *pResult)
{
	NetAddr Host = net_addr_host(pAddr);
	int SameHost = 0;
	// A peer with a slot is recognised before the counting, so its repeat is not refused even if
	// SetMaxClientsPerIP has lowered the limit below what its host holds. The repeat is ignored; a
	// pending slot sends its accept again from Update.
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CNetworkConnection &Slot = m_aSlots[i];
		if(Slot.State() == CNetworkConnection::STATE_OFFLINE)
			continue;
		// A repeated connect of a peer that has a slot already.
		if(net_addr_equal(Slot.PeerAddress(), pAddr))
			return false;
	}
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CNetworkConnection &Slot = m_aSlots[i];
		if(Slot.State() == CNetworkConnection::STATE_OFFLINE)
			continue;
		NetAddr SlotHost = net_addr_host(Slot.PeerAddress());
		if(net_addr_equal(&SlotHost, &Host))
		{
			SameHost++;
			// Slots already held are counted: with a limit of 2, the second match refuses a third
			// client.
			if(SameHost >= m_MaxClientsPerIP)
			{
				char aText[128];
				string_format(aText, sizeof(aText), "Only %d players with the same IP are allowed", m_MaxClientsPerIP);
				SendClose(pAddr, aText);
				m_Stats.m_aDrops[CNetServerStats::DROP_PER_IP_LIMIT]++;
				*pResult = 0;
				return true;
			}
		}
	}

	int Free = -1;
	for(int i = 0; i < m_MaxClients && Free < 0; i++)
	{
		if(m_aSlots[i].State() == CNetworkConnection::STATE_OFFLINE)
			Free = i;
	}
	if(Free < 0)
	{
		// A full server: the oldest peer that never identified itself gives
		// way, so a flood of connects cannot keep real clients out.
		for(int i = 0; i < m_MaxClients; i++)
		{
			// Slots in error are left to Update, which drops them with their own text. On equal
			// connect times the lower slot is chosen.
			if(m_aIdentified[i] || m_aSlots[i].State() == CNetworkConnection::STATE_ERROR)
				continue;
			if(Free < 0 || m_aSlots[i].ConnectTime() < m_aSlots[Free].ConnectTime())
				Free = i;
		}
		if(Free >= 0)
		{
			m_Stats.m_UnidentifiedReplaced++;
			// Leaves the slot offline, as HandlePacket needs to accept the connect below. The
			// owner hears that the old client left before the new one is announced under the same
			// id.
			Drop(Free, "This server is full");
		}
	}
	if(Free < 0)
	{
		SendClose(pAddr, "This server is full");
		m_Stats.m_aDrops[CNetServerStats::DROP_SERVER_FULL]++;
		return false;
	}
	// Drop does not clear this flag, so it may still be set from the slot's last client.
	m_aIdentified[Free] = false;
	m_aSlots[Free].HandlePacket(m_RecvUnpacker.Packet(), pAddr);
	if(m_pfnNewClient)
		m_pfnNewClient(Free, m_pUser);
	return false;
}

int CNetworkServer::Recv(CNetworkChunk *pChunk)
{
	CNetPacket *pPacket = m_RecvUnpacker.Packet();
	while(true)
	{
		// The current packet is emptied first, because the next datagram is unpacked into the same
		// place.
		if(m_RecvUnpacker.NextChunk(pChunk))
			return 1;

		NetAddr Addr;
		int64_t AgeNs = 0;
		int Bytes = m_pTransport->Recv(&Addr, m_RecvUnpacker.Buffer(), NET_MAX_PACKET_SIZE, &AgeNs);
		if(Bytes < 1)
			return 0;
		// a datagram waits a tick at most; longer ages are a clock step, and
		// a test's clock does not run while a datagram waits
		if(AgeNs > 1000000000 || !m_pClock->CountsDatagramAges())
			AgeNs = 0;
		// Moves the arrival back by the waiting time: 5000000 ns at 1000000 ticks per second are
		// 5000 ticks. Multiplying first keeps the fraction, and the cap of one second above keeps
		// the product small.
		m_ArrivalTime = m_pClock->Now() - AgeNs * time_ticks_per_second() / 1000000000;
		m_Stats.m_Traffic.NoteRecv(Bytes);
		if(CNetworkBase::UnpackPacket(m_RecvUnpacker.Buffer(), Bytes, pPacket) != 0)
		{
			m_Stats.m_aDrops[CNetServerStats::DROP_MALFORMED]++;
			continue;
		}

		NetAddr Host = net_addr_host(&Addr);
		// Bans are kept without a port, so the host is looked up. Doing it here covers
		// connectionless packets and connects alike.
		const CNetBanInfo *pBan = m_Bans.Find(&Host);
		if(pBan)
		{
			m_Stats.m_aDrops[CNetServerStats::DROP_BANNED]++;
			if(pPacket->m_Flags & PACKET_FLAG_CONNLESS)
				m_Stats.m_aConnlessRefused[CNetServerStats::CONNLESS_REFUSED_BANNED]++;
			// the text is made only when it may go: a flood is mostly refused
			if(!TakeRefusal(&Addr))
				continue;
			char aText[256];
			if(pBan->m_Expires == CNetworkBans::EXPIRES_NEVER)
				string_format(aText, sizeof(aText), "Banned for life (%s)", pBan->m_aReason);
			else
			{
				// Rounds up: 61 seconds left give 120 / 60 = 2 minutes, 60 give 119 / 60 = 1. With
				// 0 left the result is 0, and the text still says 1 minute.
				int Minutes = (int)((pBan->m_Expires - m_pClock->UnixNow() + 59) / 60);
				if(Minutes > 1)
					string_format(aText, sizeof(aText), "Banned for %d minutes (%s)", Minutes, pBan->m_aReason);
				else
					string_format(aText, sizeof(aText), "Banned for 1 minute (%s)", pBan->m_aReason);
			}
			SendRefusal(&Addr, aText);
			continue;
		}

		if(pPacket->m_Flags & PACKET_FLAG_CONNLESS)
		{
			pChunk->m_ClientID = -1;
			pChunk->m_Flags = NETSEND_CONNLESS;
			pChunk->m_Address = Addr;
			pChunk->m_DataSize = pPacket->m_DataSize;
			// Points into the unpacker's packet, so the caller has to use the data before calling
			// Recv again.
			pChunk->m_pData = pPacket->m_aChunkData;
			return 1;
		}

		if((pPacket->m_Flags & PACKET_FLAG_CONTROL) && pPacket->m_DataSize > 0 && pPacket->m_aChunkData[0] == CTRL_CONNECT)
		{
			int Result;
			if(HandleConnect(&Addr, &Result))
				return Result;
			continue;
		}

		bool HasSlot = false;
		for(int i = 0; i < m_MaxClients; i++)
		{
			// the port first: it tells the peers of one host apart without a call
			const NetAddr *pPeer = m_aSlots[i].PeerAddress();
			if(pPeer->port != Addr.port || !net_addr_equal(pPeer, &Addr))
				continue;
			HasSlot = true;
			// The connection updates its state and acknowledgements first; Start then makes the
			// packet's chunks available to NextChunk at the top of the loop.
			if(m_aSlots[i].HandlePacket(pPacket, &Addr) && pPacket->m_DataSize)
				m_RecvUnpacker.Start(&Addr, &m_aSlots[i], i);
		}
		if(!HasSlot)
			m_Stats.m_aDrops[CNetServerStats::DROP_NO_SLOT]++;
	}
}

int CNetworkServer::Send(const CNetworkChunk *pChunk)
{
	sys_assert(pChunk->m_DataSize >= 0, "negative chunk size");
	if(pChunk->m_DataSize >= NET_MAX_PACKET_PAYLOAD)
	{
		log_msg("netserver", "packet payload too big. %d. dropping packet", pChunk->m_DataSize);
		return -1;
	}

	if(pChunk->m_Flags & NETSEND_CONNLESS)
	{
		const int Result = CNetworkBase::SendConnlessPacket(m_pTransport, &pChunk->m_Address, pChunk->m_pData, pChunk->m_DataSize);
		m_Stats.m_Traffic.NoteSent(Result);
		if(Result > 0)
			m_Stats.m_ConnlessRepliesSent++;
		return 0;
	}

	sys_assert(pChunk->m_ClientID >= 0 && pChunk->m_ClientID < m_MaxClients, "errornous client id");
	// The chunk size field has 10 bits. A message echoing client text can
	// come out longer; it cannot go on the wire, so only it is dropped.
	if(pChunk->m_DataSize > NET_MAX_CHUNK_SIZE)
	{
		log_msg("netserver", "chunk too big. %d. dropping chunk", pChunk->m_DataSize);
		return -1;
	}
	int Flags = (pChunk->m_Flags & NETSEND_VITAL) ? CHUNK_FLAG_VITAL : 0;
	CNetworkConnection *pConnection = &m_aSlots[pChunk->m_ClientID];
	// When the resend buffer was full, the connection has already disconnected itself. Drop is
	// then needed to tell the owner, and its Disconnect returns at once.
	if(pConnection->QueueChunk(Flags, pChunk->m_DataSize, pChunk->m_pData) != 0)
		Drop(pChunk->m_ClientID, "Error sending data");
	else if(pChunk->m_Flags & NETSEND_FLUSH)
		pConnection->Flush();
	return 0;
}

void CNetworkServer::Update()
{
	const int64_t Now = m_pClock->Now();
	const int64_t InfoTimeout = (int64_t)m_Limits.m_InfoTimeout * time_ticks_per_second();
	for(int i = 0; i < m_MaxClients; i++)
	{
		// keep-alives alone do not hold a slot: a peer must identify itself
		const int State = m_aSlots[i].State();
		// ConnectTime does not move with traffic, so the limit runs from the connect itself. A
		// limit of 0 turns it off.
		if(!m_aIdentified[i] && InfoTimeout > 0 && (State == CNetworkConnection::STATE_PENDING || State == CNetworkConnection::STATE_ONLINE) &&
			Now - m_aSlots[i].ConnectTime() > InfoTimeout)
		{
			m_Stats.m_InfoTimeouts++;
			Drop(i, "Timeout");
			continue;
		}
		m_aSlots[i].Update(Now);
		// The state is read again, because the call above may have timed the peer out; a close
		// that Recv noted is also picked up here. Disconnect copies the text before it overwrites
		// the slot's buffer.
		if(m_aSlots[i].State() == CNetworkConnection::STATE_ERROR)
			Drop(i, m_aSlots[i].ErrorText());
	}
	m_Bans.RemoveExpired(m_pClock->UnixNow());
}

int CNetworkServer::BanAdd(NetAddr Addr, int Seconds, const char *pReason, bool Automatic)
{
	Addr.port = 0;
	int64_t Now = m_pClock->UnixNow();
	int Expires = Seconds == 0 ? (int)CNetworkBans::EXPIRES_NEVER : (int)(Now + Seconds);
	// A new address in a full pool pushes out an automatic ban. If operators' bans fill the pool,
	// nothing is evicted and Add returns -1.
	if(!m_Bans.Find(&Addr) && m_Bans.Count() >= MAX_BANS && m_Bans.EvictOldestAutomatic())
		m_Stats.m_BansEvicted++;
	int Result = m_Bans.Add(&Addr, Expires, pReason, Automatic);
	if(Result <= 0)
		return Result; // -1 full pool; 0 an existing ban got the new expiry

	// The reason is read back from the list, where a long one has been cut to the buffer and a
	// null one has become empty.
	const CNetBanInfo *pBan = m_Bans.Find(&Addr);
	char aText[256];
	if(Seconds == 0)
		string_format(aText, sizeof(aText), "You have been banned for life (%s)", pBan->m_aReason);
	else
	{
		int Minutes = (Seconds + 59) / 60;
		if(Minutes > 1)
			string_format(aText, sizeof(aText), "You have been banned for %d minutes (%s)", Minutes, pBan->m_aReason);
		else
			string_format(aText, sizeof(aText), "You have been banned for 1 minute (%s)", pBan->m_aReason);
	}
	// Drops the host's clients that are connected now; its later datagrams are stopped by the ban
	// check in Recv.
	for(int i = 0; i < m_MaxClients; i++)
	{
		if(m_aSlots[i].State() == CNetworkConnection::STATE_OFFLINE)
			continue;
		NetAddr SlotHost = net_addr_host(m_aSlots[i].PeerAddress());
		if(net_addr_equal(&SlotHost, &Addr))
			Drop(i, aText);
	}
	return 0;
}

int CNetworkServer::BanRemove(NetAddr Addr) { return m_Bans.Remove(&Addr); }

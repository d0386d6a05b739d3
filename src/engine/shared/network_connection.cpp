/*
 * Runs the handshake, resends and timers for one peer. Chunks gather in m_Construct until Flush
 * sends it; new vital chunks are also copied into the ring m_Buffer, from which HandlePacket drops
 * what the peer acknowledged and Update resends what has waited too long. SendControl bypasses
 * m_Construct, but both ways of sending ask MaySend first. An error found while receiving or
 * updating sets STATE_ERROR and leaves the cleanup to the owner, who calls Disconnect. Init has to
 * come first, since sending needs the transport and the clock.
 */
#include "network_connection.h"

namespace {
enum
{
	// Ring allocation of a resend entry: the 32-byte entry and the data.
	RESEND_ENTRY_SIZE = sizeof(CResendEntry),
};
} // namespace

void CNetworkConnection::ClearConstruct()
{
	m_Construct.m_Flags = 0;
	m_Construct.m_Ack = 0;
	m_Construct.m_NumChunks = 0;
	m_Construct.m_DataSize = 0;
}

// Leaves the error text, the gate, the traffic counter and the resend count alone. Disconnect
// relies on this to keep its reason readable afterwards.
void CNetworkConnection::Reset()
{
	m_Sequence = 0;
	m_Ack = 0;
	m_RemoteClosed = false;
	m_State = STATE_OFFLINE;
	m_LastUpdateTime = 0;
	m_LastRecvTime = 0;
	m_LastSendTime = 0;
	m_Proven = false;
	m_LastResendAllTime = 0;
	m_ConnectTime = 0;
	net_addr_zero(&m_PeerAddr);
	m_Buffer.Reset();
	ClearConstruct();
}

void CNetworkConnection::Init(INetTransport *pTransport, IClock *pClock)
{
	sys_assert(pTransport && pClock, "connection needs a transport and a clock");
	Reset();
	m_pTransport = pTransport;
	m_pClock = pClock;
	m_aErrorText[0] = 0;
}

void CNetworkConnection::SetError(const char *pText)
{
	m_State = STATE_ERROR;
	string_copy(m_aErrorText, pText, sizeof(m_aErrorText));
}

bool CNetworkConnection::MaySend(int Bytes)
{
	// IsTrusted is true without a gate, so m_pGate is not null when the right side runs.
	return IsTrusted() || m_pGate->AllowUnprovenSend(&m_PeerAddr, Bytes);
}

void CNetworkConnection::SendControl(int ControlMsg, const void *pExtra, int ExtraSize)
{
	// Set before the gate is asked, so a held-back message counts as sent and Update waits its
	// usual interval before the next try.
	m_LastSendTime = m_pClock->Now();
	if(!MaySend(NET_PACKET_HEADER_SIZE + 1 + ExtraSize))
		return;
	const int Result = CNetworkBase::SendControlMsg(m_pTransport, &m_PeerAddr, m_Ack, ControlMsg, pExtra, ExtraSize);
	if(m_pTraffic)
		m_pTraffic->NoteSent(Result);
}

int CNetworkConnection::Flush()
{
	int NumChunks = m_Construct.m_NumChunks;
	// A packet without chunks may still carry a flag, such as the one from RequestResend. It is
	// sent, and the return value is 0.
	if(!NumChunks && !m_Construct.m_Flags)
		return 0;
	// The ack is filled in at the last moment, so it covers what was delivered while the packet
	// was being built.
	m_Construct.m_Ack = m_Ack;
	// A held-back packet counts as sent: its vital chunks wait in the
	// resend buffer and go again by age.
	if(MaySend(NET_PACKET_HEADER_SIZE + m_Construct.m_DataSize))
	{
		const int Result = CNetworkBase::SendPacket(m_pTransport, &m_PeerAddr, &m_Construct);
		if(m_pTraffic)
			m_pTraffic->NoteSent(Result);
	}
	m_LastSendTime = m_pClock->Now();
	ClearConstruct();
	return NumChunks;
}

int CNetworkConnection::QueueChunkEx(int Flags, int DataSize, const void *pData, int Sequence)
{
	// Larger chunks do not fit the 10-bit size field; no sender makes them.
	sys_assert(DataSize >= 0 && DataSize <= NET_MAX_CHUNK_SIZE, "chunk too big");

	// Room is reckoned with the largest chunk header, because the packed size is not known yet.
	// Flushing here puts the chunk at the start of an empty packet.
	if(m_Construct.m_DataSize + DataSize + NET_MAX_CHUNK_HEADER_SIZE > NET_MAX_PACKET_PAYLOAD ||
		m_Construct.m_NumChunks >= NET_MAX_PACKET_CHUNKS)
		Flush();

	CChunkHeader Header;
	Header.m_Flags = Flags;
	Header.m_Size = DataSize;
	Header.m_Sequence = Sequence;
	unsigned char *pChunkData = &m_Construct.m_aChunkData[m_Construct.m_DataSize];
	pChunkData = Header.Pack(pChunkData);
	mem_copy(pChunkData, pData, DataSize);
	pChunkData += DataSize;
	m_Construct.m_NumChunks++;
	m_Construct.m_DataSize = (int)(pChunkData - m_Construct.m_aChunkData);

	// A resent chunk already has its ring entry, and storing it again would duplicate it. When the
	// ring is full, Disconnect also discards the chunk just packed above.
	if((Flags & CHUNK_FLAG_VITAL) && !(Flags & CHUNK_FLAG_RESEND))
	{
		CResendEntry *pEntry = static_cast<CResendEntry *>(m_Buffer.Allocate(RESEND_ENTRY_SIZE + DataSize));
		if(!pEntry)
		{
			Disconnect("too weak connection (out of buffer)");
			return -1;
		}
		pEntry->m_Flags = Flags;
		pEntry->m_DataSize = DataSize;
		pEntry->m_Sequence = Sequence;
		pEntry->m_Reserved = 0;
		mem_copy(pEntry->Data(), pData, DataSize);
		int64_t Now = m_pClock->Now();
		pEntry->m_FirstSendTime = Now;
		pEntry->m_LastSendTime = Now;
	}
	return 0;
}

int CNetworkConnection::QueueChunk(int Flags, int DataSize, const void *pData)
{
	// Vital chunks advance the number, so the first one after a Reset gets 1. Others carry the
	// latest vital number unchanged.
	if(Flags & CHUNK_FLAG_VITAL)
		m_Sequence = (m_Sequence + 1) % NET_SEQUENCE_MODULUS;
	return QueueChunkEx(Flags, DataSize, pData, m_Sequence);
}

void CNetworkConnection::ResendEntry(CResendEntry *pEntry)
{
	m_NumResent++;
	QueueChunkEx(pEntry->m_Flags | CHUNK_FLAG_RESEND, pEntry->m_DataSize, pEntry->Data(), pEntry->m_Sequence);
	pEntry->m_LastSendTime = m_pClock->Now();
}

void CNetworkConnection::ResendAll()
{
	for(void *p = m_Buffer.First(); p; p = m_Buffer.Next(p))
		ResendEntry(static_cast<CResendEntry *>(p));
}

void CNetworkConnection::DropAcknowledged(int Ack)
{
	while(true)
	{
		// Ring entries lie in sequence order, since resends add none, so the first one outside the
		// window ends the loop. With 5, 6 and 7 stored, an ack of 6 leaves 7.
		CResendEntry *pEntry = static_cast<CResendEntry *>(m_Buffer.First());
		if(!pEntry || !CNetworkBase::IsSeqInAckWindow(pEntry->m_Sequence, Ack))
			break;
		m_Buffer.PopFirst();
	}
}

void CNetworkConnection::Disconnect(const char *pReason)
{
	if(m_State == STATE_OFFLINE)
		return;

	// A peer that closed the connection itself gets no close in return, and the reason it gave
	// stays in m_aErrorText.
	if(!m_RemoteClosed)
	{
		// The reason may be this connection's own error text.
		char aReason[NET_ERROR_TEXT_SIZE];
		string_copy(aReason, pReason ? pReason : "", sizeof(aReason));
		if(aReason[0])
			SendControl(CTRL_CLOSE, aReason, string_length(aReason) + 1);
		else
			SendControl(CTRL_CLOSE, nullptr, 0);
		string_copy(m_aErrorText, aReason, sizeof(m_aErrorText));
	}
	Reset();
}

void CNetworkConnection::Connect(const NetAddr *pAddr)
{
	Reset();
	const int64_t Now = m_pClock->Now();
	m_State = STATE_CONNECT;
	m_PeerAddr = *pAddr;
	m_LastRecvTime = Now;
	m_LastUpdateTime = Now;
	m_ConnectTime = Now;
	m_aErrorText[0] = 0;
	SendControl(CTRL_CONNECT, nullptr, 0);
}

int CNetworkConnection::HandlePacket(const CNetPacket *pPacket, const NetAddr *pAddr)
{
	int64_t Now = m_pClock->Now();

	// The resend flag costs the peer three bytes and can make us send the
	// whole resend buffer: only a peer known to receive gets that, and at
	// most once per second.
	if(pPacket->m_Flags & PACKET_FLAG_RESEND)
	{
		if(!m_pGate)
			ResendAll();
		else if(m_Proven && (m_LastResendAllTime == 0 || Now - m_LastResendAllTime > time_ticks_per_second()))
		{
			ResendAll();
			m_LastResendAllTime = Now;
		}
		else
			m_pGate->OnResendRequestIgnored();
	}

	if(pPacket->m_Flags & PACKET_FLAG_CONTROL)
	{
		// A control packet without its id byte is no known control message.
		int ControlMsg = pPacket->m_DataSize > 0 ? pPacket->m_aChunkData[0] : -1;
		if(ControlMsg == CTRL_CLOSE)
		{
			if(net_addr_equal(&m_PeerAddr, pAddr))
			{
				m_State = STATE_ERROR;
				m_RemoteClosed = true;
				if(pPacket->m_DataSize > 1)
				{
					char aReason[NET_MAX_REASON_LENGTH + 1];
					int Len = pPacket->m_DataSize - 1;
					if(Len > NET_MAX_REASON_LENGTH)
						Len = NET_MAX_REASON_LENGTH;
					int i = 0;
					// The reason need not be terminated in the packet: the loop ends at a zero
					// byte or at Len, and the buffer has one byte more for the terminator.
					for(; i < Len && pPacket->m_aChunkData[1 + i]; i++)
						aReason[i] = (char)pPacket->m_aChunkData[1 + i];
					aReason[i] = 0;
					string_sanitize_strong(aReason);
					string_copy(m_aErrorText, aReason, sizeof(m_aErrorText));
				}
				else
					string_copy(m_aErrorText, "No reason given", sizeof(m_aErrorText));
				if(CNetworkBase::Debug())
					log_msg("conn", "closed reason='%s'", m_aErrorText);
			}
			return 0;
		}
		if(m_State == STATE_CONNECT && ControlMsg == CTRL_CONNECTACCEPT && net_addr_equal(&m_PeerAddr, pAddr))
		{
			m_LastRecvTime = Now;
			m_State = STATE_ONLINE;
			SendControl(CTRL_ACCEPT, nullptr, 0);
			return 0;
		}
		// This needs STATE_OFFLINE, so an owner reusing a connection must disconnect it before
		// handing in the new peer's connect.
		if(m_State == STATE_OFFLINE && ControlMsg == CTRL_CONNECT)
		{
			Reset();
			m_State = STATE_PENDING;
			m_PeerAddr = *pAddr;
			m_LastSendTime = Now;
			m_LastRecvTime = Now;
			m_LastUpdateTime = Now;
			m_ConnectTime = Now;
			SendControl(CTRL_CONNECTACCEPT, nullptr, 0);
			if(CNetworkBase::Debug())
				log_msg("connection", "got connection, sending connect+accept");
		}
	}
	else if(m_State == STATE_PENDING)
	{
		// The first packet without the control flag completes the handshake; a CTRL_ACCEPT leaves
		// the state at pending.
		m_LastRecvTime = Now;
		m_State = STATE_ONLINE;
		if(CNetworkBase::Debug())
			log_msg("connection", "connecting online");
	}

	if(m_State == STATE_ONLINE)
	{
		m_LastRecvTime = Now;
		DropAcknowledged(pPacket->m_Ack);
	}
	return 1;
}

int CNetworkConnection::Update(int64_t Now)
{
	int64_t Second = time_ticks_per_second();

	if(m_State == STATE_OFFLINE || m_State == STATE_ERROR)
		return 0;
	m_LastUpdateTime = Now;

	if(m_State != STATE_OFFLINE && Now - m_LastRecvTime > Second * 10)
		SetError("Timeout");

	// Only the oldest entry is looked at, so at most one chunk is resent
	// per update because of its age.
	CResendEntry *pOldest = static_cast<CResendEntry *>(m_Buffer.First());
	if(pOldest)
	{
		if(Now - pOldest->m_FirstSendTime > Second * 10)
			SetError("Too weak connection (not acked for 10 seconds)");
		else if(Now - pOldest->m_LastSendTime > Second)
			ResendEntry(pOldest);
	}

	if(m_State == STATE_ONLINE)
	{
		// A Flush with nothing to send leaves m_LastSendTime as it was, so the keep-alive below
		// follows after a full idle second. One that had something restarts the count.
		if(Now - m_LastSendTime > Second / 2)
		{
			int NumFlushed = Flush();
			if(NumFlushed && CNetworkBase::Debug())
				log_msg("connection", "flushed connection due to timeout. %d chunks.", NumFlushed);
		}
		if(Now - m_LastSendTime > Second)
			SendControl(CTRL_KEEPALIVE, nullptr, 0);
	}
	else if(m_State == STATE_PENDING)
	{
		if(Now - m_LastSendTime > Second / 2)
			SendControl(CTRL_CONNECTACCEPT, nullptr, 0);
	}
	else if(m_State == STATE_CONNECT)
	{
		// the first datagram may be lost; a server takes repeats as one
		if(Now - m_LastSendTime > Second / 2)
			SendControl(CTRL_CONNECT, nullptr, 0);
	}
	return 0;
}

/*
 * Runs the client's end of one connection to a server over a UDP socket. Open makes the socket,
 * Connect starts the handshake, and then Receive and Update have to be called regularly to pass
 * datagrams to the handler and keep acks going. An error or a Disconnect sets m_Closed, which
 * stops the traffic of the connection until the next Connect.
 */
#include "client_connection.h"

CClientConnection::CClientConnection()
{
	CNetworkBase::Init();
	m_Socket = net_invalid_socket();
	net_addr_zero(&m_ServerAddr);
	m_Transport.SetSocket(m_Socket);
	m_Connection.Init(&m_Transport, &m_Clock);
	m_Connection.SetTraffic(&m_Traffic);
}

CClientConnection::~CClientConnection()
{
	if(IsOpen())
		udp_close(m_Socket);
}

bool CClientConnection::Open(const NetAddr &Bind)
{
	if(IsOpen())
		udp_close(m_Socket);
	m_Socket = udp_open(Bind);
	m_Transport.SetSocket(m_Socket);
	// The connection starts over on the new socket. m_Closed is left alone, so State still reports
	// an earlier close until Connect is called.
	m_Connection.Init(&m_Transport, &m_Clock);
	return IsOpen();
}

void CClientConnection::Connect(const NetAddr &Server)
{
	m_ServerAddr = Server;
	m_Started = true;
	m_Closed = false;
	m_AckSent = 0;
	m_aCloseReason[0] = 0;
	m_Connection.Connect(&m_ServerAddr);
}

// The first close wins, so a later error cannot replace the reason already stored. The socket
// stays open until Disconnect, Open or the destructor closes it.
void CClientConnection::NoteClosed()
{
	if(m_Closed)
		return;
	m_Closed = true;
	string_copy(m_aCloseReason, m_Connection.ErrorText(), sizeof(m_aCloseReason));
}

void CClientConnection::Disconnect(const char *pReason)
{
	if(!m_Closed && m_Started)
	{
		m_Closed = true;
		string_copy(m_aCloseReason, pReason ? pReason : "", sizeof(m_aCloseReason));
	}
	// The connection is told while its socket is still open; afterwards the transport gets the
	// invalid socket so that it does not keep the closed one.
	m_Connection.Disconnect(pReason);
	if(IsOpen())
		udp_close(m_Socket);
	m_Socket = net_invalid_socket();
	m_Transport.SetSocket(m_Socket);
	m_Connection.Init(&m_Transport, &m_Clock);
}

int CClientConnection::State() const
{
	// Checked first because Disconnect initialises m_Connection again, and its own state no longer
	// tells of the close.
	if(m_Closed)
		return STATE_CLOSED;
	switch(m_Connection.State())
	{
	case CNetworkConnection::STATE_CONNECT: return STATE_CONNECTING;
	case CNetworkConnection::STATE_ONLINE: return STATE_ONLINE;
	case CNetworkConnection::STATE_ERROR: return STATE_CLOSED;
	default: return STATE_OFFLINE;
	}
}

void CClientConnection::Receive(IHandler *pHandler)
{
	// Both conditions are tested again for each datagram, since the handler may call Disconnect
	// from within a callback.
	while(IsOpen() && !m_Closed)
	{
		NetAddr From;
		const int Bytes = udp_recv(m_Socket, &From, m_Unpacker.Buffer(), NET_MAX_PACKET_SIZE);
		if(Bytes < 1)
			break;
		// only the server we were pointed at is listened to
		if(net_addr_equal(&From, &m_ServerAddr))
			HandleDatagram(m_Unpacker.Buffer(), Bytes, pHandler);
	}
}

void CClientConnection::HandleDatagram(const unsigned char *pData, int Size, IHandler *pHandler)
{
	// a closed connection is gone: what the server still sends (a ban text
	// answering packets in flight, say) is not why it closed
	if(m_Closed)
		return;
	m_Traffic.NoteRecv(Size);
	CNetPacket *pPacket = m_Unpacker.Packet();
	if(CNetworkBase::UnpackPacket(pData, Size, pPacket) != 0)
		return;
	if(pPacket->m_Flags & PACKET_FLAG_CONNLESS)
	{
		pHandler->OnConnless(pPacket->m_aChunkData, pPacket->m_DataSize);
		return;
	}
	const int Deliver = m_Connection.HandlePacket(pPacket, &m_ServerAddr);
	if(m_Connection.State() == CNetworkConnection::STATE_ERROR)
	{
		NoteClosed();
		return;
	}
	if(!Deliver)
		return;
	m_Unpacker.Start(&m_ServerAddr, &m_Connection, 0);
	CNetworkChunk Chunk;
	// A chunk's handler may close the connection, and the chunks left in that packet are then
	// dropped.
	while(!m_Closed && m_Unpacker.NextChunk(&Chunk))
		pHandler->OnChunk(static_cast<const unsigned char *>(Chunk.m_pData), Chunk.m_DataSize);
	m_Unpacker.Clear();
}

void CClientConnection::Update(bool SendAcks)
{
	if(m_Closed || !IsOpen())
		return;
	m_Connection.Update();
	if(m_Connection.State() == CNetworkConnection::STATE_ERROR)
	{
		NoteClosed();
		return;
	}
	if(!SendAcks || m_Connection.State() != CNetworkConnection::STATE_ONLINE)
		return;
	// a packet that asks for a resend goes now; else a keep-alive carries
	// the ack when nothing else does
	if(m_Connection.Flush() == 0 && m_Connection.Ack() != m_AckSent)
		m_Connection.SendKeepAlive();
	// Remembers the ack so that an idle connection is not sent a keep-alive on every call: if 5
	// was sent and 7 is reached, one goes out, then none until the ack moves again.
	m_AckSent = m_Connection.Ack();
}

bool CClientConnection::Send(int Flags, const void *pData, int Size)
{
	if(State() != STATE_ONLINE || Size < 0 || Size > NET_MAX_CHUNK_SIZE)
		return false;
	// A chunk that cannot be queued ends the connection, not just this call.
	if(m_Connection.QueueChunk(Flags, Size, pData) != 0)
	{
		NoteClosed();
		return false;
	}
	return true;
}

void CClientConnection::Flush()
{
	if(State() != STATE_ONLINE)
		return;
	m_Connection.Flush();
	m_AckSent = m_Connection.Ack();
}

void CClientConnection::SendConnless(const void *pData, int Size)
{
	// Needs only an open socket, not an online connection. The limit leaves room for the header
	// within one packet.
	if(!IsOpen() || Size < 0 || Size > NET_MAX_PACKET_SIZE - NET_CONNLESS_HEADER_SIZE)
		return;
	m_Traffic.NoteSent(CNetworkBase::SendConnlessPacket(m_Socket, &m_ServerAddr, pData, Size));
}

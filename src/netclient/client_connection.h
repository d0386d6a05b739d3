// The client end of one connection to a game server: a socket of its own,
// the server's connection code (CNetworkConnection) started from this side,
// and the server's chunk unpacker for what arrives. Only datagrams from the
// server's address are taken.
//
// Acks go out promptly: after every Update that follows new vital chunks,
// in the next packet or in a keep-alive, so the server never resends by age
// what has arrived.
#ifndef NETCLIENT_CLIENT_CONNECTION_H
#define NETCLIENT_CLIENT_CONNECTION_H

#include <base/net.h>
#include <engine/shared/chunk_unpacker.h>
#include <engine/shared/clock.h>
#include <engine/shared/net_transport.h>
#include <engine/shared/network_connection.h>
#include <engine/shared/network_stats.h>

class CClientConnection
{
public:
	enum
	{
		STATE_OFFLINE = 0,
		STATE_CONNECTING, // connect sent, waiting for the accept
		STATE_ONLINE,
		STATE_CLOSED, // by the server (CloseReason), by a time-out or by us
	};

	// Where received data goes; called from Receive and HandleDatagram.
	class IHandler
	{
	public:
		virtual ~IHandler() = default;
		// One chunk as the connection delivers it: vital chunks in order and once.
		virtual void OnChunk(const unsigned char *pData, int Size) = 0;
		// Connectionless data from the server's address.
		virtual void OnConnless(const unsigned char *pData, int Size) { (void)pData, (void)Size; }
	};

	CClientConnection();
	~CClientConnection();
	CClientConnection(const CClientConnection &) = delete;
	CClientConnection &operator=(const CClientConnection &) = delete;

	// Opens the socket, bound to that address (any port when its port is 0).
	bool Open(const NetAddr &Bind);
	bool IsOpen() const { return m_Socket.type != NET_TYPE_INVALID; }
	// Starts the handshake with the server at that address.
	void Connect(const NetAddr &Server);
	// Tells the server (when connected) and closes the socket.
	void Disconnect(const char *pReason);

	// Handles every datagram waiting on the socket.
	void Receive(IHandler *pHandler);
	// One datagram as if it had come from the server.
	void HandleDatagram(const unsigned char *pData, int Size, IHandler *pHandler);
	// Connect retries, resends by age, keep-alives, the time-out and, with
	// SendAcks, the ack of what arrived.
	void Update(bool SendAcks = true);

	// Queues one chunk (CHUNK_FLAG_VITAL or 0); false when offline or larger
	// than a chunk can be.
	bool Send(int Flags, const void *pData, int Size);
	void Flush();
	// Connectionless data to the server from this connection's socket.
	void SendConnless(const void *pData, int Size);

	int State() const;
	// Why the connection closed; empty while it is up.
	const char *CloseReason() const { return m_aCloseReason; }
	const NetAddr &ServerAddress() const { return m_ServerAddr; }
	NetSocket Socket() const { return m_Socket; }
	const CNetTraffic &Traffic() const { return m_Traffic; }
	int64_t NumResent() const { return m_Connection.NumResent(); }

private:
	void NoteClosed();

	NetSocket m_Socket;
	CUdpTransport m_Transport; // on m_Socket
	CSystemClock m_Clock;
	NetAddr m_ServerAddr;
	CNetworkConnection m_Connection;
	CChunkUnpacker m_Unpacker;
	CNetTraffic m_Traffic;
	bool m_Started = false;
	bool m_Closed = false;
	int m_AckSent = 0; // the ack the server was last told
	char m_aCloseReason[NET_ERROR_TEXT_SIZE] = "";
};

#endif

// Where the network server's datagrams go and come from: the UDP socket in
// the server, a simulated link in the transport tests. One call per datagram,
// so the seam costs one indirect call per packet and nothing per byte.
#ifndef ENGINE_SHARED_NET_TRANSPORT_H
#define ENGINE_SHARED_NET_TRANSPORT_H

#include <base/net.h>

class INetTransport
{
public:
	virtual ~INetTransport() = default;
	// The byte count sent, or -1.
	virtual int Send(const NetAddr *pAddr, const void *pData, int Size) = 0;
	// One waiting datagram: its size, or below 1 when none is waiting.
	// *pAgeNs: how long it waited before this call, in nanoseconds (0 when
	// the transport cannot tell); null when the caller does not ask.
	virtual int Recv(NetAddr *pAddr, void *pBuffer, int MaxSize, int64_t *pAgeNs = nullptr) = 0;
	// 1 when a datagram is waiting or arrives within the time, else 0.
	virtual int WaitReadable(int Milliseconds) = 0;
};

// The real transport: a non-blocking UDP socket pair it does not own.
class CUdpTransport : public INetTransport
{
public:
	CUdpTransport() :
		m_Socket(net_invalid_socket()) {}
	explicit CUdpTransport(NetSocket Socket) :
		m_Socket(Socket) {}

	void SetSocket(NetSocket Socket) { m_Socket = Socket; }
	NetSocket Socket() const { return m_Socket; }

	int Send(const NetAddr *pAddr, const void *pData, int Size) override { return udp_send(m_Socket, pAddr, pData, Size); }
	int Recv(NetAddr *pAddr, void *pBuffer, int MaxSize, int64_t *pAgeNs = nullptr) override
	{
		return pAgeNs ? udp_recv_aged(m_Socket, pAddr, pBuffer, MaxSize, pAgeNs) : udp_recv(m_Socket, pAddr, pBuffer, MaxSize);
	}
	int WaitReadable(int Milliseconds) override { return net_wait_readable(m_Socket, Milliseconds); }

private:
	NetSocket m_Socket;
};

#endif

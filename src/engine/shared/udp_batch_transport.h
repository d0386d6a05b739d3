// The server's UDP transport: reads waiting datagrams a batch per system call
// and hands them out one by one. A tick's drain of 64 players' inputs costs a
// few calls instead of one per datagram.
#ifndef ENGINE_SHARED_UDP_BATCH_TRANSPORT_H
#define ENGINE_SHARED_UDP_BATCH_TRANSPORT_H

#include "net_transport.h"
#include "network.h"

class CUdpBatchTransport : public CUdpTransport
{
public:
	// Drops what the batch still holds: it came from the old socket.
	void SetSocket(NetSocket Socket);

	int Recv(NetAddr *pAddr, void *pBuffer, int MaxSize, int64_t *pAgeNs = nullptr) override;
	int WaitReadable(int Milliseconds) override;

private:
	enum
	{
		BATCH_SIZE = NET_RECV_BATCH_MAX,
	};
	unsigned char m_aaData[BATCH_SIZE][NET_MAX_PACKET_SIZE];
	NetRecvInfo m_aInfo[BATCH_SIZE];
	int m_Count = 0;
	int m_Next = 0;
};

#endif

/*
 * Refills its arrays with one batched read once m_Next has caught up with m_Count, and serves
 * later Recv calls from them.
 */
#include "udp_batch_transport.h"

#include <base/system.h>

void CUdpBatchTransport::SetSocket(NetSocket Socket)
{
	CUdpTransport::SetSocket(Socket);
	m_Count = 0;
	m_Next = 0;
}

int CUdpBatchTransport::Recv(NetAddr *pAddr, void *pBuffer, int MaxSize, int64_t *pAgeNs)
{
	if(pAgeNs)
		*pAgeNs = 0;
	if(m_Next == m_Count)
	{
		m_Next = 0;
		m_Count = udp_recv_batch(Socket(), &m_aaData[0][0], NET_MAX_PACKET_SIZE, m_aInfo, BATCH_SIZE);
		// -1 means nothing is waiting, 0 that there is no valid socket.
		if(m_Count == 0)
			return Socket().type == NET_TYPE_INVALID ? 0 : -1;
	}
	const NetRecvInfo &Info = m_aInfo[m_Next];
	const unsigned char *pData = m_aaData[m_Next];
	m_Next++;
	// a datagram longer than the caller's room is cut, as a plain read would
	const int Size = Info.size < MaxSize ? Info.size : MaxSize;
	mem_copy(pBuffer, pData, (size_t)Size);
	*pAddr = Info.addr;
	if(pAgeNs)
		*pAgeNs = udp_stamp_age(Info.stamp_ns);
	return Size;
}

int CUdpBatchTransport::WaitReadable(int Milliseconds)
{
	// Datagrams already read have left the socket, so waiting on it could sleep while they lie
	// here.
	if(m_Next < m_Count)
		return 1;
	return CUdpTransport::WaitReadable(Milliseconds);
}

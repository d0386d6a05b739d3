// One reliable connection to a peer: ordered vital chunks with cumulative
// acknowledgement, resend on request or after a second, keep-alives and
// time-outs. The server accepts connections; a client starts one with Connect.
#ifndef ENGINE_SHARED_NETWORK_CONNECTION_H
#define ENGINE_SHARED_NETWORK_CONNECTION_H

#include "clock.h"
#include "net_transport.h"
#include "network.h"
#include "network_stats.h"
#include "ringbuffer.h"

// A queued vital chunk kept until the peer acknowledges it; its data follows
// the entry in the same ring allocation. Exactly 32 bytes on every platform,
// because the ring's byte budget counts them.
struct CResendEntry
{
	int32_t m_Flags;
	int32_t m_DataSize;
	int32_t m_Sequence;
	int32_t m_Reserved;
	int64_t m_LastSendTime;
	int64_t m_FirstSendTime;

	unsigned char *Data() { return reinterpret_cast<unsigned char *>(this + 1); }
};
static_assert(sizeof(CResendEntry) == 32);

// What an owner puts in front of the sends of connections whose peer has not
// yet shown that it receives them: anyone can forge a source address, so
// until then every datagram to it is charged to a budget.
class INetSendGate
{
public:
	virtual ~INetSendGate() = default;
	// True when Bytes may go to the address now.
	virtual bool AllowUnprovenSend(const NetAddr *pAddr, int Bytes) = 0;
	// A resend request that was not honoured.
	virtual void OnResendRequestIgnored() = 0;
};

class CNetworkConnection
{
public:
	enum
	{
		STATE_OFFLINE = 0,
		STATE_CONNECT = 1, // client side: connect sent, waiting for the accept
		STATE_PENDING = 2,
		STATE_ONLINE = 3,
		STATE_ERROR = 4,

		RESEND_BUFFER_SIZE = 32 * 1024, // per connection; a peer this far behind is dropped
	};

	// Sends go through the transport, timers read the clock; the connection
	// owns neither.
	void Init(INetTransport *pTransport, IClock *pClock);
	// Where the datagrams this connection sends are counted (none while null).
	void SetTraffic(CNetTraffic *pTraffic) { m_pTraffic = pTraffic; }
	void Reset();

	int State() const { return m_State; }
	const NetAddr *PeerAddress() const { return &m_PeerAddr; }
	const char *ErrorText() const { return m_aErrorText; }
	// The last vital sequence received in order; the chunk unpacker moves it
	// forward as it delivers.
	int Ack() const { return m_Ack; }
	void SetAck(int Ack) { m_Ack = (uint16_t)Ack; }

	// 0 when the packet carries nothing more to deliver, else 1.
	int HandlePacket(const CNetPacket *pPacket, const NetAddr *pAddr);
	// 0, or -1 when the resend buffer is full (the connection has then
	// disconnected itself).
	int QueueChunk(int Flags, int DataSize, const void *pData);
	// Sends the packet under construction and returns its chunk count.
	int Flush();
	int Update() { return Update(m_pClock->Now()); }
	// The same with the time the caller read: a server updating all its
	// slots reads the clock once.
	int Update(int64_t Now);
	void Disconnect(const char *pReason);
	// Client side: starts the handshake with a server; the connect goes
	// again every half second until the accept comes or the time-out.
	void Connect(const NetAddr *pAddr);
	// Sends the ack now, in a keep-alive, when no packet is about to carry it.
	void SendKeepAlive() { SendControl(CTRL_KEEPALIVE, nullptr, 0); }
	// Vital chunks sent again so far.
	int64_t NumResent() const { return m_NumResent; }
	void RequestResend() { m_Construct.m_Flags |= PACKET_FLAG_RESEND; }

	// With a gate, the peer is untrusted from every connect until SetProven:
	// its sends pass the gate, the resend flag is ignored (resends go by age
	// only), and after proof the flag is honoured at most once per second.
	// Without one (the default) every peer is trusted.
	void SetSendGate(INetSendGate *pGate) { m_pGate = pGate; }
	void SetProven() { m_Proven = true; }
	bool IsProven() const { return m_Proven; }
	bool IsTrusted() const { return !m_pGate || m_Proven; }
	// When the peer connected (timer ticks).
	int64_t ConnectTime() const { return m_ConnectTime; }

private:
	uint16_t m_Sequence;
	uint16_t m_Ack;
	int m_State;
	bool m_RemoteClosed;
	CStaticRingBuffer<RESEND_BUFFER_SIZE> m_Buffer;
	int64_t m_LastUpdateTime;
	int64_t m_LastRecvTime;
	int64_t m_LastSendTime;
	char m_aErrorText[NET_ERROR_TEXT_SIZE];
	CNetPacket m_Construct;
	NetAddr m_PeerAddr;
	INetTransport *m_pTransport = nullptr;
	IClock *m_pClock = nullptr;
	INetSendGate *m_pGate = nullptr;
	bool m_Proven = false;
	int64_t m_LastResendAllTime = 0;
	int64_t m_ConnectTime = 0;
	CNetTraffic *m_pTraffic = nullptr;
	int64_t m_NumResent = 0;

	// False when the gate held the datagram back.
	bool MaySend(int Bytes);
	void ClearConstruct();
	int QueueChunkEx(int Flags, int DataSize, const void *pData, int Sequence);
	void SendControl(int ControlMsg, const void *pExtra, int ExtraSize);
	void ResendEntry(CResendEntry *pEntry);
	void ResendAll();
	void DropAcknowledged(int Ack);
	void SetError(const char *pText);
};

#endif

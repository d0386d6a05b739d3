#include "network_test_support.h"

#include <engine/shared/udp_batch_transport.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace nettest;

namespace {

// Reads one datagram, waiting for it to arrive (bounded by a wait long
// enough never to end by time on a working machine).
int RecvWaiting(CUdpBatchTransport *pTransport, NetAddr *pFrom, unsigned char *pBuf, int Size, int64_t *pAge)
{
	for(int Try = 0; Try < 2; Try++)
	{
		const int Bytes = pTransport->Recv(pFrom, pBuf, Size, pAge);
		if(Bytes >= 0)
			return Bytes;
		if(!pTransport->WaitReadable(5000))
			break;
	}
	return -1;
}

std::string Payload(int i) { return std::string((size_t)(i % 23 + 1), (char)('a' + i % 26)) + std::to_string(i); }

struct CBatchFixture : testing::Test
{
	NetSocket m_Server = udp_open(LoopbackAddr(1));
	NetSocket m_aSenders[2] = {udp_open(LoopbackAddr(1)), udp_open(LoopbackAddr(1))};
	NetAddr m_ServerAddr;
	NetAddr m_aSenderAddrs[2];
	// 45 KiB of batch: kept off the stack like the server keeps it
	std::unique_ptr<CUdpBatchTransport> m_pTransport = std::make_unique<CUdpBatchTransport>();

	void SetUp() override
	{
		ASSERT_EQ(net_socket_local_addr(m_Server, NET_TYPE_IPV4, &m_ServerAddr), 0);
		for(int s = 0; s < 2; s++)
			ASSERT_EQ(net_socket_local_addr(m_aSenders[s], NET_TYPE_IPV4, &m_aSenderAddrs[s]), 0);
		m_pTransport->SetSocket(m_Server);
	}
	void TearDown() override
	{
		udp_close(m_Server);
		for(NetSocket &Sock : m_aSenders)
			udp_close(Sock);
	}
};

// More datagrams than one batch holds, from two senders: each comes out once,
// in arrival order, with its bytes, its sender and its time in the socket.
TEST_F(CBatchFixture, HandsOutEveryDatagramInOrderAcrossBatches)
{
	udp_enable_receive_stamps(m_Server);
	const int Num = NET_RECV_BATCH_MAX * 2 + 7;
	for(int i = 0; i < Num; i++)
	{
		const std::string Data = Payload(i);
		ASSERT_EQ(udp_send(m_aSenders[i % 2], &m_ServerAddr, Data.data(), (int)Data.size()), (int)Data.size());
	}
	for(int i = 0; i < Num; i++)
	{
		unsigned char aBuf[NET_MAX_PACKET_SIZE];
		NetAddr From;
		int64_t Age = -1;
		const int Bytes = RecvWaiting(m_pTransport.get(), &From, aBuf, sizeof(aBuf), &Age);
		ASSERT_GE(Bytes, 0) << "datagram " << i;
		EXPECT_EQ(std::string((const char *)aBuf, (size_t)Bytes), Payload(i));
		EXPECT_TRUE(net_addr_equal(&From, &m_aSenderAddrs[i % 2])) << "datagram " << i;
		EXPECT_GT(Age, 0);
		EXPECT_LT(Age, 60 * 1000000000LL);
	}
	// drained: nothing more, and the age says nothing
	unsigned char aBuf[16];
	NetAddr From;
	int64_t Age = -1;
	EXPECT_EQ(m_pTransport->Recv(&From, aBuf, sizeof(aBuf), &Age), -1);
	EXPECT_EQ(Age, 0);
	EXPECT_EQ(m_pTransport->WaitReadable(0), 0);

	// a datagram after the drain is read by the next call
	ASSERT_EQ(udp_send(m_aSenders[1], &m_ServerAddr, "late", 4), 4);
	EXPECT_EQ(RecvWaiting(m_pTransport.get(), &From, aBuf, sizeof(aBuf), nullptr), 4);
	EXPECT_EQ(std::string((const char *)aBuf, 4), "late");
}

// A caller's short buffer cuts the datagram, an empty one reads as 0 bytes,
// and without stamps the age is 0.
TEST_F(CBatchFixture, ShortBuffersCutAndEmptyDatagramsCount)
{
	const char *apData[] = {"0123456789", "", "xyz"};
	for(const char *pData : apData)
		ASSERT_EQ(udp_send(m_aSenders[0], &m_ServerAddr, pData, (int)strlen(pData)), (int)strlen(pData));
	ASSERT_EQ(net_wait_readable(m_Server, 5000), 1);

	unsigned char aBuf[4];
	NetAddr From;
	int64_t Age = -1;
	std::vector<std::string> vGot;
	while(vGot.size() < 3)
	{
		const int Bytes = RecvWaiting(m_pTransport.get(), &From, aBuf, sizeof(aBuf), &Age);
		ASSERT_GE(Bytes, 0);
		EXPECT_EQ(Age, 0);
		vGot.emplace_back((const char *)aBuf, (size_t)Bytes);
		EXPECT_TRUE(net_addr_equal(&From, &m_aSenderAddrs[0]));
	}
	EXPECT_EQ(vGot, (std::vector<std::string>{"0123", "", "xyz"}));
}

TEST(UdpBatchTransport, WithoutSocketNothingArrives)
{
	auto pTransport = std::make_unique<CUdpBatchTransport>();
	pTransport->SetSocket(net_invalid_socket());
	unsigned char aBuf[8];
	NetAddr From;
	EXPECT_LT(pTransport->Recv(&From, aBuf, sizeof(aBuf)), 1);
}

} // namespace

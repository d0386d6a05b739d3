/*
 * Tests printing, parsing, comparing and resolving of addresses, then UDP and TCP sockets, mostly
 * over loopback. The socket tests open their sockets without knowing the port, read the real
 * address back with net_socket_local_addr and use it as the target. Both ends of a connection live
 * in one thread, so the order of send, wait and receive matters: a wait with a time limit comes
 * before most reads, and calls that must find nothing run before anything is sent.
 */
#include <base/net.h>
#include <base/system.h>

#include "engine/shared/network_test_support.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

using nettest::CLogRecorder;
using nettest::LoopbackAddr;

namespace {

// The record is zeroed first, so bytes left out of Ip are 0 and an empty list gives the
// any-address. Type is taken as it is, so a test can also build records with no family or with
// both. Ip must fit the ip array.
NetAddr MakeAddr(unsigned Type, std::initializer_list<int> Ip, int Port)
{
	NetAddr Addr;
	net_addr_zero(&Addr);
	Addr.type = Type;
	int i = 0;
	for(int Byte : Ip)
		Addr.ip[i++] = (unsigned char)Byte;
	Addr.port = (unsigned short)Port;
	return Addr;
}

std::string ToString(const NetAddr &Addr)
{
	char aBuf[NET_ADDR_STRING_SIZE];
	net_addr_to_string(&Addr, aBuf, sizeof(aBuf));
	return aBuf;
}

// A socket that failed to open does not carry the IPv6 type, so trying to open one on ::1 shows
// whether the host can run the IPv6 test. Port 0 lets the system choose, so the probe cannot clash
// with a port in use.
bool HasIPv6Loopback()
{
	NetAddr Addr = MakeAddr(NET_TYPE_IPV6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0);
	NetSocket Sock = udp_open(Addr);
	bool Ok = Sock.type == NET_TYPE_IPV6;
	udp_close(Sock);
	return Ok;
}

// Port 0 counts as no port and is left out of the text. IPv6 groups are printed in hex without
// leading zeros and without the :: shortening, so the bytes 0x0d 0xb8 read db8 and 0x00 0x0f read
// f. A type that is not exactly one family is printed as a number, 3 when both bits are set.
TEST(NetAddr, ToString)
{
	struct
	{
		NetAddr m_Addr;
		const char *m_pText;
	} aCases[] = {
		{MakeAddr(NET_TYPE_IPV4, {10, 0, 0, 1}, 0), "10.0.0.1"},
		{MakeAddr(NET_TYPE_IPV4, {10, 0, 0, 1}, 8303), "10.0.0.1:8303"},
		{MakeAddr(NET_TYPE_IPV4, {255, 255, 255, 255}, 65535), "255.255.255.255:65535"},
		{MakeAddr(NET_TYPE_IPV6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0), "[0:0:0:0:0:0:0:1]"},
		{MakeAddr(NET_TYPE_IPV6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0x00, 0x0f}, 8303), "[2001:db8:0:0:0:0:abcd:f]:8303"},
		{MakeAddr(0, {}, 0), "unknown type 0"},
		{MakeAddr(NET_TYPE_IPV4 | NET_TYPE_IPV6, {}, 1), "unknown type 3"},
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(ToString(Case.m_Addr), Case.m_pText);
}

TEST(NetAddr, Parse)
{
	struct
	{
		const char *m_pText;
		int m_Result;
		const char *m_pBack; // the parsed address as text
	} aCases[] = {
		{"1.2.3.4:65535", 0, "1.2.3.4:65535"},
		{"1.2.3.4:65536", -1, nullptr},
		{"1.2.3.256", -1, nullptr},
		{"1.2.3.4abc", 0, "1.2.3.4"},
		{"1.2.3.4", 0, "1.2.3.4"},
		{"0.0.0.0:0", 0, "0.0.0.0"},
		{"001.2.3.4:08303", 0, "1.2.3.4:8303"},
		{"1.2.3", -1, nullptr},
		{"1..2.3", -1, nullptr},
		{"1.2.3.4:", -1, nullptr},
		{"1.2.3.4:x", -1, nullptr},
		{"1.2.3.4:99999999999999", -1, nullptr},
		{"-1.2.3.4", -1, nullptr},
		{"", -1, nullptr},
		{"[::1", -1, nullptr},
		{"[::1]:8303", 0, "[0:0:0:0:0:0:0:1]:8303"},
		{"[::1]", 0, "[0:0:0:0:0:0:0:1]"},
		{"[::1]x", 0, "[0:0:0:0:0:0:0:1]"},
		{"[::1]:", -1, nullptr},
		{"[::1]:70000", -1, nullptr},
		{"[1.2.3.4]", -1, nullptr},
		{"[fe80::1:2]:1", 0, "[fe80:0:0:0:0:0:1:2]:1"},
	};
	for(const auto &Case : aCases)
	{
		NetAddr Addr;
		mem_zero(&Addr, sizeof(Addr));
		Addr.port = 77; // must not survive a failed parse
		EXPECT_EQ(net_addr_parse(&Addr, Case.m_pText), Case.m_Result) << Case.m_pText;
		if(Case.m_pBack)
		{
			EXPECT_EQ(ToString(Addr), Case.m_pBack) << Case.m_pText;
		}
		else
		{
			// A failed parse clears the record, unlike a failed net_resolve_host, which leaves it
			// as it was.
			EXPECT_EQ(Addr.type, 0u) << Case.m_pText;
			EXPECT_EQ(Addr.port, 0) << Case.m_pText;
		}
	}

	NetAddr Addr;
	ASSERT_EQ(net_addr_parse(&Addr, "[::1]:8303"), 0);
	EXPECT_EQ(Addr.type, (unsigned)NET_TYPE_IPV6);
	EXPECT_EQ(Addr.port, 8303);

	// The bracketed text handed on is bounded.
	std::string Long = "[" + std::string(200, '0') + "::1]";
	// There are 203 characters between the brackets, 200 zeros and ::1, and the parse must fail as
	// a whole.
	EXPECT_EQ(net_addr_parse(&Addr, Long.c_str()), -1);
}

TEST(NetAddr, EqualComparesHostAndPort)
{
	NetAddr A, B;
	ASSERT_EQ(net_addr_parse(&A, "10.1.2.3:1000"), 0);
	ASSERT_EQ(net_addr_parse(&B, "10.1.2.3:2000"), 0);
	EXPECT_FALSE(net_addr_equal(&A, &B));
	// With both ports set to 0 only the hosts can differ, which is how two addresses are compared
	// without their ports.
	A.port = 0;
	B.port = 0;
	EXPECT_TRUE(net_addr_equal(&A, &B));
	B.ip[3] = 4;
	EXPECT_FALSE(net_addr_equal(&A, &B));
	B.ip[3] = 3;
	// The address bytes and the ports are equal again here, so the family alone has to make the
	// difference.
	B.type = NET_TYPE_IPV6;
	EXPECT_FALSE(net_addr_equal(&A, &B));
}

TEST(NetAddr, ResolveHost)
{
	// The names that must resolve are literals and localhost, so the test needs no outside name
	// server.
	NetAddr Addr;
	ASSERT_EQ(net_resolve_host("127.0.0.1:8303", &Addr, NET_TYPE_ALL), 0);
	EXPECT_EQ(ToString(Addr), "127.0.0.1:8303");
	// Asking for IPv4 keeps localhost from resolving to ::1, which would not match the expected
	// text.
	ASSERT_EQ(net_resolve_host("localhost:1234", &Addr, NET_TYPE_IPV4), 0);
	EXPECT_EQ(ToString(Addr), "127.0.0.1:1234");
	ASSERT_EQ(net_resolve_host("localhost", &Addr, NET_TYPE_IPV4), 0);
	EXPECT_EQ(ToString(Addr), "127.0.0.1");
	ASSERT_EQ(net_resolve_host("[::1]:80", &Addr, NET_TYPE_ALL), 0);
	EXPECT_EQ(ToString(Addr), "[0:0:0:0:0:0:0:1]:80");
	ASSERT_EQ(net_resolve_host("::1", &Addr, NET_TYPE_IPV6), 0); // a bare literal has no port
	EXPECT_EQ(Addr.port, 0);

	// The family restriction applies; the record is left alone on failure.
	Addr.port = 99;
	EXPECT_EQ(net_resolve_host("[::1]:80", &Addr, NET_TYPE_IPV4), -1);
	EXPECT_EQ(net_resolve_host("127.0.0.1", &Addr, NET_TYPE_IPV6), -1);
	EXPECT_EQ(net_resolve_host("[::1", &Addr, NET_TYPE_ALL), -1);
	// A host part of 256 characters is refused although the port behind it is valid.
	EXPECT_EQ(net_resolve_host((std::string(256, 'a') + ":80").c_str(), &Addr, NET_TYPE_ALL), -1);
	// The marker port shows that none of the four failed calls wrote to the record.
	EXPECT_EQ(Addr.port, 99);
}

TEST(NetSocket, UdpLoopbackRoundTrip)
{
	// Both sockets are opened with the same address and still do not clash, as each gets a port of
	// its own; the real ones are read back below.
	NetSocket A = udp_open(LoopbackAddr(1));
	NetSocket B = udp_open(LoopbackAddr(1));
	ASSERT_EQ(A.type, (unsigned)NET_TYPE_IPV4);
	ASSERT_EQ(B.type, (unsigned)NET_TYPE_IPV4);
	EXPECT_EQ(A.ipv6sock, -1);
	NetAddr AddrA, AddrB;
	ASSERT_EQ(net_socket_local_addr(A, NET_TYPE_IPV4, &AddrA), 0);
	ASSERT_EQ(net_socket_local_addr(B, NET_TYPE_IPV4, &AddrB), 0);
	EXPECT_NE(AddrA.port, 0);

	// Nothing waiting: -1 and the address untouched.
	NetAddr From = MakeAddr(NET_TYPE_IPV4, {9, 9, 9, 9}, 9);
	unsigned char aBuf[64];
	EXPECT_EQ(net_wait_readable(B, 10), 0);
	EXPECT_EQ(udp_recv(B, &From, aBuf, sizeof(aBuf)), -1);
	EXPECT_EQ(ToString(From), "9.9.9.9:9");

	EXPECT_EQ(udp_send(A, &AddrB, "hello", 5), 5);
	EXPECT_EQ(net_wait_readable(B, 1000), 1);
	EXPECT_EQ(udp_recv(B, &From, aBuf, sizeof(aBuf)), 5);
	EXPECT_EQ(std::string((char *)aBuf, 5), "hello");
	EXPECT_TRUE(net_addr_equal(&From, &AddrA));

	// An empty datagram reads as 0 bytes.
	EXPECT_EQ(udp_send(B, &AddrA, "", 0), 0);
	// An empty datagram makes the socket readable like any other, and its 0 differs from the -1 of
	// an empty queue. A receive loop that stops at 0 would leave later datagrams waiting.
	ASSERT_EQ(net_wait_readable(A, 1000), 1);
	EXPECT_EQ(udp_recv(A, &From, aBuf, sizeof(aBuf)), 0);
	EXPECT_TRUE(net_addr_equal(&From, &AddrB));

	udp_close(A);
	udp_close(B);
	// An invalid socket also reads as 0, so a result of 0 alone does not prove that a datagram
	// came.
	NetSocket None = net_invalid_socket();
	EXPECT_EQ(udp_recv(None, &From, aBuf, sizeof(aBuf)), 0);
}

// The server reads its socket once per tick; the stamp says how long each
// datagram waited, for replies that depend on when it came.
TEST(NetSocket, UdpReceiveAgeIsTheTimeInTheSocket)
{
	NetSocket A = udp_open(LoopbackAddr(1));
	NetSocket B = udp_open(LoopbackAddr(1));
	NetAddr AddrB, From;
	ASSERT_EQ(net_socket_local_addr(B, NET_TYPE_IPV4, &AddrB), 0);
	unsigned char aBuf[64];
	int64_t Age = -1;

	// without stamps the age is 0
	EXPECT_EQ(udp_send(A, &AddrB, "one", 3), 3);
	ASSERT_EQ(net_wait_readable(B, 1000), 1);
	EXPECT_EQ(udp_recv_aged(B, &From, aBuf, sizeof(aBuf), &Age), 3);
	EXPECT_EQ(Age, 0);

	// Stamps are switched on per socket, and only after the first datagram was read, so that one
	// had to report age 0.
	udp_enable_receive_stamps(B);
	// Taken before the send, while Elapsed is taken after the receive, so the time spent in the
	// socket must lie within that span.
	const int64_t Before = time_ticks();
	EXPECT_EQ(udp_send(A, &AddrB, "two", 3), 3);
	ASSERT_EQ(net_wait_readable(B, 1000), 1);
	EXPECT_EQ(udp_recv_aged(B, &From, aBuf, sizeof(aBuf), &Age), 3);
	// Ticks become nanoseconds, the unit of Age. Multiplying before dividing keeps the fractions
	// of a second; the slack allowed below is 1 ms.
	const int64_t Elapsed = (time_ticks() - Before) * 1000000000 / time_ticks_per_second();
	EXPECT_EQ(std::string((char *)aBuf, 3), "two");
	EXPECT_GT(Age, 0);
	// the wall clock the stamps use and the tick clock may differ by a slew
	EXPECT_LE(Age, Elapsed + 1000000);

	// nothing waiting: -1, age 0
	Age = -1;
	EXPECT_EQ(udp_recv_aged(B, &From, aBuf, sizeof(aBuf), &Age), -1);
	EXPECT_EQ(Age, 0);
	udp_close(A);
	udp_close(B);
}

// The server loop waits on the game socket and the console sockets at once:
// data on any of them ends the wait.
TEST(NetSocket, WaitOnSeveralSockets)
{
	NetSocket aSocks[3] = {udp_open(LoopbackAddr(1)), udp_open(LoopbackAddr(1)), udp_open(LoopbackAddr(1))};
	NetSocket Sender = udp_open(LoopbackAddr(1));
	for(const NetSocket &Sock : aSocks)
		ASSERT_EQ(Sock.type, (unsigned)NET_TYPE_IPV4);
	// A time-out of 0 only polls, and the -1 stands for no extra handle. An empty set is allowed
	// and gives 0.
	EXPECT_EQ(net_wait_readable_any(aSocks, 3, -1, 0), 0);
	EXPECT_EQ(net_wait_readable_any(aSocks, 0, -1, 0), 0);

	NetAddr Last;
	ASSERT_EQ(net_socket_local_addr(aSocks[2], NET_TYPE_IPV4, &Last), 0);
	// This byte is never read, so aSocks[2] stays readable to the end of the test and the results
	// below depend only on which sockets are in the set.
	EXPECT_EQ(udp_send(Sender, &Last, "x", 1), 1);
	// long enough never to end by time on a working machine
	EXPECT_EQ(net_wait_readable_any(aSocks, 3, -1, 10 * 1000 * 1000), 1);
	// a socket left out of the set does not count
	EXPECT_EQ(net_wait_readable_any(aSocks, 2, -1, 0), 0);

	// a readable extra handle (the loop's wake-up pipe) is no socket data
	int aPipe[2];
	ASSERT_EQ(pipe(aPipe), 0);
	ASSERT_EQ(write(aPipe[1], "w", 1), 1);
	// The pipe is readable, yet the result is 0, so a 0 does not tell the caller that the whole
	// time has passed.
	EXPECT_EQ(net_wait_readable_any(aSocks, 2, aPipe[0], 0), 0);
	EXPECT_EQ(net_wait_readable_any(aSocks, 3, aPipe[0], 0), 1);
	close(aPipe[0]);
	close(aPipe[1]);

	for(NetSocket &Sock : aSocks)
		udp_close(Sock);
	udp_close(Sender);
}

TEST(NetSocket, UdpFamiliesAndFailures)
{
	// Records the log from here on, because the failures below are checked by their messages as
	// well as by their results.
	CLogRecorder Log;
	// Both families on the any-address: at least IPv4 opens; IPv6 only where
	// the host has it.
	NetAddr Any = MakeAddr(NET_TYPE_ALL, {}, 0);
	NetSocket Both = udp_open(Any);
	EXPECT_TRUE(Both.type & NET_TYPE_IPV4);
	// The type holds a bit for each family that really opened, so the IPv6 bit and a valid IPv6
	// handle must come together or not at all.
	EXPECT_EQ((Both.type & NET_TYPE_IPV6) != 0, Both.ipv6sock >= 0);
	udp_close(Both);

	NetSocket V4 = udp_open(LoopbackAddr(1));
	NetAddr V4Addr;
	ASSERT_EQ(net_socket_local_addr(V4, NET_TYPE_IPV4, &V4Addr), 0);
	NetAddr V6Target = MakeAddr(NET_TYPE_IPV6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1);
	// A socket without an IPv6 handle reports the wrong family with -1 and a log line, so the
	// datagram is not lost silently.
	EXPECT_EQ(udp_send(V4, &V6Target, "x", 1), -1);
	EXPECT_TRUE(Log.Contains("[net]: can't sent ipv6 traffic to this socket"));

	// The port is taken: the bind fails, is logged, and nothing opens.
	NetSocket Clash = udp_open(V4Addr);
	EXPECT_EQ(Clash.type, 0u);
	EXPECT_EQ(Clash.ipv4sock, -1);
	// V4 has to stay open until here, as it holds the port. The numbers in the text are those of
	// Linux: domain 2 is AF_INET, type 2 is SOCK_DGRAM and 98 is EADDRINUSE.
	EXPECT_TRUE(Log.Contains("[net]: failed to bind socket with domain 2 and type 2 (98 "));
	udp_close(V4);
}

TEST(NetSocket, UdpIPv6Loopback)
{
	if(!HasIPv6Loopback())
		GTEST_SKIP() << "no IPv6 loopback on this host";
	NetAddr Loop6 = MakeAddr(NET_TYPE_IPV6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0);
	NetSocket A = udp_open(Loop6);
	NetSocket B = udp_open(Loop6);
	NetAddr AddrB;
	ASSERT_EQ(net_socket_local_addr(B, NET_TYPE_IPV6, &AddrB), 0);
	EXPECT_EQ(udp_send(A, &AddrB, "six", 3), 3);
	unsigned char aBuf[16];
	NetAddr From;
	ASSERT_EQ(net_wait_readable(B, 1000), 1);
	EXPECT_EQ(udp_recv(B, &From, aBuf, sizeof(aBuf)), 3);
	EXPECT_EQ(From.type, (unsigned)NET_TYPE_IPV6);
	udp_close(A);
	udp_close(B);
}

TEST(NetSocket, TcpLoopback)
{
	NetSocket Listener = tcp_open(LoopbackAddr(1));
	ASSERT_EQ(Listener.type, (unsigned)NET_TYPE_IPV4);
	ASSERT_EQ(tcp_listen(Listener, 4), 0);
	// Without this the first accept, made before any client connects, would wait forever.
	ASSERT_EQ(net_set_nonblocking(Listener), 0);
	NetAddr ListenAddr;
	ASSERT_EQ(net_socket_local_addr(Listener, NET_TYPE_IPV4, &ListenAddr), 0);

	NetSocket Accepted;
	NetAddr Peer;
	EXPECT_EQ(tcp_accept(Listener, &Accepted, &Peer), -1);
	// Tells an empty queue apart from a real failure, as both give -1.
	EXPECT_TRUE(net_would_block());

	NetSocket Client = tcp_open(LoopbackAddr(1));
	// The system completes the connection into the listen queue, so this blocking call returns
	// before anyone accepts and one thread can play both sides.
	ASSERT_EQ(tcp_connect(Client, &ListenAddr), 0);
	NetAddr ClientAddr;
	ASSERT_EQ(net_socket_local_addr(Client, NET_TYPE_IPV4, &ClientAddr), 0);
	ASSERT_EQ(net_wait_readable(Listener, 1000), 1);
	int Handle = tcp_accept(Listener, &Accepted, &Peer);
	ASSERT_GE(Handle, 0);
	EXPECT_EQ(Accepted.type, (unsigned)NET_TYPE_IPV4);
	EXPECT_EQ(Accepted.ipv4sock, Handle);
	EXPECT_EQ(Accepted.ipv6sock, -1);
	EXPECT_TRUE(net_addr_equal(&Peer, &ClientAddr));

	EXPECT_EQ(tcp_send(Client, "line\r\n", 6), 6);
	char aBuf[32];
	EXPECT_EQ(tcp_recv(Accepted, aBuf, sizeof(aBuf)), 6);
	EXPECT_EQ(std::string(aBuf, 6), "line\r\n");

	// Set on the accepted socket itself, since on Linux accept does not pass on the listener's
	// non-blocking mode.
	ASSERT_EQ(net_set_nonblocking(Accepted), 0);
	EXPECT_EQ(tcp_recv(Accepted, aBuf, sizeof(aBuf)), -1);
	EXPECT_TRUE(net_would_block());

	// A closed peer reads as 0, and sending to it must not kill the process.
	tcp_close(Client);
	// Blocking again, so the read waits for the peer's close to arrive; otherwise it could return
	// -1 too early.
	ASSERT_EQ(net_set_blocking(Accepted), 0);
	EXPECT_EQ(tcp_recv(Accepted, aBuf, sizeof(aBuf)), 0);
	// The first send to a closed peer may still succeed and bring back a reset. Later ones meet
	// the broken connection, where a plain write raises SIGPIPE and ends the process. The results
	// do not matter, only that the test goes on.
	for(int i = 0; i < 3; i++)
		tcp_send(Accepted, "x", 1);
	tcp_close(Accepted);
	tcp_close(Listener);

	NetAddr NoFamily = MakeAddr(0, {}, 1);
	EXPECT_EQ(tcp_connect(Listener, &NoFamily), -1);
}

} // namespace

// Network addresses and the thin socket layer under the game transport, the
// console transport and the master-server registration. One logical socket
// bundles an IPv4 and an IPv6 operating-system socket so that one port serves
// both families.
#ifndef BASE_NET_H
#define BASE_NET_H

#include <cstdint>

enum
{
	NET_TYPE_INVALID = 0,
	NET_TYPE_IPV4 = 1,
	NET_TYPE_IPV6 = 2,
	NET_TYPE_LINK_BROADCAST = 4,
	NET_TYPE_ALL = NET_TYPE_IPV4 | NET_TYPE_IPV6,
};

enum
{
	NET_ADDR_IP_SIZE = 16, // room for an IPv6 address; IPv4 uses the first four bytes
	NET_ADDR_STRING_SIZE = 64, // "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535" and its zero fit
	NET_HOST_MAX_LENGTH = 255, // host part accepted by net_resolve_host
};

// A plain record, copied and compared as a whole; always zero-filled before it
// is set (net_addr_zero), so equal endpoints compare equal.
struct NetAddr
{
	unsigned type; // NET_TYPE_* flags; an address read from the network has exactly one family
	unsigned char ip[NET_ADDR_IP_SIZE]; // network order
	unsigned short port; // host order
};

// Each handle is -1 when that family is absent; type 0 is the invalid socket.
struct NetSocket
{
	unsigned type;
	int ipv4sock;
	int ipv6sock;
};

// Stops the process when the platform socket library cannot start.
void net_startup();

void net_addr_zero(NetAddr *pAddr);
bool net_addr_equal(const NetAddr *pA, const NetAddr *pB);
// The host of an endpoint: the address with port 0 (limits and bans count hosts).
NetAddr net_addr_host(const NetAddr *pAddr);
// A hash of the host (type and address bytes; the port does not count), for
// tables keyed by host.
uint32_t net_addr_host_hash(const NetAddr *pAddr);
// IPv4 "a.b.c.d[:port]", IPv6 "[x:x:x:x:x:x:x:x][:port]" (no zero compression),
// otherwise "unknown type %d". The port is left out when it is 0.
void net_addr_to_string(const NetAddr *pAddr, char *pBuffer, int BufferSize);
// 0 on success, -1 on failure; the record is zeroed first.
int net_addr_parse(NetAddr *pAddr, const char *pText);
// Platform resolver, restricted to one family when Types is exactly one of
// NET_TYPE_IPV4 / NET_TYPE_IPV6. 0 on success, -1 on failure.
int net_resolve_host(const char *pHostText, NetAddr *pAddr, int Types);

NetSocket net_invalid_socket();
// The locally bound address of the socket's handle of one family (port
// included), e.g. to learn the port the system chose for port 0. 0 on success.
int net_socket_local_addr(NetSocket Sock, unsigned Family, NetAddr *pAddr);

NetSocket udp_open(NetAddr BindAddr);
int udp_send(NetSocket Sock, const NetAddr *pAddr, const void *pData, int Size);
// Byte count (0 for an empty datagram or without handles), -1 when nothing
// could be read; the address is only written when a datagram was read.
int udp_recv(NetSocket Sock, NetAddr *pAddr, void *pBuffer, int MaxSize);
// Has the system note when each datagram arrives, for udp_recv_aged.
void udp_enable_receive_stamps(NetSocket Sock);
// udp_recv that also tells how long the datagram waited in the socket, in
// nanoseconds (0 when the socket keeps no receive stamps).
int udp_recv_aged(NetSocket Sock, NetAddr *pAddr, void *pBuffer, int MaxSize, int64_t *pAgeNs);
// One datagram of a batch read: where it came from, its size and when the
// system noted its arrival (wall clock, nanoseconds; 0 without receive stamps).
struct NetRecvInfo
{
	NetAddr addr;
	int size;
	int64_t stamp_ns;
};
enum
{
	NET_RECV_BATCH_MAX = 32, // datagrams one udp_recv_batch call reads at most
};
// Reads up to Max (at most NET_RECV_BATCH_MAX) waiting datagrams with one
// system call per handle; datagram i lands at pBuffers + i * BufferSize.
// The count read (0 when none was waiting or without handles).
int udp_recv_batch(NetSocket Sock, unsigned char *pBuffers, int BufferSize, NetRecvInfo *pInfos, int Max);
// How long ago a stamp of udp_recv_batch was, in nanoseconds (0 for a missing
// stamp or one in the future after the wall clock was set back).
int64_t udp_stamp_age(int64_t StampNs);
void udp_close(NetSocket Sock);

// 1 when either handle became readable within the time, else 0.
int net_wait_readable(NetSocket Sock, int Milliseconds);
// The same over several sockets (at most NET_WAIT_MAX_SOCKETS) and the
// ExtraFd (-1 for none), waiting at most Microseconds (0 only looks).
enum
{
	NET_WAIT_MAX_SOCKETS = 16,
};
int net_wait_readable_any(const NetSocket *pSockets, int NumSockets, int ExtraFd, int64_t Microseconds);

NetSocket tcp_open(NetAddr BindAddr);
int tcp_listen(NetSocket Sock, int Backlog);
int tcp_accept(NetSocket Sock, NetSocket *pNewSock, NetAddr *pAddr);
int tcp_connect(NetSocket Sock, const NetAddr *pAddr);
int tcp_send(NetSocket Sock, const void *pData, int Size);
int tcp_recv(NetSocket Sock, void *pBuffer, int BufferSize);
void tcp_close(NetSocket Sock);

int net_set_nonblocking(NetSocket Sock);
int net_set_blocking(NetSocket Sock);
int net_last_error();
bool net_would_block();

#endif

/*
 * Wraps POSIX sockets for IPv4 and IPv6: it converts addresses between text, the NetAddr record
 * and the platform's sockaddr types, resolves host names, and opens, reads, writes and waits on
 * UDP and TCP sockets. A NetSocket is passed by value and carries one handle per family, -1 where
 * there is none, so most calls walk both handles. Opening runs through open_socket_pair and
 * create_bound_socket; received and local addresses come back through sockaddr_to_netaddr. Ports
 * are in host byte order in a NetAddr and swapped only in the conversions. Nothing is shared
 * between calls except errno, so net_last_error and net_would_block must be asked right after the
 * call that failed.
 */
#include "net.h"

#include "system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <ctime>
#include <unistd.h>

void net_startup()
{
	// POSIX sockets need no library start-up. A peer closing a TCP connection
	// must not kill the process: every TCP send passes MSG_NOSIGNAL.
}

void net_addr_zero(NetAddr *pAddr) { mem_zero(pAddr, sizeof(*pAddr)); }

bool net_addr_equal(const NetAddr *pA, const NetAddr *pB)
{
	// Field by field, so padding bytes of a record that was not zero-filled
	// cannot make equal endpoints differ.
	return pA->type == pB->type && pA->port == pB->port && mem_compare(pA->ip, pB->ip, sizeof(pA->ip)) == 0;
}

// With the port set to 0, two endpoints of one host compare equal under net_addr_equal.
NetAddr net_addr_host(const NetAddr *pAddr)
{
	NetAddr Host = *pAddr;
	Host.port = 0;
	return Host;
}

// The port is left out, so endpoints of one host hash alike whatever their port. All bytes of ip
// are mixed in, even for IPv4, so the bytes an IPv4 address doesn't use must be zero for equal
// hosts to match; the parsing and conversion functions here zero the record first.
uint32_t net_addr_host_hash(const NetAddr *pAddr)
{
	// FNV-1a over the type and the address bytes
	uint32_t Hash = 2166136261u;
	Hash = (Hash ^ (uint32_t)pAddr->type) * 16777619u;
	for(unsigned char Byte : pAddr->ip)
		Hash = (Hash ^ Byte) * 16777619u;
	return Hash;
}

// Port 0 means "no port" and is not printed. IPv6 is written as eight full groups in brackets,
// never shortened with "::", and net_addr_parse can read it back: ::1 with port 8303 gives
// "[0:0:0:0:0:0:0:1]:8303". The type is compared as a whole, so a record with several type bits
// set ends in the "unknown type" branch.
void net_addr_to_string(const NetAddr *pAddr, char *pBuffer, int BufferSize)
{
	const unsigned char *pIp = pAddr->ip;
	if(pAddr->type == NET_TYPE_IPV4)
	{
		if(pAddr->port != 0)
			string_format(pBuffer, BufferSize, "%d.%d.%d.%d:%d", pIp[0], pIp[1], pIp[2], pIp[3], pAddr->port);
		else
			string_format(pBuffer, BufferSize, "%d.%d.%d.%d", pIp[0], pIp[1], pIp[2], pIp[3]);
	}
	else if(pAddr->type == NET_TYPE_IPV6)
	{
		int aGroups[8];
		// Address bytes are in network order, high byte first: 0x20, 0x01 becomes group 0x2001.
		for(int i = 0; i < 8; i++)
			aGroups[i] = (pIp[i * 2] << 8) | pIp[i * 2 + 1];
		if(pAddr->port != 0)
			string_format(pBuffer, BufferSize, "[%x:%x:%x:%x:%x:%x:%x:%x]:%d", aGroups[0], aGroups[1], aGroups[2], aGroups[3],
				aGroups[4], aGroups[5], aGroups[6], aGroups[7], pAddr->port);
		else
			string_format(pBuffer, BufferSize, "[%x:%x:%x:%x:%x:%x:%x:%x]", aGroups[0], aGroups[1], aGroups[2], aGroups[3],
				aGroups[4], aGroups[5], aGroups[6], aGroups[7]);
	}
	else
		string_format(pBuffer, BufferSize, "unknown type %d", pAddr->type);
}

// Reads an unsigned decimal number of at least one digit that is at most Max.
// Stops at the first non-digit; refuses an empty number and an overflow.
static bool parse_bounded_uint(const char **ppText, int Max, int *pValue)
{
	// A local cursor is advanced, so on refusal the caller's position and value stay as they were.
	const char *p = *ppText;
	if(*p < '0' || *p > '9')
		return false;
	int Value = 0;
	while(*p >= '0' && *p <= '9')
	{
		// Checking after each digit keeps Value at or below Max before the next multiplication.
		// With Max 65535 the largest intermediate is 65535 * 10 + 9 = 655359, far from overflowing
		// an int however long the digit string is.
		Value = Value * 10 + (*p - '0');
		if(Value > Max)
			return false;
		p++;
	}
	*ppText = p;
	*pValue = Value;
	return true;
}

static bool parse_port(const char **ppText, unsigned short *pPort)
{
	int Port;
	if(!parse_bounded_uint(ppText, 0xffff, &Port))
		return false;
	*pPort = (unsigned short)Port;
	return true;
}

int net_addr_parse(NetAddr *pAddr, const char *pText)
{
	enum
	{
		MAX_IPV6_TEXT = 127, // longest literal handed to the platform parser
	};
	net_addr_zero(pAddr);
	const char *p = pText;
	if(*p == '[')
	{
		p++;
		char aLiteral[MAX_IPV6_TEXT + 1];
		int Len = 0;
		while(p[Len] && p[Len] != ']')
		{
			// Tested before the write, so at most 127 characters are stored and the terminator
			// still fits.
			if(Len >= MAX_IPV6_TEXT)
				return -1;
			aLiteral[Len] = p[Len];
			Len++;
		}
		// The loop also stops at the end of the text, which means the bracket was never closed.
		if(p[Len] != ']')
			return -1;
		aLiteral[Len] = 0;
		in6_addr Addr6;
		if(inet_pton(AF_INET6, aLiteral, &Addr6) != 1)
			return -1;
		pAddr->type = NET_TYPE_IPV6;
		mem_copy(pAddr->ip, &Addr6, 16);
		p += Len + 1;
		if(*p == ':')
		{
			p++;
			if(!parse_port(&p, &pAddr->port))
			{
				// Type and address are already stored here, so they are wiped again to keep a
				// failed parse all zero.
				net_addr_zero(pAddr);
				return -1;
			}
		}
		return 0;
	}

	// The IPv4 parts are collected in locals and stored only when everything has been read, so the
	// early returns below need no clean-up.
	unsigned char aIp[4];
	for(int i = 0; i < 4; i++)
	{
		int Value;
		if(!parse_bounded_uint(&p, 255, &Value))
			return -1;
		aIp[i] = (unsigned char)Value;
		// A dot must follow the first three numbers but not the fourth; "1.2.3" is refused after
		// the 3.
		if(i < 3)
		{
			if(*p != '.')
				return -1;
			p++;
		}
	}
	unsigned short Port = 0;
	if(*p == ':')
	{
		p++;
		if(!parse_port(&p, &Port))
			return -1;
	}
	pAddr->type = NET_TYPE_IPV4;
	mem_copy(pAddr->ip, aIp, 4);
	pAddr->port = Port;
	return 0;
}

// ---- conversions between the record and the platform's socket addresses -------

static void netaddr_to_sockaddr_in(const NetAddr *pSrc, sockaddr_in *pDest)
{
	mem_zero(pDest, sizeof(*pDest));
	// The whole type must match, so callers holding a mask of families or a broadcast bit first
	// reduce a copy to the single family. On a mismatch the result stays zeroed, without a family.
	if(pSrc->type != NET_TYPE_IPV4)
	{
		log_msg("system", "couldn't convert NETADDR of type %d to ipv4", pSrc->type);
		return;
	}
	pDest->sin_family = AF_INET;
	pDest->sin_port = htons(pSrc->port);
	// The address bytes are already in network order and are copied unswapped, unlike the port.
	mem_copy(&pDest->sin_addr.s_addr, pSrc->ip, 4);
}

static void netaddr_to_sockaddr_in6(const NetAddr *pSrc, sockaddr_in6 *pDest)
{
	mem_zero(pDest, sizeof(*pDest));
	if(pSrc->type != NET_TYPE_IPV6)
	{
		log_msg("system", "couldn't not convert NETADDR of type %d to ipv6", pSrc->type);
		return;
	}
	// Flow information and scope id stay zero from the clearing above.
	pDest->sin6_family = AF_INET6;
	pDest->sin6_port = htons(pSrc->port);
	mem_copy(&pDest->sin6_addr.s6_addr, pSrc->ip, 16);
}

// An unsupported family leaves the record zeroed; net_resolve_host and net_socket_local_addr
// detect that by comparing the type with NET_TYPE_INVALID.
static void sockaddr_to_netaddr(const sockaddr *pSrc, NetAddr *pDest)
{
	net_addr_zero(pDest);
	if(pSrc->sa_family == AF_INET)
	{
		const sockaddr_in *pIn = reinterpret_cast<const sockaddr_in *>(pSrc);
		pDest->type = NET_TYPE_IPV4;
		pDest->port = ntohs(pIn->sin_port);
		mem_copy(pDest->ip, &pIn->sin_addr.s_addr, 4);
	}
	else if(pSrc->sa_family == AF_INET6)
	{
		const sockaddr_in6 *pIn6 = reinterpret_cast<const sockaddr_in6 *>(pSrc);
		pDest->type = NET_TYPE_IPV6;
		pDest->port = ntohs(pIn6->sin6_port);
		mem_copy(pDest->ip, &pIn6->sin6_addr.s6_addr, 16);
	}
	else
		log_msg("system", "couldn't convert sockaddr of family %d", pSrc->sa_family);
}

// May block while the system resolver looks up the name. The first result is taken, and pAddr is
// written only on success. Types narrows the lookup when it is exactly one family; any other
// value, such as both families together, accepts either.
int net_resolve_host(const char *pHostText, NetAddr *pAddr, int Types)
{
	char aHost[NET_HOST_MAX_LENGTH + 1];
	const char *pPort = nullptr;
	const char *pHostStart = pHostText;
	int HostLen;
	if(pHostText[0] == '[')
	{
		// "[literal]" with an optional ":port"
		const char *pClose = strchr(pHostText, ']');
		if(!pClose)
			return -1;
		pHostStart = pHostText + 1;
		HostLen = (int)(pClose - pHostStart);
		if(pClose[1] == ':')
			pPort = pClose + 2;
	}
	else
	{
		// "name:port"; text with more than one ':' is a bare IPv6 literal
		// without a port.
		const char *pColon = strchr(pHostText, ':');
		// "host:8303" splits into "host" and "8303"; "::1" has a second colon, so the whole text
		// is the host and the port becomes 0.
		if(pColon && !strchr(pColon + 1, ':'))
		{
			HostLen = (int)(pColon - pHostText);
			pPort = pColon + 1;
		}
		else
			HostLen = string_length(pHostText);
	}
	if(HostLen > NET_HOST_MAX_LENGTH)
		return -1;
	mem_copy(aHost, pHostStart, HostLen);
	aHost[HostLen] = 0;

	addrinfo Hints;
	mem_zero(&Hints, sizeof(Hints));
	Hints.ai_family = AF_UNSPEC;
	if(Types == NET_TYPE_IPV4)
		Hints.ai_family = AF_INET;
	else if(Types == NET_TYPE_IPV6)
		Hints.ai_family = AF_INET6;

	addrinfo *pResult = nullptr;
	if(getaddrinfo(aHost, nullptr, &Hints, &pResult) != 0 || !pResult)
		return -1;
	NetAddr Addr;
	// The address must be copied out before freeaddrinfo releases the list. No service name was
	// passed to getaddrinfo, so the port is filled in separately below.
	sockaddr_to_netaddr(pResult->ai_addr, &Addr);
	freeaddrinfo(pResult);
	if(Addr.type == NET_TYPE_INVALID)
		return -1;
	Addr.port = pPort ? (unsigned short)atol(pPort) : 0;
	*pAddr = Addr;
	return 0;
}

// ---- sockets ------------------------------------------------------------------

NetSocket net_invalid_socket()
{
	NetSocket Sock;
	Sock.type = NET_TYPE_INVALID;
	// 0 is a valid descriptor, so absence is marked by -1 and the checks in this code test the
	// sign.
	Sock.ipv4sock = -1;
	Sock.ipv6sock = -1;
	return Sock;
}

// Tells the caller which port the system chose after binding to port 0. Family must be a single
// family; a combination gives -1, as does a family this socket has not opened.
int net_socket_local_addr(NetSocket Sock, unsigned Family, NetAddr *pAddr)
{
	int Handle = Family == NET_TYPE_IPV4 ? Sock.ipv4sock : Family == NET_TYPE_IPV6 ? Sock.ipv6sock : -1;
	if(Handle < 0)
		return -1;
	sockaddr_storage Storage;
	socklen_t Len = sizeof(Storage);
	if(getsockname(Handle, reinterpret_cast<sockaddr *>(&Storage), &Len) != 0)
		return -1;
	sockaddr_to_netaddr(reinterpret_cast<sockaddr *>(&Storage), pAddr);
	return pAddr->type == NET_TYPE_INVALID ? -1 : 0;
}

static int set_nonblocking(int Handle, bool NonBlocking)
{
	// The current flags are read first so that only the non-blocking bit changes.
	int Flags = fcntl(Handle, F_GETFL, 0);
	if(Flags < 0)
		return -1;
	Flags = NonBlocking ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK);
	return fcntl(Handle, F_SETFL, Flags);
}

// Creates and binds one handle of one family; -1 (with the log line) on failure.
static int create_bound_socket(int Domain, int Type, const sockaddr *pAddr, socklen_t AddrLen)
{
	int Handle = socket(Domain, Type, 0);
	if(Handle < 0)
	{
		// Saved before logging, which may itself change errno.
		int Error = errno;
		log_msg("net", "failed to create socket with domain %d and type %d (%d '%s')", Domain, Type, Error, strerror(Error));
		return -1;
	}
	if(Type == SOCK_STREAM)
	{
		// A listening port whose closed connections linger in TIME_WAIT must
		// be usable again at once (a restart); two listeners still conflict.
		int Reuse = 1;
		// Has to be set before bind, as does the IPv6 option below, to affect the binding.
		setsockopt(Handle, SOL_SOCKET, SO_REUSEADDR, &Reuse, sizeof(Reuse));
	}
	if(Domain == AF_INET6)
	{
		// The IPv4 handle serves IPv4; mapped addresses would make one peer
		// appear under two address types.
		int IPv6Only = 1;
		setsockopt(Handle, IPPROTO_IPV6, IPV6_V6ONLY, &IPv6Only, sizeof(IPv6Only));
	}
	if(bind(Handle, pAddr, AddrLen) != 0)
	{
		int Error = errno;
		log_msg("net", "failed to bind socket with domain %d and type %d (%d '%s')", Domain, Type, Error, strerror(Error));
		close(Handle);
		return -1;
	}
	return Handle;
}

// The type of BindAddr is a mask, and each requested family gets its own handle. One family
// failing does not undo the other: the type of the result shows which ones opened, and is
// NET_TYPE_INVALID if none did. Both families read the same ip bytes, IPv4 the first 4 and IPv6
// all 16, so one call for both suits the all-zero wildcard address. With port 0 the system picks a
// port for each handle separately.
static NetSocket open_socket_pair(NetAddr BindAddr, int Type)
{
	NetSocket Sock = net_invalid_socket();
	if(BindAddr.type & NET_TYPE_IPV4)
	{
		NetAddr Addr = BindAddr;
		Addr.type = NET_TYPE_IPV4;
		sockaddr_in In;
		netaddr_to_sockaddr_in(&Addr, &In);
		int Handle = create_bound_socket(AF_INET, Type, reinterpret_cast<sockaddr *>(&In), sizeof(In));
		if(Handle >= 0)
		{
			Sock.type |= NET_TYPE_IPV4;
			Sock.ipv4sock = Handle;
		}
	}
	if(BindAddr.type & NET_TYPE_IPV6)
	{
		NetAddr Addr = BindAddr;
		Addr.type = NET_TYPE_IPV6;
		sockaddr_in6 In6;
		netaddr_to_sockaddr_in6(&Addr, &In6);
		int Handle = create_bound_socket(AF_INET6, Type, reinterpret_cast<sockaddr *>(&In6), sizeof(In6));
		if(Handle >= 0)
		{
			Sock.type |= NET_TYPE_IPV6;
			Sock.ipv6sock = Handle;
		}
	}
	return Sock;
}

NetSocket udp_open(NetAddr BindAddr)
{
	NetSocket Sock = open_socket_pair(BindAddr, SOCK_DGRAM);
	int Broadcast = 1;
	for(int Handle : {Sock.ipv4sock, Sock.ipv6sock})
	{
		if(Handle < 0)
			continue;
		// Non-blocking mode lets udp_recv find the IPv4 handle empty and go on to the IPv6 one
		// instead of waiting.
		set_nonblocking(Handle, true);
		setsockopt(Handle, SOL_SOCKET, SO_BROADCAST, &Broadcast, sizeof(Broadcast));
	}
	return Sock;
}

// A destination may name both families, and then one datagram goes out on each. The return value
// is that of the last send attempted, IPv6 after IPv4, or -1 if none was. For a link broadcast
// only the port of pAddr is used and its ip bytes are replaced.
int udp_send(NetSocket Sock, const NetAddr *pAddr, const void *pData, int Size)
{
	int Result = -1;
	if(pAddr->type & NET_TYPE_IPV4)
	{
		if(Sock.ipv4sock >= 0)
		{
			NetAddr Addr = *pAddr;
			Addr.type = NET_TYPE_IPV4;
			if(pAddr->type & NET_TYPE_LINK_BROADCAST)
			{
				// 255.255.255.255, the limited broadcast address
				mem_zero(Addr.ip, sizeof(Addr.ip));
				for(int i = 0; i < 4; i++)
					Addr.ip[i] = 255;
			}
			sockaddr_in In;
			netaddr_to_sockaddr_in(&Addr, &In);
			Result = (int)sendto(Sock.ipv4sock, pData, Size, 0, reinterpret_cast<sockaddr *>(&In), sizeof(In));
		}
		else
			log_msg("net", "can't sent ipv4 traffic to this socket");
	}
	if(pAddr->type & NET_TYPE_IPV6)
	{
		if(Sock.ipv6sock >= 0)
		{
			NetAddr Addr = *pAddr;
			Addr.type = NET_TYPE_IPV6;
			if(pAddr->type & NET_TYPE_LINK_BROADCAST)
			{
				// ff02::1, all nodes on the link
				mem_zero(Addr.ip, sizeof(Addr.ip));
				Addr.ip[0] = 0xff;
				Addr.ip[1] = 0x02;
				Addr.ip[15] = 1;
			}
			sockaddr_in6 In6;
			netaddr_to_sockaddr_in6(&Addr, &In6);
			Result = (int)sendto(Sock.ipv6sock, pData, Size, 0, reinterpret_cast<sockaddr *>(&In6), sizeof(In6));
		}
		else
			log_msg("net", "can't sent ipv6 traffic to this socket");
	}
	return Result;
}

// Returns the datagram's size, -1 when no handle yields one, and 0 when the socket has no handles;
// an empty datagram also gives 0. IPv6 is looked at only when IPv4 has nothing.
int udp_recv(NetSocket Sock, NetAddr *pAddr, void *pBuffer, int MaxSize)
{
	if(Sock.ipv4sock < 0 && Sock.ipv6sock < 0)
		return 0;
	for(int Handle : {Sock.ipv4sock, Sock.ipv6sock})
	{
		if(Handle < 0)
			continue;
		sockaddr_storage From;
		socklen_t FromLen = sizeof(From);
		// A datagram longer than MaxSize is cut to fit and its remainder is lost.
		ssize_t Bytes = recvfrom(Handle, pBuffer, MaxSize, 0, reinterpret_cast<sockaddr *>(&From), &FromLen);
		if(Bytes >= 0)
		{
			sockaddr_to_netaddr(reinterpret_cast<sockaddr *>(&From), pAddr);
			return (int)Bytes;
		}
	}
	return -1;
}

// Asks the kernel to attach its arrival time to each datagram, which udp_recv_batch reads from the
// control data. Without this call stamps stay 0, and udp_stamp_age reports an age of 0 for them.
void udp_enable_receive_stamps(NetSocket Sock)
{
	int On = 1;
	for(int Handle : {Sock.ipv4sock, Sock.ipv6sock})
		if(Handle >= 0)
			setsockopt(Handle, SOL_SOCKET, SO_TIMESTAMPNS, &On, sizeof(On));
}

int udp_recv_aged(NetSocket Sock, NetAddr *pAddr, void *pBuffer, int MaxSize, int64_t *pAgeNs)
{
	*pAgeNs = 0;
	if(Sock.ipv4sock < 0 && Sock.ipv6sock < 0)
		return 0;
	// a batch of one: the stamp is read in one place
	NetRecvInfo Info;
	if(udp_recv_batch(Sock, static_cast<unsigned char *>(pBuffer), MaxSize, &Info, 1) != 1)
		return -1;
	*pAddr = Info.addr;
	*pAgeNs = udp_stamp_age(Info.stamp_ns);
	return Info.size;
}

// Fills up to Max entries and returns their number. Datagram n lies at pBuffers + n * BufferSize,
// so the caller must provide Max * BufferSize bytes, or NET_RECV_BATCH_MAX slots if Max is larger.
// A busy IPv4 handle can fill the whole batch and leave IPv6 for a later call.
int udp_recv_batch(NetSocket Sock, unsigned char *pBuffers, int BufferSize, NetRecvInfo *pInfos, int Max)
{
	if(Max > NET_RECV_BATCH_MAX)
		Max = NET_RECV_BATCH_MAX;
	mmsghdr aMsgs[NET_RECV_BATCH_MAX];
	iovec aIov[NET_RECV_BATCH_MAX];
	sockaddr_storage aFrom[NET_RECV_BATCH_MAX];
	alignas(cmsghdr) char aControl[NET_RECV_BATCH_MAX][CMSG_SPACE(sizeof(timespec))];
	int Count = 0;
	for(int Handle : {Sock.ipv4sock, Sock.ipv6sock})
	{
		if(Handle < 0 || Count >= Max)
			continue;
		// The second handle continues where the first stopped: after 3 IPv4 datagrams with
		// 1400-byte slots, the first IPv6 one lands at offset 4200.
		const int Want = Max - Count;
		for(int i = 0; i < Want; i++)
		{
			aIov[i].iov_base = pBuffers + (size_t)(Count + i) * (size_t)BufferSize;
			aIov[i].iov_len = (size_t)BufferSize;
			// Set up anew for each handle, because recvmmsg overwrites the name and control
			// lengths and the flags with what it received.
			msghdr &Msg = aMsgs[i].msg_hdr;
			Msg.msg_name = &aFrom[i];
			Msg.msg_namelen = sizeof(aFrom[i]);
			Msg.msg_iov = &aIov[i];
			Msg.msg_iovlen = 1;
			Msg.msg_control = aControl[i];
			Msg.msg_controllen = sizeof(aControl[i]);
			Msg.msg_flags = 0;
			aMsgs[i].msg_len = 0;
		}
		// MSG_DONTWAIT returns at once even on a blocking handle. An error gives -1, so the loop
		// below does not run and Count stays unchanged.
		const int Got = recvmmsg(Handle, aMsgs, (unsigned)Want, MSG_DONTWAIT, nullptr);
		for(int i = 0; i < Got; i++)
		{
			NetRecvInfo &Info = pInfos[Count + i];
			sockaddr_to_netaddr(reinterpret_cast<sockaddr *>(&aFrom[i]), &Info.addr);
			Info.size = (int)aMsgs[i].msg_len;
			Info.stamp_ns = 0;
			msghdr &Msg = aMsgs[i].msg_hdr;
			for(cmsghdr *pCmsg = CMSG_FIRSTHDR(&Msg); pCmsg; pCmsg = CMSG_NXTHDR(&Msg, pCmsg))
			{
				if(pCmsg->cmsg_level != SOL_SOCKET || pCmsg->cmsg_type != SCM_TIMESTAMPNS)
					continue;
				timespec Stamp;
				// Copied out because CMSG_DATA does not promise alignment suitable for a timespec.
				mem_copy(&Stamp, CMSG_DATA(pCmsg), sizeof(Stamp));
				Info.stamp_ns = (int64_t)Stamp.tv_sec * 1000000000 + Stamp.tv_nsec;
				break;
			}
		}
		if(Got > 0)
			Count += Got;
	}
	return Count;
}

// Turns a kernel stamp into nanoseconds elapsed, with 0 standing for "no stamp". The kernel stamps
// with the wall clock, so the current time must come from CLOCK_REALTIME too; a monotonic clock
// has a different origin.
int64_t udp_stamp_age(int64_t StampNs)
{
	if(StampNs == 0)
		return 0;
	timespec Now;
	clock_gettime(CLOCK_REALTIME, &Now);
	const int64_t Age = (int64_t)Now.tv_sec * 1000000000 + Now.tv_nsec - StampNs;
	// the wall clock may be set back meanwhile: such an age means nothing
	return Age > 0 ? Age : 0;
}

// The caller's copy keeps the old handle numbers and must not be used or closed again, since the
// system may give the same numbers to new descriptors.
static void close_handles(NetSocket Sock)
{
	if(Sock.ipv4sock >= 0)
		close(Sock.ipv4sock);
	if(Sock.ipv6sock >= 0)
		close(Sock.ipv6sock);
}

void udp_close(NetSocket Sock) { close_handles(Sock); }

int net_wait_readable(NetSocket Sock, int Milliseconds)
{
	// poll instead of select: no limit on the handle values, and a wait of a
	// second or more is valid as it is.
	pollfd aFds[2];
	int NumFds = 0;
	for(int Handle : {Sock.ipv4sock, Sock.ipv6sock})
	{
		if(Handle < 0)
			continue;
		aFds[NumFds].fd = Handle;
		aFds[NumFds].events = POLLIN;
		aFds[NumFds].revents = 0;
		NumFds++;
	}
	if(NumFds == 0)
	{
		// With nothing to poll the time is still spent, so a loop paced by this wait does not
		// spin.
		if(Milliseconds > 0)
			thread_sleep(Milliseconds);
		return 0;
	}
	// A negative timeout would make poll wait forever, so it is treated as no wait. Errors and
	// interruption by a signal are reported as not readable.
	int Result = poll(aFds, NumFds, Milliseconds < 0 ? 0 : Milliseconds);
	if(Result <= 0)
		return 0;
	for(int i = 0; i < NumFds; i++)
		if(aFds[i].revents & POLLIN)
			return 1;
	return 0;
}

// Waits on many sockets at once. ExtraFd, if not negative, can also end the wait but is not
// counted: when it alone is readable the result is 0, the same as a timeout, and the caller has to
// check it itself.
int net_wait_readable_any(const NetSocket *pSockets, int NumSockets, int ExtraFd, int64_t Microseconds)
{
	sys_assert(NumSockets >= 0 && NumSockets <= NET_WAIT_MAX_SOCKETS, "too many sockets to wait on");
	// Two handles per socket and one slot for ExtraFd, which the assertion above keeps sufficient.
	pollfd aFds[2 * NET_WAIT_MAX_SOCKETS + 1];
	int NumFds = 0;
	for(int i = 0; i < NumSockets; i++)
	{
		for(int Handle : {pSockets[i].ipv4sock, pSockets[i].ipv6sock})
		{
			if(Handle < 0)
				continue;
			aFds[NumFds].fd = Handle;
			aFds[NumFds].events = POLLIN;
			aFds[NumFds].revents = 0;
			NumFds++;
		}
	}
	if(ExtraFd >= 0)
	{
		aFds[NumFds].fd = ExtraFd;
		aFds[NumFds].events = POLLIN;
		aFds[NumFds].revents = 0;
		NumFds++;
	}
	if(Microseconds < 0)
		Microseconds = 0;
	// ppoll: the wait ends on the microsecond instead of the next millisecond
	timespec Timeout;
	// 1500000 microseconds become 1 second and 500000000 nanoseconds; tv_nsec must stay below one
	// second or ppoll rejects it.
	Timeout.tv_sec = static_cast<time_t>(Microseconds / 1000000);
	Timeout.tv_nsec = static_cast<long>(Microseconds % 1000000) * 1000;
	const int Result = ppoll(aFds, NumFds, &Timeout, nullptr);
	if(Result <= 0)
		return 0;
	for(int i = 0; i < NumFds; i++)
		if(aFds[i].fd != ExtraFd && (aFds[i].revents & POLLIN))
			return 1;
	return 0;
}

// Unlike udp_open this leaves the handles blocking; net_set_nonblocking changes that.
NetSocket tcp_open(NetAddr BindAddr) { return open_socket_pair(BindAddr, SOCK_STREAM); }

int tcp_listen(NetSocket Sock, int Backlog)
{
	int Result = -1;
	if(Sock.ipv4sock >= 0)
		Result = listen(Sock.ipv4sock, Backlog);
	if(Sock.ipv6sock >= 0)
		Result = listen(Sock.ipv6sock, Backlog);
	return Result;
}

// A blocking listener waits in accept on the IPv4 handle and does not reach IPv6 until that
// returns, so a socket with both families should be made non-blocking first. On failure pNewSock
// is an invalid socket and the result is -1. On Linux an accepted handle does not inherit
// non-blocking mode.
int tcp_accept(NetSocket Sock, NetSocket *pNewSock, NetAddr *pAddr)
{
	*pNewSock = net_invalid_socket();
	for(int Family : {NET_TYPE_IPV4, NET_TYPE_IPV6})
	{
		int Handle = Family == NET_TYPE_IPV4 ? Sock.ipv4sock : Sock.ipv6sock;
		if(Handle < 0)
			continue;
		sockaddr_storage From;
		socklen_t FromLen = sizeof(From);
		int NewHandle = accept(Handle, reinterpret_cast<sockaddr *>(&From), &FromLen);
		if(NewHandle >= 0)
		{
			pNewSock->type = Family;
			if(Family == NET_TYPE_IPV4)
				pNewSock->ipv4sock = NewHandle;
			else
				pNewSock->ipv6sock = NewHandle;
			sockaddr_to_netaddr(reinterpret_cast<sockaddr *>(&From), pAddr);
			return NewHandle;
		}
	}
	return -1;
}

// IPv4 is used when the address names both families, and the socket must have a handle of the
// chosen one. On a non-blocking socket a connection still under way also returns -1, with errno
// EINPROGRESS, which net_would_block does not cover.
int tcp_connect(NetSocket Sock, const NetAddr *pAddr)
{
	if(pAddr->type & NET_TYPE_IPV4)
	{
		NetAddr Addr = *pAddr;
		Addr.type = NET_TYPE_IPV4;
		sockaddr_in In;
		netaddr_to_sockaddr_in(&Addr, &In);
		return connect(Sock.ipv4sock, reinterpret_cast<sockaddr *>(&In), sizeof(In));
	}
	if(pAddr->type & NET_TYPE_IPV6)
	{
		NetAddr Addr = *pAddr;
		Addr.type = NET_TYPE_IPV6;
		sockaddr_in6 In6;
		netaddr_to_sockaddr_in6(&Addr, &In6);
		return connect(Sock.ipv6sock, reinterpret_cast<sockaddr *>(&In6), sizeof(In6));
	}
	return -1;
}

// May accept fewer bytes than Size, so the caller has to send the rest. A socket from tcp_accept
// has a single handle, so just one of the branches runs.
int tcp_send(NetSocket Sock, const void *pData, int Size)
{
	int Result = -1;
	if(Sock.ipv4sock >= 0)
		Result = (int)send(Sock.ipv4sock, pData, Size, MSG_NOSIGNAL);
	if(Sock.ipv6sock >= 0)
		Result = (int)send(Sock.ipv6sock, pData, Size, MSG_NOSIGNAL);
	return Result;
}

// 0 means the peer has closed its side, and -1 is an error or, on a non-blocking socket, no data
// yet.
int tcp_recv(NetSocket Sock, void *pBuffer, int BufferSize)
{
	int Result = -1;
	if(Sock.ipv4sock >= 0)
		Result = (int)recv(Sock.ipv4sock, pBuffer, BufferSize, 0);
	if(Sock.ipv6sock >= 0)
		Result = (int)recv(Sock.ipv6sock, pBuffer, BufferSize, 0);
	return Result;
}

void tcp_close(NetSocket Sock) { close_handles(Sock); }

// A failure on one handle does not keep the other from being switched; -1 reports that at least
// one failed.
int net_set_nonblocking(NetSocket Sock)
{
	int Result = 0;
	for(int Handle : {Sock.ipv4sock, Sock.ipv6sock})
		if(Handle >= 0 && set_nonblocking(Handle, true) != 0)
			Result = -1;
	return Result;
}

int net_set_blocking(NetSocket Sock)
{
	int Result = 0;
	for(int Handle : {Sock.ipv4sock, Sock.ipv6sock})
		if(Handle >= 0 && set_nonblocking(Handle, false) != 0)
			Result = -1;
	return Result;
}

int net_last_error() { return errno; }

// Meaningful only directly after a failed call, because a successful one does not reset errno.
// POSIX allows the two codes to differ, so both are tested.
bool net_would_block()
{
	int Error = errno;
	return Error == EWOULDBLOCK || Error == EAGAIN;
}

// A client of the external console over TCP on localhost, for the console's
// own tests and for the real server: raw bytes out, everything that arrives
// collected, the zero-terminated replies read back.
#ifndef TESTS_SUPPORT_ECON_CLIENT_H
#define TESTS_SUPPORT_ECON_CLIENT_H

#include <base/net.h>
#include <base/system.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/socket.h>

// The address "localhost" resolves to here, as the console resolves it.
inline NetAddr LocalHost()
{
	NetAddr Addr;
	EXPECT_EQ(net_resolve_host("localhost", &Addr, NET_TYPE_ALL), 0);
	return Addr;
}

// A TCP port on localhost that was free a moment ago.
inline int FreeTcpPort()
{
	NetAddr Addr = LocalHost();
	Addr.port = 0;
	NetSocket Socket = tcp_open(Addr);
	NetAddr Bound;
	int Port = 0;
	if(Socket.type != NET_TYPE_INVALID && net_socket_local_addr(Socket, Socket.type, &Bound) == 0)
		Port = Bound.port;
	tcp_close(Socket);
	return Port;
}

class CEconClient
{
public:
	NetSocket m_Socket = net_invalid_socket();
	std::string m_Received;
	bool m_Closed = false;

	CEconClient() = default;
	CEconClient(const CEconClient &) = delete;
	CEconClient &operator=(const CEconClient &) = delete;
	~CEconClient() { Close(); }

	// LocalOctet > 0 connects from 127.0.0.LocalOctet (IPv4 loopback), so
	// tests can stand for several hosts.
	bool Connect(int Port, int LocalOctet = 0)
	{
		NetAddr Addr = LocalHost();
		NetAddr Bind = Addr;
		mem_zero(Bind.ip, sizeof(Bind.ip));
		if(LocalOctet > 0 && Addr.type == NET_TYPE_IPV4)
		{
			Bind.ip[0] = 127;
			Bind.ip[3] = (unsigned char)LocalOctet;
		}
		Bind.port = 0;
		m_Socket = tcp_open(Bind);
		if(m_Socket.type == NET_TYPE_INVALID)
			return false;
		Addr.port = (unsigned short)Port;
		if(tcp_connect(m_Socket, &Addr) != 0)
			return false;
		net_set_nonblocking(m_Socket);
		return true;
	}
	void Close()
	{
		if(m_Socket.type != NET_TYPE_INVALID)
			tcp_close(m_Socket);
		m_Socket = net_invalid_socket();
	}
	void Send(const std::string &Data) { EXPECT_EQ(tcp_send(m_Socket, Data.data(), (int)Data.size()), (int)Data.size()); }
	// Ends the sending side only: the console sees the end of the stream.
	void HalfClose() { shutdown(m_Socket.type == NET_TYPE_IPV4 ? m_Socket.ipv4sock : m_Socket.ipv6sock, SHUT_WR); }
	// Takes in whatever has arrived; notes when the console closed the connection.
	void Read()
	{
		if(m_Socket.type == NET_TYPE_INVALID || m_Closed)
			return;
		char aBuf[4096];
		int Got;
		while((Got = tcp_recv(m_Socket, aBuf, sizeof(aBuf))) > 0)
			m_Received.append(aBuf, Got);
		if(Got == 0 || (Got < 0 && !net_would_block()))
			m_Closed = true;
	}

	// Every complete reply with its line ending (the zero byte removed).
	std::vector<std::string> Segments() const
	{
		std::vector<std::string> vSegments;
		size_t Start = 0, End;
		while((End = m_Received.find('\0', Start)) != std::string::npos)
		{
			vSegments.push_back(m_Received.substr(Start, End - Start));
			Start = End + 1;
		}
		return vSegments;
	}
	// The replies without their line endings.
	std::vector<std::string> Replies() const
	{
		std::vector<std::string> vReplies;
		for(std::string Segment : Segments())
		{
			while(!Segment.empty() && (Segment.back() == '\r' || Segment.back() == '\n'))
				Segment.pop_back();
			vReplies.push_back(Segment);
		}
		return vReplies;
	}
	bool HasReply(const std::string &Reply) const
	{
		for(const std::string &Seen : Replies())
			if(Seen == Reply)
				return true;
		return false;
	}
	// The reply with exactly this two-character ending.
	bool HasReply(const std::string &Reply, const std::string &Ending) const
	{
		for(const std::string &Seen : Segments())
			if(Seen == Reply + Ending)
				return true;
		return false;
	}
	// A complete reply (any ending) that contains the text.
	bool HasReplyContaining(const std::string &Needle) const
	{
		for(const std::string &Seen : Segments())
			if(Seen.find(Needle) != std::string::npos)
				return true;
		return false;
	}
};

#endif

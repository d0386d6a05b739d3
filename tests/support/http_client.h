// A tiny HTTP/1.1 client for tests of the metrics endpoint on 127.0.0.1:
// one request per connection (the server closes it after the answer), every
// wait bounded, and deliberately slow connections that send half a request.
#ifndef TESTS_SUPPORT_HTTP_CLIENT_H
#define TESTS_SUPPORT_HTTP_CLIENT_H

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

struct CHttpReply
{
	int m_Status = 0; // 0: no answer
	std::map<std::string, std::string> m_Headers; // names in lower case
	std::string m_Body;

	std::string Header(const std::string &Name) const
	{
		auto It = m_Headers.find(Name);
		return It == m_Headers.end() ? std::string() : It->second;
	}
};

// A TCP socket connected to 127.0.0.1:Port, or -1.
inline int HttpConnect(int Port)
{
	const int Fd = socket(AF_INET, SOCK_STREAM, 0);
	if(Fd < 0)
		return -1;
	sockaddr_in Addr = {};
	Addr.sin_family = AF_INET;
	Addr.sin_port = htons((uint16_t)Port);
	Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if(connect(Fd, (const sockaddr *)&Addr, sizeof(Addr)) != 0)
	{
		close(Fd);
		return -1;
	}
	return Fd;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int FreeHttpPort()
{
	const int Fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in Addr = {};
	Addr.sin_family = AF_INET;
	Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t Len = sizeof(Addr);
	int Port = 0;
	if(Fd >= 0 && bind(Fd, (const sockaddr *)&Addr, sizeof(Addr)) == 0 && getsockname(Fd, (sockaddr *)&Addr, &Len) == 0)
		Port = ntohs(Addr.sin_port);
	if(Fd >= 0)
		close(Fd);
	return Port;
}

// An answer to HEAD names the length of a body it leaves out.
inline bool ParseHttpReply(const std::string &Raw, CHttpReply *pReply, bool Head = false)
{
	const size_t HeadEnd = Raw.find("\r\n\r\n");
	if(HeadEnd == std::string::npos || Raw.compare(0, 9, "HTTP/1.1 ") != 0)
		return false;
	pReply->m_Status = std::atoi(Raw.c_str() + 9);
	size_t Pos = Raw.find("\r\n") + 2;
	while(Pos < HeadEnd)
	{
		const size_t End = Raw.find("\r\n", Pos);
		const std::string Line = Raw.substr(Pos, End - Pos);
		const size_t Colon = Line.find(':');
		if(Colon == std::string::npos)
			return false;
		std::string Name = Line.substr(0, Colon);
		for(char &c : Name)
			c = (char)std::tolower((unsigned char)c);
		size_t ValueStart = Colon + 1;
		while(ValueStart < Line.size() && Line[ValueStart] == ' ')
			ValueStart++;
		pReply->m_Headers[Name] = Line.substr(ValueStart);
		Pos = End + 2;
	}
	pReply->m_Body = Raw.substr(HeadEnd + 4);
	const std::string Length = pReply->Header("content-length");
	if(Head)
		return pReply->m_Body.empty();
	return Length.empty() || std::stoul(Length) == pReply->m_Body.size();
}

// Sends the raw request and reads the answer until the server closes the
// connection; false without a complete answer within TimeoutMs.
inline bool HttpExchange(int Port, const std::string &Request, CHttpReply *pReply, int TimeoutMs = 5000)
{
	*pReply = CHttpReply();
	const int Fd = HttpConnect(Port);
	if(Fd < 0)
		return false;
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
	auto MsLeft = [&]() { return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count(); };
	size_t Sent = 0;
	std::string Raw;
	bool Closed = false;
	while(!Closed && MsLeft() > 0)
	{
		pollfd Poll = {Fd, (short)(POLLIN | (Sent < Request.size() ? POLLOUT : 0)), 0};
		if(poll(&Poll, 1, MsLeft() > 0 ? MsLeft() : 0) <= 0)
			break;
		if((Poll.revents & POLLOUT) && Sent < Request.size())
		{
			const ssize_t Now = send(Fd, Request.data() + Sent, Request.size() - Sent, MSG_NOSIGNAL);
			if(Now > 0)
				Sent += (size_t)Now;
		}
		if(Poll.revents & (POLLIN | POLLHUP | POLLERR))
		{
			char aBuf[16384];
			const ssize_t Got = recv(Fd, aBuf, sizeof(aBuf), 0);
			if(Got <= 0)
				Closed = true;
			else
				Raw.append(aBuf, (size_t)Got);
		}
	}
	close(Fd);
	return Closed && ParseHttpReply(Raw, pReply, Request.rfind("HEAD ", 0) == 0);
}

inline std::string HttpRequestText(const std::string &Method, const std::string &Path, const std::string &Extra = "")
{
	return Method + " " + Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + Extra + "\r\n";
}

inline bool HttpGet(int Port, const std::string &Path, CHttpReply *pReply)
{
	return HttpExchange(Port, HttpRequestText("GET", Path), pReply);
}

// A client that connects, sends the start of a request and then nothing.
class CSlowHttpConnection
{
	int m_Fd = -1;

public:
	CSlowHttpConnection() = default;
	CSlowHttpConnection(const CSlowHttpConnection &) = delete;
	CSlowHttpConnection &operator=(const CSlowHttpConnection &) = delete;
	~CSlowHttpConnection()
	{
		if(m_Fd >= 0)
			close(m_Fd);
	}
	bool Open(int Port, const std::string &Start)
	{
		m_Fd = HttpConnect(Port);
		return m_Fd >= 0 && (Start.empty() || send(m_Fd, Start.data(), Start.size(), MSG_NOSIGNAL) == (ssize_t)Start.size());
	}
};

#endif

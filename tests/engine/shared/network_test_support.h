// Fixtures for the transport tests: a log recorder, packet builders, and raw
// peers that send and read datagrams byte for byte, on the simulated link
// (CSimPeer) or on a real loopback socket (CUdpPeer, for the socket layer).
#ifndef TESTS_ENGINE_SHARED_NETWORK_TEST_SUPPORT_H
#define TESTS_ENGINE_SHARED_NETWORK_TEST_SUPPORT_H

#include <engine/shared/chunk_unpacker.h>
#include <engine/shared/network.h>
#include <engine/shared/network_connection.h>

#include <support/manual_clock.h>
#include <support/sim_link.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace nettest {

// Records every log line while alive; the sink stays registered for the
// whole program (sinks cannot be removed) and records only then.
class CLogRecorder
{
public:
	CLogRecorder()
	{
		Install();
		std::lock_guard<std::mutex> Lock(Mutex());
		Lines().clear();
		Active() = true;
	}
	~CLogRecorder()
	{
		std::lock_guard<std::mutex> Lock(Mutex());
		Active() = false;
	}
	bool Contains(const std::string &Text) const { return Count(Text) > 0; }
	int Count(const std::string &Text) const
	{
		std::lock_guard<std::mutex> Lock(Mutex());
		int Num = 0;
		for(const std::string &Line : Lines())
			if(Line.find(Text) != std::string::npos)
				Num++;
		return Num;
	}
	void Clear()
	{
		std::lock_guard<std::mutex> Lock(Mutex());
		Lines().clear();
	}

private:
	static std::mutex &Mutex()
	{
		static std::mutex s_Mutex;
		return s_Mutex;
	}
	static std::vector<std::string> &Lines()
	{
		static std::vector<std::string> s_Lines;
		return s_Lines;
	}
	static bool &Active()
	{
		static bool s_Active = false;
		return s_Active;
	}
	static void Sink(const char *pLine)
	{
		std::lock_guard<std::mutex> Lock(Mutex());
		if(Active())
			Lines().emplace_back(pLine);
	}
	static void Install()
	{
		static bool s_Installed = false;
		if(!s_Installed)
			s_Installed = log_add_sink(Sink);
	}
};

inline NetAddr LoopbackAddr(int LastByte, int Port = 0)
{
	NetAddr Addr;
	net_addr_zero(&Addr);
	Addr.type = NET_TYPE_IPV4;
	Addr.ip[0] = 127;
	Addr.ip[3] = (unsigned char)LastByte;
	Addr.port = (unsigned short)Port;
	return Addr;
}

struct CChunk
{
	CChunkHeader m_Header;
	std::vector<unsigned char> m_Data;
	std::string Text() const { return std::string(m_Data.begin(), m_Data.end()); }
};

// Splits a packet payload into chunks; stops at the first one that overruns.
inline std::vector<CChunk> SplitChunks(const CNetPacket &Packet)
{
	std::vector<CChunk> Chunks;
	const unsigned char *p = Packet.m_aChunkData;
	const unsigned char *pEnd = p + Packet.m_DataSize;
	for(int i = 0; i < Packet.m_NumChunks; i++)
	{
		CChunk Chunk;
		const unsigned char *pData = Chunk.m_Header.Unpack(p, pEnd);
		if(!pData || Chunk.m_Header.m_Size > pEnd - pData)
			break;
		Chunk.m_Data.assign(pData, pData + Chunk.m_Header.m_Size);
		Chunks.push_back(Chunk);
		p = pData + Chunk.m_Header.m_Size;
	}
	return Chunks;
}

// Builds a packet of chunks by hand, so tests choose every sequence number.
class CPacketBuilder
{
public:
	CPacketBuilder()
	{
		mem_zero(&m_Packet, sizeof(m_Packet));
	}
	CPacketBuilder &Flags(int Flags)
	{
		m_Packet.m_Flags = Flags;
		return *this;
	}
	CPacketBuilder &Ack(int Ack)
	{
		m_Packet.m_Ack = Ack;
		return *this;
	}
	CPacketBuilder &Chunk(int Flags, int Sequence, const std::string &Data)
	{
		CChunkHeader Header;
		Header.m_Flags = Flags;
		Header.m_Size = (int)Data.size();
		Header.m_Sequence = Sequence;
		unsigned char *p = Header.Pack(m_Packet.m_aChunkData + m_Packet.m_DataSize);
		mem_copy(p, Data.data(), Data.size());
		m_Packet.m_DataSize = (int)(p + Data.size() - m_Packet.m_aChunkData);
		m_Packet.m_NumChunks++;
		return *this;
	}
	CPacketBuilder &Vital(int Sequence, const std::string &Data) { return Chunk(CHUNK_FLAG_VITAL, Sequence, Data); }
	CPacketBuilder &NonVital(const std::string &Data) { return Chunk(0, -1, Data); }
	CNetPacket &Packet() { return m_Packet; }

private:
	CNetPacket m_Packet;
};

// A raw UDP endpoint on a loopback address.
class CUdpPeer
{
public:
	explicit CUdpPeer(int LastByte = 1)
	{
		m_Socket = udp_open(LoopbackAddr(LastByte));
		EXPECT_EQ(m_Socket.type, (unsigned)NET_TYPE_IPV4);
		EXPECT_EQ(net_socket_local_addr(m_Socket, NET_TYPE_IPV4, &m_Addr), 0);
	}
	~CUdpPeer() { udp_close(m_Socket); }
	CUdpPeer(const CUdpPeer &) = delete;
	CUdpPeer &operator=(const CUdpPeer &) = delete;

	NetSocket Socket() const { return m_Socket; }
	const NetAddr &Addr() const { return m_Addr; }

	void SendRaw(const NetAddr &To, const std::vector<unsigned char> &Bytes)
	{
		udp_send(m_Socket, &To, Bytes.data(), (int)Bytes.size());
	}
	void SendPacket(const NetAddr &To, CNetPacket &Packet) { CNetworkBase::SendPacket(m_Socket, &To, &Packet); }
	void SendControl(const NetAddr &To, int Ack, int ControlMsg, const void *pExtra = nullptr, int ExtraSize = 0)
	{
		CNetworkBase::SendControlMsg(m_Socket, &To, Ack, ControlMsg, pExtra, ExtraSize);
	}

	// Waits up to TimeoutMs for one datagram; its size, or -1.
	int RecvRaw(unsigned char *pBuffer, int Size, NetAddr *pFrom = nullptr, int TimeoutMs = 1000)
	{
		NetAddr From;
		if(!net_wait_readable(m_Socket, TimeoutMs))
			return -1;
		int Bytes = udp_recv(m_Socket, &From, pBuffer, Size);
		if(pFrom && Bytes >= 0)
			*pFrom = From;
		return Bytes;
	}
	std::vector<unsigned char> RecvBytes(int TimeoutMs = 1000)
	{
		unsigned char aBuffer[2048];
		int Bytes = RecvRaw(aBuffer, sizeof(aBuffer), nullptr, TimeoutMs);
		if(Bytes < 0)
			return {};
		return std::vector<unsigned char>(aBuffer, aBuffer + Bytes);
	}
	// Waits for one datagram and unpacks it; false when none came or it did not unpack.
	bool RecvPacket(CNetPacket *pPacket, NetAddr *pFrom = nullptr, int TimeoutMs = 1000)
	{
		unsigned char aBuffer[NET_MAX_PACKET_SIZE];
		int Bytes = RecvRaw(aBuffer, sizeof(aBuffer), pFrom, TimeoutMs);
		return Bytes > 0 && CNetworkBase::UnpackPacket(aBuffer, Bytes, pPacket) == 0;
	}
	// True when a datagram arrives within a short wait.
	bool HasPending(int TimeoutMs = 20) { return net_wait_readable(m_Socket, TimeoutMs) != 0; }
	int Drain()
	{
		int Num = 0;
		unsigned char aBuffer[2048];
		NetAddr From;
		while(udp_recv(m_Socket, &From, aBuffer, sizeof(aBuffer)) >= 0)
			Num++;
		return Num;
	}

private:
	NetSocket m_Socket;
	NetAddr m_Addr;
};

// A raw peer on the simulated link. Nothing waits: what is due by the
// clock's present time is there, the rest is not.
class CSimPeer
{
public:
	CSimPeer(CSimLink &Link, const NetAddr &Addr) :
		m_Endpoint(Link.AddEndpoint(Addr)) {}
	CSimPeer(const CSimPeer &) = delete;
	CSimPeer &operator=(const CSimPeer &) = delete;

	const NetAddr &Addr() const { return m_Endpoint.Addr(); }
	INetTransport *Transport() { return &m_Endpoint; }

	void SendRaw(const NetAddr &To, const std::vector<unsigned char> &Bytes) { m_Endpoint.Send(&To, Bytes.data(), (int)Bytes.size()); }
	void SendPacket(const NetAddr &To, CNetPacket &Packet) { CNetworkBase::SendPacket(&m_Endpoint, &To, &Packet); }
	void SendControl(const NetAddr &To, int Ack, int ControlMsg, const void *pExtra = nullptr, int ExtraSize = 0)
	{
		CNetworkBase::SendControlMsg(&m_Endpoint, &To, Ack, ControlMsg, pExtra, ExtraSize);
	}

	// One due datagram: its size, or -1.
	int RecvRaw(unsigned char *pBuffer, int Size, NetAddr *pFrom = nullptr)
	{
		NetAddr From;
		int Bytes = m_Endpoint.Recv(&From, pBuffer, Size);
		if(pFrom && Bytes >= 0)
			*pFrom = From;
		return Bytes;
	}
	std::vector<unsigned char> RecvBytes()
	{
		unsigned char aBuffer[2048];
		int Bytes = RecvRaw(aBuffer, sizeof(aBuffer));
		if(Bytes < 0)
			return {};
		return std::vector<unsigned char>(aBuffer, aBuffer + Bytes);
	}
	// One due datagram, unpacked; false when none is due or it did not unpack.
	bool RecvPacket(CNetPacket *pPacket, NetAddr *pFrom = nullptr)
	{
		unsigned char aBuffer[NET_MAX_PACKET_SIZE];
		int Bytes = RecvRaw(aBuffer, sizeof(aBuffer), pFrom);
		return Bytes > 0 && CNetworkBase::UnpackPacket(aBuffer, Bytes, pPacket) == 0;
	}
	bool HasPending() { return m_Endpoint.WaitReadable(0) != 0; }
	int Drain()
	{
		int Num = 0;
		unsigned char aBuffer[2048];
		while(RecvRaw(aBuffer, sizeof(aBuffer)) >= 0)
			Num++;
		return Num;
	}

private:
	CSimLink::CEndpoint &m_Endpoint;
};

// A connection on its own endpoint of the simulated link, with what it
// delivered. ConnectTo makes it take the other side for a peer that has just
// connected (a connection never starts one).
class CLinkEnd
{
public:
	CLinkEnd(CSimLink &Link, IClock *pClock, const NetAddr &Addr) :
		m_Endpoint(Link.AddEndpoint(Addr))
	{
		m_Conn.Init(&m_Endpoint, pClock);
	}
	CSimLink::CEndpoint &m_Endpoint;
	CNetworkConnection m_Conn;
	CChunkUnpacker m_Unpacker;
	std::vector<std::string> m_Received;

	void ConnectTo(const NetAddr &Other)
	{
		CPacketBuilder Connect;
		Connect.Flags(PACKET_FLAG_CONTROL);
		Connect.Packet().m_DataSize = 1;
		Connect.Packet().m_aChunkData[0] = CTRL_CONNECT;
		m_Conn.HandlePacket(&Connect.Packet(), &Other);
	}
	// Everything due at this end, handed to its connection.
	void Pump()
	{
		NetAddr From;
		int Bytes;
		while((Bytes = m_Endpoint.Recv(&From, m_Unpacker.Buffer(), NET_MAX_PACKET_SIZE)) >= 0)
		{
			if(CNetworkBase::UnpackPacket(m_Unpacker.Buffer(), Bytes, m_Unpacker.Packet()) != 0)
				continue;
			if(m_Conn.HandlePacket(m_Unpacker.Packet(), &From) && m_Unpacker.Packet()->m_DataSize)
			{
				m_Unpacker.Start(&From, &m_Conn, 0);
				CNetworkChunk Chunk;
				while(m_Unpacker.NextChunk(&Chunk))
					m_Received.emplace_back((const char *)Chunk.m_pData, Chunk.m_DataSize);
			}
		}
	}
};

inline bool IsControl(const CNetPacket &Packet, int ControlMsg)
{
	return (Packet.m_Flags & PACKET_FLAG_CONTROL) && Packet.m_DataSize >= 1 && Packet.m_aChunkData[0] == ControlMsg;
}

inline std::string CloseReason(const CNetPacket &Packet)
{
	if(!IsControl(Packet, CTRL_CLOSE) || Packet.m_DataSize < 2)
		return "";
	const char *pText = (const char *)&Packet.m_aChunkData[1];
	return std::string(pText, strnlen(pText, Packet.m_DataSize - 1));
}

} // namespace nettest

#endif

// Datagrams from the network as one client slot sees them: the packet codec
// (header, Huffman payload, connectionless form), the reliable connection
// (control messages, acks, resend requests, time-outs against a fake clock)
// and the chunk unpacker, with each delivered chunk read as a message the way
// the server's dispatcher and the game's message reader do.
//
// Input: a sequence of records, each 2 bytes little-endian (bits 0-10 the
// datagram length, bit 11 = from a stranger's address, bits 12-15 = clock
// steps of 100 ms before it) followed by the datagram.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <engine/message.h>
#include <engine/shared/chunk_unpacker.h>
#include <engine/shared/network.h>
#include <engine/shared/network_connection.h>
#include <engine/shared/packer.h>
#include <game/protocol.h>

#include "fuzz_check.h"

namespace {
// The connection's timers run on this; the input moves it.
class CFuzzClock : public IClock
{
public:
	int64_t m_Now = 0;
	int64_t Now() override { return m_Now; }
	int64_t UnixNow() override { return 0; }
};

// Nothing goes out and nothing comes in but what the input says.
class CSilentTransport : public INetTransport
{
public:
	int Send(const NetAddr *, const void *, int Size) override { return Size; }
	int Recv(NetAddr *, void *, int, int64_t * = nullptr) override { return -1; }
	int WaitReadable(int) override { return 0; }
};
} // namespace

static NetAddr MakeAddr(int LastByte, int Port)
{
	NetAddr Addr;
	mem_zero(&Addr, sizeof(Addr));
	Addr.type = NET_TYPE_IPV4;
	Addr.ip[0] = 127;
	Addr.ip[3] = (unsigned char)LastByte;
	Addr.port = (unsigned short)Port;
	return Addr;
}

static void ReadChunk(const CNetworkChunk &Chunk)
{
	static CNetProtocol s_Protocol;
	unsigned char aCopy[NET_MAX_PACKET_PAYLOAD];
	mem_copy(aCopy, Chunk.m_pData, Chunk.m_DataSize);
	CUnpacker Unpacker;
	Unpacker.Reset(aCopy, Chunk.m_DataSize);
	int ID;
	bool System;
	if(!MsgUnpackHeader(&Unpacker, &ID, &System))
		return;
	if(!System)
	{
		if(!s_Protocol.UnpackMessage(ID, &Unpacker))
			FUZZ_CHECK(s_Protocol.FailureText()[0] != 0);
		return;
	}
	// the shapes of the engine's messages: ints and strings
	while(!Unpacker.Error() && Unpacker.Remaining() > 0)
	{
		if(ID & 1)
			Unpacker.GetString(UNPACK_SANITIZE_CC);
		else
			Unpacker.GetInt();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	static CFuzzClock s_Clock;
	static CSilentTransport s_Transport;
	static CNetworkConnection *s_pConn = [] {
		CNetworkBase::Init();
		return new CNetworkConnection;
	}();
	static CChunkUnpacker s_Unpacker;
	const NetAddr Peer = MakeAddr(1, 8304);
	const NetAddr Stranger = MakeAddr(2, 8305);

	// A fresh slot that a peer has just connected to.
	s_Clock.m_Now = 1000 * time_ticks_per_second();
	s_pConn->Init(&s_Transport, &s_Clock);
	s_Unpacker.Clear();
	{
		CNetPacket Connect;
		mem_zero(&Connect, sizeof(Connect));
		Connect.m_Flags = PACKET_FLAG_CONTROL;
		Connect.m_DataSize = 1;
		Connect.m_aChunkData[0] = CTRL_CONNECT;
		s_pConn->HandlePacket(&Connect, &Peer);
		FUZZ_CHECK(s_pConn->State() == CNetworkConnection::STATE_PENDING);
	}

	size_t Pos = 0;
	while(Pos + 2 <= Size)
	{
		const int Head = pData[Pos] | pData[Pos + 1] << 8;
		Pos += 2;
		const int Len = (int)std::min<size_t>(Head & 0x7ff, Size - Pos);
		const NetAddr &From = (Head & 0x800) ? Stranger : Peer;
		s_Clock.m_Now += (Head >> 12) * time_ticks_per_second() / 10;
		const unsigned char *pDatagram = pData + Pos;
		Pos += Len;

		CNetPacket *pPacket = s_Unpacker.Packet();
		if(CNetworkBase::UnpackPacket(pDatagram, Len, pPacket) != 0)
		{
			FUZZ_CHECK(Len < NET_PACKET_HEADER_SIZE || Len > NET_MAX_PACKET_SIZE || (pDatagram[0] & 0x80) || (pDatagram[0] & 0x20) || Len - NET_PACKET_HEADER_SIZE > NET_MAX_PACKET_PAYLOAD);
			continue;
		}
		FUZZ_CHECK(pPacket->m_DataSize >= 0 && pPacket->m_DataSize <= NET_MAX_PACKET_PAYLOAD);
		FUZZ_CHECK(pPacket->m_Ack >= 0 && pPacket->m_Ack < 4096 && pPacket->m_NumChunks >= 0 && pPacket->m_NumChunks <= 255);
		if(pPacket->m_Flags & PACKET_FLAG_CONNLESS)
		{
			FUZZ_CHECK(pPacket->m_Flags == PACKET_FLAG_CONNLESS && pPacket->m_DataSize == Len - NET_CONNLESS_HEADER_SIZE);
			FuzzTouch(pPacket->m_aChunkData, pPacket->m_DataSize);
			continue;
		}

		if(s_pConn->HandlePacket(pPacket, &From) && pPacket->m_DataSize > 0 && !(pPacket->m_Flags & PACKET_FLAG_CONTROL))
		{
			s_Unpacker.Start(&From, s_pConn, 0);
			CNetworkChunk Chunk;
			int Delivered = 0;
			while(s_Unpacker.NextChunk(&Chunk))
			{
				const unsigned char *pChunk = static_cast<const unsigned char *>(Chunk.m_pData);
				FUZZ_CHECK(Chunk.m_ClientID == 0 && Chunk.m_DataSize >= 0);
				FUZZ_CHECK(pChunk >= pPacket->m_aChunkData && pChunk + Chunk.m_DataSize <= pPacket->m_aChunkData + pPacket->m_DataSize);
				FUZZ_CHECK(++Delivered <= pPacket->m_NumChunks);
				ReadChunk(Chunk);
			}
		}

		// The server's side of the conversation: vital chunks waiting for
		// acks in the resend buffer, flushes and the timers.
		if(s_pConn->State() == CNetworkConnection::STATE_ONLINE && Len > 0)
		{
			const int ChunkSize = pDatagram[0] % 64 * 16;
			static const unsigned char s_aFill[NET_MAX_CHUNK_SIZE] = {};
			if(s_pConn->QueueChunk(CHUNK_FLAG_VITAL, ChunkSize, s_aFill) != 0)
				FUZZ_CHECK(s_pConn->State() == CNetworkConnection::STATE_OFFLINE);
			if(Len % 3 == 0)
				s_pConn->Flush();
		}
		s_pConn->Update();
		// a peer may close with an empty reason, so the text can be empty
		if(s_pConn->State() == CNetworkConnection::STATE_ERROR)
			s_pConn->Disconnect(s_pConn->ErrorText());
		if(s_pConn->State() == CNetworkConnection::STATE_OFFLINE)
			break;
	}
	return 0;
}

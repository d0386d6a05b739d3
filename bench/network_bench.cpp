// Throughput of the packet codec: Huffman both ways on full-size payloads of
// game-like traffic, and the receive path from datagram to delivered chunks.
#include <engine/shared/chunk_unpacker.h>
#include <engine/shared/huffman.h>
#include <engine/shared/network.h>
#include <engine/shared/network_connection.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

enum
{
	NUM_PAYLOADS = 64, // varied inputs, so the branch predictor cannot learn one
	// Both Huffman benchmarks work on exactly this many raw bytes per iteration, so their bytes
	// processed is just iterations times this constant.
	PAYLOAD_SIZE = NET_MAX_PACKET_PAYLOAD,
};

// Packed snapshot deltas and input: variable-length integers, mostly zero or
// small, a few continuation and random bytes, behind vital chunk headers.
std::vector<unsigned char> GamePayload(std::mt19937 &Rng, int Size)
{
	std::vector<unsigned char> Out;
	while((int)Out.size() < Size)
	{
		unsigned r = Rng() % 100;
		// The thresholds are cumulative: 55% zeros, 25% values 1 to 63, 12% bytes with the top bit
		// set, 8% anything. A roll of 79 still gives a small value, 80 gives a continuation byte.
		if(r < 55)
			Out.push_back(0);
		else if(r < 80)
			Out.push_back((unsigned char)(1 + Rng() % 63));
		else if(r < 92)
			Out.push_back((unsigned char)(0x80 | (Rng() % 64)));
		else
			Out.push_back((unsigned char)(Rng() & 0xff));
	}
	return Out;
}

struct CInputs
{
	std::vector<std::vector<unsigned char>> m_Raw;
	std::vector<std::vector<unsigned char>> m_Packed;
	CInputs()
	{
		// Comes before the first use of the shared Huffman codec below.
		CNetworkBase::Init();
		std::mt19937 Rng(42);
		for(int i = 0; i < NUM_PAYLOADS; i++)
		{
			m_Raw.push_back(GamePayload(Rng, PAYLOAD_SIZE));
			std::vector<unsigned char> Packed(NET_MAX_PACKET_SIZE * 2);
			int Size = CNetworkBase::Huffman().Compress(m_Raw.back().data(), PAYLOAD_SIZE, Packed.data(), (int)Packed.size());
			// Cut to the compressed length, because the decompression benchmark passes the
			// vector's size as the input length.
			Packed.resize(Size);
			m_Packed.push_back(Packed);
		}
	}
};
// Built on the first call and then shared. The benchmarks fetch it before their loops, so
// generating and packing the payloads is not timed.
const CInputs &Inputs()
{
	static CInputs s_Inputs;
	return s_Inputs;
}

void BM_HuffmanCompress(benchmark::State &State)
{
	const CInputs &In = Inputs();
	const CHuffmanCodec &Codec = CNetworkBase::Huffman();
	unsigned char aOut[NET_MAX_PACKET_SIZE * 2];
	size_t i = 0, PackedBytes = 0;
	for(auto _ : State)
	{
		const std::vector<unsigned char> &Raw = In.m_Raw[i++ % NUM_PAYLOADS];
		int Size = Codec.Compress(Raw.data(), (int)Raw.size(), aOut, sizeof(aOut));
		benchmark::DoNotOptimize(Size);
		PackedBytes += Size;
	}
	State.SetBytesProcessed(State.iterations() * PAYLOAD_SIZE);
	// Compressed over raw size: 0.6 would mean that 100 bytes shrink to 60, so lower is better.
	State.counters["ratio"] = (double)PackedBytes / ((double)State.iterations() * (double)PAYLOAD_SIZE);
}
BENCHMARK(BM_HuffmanCompress);

void BM_HuffmanDecompress(benchmark::State &State)
{
	const CInputs &In = Inputs();
	const CHuffmanCodec &Codec = CNetworkBase::Huffman();
	// Exactly as large as a decoded payload, with no spare room.
	unsigned char aOut[NET_MAX_PACKET_PAYLOAD];
	size_t i = 0;
	for(auto _ : State)
	{
		const std::vector<unsigned char> &Packed = In.m_Packed[i++ % NUM_PAYLOADS];
		int Size = Codec.Decompress(Packed.data(), (int)Packed.size(), aOut, sizeof(aOut));
		if(Size != PAYLOAD_SIZE)
			State.SkipWithError("decoding failed");
		benchmark::DoNotOptimize(aOut);
	}
	// Counted in decoded bytes, the same measure as compression.
	State.SetBytesProcessed(State.iterations() * PAYLOAD_SIZE);
}
BENCHMARK(BM_HuffmanDecompress);

// Full datagrams of vital chunks as a peer sends them, compressed.
struct CDatagrams
{
	std::vector<std::vector<unsigned char>> m_Datagrams;
	int m_ChunksPerDatagram = 0;
	CDatagrams()
	{
		CNetworkBase::Init();
		std::mt19937 Rng(7);
		const int ChunkSize = 120;
		// Runs on across datagrams instead of restarting in each, so the 64 datagrams form one
		// continuous vital stream whose first chunk has sequence 1.
		int Sequence = 0;
		for(int d = 0; d < NUM_PAYLOADS; d++)
		{
			CNetPacket Packet;
			Packet.m_Flags = 0;
			Packet.m_Ack = 0;
			Packet.m_NumChunks = 0;
			Packet.m_DataSize = 0;
			// Reserves the largest possible header besides the data, so a chunk that passes this
			// test cannot run past the payload.
			while(Packet.m_DataSize + ChunkSize + NET_MAX_CHUNK_HEADER_SIZE <= NET_MAX_PACKET_PAYLOAD)
			{
				CChunkHeader Header;
				Header.m_Flags = CHUNK_FLAG_VITAL;
				Header.m_Size = ChunkSize;
				Sequence = (Sequence + 1) % NET_SEQUENCE_MODULUS;
				Header.m_Sequence = Sequence;
				unsigned char *p = Header.Pack(&Packet.m_aChunkData[Packet.m_DataSize]);
				std::vector<unsigned char> Data = GamePayload(Rng, ChunkSize);
				mem_copy(p, Data.data(), ChunkSize);
				// Taken from the pointer Pack returned, so it counts the header bytes really
				// written, not the reserved maximum.
				Packet.m_DataSize = (int)(p + ChunkSize - Packet.m_aChunkData);
				Packet.m_NumChunks++;
			}
			m_ChunksPerDatagram = Packet.m_NumChunks;
			unsigned char aDatagram[NET_MAX_PACKET_SIZE];
			// The first three bytes are left free for the packet header, which is filled in below.
			// The chunk data alone is compressed.
			int Size = CNetworkBase::Huffman().Compress(Packet.m_aChunkData, Packet.m_DataSize, aDatagram + 3, NET_COMPRESSION_AREA_SIZE);
			aDatagram[0] = (unsigned char)(PACKET_FLAG_COMPRESSION << 4);
			aDatagram[1] = 0;
			aDatagram[2] = (unsigned char)Packet.m_NumChunks;
			m_Datagrams.emplace_back(aDatagram, aDatagram + 3 + Size);
		}
	}
};

// Each iteration takes one datagram through unpacking, the connection's check and chunk delivery.
// The connection is static but its transport and socket are local, so every call initialises it
// again and brings it online with a connect packet.
void BM_UnpackPacketAndDeliver(benchmark::State &State)
{
	static CDatagrams s_Datagrams;
	static CNetworkConnection s_Connection;
	static CChunkUnpacker s_Unpacker;
	static CSystemClock s_Clock;

	// An online connection whose answers go to a loopback port nobody reads.
	NetAddr Local;
	net_addr_zero(&Local);
	Local.type = NET_TYPE_IPV4;
	Local.ip[0] = 127;
	Local.ip[3] = 1;
	NetSocket Socket = udp_open(Local);
	NetAddr Peer = Local;
	Peer.port = 9; // discard
	CUdpTransport Transport(Socket);
	s_Connection.Init(&Transport, &s_Clock);
	CNetPacket Connect;
	Connect.m_Flags = PACKET_FLAG_CONTROL;
	Connect.m_Ack = 0;
	Connect.m_NumChunks = 0;
	Connect.m_DataSize = 1;
	Connect.m_aChunkData[0] = CTRL_CONNECT;
	s_Connection.HandlePacket(&Connect, &Peer);

	size_t i = 0, PayloadBytes = 0;
	for(auto _ : State)
	{
		size_t Index = i++ % NUM_PAYLOADS;
		// The first datagram starts at sequence 1, which follows an acknowledged 0. Without this,
		// the second round would offer sequence 1 after the stream's last number and its chunks
		// would not count as next in order.
		if(Index == 0)
			s_Connection.SetAck(0); // the recorded stream starts over
		const std::vector<unsigned char> &Datagram = s_Datagrams.m_Datagrams[Index];
		if(CNetworkBase::UnpackPacket(Datagram.data(), (int)Datagram.size(), s_Unpacker.Packet()) != 0)
		{
			State.SkipWithError("unpack failed");
			break;
		}
		// Read after unpacking, so throughput counts decompressed bytes, chunk headers included.
		PayloadBytes += s_Unpacker.Packet()->m_DataSize;
		if(!s_Connection.HandlePacket(s_Unpacker.Packet(), &Peer))
		{
			State.SkipWithError("packet refused");
			break;
		}
		s_Unpacker.Start(&Peer, &s_Connection, 0);
		CNetworkChunk Chunk;
		int Delivered = 0;
		// Drains the packet before the next iteration unpacks into the same unpacker's packet.
		while(s_Unpacker.NextChunk(&Chunk))
		{
			benchmark::DoNotOptimize(Chunk.m_pData);
			Delivered++;
		}
		if(Delivered != s_Datagrams.m_ChunksPerDatagram)
		{
			State.SkipWithError("chunks lost");
			break;
		}
	}
	State.SetBytesProcessed(PayloadBytes);
	State.SetItemsProcessed(State.iterations() * s_Datagrams.m_ChunksPerDatagram);
	// Reset while the socket is still open, since the static connection outlives this call's
	// transport.
	s_Connection.Reset();
	udp_close(Socket);
}
BENCHMARK(BM_UnpackPacketAndDeliver);

} // namespace

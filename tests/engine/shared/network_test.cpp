/*
 * Checks the packet layer's byte layouts against literal bytes, both when sending and when
 * parsing. Chunk headers are packed into a local buffer, while control messages, packets and
 * connectionless data cross a loopback socket and are read back raw. Many refusals are told apart
 * by the log lines that the fixture's recorder collects, and the traffic log is read back from
 * temporary files. The last test unpacks seeded random datagrams and walks their chunks within
 * pointer bounds.
 */
#include "network_test_support.h"

#include <engine/shared/chunk_unpacker.h>
#include <engine/shared/huffman.h>

#include <unistd.h>
#include <random>
#include <string>

using namespace nettest;

namespace {

typedef std::vector<unsigned char> Bytes;

class PacketCodecTest : public ::testing::Test
{
protected:
	void SetUp() override { CNetworkBase::Init(); }
	CLogRecorder m_Log;

	static int Unpack(const Bytes &Datagram, CNetPacket *pPacket)
	{
		Bytes Exact(Datagram); // exact-size heap block for the sanitizer
		return CNetworkBase::UnpackPacket(Exact.data(), (int)Exact.size(), pPacket);
	}
};

// The first byte holds two flag bits above size bits 9-4; the second holds size bits 3-0 and, for
// a vital chunk, sequence bits 9-6 above them. Size 17 with sequence 0x2c0 gives 0x40 | 1 = 0x41,
// then 0xb0 | 1 = 0xb1, then the low byte 0xc0. Without the vital flag the header ends after two
// bytes and the sequence reads back as -1.
TEST_F(PacketCodecTest, ChunkHeaderBytes)
{
	struct
	{
		int m_Flags, m_Size, m_Sequence;
		Bytes m_Wire;
	} aCases[] = {
		{CHUNK_FLAG_VITAL, 1023, 1023, {0x7f, 0xff, 0xff}},
		{0, 5, -1, {0x00, 0x05}},
		{CHUNK_FLAG_VITAL, 0, 0, {0x40, 0x00, 0x00}},
		{CHUNK_FLAG_VITAL | CHUNK_FLAG_RESEND, 16, 1, {0xc1, 0x00, 0x01}},
		{CHUNK_FLAG_VITAL, 17, 0x2c0, {0x41, 0xb1, 0xc0}},
		{CHUNK_FLAG_RESEND, 1023, -1, {0xbf, 0x0f}},
	};
	for(const auto &Case : aCases)
	{
		CChunkHeader Header;
		Header.m_Flags = Case.m_Flags;
		Header.m_Size = Case.m_Size;
		Header.m_Sequence = Case.m_Sequence;
		unsigned char aBuf[8];
		unsigned char *pEnd = Header.Pack(aBuf);
		EXPECT_EQ(Bytes(aBuf, pEnd), Case.m_Wire);

		CChunkHeader Read;
		EXPECT_EQ(Read.Unpack(aBuf, pEnd), pEnd);
		EXPECT_EQ(Read.m_Flags, Case.m_Flags);
		EXPECT_EQ(Read.m_Size, Case.m_Size);
		EXPECT_EQ(Read.m_Sequence, Case.m_Sequence);
		// One byte short is refused.
		EXPECT_EQ(Read.Unpack(aBuf, pEnd - 1), nullptr);
	}
}

TEST_F(PacketCodecTest, SequenceBitsOverlapAreOred)
{
	// Sequence bits 7-6 sit in both byte 1 and byte 2; either place counts.
	const unsigned char aFromByte1[] = {0x40, 0x30, 0x00};
	// The high nibble of byte 1 is shifted left by two, so 0x30 above becomes 0xc0, the same bits
	// that byte 2 supplies directly here.
	const unsigned char aFromByte2[] = {0x40, 0x00, 0xc0};
	CChunkHeader Header;
	Header.Unpack(aFromByte1, aFromByte1 + 3);
	EXPECT_EQ(Header.m_Sequence, 0xc0);
	Header.Unpack(aFromByte2, aFromByte2 + 3);
	EXPECT_EQ(Header.m_Sequence, 0xc0);
}

TEST_F(PacketCodecTest, ControlDatagramsOnTheWire)
{
	CUdpPeer Sender, Receiver;
	struct
	{
		int m_Ack, m_Msg;
		// The flags fill the high nibble of the first byte, with ack bits 9-8 below them: ack
		// 0x3ff gives 0x13, then 0xff. The chunk count stays 0 because the message byte is
		// payload, not a chunk.
		Bytes m_Wire;
	} aCases[] = {
		{0, CTRL_CONNECT, {0x10, 0x00, 0x00, 0x01}},
		{5, CTRL_KEEPALIVE, {0x10, 0x05, 0x00, 0x00}},
		{0x3ff, CTRL_CONNECTACCEPT, {0x13, 0xff, 0x00, 0x02}},
	};
	for(const auto &Case : aCases)
	{
		Sender.SendControl(Receiver.Addr(), Case.m_Ack, Case.m_Msg);
		EXPECT_EQ(Receiver.RecvBytes(), Case.m_Wire);
	}
	const char aReason[] = "bye";
	Sender.SendControl(Receiver.Addr(), 0, CTRL_CLOSE, aReason, sizeof(aReason));
	EXPECT_EQ(Receiver.RecvBytes(), (Bytes{0x10, 0x00, 0x00, 0x04, 'b', 'y', 'e', 0x00}));

	const char aData[] = {'g', 'i', 'e', '3'};
	// Connectionless data gets six bytes of 0xff instead of the three-byte header, so it carries
	// no ack or chunk count.
	CNetworkBase::SendConnlessPacket(Sender.Socket(), &Receiver.Addr(), aData, sizeof(aData));
	EXPECT_EQ(Receiver.RecvBytes(), (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', '3'}));
}

TEST_F(PacketCodecTest, SendPacketCompressesOnlyWhenItPays)
{
	CUdpPeer Sender, Receiver;
	std::mt19937 Rng(3);

	// Random bytes do not shrink: sent as they are, flag cleared.
	CNetPacket Packet;
	Packet.m_Flags = PACKET_FLAG_COMPRESSION;
	Packet.m_Ack = 0x155;
	Packet.m_NumChunks = 7;
	Packet.m_DataSize = NET_MAX_PACKET_PAYLOAD;
	for(int i = 0; i < Packet.m_DataSize; i++)
		Packet.m_aChunkData[i] = (unsigned char)(Rng() & 0xff);
	Sender.SendPacket(Receiver.Addr(), Packet);
	// SendPacket writes its decision back into the caller's flags: the compression flag set above
	// is cleared here, and in the next case it appears without having been set.
	EXPECT_EQ(Packet.m_Flags & PACKET_FLAG_COMPRESSION, 0);
	Bytes Wire = Receiver.RecvBytes();
	ASSERT_EQ((int)Wire.size(), NET_PACKET_HEADER_SIZE + NET_MAX_PACKET_PAYLOAD);
	EXPECT_EQ(Wire[0], 0x01); // no flags, ack bits 9-8
	EXPECT_EQ(Wire[1], 0x55);
	EXPECT_EQ(Wire[2], 7);
	EXPECT_TRUE(std::equal(Wire.begin() + 3, Wire.end(), Packet.m_aChunkData));

	// Mostly zeros shrink: sent compressed, and unpack back to the payload.
	CNetPacket Zeros;
	mem_zero(&Zeros, sizeof(Zeros));
	Zeros.m_Flags = PACKET_FLAG_RESEND;
	Zeros.m_NumChunks = 1;
	Zeros.m_DataSize = 600;
	Zeros.m_aChunkData[10] = 42;
	Sender.SendPacket(Receiver.Addr(), Zeros);
	EXPECT_EQ(Zeros.m_Flags, PACKET_FLAG_RESEND | PACKET_FLAG_COMPRESSION);
	Wire = Receiver.RecvBytes();
	// A Huffman code spends at least one bit per byte, so 600 bytes need at least 75. The limit
	// leaves room for the header and longer codes.
	EXPECT_LT(Wire.size(), 100u);
	EXPECT_EQ(Wire[0] >> 4, PACKET_FLAG_RESEND | PACKET_FLAG_COMPRESSION);
	CNetPacket Back;
	ASSERT_EQ(Unpack(Wire, &Back), 0);
	EXPECT_EQ(Back.m_DataSize, 600);
	EXPECT_EQ(Back.m_NumChunks, 1);
	EXPECT_EQ(Back.m_aChunkData[10], 42);
	EXPECT_EQ(Back.m_aChunkData[11], 0);

	// An empty payload never shrinks.
	CNetPacket Empty;
	mem_zero(&Empty, sizeof(Empty));
	Empty.m_Flags = PACKET_FLAG_RESEND;
	Sender.SendPacket(Receiver.Addr(), Empty);
	EXPECT_EQ(Receiver.RecvBytes(), (Bytes{0x40, 0x00, 0x00}));
}

TEST_F(PacketCodecTest, UnpackSizeRules)
{
	// A plain header takes three bytes and a connectionless one six, so 0x20 0x00 0x00 passes the
	// first size check and fails the second. The payload limit is 1394: 1397 - 3 just fits, 1398 -
	// 3 = 1395 does not.
	struct
	{
		Bytes m_Datagram;
		int m_Result;
		const char *m_pLog;
	} aCases[] = {
		{Bytes(2, 0x00), -1, "packet too small, 2"},
		{Bytes(1401, 0x00), -1, "packet too small, 1401"},
		{{0xff, 0xff, 0xff, 0xff, 0xff}, -1, "connection less packet too small, 5"},
		{{0x20, 0x00, 0x00}, -1, "connection less packet too small, 3"},
		{Bytes(1398, 0x00), -1, "packet payload too big, 1395"},
		{Bytes(1397, 0x00), 0, nullptr},
		{Bytes(3, 0x00), 0, nullptr},
	};
	for(const auto &Case : aCases)
	{
		m_Log.Clear();
		CNetPacket Packet;
		EXPECT_EQ(Unpack(Case.m_Datagram, &Packet), Case.m_Result) << Case.m_Datagram.size();
		if(Case.m_pLog)
		{
			EXPECT_TRUE(m_Log.Contains(std::string("[]: ") + Case.m_pLog)) << Case.m_pLog;
		}
	}
}

TEST_F(PacketCodecTest, UnpackFields)
{
	CNetPacket Packet;
	ASSERT_EQ(Unpack({0x13, 0x21, 0x05, 0xaa, 0xbb}, &Packet), 0);
	EXPECT_EQ(Packet.m_Flags, PACKET_FLAG_CONTROL);
	EXPECT_EQ(Packet.m_Ack, 0x321);
	EXPECT_EQ(Packet.m_NumChunks, 5);
	ASSERT_EQ(Packet.m_DataSize, 2);
	EXPECT_EQ(Packet.m_aChunkData[0], 0xaa);
	EXPECT_EQ(Packet.m_aChunkData[1], 0xbb);

	// Connectionless: recognised by the flag alone; flags become exactly that.
	ASSERT_EQ(Unpack({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, &Packet), 0);
	EXPECT_EQ(Packet.m_Flags, PACKET_FLAG_CONNLESS);
	EXPECT_EQ(Packet.m_Ack, 0);
	EXPECT_EQ(Packet.m_NumChunks, 0);
	EXPECT_EQ(Packet.m_DataSize, 0);
	// 0x20 carries the connectionless flag alone. The 0x09, a chunk count in a plain header, is
	// ignored, and the payload starts at byte 6.
	ASSERT_EQ(Unpack({0x20, 0x00, 0x09, 0, 0, 0, 'x', 'y'}, &Packet), 0);
	EXPECT_EQ(Packet.m_Flags, PACKET_FLAG_CONNLESS);
	EXPECT_EQ(Packet.m_NumChunks, 0);
	ASSERT_EQ(Packet.m_DataSize, 2);
	EXPECT_EQ(Packet.m_aChunkData[0], 'x');

	// A compressed payload that does not decode is dropped.
	int Debug = 1;
	// Debug is a local, so the source goes back to null before the test ends; the check in between
	// is an EXPECT, which does not return early.
	CNetworkBase::SetDebugSource(&Debug);
	Bytes Bad = {0x80, 0x00, 0x00};
	Bad.insert(Bad.end(), 20, 0x00); // zero bits never end: decoding overflows the payload
	EXPECT_EQ(Unpack(Bad, &Packet), -1);
	CNetworkBase::SetDebugSource(nullptr);
	EXPECT_TRUE(m_Log.Contains("[network]: error during packet decoding"));
}

TEST_F(PacketCodecTest, AckWindow)
{
	// Sequences count modulo 1024, and the window runs from ack - 512 to ack, both included. For
	// ack 5 the bottom is 5 - 512 + 1024 = 517, so 517 to 1023 and 0 to 5 are in, while 6 to 516
	// are out.
	struct
	{
		int m_Sequence, m_Ack;
		bool m_In;
	} aCases[] = {
		{1000, 5, true},
		{6, 5, false},
		{300, 900, false},
		{400, 900, true},
		{388, 900, true}, // the bottom of the window
		{387, 900, false},
		{5, 5, true},
		{517, 5, true}, // ack - 512 wrapped
		{516, 5, false},
		{0, 512, true},
		{1023, 512, false},
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(CNetworkBase::IsSeqInAckWindow(Case.m_Sequence, Case.m_Ack), Case.m_In) << Case.m_Sequence << " " << Case.m_Ack;
}

TEST_F(PacketCodecTest, TrafficLogRecords)
{
	const std::string SentPath = ::testing::TempDir() + "qv_net_sent_" + std::to_string(getpid()) + ".txt";
	const std::string RecvPath = ::testing::TempDir() + "qv_net_recv_" + std::to_string(getpid()) + ".txt";
	const char *aSent = SentPath.c_str();
	const char *aRecv = RecvPath.c_str();

	CNetworkBase::OpenLog(file_open(aSent, IOFLAG_WRITE), file_open(aRecv, IOFLAG_WRITE));
	EXPECT_TRUE(m_Log.Contains("[network]: logging sent packages"));
	EXPECT_TRUE(m_Log.Contains("[network]: logging recv packages"));

	CUdpPeer Sender, Receiver;
	CNetPacket Packet;
	mem_zero(&Packet, sizeof(Packet));
	Packet.m_NumChunks = 1;
	Packet.m_DataSize = 40; // zeros: compressed on the wire
	Sender.SendPacket(Receiver.Addr(), Packet);
	// This reads the raw datagram without unpacking it, so the receive log gets its records only
	// from the Unpack call below.
	Bytes Wire = Receiver.RecvBytes();
	CNetPacket Back;
	ASSERT_EQ(Unpack(Wire, &Back), 0);
	EXPECT_EQ(Unpack({0x00}, &Back), -1); // refused by size: not logged
	CNetworkBase::CloseLog();
	EXPECT_TRUE(m_Log.Contains("[network]: stopped logging sent packages"));
	EXPECT_TRUE(m_Log.Contains("[network]: stopped logging recv packages"));

	auto ReadFile = [](const char *pPath) {
		Bytes Data;
		IOHANDLE File = file_open(pPath, IOFLAG_READ);
		if(!File)
			return Data;
		Data.resize(file_length(File));
		file_read(File, Data.data(), (unsigned)Data.size());
		file_close(File);
		return Data;
	};
	// A record is a four-byte type, a four-byte size and the data, with the low byte first. Only
	// two size bytes are filled in, enough for payloads below 65536.
	auto Record = [](int Type, const Bytes &Payload) {
		Bytes Out = {(unsigned char)Type, 0, 0, 0, (unsigned char)Payload.size(), (unsigned char)(Payload.size() >> 8), 0, 0};
		Out.insert(Out.end(), Payload.begin(), Payload.end());
		return Out;
	};
	Bytes Payload(40, 0x00);
	// Sending logs the uncompressed payload as type 1 before the datagram as type 0. Receiving
	// logs the datagram first, so the order is reversed there.
	Bytes Expected = Record(1, Payload);
	Bytes Datagram = Record(0, Wire);
	Expected.insert(Expected.end(), Datagram.begin(), Datagram.end());
	EXPECT_EQ(ReadFile(aSent), Expected);

	Expected = Record(0, Wire);
	Bytes Decoded = Record(1, Payload);
	Expected.insert(Expected.end(), Decoded.begin(), Decoded.end());
	EXPECT_EQ(ReadFile(aRecv), Expected);

	// Each missing file is reported on its own.
	m_Log.Clear();
	CNetworkBase::OpenLog(nullptr, nullptr);
	EXPECT_TRUE(m_Log.Contains("failed to start logging sent packages"));
	EXPECT_TRUE(m_Log.Contains("failed to start logging recv packages"));
	CNetworkBase::CloseLog();
	file_remove(aSent);
	file_remove(aRecv);
}

// Every datagram of 0 to 1500 bytes is unpacked or dropped, and whatever
// unpacks can be walked chunk by chunk without leaving the payload.
TEST_F(PacketCodecTest, ArbitraryDatagramsNeverOverrun)
{
	std::mt19937 Rng(2024);
	CChunkUnpacker Unpacker;
	for(int Size = 0; Size <= 1500; Size++)
	{
		// Variant 0 keeps the first byte random, which sets the connectionless bit about half the
		// time. The other two clear that bit so that plain and compressed payloads are tried too.
		for(int Variant = 0; Variant < 3; Variant++)
		{
			Bytes Datagram(Size);
			for(unsigned char &b : Datagram)
				b = (unsigned char)(Rng() & 0xff);
			if(Size > 0 && Variant == 1)
				Datagram[0] &= 0x1f; // no connectionless flag, maybe control
			if(Size > 0 && Variant == 2)
				Datagram[0] = (Datagram[0] & 0x0f) | (PACKET_FLAG_COMPRESSION << 4);

			// The same unpacker serves all rounds, so bytes of an earlier datagram may lie behind
			// the current payload. The walk below is therefore checked against m_DataSize, not the
			// array's end.
			int Result = CNetworkBase::UnpackPacket(Datagram.data(), Size, Unpacker.Packet());
			if(Size < 3 || Size > NET_MAX_PACKET_SIZE)
			{
				ASSERT_EQ(Result, -1);
			}
			if(Result != 0)
				continue;
			ASSERT_GE(Unpacker.Packet()->m_DataSize, 0);
			ASSERT_LE(Unpacker.Packet()->m_DataSize, NET_MAX_PACKET_PAYLOAD);
			NetAddr Addr = LoopbackAddr(1, 1);
			Unpacker.Start(&Addr, nullptr, 0);
			CNetworkChunk Chunk;
			const unsigned char *pBegin = Unpacker.Packet()->m_aChunkData;
			const unsigned char *pEnd = pBegin + Unpacker.Packet()->m_DataSize;
			int Num = 0;
			while(Unpacker.NextChunk(&Chunk))
			{
				const unsigned char *pData = static_cast<const unsigned char *>(Chunk.m_pData);
				ASSERT_GE(pData, pBegin);
				ASSERT_LE(pData + Chunk.m_DataSize, pEnd);
				// The chunk count travels in one byte, so a walk of more than 255 chunks would
				// have run past it.
				ASSERT_LE(++Num, 255);
			}
		}
	}
}

} // namespace

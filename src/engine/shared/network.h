// The datagram format shared by every peer of the game protocol.
//
// Packet header (3 bytes), followed by the payload (Huffman-coded when the
// compression flag is set):
//   byte 0, bits 7-4  packet flags (control 1, connectionless 2, resend 4, compression 8)
//   byte 0, bits 3-0  ack bits 11-8 (acks are below 1024, so only 9-8 can be set)
//   byte 1            ack bits 7-0
//   byte 2            number of chunks
//
// Connectionless datagram: six bytes 0xFF, then the raw data. It is recognised
// by the connectionless flag in the top nibble of byte 0 alone.
//
// Control packet: flags = control, chunk count 0; the payload is one control
// byte (keep-alive 0, connect 1, connect-accept 2, accept 3, close 4); a close
// may carry a reason text with its terminating zero.
//
// Chunk header (2 bytes, 3 for vital chunks), directly followed by its data:
//   byte 0, bits 7-6  chunk flags (bit 6 vital, bit 7 resend)
//   byte 0, bits 5-0  size bits 9-4
//   byte 1, bits 3-0  size bits 3-0
//   byte 1, bits 7-4  vital only: sequence bits 9-6
//   byte 2            vital only: sequence bits 7-0
// Sequence bits 7-6 appear twice; the reader ORs both places together.
#ifndef ENGINE_SHARED_NETWORK_H
#define ENGINE_SHARED_NETWORK_H

#include <base/net.h>
#include <base/system.h>

class CHuffmanCodec;

enum
{
	NET_MAX_PACKET_SIZE = 1400, // largest datagram sent or accepted
	NET_PACKET_HEADER_SIZE = 3,
	NET_CONNLESS_HEADER_SIZE = 6, // the six 0xFF bytes in front of connectionless data
	NET_MAX_PACKET_PAYLOAD = NET_MAX_PACKET_SIZE - 6, // what a packet record holds
	NET_COMPRESSION_AREA_SIZE = NET_MAX_PACKET_SIZE - 4, // room the compressor may fill behind the header
	NET_MAX_CHUNK_HEADER_SIZE = 5, // reserved per chunk when filling a packet
	NET_MAX_CHUNK_SIZE = 1023, // the chunk size field has 10 bits
	NET_MAX_PACKET_CHUNKS = 255, // the chunk count field is one byte
	NET_SEQUENCE_MODULUS = 1024, // sequence numbers and acks have 10 bits
	NET_ACK_WINDOW = NET_SEQUENCE_MODULUS / 2, // sequences up to this far behind the ack count as acknowledged
	NET_MAX_CLIENTS = 64, // client slots of the network server
	NET_MAX_REASON_LENGTH = 127, // close reasons taken from a peer
	NET_ERROR_TEXT_SIZE = 256,
};

static_assert(NET_PACKET_HEADER_SIZE + NET_COMPRESSION_AREA_SIZE <= NET_MAX_PACKET_SIZE);
static_assert(NET_CONNLESS_HEADER_SIZE + NET_MAX_PACKET_PAYLOAD == NET_MAX_PACKET_SIZE);

enum
{
	PACKET_FLAG_CONTROL = 1,
	PACKET_FLAG_CONNLESS = 2,
	PACKET_FLAG_RESEND = 4,
	PACKET_FLAG_COMPRESSION = 8,

	CHUNK_FLAG_VITAL = 1,
	CHUNK_FLAG_RESEND = 2,

	CTRL_KEEPALIVE = 0,
	CTRL_CONNECT = 1,
	CTRL_CONNECTACCEPT = 2,
	CTRL_ACCEPT = 3,
	CTRL_CLOSE = 4,

	// Flags of a CNetworkChunk given to the network server's Send.
	NETSEND_VITAL = 1,
	NETSEND_CONNLESS = 2,
	NETSEND_FLUSH = 4,
};

// One chunk delivered by or given to the network server.
struct CNetworkChunk
{
	int m_ClientID; // -1 for connectionless data
	NetAddr m_Address;
	int m_Flags; // NETSEND_*; received connectionless data carries NETSEND_CONNLESS
	int m_DataSize;
	const void *m_pData; // valid until the next receive call
};

struct CNetPacket
{
	int m_Flags;
	int m_Ack;
	int m_NumChunks;
	int m_DataSize;
	unsigned char m_aChunkData[NET_MAX_PACKET_PAYLOAD];
};

class CChunkHeader
{
public:
	int m_Flags;
	int m_Size;
	int m_Sequence; // -1 for non-vital chunks

	enum
	{
		NONVITAL_SIZE = 2,
		VITAL_SIZE = 3,
	};

	// Writes 2 or 3 bytes and returns the position behind them.
	unsigned char *Pack(unsigned char *pData) const;
	// Returns the position behind the header, or null when the header does
	// not fit before pEnd (the record is then left unspecified).
	const unsigned char *Unpack(const unsigned char *pData, const unsigned char *pEnd);
};

// Stateless operations on datagrams, shared by the connection and the server.
class CNetworkBase
{
public:
	// Builds the Huffman code once; later calls do nothing.
	static void Init();
	static const CHuffmanCodec &Huffman();

	// The engine points this at its `debug` setting so the transport's
	// diagnostic lines follow the live value; null (the default) means off.
	static void SetDebugSource(const int *pDebug);
	static bool Debug();

	// The clock of the connections' timers: time_ticks, unless a test puts
	// its own clock here (null restores time_ticks). Kept apart from the
	// process clock so time jumps stay local to the transport.
	static void SetClock(int64_t (*pfnClock)());
	static int64_t Now();
	// True while Now() is the system clock, the one datagram stamps are in.
	static bool ClockIsSystem();

	static int SendConnlessPacket(NetSocket Socket, const NetAddr *pAddr, const void *pData, int DataSize);
	// Sends the payload compressed when that makes it smaller; the packet's
	// compression flag is updated to what went out.
	static int SendPacket(NetSocket Socket, const NetAddr *pAddr, CNetPacket *pPacket);
	static int SendControlMsg(NetSocket Socket, const NetAddr *pAddr, int Ack, int ControlMsg, const void *pExtra, int ExtraSize);

	// A plain function of the datagram bytes: 0 on success, -1 (with a log
	// line) for a datagram that is dropped.
	static int UnpackPacket(const unsigned char *pBuffer, int Size, CNetPacket *pPacket);

	// True when Sequence lies in the NET_ACK_WINDOW + 1 values ending at Ack.
	static bool IsSeqInAckWindow(int Sequence, int Ack);

	// Traffic log of "dbg_lognetwork": either handle may be null; the files
	// are owned (and closed) by the log from now on.
	static void OpenLog(IOHANDLE SentLog, IOHANDLE RecvLog);
	static void CloseLog();
};

#endif

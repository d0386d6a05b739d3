/*
 * Turns packet records into datagrams and back, and packs the small headers of the chunks inside
 * them. Sending logs the payload, tries Huffman coding, writes the three header bytes and passes
 * the result to the UDP socket; unpacking takes the same path in reverse and refuses what does not
 * fit a record. The codec, debug pointer, clock and log handles are statics shared by all callers.
 * Init has to run before a packet is sent or a compressed one is read, because Huffman asserts
 * that the codec is ready.
 */
#include "network.h"

#include "huffman.h"

namespace {
CHuffmanCodec s_Huffman;
const int *s_pDebug = nullptr;
int64_t (*s_pfnClock)() = nullptr;
IOHANDLE s_SentLog = nullptr;
IOHANDLE s_RecvLog = nullptr;

enum
{
	LOG_RECORD_PAYLOAD = 1, // the packet's payload before compression / after decoding
	LOG_RECORD_DATAGRAM = 0, // the datagram as it went over the wire
};

void WriteLogInt(IOHANDLE File, int32_t Value)
{
	// Little-endian, whatever the machine.
	unsigned char aBytes[4] = {(unsigned char)Value, (unsigned char)(Value >> 8), (unsigned char)(Value >> 16), (unsigned char)(Value >> 24)};
	file_write(File, aBytes, sizeof(aBytes));
}

// A record is the type, the size and then the bytes, so 10 bytes of payload take 18 in the log.
// The flush passes each record on at once instead of leaving it in the file's buffer.
void WriteLogRecord(IOHANDLE File, int Type, const void *pData, int Size)
{
	WriteLogInt(File, Type);
	WriteLogInt(File, Size);
	if(Size > 0)
		file_write(File, pData, (unsigned)Size);
	file_flush(File);
}
} // namespace

unsigned char *CChunkHeader::Pack(unsigned char *pData) const
{
	// Size 300 with the vital flag: 300 >> 4 is 18, giving 0x52 here, and the low four bits, 0xc,
	// go into the next byte. A size above 1023 would lose its upper bits.
	pData[0] = (unsigned char)(((m_Flags & 3) << 6) | ((m_Size >> 4) & 0x3f));
	pData[1] = (unsigned char)(m_Size & 0xf);
	if(m_Flags & CHUNK_FLAG_VITAL)
	{
		// Shifting by 2 brings sequence bits 9-6 to bits 7-4. Sequence 600 (0x258) adds 0x90 here
		// and 0x58 in the third byte; Unpack computes 0x240 | 0x58 and has 600 again.
		pData[1] |= (unsigned char)((m_Sequence >> 2) & 0xf0);
		pData[2] = (unsigned char)(m_Sequence & 0xff);
		return pData + VITAL_SIZE;
	}
	return pData + NONVITAL_SIZE;
}

// Checks only that the header itself fits. m_Size may reach beyond pEnd, so the caller has to
// compare it with the bytes that are left.
const unsigned char *CChunkHeader::Unpack(const unsigned char *pData, const unsigned char *pEnd)
{
	// Two bytes must be there before the flags can be read, and those decide whether a third is
	// needed.
	if(pEnd - pData < NONVITAL_SIZE)
		return nullptr;
	m_Flags = (pData[0] >> 6) & 3;
	m_Size = ((pData[0] & 0x3f) << 4) | (pData[1] & 0xf);
	m_Sequence = -1;
	if(m_Flags & CHUNK_FLAG_VITAL)
	{
		if(pEnd - pData < VITAL_SIZE)
			return nullptr;
		m_Sequence = ((pData[1] & 0xf0) << 2) | pData[2];
		return pData + VITAL_SIZE;
	}
	return pData + NONVITAL_SIZE;
}

void CNetworkBase::Init()
{
	if(!s_Huffman.IsReady())
		s_Huffman.Init();
}

const CHuffmanCodec &CNetworkBase::Huffman()
{
	sys_assert(s_Huffman.IsReady(), "network base not initialised");
	return s_Huffman;
}

void CNetworkBase::SetDebugSource(const int *pDebug) { s_pDebug = pDebug; }

bool CNetworkBase::Debug() { return s_pDebug && *s_pDebug != 0; }

void CNetworkBase::SetClock(int64_t (*pfnClock)()) { s_pfnClock = pfnClock; }

int64_t CNetworkBase::Now() { return s_pfnClock ? s_pfnClock() : time_ticks(); }

// Either clock can be replaced, the one set here or the process clock beneath it, so both have to
// be the real one.
bool CNetworkBase::ClockIsSystem() { return !s_pfnClock && time_source_is_system(); }

int CNetworkBase::SendConnlessPacket(NetSocket Socket, const NetAddr *pAddr, const void *pData, int DataSize)
{
	unsigned char aBuffer[NET_MAX_PACKET_SIZE];
	sys_assert(DataSize >= 0 && DataSize <= NET_MAX_PACKET_SIZE - NET_CONNLESS_HEADER_SIZE, "connectionless data too big");
	for(int i = 0; i < NET_CONNLESS_HEADER_SIZE; i++)
		aBuffer[i] = 0xff;
	mem_copy(aBuffer + NET_CONNLESS_HEADER_SIZE, pData, DataSize);
	return udp_send(Socket, pAddr, aBuffer, NET_CONNLESS_HEADER_SIZE + DataSize);
}

int CNetworkBase::SendPacket(NetSocket Socket, const NetAddr *pAddr, CNetPacket *pPacket)
{
	unsigned char aBuffer[NET_MAX_PACKET_SIZE];
	sys_assert(pPacket->m_DataSize >= 0 && pPacket->m_DataSize <= NET_MAX_PACKET_PAYLOAD, "packet payload too big");

	if(s_SentLog)
		WriteLogRecord(s_SentLog, LOG_RECORD_PAYLOAD, pPacket->m_aChunkData, pPacket->m_DataSize);

	// The output goes directly behind the space for the header, which is written last because its
	// flags depend on the outcome. A result of 0 or less is treated as not compressible.
	int CompressedSize = Huffman().Compress(pPacket->m_aChunkData, pPacket->m_DataSize, aBuffer + NET_PACKET_HEADER_SIZE, NET_COMPRESSION_AREA_SIZE);
	int FinalSize;
	if(CompressedSize > 0 && CompressedSize < pPacket->m_DataSize)
	{
		FinalSize = CompressedSize;
		pPacket->m_Flags |= PACKET_FLAG_COMPRESSION;
	}
	else
	{
		// Compression does not pay: send the payload as it is.
		FinalSize = pPacket->m_DataSize;
		mem_copy(aBuffer + NET_PACKET_HEADER_SIZE, pPacket->m_aChunkData, pPacket->m_DataSize);
		// A record sent before may still have the flag set, and the receiver would then try to
		// decompress raw bytes.
		pPacket->m_Flags &= ~PACKET_FLAG_COMPRESSION;
	}
	FinalSize += NET_PACKET_HEADER_SIZE;

	// Flags 8 with ack 600 (0x258) give 0x82 and 0x58: the flags fill the upper half of the first
	// byte, the top ack bits the lower half.
	aBuffer[0] = (unsigned char)(((pPacket->m_Flags << 4) & 0xf0) | ((pPacket->m_Ack >> 8) & 0x0f));
	aBuffer[1] = (unsigned char)(pPacket->m_Ack & 0xff);
	aBuffer[2] = (unsigned char)(pPacket->m_NumChunks & 0xff);
	int Result = udp_send(Socket, pAddr, aBuffer, FinalSize);

	if(s_SentLog)
		WriteLogRecord(s_SentLog, LOG_RECORD_DATAGRAM, aBuffer, FinalSize);
	return Result;
}

int CNetworkBase::SendControlMsg(NetSocket Socket, const NetAddr *pAddr, int Ack, int ControlMsg, const void *pExtra, int ExtraSize)
{
	CNetPacket Construct;
	Construct.m_Flags = PACKET_FLAG_CONTROL;
	Construct.m_Ack = Ack;
	Construct.m_NumChunks = 0;
	// A missing pointer or a negative size means that the message is the control byte alone.
	if(ExtraSize < 0 || !pExtra)
		ExtraSize = 0;
	// The control byte takes one of the 1394 payload bytes, so longer extra data is cut to 1393.
	if(ExtraSize > NET_MAX_PACKET_PAYLOAD - 1)
		ExtraSize = NET_MAX_PACKET_PAYLOAD - 1;
	Construct.m_DataSize = 1 + ExtraSize;
	Construct.m_aChunkData[0] = (unsigned char)ControlMsg;
	mem_copy(&Construct.m_aChunkData[1], pExtra, ExtraSize);
	return SendPacket(Socket, pAddr, &Construct);
}

// The record is filled in while the checks are still running, so its contents mean something only
// when 0 is returned.
int CNetworkBase::UnpackPacket(const unsigned char *pBuffer, int Size, CNetPacket *pPacket)
{
	if(Size < NET_PACKET_HEADER_SIZE || Size > NET_MAX_PACKET_SIZE)
	{
		log_msg("", "packet too small, %d", Size);
		return -1;
	}

	// Logged before decoding, so datagrams refused further down still appear, without a payload
	// record after them.
	if(s_RecvLog)
		WriteLogRecord(s_RecvLog, LOG_RECORD_DATAGRAM, pBuffer, Size);

	pPacket->m_Flags = pBuffer[0] >> 4;
	pPacket->m_Ack = ((pBuffer[0] & 0xf) << 8) | pBuffer[1];
	pPacket->m_NumChunks = pBuffer[2];
	pPacket->m_DataSize = Size - NET_PACKET_HEADER_SIZE;

	// Must be tested before compression: six 0xFF bytes set all four flag bits, and the data
	// behind them is not Huffman-coded.
	if(pPacket->m_Flags & PACKET_FLAG_CONNLESS)
	{
		// Sizes 3 to 5 pass the first check but would give a negative data size here.
		if(Size < NET_CONNLESS_HEADER_SIZE)
		{
			log_msg("", "connection less packet too small, %d", Size);
			return -1;
		}
		// The other flag bits and the ack were read from the 0xFF filler, so they are replaced by
		// fixed values.
		pPacket->m_Flags = PACKET_FLAG_CONNLESS;
		pPacket->m_Ack = 0;
		pPacket->m_NumChunks = 0;
		pPacket->m_DataSize = Size - NET_CONNLESS_HEADER_SIZE;
		mem_copy(pPacket->m_aChunkData, pBuffer + NET_CONNLESS_HEADER_SIZE, pPacket->m_DataSize);
	}
	else if(pPacket->m_Flags & PACKET_FLAG_COMPRESSION)
	{
		// m_DataSize goes in as the compressed size and comes back as the decoded one; a negative
		// result is caught below.
		pPacket->m_DataSize = Huffman().Decompress(pBuffer + NET_PACKET_HEADER_SIZE, pPacket->m_DataSize, pPacket->m_aChunkData, sizeof(pPacket->m_aChunkData));
	}
	else
	{
		// No sender fills more than a packet record holds; a longer raw
		// payload would not fit in it.
		if(pPacket->m_DataSize > NET_MAX_PACKET_PAYLOAD)
		{
			log_msg("", "packet payload too big, %d", pPacket->m_DataSize);
			return -1;
		}
		mem_copy(pPacket->m_aChunkData, pBuffer + NET_PACKET_HEADER_SIZE, pPacket->m_DataSize);
	}

	if(pPacket->m_DataSize < 0)
	{
		if(Debug())
			log_msg("network", "error during packet decoding");
		return -1;
	}

	if(s_RecvLog)
		WriteLogRecord(s_RecvLog, LOG_RECORD_PAYLOAD, pPacket->m_aChunkData, pPacket->m_DataSize);
	return 0;
}

// Expects both numbers in 0 to 1023. For ack 600 the window is 88 to 600. For ack 10 the bottom is
// -502 and wraps, so 0 to 10 and 522 to 1023 count, again 513 values.
bool CNetworkBase::IsSeqInAckWindow(int Sequence, int Ack)
{
	int Bottom = Ack - NET_ACK_WINDOW;
	if(Bottom < 0)
		return Sequence <= Ack || Sequence >= Bottom + NET_SEQUENCE_MODULUS;
	return Sequence >= Bottom && Sequence <= Ack;
}

// Handles already held are closed first, so a caller must not pass one of them in again. A null
// handle leaves that direction unlogged and is reported as a failed start.
void CNetworkBase::OpenLog(IOHANDLE SentLog, IOHANDLE RecvLog)
{
	// A log that is still open is replaced.
	if(s_SentLog)
		file_close(s_SentLog);
	if(s_RecvLog)
		file_close(s_RecvLog);

	s_SentLog = SentLog;
	if(s_SentLog)
		log_msg("network", "logging sent packages");
	else
		log_msg("network", "failed to start logging sent packages");

	s_RecvLog = RecvLog;
	if(s_RecvLog)
		log_msg("network", "logging recv packages");
	else
		log_msg("network", "failed to start logging recv packages");
}

void CNetworkBase::CloseLog()
{
	if(s_SentLog)
	{
		log_msg("network", "stopped logging sent packages");
		file_close(s_SentLog);
		// The null handle switches logging off in SendPacket and lets CloseLog be called again
		// without closing the file twice.
		s_SentLog = nullptr;
	}
	if(s_RecvLog)
	{
		log_msg("network", "stopped logging recv packages");
		file_close(s_RecvLog);
		s_RecvLog = nullptr;
	}
}

// Splits one received packet into the chunks the connection may deliver:
// vital chunks in sequence order only (duplicates skipped, a gap asks the peer
// to resend), non-vital chunks as they come.
#ifndef ENGINE_SHARED_CHUNK_UNPACKER_H
#define ENGINE_SHARED_CHUNK_UNPACKER_H

#include "network.h"

class CNetworkConnection;

class CChunkUnpacker
{
public:
	CChunkUnpacker() { Clear(); }

	// Begins with chunk 0 of Packet(), which the caller has just unpacked.
	void Start(const NetAddr *pAddr, CNetworkConnection *pConnection, int ClientID);
	void Clear();
	// 1 with the next deliverable chunk, or 0 (and cleared) when the packet is exhausted.
	int NextChunk(CNetworkChunk *pChunk);

	// Where the server reads the next datagram to and unpacks it into.
	unsigned char *Buffer() { return m_aBuffer; }
	CNetPacket *Packet() { return &m_Packet; }

private:
	bool m_Valid;
	NetAddr m_Addr;
	CNetworkConnection *m_pConnection;
	int m_CurrentChunk;
	int m_Offset; // start of the current chunk header in the payload
	int m_ClientID;
	CNetPacket m_Packet;
	unsigned char m_aBuffer[NET_MAX_PACKET_SIZE];
};

#endif

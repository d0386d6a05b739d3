/*
 * Walks the chunks of one unpacked packet, keeping its position between NextChunk calls. The
 * caller fills Packet(), calls Start, then calls NextChunk until it returns 0.
 */
#include "chunk_unpacker.h"

#include "network_connection.h"

void CChunkUnpacker::Clear()
{
	m_Valid = false;
	m_pConnection = nullptr;
	m_CurrentChunk = 0;
	m_Offset = 0;
	m_ClientID = -1;
}

void CChunkUnpacker::Start(const NetAddr *pAddr, CNetworkConnection *pConnection, int ClientID)
{
	m_Addr = *pAddr;
	m_pConnection = pConnection;
	m_ClientID = ClientID;
	m_CurrentChunk = 0;
	m_Offset = 0;
	m_Valid = true;
}

int CChunkUnpacker::NextChunk(CNetworkChunk *pChunk)
{
	while(true)
	{
		// A connection dropped while its packet was being delivered gets
		// nothing more of it.
		bool Dropped = m_pConnection && m_pConnection->State() == CNetworkConnection::STATE_OFFLINE;
		if(!m_Valid || Dropped || m_CurrentChunk >= m_Packet.m_NumChunks)
		{
			Clear();
			return 0;
		}

		const unsigned char *pStart = m_Packet.m_aChunkData;
		const unsigned char *pEnd = pStart + m_Packet.m_DataSize;
		CChunkHeader Header;
		const unsigned char *pData = Header.Unpack(pStart + m_Offset, pEnd);
		m_CurrentChunk++;
		if(!pData || Header.m_Size > pEnd - pData)
		{
			// The chunks overrun the payload: nothing more of this packet.
			Clear();
			return 0;
		}
		// Advanced before the sequence checks, so that their continue moves on to the following
		// chunk.
		m_Offset = (int)(pData + Header.m_Size - pStart);

		if(m_pConnection && (Header.m_Flags & CHUNK_FLAG_VITAL))
		{
			// With an ack of 5, chunk 6 is delivered and moves the ack to 6; the modulus wraps the
			// count back to 0.
			int Expected = (m_pConnection->Ack() + 1) % NET_SEQUENCE_MODULUS;
			if(Header.m_Sequence == Expected)
				m_pConnection->SetAck(Expected);
			else if(CNetworkBase::IsSeqInAckWindow(Header.m_Sequence, m_pConnection->Ack()))
				continue; // a duplicate of what was delivered already
			else
			{
				if(CNetworkBase::Debug())
					log_msg("conn", "asking for resend %d %d", Header.m_Sequence, Expected);
				m_pConnection->RequestResend();
				continue;
			}
		}

		pChunk->m_ClientID = m_ClientID;
		pChunk->m_Address = m_Addr;
		pChunk->m_Flags = 0;
		pChunk->m_DataSize = Header.m_Size;
		// Not a copy: this points into the payload of m_Packet, so it holds until the next packet
		// is unpacked there.
		pChunk->m_pData = pData;
		return 1;
	}
}

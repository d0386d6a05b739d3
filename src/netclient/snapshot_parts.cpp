#include "snapshot_parts.h"

#include <base/system.h>

CSnapshotParts::CSnapshotParts()
{
	m_vData.resize((size_t)MAX_PARTS * SNAPSHOT_PART_SIZE);
}

int CSnapshotParts::Add(int Tick, int NumParts, int Part, const unsigned char *pData, int Size)
{
	if(Tick < 0 || NumParts < 1 || NumParts > MAX_PARTS || Part < 0 || Part >= NumParts || Size < 0 || Size > SNAPSHOT_PART_SIZE)
		return ADD_MALFORMED;
	if(Tick != m_Tick || NumParts != m_NumParts)
	{
		m_Tick = Tick;
		m_NumParts = NumParts;
		mem_zero(m_aGot, sizeof(m_aGot));
	}
	m_aGot[Part / 64] |= (uint64_t)1 << (Part % 64);
	m_aPartSizes[Part] = Size;
	mem_copy(&m_vData[(size_t)Part * SNAPSHOT_PART_SIZE], pData, Size);
	for(int i = 0; i < NumParts; i++)
		if(!(m_aGot[i / 64] & ((uint64_t)1 << (i % 64))))
			return ADD_PENDING;
	// close the gaps behind short parts; each part moves towards the front,
	// so going in order never overwrites one not yet moved
	m_Tick = -1;
	m_Size = 0;
	for(int i = 0; i < NumParts; i++)
	{
		if(m_Size != i * SNAPSHOT_PART_SIZE)
			mem_move(&m_vData[m_Size], &m_vData[(size_t)i * SNAPSHOT_PART_SIZE], m_aPartSizes[i]);
		m_Size += m_aPartSizes[i];
	}
	return ADD_COMPLETE;
}

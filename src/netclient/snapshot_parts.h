// Joins the parts of one snapshot message (SYS_SNAP) back into the coded
// delta, in part order; the parts may come in any order and hold up to
// SNAPSHOT_PART_SIZE bytes each. One snapshot is collected at a time: a part
// of another tick, or with another part count, starts over.
#ifndef NETCLIENT_SNAPSHOT_PARTS_H
#define NETCLIENT_SNAPSHOT_PARTS_H

#include <cstdint>
#include <vector>

#include <engine/server/system_message.h>

class CSnapshotParts
{
public:
	enum
	{
		MAX_PARTS = 128, // a full 64 KiB snapshot coded from the empty one stays below this

		ADD_PENDING = 0, // more parts to come
		ADD_COMPLETE = 1, // Data() and Size() hold the whole coded delta
		ADD_MALFORMED = -1, // counts, index or size do not fit; nothing changed
	};

	CSnapshotParts();

	// Drops what is collected.
	void Reset() { m_Tick = -1; }
	// The tick being collected, -1 when none.
	int Tick() const { return m_Tick; }
	int Add(int Tick, int NumParts, int Part, const unsigned char *pData, int Size);

	const unsigned char *Data() const { return m_vData.data(); }
	int Size() const { return m_Size; }

private:
	int m_Tick = -1;
	int m_NumParts = 0;
	int m_Size = 0;
	uint64_t m_aGot[MAX_PARTS / 64] = {};
	int m_aPartSizes[MAX_PARTS] = {};
	std::vector<unsigned char> m_vData; // part i at i * SNAPSHOT_PART_SIZE until joined; allocated once
};

#endif

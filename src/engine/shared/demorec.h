// Demo recording: what the server sends, kept in a file a player can replay.
//
// File layout:
//   header, 176 bytes (CDemoHeader), integers big-endian:
//     0   7  marker "QVDEMO" and a zero byte
//     7   1  version (3)
//     8  64  network version text of the game, zero-padded
//    72  64  map name, zero-padded
//   136   4  map file size in bytes
//   140   4  map CRC-32
//   144   8  recorder type text ("server")
//   152   4  length in seconds; 0 until the recording stops
//   156  20  time stamp text of the start ("[%lu]"), zero-padded
//   the complete map file, byte for byte (map size bytes)
//   chunks until the end of the file
//
// Chunks, told apart by their first byte:
//   tick marker  1 K T T T T T T   K = keyframe, T = ticks since the previous
//                                  marker; T = 0: the full tick follows as
//                                  4 big-endian bytes
//   data chunk   0 Y Y S S S S S   Y = 1 snapshot, 2 message, 3 snapshot
//                                  delta; S = 0..29 the size, 30: one more
//                                  byte holds it, 31: two more bytes
//                                  (little-endian)
// A data chunk's payload (size bytes) is its data padded with zero bytes to
// whole 32-bit little-endian ints, varint-packed (CVarInt::Compress) and then
// Huffman-coded with the network's code.
//
// Snapshots are full flat snapshots at keyframes and deltas against the
// previously recorded snapshot in between; an unchanged snapshot leaves only
// its tick marker. Messages are stored as sent, their first byte holding the
// message id and the system flag.
#ifndef ENGINE_SHARED_DEMOREC_H
#define ENGINE_SHARED_DEMOREC_H

#include <cstdint>

#include <base/system.h>
#include <engine/kernel.h>

#include "compression.h"
#include "snapshot.h"
#include "snapshot_delta.h"

class IConsole;
class IStorage;

struct CDemoHeader
{
	enum
	{
		NETVERSION_SIZE = 64,
		MAP_NAME_SIZE = 64,
		TYPE_SIZE = 8,
		TIMESTAMP_SIZE = 20,
	};

	char m_aMarker[7];
	unsigned char m_Version;
	char m_aNetversion[NETVERSION_SIZE];
	char m_aMapName[MAP_NAME_SIZE];
	unsigned char m_aMapSize[4];
	unsigned char m_aMapCrc[4];
	char m_aType[TYPE_SIZE];
	unsigned char m_aLength[4];
	char m_aTimestamp[TIMESTAMP_SIZE];
};

enum
{
	DEMO_HEADER_SIZE = 176,
	DEMO_LENGTH_OFFSET = 152, // of the length field, written when the recording stops
	DEMO_VERSION = 3,

	DEMO_CHUNKTYPEFLAG_TICKMARKER = 0x80,
	DEMO_CHUNKTICKFLAG_KEYFRAME = 0x40,
	DEMO_CHUNKMASK_TICK = 0x3f,
	DEMO_MAX_TICK_STEP = DEMO_CHUNKMASK_TICK, // larger steps take the full form
	DEMO_CHUNKTYPE_SNAPSHOT = 1,
	DEMO_CHUNKTYPE_MESSAGE = 2,
	DEMO_CHUNKTYPE_DELTA = 3,
	DEMO_CHUNKMASK_TYPE = 0x60,
	DEMO_CHUNKSHIFT_TYPE = 5,
	DEMO_CHUNKMASK_SIZE = 0x1f,
	DEMO_CHUNKSIZE_ONE_BYTE = 30, // the size follows in one byte
	DEMO_CHUNKSIZE_TWO_BYTES = 31, // the size follows in two bytes

	DEMO_MAX_CHUNK_SIZE = 0xffff, // what two size bytes can say
	DEMO_KEYFRAME_INTERVAL = 250, // ticks; a player can seek to five-second steps
	DEMO_TICKS_PER_SECOND = 50,
};

static_assert(sizeof(CDemoHeader) == DEMO_HEADER_SIZE, "demo header layout");
static constexpr char DEMO_MARKER[7] = "QVDEMO";

// The recorder as the server's parts see it.
class IDemoRecorder : public IInterface
{
public:
	~IDemoRecorder() override {}
	virtual bool IsRecording() const = 0;
	// -1 when not recording, else 0 (the file is complete then).
	virtual int Stop() = 0;
	// Seconds from the first to the last tick marker.
	virtual int Length() const = 0;
};

class CDemoRecorder : public IDemoRecorder
{
public:
	enum
	{
		// the largest data a chunk is made from: a snapshot delta (a whole
		// snapshot is smaller)
		MAX_CHUNK_DATA = CSnapshotDelta::MAX_DELTA_SIZE,
		MAP_COPY_PIECE = 65536,
	};
	static_assert((int)MAX_CHUNK_DATA >= (int)CSnapshot::MAX_TOTAL_SIZE, "a whole snapshot fits a chunk's data");
	static_assert(MAX_CHUNK_DATA >= MAP_COPY_PIECE, "the map is copied through the chunk area");

	// The delta codec is the server's, with the game's static item sizes.
	explicit CDemoRecorder(const CSnapshotDelta *pSnapshotDelta);
	~CDemoRecorder() override;
	CDemoRecorder(const CDemoRecorder &) = delete;
	CDemoRecorder &operator=(const CDemoRecorder &) = delete;

	// Writes the header and the embedded map to pFilename in the save
	// location. 0 on success; -1 when already recording, or when the map or
	// the file cannot be opened (with a console line).
	int Start(IStorage *pStorage, IConsole *pConsole, const char *pFilename, const char *pNetVersion, const char *pMap, uint32_t MapCrc, const char *pType);
	// A keyframe when none was written yet or the last is more than
	// DEMO_KEYFRAME_INTERVAL ticks old, else a delta against the last one.
	void RecordSnapshot(int Tick, const void *pData, int Size);
	void RecordMessage(const void *pData, int Size);

	bool IsRecording() const override { return m_File != nullptr; }
	// Writes the length into the header and closes the file.
	int Stop() override;
	int Length() const override;

private:
	int EncodeChunk(const void *pData, int Size);
	void WriteTickMarker(int Tick, bool Keyframe);
	void WriteChunk(int Type, int CodedSize);
	void Print(const char *pText);

	IOHANDLE m_File;
	int m_LastTickMarker;
	int m_LastKeyframe;
	int m_FirstTick;
	const CSnapshotDelta *m_pSnapshotDelta;
	IConsole *m_pConsole;

	alignas(int) char m_aLastSnapshotData[CSnapshot::MAX_TOTAL_SIZE];
	// work areas of one chunk: the delta, the padded ints, their varints and
	// the Huffman code
	alignas(int) char m_aDeltaData[CSnapshotDelta::MAX_DELTA_SIZE];
	alignas(int) unsigned char m_aChunkData[MAX_CHUNK_DATA];
	unsigned char m_aPacked[CVarInt::MaxCompressedSize(MAX_CHUNK_DATA)];
	unsigned char m_aCoded[DEMO_MAX_CHUNK_SIZE];
};

#endif

// Records a running game into a demo file: Start writes the header and a copy of the map,
// RecordSnapshot and RecordMessage append chunks, and Stop fills in the length and closes the
// file. Data passes through EncodeChunk into m_aCoded, from where WriteChunk writes it, so the two
// must be called as a pair with no other encoding in between. Snapshots form a chain:
// m_aLastSnapshotData holds the last one written and is the base of the next delta. An open m_File
// is what marks the recorder as recording.
#define QV_ASSERT_FILE "src/engine/shared/demorec"
#include "demorec.h"

#include <bit>
#include <cstddef>

#include <engine/console.h>
#include <engine/storage.h>

#include "huffman.h"
#include "network.h"

// Chunk data is stored as little-endian ints, which the snapshot and delta
// buffers hold natively only on such a machine.
static_assert(std::endian::native == std::endian::little, "demo chunks are little-endian ints");

// Stop seeks to this constant to overwrite the length, so a shifted field would corrupt its
// neighbour.
static_assert(offsetof(CDemoHeader, m_aLength) == DEMO_LENGTH_OFFSET, "demo header layout");

static void WriteBigEndian(unsigned char *pDst, uint32_t Value)
{
	pDst[0] = (unsigned char)(Value >> 24);
	pDst[1] = (unsigned char)(Value >> 16);
	pDst[2] = (unsigned char)(Value >> 8);
	pDst[3] = (unsigned char)Value;
}

// The delta codec is only pointed to, so it must outlive the recorder. The large buffers stay
// unset: the last snapshot is not read before a keyframe has filled it.
CDemoRecorder::CDemoRecorder(const CSnapshotDelta *pSnapshotDelta)
{
	m_File = nullptr;
	m_LastTickMarker = -1;
	m_LastKeyframe = -1;
	m_FirstTick = -1;
	m_pSnapshotDelta = pSnapshotDelta;
	m_pConsole = nullptr;
}

CDemoRecorder::~CDemoRecorder()
{
	// the console may be gone already; the file is completed all the same
	m_pConsole = nullptr;
	Stop();
}

void CDemoRecorder::Print(const char *pText)
{
	if(m_pConsole)
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "demo_recorder", pText);
}

int CDemoRecorder::Start(IStorage *pStorage, IConsole *pConsole, const char *pFilename, const char *pNetVersion, const char *pMap, uint32_t MapCrc, const char *pType)
{
	// A second start is refused before anything is changed, so the running recording goes on.
	// m_File is set only at the end, which leaves the recorder idle after any failure.
	if(m_File)
		return -1;
	m_pConsole = pConsole;

	char aBuf[512];
	char aMapPath[512];
	// The map is looked for in three places: by plain name, by name and CRC among the downloads
	// (map "a" with CRC 0x1a2b gives downloadedmaps/a_00001a2b.map), and last by a search below
	// maps.
	string_format(aMapPath, sizeof(aMapPath), "maps/%s.map", pMap);
	IOHANDLE MapFile = pStorage->OpenFile(aMapPath, IOFLAG_READ, IStorage::TYPE_ALL);
	if(!MapFile)
	{
		string_format(aMapPath, sizeof(aMapPath), "downloadedmaps/%s_%08x.map", pMap, MapCrc);
		MapFile = pStorage->OpenFile(aMapPath, IOFLAG_READ, IStorage::TYPE_ALL);
	}
	if(!MapFile)
	{
		char aName[256];
		string_format(aName, sizeof(aName), "%s.map", pMap);
		if(pStorage->FindFile(aName, "maps", IStorage::TYPE_ALL, aMapPath, sizeof(aMapPath)))
			MapFile = pStorage->OpenFile(aMapPath, IOFLAG_READ, IStorage::TYPE_ALL);
	}
	if(!MapFile)
	{
		string_format(aBuf, sizeof(aBuf), "Unable to open mapfile '%s'", pMap);
		Print(aBuf);
		return -1;
	}

	// Opened only once the map is found, so a missing map leaves no empty demo behind.
	IOHANDLE DemoFile = pStorage->OpenFile(pFilename, IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(!DemoFile)
	{
		file_close(MapFile);
		string_format(aBuf, sizeof(aBuf), "Unable to open '%s' for recording", pFilename);
		Print(aBuf);
		return -1;
	}

	const long MapSize = file_length(MapFile);
	CDemoHeader Header;
	// Zeroing supplies the padding of the text fields and the length of 0 that stands until Stop.
	mem_zero(&Header, sizeof(Header));
	mem_copy(Header.m_aMarker, DEMO_MARKER, sizeof(Header.m_aMarker));
	Header.m_Version = DEMO_VERSION;
	string_copy(Header.m_aNetversion, pNetVersion, sizeof(Header.m_aNetversion));
	string_copy(Header.m_aMapName, pMap, sizeof(Header.m_aMapName));
	WriteBigEndian(Header.m_aMapSize, MapSize < 0 ? 0 : (uint32_t)MapSize);
	WriteBigEndian(Header.m_aMapCrc, MapCrc);
	string_copy(Header.m_aType, pType, sizeof(Header.m_aType));
	time_stamp_text(Header.m_aTimestamp, sizeof(Header.m_aTimestamp));
	file_write(DemoFile, &Header, sizeof(Header));

	uint32_t Copied = 0;
	while(true)
	{
		// The chunk buffer can serve for the copy because no chunk is encoded until Start has
		// returned.
		const unsigned Bytes = file_read(MapFile, m_aChunkData, MAP_COPY_PIECE);
		if(Bytes == 0)
			break;
		file_write(DemoFile, m_aChunkData, Bytes);
		Copied += Bytes;
	}
	file_close(MapFile);
	// a player reads exactly the announced size of map: it must be what was copied
	if(MapSize < 0 || Copied != (uint32_t)MapSize)
	{
		unsigned char aSize[4];
		WriteBigEndian(aSize, Copied);
		file_seek(DemoFile, (long)offsetof(CDemoHeader, m_aMapSize), IOSEEK_START);
		file_write(DemoFile, aSize, sizeof(aSize));
		// Back to the end, or the first chunk would overwrite the start of the embedded map.
		file_seek(DemoFile, 0, IOSEEK_END);
	}

	// Forgetting the previous recording makes the first snapshot a keyframe and the first marker a
	// full tick.
	m_LastTickMarker = -1;
	m_LastKeyframe = -1;
	m_FirstTick = -1;
	m_File = DemoFile;

	string_format(aBuf, sizeof(aBuf), "Recording to '%s'", pFilename);
	Print(aBuf);
	return 0;
}

// Pads, varint-packs and Huffman-codes the data into m_aCoded; the coded size,
// or -1 when it does not fit a chunk.
int CDemoRecorder::EncodeChunk(const void *pData, int Size)
{
	if(Size < 0 || Size > MAX_CHUNK_DATA)
		return -1;
	mem_copy(m_aChunkData, pData, Size);
	// Rounds up to whole ints: 5 bytes become 8 with three zero bytes added, and 8 stay 8.
	const int Padded = (Size + 3) & ~3;
	mem_zero(m_aChunkData + Size, Padded - Size);
	const int PackedSize = CVarInt::Compress(m_aChunkData, Padded, m_aPacked);
	return CNetworkBase::Huffman().Compress(m_aPacked, PackedSize, m_aCoded, sizeof(m_aCoded));
}

// Must come before the data chunk of its tick. After tick 100, tick 102 is the single byte 0x82
// and tick 163 is 0xbf; tick 164 is a step of 64 and takes the five-byte form. Keyframes always
// carry the full tick, so playback can begin there.
void CDemoRecorder::WriteTickMarker(int Tick, bool Keyframe)
{
	const int Step = Tick - m_LastTickMarker;
	// a step of 0 would read as the full form, a backward one cannot be said
	if(m_FirstTick < 0 || Keyframe || Step <= 0 || Step > DEMO_MAX_TICK_STEP)
	{
		unsigned char aMarker[5];
		aMarker[0] = DEMO_CHUNKTYPEFLAG_TICKMARKER | (Keyframe ? DEMO_CHUNKTICKFLAG_KEYFRAME : 0);
		WriteBigEndian(&aMarker[1], (uint32_t)Tick);
		file_write(m_File, aMarker, sizeof(aMarker));
	}
	else
	{
		const unsigned char Marker = DEMO_CHUNKTYPEFLAG_TICKMARKER | (unsigned char)Step;
		file_write(m_File, &Marker, 1);
	}
	m_LastTickMarker = Tick;
	if(m_FirstTick < 0)
		m_FirstTick = Tick;
}

// Sizes up to 29 fit the first byte, 30 to 255 take one more, and larger ones two more. A snapshot
// of 20 coded bytes starts with 0x34; a delta of 300 starts with 0x7f 0x2c 0x01. The mask keeps
// the top bit clear, which would otherwise announce a tick marker.
void CDemoRecorder::WriteChunk(int Type, int CodedSize)
{
	unsigned char aHeader[3];
	int HeaderSize = 1;
	aHeader[0] = (unsigned char)((Type << DEMO_CHUNKSHIFT_TYPE) & DEMO_CHUNKMASK_TYPE);
	if(CodedSize < DEMO_CHUNKSIZE_ONE_BYTE)
		aHeader[0] |= (unsigned char)CodedSize;
	else if(CodedSize < 256)
	{
		aHeader[0] |= DEMO_CHUNKSIZE_ONE_BYTE;
		aHeader[1] = (unsigned char)CodedSize;
		HeaderSize = 2;
	}
	else
	{
		aHeader[0] |= DEMO_CHUNKSIZE_TWO_BYTES;
		aHeader[1] = (unsigned char)(CodedSize & 0xff);
		aHeader[2] = (unsigned char)(CodedSize >> 8);
		HeaderSize = 3;
	}
	file_write(m_File, aHeader, HeaderSize);
	file_write(m_File, m_aCoded, CodedSize);
}

void CDemoRecorder::RecordSnapshot(int Tick, const void *pData, int Size)
{
	if(!m_File)
		return;
	if(Size < CSnapshot::HEADER_SIZE || Size > CSnapshot::MAX_TOTAL_SIZE)
		return;

	// Chunks are coded before their marker is written: a chunk too large for
	// the format is left out whole, and the next snapshot is taken against
	// what a player actually has.
	if(m_LastKeyframe == -1 || Tick - m_LastKeyframe > DEMO_KEYFRAME_INTERVAL)
	{
		const int CodedSize = EncodeChunk(pData, Size);
		if(CodedSize < 0)
		{
			Print("snapshot too large for a demo chunk, left out");
			// m_LastKeyframe is unchanged, so the next snapshot tries to be a keyframe again.
			return;
		}
		WriteTickMarker(Tick, true);
		WriteChunk(DEMO_CHUNKTYPE_SNAPSHOT, CodedSize);
		m_LastKeyframe = Tick;
	}
	else
	{
		const int DeltaSize = m_pSnapshotDelta->CreateDelta((const CSnapshot *)m_aLastSnapshotData, (const CSnapshot *)pData, m_aDeltaData);
		if(DeltaSize == 0)
		{
			// The stored snapshot already equals this one and can remain the base.
			WriteTickMarker(Tick, false);
			return;
		}
		const int CodedSize = EncodeChunk(m_aDeltaData, DeltaSize);
		if(CodedSize < 0)
		{
			Print("snapshot delta too large for a demo chunk, left out");
			return;
		}
		WriteTickMarker(Tick, false);
		WriteChunk(DEMO_CHUNKTYPE_DELTA, CodedSize);
	}
	// Reached only after a chunk was written; a base taken from a snapshot that was left out would
	// make later deltas wrong on playback.
	mem_copy(m_aLastSnapshotData, pData, Size);
}

void CDemoRecorder::RecordMessage(const void *pData, int Size)
{
	if(!m_File)
		return;
	const int CodedSize = EncodeChunk(pData, Size);
	if(CodedSize < 0)
	{
		Print("message too large for a demo chunk, left out");
		return;
	}
	// The chunk holds no tick of its own; its place behind the last marker gives its time.
	WriteChunk(DEMO_CHUNKTYPE_MESSAGE, CodedSize);
}

int CDemoRecorder::Length() const
{
	if(m_FirstTick < 0)
		return 0;
	// Whole seconds, rounded down: ticks 100 to 349 give 249 / 50 = 4. The value remains available
	// after Stop, until the next Start.
	return (m_LastTickMarker - m_FirstTick) / DEMO_TICKS_PER_SECOND;
}

int CDemoRecorder::Stop()
{
	if(!m_File)
		return -1;
	unsigned char aLength[4];
	WriteBigEndian(aLength, (uint32_t)Length());
	file_seek(m_File, DEMO_LENGTH_OFFSET, IOSEEK_START);
	file_write(m_File, aLength, sizeof(aLength));
	file_close(m_File);
	// Clearing the handle makes later record calls do nothing and a second Stop return -1.
	m_File = nullptr;
	Print("Stopped recording");
	return 0;
}

// The demo reader behind the demo inspector: header, embedded map, every
// chunk decoded and every recorded client snapshot rebuilt and CRC-checked.
#include "demo_reader.h"

#include "snapshot_parts.h"
#include "snapshot_rebuilder.h"

#include <base/system.h>
#include <engine/message.h>
#include <engine/server/system_message.h>
#include <engine/shared/compression.h>
#include <engine/shared/demorec.h>
#include <engine/shared/huffman.h>
#include <engine/shared/network.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <engine/shared/snapshot_delta.h>
#include <game/protocol.h>

#include <zlib.h>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {


// Bounds for the buffers and the snapshot stream. MAX_INTS counts ints, not bytes, so
// DecodePayload multiplies the buffer's length by four when it passes the limit on.
enum
{
	// what one chunk's payload can unfold to
	MAX_PACKED_SIZE = CVarInt::MaxCompressedSize(CDemoRecorder::MAX_CHUNK_DATA),
	MAX_INTS = CDemoRecorder::MAX_CHUNK_DATA / 4,
	MAX_SNAP_PARTS = 64, // far more than a snapshot of 64 KiB needs in 900-byte parts
	CLIENT_SNAP_KEEP_TICKS = 5 * DEMO_TICKS_PER_SECOND, // clients' delta bases are younger
};

// Joins four bytes, most significant first, whatever the host's byte order: 00 00 01 2C gives 256
// + 44 = 300. The casts come before the shifts because a byte promotes to signed int, which 0x80
// << 24 does not fit. The caller must have checked that four bytes are there.
uint32_t BigEndian(const unsigned char *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// The names double as keys for the message counts, so ids that share the default text are counted
// on one line. An unknown id does not make the demo fail.
const char *SystemMessageName(int ID)
{
	switch(ID)
	{
	case SYS_INFO: return "INFO";
	case SYS_MAP_CHANGE: return "MAP_CHANGE";
	case SYS_MAP_DATA: return "MAP_DATA";
	case SYS_CON_READY: return "CON_READY";
	case SYS_SNAP: return "SNAP";
	case SYS_SNAP_EMPTY: return "SNAP_EMPTY";
	case SYS_SNAP_SINGLE: return "SNAP_SINGLE";
	case SYS_INPUT_TIMING: return "INPUT_TIMING";
	case SYS_RCON_AUTH_STATUS: return "RCON_AUTH_STATUS";
	case SYS_RCON_LINE: return "RCON_LINE";
	case SYS_READY: return "READY";
	case SYS_ENTER_GAME: return "ENTER_GAME";
	case SYS_INPUT: return "INPUT";
	case SYS_RCON_CMD: return "RCON_CMD";
	case SYS_RCON_AUTH: return "RCON_AUTH";
	case SYS_REQUEST_MAP_DATA: return "REQUEST_MAP_DATA";
	case SYS_PING: return "PING";
	case SYS_PING_REPLY: return "PING_REPLY";
	case SYS_RCON_CMD_ADD: return "RCON_CMD_ADD";
	case SYS_RCON_CMD_REM: return "RCON_CMD_REM";
	default: return "(unknown)";
	}
}

// A flat snapshot whose header, offsets and item sizes agree with its size.
} // namespace

// Walks the bytes in m_vFile from front to back and keeps two separate snapshot states:
// m_vSnapshot is the demo's own, replaced by each snapshot or delta chunk, while m_ClientSnaps
// holds what clients were sent, by tick, and is fed by the snapshot messages among the chunks. One
// object serves one demo, because nothing resets the counters, ticks or stored snapshots.
class CDemoReader::CImpl
{
public:
	CImpl(bool Verbose, FILE *pOut) :
		m_Verbose(Verbose), m_pOut(pOut)
	{
		// A receiver's sizes: the character objects travel in the form game
		// clients know, without the server's own core extension values.
		for(int i = 0; i < NUM_NETOBJTYPES; i++)
			m_Delta.SetStaticSize(i, CNetProtocol::ObjectSize(i));
		// This line and the next must follow the loop, which has just set the full size for both
		// types.
		m_Delta.SetStaticSize(NETOBJTYPE_CHARACTER, NETOBJ_CHARACTER_CLIENT_SIZE);
		m_Delta.SetStaticSize(NETOBJTYPE_CHARACTERCORE, CNetProtocol::ObjectSize(NETOBJTYPE_CHARACTERCORE) - NETOBJ_CORE_EXTENSION_INTS * 4);
		// The client streams are unpacked by a separate object, so the shortened core size has to
		// be set there as well.
		m_Rebuilder.SetStaticSize(NETOBJTYPE_CHARACTERCORE, CNetProtocol::ObjectSize(NETOBJTYPE_CHARACTERCORE) - NETOBJ_CORE_EXTENSION_INTS * 4);
		// Sized once for the largest case. Later chunks overwrite these buffers, so what must
		// outlive a chunk is copied out of them.
		m_vPacked.resize(MAX_PACKED_SIZE);
		m_vInts.resize(MAX_INTS);
		m_vRebuilt.resize(CSnapshot::MAX_TOTAL_SIZE / 4);
	}

	bool Load(const char *pPath)
	{
		// A file that cannot be read gives false and leaves m_Error untouched, so the caller has
		// to report that case itself.
		unsigned Size = 0;
		unsigned char *pData = file_read_path(pPath, 0x7ffffffeu, &Size);
		if(!pData)
			return false;
		m_vFile.assign(pData, pData + Size);
		mem_free(pData);
		return true;
	}
	void SetData(const unsigned char *pData, size_t Size) { m_vFile.assign(pData, pData + Size); }
	// The order matters: Header finds where the chunks start and the announced length, Chunks
	// fills the counters, and Summary compares the two. The first step that fails ends the run
	// with its text in m_Error.
	bool Inspect() { return Header() && Chunks() && Summary(); }

	const std::string &Error() const { return m_Error; }

private:
	bool m_Verbose;
	FILE *m_pOut; // where the listing goes; null for none
	std::string m_Error;
	std::vector<unsigned char> m_vFile;
	size_t m_ChunksStart = 0;
	// Seconds, as the header gives them; 0 switches off the comparison in Summary.
	uint32_t m_HeaderLength = 0;

	CSnapshotDelta m_Delta;
	std::vector<unsigned char> m_vPacked;
	std::vector<int> m_vInts;
	// How many ints at the front of m_vInts belong to the current chunk; what lies behind them is
	// left over from earlier ones.
	int m_NumInts = 0;
	std::vector<int> m_vSnapshot; // the demo's current snapshot, empty before the first
	// Target for UnpackDelta, kept apart from m_vSnapshot because the old snapshot is still read
	// while the new one is written.
	std::vector<int> m_vRebuilt;

	// Stays -1 until the first full tick marker; snapshots, deltas and tick steps are refused
	// while it is negative.
	int m_Tick = -1;
	int m_FirstTick = -1;
	int m_NumMarkers = 0;
	int m_NumKeyframes = 0;
	int m_NumSnapshots = 0;
	int m_NumDeltas = 0;
	int m_NumUnchanged = 0;
	// Starts true so that the EndOfTick call at the very first marker does not count an unchanged
	// tick before it.
	bool m_MarkerHasData = true;
	int m_NumMessages = 0;
	std::map<std::string, int> m_MessageCounts;

	// the clients' snapshot streams
	CSnapshotParts m_Parts;
	CSnapshotRebuilder m_Rebuilder;
	std::map<int, std::vector<std::vector<int>>> m_ClientSnaps; // tick -> the clients' snapshots
	// In a demo that passes, this is the sum of the two counts below, since a completed snapshot
	// is either verified, lacks its base or fails the demo. SYS_SNAP_EMPTY messages are not
	// counted.
	int m_NumClientSnaps = 0;
	int m_NumClientCrcOk = 0;
	int m_NumClientNoBase = 0;

	void Print(const char *pFormat, ...) QV_PRINTF(2, 3)
	{
		if(!m_pOut)
			return;
		va_list Args;
		va_start(Args, pFormat);
		vfprintf(m_pOut, pFormat, Args);
		va_end(Args);
	}

	// Returns false so that a caller can return its result directly. A negative Offset stands for
	// an error without a place in the file and leaves the byte position out.
	bool Fail(long Offset, const char *pFormat, ...) QV_PRINTF(3, 4)
	{
		char aBuf[512];
		va_list Args;
		va_start(Args, pFormat);
		vsnprintf(aBuf, sizeof(aBuf), pFormat, Args);
		va_end(Args);
		m_Error = aBuf;
		if(Offset >= 0)
			m_Error += " (at byte " + std::to_string(Offset) + ")";
		return false;
	}

	// Looks for a zero byte inside the field itself, because Print later hands these fields to %s,
	// which would read on past an unterminated one.
	static bool Terminated(const char *pField, int Size)
	{
		for(int i = 0; i < Size; i++)
			if(!pField[i])
				return true;
		return false;
	}

	bool Header()
	{
		// Has to come first: for a shorter file, the subtraction of DEMO_HEADER_SIZE from the
		// unsigned file size further down would wrap.
		if(m_vFile.size() < DEMO_HEADER_SIZE)
			return Fail(-1, "too short for a demo header: %d bytes of %d", (int)m_vFile.size(), (int)DEMO_HEADER_SIZE);
		CDemoHeader Header;
		mem_copy(&Header, m_vFile.data(), sizeof(Header));
		if(mem_compare(Header.m_aMarker, DEMO_MARKER, sizeof(Header.m_aMarker)) != 0)
			return Fail(0, "not a demo: the marker \"QVDEMO\" is missing");
		if(Header.m_Version != DEMO_VERSION)
			return Fail(7, "unsupported demo version %d (this tool reads %d)", Header.m_Version, (int)DEMO_VERSION);
		if(!Terminated(Header.m_aNetversion, sizeof(Header.m_aNetversion)) || !Terminated(Header.m_aMapName, sizeof(Header.m_aMapName)) ||
			!Terminated(Header.m_aType, sizeof(Header.m_aType)) || !Terminated(Header.m_aTimestamp, sizeof(Header.m_aTimestamp)))
			return Fail(8, "a text field of the header is not terminated");

		const uint32_t MapSize = BigEndian(Header.m_aMapSize);
		const uint32_t MapCrc = BigEndian(Header.m_aMapCrc);
		m_HeaderLength = BigEndian(Header.m_aLength);
		// With 200 bytes left after the header, a MapSize of 201 is refused, while 200 is accepted
		// and leaves a demo without chunks. The CRC below reads MapSize bytes and relies on this
		// check.
		if(MapSize > m_vFile.size() - DEMO_HEADER_SIZE)
			return Fail(DEMO_HEADER_SIZE, "the embedded map is cut off: the header announces %u bytes, the file holds %u", MapSize, (unsigned)(m_vFile.size() - DEMO_HEADER_SIZE));
		const uint32_t Crc = (uint32_t)crc32(0L, m_vFile.data() + DEMO_HEADER_SIZE, MapSize);
		if(Crc != MapCrc)
			return Fail(DEMO_HEADER_SIZE, "the embedded map's CRC %08x does not match the header's %08x", Crc, MapCrc);
		m_ChunksStart = DEMO_HEADER_SIZE + MapSize;

		Print("demo version %d, type '%s', started %s\n", Header.m_Version, Header.m_aType, Header.m_aTimestamp);
		Print("net version '%s'\n", Header.m_aNetversion);
		Print("map '%s': %u bytes, crc %08x (embedded map matches)\n", Header.m_aMapName, MapSize, MapCrc);
		Print("length %u s\n", m_HeaderLength);
		return true;
	}

	// Huffman, then varints, into m_vInts.
	bool DecodePayload(long Offset, const unsigned char *pData, int Size)
	{
		// Both stages are limited to their buffer's size in bytes and report bad input with a
		// negative result. The outcome is m_vInts together with m_NumInts, valid until the next
		// chunk.
		const int Packed = CNetworkBase::Huffman().Decompress(pData, Size, m_vPacked.data(), (int)m_vPacked.size());
		if(Packed < 0)
			return Fail(Offset, "a chunk's Huffman code does not decode");
		const int Bytes = CVarInt::Decompress(m_vPacked.data(), Packed, m_vInts.data(), (int)m_vInts.size() * 4);
		if(Bytes < 0)
			return Fail(Offset, "a chunk's integers do not decode");
		m_NumInts = Bytes / 4;
		return true;
	}

	// Runs when a marker ends the tick before it and once more after the last chunk, so the final
	// tick is counted too.
	void EndOfTick()
	{
		// a marker without a snapshot of its own: the last one stands unchanged
		if(!m_MarkerHasData)
		{
			m_NumUnchanged++;
			if(m_Verbose)
				Print("  unchanged\n");
		}
	}

	// A chunk begins with one byte. With the tick marker flag it moves the clock; otherwise it
	// gives type and size, and a payload follows that is decoded before the type is looked at.
	// Each read first compares what it needs with the bytes left, so Pos does not pass the end and
	// m_vFile.size() - Pos cannot wrap.
	bool Chunks()
	{
		size_t Pos = m_ChunksStart;
		const unsigned char *p = m_vFile.data();
		while(Pos < m_vFile.size())
		{
			// Taken before Pos moves, so that errors name the chunk's first byte and not the place
			// where reading stopped.
			const long Offset = (long)Pos;
			const unsigned char First = p[Pos++];
			if(First & DEMO_CHUNKTYPEFLAG_TICKMARKER)
			{
				EndOfTick();
				const bool Keyframe = (First & DEMO_CHUNKTICKFLAG_KEYFRAME) != 0;
				const int Step = First & DEMO_CHUNKMASK_TICK;
				// A step of 0 announces a full four-byte tick behind the marker byte. Any other
				// step is added to the current tick: 3 at tick 1000 leads to 1003.
				if(Step == 0)
				{
					if(m_vFile.size() - Pos < 4)
						return Fail(Offset, "a tick marker is cut off");
					// ticks count up from 0: a larger value would wrap the sums below
					const uint32_t Tick = BigEndian(p + Pos);
					if(Tick > (uint32_t)INT32_MAX)
						return Fail(Offset, "a tick marker's tick %u is out of range", Tick);
					m_Tick = (int)Tick;
					Pos += 4;
				}
				else
				{
					if(m_Tick < 0)
						return Fail(Offset, "a tick step comes before the first full tick");
					// Tested by subtraction because m_Tick + Step could itself overflow: at
					// INT32_MAX - 2 a step of 2 is accepted and a step of 3 refused.
					if(m_Tick > INT32_MAX - Step)
						return Fail(Offset, "a tick step runs past the largest tick");
					m_Tick += Step;
				}
				if(m_FirstTick < 0)
					m_FirstTick = m_Tick;
				m_NumMarkers++;
				m_NumKeyframes += Keyframe;
				// Opens the new tick for one snapshot or delta, which sets this again. Messages
				// leave it alone, so a tick with messages but no snapshot counts as unchanged.
				m_MarkerHasData = false;
				if(m_Verbose)
					Print("@%ld tick %d%s\n", Offset, m_Tick, Keyframe ? " keyframe" : "");
				continue;
			}

			const int Type = (First & DEMO_CHUNKMASK_TYPE) >> DEMO_CHUNKSHIFT_TYPE;
			// Small sizes sit in the first byte itself; two special values say that the size
			// follows in one or two bytes instead.
			int Size = First & DEMO_CHUNKMASK_SIZE;
			if(Size == DEMO_CHUNKSIZE_ONE_BYTE)
			{
				if(m_vFile.size() - Pos < 1)
					return Fail(Offset, "a chunk header is cut off");
				Size = p[Pos];
				Pos += 1;
			}
			else if(Size == DEMO_CHUNKSIZE_TWO_BYTES)
			{
				if(m_vFile.size() - Pos < 2)
					return Fail(Offset, "a chunk header is cut off");
				// Low byte first, unlike the big-endian ticks and header fields: 2C 01 is 44 + 256
				// = 300.
				Size = p[Pos] | (p[Pos + 1] << 8);
				Pos += 2;
			}
			if(m_vFile.size() - Pos < (size_t)Size)
				return Fail(Offset, "a chunk is cut off: %d bytes announced, %d left", Size, (int)(m_vFile.size() - Pos));
			if(!DecodePayload(Offset, p + Pos, Size))
				return false;
			Pos += Size;

			bool Ok;
			switch(Type)
			{
			case DEMO_CHUNKTYPE_SNAPSHOT: Ok = Snapshot(Offset); break;
			case DEMO_CHUNKTYPE_DELTA: Ok = Delta(Offset); break;
			case DEMO_CHUNKTYPE_MESSAGE: Ok = Message(Offset); break;
			default: Ok = Fail(Offset, "a chunk of unknown type %d", Type);
			}
			if(!Ok)
				return false;
		}
		EndOfTick();
		return true;
	}

	bool Snapshot(long Offset)
	{
		// Asked before m_MarkerHasData, which is still true at the start and would lead to the
		// wrong error text.
		if(m_Tick < 0)
			return Fail(Offset, "a snapshot comes before the first tick marker");
		if(m_MarkerHasData)
			return Fail(Offset, "a second snapshot for tick %d", m_Tick);
		const int Size = m_NumInts * 4;
		// Has to pass before the ints are viewed as a CSnapshot, here for the listing and later as
		// the base of a delta.
		if(!CSnapshot::IsSound(m_vInts.data(), Size))
			return Fail(Offset, "the snapshot of tick %d is malformed", m_Tick);
		m_vSnapshot.assign(m_vInts.begin(), m_vInts.begin() + m_NumInts);
		m_MarkerHasData = true;
		m_NumSnapshots++;
		if(m_Verbose)
		{
			const CSnapshot *pSnap = (const CSnapshot *)m_vSnapshot.data();
			Print("  snapshot: %d items, crc %08x\n", pSnap->ItemCount(), (unsigned)pSnap->Crc());
		}
		return true;
	}

	bool Delta(long Offset)
	{
		if(m_Tick < 0)
			return Fail(Offset, "a delta comes before the first tick marker");
		if(m_MarkerHasData)
			return Fail(Offset, "a second snapshot for tick %d", m_Tick);
		if(m_vSnapshot.empty())
			return Fail(Offset, "the delta of tick %d has no snapshot to apply to", m_Tick);
		// On success the result replaces m_vSnapshot, so the next delta builds on this one. Result
		// is a byte count, hence the division below: 400 bytes are 100 ints.
		const int Result = m_Delta.UnpackDelta((const CSnapshot *)m_vSnapshot.data(), (CSnapshot *)m_vRebuilt.data(), m_vInts.data(), m_NumInts * 4);
		if(Result < 0)
			return Fail(Offset, "the delta of tick %d does not apply to the snapshot before it (error %d)", m_Tick, Result);
		m_vSnapshot.assign(m_vRebuilt.begin(), m_vRebuilt.begin() + Result / 4);
		m_MarkerHasData = true;
		m_NumDeltas++;
		if(m_Verbose)
		{
			const CSnapshot *pSnap = (const CSnapshot *)m_vSnapshot.data();
			Print("  delta: %d items after, crc %08x\n", pSnap->ItemCount(), (unsigned)pSnap->Crc());
		}
		return true;
	}

	// Unlike snapshots and deltas, a message may come before the first tick marker.
	bool Message(long Offset)
	{
		CUnpacker Unpacker;
		Unpacker.Reset(m_vInts.data(), m_NumInts * 4);
		int ID;
		bool System;
		if(!MsgUnpackHeader(&Unpacker, &ID, &System))
			return Fail(Offset, "a message without its id");
		const char *pName = System ? SystemMessageName(ID) : CNetProtocol::MessageName(ID);
		// The prefix keeps system and game messages apart in the counts. As the map is sorted,
		// Summary lists the game ones first.
		const std::string Name = std::string(System ? "sys " : "game ") + pName;
		m_MessageCounts[Name]++;
		m_NumMessages++;
		if(m_Verbose)
			Print("  message %s (%d bytes)\n", Name.c_str(), m_NumInts * 4);
		// The unpacker already stands behind the id, where ClientSnapshot goes on reading.
		if(System && (ID == SYS_SNAP || ID == SYS_SNAP_SINGLE || ID == SYS_SNAP_EMPTY))
			return ClientSnapshot(Offset, ID, &Unpacker);
		return true;
	}

	// One snapshot message to a client: collect its parts, rebuild it on the
	// client's base and check the CRC the server sent with it.
	bool ClientSnapshot(long Offset, int ID, CUnpacker *pUnpacker)
	{
		// The message holds its tick and then the distance back to its base: tick 1000 with
		// distance 4 gives DeltaTick 996, and distance 1001 gives -1, which selects the empty
		// snapshot.
		const int Tick = pUnpacker->GetInt();
		// the difference is taken wide: both come from the file
		const int64_t DeltaTickWide = (int64_t)Tick - pUnpacker->GetInt();
		if(Tick < 0 || DeltaTickWide < INT32_MIN || DeltaTickWide > INT32_MAX)
			return Fail(Offset, "a snapshot message is malformed");
		const int DeltaTick = (int)DeltaTickWide;
		// These defaults serve the kinds that lack the fields: a single snapshot counts as part 0
		// of 1, and an empty one carries neither CRC nor data.
		int NumParts = 1, Part = 0, Crc = 0, PartSize = 0;
		const unsigned char *pPart = nullptr;
		if(ID == SYS_SNAP)
		{
			NumParts = pUnpacker->GetInt();
			Part = pUnpacker->GetInt();
		}
		if(ID != SYS_SNAP_EMPTY)
		{
			Crc = pUnpacker->GetInt();
			PartSize = pUnpacker->GetInt();
			pPart = pUnpacker->GetRaw(PartSize);
		}
		if(pUnpacker->Error() || NumParts < 1 || NumParts > MAX_SNAP_PARTS || Part < 0 || Part >= NumParts || PartSize < 0 || PartSize > SNAPSHOT_PART_SIZE)
			return Fail(Offset, "a snapshot message is malformed");

		const std::vector<std::vector<int>> *pBases = nullptr;
		// The base for a snapshot sent without one: nothing but a zeroed header.
		static const std::vector<std::vector<int>> s_Empty = {std::vector<int>(CSnapshot::HEADER_SIZE / 4, 0)};
		// pBases stays null when nothing is stored for the tick. count is asked first because
		// operator[] would insert an empty list, and that would end as a delta that does not apply
		// instead of a missing base.
		if(DeltaTick < 0)
			pBases = &s_Empty;
		else if(m_ClientSnaps.count(DeltaTick))
			pBases = &m_ClientSnaps[DeltaTick];

		if(ID == SYS_SNAP_EMPTY)
		{
			// unchanged against the base: the base stands for this tick too
			if(pBases)
				for(const std::vector<int> &Base : *pBases)
					StoreClientSnap(Tick, Base);
			return true;
		}

		// a part 0 starts the snapshot over: the parts of several clients
		// follow one another in the demo
		if(Part == 0)
			m_Parts.Reset();
		const int Added = m_Parts.Add(Tick, NumParts, Part, pPart, PartSize);
		if(Added == CSnapshotParts::ADD_PENDING)
			return true;
		if(Added != CSnapshotParts::ADD_COMPLETE)
			return Fail(Offset, "a snapshot message is malformed");

		// Reached when the last part is in, so a snapshot sent in five parts counts once.
		m_NumClientSnaps++;
		if(!pBases)
		{
			// the client's base was sent before the recording started
			m_NumClientNoBase++;
			return true;
		}
		if(!m_Rebuilder.Decode(m_Parts.Data(), m_Parts.Size()))
			return Fail(Offset, "the client snapshot of tick %d does not decode", Tick);
		// several clients may have had a snapshot at the base tick
		int UnpackError = 0;
		bool Applied = false;
		// The message names the tick of its base but not the client, so the snapshots stored for
		// that tick are tried in turn until one gives the CRC. A base that does not fit may belong
		// to another client and is no error by itself.
		for(const std::vector<int> &Base : *pBases)
		{
			const int Size = m_Rebuilder.Apply((const CSnapshot *)Base.data());
			if(Size < 0)
			{
				UnpackError = Size;
				continue;
			}
			Applied = true;
			if(m_Rebuilder.Result()->Crc() != Crc)
				continue;
			const int *pRebuilt = reinterpret_cast<const int *>(m_Rebuilder.Result());
			// Kept as a possible base for later messages, and copied because the rebuilder's
			// result is reused.
			StoreClientSnap(Tick, std::vector<int>(pRebuilt, pRebuilt + Size / 4));
			m_NumClientCrcOk++;
			if(m_Verbose)
				Print("  client snapshot of tick %d on tick %d: crc %08x matches\n", Tick, DeltaTick, (unsigned)Crc);
			return true;
		}
		// Tells two failures apart: no base could take the delta, or at least one could but none
		// gave the CRC.
		if(!Applied)
			return Fail(Offset, "the client snapshot of tick %d does not apply to tick %d (error %d)", Tick, DeltaTick, UnpackError);
		return Fail(Offset, "the client snapshot of tick %d rebuilt on tick %d does not match its CRC %08x", Tick, DeltaTick, (unsigned)Crc);
	}

	// Equal snapshots of one tick are stored once, which spares ClientSnapshot from trying the
	// same base twice.
	void StoreClientSnap(int Tick, const std::vector<int> &vSnap)
	{
		std::vector<std::vector<int>> &vAtTick = m_ClientSnaps[Tick];
		for(const std::vector<int> &Have : vAtTick)
			if(Have == vSnap)
				return;
		vAtTick.push_back(vSnap);
		while(!m_ClientSnaps.empty() && m_ClientSnaps.begin()->first < Tick - CLIENT_SNAP_KEEP_TICKS)
			m_ClientSnaps.erase(m_ClientSnaps.begin());
	}

	bool Summary()
	{
		// Whole seconds from the first marker to the last, rounded down: a span of two and a half
		// seconds gives 2, and a nonzero header length must equal that exactly.
		const int Length = m_FirstTick < 0 ? 0 : (m_Tick - m_FirstTick) / DEMO_TICKS_PER_SECOND;
		if(m_HeaderLength != 0 && (int)m_HeaderLength != Length)
			return Fail(DEMO_LENGTH_OFFSET, "the header's length %u s does not match the %d s the ticks span", m_HeaderLength, Length);
		if(m_FirstTick >= 0)
			Print("ticks %d to %d (%d s)\n", m_FirstTick, m_Tick, Length);
		else
			Print("no ticks\n");
		if(m_HeaderLength == 0 && Length > 0)
			Print("warning: the length field is 0: the recording was not stopped properly\n");
		Print("%d tick markers, %d keyframes, %d snapshots, %d deltas, %d unchanged\n", m_NumMarkers, m_NumKeyframes, m_NumSnapshots, m_NumDeltas, m_NumUnchanged);
		Print("%d messages\n", m_NumMessages);
		for(const auto &Count : m_MessageCounts)
			Print("  %s: %d\n", Count.first.c_str(), Count.second);
		Print("client snapshots: %d, crc matches %d, without their base in the demo %d\n", m_NumClientSnaps, m_NumClientCrcOk, m_NumClientNoBase);
		// A demo whose client snapshots all build on what was sent before the
		// recording proves nothing about them.
		if(m_NumClientSnaps > 0 && m_NumClientCrcOk == 0)
			return Fail(-1, "none of the %d client snapshot CRCs could be checked: their bases are not in the demo", m_NumClientSnaps);
		return true;
	}

public:
	// After a failed Inspect, both counts hold what was reached before the error.
	int ClientSnapshots() const { return m_NumClientSnaps; }
	int ClientCrcsChecked() const { return m_NumClientCrcOk; }
};

CDemoReader::CDemoReader(bool Verbose, FILE *pOut) :
	m_pImpl(std::make_unique<CImpl>(Verbose, pOut))
{
}

// Defined here, where CImpl is complete; unique_ptr could not delete it from the header.
CDemoReader::~CDemoReader() = default;

bool CDemoReader::Load(const char *pPath) { return m_pImpl->Load(pPath); }
void CDemoReader::SetData(const unsigned char *pData, size_t Size) { m_pImpl->SetData(pData, Size); }
bool CDemoReader::Inspect() { return m_pImpl->Inspect(); }
const std::string &CDemoReader::Error() const { return m_pImpl->Error(); }
int CDemoReader::ClientSnapshots() const { return m_pImpl->ClientSnapshots(); }
int CDemoReader::ClientCrcsChecked() const { return m_pImpl->ClientCrcsChecked(); }

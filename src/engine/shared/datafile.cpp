/*
 * Reads a container file of typed items and data blocks, from storage or from memory, through one
 * CSource abstraction. OpenSource checksums the source, validates the header and loads all tables
 * and items into a single allocation, into which the member pointers point. Items are then served
 * straight from that allocation, while data blocks are read, and for version 4 inflated, on the
 * first GetData and cached until UnloadData or Close. Offsets and sizes from the file are checked
 * at the time of use, so a damaged entry makes its own lookup fail and not the whole open.
 */
#include "datafile.h"

#include <engine/storage.h>

#include <bit>
#include <cstring>
#include <utility>

#include <zlib.h>

// Tables and items are used in place as host integers.
static_assert(std::endian::native == std::endian::little, "the data file reader needs a little-endian host");

namespace {
// The tracked allocator records sizes as int; nothing the reader allocates
// may exceed that.
constexpr int64_t MAX_ALLOC_SIZE = 0x7fffffff;

// Copies the bytes, so p needs no alignment; the header sits in a plain byte array.
int ReadInt(const unsigned char *p)
{
	int32_t Value;
	mem_copy(&Value, p, sizeof(Value));
	return Value;
}
} // namespace

CDataFileReader::CDataFileReader() :
	m_Crc(0), m_Version(0), m_NumItemTypes(0), m_NumItems(0), m_NumData(0), m_ItemSize(0), m_DataSize(0),
	m_DataStart(0), m_pTables(nullptr), m_ppDataPtrs(nullptr), m_pItemTypes(nullptr), m_pItemOffsets(nullptr),
	m_pDataOffsets(nullptr), m_pDataSizes(nullptr), m_pItemStart(nullptr)
{
}

CDataFileReader::~CDataFileReader()
{
	Close();
}

// Exchanges whole states without touching the heap, so item and data pointers already handed out
// stay valid but now belong to the other reader. A new member has to be added here, in the
// constructor and in Close.
void CDataFileReader::Swap(CDataFileReader &Other)
{
	std::swap(m_Source, Other.m_Source);
	std::swap(m_Crc, Other.m_Crc);
	std::swap(m_Version, Other.m_Version);
	std::swap(m_NumItemTypes, Other.m_NumItemTypes);
	std::swap(m_NumItems, Other.m_NumItems);
	std::swap(m_NumData, Other.m_NumData);
	std::swap(m_ItemSize, Other.m_ItemSize);
	std::swap(m_DataSize, Other.m_DataSize);
	std::swap(m_DataStart, Other.m_DataStart);
	std::swap(m_pTables, Other.m_pTables);
	std::swap(m_ppDataPtrs, Other.m_ppDataPtrs);
	std::swap(m_pItemTypes, Other.m_pItemTypes);
	std::swap(m_pItemOffsets, Other.m_pItemOffsets);
	std::swap(m_pDataOffsets, Other.m_pDataOffsets);
	std::swap(m_pDataSizes, Other.m_pDataSizes);
	std::swap(m_pItemStart, Other.m_pItemStart);
}

// The file handle passes to OpenSource, which either keeps it in m_Source or closes it on failure;
// nothing is left to close here.
bool CDataFileReader::Open(IStorage *pStorage, const char *pFilename, int StorageType)
{
	log_msg("datafile", "loading. filename='%s'", pFilename);
	CSource Source;
	Source.m_File = pStorage->OpenFile(pFilename, IOFLAG_READ, StorageType);
	if(!Source.m_File)
	{
		log_msg("datafile", "could not open '%s'", pFilename);
		return false;
	}
	return OpenSource(Source, pFilename);
}

// Checksums the raw bytes without looking at the format, so it accepts files the reader would
// refuse. The outputs are written only on success; an empty file gives CRC 0 and size 0.
bool CDataFileReader::FileCrcAndSize(IStorage *pStorage, const char *pFilename, int StorageType, unsigned *pCrc, unsigned *pSize)
{
	IOHANDLE File = pStorage->OpenFile(pFilename, IOFLAG_READ, StorageType);
	if(!File)
		return false;
	unsigned char aBuffer[CRC_CHUNK_SIZE];
	unsigned Crc = 0;
	unsigned Size = 0;
	while(true)
	{
		const unsigned Got = file_read(File, aBuffer, sizeof(aBuffer));
		if(Got == 0)
			break;
		Crc = crc32(Crc, aBuffer, Got);
		Size += Got;
	}
	file_close(File);
	*pCrc = Crc;
	*pSize = Size;
	return true;
}

// The bytes are not copied. Data blocks are read from pData on demand, so the caller must keep the
// buffer alive and unchanged until Close.
bool CDataFileReader::OpenMemory(const void *pData, size_t Size, const char *pName)
{
	log_msg("datafile", "loading. filename='%s'", pName);
	if(!pData && Size > 0)
		return false;
	CSource Source;
	Source.m_pMemory = static_cast<const unsigned char *>(pData);
	Source.m_Length = (int64_t)Size;
	return OpenSource(Source, pName);
}

// Returns how many bytes were read, which can be fewer than Size near the end; callers compare the
// count with what they need. An offset outside the source gives 0.
unsigned CDataFileReader::ReadAt(const CSource &Source, int64_t Offset, void *pBuffer, unsigned Size)
{
	if(Offset < 0 || Offset >= Source.m_Length || Size == 0)
		return 0;
	if(Source.m_File)
	{
		if(file_seek(Source.m_File, (long)Offset, IOSEEK_START) != 0)
			return 0;
		return file_read(Source.m_File, pBuffer, Size);
	}
	int64_t Avail = Source.m_Length - Offset;
	unsigned Num = Avail < (int64_t)Size ? (unsigned)Avail : Size;
	mem_copy(pBuffer, Source.m_pMemory + Offset, Num);
	return Num;
}

void CDataFileReader::CloseSource(CSource &Source)
{
	if(Source.m_File)
		file_close(Source.m_File);
	Source = CSource();
}

// Takes over Source: each failure path closes it, and success moves it into m_Source. The new file
// is checked and loaded into locals first, so a failed open leaves a previously opened file in
// place.
bool CDataFileReader::OpenSource(CSource &Source, const char *pName)
{
	// CRC-32 and length of the whole file, then back to its start.
	unsigned Crc = 0;
	if(Source.m_File)
	{
		unsigned char aBuffer[CRC_CHUNK_SIZE];
		int64_t Length = 0;
		file_seek(Source.m_File, 0, IOSEEK_START);
		while(true)
		{
			unsigned Got = file_read(Source.m_File, aBuffer, sizeof(aBuffer));
			if(Got == 0)
				break;
			Crc = crc32(Crc, aBuffer, Got);
			Length += Got;
		}
		file_seek(Source.m_File, 0, IOSEEK_START);
		// The length is the number of bytes actually read; the later bounds checks in ReadAt and
		// DataRange rely on it.
		Source.m_Length = Length;
	}
	else
	{
		// crc32 takes its length as a uInt, so a large block is fed in pieces; chaining the
		// running value gives the same result as one pass.
		for(int64_t Pos = 0; Pos < Source.m_Length; Pos += CRC_CHUNK_SIZE)
		{
			const int64_t Left = Source.m_Length - Pos;
			const int64_t Num = Left < (int64_t)CRC_CHUNK_SIZE ? Left : (int64_t)CRC_CHUNK_SIZE;
			Crc = crc32(Crc, Source.m_pMemory + Pos, (uInt)Num);
		}
	}

	unsigned char aHeader[HEADER_SIZE];
	unsigned Got = ReadAt(Source, 0, aHeader, sizeof(aHeader));
	if(Got < sizeof(aHeader))
	{
		log_msg("datafile", "couldn't load the whole thing, wanted=%d got=%d", (int)sizeof(aHeader), (int)Got);
		CloseSource(Source);
		return false;
	}
	// Both spellings are accepted and treated alike; the integers that follow are read as
	// little-endian either way.
	if(mem_compare(aHeader, "DATA", 4) != 0 && mem_compare(aHeader, "ATAD", 4) != 0)
	{
		log_msg("datafile", "wrong signature. %x %x %x %x", aHeader[0], aHeader[1], aHeader[2], aHeader[3]);
		CloseSource(Source);
		return false;
	}
	const int Version = ReadInt(aHeader + 4);
	if(Version != 3 && Version != 4)
	{
		log_msg("datafile", "wrong version. version=%x", Version);
		CloseSource(Source);
		return false;
	}
	const int SwapLen = ReadInt(aHeader + 12);
	const int NumItemTypes = ReadInt(aHeader + 16);
	const int NumItems = ReadInt(aHeader + 20);
	const int NumData = ReadInt(aHeader + 24);
	const int ItemSize = ReadInt(aHeader + 28);
	const int DataSize = ReadInt(aHeader + 32);
	// Signed counts from the file: a negative one would make the size sums below too small and
	// move the table pointers backwards.
	if(NumItemTypes < 0 || NumItems < 0 || NumData < 0 || ItemSize < 0 || DataSize < 0)
	{
		log_msg("datafile", "invalid header. item_types=%d items=%d data=%d item_size=%d data_size=%d", NumItemTypes,
			NumItems, NumData, ItemSize, DataSize);
		CloseSource(Source);
		return false;
	}

	// 64-bit sums: each count alone fits an int, their multiples may not.
	const int64_t TablesSize = 12 * (int64_t)NumItemTypes + 4 * ((int64_t)NumItems + NumData) +
				   (Version == 4 ? 4 * (int64_t)NumData : 0);
	// For 2 item types, 3 items and 1 data block in version 4, the tables take 12 * 2 + 4 * (3 +
	// 1) + 4 * 1 = 44 bytes; version 3 has no size table and takes 40. The items follow directly.
	const int64_t ReadSize = TablesSize + ItemSize;
	const int64_t Available = Source.m_Length - HEADER_SIZE;
	if(ReadSize > Available)
	{
		// Refused before allocating: the file cannot hold what its header claims.
		log_msg("datafile", "couldn't load the whole thing, wanted=%lld got=%lld", (long long)ReadSize, (long long)Available);
		CloseSource(Source);
		return false;
	}
	// The cache of block pointers exists only in memory, so the check against the file length does
	// not cover it and the total needs its own limit.
	const int64_t PtrSize = (int64_t)NumData * (int64_t)sizeof(void *);
	const int64_t AllocSize = PtrSize + ReadSize;
	if(AllocSize > MAX_ALLOC_SIZE)
	{
		log_msg("datafile", "file too big. allocsize=%lld", (long long)AllocSize);
		CloseSource(Source);
		return false;
	}

	// One block holds the pointer cache, then the tables, then the items. The pointers go first
	// because they need the strictest alignment; the tables behind them are multiples of 4 bytes,
	// which keeps the integers aligned too.
	unsigned char *pTables = static_cast<unsigned char *>(mem_alloc((unsigned)AllocSize, 1));
	if(!pTables)
	{
		log_msg("datafile", "out of memory. allocsize=%lld", (long long)AllocSize);
		CloseSource(Source);
		return false;
	}
	// A null entry means "not loaded" to GetData, and Close frees every entry, so the cache must
	// start out zeroed.
	mem_zero(pTables, (size_t)PtrSize);
	Got = ReadAt(Source, HEADER_SIZE, pTables + PtrSize, (unsigned)ReadSize);
	if((int64_t)Got != ReadSize)
	{
		log_msg("datafile", "couldn't load the whole thing, wanted=%lld got=%d", (long long)ReadSize, (int)Got);
		mem_free(pTables);
		CloseSource(Source);
		return false;
	}

	// Nothing can fail from here on, so the old file is released only now.
	Close();
	m_Source = Source;
	m_Crc = Crc;
	m_Version = Version;
	m_NumItemTypes = NumItemTypes;
	m_NumItems = NumItems;
	m_NumData = NumData;
	m_ItemSize = ItemSize;
	m_DataSize = DataSize;
	// Data offsets in the file count from this point, right behind the items.
	m_DataStart = HEADER_SIZE + ReadSize;
	m_pTables = pTables;
	m_ppDataPtrs = reinterpret_cast<void **>(pTables);
	unsigned char *p = pTables + PtrSize;
	m_pItemTypes = reinterpret_cast<const CItemType *>(p);
	p += 12 * (int64_t)NumItemTypes;
	m_pItemOffsets = reinterpret_cast<const int *>(p);
	p += 4 * (int64_t)NumItems;
	m_pDataOffsets = reinterpret_cast<const int *>(p);
	p += 4 * (int64_t)NumData;
	// Version 3 has no such table; m_pDataSizes stays null and must only be read when m_Version is
	// 4.
	if(Version == 4)
	{
		m_pDataSizes = reinterpret_cast<const int *>(p);
		p += 4 * (int64_t)NumData;
	}
	m_pItemStart = p;

	log_msg("datafile", "allocsize=%d", (int)AllocSize);
	log_msg("datafile", "readsize=%d", (int)ReadSize);
	log_msg("datafile", "swaplen=%d", SwapLen);
	log_msg("datafile", "item_size=%d", ItemSize);
	log_msg("datafile", "loading done. datafile='%s'", pName);
	return true;
}

bool CDataFileReader::Close()
{
	if(!IsOpen())
		return false;
	// Blocks handed out by GetData end here, as do item pointers with the tables. The cache array
	// lies inside m_pTables, so its entries are freed before it.
	for(int i = 0; i < m_NumData; i++)
		mem_free(m_ppDataPtrs[i]);
	mem_free(m_pTables);
	CloseSource(m_Source);
	m_Crc = 0;
	m_Version = 0;
	m_NumItemTypes = 0;
	m_NumItems = 0;
	m_NumData = 0;
	m_ItemSize = 0;
	m_DataSize = 0;
	m_DataStart = 0;
	m_pTables = nullptr;
	m_ppDataPtrs = nullptr;
	m_pItemTypes = nullptr;
	m_pItemOffsets = nullptr;
	m_pDataOffsets = nullptr;
	m_pDataSizes = nullptr;
	m_pItemStart = nullptr;
	return true;
}

// Blocks have no stored length; each ends where the next begins, and the last ends at m_DataSize.
// With offsets 0, 100, 250 and a data size of 400, block 1 covers 100 to 250 and block 2 covers
// 250 to 400. Offsets that run backwards or past the file fail, and the outputs are then left
// unset.
bool CDataFileReader::DataRange(int Index, int64_t *pOffset, int64_t *pLength) const
{
	if(!IsOpen() || Index < 0 || Index >= m_NumData)
		return false;
	const int64_t Start = m_pDataOffsets[Index];
	const int64_t End = Index + 1 < m_NumData ? m_pDataOffsets[Index + 1] : m_DataSize;
	if(Start < 0 || End < Start || End > m_DataSize || m_DataStart + End > m_Source.m_Length)
		return false;
	*pOffset = Start;
	*pLength = End - Start;
	return true;
}

// The size as stored in the file, which for version 4 is the compressed size.
int CDataFileReader::GetDataSize(int Index) const
{
	int64_t Offset, Length;
	if(!DataRange(Index, &Offset, &Length))
		return 0;
	return (int)Length;
}

int CDataFileReader::GetUncompressedDataSize(int Index) const
{
	int64_t Offset, Length;
	if(!DataRange(Index, &Offset, &Length))
		return 0;
	// This is the size the file announces; it is not verified until LoadData inflates the block.
	if(m_Version == 4)
		return m_pDataSizes[Index] < 0 ? 0 : m_pDataSizes[Index];
	return (int)Length;
}

// Returns a fresh allocation, or null on failure, and does not touch the cache; GetData stores the
// result and so owns it.
void *CDataFileReader::LoadData(int Index)
{
	int64_t Offset, Length;
	if(!DataRange(Index, &Offset, &Length))
	{
		log_msg("datafile", "data block outside the file. index=%d", Index);
		return nullptr;
	}
	const int64_t FileOffset = m_DataStart + Offset;

	// Version 3 stores blocks uncompressed, so the bytes are read straight into the result.
	if(m_Version != 4)
	{
		log_msg("datafile", "loading data index=%d size=%d", Index, (int)Length);
		void *pData = mem_alloc((unsigned)Length, 1);
		if(!pData || ReadAt(m_Source, FileOffset, pData, (unsigned)Length) != (unsigned)Length)
		{
			log_msg("datafile", "couldn't read data index=%d", Index);
			mem_free(pData);
			return nullptr;
		}
		return pData;
	}

	const int Uncompressed = m_pDataSizes[Index];
	log_msg("datafile", "loading data index=%d size=%d uncompressed=%d", Index, (int)Length, Uncompressed);
	// The announced size comes from the file and decides the allocation below. Tying it to the
	// stored length keeps a tiny block from claiming a huge buffer.
	if(Uncompressed < 0 || (int64_t)Uncompressed > Length * MAX_INFLATE_RATIO)
	{
		log_msg("datafile", "refusing data index=%d. %d bytes can't inflate to %d", Index, (int)Length, Uncompressed);
		return nullptr;
	}

	// A memory source is inflated in place; a file's stored bytes are read first.
	const unsigned char *pSource = nullptr;
	void *pStored = nullptr;
	if(m_Source.m_File)
	{
		pStored = mem_alloc((unsigned)Length, 1);
		if(!pStored || ReadAt(m_Source, FileOffset, pStored, (unsigned)Length) != (unsigned)Length)
		{
			log_msg("datafile", "couldn't read data index=%d", Index);
			mem_free(pStored);
			return nullptr;
		}
		pSource = static_cast<const unsigned char *>(pStored);
	}
	else
		pSource = m_Source.m_pMemory + FileOffset;

	void *pData = mem_alloc((unsigned)Uncompressed, 1);
	if(!pData)
	{
		log_msg("datafile", "out of memory. index=%d uncompressed=%d", Index, Uncompressed);
		mem_free(pStored);
		return nullptr;
	}
	// uncompress takes the buffer's capacity in DestLen and replaces it with the number of bytes
	// written, which the check below compares with the announced size.
	uLongf DestLen = (uLongf)Uncompressed;
	const int Result = uncompress(static_cast<Bytef *>(pData), &DestLen, pSource, (uLong)Length);
	// The compressed copy is no longer needed whatever the result; for a memory source pStored is
	// null.
	mem_free(pStored);
	// A stream that breaks off, overflows or falls short of its announced size
	// is corrupt: refuse it rather than hand out a half-filled block.
	if(Result != Z_OK || DestLen != (uLongf)Uncompressed)
	{
		log_msg("datafile", "couldn't inflate data index=%d. error=%d got=%d", Index, Result, (int)DestLen);
		mem_free(pData);
		return nullptr;
	}
	return pData;
}

// The reader owns the returned block, so callers must not free it; it lasts until UnloadData or
// Close. A failed load leaves the entry null, so the next call tries again.
void *CDataFileReader::GetData(int Index)
{
	if(!IsOpen() || Index < 0 || Index >= m_NumData)
		return nullptr;
	if(!m_ppDataPtrs[Index])
		m_ppDataPtrs[Index] = LoadData(Index);
	return m_ppDataPtrs[Index];
}

void *CDataFileReader::GetDataSwapped(int Index)
{
	// Nothing to swap: the build requires a little-endian host, so this is the same cached block
	// as from GetData.
	return GetData(Index);
}

void CDataFileReader::UnloadData(int Index)
{
	if(!IsOpen() || Index < 0 || Index >= m_NumData)
		return;
	mem_free(m_ppDataPtrs[Index]);
	// Without the reset GetData would hand out the freed block and Close would free it a second
	// time.
	m_ppDataPtrs[Index] = nullptr;
}

// An item is an 8-byte head, the type and ID key followed by the payload size, and then the
// payload. Returns the head, or null without setting pSize when the entry does not fit.
const unsigned char *CDataFileReader::ItemAt(int Index, int *pSize) const
{
	if(!IsOpen() || Index < 0 || Index >= m_NumItems)
		return nullptr;
	// Items are read as integers in place, so they must be 4-byte aligned.
	const int64_t Offset = m_pItemOffsets[Index];
	// The head must fit before its size field may be read; the payload is checked after that. With
	// 100 bytes of items and offset 80, the head ends at 88 and the payload may be at most 12
	// bytes.
	if(Offset < 0 || Offset % 4 != 0 || Offset + 8 > m_ItemSize)
		return nullptr;
	const int Size = ReadInt(m_pItemStart + Offset + 4);
	if(Size < 0 || Offset + 8 + Size > m_ItemSize)
		return nullptr;
	*pSize = Size;
	return m_pItemStart + Offset;
}

// A bad index or damaged item returns null and reports type 0 and ID 0, which can also be real
// values, so test the pointer. The payload lies in the reader's own tables: writes through it
// change what later calls see, and it dies with Close.
void *CDataFileReader::GetItem(int Index, int *pType, int *pID)
{
	int Size;
	const unsigned char *pItem = ItemAt(Index, &Size);
	// The type is in the upper 16 bits and the ID in the lower: key 0x00050002 is type 5, ID 2.
	const unsigned Key = pItem ? (unsigned)ReadInt(pItem) : 0;
	if(pType)
		*pType = (int)((Key >> 16) & 0xffff);
	if(pID)
		*pID = (int)(Key & 0xffff);
	return pItem ? const_cast<unsigned char *>(pItem + 8) : nullptr;
}

int CDataFileReader::GetItemSize(int Index)
{
	int Size;
	return ItemAt(Index, &Size) ? Size : 0;
}

// Gives the range of item indices for a type. An unknown type or a range outside the item table
// yields 0 and 0, so a loop over the result simply does not run.
void CDataFileReader::GetType(int Type, int *pStart, int *pNum)
{
	*pStart = 0;
	*pNum = 0;
	if(!IsOpen())
		return;
	for(int i = 0; i < m_NumItemTypes; i++)
	{
		if(m_pItemTypes[i].m_Type != Type)
			continue;
		const int Start = m_pItemTypes[i].m_Start;
		const int Num = m_pItemTypes[i].m_Num;
		// The sum is taken in 64 bits because two large ints could wrap around and pass the test.
		if(Start >= 0 && Num >= 0 && (int64_t)Start + Num <= m_NumItems)
		{
			*pStart = Start;
			*pNum = Num;
		}
		// The first entry for a type decides, even when its range was rejected.
		return;
	}
}

// Searches linearly through the type's range and returns the first item with the ID. Membership in
// the type comes from the range alone; the type in the item's own key is not compared.
void *CDataFileReader::FindItem(int Type, int ID)
{
	int Start, Num;
	GetType(Type, &Start, &Num);
	for(int i = Start; i < Start + Num; i++)
	{
		int ItemType, ItemID;
		void *pItem = GetItem(i, &ItemType, &ItemID);
		if(pItem && ItemID == ID)
			return pItem;
	}
	return nullptr;
}

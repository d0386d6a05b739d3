// Reader of the data file, the container maps are stored in.
//
// Layout (all integers 32-bit little-endian, offsets in bytes):
//   header, 36 bytes: signature "DATA" (or byte-reversed "ATAD"), version (3 or
//     4), size (file size - 16), swap length (bytes after the first 16 up to
//     the data area), item type count, item count, data count, item area
//     size, data area size
//   item type table: per type {type, first item index, item count}
//   item offset table: per item its offset in the item area
//   data offset table: per data block its offset in the data area
//   version 4 only: data size table: per data block its inflated size
//   item area: per item {(type << 16) | id, data size in bytes}, then the data
//   data area: the blocks back to back; a block's stored length runs to the
//     next block's offset (the data area size for the last one); version 4
//     blocks are zlib streams, version 3 blocks are stored as they are.
//
// The tables and the item area are read at open in one allocation; data
// blocks are read (and inflated) on first use and kept until unloaded.
// Everything taken from the file is checked against the loaded tables and the
// file's length before it is used: an item or block that does not fit yields
// nothing, and a block is never inflated into more memory than its stored
// bytes could possibly expand to.
#ifndef ENGINE_SHARED_DATAFILE_H
#define ENGINE_SHARED_DATAFILE_H

#include <base/system.h>

#include <cstddef>
#include <cstdint>

class IStorage;

class CDataFileReader
{
public:
	enum
	{
		HEADER_SIZE = 36,
		// Bytes fed to the CRC per read: bounds the stack buffer used for it.
		CRC_CHUNK_SIZE = 65536,
		// The best deflate can do is about 1032:1 (258-byte matches coded in
		// two bits or so); a block claiming to inflate further is a lie.
		MAX_INFLATE_RATIO = 1032,
	};

	CDataFileReader();
	~CDataFileReader();
	CDataFileReader(const CDataFileReader &) = delete;
	CDataFileReader &operator=(const CDataFileReader &) = delete;

	// Opens a file through the storage. On failure the reader keeps what it
	// had open before.
	bool Open(IStorage *pStorage, const char *pFilename, int StorageType);
	// Opens a data file held in memory (the fuzzer and tests). The buffer must
	// stay valid and unchanged until the reader is closed: blocks are read
	// from it lazily. pName only shows in the log.
	bool OpenMemory(const void *pData, size_t Size, const char *pName);
	bool Close();
	bool IsOpen() const { return m_pTables != nullptr; }
	// Exchanges everything two readers hold (lets a map swap in a file it
	// has checked).
	void Swap(CDataFileReader &Other);

	// A data block's contents, read (and inflated) on first use; null when the
	// index is out of range or the block does not fit the file.
	void *GetData(int Index);
	// The same; integers are little-endian in the file and on the host.
	void *GetDataSwapped(int Index);
	// Stored length of a block in the file; 0 when out of range.
	int GetDataSize(int Index) const;
	// Bytes GetData yields for a block (the inflated size in version 4); 0 when
	// out of range.
	int GetUncompressedDataSize(int Index) const;
	void UnloadData(int Index);
	int NumData() const { return m_NumData; }

	// An item's data (behind its 8-byte header) with its type and id; null,
	// type 0 and id 0 when the index is out of range or the item does not fit
	// the item area. pType and pID may be null.
	void *GetItem(int Index, int *pType, int *pID);
	// Bytes of an item's data; 0 when GetItem would yield nothing.
	int GetItemSize(int Index);
	// First index and number of the items of a type; 0 and 0 when it is
	// absent or its record lies outside the item table.
	void GetType(int Type, int *pStart, int *pNum);
	void *FindItem(int Type, int ID);
	int NumItems() const { return m_NumItems; }

	// CRC-32 of the whole file; all bits set when nothing is open.
	unsigned Crc() const { return IsOpen() ? m_Crc : 0xffffffffu; }
	int Version() const { return m_Version; }

	// CRC-32 and length of a whole file, without keeping it open.
	static bool FileCrcAndSize(IStorage *pStorage, const char *pFilename, int StorageType, unsigned *pCrc, unsigned *pSize);

private:
	struct CItemType
	{
		int m_Type;
		int m_Start;
		int m_Num;
	};

	struct CSource
	{
		IOHANDLE m_File = nullptr;
		const unsigned char *m_pMemory = nullptr;
		int64_t m_Length = 0;
	};

	bool OpenSource(CSource &Source, const char *pName);
	static unsigned ReadAt(const CSource &Source, int64_t Offset, void *pBuffer, unsigned Size);
	static void CloseSource(CSource &Source);
	// Offset in the data area and stored length of a block, checked against
	// the data area and the file; false when it does not fit.
	bool DataRange(int Index, int64_t *pOffset, int64_t *pLength) const;
	void *LoadData(int Index);
	const unsigned char *ItemAt(int Index, int *pSize) const;

	CSource m_Source;
	unsigned m_Crc;
	int m_Version;
	int m_NumItemTypes;
	int m_NumItems;
	int m_NumData;
	int m_ItemSize;
	int m_DataSize;
	int64_t m_DataStart; // file offset of the data area

	// One allocation: the cached block pointers, then the tables and the item
	// area as read from the file.
	void *m_pTables;
	void **m_ppDataPtrs;
	const CItemType *m_pItemTypes;
	const int *m_pItemOffsets;
	const int *m_pDataOffsets;
	const int *m_pDataSizes; // version 4 only, else null
	unsigned char *m_pItemStart;
};

#endif

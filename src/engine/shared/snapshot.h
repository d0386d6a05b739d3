// Flat snapshot: the complete visible state for one client at one tick.
//
// One contiguous block of 32-bit ints:
//   data size      bytes of item data
//   item count
//   offsets        one per item: byte offset of the item within the item data
//   item data      per item its key, (type << 16) | id, then its data
// An item's data size is the distance to the next offset (or to the data size
// for the last item) minus the 4 bytes of the key.
#ifndef ENGINE_SHARED_SNAPSHOT_H
#define ENGINE_SHARED_SNAPSHOT_H

enum
{
	SNAPSHOT_MAX_SIZE = 64 * 1024, // item data stays below this: offsets and sizes fit 16 bits
};

class CSnapshotItem
{
public:
	int m_Key;

	int *Data() { return reinterpret_cast<int *>(this + 1); }
	const int *Data() const { return reinterpret_cast<const int *>(this + 1); }
	int Type() const { return m_Key >> 16; }
	int ID() const { return m_Key & 0xffff; }
	int Key() const { return m_Key; }
};

class CSnapshot
{
public:
	enum
	{
		MAX_TYPES = 64, // object types are below this; the delta's static size table has one entry each
		MAX_ITEMS = 1024, // offset table entries; a snapshot holds at most MAX_ITEMS - 1 items
		HEADER_SIZE = 8, // data size and item count
		// Largest flat snapshot: header, full offset table, item data below the limit.
		MAX_TOTAL_SIZE = HEADER_SIZE + MAX_ITEMS * 4 + SNAPSHOT_MAX_SIZE,
	};

	static constexpr int MakeKey(int Type, int ID) { return (int)(((unsigned)Type << 16) | ((unsigned)ID & 0xffff)); }

	int ItemCount() const { return m_NumItems; }
	int DataSize() const { return m_DataSize; }
	int TotalSize() const { return HEADER_SIZE + m_NumItems * 4 + m_DataSize; }

	const int *Offsets() const { return reinterpret_cast<const int *>(this + 1); }
	const char *DataStart() const { return reinterpret_cast<const char *>(Offsets() + m_NumItems); }

	const CSnapshotItem *GetItem(int Index) const
	{
		return reinterpret_cast<const CSnapshotItem *>(DataStart() + Offsets()[Index]);
	}
	// Bytes of the item's data, without the key.
	int GetItemSize(int Index) const
	{
		const int End = Index == m_NumItems - 1 ? m_DataSize : Offsets()[Index + 1];
		return End - Offsets()[Index] - (int)sizeof(CSnapshotItem);
	}
	// Linear search; -1 when absent.
	int GetItemIndex(int Key) const;

	// Sum of all data ints of all items, keys excluded, with 32-bit wrap-around.
	// Clients verify their reconstruction with it.
	int Crc() const;

	// Whether Size bytes read from outside (a demo file) form a snapshot the
	// accessors and the delta code can walk: sizes and offsets in range and
	// in order, every item at least a key, every key a type the builder takes.
	static bool IsSound(const void *pData, int Size);

	// A snapshot without items: the delta base of a client that acknowledged none.
	static const CSnapshot *Empty();

private:
	friend class CSnapshotBuilder;
	int m_DataSize;
	int m_NumItems;
};

#endif

// Builds one flat snapshot (snapshot.h) item by item in fixed storage.
#ifndef ENGINE_SHARED_SNAPSHOT_BUILDER_H
#define ENGINE_SHARED_SNAPSHOT_BUILDER_H

#include "snapshot.h"

class CSnapshotBuilder
{
public:
	CSnapshotBuilder() { Init(); }

	// Empties the builder.
	void Init();

	// Zeroed storage of Size bytes (a multiple of 4) for a new item, appended
	// at the end; null when the item count would reach MAX_ITEMS or the data
	// SNAPSHOT_MAX_SIZE. Callers leave the object out then.
	void *NewItem(int Type, int ID, int Size);

	// Data of an item already added with that key, or null (linear search).
	void *GetItemData(int Key);
	// Index of the first item with that key, or -1; and its data size in bytes.
	int GetItemIndex(int Key) const;
	int GetItemSize(int Index) const;

	int ItemCount() const { return m_NumItems; }
	int DataSize() const { return m_DataSize; }
	// Bytes Finish writes.
	int TotalSize() const { return CSnapshot::HEADER_SIZE + m_NumItems * 4 + m_DataSize; }

	// Writes the flat snapshot to pSnapData (TotalSize() bytes, int-aligned)
	// and returns its total size in bytes.
	int Finish(void *pSnapData) const;

private:
	alignas(int) char m_aData[SNAPSHOT_MAX_SIZE];
	int m_aOffsets[CSnapshot::MAX_ITEMS];
	int m_DataSize;
	int m_NumItems;
};

#endif

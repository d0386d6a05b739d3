// Writer of the data file (layout in datafile.h). The server only reads data
// files; the map maker and the tests build them with this.
#ifndef ENGINE_SHARED_DATAFILE_WRITER_H
#define ENGINE_SHARED_DATAFILE_WRITER_H

#include <vector>

class CDataFileWriter
{
public:
	enum
	{
		// Type and id share one 32-bit key: 16 bits each.
		MAX_ITEM_TYPE = 0xffff,
		MAX_ITEM_ID = 0xffff,
	};

	void Reset();

	// Items are records of integers; a size that is not a multiple of 4 would
	// misalign the items after it and is refused. Items of one type are
	// written together in the order they were added; types ascend.
	bool AddItem(int Type, int ID, const void *pData, int Size);
	// Returns the block's index, or -1 for a negative size.
	int AddData(const void *pData, int Size);

	// Version 4 stores the blocks zlib-compressed, version 3 as they are.
	bool Finish(std::vector<unsigned char> &Out, int Version = 4) const;
	bool SaveFile(const char *pPath, int Version = 4) const;

	int NumItems() const { return (int)m_vItems.size(); }
	int NumData() const { return (int)m_vData.size(); }

private:
	struct CItem
	{
		int m_Type;
		int m_ID;
		std::vector<unsigned char> m_vData;
	};
	std::vector<CItem> m_vItems;
	std::vector<std::vector<unsigned char>> m_vData;
};

#endif

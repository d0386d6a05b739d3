/*
 * Collects items and data blocks in memory and turns them into one data file image. AddItem and
 * AddData copy what they are given and can be called in either order; Finish then lays out header,
 * tables, item area and data area in the order the reader expects, and SaveFile writes that image
 * to disk. Finish is const, so the same contents can be written more than once, for instance in
 * both versions, until Reset empties them.
 */
#include "datafile_writer.h"

#include "datafile.h"

#include <base/system.h>

#include <algorithm>
#include <cstdint>

#include <zlib.h>

namespace {
void PutInt(std::vector<unsigned char> &Out, int Value)
{
	// Shifting an unsigned copy keeps negative values well defined; 0x01020304 is appended as 04
	// 03 02 01 on any host.
	const uint32_t u = (uint32_t)Value;
	for(int i = 0; i < 4; i++)
		Out.push_back((unsigned char)(u >> (8 * i)));
}
} // namespace

void CDataFileWriter::Reset()
{
	m_vItems.clear();
	m_vData.clear();
}

bool CDataFileWriter::AddItem(int Type, int ID, const void *pData, int Size)
{
	// Null data is accepted only together with size 0, which makes an item of just its 8-byte
	// header.
	if(Type < 0 || Type > MAX_ITEM_TYPE || ID < 0 || ID > MAX_ITEM_ID || Size < 0 || Size % 4 != 0 || (Size > 0 && !pData))
		return false;
	CItem Item;
	Item.m_Type = Type;
	Item.m_ID = ID;
	const unsigned char *p = static_cast<const unsigned char *>(pData);
	Item.m_vData.assign(p, p + Size);
	m_vItems.push_back(std::move(Item));
	return true;
}

int CDataFileWriter::AddData(const void *pData, int Size)
{
	if(Size < 0 || (Size > 0 && !pData))
		return -1;
	const unsigned char *p = static_cast<const unsigned char *>(pData);
	m_vData.emplace_back(p, p + Size);
	// Blocks are never reordered, so this index stays valid in the finished file and can be stored
	// inside items.
	return (int)m_vData.size() - 1;
}

bool CDataFileWriter::Finish(std::vector<unsigned char> &Out, int Version) const
{
	if(Version != 3 && Version != 4)
		return false;

	// Items grouped by type, keeping their order within a type.
	std::vector<const CItem *> vpItems;
	for(const CItem &Item : m_vItems)
		vpItems.push_back(&Item);
	std::stable_sort(vpItems.begin(), vpItems.end(), [](const CItem *a, const CItem *b) { return a->m_Type < b->m_Type; });

	struct CTypeRecord
	{
		int m_Type, m_Start, m_Num;
	};
	std::vector<CTypeRecord> vTypes;
	std::vector<int> vItemOffsets;
	int64_t ItemSize = 0;
	for(int i = 0; i < (int)vpItems.size(); i++)
	{
		// The sort has made equal types adjacent, so a change of type starts a new record: types
		// 2, 2, 5 give {2, 0, 2} and {5, 2, 1}.
		if(vTypes.empty() || vTypes.back().m_Type != vpItems[i]->m_Type)
			vTypes.push_back({vpItems[i]->m_Type, i, 0});
		vTypes.back().m_Num++;
		// Items of 4 and 12 data bytes get offsets 0 and 12 and an area of 32. Narrowing to int is
		// harmless because the file size check below refuses totals beyond its range.
		vItemOffsets.push_back((int)ItemSize);
		ItemSize += 8 + (int64_t)vpItems[i]->m_vData.size();
	}

	std::vector<std::vector<unsigned char>> vStored;
	for(const std::vector<unsigned char> &vData : m_vData)
	{
		if(Version == 3)
		{
			vStored.push_back(vData);
			continue;
		}
		uLongf Len = compressBound((uLong)vData.size());
		std::vector<unsigned char> vCompressed(Len);
		if(compress2(vCompressed.data(), &Len, vData.data(), (uLong)vData.size(), Z_BEST_COMPRESSION) != Z_OK)
			return false;
		// compress2 has replaced the upper bound in Len with the real stream length; the unused
		// tail must go, as stored lengths are derived from the offsets.
		vCompressed.resize(Len);
		vStored.push_back(std::move(vCompressed));
	}
	std::vector<int> vDataOffsets;
	int64_t DataSize = 0;
	for(const std::vector<unsigned char> &vData : vStored)
	{
		vDataOffsets.push_back((int)DataSize);
		DataSize += (int64_t)vData.size();
	}

	const int64_t TablesSize = 12 * (int64_t)vTypes.size() + 4 * (int64_t)(vpItems.size() + m_vData.size()) +
				   (Version == 4 ? 4 * (int64_t)m_vData.size() : 0);
	// One type, two items and one block in version 4 take 12 + 12 + 4 = 28 table bytes; with 32
	// bytes of items the data area starts at 36 + 28 + 32 = 96.
	const int64_t DataStart = CDataFileReader::HEADER_SIZE + TablesSize + ItemSize;
	const int64_t FileSize = DataStart + DataSize;
	if(FileSize > 0x7fffffff)
		return false;

	// Every refusal lies above this point, so a failed call leaves Out as it was.
	Out.clear();
	Out.reserve((size_t)FileSize);
	Out.insert(Out.end(), {'D', 'A', 'T', 'A'});
	PutInt(Out, Version);
	PutInt(Out, (int)(FileSize - 16));
	PutInt(Out, (int)(DataStart - 16));
	PutInt(Out, (int)vTypes.size());
	PutInt(Out, (int)vpItems.size());
	PutInt(Out, (int)m_vData.size());
	PutInt(Out, (int)ItemSize);
	PutInt(Out, (int)DataSize);
	for(const CTypeRecord &Type : vTypes)
	{
		PutInt(Out, Type.m_Type);
		PutInt(Out, Type.m_Start);
		PutInt(Out, Type.m_Num);
	}
	for(int Offset : vItemOffsets)
		PutInt(Out, Offset);
	for(int Offset : vDataOffsets)
		PutInt(Out, Offset);
	if(Version == 4)
		for(const std::vector<unsigned char> &vData : m_vData)
			PutInt(Out, (int)vData.size());
	for(const CItem *pItem : vpItems)
	{
		// Type 5 with id 3 becomes 0x00050003; the unsigned shift keeps types from 0x8000 up from
		// overflowing an int.
		PutInt(Out, (int)(((unsigned)pItem->m_Type << 16) | (unsigned)pItem->m_ID));
		PutInt(Out, (int)pItem->m_vData.size());
		Out.insert(Out.end(), pItem->m_vData.begin(), pItem->m_vData.end());
	}
	for(const std::vector<unsigned char> &vData : vStored)
		Out.insert(Out.end(), vData.begin(), vData.end());
	sys_assert((int64_t)Out.size() == FileSize, "data file size mismatch");
	return true;
}

bool CDataFileWriter::SaveFile(const char *pPath, int Version) const
{
	// The image is complete before the file is opened, so contents that Finish refuses never touch
	// an existing file.
	std::vector<unsigned char> vFile;
	if(!Finish(vFile, Version))
		return false;
	IOHANDLE File = file_open(pPath, IOFLAG_WRITE);
	if(!File)
		return false;
	const bool Written = file_write(File, vFile.data(), (unsigned)vFile.size()) == vFile.size();
	file_close(File);
	return Written;
}

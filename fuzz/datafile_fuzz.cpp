// Feeds arbitrary bytes to the data file reader as a map file, then reads
// every item and block it offers and runs the engine map's check on it.
// Seeds: the shipped maps in data/maps/*.map.
#include <engine/shared/datafile.h>
#include <engine/shared/map.h>

#include <cstddef>
#include <cstdint>

static volatile unsigned s_Sink;

// Touches every byte so the sanitizers see any read outside what was handed out.
static void Touch(const void *pData, int Size)
{
	const unsigned char *p = static_cast<const unsigned char *>(pData);
	unsigned Sum = 0;
	for(int i = 0; i < Size; i++)
		Sum += p[i];
	s_Sink = Sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	CDataFileReader Reader;
	if(!Reader.OpenMemory(pData, Size, "fuzz"))
		return 0;
	for(int i = 0; i < Reader.NumItems(); i++)
	{
		int Type, ID;
		const void *pItem = Reader.GetItem(i, &Type, &ID);
		if(pItem)
		{
			Touch(pItem, Reader.GetItemSize(i));
			int Start, Num;
			Reader.GetType(Type, &Start, &Num);
			Reader.FindItem(Type, ID);
		}
	}
	for(int i = 0; i < Reader.NumData(); i++)
	{
		const void *pBlock = Reader.GetData(i);
		if(pBlock)
			Touch(pBlock, Reader.GetUncompressedDataSize(i));
		Reader.UnloadData(i);
	}
	char aReason[128];
	CheckGameMap(Reader, aReason, sizeof(aReason));
	return 0;
}

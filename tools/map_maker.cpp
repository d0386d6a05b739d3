// Map maker: builds a map file from a text layout, and shows what a map file
// holds.
//
//   map_maker make <layout.txt> <out.map>   text layout -> version-4 map file
//   map_maker inspect <file.map>            items, data blocks, CRC-32, length
//   map_maker legend                        the layout characters
#include <base/system.h>
#include <engine/shared/datafile.h>
#include <game/map_layout.h>

#include <cstdio>
#include <vector>

namespace {
// Reader log lines go to standard error so the inspect listing stays clean.
void LogToStderr(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}

// On failure vOut keeps its old contents; on success they are replaced by the whole file, zero
// bytes included.
bool ReadWholeFile(const char *pPath, std::vector<unsigned char> &vOut)
{
	unsigned Size = 0;
	unsigned char *pData = file_read_path(pPath, 0x7ffffffeu, &Size);
	if(!pData)
		return false;
	vOut.assign(pData, pData + Size);
	// The vector holds its own copy by now, so the read buffer is released here, on the one path
	// that received it.
	mem_free(pData);
	return true;
}

// Returns 2 so that main can pass it straight on as the exit status, distinct from the 1 that a
// failed command gives.
int Usage()
{
	fprintf(stderr, "usage: map_maker make <layout.txt> <out.map>\n"
			"       map_maker inspect <file.map>\n"
			"       map_maker legend\n");
	return 2;
}

int Make(const char *pLayoutPath, const char *pMapPath)
{
	std::vector<unsigned char> vText;
	if(!ReadWholeFile(pLayoutPath, vText))
	{
		fprintf(stderr, "couldn't read '%s'\n", pLayoutPath);
		return 1;
	}
	// The builder gets a bare pointer without a length, so the text must end in a zero byte. This
	// also gives an empty file one valid byte to point at.
	vText.push_back(0);
	char aError[256];
	if(!MapLayoutBuildFile(reinterpret_cast<const char *>(vText.data()), pMapPath, aError, sizeof(aError)))
	{
		fprintf(stderr, "%s: %s\n", pLayoutPath, aError);
		return 1;
	}
	return 0;
}

int Inspect(const char *pMapPath)
{
	std::vector<unsigned char> vFile;
	if(!ReadWholeFile(pMapPath, vFile))
	{
		fprintf(stderr, "couldn't read '%s'\n", pMapPath);
		return 1;
	}
	// Declared after vFile, so the reader is destroyed before the bytes it was opened on.
	CDataFileReader Reader;
	if(!Reader.OpenMemory(vFile.data(), vFile.size(), pMapPath))
	{
		fprintf(stderr, "'%s' is not a data file\n", pMapPath);
		return 1;
	}
	printf("file: %s\n", pMapPath);
	printf("length: %d\n", (int)vFile.size());
	printf("crc: %08x\n", Reader.Crc());
	printf("version: %d\n", Reader.Version());
	printf("items: %d\n", Reader.NumItems());
	for(int i = 0; i < Reader.NumItems(); i++)
	{
		int Type, ID;
		const int *pItem = static_cast<const int *>(Reader.GetItem(i, &Type, &ID));
		if(!pItem)
		{
			printf("  item %d: outside the item area\n", i);
			continue;
		}
		const int Size = Reader.GetItemSize(i);
		printf("  item %d: type=%d id=%d size=%d:", i, Type, ID, Size);
		// Size is in bytes and the values are printed as 4-byte ints: size=12 gives three numbers,
		// and a remainder below four bytes is not shown.
		for(int k = 0; k < Size / 4; k++)
			printf(" %d", pItem[k]);
		printf("\n");
	}
	printf("data blocks: %d\n", Reader.NumData());
	int Bad = 0;
	for(int i = 0; i < Reader.NumData(); i++)
	{
		// Fetching the block is the test of whether it can be read; a failure is counted and the
		// listing goes on.
		const bool Loaded = Reader.GetData(i) != nullptr;
		Bad += Loaded ? 0 : 1;
		printf("  data %d: stored=%d uncompressed=%d%s\n", i, Reader.GetDataSize(i), Reader.GetUncompressedDataSize(i),
			Loaded ? "" : " (unreadable)");
		// Dropped before the next block is fetched, so the loaded blocks don't pile up.
		Reader.UnloadData(i);
	}
	// Only unreadable data blocks set the exit status; an item outside the item area is just
	// listed.
	return Bad ? 1 : 0;
}

int Legend()
{
	for(int i = 0; i < g_NumMapLayoutGlyphs; i++)
		printf("%c  %3d  %s\n", g_aMapLayoutLegend[i].m_Char, g_aMapLayoutLegend[i].m_Index, g_aMapLayoutLegend[i].m_pName);
	return 0;
}
} // namespace

int main(int argc, char **argv)
{
	log_add_sink(LogToStderr);
	// argc counts the program name, so make with its two paths is 4. A wrong number of arguments
	// matches no command and ends in the usage text.
	if(argc == 4 && string_compare(argv[1], "make") == 0)
		return Make(argv[2], argv[3]);
	if(argc == 3 && string_compare(argv[1], "inspect") == 0)
		return Inspect(argv[2]);
	if(argc == 2 && string_compare(argv[1], "legend") == 0)
		return Legend();
	return Usage();
}

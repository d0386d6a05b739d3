/*
 * Checks how the engine map loads, replaces, refuses and unloads map files, and how CheckGameMap
 * judges a map's groups and layers. The fixture makes a fresh storage, kernel and map for each of
 * its tests; helpers write files below the second search location, and the tests load them by a
 * name relative to it. Malformed maps begin as integer records in a CMapSpec, which BuildLayout
 * turns into datafile bytes that go straight to a reader or, through PutMap, to disk. Log lines
 * reach the tests through one global pointer, so a refusal can be checked by its message as well.
 */
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/shared/datafile_writer.h>
#include <engine/shared/map.h>
#include <engine/shared/storage.h>
#include <game/map_layout.h>
#include <game/mapitems.h>
#include <support/map_fixture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

// Where the sink stores lines; null while no capture is alive, and the sink then drops them.
std::vector<std::string> *s_pLogLines = nullptr;
void CaptureSink(const char *pLine)
{
	if(s_pLogLines)
		s_pLogLines->push_back(pLine);
}

// Records the lines logged during its lifetime. Captures must not overlap: a second one takes over
// the pointer, and its destructor leaves the first without further lines.
class CLogCapture
{
public:
	CLogCapture()
	{
		// The static registers the sink once per process, at the first capture; later captures
		// just redirect the pointer.
		static bool s_Registered = log_add_sink(CaptureSink);
		(void)s_Registered;
		s_pLogLines = &m_vLines;
	}
	// The sink stays registered, so without this reset the next log line would be pushed into a
	// destroyed vector.
	~CLogCapture() { s_pLogLines = nullptr; }
	// Matches any part of a line, so callers need not know prefixes or line endings.
	bool Has(const std::string &Text) const
	{
		for(const std::string &Line : m_vLines)
			if(Line.find(Text) != std::string::npos)
				return true;
		return false;
	}
	std::vector<std::string> m_vLines;
};

// Reads raw bytes through the stream buffer. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<unsigned char> ReadFile(const fs::path &Path)
{
	std::ifstream In(Path, std::ios::binary);
	return std::vector<unsigned char>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path &Path, const std::vector<unsigned char> &vData)
{
	std::ofstream Out(Path, std::ios::binary);
	Out.write(reinterpret_cast<const char *>(vData.data()), (std::streamsize)vData.size());
}

// A kernel with a storage searching two temporary directories (the first is
// the save location) and the engine map registered under both its names.
class EngineMap : public testing::Test
{
protected:
	void SetUp() override
	{
		// The process id keeps test processes running at the same time out of each other's files.
		m_Root = fs::temp_directory_path() / ("qv_map_test_" + std::to_string(getpid()));
		fs::create_directories(m_Root / "first");
		// The first location gets no maps directory, so a map found in a test must have come from
		// the second one.
		fs::create_directories(m_Root / "second" / "maps");
		// Named strings keep the c_str() pointers below valid during the call that creates the
		// storage.
		const std::string First = (m_Root / "first").string(), Second = (m_Root / "second").string();
		const char *apPaths[] = {First.c_str(), Second.c_str()};
		m_pStorage.reset(CreateStorageWithPaths("Quorvan", 2, apPaths));
		ASSERT_NE(m_pStorage, nullptr);
		m_pKernel.reset(IKernel::Create());
		m_pMap.reset(CreateEngineMap());
		ASSERT_TRUE(m_pKernel->RegisterInterface(m_pStorage.get()));
		// One object is registered twice; the static type of the pointer selects the interface
		// name.
		ASSERT_TRUE(m_pKernel->RegisterInterface(static_cast<IEngineMap *>(m_pMap.get())));
		ASSERT_TRUE(m_pKernel->RegisterInterface(static_cast<IMap *>(m_pMap.get())));
	}
	void TearDown() override
	{
		// The map goes before the kernel it points to, and the kernel before the storage
		// registered in it. The files are removed last, when none of these objects exists any
		// more.
		m_pMap.reset();
		m_pKernel.reset();
		m_pStorage.reset();
		fs::remove_all(m_Root);
	}
	// Writes a map below the second search location.
	fs::path PutMap(const char *pName, const std::vector<unsigned char> &vFile)
	{
		const fs::path Path = m_Root / "second" / "maps" / pName;
		WriteFile(Path, vFile);
		return Path;
	}
	// Builds the map from a text layout and returns its path, so that a test can read the bytes
	// back. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
	fs::path PutLayout(const char *pName, const char *pLayout)
	{
		const fs::path Path = m_Root / "second" / "maps" / pName;
		EXPECT_TRUE(BuildTestMap(pLayout, Path.string().c_str()));
		return Path;
	}

	fs::path m_Root;
	// Declared in this order so that plain member destruction, which runs backwards, matches the
	// order in TearDown.
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IKernel> m_pKernel;
	std::unique_ptr<IEngineMap> m_pMap;
};

// Five tiles wide and three high: the spawn '@' is at column 1 of row 1, the health pickup 'H' at
// column 3.
const char *const s_pSmall = "#####\n#@.H#\n#####\n";

TEST_F(EngineMap, IsOneObjectUnderBothNames)
{
	EXPECT_EQ(m_pKernel->RequestInterface<IEngineMap>(), m_pMap.get());
	// The cast matters: a base class pointer may differ in address from the pointer to the whole
	// object.
	EXPECT_EQ(m_pKernel->RequestInterface<IMap>(), static_cast<IMap *>(m_pMap.get()));
	EXPECT_EQ(m_pMap->Kernel(), m_pKernel.get());
}

TEST_F(EngineMap, LoadsAMapFoundInAnyStorageLocation)
{
	const fs::path Path = PutLayout("small.map", s_pSmall);
	const std::vector<unsigned char> vFile = ReadFile(Path);
	EXPECT_FALSE(m_pMap->IsLoaded());
	// With no map loaded the checksum reads as all bits set, before the first load and again after
	// Unload.
	EXPECT_EQ(m_pMap->Crc(), 0xffffffffu);

	ASSERT_TRUE(m_pMap->Load("maps/small.map"));
	EXPECT_TRUE(m_pMap->IsLoaded());
	// The checksum covers the whole file as stored on disk, header included.
	EXPECT_EQ(m_pMap->Crc(), (unsigned)crc32(0, vFile.data(), (uInt)vFile.size()));
	EXPECT_EQ(m_pMap->NumItems(), 2);

	IMap *pMap = m_pKernel->RequestInterface<IMap>();
	int Start, Num;
	pMap->GetType(MAPITEMTYPE_LAYER, &Start, &Num);
	ASSERT_EQ(Num, 1);
	int Type, ID;
	const CMapItemLayerTilemap *pLayer = static_cast<const CMapItemLayerTilemap *>(pMap->GetItem(Start, &Type, &ID));
	ASSERT_NE(pLayer, nullptr);
	EXPECT_EQ(Type, MAPITEMTYPE_LAYER);
	// Lookup by index and lookup by type and ID must lead to the same item in memory.
	EXPECT_EQ(pLayer, pMap->FindItem(MAPITEMTYPE_LAYER, 0));
	const CTile *pTiles = static_cast<const CTile *>(pMap->GetDataSwapped(pLayer->m_Data));
	ASSERT_NE(pTiles, nullptr);
	// Tiles are stored row by row, so row 1, column 1 is 1 * 5 + 1 = 6, and column 3 is 8.
	EXPECT_EQ(pTiles[1 * 5 + 1].m_Index, ENTITY_OFFSET + ENTITY_SPAWN);
	EXPECT_EQ(pTiles[1 * 5 + 3].m_Index, ENTITY_OFFSET + ENTITY_HEALTH_1);

	// The game rewrites the tiles in place; they stay until unloaded.
	CTile *pWritable = static_cast<CTile *>(pMap->GetData(pLayer->m_Data));
	pWritable[0].m_Index = 77;
	// An index out of range must unload nothing: the 77 written above is still there afterwards.
	pMap->UnloadData(-1);
	EXPECT_EQ(static_cast<const CTile *>(pMap->GetData(pLayer->m_Data))[0].m_Index, 77);
	// Unloading the real index drops the changed copy. The next GetData brings back the file's own
	// tile, the solid '#' of the top left corner.
	pMap->UnloadData(pLayer->m_Data);
	EXPECT_EQ(static_cast<const CTile *>(pMap->GetData(pLayer->m_Data))[0].m_Index, TILE_SOLID);

	m_pMap->Unload();
	EXPECT_FALSE(m_pMap->IsLoaded());
	EXPECT_EQ(m_pMap->NumItems(), 0);
	EXPECT_EQ(m_pMap->Crc(), 0xffffffffu);
	// The interface pointer outlives the map data: after Unload a lookup returns null.
	EXPECT_EQ(pMap->FindItem(MAPITEMTYPE_LAYER, 0), nullptr);
}

TEST_F(EngineMap, FailedLoadKeepsThePreviousMap)
{
	PutLayout("small.map", s_pSmall);
	PutMap("junk.map", std::vector<unsigned char>(100, 'j'));
	PutMap("empty.map", std::vector<unsigned char>());
	ASSERT_TRUE(m_pMap->Load("maps/small.map"));
	const unsigned Crc = m_pMap->Crc();
	// Three ways to fail: no file, 100 bytes that are no datafile, and a file of zero length.
	for(const char *pName : {"maps/missing.map", "maps/junk.map", "maps/empty.map"})
	{
		// A new capture per round, so that a line from an earlier failure cannot satisfy the check
		// for this one.
		CLogCapture Log;
		EXPECT_FALSE(m_pMap->Load(pName)) << pName;
		EXPECT_TRUE(m_pMap->IsLoaded());
		EXPECT_EQ(m_pMap->Crc(), Crc);
		EXPECT_NE(m_pMap->FindItem(MAPITEMTYPE_LAYER, 0), nullptr);
		EXPECT_FALSE(Log.m_vLines.empty()) << pName;
	}
	CLogCapture Log;
	EXPECT_FALSE(m_pMap->Load("maps/missing.map"));
	// The message carries the name as it was passed to Load, not a full disk path.
	EXPECT_TRUE(Log.Has("[datafile]: could not open 'maps/missing.map'"));
}

TEST_F(EngineMap, ReplacesTheMapOnASuccessfulLoad)
{
	PutLayout("small.map", s_pSmall);
	const fs::path Other = PutLayout("other.map", "###\n#@#\n#u#\n###\n");
	const std::vector<unsigned char> vOther = ReadFile(Other);
	ASSERT_TRUE(m_pMap->Load("maps/small.map"));
	// No Unload in between: a successful Load must replace the old map by itself. The sizes tell
	// them apart, 3 x 4 here against 5 x 3.
	ASSERT_TRUE(m_pMap->Load("maps/other.map"));
	EXPECT_EQ(m_pMap->Crc(), (unsigned)crc32(0, vOther.data(), (uInt)vOther.size()));
	const CMapItemLayerTilemap *pLayer = static_cast<const CMapItemLayerTilemap *>(m_pMap->FindItem(MAPITEMTYPE_LAYER, 0));
	ASSERT_NE(pLayer, nullptr);
	EXPECT_EQ(pLayer->m_Width, 3);
	EXPECT_EQ(pLayer->m_Height, 4);
}

TEST(EngineMapNoStorage, LoadFailsWithoutAStorage)
{
	std::unique_ptr<IEngineMap> pMap(CreateEngineMap());
	// Tried first with no kernel at all, then with a kernel that has no storage registered; both
	// must fail cleanly by returning false.
	EXPECT_FALSE(pMap->Load("maps/dm1.map"));
	std::unique_ptr<IKernel> pKernel(IKernel::Create());
	ASSERT_TRUE(pKernel->RegisterInterface(pMap.get()));
	EXPECT_FALSE(pMap->Load("maps/dm1.map"));
	EXPECT_FALSE(pMap->IsLoaded());
}

// Hand-made maps: groups and layers as integer records plus tile blocks.
struct CMapSpec
{
	// The position in the list becomes the item ID, for groups and layers alike.
	std::vector<std::vector<int>> m_vGroups;
	std::vector<std::vector<int>> m_vLayers;
	// A layer refers to a block by its position here, so Data 1 means the second block.
	std::vector<std::vector<unsigned char>> m_vData;
};

// Builds a group record of 12 integers. Below version 2 it is cut after the seventh, the layer
// count, which leaves out the clip fields.
std::vector<int> Group(int StartLayer, int NumLayers, int Version = 2)
{
	std::vector<int> v = {Version, 0, 0, 100, 100, StartLayer, NumLayers, 0, 0, 0, 0, 0};
	if(Version < 2)
		v.resize(7);
	return v;
}

// Data goes into the last field unchecked, so a case can name a block that does not exist.
std::vector<int> TileLayer(int Width, int Height, int Data, bool Game)
{
	return {0, LAYERTYPE_TILES, 0, 1, Width, Height, Game ? TILESLAYERFLAG_GAME : 0, 255, 255, 255, 255, -1, 0, -1, Data};
}

std::vector<unsigned char> Tiles(int Width, int Height, int Index)
{
	// The cast comes first so that the product is computed in size_t. Tiles(4, 3, 1) gives 12
	// tiles whose first byte is 1 and whose other bytes are zero.
	std::vector<unsigned char> v((size_t)Width * Height * sizeof(CTile), 0);
	for(size_t i = 0; i < v.size(); i += sizeof(CTile))
		v[i] = (unsigned char)Index;
	return v;
}

// Item sizes are passed in bytes, four per integer. Nothing checks the records for sense here,
// which lets broken maps through to the code under test.
std::vector<unsigned char> BuildLayout(const CMapSpec &Layout)
{
	CDataFileWriter Writer;
	for(size_t i = 0; i < Layout.m_vGroups.size(); i++)
		EXPECT_TRUE(Writer.AddItem(MAPITEMTYPE_GROUP, (int)i, Layout.m_vGroups[i].data(), (int)(Layout.m_vGroups[i].size() * 4)));
	for(size_t i = 0; i < Layout.m_vLayers.size(); i++)
		EXPECT_TRUE(Writer.AddItem(MAPITEMTYPE_LAYER, (int)i, Layout.m_vLayers[i].data(), (int)(Layout.m_vLayers[i].size() * 4)));
	for(const std::vector<unsigned char> &vData : Layout.m_vData)
		EXPECT_GE(Writer.AddData(vData.data(), (int)vData.size()), 0);
	std::vector<unsigned char> vFile;
	EXPECT_TRUE(Writer.Finish(vFile, 4));
	return vFile;
}

// One row of the table. m_pReason must equal the whole message, and m_GameData has a meaning only
// where m_pReason is null.
struct CCheckCase
{
	const char *m_pName;
	CMapSpec m_Spec;
	const char *m_pReason; // null: the map is fine
	int m_GameData; // with a fine map: the game layer's data block
};

std::vector<CCheckCase> CheckCases()
{
	// Three integers are enough for a layer that is not a tile layer; the case with just two
	// expects "layer 0 is incomplete".
	const std::vector<int> Quads = {0, 3, 0};
	// The large sizes catch arithmetic done too narrowly. 0x10000 x 0x10000 is 2^32, which wraps
	// to 0 in 32 bits, so any block would seem big enough. The group range ends at start + count -
	// 1, here 2147483647 + 2147483647 - 1 = 4294967293, and must be printed unwrapped. In the case
	// where the first game layer wins, the second one names an empty block, so examining it would
	// turn the fine map into a refused one.
	return {
		{"one game layer", {{Group(0, 1)}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}}, nullptr, 0},
		{"old group without clip fields", {{Group(0, 1, 1)}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}}, nullptr, 0},
		{"later group's game layer wins",
			{{Group(0, 2), Group(2, 1)}, {Quads, TileLayer(2, 2, 0, true), TileLayer(3, 3, 1, true)},
				{Tiles(2, 2, 1), Tiles(3, 3, 9)}},
			nullptr, 1},
		{"first game layer of a group wins",
			{{Group(0, 2)}, {TileLayer(2, 2, 0, true), TileLayer(2, 2, 1, true)}, {Tiles(2, 2, 11), {}}}, nullptr, 0},
		{"empty file", {}, "no game layer", 0},
		{"tile layer without game flag", {{Group(0, 1)}, {TileLayer(4, 3, 0, false)}, {Tiles(4, 3, 1)}}, "no game layer", 0},
		{"game layer outside every group", {{Group(0, 0)}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}}, "no game layer", 0},
		{"group names missing layers", {{Group(0, 2)}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}},
			"group 0 names layers 0..1 of 1", 0},
		{"group with negative start", {{Group(-1, 1)}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}},
			"group 0 names layers -1..-1 of 1", 0},
		{"group item cut short", {{{2, 0, 0, 100, 100, 0}}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}},
			"group 0 is incomplete", 0},
		{"clip group without clip fields", {{{2, 0, 0, 100, 100, 0, 1}}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}},
			"group 0 is incomplete", 0},
		{"tile layer item cut short", {{Group(0, 1)}, {{0, LAYERTYPE_TILES, 0, 1, 4, 3, 1}}, {Tiles(4, 3, 1)}},
			"layer 0 is incomplete", 0},
		{"layer item without header", {{Group(0, 1)}, {{0, 3}}, {}}, "layer 0 is incomplete", 0},
		{"tile block missing", {{Group(0, 1)}, {TileLayer(4, 3, 1, true)}, {Tiles(4, 3, 1)}},
			"game layer data 1 does not hold 4 x 3 tiles", 0},
		{"tile block too small", {{Group(0, 1)}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 2, 1)}},
			"game layer data 0 does not hold 4 x 3 tiles", 0},
		{"tile count overflows 32 bits", {{Group(0, 1)}, {TileLayer(0x10000, 0x10000, 0, true)}, {Tiles(4, 3, 1)}},
			"game layer data 0 does not hold 65536 x 65536 tiles", 0},
		{"tile bytes overflow 64 bits", {{Group(0, 1)}, {TileLayer(0x7fffffff, 0x7fffffff, 0, true)}, {Tiles(4, 3, 1)}},
			"game layer data 0 does not hold 2147483647 x 2147483647 tiles", 0},
		{"group layer range overflows 32 bits", {{Group(0x7fffffff, 0x7fffffff)}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}},
			"group 0 names layers 2147483647..4294967293 of 1", 0},
		{"zero width", {{Group(0, 1)}, {TileLayer(0, 3, 0, true)}, {{}}}, "game layer of 0 x 3 tiles", 0},
		{"negative height", {{Group(0, 1)}, {TileLayer(4, -3, 0, true)}, {Tiles(4, 3, 1)}}, "game layer of 4 x -3 tiles", 0},
	};
}

TEST(CheckGameMap, RefusesWhatTheGameCouldNotRead)
{
	for(const CCheckCase &Case : CheckCases())
	{
		const std::vector<unsigned char> vFile = BuildLayout(Case.m_Spec);
		CDataFileReader Reader;
		// Even the broken specs must open as datafiles, so that a refusal comes from CheckGameMap
		// and not from the reader.
		ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), Case.m_pName));
		char aReason[128] = "";
		// Starts after the file is opened, so it holds just what the check logs. The space after
		// the index in the text searched below keeps 1 from matching 10.
		CLogCapture Log;
		const bool Ok = CheckGameMap(Reader, aReason, sizeof(aReason));
		EXPECT_EQ(Ok, Case.m_pReason == nullptr) << Case.m_pName << ": " << aReason;
		if(Case.m_pReason)
		{
			EXPECT_STREQ(aReason, Case.m_pReason) << Case.m_pName;
			// A refused map has no expected data block, so the loading check does not apply.
			continue;
		}
		// The check loaded the game layer's block, and only that one.
		for(int i = 0; i < Reader.NumData(); i++)
			EXPECT_EQ(Log.Has("loading data index=" + std::to_string(i) + " "), i == Case.m_GameData)
				<< Case.m_pName << " data " << i;
	}
}

TEST_F(EngineMap, RefusesAMalformedMapWithALogLine)
{
	PutLayout("small.map", s_pSmall);
	ASSERT_TRUE(m_pMap->Load("maps/small.map"));
	PutMap("flat.map", BuildLayout({{Group(0, 1)}, {TileLayer(4, 3, 0, false)}, {Tiles(4, 3, 1)}}));

	// A corrupt tile stream: the map is refused, not loaded with holes.
	std::vector<unsigned char> vCorrupt = BuildLayout({{Group(0, 1)}, {TileLayer(4, 3, 0, true)}, {Tiles(4, 3, 1)}});
	// Flipping every bit surely changes the byte. It is counted from the end to hit tile data and
	// leave the items readable.
	vCorrupt[vCorrupt.size() - 6] ^= 0xff;
	PutMap("corrupt.map", vCorrupt);

	for(const char *pName : {"flat", "corrupt"})
	{
		const std::string Path = std::string("maps/") + pName + ".map";
		CLogCapture Log;
		EXPECT_FALSE(m_pMap->Load(Path.c_str())) << pName;
		// The [map] prefix shows that the file opened and was then turned down; a file that cannot
		// be opened logs under [datafile].
		EXPECT_TRUE(Log.Has("[map]: refusing '" + Path + "': ")) << pName;
		EXPECT_NE(m_pMap->FindItem(MAPITEMTYPE_LAYER, 0), nullptr);
		const CMapItemLayerTilemap *pLayer =
			static_cast<const CMapItemLayerTilemap *>(m_pMap->FindItem(MAPITEMTYPE_LAYER, 0));
		// Width 5 belongs to small.map; both refused maps are 4 wide, so this proves the old map
		// is still in place.
		EXPECT_EQ(pLayer->m_Width, 5) << pName;
	}
}

TEST_F(EngineMap, LoadsEveryShippedMap)
{
	const fs::path Maps = fs::path(QV_SOURCE_DIR) / "data" / "maps";
	int Count = 0;
	for(const fs::directory_entry &Entry : fs::directory_iterator(Maps))
	{
		if(Entry.path().extension() != ".map")
			continue;
		const std::string Name = Entry.path().filename().string();
		// Copied below the fixture's second location, so shipped maps take the same search path as
		// the others.
		PutMap(Name.c_str(), ReadFile(Entry.path()));
		EXPECT_TRUE(m_pMap->Load(("maps/" + Name).c_str())) << Name;
		Count++;
	}
	// Without a minimum the test would pass on a directory that holds no maps.
	EXPECT_GE(Count, 2);
}

} // namespace

/*
 * Follows a text layout all the way to a map file the game can read. The tests start with the
 * legend and the parser, go on to MapLayoutBuild() and the test fixture, and end with the shipped
 * maps and the map_maker program. CBuiltMap opens finished files so that tests can look at the
 * group, layer and tiles in them. The shipped map and tool tests read from the source and build
 * directories, so the maps and the tool must have been built before they run.
 */
#include <engine/shared/datafile.h>
#include <game/map_layout.h>
#include <game/mapitems.h>
#include <support/map_fixture.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty vector, not an error.
std::vector<unsigned char> ReadFile(const fs::path &Path)
{
	std::ifstream In(Path, std::ios::binary);
	return std::vector<unsigned char>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path &Path)
{
	const std::vector<unsigned char> v = ReadFile(Path);
	return std::string(v.begin(), v.end());
}

// The process ID keeps test programs running side by side apart. Two objects in one process share
// the directory, and the first destructor removes it for both, so keep one alive at a time.
class CTempDir
{
public:
	CTempDir()
	{
		m_Path = fs::temp_directory_path() / ("qv_map_layout_test_" + std::to_string(getpid()));
		fs::create_directories(m_Path);
	}
	~CTempDir() { fs::remove_all(m_Path); }
	fs::path m_Path;
};

// The parts of a built map that the game reads.
struct CBuiltMap
{
	std::vector<unsigned char> m_vFile;
	CDataFileReader m_Reader;
	const CMapItemGroup *m_pGroup = nullptr;
	const CMapItemLayerTilemap *m_pLayer = nullptr;
	const CTile *m_pTiles = nullptr;

	// Keeps its own copy of the bytes, then finds the group and the layer by ID 0. If a fresh
	// object fails to load, m_pTiles stays null, which TileCounts() relies on.
	bool Load(const std::vector<unsigned char> &vFile)
	{
		m_vFile = vFile;
		if(!m_Reader.OpenMemory(m_vFile.data(), m_vFile.size(), "built"))
			return false;
		m_pGroup = static_cast<const CMapItemGroup *>(m_Reader.FindItem(MAPITEMTYPE_GROUP, 0));
		m_pLayer = static_cast<const CMapItemLayerTilemap *>(m_Reader.FindItem(MAPITEMTYPE_LAYER, 0));
		if(!m_pGroup || !m_pLayer)
			return false;
		m_pTiles = static_cast<const CTile *>(m_Reader.GetData(m_pLayer->m_Data));
		return m_pTiles != nullptr;
	}
	// Only valid after Load() succeeded, and x and y are not checked. In a map 7 wide, Index(0, 2)
	// reads tile 2 * 7 + 0 = 14.
	int Index(int x, int y) const { return m_pTiles[y * m_pLayer->m_Width + x].m_Index; }
};

TEST(MapLayout, LegendCoversEveryTileKindAndEntityOnce)
{
	std::vector<int> vRequired = {TILE_AIR, TILE_SOLID, TILE_DEATH, TILE_NOHOOK, TILE_FREEZE, TILE_UNFREEZE,
		TILE_RACE_START, TILE_RACE_FINISH};
	for(int i = TILE_COLFRZ_FIRST; i <= TILE_COLFRZ_LAST; i++)
		vRequired.push_back(i);
	// Entity codes are shifted by ENTITY_OFFSET to share one index range with plain tiles.
	// NUM_ENTITIES itself is not a code.
	for(int Code = ENTITY_SPAWN; Code < NUM_ENTITIES; Code++)
		vRequired.push_back(ENTITY_OFFSET + Code);
	for(int Index : vRequired)
	{
		const char c = MapLayoutChar(Index);
		EXPECT_NE(c, 0) << "no character for tile index " << Index;
		EXPECT_EQ(MapLayoutTileIndex(c), Index);
	}
	// Each required index came back from its own character, so equal counts mean that the legend
	// holds nothing else.
	EXPECT_EQ(g_NumMapLayoutGlyphs, (int)vRequired.size());
	std::set<char> Chars;
	for(int i = 0; i < g_NumMapLayoutGlyphs; i++)
		EXPECT_TRUE(Chars.insert(g_aMapLayoutLegend[i].m_Char).second) << g_aMapLayoutLegend[i].m_Char;
	// A character outside the legend gives -1, an index outside it gives 0; the bare offset is no
	// entity.
	EXPECT_EQ(MapLayoutTileIndex(' '), -1);
	EXPECT_EQ(MapLayoutChar(4), 0);
	EXPECT_EQ(MapLayoutChar(ENTITY_OFFSET), 0);
}

TEST(MapLayout, ParsesRowsSkippingCommentsAndBlankLines)
{
	struct CCase
	{
		const char *m_pName;
		const char *m_pText;
		int m_Width, m_Height;
		int m_X, m_Y, m_Index; // one tile to check
	};
	// Coordinates count map rows, not lines of text. In the comments case only #0# and 8#8 are
	// rows, so the size is 3 by 2 and the 8 at (0, 1) is the last colour freeze index.
	const CCase aCases[] = {
		{"plain", "###\n#@#\n###\n", 3, 3, 1, 1, ENTITY_OFFSET + ENTITY_SPAWN},
		{"no final newline", "#~\n.u", 2, 2, 1, 1, TILE_UNFREEZE},
		{"crlf", "..\r\n.x\r\n", 2, 2, 1, 1, TILE_DEATH},
		{"comments and blanks", "// title\n\n#0#\n// between\n\n8#8\n\n", 3, 2, 0, 1, TILE_COLFRZ_LAST},
		{"single tile", "l", 1, 1, 0, 0, ENTITY_OFFSET + ENTITY_WEAPON_RIFLE},
		{"colour freeze", "012345678", 9, 1, 4, 0, TILE_COLFRZ_FIRST + 4},
	};
	for(const CCase &Case : aCases)
	{
		CMapLayout Layout;
		char aError[128] = "";
		ASSERT_TRUE(Layout.Parse(Case.m_pText, aError, sizeof(aError))) << Case.m_pName << ": " << aError;
		EXPECT_EQ(Layout.Width(), Case.m_Width) << Case.m_pName;
		EXPECT_EQ(Layout.Height(), Case.m_Height) << Case.m_pName;
		EXPECT_EQ(Layout.TileIndex(Case.m_X, Case.m_Y), Case.m_Index) << Case.m_pName;
	}
}

TEST(MapLayout, RefusesBadLayoutsNamingTheLine)
{
	const std::string Wide(CMapLayout::MAX_SIDE + 1, '.');
	std::string Tall;
	for(int i = 0; i < CMapLayout::MAX_SIDE + 1; i++)
		Tall += ".\n";
	struct CCase
	{
		std::string m_Text;
		const char *m_pError;
	};
	const CCase aCases[] = {
		{"###\n##\n###\n", "line 2: 2 tiles wide, the rows above are 3"},
		{"// c\n###\n####\n", "line 3: 4 tiles wide, the rows above are 3"},
		{"#?#\n", "line 1, column 2: unknown tile '?'"},
		{"##\n# \n", "line 2, column 2: unknown tile ' '"},
		{"#\t\n", "line 1, column 2: unknown tile 0x09"},
		{"", "the layout has no rows"},
		{"// only a comment\n\n", "the layout has no rows"},
		{Wide, "line 1: 1025 tiles wide, at most 1024 allowed"},
		{Tall, "line 1025: more than 1024 rows"},
	};
	for(const CCase &Case : aCases)
	{
		CMapLayout Layout;
		char aError[128] = "";
		EXPECT_FALSE(Layout.Parse(Case.m_Text.c_str(), aError, sizeof(aError))) << Case.m_pError;
		EXPECT_STREQ(aError, Case.m_pError);
		std::vector<unsigned char> vFile;
		EXPECT_FALSE(MapLayoutBuild(Case.m_Text.c_str(), vFile, aError, sizeof(aError)));
	}
}

TEST(MapLayout, BuildsTheGroupTheGameLayerAndItsTiles)
{
	const char *pText =
		"#######\n"
		"#@.n.r#\n"
		"%~u0S8#\n"
		"#xFRBb#\n";
	std::vector<unsigned char> vFile;
	char aError[128];
	ASSERT_TRUE(MapLayoutBuild(pText, vFile, aError, sizeof(aError))) << aError;
	CBuiltMap Map;
	ASSERT_TRUE(Map.Load(vFile));
	EXPECT_EQ(Map.m_Reader.Version(), 4);
	EXPECT_EQ(Map.m_Reader.NumItems(), 2);
	EXPECT_EQ(Map.m_Reader.NumData(), 1);

	const CMapItemGroup &Group = *Map.m_pGroup;
	EXPECT_GE(Group.m_Version, MAPITEM_GROUP_CLIP_VERSION);
	EXPECT_EQ(Group.m_OffsetX, 0);
	EXPECT_EQ(Group.m_OffsetY, 0);
	EXPECT_EQ(Group.m_ParallaxX, 100);
	EXPECT_EQ(Group.m_ParallaxY, 100);
	EXPECT_EQ(Group.m_StartLayer, 0);
	EXPECT_EQ(Group.m_NumLayers, 1);
	EXPECT_EQ(Group.m_UseClipping, 0);
	EXPECT_EQ(Map.m_Reader.GetItemSize(0), (int)sizeof(CMapItemGroup));

	const CMapItemLayerTilemap &Layer = *Map.m_pLayer;
	EXPECT_EQ(Layer.m_Layer.m_Type, LAYERTYPE_TILES);
	EXPECT_EQ(Layer.m_Flags & TILESLAYERFLAG_GAME, TILESLAYERFLAG_GAME);
	EXPECT_EQ(Layer.m_Width, 7);
	EXPECT_EQ(Layer.m_Height, 4);
	EXPECT_EQ(Map.m_Reader.GetItemSize(1), (int)sizeof(CMapItemLayerTilemap));
	EXPECT_EQ(Map.m_Reader.GetUncompressedDataSize(Layer.m_Data), 7 * 4 * (int)sizeof(CTile));
	EXPECT_LT(Map.m_Reader.GetDataSize(Layer.m_Data), 7 * 4 * (int)sizeof(CTile)); // stored compressed

	CMapLayout Layout;
	// Compares each tile with the parser's own answer. The fixed positions further down don't
	// depend on the parser, so they catch a mistake that both would share.
	ASSERT_TRUE(Layout.Parse(pText, aError, sizeof(aError)));
	for(int y = 0; y < 4; y++)
		for(int x = 0; x < 7; x++)
		{
			const CTile &Tile = Map.m_pTiles[y * 7 + x];
			EXPECT_EQ(Tile.m_Index, Layout.TileIndex(x, y)) << x << "," << y;
			EXPECT_EQ(Tile.m_Flags | Tile.m_Skip | Tile.m_Reserved, 0);
		}
	EXPECT_EQ(Map.Index(0, 2), TILE_NOHOOK);
	EXPECT_EQ(Map.Index(4, 2), TILE_RACE_START);
	EXPECT_EQ(Map.Index(2, 3), TILE_RACE_FINISH);
	EXPECT_EQ(Map.Index(3, 3), ENTITY_OFFSET + ENTITY_FLAGSTAND_RED);
	EXPECT_EQ(Map.Index(5, 3), ENTITY_OFFSET + ENTITY_SPAWN_BLUE);
}

TEST(MapFixture, WritesAMapFileOrFailsTheTest)
{
	CTempDir Dir;
	const std::string Path = (Dir.m_Path / "room.map").string();
	ASSERT_TRUE(BuildTestMap(g_pTestMapRoom, Path.c_str()));
	CBuiltMap Map;
	ASSERT_TRUE(Map.Load(ReadFile(Path)));
	EXPECT_EQ(Map.m_pLayer->m_Width, 16);
	EXPECT_EQ(Map.m_pLayer->m_Height, 6);
	EXPECT_EQ(Map.Index(3, 2), ENTITY_OFFSET + ENTITY_SPAWN);
	EXPECT_EQ(Map.Index(6, 4), TILE_FREEZE);

	bool Result = true;
	// BuildTestMap() reports its error as a failure of the running test. The macro catches that
	// failure and demands that its text contains the given words, so this test still passes.
	// Result starts out true to prove that the call really returned false.
	EXPECT_NONFATAL_FAILURE(Result = BuildTestMap("#?#\n", Path.c_str()), "unknown tile '?'");
	EXPECT_FALSE(Result);
	// The directory "missing" is never created, so the layout is fine but the file can't be opened
	// for writing.
	EXPECT_NONFATAL_FAILURE(Result = BuildTestMap("#\n", (Dir.m_Path / "missing" / "x.map").string().c_str()),
		"couldn't open");
	EXPECT_FALSE(Result);
}

// Two map files hold the same items and, once inflated, the same blocks.
void ExpectSameContent(const std::vector<unsigned char> &vA, const std::vector<unsigned char> &vB, const std::string &Name)
{
	// An ASSERT here leaves only this function; the caller carries on.
	CDataFileReader A, B;
	ASSERT_TRUE(A.OpenMemory(vA.data(), vA.size(), "a")) << Name;
	ASSERT_TRUE(B.OpenMemory(vB.data(), vB.size(), "b")) << Name;
	ASSERT_EQ(A.NumItems(), B.NumItems()) << Name;
	for(int i = 0; i < A.NumItems(); i++)
	{
		int TypeA, IDA, TypeB, IDB;
		const void *pA = A.GetItem(i, &TypeA, &IDA);
		const void *pB = B.GetItem(i, &TypeB, &IDB);
		ASSERT_TRUE(pA && pB) << Name;
		EXPECT_EQ(TypeA, TypeB) << Name;
		EXPECT_EQ(IDA, IDB) << Name;
		// Equal sizes keep the memcmp() below inside both items.
		ASSERT_EQ(A.GetItemSize(i), B.GetItemSize(i)) << Name;
		EXPECT_EQ(memcmp(pA, pB, A.GetItemSize(i)), 0) << Name << " item " << i;
	}
	ASSERT_EQ(A.NumData(), B.NumData()) << Name;
	for(int i = 0; i < A.NumData(); i++)
	{
		// Blocks are compared inflated, so two files may differ in their compressed bytes and
		// still match.
		ASSERT_EQ(A.GetUncompressedDataSize(i), B.GetUncompressedDataSize(i)) << Name;
		const void *pA = A.GetData(i);
		const void *pB = B.GetData(i);
		ASSERT_TRUE(pA && pB) << Name;
		EXPECT_EQ(memcmp(pA, pB, A.GetUncompressedDataSize(i)), 0) << Name << " data " << i;
	}
}

const fs::path s_MapsDir = fs::path(QV_SOURCE_DIR) / "data" / "maps";

TEST(ShippedMaps, EveryCommittedMapMatchesItsLayout)
{
	// Counted so that an empty directory can't pass by never entering the loop.
	int Count = 0;
	for(const fs::directory_entry &Entry : fs::directory_iterator(s_MapsDir))
	{
		if(Entry.path().extension() != ".txt")
			continue;
		const std::string Name = Entry.path().stem().string();
		const fs::path Committed = s_MapsDir / (Name + ".map");
		ASSERT_TRUE(fs::exists(Committed)) << Name << ": layout without a committed map";
		std::vector<unsigned char> vBuilt;
		char aError[256];
		ASSERT_TRUE(MapLayoutBuild(ReadText(Entry.path()).c_str(), vBuilt, aError, sizeof(aError))) << Name << ": " << aError;
		// Only the content has to match here; the tool's output below must match byte for byte.
		ExpectSameContent(ReadFile(Committed), vBuilt, Name);

		// The build makes the same layouts with the map maker tool.
		const fs::path ToolBuilt = fs::path(QV_BINARY_DIR) / "data" / "maps" / (Name + ".map");
		ASSERT_TRUE(fs::exists(ToolBuilt)) << ToolBuilt;
		EXPECT_EQ(ReadFile(ToolBuilt), vBuilt) << Name;
		Count++;
	}
	for(const fs::directory_entry &Entry : fs::directory_iterator(s_MapsDir))
	{
		if(Entry.path().extension() == ".map")
		{
			EXPECT_TRUE(fs::exists(s_MapsDir / (Entry.path().stem().string() + ".txt"))) << Entry.path() << ": no layout";
		}
	}
	EXPECT_GE(Count, 2);
}

// How many tiles of each index a shipped map's game layer holds.
std::vector<int> TileCounts(const char *pName, int *pWidth, int *pHeight)
{
	std::vector<int> vCounts(256, 0);
	CBuiltMap Map;
	// EXPECT and not ASSERT, since a function that returns a value can't use the fatal macros. If
	// loading fails the counts are all zero and the sizes stay as the caller set them.
	EXPECT_TRUE(Map.Load(ReadFile(s_MapsDir / (std::string(pName) + ".map")))) << pName;
	if(!Map.m_pTiles)
		return vCounts;
	*pWidth = Map.m_pLayer->m_Width;
	*pHeight = Map.m_pLayer->m_Height;
	for(int i = 0; i < *pWidth * *pHeight; i++)
		vCounts[Map.m_pTiles[i].m_Index]++;
	return vCounts;
}

TEST(ShippedMaps, Dm1HasEverythingTheArenaNeeds)
{
	int Width = 0, Height = 0;
	const std::vector<int> vCounts = TileCounts("dm1", &Width, &Height);
	EXPECT_GE(vCounts[ENTITY_OFFSET + ENTITY_SPAWN], 6);
	for(int Index : {TILE_SOLID, TILE_FREEZE, TILE_UNFREEZE, TILE_RACE_START, TILE_RACE_FINISH})
		EXPECT_GT(vCounts[Index], 0) << Index;
	for(int Index = TILE_COLFRZ_FIRST; Index <= TILE_COLFRZ_LAST; Index++)
		EXPECT_GT(vCounts[Index], 0) << Index;
	for(int Code : {ENTITY_ARMOR_1, ENTITY_HEALTH_1, ENTITY_WEAPON_SHOTGUN, ENTITY_WEAPON_GRENADE, ENTITY_POWERUP_NINJA,
		    ENTITY_WEAPON_RIFLE})
	{
		EXPECT_GT(vCounts[ENTITY_OFFSET + Code], 0) << Code;
	}
	// An upper limit for every kind of entity, including those not required above.
	for(int Code = ENTITY_SPAWN; Code < NUM_ENTITIES; Code++)
		EXPECT_LE(vCounts[ENTITY_OFFSET + Code], 64) << Code;

	int BlockWidth = 0, BlockHeight = 0;
	const std::vector<int> vBlock = TileCounts("blockhill", &BlockWidth, &BlockHeight);
	EXPECT_GT(BlockWidth * BlockHeight, 2 * Width * Height);
	EXPECT_GT(vBlock[TILE_FREEZE], 0);
	EXPECT_GT(vBlock[ENTITY_OFFSET + ENTITY_SPAWN], 0);

	int FlagWidth = 0, FlagHeight = 0;
	const std::vector<int> vFlags = TileCounts("flagrun", &FlagWidth, &FlagHeight);
	for(int Code : {ENTITY_SPAWN_RED, ENTITY_SPAWN_BLUE, ENTITY_FLAGSTAND_RED, ENTITY_FLAGSTAND_BLUE})
		EXPECT_GT(vFlags[ENTITY_OFFSET + Code], 0) << Code;
}

// Runs the map maker and returns its exit status and standard output.
int RunMapMaker(const std::string &Args, std::string *pOutput)
{
	// The shell splits Args at spaces, so paths in it must have none. Error messages are thrown
	// away; tests see only standard output and the status.
	const std::string Command = std::string(QV_BINARY_DIR) + "/map_maker " + Args + " 2>/dev/null";
	FILE *pPipe = popen(Command.c_str(), "r");
	if(!pPipe)
		return -1;
	char aBuf[512];
	pOutput->clear();
	size_t Got;
	while((Got = fread(aBuf, 1, sizeof(aBuf), pPipe)) > 0)
		pOutput->append(aBuf, Got);
	// pclose() waits for the program and returns a wait status, which has to be unpacked to get
	// the exit code. A program ended by a signal gives -1, the same as a pipe that could not be
	// opened.
	const int Status = pclose(pPipe);
	return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST(MapMakerTool, MakesAndInspectsAMap)
{
	CTempDir Dir;
	const fs::path Layout = Dir.m_Path / "small.txt";
	const fs::path MapPath = Dir.m_Path / "small.map";
	// The temporary stream closes at the end of the statement, so the text is in the file before
	// the tool runs.
	std::ofstream(Layout) << "// small\n#####\n#@.H#\n#####\n";

	std::string Output;
	ASSERT_EQ(RunMapMaker("make " + Layout.string() + " " + MapPath.string(), &Output), 0);
	const std::vector<unsigned char> vFile = ReadFile(MapPath);
	std::vector<unsigned char> vExpected;
	char aError[128];
	// Same rows without the comment line: a comment must leave no trace in the map.
	ASSERT_TRUE(MapLayoutBuild("#####\n#@.H#\n#####\n", vExpected, aError, sizeof(aError)));
	EXPECT_EQ(vFile, vExpected);

	ASSERT_EQ(RunMapMaker("inspect " + MapPath.string(), &Output), 0);
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenMemory(vFile.data(), vFile.size(), "small"));
	char aCrc[32];
	snprintf(aCrc, sizeof(aCrc), "crc: %08x\n", Reader.Crc());
	EXPECT_NE(Output.find(aCrc), std::string::npos) << Output;
	EXPECT_NE(Output.find("length: " + std::to_string(vFile.size()) + "\n"), std::string::npos) << Output;
	EXPECT_NE(Output.find("items: 2\n"), std::string::npos) << Output;
	// Twelve integers of 4 bytes make 48: version 2, no offset, parallax 100, start layer 0, one
	// layer, and five zeros for the clipping.
	EXPECT_NE(Output.find("item 0: type=4 id=0 size=48: 2 0 0 100 100 0 1 0 0 0 0 0\n"), std::string::npos) << Output;
	// Fifteen integers make 60 bytes; 5 and 3 are the width and height. The text stops early,
	// leaving the later fields unchecked.
	EXPECT_NE(Output.find("item 1: type=5 id=0 size=60: 0 2 0 1 5 3 1 "), std::string::npos) << Output;
	// 5 * 3 tiles of 4 bytes are 60 bytes; the stored size depends on the compression, so it is
	// asked from the reader.
	EXPECT_NE(Output.find("data 0: stored=" + std::to_string(Reader.GetDataSize(0)) + " uncompressed=60\n"),
		std::string::npos)
		<< Output;

	// A bad layout or a file that is no map: a failure status, no output file.
	std::ofstream(Layout) << "#?#\n";
	const fs::path BadMap = Dir.m_Path / "bad.map";
	EXPECT_EQ(RunMapMaker("make " + Layout.string() + " " + BadMap.string(), &Output), 1);
	EXPECT_FALSE(fs::exists(BadMap));
	EXPECT_EQ(RunMapMaker("inspect " + Layout.string(), &Output), 1);
	// An unknown command has a status of its own, 2, apart from the 1 for a failed job.
	EXPECT_EQ(RunMapMaker("frobnicate", &Output), 2);
}

} // namespace

/*
 * Checks how a map's game layer is found and handed to collision. Tests fill an in-memory map with
 * groups and layers, let CLayers pick the game layer, and then let CCollision rewrite that layer's
 * tiles in place. Both write into the map's own storage, so a test reads the map again afterwards
 * to see what changed. Layers must be initialised before collision, and the map has to outlive
 * both. The last test sends a text layout through the real file reader instead.
 */
#include <game/collision.h>
#include <game/layers.h>
#include <game/map_layout.h>
#include <game/mapitems.h>

#include <engine/map.h>
#include <engine/shared/datafile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An in-memory map: items (kept grouped by type, as in a data file) and data blocks.
class CFakeMap : public IMap
{
public:
	struct CItem
	{
		int m_Type;
		std::vector<int> m_vData;
	};

	// The twelve values follow the field order of CMapItemGroup. Even a version 1 group gets the
	// five clip values, so a write past the end of the shorter item would show.
	int AddGroup(int Version, int StartLayer, int NumLayers)
	{
		// Offsets, parallax and clipping start out as non-default values.
		std::vector<int> vData = {Version, 7, -9, 50, 200, StartLayer, NumLayers, 1, 11, 12, 13, 14};
		m_vGroups.push_back({MAPITEMTYPE_GROUP, vData});
		return static_cast<int>(m_vGroups.size()) - 1;
	}
	// The returned number counts layers, while the layer's last field counts data blocks.
	// AddOtherLayer() adds no block, so the two can drift apart: in the first test the fifth layer
	// uses block 3.
	int AddTileLayer(int Flags, int Width, int Height, std::vector<CTile> vTiles)
	{
		m_vvData.push_back(std::move(vTiles));
		std::vector<int> vData = {0, LAYERTYPE_TILES, 0, 1, Width, Height, Flags, 255, 255, 255, 255, -1, 0, -1,
			static_cast<int>(m_vvData.size()) - 1};
		m_vLayers.push_back({MAPITEMTYPE_LAYER, vData});
		return static_cast<int>(m_vLayers.size()) - 1;
	}
	// A layer of another type; its field after the header would read as game flags.
	void AddOtherLayer() { m_vLayers.push_back({MAPITEMTYPE_LAYER, {0, 3, 0, 1, 1, 1, TILESLAYERFLAG_GAME, 0, 0, 0, 0, 0, 0, 0, 0}}); }

	// Views the stored integers as the struct, with no copy, so changes made through CLayers are
	// visible here.
	CMapItemGroup *Group(int Index) { return reinterpret_cast<CMapItemGroup *>(m_vGroups[Index].m_vData.data()); }
	std::vector<CTile> &Data(int Index) { return m_vvData[Index]; }

	void *GetData(int Index) override { return Index >= 0 && Index < (int)m_vvData.size() ? m_vvData[Index].data() : nullptr; }
	void *GetDataSwapped(int Index) override { return GetData(Index); }
	void UnloadData(int) override {}
	// Items are numbered groups first, then layers: with three groups, item 4 is the second layer.
	// Index must be below NumItems(), and every ID is 0.
	void *GetItem(int Index, int *pType, int *pID) override
	{
		CItem *pItem = Index < (int)m_vGroups.size() ? &m_vGroups[Index] : &m_vLayers[Index - m_vGroups.size()];
		if(pType)
			*pType = pItem->m_Type;
		if(pID)
			*pID = 0;
		return pItem->m_vData.data();
	}
	void GetType(int Type, int *pStart, int *pNum) override
	{
		*pStart = Type == MAPITEMTYPE_LAYER ? static_cast<int>(m_vGroups.size()) : 0;
		*pNum = Type == MAPITEMTYPE_GROUP ? static_cast<int>(m_vGroups.size()) : Type == MAPITEMTYPE_LAYER ? static_cast<int>(m_vLayers.size()) : 0;
		// For a map without layers the start would otherwise be the group count; an absent type
		// reports 0 and 0.
		if(*pNum == 0)
			*pStart = 0;
	}
	void *FindItem(int, int) override { return nullptr; }
	int NumItems() override { return static_cast<int>(m_vGroups.size() + m_vLayers.size()); }

private:
	std::vector<CItem> m_vGroups;
	std::vector<CItem> m_vLayers;
	std::vector<std::vector<CTile>> m_vvData;
};

std::vector<CTile> Tiles(std::initializer_list<int> Indices)
{
	std::vector<CTile> vTiles;
	for(int Index : Indices)
		vTiles.push_back(CTile{static_cast<uint8_t>(Index), 0, 0, 0});
	return vTiles;
}

void ExpectNormalised(CMapItemGroup *pGroup, bool ClipReset)
{
	EXPECT_EQ(pGroup->m_OffsetX, 0);
	EXPECT_EQ(pGroup->m_OffsetY, 0);
	EXPECT_EQ(pGroup->m_ParallaxX, 100);
	EXPECT_EQ(pGroup->m_ParallaxY, 100);
	if(ClipReset)
	{
		EXPECT_EQ(pGroup->m_UseClipping, 0);
		EXPECT_EQ(pGroup->m_ClipX, 0);
		EXPECT_EQ(pGroup->m_ClipY, 0);
		EXPECT_EQ(pGroup->m_ClipW, 0);
		EXPECT_EQ(pGroup->m_ClipH, 0);
	}
	else
	{
		// A version 1 group has no clip fields: nothing behind it is written.
		EXPECT_EQ(pGroup->m_UseClipping, 1);
		EXPECT_EQ(pGroup->m_ClipX, 11);
		EXPECT_EQ(pGroup->m_ClipH, 14);
	}
}

// The numbers are those AddGroup() fills in, so a group that was not touched still shows them.
void ExpectUntouched(CMapItemGroup *pGroup)
{
	EXPECT_EQ(pGroup->m_OffsetX, 7);
	EXPECT_EQ(pGroup->m_OffsetY, -9);
	EXPECT_EQ(pGroup->m_ParallaxX, 50);
	EXPECT_EQ(pGroup->m_ParallaxY, 200);
	EXPECT_EQ(pGroup->m_UseClipping, 1);
}

TEST(Layers, LastGroupWithAGameLayerWins)
{
	CFakeMap Map;
	// Group 0: a decoration layer and a game layer. Group 1: decoration only.
	// Group 2 (version 1): another layer type, then a game layer.
	Map.AddTileLayer(0, 2, 1, Tiles({1, 1}));
	Map.AddTileLayer(TILESLAYERFLAG_GAME, 2, 1, Tiles({1, 0}));
	Map.AddTileLayer(0, 2, 1, Tiles({0, 0}));
	Map.AddOtherLayer();
	// This is block 3. Its indexes 3 and 10 are there to be rewritten by collision below, to
	// unhookable and to empty.
	Map.AddTileLayer(TILESLAYERFLAG_GAME, 3, 1, Tiles({0, 3, 10}));
	Map.AddGroup(2, 0, 2);
	Map.AddGroup(2, 2, 1);
	Map.AddGroup(1, 3, 2);

	CLayers Layers;
	Layers.Init(&Map);
	EXPECT_EQ(Layers.NumGroups(), 3);
	EXPECT_EQ(Layers.NumLayers(), 5);
	ASSERT_NE(Layers.GameLayer(), nullptr);
	EXPECT_EQ(Layers.GameGroup(), Map.Group(2));
	EXPECT_EQ(Layers.GameLayer()->m_Width, 3);
	EXPECT_EQ(Layers.GameTiles(), Map.Data(3).data());
	// Group 0 loses to group 2 but holds a game layer, so it is normalised as well; group 1 has
	// none and keeps its values.
	ExpectNormalised(Map.Group(0), true);
	ExpectUntouched(Map.Group(1));
	ExpectNormalised(Map.Group(2), false);

	// Collision reads (and rewrites) the winning layer only.
	CCollision Collision;
	ASSERT_TRUE(Collision.Init(&Layers));
	EXPECT_EQ(Collision.GetWidth(), 3);
	EXPECT_EQ(Collision.GetHeight(), 1);
	EXPECT_EQ(Collision.Layers(), &Layers);
	EXPECT_EQ(Map.Data(3)[1].m_Index, COLTILE_NOHOOK);
	EXPECT_EQ(Map.Data(3)[2].m_Index, COLTILE_EMPTY);
	EXPECT_EQ(Map.Data(1)[0].m_Index, 1);
	// x = 16 falls in the first tile, which is empty, and x = 48 in the second, where the
	// unhookable tile counts as solid.
	EXPECT_FALSE(Collision.CheckPoint(16, 16));
	EXPECT_TRUE(Collision.CheckPoint(48, 16));
}

TEST(Layers, FirstGameLayerOfAGroup)
{
	CFakeMap Map;
	Map.AddTileLayer(TILESLAYERFLAG_GAME, 1, 1, Tiles({1}));
	Map.AddTileLayer(TILESLAYERFLAG_GAME, 1, 1, Tiles({0}));
	Map.AddGroup(2, 0, 2);
	CLayers Layers;
	Layers.Init(&Map);
	// Between groups the last game layer wins, but inside one group the first does, so block 0 is
	// expected.
	EXPECT_EQ(Layers.GameTiles(), Map.Data(0).data());
}

TEST(Layers, MapWithoutGameLayer)
{
	CFakeMap Map;
	Map.AddTileLayer(0, 2, 2, Tiles({1, 1, 1, 1}));
	Map.AddOtherLayer();
	Map.AddGroup(2, 0, 2);
	CLayers Layers;
	Layers.Init(&Map);
	EXPECT_EQ(Layers.GameLayer(), nullptr);
	EXPECT_EQ(Layers.GameGroup(), nullptr);
	EXPECT_EQ(Layers.GameTiles(), nullptr);
	ExpectUntouched(Map.Group(0));

	CCollision Collision;
	// Without a game layer Init() fails, and queries must still answer as if everything were
	// empty.
	EXPECT_FALSE(Collision.Init(&Layers));
	EXPECT_FALSE(Collision.CheckPoint(10, 10));
	EXPECT_EQ(Collision.GetCollisionAt(10, 10), 0);
	EXPECT_EQ(Map.Data(0)[0].m_Index, 1) << "nothing was rewritten";
}

TEST(Layers, IndexesOutsideTheMapGiveNothing)
{
	CFakeMap Map;
	Map.AddTileLayer(TILESLAYERFLAG_GAME, 1, 1, Tiles({0}));
	// The group names layers past the end of the list.
	Map.AddGroup(2, 0, 5);
	CLayers Layers;
	Layers.Init(&Map);
	// Of the five layers the group names only layer 0 exists; the missing four must not hide it.
	EXPECT_NE(Layers.GameLayer(), nullptr);
	EXPECT_EQ(Layers.GetGroup(-1), nullptr);
	EXPECT_EQ(Layers.GetGroup(1), nullptr);
	EXPECT_EQ(Layers.GetLayer(1), nullptr);
	EXPECT_NE(Layers.GetLayer(0), nullptr);

	CLayers Empty;
	Empty.Init(nullptr);
	EXPECT_EQ(Empty.GameLayer(), nullptr);
	EXPECT_EQ(Empty.GetGroup(0), nullptr);
}

// The real map format: a layout built into a map file image and read back.
class CReaderMap : public IMap
{
public:
	// Must be opened before the map goes to CLayers::Init(), since every call is passed on to it.
	CDataFileReader m_Reader;
	void *GetData(int Index) override { return m_Reader.GetData(Index); }
	void *GetDataSwapped(int Index) override { return m_Reader.GetDataSwapped(Index); }
	void UnloadData(int Index) override { m_Reader.UnloadData(Index); }
	void *GetItem(int Index, int *pType, int *pID) override { return m_Reader.GetItem(Index, pType, pID); }
	void GetType(int Type, int *pStart, int *pNum) override { m_Reader.GetType(Type, pStart, pNum); }
	void *FindItem(int Type, int ID) override { return m_Reader.FindItem(Type, ID); }
	int NumItems() override { return m_Reader.NumItems(); }
};

TEST(Layers, CollisionFromABuiltMap)
{
	const char *pLayout =
		"#####\n"
		"#.@.#\n"
		"#%~u#\n"
		"#####\n";
	std::vector<unsigned char> vFile;
	char aError[256] = "";
	ASSERT_TRUE(MapLayoutBuild(pLayout, vFile, aError, sizeof(aError))) << aError;
	CReaderMap Map;
	ASSERT_TRUE(Map.m_Reader.OpenMemory(vFile.data(), vFile.size(), "layers_test"));

	CLayers Layers;
	Layers.Init(&Map);
	CCollision Collision;
	ASSERT_TRUE(Collision.Init(&Layers));
	EXPECT_EQ(Collision.GetWidth(), 5);
	EXPECT_EQ(Collision.GetHeight(), 4);
	EXPECT_EQ(Collision.GetTileRaw(0, 0), COLTILE_SOLID);
	EXPECT_EQ(Collision.GetTileRaw(1, 1), COLTILE_EMPTY);
	EXPECT_EQ(Collision.GetTileRaw(2, 1), 0) << "entity markers read as empty";
	// The marker sits at column 2 of row 1 in a map 5 wide, so it is tile 1 * 5 + 2 = 7.
	EXPECT_EQ(Layers.GameTiles()[1 * 5 + 2].m_Index, ENTITY_OFFSET + ENTITY_SPAWN) << "and stay in the layer";
	EXPECT_EQ(Collision.GetTileRaw(1, 2), COLTILE_NOHOOK);
	EXPECT_EQ(Collision.GetTileRaw(2, 2), COLTILE_FREEZE);
	EXPECT_EQ(Collision.GetTileRaw(3, 2), COLTILE_UNFREEZE);
}

} // namespace

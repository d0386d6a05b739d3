// Layouts of the map items in a map data file: what the engine needs to
// check a map before it runs it, and what the game reads its layers from.
//
// A map holds group items (type MAPITEMTYPE_GROUP) and layer items (type
// MAPITEMTYPE_LAYER); every field is a 32-bit signed integer. A group names a
// consecutive range of layers (m_StartLayer, m_NumLayers) counted from the
// first layer item. A tile layer points at a data block of m_Width × m_Height
// CTile records, row by row; the layer whose m_Flags has TILESLAYERFLAG_GAME
// set is the game layer that collision and the map entities come from.
#ifndef ENGINE_SHARED_MAP_ITEMS_H
#define ENGINE_SHARED_MAP_ITEMS_H

#include <cstdint>

// Item types of the data file.
enum
{
	MAPITEMTYPE_GROUP = 4,
	MAPITEMTYPE_LAYER = 5,
};

// CMapItemLayer::m_Type.
enum
{
	LAYERTYPE_INVALID = 0,
	LAYERTYPE_TILES = 2,
};

// CMapItemLayerTilemap::m_Flags.
enum
{
	TILESLAYERFLAG_GAME = 1,
};

// Item versions the map maker writes. Groups from version 2 on carry the clip
// fields; the layer versions are written for completeness, nothing reads them.
enum
{
	MAPITEM_GROUP_VERSION = 2,
	MAPITEM_GROUP_CLIP_VERSION = 2,
	MAPITEM_LAYER_VERSION = 0,
	MAPITEM_TILEMAP_VERSION = 1,
};

struct CTile
{
	uint8_t m_Index;
	uint8_t m_Flags;
	uint8_t m_Skip;
	uint8_t m_Reserved;
};
static_assert(sizeof(CTile) == 4, "a tile is 4 bytes in the map file");

struct CMapItemGroup
{
	int m_Version;
	int m_OffsetX;
	int m_OffsetY;
	int m_ParallaxX;
	int m_ParallaxY;
	int m_StartLayer;
	int m_NumLayers;
	// from MAPITEM_GROUP_CLIP_VERSION on
	int m_UseClipping;
	int m_ClipX;
	int m_ClipY;
	int m_ClipW;
	int m_ClipH;
};
static_assert(sizeof(CMapItemGroup) == 12 * 4, "group item is 12 integers");

// Bytes a group item of a version before MAPITEM_GROUP_CLIP_VERSION carries.
constexpr int MAPITEM_GROUP_SIZE_NOCLIP = 7 * 4;

struct CMapItemLayer
{
	int m_Version;
	int m_Type;
	int m_Flags;
};
static_assert(sizeof(CMapItemLayer) == 3 * 4, "layer header is 3 integers");

struct CMapItemLayerTilemap
{
	CMapItemLayer m_Layer;
	int m_Version;
	int m_Width;
	int m_Height;
	int m_Flags;
	int m_ColorR;
	int m_ColorG;
	int m_ColorB;
	int m_ColorA;
	int m_ColorEnv;
	int m_ColorEnvOffset;
	int m_Image;
	int m_Data;
};
static_assert(sizeof(CMapItemLayerTilemap) == 15 * 4, "tile layer item is 15 integers");

#endif

/*
 * Opens a map file, checks it and only then makes it the loaded map, whose items and data blocks
 * are read through one data file reader. Load opens the file in a temporary reader, CheckGameMap
 * walks groups, layers and the game layer's tile block in it, and the two readers are swapped once
 * both steps succeed. The accessors pass straight through to the reader and add no checks, so
 * callers depend on what Load has already verified.
 */
#include "map.h"

#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/storage.h>
#include <engine/shared/map_items.h>

#include <cstdint>

bool CheckGameMap(CDataFileReader &Reader, char *pReason, int ReasonSize, int64_t MaxLayerTiles)
{
	int GroupStart, NumGroups, LayerStart, NumLayers;
	// Both starts are item indices in the whole file, while a group's m_StartLayer counts from
	// LayerStart. With no groups the loop is skipped and the map is refused for want of a game
	// layer.
	Reader.GetType(MAPITEMTYPE_GROUP, &GroupStart, &NumGroups);
	Reader.GetType(MAPITEMTYPE_LAYER, &LayerStart, &NumLayers);

	// The game layer is found as the game's layer scan finds it: the first
	// game tile layer of a group, and the last group that has one.
	const CMapItemLayerTilemap *pGameLayer = nullptr;
	for(int g = 0; g < NumGroups; g++)
	{
		const CMapItemGroup *pGroup = static_cast<const CMapItemGroup *>(Reader.GetItem(GroupStart + g, nullptr, nullptr));
		const int GroupSize = Reader.GetItemSize(GroupStart + g);
		// The 28-byte test comes first because m_Version can be read only from an item that has
		// those bytes. A version 1 group then passes with 28 bytes, a version 2 group needs all
		// 48.
		if(!pGroup || GroupSize < MAPITEM_GROUP_SIZE_NOCLIP ||
			(pGroup->m_Version >= MAPITEM_GROUP_CLIP_VERSION && GroupSize < (int)sizeof(CMapItemGroup)))
		{
			string_format(pReason, ReasonSize, "group %d is incomplete", g);
			return false;
		}
		// The sum is taken in 64 bits so that a huge start cannot wrap around to a small number.
		// Of 5 layers, start 3 with 2 layers passes (5 > 5 is false), start 3 with 3 is refused.
		if(pGroup->m_StartLayer < 0 || pGroup->m_NumLayers < 0 ||
			(int64_t)pGroup->m_StartLayer + pGroup->m_NumLayers > NumLayers)
		{
			string_format(pReason, ReasonSize, "group %d names layers %d..%lld of %d", g, pGroup->m_StartLayer,
				(long long)pGroup->m_StartLayer + pGroup->m_NumLayers - 1, NumLayers);
			return false;
		}
		const CMapItemLayerTilemap *pGroupGameLayer = nullptr;
		for(int l = 0; l < pGroup->m_NumLayers; l++)
		{
			const int Index = LayerStart + pGroup->m_StartLayer + l;
			const CMapItemLayer *pLayer = static_cast<const CMapItemLayer *>(Reader.GetItem(Index, nullptr, nullptr));
			const int LayerSize = Reader.GetItemSize(Index);
			// m_Type lies in the 12-byte header, so the header size is tested before the type
			// decides whether 60 bytes are needed.
			if(!pLayer || LayerSize < (int)sizeof(CMapItemLayer) ||
				(pLayer->m_Type == LAYERTYPE_TILES && LayerSize < (int)sizeof(CMapItemLayerTilemap)))
			{
				string_format(pReason, ReasonSize, "layer %d is incomplete", pGroup->m_StartLayer + l);
				return false;
			}
			// For other layer types the item may end after the header, so the tilemap fields are
			// read only behind a test for LAYERTYPE_TILES.
			const CMapItemLayerTilemap *pTilemap = reinterpret_cast<const CMapItemLayerTilemap *>(pLayer);
			// every tile layer is inflated into memory when the map is used:
			// a small file must not claim gigabytes
			if(pLayer->m_Type == LAYERTYPE_TILES && MaxLayerTiles > 0 &&
				(int64_t)pTilemap->m_Width * pTilemap->m_Height > MaxLayerTiles)
			{
				string_format(pReason, ReasonSize, "layer %d of %d x %d tiles exceeds %lld tiles", pGroup->m_StartLayer + l,
					pTilemap->m_Width, pTilemap->m_Height, (long long)MaxLayerTiles);
				return false;
			}
			if(!pGroupGameLayer && pLayer->m_Type == LAYERTYPE_TILES && (pTilemap->m_Flags & TILESLAYERFLAG_GAME))
				pGroupGameLayer = pTilemap;
		}
		if(pGroupGameLayer)
			pGameLayer = pGroupGameLayer;
	}
	if(!pGameLayer)
	{
		string_format(pReason, ReasonSize, "no game layer");
		return false;
	}
	// Two negative sides would multiply to a plausible positive count: -10 x -10 gives 100.
	if(pGameLayer->m_Width <= 0 || pGameLayer->m_Height <= 0)
	{
		string_format(pReason, ReasonSize, "game layer of %d x %d tiles", pGameLayer->m_Width, pGameLayer->m_Height);
		return false;
	}
	// Counted in tiles: width × height fits 64 bits, its size in bytes may not.
	const int64_t NumTiles = (int64_t)pGameLayer->m_Width * pGameLayer->m_Height;
	// The order matters: the index is checked before it is used, and the size before the block is
	// loaded. A 100 x 50 layer needs 5000 tiles; 19999 bytes divide to 4999 and are refused.
	if(pGameLayer->m_Data < 0 || pGameLayer->m_Data >= Reader.NumData() ||
		Reader.GetUncompressedDataSize(pGameLayer->m_Data) / (int64_t)sizeof(CTile) < NumTiles ||
		!Reader.GetData(pGameLayer->m_Data))
	{
		string_format(pReason, ReasonSize, "game layer data %d does not hold %d x %d tiles", pGameLayer->m_Data,
			pGameLayer->m_Width, pGameLayer->m_Height);
		return false;
	}
	return true;
}

CMap::~CMap()
{
	m_DataFile.Close();
}

void *CMap::GetData(int Index) { return m_DataFile.GetData(Index); }
void *CMap::GetDataSwapped(int Index) { return m_DataFile.GetDataSwapped(Index); }
void CMap::UnloadData(int Index) { m_DataFile.UnloadData(Index); }
void *CMap::GetItem(int Index, int *pType, int *pID) { return m_DataFile.GetItem(Index, pType, pID); }
void CMap::GetType(int Type, int *pStart, int *pNum) { m_DataFile.GetType(Type, pStart, pNum); }
void *CMap::FindItem(int Type, int ID) { return m_DataFile.FindItem(Type, ID); }
int CMap::NumItems() { return m_DataFile.NumItems(); }

bool CMap::Load(const char *pMapName)
{
	// A map that has no kernel cannot reach the storage, and loading then fails like any other
	// missing storage.
	IStorage *pStorage = Kernel() ? Kernel()->RequestInterface<IStorage>() : nullptr;
	if(!pStorage)
		return false;
	CDataFileReader NewFile;
	if(!NewFile.Open(pStorage, pMapName, IStorage::TYPE_ALL))
		return false;
	char aReason[128];
	if(!CheckGameMap(NewFile, aReason, sizeof(aReason), g_Config.m_SvMapMaxLayerTiles))
	{
		log_msg("map", "refusing '%s': %s", pMapName, aReason);
		return false;
	}
	// The old file now sits in NewFile and is closed with it.
	m_DataFile.Swap(NewFile);
	return true;
}

bool CMap::IsLoaded() { return m_DataFile.IsOpen(); }
void CMap::Unload() { m_DataFile.Close(); }
unsigned CMap::Crc() { return m_DataFile.Crc(); }

IEngineMap *CreateEngineMap()
{
	return new CMap;
}

/*
 * Finds a map's game layer and keeps pointers to its tilemap, group and tiles. Init drops the
 * previous results, stores the group and layer ranges, then searches through GetGroup and
 * GetLayer. Those two work only from the stored ranges, so they return null until Init has run
 * with a map.
 */
#include "layers.h"

#include "mapitems.h"

#include <engine/map.h>

void CLayers::Init(IMap *pMap)
{
	m_pMap = pMap;
	m_pGameGroup = nullptr;
	m_pGameLayer = nullptr;
	m_pGameTiles = nullptr;
	m_GroupsStart = m_GroupsNum = 0;
	m_LayersStart = m_LayersNum = 0;
	if(!pMap)
		return;

	pMap->GetType(MAPITEMTYPE_GROUP, &m_GroupsStart, &m_GroupsNum);
	pMap->GetType(MAPITEMTYPE_LAYER, &m_LayersStart, &m_LayersNum);

	for(int g = 0; g < m_GroupsNum; g++)
	{
		CMapItemGroup *pGroup = GetGroup(g);
		if(!pGroup)
			continue;
		for(int l = 0; l < pGroup->m_NumLayers; l++)
		{
			CMapItemLayer *pLayer = GetLayer(pGroup->m_StartLayer + l);
			if(!pLayer || pLayer->m_Type != LAYERTYPE_TILES)
				continue;
			// The type test has to come first, because the tilemap fields exist only in tile layer
			// items.
			CMapItemLayerTilemap *pTilemap = reinterpret_cast<CMapItemLayerTilemap *>(pLayer);
			if(!(pTilemap->m_Flags & TILESLAYERFLAG_GAME))
				continue;

			m_pGameLayer = pTilemap;
			m_pGameGroup = pGroup;

			pGroup->m_OffsetX = 0;
			pGroup->m_OffsetY = 0;
			pGroup->m_ParallaxX = 100;
			pGroup->m_ParallaxY = 100;
			// Version 1 groups have no clipping fields.
			if(pGroup->m_Version >= 2)
			{
				pGroup->m_UseClipping = 0;
				pGroup->m_ClipX = 0;
				pGroup->m_ClipY = 0;
				pGroup->m_ClipW = 0;
				pGroup->m_ClipH = 0;
			}
			// Ends this group's search only; the outer loop goes on, so a later group can replace
			// the choice.
			break;
		}
	}

	// Requested after the search, so only the final choice's tiles are fetched.
	if(m_pGameLayer)
		m_pGameTiles = static_cast<CTile *>(pMap->GetData(m_pGameLayer->m_Data));
}

CMapItemGroup *CLayers::GetGroup(int Index) const
{
	if(!m_pMap || Index < 0 || Index >= m_GroupsNum)
		return nullptr;
	int Type, ID;
	return static_cast<CMapItemGroup *>(m_pMap->GetItem(m_GroupsStart + Index, &Type, &ID));
}

CMapItemLayer *CLayers::GetLayer(int Index) const
{
	if(!m_pMap || Index < 0 || Index >= m_LayersNum)
		return nullptr;
	int Type, ID;
	return static_cast<CMapItemLayer *>(m_pMap->GetItem(m_LayersStart + Index, &Type, &ID));
}

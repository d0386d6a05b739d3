// The map's layer items, and which tile layer is the game layer the collision
// and the entity placement read.
#ifndef GAME_LAYERS_H
#define GAME_LAYERS_H

class IMap;
struct CMapItemGroup;
struct CMapItemLayer;
struct CMapItemLayerTilemap;
struct CTile;

class CLayers
{
public:
	CLayers() = default;

	// Finds the game layer; the last group holding one wins. Every group that
	// holds a game layer is reset to no offset, no parallax and no clipping,
	// since the game layer defines the world coordinates.
	void Init(IMap *pMap);

	int NumGroups() const { return m_GroupsNum; }
	int NumLayers() const { return m_LayersNum; }
	// Null for an index outside the map's groups or layers.
	CMapItemGroup *GetGroup(int Index) const;
	CMapItemLayer *GetLayer(int Index) const;

	CMapItemGroup *GameGroup() const { return m_pGameGroup; }
	CMapItemLayerTilemap *GameLayer() const { return m_pGameLayer; }
	// The game layer's m_Width x m_Height tiles; null without a game layer or
	// when the map's data block cannot hold them.
	CTile *GameTiles() const { return m_pGameTiles; }
	IMap *Map() const { return m_pMap; }

private:
	int m_GroupsNum = 0;
	int m_GroupsStart = 0;
	int m_LayersNum = 0;
	int m_LayersStart = 0;
	CMapItemGroup *m_pGameGroup = nullptr;
	CMapItemLayerTilemap *m_pGameLayer = nullptr;
	CTile *m_pGameTiles = nullptr;
	IMap *m_pMap = nullptr;
};

#endif

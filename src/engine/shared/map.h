// The engine map: one data file reader behind IEngineMap and IMap.
#ifndef ENGINE_SHARED_MAP_H
#define ENGINE_SHARED_MAP_H

#include <cstdint>

#include "datafile.h"

#include <engine/map.h>

// Checks what the game layers and collision read from a map without further
// checks: every group and the layers it names are complete items, there is a
// game layer, and its tile block holds width × height tiles. Loads (and keeps)
// the game layer's tile block. On failure pReason says what is wrong.
// MaxLayerTiles (0: no limit) bounds every tile layer, width x height.
bool CheckGameMap(CDataFileReader &Reader, char *pReason, int ReasonSize, int64_t MaxLayerTiles = 0);

class CMap : public IEngineMap
{
public:
	~CMap() override;

	void *GetData(int Index) override;
	void *GetDataSwapped(int Index) override;
	void UnloadData(int Index) override;
	void *GetItem(int Index, int *pType, int *pID) override;
	void GetType(int Type, int *pStart, int *pNum) override;
	void *FindItem(int Type, int ID) override;
	int NumItems() override;

	// The new file replaces the open one only once it has been read and
	// checked; a missing storage, an unreadable file or a malformed map
	// leaves the old map loaded.
	bool Load(const char *pMapName) override;
	bool IsLoaded() override;
	void Unload() override;
	unsigned Crc() override;

private:
	CDataFileReader m_DataFile;
};

#endif

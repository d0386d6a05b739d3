// The map the server runs: read access for the game (IMap) and loading and
// identity for the engine (IEngineMap). One object serves both.
#ifndef ENGINE_MAP_H
#define ENGINE_MAP_H

#include "kernel.h"

class IMap : public IInterface
{
	QV_INTERFACE_NAME("map")
public:
	virtual ~IMap() {}

	// A data block, loaded on first use.
	virtual void *GetData(int Index) = 0;
	// The same with integers in host order.
	virtual void *GetDataSwapped(int Index) = 0;
	// Releases a cached block; a negative index does nothing.
	virtual void UnloadData(int Index) = 0;
	virtual void *GetItem(int Index, int *pType, int *pID) = 0;
	// First index and count of the items of a type; 0 and 0 when absent.
	virtual void GetType(int Type, int *pStart, int *pNum) = 0;
	virtual void *FindItem(int Type, int ID) = 0;
	virtual int NumItems() = 0;
};

class IEngineMap : public IMap
{
	QV_INTERFACE_NAME("enginemap")
public:
	// Opens the map file through the storage, searching every location. A
	// map that does not load leaves the previous one in place.
	virtual bool Load(const char *pMapName) = 0;
	virtual bool IsLoaded() = 0;
	virtual void Unload() = 0;
	// CRC-32 of the whole map file.
	virtual unsigned Crc() = 0;
};

IEngineMap *CreateEngineMap();

#endif

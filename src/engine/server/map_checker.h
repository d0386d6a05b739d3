// Refuses a map that carries the name of one of the game's standard maps but
// is not that map, so clients never cache a foreign file under a standard name.
#ifndef ENGINE_SERVER_MAP_CHECKER_H
#define ENGINE_SERVER_MAP_CHECKER_H

#include <cstdint>

class CMapChecker
{
public:
	enum
	{
		MAX_MAP_NAME = 8, // standard map names are short; a longer stem is never standard
		MAX_STANDARD_MAPS = 32, // the built-in table has 13 rows
	};

	// One row as the built-in table stores it: CRC and size most significant byte first.
	struct CStandardMapRow
	{
		char m_aName[MAX_MAP_NAME];
		uint8_t m_aCrc[4];
		uint8_t m_aSize[4];
	};

	CMapChecker();

	// Replaces the standard list (the built-in one is filled at construction).
	void SetStandardMaps(const CStandardMapRow *pRows, int NumRows);

	// True when the map at pPath may be loaded. The file's identity is read
	// (through the reader, which returns false when the file cannot be read)
	// only when its name is that of a standard map.
	typedef bool (*FCrcAndSize)(void *pUser, const char *pPath, uint32_t *pCrc, uint32_t *pSize);
	bool Check(const char *pPath, FCrcAndSize pfnCrcAndSize, void *pUser) const;

private:
	struct CStandardMap
	{
		char m_aName[MAX_MAP_NAME];
		uint32_t m_Crc;
		uint32_t m_Size;
		// A row whose genuine CRC and size are unknown here never refuses a map.
		bool Known() const { return m_Crc != 0 || m_Size != 0; }
	};

	CStandardMap m_aMaps[MAX_STANDARD_MAPS];
	int m_NumMaps;
};

#endif

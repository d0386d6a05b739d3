// Text layouts of maps: one character per game-layer tile, one line per row.
// The map maker and the test fixtures turn them into map files with the same
// code, so a test map is built exactly like a shipped one.
//
// Lines that are empty or start with "//" are skipped; every other line is a
// row, and all rows must be equally long. The characters are those of
// g_aMapLayoutLegend.
#ifndef GAME_MAP_LAYOUT_H
#define GAME_MAP_LAYOUT_H

#include <game/mapitems.h>

#include <vector>

class CDataFileWriter;

struct CMapLayoutGlyph
{
	char m_Char;
	int m_Index; // tile index written to the game layer
	const char *m_pName;
};

extern const CMapLayoutGlyph g_aMapLayoutLegend[];
extern const int g_NumMapLayoutGlyphs;

// Tile index of a layout character, -1 when it is not in the legend.
int MapLayoutTileIndex(char Char);
// Layout character of a tile index, 0 when no character stands for it.
char MapLayoutChar(int Index);

class CMapLayout
{
public:
	enum
	{
		// Keeps a game layer at 4 MiB of tiles at most.
		MAX_SIDE = 1024,
	};

	// On failure pError holds the reason, naming the line.
	bool Parse(const char *pText, char *pError, int ErrorSize);

	int Width() const { return m_Width; }
	int Height() const { return m_Height; }
	const std::vector<CTile> &Tiles() const { return m_vTiles; }
	int TileIndex(int x, int y) const { return m_vTiles[y * m_Width + x].m_Index; }

	// Adds one group holding the game layer and its tile block.
	bool AddToDataFile(CDataFileWriter &Writer) const;

private:
	int m_Width = 0;
	int m_Height = 0;
	std::vector<CTile> m_vTiles;
};

// Text layout to the bytes of a version-4 map file.
bool MapLayoutBuild(const char *pText, std::vector<unsigned char> &vOut, char *pError, int ErrorSize);
// Text layout to a version-4 map file on disk.
bool MapLayoutBuildFile(const char *pText, const char *pPath, char *pError, int ErrorSize);

#endif

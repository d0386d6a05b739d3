/*
 * Turns a text drawing of a map into a map file. Parse translates each character through the
 * legend into a row-by-row tile array, and AddToDataFile wraps that array in one group with one
 * game layer. MapLayoutBuild chains the two and has the writer produce the bytes;
 * MapLayoutBuildFile puts those bytes on disk. Each step runs only if the one before it succeeded,
 * and the build functions pass the reason for a failure back in pError.
 */
#include "map_layout.h"

#include <base/system.h>
#include <engine/shared/datafile_writer.h>

// Both lookups scan from the top and return the first match, so characters and indices must each
// be unique. Entities are stored with their offset: '@' gives 191 + 1 = 192.
const CMapLayoutGlyph g_aMapLayoutLegend[] = {
	{'.', TILE_AIR, "empty"},
	{'#', TILE_SOLID, "solid"},
	{'x', TILE_DEATH, "death"},
	{'%', TILE_NOHOOK, "solid, not hookable"},
	{'~', TILE_FREEZE, "freeze"},
	{'u', TILE_UNFREEZE, "unfreeze"},
	{'0', TILE_COLFRZ_FIRST + 0, "colour freeze 0 (sv_col_frz_0)"},
	{'1', TILE_COLFRZ_FIRST + 1, "colour freeze 1 (sv_col_frz_1)"},
	{'2', TILE_COLFRZ_FIRST + 2, "colour freeze 2 (sv_col_frz_2)"},
	{'3', TILE_COLFRZ_FIRST + 3, "colour freeze 3 (sv_col_frz_3)"},
	{'4', TILE_COLFRZ_FIRST + 4, "colour freeze 4 (sv_col_frz_4)"},
	{'5', TILE_COLFRZ_FIRST + 5, "colour freeze 5 (sv_col_frz_5)"},
	{'6', TILE_COLFRZ_FIRST + 6, "colour freeze 6 (sv_col_frz_6)"},
	{'7', TILE_COLFRZ_FIRST + 7, "colour freeze 7 (sv_col_frz_7)"},
	{'8', TILE_COLFRZ_FIRST + 8, "colour freeze 8 (sv_col_frz_8)"},
	{'S', TILE_RACE_START, "race start"},
	{'F', TILE_RACE_FINISH, "race finish"},
	{'@', ENTITY_OFFSET + ENTITY_SPAWN, "spawn"},
	{'r', ENTITY_OFFSET + ENTITY_SPAWN_RED, "red spawn"},
	{'b', ENTITY_OFFSET + ENTITY_SPAWN_BLUE, "blue spawn"},
	{'R', ENTITY_OFFSET + ENTITY_FLAGSTAND_RED, "red flag stand"},
	{'B', ENTITY_OFFSET + ENTITY_FLAGSTAND_BLUE, "blue flag stand"},
	{'A', ENTITY_OFFSET + ENTITY_ARMOR_1, "armor"},
	{'H', ENTITY_OFFSET + ENTITY_HEALTH_1, "health"},
	{'s', ENTITY_OFFSET + ENTITY_WEAPON_SHOTGUN, "shotgun"},
	{'g', ENTITY_OFFSET + ENTITY_WEAPON_GRENADE, "grenade launcher"},
	{'n', ENTITY_OFFSET + ENTITY_POWERUP_NINJA, "ninja"},
	{'l', ENTITY_OFFSET + ENTITY_WEAPON_RIFLE, "laser rifle"},
};
const int g_NumMapLayoutGlyphs = sizeof(g_aMapLayoutLegend) / sizeof(g_aMapLayoutLegend[0]);
// The 17 are six basic tiles, nine colour freezes and two race tiles. ENTITY_NULL has no
// character, hence the - 1: 17 + 12 - 1 = 28 entries. Only the number is checked, so a new tile
// kind needs both a legend entry and a higher 17.
static_assert(sizeof(g_aMapLayoutLegend) / sizeof(g_aMapLayoutLegend[0]) == 17 + NUM_ENTITIES - 1,
	"every tile kind and every entity code has a character");

int MapLayoutTileIndex(char Char)
{
	for(const CMapLayoutGlyph &Glyph : g_aMapLayoutLegend)
		if(Glyph.m_Char == Char)
			return Glyph.m_Index;
	return -1;
}

char MapLayoutChar(int Index)
{
	for(const CMapLayoutGlyph &Glyph : g_aMapLayoutLegend)
		if(Glyph.m_Index == Index)
			return Glyph.m_Char;
	return 0;
}

// The first row fixes the width and later rows must match it. Tiles are appended while reading, so
// after a failure the object may hold part of the layout; use it only when this returns true.
bool CMapLayout::Parse(const char *pText, char *pError, int ErrorSize)
{
	m_Width = 0;
	m_Height = 0;
	m_vTiles.clear();

	int LineNumber = 0;
	const char *pLine = pText;
	while(*pLine)
	{
		LineNumber++;
		const char *pEnd = pLine;
		while(*pEnd && *pEnd != '\n')
			pEnd++;
		// Taken before the '\r' is cut off, so the next line still starts behind the '\n'. On the
		// last line it points at the terminating zero, which ends the outer loop.
		const char *pNext = *pEnd ? pEnd + 1 : pEnd;
		if(pEnd > pLine && pEnd[-1] == '\r')
			pEnd--;
		const int Len = (int)(pEnd - pLine);

		// No row is lost to the comment test, since '/' is not in the legend. Skipped lines have
		// already been counted, so line numbers in errors match the text.
		if(Len == 0 || (Len >= 2 && pLine[0] == '/' && pLine[1] == '/'))
		{
			pLine = pNext;
			continue;
		}
		if(m_Height == 0)
		{
			if(Len > MAX_SIDE)
			{
				string_format(pError, ErrorSize, "line %d: %d tiles wide, at most %d allowed", LineNumber, Len, (int)MAX_SIDE);
				return false;
			}
			m_Width = Len;
		}
		else if(Len != m_Width)
		{
			string_format(pError, ErrorSize, "line %d: %d tiles wide, the rows above are %d", LineNumber, Len, m_Width);
			return false;
		}
		// Tested before any tile of the row is stored: row 1024 is accepted and row 1025 refused.
		if(m_Height >= MAX_SIDE)
		{
			string_format(pError, ErrorSize, "line %d: more than %d rows", LineNumber, (int)MAX_SIDE);
			return false;
		}
		for(int x = 0; x < Len; x++)
		{
			const int Index = MapLayoutTileIndex(pLine[x]);
			if(Index < 0)
			{
				// Unsigned, so that a byte of 128 or more prints as two hex digits instead of a
				// sign-extended negative value.
				const unsigned char c = (unsigned char)pLine[x];
				if(c >= 32 && c < 127)
					string_format(pError, ErrorSize, "line %d, column %d: unknown tile '%c'", LineNumber, x + 1, c);
				else
					string_format(pError, ErrorSize, "line %d, column %d: unknown tile 0x%02x", LineNumber, x + 1, c);
				return false;
			}
			CTile Tile = {};
			// The cast loses nothing: the highest index in the legend is 191 + 11 = 202.
			Tile.m_Index = (uint8_t)Index;
			m_vTiles.push_back(Tile);
		}
		m_Height++;
		pLine = pNext;
	}
	if(m_Height == 0)
	{
		string_format(pError, ErrorSize, "the layout has no rows");
		m_Width = 0;
		return false;
	}
	return true;
}

bool CMapLayout::AddToDataFile(CDataFileWriter &Writer) const
{
	if(m_Width <= 0 || m_Height <= 0)
		return false;
	// The tile block goes in first because the layer item has to store the index returned here.
	const int Data = Writer.AddData(m_vTiles.data(), (int)(m_vTiles.size() * sizeof(CTile)));
	if(Data < 0)
		return false;

	// Zero-initialised, so offsets and clipping stay off. With the parallax of 100 the group
	// already has the values CLayers::Init would force on it.
	CMapItemGroup Group = {};
	Group.m_Version = MAPITEM_GROUP_VERSION;
	Group.m_ParallaxX = 100;
	Group.m_ParallaxY = 100;
	Group.m_StartLayer = 0;
	Group.m_NumLayers = 1;

	CMapItemLayerTilemap Layer = {};
	Layer.m_Layer.m_Version = MAPITEM_LAYER_VERSION;
	Layer.m_Layer.m_Type = LAYERTYPE_TILES;
	Layer.m_Version = MAPITEM_TILEMAP_VERSION;
	Layer.m_Width = m_Width;
	Layer.m_Height = m_Height;
	// This flag is what CLayers::Init searches for; without it the map would have no game layer.
	Layer.m_Flags = TILESLAYERFLAG_GAME;
	Layer.m_ColorR = 255;
	Layer.m_ColorG = 255;
	Layer.m_ColorB = 255;
	Layer.m_ColorA = 255;
	Layer.m_ColorEnv = -1;
	Layer.m_Image = -1;
	Layer.m_Data = Data;

	return Writer.AddItem(MAPITEMTYPE_GROUP, 0, &Group, sizeof(Group)) &&
	       Writer.AddItem(MAPITEMTYPE_LAYER, 0, &Layer, sizeof(Layer));
}

bool MapLayoutBuild(const char *pText, std::vector<unsigned char> &vOut, char *pError, int ErrorSize)
{
	CMapLayout Layout;
	if(!Layout.Parse(pText, pError, ErrorSize))
		return false;
	CDataFileWriter Writer;
	// Finish runs only when the tiles and both items were added. The writer is local, so a
	// half-filled one is simply dropped.
	if(!Layout.AddToDataFile(Writer) || !Writer.Finish(vOut, 4))
	{
		string_format(pError, ErrorSize, "couldn't build the data file");
		return false;
	}
	return true;
}

bool MapLayoutBuildFile(const char *pText, const char *pPath, char *pError, int ErrorSize)
{
	std::vector<unsigned char> vFile;
	// The whole file is built in memory first, so a faulty layout fails before the path is opened.
	if(!MapLayoutBuild(pText, vFile, pError, ErrorSize))
		return false;
	IOHANDLE File = file_open(pPath, IOFLAG_WRITE);
	if(!File)
	{
		string_format(pError, ErrorSize, "couldn't open '%s' for writing", pPath);
		return false;
	}
	// A short write counts as a failure. The handle is closed before the result is looked at, so
	// both outcomes release it.
	const bool Written = file_write(File, vFile.data(), (unsigned)vFile.size()) == vFile.size();
	file_close(File);
	if(!Written)
	{
		string_format(pError, ErrorSize, "couldn't write '%s'", pPath);
		return false;
	}
	return true;
}

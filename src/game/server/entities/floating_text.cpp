/*
 * Turns a string into a group of plasma dots. The drawings below are converted at compile time
 * into bit rows and dot counts indexed by character; CreateFloatingText walks those rows and
 * spawns one entity per set bit. Measuring and drawing share TakesRoom and the same spacing
 * settings, which keeps centred text in the middle.
 */
#include "floating_text.h"

#include <engine/shared/config.h>
#include <game/server/entity.h>
#include <game/server/gameworld.h>

#include "plasma.h"

namespace {
// The glyphs as drawn: five rows top to bottom, '#' a dot.
struct CGlyphSource
{
	char m_Char;
	const char *m_pRows;
};

constexpr CGlyphSource s_aGlyphSources[] = {
	{'!', ".#. .#. .#. ... .#."},
	{'%', "#.# #.. .#. ..# #.#"},
	{'(', ".#. #.. #.. #.. .#."},
	{')', ".#. ..# ..# ..# .#."},
	{'+', "... .#. ### .#. ..."},
	{',', "... ... ... .#. #.."},
	{'-', "... ... ### ... ..."},
	{'.', "... ... ... ... .#."},
	{'/', "... ..# .#. #.. ..."},
	{'0', "### #.# #.# #.# ###"},
	{'1', ".#. ##. .#. .#. .#."},
	{'2', "### ..# ### #.. ###"},
	{'3', "### ..# ### ..# ###"},
	{'4', "#.# #.# ### ..# ..#"},
	{'5', "### #.. ### ..# ###"},
	{'6', "### #.. ### #.# ###"},
	{'7', "### ..# ..# ..# ..#"},
	{'8', "### #.# ### #.# ###"},
	{'9', "### #.# ### ..# ###"},
	{'=', "... ### ... ### ..."},
	{'A', "### #.# ### #.# #.#"},
	{'B', "#.. #.. ### #.# ###"},
	{'C', "### #.. #.. #.. ###"},
	{'D', "..# ..# ### #.# ###"},
	{'E', "### #.. ### #.. ###"},
	{'F', "### #.. ### #.. #.."},
	{'G', "### #.# ### ..# .##"},
	{'H', "#.# #.# ### #.# #.#"},
	{'I', "#.. #.. #.. #.. #.."},
	{'J', "..# ..# #.# #.# ###"},
	{'K', "#.. #.. #.# ##. #.#"},
	{'L', "#.. #.. #.. #.. ###"},
	{'M', "#.# ### ### #.# #.#"},
	{'N', "... ... ### #.# #.#"},
	{'O', "... ... ### #.# ###"},
	{'P', "### #.# ### #.. #.."},
	{'Q', "### #.# ### ..# ..#"},
	{'R', "... #.# ##. #.. #.."},
	{'S', ".## #.. .#. ..# ##."},
	{'T', "### .#. .#. .#. .#."},
	{'U', "... ... #.# #.# ###"},
	{'V', "... ... #.# ### .#."},
	{'W', "#.# #.# ### ### ###"},
	{'X', "... ... #.# .#. #.#"},
	{'Y', "#.# #.# ### .#. .#."},
	{'Z', "### ..# .#. #.. ###"},
};
constexpr int NUM_GLYPHS = sizeof(s_aGlyphSources) / sizeof(s_aGlyphSources[0]);

// The same glyphs as bit rows, indexed by character, built by the compiler.
struct CGlyphTable
{
	unsigned char m_aaRows[256][GLYPH_ROWS];
	bool m_aHas[256];
	int m_aDots[256];
};

constexpr CGlyphTable BuildGlyphTable()
{
	// Zero-filled to begin with, so characters without a drawing report no glyph and no dots.
	CGlyphTable Table = {};
	for(int g = 0; g < NUM_GLYPHS; g++)
	{
		const unsigned char c = (unsigned char)s_aGlyphSources[g].m_Char;
		const char *pRows = s_aGlyphSources[g].m_pRows;
		Table.m_aHas[c] = true;
		for(int r = 0; r < GLYPH_ROWS; r++)
		{
			unsigned char Bits = 0;
			for(int k = 0; k < GLYPH_COLUMNS; k++)
			{
				// Each row takes four characters in the string, three cells and a separator, so
				// row 2, column 1 is at index 9.
				const char Cell = pRows[r * (GLYPH_COLUMNS + 1) + k];
				if(Cell == '#')
				{
					// The leftmost cell becomes the highest of the three bits: "##." gives 4 + 2 =
					// 6.
					Bits |= (unsigned char)(1 << (GLYPH_COLUMNS - 1 - k));
					Table.m_aDots[c]++;
				}
			}
			Table.m_aaRows[c][r] = Bits;
		}
	}
	return Table;
}

constexpr CGlyphTable s_Glyphs = BuildGlyphTable();
static_assert(s_Glyphs.m_aDots[(unsigned char)'+'] == 5 && s_Glyphs.m_aDots[(unsigned char)'7'] == 7, "glyph rows misread");

char ToUpper(char c)
{
	return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

bool TakesRoom(char c)
{
	return c == ' ' || s_Glyphs.m_aHas[(unsigned char)c];
}
} // namespace

const unsigned char *FloatingTextGlyph(char Character)
{
	// Plain char may be signed, and a byte above 127 would then index before the start of the
	// table.
	const unsigned char c = (unsigned char)Character;
	return s_Glyphs.m_aHas[c] ? s_Glyphs.m_aaRows[c] : nullptr;
}

int FloatingTextGlyphDots(char Character)
{
	return s_Glyphs.m_aDots[(unsigned char)Character];
}

vec2 FloatingTextSize(const char *pText)
{
	int Count = 0;
	for(const char *p = pText; *p; p++)
		if(TakesRoom(ToUpper(*p)))
			Count++;
	// Each character counts its trailing gap too: two letters at a spacing of 10 are 2 * 10 * 4 =
	// 80 wide. The height is that of one line, even for empty text.
	return vec2((float)(Count * g_Config.m_SvLoltextHspace * GLYPH_ADVANCE_COLUMNS), (float)(g_Config.m_SvLoltextVspace * GLYPH_ROWS));
}

int CreateFloatingText(CGameWorld *pGameWorld, CEntity *pParent, float X, float Y, float VelX, float VelY,
	int LifeSpan, const char *pText, bool Centre, bool Follow)
{
	vec2 Pos(X, Y);
	if(Centre)
		Pos -= FloatingTextSize(pText) * 0.5f;
	// CPlasma adds the parent's position itself, so it is added here just for dots that get no
	// parent.
	if(pParent && !Follow)
	{
		// the text stays where it appeared
		Pos += pParent->m_Pos;
		pParent = nullptr;
	}

	const float HSpace = (float)g_Config.m_SvLoltextHspace;
	const float VSpace = (float)g_Config.m_SvLoltextVspace;
	const vec2 Vel(VelX, VelY);
	int NumDots = 0;
	for(const char *p = pText; *p; p++)
	{
		const char c = ToUpper(*p);
		if(!TakesRoom(c))
			continue;
		if(const unsigned char *pRows = FloatingTextGlyph(c))
		{
			for(int r = 0; r < GLYPH_ROWS; r++)
				for(int k = 0; k < GLYPH_COLUMNS; k++)
					if(pRows[r] & (1 << (GLYPH_COLUMNS - 1 - k)))
					{
						// The dot puts itself into the world, which from then on owns it. Its
						// position is relative to the parent if one is still set.
						new CPlasma(pGameWorld, pParent, Pos + vec2((float)k * HSpace, (float)r * VSpace), Vel, LifeSpan);
						NumDots++;
					}
		}
		// A space has no rows to draw but still moves the pen on.
		Pos.x += HSpace * (float)GLYPH_ADVANCE_COLUMNS;
	}
	return NumDots;
}

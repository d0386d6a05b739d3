// Floating text spelled in plasma dots, 3 by 5 per glyph, for block results
// and chat blocks.
#ifndef GAME_SERVER_ENTITIES_FLOATING_TEXT_H
#define GAME_SERVER_ENTITIES_FLOATING_TEXT_H

#include <base/vmath.h>

class CEntity;
class CGameWorld;

enum
{
	GLYPH_COLUMNS = 3,
	GLYPH_ROWS = 5,
	GLYPH_ADVANCE_COLUMNS = 4, // three columns of dots and one of space
};

// The glyph of a character (already upper-cased), or null when it has none.
// Row r, column k has a dot when bit (GLYPH_COLUMNS - 1 - k) of row r is set.
const unsigned char *FloatingTextGlyph(char Character);
// Number of dots of the character's glyph (0 without one).
int FloatingTextGlyphDots(char Character);

// Width and height the text takes with the current dot spacing
// (sv_loltext_hspace, sv_loltext_vspace). Characters without a glyph take no room.
vec2 FloatingTextSize(const char *pText);

// Creates the dots of pText at (X, Y); Centre puts the middle of the text
// there. With a parent and Follow the dots move with it, without Follow the
// text stays where the parent was. Returns the number of dots created.
int CreateFloatingText(CGameWorld *pGameWorld, CEntity *pParent, float X, float Y, float VelX, float VelY,
	int LifeSpan, const char *pText, bool Centre, bool Follow);

#endif

// One receiver's view, fixed for the length of its snapshot: the snaps of a
// pass ask it for every player and character (thousands of times per pass),
// and a table lookup replaces a search of the 16-entry id map and the
// engine's client-info query behind each of them; the receiver's view
// position is read once for all the clipping.
#ifndef GAME_SERVER_SNAP_ID_VIEW_H
#define GAME_SERVER_SNAP_ID_VIEW_H

#include <base/vmath.h>

#include <cstdint>

#include "idmap.h"

class CSnapIdView
{
public:
	// Covers ClientID from now on; pMap is its 16-entry id map (ignored for an
	// extended client, which sees real ids).
	void Begin(int ClientID, bool Extended, const int *pMap);
	void End() { m_ClientID = NONE; }
	bool Covers(int ClientID) const { return m_ClientID != NONE && ClientID == m_ClientID; }
	// As the id map translation: true with the id the receiver knows.
	bool Translate(int &ID) const
	{
		if(m_Extended)
			return true;
		if(ID < 0 || ID >= IDMAP_CLIENTS || m_aLegacyID[ID] < 0)
			return false;
		ID = m_aLegacyID[ID];
		return true;
	}

	bool Extended() const { return m_Extended; }
	// One bit per real client id the receiver knows (all for an extended one).
	uint64_t KnownMask() const { return m_KnownMask; }

	// Where the receiver's player looks from; without a player nothing in the
	// world is inside its view.
	void SetViewer(bool HasViewer, vec2 ViewPos)
	{
		m_HasViewer = HasViewer;
		m_ViewPos = ViewPos;
	}
	bool HasViewer() const { return m_HasViewer; }
	vec2 ViewPos() const { return m_ViewPos; }

private:
	static constexpr int NONE = -2; // -1 is the recording's view, never covered here

	int m_ClientID = NONE;
	bool m_Extended = false;
	bool m_HasViewer = false;
	uint64_t m_KnownMask = 0;
	vec2 m_ViewPos = vec2(0.0f, 0.0f);
	signed char m_aLegacyID[IDMAP_CLIENTS] = {}; // real id -> legacy id, -1 none
};

#endif

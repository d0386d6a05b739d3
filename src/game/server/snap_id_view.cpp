#include "snap_id_view.h"

void CSnapIdView::Begin(int ClientID, bool Extended, const int *pMap)
{
	m_ClientID = ClientID;
	m_Extended = Extended;
	static_assert(IDMAP_CLIENTS == 64, "one mask bit per client");
	for(signed char &Legacy : m_aLegacyID)
		Legacy = -1;
	if(Extended)
	{
		m_KnownMask = ~uint64_t(0);
		return;
	}
	m_KnownMask = 0;
	// From the back, so that the first entry holding an id is the one kept.
	for(int k = LEGACY_MAP_SIZE - 1; k >= 0; k--)
		if(pMap[k] >= 0 && pMap[k] < IDMAP_CLIENTS)
		{
			m_aLegacyID[pMap[k]] = static_cast<signed char>(k);
			m_KnownMask |= uint64_t(1) << pMap[k];
		}
}

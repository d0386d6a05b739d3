#include "snap_id_view.h"

void CSnapIdView::Begin(int ClientID, bool Extended, const int *pMap)
{
	m_ClientID = ClientID;
	m_Extended = Extended;
	for(signed char &Legacy : m_aLegacyID)
		Legacy = -1;
	if(Extended)
		return;
	// From the back, so that the first entry holding an id is the one kept.
	for(int k = LEGACY_MAP_SIZE - 1; k >= 0; k--)
		if(pMap[k] >= 0 && pMap[k] < IDMAP_CLIENTS)
			m_aLegacyID[pMap[k]] = static_cast<signed char>(k);
}

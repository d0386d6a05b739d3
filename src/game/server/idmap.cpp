#include "idmap.h"

#include <algorithm>

void RebuildIdMap(int *pMap, int Self, const float *pDist)
{
	// Drop the entries of players that are gone or dead; note where the
	// others sit.
	int aRev[IDMAP_CLIENTS];
	for(int &Rev : aRev)
		Rev = -1;
	for(int k = 0; k < LEGACY_MAP_SIZE; k++)
	{
		const int ID = pMap[k];
		if(ID < 0 || ID >= IDMAP_CLIENTS)
		{
			pMap[k] = -1;
			continue;
		}
		if(pDist[ID] > IDMAP_ABSENT)
			pMap[k] = -1;
		else
			aRev[ID] = k;
	}

	struct CPair
	{
		float m_Dist;
		int m_ID;
	};
	CPair aPairs[IDMAP_CLIENTS];
	for(int i = 0; i < IDMAP_CLIENTS; i++)
		aPairs[i] = {pDist[i], i};
	// Equal distances keep id order, so views do not flicker; the owner sorts
	// first even when others stand exactly on it.
	auto Nearer = [Self](const CPair &a, const CPair &b) {
		if(a.m_ID == Self || b.m_ID == Self)
			return a.m_ID == Self && b.m_ID != Self;
		if(a.m_Dist != b.m_Dist)
			return a.m_Dist < b.m_Dist;
		return a.m_ID < b.m_ID;
	};
	// Only the nearest LEGACY_VISIBLE need their order for the fill; the rest
	// is sorted only when somebody has to make room (no allocation either way).
	std::partial_sort(aPairs, aPairs + LEGACY_VISIBLE, aPairs + IDMAP_CLIENTS, Nearer);

	int Free = 0;
	int Demand = 0;
	for(int i = 0; i < LEGACY_VISIBLE; i++)
	{
		const CPair &Pair = aPairs[i];
		if(aRev[Pair.m_ID] != -1 || Pair.m_Dist > IDMAP_ABSENT)
			continue;
		while(Free < LEGACY_MAP_SIZE && pMap[Free] != -1)
			Free++;
		if(Free < LEGACY_VISIBLE)
		{
			pMap[Free] = Pair.m_ID;
			aRev[Pair.m_ID] = Free;
		}
		else if(Pair.m_Dist < IDMAP_DEMAND_RANGE)
			Demand++;
	}

	// Nearer players without an entry push out the farthest mapped ones; they
	// get the freed entries at the next rebuild.
	if(Demand > 0)
		std::sort(aPairs + LEGACY_VISIBLE, aPairs + IDMAP_CLIENTS, Nearer);
	for(int i = IDMAP_CLIENTS - 1; i >= LEGACY_VISIBLE && Demand > 0; i--)
	{
		const int ID = aPairs[i].m_ID;
		if(aRev[ID] != -1)
		{
			pMap[aRev[ID]] = -1;
			aRev[ID] = -1;
			Demand--;
		}
	}

	pMap[LEGACY_PSEUDO_ID] = -1;
}

bool TranslateWithMap(const int *pMap, int &ID)
{
	if(ID < 0 || ID >= IDMAP_CLIENTS)
		return false;
	for(int i = 0; i < LEGACY_MAP_SIZE; i++)
	{
		if(pMap[i] == ID)
		{
			ID = i;
			return true;
		}
	}
	return false;
}

bool ReverseTranslateWithMap(const int *pMap, int &ID)
{
	if(ID < 0 || ID >= LEGACY_MAP_SIZE || pMap[ID] == -1)
		return false;
	ID = pMap[ID];
	return true;
}

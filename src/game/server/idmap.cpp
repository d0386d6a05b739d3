#include "idmap.h"

#include <algorithm>
#include <bit>
#include <cstdint>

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

	// One sort key per player in the order "nearer": the owner first, then
	// by distance, equal distances in id order. For distances that are not
	// negative the bits of the float order like the float, so the key is a
	// plain integer; a total order, so any sort gives the one result.
	uint64_t aKeys[IDMAP_CLIENTS];
	bool Plain = true;
	for(int i = 0; i < IDMAP_CLIENTS; i++)
	{
		const float Dist = pDist[i];
		if(!(Dist >= 0.0f))
			Plain = false;
		const uint32_t Bits = Dist == 0.0f ? 0 : std::bit_cast<uint32_t>(Dist);
		aKeys[i] = (i == Self ? 0 : ((uint64_t)Bits + 1) << 32) | (uint64_t)i;
	}
	// A settled view: when each of the nearest LEGACY_VISIBLE is mapped or
	// absent, the fill finds nobody to add and nobody demands room, so the
	// map stays as cleaned. That holds when nobody unmapped is present, or
	// when the LEGACY_VISIBLE nearest mapped ones are all nearer than the
	// nearest unmapped one (a view in which nobody moved across its edge).
	if(Plain)
	{
		uint64_t NearestUnmapped = UINT64_MAX;
		uint64_t aMapped[LEGACY_MAP_SIZE];
		int NumMapped = 0;
		for(int i = 0; i < IDMAP_CLIENTS; i++)
		{
			if(pDist[i] > IDMAP_ABSENT)
				continue;
			if(aRev[i] == -1)
				NearestUnmapped = std::min(NearestUnmapped, aKeys[i]);
			else
				aMapped[NumMapped++] = aKeys[i];
		}
		bool Settled = NearestUnmapped == UINT64_MAX;
		if(!Settled && NumMapped >= LEGACY_VISIBLE)
		{
			std::nth_element(aMapped, aMapped + LEGACY_VISIBLE - 1, aMapped + NumMapped);
			Settled = aMapped[LEGACY_VISIBLE - 1] < NearestUnmapped;
		}
		if(Settled)
		{
			pMap[LEGACY_PSEUDO_ID] = -1;
			return;
		}
	}

	auto Nearer = [Self, pDist](uint64_t a, uint64_t b) {
		const int IdA = (int)(a & 0xffffffffu), IdB = (int)(b & 0xffffffffu);
		if(IdA == Self || IdB == Self)
			return IdA == Self && IdB != Self;
		if(pDist[IdA] != pDist[IdB])
			return pDist[IdA] < pDist[IdB];
		return IdA < IdB;
	};
	// Only the nearest LEGACY_VISIBLE need their order for the fill; the rest
	// is sorted only when somebody has to make room (no allocation either way).
	if(Plain)
		std::partial_sort(aKeys, aKeys + LEGACY_VISIBLE, aKeys + IDMAP_CLIENTS);
	else
		std::partial_sort(aKeys, aKeys + LEGACY_VISIBLE, aKeys + IDMAP_CLIENTS, Nearer);

	int Free = 0;
	int Demand = 0;
	for(int i = 0; i < LEGACY_VISIBLE; i++)
	{
		const int ID = (int)(aKeys[i] & 0xffffffffu);
		const float Dist = pDist[ID];
		if(aRev[ID] != -1 || Dist > IDMAP_ABSENT)
			continue;
		while(Free < LEGACY_MAP_SIZE && pMap[Free] != -1)
			Free++;
		if(Free < LEGACY_VISIBLE)
		{
			pMap[Free] = ID;
			aRev[ID] = Free;
		}
		else if(Dist < IDMAP_DEMAND_RANGE)
			Demand++;
	}

	// Nearer players without an entry push out the farthest mapped ones; they
	// get the freed entries at the next rebuild.
	if(Demand > 0)
	{
		if(Plain)
			std::sort(aKeys + LEGACY_VISIBLE, aKeys + IDMAP_CLIENTS);
		else
			std::sort(aKeys + LEGACY_VISIBLE, aKeys + IDMAP_CLIENTS, Nearer);
	}
	for(int i = IDMAP_CLIENTS - 1; i >= LEGACY_VISIBLE && Demand > 0; i--)
	{
		const int ID = (int)(aKeys[i] & 0xffffffffu);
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

// Snapshot deltas as a receiver (a game client, a demo player) unpacks them:
// a base snapshot made from the input, then a delta from the rest of it.
// UnpackDelta must refuse or rebuild without overrun, what it rebuilds must
// be a well-formed snapshot, and the delta made from the base to that
// snapshot must rebuild the very same bytes.
//
// Input: byte 0 bit 7 = the delta is variable-length coded (as on the wire),
// else raw ints; bits 0-4 = number of base items; per base item 4 bytes
// (type, id low, id high, ints for types without a static size); the rest
// is the delta.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <base/system.h>
#include <engine/shared/compression.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <game/protocol.h>

#include "fuzz_check.h"

enum
{
	MAX_INPUT = 16 * 1024,
	BASE_ITEM_BYTES = 4,
};

static void CheckWellFormed(const CSnapshot *pSnap, int Size)
{
	FUZZ_CHECK(Size == pSnap->TotalSize() && Size <= CSnapshot::MAX_TOTAL_SIZE);
	FUZZ_CHECK(pSnap->ItemCount() >= 0 && pSnap->ItemCount() < CSnapshot::MAX_ITEMS);
	FUZZ_CHECK(pSnap->DataSize() >= 0 && pSnap->DataSize() < SNAPSHOT_MAX_SIZE);
	int Sum = 0;
	for(int i = 0; i < pSnap->ItemCount(); i++)
	{
		FUZZ_CHECK(pSnap->Offsets()[i] >= 0 && pSnap->Offsets()[i] < pSnap->DataSize());
		const int ItemSize = pSnap->GetItemSize(i);
		FUZZ_CHECK(ItemSize >= 0 && ItemSize % 4 == 0);
		FUZZ_CHECK(pSnap->Offsets()[i] + 4 + ItemSize <= pSnap->DataSize());
		const CSnapshotItem *pItem = pSnap->GetItem(i);
		FUZZ_CHECK(pSnap->GetItemIndex(pItem->Key()) == i); // keys are unique
		for(int k = 0; k < ItemSize / 4; k++)
			Sum = (int)((unsigned)Sum + (unsigned)pItem->Data()[k]);
	}
	FUZZ_CHECK(pSnap->Crc() == Sum);
}

// Same keys with the same data. The order may differ: a delta that deletes a
// key and sends it anew moves it to the end, which CreateDelta never does.
static void CheckSameItems(const CSnapshot *pA, const CSnapshot *pB)
{
	FUZZ_CHECK(pA->ItemCount() == pB->ItemCount() && pA->DataSize() == pB->DataSize());
	for(int i = 0; i < pA->ItemCount(); i++)
	{
		const CSnapshotItem *pItem = pA->GetItem(i);
		const int Index = pB->GetItemIndex(pItem->Key());
		FUZZ_CHECK(Index >= 0 && pB->GetItemSize(Index) == pA->GetItemSize(i));
		FUZZ_CHECK(memcmp(pB->GetItem(Index)->Data(), pItem->Data(), pA->GetItemSize(i)) == 0);
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	if(Size < 1 || Size > MAX_INPUT)
		return 0;
	static CSnapshotDelta s_Delta = [] {
		CSnapshotDelta Delta;
		// a client's view: the character item without the server's own fields
		for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
			Delta.SetStaticSize(Type, Type == NETOBJTYPE_CHARACTER ? NETOBJ_CHARACTER_CLIENT_SIZE : CNetProtocol::ObjectSize(Type));
		return Delta;
	}();
	static CSnapshotBuilder s_Builder;
	alignas(int) static char s_aFrom[CSnapshot::MAX_TOTAL_SIZE];
	alignas(int) static char s_aTo[CSnapshot::MAX_TOTAL_SIZE];
	alignas(int) static char s_aAgain[CSnapshot::MAX_TOTAL_SIZE];
	alignas(int) static char s_aDelta[CSnapshotDelta::MAX_DELTA_SIZE];
	alignas(int) static char s_aRemade[CSnapshotDelta::MAX_DELTA_SIZE];

	const bool Coded = pData[0] & 0x80;
	const int NumBase = pData[0] & 0x1f;
	size_t Pos = 1;

	// The base: unique keys, static sizes where the type has one.
	s_Builder.Init();
	for(int i = 0; i < NumBase && Pos + BASE_ITEM_BYTES <= Size; i++, Pos += BASE_ITEM_BYTES)
	{
		const int Type = pData[Pos] % CSnapshot::MAX_TYPES;
		const int ID = pData[Pos + 1] | pData[Pos + 2] << 8;
		if(s_Builder.GetItemIndex(CSnapshot::MakeKey(Type, ID)) >= 0)
			continue;
		const int Static = s_Delta.StaticSize(Type);
		const int ItemSize = Static ? Static : (pData[Pos + 3] % 32) * 4;
		int *pItem = static_cast<int *>(s_Builder.NewItem(Type, ID, ItemSize));
		FUZZ_CHECK(pItem != nullptr);
		for(int k = 0; k < ItemSize / 4; k++)
			pItem[k] = (int)(k * 0x9e3779b9u) ^ pData[Pos + 3] << k % 24;
	}
	const int FromSize = s_Builder.Finish(s_aFrom);
	const CSnapshot *pFrom = reinterpret_cast<const CSnapshot *>(s_aFrom);
	CheckWellFormed(pFrom, FromSize);

	// The delta as ints.
	const unsigned char *pDeltaBytes = pData + Pos;
	const int DeltaBytes = (int)(Size - Pos);
	int DeltaSize;
	if(Coded)
	{
		DeltaSize = CVarInt::Decompress(pDeltaBytes, DeltaBytes, s_aDelta, sizeof(s_aDelta));
		if(DeltaSize < 0)
			return 0;
	}
	else
	{
		DeltaSize = DeltaBytes / 4 * 4;
		mem_copy(s_aDelta, pDeltaBytes, DeltaSize);
	}

	CSnapshot *pTo = reinterpret_cast<CSnapshot *>(s_aTo);
	const int ToSize = s_Delta.UnpackDelta(pFrom, pTo, s_aDelta, DeltaSize);
	FUZZ_CHECK(ToSize >= CSnapshotDelta::UNPACK_ERR_FULL);
	if(ToSize < 0)
		return 0;
	CheckWellFormed(pTo, ToSize);

	// What the server would send for this pair rebuilds the same snapshot.
	int RemadeCrc;
	const int RemadeSize = s_Delta.CreateDelta(pFrom, pTo, s_aRemade, &RemadeCrc);
	FUZZ_CHECK(RemadeSize >= 0 && RemadeSize <= CSnapshotDelta::MAX_DELTA_SIZE);
	// the checksum summed on the way is the one a receiver computes
	FUZZ_CHECK(RemadeCrc == pTo->Crc());
	const void *pRemade = RemadeSize ? static_cast<const void *>(s_aRemade) : static_cast<const void *>(s_Delta.EmptyDelta());
	const int RemadeBytes = RemadeSize ? RemadeSize : (int)sizeof(CSnapshotDeltaData);
	CSnapshot *pAgain = reinterpret_cast<CSnapshot *>(s_aAgain);
	const int AgainSize = s_Delta.UnpackDelta(pFrom, pAgain, pRemade, RemadeBytes);
	FUZZ_CHECK(AgainSize == ToSize);
	CheckSameItems(pTo, pAgain);
	return 0;
}

// Snapshot deltas arrive as variable-length integers: decoding must respect
// the capacity, and the ints it yields must encode back to the same ints.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <engine/shared/compression.h>

#include "fuzz_check.h"

enum
{
	MAX_INPUT = 4096,
	MAX_INTS = MAX_INPUT, // every integer takes at least one byte
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	if(Size > MAX_INPUT)
		return 0;
	static int s_aInts[MAX_INTS];
	static int s_aAgain[MAX_INTS];
	static unsigned char s_aPacked[CVarInt::MaxCompressedSize(MAX_INTS * 4)];

	const int Bytes = CVarInt::Decompress(pData, (int)Size, s_aInts, sizeof(s_aInts));
	FUZZ_CHECK(Bytes >= -1 && Bytes <= (int)sizeof(s_aInts) && (Bytes < 0 || Bytes % 4 == 0));
	if(Bytes >= 0)
	{
		const int Packed = CVarInt::Compress(s_aInts, Bytes, s_aPacked);
		FUZZ_CHECK(Packed >= Bytes / 4 && Packed <= CVarInt::MaxCompressedSize(Bytes));
		FUZZ_CHECK(CVarInt::Decompress(s_aPacked, Packed, s_aAgain, sizeof(s_aAgain)) == Bytes);
		FUZZ_CHECK(memcmp(s_aAgain, s_aInts, Bytes) == 0);
	}

	// A capacity of a few ints: refused or within it.
	const int Few = CVarInt::Decompress(pData, (int)Size, s_aAgain, 12);
	FUZZ_CHECK(Few >= -1 && Few <= 12);

	// Bounded single reads walk the input without passing its end.
	const unsigned char *pCur = pData;
	const unsigned char *pEnd = pData + Size;
	while(pCur && pCur < pEnd)
	{
		int Value;
		const unsigned char *pNext = CVarInt::UnpackBounded(pCur, pEnd, &Value);
		FUZZ_CHECK(!pNext || (pNext > pCur && pNext <= pEnd && pNext - pCur <= CVarInt::MAX_BYTES));
		pCur = pNext;
	}
	return 0;
}

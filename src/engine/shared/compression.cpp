#include "compression.h"

#include <base/system.h>

#include <cstdint>

unsigned char *CVarInt::Pack(unsigned char *pDst, int Value)
{
	// unsigned arithmetic: ~v of a negative value is its magnitude - 1
	uint32_t V = (uint32_t)Value;
	unsigned char First = 0;
	if(Value < 0)
	{
		First = 0x40;
		V = ~V;
	}
	First |= V & 0x3F;
	V >>= 6;
	*pDst = First;
	while(V)
	{
		*pDst++ |= 0x80;
		*pDst = V & 0x7F;
		V >>= 7;
	}
	return pDst + 1;
}

// Reads at most MAX_BYTES bytes; when Bounded, never at or past pEnd.
template<bool Bounded>
static const unsigned char *UnpackImpl(const unsigned char *pSrc, const unsigned char *pEnd, int *pOut)
{
	static const int s_aShift[CVarInt::MAX_BYTES] = {0, 6, 13, 20, 27};
	if(Bounded && pSrc >= pEnd)
	{
		*pOut = 0;
		return nullptr;
	}
	const uint32_t Sign = (*pSrc >> 6) & 1;
	uint32_t V = *pSrc & 0x3F;
	for(int i = 1; i < CVarInt::MAX_BYTES && (*pSrc & 0x80); i++)
	{
		pSrc++;
		if(Bounded && pSrc >= pEnd)
		{
			*pOut = 0;
			return nullptr;
		}
		// bits shifted beyond bit 31 drop out
		V |= (uint32_t)(*pSrc & 0x7F) << s_aShift[i];
	}
	*pOut = (int)(V ^ (0u - Sign));
	return pSrc + 1;
}

const unsigned char *CVarInt::Unpack(const unsigned char *pSrc, int *pOut)
{
	return UnpackImpl<false>(pSrc, nullptr, pOut);
}

const unsigned char *CVarInt::UnpackBounded(const unsigned char *pSrc, const unsigned char *pEnd, int *pOut)
{
	return UnpackImpl<true>(pSrc, pEnd, pOut);
}

int CVarInt::Compress(const void *pSrc, int Size, void *pDst)
{
	sys_assert(Size >= 0, "negative size");
	// the source is an int array (snapshot deltas, demo chunks)
	const int *pIn = static_cast<const int *>(pSrc);
	unsigned char *pStart = static_cast<unsigned char *>(pDst);
	unsigned char *pOut = pStart;
	const int Num = Size / 4;
	for(int i = 0; i < Num; i++)
	{
		// most delta ints are small: one byte of sign and six bits, as Pack
		// writes them, without its loop
		const uint32_t Sign = (uint32_t)pIn[i] >> 31;
		const uint32_t Magnitude = (uint32_t)pIn[i] ^ (0u - Sign);
		if(Magnitude < 0x40)
		{
			*pOut++ = (unsigned char)((Sign << 6) | Magnitude);
			continue;
		}
		pOut = Pack(pOut, pIn[i]);
	}
	return (int)(pOut - pStart);
}

int CVarInt::Decompress(const void *pSrc, int Size, void *pDst, int DstSize)
{
	if(Size < 0 || DstSize < 0)
		return -1;
	const unsigned char *pIn = static_cast<const unsigned char *>(pSrc);
	const unsigned char *pEnd = pIn + Size;
	unsigned char *pOut = static_cast<unsigned char *>(pDst);
	int Written = 0;
	while(pIn < pEnd)
	{
		if(DstSize - Written < 4)
			return -1;
		int Value;
		pIn = UnpackBounded(pIn, pEnd, &Value);
		if(!pIn)
			return -1;
		mem_copy(pOut + Written, &Value, sizeof(Value));
		Written += 4;
	}
	return Written;
}

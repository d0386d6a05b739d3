// Variable-length signed integers: the encoding of every message field,
// every snapshot delta on the wire and every demo chunk.
//
// Layout, 1 to 5 bytes, least significant group first:
//   first byte      E S V V V V V V   E = another byte follows, S = sign,
//                                     V = value bits 0-5
//   following bytes E V V V V V V V   value bits 6-12, 13-19, 20-26, 27-31
// A negative value v is stored as ~v with S set. A reader stops after the
// fifth byte whatever its E bit says and drops value bits beyond bit 31.
#ifndef ENGINE_SHARED_COMPRESSION_H
#define ENGINE_SHARED_COMPRESSION_H

class CVarInt
{
public:
	enum
	{
		MAX_BYTES = 5, // 6 + 4 * 7 value bits cover 32 bits
	};

	// Worst-case output of Compress for Size bytes of ints.
	static constexpr int MaxCompressedSize(int Size) { return Size / 4 * MAX_BYTES; }

	// Writes 1 to 5 bytes and returns the position behind them.
	static unsigned char *Pack(unsigned char *pDst, int Value);
	// Reads one integer (at most 5 bytes; the caller bounds the source) and
	// returns the position behind it.
	static const unsigned char *Unpack(const unsigned char *pSrc, int *pOut);
	// Like Unpack, but refuses (returns null, *pOut = 0) an integer that would
	// run past pEnd instead of reading beyond it.
	static const unsigned char *UnpackBounded(const unsigned char *pSrc, const unsigned char *pEnd, int *pOut);

	// Packs Size / 4 ints (pSrc int-aligned) one after another; pDst must hold
	// MaxCompressedSize(Size) bytes. Returns the number of bytes written.
	static int Compress(const void *pSrc, int Size, void *pDst);
	// Unpacks ints until the Size source bytes are used up and returns the
	// number of bytes written (4 per int), or -1 when the result would not fit
	// in DstSize bytes or the last integer is cut off.
	static int Decompress(const void *pSrc, int Size, void *pDst, int DstSize);
};

#endif

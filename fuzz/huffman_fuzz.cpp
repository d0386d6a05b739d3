// Huffman payloads come straight from datagrams: decoding must stay inside
// both buffers, and whatever decodes must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <engine/shared/huffman.h>
#include <engine/shared/network.h>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	static const CHuffmanCodec &s_Codec = [] () -> const CHuffmanCodec & {
		CNetworkBase::Init();
		return CNetworkBase::Huffman();
	}();
	if(Size > NET_MAX_PACKET_SIZE)
		return 0;
	const int InSize = (int)Size;

	// As the packet reader uses it: the payload area of one packet.
	unsigned char aDecoded[NET_MAX_PACKET_PAYLOAD];
	const int Decoded = s_Codec.Decompress(pData, InSize, aDecoded, sizeof(aDecoded));
	FUZZ_CHECK(Decoded >= -1 && Decoded <= (int)sizeof(aDecoded));
	if(Decoded >= 0)
	{
		unsigned char aCoded[NET_MAX_PACKET_PAYLOAD * 4 + 8]; // room for the longest codes
		const int Coded = s_Codec.Compress(aDecoded, Decoded, aCoded, sizeof(aCoded));
		FUZZ_CHECK(Coded > 0);
		unsigned char aAgain[NET_MAX_PACKET_PAYLOAD];
		FUZZ_CHECK(s_Codec.Decompress(aCoded, Coded, aAgain, sizeof(aAgain)) == Decoded);
		FUZZ_CHECK(memcmp(aAgain, aDecoded, Decoded) == 0);
	}

	// The sender's side: any payload either fits the compression area and
	// decodes to itself, or is refused.
	unsigned char aCoded[NET_COMPRESSION_AREA_SIZE];
	const int Coded = s_Codec.Compress(pData, InSize, aCoded, sizeof(aCoded));
	FUZZ_CHECK(Coded >= -1 && Coded <= (int)sizeof(aCoded));
	if(Coded > 0 && InSize <= NET_MAX_PACKET_PAYLOAD)
	{
		unsigned char aBack[NET_MAX_PACKET_PAYLOAD];
		FUZZ_CHECK(s_Codec.Decompress(aCoded, Coded, aBack, sizeof(aBack)) == InSize);
		FUZZ_CHECK(memcmp(aBack, pData, Size) == 0);
	}

	// A small output buffer must make decoding fail, never overrun.
	unsigned char aTiny[4];
	const int Small = s_Codec.Decompress(pData, InSize, aTiny, sizeof(aTiny));
	FUZZ_CHECK(Small >= -1 && Small <= (int)sizeof(aTiny));
	return 0;
}

// Demo files come from anywhere a player downloads them: the reader must
// refuse any damage with a reason and never read past what it was given.
// The same bytes read twice must give the same verdict.
#include <cstddef>
#include <cstdint>

#include <netclient/demo_reader.h>
#include <engine/shared/network.h>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	CNetworkBase::Init();
	CDemoReader Reader(false, nullptr);
	Reader.SetData(pData, Size);
	const bool Sound = Reader.Inspect();
	FUZZ_CHECK(Sound || !Reader.Error().empty());

	CDemoReader Again(false, nullptr);
	Again.SetData(pData, Size);
	FUZZ_CHECK(Again.Inspect() == Sound);
	FUZZ_CHECK(Again.Error() == Reader.Error());
	return 0;
}

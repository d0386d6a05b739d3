// The packet fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzPacketOneInput
#include "../../fuzz/packet_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, Packet)
{
	EXPECT_GT(RunFuzzCorpus("packet_fuzz", FuzzPacketOneInput), 0);
}

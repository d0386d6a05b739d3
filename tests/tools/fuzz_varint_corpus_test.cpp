// The varint fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzVarintOneInput
#include "../../fuzz/varint_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, Varint)
{
	EXPECT_GT(RunFuzzCorpus("varint_fuzz", FuzzVarintOneInput), 0);
}

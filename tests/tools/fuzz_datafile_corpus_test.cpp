// The datafile fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzDatafileOneInput
#include "../../fuzz/datafile_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, Datafile)
{
	EXPECT_GT(RunFuzzCorpus("datafile_fuzz", FuzzDatafileOneInput), 0);
}

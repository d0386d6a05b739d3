// The external console line fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzEconLineOneInput
#include "../../fuzz/econ_line_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, EconLine)
{
	EXPECT_GT(RunFuzzCorpus("econ_line_fuzz", FuzzEconLineOneInput), 0);
}

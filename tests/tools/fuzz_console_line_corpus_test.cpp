// The console line fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzConsoleLineOneInput
#include "../../fuzz/console_line_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, ConsoleLine)
{
	EXPECT_GT(RunFuzzCorpus("console_line_fuzz", FuzzConsoleLineOneInput), 0);
}

// The demo reader fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzDemoReaderOneInput
#include "../../fuzz/demo_reader_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, DemoReader)
{
	EXPECT_GT(RunFuzzCorpus("demo_reader_fuzz", FuzzDemoReaderOneInput), 0);
}

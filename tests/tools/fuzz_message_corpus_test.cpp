// The message fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzMessageOneInput
#include "../../fuzz/message_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, Message)
{
	EXPECT_GT(RunFuzzCorpus("message_fuzz", FuzzMessageOneInput), 0);
}

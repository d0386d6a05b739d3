// The account fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzAccountOneInput
#include "../../fuzz/account_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, Account)
{
	// the target keeps its account files in a scratch folder of its own
	EXPECT_GT(RunFuzzCorpus("account_fuzz", FuzzAccountOneInput), 0);
}

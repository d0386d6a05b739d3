// The whole-server fuzz target over its committed corpus, in a test program
// of its own: it keeps a server with its configuration alive in the process.
#define LLVMFuzzerTestOneInput FuzzServerDispatchOneInput
#include "../../../fuzz/server_dispatch_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "../fuzz_corpus.h"

TEST(FuzzCorpus, ServerDispatch)
{
	EXPECT_GT(RunFuzzCorpus("server_dispatch_fuzz", FuzzServerDispatchOneInput), 0);
}

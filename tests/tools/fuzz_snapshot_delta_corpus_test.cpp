// The snapshot delta fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzSnapshotDeltaOneInput
#include "../../fuzz/snapshot_delta_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, SnapshotDelta)
{
	EXPECT_GT(RunFuzzCorpus("snapshot_delta_fuzz", FuzzSnapshotDeltaOneInput), 0);
}

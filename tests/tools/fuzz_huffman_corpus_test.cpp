// The huffman fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzHuffmanOneInput
#include "../../fuzz/huffman_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, Huffman)
{
	EXPECT_GT(RunFuzzCorpus("huffman_fuzz", FuzzHuffmanOneInput), 0);
}

// The account fuzz target over its committed corpus.
#define LLVMFuzzerTestOneInput FuzzAccountOneInput
#include "../../fuzz/account_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include <gtest/gtest.h>

#include "fuzz_corpus.h"

TEST(FuzzCorpus, Account)
{
	// the target points the account directory at a scratch folder of its own
	char aAccDir[sizeof(g_Config.m_SvAccDir)];
	string_copy(aAccDir, g_Config.m_SvAccDir, sizeof(aAccDir));
	EXPECT_GT(RunFuzzCorpus("account_fuzz", FuzzAccountOneInput), 0);
	string_copy(g_Config.m_SvAccDir, aAccDir, sizeof(g_Config.m_SvAccDir));
	SetAccountFilePrefix("");
}

#include <gtest/gtest.h>

// Under AddressSanitizer, also catch writes into stack frames that have
// returned (a fixture outliving a test's locals, say).
extern "C" const char *__asan_default_options() { return "detect_stack_use_after_return=1"; }

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}

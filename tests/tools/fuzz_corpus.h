// Runs the committed corpus of a fuzz target inside the test build, so every
// test run replays the seeds and the inputs that once broke a parser. A
// broken invariant aborts (FUZZ_CHECK) and so do the sanitizers.
#ifndef TESTS_TOOLS_FUZZ_CORPUS_H
#define TESTS_TOOLS_FUZZ_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using FFuzzTarget = int (*)(const uint8_t *pData, size_t Size);

// Returns the number of inputs run.
inline int RunFuzzCorpus(const char *pTarget, FFuzzTarget pfnTarget)
{
	const std::filesystem::path Dir = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus" / pTarget;
	if(!std::filesystem::is_directory(Dir))
		return 0;
	int Count = 0;
	for(const auto &Entry : std::filesystem::directory_iterator(Dir))
	{
		if(!Entry.is_regular_file())
			continue;
		std::ifstream In(Entry.path(), std::ios::binary);
		std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
		// libFuzzer hands over a buffer of exactly the input's size
		std::vector<uint8_t> Exact(Data.begin(), Data.end());
		pfnTarget(Exact.empty() ? nullptr : Exact.data(), Exact.size());
		Count++;
	}
	return Count;
}

#endif

// Runs a fuzz target over the files named on the command line (directories are
// walked one level deep), so the targets run without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size);

static void RunFile(const std::filesystem::path &Path)
{
	std::ifstream In(Path, std::ios::binary);
	std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput(Data.data(), Data.size());
}

int main(int argc, char **argv)
{
	int Count = 0;
	for(int i = 1; i < argc; i++)
	{
		std::filesystem::path Path(argv[i]);
		if(std::filesystem::is_directory(Path))
		{
			for(const auto &Entry : std::filesystem::directory_iterator(Path))
				if(Entry.is_regular_file())
				{
					RunFile(Entry.path());
					Count++;
				}
		}
		else
		{
			RunFile(Path);
			Count++;
		}
	}
	printf("replayed %d inputs\n", Count);
	return 0;
}

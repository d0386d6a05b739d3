// The game's layering, read from the source tree: the core of the game
// (src/game/server outside blockmode/) meets the block mode only through
// gamemode.h, which the mode factory alone fills with the concrete mode; and
// the block mode reads its settings through the configuration it is given,
// never through the process-wide record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

const fs::path s_GameServer = fs::path(QV_SOURCE_DIR) / "src" / "game" / "server";

std::vector<fs::path> SourcesUnder(const fs::path &Dir)
{
	std::vector<fs::path> vFiles;
	for(const fs::directory_entry &Entry : fs::recursive_directory_iterator(Dir))
		if(Entry.is_regular_file() && (Entry.path().extension() == ".cpp" || Entry.path().extension() == ".h"))
			vFiles.push_back(Entry.path());
	return vFiles;
}

// The lines of a file that match, with their numbers.
std::vector<std::string> Matches(const fs::path &File, const std::regex &Pattern)
{
	std::vector<std::string> vFound;
	std::ifstream In(File);
	std::string Line;
	for(int Number = 1; std::getline(In, Line); Number++)
		if(std::regex_search(Line, Pattern))
			vFound.push_back(fs::relative(File, QV_SOURCE_DIR).string() + ":" + std::to_string(Number) + ": " + Line);
	return vFound;
}

TEST(Layering, TheCoreIncludesNoBlockModeHeader)
{
	const std::regex Include(R"(#\s*include\s*[<"](game/server/)?blockmode/)");
	std::vector<std::string> vFound;
	for(const fs::path &File : SourcesUnder(s_GameServer))
	{
		const fs::path Relative = fs::relative(File, s_GameServer);
		if(*Relative.begin() == "blockmode" || Relative == "mode_factory.cpp")
			continue;
		for(const std::string &Line : Matches(File, Include))
			vFound.push_back(Line);
	}
	EXPECT_TRUE(vFound.empty()) << "the core meets the block mode through gamemode.h:\n" << testing::PrintToString(vFound);
}

TEST(Layering, TheBlockModeReadsTheConfigurationItIsGiven)
{
	const std::regex Global(R"(\bg_Config\b)");
	std::vector<std::string> vFound;
	for(const fs::path &File : SourcesUnder(s_GameServer / "blockmode"))
		for(const std::string &Line : Matches(File, Global))
			vFound.push_back(Line);
	EXPECT_TRUE(vFound.empty()) << testing::PrintToString(vFound);
}
} // namespace

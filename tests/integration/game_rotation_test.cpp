// Map rotation across three maps, each change after the end-of-round pause.
#include "game_harness.h"

using namespace game_harness;

namespace {

const char *Layout(char Marker)
{
	// Three rooms that differ in size, so each map is its own file.
	static std::string s_aLayouts[3];
	std::string &Text = s_aLayouts[Marker - 'a'];
	const int Width = 12 + (Marker - 'a') * 2;
	Text = std::string(Width, '#') + "\n";
	Text += "#" + std::string(Width - 2, '.') + "#\n";
	Text += "#.@" + std::string(Width - 4, '.') + "#\n";
	Text += std::string(Width, '#') + "\n";
	return Text.c_str();
}

} // namespace

TEST(GameRotation, ThreeMapsInTurn)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("rota", Layout('a')));
	ASSERT_TRUE(Server.AddMap("rotb", Layout('b')));
	ASSERT_TRUE(Server.AddMap("rotc", Layout('c')));
	ASSERT_TRUE(Server.Start({"sv_map rota", "sv_maprotation \"rota rotb rotc\""}));
	CTestClient *pClient = Server.Join("watcher", 2, true);
	ASSERT_NE(pClient, nullptr);
	ASSERT_EQ(pClient->MapName(), "rota");

	const char *apNext[] = {"rotb", "rotc", "rota"};
	for(const char *pNext : apNext)
	{
		SCOPED_TRACE(pNext);
		ASSERT_TRUE(Server.Rcon("change_map"));
		// The round ends at once; ten seconds later the next map loads.
		ASSERT_TRUE(Server.WaitForLog(std::string("rotating map to ") + pNext, 14000));
		ASSERT_TRUE(pClient->WaitFor([&]() { return pClient->MapName() == pNext; }, 5000));
		// The client follows: download, ready and the new game.
		ASSERT_TRUE(pClient->WaitFor([&]() { return pClient->MapDownloaded(); }, 5000));
	}
}

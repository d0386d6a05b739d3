// Twenty players: a client limited to 16 players sees at most 16 ids, and a
// chat line of a player outside its view comes from the pseudo-player 15.
#include "game_harness.h"

#include <set>

using namespace game_harness;

namespace {

// A long hall with spawns far apart, so not everyone is near everyone.
const char *HallLayout()
{
	std::string Row = "#";
	for(int i = 0; i < 40; i++)
		Row += i % 2 == 0 ? "@...." : ".....";
	Row += "#";
	static std::string s_Text;
	const std::string Wall(Row.size(), '#');
	s_Text = Wall + "\n" + "#" + std::string(Row.size() - 2, '.') + "#\n" + Row + "\n" + Wall + "\n";
	return s_Text.c_str();
}

std::string IntsName(const int *pInts)
{
	char aName[17];
	IntsToStr(pInts, 4, aName);
	return aName;
}

} // namespace

TEST(GameIdMap, LegacyClientSeesSixteenIdsAndFarChatFromThePseudoPlayer)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("hall", HallLayout()));
	ASSERT_TRUE(Server.Start({"sv_map hall", "sv_mapupdaterate 1"}));

	CTestClient *pLegacy = Server.Join("legacy", 2, false);
	ASSERT_NE(pLegacy, nullptr);
	std::vector<CTestClient *> vOthers;
	for(int i = 0; i < 19; i++)
	{
		const std::string Name = "p" + std::to_string(i);
		CTestClient *pClient = Server.Join(Name.c_str(), 10 + i, i % 2 == 0);
		ASSERT_NE(pClient, nullptr) << Name;
		vOthers.push_back(pClient);
	}
	// Every player spawns; give the views a moment to settle.
	Server.Idle(1500);

	const auto vInfos = SnapItems(*pLegacy, NETOBJTYPE_CLIENTINFO);
	const auto vPlayers = SnapItems(*pLegacy, NETOBJTYPE_PLAYERINFO);
	ASSERT_FALSE(vInfos.empty());
	std::set<std::string> Visible;
	for(const auto &Item : vInfos)
	{
		EXPECT_LT(Item.first, 16);
		if(Item.first != 15)
			Visible.insert(IntsName(Item.second));
	}
	for(const auto &Item : vPlayers)
		EXPECT_LT(Item.first, 16);
	EXPECT_LE(Visible.size(), 15u);
	EXPECT_TRUE(Visible.count("legacy"));
	// The pseudo-player's name is a blank.
	bool HasPseudo = false;
	for(const auto &Item : vInfos)
		HasPseudo |= Item.first == 15 && IntsName(Item.second) == " ";
	EXPECT_TRUE(HasPseudo);

	// A player the legacy client does not see speaks.
	CTestClient *pFar = nullptr;
	std::string FarName;
	for(int i = 0; i < (int)vOthers.size() && !pFar; i++)
	{
		const std::string Name = "p" + std::to_string(i);
		if(!Visible.count(Name))
		{
			pFar = vOthers[i];
			FarName = Name;
		}
	}
	ASSERT_NE(pFar, nullptr) << "all twenty players fit into one legacy view";
	pFar->SendChat("can you hear me");
	ASSERT_TRUE(Server.WaitFor([&]() { return pLegacy->HasChat(FarName + ": can you hear me"); }, 3000));
	for(const CTestClient::CChatLine &Line : pLegacy->ChatLines())
	{
		if(Line.m_Text == FarName + ": can you hear me")
		{
			EXPECT_EQ(Line.m_ClientID, 15);
		}
	}
	// An extended client sees the real speaker and the text as written.
	CTestClient *pExtended = vOthers[0] == pFar ? vOthers[2] : vOthers[0];
	ASSERT_TRUE(Server.WaitFor([&]() { return pExtended->HasChat("can you hear me"); }, 3000));
	for(const CTestClient::CChatLine &Line : pExtended->ChatLines())
	{
		if(Line.m_Text.find("can you hear me") != std::string::npos)
		{
			EXPECT_EQ(Line.m_Text, "can you hear me");
		}
	}
}

// Capture the flag with walking clients: grab, drop, return and capture.
#include "game_harness.h"

#include <regex>

using namespace game_harness;

namespace {

// The blue spawn stands next to the red flag; the blue flag is a few tiles
// to the right. The red spawn is left of the red flag.
const char *FlagLayout()
{
	return "##################\n"
	       "#................#\n"
	       "#rRb.......B.....#\n"
	       "##################\n";
}

// Sends the same input every few milliseconds while waiting.
bool WalkUntil(CServerProcess &Server, CTestClient &Client, int Direction, const std::function<bool()> &Cond, int TimeoutMs)
{
	const std::vector<int> vInput = Input(Direction);
	int Round = 0;
	return Server.WaitFor([&]() {
		if(Round++ % 4 == 0)
			Client.SendInput(vInput.data(), (int)vInput.size());
		return Cond();
	}, TimeoutMs);
}

} // namespace

TEST(GameCtf, GrabReturnAndCaptureWithTheTime)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("flags", FlagLayout()));
	ASSERT_TRUE(Server.Start({"sv_map flags", "sv_gametype ctf", "sv_scorelimit 0"}));
	CTestClient *pRed = Server.Join("red", 2, true);
	ASSERT_NE(pRed, nullptr);
	ASSERT_TRUE(Server.WaitFor([&]() { return pRed->HasChat("'red' entered and joined the red team"); }, 3000));
	CTestClient *pBlue = Server.Join("blue", 3, true);
	ASSERT_NE(pBlue, nullptr);
	ASSERT_TRUE(Server.WaitFor([&]() { return pBlue->HasChat("'blue' entered and joined the blue team"); }, 3000));

	// Blue spawns at the red flag and takes it.
	ASSERT_TRUE(Server.WaitForLog("flag_grab player='1:blue'", 5000));

	// Blue kills itself: the flag drops; red walks to it and brings it home.
	SendGameMsg(*pBlue, CNetMsg_Cl_Kill());
	ASSERT_TRUE(Server.WaitFor([&]() { return Server.HasLog("kill killer='1:blue' victim='1:blue'"); }, 3000));
	ASSERT_TRUE(WalkUntil(Server, *pRed, 1, [&]() { return Server.HasLog("flag_return player='0:red'"); }, 5000));
	// Red steps back so the blue spawn is free.
	const Clock::time_point Back = Clock::now();
	WalkUntil(Server, *pRed, -1, [&]() { return Clock::now() - Back > std::chrono::milliseconds(400); }, 1000);
	const std::vector<int> vStop = Input(0);
	pRed->SendInput(vStop.data(), (int)vStop.size());

	// Blue respawns at the flag (fire asks for it), takes it again and
	// carries it to its own flag.
	const std::vector<int> vFire = Input(0, 1);
	ASSERT_TRUE(Server.WaitFor([&]() {
		pBlue->SendInput(vFire.data(), (int)vFire.size());
		return Server.CountLog("flag_grab player='1:blue'") == 2;
	}, 6000));
	ASSERT_TRUE(WalkUntil(Server, *pBlue, 1, [&]() { return Server.HasLog("flag_capture player='1:blue'"); }, 8000));
	ASSERT_TRUE(Server.WaitFor([&]() { return pRed->HasChat("The red flag was captured by 'blue' ("); }, 3000));

	std::string Line;
	for(const CTestClient::CChatLine &Chat : pRed->ChatLines())
		if(Chat.m_Text.find("The red flag was captured") == 0)
			Line = Chat.m_Text;
	// A short run: the time is shown with hundredths.
	EXPECT_TRUE(std::regex_search(Line, std::regex(R"(\(\d+\.\d\d seconds\)$)"))) << Line;
}

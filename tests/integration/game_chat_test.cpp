// Joining, chat and team changes against the real server over loopback.
#include "game_harness.h"

using namespace game_harness;

namespace {

// A closed room 30 tiles wide and 4 high, with its spawns on the row just above the floor.
const char *RoomLayout()
{
	return "##############################\n"
	       "#............................#\n"
	       "#..@....@....@....@....@..@..#\n"
	       "##############################\n";
}

// Speaker and whole text must both match, so the same words from another client do not count.
bool ChatFrom(const CTestClient &Client, int Speaker, const std::string &Text)
{
	for(const CTestClient::CChatLine &Line : Client.ChatLines())
		if(Line.m_ClientID == Speaker && Line.m_Text == Text)
			return true;
	return false;
}

} // namespace

TEST(GameChat, JoinChatSpamAndChatScoreMute)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("room", RoomLayout()));
	ASSERT_TRUE(Server.Start({"sv_map room"}));

	// Joins first on an empty server and so gets client id 0, which the speaker check and the log
	// line below rely on.
	CTestClient *pAlice = Server.Join("alice", 2, true);
	ASSERT_NE(pAlice, nullptr);
	ASSERT_TRUE(Server.WaitFor([&]() { return pAlice->HasChat("'alice' entered and joined the game"); }, 3000));
	CTestClient *pBob = Server.Join("bob", 3, true);
	ASSERT_NE(pBob, nullptr);
	ASSERT_TRUE(Server.WaitFor([&]() { return pAlice->HasChat("'bob' entered and joined the game"); }, 3000));
	EXPECT_TRUE(Server.HasLog("[chat]: *** 'alice' entered and joined the game")) << Server.Log();

	// An echo to everybody, a second line within the second is dropped.
	Clock::time_point LastSent = Clock::now();
	pAlice->SendChat("hello bob");
	pAlice->SendChat("too fast");
	ASSERT_TRUE(Server.WaitFor([&]() { return ChatFrom(*pBob, 0, "hello bob"); }, 3000));
	// The first line can arrive before the second would, so its absence only means something after
	// a pause.
	Server.Idle(300);
	EXPECT_FALSE(pBob->HasChat("too fast"));
	EXPECT_TRUE(Server.HasLog("[chat]: 0:-2:alice: hello bob"));

	// Lines just over a second apart (250, 450, 650, 850, 1050 with the
	// defaults): the fifth pushes the chat score over the limit.
	auto SendSpaced = [&](const char *pLine) {
		// Counts from just before the previous send; 30 ms over the second keep the line from
		// being dropped as spam.
		Server.WaitFor([&]() { return Clock::now() - LastSent > std::chrono::milliseconds(1030); }, 2000);
		LastSent = Clock::now();
		pAlice->SendChat(pLine);
	};
	for(int i = 2; i <= 4; i++)
	{
		const std::string Line = "line " + std::to_string(i);
		SendSpaced(Line.c_str());
		ASSERT_TRUE(Server.WaitFor([&]() { return pBob->HasChat(Line); }, 3000)) << Line;
	}
	SendSpaced("line 5");
	ASSERT_TRUE(Server.WaitFor([&]() { return pBob->HasChat("'alice' has been muted for 60 seconds."); }, 3000));
	// The line that brings the mute is itself withheld.
	EXPECT_FALSE(pBob->HasChat("line 5"));

	// Waits out the one-second spacing, so that the refusal comes from the mute.
	Server.Idle(1100);
	pAlice->SendChat("let me talk");
	ASSERT_TRUE(Server.WaitFor([&]() { return pAlice->HasChat("You are not permitted to talk for the next"); }, 3000));
	EXPECT_FALSE(pBob->HasChat("let me talk"));

	Server.Stop();
	EXPECT_FALSE(Server.Running());
}

TEST(GameChat, TeamChangeWaitsAfterAMoveToTheSpectators)
{
	CServerProcess Server;
	ASSERT_TRUE(Server.AddMap("room", RoomLayout()));
	ASSERT_TRUE(Server.Start({"sv_map room"}));
	CTestClient *pPlayer = Server.Join("mover", 2, true);
	ASSERT_NE(pPlayer, nullptr);

	ASSERT_TRUE(Server.Rcon("set_team 0 -1 5"));
	ASSERT_TRUE(Server.WaitFor([&]() { return pPlayer->HasChat("'mover' joined the spectators"); }, 3000));
	EXPECT_TRUE(Server.HasLog("moved client 0 to team -1"));

	CNetMsg_Cl_SetTeam Msg;
	Msg.m_Team = 0;
	SendGameMsg(*pPlayer, Msg);
	// The last digit is left open: the 5 minutes set above are already running, so an answer after
	// two seconds reads 04:58.
	ASSERT_TRUE(Server.WaitFor([&]() { return HasBroadcast(*pPlayer, "Time to wait before changing team: 04:5"); }, 3000));
	Server.Idle(200);
	EXPECT_FALSE(pPlayer->HasChat("'mover' joined the game"));
}

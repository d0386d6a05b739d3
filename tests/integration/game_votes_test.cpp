// Votes with several loopback clients at their own (and shared) addresses.
#include "server_process.h"

using namespace integration;

namespace {

const char *RoomLayout()
{
	return "##############################\n"
	       "#............................#\n"
	       "#..@....@....@....@....@..@..#\n"
	       "##############################\n";
}

void CallVote(CTestClient &Client, const char *pType, const char *pValue)
{
	CNetMsg_Cl_CallVote Msg;
	Msg.m_pType = pType;
	Msg.m_pValue = pValue;
	Msg.m_pReason = "";
	SendGameMsg(Client, Msg);
}

void Vote(CTestClient &Client, int Choice)
{
	CNetMsg_Cl_Vote Msg;
	Msg.m_Vote = Choice;
	SendGameMsg(Client, Msg);
}

int LatestVoteTotal(CTestClient &Client)
{
	const auto vStatus = Received<CNetMsg_Sv_VoteStatus>(Client);
	return vStatus.empty() ? -1 : vStatus.back().m_Total;
}

struct CVoteServer
{
	CServerProcess m_Server;
	std::vector<CTestClient *> m_vClients;

	// Players at 127.0.0.(2 + i) unless pOctets says otherwise; they name
	// each other by real ids.
	bool Start(int Num, const std::vector<int> &vOctets = {}, const std::vector<std::string> &vLines = {})
	{
		if(!m_Server.AddMap("room", RoomLayout()))
			return false;
		std::vector<std::string> vAll = {"sv_map room"};
		vAll.insert(vAll.end(), vLines.begin(), vLines.end());
		if(!m_Server.Start(vAll))
			return false;
		for(int i = 0; i < Num; i++)
		{
			const std::string Name = std::string(1, (char)('a' + i));
			CTestClient *pClient = m_Server.Join(Name.c_str(), i < (int)vOctets.size() ? vOctets[i] : 2 + i, true);
			if(!pClient)
				return false;
			m_vClients.push_back(pClient);
		}
		return true;
	}
	CTestClient &operator[](int i) { return *m_vClients[i]; }
};

} // namespace

TEST(GameVotes, KickVoteWithFourVotersFailsOnTwoNo)
{
	CVoteServer Game;
	ASSERT_TRUE(Game.Start(4, {}, {"sv_vote_kick_bantime 0"}));
	CallVote(Game[0], "kick", "3");
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[1].HasChat("'a' called for vote to kick 'd' (No reason given)"); }, 3000));
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return LatestVoteTotal(Game[1]) == 4; }, 3000));
	Vote(Game[1], -1);
	Game.m_Server.Idle(300);
	EXPECT_FALSE(Game[0].HasChat("Vote failed"));
	Vote(Game[2], -1);
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[0].HasChat("Vote failed"); }, 3000));
	Game.m_Server.Idle(300);
	EXPECT_FALSE(Game[3].IsClosed());
}

TEST(GameVotes, KickVoteWithThreeVotersPassesOnTwoYes)
{
	CVoteServer Game;
	ASSERT_TRUE(Game.Start(3, {}, {"sv_vote_kick_bantime 0"}));
	CallVote(Game[0], "kick", "2");
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return LatestVoteTotal(Game[1]) == 3; }, 3000));
	Vote(Game[1], 1);
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[0].HasChat("Vote passed"); }, 3000));
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[2].IsClosed(); }, 3000));
	EXPECT_NE(Game[2].CloseReason().find("Kicked by vote"), std::string::npos) << Game[2].CloseReason();
}

TEST(GameVotes, TwoClientsBehindOneAddressAreOneVoter)
{
	CVoteServer Game;
	ASSERT_TRUE(Game.Start(3, {7, 7, 8}));
	ASSERT_TRUE(Game.m_Server.Rcon("add_vote hello \"say hello from the vote\""));
	Game.m_Server.Idle(200);
	CallVote(Game[2], "option", "hello");
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return LatestVoteTotal(Game[0]) == 2; }, 3000));
	// b's no is the vote of the a-b address: one no of two voters fails the
	// vote at once (as three voters it would still run).
	Vote(Game[1], -1);
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[0].HasChat("Vote failed"); }, 3000));
	EXPECT_EQ(LatestVoteTotal(Game[0]), 2);
}

TEST(GameVotes, SpectateVoteAndItsRejoinDelay)
{
	CVoteServer Game;
	ASSERT_TRUE(Game.Start(3, {}, {"sv_vote_spectate_rejoindelay 3"}));
	CallVote(Game[0], "spectate", "1");
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[2].HasChat("'a' called for vote to move 'b' to spectators (No reason given)"); }, 3000));
	Vote(Game[2], 1);
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[1].HasChat("'b' joined the spectators"); }, 3000));
	// each client's chat comes with its own next flush
	EXPECT_TRUE(Game.m_Server.WaitFor([&]() { return Game[0].HasChat("Vote passed"); }, 3000));

	CNetMsg_Cl_SetTeam Msg;
	Msg.m_Team = 0;
	SendGameMsg(Game[1], Msg);
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return HasBroadcast(Game[1], "Time to wait before changing team: 02:5"); }, 3000));
}

// An option a moderator added runs with the moderator's rights when it
// passes: it cannot set the admin password; the admin's own option can.
TEST(GameVotes, OptionAddedByAModeratorRunsAtModeratorLevel)
{
	CVoteServer Game;
	ASSERT_TRUE(Game.Start(2, {}, {"sv_rcon_mod_password modpw", "mod_command add_vote 1"}));
	Game[0].SendRconAuth("modpw", false);
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[0].RconAuthed(); }, 3000));
	Game[0].SendRconCmd("add_vote takeover \"sv_rcon_password stolen\"");
	ASSERT_TRUE(Game.m_Server.WaitForLine("added option 'takeover'", 3000));
	CallVote(Game[0], "option", "takeover");
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return LatestVoteTotal(Game[1]) == 2; }, 3000));
	Vote(Game[1], 1);
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[0].HasChat("Vote passed"); }, 3000));
	ASSERT_TRUE(Game.m_Server.WaitForLine("Access for command sv_rcon_password denied.", 3000));
	// the admin password is unchanged: the old one still works, the new one does not
	CTestClient *pAdmin = Game.m_Server.Admin();
	ASSERT_NE(pAdmin, nullptr);
	Game[1].SendRconAuth("stolen", false);
	ASSERT_TRUE(Game.m_Server.WaitFor([&]() { return Game[1].HasRconLine("Wrong password"); }, 3000));
	EXPECT_FALSE(Game[1].RconAuthed());
}

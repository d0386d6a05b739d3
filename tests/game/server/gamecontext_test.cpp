/*
 * Drives a whole game context through client messages, console commands and ticks, and judges it
 * by what each client received, by console lines and by player state. A test usually sets the
 * configuration, starts the game, steps once and joins its clients, then clears the recorded
 * output so that only the action under test is counted. Rate limits and mutes are measured in
 * ticks, so the tests wait by stepping TickSpeed() ticks for each second. Legacy clients see
 * others through a 16-entry id map, which some tests write directly; a tick rebuilds it, so such
 * entries must be set right before the message they concern.
 */
#include "gamecontext_fixture.h"

#include <game/server/blockmode/account.h>
#include <game/server/mutes.h>

#include <algorithm>

// ---- joining and leaving --------------------------------------------------------

TEST_F(CGameContextTest, JoinAnnouncesTeamAndSendsMotdTuningAndReady)
{
	string_copy(g_Config.m_SvMotd, "welcome", sizeof(g_Config.m_SvMotd));
	StartGame();
	Step();
	Join(0, "alice");

	EXPECT_TRUE(HasChat(0, "'alice' entered and joined the game"));
	const auto vMotd = ReceivedMsgs<CNetMsg_Sv_Motd>(0);
	ASSERT_EQ(vMotd.size(), 1u);
	EXPECT_STREQ(vMotd[0].m_pMessage, "welcome");
	EXPECT_EQ(ReceivedMsgs<CNetMsg_Sv_VoteClearOptions>(0).size(), 1u);

	int NumTuning = 0, NumReady = 0;
	// These two are read from the raw records, because the test needs the send flags and the bare
	// integers.
	for(const CTestServer::CSentMsg &Sent : m_Server.m_vMessages)
	{
		if(Sent.m_MsgID == NETMSGTYPE_SV_TUNEPARAMS && Sent.m_ClientID == 0)
		{
			NumTuning++;
			CUnpacker Unpacker;
			Unpacker.Reset(Sent.m_vData.data(), (int)Sent.m_vData.size());
			EXPECT_EQ(Unpacker.GetInt(), 1000); // ground_control_speed 10.0 as value x 100
			// Starts at 1 because the first value has just been read. Each parameter travels as
			// one integer, so the total must match the parameter count.
			int Count = 1;
			while(Unpacker.Remaining() > 0)
			{
				Unpacker.GetInt();
				Count++;
			}
			EXPECT_EQ(Count, CTuneParams::Num());
		}
		if(Sent.m_MsgID == NETMSGTYPE_SV_READYTOENTER && Sent.m_ClientID == 0)
		{
			NumReady++;
			// The flags must match exactly: the message has to arrive reliably and leave without
			// waiting for others.
			EXPECT_EQ(Sent.m_Flags, MSG_VITAL | MSG_FLUSH);
		}
	}
	EXPECT_EQ(NumTuning, 1);
	EXPECT_EQ(NumReady, 1);
	EXPECT_TRUE(m_pGame->IsClientReady(0));
	EXPECT_TRUE(HasConsoleLine("team_join player='0:alice' team=0"));

	// A second start info is ignored.
	ClearSent();
	CNetMsg_Cl_StartInfo Again;
	Again.m_pName = "mallory";
	Again.m_pSkin = "x";
	SendGameMsg(0, Again);
	EXPECT_STREQ(m_Server.ClientName(0), "alice");
	// The second attempt gets no answer of any kind, not even a refusal.
	EXPECT_TRUE(m_Server.m_vMessages.empty());
}

TEST_F(CGameContextTest, SpectatorsOfALeavingPlayerFollowNobody)
{
	StartGame();
	Step();
	Join(0, "a");
	Join(1, "b");
	Exec("set_team 1 -1");
	// Client 1 now watches the client that is about to leave.
	Player(1)->m_SpectatorID = 0;
	Disconnect(0, "bye");
	EXPECT_TRUE(HasChat(1, "'a' has left the game (bye)"));
	// A kept target would point at an empty slot, and later at whoever joins into it.
	EXPECT_EQ(Player(1)->m_SpectatorID, SPECTATE_FREE);
	EXPECT_EQ(Player(0), nullptr);
}

TEST_F(CGameContextTest, GameTypeFollowsTheSettingExactly)
{
	struct CCase
	{
		const char *m_pSetting;
		const char *m_pGameType;
	};
	// The comparison is case-sensitive, and whatever does not match exactly falls back to plain
	// DM, just like an unknown word.
	const CCase aCases[] = {{"mod", "Vorzak"}, {"ctf", "CTF"}, {"tdm", "TDM"}, {"dm", "DM"}, {"MOD", "DM"}, {"Ctf", "DM"}, {"anything", "DM"}};
	StartGame();
	for(const CCase &Case : aCases)
	{
		string_copy(g_Config.m_SvGametype, Case.m_pSetting, sizeof(g_Config.m_SvGametype));
		// A restart on the same context must pick up the changed setting.
		RestartGame();
		EXPECT_STREQ(m_pGame->GameType(), Case.m_pGameType) << Case.m_pSetting;
	}
}

// ---- chat -------------------------------------------------------------------------

TEST_F(CGameContextTest, ChatEchoKeepsBlanksAndCommandsGoToTheHandlers)
{
	StartGame();
	Step();
	Join(0, "alice");
	Join(1, "bob");
	ClearSent();

	// The tab must turn into a blank while the two leading blanks survive.
	Say(0, "  hello\tthere");
	auto vChats = Chats(1);
	ASSERT_EQ(vChats.size(), 1u);
	EXPECT_EQ(vChats[0].m_ClientID, 0);
	EXPECT_EQ(vChats[0].m_Team, 0);
	EXPECT_EQ(vChats[0].m_Text, "  hello there"); // control bytes become blanks
	// Three blanks follow the name: one belongs to the log format and two to the text itself.
	EXPECT_TRUE(HasConsoleLine("0:-2:alice:   hello there"));

	// A command reaches the mode's commands without its leading blanks and
	// is not chatted.
	Steps(TickSpeed());
	ClearSent();
	// Here the blanks in front are skipped to find the slash, and the tab separates the command
	// from its argument.
	Say(0, "   /top\tplayers");
	EXPECT_TRUE(Chats(1).empty());
	EXPECT_TRUE(HasChat(0, "Top 5 players:"));
}

TEST_F(CGameContextTest, ChatSpamProtectionDropsLinesWithinASecond)
{
	StartGame();
	Step();
	Join(0, "alice");
	Join(1, "bob");
	ClearSent();
	Say(0, "one");
	Steps(TickSpeed() - 1);
	Say(0, "two"); // 49 ticks later: dropped
	Step();
	// This comes 50 ticks after "one" but only one tick after "two". It passes, so a dropped line
	// does not restart the wait.
	Say(0, "three");
	std::vector<std::string> vTexts;
	for(const CReceivedChat &Chat : Chats(1))
		vTexts.push_back(Chat.m_Text);
	EXPECT_EQ(vTexts, (std::vector<std::string>{"one", "three"}));

	// With the protection off, two lines within the same tick both get through.
	g_Config.m_SvSpamprotection = 0;
	ClearSent();
	Say(0, "four");
	Say(0, "five");
	EXPECT_EQ(Chats(1).size(), 2u);
}

TEST_F(CGameContextTest, ChatScoreMutesOnTheFifthLineASecondApart)
{
	StartGame();
	Step();
	Join(0, "alice", "1.2.3.4");
	Join(1, "bob");
	ClearSent();
	// The 1050 below fits 250 points per line and one point lost per tick: 200, 400, 600 and 800
	// remain after the four waits, and the fifth line adds 250.
	for(int i = 0; i < 4; i++)
	{
		Say(0, "line");
		Steps(TickSpeed());
	}
	EXPECT_EQ(Chats(1).size(), 4u);
	Say(0, "fifth"); // 1050 > 1000
	EXPECT_FALSE(HasChat(1, "fifth"));
	EXPECT_TRUE(HasChat(1, "'alice' has been muted for 60 seconds."));
	// The score is cleared along with the mute; otherwise the first line after it could trip the
	// limit again.
	EXPECT_EQ(Player(0)->m_ChatScore, 0);

	// Lines and commands are refused with the remaining time.
	Steps(TickSpeed() * 10);
	ClearSent();
	Say(0, "still here?");
	// 60 seconds less the 10 that have passed.
	EXPECT_TRUE(HasChat(0, "You are not permitted to talk for the next 50 seconds."));
	Steps(TickSpeed());
	ClearSent();
	Say(0, "/top");
	EXPECT_FALSE(HasChat(0, "Top 5 players:")) << "a muted player's command is refused too";
	EXPECT_TRUE(HasChat(0, "You are not permitted to talk for the next 49 seconds."));
	EXPECT_FALSE(HasChat(1, "still here?"));

	// After the mute the next line goes through and frees the entry.
	Steps(TickSpeed() * 50);
	ClearSent();
	// By now 10 + 1 + 50 = 61 seconds have passed since the mute of 60 began.
	Say(0, "back");
	EXPECT_TRUE(HasChat(1, "back"));
	bool AnyInUse = false;
	// Looks through the whole table, as it does not matter which entry the mute had used.
	for(int i = 0; i < CMuteTable::MAX_MUTES; i++)
		AnyInUse |= m_pGame->Mutes().InUse(i);
	EXPECT_FALSE(AnyInUse);
}

TEST_F(CGameContextTest, ZeroMuteDurationDropsTheLineButAllowsChatAtOnce)
{
	g_Config.m_SvSpamMuteDuration = 0;
	// Both lines are sent in the same tick, so the one-second rule would drop the second before
	// its score counted.
	g_Config.m_SvSpamprotection = 0;
	g_Config.m_SvChatPenalty = 600;
	StartGame();
	Step();
	Join(0, "alice");
	Join(1, "bob");
	ClearSent();
	Say(0, "a");
	Say(0, "b"); // 1200
	EXPECT_FALSE(HasChat(1, "b"));
	EXPECT_TRUE(HasChat(1, "'alice' has been muted for 0 seconds."));
	// A mute of no length is over in the tick it starts. The score was reset too, so this line
	// counts 600 and not 1800.
	Say(0, "c");
	EXPECT_TRUE(HasChat(1, "c"));
}

TEST_F(CGameContextTest, TeamChatGoesToTheTeamAndIsRecordedOnce)
{
	g_Config.m_SvTeambalanceTime = 0;
	string_copy(g_Config.m_SvGametype, "tdm", sizeof(g_Config.m_SvGametype));
	StartGame();
	Step();
	Join(0, "r1");
	Join(1, "b1");
	Join(2, "r2");
	Exec("set_team 0 0");
	Exec("set_team 1 1");
	Exec("set_team 2 0");
	Steps(TickSpeed());
	ClearSent();
	Say(0, "push", 1);

	// A team line is sent to its receivers marked as not to be recorded, plus one copy that is
	// only recorded. Without this split a recording would hold the line once per team member.
	int Recorded = 0;
	for(const CTestServer::CSentMsg &Sent : m_Server.m_vMessages)
	{
		if(Sent.m_MsgID != NETMSGTYPE_SV_CHAT)
			continue;
		if(Sent.m_Flags & MSG_NO_SEND)
			Recorded++;
		else
			EXPECT_TRUE(Sent.m_Flags & MSG_NO_RECORD);
	}
	EXPECT_EQ(Recorded, 1);
	ASSERT_EQ(Chats(2).size(), 1u);
	// The 1 marks team chat and is not the team's number: the sender plays in team 0.
	EXPECT_EQ(Chats(2)[0].m_Team, 1);
	EXPECT_EQ(Chats(0).size(), 1u);
	EXPECT_TRUE(Chats(1).empty());
	EXPECT_TRUE(HasConsoleLine("[teamchat]: 0:0:r1: push"));
}

TEST_F(CGameContextTest, ChatFromOutsideALegacyViewComesFromThePseudoPlayer)
{
	StartGame();
	Step();
	Join(0, "legacy", nullptr, false);
	Join(1, "far");
	Join(2, "ext");
	// Nobody is mapped in the legacy view but the client itself.
	int *pMap = m_Server.ClientIdMap(0);
	for(int i = 1; i < 16; i++)
		pMap[i] = -1;
	// No tick may run between this setup and the chat line, or the view would be rebuilt.
	pMap[0] = 0;
	ClearSent();
	Say(1, "hi");
	auto vLegacy = Chats(0);
	ASSERT_EQ(vLegacy.size(), 1u);
	// Entry 15, the last of the view, carries lines from players without an entry. It cannot show
	// who spoke, so the name moves into the text.
	EXPECT_EQ(vLegacy[0].m_ClientID, 15);
	EXPECT_EQ(vLegacy[0].m_Text, "far: hi");
	auto vExt = Chats(2);
	// An extended client needs no such help and gets the real id with the bare text.
	ASSERT_EQ(vExt.size(), 1u);
	EXPECT_EQ(vExt[0].m_ClientID, 1);
	EXPECT_EQ(vExt[0].m_Text, "hi");

	// Server lines are never prefixed.
	ClearSent();
	Exec("say notice");
	vLegacy = Chats(0);
	ASSERT_EQ(vLegacy.size(), 1u);
	EXPECT_EQ(vLegacy[0].m_ClientID, -1);
	EXPECT_EQ(vLegacy[0].m_Text, "notice");
}

TEST_F(CGameContextTest, OverlongAndHostileTextsAreCut)
{
	StartGame();
	Step();
	const std::string LongName(300, 'n');
	Join(0, LongName.c_str());
	// The name field holds 15 characters and the terminator.
	EXPECT_EQ(std::string(m_Server.m_aClients[0].m_aName), std::string(15, 'n'));
	// The account side must hold the same cut name, not the text as it was sent.
	EXPECT_EQ(std::string(Accounts().RequestedName(0)), std::string(15, 'n'));
	Join(1, "b");
	ClearSent();
	const std::string LongLine(1500, 'x');
	Say(0, LongLine.c_str());
	const auto vChats = Chats(1);
	ASSERT_EQ(vChats.size(), 1u);
	// One line of chat survives with 1023 characters; the rest is cut and the line is still
	// delivered.
	EXPECT_EQ(vChats[0].m_Text, LongLine.substr(0, 1023));
}

TEST_F(CGameContextTest, WeirdMessagesAreDroppedWithADebugLine)
{
	StartGame();
	Step();
	Join(0, "a");
	ClearSent();
	struct CCase
	{
		std::vector<int> m_vInts;
		const char *m_pLine;
	};
	// The first case lacks its text, so unpacking itself fails. The next three carry one value
	// outside the range of the named field, and the last uses an id behind the known types.
	const CCase aCases[] = {
		{{NETMSGTYPE_CL_SAY, 2}, "dropped weird message 'Cl_Say' (17), failed on '(unpack error)'"},
		{{NETMSGTYPE_CL_SETTEAM, 5}, "dropped weird message 'Cl_SetTeam' (18), failed on 'm_Team'"},
		{{NETMSGTYPE_CL_EMOTICON, 16}, "dropped weird message 'Cl_Emoticon' (23), failed on 'm_Emoticon'"},
		{{NETMSGTYPE_CL_SETSPECTATORMODE, 64}, "dropped weird message 'Cl_SetSpectatorMode' (19), failed on 'm_SpectatorID'"},
		{{26}, "dropped weird message '(out of range)' (26), failed on '(type out of range)'"},
	};
	for(const CCase &Case : aCases)
	{
		// Packed by hand, because these messages are meant to be invalid and must reach the server
		// as they are.
		CPacker Packer;
		Packer.Reset();
		for(int Value : Case.m_vInts)
			Packer.AddInt(Value);
		SendRaw(0, Packer.Data(), Packer.Size());
		EXPECT_TRUE(HasConsoleLine(Case.m_pLine)) << Case.m_pLine;
	}
	// A refused message changes nothing, and sending one does not get the client kicked.
	EXPECT_EQ(Player(0)->GetTeam(), 0);
	EXPECT_TRUE(m_Server.m_vKicks.empty());
}

// ---- teams and spectators -------------------------------------------------------------

TEST_F(CGameContextTest, SetTeamRefusalsAndTheWaitingTime)
{
	StartGame();
	Step();
	Join(0, "a");
	Join(1, "b");

	// A spectate move with a delay of 5 minutes keeps the player out.
	Exec("set_team 1 -1 5");
	EXPECT_EQ(Player(1)->GetTeam(), TEAM_SPECTATORS);
	EXPECT_TRUE(HasConsoleLine("moved client 1 to team -1"));
	Steps(TickSpeed() * 3);
	ClearSent();
	// Of the 300 seconds, 3 have passed, which leaves 04:57.
	SetTeam(1, 0);
	auto vBroadcasts = Broadcasts(1);
	ASSERT_EQ(vBroadcasts.size(), 1u);
	EXPECT_EQ(vBroadcasts[0], "Time to wait before changing team: 04:57");
	EXPECT_EQ(Player(1)->GetTeam(), TEAM_SPECTATORS);
	// The refusal starts the 3-second rate limit: a request right after is dropped silently.
	Step();
	ClearSent();
	SetTeam(1, 0);
	EXPECT_TRUE(Broadcasts(1).empty());

	// Asking for the current team is ignored.
	ClearSent();
	SetTeam(0, 0);
	EXPECT_TRUE(Broadcasts(0).empty());

	// A full game refuses newcomers.
	g_Config.m_SvMaxClients = 2;
	// Two places less one spectator slot leaves a single active player, and client 0 already is
	// that player.
	g_Config.m_SvSpectatorSlots = 1;
	// Outlasts the rest of the 5 minutes, so only the player limit can refuse the next request.
	Steps(TickSpeed() * 300);
	ClearSent();
	SetTeam(1, 0);
	vBroadcasts = Broadcasts(1);
	ASSERT_EQ(vBroadcasts.size(), 1u);
	EXPECT_EQ(vBroadcasts[0], "Only 1 active players are allowed");

	g_Config.m_SvSpectatorSlots = 0;
	// The refusal above has started the 3-second limit again, so it must run out before the last
	// try.
	Steps(TickSpeed() * 3);
	ClearSent();
	SetTeam(1, 0);
	EXPECT_EQ(Player(1)->GetTeam(), 0);
	EXPECT_TRUE(HasChat(0, "'b' joined the game"));
}

TEST_F(CGameContextTest, AccountEnforcementKeepsGuestsSpectating)
{
	g_Config.m_SvAccEnable = 1;
	g_Config.m_SvAccEnforce = 1;
	g_Config.m_SvTournamentMode = 1;
	StartGame();
	Step();
	Join(0, "guest");
	EXPECT_EQ(Player(0)->GetTeam(), TEAM_SPECTATORS);
	ClearSent();
	// A guest may ask, but has to stay where he is and learn the reason from a single broadcast.
	SetTeam(0, 0);
	auto vBroadcasts = Broadcasts(0);
	ASSERT_EQ(vBroadcasts.size(), 1u);
	EXPECT_EQ(vBroadcasts[0], "You have to log in or register. Say /login or /reg ");
	EXPECT_EQ(Player(0)->GetTeam(), TEAM_SPECTATORS);
}

TEST_F(CGameContextTest, TeamBalanceRefusalInTeamGames)
{
	string_copy(g_Config.m_SvGametype, "tdm", sizeof(g_Config.m_SvGametype));
	StartGame();
	Step();
	Join(0, "a"); // red
	Join(1, "b"); // blue
	Join(2, "c"); // red
	// The joins fill the teams in turn, 1 : 0, 1 : 1 and 2 : 1. The refusal below only makes sense
	// from this start, so the test stops if it differs.
	ASSERT_EQ(Player(0)->GetTeam(), TEAM_RED);
	ASSERT_EQ(Player(1)->GetTeam(), TEAM_BLUE);
	ASSERT_EQ(Player(2)->GetTeam(), TEAM_RED);
	// Keeps the limit on team requests out of the way, so that balance is the only reason to
	// refuse.
	Steps(TickSpeed() * 3);
	ClearSent();
	SetTeam(1, TEAM_RED); // would be 3 : 0
	auto vBroadcasts = Broadcasts(1);
	ASSERT_EQ(vBroadcasts.size(), 1u);
	EXPECT_EQ(vBroadcasts[0], "Teams must be balanced, please join other team");
	EXPECT_EQ(Player(1)->GetTeam(), TEAM_BLUE);
}

TEST_F(CGameContextTest, SpectatorModeTranslatesAndChecksTheTarget)
{
	StartGame();
	Step();
	Join(0, "watcher", nullptr, false);
	Join(1, "p1");
	Join(2, "p2");
	Exec("set_team 0 -1");
	Exec("set_team 2 -1");
	// Legacy ids 3 and 4 stand for clients 1 and 2; set again after every
	// tick, which rebuilds the view.
	auto Request = [&](int ID) {
		int *pMap = m_Server.ClientIdMap(0);
		pMap[3] = 1;
		pMap[4] = 2;
		CNetMsg_Cl_SetSpectatorMode Msg;
		Msg.m_SpectatorID = ID;
		SendGameMsg(0, Msg);
	};
	// Entry 3 leads to client 1, so the stored target must be the real id.
	Request(3);
	EXPECT_EQ(Player(0)->m_SpectatorID, 1);
	Steps(TickSpeed() * 3);
	ClearSent();
	Request(4); // client 2 is a spectator itself
	EXPECT_TRUE(HasChat(0, "Invalid spectator id used"));
	// A refused target leaves the old one in place.
	EXPECT_EQ(Player(0)->m_SpectatorID, 1);
	Steps(TickSpeed() * 3);
	Request(9); // no entry: dropped silently
	EXPECT_EQ(Player(0)->m_SpectatorID, 1);
	// This passes in the same tick as the request before it, so a request dropped for lack of an
	// entry does not start the wait. The free view is no client id and needs no entry.
	Request(SPECTATE_FREE);
	EXPECT_EQ(Player(0)->m_SpectatorID, SPECTATE_FREE);
}

// ---- info, emoticons, self-kill ---------------------------------------------------------

TEST_F(CGameContextTest, VoteOptionListGoesOutFifteenAtATime)
{
	StartGame();
	Step();
	// 31 options fill two messages of 15 and leave one for a third, so both a full and a partly
	// filled message are covered.
	for(int i = 0; i < 31; i++)
	{
		char aLine[128];
		string_format(aLine, sizeof(aLine), "add_vote \"option %d\" \"say %d\"", i, i);
		Exec(aLine);
	}
	Join(0, "a");
	const auto vLists = ReceivedMsgs<CNetMsg_Sv_VoteOptionListAdd>(0);
	ASSERT_EQ(vLists.size(), 3u);
	EXPECT_EQ(vLists[0].m_NumOptions, 15);
	EXPECT_EQ(vLists[1].m_NumOptions, 15);
	EXPECT_EQ(vLists[2].m_NumOptions, 1);
	EXPECT_STREQ(vLists[0].m_pDescription0, "option 0");
	EXPECT_STREQ(vLists[1].m_pDescription14, "option 29");
	EXPECT_STREQ(vLists[2].m_pDescription0, "option 30");
	// Unused places hold empty strings; the option count says how many are meant.
	EXPECT_STREQ(vLists[2].m_pDescription1, "");
}

TEST_F(CGameContextTest, ChangeInfoFloodPushesTheWaitForward)
{
	StartGame();
	Step();
	Join(0, "a");
	Join(1, "b");
	const int Start = Player(0)->m_LastChangeInfo;
	Steps(10);
	CNetMsg_Cl_ChangeInfo Info;
	Info.m_pName = "renamed";
	Info.m_pSkin = "default";
	SendGameMsg(0, Info);
	// A change that comes too early is refused, and it moves the stamp half a second ahead, by 25
	// ticks.
	EXPECT_EQ(Player(0)->m_LastChangeInfo, Start + TickSpeed() / 2);
	SendGameMsg(0, Info); // now in the future: no further push
	EXPECT_EQ(Player(0)->m_LastChangeInfo, Start + TickSpeed() / 2);
	// The stamp stands at Start + 25 and the clock passes it here, so the next refusal pushes it
	// on to Start + 50.
	Steps(20); // in the past again
	SendGameMsg(0, Info);
	EXPECT_EQ(Player(0)->m_LastChangeInfo, Start + TickSpeed());
	// None of the three early requests has changed the name.
	EXPECT_STREQ(m_Server.ClientName(0), "a");

	Steps(TickSpeed() * 3);
	ClearSent();
	SendGameMsg(0, Info);
	EXPECT_STREQ(m_Server.ClientName(0), "renamed");
	EXPECT_TRUE(HasChat(1, "'a' changed name to 'renamed'"));
}

TEST_F(CGameContextTest, PaintedPlayersKeepTheTileColours)
{
	StartGame();
	Step();
	Join(0, "a");
	Steps(TickSpeed() * 3);
	Player(0)->m_Painted = true;
	Player(0)->m_UseCustomColor = 1;
	// 77 plays the part of the colour that a tile has given the player.
	Player(0)->m_ColorBody = Player(0)->m_ColorFeet = 77;
	CNetMsg_Cl_ChangeInfo Info;
	Info.m_pName = "a";
	Info.m_pSkin = "other";
	Info.m_UseCustomColor = 1;
	Info.m_ColorBody = 5;
	Info.m_ColorFeet = 6;
	SendGameMsg(0, Info);
	EXPECT_STREQ(Player(0)->m_aSkinName, "other");
	// The skin follows the request, but the colour does not.
	EXPECT_EQ(Player(0)->m_ColorBody, 77);
	// Still the 0 from joining: the requested 5 is not even stored for later.
	EXPECT_EQ(Player(0)->m_ReqColorBody, 0);
}

TEST_F(CGameContextTest, EmoticonsAreRateLimitedTranslatedAndSetTheEyes)
{
	StartGame();
	Step();
	Join(0, "a");
	Join(1, "legacy", nullptr, false);
	Join(2, "ext");
	// Players get their character in the tick after joining, and the eyes can only be checked on a
	// character.
	Step(); // spawn
	ASSERT_NE(m_pGame->GetPlayerChar(0), nullptr);
	int *pMap = m_Server.ClientIdMap(1);
	for(int i = 1; i < 16; i++)
		pMap[i] = -1;
	ClearSent();

	CNetMsg_Cl_Emoticon Msg;
	Msg.m_Emoticon = 7;
	SendGameMsg(0, Msg);
	EXPECT_TRUE(ReceivedMsgs<CNetMsg_Sv_Emoticon>(1).empty()); // outside the legacy view
	const auto vExt = ReceivedMsgs<CNetMsg_Sv_Emoticon>(2);
	ASSERT_EQ(vExt.size(), 1u);
	EXPECT_EQ(vExt[0].m_ClientID, 0);
	EXPECT_EQ(vExt[0].m_Emoticon, 7);

	Snap(0);
	const CNetObj_Character *pChr = SnapItem<CNetObj_Character>(NETOBJTYPE_CHARACTER, 0);
	ASSERT_NE(pChr, nullptr);
	// The item starts behind the four core extension ints.
	const int *pInts = reinterpret_cast<const int *>(pChr);
	CNetObj_Character Probe;
	// The snapshot item lacks the leading extension integers of the struct, so its fields sit that
	// many places earlier. Probe serves only to measure the field's offset; its values are not
	// read.
	const int EmoteIndex = (int)(&Probe.m_Emote - reinterpret_cast<const int *>(&Probe)) - NETOBJ_CORE_EXTENSION_INTS;
	EXPECT_EQ(pInts[EmoteIndex], EMOTE_SURPRISE);

	ClearSent();
	// One tick short of the delay is refused and the next tick succeeds, so the refused try does
	// not prolong the wait.
	Steps(g_Config.m_SvEmoticonDelay - 1);
	SendGameMsg(0, Msg);
	EXPECT_TRUE(ReceivedMsgs<CNetMsg_Sv_Emoticon>(2).empty());
	Step();
	SendGameMsg(0, Msg);
	EXPECT_EQ(ReceivedMsgs<CNetMsg_Sv_Emoticon>(2).size(), 1u);
}

TEST_F(CGameContextTest, SelfKillRefusedWhileInteracted)
{
	StartGame();
	Step();
	Join(0, "a");
	Step();
	CCharacter *pChr = m_pGame->GetPlayerChar(0);
	ASSERT_NE(pChr, nullptr);
	// The state is set by hand, which spares the test a second player to act on this one.
	InteractionOf(pChr).m_State = INTSTATE_INTERACTED;
	SendGameMsg(0, CNetMsg_Cl_Kill());
	// Comparing the pointers shows that it is the same character and not a new one after a
	// respawn.
	EXPECT_EQ(m_pGame->GetPlayerChar(0), pChr);
	EXPECT_EQ(Player(0)->m_LastKill, 0); // the wait did not start

	InteractionOf(pChr).m_State = INTSTATE_FREE;
	// Works in the same tick as the refused attempt, because that one left the kill stamp alone.
	SendGameMsg(0, CNetMsg_Cl_Kill());
	EXPECT_EQ(m_pGame->GetPlayerChar(0), nullptr);
	EXPECT_EQ(Player(0)->m_LastKill, Tick());
	// A self-kill lets the player back after one second.
	EXPECT_EQ(Player(0)->m_RespawnTick, Tick() + TickSpeed());
}

// ---- game console commands ---------------------------------------------------------------

TEST_F(CGameContextTest, TuneCommandsAndThePureServerRule)
{
	struct CCase
	{
		const char *m_pGameType;
		bool m_Kept;
	};
	const CCase aCases[] = {{"mod", true}, {"dm", false}, {"tdm", false}, {"ctf", false}};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pGameType);
		// Each case needs a new context: tuning survives a map change, so a restart would carry
		// over the gravity of the case before. The last context is taken down by the test
		// framework.
		TearDown();
		SetUp();
		string_copy(g_Config.m_SvGametype, Case.m_pGameType, sizeof(g_Config.m_SvGametype));
		StartGame();
		Step();
		Join(0, "a");
		ClearSent();
		Exec("tune gravity 0.25");
		// The change is reported in every mode, even where it is undone right afterwards.
		EXPECT_TRUE(HasConsoleLine("[tuning]: gravity changed to 0.25"));
		// The new tuning goes out at once; on a pure server after a reset.
		EXPECT_EQ(HasConsoleLine("resetting tuning due to pure server"), !Case.m_Kept);
		Step();
		EXPECT_FLOAT_EQ((float)m_pGame->Tuning()->m_Gravity, Case.m_Kept ? 0.25f : 0.5f);
		// The world core holds tuning of its own for the physics, which must agree with that of
		// the context.
		EXPECT_FLOAT_EQ((float)m_pGame->m_World.m_Core.m_Tuning.m_Gravity, Case.m_Kept ? 0.25f : 0.5f);
	}
}

TEST_F(CGameContextTest, TuneResetDumpAndUnknownNames)
{
	StartGame();
	Step();
	Exec("tune no_such_thing 1");
	EXPECT_TRUE(HasConsoleLine("No such tuning parameter"));
	Exec("tune hook_length 400");
	Exec("tune_dump");
	EXPECT_TRUE(HasConsoleLine("[tuning]: hook_length 400.00"));
	EXPECT_TRUE(HasConsoleLine("[tuning]: ground_control_speed 10.00"));
	Exec("tune_reset");
	EXPECT_TRUE(HasConsoleLine("Tuning reset"));
	// 380 is the default, back in place of the 400 set above.
	EXPECT_FLOAT_EQ((float)m_pGame->Tuning()->m_HookLength, 380.0f);

	// Tuning outlives a map change.
	Exec("tune hook_length 300");
	RestartGame();
	EXPECT_FLOAT_EQ((float)m_pGame->Tuning()->m_HookLength, 300.0f);
}

TEST_F(CGameContextTest, SetTeamClampsItsArguments)
{
	StartGame();
	Step();
	Join(63, "last");
	Join(2, "two");
	// 99 becomes the last slot, 63, and 5 becomes team 1. The printed line shows these clamped
	// values, before the game type turns the team into 0.
	Exec("set_team 99 5");
	EXPECT_TRUE(HasConsoleLine("moved client 63 to team 1"));
	EXPECT_EQ(Player(63)->GetTeam(), 0); // no teams in this game: team 0
	// The lower ends are client 0 and team -1.
	Exec("set_team -4 -9");
	EXPECT_TRUE(HasConsoleLine("moved client 0 to team -1")); // printed for an empty slot too
	// A billion minutes is about 3 * 10^12 ticks, far beyond a 32-bit integer. A wrapped value
	// could lie in the past and let the player back at once.
	Exec("set_team 2 -1 1000000000"); // the delay saturates
	EXPECT_EQ(Player(2)->GetTeam(), TEAM_SPECTATORS);
	EXPECT_GT(Player(2)->m_TeamChangeTick, Tick());
	Exec("set_team_all -7");
	EXPECT_TRUE(HasConsoleLine("moved all clients to team -1"));
	EXPECT_EQ(Player(63)->GetTeam(), TEAM_SPECTATORS);
}

TEST_F(CGameContextTest, BroadcastSayAndMotdChain)
{
	StartGame();
	Step();
	Join(0, "a");
	ClearSent();
	// Both commands take the rest of the line as one text, so it needs no quotes.
	Exec("broadcast hello everyone");
	EXPECT_EQ(Broadcasts(0), std::vector<std::string>{"hello everyone"});
	Exec("say from the server");
	const auto vChats = Chats(0);
	ASSERT_EQ(vChats.size(), 1u);
	EXPECT_EQ(vChats[0].m_ClientID, -1);
	EXPECT_EQ(vChats[0].m_Text, "from the server");
	EXPECT_TRUE(HasConsoleLine("[chat]: *** from the server"));

	Exec("sv_motd \"new motd\"");
	const auto vMotd = ReceivedMsgs<CNetMsg_Sv_Motd>(0);
	ASSERT_EQ(vMotd.size(), 1u);
	EXPECT_STREQ(vMotd[0].m_pMessage, "new motd");
	Exec("sv_motd"); // only prints the value
	// The count is still 1, so asking for the value does not send it to the clients again.
	EXPECT_EQ(ReceivedMsgs<CNetMsg_Sv_Motd>(0).size(), 1u);
}

TEST_F(CGameContextTest, GiveAddsToALoggedInPlayersAccount)
{
	StartGame();
	Step();
	Join(0, "member");
	// The game takes over the record and frees it when the player goes, so the test must not
	// delete it.
	AttachAccount(Player(0), new CAccount("member"));
	AccountOf(Player(0))->SetScore(10.0);
	Exec("give 0 15");
	EXPECT_DOUBLE_EQ(AccountOf(Player(0))->Score(), 25.0);
	Exec("give 0 -30");
	// 25 - 30 = -5: the score is not held at zero.
	EXPECT_DOUBLE_EQ(AccountOf(Player(0))->Score(), -5.0);
	// The ranking follows each gift at once and does not wait for a tick.
	ASSERT_EQ(Ranking().Count(), 1);
	EXPECT_STREQ(Ranking().NameAt(0), "member");
	EXPECT_DOUBLE_EQ(Ranking().ScoreAt(0), -5.0);
	// The player's shown score follows at its next tick.
	Step();
	EXPECT_EQ(m_Server.m_aClients[0].m_Score, -5);
	// Leaving with accounts off drops the record without a file.
	g_Config.m_SvAccEnable = 0;
	Disconnect(0);
}

TEST_F(CGameContextTest, GiveNeedsALoggedInPlayerInGame)
{
	StartGame();
	Step();
	Join(0, "guest");
	ClearSent();
	// Four ways to miss: a guest without an account, an empty slot, and the ids just below and
	// just above the valid range. They must print nothing and leave the ranking empty.
	Exec("give 0 50");
	Exec("give 9 50");
	Exec("give -1 50");
	Exec("give 64 50");
	EXPECT_TRUE(m_Console.m_vLines.empty());
	EXPECT_EQ(Ranking().Count(), 0);
}

TEST_F(CGameContextTest, KillMessagesFollowEachReceiversView)
{
	StartGame();
	Step();
	Join(0, "victim");
	Join(1, "killer");
	Join(2, "legacy", nullptr, false);
	Join(3, "ext");
	int *pMap = m_Server.ClientIdMap(2);
	struct CCase
	{
		int m_VictimEntry; // legacy id of the victim in client 2's view, -1 none
		int m_KillerEntry;
		bool m_Sent;
		int m_Killer, m_Victim;
	};
	// The first two numbers set up the view, and the last two are the ids the legacy client should
	// read. When only the killer is missing, the message looks like a kill of oneself.
	const CCase aCases[] = {
		{4, 5, true, 5, 4},
		{4, -1, true, 4, 4}, // only the killer is outside: the victim stands in
		{-1, 5, false, 0, 0}, // the victim is outside: nothing
	};
	for(const CCase &Case : aCases)
	{
		// The map is filled anew for each case, so that entries of the previous case do not
		// linger; entry 0 is the legacy client itself.
		for(int i = 1; i < 16; i++)
			pMap[i] = -1;
		pMap[0] = 2;
		if(Case.m_VictimEntry >= 0)
			pMap[Case.m_VictimEntry] = 0;
		if(Case.m_KillerEntry >= 0)
			pMap[Case.m_KillerEntry] = 1;
		ClearSent();
		// Client 1 kills client 0 in every case; only the receiver's view differs.
		m_pGame->SendKillMessage(1, 0, WEAPON_NINJA, 0);
		const auto vLegacy = ReceivedMsgs<CNetMsg_Sv_KillMsg>(2);
		ASSERT_EQ(vLegacy.size(), Case.m_Sent ? 1u : 0u);
		if(Case.m_Sent)
		{
			EXPECT_EQ(vLegacy[0].m_Killer, Case.m_Killer);
			EXPECT_EQ(vLegacy[0].m_Victim, Case.m_Victim);
			EXPECT_EQ(vLegacy[0].m_Weapon, WEAPON_NINJA);
		}
		// The extended client reads the real ids each time, even when the legacy client gets
		// nothing.
		const auto vExt = ReceivedMsgs<CNetMsg_Sv_KillMsg>(3);
		ASSERT_EQ(vExt.size(), 1u);
		EXPECT_EQ(vExt[0].m_Killer, 1);
		EXPECT_EQ(vExt[0].m_Victim, 0);
	}
}

TEST_F(CGameContextTest, MapChangeSavesAndFreesLoggedInAccounts)
{
	const std::string Dir = ::testing::TempDir() + "qv_acc_mapchange";
	dir_create(Dir.c_str());
	// The directory is the game's from its first start on.
	string_copy(g_Config.m_SvAccDir, Dir.c_str(), sizeof(g_Config.m_SvAccDir));
	StartGame();
	Step();
	Join(0, "member");
	AttachAccount(Player(0), new CAccount("mapchanger"));
	AccountOf(Player(0))->SetScore(42.5);
	RestartGame(); // the old players go; the record must be saved and freed
	// Loads into a fresh record through a separate file object, so the score can only come from
	// the disk.
	CAccount Loaded("mapchanger");
	ASSERT_TRUE(CAccountFiles(Dir.c_str(), ms_pAccountPrefix).Load(&Loaded));
	EXPECT_DOUBLE_EQ(Loaded.Score(), 42.5);
	char aPath[512];
	string_format(aPath, sizeof(aPath), "%s/%s_mapchanger.acc", Dir.c_str(), ms_pAccountPrefix);
	// Clears away the record, so that a later run cannot succeed on the file of this one.
	file_remove(aPath);
}

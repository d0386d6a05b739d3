/*
 * Checks the vote option list and the mute table first as bare data structures, then votes and
 * mutes inside a running game. In the game tests a client message or console command starts
 * something, Tick evaluates it, and the outcome is read from recorded chats, messages, console
 * lines, kicks and bans. CVoteTest::JoinPlayers must come first there, as it starts the game,
 * fills the slots from 0 and drops the messages of joining. Tests that loop over cases tear the
 * game down and set it up again for each one, so no vote, mute or waiting time carries over.
 */
#include <game/server/mutes.h>
#include <game/server/votes.h>

#include <base/system.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Besides collecting the texts it checks the list itself: back links, last pointer and count.
// Comparisons made through it therefore also catch a broken link. It uses EXPECT because a fatal
// ASSERT cannot be used in a function that returns a value.
std::vector<std::string> Descriptions(const CVoteOptions &Options)
{
	std::vector<std::string> Out;
	const CVoteOptionServer *pPrev = nullptr;
	for(const CVoteOptionServer *p = Options.m_pFirst; p; p = p->m_pNext)
	{
		EXPECT_EQ(p->m_pPrev, pPrev);
		pPrev = p;
		Out.push_back(p->m_aDescription);
	}
	// For an empty list pPrev is still null, so m_pLast has to be null too.
	EXPECT_EQ(Options.m_pLast, pPrev);
	EXPECT_EQ((int)Out.size(), Options.m_Num);
	return Out;
}

struct CVoteOptionsFixture : public ::testing::Test
{
	CVoteOptions m_Options;
	// The fixture frees the heap behind the records, so no option pointer may be used after the
	// test. Deleting a null heap does nothing.
	~CVoteOptionsFixture() override { delete m_Options.m_pHeap; }
};

} // namespace

TEST_F(CVoteOptionsFixture, AddFindRemoveKeepOrder)
{
	m_Options.Add("Map dm1", "sv_map dm1");
	m_Options.Add("Map duel", "sv_map duel");
	m_Options.Add("Restart", "restart");
	EXPECT_EQ(Descriptions(m_Options), (std::vector<std::string>{"Map dm1", "Map duel", "Restart"}));

	// The lookup ignores case but wants the whole description, so "Map" finds nothing although two
	// options begin with it.
	ASSERT_NE(m_Options.Find("map DUEL"), nullptr);
	EXPECT_STREQ(m_Options.Find("map DUEL")->m_aCommand, "sv_map duel");
	EXPECT_EQ(m_Options.Find("Map"), nullptr);

	// Takes out the middle record, where both neighbours have to be joined; the removals further
	// down cover the first and the last.
	m_Options.Remove(m_Options.Find("Map duel"));
	EXPECT_EQ(Descriptions(m_Options), (std::vector<std::string>{"Map dm1", "Restart"}));
	EXPECT_STREQ(m_Options.Find("restart")->m_aCommand, "restart");

	m_Options.Remove(m_Options.Find("Map dm1"));
	m_Options.Remove(m_Options.Find("Restart"));
	EXPECT_TRUE(Descriptions(m_Options).empty());
	EXPECT_EQ(m_Options.m_pFirst, nullptr);

	m_Options.Add("After", "say x");
	m_Options.Clear();
	EXPECT_TRUE(Descriptions(m_Options).empty());
	// A cleared list must take new options again, with no trace of the old ones in its links or
	// count.
	m_Options.Add("Again", "say y");
	EXPECT_EQ(Descriptions(m_Options), (std::vector<std::string>{"Again"}));
}

TEST_F(CVoteOptionsFixture, FullListWithLongCommandsSpansArenaChunks)
{
	// 128 options of 511-character commands need more than one arena chunk;
	// every record must stay aligned and intact.
	std::vector<std::string> Expected;
	for(int i = 0; i < MAX_VOTE_OPTIONS; i++)
	{
		const std::string Desc = "option " + std::to_string(i);
		// Lengths run from 511 down to 505, so the records differ in size and a missing alignment
		// step would show. The letter changes with each option, so neighbours never hold the same
		// text.
		const std::string Cmd = std::string(VOTE_CMD_LENGTH - 1 - (i % 7), (char)('a' + i % 26));
		m_Options.Add(Desc.c_str(), Cmd.c_str());
		Expected.push_back(Desc);
	}
	EXPECT_EQ(Descriptions(m_Options), Expected);
	// Reads everything back only after the last Add, so a record overwritten by a later one is
	// noticed.
	for(int i = 0; i < MAX_VOTE_OPTIONS; i++)
	{
		const CVoteOptionServer *p = m_Options.Find(("option " + std::to_string(i)).c_str());
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(std::string(p->m_aCommand), std::string(VOTE_CMD_LENGTH - 1 - (i % 7), (char)('a' + i % 26)));
	}
	// The description's number equals its position, so the same index 64 is erased from the
	// expected list.
	m_Options.Remove(m_Options.Find("option 64"));
	Expected.erase(Expected.begin() + 64);
	EXPECT_EQ(Descriptions(m_Options), Expected);
}

// Mute takes the end tick and the current tick, not a duration; Remaining answers in ticks.
TEST(MuteTable, MuteUpdateExpireAndRemaining)
{
	CMuteTable Mutes;
	const int Now = 1000;
	EXPECT_EQ(Mutes.Remaining("1.2.3.4", Now), 0);
	EXPECT_EQ(Mutes.Mute("1.2.3.4", Now + 500, Now), CMuteTable::MUTE_ADDED);
	// Ends at 1500 and is asked at 1100, which leaves 400.
	EXPECT_EQ(Mutes.Remaining("1.2.3.4", Now + 100), 400);
	EXPECT_EQ(Mutes.Remaining("1.2.3.5", Now + 100), 0);

	// Muting again replaces the end tick, shorter as well as longer.
	EXPECT_EQ(Mutes.Mute("1.2.3.4", Now + 50, Now), CMuteTable::MUTE_UPDATED);
	EXPECT_EQ(Mutes.Remaining("1.2.3.4", Now), 50);
	EXPECT_TRUE(Mutes.InUse(0));

	// Once over, the next look frees the entry.
	EXPECT_EQ(Mutes.Remaining("1.2.3.4", Now + 50), 0);
	EXPECT_FALSE(Mutes.InUse(0));
}

TEST(MuteTable, ZeroSecondsAllowsChatAtOnce)
{
	CMuteTable Mutes;
	// An end equal to the current tick is still accepted and takes a slot until somebody asks for
	// it.
	EXPECT_EQ(Mutes.Mute("10.0.0.1", 200, 200), CMuteTable::MUTE_ADDED);
	EXPECT_EQ(Mutes.Remaining("10.0.0.1", 200), 0);
	EXPECT_FALSE(Mutes.InUse(0));
}

TEST(MuteTable, FullTableRefusesAndExpiredEntriesMakeRoom)
{
	CMuteTable Mutes;
	// Entry i ends at tick 100 + i, so the entries run out one after the other.
	for(int i = 0; i < CMuteTable::MAX_MUTES; i++)
		ASSERT_EQ(Mutes.Mute(("10.0.0." + std::to_string(i)).c_str(), 100 + i, 0), CMuteTable::MUTE_ADDED);
	// At tick 0 nothing has run out, so no slot can be won back.
	EXPECT_EQ(Mutes.Mute("10.0.1.1", 500, 0), CMuteTable::MUTE_FULL);
	EXPECT_EQ(Mutes.Remaining("10.0.1.1", 0), 0);
	// An already muted address still gets its new time.
	EXPECT_EQ(Mutes.Mute("10.0.0.7", 900, 0), CMuteTable::MUTE_UPDATED);
	// At tick 101 the first two have run out and are freed by the next mute.
	EXPECT_EQ(Mutes.Mute("10.0.1.1", 500, 101), CMuteTable::MUTE_ADDED);
	// The new mute takes the first free slot, and slot 1, which ended at 101, stays empty.
	EXPECT_STREQ(Mutes.Entry(0).m_aAddr, "10.0.1.1");
	EXPECT_FALSE(Mutes.InUse(1));
}

TEST(MuteTable, LongAddressTextsAreCutAndStillMatch)
{
	CMuteTable Mutes;
	const char *pLong = "2001:db8:85a3::8a2e:370:7334-and-much-more";
	EXPECT_EQ(Mutes.Mute(pLong, 100, 0), CMuteTable::MUTE_ADDED);
	EXPECT_EQ(string_length(Mutes.Entry(0).m_aAddr), CMuteTable::ADDR_SIZE - 1);
	// The full text has to match the shortened one in the table. Comparing without the same cut
	// would add a second entry in slot 1.
	EXPECT_EQ(Mutes.Mute(pLong, 200, 0), CMuteTable::MUTE_UPDATED);
	EXPECT_FALSE(Mutes.InUse(1));
}

TEST(MuteTable, Unmute)
{
	CMuteTable Mutes;
	Mutes.Mute("1.1.1.1", 100, 0);
	// Below the table, an unused slot, one past the end and far beyond it.
	const int aBad[] = {-1, 1, CMuteTable::MAX_MUTES, 1000};
	for(int Index : aBad)
		EXPECT_FALSE(Mutes.Unmute(Index)) << Index;
	EXPECT_TRUE(Mutes.Unmute(0));
	EXPECT_FALSE(Mutes.InUse(0));
	// A slot that was just freed is refused like one that was never used.
	EXPECT_FALSE(Mutes.Unmute(0));
}

// ---- votes in a running game ------------------------------------------------------------

#include "gamecontext_fixture.h"

namespace {

class CVoteTest : public CGameContextTest
{
public:
	// Players 0..Num-1, each at its own address unless given. Extended
	// clients name players by their real ids in votes.
	void JoinPlayers(int Num, const std::vector<std::string> &vAddrs = {}, bool Extended = true)
	{
		StartGame();
		Tick();
		// Six names, so Num may be at most 6.
		const char *apNames[] = {"a", "b", "c", "d", "e", "f"};
		// Players beyond the end of vAddrs get a null address, which leaves the choice to Join.
		for(int i = 0; i < Num; i++)
			Join(i, apNames[i], i < (int)vAddrs.size() ? vAddrs[i].c_str() : nullptr, Extended);
		Tick();
		// Drops the messages of joining, so that tests can count what their own actions send.
		ClearSent();
	}
	bool Running() const { return m_pGame->VoteRunning(); }
};

} // namespace

TEST_F(CVoteTest, KickVoteWithFourVotersFailsOnTwoNo)
{
	// Without a ban time a passed kick vote kicks; with one it runs a ban on the address instead.
	g_Config.m_SvVoteKickBantime = 0;
	JoinPlayers(4);
	CallVote(0, "kick", "3");
	EXPECT_TRUE(HasChat(1, "'a' called for vote to kick 'd' (No reason given)"));
	const auto vSet = ReceivedMsgs<CNetMsg_Sv_VoteSet>(2);
	ASSERT_EQ(vSet.size(), 1u);
	EXPECT_EQ(vSet[0].m_Timeout, 25);
	EXPECT_STREQ(vSet[0].m_pDescription, "Kick 'd'");
	EXPECT_STREQ(vSet[0].m_pReason, "No reason given");

	Tick();
	auto vStatus = ReceivedMsgs<CNetMsg_Sv_VoteStatus>(1);
	ASSERT_FALSE(vStatus.empty());
	EXPECT_EQ(vStatus.back().m_Total, 4);
	EXPECT_EQ(vStatus.back().m_Yes, 1);
	// More than half of the voters are needed: 4 / 2 + 1 is 3. Calling the vote already counted as
	// the caller's yes.
	EXPECT_EQ(vStatus.back().m_Pass, 3);

	Vote(1, -1);
	Tick();
	EXPECT_TRUE(Running());
	// With one no, three yes were still possible. The second no leaves at most two, so the vote
	// fails without waiting for its time to run out.
	Vote(2, -1);
	Tick();
	EXPECT_FALSE(Running());
	EXPECT_TRUE(HasChat(0, "Vote failed"));
	EXPECT_TRUE(m_Server.m_vKicks.empty());

	// A failed vote makes its caller wait the full minute.
	Tick(TickSpeed() * 10);
	ClearSent();
	CallVote(0, "kick", "3");
	// Ten of the sixty seconds have passed.
	EXPECT_TRUE(HasChat(0, "You must wait 50 seconds before making another vote"));
}

TEST_F(CVoteTest, KickVoteWithThreeVotersPassesOnTwoYes)
{
	g_Config.m_SvVoteKickBantime = 0;
	JoinPlayers(3);
	CallVote(0, "kick", "2", "griefing");
	EXPECT_TRUE(HasChat(1, "'a' called for vote to kick 'c' (griefing)"));
	Tick();
	EXPECT_TRUE(Running());
	// Three voters need 3 / 2 + 1 = 2 yes, and the caller has given the first.
	Vote(1, 1);
	Vote(1, -1); // votes cannot be changed
	Tick();
	EXPECT_FALSE(Running());
	EXPECT_TRUE(HasChat(0, "Vote passed"));
	ASSERT_EQ(m_Server.m_vKicks.size(), 1u);
	EXPECT_EQ(m_Server.m_vKicks[0], std::make_pair(2, std::string("Kicked by vote")));
	EXPECT_EQ(Player(2), nullptr);

	// A passed vote lets its caller call the next one at once.
	EXPECT_EQ(Player(0)->m_LastVoteCall, 0);
	// Calls within three seconds of the last try are dropped without an answer, so this wait keeps
	// that limit out of the check.
	Tick(TickSpeed() * 3);
	ClearSent();
	CallVote(0, "kick", "1");
	EXPECT_TRUE(Running());
}

TEST_F(CVoteTest, BanVoteCommandUsesTheAddress)
{
	g_Config.m_SvVoteKickBantime = 5;
	JoinPlayers(3, {"1.1.1.1", "2.2.2.2", "3.3.3.3"});
	CallVote(0, "kick", "2");
	// The command is already put together when the vote is called, so the address is in it before
	// anybody has voted.
	EXPECT_TRUE(HasConsoleLine("ban 3.3.3.3 5 Banned by vote"));
	Vote(1, 1);
	Tick();
	ASSERT_EQ(m_vBans.size(), 1u);
	EXPECT_EQ(m_vBans[0], "3.3.3.3|5|Banned by vote");
}

TEST_F(CVoteTest, OneVoterPerAddressWithTheEarliestVote)
{
	struct CCase
	{
		const char *m_pName;
		bool m_SpectatorVotesFirst;
		bool m_Passes;
	};
	// Caller c (own address), a and b behind one address (b a spectator), d alone.
	const CCase aCases[] = {
		{"the player's yes counts", false, true},
		{"the spectator's earlier no counts", true, false},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		// SetUp has already run once for this test, so the running game is ended before a new one
		// is made.
		TearDown();
		SetUp();
		g_Config.m_SvSpamprotection = 0;
		JoinPlayers(4, {"9.9.9.9", "9.9.9.9", "3.3.3.3", "4.4.4.4"});
		Exec("set_team 1 -1");
		Exec("add_vote test \"say voted\"");
		CallVote(2, "option", "test");
		Tick();
		auto vStatus = ReceivedMsgs<CNetMsg_Sv_VoteStatus>(0);
		ASSERT_FALSE(vStatus.empty());
		// Four clients but three addresses, so two yes are needed.
		EXPECT_EQ(vStatus.back().m_Total, 3);
		if(Case.m_SpectatorVotesFirst)
			Vote(1, -1);
		// In the first case this joins the caller's yes and passes the vote. In the second, the
		// address has already said no through client 1, so the count stays at one yes and the vote
		// waits for client 3.
		Vote(0, 1);
		Tick();
		EXPECT_EQ(Running(), !Case.m_Passes);
		EXPECT_EQ(HasChat(3, "voted"), Case.m_Passes);
	}
}

TEST_F(CVoteTest, SpectateVoteMovesAndDelaysTheRejoin)
{
	g_Config.m_SvVoteSpectateRejoindelay = 3;
	JoinPlayers(3);
	CallVote(0, "spectate", "1", "afk");
	EXPECT_TRUE(HasChat(2, "'a' called for vote to move 'b' to spectators (afk)"));
	EXPECT_STREQ(ReceivedMsgs<CNetMsg_Sv_VoteSet>(2)[0].m_pDescription, "move 'b' to spectators");
	Vote(2, 1);
	Tick();
	EXPECT_TRUE(HasChat(0, "Vote passed"));
	EXPECT_EQ(Player(1)->GetTeam(), TEAM_SPECTATORS);

	Tick(TickSpeed() * 5);
	ClearSent();
	SetTeam(1, 0);
	const auto vBroadcasts = Broadcasts(1);
	ASSERT_EQ(vBroadcasts.size(), 1u);
	// The delay is 3 minutes, or 180 seconds, of which 5 have passed: 175 seconds are 02:55.
	EXPECT_EQ(vBroadcasts[0], "Time to wait before changing team: 02:55");
	EXPECT_EQ(Player(1)->GetTeam(), TEAM_SPECTATORS);
}

TEST_F(CVoteTest, LeavingTargetAbortsKickAndSpectateVotesButNotBans)
{
	struct CCase
	{
		const char *m_pType;
		int m_BanTime;
		int m_Leaver;
		bool m_Aborts;
	};
	const CCase aCases[] = {
		{"kick", 0, 2, true},
		{"spectate", 0, 2, true},
		{"kick", 5, 2, false}, // the ban names the address
		{"kick", 0, 0, false}, // the caller leaving keeps the vote
		{"kick", 0, 1, false}, // somebody else
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(std::string(Case.m_pType) + " leaver " + std::to_string(Case.m_Leaver));
		TearDown();
		SetUp();
		g_Config.m_SvVoteKickBantime = Case.m_BanTime;
		// Five players keep the leaver from deciding the vote by the count alone. Four stay, three
		// yes are needed, and there is at most one yes and no no.
		JoinPlayers(5);
		CallVote(0, Case.m_pType, "2");
		ASSERT_TRUE(Running());
		// The target leaves before the vote is next evaluated, so the tick below is where an abort
		// becomes visible.
		Leave(Case.m_Leaver);
		Tick();
		EXPECT_EQ(HasChat(3, "Vote aborted"), Case.m_Aborts);
		EXPECT_EQ(Running(), !Case.m_Aborts);
	}
}

TEST_F(CVoteTest, VotesEndAfterTwentyFiveSecondsOnTheEngineClock)
{
	// With four voters the caller's yes decides nothing, so only the clock can end this vote.
	JoinPlayers(4);
	Exec("add_vote x \"say x\"");
	CallVote(0, "option", "x");
	// Moves the engine clock without running game ticks. The first look is at 24 of the 25
	// seconds, the second at 26.
	AdvanceClock(24);
	Tick();
	EXPECT_TRUE(Running());
	AdvanceClock(2);
	Tick();
	EXPECT_FALSE(Running());
	EXPECT_TRUE(HasChat(1, "Vote failed"));
}

TEST_F(CVoteTest, CallVoteRefusals)
{
	struct CCase
	{
		const char *m_pName;
		const char *m_pType;
		const char *m_pValue;
		int m_Caller;
		const char *m_pAnswer; // null: refused without a word
	};
	// Ids are as the caller sees them. Client 2 is made an admin and client 3 a spectator below,
	// which is what the rows using them depend on.
	const CCase aCases[] = {
		{"spectator", "kick", "1", 3, "Spectators aren't allowed to start a vote."},
		{"unknown option", "option", "nope", 0, "'nope' isn't an option on this server"},
		{"kick off", "kick", "1", 0, "Server does not allow voting to kick players"},
		{"kick min", "kick", "1", 0, "Kick voting requires 5 players on the server"},
		{"kick id out of range", "kick", "40", 0, nullptr}, // legacy ids stop at 15
		{"kick nobody", "kick", "9", 0, "Invalid client id to kick"},
		{"kick self", "kick", "0", 0, "You can't kick yourself"},
		{"kick admin", "kick", "2", 0, "You can't kick admins"},
		{"spectate off", "spectate", "1", 0, "Server does not allow voting to move players to spectators"},
		{"spectate a spectator", "spectate", "3", 0, "Invalid client id to move"},
		{"spectate self", "spectate", "0", 0, "You can't move yourself"},
		{"unknown type", "restart", "", 0, nullptr},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		TearDown();
		SetUp();
		const std::string Name = Case.m_pName;
		// The case names also choose the settings, so renaming a row means changing these
		// comparisons with it.
		g_Config.m_SvVoteKick = Name != "kick off";
		g_Config.m_SvVoteKickMin = Name == "kick min" ? 5 : 0;
		g_Config.m_SvVoteSpectate = Name != "spectate off";
		// Joined as legacy clients, because the rows test ids that pass through the map of
		// sixteen.
		JoinPlayers(4, {}, false);
		Exec("set_team 3 -1");
		// Legacy client 0 sees ids 0..3 as themselves and 9 as an empty slot.
		int *pMap = m_Server.ClientIdMap(0);
		// Id 9 is mapped although nobody sits there, so it gets through the translation and is
		// refused for lack of a player. Id 40 does not even get that far.
		for(int i = 0; i < 16; i++)
			pMap[i] = i < 4 || i == 9 ? i : -1;
		m_Server.m_aClients[2].m_AuthLevel = 2;
		ClearSent();
		CallVote(Case.m_Caller, Case.m_pType, Case.m_pValue);
		EXPECT_FALSE(Running());
		const auto vChats = Chats(Case.m_Caller);
		if(Case.m_pAnswer)
		{
			// Exactly one line, so a refusal cannot be followed by a second message.
			ASSERT_EQ(vChats.size(), 1u);
			EXPECT_EQ(vChats[0].m_Text, Case.m_pAnswer);
		}
		else
		{
			EXPECT_TRUE(vChats.empty());
		}
		if(Name == "kick admin")
		{
			// A refused attempt is still reported to the admin it was aimed at.
			EXPECT_TRUE(HasChat(2, "'a' called for vote to kick you"));
		}
	}
}

TEST_F(CVoteTest, OneVoteAtATimeAndAttemptsAreRateLimited)
{
	JoinPlayers(3);
	Exec("add_vote x \"say x\"");
	CallVote(0, "option", "x");
	ASSERT_TRUE(Running());
	// Refused, but it still counts as client 1's last try and starts the three seconds.
	CallVote(1, "option", "x");
	EXPECT_TRUE(HasChat(1, "Wait for current vote to end before calling a new one."));
	ClearSent();
	// One tick short of the limit.
	Tick(TickSpeed() * 3 - 1);
	CallVote(1, "option", "x"); // within 3 seconds of the last try: silent
	EXPECT_TRUE(Chats(1).empty());
}

TEST_F(CVoteTest, VoteOptionConsoleCommands)
{
	JoinPlayers(1);
	// 63 characters are the longest description accepted, and 64 are one too many.
	const std::string Desc63(63, 'd');
	const std::string Desc64(64, 'e');
	struct CCase
	{
		std::string m_Line;
		const char *m_pPrint;
	};
	// The rows build on each other: the second clashes with the option the first added, and the
	// last removes it under another spelling. Leading spaces are stripped, which leaves the blank
	// description empty. Long texts are compared only up to the opening quote.
	const CCase aCases[] = {
		{"add_vote \"  spaced\" \"say s\"", "added option 'spaced' 'say s'"},
		{"add_vote SPACED \"say t\"", "option 'SPACED' already exists"},
		{"add_vote " + Desc63 + " \"say 63\"", "added option '"},
		{"add_vote " + Desc64 + " \"say 64\"", "skipped invalid option '"},
		{"add_vote \" \" \"say x\"", "skipped invalid option ''"},
		{"add_vote bad \"nosuchcommand 1\"", "skipped invalid command 'nosuchcommand 1'"},
		{"add_vote bad \"say " + std::string(520, 'x') + "\"", "skipped invalid command '"},
		{"remove_vote nothere", "option 'nothere' does not exist"},
		{"remove_vote Spaced", "removed option 'spaced' 'say s'"},
	};
	for(const CCase &Case : aCases)
	{
		m_vConsoleLines.clear();
		Exec(Case.m_Line.c_str());
		EXPECT_TRUE(HasConsoleLine(Case.m_pPrint)) << Case.m_Line;
	}
	// Two options were added and one removed, so the one with 63 characters is left. The refused
	// rows sent nothing to the client, as the message counts below show.
	EXPECT_EQ(m_pGame->m_VoteOptions.m_Num, 1);
	EXPECT_STREQ(m_pGame->m_VoteOptions.m_pFirst->m_aDescription, Desc63.c_str());
	EXPECT_EQ(ReceivedMsgs<CNetMsg_Sv_VoteOptionAdd>(0).size(), 2u);
	EXPECT_EQ(ReceivedMsgs<CNetMsg_Sv_VoteOptionRemove>(0).size(), 1u);

	// Starts at 1 because one option is already in the list.
	for(int i = 1; i < MAX_VOTE_OPTIONS; i++)
		Exec(("add_vote o" + std::to_string(i) + " \"say x\"").c_str());
	EXPECT_EQ(m_pGame->m_VoteOptions.m_Num, MAX_VOTE_OPTIONS);
	Exec("add_vote onemore \"say x\"");
	EXPECT_TRUE(HasConsoleLine("maximum number of vote options reached"));

	ClearSent();
	Exec("clear_votes");
	EXPECT_TRUE(HasConsoleLine("cleared votes"));
	EXPECT_EQ(m_pGame->m_VoteOptions.m_Num, 0);
	// Clearing sends a single message, not one removal for each option.
	EXPECT_EQ(ReceivedMsgs<CNetMsg_Sv_VoteClearOptions>(0).size(), 1u);

	// The options survive a map change.
	Exec("add_vote kept \"say kept\"");
	RestartGame();
	ASSERT_NE(m_pGame->m_VoteOptions.Find("kept"), nullptr);
}

TEST_F(CVoteTest, ForceVoteAndForcedResults)
{
	g_Config.m_SvVoteKickBantime = 0;
	JoinPlayers(4);
	Exec("add_vote greet \"say hello all\"");
	// The option is found regardless of case, while the announcement repeats the name as it was
	// typed.
	Exec("force_vote option GREET");
	EXPECT_TRUE(HasChat(1, "admin forced server option 'GREET' (No reason given)"));
	EXPECT_TRUE(HasChat(1, "hello all"));
	Exec("force_vote option nope");
	EXPECT_TRUE(HasConsoleLine("'nope' isn't an option on this server"));

	// Without quotes the rest of the line becomes the reason.
	Exec("force_vote spectate 1 being away");
	EXPECT_TRUE(HasChat(0, "admin moved 'b' to spectator (being away)"));
	EXPECT_EQ(Player(1)->GetTeam(), TEAM_SPECTATORS);
	// The player is already a spectator, so there is nobody to move.
	Exec("force_vote spectate 1");
	EXPECT_TRUE(HasConsoleLine("Invalid client id to move"));

	// The reason stays one argument even with separators in it.
	Exec("force_vote kick 3 \"rude; say injected\"");
	ASSERT_EQ(m_Server.m_vKicks.size(), 1u);
	EXPECT_EQ(m_Server.m_vKicks[0], std::make_pair(3, std::string("rude; say injected")));
	// Had the text been split at the semicolon, the second half would have run as a say command
	// and reached the chat.
	EXPECT_FALSE(HasChat(0, "injected"));
	Exec("force_vote kick 3");
	EXPECT_TRUE(HasConsoleLine("Invalid client id to kick"));

	// Forcing a running vote's result.
	CallVote(0, "option", "greet");
	ASSERT_TRUE(Running());
	ClearSent();
	Exec("vote no");
	EXPECT_TRUE(HasChat(2, "admin forced vote no"));
	EXPECT_TRUE(HasConsoleLine("forcing vote no"));
	// The command only announces and records the result; the vote is closed in the tick.
	Tick();
	EXPECT_FALSE(Running());
	EXPECT_TRUE(HasChat(2, "Vote failed"));
}

TEST_F(CVoteTest, MuteConsoleCommands)
{
	JoinPlayers(2, {"5.5.5.5", "6.6.6.6"});
	Exec("mute");
	EXPECT_TRUE(HasConsoleLine("Use either 'muteid <client_id> <seconds>' or 'muteip <ip> <seconds>'"));

	Exec("muteid 1 0"); // clamped to one second
	EXPECT_TRUE(HasChat(0, "'b' has been muted for 1 seconds."));
	// Neither this id nor -1 may take a slot, or the indexes in the listing below would shift.
	Exec("muteid 7 100"); // no such player: nothing
	Exec("muteid -1 100");
	Exec("muteip 5.5.5.5 99999999"); // clamped to a year
	EXPECT_TRUE(HasChat(0, "'5.5.5.5' has been muted for 31536000 seconds."));

	m_vConsoleLines.clear();
	Exec("mutes");
	EXPECT_TRUE(HasConsoleLine("Active mutes:"));
	// Entries are listed by slot, in the order in which the mutes were made.
	EXPECT_TRUE(HasConsoleLine("0: \"6.6.6.6\", 1 seconds left"));
	EXPECT_TRUE(HasConsoleLine("1: \"5.5.5.5\", 31536000 seconds left"));
	Tick(TickSpeed());
	m_vConsoleLines.clear();
	Exec("mutes");
	// The listing shows an expired mute but does not free it, so index 1 still names the other
	// address.
	EXPECT_TRUE(HasConsoleLine("0: \"6.6.6.6\", expired (pending)"));

	ClearSent();
	Tick(TickSpeed());
	Say(0, "muted?");
	// Two seconds have passed since the mute: 31536000 - 2.
	EXPECT_TRUE(HasChat(0, "You are not permitted to talk for the next 31535998 seconds."));
	Exec("unmute 1");
	EXPECT_TRUE(HasConsoleLine("Unmuted 5.5.5.5"));
	Tick(TickSpeed());
	Say(0, "free");
	EXPECT_TRUE(HasChat(1, "free"));
	m_vConsoleLines.clear();
	// Slot 1 has just been freed and 40 holds no mute, so neither call prints anything.
	Exec("unmute 1");
	Exec("unmute 40");
	EXPECT_FALSE(HasConsoleLine("Unmuted"));
}

TEST_F(CVoteTest, FullMuteTableRefusesOnTheConsole)
{
	JoinPlayers(2);
	// No tick runs while the table fills, so none of the 100-second mutes can end and make room.
	for(int i = 0; i < CMuteTable::MAX_MUTES; i++)
		Exec(("muteip 7.7.7." + std::to_string(i) + " 100").c_str());
	ClearSent();
	Exec("muteid 1 100");
	EXPECT_TRUE(HasConsoleLine("mute array is full"));
	// A refused mute must not be announced to the players.
	EXPECT_FALSE(HasChat(0, "'b' has been muted for 100 seconds."));
}

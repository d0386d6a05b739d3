// The chat commands' answers and what they do to accounts, names and teams,
// on a running game.
#include "block_fixture.h"

#include <game/server/blockmode/chat_commands.h>
#include <game/server/blockmode/ranking.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {
enum
{
	ASKER = 0,
	OTHER = 1,
};

// The list holds the dot but neither '/' nor '*', so "../x" is refused for its slash and "b*b" for
// its star. The refusal quotes the list as it stands, order included.
const char *const s_pAllowedChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=+!@()[]{}|.";
const char *const s_pCreated = "Account successfully created, logged in. Do not forget your password, there is no way to get it back if lost.";
// A wrong password, an unknown name, a name with illegal characters and a cut account file are all
// answered with this one line, so the tests tell these cases apart by other means, such as the
// file on disk.
const char *const s_pLoginFailed = "Failed to login, wrong accdata version, unknown account or password.";
const char *const s_pEmoteUsage = "usage: /emote {happy/angry/pain/blink/surprise} <seconds>";

using CLines = std::vector<std::string>;

// Three accounts exist before the game starts: alice (password "secret",
// score 25, last seen from 1.2.3.4 at 1000), carol (30) and dave (5).
bool StartWithAccounts(CBlockFixture &Game, const std::function<void()> &Configure = {})
{
	// Made starts as true and is set inside the callback, so it says nothing if the start fails
	// before calling it. That is why the result needs Started as well.
	bool Made = true;
	const bool Started = Game.Start(CBlockFixture::ms_pRoom, [&]() {
		Made = Game.MakeAccount("alice", "secret", 25) && Game.MakeAccount("carol", "pw", 30) && Game.MakeAccount("dave", "pw", 5);
		// Runs after the accounts are written but still inside the start callback, so a test can
		// change settings or add accounts that the starting game will see. Its own failures are
		// not reported through the return value.
		if(Configure)
			Configure();
	});
	return Started && Made;
}

// The state the asker is brought into before the tested command runs. LOGGED_IN means logged in as
// alice, which the expected rank and the old password "secret" in the table rely on.
enum
{
	GUEST = 0,
	LOGGED_IN = 1,
};

// One row is one command on a fresh game. The two settings apply while the tested command runs,
// not during the login before it, so a logged in player with accounts switched off is a possible
// row. An empty answer means that nothing at all may be said.
struct CAnswerCase
{
	int m_State;
	bool m_AccEnable;
	bool m_AllowBail;
	const char *m_pInput;
	// The return value of RunChatCommand: whether some command claimed the text. A refused command
	// is still taken, so true does not mean that it succeeded.
	bool m_Taken;
	CLines m_vAnswer; // to the asker
	bool m_ToAll = false; // the answer goes to everybody
};

// The expected ranks follow from the starting scores: carol 30, alice 25, dave 5 puts alice second
// of three. The command words are matched loosely at their end, as "/register" and "/ranking
// please" show, but a shortened "/logi" is nobody's. "/regbob pw" is taken as /reg with a single
// argument and gets the usage line.
const CAnswerCase s_aAnswerCases[] = {
	// registration
	{GUEST, true, false, "/reg", true, {"To create a new account, say: /reg NAME PASSWORD"}},
	{GUEST, true, false, "/reg bob", true, {"To create a new account, say: /reg NAME PASSWORD"}},
	{GUEST, true, false, "/regbob pw", true, {"To create a new account, say: /reg NAME PASSWORD"}},
	{GUEST, true, false, "/reg bob two words", true, {"The password must not contain any spaces."}},
	{GUEST, true, false, "/reg b*b pw", true, {std::string("Illegal account name. Allowed characters are: ") + s_pAllowedChars}},
	{GUEST, true, false, "/reg ../x pw", true, {std::string("Illegal account name. Allowed characters are: ") + s_pAllowedChars}},
	{GUEST, true, false, "/reg alice pw", true, {"An account with this name does already exist. Choose a different name."}},
	{GUEST, true, false, "/register bob pw", true, {s_pCreated}},
	{GUEST, false, false, "/reg bob pw", true, {"Account system is disabled."}},
	{LOGGED_IN, true, false, "/reg bob pw", true, {"You cannot create a new account while being logged in."}},
	// login
	{GUEST, true, false, "/login", true, {"To login into an existing account, say: /login NAME PASSWORD"}},
	{GUEST, true, false, "/login alice wrong", true, {s_pLoginFailed}},
	{GUEST, true, false, "/login nobody pw", true, {s_pLoginFailed}},
	{GUEST, true, false, "/login al*ce secret", true, {s_pLoginFailed}},
	{GUEST, true, false, "/login alice secret extra", true, {s_pLoginFailed}}, // the whole rest is the password
	{GUEST, true, false, "/login alice secret", true, {"Login successful. Last login from 1.2.3.4 at [1000]."}},
	{GUEST, true, false, "/login alice   secret  ", true, {"Login successful. Last login from 1.2.3.4 at [1000]."}},
	{GUEST, false, false, "/login alice secret", true, {"Account system is disabled."}},
	{LOGGED_IN, true, false, "/login dave pw", true, {"You are already logged in."}},
	// password
	{GUEST, true, false, "/pass a b", true, {"Cannot change password from outside, use /login first."}},
	{GUEST, false, false, "/pass a b", true, {"Account system is disabled."}},
	{LOGGED_IN, true, false, "/pass", true, {"To change your password, say: /pass OLD_PASS NEW_PASS"}},
	{LOGGED_IN, true, false, "/pass secret new pw", true, {"The password must not contain any spaces."}},
	{LOGGED_IN, true, false, "/pass wrong newpw", true, {"Failed to change password, incorrect old password given."}},
	{LOGGED_IN, true, false, "/password secret newpw", true, {"Password changed."}},
	{LOGGED_IN, false, false, "/pass secret newpw", true, {"Account system is disabled."}},
	// save: the whole text only
	{GUEST, true, false, "/save", true, {"Cannot save while not logged in. use /login"}},
	{GUEST, true, false, "/save now", false, {}},
	{LOGGED_IN, true, false, "/save", true, {"Saved."}},
	{LOGGED_IN, true, false, "/save now", false, {}},
	{LOGGED_IN, false, false, "/save", true, {"Account system is disabled."}},
	// bail: the whole text only, regardless of sv_acc_enable
	{GUEST, true, false, "/bail", true, {"Cannot bail, disallowed."}},
	{GUEST, true, true, "/bail", true, {"Cannot bail out while not logged in."}},
	{LOGGED_IN, true, false, "/bail", true, {"Cannot bail, disallowed."}},
	{LOGGED_IN, true, true, "/bail", true, {"Logged out without saving."}},
	{LOGGED_IN, false, true, "/bail", true, {"Logged out without saving."}},
	{LOGGED_IN, true, true, "/bail out", false, {}},
	// ranking
	{GUEST, true, false, "/rank", true, {"you must /register or /login to use this feature"}},
	{LOGGED_IN, true, false, "/rank", true, {"\"alice\" has 25.0 score and is #2 out of 3 accounts"}, true},
	{LOGGED_IN, true, false, "/ranking please", true, {"\"alice\" has 25.0 score and is #2 out of 3 accounts"}, true},
	{GUEST, true, false, "/top", true, {"Top 5 players:", "1) \"carol\" with 30.0 score", "2) \"alice\" with 25.0 score", "3) \"dave\" with 5.0 score"}},
	{GUEST, false, false, "/top", true, {"Top 5 players:", "1) \"carol\" with 30.0 score", "2) \"alice\" with 25.0 score", "3) \"dave\" with 5.0 score"}},
	// emote
	{GUEST, true, false, "/emote", true, {s_pEmoteUsage}},
	{GUEST, true, false, "/emote happy", true, {s_pEmoteUsage}},
	{GUEST, true, false, "/emote happy x", true, {s_pEmoteUsage}},
	{GUEST, true, false, "/emote sad 5", true, {s_pEmoteUsage}},
	{GUEST, true, false, "/emote Happy 5", true, {s_pEmoteUsage}},
	{GUEST, true, false, "/emote happy 5", true, {}},
	// nobody's
	{GUEST, true, false, "/hello", false, {}},
	{GUEST, true, false, "/", false, {}},
	{GUEST, true, false, "/logi alice secret", false, {}},
};

// Each row gets its own game, because rows register accounts, change passwords and log in, and any
// of that would change the answers of the rows after it.
TEST(ChatCommands, EveryAnswer)
{
	for(const CAnswerCase &Case : s_aAnswerCases)
	{
		SCOPED_TRACE(testing::Message() << "'" << Case.m_pInput << "' " << (Case.m_State == LOGGED_IN ? "logged in" : "guest")
						<< (Case.m_AccEnable ? "" : ", accounts off") << (Case.m_AllowBail ? ", bail allowed" : ""));
		CBlockFixture Game;
		ASSERT_TRUE(StartWithAccounts(Game));
		ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
		Game.Join(OTHER, "other");
		if(Case.m_State == LOGGED_IN)
		{
			// The login has to come before the settings of the row are applied: with accounts
			// switched off it would be refused and the logged in rows could not be set up.
			ASSERT_TRUE(RunChatCommand(Game.Player(ASKER), "/login alice secret"));
			// RunChatCommand returns true for a failed login too, so the account itself has to be
			// checked.
			ASSERT_NE(AccountOf(Game.Player(ASKER)), nullptr);
		}
		g_Config.m_SvAccEnable = Case.m_AccEnable;
		g_Config.m_SvAccAllowBail = Case.m_AllowBail;
		// Drops what joining and the login above have said, so that the comparisons below see the
		// answer to the tested command alone.
		Game.m_Server.ClearMessages();

		EXPECT_EQ(RunChatCommand(Game.Player(ASKER), Case.m_pInput), Case.m_Taken);
		EXPECT_EQ(Game.m_Server.ChatTo(ASKER), Case.m_vAnswer);
		// Other players hear nothing unless the row says so; /rank is the command in the table
		// that answers to everybody.
		EXPECT_EQ(Game.m_Server.ChatTo(OTHER), Case.m_ToAll ? Case.m_vAnswer : CLines());
		EXPECT_TRUE(CLogCapture::Channel("acc").empty());
	}
}

// A chat line from the client: leading blanks and control characters do not
// keep it from being a command, and no command line is ever chatted.
TEST(ChatCommands, ChatLinesReachTheHandlers)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game));
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	Game.Join(OTHER, "other");
	Game.m_Server.ClearMessages();
	Game.Say(ASKER, " \t  /top");
	// The heading and one line for each of the three accounts.
	EXPECT_EQ(Game.m_Server.ChatTo(ASKER).size(), 4u);
	// No command takes this text, yet it must not turn up in the chat of the other player, which
	// the last check of this test covers.
	Game.Say(ASKER, "/save now");
	// The tab and the line feed inside the line have to act as separators here, or the name and
	// password would not be found and the login would fail.
	Game.Say(ASKER, "/login\talice\nsecret");
	EXPECT_NE(AccountOf(Game.Player(ASKER)), nullptr);
	EXPECT_EQ(Game.m_Server.ChatTo(OTHER), CLines());
}

TEST(ChatCommands, RegistrationLogsInAndRanksButTheFileKeepsZeroUntilSaved)
{
	// The setting matters at the disconnect at the end: with 0 the score earned since the
	// registration is lost, with 1 it is written. Everything before that must be the same for
	// both.
	for(int AutoSave : {0, 1})
	{
		SCOPED_TRACE(AutoSave);
		CBlockFixture Game;
		ASSERT_TRUE(StartWithAccounts(Game, [&]() { g_Config.m_SvAccAutoSave = AutoSave; }));
		ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
		ASSERT_TRUE(RunChatCommand(Game.Player(ASKER), "/reg bob pw"));
		ASSERT_NE(AccountOf(Game.Player(ASKER)), nullptr);
		EXPECT_STREQ(AccountOf(Game.Player(ASKER))->Name(), "bob");
		// A new account starts at 10 in the running game while its file holds 0 until something
		// saves it, so the two checks differ on purpose.
		EXPECT_DOUBLE_EQ(AccountOf(Game.Player(ASKER))->Score(), 10.0);
		EXPECT_DOUBLE_EQ(Game.FileScore("bob"), 0.0);
		const CRanking &Ranking = Game.Ranking();
		ASSERT_EQ(Ranking.Count(), 4);
		// The ranking goes by the live score: 30, 25, 10, 5 puts bob at index 2, between alice and
		// dave. With the 0 from the file he would be last.
		EXPECT_STREQ(Ranking.NameAt(2), "bob");
		EXPECT_DOUBLE_EQ(Ranking.ScoreAt(2), 10.0);
		// the file's last login address stays empty until the first login
		CAccount File("bob");
		// Reads the file into a separate object, so these checks see what is on disk and not the
		// account the player is using.
		ASSERT_TRUE(Game.Files().Load(&File));
		EXPECT_STREQ(File.m_aLastLoginAddr, "");
		EXPECT_TRUE(File.CheckPassword("pw"));

		Game.Disconnect(ASKER);
		EXPECT_DOUBLE_EQ(Game.FileScore("bob"), AutoSave ? 10.0 : 0.0);
	}
}

// The steps build on each other: 40 is saved, then the password is changed, then 99 is set and
// dropped by /bail. The later logins read the file again, so they show which of these changes were
// written.
TEST(ChatCommands, SavedScoreBailAndPasswordChangeReachTheFile)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game, []() { g_Config.m_SvAccAllowBail = 1; }));
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	CPlayer *pPlayer = Game.Player(ASKER);
	ASSERT_TRUE(RunChatCommand(pPlayer, "/login alice secret"));
	AccountOf(pPlayer)->SetScore(40.0);
	ASSERT_TRUE(RunChatCommand(pPlayer, "/save"));
	EXPECT_DOUBLE_EQ(Game.FileScore("alice"), 40.0);
	// No /save follows this, and /bail does not save, so the login with the new password further
	// down works only if /pass writes the file itself.
	ASSERT_TRUE(RunChatCommand(pPlayer, "/pass secret n3w"));
	// bail drops what was not saved
	AccountOf(pPlayer)->SetScore(99.0);
	ASSERT_TRUE(RunChatCommand(pPlayer, "/bail"));
	EXPECT_EQ(AccountOf(pPlayer), nullptr);
	EXPECT_DOUBLE_EQ(Game.FileScore("alice"), 40.0);
	Game.m_Server.ClearMessages();
	ASSERT_TRUE(RunChatCommand(pPlayer, "/login alice secret"));
	// The old password must fail now. This try is also recorded as a failed login, which the
	// message check at the end counts on.
	EXPECT_EQ(AccountOf(pPlayer), nullptr);
	ASSERT_TRUE(RunChatCommand(pPlayer, "/login alice n3w"));
	ASSERT_NE(AccountOf(pPlayer), nullptr);
	EXPECT_DOUBLE_EQ(AccountOf(pPlayer)->Score(), 40.0);
	// the failed try with the old password is reported once
	const CLines vLines = Game.m_Server.ChatTo(ASKER);
	// The refusal of the old password, the report of that failed try, and the success line, in
	// this order. The /bail answer was cleared before.
	ASSERT_EQ(vLines.size(), 3u);
	// Compares the beginning only, since the time in the brackets depends on when the test runs.
	EXPECT_EQ(vLines[1].rfind("One failed login since last login: 10.0.0.0 at [", 0), 0u) << vLines[1];
}

TEST(ChatCommands, PasswordSaveFailureKeepsTheOldPassword)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game));
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	CPlayer *pPlayer = Game.Player(ASKER);
	ASSERT_TRUE(RunChatCommand(pPlayer, "/login alice secret"));
	Game.m_Server.ClearMessages();
	// the account directory is gone: nothing can be saved
	std::filesystem::remove_all(Game.m_AccDir);
	ASSERT_TRUE(RunChatCommand(pPlayer, "/pass secret other"));
	ASSERT_TRUE(RunChatCommand(pPlayer, "/save"));
	EXPECT_EQ(Game.m_Server.ChatTo(ASKER), (CLines{"Failed to save the new password, sorry.", "Failed to save. Sorry."}));
	// Asks the account in memory: a password that could not be stored must not stay active there
	// either, or the player would use one that the next login does not know.
	EXPECT_TRUE(AccountOf(pPlayer)->CheckPassword("secret"));
	EXPECT_FALSE(AccountOf(pPlayer)->CheckPassword("other"));
}

TEST(ChatCommands, FailedLoginsAreCountedAndReportedOnce)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game, []() { g_Config.m_SvAccAllowBail = 1; }));
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	Game.Join(OTHER, "other");
	CPlayer *pAsker = Game.Player(ASKER);

	// The two tries come from different clients, so that the first and the last failure have
	// different addresses and a mix-up of the two would show.
	ASSERT_TRUE(RunChatCommand(pAsker, "/login alice wrong"));
	ASSERT_TRUE(RunChatCommand(Game.Player(OTHER), "/login alice alsowrong"));
	CAccount Failed("alice");
	// Failed is a copy of the file taken before the successful login. It has to be read now,
	// because that login resets the count and the addresses, and the expected message below is
	// built from its times.
	ASSERT_TRUE(Game.Files().Load(&Failed));
	EXPECT_EQ(Failed.m_FailedLogins, 2);
	EXPECT_STREQ(Failed.m_aFirstFailAddr, "10.0.0.0");
	EXPECT_STREQ(Failed.m_aLastFailAddr, "10.0.0.1");
	// 1000 is the stored time of alice's last login, so a real current time has to be later.
	EXPECT_GT(Failed.m_FirstFailTime, 1000);
	EXPECT_GE(Failed.m_LastFailTime, Failed.m_FirstFailTime);
	// an unknown account records nothing anywhere
	ASSERT_TRUE(RunChatCommand(pAsker, "/login nobody wrong"));
	// The failure is recorded in the account's own file, so a try for an unknown name must not
	// create one.
	EXPECT_FALSE(std::filesystem::exists(Game.AccountFile("nobody")));

	Game.m_Server.ClearMessages();
	ASSERT_TRUE(RunChatCommand(pAsker, "/login alice secret"));
	char aExpected[256];
	string_format(aExpected, sizeof(aExpected), "2 failed logins since last login. first: 10.0.0.0 at [%d], last: 10.0.0.1 at [%d]",
		Failed.m_FirstFailTime, Failed.m_LastFailTime);
	// The report of the failures comes before the success line, and that line still shows the
	// login before this one, not the current one.
	EXPECT_EQ(Game.m_Server.ChatTo(ASKER), (CLines{aExpected, "Login successful. Last login from 1.2.3.4 at [1000]."}));

	CAccount After("alice");
	ASSERT_TRUE(Game.Files().Load(&After));
	// A login writes the file at once: the count and addresses are cleared and the new login
	// address is stored without any /save.
	EXPECT_EQ(After.m_FailedLogins, 0);
	EXPECT_STREQ(After.m_aFirstFailAddr, "");
	EXPECT_STREQ(After.m_aLastFailAddr, "");
	EXPECT_EQ(After.m_FirstFailTime, Failed.m_FirstFailTime) << "the times remain";
	EXPECT_STREQ(After.m_aLastLoginAddr, "10.0.0.0");

	Game.m_Server.ClearMessages();
	ASSERT_TRUE(RunChatCommand(pAsker, "/bail"));
	ASSERT_TRUE(RunChatCommand(pAsker, "/login alice secret"));
	// After was read following the first login, so it holds that login's time. The second login
	// must report it although /bail saved nothing in between.
	string_format(aExpected, sizeof(aExpected), "Login successful. Last login from 10.0.0.0 at [%d].", After.m_LastLoginTime);
	EXPECT_EQ(Game.m_Server.ChatTo(ASKER), (CLines{"Logged out without saving.", aExpected}));
}

TEST(ChatCommands, AnAccountInUseCanBeUsedAgainAfterItsPlayerLeft)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game));
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	Game.Join(OTHER, "other");
	ASSERT_TRUE(RunChatCommand(Game.Player(ASKER), "/login alice secret"));
	Game.m_Server.ClearMessages();
	ASSERT_TRUE(RunChatCommand(Game.Player(OTHER), "/login alice secret"));
	// The password is right, so the refusal comes from the account being in use by the other
	// client.
	EXPECT_EQ(Game.m_Server.ChatTo(OTHER), CLines{"Account in use. Nice try."});
	EXPECT_EQ(AccountOf(Game.Player(OTHER)), nullptr);
	// names are exact: another case is another account, and it does not exist
	ASSERT_TRUE(RunChatCommand(Game.Player(OTHER), "/login Alice secret"));
	EXPECT_EQ(AccountOf(Game.Player(OTHER)), nullptr);

	AccountOf(Game.Player(ASKER))->SetScore(31.0);
	// Leaving writes the score and frees the account, so the other client can log in next and find
	// 31 instead of the 25 from the start.
	Game.Disconnect(ASKER);
	EXPECT_DOUBLE_EQ(Game.FileScore("alice"), 31.0);
	ASSERT_TRUE(RunChatCommand(Game.Player(OTHER), "/login alice secret"));
	ASSERT_NE(AccountOf(Game.Player(OTHER)), nullptr);
	EXPECT_DOUBLE_EQ(AccountOf(Game.Player(OTHER))->Score(), 31.0);
}

TEST(ChatCommands, CutFileDoesNotLoadAndRegistrationReplacesIt)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game));
	ASSERT_TRUE(Game.MakeAccount("eve", "pw", 77));
	// A complete file has 160 bytes, as checked below. Cutting off a single byte must be enough to
	// make the load fail.
	std::filesystem::resize_file(Game.AccountFile("eve"), 159);
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	Game.m_Server.ClearMessages();
	ASSERT_TRUE(RunChatCommand(Game.Player(ASKER), "/login eve pw"));
	// The cut file still exists under this name, but the registration must not answer that the
	// account exists. It writes a full new file, so the old score of 77 is gone and the new
	// password holds.
	ASSERT_TRUE(RunChatCommand(Game.Player(ASKER), "/reg eve newpw"));
	EXPECT_EQ(Game.m_Server.ChatTo(ASKER), (CLines{s_pLoginFailed, s_pCreated}));
	EXPECT_EQ(std::filesystem::file_size(Game.AccountFile("eve")), 160u);
	CAccount Eve("eve");
	ASSERT_TRUE(Game.Files().Load(&Eve));
	EXPECT_TRUE(Eve.CheckPassword("newpw"));
	EXPECT_DOUBLE_EQ(Eve.Score(), 0.0);
}

TEST(ChatCommands, MapChangeKeepsTheScoreOfLoggedInPlayers)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game));
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	ASSERT_TRUE(RunChatCommand(Game.Player(ASKER), "/login alice secret"));
	AccountOf(Game.Player(ASKER))->SetScore(64.0);
	// The score was set in memory and never saved by command, so the value in the file must come
	// from the shutdown itself.
	Game.Game()->OnShutdown();
	EXPECT_DOUBLE_EQ(Game.FileScore("alice"), 64.0);
	// the next map ranks it from the file
	Game.m_pKernel->ReregisterInterface(static_cast<IGameServer *>(Game.Game()));
	Game.Game()->OnInit();
	const CRanking &Ranking = Game.Ranking();
	ASSERT_EQ(Ranking.Count(), 3);
	// 64 puts alice ahead of carol's 30, where the old score of 25 would have left her second.
	EXPECT_STREQ(Ranking.NameAt(0), "alice");
	EXPECT_DOUBLE_EQ(Ranking.ScoreAt(0), 64.0);
}

// The name a client gets while logged in and after bailing out.
TEST(ChatCommands, NameRuleWithPrefixesAndEnforcedNames)
{
	// The last two rows check the cut: a name has room for 15 characters and the terminating zero.
	// "0123456789" plus "abcdefghij" would be 20 characters, so five of the account name remain;
	// "guestprefix_" takes 12 and leaves "som" of "someone".
	struct
	{
		const char *m_pMemberPrefix;
		const char *m_pGuestPrefix;
		int m_EnforceNames;
		const char *m_pAccount;
		const char *m_pLoggedInName;
		const char *m_pBailedName;
	} aCases[] = {
		{"[M]", "", 1, "alice", "[M]alice", "someone"},
		{"[M]", "", 0, "alice", "[M]someone", "someone"},
		{"", "g_", 1, "alice", "alice", "g_someone"},
		{"", "", 0, "alice", "someone", "someone"},
		{"0123456789", "", 1, "abcdefghij", "0123456789abcde", "someone"},
		{"", "guestprefix_", 1, "alice", "alice", "guestprefix_som"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(testing::Message() << Case.m_pMemberPrefix << "|" << Case.m_pGuestPrefix << "|" << Case.m_EnforceNames);
		CBlockFixture Game;
		ASSERT_TRUE(StartWithAccounts(Game, [&]() {
			string_copy(g_Config.m_SvAccMemberPrefix, Case.m_pMemberPrefix, sizeof(g_Config.m_SvAccMemberPrefix));
			string_copy(g_Config.m_SvAccGuestPrefix, Case.m_pGuestPrefix, sizeof(g_Config.m_SvAccGuestPrefix));
			g_Config.m_SvAccEnforceNames = Case.m_EnforceNames;
			g_Config.m_SvAccAllowBail = 1;
			// Needed for the row with the long account name. The result is not checked here; if it
			// failed, the login of that row would leave no account and stop the test.
			Game.MakeAccount("abcdefghij", "pw", 1);
		}));
		ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "someone"));
		CPlayer *pPlayer = Game.Player(ASKER);
		const std::string Login = std::string("/login ") + Case.m_pAccount + (string_compare(Case.m_pAccount, "alice") == 0 ? " secret" : " pw");
		ASSERT_TRUE(RunChatCommand(pPlayer, Login.c_str()));
		ASSERT_NE(AccountOf(pPlayer), nullptr);
		char aName[16];
		// The name is checked twice: as the rule builds it and as the server holds it after the
		// login, since a correct rule is of no use if the login does not apply it.
		Game.Accounts().BuildPlayerName(ASKER, aName, sizeof(aName));
		EXPECT_STREQ(aName, Case.m_pLoggedInName);
		EXPECT_STREQ(Game.m_Server.ClientName(ASKER), Case.m_pLoggedInName);
		ASSERT_TRUE(RunChatCommand(pPlayer, "/bail"));
		// The bailed name is built from the name the player joined with, so that name has to
		// survive the time in which the account's name replaced it.
		EXPECT_STREQ(Game.m_Server.ClientName(ASKER), Case.m_pBailedName);
	}
}

TEST(ChatCommands, EnforcedAccountsMoveBetweenSpectatorsAndTheGame)
{
	// In tournament mode a login must not put the player into the game, so the team stays at
	// spectators throughout. Without it, both /login and /reg move the player to the red team and
	// /bail moves them back.
	for(int Tournament : {0, 1})
	{
		SCOPED_TRACE(Tournament);
		CBlockFixture Game;
		ASSERT_TRUE(StartWithAccounts(Game, [&]() {
			g_Config.m_SvAccEnforce = 1;
			g_Config.m_SvAccAllowBail = 1;
			g_Config.m_SvTournamentMode = Tournament;
		}));
		// Joins without waiting for a spawn, because a guest is kept among the spectators while
		// accounts are enforced.
		Game.Join(ASKER, "asker");
		CPlayer *pPlayer = Game.Player(ASKER);
		EXPECT_EQ(pPlayer->GetTeam(), TEAM_SPECTATORS);
		ASSERT_TRUE(RunChatCommand(pPlayer, "/login alice secret"));
		EXPECT_EQ(pPlayer->GetTeam(), Tournament ? TEAM_SPECTATORS : TEAM_RED);
		ASSERT_TRUE(RunChatCommand(pPlayer, "/bail"));
		EXPECT_EQ(pPlayer->GetTeam(), TEAM_SPECTATORS);
		ASSERT_TRUE(RunChatCommand(pPlayer, "/reg newbie pw"));
		EXPECT_EQ(pPlayer->GetTeam(), Tournament ? TEAM_SPECTATORS : TEAM_RED);
	}
}

// The /emote end tick: the character shows the emote until then.
TEST(ChatCommands, EmoteLastsTheGivenSeconds)
{
	// "5x" counts as 5, and extra blanks around the words are ignored. Zero seconds is accepted
	// without a usage line, but the emote must be gone right after.
	struct
	{
		const char *m_pInput;
		int m_Emote;
		int m_Seconds;
	} aCases[] = {
		{"/emote happy 5x", 2, 5},
		{"/emote angry 1", 4, 1},
		{"/emote surprise 0", 3, 0},
		{"/emote  blink  2  ", 5, 2},
	};
	auto SnappedEmote = [](CBlockFixture &Game) {
		Game.Snap(ASKER);
		const int *pItem = Game.m_Server.SnapItem(NETOBJTYPE_CHARACTER, ASKER);
		CNetObj_Character Obj;
		// The snapshot item is read as a row of ints that starts with m_Tick, so the byte distance
		// from there to m_Emote, divided by the size of an int, is the index of the emote. A
		// missing item gives -1, which is none of the expected emotes.
		const int Field = (int)((reinterpret_cast<const char *>(&Obj.m_Emote) - reinterpret_cast<const char *>(&Obj.m_Tick)) / sizeof(int));
		return pItem ? pItem[Field] : -1;
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pInput);
		CBlockFixture Game;
		ASSERT_TRUE(StartWithAccounts(Game));
		ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
		Game.m_Server.ClearMessages();
		// Taken before the command, as the end of the emote is counted from the tick in which it
		// was said.
		const int Said = Game.Tick();
		ASSERT_TRUE(RunChatCommand(Game.Player(ASKER), Case.m_pInput));
		EXPECT_TRUE(Game.m_Server.ChatTo(ASKER).empty());
		if(Case.m_Seconds > 0)
		{
			// 50 ticks make a second. For one second the loop stops at Said + 49, where the emote
			// must still show, and the two steps after it lead to Said + 51, where it must be
			// gone.
			while(Game.Tick() < Said + Case.m_Seconds * 50 - 1)
				Game.Step();
			EXPECT_EQ(SnappedEmote(Game), Case.m_Emote);
		}
		Game.Steps(2);
		EXPECT_NE(SnappedEmote(Game), Case.m_Emote) << "still shown at tick " << Game.Tick() - Said;
	}

	// Without a living character nothing happens and nothing is said.
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game));
	Game.Join(ASKER, "asker");
	ASSERT_EQ(Game.Character(ASKER), nullptr);
	Game.m_Server.ClearMessages();
	// With a character, "sad" would be answered with the usage line. Without one, even a wrong
	// emote is taken silently.
	EXPECT_TRUE(RunChatCommand(Game.Player(ASKER), "/emote sad 5"));
	EXPECT_TRUE(RunChatCommand(Game.Player(ASKER), "/emote happy 5"));
	EXPECT_TRUE(Game.m_Server.ChatTo(ASKER).empty());
}

// The mode asks its commands in turn; each takes its own words and no other's.
TEST(ChatCommands, EachCommandTakesItsOwnWords)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game));
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	// The commands are built here a second time and asked directly, because through RunChatCommand
	// one could not see which of them took the text.
	CEmoteCommand Emote(*Game.BlockMode());
	CRankCommands Rank(*Game.BlockMode());
	CAccountCommands Account(*Game.BlockMode());
	struct
	{
		const char *m_pText;
		bool m_Emote, m_Rank, m_Account;
	} aCases[] = {
		{"/emote happy 1", true, false, false},
		{"/rank", false, true, false},
		{"/top", false, true, false},
		{"/reg", false, false, true},
		{"/login", false, false, true},
		{"/pass", false, false, true},
		{"/save", false, false, true},
		{"/bail", false, false, true},
		{"/hello", false, false, false},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pText);
		// Every command is asked, even after one has taken the text. In the mode's turn-by-turn
		// order a second taker would stay hidden; here it fails the row.
		EXPECT_EQ(Emote.Run(Game.Player(ASKER), Case.m_pText), Case.m_Emote);
		EXPECT_EQ(Rank.Run(Game.Player(ASKER), Case.m_pText), Case.m_Rank);
		EXPECT_EQ(Account.Run(Game.Player(ASKER), Case.m_pText), Case.m_Account);
	}
}
} // namespace

namespace {
// The directory is read once per run: a map change keeps the list (with the
// scores that changed meanwhile) and reads no file.
TEST(Accounts, RankingIsReadOnceAndKeptAcrossMapChanges)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game));
	// Three accounts were made before the start, so the one reading of the directory finds exactly
	// these.
	EXPECT_EQ(CLogCapture::Channel("rank"), (CLines{"reading all accs, may take some time", "done, read 3 accounts"}));
	ASSERT_TRUE(Game.JoinAndSpawn(ASKER, "asker"));
	ASSERT_TRUE(RunChatCommand(Game.Player(ASKER), "/reg newbie pw"));
	ASSERT_TRUE(Game.MakeAccount("zed", "pw", 1)); // behind the server's back
	// Forgets the lines of the first start, so that any reading during the map change would show
	// up in the check below.
	CLogCapture::Lines().clear();
	Game.Game()->OnShutdown();
	Game.m_pKernel->ReregisterInterface(static_cast<IGameServer *>(Game.Game()));
	Game.Game()->OnInit();
	EXPECT_EQ(CLogCapture::Channel("rank"), CLines{});
	const CRanking &Ranking = Game.Ranking();
	// The three from the start and newbie, who was added when registering. zed has a file but is
	// not counted, which shows that the directory was not read again.
	EXPECT_EQ(Ranking.Count(), 4);
	bool FoundNewbie = false;
	for(int i = 0; i < Ranking.Count(); i++)
		FoundNewbie |= std::string(Ranking.NameAt(i)) == "newbie";
	EXPECT_TRUE(FoundNewbie);
}

TEST(Accounts, DirectoryIsMadeOrFallsBackToTheWorkingDirectory)
{
	// The process id keeps test runs at the same time from sharing a directory; leftovers under
	// the same name are removed first.
	std::filesystem::path Scratch = std::filesystem::temp_directory_path() / ("qv_accdir_" + std::to_string(getpid()));
	std::filesystem::remove_all(Scratch);
	ASSERT_TRUE(std::filesystem::create_directory(Scratch));
	// An ordinary file where a directory is needed: "file/sub" below cannot be created.
	std::ofstream(Scratch / "file") << "x";
	// The rows are run in order, and the third depends on the second having made the directory.
	struct
	{
		std::string m_Configured;
		std::string m_Expected;
		bool m_Logged;
	} aCases[] = {
		{"", ".", false},
		{(Scratch / "new").string(), (Scratch / "new").string(), false},
		{(Scratch / "new").string(), (Scratch / "new").string(), false}, // exists by now
		{(Scratch / "file" / "sub").string(), ".", true}, // cannot be made
	};
	// No game has been started yet at this point, so the test sets up the log capture itself.
	CLogCapture::Install();
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Configured);
		CLogCapture::Lines().clear();
		CAccountFiles Files;
		Files.UseDirectory(Case.m_Configured.c_str(), CTestGame::ms_pAccountPrefix);
		EXPECT_STREQ(Files.Dir(), Case.m_Expected.c_str());
		EXPECT_STREQ(Files.Prefix(), CTestGame::ms_pAccountPrefix);
		EXPECT_TRUE(std::filesystem::is_directory(Files.Dir()));
		const CLines Want = Case.m_Logged ? CLines{"failed to create account directory \"" + Case.m_Configured + "\", falling back to \"./\""} : CLines{};
		EXPECT_EQ(CLogCapture::Channel("acc"), Want);
	}

	// The game makes its directory at its first start from sv_acc_dir as the
	// engine resolved it, and leaves the setting as it was.
	const std::string Unmakeable = (Scratch / "file" / "sub").string();
	CBlockFixture Game;
	ASSERT_TRUE(Game.Start(CBlockFixture::ms_pRoom, [&]() { string_copy(g_Config.m_SvAccDir, Unmakeable.c_str(), sizeof(g_Config.m_SvAccDir)); }));
	EXPECT_STREQ(Game.Accounts().Files().Dir(), ".");
	EXPECT_EQ(CLogCapture::Channel("acc"), CLines{"failed to create account directory \"" + Unmakeable + "\", falling back to \"./\""});
	EXPECT_STREQ(g_Config.m_SvAccDir, Unmakeable.c_str());
	// Later map starts keep the directory of the first.
	string_copy(g_Config.m_SvAccDir, Scratch.c_str(), sizeof(g_Config.m_SvAccDir));
	// Scratch exists and could be used, so staying at "." shows that the setting is not looked at
	// again.
	ASSERT_TRUE(Game.ChangeMap());
	EXPECT_STREQ(Game.Accounts().Files().Dir(), ".");
	Game.Close();
	std::filesystem::remove_all(Scratch);
}
} // namespace

namespace {
// One new account per address per sv_acc_reg_interval: a second /reg from the
// same address is refused with the wait, another address and a refused
// attempt (the name exists) do not count, 0 lifts the limit.
TEST(Accounts, RegistrationIsLimitedPerAddress)
{
	CBlockFixture Game;
	ASSERT_TRUE(StartWithAccounts(Game, []() { g_Config.m_SvAccRegInterval = 300; }));
	// The first two clients share an address and the third has its own, so the limit must hit the
	// second client and leave the third alone.
	Game.Join(0, "first", "192.0.2.1");
	Game.Join(1, "second", "192.0.2.1");
	Game.Join(2, "third", "192.0.2.2");
	Game.m_Server.ClearMessages();
	ASSERT_TRUE(RunChatCommand(Game.Player(0), "/reg alice pw")); // exists: does not count
	// Works only because the refused try just before did not start the wait for this address.
	ASSERT_TRUE(RunChatCommand(Game.Player(0), "/reg one pw"));
	ASSERT_TRUE(RunChatCommand(Game.Player(1), "/reg two pw"));
	ASSERT_TRUE(RunChatCommand(Game.Player(2), "/reg three pw"));
	EXPECT_EQ(Game.m_Server.ChatTo(0), (CLines{"An account with this name does already exist. Choose a different name.", s_pCreated}));
	const CLines Second = Game.m_Server.ChatTo(1);
	ASSERT_EQ(Second.size(), 1u);
	// The rest of the line is the remaining wait, which depends on the time passed, so only the
	// fixed beginning is compared.
	EXPECT_EQ(Second[0].rfind("Only one new account per address every 300 seconds, try again in ", 0), 0u) << Second[0];
	EXPECT_EQ(AccountOf(Game.Player(1)), nullptr);
	// The refusal must come before anything is written, otherwise the name would be taken when the
	// client tries again below.
	EXPECT_FALSE(std::filesystem::exists(Game.AccountFile("two")));
	EXPECT_EQ(Game.m_Server.ChatTo(2), CLines{s_pCreated});

	// The limit is changed while the game runs and must count for the very next /reg, though the
	// address is still within its 300 seconds.
	g_Config.m_SvAccRegInterval = 0;
	Game.m_Server.ClearMessages();
	ASSERT_TRUE(RunChatCommand(Game.Player(1), "/reg two pw"));
	EXPECT_EQ(Game.m_Server.ChatTo(1), CLines{s_pCreated});
}
} // namespace

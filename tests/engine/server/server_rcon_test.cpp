// Remote console: passwords and tries, commands and their output, the
// streamed command list, moderator rights.
#include "server_harness.h"

#include <engine/server/system_message.h>

using namespace harness;

namespace {

// Drives the remote console with clients that have fully joined and checks replies, server log,
// bans and the streamed command list. Setup starts the server and joins the clients one after
// another, so C(i) matches server slot i. Time moves in two ways: with its hook attached a client
// runs the server in 1 ms steps while it waits, whereas Settle and AlignTo remove the hooks and
// advance whole ticks. Settle leaves the hooks off and AlignTo puts them back, which decides
// whether WaitFor still drives the server afterwards.
struct CRcon
{
	CServerHarness H;
	std::vector<std::unique_ptr<CTestClient>> m_vClients;

	bool Setup(const std::vector<std::string> &vLines, int NumClients = 1)
	{
		if(!H.Start(vLines))
			return false;
		for(int i = 0; i < NumClients; i++)
		{
			m_vClients.push_back(std::make_unique<CTestClient>());
			CTestClient &C = *m_vClients.back();
			H.Attach(&C);
			if(!C.Join(("player" + std::to_string(i)).c_str(), H.Port()))
				return false;
		}
		return true;
	}
	// Valid only for clients that Setup has created; the index is not checked.
	CTestClient &C(int i = 0) { return *m_vClients[i]; }

	// Lets vital lines without the flush flag arrive.
	void Settle()
	{
		// With a hook attached, pumping a client would move the clock as well. The hooks stay off
		// afterwards, so further progress needs H.Ticks or another Settle.
		for(auto &pClient : m_vClients)
			pClient->SetIdleHook(nullptr);
		std::vector<CTestClient *> vAll;
		for(auto &pClient : m_vClients)
			vAll.push_back(pClient.get());
		// Pumps every client after each tick, so output meant for one client cannot pile up while
		// another is being checked.
		H.Ticks(30, vAll);
	}

	// Ticks until the tick has this remainder modulo 64 (the command-list turns).
	void AlignTo(int Remainder)
	{
		for(auto &pClient : m_vClients)
			pClient->SetIdleHook(nullptr);
		// Goes one tick at a time so the wanted remainder is not jumped over: from tick 70,
		// remainder 6, a target of 10 takes four ticks. Only the first client is pumped meanwhile.
		while(H.m_pServer->Tick() % 64 != Remainder)
			H.Ticks(1, {&C()});
		// Callers go on to wait for a login, which needs the client to drive the server again.
		for(auto &pClient : m_vClients)
			H.Attach(pClient.get());
	}

	// Returns false if the login is not confirmed in time. It relies on the client's hook, so it
	// has to be called before Settle.
	bool Auth(int i, const char *pPassword, bool List = true)
	{
		C(i).SendRconAuth(pPassword, List);
		return C(i).WaitFor([&]() { return C(i).RconAuthed(); });
	}
};

TEST(ServerRcon, WithoutPasswordsNobodyGetsIn)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({}));
	// An unset password is empty too, so an empty guess must not count as a match.
	R.C().SendRconAuth("");
	R.C().SendRconAuth("guess");
	R.Settle();
	EXPECT_FALSE(R.C().RconAuthed());
	EXPECT_FALSE(R.H.m_pServer->IsAuthed(0));
	int Count = 0;
	for(const std::string &Line : R.C().RconLines())
		Count += Line == "No rcon password set on server. Set sv_rcon_password and/or sv_rcon_mod_password to enable the remote console.";
	// Both guesses get the same answer, the empty one included.
	EXPECT_EQ(Count, 2);
}

// A pair of configured passwords, one guess and the expected result. m_pLog is null where the
// server log is not checked.
struct CAuthCase
{
	const char *m_pAdmin;
	const char *m_pMod;
	const char *m_pTry;
	int m_Level;
	const char *m_pLine;
	const char *m_pLog;
};

TEST(ServerRcon, PasswordsGiveTheirLevel)
{
	// When both passwords are equal the admin level wins. An unset admin password does not stop
	// moderators from logging in, and the comparison respects case.
	const CAuthCase aCases[] = {
		{"adm", "mod", "adm", CServer::AUTHED_ADMIN, "Admin authentication successful. Full remote console access granted.", "ClientID=0 authed (admin)"},
		{"adm", "mod", "mod", CServer::AUTHED_MOD, "Moderator authentication successful. Limited remote console access granted.", "ClientID=0 authed (moderator)"},
		{"", "mod", "mod", CServer::AUTHED_MOD, "Moderator authentication successful. Limited remote console access granted.", "ClientID=0 authed (moderator)"},
		{"same", "same", "same", CServer::AUTHED_ADMIN, "Admin authentication successful. Full remote console access granted.", "ClientID=0 authed (admin)"},
		// an empty password never matches an unset one
		{"adm", "", "", CServer::AUTHED_NO, "Wrong password 1/3.", nullptr},
		{"adm", "mod", "ADM", CServer::AUTHED_NO, "Wrong password 1/3.", nullptr},
	};
	for(const CAuthCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pTry);
		CRcon R;
		ASSERT_TRUE(R.Setup({std::string("sv_rcon_password \"") + Case.m_pAdmin + "\"", std::string("sv_rcon_mod_password \"") + Case.m_pMod + "\""}));
		R.C().SendRconAuth(Case.m_pTry);
		// A failed guess gives no state change to wait for, so a fixed number of ticks covers both
		// outcomes.
		R.Settle();
		EXPECT_EQ(R.H.Client(0).m_Authed, Case.m_Level);
		EXPECT_EQ(R.C().RconAuthed(), Case.m_Level != CServer::AUTHED_NO);
		EXPECT_TRUE(R.C().HasRconLine(Case.m_pLine));
		if(Case.m_pLog)
		{
			EXPECT_TRUE(R.H.HasLine(Case.m_pLog));
		}
	}
}

TEST(ServerRcon, TooManyTriesBanOrDrop)
{
	{
		SCOPED_TRACE("ban");
		CRcon R;
		// Three tries are allowed and a ban lasts 5 minutes, the numbers that return in the
		// replies and close reasons below.
		ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_max_tries 3", "sv_rcon_bantime 5"}));
		// only a client known to receive what it is sent can cost its address a ban
		R.H.m_pServer->NetServer()->SetProven(0);
		for(int i = 0; i < 3; i++)
			R.C().SendRconAuth("wrong");
		ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().IsClosed(); }));
		const std::vector<std::string> &vLines = R.C().RconLines();
		ASSERT_GE(vLines.size(), 3u);
		// The last wrong guess is still answered before the connection closes.
		EXPECT_EQ(vLines[0], "Wrong password 1/3.");
		EXPECT_EQ(vLines[1], "Wrong password 2/3.");
		EXPECT_EQ(vLines[2], "Wrong password 3/3.");
		EXPECT_EQ(R.C().CloseReason(), "You have been banned for 5 minutes (Too many remote console authentication tries)");
		EXPECT_TRUE(R.H.HasLine("banned 127.0.0.1 for 5 minutes"));
		ASSERT_EQ(R.H.m_pServer->NetServer()->BanCount(), 1);

		// and the ban holds
		CTestClient Again;
		R.H.Attach(&Again);
		// The refusal happens at connect time, before any password is sent, and its text differs
		// from the one given to the client that was banned.
		EXPECT_FALSE(Again.Connect(R.H.Port(), 300));
		EXPECT_EQ(Again.CloseReason(), "Banned for 5 minutes (Too many remote console authentication tries)");
	}
	{
		SCOPED_TRACE("drop");
		CRcon R;
		// A ban time of 0 means that running out of tries only ends the connection.
		ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_max_tries 2", "sv_rcon_bantime 0"}));
		R.H.m_pServer->NetServer()->SetProven(0);
		R.C().SendRconAuth("wrong");
		R.C().SendRconAuth("wrong");
		ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().IsClosed(); }));
		EXPECT_EQ(R.C().CloseReason(), "Too many remote console authentication tries");
		EXPECT_EQ(R.H.m_pServer->NetServer()->BanCount(), 0);
	}
	{
		SCOPED_TRACE("unlimited");
		CRcon R;
		// A limit of 0 turns the counting off, and the reply then carries no "n/m" part.
		ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_max_tries 0"}));
		for(int i = 0; i < 5; i++)
			R.C().SendRconAuth("wrong");
		R.Settle();
		EXPECT_FALSE(R.C().IsClosed());
		int Count = 0;
		for(const std::string &Line : R.C().RconLines())
			Count += Line == "Wrong password.";
		EXPECT_EQ(Count, 5);
	}
	{
		// a peer that never showed it receives may be a forged address:
		// its tries are counted per address, and nothing is banned
		SCOPED_TRACE("unproven");
		CRcon R;
		// The two limits differ so the test can tell which one applies: the ordinary limit of 2
		// would close the connection one guess earlier than the unproven limit of 3.
		ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_max_tries 2", "sv_rcon_bantime 5", "sv_rcon_unproven_tries 3"}));
		for(int i = 0; i < 3; i++)
			R.C().SendRconAuth("wrong");
		ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().IsClosed(); }));
		EXPECT_TRUE(R.C().HasRconLine("Wrong password 3/3."));
		EXPECT_EQ(R.C().CloseReason(), "Too many remote console authentication tries");
		EXPECT_EQ(R.H.m_pServer->NetServer()->BanCount(), 0);
		// and the address's next unproven peer is refused even the right password
		CTestClient Again;
		R.H.Attach(&Again);
		// Connecting works because no ban exists; the refusal comes only with the login attempt,
		// from the count kept for the shared address.
		ASSERT_TRUE(Again.Connect(R.H.Port(), 300));
		Again.SendRconAuth("adm");
		ASSERT_TRUE(Again.WaitFor([&]() { return Again.IsClosed(); }));
		EXPECT_FALSE(Again.RconAuthed());
		EXPECT_EQ(Again.CloseReason(), "Too many remote console authentication tries");
	}
}

// Bans of other hosts can take every place in the ban list; the guesser must
// still be stopped, or its tries would be unlimited from then on.
TEST(ServerRcon, FullBanListStillEndsTheGuessing)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_max_tries 2", "sv_rcon_bantime 5"}));
	CNetworkServer *pNet = R.H.m_pServer->NetServer();
	pNet->SetProven(0);
	for(int i = 0; i < CNetworkServer::MAX_BANS; i++)
	{
		NetAddr Addr;
		// Clears the fields not set below, so no leftover bytes become part of the address.
		mem_zero(&Addr, sizeof(Addr));
		Addr.type = NET_TYPE_IPV4;
		Addr.ip[0] = 10;
		Addr.ip[2] = (unsigned char)(i >> 8);
		Addr.ip[3] = (unsigned char)i;
		ASSERT_EQ(pNet->BanAdd(Addr, 600, "filler"), 0);
	}
	R.C().SendRconAuth("wrong");
	R.C().SendRconAuth("wrong");
	ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().IsClosed(); }));
	EXPECT_TRUE(R.C().HasRconLine("Wrong password 2/2."));
	// The reason is that of a plain drop, because no ban was made and the client must not be told
	// otherwise.
	EXPECT_EQ(R.C().CloseReason(), "Too many remote console authentication tries");
	EXPECT_FALSE(R.H.HasLine("banned 127.0.0.1"));
	EXPECT_TRUE(R.H.HasLine("couldn't ban 127.0.0.1: the ban list is full"));
}

TEST(ServerRcon, SuccessDoesNotResetTheTryCounter)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_max_tries 3", "sv_rcon_bantime 0"}));
	R.C().SendRconAuth("wrong");
	R.C().SendRconAuth("wrong");
	ASSERT_TRUE(R.Auth(0, "adm"));
	// Two wrong guesses came before the successful login, so this is the third. With a reset it
	// would be answered as 1/3 and the connection would stay open, allowing endless guessing by
	// anyone who knows one valid password.
	R.C().SendRconAuth("wrong");
	ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().IsClosed(); }));
	EXPECT_TRUE(R.C().HasRconLine("Wrong password 3/3."));
}

TEST(ServerRcon, ExtendedClientMarkerIsNeverExecuted)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm"}));
	EXPECT_FALSE(R.H.Client(0).m_ExtendedClient);
	// Sent without logging in: this one string only marks the client as extended. The two real
	// commands after it must have no effect, give no reply and leave no trace in the log.
	R.C().SendRconCmd("neykxalwud");
	R.C().SendRconCmd("status");
	R.C().SendRconCmd("shutdown");
	R.Settle();
	EXPECT_TRUE(R.H.Client(0).m_ExtendedClient);
	EXPECT_TRUE(R.H.m_pServer->IsRunning());
	EXPECT_TRUE(R.C().RconLines().empty());
	EXPECT_FALSE(R.H.HasLine("rcon='"));
	IServer::CClientInfo Info;
	ASSERT_EQ(R.H.m_pServer->GetClientInfo(0, &Info), 1);
	EXPECT_TRUE(Info.m_ExtendedClient);
}

TEST(ServerRcon, CommandsRunAndTheirOutputComesBack)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm"}));
	ASSERT_TRUE(R.Auth(0, "adm"));
	R.C().SendRconCmd("status");
	R.Settle();
	// The command itself is logged on the server, while its output travels back to the client that
	// sent it.
	EXPECT_TRUE(R.H.HasLine("ClientID=0 rcon='status'"));
	EXPECT_TRUE(R.C().HasRconLine("[Server]: id=0 addr=127.0.0.1:"));
	EXPECT_TRUE(R.C().HasRconLine("name='player0' score=0"));

	// a line longer than a console statement is cut, not trusted
	std::string Long = "echo " + std::string(1000, 'x');
	R.C().SendRconCmd(Long.c_str());
	R.Settle();
	// Only the beginning is compared, so the test does not depend on where exactly the line is
	// cut.
	EXPECT_TRUE(R.C().HasRconLine("[Console]: xxxxxxxx"));

	R.C().SendRconCmd("shutdown");
	R.Settle();
	// The command only ends the running state. Settle can keep iterating because the harness calls
	// RunIteration itself.
	EXPECT_FALSE(R.H.m_pServer->IsRunning());
}

TEST(ServerRcon, OutputLevelDecidesWhatAdminsSee)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm"}));
	ASSERT_TRUE(R.Auth(0, "adm"));
	// standard level by default: the additional-information echo of a command is not sent
	R.C().SendRconCmd("echo one");
	R.Settle();
	EXPECT_TRUE(R.C().HasRconLine("[Console]: one"));
	EXPECT_FALSE(R.C().HasRconLine("rcon='echo one'"));

	// Raising the level lets the logged copy of the command through to the admin, which the first
	// half showed being held back.
	R.H.Exec("console_output_level 2");
	R.C().SendRconCmd("echo two");
	R.Settle();
	EXPECT_TRUE(R.C().HasRconLine("[server]: ClientID=0 rcon='echo two'"));
}

TEST(ServerRcon, ModeratorsRunOnlyWhatIsOpenedToThem)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_mod_password mod"}, 2));
	// Both logins come before the first Settle, while the clients' hooks still drive the server.
	ASSERT_TRUE(R.Auth(0, "adm"));
	ASSERT_TRUE(R.Auth(1, "mod"));

	R.C(1).SendRconCmd("status");
	R.Settle();
	EXPECT_TRUE(R.C(1).HasRconLine("[Console]: Access for command status denied."));

	R.H.Exec("mod_command status 1");
	R.C(1).SendRconCmd("status");
	R.Settle();
	EXPECT_TRUE(R.C(1).HasRconLine("[Server]: id=1 addr="));
	// while a moderator's command runs, admins see its output too
	EXPECT_TRUE(R.C(0).HasRconLine("[Server]: id=1 addr="));

	// output of the server's own console reaches admins only
	R.H.Exec("echo for admins");
	// No moderator's command is running at this point, so the output has no moderator to go to.
	R.Settle();
	EXPECT_TRUE(R.C(0).HasRconLine("[Console]: for admins"));
	EXPECT_FALSE(R.C(1).HasRconLine("[Console]: for admins"));
}

TEST(ServerRcon, NobodyActsOnHimselfOrAHigherLevel)
{
	CRcon R;
	// Kick and ban are opened to moderators so that the refusals below come from comparing the two
	// clients' levels and not from missing access to the command.
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_mod_password mod", "mod_command kick 1", "mod_command ban 1"}, 3));
	ASSERT_TRUE(R.Auth(0, "adm"));
	ASSERT_TRUE(R.Auth(1, "mod"));

	// One command and the expected answer without its "[server]: " prefix. m_Caller is 0 for the
	// admin and 1 for the moderator.
	struct CCase
	{
		int m_Caller;
		const char *m_pLine;
		const char *m_pAnswer;
	} aCases[] = {
		{1, "kick 0", "kick command denied"},
		{1, "kick 1", "you can't kick yourself"},
		{1, "ban 0", "ban command denied"},
		{1, "ban 1", "you can't ban yourself"},
		// every test client shares 127.0.0.1, so banning it would hit the caller
		{1, "ban 127.0.0.1", "you can't ban yourself"},
		{0, "kick 0", "you can't kick yourself"},
		{0, "kick 9", "invalid client id to kick"},
		{0, "ban 9", "invalid client id"},
	};
	for(const CCase &Case : aCases)
	{
		R.C(Case.m_Caller).SendRconCmd(Case.m_pLine);
		R.Settle();
		EXPECT_TRUE(R.C(Case.m_Caller).HasRconLine(std::string("[server]: ") + Case.m_pAnswer)) << Case.m_pLine;
		// Neither the target nor the caller may lose the connection over a refused command.
		EXPECT_FALSE(R.C(0).IsClosed());
		EXPECT_FALSE(R.C(1).IsClosed());
	}

	// a moderator may kick a client without rights
	R.C(1).SendRconCmd("kick 2 go away");
	R.Settle();
	// Client 2 never logged in, so its level is below the moderator's; the text after the id
	// becomes the reason it is shown.
	ASSERT_TRUE(R.C(2).IsClosed());
	EXPECT_EQ(R.C(2).CloseReason(), "Kicked (go away)");
}

TEST(ServerRcon, CommandListIsStreamedSixteenAtATime)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm"}));
	// Starting at remainder 10 leaves 54 ticks before the next turn, enough for the login to
	// finish without any command being sent yet.
	R.AlignTo(10);
	R.C().SendRconAuth("adm", true);
	ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().RconAuthed(); }));
	// From here only H.Ticks may move the clock, otherwise the number of turns could not be
	// predicted.
	R.C().SetIdleHook(nullptr);

	int Total = 0;
	// Walks the console's own list with the same access level and flags to learn how many names
	// the client should end up with.
	for(const IConsole::CCommandInfo *pInfo = R.H.m_pConsole->FirstCommandInfo(IConsole::ACCESS_LEVEL_ADMIN, CFGFLAG_SERVER); pInfo;
		pInfo = pInfo->NextCommandInfo(IConsole::ACCESS_LEVEL_ADMIN, CFGFLAG_SERVER))
		Total++;
	// Guarantees that both rounds below are full turns of sixteen.
	ASSERT_GT(Total, 32);

	// client 0 is served on ticks that are multiples of 64
	const size_t Before = R.C().RconCommands().size();
	EXPECT_EQ(Before, 0u);
	// Any 64 ticks in a row contain exactly one multiple of 64, so each round brings one turn: 16
	// names after the first, 32 after the second.
	for(int Round = 1; Round <= 2; Round++)
	{
		R.H.Ticks(64, {&R.C()});
		EXPECT_EQ(R.C().RconCommands().size(), std::min<size_t>(Before + 16 * Round, Total)) << Round;
	}
	// Allows more turns than are needed: with 50 commands this adds 4 turns to the 2 already done,
	// though 4 in total would do. The exact count afterwards shows that the spare turns send
	// nothing twice.
	R.H.Ticks(64 * (Total / 16 + 1), {&R.C()});
	EXPECT_EQ((int)R.C().RconCommands().size(), Total);
	EXPECT_EQ(R.C().RconCommands().front(), R.H.m_pConsole->FirstCommandInfo(IConsole::ACCESS_LEVEL_ADMIN, CFGFLAG_SERVER)->m_pName);
}

TEST(ServerRcon, NoListWhenNotAskedFor)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm"}));
	R.C().SendRconAuth("adm", false);
	ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().RconAuthed(); }));
	R.C().SetIdleHook(nullptr);
	// 130 ticks include at least two of the client's turns, so a list sent by mistake would show
	// up.
	R.H.Ticks(130, {&R.C()});
	EXPECT_TRUE(R.C().RconCommands().empty());
}

TEST(ServerRcon, ModeratorsHearOfOpenedAndClosedCommands)
{
	CRcon R;
	ASSERT_TRUE(R.Setup({"sv_rcon_password adm", "sv_rcon_mod_password mod"}));
	R.C().SendRconAuth("mod", true);
	ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().RconAuthed(); }));
	R.Settle();
	// nothing is open to moderators yet: the list is complete (and empty)
	EXPECT_TRUE(R.C().RconCommands().empty());

	// Opening a command to moderators is announced to those already logged in, without a new
	// login.
	R.H.Exec("mod_command kick 1");
	R.Settle();
	ASSERT_EQ(R.C().RconCommands().size(), 1u);
	EXPECT_EQ(R.C().RconCommands()[0], "kick");
	// unchanged level: no message
	R.H.Exec("mod_command kick 1");
	R.Settle();
	// Still one after the repeated command, so only a real change of level is announced.
	EXPECT_EQ(R.C().CountMessages(SYS_RCON_CMD_ADD, true), 1);

	R.H.Exec("mod_command kick 0");
	R.Settle();
	EXPECT_TRUE(R.C().RconCommands().empty());
	EXPECT_EQ(R.C().CountMessages(SYS_RCON_CMD_REM, true), 1);
}

TEST(ServerRcon, ModeratorStillReceivingItsListGetsTheCommandInTurn)
{
	CRcon R;
	// more than 16 commands open to moderators, so the list takes several turns
	std::vector<std::string> vLines = {"sv_rcon_password adm", "sv_rcon_mod_password mod"};
	// 18 names, so one turn of sixteen leaves two for the next.
	for(const char *pName : {"bans", "ban", "echo", "exec", "kick", "mod_status", "record", "reload", "shutdown", "status",
		    "stoprecord", "sv_name", "sv_map", "sv_motd", "sv_port", "sv_spamprotection", "sv_warmup", "unban"})
		vLines.push_back(std::string("mod_command ") + pName + " 1");
	ASSERT_TRUE(R.Setup(vLines));
	// The later steps depend on this start: 64 ticks from about tick 10 pass one turn, 30 more
	// reach about 104, still short of 128, and the last 64 pass the second turn.
	R.AlignTo(10);
	R.C().SendRconAuth("mod", true);
	ASSERT_TRUE(R.C().WaitFor([&]() { return R.C().RconAuthed(); }));
	R.C().SetIdleHook(nullptr);
	R.H.Ticks(64, {&R.C()});
	ASSERT_EQ(R.C().RconCommands().size(), 16u);
	// "sv_warmup" and "unban" are still to come; "console_output_level" was already passed
	R.H.Exec("mod_command unban 0");
	// Its place in the list has already been passed, so no later turn would bring it and it has to
	// be sent at once.
	R.H.Exec("mod_command console_output_level 1");
	// long enough for a flush, well before the next turn
	R.H.Ticks(30, {&R.C()});
	// The client was never told about "unban", so there is nothing to take back.
	EXPECT_EQ(R.C().CountMessages(SYS_RCON_CMD_REM, true), 0);
	// 16 from the first turn plus the one sent out of turn.
	ASSERT_EQ(R.C().CountMessages(SYS_RCON_CMD_ADD, true), 17);
	EXPECT_EQ(R.C().RconCommands().back(), "console_output_level");
	// The second turn adds only "sv_warmup", which takes the total from 17 to 18.
	R.H.Ticks(64, {&R.C()});
	// the rest of the list, without the closed "unban"
	EXPECT_EQ(R.C().RconCommands().size(), 18u);
	for(const std::string &Name : R.C().RconCommands())
		EXPECT_NE(Name, "unban");
}

} // namespace

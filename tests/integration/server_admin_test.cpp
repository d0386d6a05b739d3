// Administration of the real server binary through the remote console.
#include "server_process.h"

#include <engine/server/system_message.h>

using namespace integration;

namespace {

// Polls for up to 3 seconds. Lines received earlier count too, so callers wait for a text that no
// earlier command produced.
bool RconLineArrives(CTestClient &C, const std::string &Needle)
{
	return C.WaitFor([&]() { return C.HasRconLine(Needle); }, 3000);
}

TEST(ServerAdminIntegration, WrongPasswordsEndInABan)
{
	CServerProcess Server;
	Server.UseShippedMap();
	// These limits come back below as "1/3" to "3/3" and as the 5 minutes in the ban texts.
	ASSERT_TRUE(Server.Start({"sv_rcon_max_tries 3", "sv_rcon_bantime 5"}));
	CTestClient C;
	ASSERT_TRUE(C.Join("guesser", Server.Port()));
	// acknowledging snapshots shows the server that this client receives:
	// only then can its wrong passwords cost its address a ban
	const int Input[10] = {0};
	// Join may already have brought snapshots. Counting from here makes the 30 all new ones: with
	// 4 so far, the wait ends at 34.
	const size_t Joined = C.SnapEvents().size();
	// The input is sent inside the condition, so that every check acknowledges again.
	ASSERT_TRUE(C.WaitFor([&]() { C.SendInput(Input, 10); return C.SnapEvents().size() >= Joined + 30; }, 8000));
	for(int i = 0; i < 3; i++)
		C.SendRconAuth("guess");
	ASSERT_TRUE(C.WaitFor([&]() { return C.IsClosed(); }));
	ASSERT_GE(C.RconLines().size(), 3u);
	EXPECT_EQ(C.RconLines()[0], "Wrong password 1/3.");
	EXPECT_EQ(C.RconLines()[1], "Wrong password 2/3.");
	EXPECT_EQ(C.RconLines()[2], "Wrong password 3/3.");
	EXPECT_EQ(C.CloseReason(), "You have been banned for 5 minutes (Too many remote console authentication tries)");
	EXPECT_TRUE(Server.WaitForLine("[server]: banned 127.0.0.1 for 5 minutes", 3000));

	// everything from that address is refused now, the administrator as well
	// (one ban text a second per address: the connect is repeated until one comes)
	CTestClient Again;
	EXPECT_FALSE(Again.Connect(Server.Port(), 2500));
	EXPECT_EQ(Again.CloseReason(), "Banned for 5 minutes (Too many remote console authentication tries)");
	EXPECT_TRUE(Server.Alive());
}

TEST(ServerAdminIntegration, KickBanAndStatusAnswerTheAdministrator)
{
	CServerProcess Server;
	Server.UseShippedMap();
	ASSERT_TRUE(Server.Start({"sv_max_clients_per_ip 8"}));
	CTestClient Admin, Victim, Other;
	// The order of arrival gives the ids used below: admin 0, victim 1, Other 2.
	ASSERT_TRUE(Admin.Join("admin", Server.Port()));
	ASSERT_TRUE(Victim.Join("victim", Server.Port()));
	// Connected without joining, so that status has a client to list as "connecting".
	ASSERT_TRUE(Other.Connect(Server.Port()));
	Admin.SendRconAuth(Server.RconPassword());
	ASSERT_TRUE(RconLineArrives(Admin, "Admin authentication successful. Full remote console access granted."));

	auto PumpAll = [&]() {
		Victim.Pump();
		Other.Pump();
	};
	// The harness does not own these clients, so nothing else pumps them while Admin waits.
	// Without the hook Victim would not take in its kick, and the wait for it to close would run
	// out.
	Admin.SetIdleHook(PumpAll);

	Admin.SendRconCmd("status");
	ASSERT_TRUE(RconLineArrives(Admin, "name='victim' score="));
	EXPECT_TRUE(Admin.HasRconLine("[Server]: id=0 addr=127.0.0.1:"));
	EXPECT_TRUE(Admin.HasRconLine("name='admin' score="));
	EXPECT_TRUE(Admin.HasRconLine("[Server]: id=2 addr=127.0.0.1:"));
	EXPECT_TRUE(Admin.HasRconLine(" connecting"));

	Admin.SendRconCmd("kick 1 cheating");
	ASSERT_TRUE(Admin.WaitFor([&]() { return Victim.IsClosed(); }));
	EXPECT_EQ(Victim.CloseReason(), "Kicked (cheating)");

	// Id 0 is the administrator itself. The refusal must leave this connection open, as the rest
	// of the test talks through it.
	Admin.SendRconCmd("kick 0");
	ASSERT_TRUE(RconLineArrives(Admin, "[server]: you can't kick yourself"));
	Admin.SendRconCmd("ban 0");
	ASSERT_TRUE(RconLineArrives(Admin, "[server]: you can't ban yourself"));
	// 0 minutes means for life; the next ban names no time and gets 30 minutes.
	Admin.SendRconCmd("ban 10.1.2.3 0 spam");
	ASSERT_TRUE(RconLineArrives(Admin, "[server]: banned 10.1.2.3 for life"));
	Admin.SendRconCmd("ban 10.1.2.4");
	ASSERT_TRUE(RconLineArrives(Admin, "[server]: banned 10.1.2.4 for 30 minutes"));
	Admin.SendRconCmd("bans");
	ASSERT_TRUE(RconLineArrives(Admin, "[Server]: 2 ban(s)"));
	EXPECT_TRUE(Admin.HasRconLine("[Server]: #0 10.1.2.3 for life"));
	// The time runs down between ban and list: at once it reads 30 minutes and 0 seconds, a second
	// later 29 minutes and some seconds.
	EXPECT_TRUE(Admin.HasRconLine("[Server]: #1 10.1.2.4 for 29 minutes and") || Admin.HasRconLine("[Server]: #1 10.1.2.4 for 30 minutes and 0 seconds"));
	// The number is a position in the list above, so 0 lifts the ban on 10.1.2.3.
	Admin.SendRconCmd("unban 0");
	ASSERT_TRUE(RconLineArrives(Admin, "[server]: unbanned 10.1.2.3"));
	Admin.SendRconCmd("unban 10.9.9.9");
	ASSERT_TRUE(RconLineArrives(Admin, "[server]: invalid network address"));

	Admin.SendRconCmd("shutdown");
	ASSERT_TRUE(Admin.WaitFor([&]() { return Admin.IsClosed(); }));
	EXPECT_EQ(Admin.CloseReason(), "Server shutdown");
	Other.WaitFor([&]() { return Other.IsClosed(); }, 2000);
	EXPECT_EQ(Other.CloseReason(), "Server shutdown");
	// At most 500 times 10 ms, 5 seconds. Alive() also collects the ended process and stores its
	// exit code; until then ExitCode() is -1.
	for(int i = 0; i < 500 && Server.Alive(); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(Server.Alive());
	EXPECT_EQ(Server.ExitCode(), 0);
}

TEST(ServerAdminIntegration, BansGivenAtStartWaitForTheSocket)
{
	CServerProcess Server;
	Server.UseShippedMap();
	WriteFile(Server.Path("autoexec.cfg"), "ban 10.7.7.7 0 early\nbans\n");
	ASSERT_TRUE(Server.Start());
	EXPECT_TRUE(Server.HasLine("[server]: banned 10.7.7.7 for life"));
	EXPECT_TRUE(Server.HasLine("[Server]: 1 ban(s)"));
	// held back until the socket was open
	const std::vector<std::string> vLines = Server.Lines();
	size_t Opened = 0, Banned = 0;
	for(size_t i = 0; i < vLines.size(); i++)
	{
		if(vLines[i].find("server name is") != std::string::npos)
			Opened = i;
		if(vLines[i].find("banned 10.7.7.7") != std::string::npos)
			Banned = i;
	}
	// Strict, so that a ban line not found, which leaves Banned at 0, fails too.
	EXPECT_GT(Banned, Opened);
	EXPECT_TRUE(Server.Stop());
}

TEST(ServerAdminIntegration, MissingMapEndsTheServer)
{
	CServerProcess Server;
	// No map was copied. Start gives up as soon as the process has ended, without using up its 15
	// seconds. Alive() has stored the exit code by then, and Kill() finds no process left, so the
	// code stays readable below.
	EXPECT_FALSE(Server.Start({"sv_map nowhere"}));
	for(int i = 0; i < 500 && Server.Alive(); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_TRUE(Server.HasLine("[server]: failed to load map. mapname='nowhere'"));
	// a supervisor must tell this from a clean stop
	EXPECT_EQ(Server.ExitCode(), 1);
}

} // namespace

// A map whose layers exceed the limit is refused like any map that fails to
// load; the running map stays.
TEST(ServerAdminIntegration, MapWithTooLargeLayersIsRefused)
{
	CServerProcess Server;
	Server.UseShippedMap();
	// Three rows of 30 make 90 tiles: above the limit of 80 set below, far under the later
	// 1048576.
	ASSERT_TRUE(Server.AddMap("wide", "##############################\n"
					  "#..@.........................#\n"
					  "##############################\n"));
	ASSERT_TRUE(Server.Start());
	ASSERT_TRUE(Server.Rcon("sv_map_max_layer_tiles 80"));
	ASSERT_TRUE(Server.Rcon("sv_map wide"));
	// Rcon() returns once the line is sent, not once it is carried out, so the log has to be
	// waited for.
	ASSERT_TRUE(Server.WaitForLine("failed to load map. mapname='wide'", 3000));
	EXPECT_TRUE(Server.HasLine("exceeds 80 tiles"));
	ASSERT_TRUE(Server.Rcon("sv_map_max_layer_tiles 1048576"));
	// Loading the same map under a higher limit shows that the limit was what refused it.
	ASSERT_TRUE(Server.Rcon("sv_map wide"));
	ASSERT_TRUE(Server.WaitForLine("maps/wide.map crc is", 3000));
	EXPECT_TRUE(Server.Stop());
}

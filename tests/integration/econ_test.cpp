// The external console of the real server binary over loopback TCP: an
// administrator runs commands and shuts the server down, the console stays
// closed without a password, and stalled or hostile console clients never
// hold up the game.
#include "server_process.h"

#include <support/econ_client.h>

using namespace integration;

namespace {

// Reads the console clients and pumps the game clients until Cond holds.
bool WaitFor(const std::vector<CEconClient *> &vEcon, const std::vector<CTestClient *> &vGame, const std::function<bool()> &Cond, int TimeoutMs = 5000)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
	while(true)
	{
		for(CEconClient *pClient : vEcon)
			pClient->Read();
		for(CTestClient *pClient : vGame)
			pClient->Pump(0);
		if(Cond())
			return true;
		if(std::chrono::steady_clock::now() > Deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

bool Authenticate(CEconClient *pClient, int Port, const std::string &Password, const std::vector<CTestClient *> &vGame = {})
{
	if(!pClient->Connect(Port))
		return false;
	if(!WaitFor({pClient}, vGame, [&] { return pClient->HasReplyContaining("Enter password:"); }))
		return false;
	pClient->Send(Password + "\n");
	return WaitFor({pClient}, vGame, [&] { return pClient->HasReplyContaining("Authentication successful. External console access granted."); });
}

TEST(EconIntegration, AdministersTheRealServer)
{
	CServerProcess Server;
	Server.UseShippedMap();
	const int EconPort = FreeTcpPort();
	ASSERT_GT(EconPort, 0);
	const std::string Password = "econ-secret-7";
	ASSERT_TRUE(Server.Start({"ec_port " + std::to_string(EconPort), "ec_password " + Password}));
	ASSERT_TRUE(Server.WaitForLine("[econ]: bound to localhost:" + std::to_string(EconPort), 3000));

	CTestClient Player;
	ASSERT_TRUE(Player.Join("econ-watched", Server.Port()));
	CEconClient Admin;
	ASSERT_TRUE(Authenticate(&Admin, EconPort, Password, {&Player}));

	Admin.Send("status\n");
	ASSERT_TRUE(WaitFor({&Admin}, {&Player}, [&] { return Admin.HasReplyContaining("name='econ-watched'"); })) << Admin.m_Received;
	Admin.Send("sv_name renamed-by-econ\nsv_name\n");
	ASSERT_TRUE(WaitFor({&Admin}, {&Player}, [&] { return Admin.HasReplyContaining("[Console]: Value: renamed-by-econ"); })) << Admin.m_Received;

	Admin.Send("shutdown\n");
	ASSERT_TRUE(WaitFor({&Admin}, {&Player}, [&] { return !Server.Alive(); }, 10000));
	EXPECT_EQ(Server.ExitCode(), 0);
	WaitFor({&Admin}, {}, [&] { return Admin.m_Closed; }, 2000);
	EXPECT_TRUE(Admin.HasReplyContaining("closing console"));
	EXPECT_EQ(Player.CloseReason(), "Server shutdown");

	EXPECT_TRUE(Server.HasLine("[econ]: cid=0 authed"));
	EXPECT_TRUE(Server.HasLine("[server]: cid=0 cmd='status'"));
	EXPECT_FALSE(Server.HasLine(Password)) << "the console password reached the log";
}

TEST(EconIntegration, ClosedWithoutAPassword)
{
	CServerProcess Server;
	Server.UseShippedMap();
	const int EconPort = FreeTcpPort();
	ASSERT_TRUE(Server.Start({"ec_port " + std::to_string(EconPort)}));
	EXPECT_FALSE(Server.HasLine("[econ]: bound to"));
	CEconClient Client;
	EXPECT_FALSE(Client.Connect(EconPort));
	EXPECT_TRUE(Server.Stop());
}

// Silent clients, a half line, a half-closed socket, an endless line and a
// flood of connections: the game goes on, the console sorts them out, and an
// administrator still gets in.
TEST(EconIntegration, StalledClientsDoNotHoldUpTheGame)
{
	CServerProcess Server;
	Server.UseShippedMap();
	const int EconPort = FreeTcpPort();
	ASSERT_TRUE(Server.Start({"ec_port " + std::to_string(EconPort), "ec_password pw-xyz", "ec_auth_timeout 1"}));
	ASSERT_TRUE(Server.WaitForLine("[econ]: bound to", 3000));

	CEconClient Silent, HalfLine, HalfClosed, Endless;
	ASSERT_TRUE(Silent.Connect(EconPort, 1));
	ASSERT_TRUE(HalfLine.Connect(EconPort, 2));
	HalfLine.Send("statu");
	ASSERT_TRUE(HalfClosed.Connect(EconPort, 3));
	HalfClosed.HalfClose();
	ASSERT_TRUE(Endless.Connect(EconPort, 4));
	Endless.Send(std::string(5000, 'e'));
	// from other hosts: each takes the slot of the oldest idle connection,
	// a second one from a host is refused at once
	std::vector<std::unique_ptr<CEconClient>> vFlood;
	for(int i = 0; i < 12; i++)
	{
		vFlood.push_back(std::make_unique<CEconClient>());
		ASSERT_TRUE(vFlood.back()->Connect(EconPort, 10 + i % 6));
	}

	// meanwhile a player joins and the snapshots keep coming
	CTestClient Player;
	ASSERT_TRUE(Player.Join("player", Server.Port()));
	const int Before = (int)Player.SnapEvents().size();
	std::vector<CEconClient *> vAll = {&Silent, &HalfLine, &HalfClosed, &Endless};
	for(auto &pClient : vFlood)
		vAll.push_back(pClient.get());
	ASSERT_TRUE(WaitFor(vAll, {&Player}, [&] { return (int)Player.SnapEvents().size() >= Before + 20; }));

	// everyone without the password is gone after the time-out
	ASSERT_TRUE(WaitFor(vAll, {&Player}, [&] {
		for(CEconClient *pClient : vAll)
			if(!pClient->m_Closed)
				return false;
		return true;
	}, 8000));
	int NoSlot = 0, TimedOut = 0;
	for(CEconClient *pClient : vAll)
	{
		NoSlot += pClient->HasReplyContaining("no free slot available");
		TimedOut += pClient->HasReplyContaining("authentication timeout");
	}
	EXPECT_GT(NoSlot, 0);
	EXPECT_GT(TimedOut, 0);

	CEconClient Admin;
	ASSERT_TRUE(Authenticate(&Admin, EconPort, "pw-xyz", {&Player}));
	EXPECT_TRUE(Server.HasLine("reason='remote end closed the connection'") || Server.HasLine("reason='no free slot available'"));
	Admin.Send("shutdown\n");
	ASSERT_TRUE(WaitFor({&Admin}, {&Player}, [&] { return !Server.Alive(); }, 10000));
	EXPECT_EQ(Server.ExitCode(), 0);
}

} // namespace

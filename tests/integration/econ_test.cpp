// The external console of the real server binary over loopback TCP: an
// administrator runs commands and shuts the server down, the console stays
// closed without a password, and stalled or hostile console clients never
// hold up the game.
#include "server_process.h"

#include <sys/socket.h>

using namespace integration;

namespace {

NetAddr LocalHost()
{
	NetAddr Addr;
	EXPECT_EQ(net_resolve_host("localhost", &Addr, NET_TYPE_ALL), 0);
	return Addr;
}

// A TCP port on localhost that was free a moment ago.
int FreeTcpPort()
{
	NetAddr Addr = LocalHost();
	Addr.port = 0;
	NetSocket Socket = tcp_open(Addr);
	NetAddr Bound;
	int Port = 0;
	if(Socket.type != NET_TYPE_INVALID && net_socket_local_addr(Socket, Socket.type, &Bound) == 0)
		Port = Bound.port;
	tcp_close(Socket);
	return Port;
}

class CEconClient
{
public:
	NetSocket m_Socket = net_invalid_socket();
	std::string m_Received;
	bool m_Closed = false;

	~CEconClient() { Close(); }

	bool Connect(int Port)
	{
		NetAddr Addr = LocalHost();
		NetAddr Bind = Addr;
		mem_zero(Bind.ip, sizeof(Bind.ip));
		Bind.port = 0;
		m_Socket = tcp_open(Bind);
		Addr.port = (unsigned short)Port;
		if(m_Socket.type == NET_TYPE_INVALID || tcp_connect(m_Socket, &Addr) != 0)
			return false;
		net_set_nonblocking(m_Socket);
		return true;
	}
	void Close()
	{
		if(m_Socket.type != NET_TYPE_INVALID)
			tcp_close(m_Socket);
		m_Socket = net_invalid_socket();
	}
	void Send(const std::string &Data) { EXPECT_EQ(tcp_send(m_Socket, Data.data(), (int)Data.size()), (int)Data.size()); }
	void HalfClose() { shutdown(m_Socket.type == NET_TYPE_IPV4 ? m_Socket.ipv4sock : m_Socket.ipv6sock, SHUT_WR); }
	void Read()
	{
		if(m_Socket.type == NET_TYPE_INVALID || m_Closed)
			return;
		char aBuf[4096];
		int Got;
		while((Got = tcp_recv(m_Socket, aBuf, sizeof(aBuf))) > 0)
			m_Received.append(aBuf, Got);
		if(Got == 0 || (Got < 0 && !net_would_block()))
			m_Closed = true;
	}
	// A complete reply line (any ending) that contains the text.
	bool HasReply(const std::string &Needle) const
	{
		size_t Start = 0, End;
		while((End = m_Received.find('\0', Start)) != std::string::npos)
		{
			if(m_Received.substr(Start, End - Start).find(Needle) != std::string::npos)
				return true;
			Start = End + 1;
		}
		return false;
	}
};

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
	if(!WaitFor({pClient}, vGame, [&] { return pClient->HasReply("Enter password:"); }))
		return false;
	pClient->Send(Password + "\n");
	return WaitFor({pClient}, vGame, [&] { return pClient->HasReply("Authentication successful. External console access granted."); });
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
	ASSERT_TRUE(WaitFor({&Admin}, {&Player}, [&] { return Admin.HasReply("name='econ-watched'"); })) << Admin.m_Received;
	Admin.Send("sv_name renamed-by-econ\nsv_name\n");
	ASSERT_TRUE(WaitFor({&Admin}, {&Player}, [&] { return Admin.HasReply("[Console]: Value: renamed-by-econ"); })) << Admin.m_Received;

	Admin.Send("shutdown\n");
	ASSERT_TRUE(WaitFor({&Admin}, {&Player}, [&] { return !Server.Alive(); }, 10000));
	EXPECT_EQ(Server.ExitCode(), 0);
	WaitFor({&Admin}, {}, [&] { return Admin.m_Closed; }, 2000);
	EXPECT_TRUE(Admin.HasReply("closing console"));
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
	ASSERT_TRUE(Silent.Connect(EconPort));
	ASSERT_TRUE(HalfLine.Connect(EconPort));
	HalfLine.Send("statu");
	ASSERT_TRUE(HalfClosed.Connect(EconPort));
	HalfClosed.HalfClose();
	ASSERT_TRUE(Endless.Connect(EconPort));
	Endless.Send(std::string(5000, 'e'));
	std::vector<std::unique_ptr<CEconClient>> vFlood;
	for(int i = 0; i < 12; i++)
	{
		vFlood.push_back(std::make_unique<CEconClient>());
		ASSERT_TRUE(vFlood.back()->Connect(EconPort));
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
	EXPECT_TRUE(Silent.HasReply("authentication timeout"));
	EXPECT_TRUE(HalfLine.HasReply("authentication timeout"));
	EXPECT_TRUE(Server.HasLine("reason='remote end closed the connection'"));
	EXPECT_TRUE(Server.HasLine("reason='too weak connection (out of buffer)'"));
	int NoSlot = 0;
	for(auto &pClient : vFlood)
		NoSlot += pClient->HasReply("no free slot available");
	EXPECT_GT(NoSlot, 0);

	CEconClient Admin;
	ASSERT_TRUE(Authenticate(&Admin, EconPort, "pw-xyz", {&Player}));
	Admin.Send("shutdown\n");
	ASSERT_TRUE(WaitFor({&Admin}, {&Player}, [&] { return !Server.Alive(); }, 10000));
	EXPECT_EQ(Server.ExitCode(), 0);
}

} // namespace

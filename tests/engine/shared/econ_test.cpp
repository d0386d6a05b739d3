// The external console: line extraction and line endings of one connection,
// then the whole console over real TCP connections on loopback: the password
// prompt, tries, bans, slots, over-long lines, the time-out, command output
// and the output level.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <base/net.h>
#include <base/system.h>
#include <engine/console.h>
#include <engine/shared/config.h>
#include <engine/shared/console_connection.h>
#include <engine/shared/econ.h>

#include "engine_test_helpers.h"

#include <support/econ_client.h>

namespace {

// ---- one connection over a socket pair ------------------------------------------

class ConsoleConnection : public ::testing::Test
{
protected:
	int m_aFds[2] = {-1, -1};
	CConsoleConnection m_Connection;

	void SetUp() override
	{
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_aFds), 0);
		NetSocket Socket = net_invalid_socket();
		Socket.type = NET_TYPE_IPV4;
		Socket.ipv4sock = m_aFds[0];
		NetAddr Addr;
		ASSERT_EQ(net_addr_parse(&Addr, "127.0.0.1:4000"), 0);
		m_Connection.Init(Socket, &Addr);
	}
	void TearDown() override
	{
		m_Connection.Disconnect("");
		if(m_aFds[1] >= 0)
			close(m_aFds[1]);
	}

	void Write(const std::string &Data) { ASSERT_EQ(write(m_aFds[1], Data.data(), Data.size()), (ssize_t)Data.size()); }

	std::vector<std::string> Lines(int MaxLength = 1399)
	{
		std::vector<std::string> vLines;
		m_Connection.Update();
		char aLine[1400];
		while(m_Connection.Recv(aLine, MaxLength))
			vLines.emplace_back(aLine);
		return vLines;
	}

	std::string Peer()
	{
		std::string Data;
		char aBuf[4096];
		ssize_t Got;
		while((Got = recv(m_aFds[1], aBuf, sizeof(aBuf), MSG_DONTWAIT)) > 0)
			Data.append(aBuf, Got);
		return Data;
	}
};

TEST_F(ConsoleConnection, ExtractsLinesAndDetectsTheLineEnding)
{
	struct
	{
		std::string m_Input;
		std::vector<std::string> m_vLines;
		std::string m_Ending;
	} aCases[] = {
		{"status\r\n", {"status"}, "\r\n"},
		{"status\n", {"status"}, "\n\n"},
		{"status\r", {"status"}, "\r\n"},
		{"one\ntwo\n\n\nthree\n", {"one", "two", "three"}, "\n\n"},
		{"\n\r\nfirst\n", {"first"}, "\n\r"},
		{"\r\n\r\n\r\n", {}, "\r\n"},
		{"a\x01" "b\tc\x1f\n", {"a b c "}, "\n\n"},
		{std::string("a\0b\r\n", 5), {"a b"}, "\r\n"},
		{"no end yet", {}, "\r\n"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Input);
		TearDown();
		SetUp();
		Write(Case.m_Input);
		EXPECT_EQ(Lines(), Case.m_vLines);
		EXPECT_EQ(std::string(m_Connection.LineEnding()), Case.m_Ending);
		// replies end in the client's line ending and a zero byte
		ASSERT_EQ(m_Connection.Send("reply"), 0);
		EXPECT_EQ(Peer(), "reply" + Case.m_Ending + std::string(1, '\0'));
	}
}

TEST_F(ConsoleConnection, LineArrivingInPieces)
{
	Write("sta");
	EXPECT_TRUE(Lines().empty());
	Write("tus");
	EXPECT_TRUE(Lines().empty());
	Write("\r\nnext");
	EXPECT_EQ(Lines(), std::vector<std::string>{"status"});
	Write("\n");
	EXPECT_EQ(Lines(), std::vector<std::string>{"next"});
}

TEST_F(ConsoleConnection, LongestLineAndFullBuffer)
{
	// a line of MaxLength - 1 characters is delivered, one more is not
	Write(std::string(1398, 'x') + "\n");
	EXPECT_EQ(Lines(), std::vector<std::string>{std::string(1398, 'x')});
	Write(std::string(1399, 'y') + "\n");
	EXPECT_TRUE(Lines().empty());
	EXPECT_EQ(m_Connection.State(), CConsoleConnection::STATE_ONLINE);
	// the line fills the buffer and stays; the next read finds no room
	EXPECT_EQ(m_Connection.Update(), -1);
	EXPECT_EQ(m_Connection.State(), CConsoleConnection::STATE_ERROR);
	EXPECT_STREQ(m_Connection.ErrorString(), "too weak connection (out of buffer)");
	EXPECT_EQ(m_Connection.Send("x"), -1);
}

TEST_F(ConsoleConnection, PeerCloseAndSendLimit)
{
	ASSERT_EQ(m_Connection.Send(std::string(2000, 'z').c_str()), 0);
	EXPECT_EQ(Peer(), std::string(1021, 'z') + std::string("\r\n\0", 3));

	EXPECT_EQ(m_Connection.Update(), 0); // nothing waiting is no error
	close(m_aFds[1]);
	m_aFds[1] = -1;
	EXPECT_EQ(m_Connection.Update(), -1);
	EXPECT_STREQ(m_Connection.ErrorString(), "remote end closed the connection");
}

// ---- the whole console over TCP -----------------------------------------------------

class ExternalConsole : public ::testing::Test
{
protected:
	CConfig m_Config;
	std::unique_ptr<IConsole> m_pConsole;
	std::unique_ptr<CExternalConsole> m_pEcon;
	std::vector<std::string> m_vPrinted;
	qvtest::CLogCapture m_Log;
	int m_Port = 0;

	static void Capture(const char *pLine, void *pUser) { ((ExternalConsole *)pUser)->m_vPrinted.emplace_back(pLine); }

	void SetUp() override
	{
		m_Config.Reset();
		m_pConsole.reset(CreateConsole(CFGFLAG_SERVER));
		m_pConsole->RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, Capture, this);
		m_pEcon = std::make_unique<CExternalConsole>();
		m_Port = FreeTcpPort();
		ASSERT_GT(m_Port, 0);
	}
	void TearDown() override
	{
		m_pEcon.reset();
		m_pConsole.reset();
		m_Config.Reset();
	}

	void Exec(const std::string &Line) { m_pConsole->ExecuteLine(Line.c_str()); }

	void Start(const std::vector<std::string> &vLines = {})
	{
		Exec("ec_port " + std::to_string(m_Port));
		Exec("ec_password secret");
		for(const std::string &Line : vLines)
			Exec(Line);
		m_pEcon->Init(m_pConsole.get());
		ASSERT_TRUE(m_pEcon->IsReady());
	}

	// Updates the console and reads the clients until Cond holds (at most 3 s).
	bool Pump(const std::vector<CEconClient *> &vClients, const std::function<bool()> &Cond, int TimeoutMs = 3000)
	{
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
		while(true)
		{
			m_pEcon->Update();
			for(CEconClient *pClient : vClients)
				pClient->Read();
			if(Cond())
				return true;
			if(std::chrono::steady_clock::now() > Deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	// Pumps for a while with no condition, for things that must not happen.
	void PumpFor(const std::vector<CEconClient *> &vClients, int Ms)
	{
		Pump(vClients, [] { return false; }, Ms);
	}

	bool Connect(CEconClient *pClient, int LocalOctet = 0)
	{
		if(!pClient->Connect(m_Port, LocalOctet))
			return false;
		return Pump({pClient}, [&] { return pClient->HasReply("Enter password:"); });
	}

	bool Printed(const std::string &Line) const
	{
		for(const std::string &Seen : m_vPrinted)
			if(Seen == Line)
				return true;
		return false;
	}
	bool AnywhereInOutput(const std::string &Needle) const
	{
		for(const std::string &Seen : m_vPrinted)
			if(Seen.find(Needle) != std::string::npos)
				return true;
		for(const std::string &Seen : m_Log.All())
			if(Seen.find(Needle) != std::string::npos)
				return true;
		return false;
	}
};

TEST_F(ExternalConsole, OffWithoutPortOrPassword)
{
	struct
	{
		int m_Port;
		const char *m_pPassword;
	} aCases[] = {{m_Port, ""}, {0, "secret"}};
	for(const auto &Case : aCases)
	{
		Exec("ec_port " + std::to_string(Case.m_Port));
		Exec(std::string("ec_password \"") + Case.m_pPassword + "\"");
		CExternalConsole Econ;
		Econ.Init(m_pConsole.get());
		EXPECT_FALSE(Econ.IsReady());
		CEconClient Client;
		EXPECT_FALSE(Client.Connect(m_Port)) << "something listens on the port";
	}
}

TEST_F(ExternalConsole, BindsToLocalhostByDefault)
{
	EXPECT_STREQ(g_Config.m_EcBindaddr, "localhost");
	Start();
	EXPECT_TRUE(Printed("[econ]: bound to localhost:" + std::to_string(m_Port)));
	const NetAddr Local = LocalHost();
	NetAddr Bound;
	ASSERT_EQ(net_socket_local_addr(m_pEcon->NetConsole()->Socket(), Local.type, &Bound), 0);
	EXPECT_EQ(mem_compare(Bound.ip, Local.ip, sizeof(Bound.ip)), 0);
	EXPECT_EQ(m_pEcon->NetConsole()->Socket().type, Local.type) << "listens on one family only";
}

// A bind address that does not resolve must not open the console on every
// interface.
TEST_F(ExternalConsole, UnresolvableBindAddressOpensNothing)
{
	Exec("ec_port " + std::to_string(m_Port));
	Exec("ec_password secret");
	Exec("ec_bindaddr \"[::1\"");
	m_pEcon->Init(m_pConsole.get());
	EXPECT_FALSE(m_pEcon->IsReady());
	EXPECT_TRUE(Printed("[econ]: couldn't resolve bind address '[::1'"));
	CEconClient Client;
	EXPECT_FALSE(Client.Connect(m_Port));
}

TEST_F(ExternalConsole, PortInUse)
{
	Start();
	CExternalConsole Second;
	Second.Init(m_pConsole.get());
	EXPECT_FALSE(Second.IsReady());
	EXPECT_TRUE(Printed("[econ]: couldn't open socket. port might already be in use"));
}

TEST_F(ExternalConsole, PasswordThenCommandsWithTheirOutput)
{
	Start();
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
	EXPECT_TRUE(Printed("[econ]: client accepted. cid=0 addr=" + [&] {
		char aAddr[NET_ADDR_STRING_SIZE];
		net_addr_to_string(m_pEcon->NetConsole()->ClientAddr(0), aAddr, sizeof(aAddr));
		return std::string(aAddr);
	}() + "'"));
	EXPECT_EQ(m_pEcon->ClientState(0), CExternalConsole::CLIENT_CONNECTED);

	// empty lines are skipped, the password counts once
	Client.Send("\r\n\r\nsecret\r\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("Authentication successful. External console access granted."); }));
	EXPECT_EQ(m_pEcon->ClientState(0), CExternalConsole::CLIENT_AUTHED);
	EXPECT_TRUE(Printed("[econ]: cid=0 authed"));

	Client.Send("echo hello there\r\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("[Console]: hello there"); }));
	EXPECT_TRUE(Client.HasReply("[server]: cid=0 cmd='echo hello there'"));
	EXPECT_FALSE(Client.HasReply("Wrong password 1/3."));

	// output from elsewhere reaches authenticated clients only
	CEconClient Waiting;
	ASSERT_TRUE(Connect(&Waiting));
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "test", "for admins");
	ASSERT_TRUE(Pump({&Client, &Waiting}, [&] { return Client.HasReply("[test]: for admins"); }));
	PumpFor({&Client, &Waiting}, 50);
	EXPECT_EQ(Waiting.Replies(), std::vector<std::string>{"Enter password:"});

	// the password is nowhere in the output
	EXPECT_FALSE(AnywhereInOutput("secret"));
}

TEST_F(ExternalConsole, LineFeedClientGetsLineFeedReplies)
{
	Start();
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
	const std::string Ending("\n\n");
	Client.Send("wrong\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("Wrong password 1/3.", Ending); }));
	Client.Send("secret\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("Authentication successful. External console access granted.", Ending); }));
	Client.Send("echo lf\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("[Console]: lf", Ending); }));
}

TEST_F(ExternalConsole, ThreeWrongPasswordsCloseTheConnection)
{
	Start({"ec_bantime 0"});
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
	Client.Send("guess-one\r\nguess-two\r\nguess-three\r\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.m_Closed; }));
	const std::vector<std::string> vExpected = {"Enter password:", "Wrong password 1/3.", "Wrong password 2/3.", "Wrong password 3/3.", "Too many authentication tries"};
	EXPECT_EQ(Client.Replies(), vExpected);
	EXPECT_EQ(m_pEcon->ClientState(0), CExternalConsole::CLIENT_EMPTY);
	EXPECT_FALSE(AnywhereInOutput("guess"));

	// no ban: the next try starts afresh
	CEconClient Again;
	ASSERT_TRUE(Connect(&Again));
	Again.Send("secret\r\n");
	ASSERT_TRUE(Pump({&Again}, [&] { return Again.HasReply("Authentication successful. External console access granted."); }));
	// what the metrics count
	EXPECT_EQ(m_pEcon->NumLoginFailures(), 3u);
	EXPECT_EQ(m_pEcon->NumLogins(), 1u);
}

TEST_F(ExternalConsole, ThreeWrongPasswordsBanTheAddress)
{
	Start({"ec_bantime 5", "ec_auth_delay 0"});
	// an authenticated client of the same host goes as well
	CEconClient Admin;
	ASSERT_TRUE(Connect(&Admin));
	Admin.Send("secret\r\n");
	ASSERT_TRUE(Pump({&Admin}, [&] { return Admin.HasReply("Authentication successful. External console access granted."); }));
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));

	Client.Send("a\r\nb\r\nc\r\n");
	ASSERT_TRUE(Pump({&Client, &Admin}, [&] { return Client.m_Closed && Admin.m_Closed; }));
	ASSERT_FALSE(Client.Replies().empty());
	EXPECT_EQ(Client.Replies().back(), "You have been banned for 5 minutes");
	EXPECT_EQ(Admin.Replies().back(), "You have been banned for 5 minutes");
	EXPECT_EQ(m_pEcon->NetConsole()->NumBans(), 1);

	CEconClient Reconnect;
	ASSERT_TRUE(Reconnect.Connect(m_Port));
	ASSERT_TRUE(Pump({&Reconnect}, [&] { return Reconnect.m_Closed; }));
	EXPECT_EQ(Reconnect.Replies(), std::vector<std::string>{"You have been banned for 5 minutes"});
	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
		EXPECT_EQ(m_pEcon->ClientState(i), CExternalConsole::CLIENT_EMPTY);
}

TEST_F(ExternalConsole, BanTexts)
{
	struct
	{
		int m_Seconds;
		const char *m_pText;
	} aCases[] = {
		{0, "You have been banned for life"},
		{-5, "You have been banned for life"},
		{30, "You have been banned for 1 minute"},
		{60, "You have been banned for 1 minute"},
		{61, "You have been banned for 2 minutes"},
		{7200, "You have been banned for 120 minutes"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Seconds);
		// a fresh console for every case: bans are not lifted by hand
		m_pEcon = std::make_unique<CExternalConsole>();
		m_Port = FreeTcpPort();
		Start();
		CEconClient Client;
		ASSERT_TRUE(Connect(&Client));
		const NetAddr Addr = *m_pEcon->NetConsole()->ClientAddr(0);
		ASSERT_TRUE(m_pEcon->NetConsole()->AddBan(Addr, Case.m_Seconds));
		ASSERT_TRUE(Pump({&Client}, [&] { return Client.m_Closed; }));
		ASSERT_FALSE(Client.Replies().empty());
		EXPECT_EQ(Client.Replies().back(), Case.m_pText);
		// the same host once more reuses the entry
		ASSERT_TRUE(m_pEcon->NetConsole()->AddBan(Addr, Case.m_Seconds));
		EXPECT_EQ(m_pEcon->NetConsole()->NumBans(), 1);
		CEconClient Refused;
		ASSERT_TRUE(Refused.Connect(m_Port));
		ASSERT_TRUE(Pump({&Refused}, [&] { return Refused.m_Closed; }));
		EXPECT_EQ(Refused.Replies(), std::vector<std::string>{Case.m_pText});
	}
}

TEST_F(ExternalConsole, BanExpires)
{
	Start();
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
	const NetAddr Addr = *m_pEcon->NetConsole()->ClientAddr(0);
	ASSERT_TRUE(m_pEcon->NetConsole()->AddBan(Addr, 1));
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.m_Closed; }));
	EXPECT_EQ(Client.Replies().back(), "You have been banned for 1 minute");
	// one second, counted in whole Unix seconds
	ASSERT_TRUE(Pump({}, [&] { return m_pEcon->NetConsole()->NumBans() == 0; }, 4000));
	CEconClient Again;
	ASSERT_TRUE(Connect(&Again));
}

TEST_F(ExternalConsole, BanTableIsBounded)
{
	Start();
	NetAddr Addr;
	for(int i = 0; i < CConsoleServer::MAX_BANS; i++)
	{
		ASSERT_EQ(net_addr_parse(&Addr, ("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)).c_str()), 0);
		ASSERT_TRUE(m_pEcon->NetConsole()->AddBan(Addr, 60));
	}
	ASSERT_EQ(net_addr_parse(&Addr, "10.1.0.0"), 0);
	EXPECT_FALSE(m_pEcon->NetConsole()->AddBan(Addr, 60));
	EXPECT_EQ(m_pEcon->NetConsole()->NumBans(), (int)CConsoleServer::MAX_BANS);
	// localhost is not among them
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
}

// The server closes console connections first, at shutdown too; a restart
// right after must still get its port.
TEST_F(ExternalConsole, RestartsOnTheSamePort)
{
	Start();
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
	m_pEcon->Shutdown();
	Client.Read();
	EXPECT_TRUE(Client.HasReply("closing console"));
	m_pEcon->Init(m_pConsole.get());
	ASSERT_TRUE(m_pEcon->IsReady());

	// and forwards every line once, as before
	CEconClient Admin;
	ASSERT_TRUE(Connect(&Admin));
	Admin.Send("secret\r\n");
	ASSERT_TRUE(Pump({&Admin}, [&] { return Admin.HasReply("Authentication successful. External console access granted."); }));
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "test", "once");
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "test", "end");
	ASSERT_TRUE(Pump({&Admin}, [&] { return Admin.HasReply("[test]: end"); }));
	PumpFor({&Admin}, 20);
	const std::vector<std::string> vReplies = Admin.Replies();
	EXPECT_EQ(std::count(vReplies.begin(), vReplies.end(), "[test]: once"), 1);
}

TEST_F(ExternalConsole, FifthConnectionFindsNoSlotAmongAdministrators)
{
	Start();
	CEconClient aClients[CONSOLE_MAX_SLOTS];
	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
	{
		ASSERT_TRUE(Connect(&aClients[i], i + 1));
		aClients[i].Send("secret\r\n");
		ASSERT_TRUE(Pump({&aClients[i]}, [&] { return aClients[i].HasReply("Authentication successful. External console access granted."); }));
	}
	CEconClient Fifth;
	ASSERT_TRUE(Fifth.Connect(m_Port, 9));
	ASSERT_TRUE(Pump({&Fifth}, [&] { return Fifth.m_Closed; }));
	EXPECT_EQ(Fifth.Replies(), std::vector<std::string>{"no free slot available"});

	// the four are untouched, and a freed slot takes the next one
	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
		EXPECT_EQ(m_pEcon->ClientState(i), CExternalConsole::CLIENT_AUTHED);
	aClients[2].Close();
	ASSERT_TRUE(Pump({}, [&] { return m_pEcon->ClientState(2) == CExternalConsole::CLIENT_EMPTY; }));
	bool Dropped = false;
	for(const std::string &Line : m_vPrinted)
	{
		const std::string Reason = " reason='remote end closed the connection'";
		Dropped |= Line.rfind("[econ]: client dropped. cid=2 addr=", 0) == 0 && Line.size() > Reason.size() &&
			   Line.compare(Line.size() - Reason.size(), Reason.size(), Reason) == 0;
	}
	EXPECT_TRUE(Dropped);
	CEconClient Next;
	ASSERT_TRUE(Connect(&Next, 10));
	EXPECT_EQ(m_pEcon->ClientState(2), CExternalConsole::CLIENT_CONNECTED);
}

// Idle connections cannot keep the administrator out: one unauthenticated
// connection per address, and the oldest of them gives way to a newcomer.
TEST_F(ExternalConsole, IdleConnectionsGiveWayToANewOne)
{
	Start();
	CEconClient aIdle[CONSOLE_MAX_SLOTS];
	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
		ASSERT_TRUE(Connect(&aIdle[i], i + 1));
	CEconClient Second;
	ASSERT_TRUE(Second.Connect(m_Port, 1));
	ASSERT_TRUE(Pump({&Second}, [&] { return Second.m_Closed; }));
	EXPECT_EQ(Second.Replies(), std::vector<std::string>{"only one client per IP allowed"});

	CEconClient Admin;
	ASSERT_TRUE(Connect(&Admin, 9));
	ASSERT_TRUE(Pump({&aIdle[0]}, [&] { return aIdle[0].m_Closed; }));
	EXPECT_EQ(aIdle[0].Replies().back(), "no free slot available");
	Admin.Send("secret\r\n");
	ASSERT_TRUE(Pump({&Admin}, [&] { return Admin.HasReply("Authentication successful. External console access granted."); }));
	for(int i = 1; i < CONSOLE_MAX_SLOTS; i++)
		EXPECT_FALSE(aIdle[i].m_Closed) << i;
}

TEST_F(ExternalConsole, WrongPasswordHoldsTheNextLineForTheDelay)
{
	Start({"ec_bantime 0"});
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
	Client.Send("a\r\nb\r\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("Wrong password 1/3."); }));
	const auto First = std::chrono::steady_clock::now();
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("Wrong password 2/3."); }, 4000));
	EXPECT_GE(std::chrono::steady_clock::now() - First, std::chrono::milliseconds(900));
}

TEST_F(ExternalConsole, OverlongLineIsNeverDeliveredAndDropsTheSlot)
{
	Start();
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
	// delivered, it would count as a wrong password; with its line end it
	// fills the buffer exactly
	Client.Send(std::string(1399, 'p') + "\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.m_Closed; }));
	// a broken connection gets no last line, only the log names the reason
	EXPECT_EQ(Client.Replies(), std::vector<std::string>{"Enter password:"});
	EXPECT_EQ(m_pEcon->ClientState(0), CExternalConsole::CLIENT_EMPTY);
	ASSERT_FALSE(m_vPrinted.empty());
	EXPECT_NE(m_vPrinted.back().find("reason='too weak connection (out of buffer)'"), std::string::npos) << m_vPrinted.back();

	// one character less is a line
	CEconClient Shorter;
	ASSERT_TRUE(Connect(&Shorter));
	Shorter.Send(std::string(1398, 'p') + "\r\n");
	ASSERT_TRUE(Pump({&Shorter}, [&] { return Shorter.HasReply("Wrong password 1/3."); }));
}

TEST_F(ExternalConsole, SilentClientTimesOut)
{
	Start({"ec_auth_timeout 1"});
	CEconClient Silent, Admin;
	ASSERT_TRUE(Connect(&Silent, 1));
	ASSERT_TRUE(Connect(&Admin, 2));
	Admin.Send("secret\r\n");
	ASSERT_TRUE(Pump({&Silent, &Admin}, [&] { return Admin.HasReply("Authentication successful. External console access granted."); }));
	ASSERT_TRUE(Pump({&Silent, &Admin}, [&] { return Silent.m_Closed; }, 4000));
	EXPECT_EQ(Silent.Replies().back(), "authentication timeout");
	EXPECT_FALSE(Admin.m_Closed);
	EXPECT_EQ(m_pEcon->ClientState(1), CExternalConsole::CLIENT_AUTHED);
}

TEST_F(ExternalConsole, OutputLevelFollowsTheVariable)
{
	Start();
	CEconClient Client;
	ASSERT_TRUE(Connect(&Client));
	Client.Send("secret\r\n");
	ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("Authentication successful. External console access granted."); }));

	struct
	{
		int m_Level;
		bool m_aSeen[3]; // standard, additional information, debug
	} aCases[] = {{0, {true, false, false}}, {2, {true, true, true}}, {1, {true, true, false}}, {7, {true, true, true}}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Level);
		Exec("ec_output_level " + std::to_string(Case.m_Level));
		Client.m_Received.clear();
		for(int Level = 0; Level < 3; Level++)
			m_pConsole->Print(Level, "level", std::to_string(Level).c_str());
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "level", "end");
		ASSERT_TRUE(Pump({&Client}, [&] { return Client.HasReply("[level]: end"); }));
		for(int Level = 0; Level < 3; Level++)
			EXPECT_EQ(Client.HasReply("[level]: " + std::to_string(Level)), Case.m_aSeen[Level]) << Level;
	}
}

// Bytes of any kind, clients that send nothing, a flood of connections and
// peers that vanish: the console answers or drops, and Update never waits.
TEST_F(ExternalConsole, HostileClientsNeverStallTheLoop)
{
	Start();
	std::vector<std::unique_ptr<CEconClient>> vClients;
	for(int i = 0; i < 40; i++)
	{
		vClients.push_back(std::make_unique<CEconClient>());
		// connecting blocks while the listen backlog is full: let the console accept
		ASSERT_TRUE(vClients.back()->Connect(m_Port, i + 1));
		m_pEcon->Update();
	}
	// each newcomer took the slot of the oldest idle one: the last four hold them
	std::string Noise;
	for(int i = 0; i < 3000; i++)
		Noise += (char)((i * 37) & 0xff);
	vClients[36]->Send(Noise);
	vClients[37]->Send(std::string("\0\0\0\r\r\n\x7f\xff", 8));
	vClients[38]->Close();

	std::vector<CEconClient *> vAll;
	for(auto &pClient : vClients)
		vAll.push_back(pClient.get());
	ASSERT_TRUE(Pump(vAll, [&] {
		int Closed = 0;
		for(auto &pClient : vClients)
			Closed += pClient->m_Closed;
		// all but the three that hold a slot quietly are answered and closed
		// (the noise after its three tries, a second apart)
		return Closed >= 37 && vClients[36]->m_Closed;
	}, 8000));
	int NoSlot = 0;
	for(auto &pClient : vClients)
		NoSlot += pClient->HasReply("no free slot available");
	EXPECT_EQ(NoSlot, 36);
	// the noise was dropped: held after its first wrong password, the rest
	// overflowed the buffer (what the peer got of the answers is lost to the
	// reset its unread noise causes at the close)
	bool NoiseDropped = false;
	for(const std::string &Line : m_vPrinted)
		NoiseDropped |= Line.rfind("[econ]: client dropped. cid=0 ", 0) == 0 &&
				(Line.find("reason='Too many authentication tries'") != std::string::npos || Line.find("reason='too weak connection (out of buffer)'") != std::string::npos);
	EXPECT_TRUE(NoiseDropped);
	EXPECT_EQ(vClients[37]->Replies().back(), "Wrong password 1/3.");
}

} // namespace

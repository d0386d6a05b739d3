// Accounts shared by two real servers through a PostgreSQL of the test's own:
// register on one and log in on the other, a login refused while the account
// is in use elsewhere, the lease of a killed server running out, /top and
// /rank counting both servers' accounts, and a database that goes away under
// a running server without a save being lost, across a shutdown too.
#include "server_process.h"

#include <support/pg_server.h>
#include <support/test_client.h>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using integration::CServerProcess;
using Clock = std::chrono::steady_clock;

const char *const s_pCreated = "Account successfully created, logged in. Do not forget your password, there is no way to get it back if lost.";
const char *const s_pInUse = "Account in use. Nice try.";
const char *const s_pUnavailable = "Accounts are unavailable right now, please try again in a moment.";

class AccountDbTest : public ::testing::Test
{
protected:
	CPgServer m_Db;

	void SetUp() override { ASSERT_TRUE(m_Db.Start()) << "PostgreSQL could not be started: " << m_Db.Error(); }

	bool StartServer(CServerProcess &Server, const char *pNode, std::vector<std::string> vExtra = {})
	{
		Server.UseShippedMap();
		std::vector<std::string> vLines = {
			"sv_acc_db \"" + m_Db.ConnInfo() + "\"",
			std::string("sv_acc_db_node ") + pNode,
			"sv_acc_lease_time 10",
			"sv_acc_reg_interval 0",
			"sv_spamprotection 0",
			"sv_chat_penalty 50",
			"sv_chat_threshold 10000",
		};
		vLines.insert(vLines.end(), vExtra.begin(), vExtra.end());
		return Server.Start(vLines) && Server.WaitForLine("connected to the account database", 15000);
	}

	// The first value of a query, "" when there is none.
	std::string Sql(const std::string &Query)
	{ return m_Db.Query(Query); }

	// Keeps every client of both servers alive until Cond holds.
	static bool PumpUntil(std::vector<CServerProcess *> vServers, const std::function<bool()> &Cond, int TimeoutMs)
	{
		const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
		while(!Cond())
		{
			if(Clock::now() > Deadline)
				return false;
			for(CServerProcess *pServer : vServers)
				pServer->PumpAll(0);
			thread_sleep(5);
		}
		return true;
	}

	// Says the command and waits for a server line starting with Want; the
	// server lines from the command on, up to that one.
	static std::vector<std::string> Ask(std::vector<CServerProcess *> vServers, CTestClient *pClient, const char *pCommand, const std::string &Want, int TimeoutMs = 5000)
	{
		const size_t Before = pClient->ChatLines().size();
		pClient->SendChat(pCommand);
		std::vector<std::string> vLines;
		PumpUntil(
			vServers,
			[&]() {
				vLines.clear();
				const auto &vChat = pClient->ChatLines();
				for(size_t i = Before; i < vChat.size(); i++)
				{
					if(vChat[i].m_ClientID != -1)
						continue;
					vLines.push_back(vChat[i].m_Text);
					if(vChat[i].m_Text.rfind(Want, 0) == 0)
						return true;
				}
				return false;
			},
			TimeoutMs);
		return vLines;
	}
	// The last line of Ask: the one that was waited for, if it came.
	static std::string Answer(std::vector<CServerProcess *> vServers, CTestClient *pClient, const char *pCommand, const std::string &Want, int TimeoutMs = 5000)
	{
		const std::vector<std::string> vLines = Ask(vServers, pClient, pCommand, Want, TimeoutMs);
		return vLines.empty() ? "(no answer)" : vLines.back();
	}

	void ExpectNoSecretLogged(const CServerProcess &Server)
	{
		EXPECT_EQ(Server.Log().find(CPgServer::Secret()), std::string::npos) << "the connection string's password reached the log";
	}
};

TEST_F(AccountDbTest, TwoServersShareAccountsLeasesAndTheRanking)
{
	CServerProcess A, B;
	ASSERT_TRUE(StartServer(A, "server-a"));
	ASSERT_TRUE(StartServer(B, "server-b"));
	const std::vector<CServerProcess *> vBoth = {&A, &B};
	CTestClient *pA1 = A.Join("a1", 10);
	CTestClient *pB1 = B.Join("b1", 20);
	CTestClient *pB2 = B.Join("b2", 21);
	ASSERT_TRUE(pA1 && pB1 && pB2);

	EXPECT_EQ(Answer(vBoth, pA1, "/reg alice pw", s_pCreated), s_pCreated);
	EXPECT_EQ(Answer(vBoth, pB1, "/login alice pw", s_pInUse), s_pInUse) << "logged in on the other server";
	EXPECT_EQ(Answer(vBoth, pB1, "/reg alice pw2", "An account"), "An account with this name does already exist. Choose a different name.");
	EXPECT_EQ(Answer(vBoth, pB1, "/reg bob pw", s_pCreated), s_pCreated);

	// Both servers' accounts, with the asking server's own changes at once:
	// alice's 10 points of a new account reach the database before the
	// query, bob's are not saved by B yet.
	EXPECT_EQ(Ask(vBoth, pA1, "/top", "2) "), (std::vector<std::string>{"Top 5 players:", "1) \"alice\" with 10.0 score", "2) \"bob\" with 0.0 score"}));
	EXPECT_EQ(Answer(vBoth, pB1, "/rank", "\"bob\""), "\"bob\" has 10.0 score and is #1 out of 2 accounts");
	EXPECT_EQ(Ask(vBoth, pB1, "/top", "2) "), (std::vector<std::string>{"Top 5 players:", "1) \"alice\" with 10.0 score", "2) \"bob\" with 10.0 score"}));

	// alice leaves A: her record is saved and the lease given back; a wrong
	// password on B is recorded, and her login on B reports it (a record made
	// by /reg has no last login address yet).
	pA1->Disconnect("bye");
	ASSERT_TRUE(PumpUntil(vBoth, [&]() { return Sql("SELECT count(*) FROM qv_accounts WHERE name = 'alice' AND lease_owner IS NULL") == "1"; }, 10000));
	EXPECT_EQ(Answer(vBoth, pB2, "/login alice wrong", "Failed to login"), "Failed to login, wrong accdata version, unknown account or password.");
	const std::vector<std::string> vLogin = Ask(vBoth, pB2, "/login alice pw", "Login successful");
	ASSERT_EQ(vLogin.size(), 2u);
	EXPECT_EQ(vLogin[0].rfind("One failed login since last login: 127.0.0.21 at [", 0), 0u) << vLogin[0];
	EXPECT_EQ(vLogin[1].rfind("Login successful. Last login from  at [", 0), 0u) << vLogin[1];
	EXPECT_EQ(Sql("SELECT lease_owner FROM qv_accounts WHERE name = 'alice'"), "server-b");
	// An administrator asking for the setting sees it without its password.
	ASSERT_TRUE(A.Rcon("sv_acc_db"));
	EXPECT_TRUE(A.WaitForLine("password=***", 5000));
	ExpectNoSecretLogged(A);
	ExpectNoSecretLogged(B);
}

TEST_F(AccountDbTest, TheLeaseOfAKilledServerRunsOut)
{
	CServerProcess A, B;
	ASSERT_TRUE(StartServer(A, "server-a"));
	ASSERT_TRUE(StartServer(B, "server-b"));
	CTestClient *pA1 = A.Join("a1", 10);
	CTestClient *pB1 = B.Join("b1", 20);
	ASSERT_TRUE(pA1 && pB1);
	EXPECT_EQ(Answer({&A, &B}, pA1, "/reg carol pw", s_pCreated), s_pCreated);
	kill(A.Pid(), SIGKILL);
	ASSERT_TRUE(A.WaitFor([&]() { return !A.Alive(); }, 5000));
	EXPECT_EQ(Answer({&B}, pB1, "/login carol pw", s_pInUse), s_pInUse) << "the lease is still valid";
	// sv_acc_lease_time 10: within a few seconds more it is free.
	const Clock::time_point Killed = Clock::now();
	bool LoggedIn = false;
	while(!LoggedIn && Clock::now() - Killed < std::chrono::seconds(20))
	{
		const std::string Got = Answer({&B}, pB1, "/login carol pw", "", 5000);
		LoggedIn = Got.rfind("Login successful.", 0) == 0;
		if(!LoggedIn)
		{
			ASSERT_EQ(Got, s_pInUse);
			B.Idle(1000);
		}
	}
	EXPECT_TRUE(LoggedIn);
	EXPECT_EQ(Sql("SELECT lease_owner FROM qv_accounts WHERE name = 'carol'"), "server-b");
}

TEST_F(AccountDbTest, NoSaveIsLostWhileTheDatabaseIsAwayNorAcrossAShutdown)
{
	CServerProcess A;
	ASSERT_TRUE(StartServer(A, "server-a", {"sv_acc_db_flush_time 1", "sv_acc_db_spool accounts.spool"}));
	CTestClient *pA1 = A.Join("a1", 10);
	CTestClient *pA2 = A.Join("a2", 11);
	CTestClient *pA3 = A.Join("a3", 12);
	ASSERT_TRUE(pA1 && pA2 && pA3);
	EXPECT_EQ(Answer({&A}, pA1, "/reg dora pw", s_pCreated), s_pCreated);
	EXPECT_EQ(Sql("SELECT score FROM qv_accounts WHERE name = 'dora'"), "0") << "a new record holds 0 until its next save";

	m_Db.Stop();
	EXPECT_EQ(Answer({&A}, pA1, "/save", "Accounts are unavailable"), "Accounts are unavailable right now; your progress is kept and saved as soon as they are back.");
	EXPECT_EQ(Answer({&A}, pA2, "/login dora pw", s_pUnavailable), s_pUnavailable);
	EXPECT_EQ(Answer({&A}, pA2, "/reg erin pw", s_pUnavailable), s_pUnavailable);
	pA1->Disconnect("bye"); // the leave's save waits too
	A.Idle(300);
	ASSERT_TRUE(m_Db.Resume()) << m_Db.Error();
	EXPECT_TRUE(A.WaitFor([&]() { return Sql("SELECT score FROM qv_accounts WHERE name = 'dora' AND lease_owner IS NULL") == "10"; }, 15000));

	// Away at shutdown: the server waits a second, then spools the save.
	EXPECT_EQ(Answer({&A}, pA3, "/reg finn pw", s_pCreated, 10000), s_pCreated);
	m_Db.Stop();
	ASSERT_TRUE(A.Stop());
	EXPECT_TRUE(A.HasLine("/accounts.spool' for the next start"));
	EXPECT_TRUE(fs::exists(A.Path("accounts.spool")));
	ASSERT_TRUE(m_Db.Resume()) << m_Db.Error();
	EXPECT_EQ(Sql("SELECT score FROM qv_accounts WHERE name = 'finn'"), "0");
	ASSERT_TRUE(StartServer(A, "server-a", {"sv_acc_db_spool accounts.spool"}));
	EXPECT_TRUE(A.WaitFor([&]() { return Sql("SELECT score FROM qv_accounts WHERE name = 'finn' AND lease_owner IS NULL") == "10"; }, 15000));
	EXPECT_TRUE(A.WaitFor([&]() { return !fs::exists(A.Path("accounts.spool")); }, 5000));
	EXPECT_TRUE(A.HasLine("replaying 1 saves from the spool file"));
	ExpectNoSecretLogged(A);
}
} // namespace

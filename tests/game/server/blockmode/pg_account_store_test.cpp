// The PostgreSQL account store against a real server of the test's own: the
// schema, records byte for byte, leases between two servers, the ranking
// queries, saves kept while the database is away and the spool file.
#include "block_fixture.h"

#include <support/pg_server.h>

#include <game/server/blockmode/account_spool.h>
#include <game/server/blockmode/pg_account_store.h>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// The server is shared by the whole suite, while the tables and the spool file start afresh for
// each test. Stores of one test differ only in node name and lease length, so they work on the
// same rows and the same spool path.
class PgAccountStoreTest : public ::testing::Test
{
protected:
	static CPgServer *ms_pServer;

	static void SetUpTestSuite()
	{
		ms_pServer = new CPgServer();
		// This failure is only recorded and does not stop the suite; SetUp checks the server again
		// before each test.
		if(!ms_pServer->Start())
			ADD_FAILURE() << "PostgreSQL could not be started: " << ms_pServer->Error();
	}
	static void TearDownTestSuite()
	{
		delete ms_pServer;
		ms_pServer = nullptr;
	}

	void SetUp() override
	{
		// A test that stopped the server and then ended on a failed assertion leaves it down. It
		// has to be up again before the tables can be dropped.
		ASSERT_TRUE(ms_pServer->Running() || ms_pServer->Resume()) << ms_pServer->Error();
		CLogCapture::Install();
		// With both tables gone, the first store of a test has to create the schema itself and
		// finds no accounts.
		Sql("DROP TABLE IF EXISTS qv_accounts; DROP TABLE IF EXISTS qv_schema;");
		// The process id keeps test processes running side by side from replaying each other's
		// saves.
		m_Spool = (std::filesystem::temp_directory_path() / ("qv_spool_" + std::to_string(getpid()))).string();
		std::filesystem::remove(m_Spool);
	}
	void TearDown() override { std::filesystem::remove(m_Spool); }

	// pNode is the name a lease is recorded under. The default of 60 seconds outlasts the short
	// waits here, so only a test that passes a smaller value sees a lease expire.
	std::unique_ptr<CPgAccountStore> NewStore(const char *pNode, int LeaseSeconds = 60)
	{
		CPgAccountStore::CSettings Settings;
		string_copy(Settings.m_aConnInfo, ms_pServer->ConnInfo().c_str(), sizeof(Settings.m_aConnInfo));
		string_copy(Settings.m_aNode, pNode, sizeof(Settings.m_aNode));
		string_copy(Settings.m_aSpoolPath, m_Spool.c_str(), sizeof(Settings.m_aSpoolPath));
		Settings.m_LeaseSeconds = LeaseSeconds;
		return std::make_unique<CPgAccountStore>(Settings);
	}

	// The first value of a query run directly, "" when there is none.
	static std::string Sql(const std::string &Query)
	{ return ms_pServer->Query(Query); }

	// Fills in a complete encoded record whatever the operation. The score goes in twice, inside
	// the record and as m_Score, so changing m_Score afterwards leaves the record as it was.
	static CAccountRequest Request(EAccountOp Op, const char *pName, double Score = 0.0)
	{
		CAccountRequest Req;
		Req.m_Op = Op;
		Req.m_ClientID = 0;
		string_copy(Req.m_aName, pName, sizeof(Req.m_aName));
		CAccount Account(pName);
		Account.SetPassword("pw");
		Account.SetScore(Score);
		Account.m_aReserved1[3] = 0x5a; // carried unchanged
		Account.Encode(Req.m_aRecord);
		Req.m_Score = Score;
		return Req;
	}

	// Submits and waits (bounded) for the reply.
	static CAccountReply Ask(CPgAccountStore &Store, const CAccountRequest &Req)
	{
		CAccountReply Got;
		bool Done = false;
		// The callback captures nothing and gets its state through the user pointer, so the pair
		// carries the addresses of both locals. Replies are not matched to requests: keep one
		// request in flight per store, or Got may hold the answer to another.
		std::pair<CAccountReply *, bool *> Context(&Got, &Done);
		EXPECT_TRUE(Store.Submit(Req));
		const Clock::time_point Deadline = Clock::now() + std::chrono::seconds(20);
		while(!Done && Clock::now() < Deadline)
		{
			Store.Poll(
				[](const CAccountReply &Reply, void *pUser) {
					auto *pPair = static_cast<std::pair<CAccountReply *, bool *> *>(pUser);
					*pPair->first = Reply;
					*pPair->second = true;
				},
				&Context);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		// On a timeout the caller still goes on, with a reply that was never filled in.
		EXPECT_TRUE(Done) << "no reply";
		return Got;
	}

	// The clock is read only after Cond has failed, so Cond runs at least once. A Cond that
	// blocks, such as one calling Ask, can overrun TimeoutMs.
	static bool WaitUntil(const std::function<bool()> &Cond, int TimeoutMs)
	{
		const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
		while(!Cond())
		{
			if(Clock::now() > Deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		return true;
	}

	std::string m_Spool;
};
CPgServer *PgAccountStoreTest::ms_pServer = nullptr;

TEST_F(PgAccountStoreTest, RecordsRoundTripAndTheSchemaHasItsVersion)
{
	auto pStore = NewStore("a");
	const CAccountRequest Create = Request(EAccountOp::CREATE, "alice", 0.0);
	EXPECT_EQ(Ask(*pStore, Create).m_Status, EAccountStatus::OK);
	EXPECT_EQ(Ask(*pStore, Create).m_Status, EAccountStatus::EXISTS);
	EXPECT_EQ(Sql("SELECT max(version) FROM qv_schema"), "1");
	EXPECT_EQ(Sql("SELECT count(*) FROM pg_indexes WHERE indexname = 'qv_accounts_score'"), "1");

	CAccountReply Loaded = Ask(*pStore, Request(EAccountOp::LOAD, "alice"));
	ASSERT_EQ(Loaded.m_Status, EAccountStatus::OK);
	// The comparison covers the full record, so the reserved byte set in Request has to survive as
	// well. It also shows that the refused second CREATE changed nothing.
	EXPECT_EQ(mem_compare(Loaded.m_aRecord, Create.m_aRecord, CAccount::FILE_SIZE), 0);
	EXPECT_EQ(Ask(*pStore, Request(EAccountOp::LOAD, "Alice")).m_Status, EAccountStatus::NOT_FOUND) << "names are case-sensitive";

	// A name that would break a query built from text is only a name here.
	const char *pHostile = "x'); DROP TABLE qv_accounts;--";
	EXPECT_EQ(Ask(*pStore, Request(EAccountOp::CREATE, pHostile, 3.0)).m_Status, EAccountStatus::OK);
	EXPECT_EQ(Ask(*pStore, Request(EAccountOp::LOAD, pHostile)).m_Status, EAccountStatus::OK);

	EXPECT_EQ(Ask(*pStore, Request(EAccountOp::SAVE, "alice", 42.5)).m_Status, EAccountStatus::OK);
	Loaded = Ask(*pStore, Request(EAccountOp::LOAD, "alice"));
	CAccount Alice("alice");
	Alice.Decode(Loaded.m_aRecord);
	EXPECT_DOUBLE_EQ(Alice.Score(), 42.5);
	EXPECT_EQ(Alice.m_aReserved1[3], 0x5a);
	// The score has a column of its own beside the encoded record, and a save must update both.
	EXPECT_EQ(Sql("SELECT score FROM qv_accounts WHERE name = 'alice'"), "42.5");
	EXPECT_TRUE(pStore->Exists("alice"));
	EXPECT_FALSE(pStore->Exists("nobody"));
	// Shutting down first puts anything logged on the way out under the check below.
	pStore->Shutdown(1000);
	for(const std::string &Line : CLogCapture::Lines())
		EXPECT_EQ(Line.find(CPgServer::Secret()), std::string::npos) << Line;
}

TEST_F(PgAccountStoreTest, LeasesKeepAnAccountOnOneServerUntilReleasedOrExpired)
{
	// Nothing here renews a lease, so each IN_USE check has to come within one second of the grant
	// it relies on.
	auto pA = NewStore("server-a", 1);
	auto pB = NewStore("server-b", 1);
	ASSERT_EQ(Ask(*pA, Request(EAccountOp::CREATE, "bob")).m_Status, EAccountStatus::OK); // creating takes the lease
	EXPECT_EQ(Ask(*pB, Request(EAccountOp::ACQUIRE, "bob")).m_Status, EAccountStatus::IN_USE);
	EXPECT_EQ(Ask(*pA, Request(EAccountOp::ACQUIRE, "bob")).m_Status, EAccountStatus::OK) << "the own lease is taken again";
	EXPECT_EQ(Ask(*pA, Request(EAccountOp::RELEASE, "bob")).m_Status, EAccountStatus::OK);
	EXPECT_EQ(Ask(*pB, Request(EAccountOp::ACQUIRE, "bob")).m_Status, EAccountStatus::OK);
	EXPECT_EQ(Ask(*pA, Request(EAccountOp::ACQUIRE, "bob")).m_Status, EAccountStatus::IN_USE);
	// b stops renewing: after its second, a gets the account.
	EXPECT_TRUE(WaitUntil([&]() { return Ask(*pA, Request(EAccountOp::ACQUIRE, "bob")).m_Status == EAccountStatus::OK; }, 5000));
	EXPECT_EQ(Sql("SELECT lease_owner FROM qv_accounts WHERE name = 'bob'"), "server-a");
	// A save on leaving gives the lease back.
	CAccountRequest Leave = Request(EAccountOp::SAVE, "bob", 7.0);
	// The save and the release travel as one request, with no separate RELEASE after it.
	Leave.m_Release = true;
	EXPECT_EQ(Ask(*pA, Leave).m_Status, EAccountStatus::OK);
	// A count of 1 shows both that the row still exists and that it has no owner.
	EXPECT_EQ(Sql("SELECT count(*) FROM qv_accounts WHERE name = 'bob' AND lease_owner IS NULL"), "1");
}

TEST_F(PgAccountStoreTest, RankCountsEveryAccountAndSharesRanksByIntegerPart)
{
	auto pStore = NewStore("a");
	const struct
	{
		const char *m_pName;
		double m_Score;
	} aAccounts[] = {{"low", 5.0}, {"tie1", 12.1}, {"tie2", 12.9}, {"high", 13.0}, {"neg", -1.5}, {"top", 99.0}};
	for(const auto &Acc : aAccounts)
		ASSERT_EQ(Ask(*pStore, Request(EAccountOp::CREATE, Acc.m_pName, Acc.m_Score)).m_Status, EAccountStatus::OK);
	// The position is the number of accounts with a larger integer part. For 12.5 those are high
	// and top, since both ties share the 12, which gives 2; for -3.0 all six are above. The score
	// asked for need not belong to an account.
	const struct
	{
		double m_Score;
		int m_Position;
	} aCases[] = {{12.5, 2}, {12.9, 2}, {13.0, 1}, {99.5, 0}, {0.0, 5}, {-1.0, 5}, {-1.5, 5}, {-3.0, 6}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Score);
		CAccountRequest Req = Request(EAccountOp::RANK, "");
		Req.m_Score = Case.m_Score;
		const CAccountReply Reply = Ask(*pStore, Req);
		ASSERT_EQ(Reply.m_Status, EAccountStatus::OK);
		EXPECT_EQ(Reply.m_Count, 6);
		EXPECT_EQ(Reply.m_Position, Case.m_Position);
	}
	CAccountRequest Req = Request(EAccountOp::RANK, "");
	const CAccountReply Top = Ask(*pStore, Req);
	ASSERT_EQ(Top.m_NumTop, 5);
	// The list sorts by the full score, so tie2 with 12.9 precedes tie1 with 12.1 although they
	// share a rank. neg comes sixth and drops out.
	const char *apWant[] = {"top", "high", "tie2", "tie1", "low"};
	for(int i = 0; i < 5; i++)
		EXPECT_STREQ(Top.m_aaTopNames[i], apWant[i]);
	EXPECT_DOUBLE_EQ(Top.m_aTopScores[2], 12.9);
}

TEST_F(PgAccountStoreTest, SavesWaitForTheDatabaseAndASpoolCarriesThemToTheNextStart)
{
	auto pStore = NewStore("a");
	ASSERT_EQ(Ask(*pStore, Request(EAccountOp::CREATE, "carol", 0.0)).m_Status, EAccountStatus::OK);
	ASSERT_EQ(Ask(*pStore, Request(EAccountOp::CREATE, "dave", 0.0)).m_Status, EAccountStatus::OK);

	ms_pServer->Stop();
	// For a save this status means not written yet: the store keeps the request and writes it once
	// the database is back.
	EXPECT_EQ(Ask(*pStore, Request(EAccountOp::SAVE, "carol", 11.0)).m_Status, EAccountStatus::UNAVAILABLE);
	EXPECT_EQ(Ask(*pStore, Request(EAccountOp::SAVE, "carol", 12.0)).m_Status, EAccountStatus::UNAVAILABLE) << "merged with the first";
	EXPECT_EQ(Ask(*pStore, Request(EAccountOp::LOAD, "carol")).m_Status, EAccountStatus::UNAVAILABLE);
	// Both saves of carol count as one, and the refused load is not kept.
	EXPECT_EQ(pStore->NumUnwritten(), 1);
	ASSERT_TRUE(ms_pServer->Resume()) << ms_pServer->Error();
	// The later save must win, so 12 has to arrive and not 11.
	EXPECT_TRUE(WaitUntil([&]() { return Sql("SELECT score FROM qv_accounts WHERE name = 'carol'") == "12"; }, 10000));
	EXPECT_EQ(pStore->NumUnwritten(), 0);

	// Away at shutdown: the bounded wait ends, the spool keeps the save.
	ms_pServer->Stop();
	CAccountRequest Leave = Request(EAccountOp::SAVE, "dave", 77.0);
	Leave.m_Release = true;
	EXPECT_EQ(Ask(*pStore, Leave).m_Status, EAccountStatus::UNAVAILABLE);
	const Clock::time_point Start = Clock::now();
	pStore->Shutdown(300);
	// This checks that the wait ends, not that it keeps exactly to the value passed.
	EXPECT_LT(Clock::now() - Start, std::chrono::seconds(5));
	std::vector<CAccountRequest> vSpooled;
	ASSERT_TRUE(ReadAccountSpool(m_Spool.c_str(), &vSpooled));
	// Carol's save reached the database earlier, so only dave's is left to spool.
	ASSERT_EQ(vSpooled.size(), 1u);
	EXPECT_STREQ(vSpooled[0].m_aName, "dave");
	// Without the flag, the replay would write the score but leave dave leased.
	EXPECT_TRUE(vSpooled[0].m_Release);

	ASSERT_TRUE(ms_pServer->Resume()) << ms_pServer->Error();
	// The same node name matters: dave's lease still belongs to "a" when the spool is replayed.
	auto pNext = NewStore("a");
	EXPECT_TRUE(WaitUntil([&]() { return Sql("SELECT score FROM qv_accounts WHERE name = 'dave'") == "77"; }, 10000));
	EXPECT_TRUE(WaitUntil([&]() { return !std::filesystem::exists(m_Spool); }, 5000)) << "a replayed spool is removed";
}

TEST(AccountSpool, DamagedSpoolKeepsTheWholeRecordsBeforeTheDamage)
{
	const std::string Path = (std::filesystem::temp_directory_path() / ("qv_spool_cut_" + std::to_string(getpid()))).string();
	std::vector<CAccountRequest> vSaves(2);
	string_copy(vSaves[0].m_aName, "one", sizeof(vSaves[0].m_aName));
	string_copy(vSaves[1].m_aName, "two", sizeof(vSaves[1].m_aName));
	// Only the second record is marked, so reading it back also proves the order.
	vSaves[1].m_aRecord[136] = 9;
	ASSERT_TRUE(WriteAccountSpool(Path.c_str(), vSaves));
	std::vector<CAccountRequest> vRead;
	ASSERT_TRUE(ReadAccountSpool(Path.c_str(), &vRead));
	ASSERT_EQ(vRead.size(), 2u);
	EXPECT_EQ(vRead[1].m_aRecord[136], 9);
	// One missing byte makes the second record incomplete, while the first is still whole.
	std::filesystem::resize_file(Path, std::filesystem::file_size(Path) - 1);
	vRead.clear();
	// False does not mean empty output: the records read before the damage are still delivered.
	EXPECT_FALSE(ReadAccountSpool(Path.c_str(), &vRead));
	EXPECT_EQ(vRead.size(), 1u);
	// Writing an empty list removes the file instead of leaving an empty one.
	ASSERT_TRUE(WriteAccountSpool(Path.c_str(), {}));
	EXPECT_FALSE(std::filesystem::exists(Path));
	vRead.clear();
	EXPECT_TRUE(ReadAccountSpool(Path.c_str(), &vRead)) << "no file is an empty spool";
	EXPECT_TRUE(vRead.empty());
}
} // namespace

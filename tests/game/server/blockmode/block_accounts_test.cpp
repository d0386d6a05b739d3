// The account commands against a store that answers later, as a database
// does: answers wait for the replies, a login takes two steps (record, then
// lease), a player asking again meanwhile is told to wait, and a lease taken
// for a player who left in between is given back.
#include "block_fixture.h"

#include <game/server/blockmode/block_accounts.h>

#include <gtest/gtest.h>

#include <deque>

namespace {
using CLines = std::vector<std::string>;

// Keeps every request until the test answers it.
class CLaterStore : public IAccountStore
{
public:
	// Submit appends at the back and Answer takes from the front, so requests are answered in the
	// order they were made.
	std::deque<CAccountRequest> m_vWaiting;
	std::vector<CAccountRequest> m_vSeen;
	// Replies made by Answer rest here until the next Poll, so a test has to step the game after
	// Answer before it looks for the result.
	std::vector<CAccountReply> m_vReady;

	bool Submit(const CAccountRequest &Request) override
	{
		m_vSeen.push_back(Request);
		m_vWaiting.push_back(Request);
		// Submitting succeeds in every case; outages are played through the status given to
		// Answer, so they reach the game as replies and not as a refused request.
		return true;
	}
	void Poll(FReply pfnReply, void *pUser) override
	{
		std::vector<CAccountReply> vReady;
		// The list is swapped out before the callbacks run. A reply that becomes ready during a
		// callback waits for the next Poll and cannot disturb the loop.
		vReady.swap(m_vReady);
		for(const CAccountReply &Reply : vReady)
			pfnReply(Reply, pUser);
	}
	bool RanksItself() const override { return true; }
	void ListForRanking(FRankEntry, void *) override {}
	bool Exists(const char *) override { return false; }
	void Shutdown(int) override {}

	// Answers the oldest waiting request.
	CAccountRequest Answer(EAccountStatus Status, const CAccount *pRecord = nullptr)
	{
		// ASSERT macros need a void function, so the failure is recorded here and the check below
		// leaves before front() would touch an empty deque.
		EXPECT_FALSE(m_vWaiting.empty());
		if(m_vWaiting.empty())
			return CAccountRequest();
		const CAccountRequest Request = m_vWaiting.front();
		m_vWaiting.pop_front();
		CAccountReply Reply;
		Reply.m_Op = Request.m_Op;
		Reply.m_Status = Status;
		// The client ID alone cannot tell two players apart who held the same slot one after the
		// other, so the ticket is echoed along with it.
		Reply.m_ClientID = Request.m_ClientID;
		Reply.m_Ticket = Request.m_Ticket;
		string_copy(Reply.m_aName, Request.m_aName, sizeof(Reply.m_aName));
		if(pRecord)
			pRecord->Encode(Reply.m_aRecord);
		m_vReady.push_back(Reply);
		return Request;
	}
	// Drops waiting requests nobody answers (saves, renewals).
	void Forget(EAccountOp Op)
	{
		std::erase_if(m_vWaiting, [&](const CAccountRequest &Request) { return Request.m_Op == Op; });
	}
};

struct CLaterGame
{
	CBlockFixture m_Game;
	// Null until Start has run. The pointer is kept beside the one given to SetStore so that tests
	// can answer requests; nothing here deletes it.
	CLaterStore *m_pStore = nullptr;
	CAccount m_Alice{"alice"};

	bool Start()
	{
		if(!m_Game.Start(CBlockFixture::ms_pRoom))
			return false;
		m_pStore = new CLaterStore();
		// The store is set before the player joins, so that player's account commands end up in
		// its queue.
		m_Game.Accounts().SetStore(m_pStore);
		m_Alice.SetPassword("secret");
		m_Alice.SetScore(25.0);
		m_Game.JoinAndSpawn(0, "asker");
		m_Game.m_Server.ClearMessages();
		return true;
	}
	CLines Chat(int ClientID) { return m_Game.m_Server.ChatTo(ClientID); }
};

TEST(LaterStore, LoginIsAnsweredWhenTheRecordAndTheLeaseArrive)
{
	CLaterGame Later;
	ASSERT_TRUE(Later.Start());
	CBlockFixture &Game = Later.m_Game;
	ASSERT_TRUE(RunChatCommand(Game.Player(0), "/login alice secret"));
	EXPECT_EQ(Later.Chat(0), CLines{}) << "nothing is said before the store answers";
	ASSERT_TRUE(RunChatCommand(Game.Player(0), "/login alice secret"));
	EXPECT_EQ(Later.Chat(0), CLines{"Your last account command is still running, please wait."});
	Game.m_Server.ClearMessages();

	// The returned request proves that loading came first. The size check after the step also
	// shows that the repeated command was not queued: a second LOAD would make it two.
	EXPECT_EQ(Later.m_pStore->Answer(EAccountStatus::OK, &Later.m_Alice).m_Op, EAccountOp::LOAD);
	Game.Step();
	ASSERT_EQ(Later.m_pStore->m_vWaiting.size(), 1u);
	EXPECT_EQ(Later.m_pStore->m_vWaiting.front().m_Op, EAccountOp::ACQUIRE);
	EXPECT_EQ(AccountOf(Game.Player(0)), nullptr) << "logged in only once the lease is ours";
	Later.m_pStore->Answer(EAccountStatus::OK);
	Game.Step();
	ASSERT_NE(AccountOf(Game.Player(0)), nullptr);
	// The score 25 was set on m_Alice in Start, so finding it here shows that the record travelled
	// through the reply into the player's account.
	EXPECT_DOUBLE_EQ(AccountOf(Game.Player(0))->Score(), 25.0);
	const CLines Chat = Later.Chat(0);
	ASSERT_EQ(Chat.size(), 1u);
	// rfind limited to position 0 is a prefix test: it gives 0 when the line starts with the text,
	// whatever follows.
	EXPECT_EQ(Chat[0].rfind("Login successful.", 0), 0u) << Chat[0];
	// the login's record goes to the store
	ASSERT_EQ(Later.m_pStore->m_vWaiting.size(), 1u);
	EXPECT_EQ(Later.m_pStore->m_vWaiting.front().m_Op, EAccountOp::SAVE);
}

TEST(LaterStore, RefusalsAndOutagesComeWithTheReply)
{
	struct
	{
		EAccountStatus m_Load;
		EAccountStatus m_Lease; // when the load succeeds
		const char *m_pAnswer;
	} aCases[] = {
		{EAccountStatus::NOT_FOUND, EAccountStatus::OK, "Failed to login, wrong accdata version, unknown account or password."},
		{EAccountStatus::UNAVAILABLE, EAccountStatus::OK, ACCOUNTS_UNAVAILABLE_TEXT},
		{EAccountStatus::OK, EAccountStatus::IN_USE, "Account in use. Nice try."},
		{EAccountStatus::OK, EAccountStatus::UNAVAILABLE, ACCOUNTS_UNAVAILABLE_TEXT},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pAnswer);
		CLaterGame Later;
		ASSERT_TRUE(Later.Start());
		ASSERT_TRUE(RunChatCommand(Later.m_Game.Player(0), "/login alice secret"));
		// The record goes along even with a failing status, so the refusal has to come from the
		// status and not from a missing record.
		Later.m_pStore->Answer(Case.m_Load, &Later.m_Alice);
		Later.m_Game.Step();
		// A lease request is waiting only after a successful load; Answer would report an empty
		// queue otherwise. The lease status of the first two cases is therefore not used.
		if(Case.m_Load == EAccountStatus::OK)
		{
			Later.m_pStore->Answer(Case.m_Lease);
			Later.m_Game.Step();
		}
		EXPECT_EQ(Later.Chat(0), CLines{Case.m_pAnswer});
		EXPECT_EQ(AccountOf(Later.m_Game.Player(0)), nullptr);
	}
}

TEST(LaterStore, ALeaseTakenForAPlayerWhoLeftIsGivenBack)
{
	CLaterGame Later;
	ASSERT_TRUE(Later.Start());
	CBlockFixture &Game = Later.m_Game;
	ASSERT_TRUE(RunChatCommand(Game.Player(0), "/login alice secret"));
	Later.m_pStore->Answer(EAccountStatus::OK, &Later.m_Alice);
	// The step turns the loaded record into an ACQUIRE request, which is still unanswered when the
	// player leaves.
	Game.Step();
	Game.Disconnect(0);
	// another player takes the slot before the old reply arrives
	Game.JoinAndSpawn(0, "newcomer");
	// The oldest request is the ACQUIRE of the player who left. Its reply names slot 0, now held
	// by the newcomer, who must not end up logged in as alice.
	Later.m_pStore->Answer(EAccountStatus::OK);
	Game.Step();
	EXPECT_EQ(AccountOf(Game.Player(0)), nullptr);
	Later.m_pStore->Forget(EAccountOp::RENEW);
	ASSERT_EQ(Later.m_pStore->m_vWaiting.size(), 1u);
	EXPECT_EQ(Later.m_pStore->m_vWaiting.front().m_Op, EAccountOp::RELEASE);
	EXPECT_STREQ(Later.m_pStore->m_vWaiting.front().m_aName, "alice");
}

TEST(LaterStore, SaveAnswersTellWhetherTheProgressIsKept)
{
	CLaterGame Later;
	ASSERT_TRUE(Later.Start());
	CBlockFixture &Game = Later.m_Game;
	const CAccountSaveCounts &Counts = Game.Accounts().SaveCounts();
	// a new account whose name is taken writes nothing
	ASSERT_TRUE(RunChatCommand(Game.Player(0), "/reg alice secret"));
	EXPECT_EQ(Later.m_pStore->Answer(EAccountStatus::EXISTS).m_Op, EAccountOp::CREATE);
	Game.Step();
	EXPECT_EQ(Counts.m_Saves, 0u);

	// Attaching the account directly skips load and lease, so the next request in the queue is the
	// one from /save.
	AttachAccount(Game.Player(0), new CAccount("alice"));
	const struct
	{
		EAccountStatus m_Status;
		const char *m_pAnswer;
		uint64_t m_Failures; // counted so far
	} aCases[] = {
		{EAccountStatus::OK, "Saved.", 0},
		{EAccountStatus::UNAVAILABLE, "Accounts are unavailable right now; your progress is kept and saved as soon as they are back.", 1},
		{EAccountStatus::FAILED, "Failed to save. Sorry.", 2},
	};
	uint64_t Saves = 0;
	for(const auto &Case : aCases)
	{
		Game.m_Server.ClearMessages();
		ASSERT_TRUE(RunChatCommand(Game.Player(0), "/save"));
		EXPECT_EQ(Later.m_pStore->Answer(Case.m_Status).m_Op, EAccountOp::SAVE);
		Game.Step();
		EXPECT_EQ(Later.Chat(0), CLines{Case.m_pAnswer});
		// Each answered save counts, failed ones too: after the three cases there are 3 saves, 2
		// of them failures.
		EXPECT_EQ(Counts.m_Saves, ++Saves);
		EXPECT_EQ(Counts.m_Failures, Case.m_Failures);
	}
}
} // namespace

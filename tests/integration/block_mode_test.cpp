// The block mode end to end: the built server on a loopback port, loopback
// test clients that register, log in, rank, hook each other into a freeze
// pit and kill themselves, and the account files the server leaves behind.
#include "server_process.h"

#include <support/test_client.h>

#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <game/protocol.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>
#include <game/server/content.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

const char *const s_pAccountPrefix = "6312bb7b8935fb29";

// The victim spawns first, on the left ledge (the first spawn in scan order);
// the blocker gets the spawn farthest from it, on the right ledge. Between
// them a pit of freeze three tiles deep: a victim pulled off its ledge stays
// frozen on the pit floor.
const char *const s_pPitMap =
	"################\n"
	"#..............#\n"
	"#..............#\n"
	"#..............#\n"
	"#.@.........@..#\n"
	"###~~~~~~~~~####\n"
	"###~~~~~~~~~####\n"
	"###~~~~~~~~~####\n"
	"################\n";

// The same two spawns on a plain floor: a hook touches but nothing freezes.
const char *const s_pFlatMap =
	"################\n"
	"#..............#\n"
	"#..............#\n"
	"#..............#\n"
	"#.@.........@..#\n"
	"################\n";

// The server of the tests, with the block mode's settings: accounts in
// "accounts" of its scratch directory, and chat commands as fast as a test
// sends them.
class CBlockServer : public integration::CServerProcess
{
public:
	CBlockServer() { fs::create_directories(AccountDir()); }
	std::string AccountDir() const { return Path("accounts"); }

	bool Start(const char *pLayout)
	{
		return AddMap("blocktest", pLayout) && CServerProcess::Start({"sv_map blocktest", "sv_acc_dir accounts", "sv_spamprotection 0", "sv_chat_penalty 50", "sv_chat_threshold 10000"});
	}

	// Account files as earlier visits left them; last seen from 1.2.3.4 at 1000.
	bool MakeAccount(const char *pName, const char *pPassword, double Score)
	{
		CAccount Account(pName);
		Account.SetPassword(pPassword);
		Account.SetScore(Score);
		Account.m_LastLoginTime = 1000;
		string_copy(Account.m_aLastLoginAddr, "1.2.3.4", sizeof(Account.m_aLastLoginAddr));
		return Files().Save(Account);
	}
	// The record in the server's account directory; false when it does not load.
	bool ReadAccount(const char *pName, CAccount *pOut)
	{
		*pOut = CAccount(pName);
		return Files().Load(pOut);
	}

	// Log lines of a channel, without the channel.
	std::vector<std::string> Log(const char *pChannel) const
	{
		const std::string Tag = std::string("[") + pChannel + "]: ";
		std::vector<std::string> vLines;
		for(const std::string &Line : Lines())
			if(Line.rfind(Tag, 0) == 0)
				vLines.push_back(Line.substr(Tag.size()));
		return vLines;
	}

private:
	CAccountFiles Files() const { return CAccountFiles(AccountDir().c_str(), s_pAccountPrefix); }
};

struct CKill
{
	int m_Killer, m_Victim, m_Weapon;
};

// Field offsets of the Character item as clients get it (it starts at m_Tick).
int CharField(int CNetObj_Character::*pMember)
{
	CNetObj_Character Obj;
	return (int)((reinterpret_cast<const char *>(&(Obj.*pMember)) - reinterpret_cast<const char *>(&Obj.m_Tick)) / sizeof(int));
}

// A test client that sees real client ids and reads what the block mode shows.
class CPlayerClient
{
public:
	CTestClient m_Client;
	int m_ClientID = -1;
	std::string m_Name;

	CPlayerClient()
	{
		// the sizes game clients know: characters come without the core's
		// extension values
		for(int i = 0; i < NUM_NETOBJTYPES; i++)
			m_Client.SetStaticSize(i, i == NETOBJTYPE_CHARACTER ? NETOBJ_CHARACTER_CLIENT_SIZE : CNetProtocol::ObjectSize(i));
	}

	bool Join(const char *pName, int Port)
	{
		m_Name = pName;
		m_Client.SetJoinVersion(CTestClient::ms_pNetVersionExtended);
		if(!m_Client.Join(pName, Port))
			return false;
		// our id: the local player of the snapshots
		return m_Client.WaitFor([&]() { return FindOwnID(); }, 5000);
	}

	bool FindOwnID()
	{
		const CSnapshot *pSnap = m_Client.LatestSnapshot();
		for(int i = 0; pSnap && i < pSnap->ItemCount(); i++)
		{
			const CSnapshotItem *pItem = pSnap->GetItem(i);
			if(pItem->Type() == NETOBJTYPE_PLAYERINFO && pItem->Data()[0] == 1)
				m_ClientID = pItem->Data()[1];
		}
		return m_ClientID >= 0;
	}

	// The Character item of a client in the newest snapshot, or null.
	const int *Character(int ClientID) const
	{
		const CSnapshot *pSnap = m_Client.LatestSnapshot();
		if(!pSnap)
			return nullptr;
		const int Index = pSnap->GetItemIndex(CSnapshot::MakeKey(NETOBJTYPE_CHARACTER, ClientID));
		return Index < 0 ? nullptr : pSnap->GetItem(Index)->Data();
	}
	int CharacterValue(int ClientID, int CNetObj_Character::*pMember) const
	{
		const int *pChr = Character(ClientID);
		return pChr ? pChr[CharField(pMember)] : -100;
	}

	void Input(int Direction, int TargetX, int TargetY, int Hook)
	{
		CNetObj_PlayerInput Input = {};
		Input.m_Direction = Direction;
		Input.m_TargetX = TargetX;
		Input.m_TargetY = TargetY;
		Input.m_Hook = Hook;
		m_Client.SendInput(reinterpret_cast<const int *>(&Input), sizeof(Input) / sizeof(int));
	}
	void Kill()
	{
		CNetMsg_Cl_Kill Msg;
		CPacker Packer;
		Msg.Pack(&Packer);
		m_Client.SendMsg(&Packer, false);
	}

	std::vector<CKill> Kills() const
	{
		std::vector<CKill> vKills;
		for(const CTestClient::CMessage &Msg : m_Client.Messages())
		{
			if(Msg.m_System || Msg.m_ID != NETMSGTYPE_SV_KILLMSG)
				continue;
			CUnpacker Unpacker;
			Unpacker.Reset(Msg.m_Data.data(), (int)Msg.m_Data.size());
			CKill Kill;
			Kill.m_Killer = Unpacker.GetInt();
			Kill.m_Victim = Unpacker.GetInt();
			Kill.m_Weapon = Unpacker.GetInt();
			if(!Unpacker.Error())
				vKills.push_back(Kill);
		}
		return vKills;
	}

	// Server chat lines among those that arrived after the first Skip.
	std::vector<std::string> ServerLines(size_t Skip = 0) const
	{
		std::vector<std::string> vLines;
		const auto &vChat = m_Client.ChatLines();
		for(size_t i = Skip; i < vChat.size(); i++)
			if(vChat[i].m_ClientID == -1)
				vLines.push_back(vChat[i].m_Text);
		return vLines;
	}
	size_t NumChat() const { return m_Client.ChatLines().size(); }
};

// Pumps every client in turn until Cond holds or the time is up; Each runs
// once per round (to send inputs).
bool PumpUntil(std::vector<CPlayerClient *> vClients, const std::function<bool()> &Cond, int TimeoutMs,
	const std::function<void()> &Each = {})
{
	const Clock::time_point Until = Clock::now() + std::chrono::milliseconds(TimeoutMs);
	while(Clock::now() < Until)
	{
		if(Each)
			Each();
		for(CPlayerClient *pClient : vClients)
			pClient->m_Client.Pump(5);
		if(Cond())
			return true;
	}
	return false;
}

// Says a command and waits until its answer lines (server lines) arrived.
std::vector<std::string> Ask(std::vector<CPlayerClient *> vClients, CPlayerClient &Asker, const char *pCommand, size_t NumLines)
{
	const size_t Before = Asker.NumChat();
	Asker.m_Client.SendChat(pCommand);
	if(NumLines > 0)
		PumpUntil(vClients, [&]() { return Asker.ServerLines(Before).size() >= NumLines; }, 5000);
	// anything more that is on its way
	PumpUntil(vClients, []() { return false; }, NumLines > 0 ? 100 : 500);
	return Asker.ServerLines(Before);
}

using CLines = std::vector<std::string>;

// Lets the join announcements arrive, so that they are not taken for answers:
// every client sees its own and those of the clients that joined after it
// (the clients in the order they joined).
void Settle(std::vector<CPlayerClient *> vClients)
{
	PumpUntil(vClients, [&]() {
		for(size_t i = 0; i < vClients.size(); i++)
			for(size_t j = i; j < vClients.size(); j++)
			{
				CPlayerClient *pClient = vClients[i];
				CPlayerClient *pOther = vClients[j];
				bool Seen = false;
				for(const std::string &Line : pClient->ServerLines())
					Seen |= Line.find("'" + pOther->m_Name + "' entered") == 0;
				if(!Seen)
					return false;
			}
		return true;
	}, 3000);
}

TEST(BlockMode, AccountsAndRankingOverTheWire)
{
	CBlockServer Server;
	ASSERT_TRUE(Server.MakeAccount("carol", "pw", 30));
	ASSERT_TRUE(Server.Start(s_pFlatMap));
	EXPECT_EQ(Server.Log("rank"), (CLines{"reading all accs, may take some time", "done, read 1 accounts"}));

	CPlayerClient Alice, Bob;
	ASSERT_TRUE(Alice.Join("alice", Server.Port()));
	ASSERT_TRUE(Bob.Join("bob", Server.Port()));
	std::vector<CPlayerClient *> vAll = {&Alice, &Bob};
	Settle(vAll);

	EXPECT_EQ(Ask(vAll, Alice, "/reg al/ice pw", 1), CLines{"Illegal account name. Allowed characters are: abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=+!@()[]{}|."});
	EXPECT_EQ(Ask(vAll, Alice, "/register alice secret", 1), CLines{"Account successfully created, logged in. Do not forget your password, there is no way to get it back if lost."});
	EXPECT_EQ(Ask(vAll, Bob, "/rank", 1), CLines{"you must /register or /login to use this feature"});
	EXPECT_EQ(Ask(vAll, Bob, "/login carol wrong", 1), CLines{"Failed to login, wrong accdata version, unknown account or password."});
	const CLines vLogin = Ask(vAll, Bob, "/login carol pw", 2);
	ASSERT_EQ(vLogin.size(), 2u);
	EXPECT_EQ(vLogin[0].rfind("One failed login since last login: 127.0.0.1 at [", 0), 0u) << vLogin[0];
	EXPECT_EQ(vLogin[1], "Login successful. Last login from 1.2.3.4 at [1000].");
	EXPECT_EQ(Ask(vAll, Alice, "/login carol pw", 1), CLines{"You are already logged in."});

	// the rank goes to everybody
	const size_t BobBefore = Bob.NumChat();
	EXPECT_EQ(Ask(vAll, Alice, "/rank", 1), CLines{"\"alice\" has 10.0 score and is #2 out of 2 accounts"});
	// each client's packets are flushed on its own schedule: Bob's copy may come later
	PumpUntil(vAll, [&]() { return !Bob.ServerLines(BobBefore).empty(); }, 3000);
	EXPECT_EQ(Bob.ServerLines(BobBefore), CLines{"\"alice\" has 10.0 score and is #2 out of 2 accounts"});
	EXPECT_EQ(Ask(vAll, Bob, "/top", 3), (CLines{"Top 5 players:", "1) \"carol\" with 30.0 score", "2) \"alice\" with 10.0 score"}));
	EXPECT_EQ(Ask(vAll, Alice, "/save now", 0), CLines{});
	EXPECT_EQ(Ask(vAll, Alice, "/save", 1), CLines{"Saved."});

	// The registration's file has its score only after the save; the login's
	// failure count is reset and the address recorded.
	CAccount Account("");
	ASSERT_TRUE(Server.ReadAccount("alice", &Account));
	EXPECT_DOUBLE_EQ(Account.Score(), 10.0);
	EXPECT_TRUE(Account.CheckPassword("secret"));
	ASSERT_TRUE(Server.ReadAccount("carol", &Account));
	EXPECT_EQ(Account.m_FailedLogins, 0);
	EXPECT_STREQ(Account.m_aLastLoginAddr, "127.0.0.1");

	// Leaving saves (sv_acc_auto_save); the account can be used again.
	Alice.m_Client.Disconnect("bye");
	CPlayerClient Again;
	ASSERT_TRUE(Again.Join("again", Server.Port()));
	vAll = {&Bob, &Again};
	Settle(vAll);
	const CLines vAgain = Ask(vAll, Again, "/login alice secret", 1);
	ASSERT_EQ(vAgain.size(), 1u);
	EXPECT_EQ(vAgain[0].rfind("Login successful. Last login from  at [", 0), 0u) << vAgain[0];
	EXPECT_TRUE(Server.Stop());
	EXPECT_TRUE(Server.Log("acc").empty());
}

// Hooks the victim off its ledge into the pit and lets go once it is frozen.
void HookIntoThePit(std::vector<CPlayerClient *> vAll, CPlayerClient &Blocker, CPlayerClient &Victim, bool *pFrozen)
{
	*pFrozen = PumpUntil(
		vAll, [&]() { return Blocker.CharacterValue(Victim.m_ClientID, &CNetObj_Character::m_Weapon) == WEAPON_NINJA; }, 5000,
		[&]() {
			const int *pMe = Blocker.Character(Blocker.m_ClientID);
			const int *pHim = Blocker.Character(Victim.m_ClientID);
			if(pMe && pHim)
				Blocker.Input(0, pHim[CharField(&CNetObj_Character::m_X)] - pMe[CharField(&CNetObj_Character::m_X)],
					pHim[CharField(&CNetObj_Character::m_Y)] - pMe[CharField(&CNetObj_Character::m_Y)], 1);
			Victim.Input(0, 1, 0, 0);
		});
	// let go at once, before the hook drags it along the pit
	for(int i = 0; i < 5; i++)
	{
		Blocker.Input(1, 100, 0, 0);
		PumpUntil(vAll, []() { return false; }, 10);
	}
}

TEST(BlockMode, HookedIntoAFreezePitAndHeldFrozenIsABlock)
{
	CBlockServer Server;
	ASSERT_TRUE(Server.MakeAccount("victim", "vpw", 100));
	ASSERT_TRUE(Server.MakeAccount("blocker", "bpw", 50));
	ASSERT_TRUE(Server.MakeAccount("carol", "pw", 200));
	ASSERT_TRUE(Server.Start(s_pPitMap));

	CPlayerClient Victim, Blocker;
	ASSERT_TRUE(Victim.Join("victim", Server.Port()));
	ASSERT_TRUE(Blocker.Join("blocker", Server.Port()));
	std::vector<CPlayerClient *> vAll = {&Victim, &Blocker};
	Settle(vAll);
	ASSERT_EQ(Ask(vAll, Victim, "/login victim vpw", 1).size(), 1u);
	ASSERT_EQ(Ask(vAll, Blocker, "/login blocker bpw", 1).size(), 1u);
	// both characters stand on their ledges
	ASSERT_TRUE(PumpUntil(vAll, [&]() { return Blocker.Character(Victim.m_ClientID) && Blocker.Character(Blocker.m_ClientID); }, 5000));
	const int VictimX = Blocker.CharacterValue(Victim.m_ClientID, &CNetObj_Character::m_X);
	const int BlockerX = Blocker.CharacterValue(Blocker.m_ClientID, &CNetObj_Character::m_X);
	EXPECT_LT(VictimX, 96) << "the victim takes the first spawn";
	EXPECT_GT(BlockerX, 384) << "the blocker takes the spawn farthest away";

	bool Frozen = false;
	HookIntoThePit(vAll, Blocker, Victim, &Frozen);
	ASSERT_TRUE(Frozen) << "the victim never reached the freeze";
	EXPECT_TRUE(Victim.Kills().empty());

	// Held frozen for five seconds: the block is settled with the hammer as
	// weapon; the victim stays where it is.
	ASSERT_TRUE(PumpUntil(vAll, [&]() { return !Victim.Kills().empty(); }, 8000, [&]() {
		Victim.Input(0, 1, 0, 0);
		Blocker.Input(1, 100, 0, 0);
	}));
	const std::vector<CKill> vKills = Victim.Kills();
	ASSERT_EQ(vKills.size(), 1u);
	EXPECT_EQ(vKills[0].m_Killer, Blocker.m_ClientID);
	EXPECT_EQ(vKills[0].m_Victim, Victim.m_ClientID);
	EXPECT_EQ(vKills[0].m_Weapon, WEAPON_HAMMER);
	ASSERT_TRUE(PumpUntil(vAll, [&]() { return Blocker.Kills().size() == 1; }, 2000));
	EXPECT_NE(Victim.Character(Victim.m_ClientID), nullptr) << "a block does not kill";

	EXPECT_EQ(Ask(vAll, Victim, "/rank", 1), CLines{"\"victim\" has 92.5 score and is #2 out of 3 accounts"});
	EXPECT_EQ(Ask(vAll, Blocker, "/top", 4),
		(CLines{"Top 5 players:", "1) \"carol\" with 200.0 score", "2) \"victim\" with 92.5 score", "3) \"blocker\" with 57.5 score"}));
	EXPECT_EQ(Ask(vAll, Victim, "/save", 1), CLines{"Saved."});
	EXPECT_EQ(Ask(vAll, Blocker, "/save", 1), CLines{"Saved."});
	CAccount Account("");
	ASSERT_TRUE(Server.ReadAccount("victim", &Account));
	EXPECT_DOUBLE_EQ(Account.Score(), 92.5);
	ASSERT_TRUE(Server.ReadAccount("blocker", &Account));
	EXPECT_DOUBLE_EQ(Account.Score(), 57.5);
	EXPECT_EQ(Account.m_BlockCount, 1);

	EXPECT_TRUE(Server.Stop());
	EXPECT_EQ(Server.Log("score"), (CLines{"victim killed by blocker and lost 7.5, now has 92.5", "blocker killed victim and gained 7.5, now has 57.5"}));
}

TEST(BlockMode, SelfKillWhileFrozenAfterAHookCreditsTheHooker)
{
	CBlockServer Server;
	ASSERT_TRUE(Server.Start(s_pPitMap));
	CPlayerClient Victim, Blocker;
	ASSERT_TRUE(Victim.Join("victim", Server.Port()));
	ASSERT_TRUE(Blocker.Join("blocker", Server.Port()));
	std::vector<CPlayerClient *> vAll = {&Victim, &Blocker};
	Settle(vAll);
	ASSERT_TRUE(PumpUntil(vAll, [&]() { return Blocker.Character(Victim.m_ClientID) && Blocker.Character(Blocker.m_ClientID); }, 5000));

	bool Frozen = false;
	HookIntoThePit(vAll, Blocker, Victim, &Frozen);
	ASSERT_TRUE(Frozen);
	const size_t BlockerChat = Blocker.NumChat();
	Victim.Kill();
	ASSERT_TRUE(PumpUntil(vAll, [&]() { return !Victim.Kills().empty(); }, 3000));
	const std::vector<CKill> vKills = Victim.Kills();
	ASSERT_EQ(vKills.size(), 1u);
	EXPECT_EQ(vKills[0].m_Killer, Blocker.m_ClientID);
	EXPECT_EQ(vKills[0].m_Victim, Victim.m_ClientID);
	EXPECT_EQ(vKills[0].m_Weapon, WEAPON_NINJA);
	// a guest blocker is told how to gain score for it
	ASSERT_TRUE(PumpUntil(vAll, [&]() { return !Blocker.ServerLines(BlockerChat).empty(); }, 2000));
	EXPECT_EQ(Blocker.ServerLines(BlockerChat), CLines{"blocker, say /reg in chat to register and gain score for killing victim"});
	EXPECT_TRUE(Server.Stop());
}

TEST(BlockMode, SelfKillWhileOnlyHookedIsRefused)
{
	CBlockServer Server;
	ASSERT_TRUE(Server.Start(s_pFlatMap));
	CPlayerClient Victim, Blocker;
	ASSERT_TRUE(Victim.Join("victim", Server.Port()));
	ASSERT_TRUE(Blocker.Join("blocker", Server.Port()));
	std::vector<CPlayerClient *> vAll = {&Victim, &Blocker};
	Settle(vAll);
	ASSERT_TRUE(PumpUntil(vAll, [&]() { return Victim.Character(Victim.m_ClientID) && Victim.Character(Blocker.m_ClientID); }, 5000));

	// The victim sees itself held by the blocker's hook.
	auto Hooked = [&]() {
		return Victim.CharacterValue(Blocker.m_ClientID, &CNetObj_Character::m_HookedPlayer) == Victim.m_ClientID &&
		       Victim.CharacterValue(Blocker.m_ClientID, &CNetObj_Character::m_HookState) == 5;
	};
	ASSERT_TRUE(PumpUntil(vAll, Hooked, 5000, [&]() {
		const int *pMe = Blocker.Character(Blocker.m_ClientID);
		const int *pHim = Blocker.Character(Victim.m_ClientID);
		if(pMe && pHim)
			Blocker.Input(0, pHim[CharField(&CNetObj_Character::m_X)] - pMe[CharField(&CNetObj_Character::m_X)],
				pHim[CharField(&CNetObj_Character::m_Y)] - pMe[CharField(&CNetObj_Character::m_Y)], 1);
		Victim.Input(0, 1, 0, 0);
	}));
	Victim.Kill();
	PumpUntil(vAll, []() { return false; }, 600, [&]() { Victim.Input(0, 1, 0, 0); });
	EXPECT_TRUE(Victim.Kills().empty()) << "killed itself while touched";
	EXPECT_NE(Victim.Character(Victim.m_ClientID), nullptr);

	// Once the touch is more than two seconds old the same request works, at
	// once: the refused one did not start the three-second wait.
	Blocker.Input(0, 1, 0, 0);
	const Clock::time_point Released = Clock::now();
	Clock::time_point LastKill = Released;
	ASSERT_TRUE(PumpUntil(vAll, [&]() { return !Victim.Kills().empty(); }, 8000, [&]() {
		if(Clock::now() - LastKill > std::chrono::milliseconds(250))
		{
			Victim.Kill();
			LastKill = Clock::now();
		}
		Victim.Input(0, 1, 0, 0);
		Blocker.Input(0, 1, 0, 0);
	}));
	EXPECT_GT(Clock::now() - Released, std::chrono::milliseconds(1500)) << "refused only while touched";
	const std::vector<CKill> vKills = Victim.Kills();
	ASSERT_EQ(vKills.size(), 1u);
	EXPECT_EQ(vKills[0].m_Killer, Victim.m_ClientID);
	EXPECT_EQ(vKills[0].m_Weapon, WEAPON_SELF);
	EXPECT_TRUE(Server.Stop());
}
} // namespace

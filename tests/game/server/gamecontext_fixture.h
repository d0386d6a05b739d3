// The game tests' fixture: a game context on the engine stand-ins (see
// support/test_game.h) with a clock the test moves, and helpers to call and
// cast votes and read what each client received, decoded as its client would.
#ifndef TESTS_GAME_SERVER_GAMECONTEXT_FIXTURE_H
#define TESTS_GAME_SERVER_GAMECONTEXT_FIXTURE_H

#include <support/test_game.h>

#include <game/server/gamecontroller.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Server chat, broadcast and other texts as one client received them.
struct CReceivedChat
{
	int m_Team;
	int m_ClientID;
	std::string m_Text;
};

class CGameContextTest : public ::testing::Test, public CTestGame
{
public:
	CNetProtocol m_Protocol;

	// A room with a floor, two spawns, a freeze pit and a death pit.
	static const char *DefaultLayout()
	{
		return "##################################\n"
		       "#................................#\n"
		       "#................................#\n"
		       "#..@.......................@.....#\n"
		       "#####.........................####\n"
		       "#####~~~~###########xxxx##########\n"
		       "##################################\n";
	}

	static int64_t &FakeNow()
	{
		static int64_t s_Now = 0;
		return s_Now;
	}
	static int64_t ReadFakeNow() { return FakeNow(); }

	void SetUp() override
	{
		FakeNow() = time_ticks() + time_ticks_per_second() * 1000;
		time_set_source(ReadFakeNow);
		ASSERT_TRUE(Open()) << m_Error;
	}
	void TearDown() override
	{
		Close();
		time_set_source(nullptr);
	}

	// Loads a map (default layout unless given) and initialises the game on it.
	void StartGame(const char *pLayout = nullptr) { ASSERT_TRUE(LoadMap(pLayout ? pLayout : DefaultLayout())) << m_Error; }
	// A new map: what the engine does on a map change.
	void RestartGame(const char *pLayout = nullptr) { ASSERT_TRUE(ChangeMap(pLayout ? pLayout : DefaultLayout())) << m_Error; }

	// The vote clock runs on the engine timer, not on game ticks.
	void AdvanceClock(int Seconds) { FakeNow() += time_ticks_per_second() * Seconds; }

	void CallVote(int ClientID, const char *pType, const char *pValue, const char *pReason = "")
	{
		CNetMsg_Cl_CallVote Msg;
		Msg.m_pType = pType;
		Msg.m_pValue = pValue;
		Msg.m_pReason = pReason;
		SendGameMsg(ClientID, Msg);
	}
	void Vote(int ClientID, int Choice)
	{
		CNetMsg_Cl_Vote Msg;
		Msg.m_Vote = Choice;
		SendGameMsg(ClientID, Msg);
	}
	void SetTeam(int ClientID, int Team)
	{
		CNetMsg_Cl_SetTeam Msg;
		Msg.m_Team = Team;
		SendGameMsg(ClientID, Msg);
	}

	// Every message of one type that reached the client, decoded.
	template<class TMsg>
	std::vector<TMsg> ReceivedMsgs(int ClientID)
	{
		std::vector<TMsg> vOut;
		for(const CTestServer::CSentMsg &Sent : m_Server.m_vMessages)
		{
			if(Sent.m_MsgID != TMsg::ms_MsgID || !m_Server.Reached(Sent, ClientID))
				continue;
			CUnpacker Unpacker;
			Unpacker.Reset(Sent.m_vData.data(), (int)Sent.m_vData.size());
			void *pMsg = m_Protocol.UnpackMessage(TMsg::ms_MsgID, &Unpacker);
			EXPECT_NE(pMsg, nullptr) << "the server sent a message its clients refuse: " << m_Protocol.FailureText();
			if(pMsg)
				vOut.push_back(*static_cast<TMsg *>(pMsg));
		}
		return vOut;
	}

	std::vector<CReceivedChat> Chats(int ClientID)
	{
		std::vector<CReceivedChat> vOut;
		for(const CNetMsg_Sv_Chat &Msg : ReceivedMsgs<CNetMsg_Sv_Chat>(ClientID))
			vOut.push_back({Msg.m_Team, Msg.m_ClientID, Msg.m_pMessage});
		return vOut;
	}
	bool HasChat(int ClientID, const std::string &Text)
	{
		for(const CReceivedChat &Chat : Chats(ClientID))
			if(Chat.m_Text == Text)
				return true;
		return false;
	}
	std::vector<std::string> Broadcasts(int ClientID)
	{
		std::vector<std::string> vOut;
		for(const CNetMsg_Sv_Broadcast &Msg : ReceivedMsgs<CNetMsg_Sv_Broadcast>(ClientID))
			vOut.emplace_back(Msg.m_pMessage);
		return vOut;
	}
	bool HasConsoleLine(const std::string &Needle) const { return m_Console.Has(Needle.c_str()); }
	void ClearSent()
	{
		m_Server.ClearMessages();
		m_Console.m_vLines.clear();
	}

	// An item of the snapshot last taken with Snap, or null.
	template<class TObj>
	const TObj *SnapItem(int Type, int ID)
	{
		return reinterpret_cast<const TObj *>(m_Server.SnapItem(Type, ID));
	}
};

#endif

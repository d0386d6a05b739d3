// A game context on a built map without network: a stand-in engine that
// records every message and builds real snapshots, the real console and
// configuration, and helpers to join clients, send their messages, advance
// ticks and the vote clock, and read what each client received.
#ifndef TESTS_GAME_SERVER_GAMECONTEXT_FIXTURE_H
#define TESTS_GAME_SERVER_GAMECONTEXT_FIXTURE_H

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/server.h>
#include <engine/shared/config.h>
#include <engine/shared/datafile.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <engine/shared/snapshot_builder.h>
#include <game/map_layout.h>
#include <game/protocol.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/gamecontroller.h>
#include <game/server/player.h>

#include <gtest/gtest.h>

#include "game_stand_ins.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Server chat, broadcast and other texts as one client received them.
struct CReceivedChat
{
	int m_Team;
	int m_ClientID;
	std::string m_Text;
};

class CGameContextTest : public ::testing::Test
{
public:
	IKernel *m_pKernel = nullptr;
	IConsole *m_pConsole = nullptr;
	CGameTestServer m_Server;
	CGameTestMap m_Map;
	CGameContext *m_pGame = nullptr;
	std::vector<std::string> m_vConsoleLines;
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

	static void PrintLine(const char *pLine, void *pUser)
	{
		static_cast<CGameContextTest *>(pUser)->m_vConsoleLines.emplace_back(pLine);
	}

	// The engine's kick and ban commands, which passed votes run.
	std::vector<std::string> m_vBans;
	static void ConKick(IConsole::IResult *pResult, void *pUser)
	{
		CGameContextTest *pSelf = static_cast<CGameContextTest *>(pUser);
		pSelf->m_Server.Kick(pResult->GetInteger(0), pResult->NumArguments() > 1 ? pResult->GetString(1) : "");
	}
	static void ConBan(IConsole::IResult *pResult, void *pUser)
	{
		CGameContextTest *pSelf = static_cast<CGameContextTest *>(pUser);
		std::string Line = pResult->GetString(0);
		for(int i = 1; i < pResult->NumArguments(); i++)
			Line += std::string("|") + pResult->GetString(i);
		pSelf->m_vBans.push_back(Line);
	}

	void SetUp() override
	{
		for(CGameTestServer::CClient &Client : m_Server.m_aClients)
			Client = CGameTestServer::CClient();
		m_Server.m_vSent.clear();
		m_Server.m_vKicks.clear();
		m_Server.m_NumAutoRecords = 0;
		m_Server.SetTick(0);
		m_vConsoleLines.clear();
		m_vBans.clear();
		FakeNow() = time_ticks() + time_ticks_per_second() * 1000;
		time_set_source(ReadFakeNow);

		IConfig *pConfig = CreateConfig();
		pConfig->Reset();
		delete pConfig;
		// Tests run far longer than a player would idle; the inactivity rule
		// gets its own test.
		g_Config.m_SvInactivekickTime = 0;
		// No account directory of the tests' own.
		string_copy(g_Config.m_SvAccDir, ".", sizeof(g_Config.m_SvAccDir));

		m_pKernel = IKernel::Create();
		m_pConsole = CreateConsole(CFGFLAG_SERVER);
		m_pKernel->RegisterInterface(static_cast<IServer *>(&m_Server));
		m_pKernel->RegisterInterface(m_pConsole);
		m_pKernel->RegisterInterface(static_cast<IMap *>(&m_Map));
		m_pConsole->RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, PrintLine, this);
		m_pConsole->Register("kick", "i?r", CFGFLAG_SERVER, ConKick, this, "Kick player with specified id for any reason");
		m_pConsole->Register("ban", "s?ir", CFGFLAG_SERVER, ConBan, this, "Ban ip for x minutes for any reason");

		m_pGame = static_cast<CGameContext *>(CreateGameServer());
		m_pKernel->RegisterInterface(static_cast<IGameServer *>(m_pGame));
		m_Server.m_pGame = m_pGame;
		m_pGame->OnConsoleInit();
		// The engine ends the holding of stored commands once it runs.
		m_pConsole->StoreCommands(false);
	}

	void TearDown() override
	{
		if(m_pGame)
		{
			m_pGame->OnShutdown();
			delete m_pGame;
		}
		delete m_pConsole;
		delete m_pKernel;
		time_set_source(nullptr);
	}

	// Loads a map (default layout unless given) and initialises the game on it.
	void StartGame(const char *pLayout = nullptr)
	{
		std::string Error;
		ASSERT_TRUE(m_Map.Build(pLayout ? pLayout : DefaultLayout(), &Error)) << Error;
		m_pGame->OnInit();
	}

	// A new map: what the engine does on a map change.
	void RestartGame(const char *pLayout = nullptr)
	{
		m_pGame->OnShutdown();
		m_pKernel->ReregisterInterface(static_cast<IGameServer *>(m_pGame));
		m_Server.SetTick(0);
		for(CGameTestServer::CClient &Client : m_Server.m_aClients)
			Client.m_InGame = false;
		StartGame(pLayout);
	}

	template<class TMsg>
	void SendGameMsg(int ClientID, const TMsg &Msg)
	{
		CPacker Packer;
		Packer.Reset();
		ASSERT_TRUE(Msg.Pack(&Packer));
		SendRaw(ClientID, Packer.Data(), Packer.Size());
	}

	// A message as bytes starting with the id integer.
	void SendRaw(int ClientID, const unsigned char *pData, int Size)
	{
		std::vector<unsigned char> vData(pData, pData + Size);
		CUnpacker Unpacker;
		Unpacker.Reset(vData.data(), (int)vData.size());
		const int MsgID = Unpacker.GetInt();
		m_pGame->OnMessage(MsgID, &Unpacker, ClientID);
	}

	// Connects, sends the start info and enters, like a client joining.
	// Extended clients see real ids; legacy ones (Extended false) see their
	// 16-entry view.
	void Join(int ClientID, const char *pName, const char *pAddr = nullptr, bool Extended = true)
	{
		CGameTestServer::CClient &Client = m_Server.m_aClients[ClientID];
		Client = CGameTestServer::CClient();
		Client.m_Used = true;
		Client.m_Extended = Extended;
		if(pAddr)
			string_copy(Client.m_aAddr, pAddr, sizeof(Client.m_aAddr));
		else
			string_format(Client.m_aAddr, sizeof(Client.m_aAddr), "10.0.0.%d", ClientID);
		m_pGame->OnClientConnected(ClientID);
		CNetMsg_Cl_StartInfo Info;
		Info.m_pName = pName;
		Info.m_pClan = "";
		Info.m_Country = -1;
		Info.m_pSkin = "default";
		Info.m_UseCustomColor = 0;
		Info.m_ColorBody = 0;
		Info.m_ColorFeet = 0;
		SendGameMsg(ClientID, Info);
		Client.m_InGame = true;
		m_pGame->OnClientEnter(ClientID);
	}

	void Leave(int ClientID, const char *pReason = "")
	{
		m_pGame->OnClientDrop(ClientID, pReason);
		m_Server.m_aClients[ClientID] = CGameTestServer::CClient();
	}

	void Tick(int Num = 1)
	{
		for(int i = 0; i < Num; i++)
		{
			m_Server.SetTick(m_Server.Tick() + 1);
			m_pGame->OnTick();
		}
	}
	int Now() const { return m_Server.Tick(); }
	int TickSpeed() const { return m_Server.TickSpeed(); }
	// The vote clock runs on the engine timer, not on game ticks.
	void AdvanceClock(int Seconds) { FakeNow() += time_ticks_per_second() * Seconds; }

	void Say(int ClientID, const char *pText, int Team = 0)
	{
		CNetMsg_Cl_Say Msg;
		Msg.m_Team = Team;
		Msg.m_pMessage = pText;
		SendGameMsg(ClientID, Msg);
	}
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

	void Exec(const char *pLine) { m_pConsole->ExecuteLine(pLine); }

	CPlayer *Player(int ClientID) { return m_pGame->m_Players[ClientID]; }

	bool Received(const CGameTestServer::CSent &Sent, int ClientID) const
	{
		if(Sent.m_Flags & MSG_NO_SEND)
			return false;
		return Sent.m_ClientID == ClientID || (Sent.m_ClientID == -1 && m_Server.ClientIngame(ClientID));
	}

	// Every message of one type that reached the client, decoded.
	template<class TMsg>
	std::vector<TMsg> ReceivedMsgs(int ClientID)
	{
		std::vector<TMsg> vOut;
		for(CGameTestServer::CSent &Sent : m_Server.m_vSent)
		{
			if(Sent.m_MsgID != TMsg::ms_MsgID || !Received(Sent, ClientID))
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
	bool HasConsoleLine(const std::string &Needle) const
	{
		for(const std::string &Line : m_vConsoleLines)
			if(Line.find(Needle) != std::string::npos)
				return true;
		return false;
	}
	void ClearSent()
	{
		m_Server.m_vSent.clear();
		m_vConsoleLines.clear();
	}

	// Builds the snapshot the client would get; returns the item data or null.
	void Snap(int ClientID)
	{
		m_Server.m_Builder.Init();
		m_pGame->OnPreSnap();
		m_pGame->OnSnap(ClientID);
		m_pGame->OnPostSnap();
	}
	template<class TObj>
	const TObj *SnapItem(int Type, int ID)
	{
		return static_cast<const TObj *>(m_Server.m_Builder.GetItemData((Type << 16) | ID));
	}
};

#endif

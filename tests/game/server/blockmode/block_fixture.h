// A running block-mode game without network, for the scoring, chat-command
// and account tests: the world tests' stand-in server (extended to read back
// chat lines and kill messages), the real console, configuration and game
// context, accounts in a scratch directory, and log lines captured from the
// "score" and "acc" channels.
#ifndef TESTS_GAME_SERVER_BLOCKMODE_BLOCK_FIXTURE_H
#define TESTS_GAME_SERVER_BLOCKMODE_BLOCK_FIXTURE_H

#include "../world_fixture.h"

#include <game/server/blockmode/account.h>
#include <game/server/chatctl.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class CBlockTestServer : public CTestServer
{
public:
	struct CChat
	{
		int m_To; // the receiving client, -1 every client in game
		int m_From; // -1: the server
		std::string m_Text;
	};
	struct CKill
	{
		int m_To;
		int m_Killer;
		int m_Victim;
		int m_Weapon;
		int m_ModeSpecial;
	};

	std::vector<CChat> m_vChat;
	std::vector<CKill> m_vKills; // one per receiver, as sent

	int SendMsg(CPacker *pMsg, int Flags, int ClientID) override
	{
		// Messages packed only for the demo recorder reach no client.
		if(pMsg && !(Flags & MSG_NO_SEND))
		{
			CUnpacker Unpacker;
			Unpacker.Reset(pMsg->Data(), pMsg->Size());
			const int MsgID = Unpacker.GetInt();
			if(MsgID == NETMSGTYPE_SV_CHAT)
			{
				Unpacker.GetInt(); // team
				CChat Line;
				Line.m_To = ClientID;
				Line.m_From = Unpacker.GetInt();
				Line.m_Text = Unpacker.GetString(0);
				if(!Unpacker.Error())
					m_vChat.push_back(Line);
			}
			else if(MsgID == NETMSGTYPE_SV_KILLMSG)
			{
				CKill Kill;
				Kill.m_To = ClientID;
				Kill.m_Killer = Unpacker.GetInt();
				Kill.m_Victim = Unpacker.GetInt();
				Kill.m_Weapon = Unpacker.GetInt();
				Kill.m_ModeSpecial = Unpacker.GetInt();
				if(!Unpacker.Error())
					m_vKills.push_back(Kill);
			}
		}
		return CTestServer::SendMsg(pMsg, Flags, ClientID);
	}

	// The lines a client got, alone or with everybody.
	std::vector<std::string> ChatTo(int ClientID) const
	{
		std::vector<std::string> vLines;
		for(const CChat &Line : m_vChat)
			if(Line.m_To == ClientID || (Line.m_To == -1 && ClientIngame(ClientID)))
				vLines.push_back(Line.m_Text);
		return vLines;
	}
	// Kill messages as the given receiver got them.
	std::vector<CKill> KillsTo(int ClientID) const
	{
		std::vector<CKill> vKills;
		for(const CKill &Kill : m_vKills)
			if(Kill.m_To == ClientID || (Kill.m_To == -1 && ClientIngame(ClientID)))
				vKills.push_back(Kill);
		return vKills;
	}
	void ClearCaptured()
	{
		m_vChat.clear();
		m_vKills.clear();
		m_vMessages.clear();
	}
};

// Log lines of the channels the block mode writes to, kept while a fixture lives.
class CLogCapture
{
public:
	static std::vector<std::string> &Lines()
	{
		static std::vector<std::string> s_vLines;
		return s_vLines;
	}
	static void Install()
	{
		static bool s_Installed = false;
		if(!s_Installed)
			s_Installed = log_add_sink(Sink);
		Lines().clear();
	}
	// The lines of a channel, without time stamp and channel.
	static std::vector<std::string> Channel(const char *pChannel)
	{
		const std::string Tag = std::string("][") + pChannel + "]: ";
		std::vector<std::string> vOut;
		for(const std::string &Line : Lines())
		{
			const size_t Pos = Line.find(Tag);
			if(Pos != std::string::npos)
				vOut.push_back(Line.substr(Pos + Tag.size()));
		}
		return vOut;
	}

private:
	static void Sink(const char *pLine) { Lines().emplace_back(pLine); }
};

class CBlockFixture
{
public:
	std::unique_ptr<IKernel> m_pKernel;
	std::unique_ptr<IConfig> m_pConfig;
	std::unique_ptr<IConsole> m_pConsole;
	CBlockTestServer m_Server;
	CMemoryMap m_Map;
	std::unique_ptr<CGameContext> m_pGame;
	std::filesystem::path m_AccDir;
	std::string m_Error;

	// A wide room with two spawns far apart, a race start and finish high up.
	static constexpr const char *ms_pRoom =
		"##################################\n"
		"#................................#\n"
		"#...................S...F........#\n"
		"#................................#\n"
		"#................................#\n"
		"#.@............................@.#\n"
		"##################################\n";

	// Configuration is reset first; Configure runs before the game starts.
	bool Start(const char *pLayout = ms_pRoom, const std::function<void()> &Configure = {})
	{
		m_pKernel.reset(IKernel::Create());
		m_pConfig.reset(CreateConfig());
		m_pConfig->Reset();
		char aTemplate[] = "/tmp/qv_block_XXXXXX";
		if(!mkdtemp(aTemplate))
		{
			m_Error = "no scratch directory";
			return false;
		}
		m_AccDir = aTemplate;
		string_copy(g_Config.m_SvAccDir, aTemplate, sizeof(g_Config.m_SvAccDir));
		// what the game context sets on OnInit; Configure may make accounts before
		SetAccountFilePrefix("6312bb7b8935fb29");
		// One chat line per second and the chat score only get in the way here.
		g_Config.m_SvSpamprotection = 0;
		if(Configure)
			Configure();
		m_pConsole.reset(CreateConsole(CFGFLAG_SERVER));
		CLogCapture::Install();

		if(!m_Map.LoadLayout(pLayout, &m_Error))
			return false;
		m_pGame.reset(new CGameContext());
		m_pKernel->RegisterInterface(static_cast<IServer *>(&m_Server));
		m_pKernel->RegisterInterface(m_pConsole.get());
		m_pKernel->RegisterInterface(m_pConfig.get());
		m_pKernel->RegisterInterface(static_cast<IMap *>(&m_Map));
		m_pKernel->RegisterInterface(static_cast<IGameServer *>(m_pGame.get()));
		m_pGame->OnConsoleInit();
		m_pGame->OnInit();
		return true;
	}

	~CBlockFixture()
	{
		if(m_pGame)
			m_pGame->OnShutdown();
		m_pGame.reset();
		// the handlers must not reach a context that is gone
		SetChatGameContext(nullptr);
		if(!m_AccDir.empty())
		{
			std::error_code Error;
			std::filesystem::remove_all(m_AccDir, Error);
		}
	}

	CGameContext *Game() { return m_pGame.get(); }
	CPlayer *Player(int ClientID) { return m_pGame->m_Players[ClientID]; }
	CCharacter *Character(int ClientID) { return m_pGame->GetPlayerChar(ClientID); }
	int Tick() const { return m_Server.Tick(); }

	// Connects and enters a client; its start info asks for the name.
	void Connect(int ClientID, const char *pName)
	{
		CTestServer::CClient &Client = m_Server.m_aClients[ClientID];
		Client.m_InGame = true;
		// real ids in every message: no 16-slot translation to undo
		Client.m_Extended = true;
		string_copy(Client.m_aName, pName, sizeof(Client.m_aName));
		m_pGame->OnClientConnected(ClientID);
		CNetMsg_Cl_StartInfo Info = {};
		Info.m_pName = pName;
		Info.m_pClan = "";
		Info.m_Country = -1;
		Info.m_pSkin = "default";
		SendGameMsg(ClientID, Info);
		m_pGame->OnClientEnter(ClientID);
	}
	CCharacter *ConnectAndSpawn(int ClientID, const char *pName)
	{
		Connect(ClientID, pName);
		for(int i = 0; i < 50 && !Character(ClientID); i++)
			Step();
		return Character(ClientID);
	}
	void Disconnect(int ClientID)
	{
		m_pGame->OnClientDrop(ClientID, "");
		m_Server.m_aClients[ClientID] = CTestServer::CClient();
	}

	// A client game message, packed and decoded as the engine hands it over.
	template<class TMsg>
	void SendGameMsg(int ClientID, const TMsg &Msg)
	{
		CPacker Packer;
		Msg.Pack(&Packer);
		CUnpacker Unpacker;
		Unpacker.Reset(Packer.Data(), Packer.Size());
		const int MsgID = Unpacker.GetInt();
		m_pGame->OnMessage(MsgID, &Unpacker, ClientID);
	}
	void Say(int ClientID, const char *pText)
	{
		CNetMsg_Cl_Say Msg;
		Msg.m_Team = 0;
		Msg.m_pMessage = pText;
		SendGameMsg(ClientID, Msg);
	}
	void Kill(int ClientID)
	{
		CNetMsg_Cl_Kill Msg;
		SendGameMsg(ClientID, Msg);
	}

	void Step()
	{
		m_Server.SetTick(m_Server.Tick() + 1);
		for(int i = 0; i < MAX_CLIENTS; i++)
			if(m_aHasInput[i] && m_Server.ClientIngame(i))
				m_pGame->OnClientPredictedInput(i, &m_aInputs[i]);
		m_pGame->OnTick();
	}
	void Steps(int Num)
	{
		for(int i = 0; i < Num; i++)
			Step();
	}
	void SetInput(int ClientID, const CNetObj_PlayerInput &Input)
	{
		m_aInputs[ClientID] = Input;
		m_aHasInput[ClientID] = true;
	}
	void DirectInput(int ClientID, const CNetObj_PlayerInput &Input)
	{
		CNetObj_PlayerInput Copy = Input;
		m_pGame->OnClientDirectInput(ClientID, &Copy);
	}

	// Moves a character between ticks, entity and core alike.
	static void Place(CCharacter *pChr, vec2 Pos)
	{
		pChr->m_Pos = Pos;
		pChr->Core()->m_Pos = Pos;
		pChr->Core()->m_Vel = vec2(0, 0);
	}

	std::filesystem::path AccountFile(const char *pName) const
	{
		return m_AccDir / (std::string(AccountFilePrefix()) + "_" + pName + ".acc");
	}
	// An account file with a password, score and last login, as earlier visits left it.
	bool MakeAccount(const char *pName, const char *pPassword, double Score, int LastLoginTime = 1000, const char *pLastAddr = "1.2.3.4")
	{
		CAccount Account(pName);
		Account.SetPassword(pPassword);
		Account.SetScore(Score);
		Account.m_LastLoginTime = LastLoginTime;
		string_copy(Account.m_aLastLoginAddr, pLastAddr, sizeof(Account.m_aLastLoginAddr));
		return Account.Save();
	}
	// The account as its file holds it (score -1 when it does not load).
	double FileScore(const char *pName) const
	{
		CAccount Account(pName);
		return Account.Load() ? Account.Score() : -1.0;
	}

private:
	CNetObj_PlayerInput m_aInputs[MAX_CLIENTS] = {};
	bool m_aHasInput[MAX_CLIENTS] = {};
};

inline CNetObj_PlayerInput MakeInput(int Direction, int TargetX, int TargetY, int Fire = 0, int Hook = 0)
{
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = Direction;
	Input.m_TargetX = TargetX;
	Input.m_TargetY = TargetY;
	Input.m_Fire = Fire;
	Input.m_Hook = Hook;
	return Input;
}

#endif

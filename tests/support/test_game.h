// A running game on a built map without network: the real kernel,
// configuration, console and game context on the engine stand-ins, accounts in
// a scratch directory, and helpers to connect clients, send their messages,
// feed inputs, advance ticks and take snapshots. Used by the game tests and
// the game benchmarks, so it depends on nothing but the project's own code.
#ifndef TESTS_SUPPORT_TEST_GAME_H
#define TESTS_SUPPORT_TEST_GAME_H

#include "game_stand_ins.h"

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/shared/config.h>
#include <game/protocol.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>
#include <game/server/blockmode/block_mode.h>
#include <game/server/entity.h>
#include <game/server/eventhandler.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The block mode of the player's game.
inline CBlockMode *BlockModeOf(const CPlayer *pPlayer) { return static_cast<CBlockMode *>(pPlayer->GameServer()->Mode()); }
// The record the player is logged in with, null for a guest.
inline CAccount *AccountOf(const CPlayer *pPlayer) { return BlockModeOf(pPlayer)->Accounts().Account(pPlayer->GetCID()); }
// Logs the player in with the record, as a successful login would (without its answers).
inline void AttachAccount(const CPlayer *pPlayer, CAccount *pAccount) { BlockModeOf(pPlayer)->Accounts().Attach(pPlayer->GetCID(), pAccount); }
// A chat line of the player that begins with "/", handed to its game's
// commands as Cl_Say does (without its spam protection and mutes); true when
// a command took it.
inline bool RunChatCommand(const CPlayer *pPlayer, const char *pText) { return BlockModeOf(pPlayer)->OnChatCommand(pPlayer->GetCID(), pText); }
// The block scoring's records of a player and its character.
inline double ScoreOf(const CPlayer *pPlayer) { return BlockModeOf(pPlayer)->Scoring().Score(pPlayer->GetCID()); }
inline void SetScoreOf(const CPlayer *pPlayer, double Score) { BlockModeOf(pPlayer)->Scoring().SetScore(pPlayer->GetCID(), Score); }
inline int CreditBlock(const CPlayer *pPlayer) { return BlockModeOf(pPlayer)->Scoring().CreditBlock(pPlayer->GetCID()); }
inline CBlockScoring &ScoringOf(CCharacter *pChr) { return BlockModeOf(pChr->GetPlayer())->Scoring(); }
inline CBlockScoring::CInteraction &InteractionOf(CCharacter *pChr) { return ScoringOf(pChr).Interaction(pChr->GetCID()); }
inline void RegisterInteraction(CCharacter *pChr, int FromID, int MaskMs) { ScoringOf(pChr).RegisterInteraction(pChr->GetCID(), FromID, MaskMs); }
inline void SetIntState(CCharacter *pChr, int State) { ScoringOf(pChr).SetIntState(pChr->GetCID(), State); }

class CTestGame
{
public:
	std::unique_ptr<IKernel> m_pKernel;
	std::unique_ptr<IConfig> m_pConfig;
	std::unique_ptr<IConsole> m_pConsole;
	CTestServer m_Server;
	CTestMap m_Map;
	CGameContext *m_pGame = nullptr;
	CConsoleCapture m_Console;
	std::filesystem::path m_AccDir;
	std::string m_Error;

	// The file name prefix the game context gives its mode on OnInit;
	// accounts made before the game starts need it already.
	static constexpr const char *ms_pAccountPrefix = "6312bb7b8935fb29";

	CTestGame() = default;
	CTestGame(const CTestGame &) = delete;
	CTestGame &operator=(const CTestGame &) = delete;
	~CTestGame() { Close(); }

	// A fresh game: the configuration at its defaults with the tests'
	// settings, an empty engine, the game context on the stand-ins with its
	// console commands and the engine's kick and ban. Settings may change from here until LoadMap. False (with
	// m_Error) when there is no scratch directory.
	bool Open()
	{
		Close();
		m_Server.Reset();
		m_Console.m_vLines.clear();
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
			m_aHasInput[i] = false;
		m_pKernel.reset(IKernel::Create());
		m_pConfig.reset(CreateConfig());
		m_pConfig->Reset();
		// Tests run far longer than a player would idle; the inactivity rule
		// has its own tests.
		g_Config.m_SvInactivekickTime = 0;
		std::string Template = (std::filesystem::temp_directory_path() / "qv_game_XXXXXX").string();
		if(!mkdtemp(Template.data()))
		{
			m_Error = "no scratch directory";
			return false;
		}
		m_AccDir = Template;
		string_copy(g_Config.m_SvAccDir, Template.c_str(), sizeof(g_Config.m_SvAccDir));

		m_pConsole.reset(CreateConsole(CFGFLAG_SERVER));
		m_pConsole->RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, CConsoleCapture::PrintCallback, &m_Console);
		m_pConsole->Register("kick", "i?r", CFGFLAG_SERVER, ConKick, this, "Kick player with specified id for any reason");
		m_pConsole->Register("ban", "s?ir", CFGFLAG_SERVER, ConBan, this, "Ban ip for x minutes for any reason");

		m_pKernel->RegisterInterface(static_cast<IServer *>(&m_Server));
		m_pKernel->RegisterInterface(m_pConsole.get());
		m_pKernel->RegisterInterface(m_pConfig.get());
		m_pKernel->RegisterInterface(static_cast<IMap *>(&m_Map));
		m_pGame = static_cast<CGameContext *>(CreateGameServer());
		m_pKernel->RegisterInterface(static_cast<IGameServer *>(m_pGame));
		m_Server.m_pGame = m_pGame;
		m_pGame->OnConsoleInit();
		// The engine ends the holding of stored commands once it runs.
		m_pConsole->StoreCommands(false);
		return true;
	}

	// Builds the map from a layout in the map maker's legend and starts the
	// game on it; false (with m_Error) when the layout does not build.
	bool LoadMap(const char *pLayout)
	{
		if(!m_Map.Build(pLayout, &m_Error))
			return false;
		m_pGame->OnInit();
		return true;
	}

	// Open, then Configure (settings, accounts to find), then LoadMap.
	bool Start(const char *pLayout, const std::function<void()> &Configure = {})
	{
		if(!Open())
			return false;
		if(Configure)
			Configure();
		return LoadMap(pLayout);
	}

	// What the engine does on a map change: the game shuts down, every
	// client waits to enter again, the clock restarts; the map is rebuilt
	// when a layout is given.
	bool ChangeMap(const char *pLayout = nullptr)
	{
		m_pGame->OnShutdown();
		m_pKernel->ReregisterInterface(static_cast<IGameServer *>(m_pGame));
		m_Server.SetTick(0);
		for(CTestServer::CClient &Client : m_Server.m_aClients)
			Client.m_InGame = false;
		if(pLayout && !m_Map.Build(pLayout, &m_Error))
			return false;
		m_pGame->OnInit();
		return true;
	}

	// Ends the game, the engine parts and the scratch directory.
	void Close()
	{
		if(m_pGame)
		{
			m_pGame->OnShutdown();
			delete m_pGame;
			m_pGame = nullptr;
		}
		m_Server.m_pGame = nullptr;
		m_pConsole.reset();
		m_pConfig.reset();
		m_pKernel.reset();
		if(!m_AccDir.empty())
		{
			std::error_code Error;
			std::filesystem::remove_all(m_AccDir, Error);
			m_AccDir.clear();
		}
	}

	CGameContext *Game() { return m_pGame; }
	CGameWorld *World() { return &m_pGame->m_World; }
	CPlayer *Player(int ClientID) { return m_pGame->m_Players[ClientID]; }
	CCharacter *Character(int ClientID) { return m_pGame->GetPlayerChar(ClientID); }
	// The game's mode, the block mode, with its accounts and scoring.
	CBlockMode *BlockMode() { return static_cast<CBlockMode *>(m_pGame->Mode()); }
	CBlockAccounts &Accounts() { return BlockMode()->Accounts(); }
	CBlockScoring &Scoring() { return BlockMode()->Scoring(); }
	CRanking &Ranking() { return BlockMode()->Ranking(); }
	// The account files of the scratch directory, as the game finds them.
	CAccountFiles Files() const { return CAccountFiles(m_AccDir.string().c_str(), ms_pAccountPrefix); }
	int Tick() const { return m_Server.Tick(); }
	int TickSpeed() const { return m_Server.TickSpeed(); }
	void Exec(const char *pLine) { m_pConsole->ExecuteLine(pLine); }

	// ---- the world
	static vec2 TileCentre(int x, int y) { return vec2(x * 32.0f + 16.0f, y * 32.0f + 16.0f); }
	int CountEntities(int Type)
	{
		int Num = 0;
		for(CEntity *pEnt = World()->FindFirst(Type); pEnt; pEnt = pEnt->TypeNext())
			Num++;
		return Num;
	}
	// Events of a type created since they were last cleared.
	int CountEvents(int Type) const
	{
		const CEventHandler &Ev = m_pGame->m_Events;
		int Num = 0;
		for(int i = 0; i < Ev.NumEvents(); i++)
			Num += Ev.EventType(i) == Type;
		return Num;
	}

	// ---- clients
	// A client that enters without a start info: the engine knows its name,
	// the game sees the defaults. It spawns on the next tick that finds a spawn.
	void Connect(int ClientID, const char *pName)
	{
		CTestServer::CClient &Client = m_Server.Occupy(ClientID);
		Client.m_InGame = true;
		string_copy(Client.m_aName, pName, sizeof(Client.m_aName));
		m_pGame->OnClientConnected(ClientID);
		m_pGame->OnClientEnter(ClientID);
	}
	// Connects and ticks until the client's character exists (at most a second).
	CCharacter *ConnectAndSpawn(int ClientID, const char *pName)
	{
		Connect(ClientID, pName);
		return SpawnOf(ClientID);
	}

	// Connects, sends the start info and enters, like a client joining.
	// Extended clients see real ids; legacy ones see their 16-entry view.
	void Join(int ClientID, const char *pName, const char *pAddr = nullptr, bool Extended = true)
	{
		CTestServer::CClient &Client = m_Server.Occupy(ClientID, pAddr);
		Client.m_Extended = Extended;
		m_pGame->OnClientConnected(ClientID);
		CNetMsg_Cl_StartInfo Info = {};
		Info.m_pName = pName;
		Info.m_pClan = "";
		Info.m_Country = -1;
		Info.m_pSkin = "default";
		SendGameMsg(ClientID, Info);
		Client.m_InGame = true;
		m_pGame->OnClientEnter(ClientID);
	}
	CCharacter *JoinAndSpawn(int ClientID, const char *pName)
	{
		Join(ClientID, pName);
		return SpawnOf(ClientID);
	}

	void Disconnect(int ClientID, const char *pReason = "")
	{
		m_pGame->OnClientDrop(ClientID, pReason);
		m_Server.Free(ClientID);
	}

	// ---- client messages
	// A client game message, packed and handed over as the engine does.
	template<class TMsg>
	void SendGameMsg(int ClientID, const TMsg &Msg)
	{
		CPacker Packer;
		Packer.Reset();
		const bool Packed = Msg.Pack(&Packer);
		sys_assert(Packed && !Packer.Error(), "a test message does not pack");
		SendRaw(ClientID, Packer.Data(), Packer.Size());
	}
	// A message as bytes starting with the id integer; copied, so reading past
	// its end is caught.
	void SendRaw(int ClientID, const unsigned char *pData, int Size)
	{
		std::vector<unsigned char> vData(pData, pData + Size);
		CUnpacker Unpacker;
		Unpacker.Reset(vData.data(), (int)vData.size());
		const int MsgID = Unpacker.GetInt();
		m_pGame->OnMessage(MsgID, &Unpacker, ClientID);
	}
	void Say(int ClientID, const char *pText, int Team = 0)
	{
		CNetMsg_Cl_Say Msg;
		Msg.m_Team = Team;
		Msg.m_pMessage = pText;
		SendGameMsg(ClientID, Msg);
	}
	void Kill(int ClientID) { SendGameMsg(ClientID, CNetMsg_Cl_Kill()); }

	// ---- ticks and inputs
	// One server tick: the predicted inputs meant for it, then the game tick.
	void Step()
	{
		m_Server.SetTick(m_Server.Tick() + 1);
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
			if(m_aHasInput[i] && m_Server.ClientIngame(i))
				m_pGame->OnClientPredictedInput(i, &m_aInputs[i]);
		m_pGame->OnTick();
	}
	void Steps(int Num)
	{
		for(int i = 0; i < Num; i++)
			Step();
	}
	// The input a client keeps sending from now on (predicted each tick).
	void SetInput(int ClientID, const CNetObj_PlayerInput &Input)
	{
		m_aInputs[ClientID] = Input;
		m_aHasInput[ClientID] = true;
	}
	// An input message arriving between ticks.
	void DirectInput(int ClientID, const CNetObj_PlayerInput &Input)
	{
		CNetObj_PlayerInput Copy = Input;
		m_pGame->OnClientDirectInput(ClientID, &Copy);
	}

	// ---- snapshots
	// One client's snapshot, left in m_Server for inspection; events are
	// cleared afterwards as in a snapshot pass.
	const CSnapshot *Snap(int ClientID, bool ClearEvents = true)
	{
		m_Server.m_Builder.Init();
		m_pGame->OnPreSnap();
		m_pGame->OnSnap(ClientID);
		m_Server.Finish();
		if(ClearEvents)
			m_pGame->OnPostSnap();
		return m_Server.Snapshot();
	}

private:
	CCharacter *SpawnOf(int ClientID)
	{
		for(int i = 0; i < m_Server.TickSpeed() && !Character(ClientID); i++)
			Step();
		return Character(ClientID);
	}

	static void ConKick(IConsole::IResult *pResult, void *pUser)
	{
		CTestGame *pSelf = static_cast<CTestGame *>(pUser);
		pSelf->m_Server.Kick(pResult->GetInteger(0), pResult->NumArguments() > 1 ? pResult->GetString(1) : "");
	}
	static void ConBan(IConsole::IResult *pResult, void *pUser)
	{
		CTestGame *pSelf = static_cast<CTestGame *>(pUser);
		std::string Line = pResult->GetString(0);
		for(int i = 1; i < pResult->NumArguments(); i++)
			Line += std::string("|") + pResult->GetString(i);
		pSelf->m_Server.m_vBans.push_back(Line);
	}

	CNetObj_PlayerInput m_aInputs[IServer::MAX_CLIENTS] = {};
	bool m_aHasInput[IServer::MAX_CLIENTS] = {};
};

#endif

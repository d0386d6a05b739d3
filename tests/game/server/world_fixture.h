// A running game on a small built map, without network: a stand-in server
// that records sent messages and builds real snapshots, the real console,
// configuration and game context, and helpers to connect clients, feed
// inputs and advance ticks. Used by the world tests and the world benchmark,
// so it depends on nothing but the project's own code.
#ifndef TESTS_GAME_SERVER_WORLD_FIXTURE_H
#define TESTS_GAME_SERVER_WORLD_FIXTURE_H

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/message.h>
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
#include <game/server/player.h>

#include <memory>
#include <string>
#include <vector>

// The map behind IMap: a data file read from memory.
class CMemoryMap : public IMap
{
	CDataFileReader m_Reader;
	std::vector<unsigned char> m_vFile;

public:
	bool LoadLayout(const char *pLayout, std::string *pError)
	{
		char aError[256] = "";
		if(!MapLayoutBuild(pLayout, m_vFile, aError, sizeof(aError)))
		{
			*pError = aError;
			return false;
		}
		if(!m_Reader.OpenMemory(m_vFile.data(), m_vFile.size(), "test map"))
		{
			*pError = "the built map does not open";
			return false;
		}
		return true;
	}
	void *GetData(int Index) override { return m_Reader.GetData(Index); }
	void *GetDataSwapped(int Index) override { return m_Reader.GetDataSwapped(Index); }
	void UnloadData(int Index) override { m_Reader.UnloadData(Index); }
	void *GetItem(int Index, int *pType, int *pID) override { return m_Reader.GetItem(Index, pType, pID); }
	void GetType(int Type, int *pStart, int *pNum) override { m_Reader.GetType(Type, pStart, pNum); }
	void *FindItem(int Type, int ID) override { return m_Reader.FindItem(Type, ID); }
	int NumItems() override { return m_Reader.NumItems(); }
};

// The engine as the game sees it, with every message and snapshot kept for inspection.
class CTestServer : public IServer
{
public:
	enum
	{
		MAX_SNAP_IDS = 16384, // the engine's id pool size
	};

	struct CClient
	{
		bool m_InGame = false;
		bool m_Extended = false;
		char m_aName[MAX_NAME_LENGTH] = "";
		char m_aClan[MAX_CLAN_LENGTH] = "";
		int m_Country = -1;
		int m_Score = 0;
		int m_Latency = 0;
		int m_aIdMap[CLIENT_ID_MAP_SIZE] = {};
	};

	struct CSentMsg
	{
		int m_ClientID;
		int m_Flags;
		int m_MsgID;
		std::vector<int> m_vInts; // the fields after the id, read as ints
		std::string m_Text; // the text of a chat line or broadcast
	};

	CClient m_aClients[MAX_CLIENTS];
	std::vector<CSentMsg> m_vMessages;
	bool m_KeepMessages = true; // benchmarks only count them
	CSnapshotBuilder m_Builder;
	alignas(int) unsigned char m_aSnapData[CSnapshot::MAX_TOTAL_SIZE];
	bool m_aIdUsed[MAX_SNAP_IDS] = {};
	int m_NumSent = 0;
	int m_NumIdErrors = 0;

	void SetTick(int Tick) { m_CurrentGameTick = Tick; }

	const char *ClientName(int ClientID) const override
	{
		if(ClientID < 0 || ClientID >= MAX_CLIENTS)
			return "(invalid)";
		return m_aClients[ClientID].m_InGame ? m_aClients[ClientID].m_aName : "(connecting)";
	}
	const char *ClientClan(int ClientID) const override
	{
		return ClientID >= 0 && ClientID < MAX_CLIENTS && m_aClients[ClientID].m_InGame ? m_aClients[ClientID].m_aClan : "";
	}
	int ClientCountry(int ClientID) const override
	{
		return ClientID >= 0 && ClientID < MAX_CLIENTS && m_aClients[ClientID].m_InGame ? m_aClients[ClientID].m_Country : -1;
	}
	bool ClientIngame(int ClientID) const override
	{
		return ClientID >= 0 && ClientID < MAX_CLIENTS && m_aClients[ClientID].m_InGame;
	}
	int GetClientInfo(int ClientID, CClientInfo *pInfo) const override
	{
		if(!ClientIngame(ClientID))
			return 0;
		pInfo->m_pName = m_aClients[ClientID].m_aName;
		pInfo->m_Latency = m_aClients[ClientID].m_Latency;
		pInfo->m_ExtendedClient = m_aClients[ClientID].m_Extended;
		return 1;
	}
	void GetClientAddr(int ClientID, char *pAddrStr, int Size) const override
	{
		if(ClientIngame(ClientID))
			string_format(pAddrStr, Size, "10.0.0.%d", ClientID);
	}

	int SendMsg(CPacker *pMsg, int Flags, int ClientID) override
	{
		if(!pMsg)
			return -1;
		m_NumSent++;
		if(!m_KeepMessages)
			return 0;
		CUnpacker Unpacker;
		Unpacker.Reset(pMsg->Data(), pMsg->Size());
		CSentMsg Msg;
		Msg.m_ClientID = ClientID;
		Msg.m_Flags = Flags;
		Msg.m_MsgID = Unpacker.GetInt();
		if(Msg.m_MsgID == NETMSGTYPE_SV_CHAT)
		{
			Msg.m_vInts.push_back(Unpacker.GetInt()); // team
			Msg.m_vInts.push_back(Unpacker.GetInt()); // speaker
			Msg.m_Text = Unpacker.GetString();
		}
		else if(Msg.m_MsgID == NETMSGTYPE_SV_BROADCAST)
			Msg.m_Text = Unpacker.GetString();
		else
		{
			while(Unpacker.Remaining() > 0 && !Unpacker.Error())
				Msg.m_vInts.push_back(Unpacker.GetInt());
		}
		m_vMessages.push_back(Msg);
		return 0;
	}

	void SetClientName(int ClientID, const char *pName) override { string_copy(m_aClients[ClientID].m_aName, pName, sizeof(m_aClients[ClientID].m_aName)); }
	void SetClientClan(int ClientID, const char *pClan) override { string_copy(m_aClients[ClientID].m_aClan, pClan, sizeof(m_aClients[ClientID].m_aClan)); }
	void SetClientCountry(int ClientID, int Country) override { m_aClients[ClientID].m_Country = Country; }
	void SetClientScore(int ClientID, int Score) override { m_aClients[ClientID].m_Score = Score; }

	int SnapNewID() override
	{
		for(int i = 0; i < MAX_SNAP_IDS; i++)
			if(!m_aIdUsed[i])
			{
				m_aIdUsed[i] = true;
				return i;
			}
		m_NumIdErrors++;
		return 0;
	}
	void SnapFreeID(int ID) override
	{
		if(ID < 0)
			return;
		if(ID >= MAX_SNAP_IDS || !m_aIdUsed[ID])
			m_NumIdErrors++;
		else
			m_aIdUsed[ID] = false;
	}
	void *SnapNewItem(int Type, int ID, int Size) override { return m_Builder.NewItem(Type, ID, Size); }
	void SnapSetStaticSize(int Type, int Size) override
	{
		(void)Type;
		(void)Size;
	}

	bool IsAuthed(int ClientID) const override
	{
		(void)ClientID;
		return false;
	}
	void Kick(int ClientID, const char *pReason) override
	{
		(void)ClientID;
		(void)pReason;
	}
	int *ClientIdMap(int ClientID) override { return m_aClients[ClientID].m_aIdMap; }
	void StartAutoRecord() override {}
	void MarkExtendedClient(int ClientID) override { m_aClients[ClientID].m_Extended = true; }

	int NumUsedIds() const
	{
		int Num = 0;
		for(bool Used : m_aIdUsed)
			Num += Used;
		return Num;
	}

	const CSnapshot *Snapshot() const { return reinterpret_cast<const CSnapshot *>(m_aSnapData); }

	// Data of the item of the last snapshot, or null.
	const int *SnapItem(int Type, int ID) const
	{
		const CSnapshot *pSnap = Snapshot();
		const int Index = pSnap->GetItemIndex(CSnapshot::MakeKey(Type, ID));
		return Index < 0 ? nullptr : pSnap->GetItem(Index)->Data();
	}
	int SnapItemSize(int Type, int ID) const
	{
		const CSnapshot *pSnap = Snapshot();
		const int Index = pSnap->GetItemIndex(CSnapshot::MakeKey(Type, ID));
		return Index < 0 ? -1 : pSnap->GetItemSize(Index);
	}
	int CountSnapItems(int Type) const
	{
		const CSnapshot *pSnap = Snapshot();
		int Num = 0;
		for(int i = 0; i < pSnap->ItemCount(); i++)
			Num += pSnap->GetItem(i)->Type() == Type;
		return Num;
	}

	// Chat lines and broadcasts to ClientID (-1: to everybody) with exactly that text.
	int CountTexts(const char *pText, int ClientID = -2) const
	{
		int Num = 0;
		for(const CSentMsg &Msg : m_vMessages)
			Num += Msg.m_Text == pText && (ClientID == -2 || Msg.m_ClientID == ClientID);
		return Num;
	}

	int CountMessages(int MsgID, int ClientID = -2) const
	{
		int Num = 0;
		for(const CSentMsg &Msg : m_vMessages)
			Num += Msg.m_MsgID == MsgID && (ClientID == -2 || Msg.m_ClientID == ClientID);
		return Num;
	}
};

// The console lines of the game, kept for tests that check log output.
class CConsoleCapture
{
public:
	std::vector<std::string> m_vLines;
	bool m_Keep = true;

	static void PrintCallback(const char *pLine, void *pUser)
	{
		CConsoleCapture *pSelf = static_cast<CConsoleCapture *>(pUser);
		if(pSelf->m_Keep)
			pSelf->m_vLines.emplace_back(pLine);
	}
	int Count(const char *pNeedle) const
	{
		int Num = 0;
		for(const std::string &Line : m_vLines)
			Num += Line.find(pNeedle) != std::string::npos;
		return Num;
	}
};

class CWorldFixture
{
public:
	std::unique_ptr<IKernel> m_pKernel;
	std::unique_ptr<IConfig> m_pConfig;
	std::unique_ptr<IConsole> m_pConsole;
	CTestServer m_Server;
	CMemoryMap m_Map;
	CGameContext *m_pGame = nullptr;
	CConsoleCapture m_Console;

	// One game context for the whole program, as in the server: it is only
	// ever re-created in place (OnShutdown), and program-wide parts of the
	// game keep pointing at it.
	static CGameContext *SharedGame()
	{
		static CGameContext *s_pGame = new CGameContext();
		return s_pGame;
	}
	std::string m_Error;

	// A layout in the map maker's legend; false (with m_Error) when the game cannot start.
	bool Start(const char *pLayout)
	{
		m_pKernel.reset(IKernel::Create());
		m_pConfig.reset(CreateConfig());
		m_pConfig->Reset();
		// no account files in tests
		g_Config.m_SvAccEnable = 0;
		m_pConsole.reset(CreateConsole(CFGFLAG_SERVER));
		m_pConsole->RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, CConsoleCapture::PrintCallback, &m_Console);

		if(!m_Map.LoadLayout(pLayout, &m_Error))
			return false;

		m_pGame = SharedGame();
		m_pKernel->RegisterInterface(static_cast<IServer *>(&m_Server));
		m_pKernel->RegisterInterface(m_pConsole.get());
		m_pKernel->RegisterInterface(m_pConfig.get());
		m_pKernel->RegisterInterface(static_cast<IMap *>(&m_Map));
		m_pKernel->RegisterInterface(static_cast<IGameServer *>(m_pGame));

		m_pGame->OnConsoleInit();
		m_pGame->OnInit();
		return true;
	}

	~CWorldFixture()
	{
		if(m_pGame)
			m_pGame->OnShutdown();
	}

	CGameContext *Game() { return m_pGame; }
	CGameWorld *World() { return &m_pGame->m_World; }
	CPlayer *Player(int ClientID) { return m_pGame->m_Players[ClientID]; }
	CCharacter *Character(int ClientID) { return m_pGame->GetPlayerChar(ClientID); }
	int Tick() const { return m_Server.Tick(); }

	// Connects and enters a client; it spawns on the next tick that finds a spawn point.
	void Connect(int ClientID, const char *pName)
	{
		CTestServer::CClient &Client = m_Server.m_aClients[ClientID];
		Client.m_InGame = true;
		string_copy(Client.m_aName, pName, sizeof(Client.m_aName));
		m_pGame->OnClientConnected(ClientID);
		m_pGame->OnClientEnter(ClientID);
	}

	// Connects and ticks until the client's character exists (at most a second).
	CCharacter *ConnectAndSpawn(int ClientID, const char *pName)
	{
		Connect(ClientID, pName);
		for(int i = 0; i < 50 && !Character(ClientID); i++)
			Step();
		return Character(ClientID);
	}

	void Disconnect(int ClientID, const char *pReason = "")
	{
		m_pGame->OnClientDrop(ClientID, pReason);
		m_Server.m_aClients[ClientID] = CTestServer::CClient();
	}

	// One server tick: the predicted inputs meant for it, then the game tick.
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

	// One client's snapshot, left in m_Server for inspection; events are
	// cleared afterwards as in a snapshot pass.
	const CSnapshot *Snap(int ClientID, bool ClearEvents = true)
	{
		m_Server.m_Builder.Init();
		m_pGame->OnSnap(ClientID);
		m_Server.m_Builder.Finish(m_Server.m_aSnapData);
		if(ClearEvents)
			m_pGame->OnPostSnap();
		return m_Server.Snapshot();
	}

private:
	CNetObj_PlayerInput m_aInputs[MAX_CLIENTS] = {};
	bool m_aHasInput[MAX_CLIENTS] = {};
};

#endif

// Stand-ins for what the game needs from the engine: a map built from a text
// layout and read from memory, an engine that records every message it is
// asked to send and builds real snapshots, and a capture of console lines.
// Shared by the game tests and the game benchmarks, so nothing here depends
// on the test framework.
#ifndef TESTS_SUPPORT_GAME_STAND_INS_H
#define TESTS_SUPPORT_GAME_STAND_INS_H

#include <base/system.h>
#include <engine/gameserver.h>
#include <engine/map.h>
#include <engine/server.h>
#include <engine/shared/datafile.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <engine/shared/snapshot_builder.h>
#include <game/map_layout.h>
#include <game/protocol.h>

#include <string>
#include <utility>
#include <vector>

// The map behind IMap: a data file built from a layout, read from memory.
class CTestMap : public IMap
{
	CDataFileReader m_Reader;
	std::vector<unsigned char> m_vFile;

public:
	// A layout in the map maker's legend; false with the reason when it does
	// not build. A second build replaces the first map.
	bool Build(const char *pLayout, std::string *pError)
	{
		char aError[256] = "";
		m_Reader.Close();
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

// The engine as the game sees it. Every message is kept (decoded far enough
// to read chat lines, broadcasts and kill messages), snapshot ids come from a
// pool that counts misuse, and a kick drops the client from the game as the
// engine would.
class CTestServer : public IServer
{
public:
	enum
	{
		MAX_SNAP_IDS = 16384, // the engine's id pool size
		ADDR_SIZE = 48, // an IPv6 address as text with room to spare
		ANY_CLIENT = -2, // for the counting helpers: whoever the receiver was
	};

	struct CClient
	{
		bool m_Used = false; // connected, in game or not
		bool m_InGame = false;
		bool m_Extended = false; // sees real client ids
		int m_AuthLevel = 0;
		char m_aName[MAX_NAME_LENGTH] = "";
		char m_aClan[MAX_CLAN_LENGTH] = "";
		char m_aAddr[ADDR_SIZE] = "";
		int m_Country = -1;
		int m_Score = 0;
		int m_Latency = 0;
		int m_aIdMap[CLIENT_ID_MAP_SIZE] = {};
	};

	struct CSentMsg
	{
		int m_ClientID; // -1: every client in game
		int m_Flags;
		int m_MsgID;
		std::vector<unsigned char> m_vData; // the bytes behind the id
		std::vector<int> m_vInts; // the fields read as ints; team and speaker of a chat line
		std::string m_Text; // the text of a chat line or broadcast
	};

	struct CKill
	{
		int m_To; // the receiving client, -1 every client in game
		int m_Killer;
		int m_Victim;
		int m_Weapon;
		int m_ModeSpecial;
	};

	CClient m_aClients[MAX_CLIENTS];
	std::vector<CSentMsg> m_vMessages;
	bool m_KeepMessages = true; // benchmarks only count them
	int m_NumSent = 0;
	std::vector<std::pair<int, std::string>> m_vKicks; // every kick asked for, valid or not
	std::vector<std::string> m_vBans; // ban commands' arguments joined by '|'
	int m_NumAutoRecords = 0;
	IGameServer *m_pGame = nullptr; // told about kicked clients

	CSnapshotBuilder m_Builder;
	alignas(int) unsigned char m_aSnapData[CSnapshot::MAX_TOTAL_SIZE];
	bool m_aIdUsed[MAX_SNAP_IDS] = {};
	int m_NumIdErrors = 0; // pool exhausted, or an id freed that was not in use

	CTestServer() { Reset(); }

	// Back to a fresh engine: no clients, nothing sent, no ids given out, tick 0.
	void Reset()
	{
		for(CClient &Client : m_aClients)
			Client = CClient();
		m_vMessages.clear();
		m_NumSent = 0;
		m_vKicks.clear();
		m_vBans.clear();
		m_NumAutoRecords = 0;
		for(bool &Used : m_aIdUsed)
			Used = false;
		m_NumIdErrors = 0;
		m_Builder.Init();
		Finish();
		SetTick(0);
	}

	void SetTick(int Tick) { m_CurrentGameTick = Tick; }

	// An empty slot taken by a new connection; the address defaults to 10.0.0.<id>.
	CClient &Occupy(int ClientID, const char *pAddr = nullptr)
	{
		sys_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "client_id is not valid");
		CClient &Client = m_aClients[ClientID];
		Client = CClient();
		Client.m_Used = true;
		if(pAddr)
			string_copy(Client.m_aAddr, pAddr, sizeof(Client.m_aAddr));
		else
			string_format(Client.m_aAddr, sizeof(Client.m_aAddr), "10.0.0.%d", ClientID);
		return Client;
	}
	void Free(int ClientID) { m_aClients[ClientID] = CClient(); }

	// ---- IServer
	const char *ClientName(int ClientID) const override
	{
		if(ClientID < 0 || ClientID >= MAX_CLIENTS || !m_aClients[ClientID].m_Used)
			return "(invalid)";
		return m_aClients[ClientID].m_InGame ? m_aClients[ClientID].m_aName : "(connecting)";
	}
	const char *ClientClan(int ClientID) const override { return ClientIngame(ClientID) ? m_aClients[ClientID].m_aClan : ""; }
	int ClientCountry(int ClientID) const override { return ClientIngame(ClientID) ? m_aClients[ClientID].m_Country : -1; }
	bool ClientIngame(int ClientID) const override { return ClientID >= 0 && ClientID < MAX_CLIENTS && m_aClients[ClientID].m_InGame; }
	int GetClientInfo(int ClientID, CClientInfo *pInfo) const override
	{
		sys_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "client_id is not valid");
		sys_assert(pInfo != nullptr, "info can not be null");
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
			string_copy(pAddrStr, m_aClients[ClientID].m_aAddr, Size);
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
		const int HeaderSize = pMsg->Size() - Unpacker.Remaining();
		Msg.m_vData.assign(pMsg->Data() + HeaderSize, pMsg->Data() + pMsg->Size());
		if(Msg.m_MsgID == NETMSGTYPE_SV_CHAT)
		{
			Msg.m_vInts.push_back(Unpacker.GetInt()); // team
			Msg.m_vInts.push_back(Unpacker.GetInt()); // speaker
			Msg.m_Text = Unpacker.GetString(0);
		}
		else if(Msg.m_MsgID == NETMSGTYPE_SV_BROADCAST)
			Msg.m_Text = Unpacker.GetString(0);
		else
		{
			while(Unpacker.Remaining() > 0 && !Unpacker.Error())
				Msg.m_vInts.push_back(Unpacker.GetInt());
		}
		m_vMessages.push_back(std::move(Msg));
		return 0;
	}

	void SetClientName(int ClientID, const char *pName) override
	{
		if(ClientID >= 0 && ClientID < MAX_CLIENTS && pName)
			string_copy(m_aClients[ClientID].m_aName, pName, sizeof(m_aClients[ClientID].m_aName));
	}
	void SetClientClan(int ClientID, const char *pClan) override
	{
		if(ClientID >= 0 && ClientID < MAX_CLIENTS && pClan)
			string_copy(m_aClients[ClientID].m_aClan, pClan, sizeof(m_aClients[ClientID].m_aClan));
	}
	void SetClientCountry(int ClientID, int Country) override
	{
		if(ClientID >= 0 && ClientID < MAX_CLIENTS)
			m_aClients[ClientID].m_Country = Country;
	}
	void SetClientScore(int ClientID, int Score) override
	{
		if(ClientID >= 0 && ClientID < MAX_CLIENTS)
			m_aClients[ClientID].m_Score = Score;
	}

	// Freed ids come back at once (the engine holds them back): tests see reuse early.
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
	void *SnapNewItem(int Type, int ID, int Size) override
	{
		sys_assert(Type >= 0 && Type <= 0xffff, "incorrect type");
		sys_assert(ID >= 0 && ID <= 0xffff, "incorrect id");
		return m_Builder.NewItem(Type, ID, Size);
	}
	void SnapSetStaticSize(int Type, int Size) override
	{
		(void)Type;
		(void)Size;
	}

	bool IsAuthed(int ClientID) const override { return ClientID >= 0 && ClientID < MAX_CLIENTS && m_aClients[ClientID].m_AuthLevel > 0; }
	void Kick(int ClientID, const char *pReason) override
	{
		m_vKicks.emplace_back(ClientID, pReason);
		if(ClientID < 0 || ClientID >= MAX_CLIENTS || !m_aClients[ClientID].m_Used)
			return;
		if(m_pGame)
			m_pGame->OnClientDrop(ClientID, pReason);
		Free(ClientID);
	}
	int *ClientIdMap(int ClientID) override { return m_aClients[ClientID].m_aIdMap; }
	void StartAutoRecord() override { m_NumAutoRecords++; }
	void MarkExtendedClient(int ClientID) override { m_aClients[ClientID].m_Extended = true; }

	// ---- snapshots
	// Ends the snapshot being built; the Snap helpers read it from then on.
	void Finish() { m_Builder.Finish(m_aSnapData); }
	const CSnapshot *Snapshot() const { return reinterpret_cast<const CSnapshot *>(m_aSnapData); }
	// Data of the item of the last finished snapshot, or null.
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
	int NumUsedIds() const
	{
		int Num = 0;
		for(bool Used : m_aIdUsed)
			Num += Used;
		return Num;
	}

	// ---- what was sent
	// Whether a message reached the client: sent to it, or to everybody while
	// it is in game; messages only for the demo reach nobody.
	bool Reached(const CSentMsg &Msg, int ClientID) const
	{
		if(Msg.m_Flags & MSG_NO_SEND)
			return false;
		return Msg.m_ClientID == ClientID || (Msg.m_ClientID == -1 && ClientIngame(ClientID));
	}
	// Messages of a type sent to ClientID (-1: to everybody), demo-only ones included.
	int CountMessages(int MsgID, int ClientID = ANY_CLIENT) const
	{
		int Num = 0;
		for(const CSentMsg &Msg : m_vMessages)
			Num += Msg.m_MsgID == MsgID && (ClientID == ANY_CLIENT || Msg.m_ClientID == ClientID);
		return Num;
	}
	// Chat lines and broadcasts to ClientID (-1: to everybody) with exactly that text.
	int CountTexts(const char *pText, int ClientID = ANY_CLIENT) const
	{
		int Num = 0;
		for(const CSentMsg &Msg : m_vMessages)
			Num += (Msg.m_MsgID == NETMSGTYPE_SV_CHAT || Msg.m_MsgID == NETMSGTYPE_SV_BROADCAST) && Msg.m_Text == pText &&
			       (ClientID == ANY_CLIENT || Msg.m_ClientID == ClientID);
		return Num;
	}
	// The chat lines a client got, alone or with everybody.
	std::vector<std::string> ChatTo(int ClientID) const
	{
		std::vector<std::string> vLines;
		for(const CSentMsg &Msg : m_vMessages)
			if(Msg.m_MsgID == NETMSGTYPE_SV_CHAT && Reached(Msg, ClientID))
				vLines.push_back(Msg.m_Text);
		return vLines;
	}
	// Kill messages as sent (one per receiver), or as one receiver got them.
	std::vector<CKill> Kills() const { return KillsTo(ANY_CLIENT); }
	std::vector<CKill> KillsTo(int ClientID) const
	{
		std::vector<CKill> vKills;
		for(const CSentMsg &Msg : m_vMessages)
		{
			if(Msg.m_MsgID != NETMSGTYPE_SV_KILLMSG || Msg.m_vInts.size() < 4 || (Msg.m_Flags & MSG_NO_SEND))
				continue;
			if(ClientID != ANY_CLIENT && !Reached(Msg, ClientID))
				continue;
			vKills.push_back({Msg.m_ClientID, Msg.m_vInts[0], Msg.m_vInts[1], Msg.m_vInts[2], Msg.m_vInts[3]});
		}
		return vKills;
	}
	void ClearMessages() { m_vMessages.clear(); }
};

// The console lines of the game, kept for tests that check its output.
class CConsoleCapture
{
public:
	std::vector<std::string> m_vLines;
	bool m_Keep = true; // benchmarks print a lot and read nothing

	static void PrintCallback(const char *pLine, void *pUser)
	{
		CConsoleCapture *pSelf = static_cast<CConsoleCapture *>(pUser);
		if(pSelf->m_Keep)
			pSelf->m_vLines.emplace_back(pLine);
	}
	// Lines that contain the text.
	int Count(const char *pNeedle) const
	{
		int Num = 0;
		for(const std::string &Line : m_vLines)
			Num += Line.find(pNeedle) != std::string::npos;
		return Num;
	}
	bool Has(const char *pNeedle) const { return Count(pNeedle) > 0; }
};

#endif

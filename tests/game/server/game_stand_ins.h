// Stand-ins for what the game context needs from the engine: a map built
// from a text layout and read from memory, and an engine that records every
// message and builds real snapshots. Shared by the game tests and the game
// benchmark, so nothing here depends on the test framework.
#ifndef TESTS_GAME_SERVER_GAME_STAND_INS_H
#define TESTS_GAME_SERVER_GAME_STAND_INS_H

#include <base/system.h>
#include <engine/gameserver.h>
#include <engine/map.h>
#include <engine/server.h>
#include <engine/shared/datafile.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot_builder.h>
#include <game/map_layout.h>

#include <string>
#include <utility>
#include <vector>

// The map behind IMap: a data file built from a layout, read from memory.
class CGameTestMap : public IMap
{
	CDataFileReader m_Reader;
	// The bytes of the built file, held in a member so that they stay alive after Build returns.
	std::vector<unsigned char> m_vFile;

public:
	// Turns the text layout into a data file in memory and opens it with the real reader, so the
	// game loads it like a map from disk. Returns false with the reason in pError when the layout
	// is refused or the result does not open; on success pError is left alone.
	bool Build(const char *pLayout, std::string *pError)
	{
		char aError[256] = "";
		if(!MapLayoutBuild(pLayout, m_vFile, aError, sizeof(aError)))
		{
			*pError = aError;
			return false;
		}
		// Build may run again on the same object for a map change, so the reader lets go of the
		// previous map before it opens the new one.
		m_Reader.Close();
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

// The engine as the game sees it.
class CGameTestServer : public IServer
{
public:
	// The state of one client slot. The defaults describe an empty slot, so assigning a fresh
	// CClient frees it.
	struct CClient
	{
		bool m_Used = false;
		bool m_InGame = false;
		bool m_Extended = false;
		int m_AuthLevel = 0;
		char m_aName[MAX_NAME_LENGTH] = "";
		char m_aClan[MAX_CLAN_LENGTH] = "";
		char m_aAddr[48] = "";
		int m_Country = -1;
		int m_Score = 0;
		int m_aIdMap[CLIENT_ID_MAP_SIZE] = {};
	};

	// One call of SendMsg, not one delivery: a message to client -1 is stored once, and whoever
	// reads the list works out from the id and flags who received it.
	struct CSent
	{
		int m_ClientID;
		int m_Flags;
		int m_MsgID;
		std::vector<unsigned char> m_vData; // behind the id
	};

	CClient m_aClients[MAX_CLIENTS];
	std::vector<CSent> m_vSent;
	std::vector<std::pair<int, std::string>> m_vKicks;
	int m_NumAutoRecords = 0;
	// Not owned. While it is null, Kick still clears the slot but informs nobody.
	IGameServer *m_pGame = nullptr;
	// Collects the items of the snapshot being built; it must be initialised before each snapshot,
	// or items of the last one would remain.
	CSnapshotBuilder m_Builder;
	int m_NextSnapID = 0;

	void SetTick(int Tick) { m_CurrentGameTick = Tick; }

	// A name shows only once the client is in game: before that a used slot reads "(connecting)",
	// and an empty or out-of-range one "(invalid)".
	const char *ClientName(int ClientID) const override
	{
		if(ClientID < 0 || ClientID >= MAX_CLIENTS || !m_aClients[ClientID].m_Used)
			return "(invalid)";
		return m_aClients[ClientID].m_InGame ? m_aClients[ClientID].m_aName : "(connecting)";
	}
	const char *ClientClan(int ClientID) const override { return ClientIngame(ClientID) ? m_aClients[ClientID].m_aClan : ""; }
	int ClientCountry(int ClientID) const override { return ClientIngame(ClientID) ? m_aClients[ClientID].m_Country : -1; }
	// The range test comes first, so a bad id never reaches the array. The clan, country, info and
	// address getters rely on this.
	bool ClientIngame(int ClientID) const override { return ClientID >= 0 && ClientID < MAX_CLIENTS && m_aClients[ClientID].m_InGame; }
	// Returns 0 and leaves pInfo untouched for a client that is not in game. The name pointer
	// refers to the slot itself, so it follows later renames.
	int GetClientInfo(int ClientID, CClientInfo *pInfo) const override
	{
		sys_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "client_id is not valid");
		sys_assert(pInfo != nullptr, "info can not be null");
		if(!ClientIngame(ClientID))
			return 0;
		pInfo->m_pName = m_aClients[ClientID].m_aName;
		pInfo->m_Latency = 0;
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
		CUnpacker Unpacker;
		Unpacker.Reset(pMsg->Data(), pMsg->Size());
		CSent Sent;
		Sent.m_ClientID = ClientID;
		Sent.m_Flags = Flags;
		Sent.m_MsgID = Unpacker.GetInt();
		// The id is a packed integer of variable length, so its size is what the unpacker
		// consumed: 10 bytes with 9 remaining means a header of 1.
		const int HeaderSize = pMsg->Size() - Unpacker.Remaining();
		// Copies the payload because the packer belongs to the caller, who may reuse it for the
		// next message.
		Sent.m_vData.assign(pMsg->Data() + HeaderSize, pMsg->Data() + pMsg->Size());
		m_vSent.push_back(std::move(Sent));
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
	// Ids only count upwards; freeing one does not make it available again.
	int SnapNewID() override { return m_NextSnapID++; }
	void SnapFreeID(int ID) override { (void)ID; }
	void *SnapNewItem(int Type, int ID, int Size) override
	{
		// Type and id share one 32-bit key, 16 bits each, so a larger value would run into the
		// other half.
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
	// The request is recorded even when the slot is empty or the id is out of range; only the drop
	// itself needs a used slot.
	void Kick(int ClientID, const char *pReason) override
	{
		m_vKicks.emplace_back(ClientID, pReason);
		if(ClientID < 0 || ClientID >= MAX_CLIENTS || !m_aClients[ClientID].m_Used)
			return;
		// The game hears of the drop before the slot is cleared, so it can still read the leaving
		// client's name and address.
		if(m_pGame)
			m_pGame->OnClientDrop(ClientID, pReason);
		m_aClients[ClientID] = CClient();
	}
	// Needs a valid client id. The pointer gives direct write access, which is how the tests set
	// up a legacy client's view.
	int *ClientIdMap(int ClientID) override { return m_aClients[ClientID].m_aIdMap; }
	void StartAutoRecord() override { m_NumAutoRecords++; }
	void MarkExtendedClient(int ClientID) override { m_aClients[ClientID].m_Extended = true; }
};

#endif

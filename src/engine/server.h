// The server engine as the game sees it: client queries, message sending,
// naming, snapshot item building and kicking. Implemented by CServer.
#ifndef ENGINE_SERVER_H
#define ENGINE_SERVER_H

#include <engine/kernel.h>
#include <engine/max_clients.h>

class CPacker;

// Flags of SendMsg; the game also combines them (3, 5, 17).
enum
{
	MSG_VITAL = 1, // send reliably
	MSG_FLUSH = 2, // send at once instead of with the next packet
	MSG_NO_RECORD = 4, // keep out of the demo
	MSG_NO_SEND = 16, // record only
};

class IServer : public IInterface
{
	QV_INTERFACE_NAME("server")
public:

	enum
	{
		MAX_CLIENTS = ENGINE_MAX_CLIENTS,
		SERVER_TICK_SPEED = 50, // ticks per second of the simulation
		MAX_NAME_LENGTH = 16, // name buffer, 15 characters and the terminator
		MAX_CLAN_LENGTH = 12, // clan buffer, 11 characters and the terminator
		CLIENT_ID_MAP_SIZE = 16, // ids a client limited to 16 players can see
		MAX_INPUT_SIZE = 128, // ints of one client input record
	};

	// What the game may learn about a client in game.
	struct CClientInfo
	{
		const char *m_pName;
		int m_Latency; // milliseconds
		bool m_ExtendedClient; // sees real client ids (no 16-player translation)
	};

protected:
	int m_CurrentGameTick = 0;
	int m_TickSpeed = SERVER_TICK_SPEED;

public:
	~IServer() override {}

	int Tick() const { return m_CurrentGameTick; }
	int TickSpeed() const { return m_TickSpeed; }

	// "(invalid)" for an invalid id or empty slot, the name in game, "(connecting)" otherwise.
	virtual const char *ClientName(int ClientID) const = 0;
	// The clan in game, else "".
	virtual const char *ClientClan(int ClientID) const = 0;
	// The country in game, else -1.
	virtual int ClientCountry(int ClientID) const = 0;
	virtual bool ClientIngame(int ClientID) const = 0;
	// The id must be valid and pInfo non-null (asserted). Fills pInfo and returns
	// 1 for a client in game, else returns 0.
	virtual int GetClientInfo(int ClientID, CClientInfo *pInfo) const = 0;
	// For a client in game: its address without port as text; otherwise the
	// buffer is left alone.
	virtual void GetClientAddr(int ClientID, char *pAddrStr, int Size) const = 0;

	// Sends a game message packed into pMsg (starting with its message id) to
	// one client, or with ClientID -1 to every client in game. Returns 0, or -1
	// for a null packer.
	virtual int SendMsg(CPacker *pMsg, int Flags, int ClientID) = 0;

	// Trims the name, and makes it unique with a "(n)" prefix when another
	// client already uses it. Only for clients that are ready or in game.
	virtual void SetClientName(int ClientID, const char *pName) = 0;
	virtual void SetClientClan(int ClientID, const char *pClan) = 0;
	virtual void SetClientCountry(int ClientID, int Country) = 0;
	virtual void SetClientScore(int ClientID, int Score) = 0;

	// Snapshot item ids; a freed id is held back for 5 seconds so clients
	// never confuse a new object with an old one.
	virtual int SnapNewID() = 0;
	virtual void SnapFreeID(int ID) = 0;
	// Zeroed storage for a new item of the snapshot being built, or null when
	// the snapshot is full. Type and ID must lie in 0..65535 (asserted).
	virtual void *SnapNewItem(int Type, int ID, int Size) = 0;
	// Items of a type with a static size carry no size field in deltas.
	virtual void SnapSetStaticSize(int Type, int Size) = 0;

	// Moderator or admin in the remote console.
	virtual bool IsAuthed(int ClientID) const = 0;
	// Refuses invalid ids, the executing remote-console client itself and
	// clients of a higher level than the executing one, with a console line.
	virtual void Kick(int ClientID, const char *pReason) = 0;

	// The client's 16 ints of id translation; the engine never touches them.
	virtual int *ClientIdMap(int ClientID) = 0;

	// Called at the start of each game round; records when sv_auto_demo_record is set.
	virtual void StartAutoRecord() = 0;
	virtual void MarkExtendedClient(int ClientID) = 0;

	// Typed helper: packs a protocol message record (anything with a
	// Pack(CPacker *) that starts with the message id) and sends it. A message
	// that overflows the packer is not sent. Instantiated only by callers that
	// include the packer.
	template<class TMsg, class TPacker = CPacker>
	int SendPackMsg(TMsg *pMsg, int Flags, int ClientID)
	{
		TPacker Packer;
		Packer.Reset();
		pMsg->Pack(&Packer);
		if(Packer.Error())
			return -1;
		return SendMsg(&Packer, Flags, ClientID);
	}
};

#endif

// One game client for load generation: the connection handshake, vital
// chunks with acks and resends, the join (version, map download with size and
// CRC check, ready, start info, enter), inputs that acknowledge snapshots,
// snapshot reassembly with delta unpacking and a CRC check of every snapshot,
// chat, and traffic counters.
//
// It talks to exactly the address it is given and drops datagrams from any
// other. Single-threaded; clients driven from one thread may share one
// snapshot rebuilder (its work areas are large). Storage is fixed per client
// after the first snapshots: nothing is allocated per datagram.
#ifndef NETCLIENT_LOAD_CLIENT_H
#define NETCLIENT_LOAD_CLIENT_H

#include <cstdint>

#include <base/net.h>
#include <game/protocol.h>

#include "client_connection.h"
#include "snapshot_receiver.h"

class CPacker;
class CUnpacker;

class CLoadClient : private CClientConnection::IHandler
{
public:
	enum
	{
		STATE_OFFLINE = 0,
		STATE_CONNECTING, // connect sent, waiting for the accept
		STATE_LOADING, // online: info sent, map download, ready, start info
		STATE_INGAME, // entered and receiving snapshots
		STATE_CLOSED, // the server closed the connection or we did

		NUM_STORED_SNAPSHOTS = 16, // delta bases kept: the server deltas against the last acked tick
		MAX_MAP_SIZE = 64 * 1024 * 1024, // larger announced maps are refused
	};

	struct CStats
	{
		int64_t m_BytesIn = 0; // UDP payload bytes
		int64_t m_BytesOut = 0;
		int64_t m_PacketsIn = 0;
		int64_t m_PacketsOut = 0;
		int64_t m_Snapshots = 0; // rebuilt and CRC-checked (empty deltas included)
		int64_t m_CrcFailures = 0; // rebuilt, but the CRC did not match
		int64_t m_DeltaErrors = 0; // base missing, parts lost or the delta did not unpack
		int64_t m_ChatLines = 0;
		int64_t m_Resends = 0; // our vital chunks sent again
	};

	// pShared: a rebuilder the caller keeps for all its clients; null gives
	// this client its own.
	explicit CLoadClient(CSnapshotRebuilder *pShared = nullptr);
	~CLoadClient() override;
	CLoadClient(const CLoadClient &) = delete;
	CLoadClient &operator=(const CLoadClient &) = delete;

	// Opens a socket and starts the handshake and the join with the server
	// at that address. False when no socket opens.
	bool Start(const NetAddr &Server, const char *pName, const char *pPassword = "");
	// Reads what arrived and runs the timers (connect retries, acks,
	// keep-alives, resends, time-out, on the transport's clock). Now is a
	// time_ticks() value.
	void Update(int64_t Now);
	// Tells the server and closes the socket.
	void Disconnect(const char *pReason);

	// In game only: one input for the tick the server is expected to be at
	// soon, acknowledging the newest snapshot.
	void SendInput(const CNetObj_PlayerInput &Input, int64_t Now);
	void SendChat(const char *pText, int64_t Now);

	int State() const { return m_State; }
	const char *CloseReason() const { return m_aCloseReason; }
	const CStats &Stats() const;
	// The server's own measure of this client's round trip (its player info
	// item), -1 until one arrived.
	int Latency() const { return m_Latency; }
	int LocalClientID() const { return m_LocalClientID; }
	int LatestTick() const { return m_Snapshots.LatestTick(); }
	bool MapCrcOk() const { return m_MapCrcOk; }
	// The newest rebuilt snapshot, or null.
	const CSnapshot *LatestSnapshot() const;

	// Feeds one datagram as if it had arrived from the server (tests).
	void HandleDatagram(const unsigned char *pData, int Size, int64_t Now);

private:
	void OnChunk(const unsigned char *pData, int Size) override;
	void Close(const char *pReason);
	void FollowConnection();
	bool SendMsg(CPacker *pMsg, bool System, bool Vital);
	void HandleSystemMessage(int ID, CUnpacker *pUnpacker, int64_t Now);
	void HandleGameMessage(int ID, CUnpacker *pUnpacker);
	void HandleSnapshot(int ID, CUnpacker *pUnpacker, int64_t Now);
	void NoteSnapshot(int64_t Now);
	void RequestMapChunk();

	CClientConnection m_Connection;
	int m_State = STATE_OFFLINE;
	char m_aCloseReason[128] = "";
	char m_aName[16] = "";
	char m_aPassword[64] = "";
	int64_t m_Now = 0; // of the Update or HandleDatagram running

	// join
	int m_MapCrc = 0;
	int m_MapSize = 0;
	int m_MapReceived = 0;
	int m_NextChunk = 0;
	unsigned long m_RunningCrc = 0;
	bool m_MapCrcOk = false;

	CSnapshotReceiver m_Snapshots;
	int64_t m_LatestTickTime = 0;

	int m_Latency = -1;
	int m_LocalClientID = -1;
	mutable CStats m_Stats; // the transport's counters are copied in when read
};

#endif

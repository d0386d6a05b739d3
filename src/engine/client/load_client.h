// One game client for load generation: the connection handshake, vital
// chunks with acks and resends, the join (version, map download with size and
// CRC check, ready, start info, enter), inputs that acknowledge snapshots,
// snapshot reassembly with delta unpacking and a CRC check of every snapshot,
// chat, and traffic counters.
//
// It talks to exactly the address it is given and drops datagrams from any
// other. Single-threaded, and all clients of a process share one set of work
// areas for unpacking, so they must be driven from one thread. Storage is
// fixed per client after the first snapshots: nothing is allocated per
// datagram.
#ifndef ENGINE_CLIENT_LOAD_CLIENT_H
#define ENGINE_CLIENT_LOAD_CLIENT_H

#include <cstdint>
#include <vector>

#include <base/net.h>
#include <engine/shared/network.h>
#include <engine/shared/snapshot.h>
#include <game/protocol.h>

class CPacker;
class CUnpacker;

class CLoadClient
{
public:
	enum
	{
		STATE_OFFLINE = 0,
		STATE_CONNECTING, // connect sent, waiting for the accept
		STATE_LOADING, // online: info sent, map download, ready, start info
		STATE_INGAME, // entered and receiving snapshots
		STATE_CLOSED, // the server closed the connection or we did

		MAX_RESEND_ENTRIES = 64, // vital chunks in flight; a bot sends a handful per second
		NUM_STORED_SNAPSHOTS = 16, // delta bases kept: the server deltas against the last acked tick
		MAX_SNAPSHOT_PARTS = 128, // a full 64 KiB snapshot compressed stays below this many 900-byte parts
		MAX_MAP_SIZE = 64 * 1024 * 1024, // larger announced maps are refused
		CONNECT_RETRY_MS = 500, // the first datagram may be lost
		KEEPALIVE_MS = 250, // well inside the server's 10-second time-out
		RESEND_MS = 1000, // like the server's own resend timer
		TIMEOUT_MS = 10000, // silence from the server this long ends the client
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

	CLoadClient();
	~CLoadClient();
	CLoadClient(const CLoadClient &) = delete;
	CLoadClient &operator=(const CLoadClient &) = delete;

	// Opens a socket and starts the handshake and the join with the server
	// at that address. False when no socket opens.
	bool Start(const NetAddr &Server, const char *pName, const char *pPassword = "");
	// Reads what arrived and runs the timers (connect retries, acks,
	// keep-alives, resends, time-out). Now is a time_ticks() value.
	void Update(int64_t Now);
	// Tells the server and closes the socket.
	void Disconnect(const char *pReason);

	// In game only: one input for the tick the server is expected to be at
	// soon, acknowledging the newest snapshot.
	void SendInput(const CNetObj_PlayerInput &Input, int64_t Now);
	void SendChat(const char *pText, int64_t Now);

	int State() const { return m_State; }
	const char *CloseReason() const { return m_aCloseReason; }
	const CStats &Stats() const { return m_Stats; }
	// The server's own measure of this client's round trip (its player info
	// item), -1 until one arrived.
	int Latency() const { return m_Latency; }
	int LocalClientID() const { return m_LocalClientID; }
	int LatestTick() const { return m_LatestTick; }
	bool MapCrcOk() const { return m_MapCrcOk; }
	// The newest rebuilt snapshot, or null.
	const CSnapshot *LatestSnapshot() const;

	// Feeds one datagram as if it had arrived from the server (tests).
	void HandleDatagram(const unsigned char *pData, int Size, int64_t Now);

private:
	struct CResendEntry
	{
		bool m_Used;
		int m_Sequence;
		int m_Size;
		int64_t m_LastSend;
		unsigned char m_aData[NET_MAX_CHUNK_SIZE];
	};

	struct CStoredSnapshot
	{
		int m_Tick = -1;
		std::vector<char> m_vData; // keeps its capacity, so no allocation once warm
	};

	void Close(const char *pReason);
	void CountSent(int Bytes);
	void SendControl(int ControlMsg, int64_t Now);
	void FlushPacket(int64_t Now);
	bool QueueChunk(bool Vital, const void *pData, int Size, int64_t Now);
	bool SendMsg(CPacker *pMsg, bool System, bool Vital, int64_t Now);
	void SendRaw(const unsigned char *pData, int Size);
	void ResendEntries(int64_t Now, bool All);

	void HandleChunk(const unsigned char *pData, int Size, int64_t Now);
	void HandleSystemMessage(int ID, CUnpacker *pUnpacker, int64_t Now);
	void HandleGameMessage(int ID, CUnpacker *pUnpacker, int64_t Now);
	void HandleSnapshot(int ID, CUnpacker *pUnpacker, int64_t Now);
	void CompleteSnapshot(int Tick, int DeltaTick, int Crc, const unsigned char *pData, int Size, bool Empty, int64_t Now);
	const CSnapshot *FindSnapshot(int Tick) const;
	void StoreSnapshot(int Tick, const CSnapshot *pSnap, int64_t Now);
	void RequestMapChunk(int64_t Now);

	NetSocket m_Socket;
	NetAddr m_ServerAddr;
	int m_State = STATE_OFFLINE;
	char m_aCloseReason[128] = "";
	char m_aName[16] = "";
	char m_aPassword[64] = "";

	// transport
	int m_Sequence = 0; // last vital chunk sent
	int m_Ack = 0; // last vital chunk received in order
	bool m_RequestResend = false;
	bool m_AckPending = false;
	int64_t m_LastSend = 0;
	int64_t m_LastRecv = 0;
	int64_t m_ConnectSent = 0;
	CNetPacket m_Construct;
	CResendEntry m_aResend[MAX_RESEND_ENTRIES];

	// join
	int m_MapCrc = 0;
	int m_MapSize = 0;
	int m_MapReceived = 0;
	int m_NextChunk = 0;
	unsigned long m_RunningCrc = 0;
	bool m_MapCrcOk = false;

	// snapshots
	int m_PartsTick = -1;
	int m_NumParts = 0;
	uint64_t m_aPartsGot[MAX_SNAPSHOT_PARTS / 64] = {};
	int m_aPartSizes[MAX_SNAPSHOT_PARTS] = {};
	std::vector<unsigned char> m_vParts; // MAX_SNAPSHOT_PARTS parts of 900 bytes
	CStoredSnapshot m_aSnapshots[NUM_STORED_SNAPSHOTS];
	int m_NextStore = 0;
	int m_LatestTick = -1;
	int64_t m_LatestTickTime = 0;

	int m_Latency = -1;
	int m_LocalClientID = -1;
	CStats m_Stats;
};

#endif

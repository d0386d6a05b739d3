// A loopback game client for tests, on the client library's connection
// (the server's own connection and chunk code) and snapshot receiver: the
// connection handshake, vital chunks with acks and resends, the join sequence (version and password, map download with CRC check, ready,
// start info, enter), inputs that acknowledge snapshots, snapshot reassembly
// with delta unpacking and CRC check, chat, remote console and the
// server-browser info query.
//
// Single-threaded: nothing happens unless Pump() (or a Wait*) runs. A test
// that runs the server in its own thread sets SetIdleHook() to drive one
// server iteration per pump.
#ifndef TESTS_SUPPORT_TEST_CLIENT_H
#define TESTS_SUPPORT_TEST_CLIENT_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <base/net.h>
#include <engine/shared/network.h>
#include <engine/shared/snapshot_delta.h>
#include <netclient/client_connection.h>
#include <netclient/snapshot_receiver.h>

class CPacker;
class CUnpacker;

// A UDP socket bound to 127.0.0.<LastOctet>, any port.
NetSocket OpenLoopbackSocket(int LastOctet = 1);
// 127.0.0.1:Port, where the tests' servers listen.
NetAddr LoopbackAddr(int Port);

class CTestClient : private CClientConnection::IHandler
{
public:
	enum
	{
		STATE_OFFLINE = 0,
		STATE_CONNECTING, // connect sent, waiting for the accept
		STATE_ONLINE,
		STATE_CLOSED, // the server closed the connection (CloseReason) or we did
	};

	static const char *const ms_pNetVersion; // the version the server expects
	static const char *const ms_pNetVersionExtended;

	// One message as received: the id and the bytes behind the id integer.
	struct CMessage
	{
		int m_ID;
		bool m_System;
		std::vector<unsigned char> m_Data;
	};

	struct CMapData
	{
		int m_Last;
		int m_Crc;
		int m_Chunk;
		int m_Size;
	};

	struct CChatLine
	{
		int m_Team;
		int m_ClientID;
		std::string m_Text;
	};

	// One snapshot message as it arrived, and what reassembly made of it.
	struct CSnapEvent
	{
		int m_MsgID; // SYS_SNAP, SYS_SNAP_EMPTY or SYS_SNAP_SINGLE
		int m_Tick;
		int m_DeltaTick; // -1: against the empty snapshot
		int m_NumParts; // 1 for single and empty
		int m_Part;
		int m_PartSize;
		int m_Crc;
	};

	struct CServerInfo
	{
		std::string m_Token, m_Version, m_Name, m_Map, m_GameType, m_Flags;
		int m_NumPlayers = 0, m_MaxPlayers = 0, m_NumClients = 0, m_MaxClients = 0;
		struct CPlayer
		{
			std::string m_Name, m_Clan;
			int m_Country = 0, m_Score = 0, m_IsPlayer = 0;
		};
		std::vector<CPlayer> m_vPlayers;
	};

	CTestClient();
	~CTestClient() override;
	CTestClient(const CTestClient &) = delete;
	CTestClient &operator=(const CTestClient &) = delete;

	// ---- transport
	// Sends from 127.0.0.LastOctet instead of 127.0.0.1, so several clients can
	// stand for players at different addresses. Before Connect.
	void SetLocalAddress(int LastOctet) { m_LocalOctet = LastOctet; }
	// Opens a socket and runs the handshake with the server on 127.0.0.1.
	bool Connect(int Port, int TimeoutMs = 3000);
	// Tells the server and closes the socket.
	void Disconnect(const char *pReason = "");
	int State() const;
	bool IsClosed() const { return State() == STATE_CLOSED; }
	const std::string &CloseReason() const { return m_CloseReason; }

	// Handles everything that arrives within TimeoutMs (at least one look at
	// the socket), then sends acks and keep-alives as needed.
	void Pump(int TimeoutMs = 0);
	// Pumps until Cond holds or TimeoutMs (wall clock) passed.
	bool WaitFor(const std::function<bool()> &Cond, int TimeoutMs = 3000);
	// Called once per pump round; lets a test run the server in between.
	void SetIdleHook(std::function<void()> Hook) { m_IdleHook = std::move(Hook); }
	// Keeps back the acks of received vital chunks (to test the server's resends).
	void SetAckHold(bool Hold) { m_AckHold = Hold; }

	// ---- messages: pMsg starts with the message id (CMsgPacker)
	void SendMsg(const CPacker *pMsg, bool System, bool Vital = true);
	void SendInfo(const char *pVersion = ms_pNetVersion, const char *pPassword = "");
	void SendRequestMapData(int Chunk);
	void SendReady();
	void SendStartInfo(const char *pName, const char *pClan = "", int Country = -1);
	void SendEnterGame();
	// Input for IntendedTick, acknowledging the newest snapshot received.
	void SendInput(int IntendedTick, const int *pData, int NumInts);
	// The same with the tick the client would aim at: a little after the newest snapshot.
	void SendInput(const int *pData, int NumInts);
	// Any input message, also a malformed one: SizeBytes is what the message
	// claims, NumInts what follows.
	void SendInputRaw(int AckTick, int IntendedTick, int SizeBytes, const int *pData, int NumInts);
	void SendChat(const char *pText, int Team = 0);
	void SendRconAuth(const char *pPassword, bool SendCommandList = true);
	void SendRconCmd(const char *pLine);
	void SendPing();
	// Any bytes as one chunk, header integer included, queued behind what
	// waits; FlushChunks() sends them. For feeding the server hostile input.
	void SendRawChunk(const void *pData, int Size, bool Vital);
	void FlushChunks() { m_Connection.Flush(); }
	// Any bytes as a connectionless datagram from this client's socket.
	void SendRawConnless(const void *pData, int Size);

	// ---- join
	// Info, map download (CRC checked), ready, start info, enter; true once
	// the first snapshot message arrived.
	bool Join(const char *pName, int Port, const char *pPassword = "", int TimeoutMs = 5000);
	// Downloads the announced map automatically (chunk after chunk).
	void SetAutoDownload(bool Auto) { m_AutoDownload = Auto; }
	// The network version Join announces (ms_pNetVersionExtended: a client
	// that sees real client ids).
	void SetJoinVersion(const char *pVersion) { m_pJoinVersion = pVersion; }

	// ---- what arrived
	const std::vector<CMessage> &Messages() const { return m_vMessages; }
	// Connectionless data the server sent to this client's address (info replies).
	const std::vector<std::vector<unsigned char>> &Connless() const { return m_vConnless; }
	int CountMessages(int ID, bool System) const;
	bool HasMessage(int ID, bool System) const { return CountMessages(ID, System) > 0; }
	void ClearMessages() { m_vMessages.clear(); }

	const std::string &MapName() const { return m_MapName; }
	int MapCrc() const { return m_MapCrc; }
	int MapSize() const { return m_MapSize; }
	bool MapDownloaded() const { return m_MapDone; }
	bool MapCrcOk() const { return m_MapCrcOk; }
	const std::vector<unsigned char> &MapBytes() const { return m_vMapData; }
	const std::vector<CMapData> &MapDataMessages() const { return m_vMapDataMsgs; }

	const std::vector<CChatLine> &ChatLines() const { return m_vChat; }
	bool HasChat(const std::string &Needle) const;
	const std::vector<std::string> &RconLines() const { return m_vRconLines; }
	bool HasRconLine(const std::string &Needle) const;
	const std::vector<std::string> &RconCommands() const { return m_vRconCmds; }
	bool RconAuthed() const { return m_RconAuthed; }

	const std::vector<CSnapEvent> &SnapEvents() const { return m_vSnapEvents; }
	int NumSnapshots() const { return m_NumSnapshots; } // reassembled and CRC-checked
	int NumCrcErrors() const { return m_NumCrcErrors; }
	int NumDeltaErrors() const { return m_NumDeltaErrors; } // base missing or unpack failed
	int LatestSnapshotTick() const { return m_Snapshots.LatestTick(); }
	// The reassembled snapshot of the latest tick, or null.
	const CSnapshot *LatestSnapshot() const;
	int NumPingReplies() const { return m_NumPingReplies; }

	// Some game messages the tests look at.
	bool ReadyToEnter() const { return m_ReadyToEnter; }
	bool ConnectionReady() const { return m_ConReady; }

	// Static item sizes start as a game client knows them (the protocol's
	// object sizes, the character in its 88-byte form); types without one
	// carry their size in the delta.
	void SetStaticSize(int Type, int Size) { m_Rebuilder.SetStaticSize(Type, Size); }

	// ---- server browser (own socket, connectionless; Idle runs while waiting)
	static bool QueryInfo(int Port, int Token, CServerInfo *pInfo, int TimeoutMs = 3000, const std::function<void()> &Idle = nullptr);
	// Sends raw connectionless data to the server (any size, any bytes) and
	// returns the first connectionless answer, if one came in TimeoutMs.
	static bool SendConnless(int Port, const void *pData, int Size, std::vector<unsigned char> *pAnswer, int TimeoutMs, const std::function<void()> &Idle = nullptr);
	static bool ParseInfo(const unsigned char *pData, int Size, CServerInfo *pInfo);

private:
	enum
	{
		// delta bases kept: three seconds of snapshots at one a tick, what the
		// server may still build on
		NUM_STORED_SNAPSHOTS = 3 * 50,
	};

	void OnChunk(const unsigned char *pData, int Size) override;
	void OnConnless(const unsigned char *pData, int Size) override;
	void HandleSystemMessage(int ID, CUnpacker *pUnpacker);
	void HandleGameMessage(int ID, CUnpacker *pUnpacker);
	void HandleSnapshot(int ID, CUnpacker *pUnpacker);

	CClientConnection m_Connection;
	int m_LocalOctet = 1;
	bool m_Connected = false; // Connect was called (the state is not offline)
	bool m_AckHold = false;
	std::string m_CloseReason;

	std::function<void()> m_IdleHook;

	std::vector<CMessage> m_vMessages;
	std::vector<std::vector<unsigned char>> m_vConnless;

	bool m_AutoDownload = true;
	const char *m_pJoinVersion = ms_pNetVersion;
	std::string m_MapName;
	int m_MapCrc = 0;
	int m_MapSize = 0;
	int m_NextChunk = 0;
	bool m_MapDone = false;
	bool m_MapCrcOk = false;
	std::vector<unsigned char> m_vMapData;
	std::vector<CMapData> m_vMapDataMsgs;

	bool m_ConReady = false;
	bool m_ReadyToEnter = false;
	bool m_RconAuthed = false;
	int m_NumPingReplies = 0;
	std::vector<CChatLine> m_vChat;
	std::vector<std::string> m_vRconLines;
	std::vector<std::string> m_vRconCmds;

	// snapshots
	std::vector<CSnapEvent> m_vSnapEvents;
	CSnapshotRebuilder m_Rebuilder;
	CSnapshotReceiver m_Snapshots{NUM_STORED_SNAPSHOTS, &m_Rebuilder};
	int m_NumSnapshots = 0;
	int m_NumCrcErrors = 0;
	int m_NumDeltaErrors = 0;
};

#endif

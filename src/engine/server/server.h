// The server engine: client slots, the fixed-rate tick loop, input hand-over,
// per-client snapshots sent as deltas, the map and its download copy, the
// engine's own messages, administration commands and the server-browser reply.
#ifndef ENGINE_SERVER_SERVER_H
#define ENGINE_SERVER_SERVER_H

#include <cstdint>
#include <random>

#include <base/net.h>
#include <engine/console.h>
#include <engine/masterserver.h>
#include <engine/server.h>
#include <engine/shared/compression.h>
#include <engine/shared/demorec.h>
#include <engine/shared/econ.h>
#include <engine/shared/network_server.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <engine/shared/snapshot_storage.h>

#include "map_checker.h"
#include "metrics_figures.h"
#include "metrics_http.h"
#include "rcon_try_limit.h"
#include "receipt_proof.h"
#include "register.h"
#include "snap_id_pool.h"
#include "system_message.h"

class IEngineMap;
class IGameServer;
class IStorage;
class CUnpacker;

class CServer : public IServer
{
public:
	enum
	{
		// current map name: as long as sv_map can be, so the change test compares whole names
		MAX_MAP_NAME_LENGTH = 128,
		AUTHED_NO = 0,
		AUTHED_MOD,
		AUTHED_ADMIN,
		RCON_CMDS_PER_ANNOUNCE = 16, // commands announced to one client per turn
		// map chunks remembered per client (14 MiB of map): until a client
		// proves it receives, each chunk is served to it once
		MAX_TRACKED_MAP_CHUNKS = 16384,
		MAX_RCON_LINE = 512, // AddString limit of a remote-console line
		// With every slot empty and no demo running nobody sees a tick: the
		// loop then sleeps this many ticks at a time and runs them together
		// (anything arriving still wakes it at once).
		EMPTY_SERVER_WAIT_TICKS = 5,
	};

	class CClient
	{
	public:
		enum
		{
			STATE_EMPTY = 0,
			STATE_AUTH, // connected, no info message yet
			STATE_CONNECTING, // map being delivered
			STATE_READY,
			STATE_INGAME,

			SNAPRATE_INIT = 0, // one snapshot every 10 ticks until the first ack
			SNAPRATE_FULL, // every snapshot pass
			SNAPRATE_RECOVER, // one every 50 ticks after the acked base was lost
		};

		int m_State;
		int m_Latency;
		int m_SnapRate;
		int m_LastAckedSnapshot;
		int m_LastInputTick;
		CSnapshotStorage m_Snapshots;
		int m_aLatestInput[MAX_INPUT_SIZE];
		// The input ring. The ticks the inputs are meant for (-1: empty) are
		// kept apart from the data, so the scan on every tick reads one small array.
		// A game input fits the head of an entry; only longer records touch
		// the tail, whose pages otherwise stay unused.
		enum
		{
			INPUT_HEAD_INTS = 16,
			INPUT_TAIL_INTS = MAX_INPUT_SIZE - INPUT_HEAD_INTS,
		};
		int m_aInputTicks[INPUT_RING_SIZE];
		int m_aaInputHead[INPUT_RING_SIZE][INPUT_HEAD_INTS];
		int m_aaInputTail[INPUT_RING_SIZE][INPUT_TAIL_INTS];
		bool m_aInputLong[INPUT_RING_SIZE];
		int m_aTickInput[MAX_INPUT_SIZE]; // an entry as one record, for the game
		bool m_TickInputLong;
		int m_CurrentInput;
		char m_aName[MAX_NAME_LENGTH];
		char m_aClan[MAX_CLAN_LENGTH];
		int m_Country;
		int m_Score;
		int m_Authed;
		int m_AuthTries;
		const IConsole::CCommandInfo *m_pRconCmdToSend;
		bool m_ExtendedClient;
		CReceiptProof m_Proof;
		unsigned char m_aMapChunksSent[MAX_TRACKED_MAP_CHUNKS / 8];

		// What a new map starts over: inputs, snapshots, the proof, the map download.
		void Reset();
		// The slot as a new connection finds it, in the given state: no
		// name, no rights, then Reset (the latency stays until measured).
		void Clear(int State);
		// Files an input record of NumInts ints (the rest reads as zero).
		void StoreInput(int Index, const int *pData, int NumInts);
		// The record of a ring entry, whole; valid until the next call.
		int *InputRecord(int Index);
		// The lowest ring index of an input for that tick, or -1.
		int InputIndexForTick(int Tick) const;
		// The stored snapshot of a tick (the last one stored for it).
		const CSnapshotStorage::CHolder *FindSnapshot(int Tick) const;
	};

	// Every timer of the server and its network runs on the clock (not
	// owned; null: the system clock).
	explicit CServer(IClock *pClock = nullptr);
	~CServer() override;
	CServer(const CServer &) = delete;
	CServer &operator=(const CServer &) = delete;

	// ---- IServer
	const char *ClientName(int ClientID) const override;
	const char *ClientClan(int ClientID) const override;
	int ClientCountry(int ClientID) const override;
	bool ClientIngame(int ClientID) const override;
	int GetClientInfo(int ClientID, CClientInfo *pInfo) const override;
	void GetClientAddr(int ClientID, char *pAddrStr, int Size) const override;
	int SendMsg(CPacker *pMsg, int Flags, int ClientID) override;
	void SetClientName(int ClientID, const char *pName) override;
	void SetClientClan(int ClientID, const char *pClan) override;
	void SetClientCountry(int ClientID, int Country) override;
	void SetClientScore(int ClientID, int Score) override;
	int SnapNewID() override;
	void SnapFreeID(int ID) override;
	void *SnapNewItem(int Type, int ID, int Size) override;
	void SnapSetStaticSize(int Type, int Size) override;
	bool IsAuthed(int ClientID) const override;
	void Kick(int ClientID, const char *pReason) override;
	int *ClientIdMap(int ClientID) override;
	void StartAutoRecord() override;
	void MarkExtendedClient(int ClientID) override;

	// ---- start-up and the loop
	// Hands the registration its network server, master list and console.
	void InitRegister(IEngineMasterServer *pMasterServer, IConsole *pConsole);
	// Registers the administration commands and the configuration chains.
	void RegisterCommands();
	// The whole loop: start, iterations until "shutdown", end. -1 when the
	// map or the socket fails at the start.
	int Run();
	// The same in pieces, so tests can drive single iterations.
	int RunStart();
	void RunIteration();
	void ReloadChangedMap(int64_t *pNow);
	void ReceivePackets();
	// Runs every tick whose start lies before Now; returns how many.
	int RunDueTicks(int64_t Now);
	void RunWait();
	void RunEnd();
	bool IsRunning() const { return m_RunServer != 0; }

	// ---- used across the server's parts
	int64_t TickStartTime(int Tick) const;
	bool LoadMap(const char *pMapName);
	int SendSystemMsg(CPacker *pMsg, int Flags, int ClientID);
	void SendServerInfo(const NetAddr *pAddr, int Token);
	void UpdateServerInfo();
	// 0, or -1 (with a console line) when the ban list has no room for it.
	// Automatic bans (the server's own) give way to an operator's when the list is full.
	int BanAdd(NetAddr Addr, int Seconds, const char *pReason, bool Automatic = false);
	// The map's name without directories; a trailing separator does not count.
	static const char *MapShortName(const char *pMapName);
	int BanRemove(NetAddr Addr);

	const CClient &Client(int ClientID) const { return m_aClients[ClientID]; }
	int RegisterState() const { return m_Register.State(); }
	CNetworkServer *NetServer() { return &m_NetServer; }
	const char *CurrentMapName() const { return m_aCurrentMap; }
	uint32_t CurrentMapCrc() const { return m_CurrentMapCrc; }
	int CurrentMapSize() const { return m_CurrentMapSize; }
	CDemoRecorder *DemoRecorder() { return &m_DemoRecorder; }
	// Starts the recorder on the current map; its result.
	int StartRecording(const char *pFilename);
	CExternalConsole *ExternalConsole() { return &m_Econ; }

private:
	static bool IsValidID(int ClientID) { return ClientID >= 0 && ClientID < MAX_CLIENTS; }

	int SendMsgEx(CPacker *pMsg, int Flags, int ClientID, bool System);
	bool TrySetClientName(int ClientID, const char *pName);

	// connections
	static int NewClientCallback(int ClientID, void *pUser);
	static int DelClientCallback(int ClientID, const char *pReason, void *pUser);

	// snapshots
	void DoSnapshot();

	// metrics: the endpoint when sv_metrics_port is set, and the publication
	// of the figures after every loop iteration that ran ticks
	// True when the endpoint is up or was not asked for.
	bool StartMetrics();
	void PublishFigures(int64_t Now);

	// system messages
	void ProcessClientPacket(CNetworkChunk *pPacket);
	void SendMap(int ClientID);
	void SendMapData(int ClientID, int Chunk);
	void SendConnectionReady(int ClientID);
	void SendRconLine(int ClientID, const char *pLine, int Flags = 0);
	void SendRconCmdAdd(const IConsole::CCommandInfo *pCommandInfo, int ClientID);
	void SendRconCmdRem(const IConsole::CCommandInfo *pCommandInfo, int ClientID);
	void UpdateClientRconCommands();
	// One handler per system message a client sends.
	void HandleInfo(int ClientID, CUnpacker *pUnpacker);
	void HandleMapRequest(int ClientID, CUnpacker *pUnpacker);
	void HandleReady(int ClientID);
	void HandleEnterGame(int ClientID);
	void HandleInput(int ClientID, CUnpacker *pUnpacker);
	void HandleRconCommand(int ClientID, CUnpacker *pUnpacker);
	void HandleRconAuth(int ClientID, CUnpacker *pUnpacker);
	// False when the request is refused before the client proved it receives.
	bool MayServeMapChunk(int ClientID, int Chunk);
	// Wrong password of a peer not proven yet: counted per address, never a ban.
	void HandleUnprovenRconFailure(int ClientID);
	// With `debug`: the id and the first 32 bytes of a message nobody handles.
	void LogStrangeMessage(const CNetworkChunk *pPacket, int Msg);
	void ApplyNetLimits();
	static void SendRconLineAuthed(const char *pLine, void *pUser);

	// administration commands
	static void ConKick(IConsole::IResult *pResult, void *pUser);
	static void ConBan(IConsole::IResult *pResult, void *pUser);
	static void ConUnban(IConsole::IResult *pResult, void *pUser);
	static void ConBans(IConsole::IResult *pResult, void *pUser);
	static void ConStatus(IConsole::IResult *pResult, void *pUser);
	static void ConShutdown(IConsole::IResult *pResult, void *pUser);
	static void ConRecord(IConsole::IResult *pResult, void *pUser);
	static void ConStopRecord(IConsole::IResult *pResult, void *pUser);
	static void ConMapReload(IConsole::IResult *pResult, void *pUser);
	static void ConStallLoop(IConsole::IResult *pResult, void *pUser);
	static void ConchainSpecialInfoupdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	static void ConchainMaxclientsperipUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	static void ConchainModCommandUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	static void ConchainConsoleOutputLevelUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);

	// The server whose print callback is registered with the console. The
	// console outlives the server in the shutdown order and cannot remove a
	// callback, so the callback checks against this before touching its server.
	static CServer *ms_pPrintCallbackServer;

	IGameServer *m_pGameServer;
	IConsole *m_pConsole;
	IStorage *m_pStorage;

	CClient m_aClients[MAX_CLIENTS];
	int m_aIdMap[MAX_CLIENTS][CLIENT_ID_MAP_SIZE];

	CSnapshotDelta m_SnapshotDelta;
	CSnapshotBuilder m_SnapshotBuilder;
	CSystemClock m_SystemClock;
	IClock *m_pClock; // before the members it is handed to
	CSnapshotIdPool m_IDPool;
	CNetworkServer m_NetServer;
	CExternalConsole m_Econ;

	IEngineMap *m_pMap;

	int64_t m_GameStartTime;
	int m_DeferredUntilTick = 0; // ticks up to this one were put off on purpose by an empty server's wait
	int m_RunServer;
	int m_MapReload;
	int m_RconClientID;
	int m_RconAuthLevel;
	int m_PrintCBIndex;

	char m_aCurrentMap[MAX_MAP_NAME_LENGTH];
	uint32_t m_CurrentMapCrc;
	unsigned char *m_pCurrentMapData;
	int m_CurrentMapSize;

	CDemoRecorder m_DemoRecorder;
	// The first snapshot pass of the running recording (-1 before it ran):
	// a client's base from before it is not in the demo, so the client gets
	// a full snapshot instead.
	int m_RecordFirstSnapTick;

	CRegister m_Register;
	CMapChecker m_MapChecker;
	CRconTryLimit m_RconTryLimit;
	std::random_device m_SnapRandom; // spacing of unproven clients' snapshots: must not be predictable

	int64_t m_RunStartTime; // for the uptime; the game start moves with map changes
	CMetricsFigures m_Figures; // the counters live here; gauges are filled on publication
	CMetricsHttp m_MetricsHttp;

	// work areas of the snapshot pass, too large for the stack
	alignas(int) char m_aSnapData[CSnapshot::MAX_TOTAL_SIZE];
	alignas(int) char m_aDeltaData[CSnapshotDelta::MAX_DELTA_SIZE];
	unsigned char m_aCompData[CVarInt::MaxCompressedSize(CSnapshotDelta::MAX_DELTA_SIZE)];
};

#endif

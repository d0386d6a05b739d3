// The figures the metrics endpoint shows: one fixed-size record the game
// thread fills and publishes, and the HTTP thread formats from its own copy.
#ifndef ENGINE_SERVER_METRICS_FIGURES_H
#define ENGINE_SERVER_METRICS_FIGURES_H

#include <cstdint>

#include <engine/max_clients.h>
#include <engine/shared/network_server.h>
#include <engine/shared/network_stats.h>

// A Prometheus histogram: counts per bucket (not cumulative here; the writer
// adds them up), the sum and the count of what was observed, in seconds.
struct CMetricsHistogram
{
	enum
	{
		NUM_BOUNDS = 11,
	};
	// From well under a tick's work to far past a tick (20 ms).
	static constexpr double ms_aBounds[NUM_BOUNDS] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.02, 0.05, 0.1, 0.25};

	uint64_t m_aBuckets[NUM_BOUNDS + 1] = {}; // the last one is past every bound
	double m_Sum = 0.0;
	uint64_t m_Count = 0;

	void Observe(double Seconds);
};

struct CMetricsPlayer
{
	enum
	{
		NAME_SIZE = 16,
		CLAN_SIZE = 12,
	};
	int m_ClientID;
	char m_aName[NAME_SIZE];
	char m_aClan[CLAN_SIZE];
	int m_Team; // -1 spectators, 0 red (or the one team), 1 blue
	int m_Score;
	int m_Latency; // milliseconds
};

struct CMetricsFigures
{
	enum
	{
		MAX_CLIENTS = ENGINE_MAX_CLIENTS,
		NAME_SIZE = 128,
		MAP_SIZE = 128,
		GAMETYPE_SIZE = 32,

		CLIENT_CONNECTING = 0, // connected, info or map download not finished
		CLIENT_READY,
		CLIENT_INGAME,
		NUM_CLIENT_STATES,

		TEAM_SPECTATORS = 0, // index into m_aTeamPlayers: team + 1
		TEAM_RED,
		TEAM_BLUE,
		NUM_TEAMS,
	};

	bool m_Valid = false; // false until the game thread published once

	char m_aServerName[NAME_SIZE] = "";
	char m_aMap[MAP_SIZE] = "";
	uint32_t m_MapCrc = 0;
	char m_aGameType[GAMETYPE_SIZE] = "";
	double m_UptimeSeconds = 0.0;

	int m_MaxClients = 0;
	int m_aClients[NUM_CLIENT_STATES] = {};
	int m_aTeamPlayers[NUM_TEAMS] = {};

	uint64_t m_Ticks = 0;
	uint64_t m_TicksBehind = 0; // ticks that started more than a tick late
	CMetricsHistogram m_TickDuration;
	CMetricsHistogram m_SnapshotDuration;
	uint64_t m_SnapshotsSent = 0;

	CNetServerStats m_Net;
	int m_BansActive = 0;
	uint64_t m_RconLogins = 0;
	uint64_t m_RconFailures = 0;
	uint64_t m_EconLogins = 0;
	uint64_t m_EconFailures = 0;
	uint64_t m_AccountSaves = 0;
	uint64_t m_AccountSaveFailures = 0;
	bool m_DemoRecording = false;

	int m_NumPlayers = 0; // clients in game, listed in m_aPlayers
	CMetricsPlayer m_aPlayers[MAX_CLIENTS];
};

// The process as the kernel counts it; read when a request is served.
struct CProcessFigures
{
	double m_CpuSeconds = 0.0; // user and system
	int64_t m_ResidentBytes = 0;

	// False (figures left at 0) when the kernel does not tell.
	bool Read();
};

#endif

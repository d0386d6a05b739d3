// Copies the server's current state into m_Figures and hands it to m_MetricsHttp for publication.
// PublishFigures returns early while the endpoint isn't running, so an unused endpoint costs next
// to nothing. Counters raised elsewhere, such as m_SnapshotsSent in DoSnapshot, live in the same
// struct and keep their values, while the fields set here are overwritten.
#define QV_ASSERT_FILE "src/engine/server/server_metrics"
#include "server.h"

#include <engine/game_figures.h>
#include <engine/gameserver.h>
#include <engine/shared/config.h>

// The server's side of the metrics endpoint: the counters are kept in
// m_Figures as things happen; the gauges and the player list are filled
// here, on the game thread, right before a publication.

bool CServer::StartMetrics()
{
	// Port 0 turns the endpoint off and still counts as success, so false means that Start itself
	// failed.
	if(g_Config.m_SvMetricsPort == 0)
		return true;
	return m_MetricsHttp.Start(g_Config.m_SvMetricsBindaddr, g_Config.m_SvMetricsPort);
}

void CServer::PublishFigures(int64_t Now)
{
	if(!m_MetricsHttp.IsRunning())
		return;

	CGameFigures Game;
	m_pGameServer->GetFigures(&Game);

	CMetricsFigures &Figures = m_Figures;
	Figures.m_Valid = true;
	string_copy(Figures.m_aServerName, g_Config.m_SvName, sizeof(Figures.m_aServerName));
	string_copy(Figures.m_aMap, m_aCurrentMap, sizeof(Figures.m_aMap));
	Figures.m_MapCrc = m_CurrentMapCrc;
	string_copy(Figures.m_aGameType, m_pGameServer->GameType(), sizeof(Figures.m_aGameType));
	Figures.m_UptimeSeconds = (double)(Now - m_RunStartTime) / (double)time_ticks_per_second();
	Figures.m_MaxClients = m_NetServer.MaxClients();

	// These are recounted from scratch; without the reset, clients would add up from one
	// publication to the next.
	for(int &Count : Figures.m_aClients)
		Count = 0;
	for(int &Count : Figures.m_aTeamPlayers)
		Count = 0;
	Figures.m_NumPlayers = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CClient &Client = m_aClients[i];
		if(Client.m_State == CClient::STATE_EMPTY)
			continue;
		// Relies on the order of the state values: below STATE_READY counts as connecting, above
		// it as in game.
		if(Client.m_State < CClient::STATE_READY)
			Figures.m_aClients[CMetricsFigures::CLIENT_CONNECTING]++;
		else if(Client.m_State == CClient::STATE_READY)
			Figures.m_aClients[CMetricsFigures::CLIENT_READY]++;
		else
			Figures.m_aClients[CMetricsFigures::CLIENT_INGAME]++;
		if(Client.m_State != CClient::STATE_INGAME)
			continue;

		const int Team = Game.m_aClientTeam[i];
		// Shifts teams -1, 0 and 1 to indices 0, 1 and 2. A player with another team value is
		// still listed below, just not counted here.
		if(Team >= -1 && Team <= 1)
			Figures.m_aTeamPlayers[Team + 1]++;
		// Entries are packed: if clients 3 and 7 are in game, they fill entries 0 and 1, and
		// m_ClientID keeps the slot number.
		CMetricsPlayer &Player = Figures.m_aPlayers[Figures.m_NumPlayers++];
		Player.m_ClientID = i;
		string_copy(Player.m_aName, Client.m_aName, sizeof(Player.m_aName));
		string_copy(Player.m_aClan, Client.m_aClan, sizeof(Player.m_aClan));
		Player.m_Team = Team;
		Player.m_Score = Client.m_Score;
		Player.m_Latency = Client.m_Latency;
	}

	Figures.m_Net = m_NetServer.Stats();
	Figures.m_BansActive = m_NetServer.BanCount();
	Figures.m_EconLogins = m_Econ.NumLogins();
	Figures.m_EconFailures = m_Econ.NumLoginFailures();
	Figures.m_AccountSaves = Game.m_AccountSaves;
	Figures.m_AccountSaveFailures = Game.m_AccountSaveFailures;
	Figures.m_DemoRecording = m_DemoRecorder.IsRecording();

	m_MetricsHttp.NoteTick(Now);
	m_MetricsHttp.Publish(Figures);
}

void CServer::ConStallLoop(IConsole::IResult *pResult, void *pUser)
{
	// A test seam for health checks: the loop, and with it every tick,
	// stops while this command runs.
	(void)pUser;
	int Ms = pResult->GetInteger(0);
	if(Ms < 0)
		Ms = 0;
	if(Ms > 10000)
		Ms = 10000;
	thread_sleep(Ms);
}

// The metrics endpoint of the real server binary over loopback HTTP: strict
// exposition text that follows a client through join and leave, the JSON
// status, refusals, a loop that keeps its ticks on time under 50 stalled
// HTTP connections, and /healthz when the loop stops.
#include "server_process.h"

#include <cmath>
#include <fstream>

#include <support/http_client.h>
#include <support/json_value.h>
#include <support/prometheus_text.h>

using namespace integration;

namespace {

// /metrics, read strictly; false (with the reason) when it is not 200 or
// not well-formed.
bool Scrape(int Port, CPrometheusText *pOut, std::string *pError = nullptr)
{
	CHttpReply Reply;
	std::string Error;
	if(!HttpGet(Port, "/metrics", &Reply))
		Error = "no answer";
	else if(Reply.m_Status != 200)
		Error = "status " + std::to_string(Reply.m_Status);
	else if(Reply.Header("content-type") != "text/plain; version=0.0.4; charset=utf-8")
		Error = "content type " + Reply.Header("content-type");
	else if(!pOut->Parse(Reply.m_Body))
		Error = pOut->Error() + "\n" + Reply.m_Body;
	if(pError)
		*pError = Error;
	return Error.empty();
}

// One figure of a fresh scrape, NaN when there is none.
double Figure(int Port, const std::string &Name, const std::map<std::string, std::string> &Labels = {})
{
	CPrometheusText Metrics;
	return Scrape(Port, &Metrics) ? Metrics.Value(Name, Labels) : NAN;
}

bool Status(int Port, CJsonValue *pOut)
{
	CHttpReply Reply;
	return HttpGet(Port, "/status", &Reply) && Reply.m_Status == 200 && Reply.Header("content-type") == "application/json" &&
	       CJsonValue::Parse(Reply.m_Body, pOut);
}

int Health(int Port)
{
	CHttpReply Reply;
	return HttpGet(Port, "/healthz", &Reply) ? Reply.m_Status : 0;
}

class CMetricsServer : public CServerProcess
{
public:
	int m_HttpPort = 0;

	bool Start(const std::vector<std::string> &vLines = {})
	{
		UseShippedMap();
		m_HttpPort = FreeHttpPort();
		std::vector<std::string> vAll = {"sv_metrics_port " + std::to_string(m_HttpPort)};
		vAll.insert(vAll.end(), vLines.begin(), vLines.end());
		if(!CServerProcess::Start(vAll) || !WaitForLine("[metrics]: bound to 127.0.0.1:" + std::to_string(m_HttpPort), 3000))
			return false;
		// /metrics answers 503 until the loop published its first figures
		return WaitFor([&]() { CHttpReply Reply; return HttpGet(m_HttpPort, "/metrics", &Reply) && Reply.m_Status == 200; }, 5000);
	}
	// Pumps the game clients until the figure has the value.
	bool WaitForFigure(const std::string &Name, const std::map<std::string, std::string> &Labels, double Value, int TimeoutMs = 5000)
	{
		return WaitFor([&]() { return Figure(m_HttpPort, Name, Labels) == Value; }, TimeoutMs);
	}
};

TEST(MetricsIntegration, FiguresFollowAClientThatJoinsAndLeaves)
{
	CMetricsServer Server;
	ASSERT_TRUE(Server.Start({"sv_name metrics-test", "sv_acc_dir accounts", "sv_spamprotection 0"}));
	fs::create_directories(Server.Path("accounts"));
	const int Port = Server.m_HttpPort;

	CPrometheusText Before;
	std::string Error;
	ASSERT_TRUE(Scrape(Port, &Before, &Error)) << Error;
	EXPECT_EQ(Before.Value("quorvan_clients", {{"state", "ingame"}}), 0);
	EXPECT_EQ(Before.Value("quorvan_client_slots"), 64);
	for(const char *pFamily : {"quorvan_tick_duration_seconds", "quorvan_snapshot_pass_duration_seconds"})
		EXPECT_EQ(Before.Type(pFamily), "histogram");

	// an administrator (connected, never in game) and a wrong guess
	ASSERT_NE(Server.Admin(), nullptr);
	CTestClient Guesser;
	Guesser.SetLocalAddress(12);
	ASSERT_TRUE(Guesser.Connect(Server.Port()));
	Guesser.SendRconAuth("not-the-password");
	ASSERT_TRUE(Server.WaitFor([&]() { Guesser.Pump(0); return Figure(Port, "quorvan_rcon_logins_total", {{"result", "failure"}}) == 1; }, 5000));
	EXPECT_EQ(Figure(Port, "quorvan_rcon_logins_total", {{"result", "success"}}), 1);
	Guesser.Disconnect();
	ASSERT_TRUE(Server.WaitForFigure("quorvan_clients", {{"state", "connecting"}}, 1));

	CTestClient *pPlayer = Server.Join("watcher", 11);
	ASSERT_NE(pPlayer, nullptr);
	ASSERT_TRUE(Server.WaitForFigure("quorvan_clients", {{"state", "ingame"}}, 1));
	ASSERT_TRUE(Server.WaitFor([&]() { return Figure(Port, "quorvan_snapshots_sent_total") > 0; }, 5000));

	CPrometheusText During;
	ASSERT_TRUE(Scrape(Port, &During, &Error)) << Error;
	char aCrc[16];
	snprintf(aCrc, sizeof(aCrc), "%08x", (unsigned)pPlayer->MapCrc());
	EXPECT_EQ(During.Value("quorvan_map_info", {{"name", "dm1"}, {"crc", aCrc}}), 1);
	double Players = 0;
	for(const char *pTeam : {"spectators", "red", "blue"})
		Players += During.Value("quorvan_players", {{"team", pTeam}});
	EXPECT_EQ(Players, 1);
	EXPECT_EQ(During.Value("quorvan_tick_duration_seconds_count"), During.Value("quorvan_ticks_total"));
	for(const char *pDirection : {"in", "out"})
	{
		EXPECT_GT(During.Value("quorvan_network_datagrams_total", {{"direction", pDirection}}), Before.Value("quorvan_network_datagrams_total", {{"direction", pDirection}}));
		EXPECT_GT(During.Value("quorvan_network_bytes_total", {{"direction", pDirection}}), During.Value("quorvan_network_datagrams_total", {{"direction", pDirection}}));
	}
	EXPECT_EQ(During.Value("quorvan_demo_recording"), 0);
	EXPECT_GT(During.Value("quorvan_process_resident_memory_bytes"), 1 << 20);
	EXPECT_GT(During.Value("quorvan_process_cpu_seconds_total"), 0);

	CJsonValue Doc;
	ASSERT_TRUE(Status(Port, &Doc));
	EXPECT_EQ(Doc["name"].m_String, "metrics-test");
	EXPECT_EQ(Doc["map"].m_String, "dm1");
	EXPECT_EQ(Doc["game_type"].m_String, "Vorzak");
	EXPECT_GT(Doc["uptime_seconds"].m_Number, 0);
	ASSERT_EQ(Doc["players"].m_vArray.size(), 1u);
	const CJsonValue &Watcher = Doc["players"].m_vArray[0];
	EXPECT_EQ(Watcher["name"].m_String, "watcher");
	EXPECT_EQ(Watcher["clan"].m_String, "");
	const int Team = (int)Watcher["team"].m_Number;
	ASSERT_GE(Team, -1);
	ASSERT_LE(Team, 1);
	static const char *const s_apTeams[] = {"spectators", "red", "blue"};
	EXPECT_EQ(During.Value("quorvan_players", {{"team", s_apTeams[Team + 1]}}), 1);
	EXPECT_GE(Watcher["latency_ms"].m_Number, 0);
	EXPECT_TRUE(Watcher.Has("score"));

	// an account saved, then one save into a directory that is gone (the
	// server keeps the directory it resolved at start-up for the whole run;
	// a file now stands where it was)
	pPlayer->SendChat("/reg metricswatch pw123");
	ASSERT_TRUE(Server.WaitForFigure("quorvan_account_saves_total", {{"result", "success"}}, 1));
	fs::rename(Server.Path("accounts"), Server.Path("accounts.gone"));
	std::ofstream(Server.Path("accounts")) << "not a directory";
	pPlayer->SendChat("/save");
	ASSERT_TRUE(Server.WaitForFigure("quorvan_account_saves_total", {{"result", "failure"}}, 1));
	EXPECT_EQ(Figure(Port, "quorvan_account_saves_total", {{"result", "success"}}), 1);

	pPlayer->Disconnect("bye");
	ASSERT_TRUE(Server.WaitForFigure("quorvan_clients", {{"state", "ingame"}}, 0));
	ASSERT_TRUE(Status(Port, &Doc));
	EXPECT_TRUE(Doc["players"].m_vArray.empty());
	EXPECT_TRUE(Server.Stop());
}

TEST(MetricsIntegration, ServesThreePathsAndRefusesEverythingElse)
{
	CMetricsServer Server;
	ASSERT_TRUE(Server.Start());
	const int Port = Server.m_HttpPort;
	CHttpReply Reply;

	const struct
	{
		std::string m_Request;
		int m_Status;
	} aCases[] = {
		{HttpRequestText("GET", "/"), 404},
		{HttpRequestText("GET", "/metrics/"), 404},
		{HttpRequestText("GET", "/metricsx"), 404},
		{HttpRequestText("GET", "/../metrics"), 404},
		{HttpRequestText("GET", "/metrics?name[]=x"), 200}, // a query is not part of the path
		{HttpRequestText("POST", "/metrics", "Content-Length: 5\r\n") + "hello", 405},
		{HttpRequestText("PUT", "/status", "Content-Length: 100000\r\n"), 405},
		{HttpRequestText("DELETE", "/healthz"), 405},
		{HttpRequestText("GET", "/metrics", "X-Padding: " + std::string(64 * 1024, 'p') + "\r\n"), 431},
		{HttpRequestText("GET", "/" + std::string(32 * 1024, 'u')), 414},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Request.substr(0, 40));
		ASSERT_TRUE(HttpExchange(Port, Case.m_Request, &Reply));
		EXPECT_EQ(Reply.m_Status, Case.m_Status);
		if(Case.m_Status == 405)
		{
			EXPECT_EQ(Reply.Header("allow"), "GET, HEAD");
		}
	}

	ASSERT_TRUE(HttpExchange(Port, HttpRequestText("HEAD", "/metrics"), &Reply));
	EXPECT_EQ(Reply.m_Status, 200);
	EXPECT_TRUE(Reply.m_Body.empty());

	// a request that never finishes its headers is no stop either
	CSlowHttpConnection Garbage;
	ASSERT_TRUE(Garbage.Open(Port, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
	CPrometheusText Metrics;
	std::string Error;
	EXPECT_TRUE(Scrape(Port, &Metrics, &Error)) << Error;
	EXPECT_TRUE(Server.Stop());
}

TEST(MetricsIntegration, FiftySlowConnectionsLeaveTheTicksOnTime)
{
	CMetricsServer Server;
	ASSERT_TRUE(Server.Start());
	const int Port = Server.m_HttpPort;
	CTestClient *pPlayer = Server.Join("busy", 11);
	ASSERT_NE(pPlayer, nullptr);

	const int NUM_SLOW = 50;
	const int TICKS_WATCHED = 150; // three seconds of game
	std::vector<std::unique_ptr<CSlowHttpConnection>> vSlow;
	for(int i = 0; i < NUM_SLOW; i++)
	{
		vSlow.push_back(std::make_unique<CSlowHttpConnection>());
		// half a request line, a request without its end, or nothing at all
		const char *apStarts[] = {"GET /metr", "GET /metrics HTTP/1.1\r\nHost: x\r\n", ""};
		ASSERT_TRUE(vSlow.back()->Open(Port, apStarts[i % 3]));
	}

	// answered while every slow connection is open
	CPrometheusText First;
	std::string Error;
	ASSERT_TRUE(Scrape(Port, &First, &Error)) << Error;
	const double Ticks = First.Value("quorvan_ticks_total");
	const int Snapshots = (int)pPlayer->SnapEvents().size();
	CPrometheusText Last;
	ASSERT_TRUE(Server.WaitFor([&]() { return Scrape(Port, &Last) && Last.Value("quorvan_ticks_total") >= Ticks + TICKS_WATCHED; }, 15000));

	// the server's own account: no tick ran late, none took a tick's time
	EXPECT_EQ(Last.Value("quorvan_ticks_behind_schedule_total"), First.Value("quorvan_ticks_behind_schedule_total"));
	EXPECT_EQ(Last.Value("quorvan_tick_duration_seconds_bucket", {{"le", "0.02"}}) - First.Value("quorvan_tick_duration_seconds_bucket", {{"le", "0.02"}}),
		Last.Value("quorvan_tick_duration_seconds_count") - First.Value("quorvan_tick_duration_seconds_count"));
	EXPECT_GT((int)pPlayer->SnapEvents().size(), Snapshots + TICKS_WATCHED / 2 / 10) << "the player's snapshots stopped";

	// the HTTP thread stops in order with the stalled connections still open
	EXPECT_TRUE(Server.Stop());
	EXPECT_EQ(Server.ExitCode(), 0);
}

TEST(MetricsIntegration, AnEmptyServerIsNotBehindSchedule)
{
	// With nobody connected the loop sleeps several ticks at a time and runs
	// them together; those ticks were put off on purpose, not late.
	CMetricsServer Server;
	ASSERT_TRUE(Server.Start());
	const int Port = Server.m_HttpPort;
	ASSERT_TRUE(Server.WaitFor([&]() { return Health(Port) == 200; }, 5000));
	const double Ticks = Figure(Port, "quorvan_ticks_total");
	const double Behind = Figure(Port, "quorvan_ticks_behind_schedule_total");
	ASSERT_TRUE(Server.WaitFor([&]() { return Figure(Port, "quorvan_ticks_total") >= Ticks + 50; }, 5000));
	EXPECT_EQ(Figure(Port, "quorvan_ticks_behind_schedule_total"), Behind);
	EXPECT_TRUE(Server.Stop());
}

TEST(MetricsIntegration, HealthzFailsWhileTheLoopIsStopped)
{
	CMetricsServer Server;
	ASSERT_TRUE(Server.Start());
	const int Port = Server.m_HttpPort;
	ASSERT_TRUE(Server.WaitFor([&]() { return Health(Port) == 200; }, 5000));
	const double Behind = Figure(Port, "quorvan_ticks_behind_schedule_total");

	ASSERT_TRUE(Server.Rcon("dbg_stall_loop 3000"));
	ASSERT_TRUE(Server.WaitFor([&]() { return Health(Port) == 503; }, 5000));
	// the figures are still served, from the last copy
	CPrometheusText Metrics;
	std::string Error;
	EXPECT_TRUE(Scrape(Port, &Metrics, &Error)) << Error;

	ASSERT_TRUE(Server.WaitFor([&]() { return Health(Port) == 200; }, 10000));
	// the loop caught up on the ticks it missed, and says so
	EXPECT_GE(Figure(Port, "quorvan_ticks_behind_schedule_total"), Behind + 100);
	EXPECT_TRUE(Server.Stop());
}

// The start of a server whose endpoint was asked for but cannot open, with the reason.
std::string FailedStart(const std::vector<std::string> &vLines)
{
	CServerProcess Server;
	Server.UseShippedMap();
	std::vector<std::string> vArgs = {"sv_port " + std::to_string(FreeUdpPort()), "sv_bindaddr 127.0.0.1", "sv_register 0"};
	vArgs.insert(vArgs.end(), vLines.begin(), vLines.end());
	EXPECT_EQ(WaitForExit(SpawnServer(Server.Dir(), vArgs), CServerProcess::START_TIMEOUT_MS), 1);
	EXPECT_TRUE(Server.HasLine("[server]: the server could not start; exiting with status 1")) << Server.Log();
	return Server.Log();
}

TEST(MetricsIntegration, OffByDefaultAndAStartThatCannotServeItFails)
{
	{
		CServerProcess Server;
		Server.UseShippedMap();
		ASSERT_TRUE(Server.Start());
		// the loop runs once the remote console answers: the endpoint would be up by then
		ASSERT_NE(Server.Admin(), nullptr);
		EXPECT_FALSE(Server.HasLine("[metrics]"));
		EXPECT_TRUE(Server.Stop());
	}

	const int Port = FreeHttpPort();
	std::string Log = FailedStart({"sv_metrics_port " + std::to_string(Port), "sv_metrics_bindaddr no-such-host.invalid"});
	EXPECT_NE(Log.find("[metrics]: couldn't resolve bind address 'no-such-host.invalid', endpoint off"), std::string::npos) << Log;
	EXPECT_NE(Log.find("[server]: the metrics endpoint on port " + std::to_string(Port) + " could not be opened"), std::string::npos) << Log;

	// the port is someone else's
	const int Fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in Addr = {};
	Addr.sin_family = AF_INET;
	Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t Len = sizeof(Addr);
	ASSERT_EQ(bind(Fd, (const sockaddr *)&Addr, sizeof(Addr)), 0);
	ASSERT_EQ(listen(Fd, 1), 0);
	ASSERT_EQ(getsockname(Fd, (sockaddr *)&Addr, &Len), 0);
	const int Taken = ntohs(Addr.sin_port);
	Log = FailedStart({"sv_metrics_port " + std::to_string(Taken)});
	EXPECT_NE(Log.find("[metrics]: couldn't open 127.0.0.1:" + std::to_string(Taken) + ". port might already be in use"), std::string::npos) << Log;
	close(Fd);
}

} // namespace

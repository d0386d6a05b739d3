// The exposition text and the status document, with hostile names and map
// names: both stay well-formed, escaped and valid UTF-8, and say what the
// figures hold.
#include <engine/server/metrics_text.h>

#include <gtest/gtest.h>

#include <support/json_value.h>
#include <support/prometheus_text.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the escaping text writer, the histogram, the two document writers and the reader used to
// parse the exposition. Escaped runs one CMetricsText append method on one input, driven by a
// table of expected forms. BusyFigures fills one CMetricsFigures, which the exposition and status
// tests turn into text and parse again, so they compare values and not layout. The last test
// collects the exported sample names and looks up in them the metric names found in two contrib
// files.
std::string Escaped(void (CMetricsText::*pfnAppend)(const char *), const char *pInput)
{
	char aBuf[256];
	CMetricsText Out(aBuf, sizeof(aBuf));
	(Out.*pfnAppend)(pInput);
	EXPECT_FALSE(Out.Overflow());
	return std::string(aBuf, Out.Length());
}

// One input and its three expected forms. The input is a C string, so a zero byte cannot be tested
// through this table.
struct CEscapeCase
{
	const char *m_pInput;
	const char *m_pLabel; // as a label value
	// Help text leaves double quotes bare where a label value escapes them; backslash and line
	// feed are escaped in both.
	const char *m_pHelp;
	const char *m_pJson;
};

// When adding rows, mind that a C++ hex escape swallows the hex digits after it: a letter from a
// to f right behind one needs a split literal.
const CEscapeCase s_aEscapeCases[] = {
	{"plain dm1", "plain dm1", "plain dm1", "\"plain dm1\""},
	{"a\\b", "a\\\\b", "a\\\\b", "\"a\\\\b\""},
	{"say \"hi\"", "say \\\"hi\\\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
	{"two\nlines", "two\\nlines", "two\\nlines", "\"two\\u000alines\""},
	{"tab\tcr\r\x01", "tab\tcr\r\x01", "tab\tcr\r\x01", "\"tab\\u0009cr\\u000d\\u0001\""},
	// valid UTF-8 passes as it is
	{"M\xc3\xbcller \xf0\x9f\x90\xb8", "M\xc3\xbcller \xf0\x9f\x90\xb8", "M\xc3\xbcller \xf0\x9f\x90\xb8", "\"M\xc3\xbcller \xf0\x9f\x90\xb8\""},
	// a lone byte, a cut sequence, an overlong form and a surrogate each become U+FFFD per byte
	{"x\xffy", "x\xef\xbf\xbdy", "x\xef\xbf\xbdy", "\"x\xef\xbf\xbdy\""},
	{"\xc3", "\xef\xbf\xbd", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
	{"\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
	{"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
	// past U+10FFFF
	{"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
};

TEST(MetricsText, EscapesEveryTextForItsFormat)
{
	for(const CEscapeCase &Case : s_aEscapeCases)
	{
		SCOPED_TRACE(Case.m_pInput);
		EXPECT_EQ(Escaped(&CMetricsText::AppendLabelValue, Case.m_pInput), Case.m_pLabel);
		EXPECT_EQ(Escaped(&CMetricsText::AppendHelp, Case.m_pInput), Case.m_pHelp);
		const std::string Json = Escaped(&CMetricsText::AppendJsonString, Case.m_pInput);
		EXPECT_EQ(Json, Case.m_pJson);
		// Parsing the result also checks the table: an expected form that is not valid JSON would
		// fail here even if the writer agreed with it.
		CJsonValue Value;
		EXPECT_TRUE(CJsonValue::Parse(Json, &Value)) << Json;
	}
}

TEST(MetricsText, OverflowIsReportedNotCut)
{
	// Room for seven characters and the terminator, so "1234567" fits exactly.
	char aBuf[8];
	CMetricsText Out(aBuf, sizeof(aBuf));
	Out.Append("1234567");
	EXPECT_FALSE(Out.Overflow());
	// The eighth character would take the terminator's place. It sets the overflow flag and leaves
	// the text and the length as they were.
	Out.Append("8");
	EXPECT_TRUE(Out.Overflow());
	EXPECT_STREQ(aBuf, "1234567");
	EXPECT_EQ(Out.Length(), 7);
}

TEST(MetricsHistogram, BoundsAreInclusive)
{
	CMetricsHistogram Histogram;
	Histogram.Observe(0.0);
	Histogram.Observe(CMetricsHistogram::ms_aBounds[0]); // le is "less or equal"
	// One percent above the first bound is enough to leave bucket 0, which so far holds the
	// observations 0.0 and the bound itself.
	Histogram.Observe(CMetricsHistogram::ms_aBounds[0] * 1.01);
	Histogram.Observe(1000.0);
	// The buckets hold separate counts here; the exposition adds them up into cumulative ones.
	EXPECT_EQ(Histogram.m_aBuckets[0], 2u);
	EXPECT_EQ(Histogram.m_aBuckets[1], 1u);
	// The slot after the last bound takes what exceeds every bound, so the array has one slot more
	// than there are bounds.
	EXPECT_EQ(Histogram.m_aBuckets[CMetricsHistogram::NUM_BOUNDS], 1u);
	EXPECT_EQ(Histogram.m_Count, 4u);
	// 0 + b + 1.01 b + 1000, with b the first bound.
	EXPECT_DOUBLE_EQ(Histogram.m_Sum, 1000.0 + CMetricsHistogram::ms_aBounds[0] * 2.01);
}

// Figures as a busy server would have them, with names meant to break the formats.
std::unique_ptr<CMetricsFigures> BusyFigures()
{
	auto pFigures = std::make_unique<CMetricsFigures>();
	CMetricsFigures &F = *pFigures;
	F.m_Valid = true;
	snprintf(F.m_aServerName, sizeof(F.m_aServerName), "%s", "Block \"fun\" \\ server\n");
	snprintf(F.m_aMap, sizeof(F.m_aMap), "%s", "maps\\a\"b\nc\xff");
	// The leading zero digit matters: the label is expected as "0a1b2c3d", padded to eight digits.
	F.m_MapCrc = 0x0a1b2c3d;
	snprintf(F.m_aGameType, sizeof(F.m_aGameType), "%s", "Vorzak");
	F.m_UptimeSeconds = 12.5;
	F.m_MaxClients = 16;
	F.m_aClients[CMetricsFigures::CLIENT_CONNECTING] = 1;
	F.m_aClients[CMetricsFigures::CLIENT_READY] = 2;
	F.m_aClients[CMetricsFigures::CLIENT_INGAME] = 3;
	F.m_aTeamPlayers[CMetricsFigures::TEAM_SPECTATORS] = 1;
	F.m_aTeamPlayers[CMetricsFigures::TEAM_RED] = 2;
	F.m_Ticks = 625;
	F.m_TicksBehind = 4;
	// Six observations whose sum is 0.00005 + 2 * 0.0003 + 0.004 + 0.03 + 0.3 = 0.33465. The
	// exposition test depends on these numbers.
	for(double Seconds : {0.00005, 0.0003, 0.0003, 0.004, 0.03, 0.3})
		F.m_TickDuration.Observe(Seconds);
	F.m_SnapshotDuration.Observe(0.002);
	F.m_SnapshotsSent = 900;
	F.m_Net.m_Traffic.m_RecvDatagrams = 10;
	F.m_Net.m_Traffic.m_SentDatagrams = 20;
	F.m_Net.m_Traffic.m_RecvBytes = 1000;
	// More than 32 bits can hold, so a narrowing on the way to the text would show, yet small
	// enough for a double to keep exactly.
	F.m_Net.m_Traffic.m_SentBytes = 123456789012ull;
	F.m_Net.m_ConnlessRepliesSent = 7;
	F.m_Net.m_aConnlessRefused[CNetServerStats::CONNLESS_REFUSED_BANNED] = 3;
	F.m_Net.m_aDrops[CNetServerStats::DROP_SERVER_FULL] = 5;
	F.m_Net.m_aConnlessRefused[CNetServerStats::CONNLESS_REFUSED_BUDGET] = 11;
	F.m_Net.m_InfoTimeouts = 2;
	F.m_BansActive = 2;
	F.m_RconLogins = 1;
	F.m_RconFailures = 6;
	F.m_EconFailures = 2;
	// Counts attempts, failures included: 9 saves with 1 failure are exported as 8 successes.
	F.m_AccountSaves = 9;
	F.m_AccountSaveFailures = 1;
	F.m_DemoRecording = true;
	const struct
	{
		const char *m_pName, *m_pClan;
		int m_Team, m_Score;
	} aPlayers[] = {{"nice", "", 0, 10}, {"q\"uote\\", "cl\nan", 0, -3}, {"\xff\xfe", "\x01", -1, 0}};
	for(const auto &Player : aPlayers)
	{
		CMetricsPlayer &Out = F.m_aPlayers[F.m_NumPlayers];
		// Gives the ids 0, 2 and 4, so an id mixed up with the position in the array is noticed.
		Out.m_ClientID = F.m_NumPlayers * 2;
		snprintf(Out.m_aName, sizeof(Out.m_aName), "%s", Player.m_pName);
		snprintf(Out.m_aClan, sizeof(Out.m_aClan), "%s", Player.m_pClan);
		Out.m_Team = Player.m_Team;
		Out.m_Score = Player.m_Score;
		Out.m_Latency = 40 + F.m_NumPlayers;
		// Has to come last: the slot, the id and the latency above are all derived from the count
		// before it grows.
		F.m_NumPlayers++;
	}
	return pFigures;
}

std::string Exposition(const CMetricsFigures &Figures, const CProcessFigures &Process)
{
	std::vector<char> vBuf(64 * 1024);
	const int Size = MetricsWriteExposition(Figures, Process, vBuf.data(), (int)vBuf.size());
	// EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
	// The test goes on after a failure, so the length below must not be negative; it falls back to
	// an empty text.
	EXPECT_GT(Size, 0);
	return std::string(vBuf.data(), Size > 0 ? Size : 0);
}

TEST(MetricsExposition, StrictlyWellFormedAndSaysWhatTheFiguresHold)
{
	const auto pFigures = BusyFigures();
	CProcessFigures Process;
	Process.m_CpuSeconds = 1.25;
	Process.m_ResidentBytes = 50 << 20;
	const std::string Text = Exposition(*pFigures, Process);

	CPrometheusText Parsed;
	// A failed parse ends the test here, since the lookups below would have nothing reliable to
	// look at.
	ASSERT_TRUE(Parsed.Parse(Text)) << Parsed.Error() << "\n" << Text;
	ASSERT_TRUE(CJsonValue::ValidUtf8(Text));

	EXPECT_EQ(Parsed.Value("quorvan_clients", {{"state", "connecting"}}), 1);
	EXPECT_EQ(Parsed.Value("quorvan_clients", {{"state", "ready"}}), 2);
	EXPECT_EQ(Parsed.Value("quorvan_clients", {{"state", "ingame"}}), 3);
	EXPECT_EQ(Parsed.Value("quorvan_client_slots"), 16);
	EXPECT_EQ(Parsed.Value("quorvan_players", {{"team", "spectators"}}), 1);
	EXPECT_EQ(Parsed.Value("quorvan_players", {{"team", "red"}}), 2);
	EXPECT_EQ(Parsed.Value("quorvan_players", {{"team", "blue"}}), 0);
	// the map name comes back exactly, but for the byte that is not UTF-8
	EXPECT_EQ(Parsed.Value("quorvan_map_info", {{"name", "maps\\a\"b\nc\xef\xbf\xbd"}, {"crc", "0a1b2c3d"}}), 1);
	EXPECT_EQ(Parsed.Value("quorvan_ticks_total"), 625);
	EXPECT_EQ(Parsed.Value("quorvan_ticks_behind_schedule_total"), 4);

	// cumulative buckets: 0.00005 in the first, two of 0.0003 by 0.0005, ...
	EXPECT_EQ(Parsed.Value("quorvan_tick_duration_seconds_bucket", {{"le", "0.0001"}}), 1);
	EXPECT_EQ(Parsed.Value("quorvan_tick_duration_seconds_bucket", {{"le", "0.00025"}}), 1);
	EXPECT_EQ(Parsed.Value("quorvan_tick_duration_seconds_bucket", {{"le", "0.0005"}}), 3);
	EXPECT_EQ(Parsed.Value("quorvan_tick_duration_seconds_bucket", {{"le", "0.005"}}), 4);
	// 0.03 joins the four before it. 0.3 lies above this bound and is still missing, but counts
	// under +Inf, which makes 6.
	EXPECT_EQ(Parsed.Value("quorvan_tick_duration_seconds_bucket", {{"le", "0.25"}}), 5);
	EXPECT_EQ(Parsed.Value("quorvan_tick_duration_seconds_bucket", {{"le", "+Inf"}}), 6);
	// Compared with a tolerance because these decimal fractions have no exact binary form and
	// their sum is rounded.
	EXPECT_NEAR(Parsed.Value("quorvan_tick_duration_seconds_sum"), 0.33465, 1e-9);
	EXPECT_EQ(Parsed.Type("quorvan_snapshot_pass_duration_seconds"), "histogram");
	EXPECT_EQ(Parsed.Value("quorvan_snapshots_sent_total"), 900);

	EXPECT_EQ(Parsed.Value("quorvan_network_datagrams_total", {{"direction", "in"}}), 10);
	EXPECT_EQ(Parsed.Value("quorvan_network_datagrams_total", {{"direction", "out"}}), 20);
	EXPECT_EQ(Parsed.Value("quorvan_network_bytes_total", {{"direction", "out"}}), 123456789012.0);
	EXPECT_EQ(Parsed.Value("quorvan_connless_replies_sent_total"), 7);
	EXPECT_EQ(Parsed.Value("quorvan_connless_replies_refused_total", {{"reason", "banned"}}), 3);
	EXPECT_EQ(Parsed.Value("quorvan_network_drops_total", {{"reason", "server_full"}}), 5);
	EXPECT_EQ(Parsed.Value("quorvan_connless_replies_refused_total", {{"reason", "budget"}}), 11);
	EXPECT_EQ(Parsed.Value("quorvan_network_limited_total", {{"what", "info_timeouts"}}), 2);
	EXPECT_EQ(Parsed.Value("quorvan_network_limited_total", {{"what", "unidentified_replaced"}}), 0);
	EXPECT_EQ(Parsed.Value("quorvan_network_drops_total", {{"reason", "malformed"}}), 0);
	// One sample for each reason, though the figures set just one of them: reasons with a count of
	// zero are exported too.
	EXPECT_EQ(Parsed.Samples("quorvan_network_drops_total").size(), (size_t)CNetServerStats::NUM_DROP_REASONS);
	EXPECT_EQ(Parsed.Value("quorvan_bans_active"), 2);
	EXPECT_EQ(Parsed.Value("quorvan_rcon_logins_total", {{"result", "success"}}), 1);
	EXPECT_EQ(Parsed.Value("quorvan_rcon_logins_total", {{"result", "failure"}}), 6);
	EXPECT_EQ(Parsed.Value("quorvan_econ_logins_total", {{"result", "failure"}}), 2);
	EXPECT_EQ(Parsed.Value("quorvan_account_saves_total", {{"result", "success"}}), 8);
	EXPECT_EQ(Parsed.Value("quorvan_account_saves_total", {{"result", "failure"}}), 1);
	EXPECT_EQ(Parsed.Value("quorvan_demo_recording"), 1);
	EXPECT_EQ(Parsed.Value("quorvan_process_cpu_seconds_total"), 1.25);
	EXPECT_EQ(Parsed.Value("quorvan_process_resident_memory_bytes"), 50 << 20);

	// rfind with position 0 can match at the start alone, so this is a test for the prefix.
	for(const auto &[Name, Family] : Parsed.Families())
		EXPECT_EQ(Name.rfind("quorvan_", 0), 0u) << Name;
}

TEST(MetricsExposition, RefusesABufferTooSmall)
{
	const auto pFigures = BusyFigures();
	const std::string Text = Exposition(*pFigures, CProcessFigures());
	// Holds the text but not its terminator, so the writer must answer -1.
	std::vector<char> vBuf(Text.size());
	EXPECT_EQ(MetricsWriteExposition(*pFigures, CProcessFigures(), vBuf.data(), (int)vBuf.size()), -1);
	// One byte more is enough. The returned size leaves out the terminator.
	vBuf.resize(Text.size() + 1);
	EXPECT_EQ(MetricsWriteExposition(*pFigures, CProcessFigures(), vBuf.data(), (int)vBuf.size()), (int)Text.size());
}

TEST(MetricsStatus, JsonListsEveryPlayerWithHostileNames)
{
	const auto pFigures = BusyFigures();
	char aBuf[16 * 1024];
	const int Size = MetricsWriteStatus(*pFigures, aBuf, sizeof(aBuf));
	ASSERT_GT(Size, 0);
	const std::string Text(aBuf, Size);
	CJsonValue Doc;
	ASSERT_TRUE(CJsonValue::Parse(Text, &Doc)) << Text;
	EXPECT_EQ(Doc["name"].m_String, "Block \"fun\" \\ server\n");
	EXPECT_EQ(Doc["map"].m_String, "maps\\a\"b\nc\xef\xbf\xbd");
	EXPECT_EQ(Doc["game_type"].m_String, "Vorzak");
	EXPECT_EQ(Doc["uptime_seconds"].m_Number, 12.5);
	EXPECT_EQ(Doc["max_clients"].m_Number, 16);
	const std::vector<CJsonValue> &vPlayers = Doc["players"].m_vArray;
	// Must stop the test on a mismatch, because the lines below index up to element 2.
	ASSERT_EQ(vPlayers.size(), 3u);
	EXPECT_EQ(vPlayers[1]["id"].m_Number, 2);
	EXPECT_EQ(vPlayers[1]["name"].m_String, "q\"uote\\");
	EXPECT_EQ(vPlayers[1]["clan"].m_String, "cl\nan");
	EXPECT_EQ(vPlayers[1]["team"].m_Number, 0);
	EXPECT_EQ(vPlayers[1]["score"].m_Number, -3);
	// 40 plus the position 1 in the array.
	EXPECT_EQ(vPlayers[1]["latency_ms"].m_Number, 41);
	// Each of the two bytes that are not UTF-8 has become a U+FFFD of its own; the original bytes
	// are lost.
	EXPECT_EQ(vPlayers[2]["name"].m_String, "\xef\xbf\xbd\xef\xbf\xbd");
	EXPECT_EQ(vPlayers[2]["clan"].m_String, "\x01");
	EXPECT_EQ(vPlayers[2]["team"].m_Number, -1);
}

TEST(MetricsStatus, FullServerOfWorstNamesFitsTheResponseBuffer)
{
	CMetricsFigures Figures;
	Figures.m_Valid = true;
	// A quote takes two characters in JSON. The last byte is left for the terminator, here and in
	// the names below.
	memset(Figures.m_aServerName, '"', sizeof(Figures.m_aServerName) - 1);
	Figures.m_aServerName[sizeof(Figures.m_aServerName) - 1] = 0;
	Figures.m_NumPlayers = CMetricsFigures::MAX_CLIENTS;
	for(CMetricsPlayer &Player : Figures.m_aPlayers)
	{
		// control bytes take six characters each in JSON
		memset(Player.m_aName, 0x01, sizeof(Player.m_aName) - 1);
		Player.m_aName[sizeof(Player.m_aName) - 1] = 0;
		memset(Player.m_aClan, 0x02, sizeof(Player.m_aClan) - 1);
		Player.m_aClan[sizeof(Player.m_aClan) - 1] = 0;
		// The same two-digit id for each player: what counts here is the printed width, not that
		// ids differ.
		Player.m_ClientID = 63;
		Player.m_Team = -1;
		// Eleven characters with the sign, the most a 32-bit integer needs.
		Player.m_Score = -2147483647;
		Player.m_Latency = 2147483647;
	}
	std::vector<char> vBuf(64 * 1024); // the endpoint's response buffer
	const int Size = MetricsWriteStatus(Figures, vBuf.data(), (int)vBuf.size());
	ASSERT_GT(Size, 0);
	CJsonValue Doc;
	EXPECT_TRUE(CJsonValue::Parse(std::string(vBuf.data(), Size), &Doc));
}

} // namespace

namespace {

// The reader the endpoint's tests rely on refuses what Prometheus would.
TEST(PrometheusTextReader, RefusesBrokenExpositions)
{
	// The smallest text the reader has to accept. Written twice in a row it becomes the case of a
	// repeated family.
	const std::string Good = "# HELP a_total A.\n# TYPE a_total counter\na_total 1\n";
	const struct
	{
		const char *m_pWhat;
		std::string m_Text;
	} aCases[] = {
		{"no TYPE", "# HELP a_total A.\na_total 1\n"},
		{"counter without _total", "# HELP a A.\n# TYPE a counter\na 1\n"},
		{"sample of another family", "# HELP a_total A.\n# TYPE a_total counter\nb_total 1\n"},
		{"family twice", Good + Good},
		{"bad escape", "# HELP g G.\n# TYPE g gauge\ng{l=\"\\t\"} 1\n"},
		{"label not closed", "# HELP g G.\n# TYPE g gauge\ng{l=\"x} 1\n"},
		{"no final line feed", "# HELP g G.\n# TYPE g gauge\ng 1"},
		{"buckets not cumulative", "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n"},
		{"no +Inf bucket", "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n"},
		{"count differs", "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 1\n"},
	};
	CPrometheusText Reader;
	// Without this line a reader that refuses everything would pass the loop below.
	EXPECT_TRUE(Reader.Parse(Good)) << Reader.Error();
	for(const auto &Case : aCases)
		EXPECT_FALSE(Reader.Parse(Case.m_Text)) << Case.m_pWhat;
}

} // namespace

#include <fstream>
#include <regex>
#include <set>

namespace {

// The shipped dashboard and scrape example name only metrics the server exports.
TEST(MetricsContrib, DashboardAsksForExportedMetricsOnly)
{
	const auto pFigures = BusyFigures();
	CPrometheusText Exported;
	ASSERT_TRUE(Exported.Parse(Exposition(*pFigures, CProcessFigures())));
	// Collected from the samples and not from the families, because a histogram's samples are
	// called _bucket, _sum and _count, and queries use those names.
	std::set<std::string> Names;
	for(const auto &[Name, Family] : Exported.Families())
		for(const CPrometheusText::CSample &Sample : Family.m_vSamples)
			Names.insert(Sample.m_Name);

	for(const char *pFile : {"contrib/grafana-dashboard.json", "contrib/prometheus.yml"})
	{
		SCOPED_TRACE(pFile);
		// QV_SOURCE_DIR comes from the build and must be the path of the source tree that holds
		// contrib.
		std::ifstream In(std::string(QV_SOURCE_DIR) + "/" + pFile);
		ASSERT_TRUE(In.good());
		const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
		// The JSON file must also parse and have panels; the other one is just searched for names.
		if(std::string(pFile).find(".json") != std::string::npos)
		{
			CJsonValue Dashboard;
			ASSERT_TRUE(CJsonValue::Parse(Text, &Dashboard));
			EXPECT_FALSE(Dashboard["panels"].m_vArray.empty());
		}
		// Takes the longest run of lower-case letters and underscores. A metric name with a digit
		// would be cut short there and not be found, so such a name needs a wider pattern.
		const std::regex Metric("quorvan_[a-z_]+");
		int Found = 0;
		// The default-constructed End marks the end of the matches. The iterator refers to Text
		// and Metric, so both must outlive the loop.
		for(std::sregex_iterator It(Text.begin(), Text.end(), Metric), End; It != End; ++It, Found++)
			EXPECT_TRUE(Names.count(It->str())) << It->str();
		// A file without a single match would otherwise pass unnoticed.
		EXPECT_GT(Found, 0);
	}
}

} // namespace

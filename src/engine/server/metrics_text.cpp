// Formats the metrics figures as Prometheus text or as JSON into a buffer of the caller. The two
// MetricsWrite functions build their output with a CMetricsText, whose appending methods all end
// in Put, the one place that checks for room. Once a piece does not fit, the overflow flag stays
// set and later pieces are dropped, so the writers test it just once, at the end. Text from
// outside, such as player and map names, goes through an escaping method that also repairs invalid
// UTF-8.
#define QV_ASSERT_FILE "src/engine/server/metrics_text"
#include "metrics_text.h"

#include <cstdarg>
#include <cstdio>

#include <base/system.h>

namespace {

// The length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF), or 0.
int Utf8SequenceLength(const unsigned char *p)
{
	// Tests one following byte. The terminating zero is in none of the ranges and && stops at the
	// first mismatch, so a sequence cut off by the end of the string is not read beyond it.
	auto Cont = [](unsigned char c, unsigned char Lo = 0x80, unsigned char Hi = 0xbf) { return c >= Lo && c <= Hi; };
	const unsigned char c = p[0];
	if(c < 0x80)
		return 1;
	// Starts at 0xc2 because 0xc0 and 0xc1 could only begin overlong forms of ASCII.
	if(c >= 0xc2 && c <= 0xdf)
		return Cont(p[1]) ? 2 : 0;
	if(c >= 0xe0 && c <= 0xef)
	{
		// After 0xe0, a second byte below 0xa0 would encode a value under U+0800, which fits in
		// two bytes.
		const unsigned char Lo = c == 0xe0 ? 0xa0 : 0x80;
		// 0xed 0xa0 would be U+D800, the first surrogate, so the second byte ends at 0x9f.
		const unsigned char Hi = c == 0xed ? 0x9f : 0xbf;
		return Cont(p[1], Lo, Hi) && Cont(p[2]) ? 3 : 0;
	}
	if(c >= 0xf0 && c <= 0xf4)
	{
		// The same limits for four bytes: after 0xf0, less than 0x90 stays under U+10000; after
		// 0xf4, more than 0x8f passes U+10FFFF.
		const unsigned char Lo = c == 0xf0 ? 0x90 : 0x80;
		const unsigned char Hi = c == 0xf4 ? 0x8f : 0xbf;
		return Cont(p[1], Lo, Hi) && Cont(p[2]) && Cont(p[3]) ? 4 : 0;
	}
	// Left over are stray continuation bytes, 0xc0, 0xc1 and 0xf5 to 0xff.
	return 0;
}

const char *const s_pReplacement = "\xef\xbf\xbd"; // U+FFFD

} // namespace

// Writes into the caller's buffer without owning it, so the buffer must outlive this object.
CMetricsText::CMetricsText(char *pBuf, int Size) :
	m_pBuf(pBuf), m_Size(Size), m_Length(0), m_Overflow(false)
{
	sys_assert(pBuf && Size > 0, "metrics text needs a buffer");
	// Makes the buffer a valid empty string even if nothing is ever added.
	m_pBuf[0] = 0;
}

// Adds a piece whole or not at all. After the first one that does not fit, shorter ones are
// refused too; otherwise the text would go on with a gap in it.
void CMetricsText::Put(const char *pData, int Size)
{
	if(m_Overflow)
		return;
	// Keeps one byte for the terminating zero: with a size of 10 and a length of 6, three more
	// bytes fit and four do not.
	if(Size >= m_Size - m_Length)
	{
		m_Overflow = true;
		return;
	}
	mem_copy(m_pBuf + m_Length, pData, Size);
	m_Length += Size;
	m_pBuf[m_Length] = 0;
}

void CMetricsText::Append(const char *pText)
{
	Put(pText, string_length(pText));
}

// Meant for short pieces of fixed words and numbers. A result over 255 bytes fails the assertion,
// so text of unknown length belongs in Append or the escaping methods.
void CMetricsText::AppendF(const char *pFormat, ...)
{
	char aBuf[256];
	va_list Args;
	va_start(Args, pFormat);
	const int Len = vsnprintf(aBuf, sizeof(aBuf), pFormat, Args);
	va_end(Args);
	// vsnprintf returns the length it wanted, not the length it wrote; passing on a larger one
	// would make Put read past aBuf.
	sys_assert(Len >= 0 && Len < (int)sizeof(aBuf), "metrics format too long");
	Put(aBuf, Len);
}

// Walks the text by UTF-8 sequence and gives just the ASCII characters to Escape, since the
// characters that these formats escape are all ASCII. Longer sequences are copied whole.
template<class FEscape>
void CMetricsText::AppendEscaped(const char *pText, FEscape &&Escape)
{
	const unsigned char *p = (const unsigned char *)pText;
	while(*p)
	{
		const int Len = Utf8SequenceLength(p);
		if(Len == 0)
		{
			// Skips one byte per replacement, so reading resumes at the next valid character. The
			// bytes e2 82 at the end of a string give two replacements, and each bad byte grows to
			// three in the output.
			Put(s_pReplacement, 3);
			p++;
		}
		else if(Len == 1)
		{
			Escape((char)*p);
			p++;
		}
		else
		{
			Put((const char *)p, Len);
			p += Len;
		}
	}
}

// Writes no quotes around the value; the caller puts them into its own format strings.
void CMetricsText::AppendLabelValue(const char *pValue)
{
	AppendEscaped(pValue, [this](char c) {
		if(c == '\\')
			Put("\\\\", 2);
		else if(c == '"')
			Put("\\\"", 2);
		else if(c == '\n')
			Put("\\n", 2);
		else
			Put(&c, 1);
	});
}

// Help text is not quoted in the exposition format, so a double quote stays as it is here.
void CMetricsText::AppendHelp(const char *pText)
{
	AppendEscaped(pText, [this](char c) {
		if(c == '\\')
			Put("\\\\", 2);
		else if(c == '\n')
			Put("\\n", 2);
		else
			Put(&c, 1);
	});
}

// Adds the surrounding quotes itself, unlike AppendLabelValue.
void CMetricsText::AppendJsonString(const char *pValue)
{
	Put("\"", 1);
	AppendEscaped(pValue, [this](char c) {
		if(c == '"')
			Put("\\\"", 2);
		else if(c == '\\')
			Put("\\\\", 2);
		else if((unsigned char)c < 0x20)
		{
			char aBuf[8];
			const int Len = snprintf(aBuf, sizeof(aBuf), "\\u%04x", (unsigned char)c);
			Put(aBuf, Len);
		}
		else
			Put(&c, 1);
	});
	Put("\"", 1);
}

// ---- exposition ------------------------------------------------------------------

namespace {

// Must be called once, before the samples of its family, and those have to follow together: the
// exposition format allows one HELP and one TYPE line per name and no mixing of families.
void Family(CMetricsText &Out, const char *pName, const char *pType, const char *pHelp)
{
	Out.AppendF("# HELP %s ", pName);
	Out.AppendHelp(pHelp);
	Out.AppendF("\n# TYPE %s %s\n", pName, pType);
}

void Sample(CMetricsText &Out, const char *pName, uint64_t Value)
{
	Out.AppendF("%s %llu\n", pName, (unsigned long long)Value);
}

// One labelled sample; the label's value is a fixed word of ours.
void Sample(CMetricsText &Out, const char *pName, const char *pLabel, const char *pLabelValue, uint64_t Value)
{
	// The opening quote of the label value ends this format and the closing one starts the last
	// format, so the three calls belong together.
	Out.AppendF("%s{%s=\"", pName, pLabel);
	Out.AppendLabelValue(pLabelValue);
	Out.AppendF("\"} %llu\n", (unsigned long long)Value);
}

// Turns the separate bucket counts into the running totals that Prometheus expects. Counts of 3, 2
// and then zeros, with 1 past the last bound, come out as 3, 5, 5 and so on up to 6 for +Inf. That
// last total equals the count line, because Observe raises one bucket and m_Count together.
void Histogram(CMetricsText &Out, const char *pName, const char *pHelp, const CMetricsHistogram &Histogram)
{
	Family(Out, pName, "histogram", pHelp);
	uint64_t Cumulative = 0;
	for(int i = 0; i < CMetricsHistogram::NUM_BOUNDS; i++)
	{
		Cumulative += Histogram.m_aBuckets[i];
		// The bound is part of the label, so changing an entry of ms_aBounds starts a new time
		// series under another name.
		Out.AppendF("%s_bucket{le=\"%g\"} %llu\n", pName, CMetricsHistogram::ms_aBounds[i], (unsigned long long)Cumulative);
	}
	Cumulative += Histogram.m_aBuckets[CMetricsHistogram::NUM_BOUNDS];
	Out.AppendF("%s_bucket{le=\"+Inf\"} %llu\n", pName, (unsigned long long)Cumulative);
	Out.AppendF("%s_sum %.9g\n", pName, Histogram.m_Sum);
	Out.AppendF("%s_count %llu\n", pName, (unsigned long long)Histogram.m_Count);
}

// Both results share one family, so their sum is the number of tries.
void LoginCounter(CMetricsText &Out, const char *pName, const char *pHelp, uint64_t Successes, uint64_t Failures)
{
	Family(Out, pName, "counter", pHelp);
	Sample(Out, pName, "result", "success", Successes);
	Sample(Out, pName, "result", "failure", Failures);
}

} // namespace

// Returns the length without the terminating zero, or -1 when the buffer was too small. The buffer
// then holds a cut-off text that must not be served.
int MetricsWriteExposition(const CMetricsFigures &Figures, const CProcessFigures &Process, char *pBuf, int Size)
{
	CMetricsText Out(pBuf, Size);

	Family(Out, "quorvan_clients", "gauge", "Connected clients by state.");
	// Indexed by the client state, so the order has to follow the CLIENT_ values of
	// CMetricsFigures.
	static const char *const s_apStates[CMetricsFigures::NUM_CLIENT_STATES] = {"connecting", "ready", "ingame"};
	for(int i = 0; i < CMetricsFigures::NUM_CLIENT_STATES; i++)
		Sample(Out, "quorvan_clients", "state", s_apStates[i], (uint64_t)Figures.m_aClients[i]);

	Family(Out, "quorvan_client_slots", "gauge", "Client slots (sv_max_clients).");
	Sample(Out, "quorvan_client_slots", (uint64_t)Figures.m_MaxClients);

	Family(Out, "quorvan_players", "gauge", "Players in game by team.");
	// Indexed by team + 1, which puts the spectators (team -1) first.
	static const char *const s_apTeams[CMetricsFigures::NUM_TEAMS] = {"spectators", "red", "blue"};
	for(int i = 0; i < CMetricsFigures::NUM_TEAMS; i++)
		Sample(Out, "quorvan_players", "team", s_apTeams[i], (uint64_t)Figures.m_aTeamPlayers[i]);

	Family(Out, "quorvan_map_info", "gauge", "The current map: name and CRC-32 of its file.");
	// The value of this metric is a constant 1; the information is in its labels. The name is
	// written by AppendLabelValue because escaping can double its length, too much for the buffer
	// of AppendF.
	Out.Append("quorvan_map_info{name=\"");
	Out.AppendLabelValue(Figures.m_aMap);
	// Padded to eight digits, so a CRC of 0xab12 is shown as 0000ab12.
	Out.AppendF("\",crc=\"%08x\"} 1\n", Figures.m_MapCrc);

	Family(Out, "quorvan_uptime_seconds", "gauge", "Seconds since the server loop started.");
	// Written directly because Sample takes whole numbers only.
	Out.AppendF("quorvan_uptime_seconds %.3f\n", Figures.m_UptimeSeconds);

	Family(Out, "quorvan_ticks_total", "counter", "Game ticks run.");
	Sample(Out, "quorvan_ticks_total", Figures.m_Ticks);
	Family(Out, "quorvan_ticks_behind_schedule_total", "counter", "Ticks that started more than one tick period after their time.");
	Sample(Out, "quorvan_ticks_behind_schedule_total", Figures.m_TicksBehind);
	Histogram(Out, "quorvan_tick_duration_seconds", "Time to run one tick: inputs and the game's tick.", Figures.m_TickDuration);
	Histogram(Out, "quorvan_snapshot_pass_duration_seconds", "Time of one snapshot pass over every client.", Figures.m_SnapshotDuration);
	Family(Out, "quorvan_snapshots_sent_total", "counter", "Snapshots sent to clients (one per client and pass).");
	Sample(Out, "quorvan_snapshots_sent_total", Figures.m_SnapshotsSent);

	const CNetServerStats &Net = Figures.m_Net;
	Family(Out, "quorvan_network_datagrams_total", "counter", "UDP datagrams of the game port.");
	Sample(Out, "quorvan_network_datagrams_total", "direction", "in", Net.m_Traffic.m_RecvDatagrams);
	Sample(Out, "quorvan_network_datagrams_total", "direction", "out", Net.m_Traffic.m_SentDatagrams);
	Family(Out, "quorvan_network_bytes_total", "counter", "UDP payload bytes of the game port.");
	Sample(Out, "quorvan_network_bytes_total", "direction", "in", Net.m_Traffic.m_RecvBytes);
	Sample(Out, "quorvan_network_bytes_total", "direction", "out", Net.m_Traffic.m_SentBytes);
	Family(Out, "quorvan_connless_replies_sent_total", "counter", "Connectionless datagrams sent (server-browser replies, master-server traffic).");
	Sample(Out, "quorvan_connless_replies_sent_total", Net.m_ConnlessRepliesSent);
	Family(Out, "quorvan_connless_replies_refused_total", "counter", "Connectionless requests that got no reply, by reason.");
	// Runs over the whole enumeration, so a new reason also needs a name from ConnlessRefusedName;
	// the same holds for the drop reasons below.
	for(int i = 0; i < CNetServerStats::NUM_CONNLESS_REFUSED_REASONS; i++)
		Sample(Out, "quorvan_connless_replies_refused_total", "reason", CNetServerStats::ConnlessRefusedName(i), Net.m_aConnlessRefused[i]);
	Family(Out, "quorvan_network_drops_total", "counter", "Received datagrams the network server refused, by reason.");
	for(int i = 0; i < CNetServerStats::NUM_DROP_REASONS; i++)
		Sample(Out, "quorvan_network_drops_total", "reason", CNetServerStats::DropReasonName(i), Net.m_aDrops[i]);

	Family(Out, "quorvan_network_limited_total", "counter", "What the network server's limits held back or ended, by kind.");
	// Each row keeps a label next to its value, so a further limit needs one new row and no change
	// to the loop.
	const struct
	{
		const char *m_pWhat;
		uint64_t m_Value;
	} aLimited[] = {
		{"refusal_texts_suppressed", Net.m_RefusalsSuppressed},
		{"unproven_datagrams_held", Net.m_UnprovenDatagramsHeld},
		{"resend_requests_ignored", Net.m_ResendRequestsIgnored},
		{"info_timeouts", Net.m_InfoTimeouts},
		{"unidentified_replaced", Net.m_UnidentifiedReplaced},
		{"automatic_bans_evicted", Net.m_BansEvicted},
	};
	for(const auto &Limited : aLimited)
		Sample(Out, "quorvan_network_limited_total", "what", Limited.m_pWhat, Limited.m_Value);

	Family(Out, "quorvan_bans_active", "gauge", "Addresses in the ban list.");
	Sample(Out, "quorvan_bans_active", (uint64_t)Figures.m_BansActive);
	LoginCounter(Out, "quorvan_rcon_logins_total", "Remote console password tries, by result.", Figures.m_RconLogins, Figures.m_RconFailures);
	LoginCounter(Out, "quorvan_econ_logins_total", "External console password tries, by result.", Figures.m_EconLogins, Figures.m_EconFailures);
	Family(Out, "quorvan_account_saves_total", "counter", "Account saves, by result.");
	// m_AccountSaves has to include the failed saves: 10 saves with 2 failures give 8 successes.
	// The subtraction is unsigned, so more failures than saves would wrap to a huge number.
	Sample(Out, "quorvan_account_saves_total", "result", "success", Figures.m_AccountSaves - Figures.m_AccountSaveFailures);
	Sample(Out, "quorvan_account_saves_total", "result", "failure", Figures.m_AccountSaveFailures);
	Family(Out, "quorvan_demo_recording", "gauge", "1 while a demo is being recorded.");
	Sample(Out, "quorvan_demo_recording", Figures.m_DemoRecording ? 1 : 0);

	Family(Out, "quorvan_process_cpu_seconds_total", "counter", "User and system CPU time of the server process.");
	Out.AppendF("quorvan_process_cpu_seconds_total %.6f\n", Process.m_CpuSeconds);
	Family(Out, "quorvan_process_resident_memory_bytes", "gauge", "Resident memory of the server process.");
	Out.AppendF("quorvan_process_resident_memory_bytes %lld\n", (long long)Process.m_ResidentBytes);

	return Out.Overflow() ? -1 : Out.Length();
}

// Builds one JSON object by hand, with the same return values as MetricsWriteExposition. Names go
// through AppendJsonString, which keeps a quote in a player's name from ending the string early.
int MetricsWriteStatus(const CMetricsFigures &Figures, char *pBuf, int Size)
{
	CMetricsText Out(pBuf, Size);
	Out.Append("{\"name\":");
	Out.AppendJsonString(Figures.m_aServerName);
	Out.Append(",\"map\":");
	Out.AppendJsonString(Figures.m_aMap);
	Out.Append(",\"game_type\":");
	Out.AppendJsonString(Figures.m_aGameType);
	Out.AppendF(",\"uptime_seconds\":%.3f,\"max_clients\":%d,\"players\":[", Figures.m_UptimeSeconds, Figures.m_MaxClients);
	// m_NumPlayers must not exceed MAX_CLIENTS, the size of m_aPlayers.
	for(int i = 0; i < Figures.m_NumPlayers; i++)
	{
		const CMetricsPlayer &Player = Figures.m_aPlayers[i];
		// The comma goes before each entry except the first, as JSON allows none after the last;
		// with no players the list is simply [].
		Out.AppendF("%s{\"id\":%d,\"name\":", i ? "," : "", Player.m_ClientID);
		Out.AppendJsonString(Player.m_aName);
		Out.Append(",\"clan\":");
		Out.AppendJsonString(Player.m_aClan);
		// The team is written as stored, -1 for spectators, not shifted by one as in the
		// exposition's team index.
		Out.AppendF(",\"team\":%d,\"score\":%d,\"latency_ms\":%d}", Player.m_Team, Player.m_Score, Player.m_Latency);
	}
	Out.Append("]}\n");
	return Out.Overflow() ? -1 : Out.Length();
}

// Load generator: N bots join a server, then run, jump, hook, swing the
// hammer and chat at a set rate while acknowledging and CRC-checking every
// snapshot; one progress line per second and a summary at the end.
//
//   bot_client [options] <address:port>
//
// It sends to the given address only. With churn (-r) the bots leave and
// join again all the time, for soak runs. Exit status: 0 when every bot got
// into the game (and, without churn, is still in it) and no snapshot failed
// its CRC, 1 otherwise, 2 for bad usage.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <base/net.h>
#include <base/system.h>
#include <netclient/load_client.h>
#include <game/protocol.h>

namespace {

enum
{
	MAX_BOTS = 64, // the server's slot count
	MAX_SECONDS = 24 * 3600, // a run always ends by itself
};

struct COptions
{
	int m_NumBots = 8;
	int m_Seconds = 30;
	double m_ActionsPerSecond = 4.0; // how often a bot changes what it does
	double m_ChatPerMinute = 2.0; // per bot; the server's spam protection allows little
	int m_InputsPerSecond = 25; // one per snapshot of a normal server
	int m_JoinTimeoutSeconds = 15;
	int m_JoinStaggerMs = 20;
	int m_ChurnSeconds = 0; // a bot in game leaves and comes back after about this long; 0 = stays
	const char *m_pPassword = "";
	const char *m_pNamePrefix = "bot";
	const char *m_pAddress = nullptr;
	bool m_Quiet = false;
};

volatile sig_atomic_t s_Stop = 0;
void OnSignal(int) { s_Stop = 1; }

void Usage(const char *pProgram)
{
	fprintf(stderr,
		"usage: %s [options] <address:port>\n"
		"  -n N        bots, 1 to %d (default 8)\n"
		"  -t SECONDS  run time after the start, 1 to %d (default 30)\n"
		"  -a RATE     actions per second per bot: move, jump, hook, hammer (default 4)\n"
		"  -c RATE     chat lines per minute per bot, 0 for none (default 2)\n"
		"  -i RATE     inputs per second per bot, 1 to 50 (default 25)\n"
		"  -j SECONDS  time allowed for joining (default 15)\n"
		"  -r SECONDS  churn: each bot leaves and rejoins after about this long in game (default 0: stays)\n"
		"  -p PASS     server password\n"
		"  -N PREFIX   name prefix (default bot)\n"
		"  -q          no progress lines, only the summary\n",
		pProgram, MAX_BOTS, MAX_SECONDS);
}

bool ParseInt(const char *pText, int Min, int Max, int *pOut)
{
	char *pEnd = nullptr;
	const long Value = strtol(pText, &pEnd, 10);
	if(!pText[0] || *pEnd || Value < Min || Value > Max)
		return false;
	*pOut = (int)Value;
	return true;
}

bool ParseRate(const char *pText, double Max, double *pOut)
{
	char *pEnd = nullptr;
	const double Value = strtod(pText, &pEnd);
	if(!pText[0] || *pEnd || !(Value >= 0.0) || Value > Max)
		return false;
	*pOut = Value;
	return true;
}

bool ParseOptions(int argc, char **argv, COptions *pOpt)
{
	for(int i = 1; i < argc; i++)
	{
		const char *pArg = argv[i];
		const bool HasValue = i + 1 < argc;
		bool Ok = true;
		if(!strcmp(pArg, "-q"))
			pOpt->m_Quiet = true;
		else if(pArg[0] == '-' && pArg[1] && !pArg[2] && HasValue)
		{
			const char *pValue = argv[++i];
			switch(pArg[1])
			{
			case 'n': Ok = ParseInt(pValue, 1, MAX_BOTS, &pOpt->m_NumBots); break;
			case 't': Ok = ParseInt(pValue, 1, MAX_SECONDS, &pOpt->m_Seconds); break;
			case 'a': Ok = ParseRate(pValue, 50.0, &pOpt->m_ActionsPerSecond); break;
			case 'c': Ok = ParseRate(pValue, 600.0, &pOpt->m_ChatPerMinute); break;
			case 'i': Ok = ParseInt(pValue, 1, 50, &pOpt->m_InputsPerSecond); break;
			case 'j': Ok = ParseInt(pValue, 1, 600, &pOpt->m_JoinTimeoutSeconds); break;
			case 'r': Ok = ParseInt(pValue, 0, MAX_SECONDS, &pOpt->m_ChurnSeconds); break;
			case 'p': pOpt->m_pPassword = pValue; break;
			case 'N': pOpt->m_pNamePrefix = pValue; break;
			default: Ok = false; break;
			}
			if(!Ok)
				fprintf(stderr, "bad value for %s: '%s'\n", pArg, pValue);
		}
		else if(pArg[0] != '-' && !pOpt->m_pAddress)
			pOpt->m_pAddress = pArg;
		else
		{
			fprintf(stderr, "unknown argument '%s'\n", pArg);
			Ok = false;
		}
		if(!Ok)
			return false;
	}
	return pOpt->m_pAddress != nullptr;
}

// What one bot does: a small state machine over the input record, stepped
// at the action rate, from a per-bot random sequence.
class CBotBehaviour
{
public:
	explicit CBotBehaviour(unsigned Seed) :
		m_Random(Seed * 2654435761u + 1)
	{
		mem_zero(&m_Input, sizeof(m_Input));
		m_Input.m_WantedWeapon = 1; // the hammer (weapon 0, sent as weapon + 1)
	}

	void Step()
	{
		const unsigned R = Next();
		m_Input.m_Direction = (int)(R % 3) - 1;
		m_Input.m_Jump = (R >> 4) % 4 == 0; // a press now and then
		m_Input.m_Hook = (R >> 8) % 3 == 0; // hold the hook a while
		// fire: a press and, at the next step, its release
		if(m_Input.m_Fire & 1)
			m_Input.m_Fire++;
		else if((R >> 12) % 2 == 0)
			m_Input.m_Fire++;
		m_Angle += 0.7f + (float)((R >> 16) % 100) / 100.0f;
		m_Input.m_TargetX = (int)(std::cos(m_Angle) * 100.0f);
		m_Input.m_TargetY = (int)(std::sin(m_Angle) * 100.0f);
	}
	const CNetObj_PlayerInput &Input() const { return m_Input; }
	unsigned Random() { return Next(); }

private:
	unsigned Next()
	{
		m_Random ^= m_Random << 13;
		m_Random ^= m_Random >> 17;
		m_Random ^= m_Random << 5;
		return m_Random;
	}
	unsigned m_Random;
	float m_Angle = 0.0f;
	CNetObj_PlayerInput m_Input;
};

struct CBot
{
	std::unique_ptr<CLoadClient> m_pClient;
	CBotBehaviour m_Behaviour;
	int64_t m_NextAction = 0;
	int64_t m_NextInput = 0;
	int64_t m_NextChat = 0;
	int64_t m_LeaveAt = 0; // churn: when to leave, 0 = not yet planned
	int m_NumChats = 0;
	int m_NumRejoins = 0;
	bool m_Started = false;
	bool m_EverInGame = false;
	bool m_ReportedClose = false;
	CLoadClient::CStats m_Past; // what the bot's earlier connections counted
	CSnapshotRebuilder *m_pRebuilder; // shared by all bots: they run on one thread

	CBot(unsigned Seed, CSnapshotRebuilder *pRebuilder) :
		m_pClient(new CLoadClient(pRebuilder)), m_Behaviour(Seed), m_pRebuilder(pRebuilder) {}

	// Leaves with a reason the server logs, and starts over on a new port.
	void Rejoin(const NetAddr &Server, const char *pName, const char *pPassword)
	{
		m_pClient->Disconnect("rejoining");
		const CLoadClient::CStats &S = m_pClient->Stats();
		m_Past.m_BytesIn += S.m_BytesIn;
		m_Past.m_BytesOut += S.m_BytesOut;
		m_Past.m_PacketsIn += S.m_PacketsIn;
		m_Past.m_PacketsOut += S.m_PacketsOut;
		m_Past.m_Snapshots += S.m_Snapshots;
		m_Past.m_CrcFailures += S.m_CrcFailures;
		m_Past.m_DeltaErrors += S.m_DeltaErrors;
		m_Past.m_ChatLines += S.m_ChatLines;
		m_Past.m_Resends += S.m_Resends;
		m_pClient.reset(new CLoadClient(m_pRebuilder));
		m_pClient->Start(Server, pName, pPassword);
		m_LeaveAt = 0;
		m_NumRejoins++;
	}
};

struct CName
{
	char m_aText[16];
};

CName BotName(const COptions &Opt, int Index)
{
	CName Name;
	string_format(Name.m_aText, sizeof(Name.m_aText), "%s%d", Opt.m_pNamePrefix, Index + 1);
	return Name;
}

struct CTotals
{
	int m_InGame = 0;
	int m_Closed = 0;
	int64_t m_Snapshots = 0, m_CrcFailures = 0, m_DeltaErrors = 0;
	int64_t m_BytesIn = 0, m_BytesOut = 0;
	int m_Rejoins = 0;
	int m_LatencySum = 0, m_LatencyCount = 0, m_LatencyMax = 0;
};

CTotals Sum(const std::vector<CBot> &vBots)
{
	CTotals T;
	for(const CBot &Bot : vBots)
	{
		const CLoadClient &C = *Bot.m_pClient;
		const CLoadClient::CStats &S = C.Stats();
		T.m_InGame += C.State() == CLoadClient::STATE_INGAME;
		T.m_Closed += C.State() == CLoadClient::STATE_CLOSED;
		T.m_Snapshots += S.m_Snapshots + Bot.m_Past.m_Snapshots;
		T.m_CrcFailures += S.m_CrcFailures + Bot.m_Past.m_CrcFailures;
		T.m_DeltaErrors += S.m_DeltaErrors + Bot.m_Past.m_DeltaErrors;
		T.m_BytesIn += S.m_BytesIn + Bot.m_Past.m_BytesIn;
		T.m_BytesOut += S.m_BytesOut + Bot.m_Past.m_BytesOut;
		T.m_Rejoins += Bot.m_NumRejoins;
		if(C.State() == CLoadClient::STATE_INGAME && C.Latency() >= 0)
		{
			T.m_LatencySum += C.Latency();
			T.m_LatencyCount++;
			if(C.Latency() > T.m_LatencyMax)
				T.m_LatencyMax = C.Latency();
		}
	}
	return T;
}

// A numeric address with its port, or a host name with one: the name is
// resolved once, and only that address is ever sent to.
bool ParseTarget(const char *pText, NetAddr *pAddr)
{
	if(net_addr_parse(pAddr, pText) == 0)
		return pAddr->port != 0;
	const char *pColon = strrchr(pText, ':');
	if(!pColon || pColon == pText || pColon - pText >= 256)
		return false;
	int Port;
	if(!ParseInt(pColon + 1, 1, 65535, &Port))
		return false;
	char aHost[256];
	string_copy(aHost, pText, (int)(pColon - pText) + 1);
	if(net_resolve_host(aHost, pAddr, NET_TYPE_IPV4 | NET_TYPE_IPV6) != 0)
		return false;
	pAddr->port = (unsigned short)Port;
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	COptions Opt;
	if(!ParseOptions(argc, argv, &Opt))
	{
		Usage(argv[0]);
		return 2;
	}
	net_startup();
	NetAddr Server;
	if(!ParseTarget(Opt.m_pAddress, &Server))
	{
		fprintf(stderr, "'%s' is no address with a port (like 127.0.0.1:8303, [::1]:8303 or localhost:8303)\n", Opt.m_pAddress);
		return 2;
	}
	char aTarget[128];
	net_addr_to_string(&Server, aTarget, sizeof(aTarget));
	if(!Opt.m_Quiet)
		printf("%d bots to %s\n", Opt.m_NumBots, aTarget);
	signal(SIGINT, OnSignal);
	signal(SIGTERM, OnSignal);

	const int64_t Freq = time_ticks_per_second();
	CSnapshotRebuilder Rebuilder;
	std::vector<CBot> vBots;
	vBots.reserve(Opt.m_NumBots);
	for(int i = 0; i < Opt.m_NumBots; i++)
		vBots.emplace_back((unsigned)i + 1, &Rebuilder);

	const int64_t Start = time_ticks();
	const int64_t End = Start + Opt.m_Seconds * Freq;
	const int64_t JoinDeadline = Start + Opt.m_JoinTimeoutSeconds * Freq;
	const int64_t ActionPeriod = Opt.m_ActionsPerSecond > 0 ? (int64_t)(Freq / Opt.m_ActionsPerSecond) : 0;
	const int64_t ChatPeriod = Opt.m_ChatPerMinute > 0 ? (int64_t)(Freq * 60 / Opt.m_ChatPerMinute) : 0;
	const int64_t InputPeriod = Freq / Opt.m_InputsPerSecond;

	// Rates in the summary cover the time from when every bot was in (or
	// the join time ran out) to the end: the steady state.
	int64_t SteadyStart = 0;
	CTotals SteadyBase;
	CTotals Last;
	int64_t NextReport = Start + Freq;
	int Second = 0;
	bool StartFailed = false;

	while(!s_Stop)
	{
		const int64_t Now = time_ticks();
		if(Now >= End)
			break;
		for(int i = 0; i < Opt.m_NumBots; i++)
		{
			CBot &Bot = vBots[i];
			CLoadClient &Client = *Bot.m_pClient;
			if(!Bot.m_Started)
			{
				if(Now < Start + (int64_t)i * Opt.m_JoinStaggerMs * Freq / 1000)
					continue;
				if(!Client.Start(Server, BotName(Opt, i).m_aText, Opt.m_pPassword))
				{
					fprintf(stderr, "bot %d: no socket could be opened\n", i + 1);
					StartFailed = true;
				}
				Bot.m_Started = true;
				Bot.m_NextAction = Now;
				Bot.m_NextInput = Now;
				Bot.m_NextChat = Now + ChatPeriod / 2 + (ChatPeriod / 2) * i / Opt.m_NumBots;
			}
			Client.Update(Now);
			if(Client.State() == CLoadClient::STATE_CLOSED)
			{
				if(!Bot.m_ReportedClose)
					fprintf(stderr, "bot %d: closed: %s\n", i + 1, Client.CloseReason());
				Bot.m_ReportedClose = true;
				continue;
			}
			if(Client.State() != CLoadClient::STATE_INGAME)
				continue;
			Bot.m_EverInGame = true;
			if(Opt.m_ChurnSeconds)
			{
				// between half and one and a half times the churn time, so
				// the bots do not all leave together
				if(!Bot.m_LeaveAt)
					Bot.m_LeaveAt = Now + (int64_t)Opt.m_ChurnSeconds * Freq / 2 + (int64_t)(Bot.m_Behaviour.Random() % 1000) * Opt.m_ChurnSeconds * Freq / 1000;
				else if(Now >= Bot.m_LeaveAt)
				{
					Bot.Rejoin(Server, BotName(Opt, i).m_aText, Opt.m_pPassword);
					continue;
				}
			}
			if(ActionPeriod && Now >= Bot.m_NextAction)
			{
				Bot.m_Behaviour.Step();
				Bot.m_NextAction += ActionPeriod;
				if(Bot.m_NextAction < Now)
					Bot.m_NextAction = Now + ActionPeriod;
			}
			if(Now >= Bot.m_NextInput)
			{
				Client.SendInput(Bot.m_Behaviour.Input(), Now);
				Bot.m_NextInput += InputPeriod;
				if(Bot.m_NextInput < Now)
					Bot.m_NextInput = Now + InputPeriod;
			}
			if(ChatPeriod && Now >= Bot.m_NextChat)
			{
				char aLine[64];
				string_format(aLine, sizeof(aLine), "hello from %s%d, line %d", Opt.m_pNamePrefix, i + 1, ++Bot.m_NumChats);
				Client.SendChat(aLine, Now);
				Bot.m_NextChat += ChatPeriod;
			}
		}

		if(!SteadyStart)
		{
			const CTotals T = Sum(vBots);
			if(T.m_InGame == Opt.m_NumBots || Now >= JoinDeadline)
			{
				SteadyStart = Now;
				SteadyBase = T;
			}
		}
		if(Now >= NextReport)
		{
			Second++;
			const CTotals T = Sum(vBots);
			if(!Opt.m_Quiet)
			{
				const int Bots = Opt.m_NumBots;
				printf("[%4ds] in game %d/%d, snapshots %lld (+%lld/s), crc failures %lld, delta errors %lld, "
				       "per client in %lld B/s out %lld B/s, latency avg %d ms max %d ms",
					Second, T.m_InGame, Bots, (long long)T.m_Snapshots, (long long)(T.m_Snapshots - Last.m_Snapshots),
					(long long)T.m_CrcFailures, (long long)T.m_DeltaErrors,
					(long long)((T.m_BytesIn - Last.m_BytesIn) / Bots), (long long)((T.m_BytesOut - Last.m_BytesOut) / Bots),
					T.m_LatencyCount ? T.m_LatencySum / T.m_LatencyCount : -1, T.m_LatencyMax);
				if(Opt.m_ChurnSeconds)
					printf(", rejoins %d", T.m_Rejoins);
				printf("\n");
				fflush(stdout);
			}
			Last = T;
			NextReport += Freq;
		}
		thread_sleep(1);
	}

	const int64_t Stop = time_ticks();
	const CTotals T = Sum(vBots);
	for(CBot &Bot : vBots)
		Bot.m_pClient->Disconnect("load test over");

	if(!SteadyStart)
	{
		SteadyStart = Stop;
		SteadyBase = T;
	}
	const double Seconds = (double)(Stop - SteadyStart) / (double)Freq;
	const double PerClient = Seconds > 0 ? 1.0 / (Seconds * Opt.m_NumBots) : 0.0;
	int Joined = 0;
	for(const CBot &Bot : vBots)
		Joined += Bot.m_EverInGame;
	printf("summary bots=%d ingame=%d joined=%d closed=%d rejoins=%d seconds=%.1f snapshots=%lld snapshots_per_client_s=%.1f "
	       "crc_failures=%lld delta_errors=%lld in_bytes_per_client_s=%.0f out_bytes_per_client_s=%.0f latency_avg_ms=%d latency_max_ms=%d\n",
		Opt.m_NumBots, T.m_InGame, Joined, T.m_Closed, T.m_Rejoins, Seconds, (long long)T.m_Snapshots,
		(double)(T.m_Snapshots - SteadyBase.m_Snapshots) * PerClient,
		(long long)T.m_CrcFailures, (long long)T.m_DeltaErrors,
		(double)(T.m_BytesIn - SteadyBase.m_BytesIn) * PerClient, (double)(T.m_BytesOut - SteadyBase.m_BytesOut) * PerClient,
		T.m_LatencyCount ? T.m_LatencySum / T.m_LatencyCount : -1, T.m_LatencyMax);
	fflush(stdout);
	// with churn some bots are on their way back in at the end
	const bool AllIn = Opt.m_ChurnSeconds ? Joined == Opt.m_NumBots && T.m_Closed == 0 : T.m_InGame == Opt.m_NumBots;
	const bool Ok = !StartFailed && AllIn && T.m_CrcFailures == 0;
	return Ok ? 0 : 1;
}

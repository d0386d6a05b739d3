// Console commands for kicking, banning, listing, recording and stopping, plus hooks that run when
// certain settings change. Each handler is a static function that gets the server back through its
// user pointer, checks its arguments and then calls a server method, sets a flag, or prints the
// answer to the console. RegisterCommands ties the handlers to their names and must have run
// before any of them can be called. The ban commands share BanAdd and BanRemove, and read
// m_RconClientID and m_RconAuthLevel to learn who is asking.
#define QV_ASSERT_FILE "src/engine/server/server_commands"
#include "server.h"

#include <climits>

#include <engine/gameserver.h>
#include <engine/shared/config.h>

// Administration commands and the configuration chains. A client's
// remote-console command runs with m_RconClientID and m_RconAuthLevel set:
// nobody can kick or ban himself or a client of a higher level that way.

static bool StrAllDigits(const char *pStr)
{
	// An empty string counts as no number, so the callers never convert one to id 0 or position 0.
	if(!*pStr)
		return false;
	for(; *pStr; pStr++)
	{
		if(*pStr < '0' || *pStr > '9')
			return false;
	}
	return true;
}

// Bans an address for a number of seconds, where 0 means for life, and reports the outcome on the
// console. Returns 0 when the net server took the ban and -1 when it refused. Automatic is passed
// on unchanged; the failed-login path sets it.
int CServer::BanAdd(NetAddr Addr, int Seconds, const char *pReason, bool Automatic)
{
	// The ban is meant for the whole address, so the port is cleared here for callers that pass a
	// client's address as it is.
	Addr.port = 0;
	// the ban list stores the expiry as Unix seconds in an int
	const int MaxSeconds = INT_MAX - (int)m_pClock->UnixNow();
	// With a clock of 1700000000, MaxSeconds is 2147483647 - 1700000000 = 447483647, and a longer
	// ban is cut to that. A 0 is below the limit and stays a ban for life.
	if(Seconds > MaxSeconds)
		Seconds = MaxSeconds;

	char aAddrStr[NET_ADDR_STRING_SIZE];
	net_addr_to_string(&Addr, aAddrStr, sizeof(aAddrStr));
	char aBuf[256];
	if(Seconds)
		string_format(aBuf, sizeof(aBuf), "banned %s for %d minutes", aAddrStr, Seconds / 60);
	else
		string_format(aBuf, sizeof(aBuf), "banned %s for life", aAddrStr);

	// A full list refuses a new address (an address already in it only gets
	// its new expiry); such a ban must not be reported as done. With room
	// left the line comes first, before the drops the ban causes.
	if(m_NetServer.BanCount() >= CNetworkServer::MAX_BANS)
	{
		// Here the result has to be known before the success text in aBuf may be printed; on
		// refusal that text is overwritten.
		if(m_NetServer.BanAdd(Addr, Seconds, pReason, Automatic) != 0)
		{
			string_format(aBuf, sizeof(aBuf), "couldn't ban %s: the ban list is full", aAddrStr);
			m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
			return -1;
		}
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
		return 0;
	}
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
	return m_NetServer.BanAdd(Addr, Seconds, pReason, Automatic) == 0 ? 0 : -1;
}

int CServer::BanRemove(NetAddr Addr)
{
	return m_NetServer.BanRemove(Addr);
}

// Argument 0 is the client id, the optional argument 1 the reason. The number of arguments is
// tested first, so the reason is read only when it was given.
void CServer::ConKick(IConsole::IResult *pResult, void *pUser)
{
	CServer *pThis = (CServer *)pUser;
	if(pResult->NumArguments() > 1)
	{
		char aBuf[128];
		string_format(aBuf, sizeof(aBuf), "Kicked (%s)", pResult->GetString(1));
		pThis->Kick(pResult->GetInteger(0), aBuf);
	}
	else
		pThis->Kick(pResult->GetInteger(0), "Kicked by console");
}

// The target is either a network address or a client id. Both ways apply the same two refusals,
// banning oneself and banning a client of a higher level, before they reach BanAdd. The length is
// in minutes, 30 when left out.
void CServer::ConBan(IConsole::IResult *pResult, void *pUser)
{
	CServer *pThis = (CServer *)pUser;
	IConsole *pConsole = pThis->m_pConsole;
	const char *pTarget = pResult->GetString(0);
	int Minutes = 30;
	const char *pReason = "No reason given";
	// A negative length becomes 0, which BanAdd takes as a ban for life.
	if(pResult->NumArguments() > 1)
		Minutes = pResult->GetInteger(1) < 0 ? 0 : pResult->GetInteger(1);
	if(pResult->NumArguments() > 2)
		pReason = pResult->GetString(2);
	// minutes beyond what fits in seconds are a permanent ban in all but name
	const int Seconds = Minutes > INT_MAX / 60 ? INT_MAX : Minutes * 60;

	// This is -1 when no remote client is running the command, as HandleRconCommand resets it
	// after each line.
	const int Caller = pThis->m_RconClientID;
	NetAddr Addr;
	// The address form is tried first; the target is read as a client id only if it does not parse
	// as an address.
	if(net_addr_parse(&Addr, pTarget) == 0)
	{
		Addr.port = 0;
		// The two refusals need a remote caller to compare with. Without one the address goes
		// straight to BanAdd.
		if(IsValidID(Caller) && pThis->m_aClients[Caller].m_State != CClient::STATE_EMPTY)
		{
			// A copy is taken because the port is cleared for the comparison; the address kept for
			// the connection must keep its port.
			NetAddr CallerAddr = *pThis->m_NetServer.ClientAddr(Caller);
			CallerAddr.port = 0;
			if(net_addr_equal(&Addr, &CallerAddr))
			{
				pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "you can't ban yourself");
				return;
			}
			for(int i = 0; i < MAX_CLIENTS; i++)
			{
				if(pThis->m_aClients[i].m_State == CClient::STATE_EMPTY)
					continue;
				NetAddr ClientAddr = *pThis->m_NetServer.ClientAddr(i);
				ClientAddr.port = 0;
				// Several clients can share one address and the ban would hit them all, so a
				// single one with a higher level is enough to refuse it.
				if(net_addr_equal(&Addr, &ClientAddr) && pThis->m_aClients[i].m_Authed > pThis->m_RconAuthLevel)
				{
					pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "ban command denied");
					return;
				}
			}
		}
		pThis->BanAdd(Addr, Seconds, pReason);
	}
	else if(StrAllDigits(pTarget))
	{
		// Nine digits reach 999999999 at most, which fits an int; anything longer becomes -1 and
		// fails the id test below.
		const int ClientID = string_length(pTarget) > 9 ? -1 : string_to_int(pTarget);
		// The range test must come before the array access, and an empty slot has no client whose
		// address could be banned.
		if(!IsValidID(ClientID) || pThis->m_aClients[ClientID].m_State == CClient::STATE_EMPTY)
			pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "invalid client id");
		else if(ClientID == Caller)
			pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "you can't ban yourself");
		else if(pThis->m_aClients[ClientID].m_Authed > pThis->m_RconAuthLevel)
			pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "ban command denied");
		else
			pThis->BanAdd(*pThis->m_NetServer.ClientAddr(ClientID), Seconds, pReason);
	}
	else
		pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "invalid network address to ban");
}

// Accepts an address or a position in the ban list, the number that the bans command prints after
// the '#'.
void CServer::ConUnban(IConsole::IResult *pResult, void *pUser)
{
	CServer *pThis = (CServer *)pUser;
	IConsole *pConsole = pThis->m_pConsole;
	const char *pTarget = pResult->GetString(0);
	char aAddrStr[NET_ADDR_STRING_SIZE];
	char aBuf[256];

	NetAddr Addr;
	if(net_addr_parse(&Addr, pTarget) == 0)
	{
		Addr.port = 0;
		// When the address is not in the list, control falls through, so a target that consists of
		// digits is still tried as a position.
		if(pThis->BanRemove(Addr) == 0)
		{
			net_addr_to_string(&Addr, aAddrStr, sizeof(aAddrStr));
			string_format(aBuf, sizeof(aBuf), "unbanned %s", aAddrStr);
			pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
			return;
		}
	}

	if(StrAllDigits(pTarget))
	{
		// a position too long for an int is past the end of any ban list
		const int Index = string_length(pTarget) > 9 ? INT_MAX : string_to_int(pTarget);
		CNetBanInfo Info;
		// BanGet fills Info with the entry at that position; the removal below then works by the
		// entry's address, as in the first case.
		if(Index < 0 || !pThis->m_NetServer.BanGet(Index, &Info))
		{
			pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "invalid ban index");
			return;
		}
		if(pThis->BanRemove(Info.m_Addr) == 0)
		{
			net_addr_to_string(&Info.m_Addr, aAddrStr, sizeof(aAddrStr));
			string_format(aBuf, sizeof(aBuf), "unbanned %s", aAddrStr);
			pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
		}
		return;
	}

	pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "invalid network address");
}

// Prints one line for each ban and then the total. The positions are those that unban accepts.
void CServer::ConBans(IConsole::IResult *pResult, void *pUser)
{
	(void)pResult;
	CServer *pThis = (CServer *)pUser;
	// Taken once before the loop, so all the remaining times refer to the same moment.
	const int Now = (int)pThis->m_pClock->UnixNow();
	const int Count = pThis->m_NetServer.BanCount();
	char aAddrStr[NET_ADDR_STRING_SIZE];
	char aBuf[256];
	for(int i = 0; i < Count; i++)
	{
		CNetBanInfo Info;
		if(!pThis->m_NetServer.BanGet(i, &Info))
			break;
		net_addr_to_string(&Info.m_Addr, aAddrStr, sizeof(aAddrStr));
		// An expiry of -1 marks a ban for life and must not enter the subtraction below.
		if(Info.m_Expires == -1)
			string_format(aBuf, sizeof(aBuf), "#%i %s for life", i, aAddrStr);
		else
		{
			// With an expiry of 1000 and a clock at 875, Left is 125 and the line reads 2 minutes
			// and 5 seconds.
			const int Left = Info.m_Expires - Now;
			string_format(aBuf, sizeof(aBuf), "#%i %s for %d minutes and %d seconds", i, aAddrStr, Left / 60, Left % 60);
		}
		pThis->m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "Server", aBuf);
	}
	string_format(aBuf, sizeof(aBuf), "%d ban(s)", Count);
	pThis->m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "Server", aBuf);
}

void CServer::ConStatus(IConsole::IResult *pResult, void *pUser)
{
	(void)pResult;
	CServer *pThis = (CServer *)pUser;
	char aAddrStr[NET_ADDR_STRING_SIZE];
	char aBuf[256];
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CClient &Client = pThis->m_aClients[i];
		if(Client.m_State == CClient::STATE_EMPTY)
			continue;
		net_addr_to_string(pThis->m_NetServer.ClientAddr(i), aAddrStr, sizeof(aAddrStr));
		// Name and score are shown once the client is in the game; a client in any earlier state
		// is listed as connecting, with its address.
		if(Client.m_State == CClient::STATE_INGAME)
			string_format(aBuf, sizeof(aBuf), "id=%d addr=%s name='%s' score=%d", i, aAddrStr, Client.m_aName, Client.m_Score);
		else
			string_format(aBuf, sizeof(aBuf), "id=%d addr=%s connecting", i, aAddrStr);
		pThis->m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "Server", aBuf);
	}
}

// Just clears the run flag and returns; nothing is closed or freed inside the command.
void CServer::ConShutdown(IConsole::IResult *pResult, void *pUser)
{
	(void)pResult;
	((CServer *)pUser)->m_RunServer = 0;
}

// A demo name from a console (remote ones included) stays a plain file
// name inside demos/: no directories, no way up.
static bool IsPlainDemoName(const char *pName)
{
	for(const char *p = pName; *p; p++)
	{
		if(*p == '/' || *p == '\\')
			return false;
	}
	// Two dots are refused anywhere in the name, so 'a..b' fails as well as '..'.
	return !string_find(pName, "..");
}

// Records to the given name, or to one made from the current time. The name is checked before it
// goes into a path, and a running recording is left untouched.
void CServer::ConRecord(IConsole::IResult *pResult, void *pUser)
{
	CServer *pThis = (CServer *)pUser;
	char aFilename[256];
	if(pResult->NumArguments())
	{
		const char *pName = pResult->GetString(0);
		if(!IsPlainDemoName(pName))
		{
			char aBuf[256];
			string_format(aBuf, sizeof(aBuf), "invalid demo name '%s': no path separators or '..'", pName);
			pThis->m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
			return;
		}
		string_format(aFilename, sizeof(aFilename), "demos/%s.demo", pName);
	}
	else
	{
		char aStamp[32];
		time_stamp_text(aStamp, sizeof(aStamp));
		string_format(aFilename, sizeof(aFilename), "demos/demo_%s.demo", aStamp);
	}
	// the recorder keeps one file; a second start would fail without a word
	if(pThis->m_DemoRecorder.IsRecording())
	{
		pThis->m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "a demo is already being recorded; stoprecord ends it");
		return;
	}
	pThis->StartRecording(aFilename);
}

void CServer::ConStopRecord(IConsole::IResult *pResult, void *pUser)
{
	(void)pResult;
	((CServer *)pUser)->m_DemoRecorder.Stop();
}

// Sets a request flag only. The map is not replaced while the console is still executing the line.
void CServer::ConMapReload(IConsole::IResult *pResult, void *pUser)
{
	(void)pResult;
	((CServer *)pUser)->m_MapReload = 1;
}

// The chained handler runs first, so that the info sent afterwards is built from the new setting.
// Without an argument there is no new value and nothing is sent.
void CServer::ConchainSpecialInfoupdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	if(pResult->NumArguments())
		((CServer *)pUserData)->UpdateServerInfo();
}

void CServer::ConchainMaxclientsperipUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	if(pResult->NumArguments())
		((CServer *)pUserData)->m_NetServer.SetMaxClientsPerIP(pResult->GetInteger(0));
}

// Passes a changed output level on to the registered print callback.
void CServer::ConchainConsoleOutputLevelUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	CServer *pThis = (CServer *)pUserData;
	// A negative index means that no print callback is registered, so there is no level to set.
	if(pResult->NumArguments() == 1 && pThis->m_PrintCBIndex >= 0)
		pThis->m_pConsole->SetPrintOutputLevel(pThis->m_PrintCBIndex, pResult->GetInteger(0));
}

// Keeps the command lists of logged-in moderators in step when a command's access level changes.
// The level is read before and after the chained handler, and only a real change is sent out.
void CServer::ConchainModCommandUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	CServer *pThis = (CServer *)pUserData;
	// Without both a command name and a level nothing can change, so the handler runs alone.
	if(pResult->NumArguments() != 2)
	{
		pfnCallback(pResult, pCallbackUserData);
		return;
	}

	// The lookup has to come before the handler runs, or the old level would be lost. An unknown
	// command leaves pInfo null, and the function ends after the handler.
	const IConsole::CCommandInfo *pInfo = pThis->m_pConsole->GetCommandInfo(pResult->GetString(0), CFGFLAG_SERVER, false);
	const int OldAccessLevel = pInfo ? pInfo->GetAccessLevel() : IConsole::ACCESS_LEVEL_ADMIN;
	pfnCallback(pResult, pCallbackUserData);
	if(!pInfo || pInfo->GetAccessLevel() == OldAccessLevel)
		return;

	// Moderators that are still being sent their list get this command with
	// it when it sorts at or after their next one; the rest are told now.
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CClient &Client = pThis->m_aClients[i];
		if(Client.m_State == CClient::STATE_EMPTY || Client.m_Authed != AUTHED_MOD)
			continue;
		// If the next command to send is 'kick', a newly allowed 'status' still lies ahead and
		// comes with the list, while 'ban' has been passed and must be sent here.
		if(Client.m_pRconCmdToSend && string_compare(pInfo->m_pName, Client.m_pRconCmdToSend->m_pName) >= 0)
			continue;
		// The level is known to have changed, so a command that was for admins is now open to
		// moderators and is added; otherwise it is taken away.
		if(OldAccessLevel == IConsole::ACCESS_LEVEL_ADMIN)
			pThis->SendRconCmdAdd(pInfo, i);
		else
			pThis->SendRconCmdRem(pInfo, i);
	}
}

// Must run before the console executes any of these commands. In the parameter formats i is an
// integer, s a string, r the rest of the line, and what follows the ? may be left out; the
// handlers rely on this order.
void CServer::RegisterCommands()
{
	m_pConsole = Kernel()->RequestInterface<IConsole>();
	if(!m_pConsole)
		return;

	m_pConsole->Register("kick", "i?r", CFGFLAG_SERVER, ConKick, this, "Kick player with specified id for any reason");
	m_pConsole->Register("ban", "s?ir", CFGFLAG_SERVER | CFGFLAG_STORE, ConBan, this, "Ban player with ip/id for x minutes for any reason");
	m_pConsole->Register("unban", "s", CFGFLAG_SERVER | CFGFLAG_STORE, ConUnban, this, "Unban ip");
	m_pConsole->Register("bans", "", CFGFLAG_SERVER | CFGFLAG_STORE, ConBans, this, "Show banlist");
	m_pConsole->Register("status", "", CFGFLAG_SERVER, ConStatus, this, "List players");
	m_pConsole->Register("shutdown", "", CFGFLAG_SERVER, ConShutdown, this, "Shut down");
	m_pConsole->Register("record", "?s", CFGFLAG_SERVER | CFGFLAG_STORE, ConRecord, this, "Record to a file");
	m_pConsole->Register("stoprecord", "", CFGFLAG_SERVER, ConStopRecord, this, "Stop recording");
	m_pConsole->Register("reload", "", CFGFLAG_SERVER, ConMapReload, this, "Reload the map");
	m_pConsole->Register("dbg_stall_loop", "i", CFGFLAG_SERVER, ConStallLoop, this, "Stop the game loop for this many milliseconds (at most 10000); for testing health checks");

	// Chaining puts a hook around a command that already exists under that name; the hook decides
	// when the earlier handler runs.
	m_pConsole->Chain("sv_name", ConchainSpecialInfoupdate, this);
	m_pConsole->Chain("password", ConchainSpecialInfoupdate, this);
	m_pConsole->Chain("sv_max_clients_per_ip", ConchainMaxclientsperipUpdate, this);
	m_pConsole->Chain("mod_command", ConchainModCommandUpdate, this);
	m_pConsole->Chain("console_output_level", ConchainConsoleOutputLevelUpdate, this);
}

// Serves a remote text console: clients connect over the network, give a password, and then have
// their lines executed by the server's console. Update drives it all: it runs the network, hands
// each received line to HandleLine and drops clients that take too long to log in. A slot goes
// from empty to connected to authed, and returns to empty when its client is dropped. Output comes
// back by another path: the server's console calls SendLineCallback for its printed lines, and
// Send passes them to authed clients only.
#define QV_ASSERT_FILE "src/engine/shared/econ"
#include "econ.h"

#include "console_redact.h"

#include <base/system.h>

#include "config.h"

// The console cannot drop a print callback or a chain, and it outlives the
// server in the shutdown order; the callbacks therefore only reach consoles
// that still exist.
enum
{
	MAX_LIVE_CONSOLES = 8, // one per server; tests make a few in a row
};
// A null entry is free. The constructor takes the first free entry and the destructor clears it,
// so the limit is on consoles alive at the same time.
static CExternalConsole *s_apLiveConsoles[MAX_LIVE_CONSOLES];

// Compares addresses only and never follows the pointer, so it can be asked about a console that
// has been destroyed.
bool CExternalConsole::IsLive(const CExternalConsole *pConsole)
{
	for(const CExternalConsole *pLive : s_apLiveConsoles)
	{
		if(pLive && pLive == pConsole)
			return true;
	}
	return false;
}

// Nothing is opened here; until Init succeeds, m_Ready keeps Update, Send and Shutdown without
// effect.
CExternalConsole::CExternalConsole()
{
	for(CClient &Client : m_aClients)
	{
		Client.m_State = CLIENT_EMPTY;
		Client.m_TimeConnected = 0;
		Client.m_AuthTries = 0;
	}
	m_pConsole = nullptr;
	m_pCallbackConsole = nullptr;
	m_Ready = false;
	m_PrintCBIndex = -1;

	bool Listed = false;
	for(CExternalConsole *&pLive : s_apLiveConsoles)
	{
		if(!pLive)
		{
			pLive = this;
			Listed = true;
			break;
		}
	}
	sys_assert(Listed, "too many external consoles");
}

CExternalConsole::~CExternalConsole()
{
	Shutdown();
	for(CExternalConsole *&pLive : s_apLiveConsoles)
	{
		if(pLive == this)
			pLive = nullptr;
	}
}

void CExternalConsole::Init(IConsole *pConsole)
{
	for(CClient &Client : m_aClients)
		Client.m_State = CLIENT_EMPTY;
	m_Ready = false;
	m_pConsole = pConsole;

	// Port 0 or an unset password leaves the console off, without a message.
	if(g_Config.m_EcPort == 0 || !g_Config.m_EcPassword[0])
		return;

	char aBuf[256];
	if(g_Config.m_EcPort < 0 || g_Config.m_EcPort > 0xffff)
	{
		string_format(aBuf, sizeof(aBuf), "invalid port %d", g_Config.m_EcPort);
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "econ", aBuf);
		return;
	}

	NetAddr BindAddr;
	if(g_Config.m_EcBindaddr[0])
	{
		// An address that does not resolve must not widen the console to
		// every interface: that is for the operator to ask for explicitly.
		if(net_resolve_host(g_Config.m_EcBindaddr, &BindAddr, NET_TYPE_ALL) != 0)
		{
			string_format(aBuf, sizeof(aBuf), "couldn't resolve bind address '%s'", g_Config.m_EcBindaddr);
			m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "econ", aBuf);
			return;
		}
	}
	else
	{
		net_addr_zero(&BindAddr);
		BindAddr.type = NET_TYPE_ALL;
	}
	// Set after both branches, so the configured port applies to a resolved address as well.
	BindAddr.port = (unsigned short)g_Config.m_EcPort;

	if(!m_NetConsole.Open(BindAddr))
	{
		m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "econ", "couldn't open socket. port might already be in use");
		return;
	}
	m_NetConsole.SetCallbacks(NewClientCallback, DelClientCallback, this);
	m_Ready = true;

	string_format(aBuf, sizeof(aBuf), "bound to %s:%d", g_Config.m_EcBindaddr, g_Config.m_EcPort);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "econ", aBuf);

	// The console keeps callbacks and chains for good: a second start on the
	// same console reuses them instead of forwarding every line twice.
	if(m_pCallbackConsole != m_pConsole)
	{
		m_pConsole->Chain("ec_output_level", ConchainEconOutputLevelUpdate, this);
		// Registered only after the socket has opened, so a console that never starts leaves no
		// callback behind. The index is needed later to change the level.
		m_PrintCBIndex = m_pConsole->RegisterPrintCallback(g_Config.m_EcOutputLevel, SendLineCallback, this);
		m_pCallbackConsole = m_pConsole;
	}
	else if(m_PrintCBIndex >= 0)
		m_pConsole->SetPrintOutputLevel(m_PrintCBIndex, g_Config.m_EcOutputLevel);
}

// Can be called repeatedly. The print callback stays registered, but Send discards its lines while
// m_Ready is false.
void CExternalConsole::Shutdown()
{
	if(!m_Ready)
		return;
	m_NetConsole.Close();
	for(CClient &Client : m_aClients)
		Client.m_State = CLIENT_EMPTY;
	m_Ready = false;
}

int CExternalConsole::NewClientCallback(int ClientID, void *pUser)
{
	CExternalConsole *pThis = (CExternalConsole *)pUser;

	char aAddrStr[NET_ADDR_STRING_SIZE];
	net_addr_to_string(pThis->m_NetConsole.ClientAddr(ClientID), aAddrStr, sizeof(aAddrStr));
	char aBuf[128];
	string_format(aBuf, sizeof(aBuf), "client accepted. cid=%d addr=%s'", ClientID, aAddrStr);
	pThis->m_pConsole->Print(IConsole::OUTPUT_LEVEL_ADDINFO, "econ", aBuf);

	CClient &Client = pThis->m_aClients[ClientID];
	Client.m_State = CLIENT_CONNECTED;
	// The login timeout counts from here. Slots are reused, so the tries of the previous client
	// must be cleared too.
	Client.m_TimeConnected = time_ticks();
	Client.m_AuthTries = 0;

	pThis->m_NetConsole.Send(ClientID, "Enter password:");
	return 0;
}

int CExternalConsole::DelClientCallback(int ClientID, const char *pReason, void *pUser)
{
	CExternalConsole *pThis = (CExternalConsole *)pUser;

	char aAddrStr[NET_ADDR_STRING_SIZE];
	net_addr_to_string(pThis->m_NetConsole.ClientAddr(ClientID), aAddrStr, sizeof(aAddrStr));
	char aBuf[512];
	string_format(aBuf, sizeof(aBuf), "client dropped. cid=%d addr=%s reason='%s'", ClientID, aAddrStr, pReason);
	pThis->m_pConsole->Print(IConsole::OUTPUT_LEVEL_ADDINFO, "econ", aBuf);

	// An empty slot is skipped by Send and by the login timeout, and HandleLine asserts that it
	// gets no line from one.
	pThis->m_aClients[ClientID].m_State = CLIENT_EMPTY;
	return 0;
}

void CExternalConsole::SendLineCallback(const char *pLine, void *pUser)
{
	CExternalConsole *pThis = (CExternalConsole *)pUser;
	// This check must come first, as pThis may point to a destroyed console.
	if(IsLive(pThis))
		pThis->Send(-1, pLine);
}

void CExternalConsole::ConchainEconOutputLevelUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	// The original handler has to run first: it updates g_Config, which is read below.
	pfnCallback(pResult, pCallbackUserData);
	CExternalConsole *pThis = (CExternalConsole *)pUserData;
	// the variable clamps its value; the print callback takes it from there
	if(pResult->NumArguments() == 1 && IsLive(pThis) && pThis->m_PrintCBIndex >= 0)
		pThis->m_pCallbackConsole->SetPrintOutputLevel(pThis->m_PrintCBIndex, g_Config.m_EcOutputLevel);
}

// The state decides what a line means: from a connected client it is a password try, from an
// authed one a command.
void CExternalConsole::HandleLine(int ClientID, const char *pLine)
{
	CClient &Client = m_aClients[ClientID];
	sys_assert(Client.m_State != CLIENT_EMPTY, "got message from empty slot");

	char aBuf[MAX_LINE_SIZE + 64];
	if(Client.m_State == CLIENT_CONNECTED)
	{
		// the try itself is never printed or echoed: it may be a near miss of the password
		if(string_compare(pLine, g_Config.m_EcPassword) == 0)
		{
			Client.m_State = CLIENT_AUTHED;
			m_NetConsole.SetAuthed(ClientID);
			m_NumLogins++;
			m_NetConsole.Send(ClientID, "Authentication successful. External console access granted.");
			string_format(aBuf, sizeof(aBuf), "cid=%d authed", ClientID);
			m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "econ", aBuf);
			return;
		}

		Client.m_AuthTries++;
		m_NumLoginFailures++;
		string_format(aBuf, sizeof(aBuf), "Wrong password %d/%d.", Client.m_AuthTries, (int)MAX_AUTH_TRIES);
		m_NetConsole.Send(ClientID, aBuf);
		// whatever ec_bantime says, guessing runs at one try per delay
		m_NetConsole.HoldUntil(ClientID, time_ticks() + time_ticks_per_second() * g_Config.m_EcAuthDelay / 1000);
		if(Client.m_AuthTries >= MAX_AUTH_TRIES)
		{
			// A ban time of 5 passes 300 to AddBan; 0 means no ban, only a drop.
			if(g_Config.m_EcBantime)
				m_NetConsole.AddBan(*m_NetConsole.ClientAddr(ClientID), g_Config.m_EcBantime * 60);
			else
				m_NetConsole.Drop(ClientID, "Too many authentication tries");
		}
		// A failed try must end here, or it would be logged and executed as a command.
		return;
	}

	char aLogged[MAX_LINE_SIZE];
	// The log line can reach every authed client and other print callbacks, so it is made from the
	// redacted copy, while the original line is what gets executed.
	console_redact_secrets(pLine, aLogged, sizeof(aLogged));
	string_format(aBuf, sizeof(aBuf), "cid=%d cmd='%s'", ClientID, aLogged);
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_ADDINFO, "server", aBuf);
	m_pConsole->ExecuteLine(pLine);
}

void CExternalConsole::Update()
{
	if(!m_Ready)
		return;

	m_NetConsole.Update();

	char aLine[MAX_LINE_SIZE];
	int ClientID;
	// m_Ready is tested before each receive because an executed command may shut this console
	// down; the same holds for the check after the loop.
	while(m_Ready && m_NetConsole.Recv(aLine, (int)sizeof(aLine) - 1, &ClientID))
		HandleLine(ClientID, aLine);

	if(!m_Ready)
		return;
	const int64_t Now = time_ticks();
	const int64_t Timeout = time_ticks_per_second() * g_Config.m_EcAuthTimeout;
	for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
	{
		// Wrong tries do not extend the time, since m_TimeConnected is set only on connecting.
		// Authed clients are never timed out here.
		if(m_aClients[i].m_State == CLIENT_CONNECTED && Now > m_aClients[i].m_TimeConnected + Timeout)
			m_NetConsole.Drop(i, "authentication timeout");
	}
}

// An id of -1 means all authed clients. Ids out of range and clients not yet authed are passed
// over in silence, which is why the password prompt and login replies go directly through
// m_NetConsole.
void CExternalConsole::Send(int ClientID, const char *pLine)
{
	if(!m_Ready)
		return;
	if(ClientID == -1)
	{
		for(int i = 0; i < CONSOLE_MAX_SLOTS; i++)
		{
			if(m_aClients[i].m_State == CLIENT_AUTHED)
				m_NetConsole.Send(i, pLine);
		}
	}
	else if(ClientID >= 0 && ClientID < CONSOLE_MAX_SLOTS && m_aClients[ClientID].m_State == CLIENT_AUTHED)
		m_NetConsole.Send(ClientID, pLine);
}

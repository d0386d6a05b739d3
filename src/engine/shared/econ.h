// The external console: administrators' tools connect over TCP, give the
// password and then run console lines while they receive the console output.
// Off unless both ec_port and ec_password are set.
#ifndef ENGINE_SHARED_ECON_H
#define ENGINE_SHARED_ECON_H

#include <cstdint>

#include <engine/console.h>

#include "console_server.h"

class CExternalConsole
{
public:
	enum
	{
		MAX_AUTH_TRIES = 3, // then a ban (ec_bantime) or the connection ends
		MAX_LINE_SIZE = CConsoleConnection::BUFFER_SIZE, // a received line is shorter than the buffer
	};

	enum
	{
		CLIENT_EMPTY = 0,
		CLIENT_CONNECTED, // waiting for the password
		CLIENT_AUTHED,
	};

	CExternalConsole();
	~CExternalConsole();
	CExternalConsole(const CExternalConsole &) = delete;
	CExternalConsole &operator=(const CExternalConsole &) = delete;

	// Opens the console port when ec_port and ec_password are set.
	void Init(IConsole *pConsole);
	// Accepts, authenticates, runs received lines and drops timed-out clients.
	void Update();
	// To one authenticated slot, or with -1 to all of them.
	void Send(int ClientID, const char *pLine);
	void Shutdown();

	bool IsReady() const { return m_Ready; }
	int ClientState(int ClientID) const { return m_aClients[ClientID].m_State; }
	CConsoleServer *NetConsole() { return &m_NetConsole; }
	// Password tries since start: right ones and wrong ones.
	uint64_t NumLogins() const { return m_NumLogins; }
	uint64_t NumLoginFailures() const { return m_NumLoginFailures; }

private:
	struct CClient
	{
		int m_State;
		int64_t m_TimeConnected; // time_ticks
		int m_AuthTries;
	};

	static int NewClientCallback(int ClientID, void *pUser);
	static int DelClientCallback(int ClientID, const char *pReason, void *pUser);
	static void SendLineCallback(const char *pLine, void *pUser);
	static void ConchainEconOutputLevelUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	static bool IsLive(const CExternalConsole *pConsole);

	void HandleLine(int ClientID, const char *pLine);

	CClient m_aClients[CONSOLE_MAX_SLOTS];
	CConsoleServer m_NetConsole;
	IConsole *m_pConsole;
	IConsole *m_pCallbackConsole; // where the print callback and the chain are registered
	bool m_Ready;
	int m_PrintCBIndex;
	uint64_t m_NumLogins = 0;
	uint64_t m_NumLoginFailures = 0;
};

#endif

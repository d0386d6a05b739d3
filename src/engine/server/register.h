// Registration with the master servers: picks the least-loaded master, sends
// it heartbeats, answers its firewall check and follows its verdict.
#ifndef ENGINE_SERVER_REGISTER_H
#define ENGINE_SERVER_REGISTER_H

#include <cstdint>

#include <base/net.h>
#include <engine/masterserver.h>

class IClock;

class CNetworkServer;
class IConsole;
struct CNetworkChunk;

class CRegister
{
public:
	enum
	{
		STATE_START = 0,
		STATE_UPDATE_ADDRS,
		STATE_QUERY_COUNT,
		STATE_HEARTBEAT,
		STATE_REGISTERED,
		STATE_ERROR,
	};

	enum
	{
		COUNT_QUERY_SECONDS = 3, // longest wait for the masters' server counts
		HEARTBEAT_SECONDS = 15, // between heartbeats to the chosen master
		MASTER_TIMEOUT_SECONDS = 60, // without "fwok" the master is given up
		ERROR_RETRY_SECONDS = 60,
		CYCLES_PER_CHOICE = 120, // confirmed heartbeats before choosing a master afresh
	};

	CRegister();

	void Init(CNetworkServer *pNetServer, IEngineMasterServer *pMasterServer, IConsole *pConsole);
	// Once per loop iteration; does nothing while sv_register is 0.
	void RegisterUpdate(int Nettype);
	// 1 when the connectionless chunk came from a master and was taken, else 0.
	int RegisterProcessPacket(const CNetworkChunk *pPacket);
	// True for an address (port ignored) of one of the master servers.
	bool IsMasterAddress(const NetAddr *pAddr) const;

	int State() const { return m_RegisterState; }

private:
	struct CMasterserverInfo
	{
		NetAddr m_Addr;
		int m_Count; // -1 until the master has answered
		int m_Valid;
		int64_t m_LastSend;
	};

	void NewState(int State);
	void Print(const char *pText);
	void SendConnless(const NetAddr *pAddr, const void *pData, int Size);
	void SendFwCheckResponse(const NetAddr *pAddr);
	void SendHeartbeat(const NetAddr *pAddr);
	void SendCountRequest(const NetAddr *pAddr);
	void GotCount(const CNetworkChunk *pPacket);

	CNetworkServer *m_pNetServer;
	IClock *m_pClock = nullptr; // the network server's
	IEngineMasterServer *m_pMasterServer;
	IConsole *m_pConsole;

	int m_RegisterState;
	int64_t m_RegisterStateStart;
	int m_RegisterFirst;
	int m_RegisterCount;
	CMasterserverInfo m_aMasterserverInfo[IMasterServer::MAX_MASTERSERVERS];
	int m_RegisterRegisteredServer;
};

#endif

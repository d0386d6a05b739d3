// The master-server list: four host names, their addresses looked up once
// per run on the engine's job thread, and the "masters.cfg" cache.
#ifndef ENGINE_SHARED_MASTERSERVER_H
#define ENGINE_SHARED_MASTERSERVER_H

#include <engine/engine.h>
#include <engine/masterserver.h>

class IStorage;

class CMasterServer : public IEngineMasterServer
{
public:
	enum
	{
		STATE_INIT = 0,
		STATE_UPDATE, // lookups running
		STATE_READY,

		MAX_ADDR_TEXT = 48, // an address with port as masters.cfg stores it
	};

	static const char *const ms_pConfigFile;
	// The defaults follow this pattern with 1..4. The ".invalid" top-level
	// domain never resolves, so an unconfigured server contacts nobody; an
	// operator names real masters in masters.cfg.
	static const char *const ms_pDefaultHostPattern;

	CMasterServer();

	void Init() override;
	void SetDefault() override;
	int Load() override;
	int Save() override;
	int RefreshAddresses(int Nettype) override;
	void Update() override;
	bool IsRefreshing() const override { return m_State != STATE_READY; }
	NetAddr GetAddr(int Index) const override { return m_aMasterServers[Index].m_Addr; }
	const char *GetName(int Index) const override { return m_aMasterServers[Index].m_aHostname; }
	bool IsValid(int Index) const override { return m_aMasterServers[Index].m_Valid; }
	int SetHostList(const char *pList) override;

private:
	struct CMasterInfo
	{
		char m_aHostname[CHostLookup::MAX_HOSTNAME_LENGTH];
		NetAddr m_Addr;
		int m_Port; // where this master listens: 8300 unless the operator named another
		bool m_Valid;
		CHostLookup m_Lookup;
	};

	void ClearEntry(CMasterInfo *pEntry, const char *pHostname, int Port = MASTERSERVER_PORT);
	// One entry of the operator's list: "host", "host:port" or "[v6]:port".
	static bool ParseHostEntry(const char *pEntry, char *pHost, int HostSize, int *pPort);

	CMasterInfo m_aMasterServers[MAX_MASTERSERVERS];
	IEngine *m_pEngine;
	IStorage *m_pStorage;
	int m_State;
};

#endif

// The master-server list: up to four master host names, their resolved
// addresses, and the "masters.cfg" cache of both.
#ifndef ENGINE_MASTERSERVER_H
#define ENGINE_MASTERSERVER_H

#include <base/net.h>
#include <engine/kernel.h>

class IMasterServer : public IInterface
{
	QV_INTERFACE_NAME("masterserver")
public:

	enum
	{
		MAX_MASTERSERVERS = 4, // the listing service runs four masters
		MASTERSERVER_PORT = 8300, // masters always listen here
	};

	~IMasterServer() override {}

	// Requests the engine and the storage from the kernel.
	virtual void Init() = 0;
	// Clears all entries and gives them the default host names.
	virtual void SetDefault() = 0;
	// 0, or -1 without storage or file.
	virtual int Load() = 0;
	virtual int Save() = 0;

	// Starts one host lookup per entry on the engine's job thread; only once
	// per run. 0, or -1 when refused.
	virtual int RefreshAddresses(int Nettype) = 0;
	// Takes the results of finished lookups; saves the list when all are done.
	virtual void Update() = 0;
	virtual bool IsRefreshing() const = 0;
	virtual NetAddr GetAddr(int Index) const = 0;
	virtual const char *GetName(int Index) const = 0;
	virtual bool IsValid(int Index) const = 0;
};

class IEngineMasterServer : public IMasterServer
{
	QV_INTERFACE_NAME("enginemasterserver")
public:
	~IEngineMasterServer() override {}

	// Replaces the host names by the operator's list (sv_master_servers):
	// up to four "host", "host:port" or "[v6 address]:port", separated by
	// blanks or commas. An entry keeps the address masters.cfg gave its name.
	// The number of masters taken; bad entries are logged and skipped.
	virtual int SetHostList(const char *pList) = 0;
};

IEngineMasterServer *CreateEngineMasterServer();

#endif

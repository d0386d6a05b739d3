#define QV_ASSERT_FILE "src/engine/shared/masterserver"
#include "masterserver.h"

#include <cstdio>

#include <base/system.h>
#include <engine/shared/linereader.h>
#include <engine/storage.h>

// masters.cfg: one line per master, "<host name> <address>", the address as
// the lookup last found it (empty before). Lines without a parseable
// address are skipped; the port is always the masters' 8300.

const char *const CMasterServer::ms_pConfigFile = "masters.cfg";
const char *const CMasterServer::ms_pDefaultHostPattern = "master%d.quorvan.invalid";

CMasterServer::CMasterServer()
{
	m_pEngine = nullptr;
	m_pStorage = nullptr;
	m_State = STATE_INIT;
	SetDefault();
}

void CMasterServer::ClearEntry(CMasterInfo *pEntry, const char *pHostname)
{
	// the lookup record belongs to the job thread while a lookup runs; it is
	// reset only by the next lookup
	string_copy(pEntry->m_aHostname, pHostname, sizeof(pEntry->m_aHostname));
	mem_zero(&pEntry->m_Addr, sizeof(pEntry->m_Addr));
	pEntry->m_Valid = false;
}

void CMasterServer::Init()
{
	m_pEngine = Kernel()->RequestInterface<IEngine>();
	m_pStorage = Kernel()->RequestInterface<IStorage>();
}

void CMasterServer::SetDefault()
{
	for(int i = 0; i < MAX_MASTERSERVERS; i++)
	{
		char aHost[CHostLookup::MAX_HOSTNAME_LENGTH];
		string_format(aHost, sizeof(aHost), ms_pDefaultHostPattern, i + 1);
		ClearEntry(&m_aMasterServers[i], aHost);
	}
}

int CMasterServer::Load()
{
	if(!m_pStorage)
		return -1;
	IOHANDLE File = m_pStorage->OpenFile(ms_pConfigFile, IOFLAG_READ, IStorage::TYPE_SAVE);
	if(!File)
		return -1;

	CTextLineReader LineReader;
	LineReader.Init(File);
	while(const char *pLine = LineReader.Get())
	{
		char aHost[CHostLookup::MAX_HOSTNAME_LENGTH];
		char aAddrStr[MAX_ADDR_TEXT];
		NetAddr Addr;
		if(sscanf(pLine, "%127s %47s", aHost, aAddrStr) != 2 || net_addr_parse(&Addr, aAddrStr) != 0)
			continue;
		Addr.port = MASTERSERVER_PORT;

		CMasterInfo *pEntry = nullptr;
		for(CMasterInfo &Entry : m_aMasterServers)
		{
			if(string_compare(Entry.m_aHostname, aHost) == 0)
			{
				pEntry = &Entry;
				break;
			}
		}
		if(!pEntry)
		{
			for(CMasterInfo &Entry : m_aMasterServers)
			{
				if(Entry.m_Addr.type == NET_TYPE_INVALID)
				{
					pEntry = &Entry;
					break;
				}
			}
		}
		if(!pEntry)
			break;

		ClearEntry(pEntry, aHost);
		pEntry->m_Addr = Addr;
	}

	file_close(File);
	return 0;
}

int CMasterServer::Save()
{
	if(!m_pStorage)
		return -1;
	IOHANDLE File = m_pStorage->OpenFile(ms_pConfigFile, IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(!File)
		return -1;

	for(const CMasterInfo &Entry : m_aMasterServers)
	{
		char aAddrStr[MAX_ADDR_TEXT];
		if(Entry.m_Addr.type != NET_TYPE_INVALID)
			net_addr_to_string(&Entry.m_Addr, aAddrStr, sizeof(aAddrStr));
		else
			aAddrStr[0] = 0;
		char aLine[(int)CHostLookup::MAX_HOSTNAME_LENGTH + (int)MAX_ADDR_TEXT + 4];
		string_format(aLine, sizeof(aLine), "%s %s\n", Entry.m_aHostname, aAddrStr);
		file_write(File, aLine, string_length(aLine));
	}

	file_close(File);
	return 0;
}

int CMasterServer::RefreshAddresses(int Nettype)
{
	// the list is resolved once per run
	if(m_State != STATE_INIT || !m_pEngine)
		return -1;

	log_msg("engine/mastersrv", "refreshing master server addresses");
	for(CMasterInfo &Entry : m_aMasterServers)
	{
		m_pEngine->HostLookup(&Entry.m_Lookup, Entry.m_aHostname, Nettype);
		Entry.m_Valid = false;
	}
	m_State = STATE_UPDATE;
	return 0;
}

void CMasterServer::Update()
{
	if(m_State != STATE_UPDATE)
		return;

	m_State = STATE_READY;
	for(CMasterInfo &Entry : m_aMasterServers)
	{
		if(Entry.m_Lookup.m_Job.Status() != CJob::STATE_DONE)
		{
			m_State = STATE_UPDATE;
			continue;
		}
		if(Entry.m_Lookup.m_Job.Result() == 0)
		{
			Entry.m_Addr = Entry.m_Lookup.m_Addr;
			Entry.m_Addr.port = MASTERSERVER_PORT;
			Entry.m_Valid = true;
		}
		else
			Entry.m_Valid = false;
	}

	if(m_State == STATE_READY)
	{
		log_msg("engine/mastersrv", "saving addresses");
		Save();
	}
}

IEngineMasterServer *CreateEngineMasterServer()
{
	return new CMasterServer;
}

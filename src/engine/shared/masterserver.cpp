// Keeps a fixed number of master servers, resolves their names through the engine's lookup jobs
// and stores the addresses in a text file for the next run. The constructor fills in the default
// names; Init must then fetch the engine and storage, without which Load, Save and
// RefreshAddresses return -1. SetHostList keeps addresses that Load has read for the same names,
// so it gains from running after Load. RefreshAddresses starts one job per entry, and repeated
// calls of Update collect the results and save the list when the last job is done. The state moves
// forward from init through update to ready and does not go back.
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

void CMasterServer::ClearEntry(CMasterInfo *pEntry, const char *pHostname, int Port)
{
	// the lookup record belongs to the job thread while a lookup runs; it is
	// reset only by the next lookup
	string_copy(pEntry->m_aHostname, pHostname, sizeof(pEntry->m_aHostname));
	// Load, Save, SetHostList and Update recognise an entry without an address by its type, so
	// this relies on NET_TYPE_INVALID being zero.
	mem_zero(&pEntry->m_Addr, sizeof(pEntry->m_Addr));
	pEntry->m_Port = Port;
	pEntry->m_Valid = false;
}

// Finds where the host ends and where the port text begins, then copies the one and converts the
// other. "[::1]:8310" gives "::1" and 8310, while a bare "::1" keeps the default port. The outputs
// count only when the result is true, as *pPort is set before the first check.
bool CMasterServer::ParseHostEntry(const char *pEntry, char *pHost, int HostSize, int *pPort)
{
	*pPort = MASTERSERVER_PORT;
	const char *pPortText = nullptr;
	int HostLen = string_length(pEntry);
	if(pEntry[0] == '[')
	{
		const char *pClose = string_find(pEntry, "]");
		// After the bracket the entry must end or go on with a colon, so "[::1]x" is refused.
		if(!pClose || (pClose[1] && pClose[1] != ':'))
			return false;
		pEntry++;
		// pEntry has already moved past the opening bracket, so the length covers just the text
		// between the brackets: 3 for "[::1]".
		HostLen = (int)(pClose - pEntry);
		if(pClose[1] == ':')
			pPortText = pClose + 2;
	}
	else if(const char *pColon = string_find(pEntry, ":"))
	{
		// a bare IPv6 address has several colons and no port
		if(!string_find(pColon + 1, ":"))
		{
			HostLen = (int)(pColon - pEntry);
			pPortText = pColon + 1;
		}
	}
	// An empty host, as in ":8310" or "[]", is refused, and so is one that leaves no room for the
	// terminating zero.
	if(HostLen <= 0 || HostLen >= HostSize)
		return false;
	// The size passed is the host's length plus the terminator, which ends the copy before the
	// bracket or colon.
	string_copy(pHost, pEntry, HostLen + 1);
	if(pPortText)
	{
		int Port = 0;
		// Five digits reach at most 99999, so the sum below cannot overflow an int; 65536 to 99999
		// are left to the range test. A colon with nothing behind it is an error.
		if(!*pPortText || string_length(pPortText) > 5)
			return false;
		for(const char *p = pPortText; *p; p++)
		{
			if(*p < '0' || *p > '9')
				return false;
			Port = Port * 10 + (*p - '0');
		}
		if(Port < 1 || Port > 65535)
			return false;
		*pPort = Port;
	}
	return true;
}

// Returns the number of entries taken. With 0 the previous list stands unchanged, because it is
// cleared only when the first good entry turns up.
int CMasterServer::SetHostList(const char *pList)
{
	// what masters.cfg gave, to be kept by entries of the same name
	CMasterInfo aOld[MAX_MASTERSERVERS];
	for(int i = 0; i < MAX_MASTERSERVERS; i++)
	{
		string_copy(aOld[i].m_aHostname, m_aMasterServers[i].m_aHostname, sizeof(aOld[i].m_aHostname));
		aOld[i].m_Addr = m_aMasterServers[i].m_Addr;
	}

	int Num = 0;
	const char *p = pList;
	while(*p)
	{
		while(*p == ' ' || *p == ',' || *p == '\t')
			p++;
		if(!*p)
			break;
		char aEntry[CHostLookup::MAX_HOSTNAME_LENGTH + 16];
		int Len = 0;
		while(p[Len] && p[Len] != ' ' && p[Len] != ',' && p[Len] != '\t')
			Len++;
		// An entry too long for the buffer is cut here for the log line, while p still moves on by
		// its full length.
		string_copy(aEntry, p, Len + 1 < (int)sizeof(aEntry) ? Len + 1 : (int)sizeof(aEntry));
		p += Len;

		char aHost[CHostLookup::MAX_HOSTNAME_LENGTH];
		int Port;
		// The length is tested first, since the shortened copy of an overlong entry could parse as
		// a different, valid host.
		if(Len >= (int)sizeof(aEntry) - 1 || !ParseHostEntry(aEntry, aHost, sizeof(aHost), &Port))
		{
			log_msg("engine/mastersrv", "ignoring master server '%s': expected a host name or address with an optional :port (1 to 65535)", aEntry);
			continue;
		}
		if(Num == MAX_MASTERSERVERS)
		{
			log_msg("engine/mastersrv", "ignoring master server '%s': at most %d are used", aEntry, (int)MAX_MASTERSERVERS);
			continue;
		}
		if(Num == 0)
		{
			// the first good entry replaces the built-in names
			for(CMasterInfo &Entry : m_aMasterServers)
				ClearEntry(&Entry, "");
		}
		ClearEntry(&m_aMasterServers[Num], aHost, Port);
		for(const CMasterInfo &Old : aOld)
		{
			if(Old.m_Addr.type != NET_TYPE_INVALID && string_compare(Old.m_aHostname, aHost) == 0)
			{
				m_aMasterServers[Num].m_Addr = Old.m_Addr;
				// The cached address supplies the host part alone; the port comes from the new
				// list, so "name:8310" uses 8310 even if the cache was loaded with 8300.
				m_aMasterServers[Num].m_Addr.port = (unsigned short)Port;
			}
		}
		log_msg("engine/mastersrv", "master server %d: '%s' port %d", Num + 1, aHost, Port);
		Num++;
	}
	return Num;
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

// Returns 0 once the file could be opened, even if no line in it was usable, and -1 without
// storage or file.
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
		// The widths leave a byte for the terminator, 47 characters for the 48 of MAX_ADDR_TEXT,
		// and must change with the buffers. A line saved without an address yields one field and
		// is skipped, leaving the entry as it was.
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
			// An unknown name takes over the first slot that has no address, replacing the name
			// there. The slot then has an address, so the next unknown name goes to a later one.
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

		// the port belongs to the name's entry, not to the cache
		const int Port = string_compare(pEntry->m_aHostname, aHost) == 0 ? pEntry->m_Port : (int)MASTERSERVER_PORT;
		// Port is worked out before this call because the call overwrites the name and port it is
		// derived from.
		ClearEntry(pEntry, aHost, Port);
		Addr.port = (unsigned short)Port;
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
		// slots an operator's shorter list left free
		if(!Entry.m_aHostname[0])
			continue;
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
		// Slots without a name are handed over too, and Update waits for the job of each slot.
		// From here until its job is done, m_Lookup must be left alone.
		m_pEngine->HostLookup(&Entry.m_Lookup, Entry.m_aHostname, Nettype);
		Entry.m_Valid = false;
	}
	m_State = STATE_UPDATE;
	return 0;
}

// Does not block: it looks at each job and returns, so it has to be called again until
// IsRefreshing turns false.
void CMasterServer::Update()
{
	if(m_State != STATE_UPDATE)
		return;

	// Assumes that all jobs are finished; a single unfinished one below sets the state back.
	m_State = STATE_READY;
	for(CMasterInfo &Entry : m_aMasterServers)
	{
		if(Entry.m_Lookup.m_Job.Status() != CJob::STATE_DONE)
		{
			m_State = STATE_UPDATE;
			continue;
		}
		if(Entry.m_Valid)
			continue;
		if(Entry.m_Lookup.m_Job.Result() == 0)
		{
			// The lookup result is read only after its job reports done. The lookup knows nothing
			// of the entry's port, so that is put in afterwards.
			Entry.m_Addr = Entry.m_Lookup.m_Addr;
			Entry.m_Addr.port = (unsigned short)Entry.m_Port;
			Entry.m_Valid = true;
		}
		else if(Entry.m_Addr.type != NET_TYPE_INVALID && Entry.m_aHostname[0])
		{
			// masters.cfg is the cache of the last good lookup: a name that
			// does not resolve now keeps the address it gave
			char aAddrStr[MAX_ADDR_TEXT];
			net_addr_to_string(&Entry.m_Addr, aAddrStr, sizeof(aAddrStr));
			log_msg("engine/mastersrv", "lookup of '%s' failed, using its address from %s: %s", Entry.m_aHostname, ms_pConfigFile, aAddrStr);
			Entry.m_Valid = true;
		}
		else
			Entry.m_Valid = false;
	}

	if(m_State == STATE_READY)
	{
		log_msg("engine/mastersrv", "saving addresses");
		// Runs once per refresh, as the next call returns at the top. Entries whose lookup failed
		// are written with the address they had before.
		Save();
	}
}

IEngineMasterServer *CreateEngineMasterServer()
{
	return new CMasterServer;
}

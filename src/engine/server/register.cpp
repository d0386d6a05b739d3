// Drives one state machine from two sides: RegisterUpdate moves it by time, RegisterProcessPacket
// by what the masters send. The normal path refreshes addresses, asks the valid masters for their
// counts, picks the lowest, then swings between heartbeat and registered until a new choice is
// due. Both sides share m_aMasterserverInfo, used for sending and for recognising masters, and
// m_RegisterStateStart, from which the state timeouts run. Init must come before either, since the
// pointers are null until then.
#define QV_ASSERT_FILE "src/engine/server/register"
#include "register.h"

#include <base/system.h>
#include <engine/console.h>
#include <engine/shared/config.h>
#include <engine/shared/network_server.h>

#include "system_message.h"

// Traffic with a master (connectionless, on the game port; masters listen on 8300):
//   "cou2" -> master, answered by "siz2" + server count (2 bytes, big-endian)
//   "bea2" + game port (2 bytes, big-endian) -> master, every 15 seconds
//   "fw??" from the master is answered with "fw!!"
//   "fwok" from the master: registered; "fwer": clients cannot reach us

CRegister::CRegister()
{
	m_pNetServer = nullptr;
	m_pMasterServer = nullptr;
	m_pConsole = nullptr;
	m_RegisterState = STATE_START;
	m_RegisterStateStart = 0;
	m_RegisterFirst = 1;
	m_RegisterCount = 0;
	mem_zero(m_aMasterserverInfo, sizeof(m_aMasterserverInfo));
	m_RegisterRegisteredServer = -1;
}

void CRegister::Init(CNetworkServer *pNetServer, IEngineMasterServer *pMasterServer, IConsole *pConsole)
{
	m_pNetServer = pNetServer;
	m_pClock = pNetServer->Clock();
	m_pMasterServer = pMasterServer;
	m_pConsole = pConsole;
}

void CRegister::NewState(int State)
{
	m_RegisterState = State;
	// The timer restarts even when the state stays the same, so a repeated "fwok" extends
	// STATE_REGISTERED.
	m_RegisterStateStart = m_pClock->Now();
}

void CRegister::Print(const char *pText)
{
	m_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "register", pText);
}

void CRegister::SendConnless(const NetAddr *pAddr, const void *pData, int Size)
{
	CNetworkChunk Packet;
	mem_zero(&Packet, sizeof(Packet));
	Packet.m_ClientID = -1;
	Packet.m_Address = *pAddr;
	Packet.m_Flags = NETSEND_CONNLESS;
	Packet.m_DataSize = Size;
	Packet.m_pData = pData;
	m_pNetServer->Send(&Packet);
}

void CRegister::SendFwCheckResponse(const NetAddr *pAddr)
{
	SendConnless(pAddr, SERVERBROWSE_FWRESPONSE, sizeof(SERVERBROWSE_FWRESPONSE));
}

void CRegister::SendHeartbeat(const NetAddr *pAddr)
{
	unsigned char aData[sizeof(SERVERBROWSE_HEARTBEAT) + 2];
	mem_copy(aData, SERVERBROWSE_HEARTBEAT, sizeof(SERVERBROWSE_HEARTBEAT));
	// behind a port forward the master must be told the port clients reach
	const int Port = g_Config.m_SvExternalPort ? g_Config.m_SvExternalPort : g_Config.m_SvPort;
	// High byte first: port 8303 is 0x206f and goes out as 0x20, 0x6f.
	aData[sizeof(SERVERBROWSE_HEARTBEAT)] = (unsigned char)((Port >> 8) & 0xff);
	aData[sizeof(SERVERBROWSE_HEARTBEAT) + 1] = (unsigned char)(Port & 0xff);
	SendConnless(pAddr, aData, sizeof(aData));
}

void CRegister::SendCountRequest(const NetAddr *pAddr)
{
	SendConnless(pAddr, SERVERBROWSE_GETCOUNT, sizeof(SERVERBROWSE_GETCOUNT));
}

void CRegister::GotCount(const CNetworkChunk *pPacket)
{
	const unsigned char *pData = (const unsigned char *)pPacket->m_pData;
	// RegisterProcessPacket has checked that both bytes are there. Bytes 1 and 44 give 300; the
	// result is never negative, so it cannot be mistaken for the -1 of an unanswered request.
	const int Count = (pData[sizeof(SERVERBROWSE_COUNT)] << 8) | pData[sizeof(SERVERBROWSE_COUNT) + 1];
	for(CMasterserverInfo &Info : m_aMasterserverInfo)
	{
		if(net_addr_equal(&Info.m_Addr, &pPacket->m_Address))
		{
			Info.m_Count = Count;
			break;
		}
	}
}

void CRegister::RegisterUpdate(int Nettype)
{
	if(!g_Config.m_SvRegister)
		return;
	const int64_t Now = m_pClock->Now();
	const int64_t Freq = time_ticks_per_second();

	m_pMasterServer->Update();

	switch(m_RegisterState)
	{
	case STATE_START:
		m_RegisterCount = 0;
		// Set again on each restart, so the success messages return after a new choice but not on
		// every heartbeat cycle.
		m_RegisterFirst = 1;
		NewState(STATE_UPDATE_ADDRS);
		m_pMasterServer->RefreshAddresses(Nettype);
		Print("refreshing ip addresses");
		break;

	case STATE_UPDATE_ADDRS:
		// Forgetting the old choice makes STATE_HEARTBEAT start over if a late "fwok" skips the
		// selection.
		m_RegisterRegisteredServer = -1;
		if(m_pMasterServer->IsRefreshing())
			break;
		for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
		{
			CMasterserverInfo &Info = m_aMasterserverInfo[i];
			if(m_pMasterServer->IsValid(i))
			{
				Info.m_Addr = m_pMasterServer->GetAddr(i);
				Info.m_Valid = 1;
				Info.m_Count = -1;
				Info.m_LastSend = 0;
			}
			else
			{
				Info.m_Valid = 0;
				Info.m_Count = 0;
			}
		}
		Print("fetching server counts");
		NewState(STATE_QUERY_COUNT);
		break;

	case STATE_QUERY_COUNT:
	{
		int Left = 0;
		for(CMasterserverInfo &Info : m_aMasterserverInfo)
		{
			if(!Info.m_Valid || Info.m_Count != -1)
				continue;
			Left++;
			// An unanswered master is asked again about once a second, as a request or its answer
			// may get lost.
			if(Now - Info.m_LastSend > Freq)
			{
				Info.m_LastSend = Now;
				SendCountRequest(&Info.m_Addr);
			}
		}

		// Ends early once all have answered, otherwise goes on with the counts that came in time.
		// With no valid master Left is 0 at once, and the search below ends in STATE_ERROR.
		if(Left == 0 || Now - m_RegisterStateStart > Freq * COUNT_QUERY_SECONDS)
		{
			int Best = -1;
			for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
			{
				const CMasterserverInfo &Info = m_aMasterserverInfo[i];
				if(!Info.m_Valid || Info.m_Count == -1)
					continue;
				// Strictly less, so a tie goes to the lower index: counts 40, 25, 25 choose index
				// 1.
				if(Best == -1 || Info.m_Count < m_aMasterserverInfo[Best].m_Count)
					Best = i;
			}

			if(Best == -1)
			{
				Print("WARNING: No master servers. Retrying in 60 seconds");
				NewState(STATE_ERROR);
			}
			else
			{
				char aBuf[256];
				string_format(aBuf, sizeof(aBuf), "chose '%s' as master, sending heartbeats", m_pMasterServer->GetName(Best));
				Print(aBuf);
				m_RegisterRegisteredServer = Best;
				// Clears the time of the count request, which would otherwise delay the first
				// heartbeat.
				m_aMasterserverInfo[Best].m_LastSend = 0;
				NewState(STATE_HEARTBEAT);
			}
		}
		break;
	}

	case STATE_HEARTBEAT:
	{
		// a "fwok" can arrive before any master was chosen
		if(m_RegisterRegisteredServer < 0)
		{
			NewState(STATE_START);
			break;
		}
		CMasterserverInfo &Info = m_aMasterserverInfo[m_RegisterRegisteredServer];
		// m_LastSend survives the trip through STATE_REGISTERED, so a quick confirmation does not
		// make heartbeats more frequent.
		if(Now - Info.m_LastSend > Freq * HEARTBEAT_SECONDS)
		{
			Info.m_LastSend = Now;
			SendHeartbeat(&Info.m_Addr);
		}
		// Measured from entering the state, not from the last heartbeat, so a silent master gets
		// about four heartbeats before the switch.
		if(Now - m_RegisterStateStart > Freq * MASTER_TIMEOUT_SECONDS)
		{
			Print("WARNING: Master server is not responding, switching master");
			NewState(STATE_START);
		}
		break;
	}

	case STATE_REGISTERED:
		if(m_RegisterFirst)
			Print("server registered");
		m_RegisterFirst = 0;
		if(Now - m_RegisterStateStart > Freq)
		{
			// The count rises after each confirmation up to 120, and the next one starts over; at
			// one per 15 seconds that is about 30 minutes.
			if(m_RegisterCount == CYCLES_PER_CHOICE)
				NewState(STATE_START);
			else
			{
				m_RegisterCount++;
				NewState(STATE_HEARTBEAT);
			}
		}
		break;

	case STATE_ERROR:
		if(Now - m_RegisterStateStart > Freq * ERROR_RETRY_SECONDS)
			NewState(STATE_START);
		break;
	}
}

bool CRegister::IsMasterAddress(const NetAddr *pAddr) const
{
	NetAddr Sender = *pAddr;
	// Ports are blanked on both copies, so a master sending from a port other than its listed one
	// is still recognised.
	Sender.port = 0;
	for(const CMasterserverInfo &Info : m_aMasterserverInfo)
	{
		NetAddr Master = Info.m_Addr;
		Master.port = 0;
		if(Master.type != NET_TYPE_INVALID && net_addr_equal(&Sender, &Master))
			return true;
	}
	return false;
}

int CRegister::RegisterProcessPacket(const CNetworkChunk *pPacket)
{
	// Returning 0 lets the caller go on to test the packet as a server info request.
	if(!IsMasterAddress(&pPacket->m_Address))
		return 0;

	const int Size = pPacket->m_DataSize;
	const void *pData = pPacket->m_pData;
	// The exact size is tested before the bytes in each case, so the comparison never reads past a
	// short packet.
	if(Size == sizeof(SERVERBROWSE_FWCHECK) && mem_compare(pData, SERVERBROWSE_FWCHECK, sizeof(SERVERBROWSE_FWCHECK)) == 0)
	{
		SendFwCheckResponse(&pPacket->m_Address);
		return 1;
	}
	if(Size == sizeof(SERVERBROWSE_FWOK) && mem_compare(pData, SERVERBROWSE_FWOK, sizeof(SERVERBROWSE_FWOK)) == 0)
	{
		if(m_RegisterFirst)
			Print("no firewall/nat problems detected");
		// Taken in whatever state the machine is in; during the count query it ends the query, and
		// one second later STATE_HEARTBEAT finds no chosen master and restarts.
		NewState(STATE_REGISTERED);
		return 1;
	}
	if(Size == sizeof(SERVERBROWSE_FWERROR) && mem_compare(pData, SERVERBROWSE_FWERROR, sizeof(SERVERBROWSE_FWERROR)) == 0)
	{
		Print("ERROR: the master server reports that clients can not connect to this server.");
		char aBuf[128];
		string_format(aBuf, sizeof(aBuf), "ERROR: configure your firewall/nat to let through udp on port %d.", g_Config.m_SvPort);
		Print(aBuf);
		// Stops the heartbeats; after 60 seconds the whole selection runs again.
		NewState(STATE_ERROR);
		return 1;
	}
	if(Size == sizeof(SERVERBROWSE_COUNT) + 2 && mem_compare(pData, SERVERBROWSE_COUNT, sizeof(SERVERBROWSE_COUNT)) == 0)
	{
		GotCount(pPacket);
		return 1;
	}
	return 0;
}

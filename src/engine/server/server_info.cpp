#define QV_ASSERT_FILE "src/engine/server/server_info"
#include "server.h"

#include <engine/gameserver.h>
#include <engine/shared/config.h>
#include <engine/shared/packer.h>

// The server-browser info reply "inf3", all fields as strings (AddString limits):
//   token (6), version (32), name (64), map (32), game type (16), flags (2),
//   players (3), player slots (3), clients (3), max clients (3),
//   then per listed client: name (16), clan (12), country (6), score (6), is player (2).
// Browsers that know 16 clients at most must not see more: above that the
// counts are capped and the true count goes into the name.

enum
{
	VANILLA_MAX_CLIENTS = 16, // what the server browsers can show
};

void CServer::SendServerInfo(const NetAddr *pAddr, int Token)
{
	int PlayerCount = 0;
	int ClientCount = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(m_aClients[i].m_State == CClient::STATE_EMPTY)
			continue;
		if(m_pGameServer->IsClientPlayer(i))
			PlayerCount++;
		ClientCount++;
	}
	int MaxClients = m_NetServer.MaxClients();

	CPacker Packer;
	Packer.Reset();
	Packer.AddRaw(SERVERBROWSE_INFO, CONNLESS_HEADER_SIZE);

	char aBuf[128];
	string_format(aBuf, sizeof(aBuf), "%d", Token);
	Packer.AddString(aBuf, 6);
	Packer.AddString(m_pGameServer->Version(), 32);
	if(ClientCount < VANILLA_MAX_CLIENTS)
		Packer.AddString(g_Config.m_SvName, 64);
	else
	{
		string_format(aBuf, sizeof(aBuf), "%s - %d/%d online", g_Config.m_SvName, ClientCount, MaxClients);
		Packer.AddString(aBuf, 64);
	}
	Packer.AddString(MapShortName(m_aCurrentMap), 32);
	Packer.AddString(m_pGameServer->GameType(), 16);
	Packer.AddString(g_Config.m_Password[0] ? "1" : "0", 2);

	if(ClientCount >= VANILLA_MAX_CLIENTS)
		ClientCount = ClientCount < MaxClients ? VANILLA_MAX_CLIENTS - 1 : VANILLA_MAX_CLIENTS;
	if(PlayerCount > ClientCount)
		PlayerCount = ClientCount;
	if(MaxClients > VANILLA_MAX_CLIENTS)
		MaxClients = VANILLA_MAX_CLIENTS;

	string_format(aBuf, sizeof(aBuf), "%d", PlayerCount);
	Packer.AddString(aBuf, 3);
	string_format(aBuf, sizeof(aBuf), "%d", MaxClients - g_Config.m_SvSpectatorSlots);
	Packer.AddString(aBuf, 3);
	string_format(aBuf, sizeof(aBuf), "%d", ClientCount);
	Packer.AddString(aBuf, 3);
	string_format(aBuf, sizeof(aBuf), "%d", MaxClients);
	Packer.AddString(aBuf, 3);

	int Listed = 0;
	for(int i = 0; i < MAX_CLIENTS && Listed < ClientCount; i++)
	{
		if(m_aClients[i].m_State == CClient::STATE_EMPTY)
			continue;
		Listed++;
		Packer.AddString(ClientName(i), MAX_NAME_LENGTH);
		Packer.AddString(ClientClan(i), MAX_CLAN_LENGTH);
		string_format(aBuf, sizeof(aBuf), "%d", m_aClients[i].m_Country);
		Packer.AddString(aBuf, 6);
		string_format(aBuf, sizeof(aBuf), "%d", m_aClients[i].m_Score);
		Packer.AddString(aBuf, 6);
		Packer.AddString(m_pGameServer->IsClientPlayer(i) ? "1" : "0", 2);
	}

	CNetworkChunk Packet;
	mem_zero(&Packet, sizeof(Packet));
	Packet.m_ClientID = -1;
	Packet.m_Address = *pAddr;
	Packet.m_Flags = NETSEND_CONNLESS;
	Packet.m_DataSize = Packer.Size();
	Packet.m_pData = Packer.Data();
	m_NetServer.Send(&Packet);
}

void CServer::UpdateServerInfo()
{
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(m_aClients[i].m_State != CClient::STATE_EMPTY)
			SendServerInfo(m_NetServer.ClientAddr(i), -1);
	}
}

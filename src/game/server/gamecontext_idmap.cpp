// The game context's side of the legacy id translation.
#include "gamecontext.h"

#include <engine/shared/config.h>

#include "idmap.h"
#include "player.h"

static_assert((int)IDMAP_CLIENTS == (int)IServer::MAX_CLIENTS, "one id map entry per client slot");
static_assert((int)LEGACY_MAP_SIZE == (int)IServer::CLIENT_ID_MAP_SIZE, "the engine keeps 16 ints per client");

bool CGameContext::IsExtendedClient(int ClientID) const
{
	if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS)
		return false;
	IServer::CClientInfo Info;
	return m_pServer->GetClientInfo(ClientID, &Info) && Info.m_ExtendedClient;
}

bool CGameContext::TranslateByMap(int &ID, int ClientID)
{
	// A recording sees real ids, and so do clients that know 64 players.
	if(ClientID == -1 || IsExtendedClient(ClientID))
		return true;
	if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS)
		return false;
	return TranslateWithMap(Server()->ClientIdMap(ClientID), ID);
}

bool CGameContext::ReverseTranslate(int &ID, int ClientID)
{
	if(IsExtendedClient(ClientID))
		return true;
	if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS)
		return false;
	return ReverseTranslateWithMap(Server()->ClientIdMap(ClientID), ID);
}

void CGameContext::UpdateIdMaps()
{
	const int Rate = g_Config.m_SvMapupdaterate > 0 ? g_Config.m_SvMapupdaterate : 1;
	if(Server()->Tick() % Rate != 0)
		return;

	// Where every in-game player with a living character stands.
	bool aVisible[IServer::MAX_CLIENTS];
	bool aRebuilds[IServer::MAX_CLIENTS];
	vec2 aPos[IServer::MAX_CLIENTS];
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		aRebuilds[i] = Server()->ClientIngame(i) && m_Players[i];
		aVisible[i] = aRebuilds[i] && m_Players[i]->GetCharacter();
		aPos[i] = m_Players[i] ? m_Players[i]->m_ViewPos : vec2(0.0f, 0.0f);
	}

	// Each distance once for both views: a - b is exactly -(b - a), so both
	// ways give the same bits.
	float aaDist[IServer::MAX_CLIENTS][IServer::MAX_CLIENTS];
	for(int c = 0; c < IServer::MAX_CLIENTS; c++)
	{
		aaDist[c][c] = 0.0f;
		for(int i = c + 1; i < IServer::MAX_CLIENTS; i++)
		{
			const float Dist = (aVisible[i] && aRebuilds[c]) || (aVisible[c] && aRebuilds[i]) ? distance(aPos[c], aPos[i]) : IDMAP_FAR;
			aaDist[c][i] = aVisible[i] ? Dist : IDMAP_FAR;
			aaDist[i][c] = aVisible[c] ? Dist : IDMAP_FAR;
		}
	}
	for(int c = 0; c < IServer::MAX_CLIENTS; c++)
		if(aRebuilds[c])
			RebuildIdMap(Server()->ClientIdMap(c), c, aaDist[c]);
}

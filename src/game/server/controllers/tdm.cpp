/*
 * Adds team scoring and a configurable respawn delay to the base rules: deaths change
 * m_TeamScores, and Snap sends both totals to clients.
 */
#include "tdm.h"

#include <engine/shared/config.h>
#include <game/protocol.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

CGameControllerTDM::CGameControllerTDM(CGameContext *pGameServer) :
	IGameController(pGameServer)
{
	SetGameType("TDM");
	m_GameFlags = GAMEFLAG_TEAMS;
}

int CGameControllerTDM::OnCharacterDeath(CCharacter *pVictim, CPlayer *pKiller, int Weapon)
{
	IGameController::OnCharacterDeath(pVictim, pKiller, Weapon);

	CPlayer *pVictimPlayer = pVictim->GetPlayer();
	if(pKiller && Weapon != WEAPON_GAME)
	{
		// Killing oneself or a teammate costs the killer's team a point instead of earning one.
		if(pKiller == pVictimPlayer || (pVictimPlayer && pKiller->GetTeam() == pVictimPlayer->GetTeam()))
			m_TeamScores[pKiller->GetTeam() & 1]--;
		else
			m_TeamScores[pKiller->GetTeam() & 1]++;
	}
	if(pVictimPlayer)
	{
		// The later tick wins, so a longer wait set earlier stands. At 50 ticks per second a delay
		// of 3 gives now + 150, which replaces the now + 25 set by CCharacter::Die.
		const int Earliest = Server()->Tick() + Server()->TickSpeed() * g_Config.m_SvRespawnDelayTdm;
		if(pVictimPlayer->m_RespawnTick < Earliest)
			pVictimPlayer->m_RespawnTick = Earliest;
	}
	return 0;
}

void CGameControllerTDM::Snap(int SnappingClient)
{
	IGameController::Snap(SnappingClient);

	CNetObj_GameData *pGameData = static_cast<CNetObj_GameData *>(Server()->SnapNewItem(NETOBJTYPE_GAMEDATA, 0, sizeof(CNetObj_GameData)));
	if(!pGameData)
		return;
	pGameData->m_TeamscoreRed = m_TeamScores[TEAM_RED];
	pGameData->m_TeamscoreBlue = m_TeamScores[TEAM_BLUE];
	pGameData->m_FlagCarrierRed = 0;
	pGameData->m_FlagCarrierBlue = 0;
}

void CGameControllerTDM::Tick()
{
	IGameController::Tick();
}

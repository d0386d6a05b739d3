/*
 * Runs the base controller each tick, then sends the configured announcement to chat and the
 * broadcast to each ready client. An empty text is skipped. Both due ticks start at 0, so the
 * first sends come without waiting out an interval.
 */
#include "gamecontroller_mod.h"

#include <engine/shared/config.h>
#include <game/server/gamecontext.h>

CGameControllerMOD::CGameControllerMOD(CGameContext *pGameServer, const CConfiguration &Config) :
	IGameController(pGameServer),
	m_Config(Config)
{
	SetGameType("Vorzak");
	m_GameFlags = 0;
	m_NextBroadcastTick = 0;
	m_NextAnnouncementTick = 0;
}

CGameControllerMOD::~CGameControllerMOD() = default;

void CGameControllerMOD::Tick()
{
	IGameController::Tick();

	const int Now = Server()->Tick();
	if(m_Config.m_SvAnnouncement[0] && Now >= m_NextAnnouncementTick)
	{
		GameServer()->SendChat(-1, CHAT_ALL, m_Config.m_SvAnnouncement);
		// The interval is in minutes: 5 at 50 ticks per second gives 5 * 60 * 50 = 15000 ticks.
		m_NextAnnouncementTick = Now + m_Config.m_SvAnnouncementInterval * 60 * Server()->TickSpeed();
	}

	if(m_Config.m_SvBroadcast[0] && Now >= m_NextBroadcastTick)
	{
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
			if(GameServer()->IsClientReady(i))
				GameServer()->SendBroadcast(m_Config.m_SvBroadcast, i);
		m_NextBroadcastTick = Now + BROADCAST_REPEAT_SECONDS * Server()->TickSpeed();
	}
}

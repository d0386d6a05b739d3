// The block mode's controller: deathmatch rules plus a chat announcement
// repeated every few minutes and a broadcast kept on every ready client's
// screen.
#ifndef GAME_SERVER_BLOCKMODE_GAMECONTROLLER_MOD_H
#define GAME_SERVER_BLOCKMODE_GAMECONTROLLER_MOD_H

#include <game/server/gamecontroller.h>

struct CConfiguration;

class CGameControllerMOD : public IGameController
{
public:
	enum
	{
		BROADCAST_REPEAT_SECONDS = 2, // clients drop a broadcast after a few seconds
	};

	int m_NextBroadcastTick;
	int m_NextAnnouncementTick;

	// The texts and their interval come from Config (sv_announcement,
	// sv_announcement_interval, sv_broadcast).
	CGameControllerMOD(CGameContext *pGameServer, const CConfiguration &Config);
	~CGameControllerMOD() override;
	void Tick() override;

private:
	const CConfiguration &m_Config;
};

#endif

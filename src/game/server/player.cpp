/*
 * Keeps one client's game record across many characters: it turns input into activity and spawn
 * requests, makes and deletes the character, and writes the client's snapshot items.
 * OnDirectInput, Respawn and Tick raise m_Spawning, and Tick acts on it once m_RespawnTick has
 * come. Tick refreshes latency and view position and PostTick copies these between players, so
 * PostTick belongs after the Tick of all of them. Snapshots take names, look and score from a copy
 * packed once per pass, which the game mode may alter.
 */
#include "player.h"

#include <base/math.h>
#include <base/system.h>
#include <engine/server.h>
#include <engine/shared/config.h>

#include "entities/character.h"
#include "gamecontext.h"
#include "gamecontroller.h"

// There is one slot per client id, so the old player of an id must be gone before a new one is
// made. The size check catches a derived class, whose objects would not have the size the pool is
// made for.
void *CPlayer::operator new(size_t Size, CClientPool<CPlayer> &Pool, int ClientID)
{
	sys_assert(Size == sizeof(CPlayer), "size error");
	return Pool.Take(ClientID);
}

// Counterpart of the placement new above: the language calls it if the constructor throws. Give
// needs only the block, so pool and id go unused.
void CPlayer::operator delete(void *pBlock, CClientPool<CPlayer> &Pool, int ClientID)
{
	(void)Pool;
	(void)ClientID;
	operator delete(pBlock);
}

void CPlayer::operator delete(void *pBlock)
{
	CClientPool<CPlayer>::Give(pBlock);
}

CPlayer::CPlayer(CGameContext *pGameServer, int ClientID, int Team) :
	m_ViewPos(0.0f, 0.0f),
	m_PlayerFlags(0),
	m_MeasuredLatency(),
	m_SpectatorID(SPECTATE_FREE),
	m_IsReady(false),
	m_Vote(0),
	m_VotePos(0),
	m_LastVoteCall(0),
	m_LastVoteTry(0),
	m_LastChat(0),
	m_LastSetTeam(0),
	m_LastSetSpectatorMode(0),
	m_LastChangeInfo(0),
	m_LastEmote(0),
	m_LastKill(0),
	m_aSkinName(),
	m_UseCustomColor(0),
	m_ColorBody(0),
	m_ColorFeet(0),
	m_ReqUseCustomColor(0),
	m_ReqColorBody(0),
	m_ReqColorFeet(0),
	m_Painted(false),
	m_KillScore(0),
	m_ForceBalanced(false),
	m_StealsSkin(false),
	m_LatestActivity(),
	m_ChatScore(0),
	m_Latency(),
	m_pCharacter(nullptr),
	m_pGameServer(pGameServer),
	m_Spawning(false),
	m_ClientID(ClientID),
	m_Team(TEAM_SPECTATORS)
{
	// All timers start from the same tick. With m_RespawnTick at Now, a first spawn waits only for
	// m_Spawning and a free spawn point.
	const int Now = Server()->Tick();
	m_RespawnTick = Now;
	m_DieTick = Now;
	m_ScoreStartTick = Now;
	m_LastActionTick = Now;
	m_TeamChangeTick = Now;
	m_Team = GameServer()->m_Controller->ClampTeam(Team);
	StrToInts(m_aPseudoName, 4, " ");

	int *pIdMap = Server()->ClientIdMap(m_ClientID);
	// Entry 0 is the client itself and -1 marks an empty entry. The map is held by the server, not
	// by this object, so entries left from an earlier player of this id have to be wiped here.
	pIdMap[0] = m_ClientID;
	for(int i = 1; i < IServer::CLIENT_ID_MAP_SIZE; i++)
		pIdMap[i] = -1;
}

CPlayer::~CPlayer()
{
	delete m_pCharacter;
	m_pCharacter = nullptr;
}

IServer *CPlayer::Server() const
{
	return m_pGameServer->Server();
}

// Dummies take the highest ids: with 64 clients and m_DbgDummies at 2, ids 62 and 63 are dummies.
bool CPlayer::IsDummy() const
{
	return m_ClientID >= IServer::MAX_CLIENTS - g_Config.m_DbgDummies;
}

void CPlayer::Tick()
{
	if(!IsDummy() && !Server()->ClientIngame(m_ClientID))
		return;

	Server()->SetClientScore(m_ClientID, GameServer()->Mode()->UpdateScore(m_ClientID));

	if(m_ChatScore > 0)
		m_ChatScore--;

	IServer::CClientInfo Info;
	if(Server()->GetClientInfo(m_ClientID, &Info))
	{
		m_Latency.m_Accum += Info.m_Latency;
		m_Latency.m_AccumMax = maximum(m_Latency.m_AccumMax, Info.m_Latency);
		m_Latency.m_AccumMin = minimum(m_Latency.m_AccumMin, Info.m_Latency);
	}
	const int Now = Server()->Tick();
	const int TickSpeed = Server()->TickSpeed();
	// Once a second the window closes. The average divides by TickSpeed because one sample is
	// added per tick: 50 samples of 40 add up to 2000, and 2000 / 50 is 40. The minimum restarts
	// at 1000 and the maximum at 0 so that the next samples replace them.
	if(Now % TickSpeed == 0)
	{
		m_Latency.m_Avg = m_Latency.m_Accum / TickSpeed;
		m_Latency.m_Max = m_Latency.m_AccumMax;
		m_Latency.m_Min = m_Latency.m_AccumMin;
		m_Latency.m_Accum = 0;
		m_Latency.m_AccumMin = 1000;
		m_Latency.m_AccumMax = 0;
	}

	if(!m_pCharacter && m_Team == TEAM_SPECTATORS && m_SpectatorID == SPECTATE_FREE)
	{
		// Subtracting the clamped difference moves the view toward the aim point without passing
		// it. From x 1000 with the target at 300, the difference 700 is cut to 500 and the view
		// goes to 500; the next tick covers the remaining 200.
		m_ViewPos -= vec2(clamp(m_ViewPos.x - (float)m_LatestActivity.m_TargetX, -SPECTATOR_VIEW_STEP_X, SPECTATOR_VIEW_STEP_X),
			clamp(m_ViewPos.y - (float)m_LatestActivity.m_TargetY, -SPECTATOR_VIEW_STEP_Y, SPECTATOR_VIEW_STEP_Y));
	}

	// Three seconds after m_DieTick the spawn is requested even if the client never pressed fire.
	if(!m_pCharacter && m_DieTick + TickSpeed * 3 <= Now)
		m_Spawning = true;

	if(m_pCharacter)
	{
		// A dead character is deleted here rather than at its death, and the spawn branch is the
		// else of this one, so a replacement comes a tick later at the earliest.
		if(m_pCharacter->IsAlive())
			m_ViewPos = m_pCharacter->m_Pos;
		else
		{
			delete m_pCharacter;
			m_pCharacter = nullptr;
		}
	}
	else if(m_Spawning && m_RespawnTick <= Now)
		TryRespawn();
}

void CPlayer::PostTick()
{
	// Values are refreshed only while this client has its scoreboard open; otherwise the last ones
	// stay, so its snapshots don't change with every latency update.
	if(m_PlayerFlags & PLAYERFLAG_SCOREBOARD)
	{
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		{
			const CPlayer *pOther = GameServer()->m_Players[i];
			if(pOther && pOther->GetTeam() != TEAM_SPECTATORS)
				m_MeasuredLatency[i] = pOther->m_Latency.m_Min;
		}
	}

	// The followed slot may be empty, in which case the view stays where it was.
	if(m_Team == TEAM_SPECTATORS && m_SpectatorID >= 0 && m_SpectatorID < IServer::MAX_CLIENTS && GameServer()->m_Players[m_SpectatorID])
		m_ViewPos = GameServer()->m_Players[m_SpectatorID]->m_ViewPos;
}

void CPlayer::UpdateClientInfo()
{
	if(m_SnapPass != GameServer()->SnapPass())
	{
		m_SnapPass = GameServer()->SnapPass();
		BuildClientInfo();
	}
}

// The order matters: the clan and skin are set aside before SnapPlayer, because the mode may
// overwrite them in the client info while the pseudo-player needs the owner's own. SnapPlayer also
// fills m_SnapScore, which SnapAs sends.
void CPlayer::BuildClientInfo()
{
	CNetObj_ClientInfo *pClientInfo = &m_SnapClientInfo;
	mem_zero(pClientInfo, sizeof(*pClientInfo));
	StrToInts(pClientInfo->m_Name, 4, Server()->ClientName(m_ClientID));
	StrToInts(pClientInfo->m_Clan, 3, Server()->ClientClan(m_ClientID));
	pClientInfo->m_Country = Server()->ClientCountry(m_ClientID);
	StrToInts(pClientInfo->m_Skin, 6, m_aSkinName);
	pClientInfo->m_UseCustomColor = m_UseCustomColor;
	pClientInfo->m_ColorBody = m_ColorBody;
	pClientInfo->m_ColorFeet = m_ColorFeet;
	mem_copy(m_aSnapOwnClan, pClientInfo->m_Clan, sizeof(m_aSnapOwnClan));
	mem_copy(m_aSnapOwnSkin, pClientInfo->m_Skin, sizeof(m_aSnapOwnSkin));
	GameServer()->Mode()->SnapPlayer(m_ClientID, pClientInfo, &m_SnapScore);
}

bool CPlayer::Snappable() const
{
	return IsDummy() || Server()->ClientIngame(m_ClientID);
}

void CPlayer::Snap(int SnappingClient)
{
	if(!Snappable())
		return;
	int ID = m_ClientID;
	// Translate rewrites ID to the number this receiver knows the player by, and fails when the
	// receiver has no number for it.
	if(GameServer()->Translate(ID, SnappingClient))
		SnapAs(SnappingClient, ID);
}

void CPlayer::SnapAs(int SnappingClient, int ID)
{
	CNetObj_ClientInfo *pClientInfo = static_cast<CNetObj_ClientInfo *>(Server()->SnapNewItem(NETOBJTYPE_CLIENTINFO, ID, sizeof(CNetObj_ClientInfo)));
	if(!pClientInfo)
		return;
	// Names, clan and skin are packed once per pass, not once per receiver.
	UpdateClientInfo();
	*pClientInfo = m_SnapClientInfo;
	// The skin is swapped in the item only, after the copy, so the shared m_SnapClientInfo stays
	// right for the other receivers. The player's own client still gets its real skin.
	if(m_StealsSkin && SnappingClient != m_ClientID && g_Config.m_SvSkinstealaction == 1)
	{
		StrToInts(pClientInfo->m_Skin, 6, "pinky");
		pClientInfo->m_UseCustomColor = 0;
	}

	CNetObj_PlayerInfo *pPlayerInfo = static_cast<CNetObj_PlayerInfo *>(Server()->SnapNewItem(NETOBJTYPE_PLAYERINFO, ID, sizeof(CNetObj_PlayerInfo)));
	if(!pPlayerInfo)
		return;

	// A recording (-1) gets the player's own minimum, a client the value from its own table. That
	// table is indexed by the real id, not by the translated ID.
	if(SnappingClient == -1)
		pPlayerInfo->m_Latency = m_Latency.m_Min;
	else if(SnappingClient >= 0 && SnappingClient < IServer::MAX_CLIENTS && GameServer()->m_Players[SnappingClient])
		pPlayerInfo->m_Latency = GameServer()->m_Players[SnappingClient]->m_MeasuredLatency[m_ClientID];
	pPlayerInfo->m_Local = SnappingClient == m_ClientID ? 1 : 0;
	pPlayerInfo->m_ClientID = ID;
	pPlayerInfo->m_Score = m_SnapScore;
	pPlayerInfo->m_Team = m_Team;

	if(SnappingClient == m_ClientID && m_Team == TEAM_SPECTATORS)
	{
		CNetObj_SpectatorInfo *pSpectatorInfo = static_cast<CNetObj_SpectatorInfo *>(Server()->SnapNewItem(NETOBJTYPE_SPECTATORINFO, m_ClientID, sizeof(CNetObj_SpectatorInfo)));
		if(!pSpectatorInfo)
			return;
		pSpectatorInfo->m_SpectatorID = m_SpectatorID;
		pSpectatorInfo->m_X = truncate_to_int(m_ViewPos.x);
		pSpectatorInfo->m_Y = truncate_to_int(m_ViewPos.y);
	}
}

void CPlayer::SnapPseudoPlayer(int SnappingClient)
{
	if(SnappingClient < 0 || SnappingClient >= IServer::MAX_CLIENTS)
		return;
	// inside its snapshot the receiver's view knows; the engine is asked otherwise
	const CSnapIdView *pView = GameServer()->SnapView(SnappingClient);
	if(pView ? pView->Extended() : GameServer()->IsExtendedClient(SnappingClient))
		return;

	CNetObj_ClientInfo *pClientInfo = static_cast<CNetObj_ClientInfo *>(Server()->SnapNewItem(NETOBJTYPE_CLIENTINFO, IServer::CLIENT_ID_MAP_SIZE - 1, sizeof(CNetObj_ClientInfo)));
	if(!pClientInfo)
		return;
	// The saved clan and skin are filled by BuildClientInfo, and this may be the first use of the
	// player in the pass.
	UpdateClientInfo();
	mem_copy(pClientInfo->m_Name, m_aPseudoName, sizeof(m_aPseudoName));
	mem_copy(pClientInfo->m_Clan, m_aSnapOwnClan, sizeof(m_aSnapOwnClan));
	mem_copy(pClientInfo->m_Skin, m_aSnapOwnSkin, sizeof(m_aSnapOwnSkin));
}

void CPlayer::OnDisconnect(const char *pReason)
{
	// The character goes first, while the client's name and the mode's record of the player can
	// still be asked for. The messages below are only for clients that had got into the game.
	KillCharacter(WEAPON_GAME);

	if(Server()->ClientIngame(m_ClientID))
	{
		char aBuf[512];
		if(pReason && *pReason)
			string_format(aBuf, sizeof(aBuf), "'%s' has left the game (%s)", Server()->ClientName(m_ClientID), pReason);
		else
			string_format(aBuf, sizeof(aBuf), "'%s' has left the game", Server()->ClientName(m_ClientID));
		GameServer()->SendChat(-1, CHAT_ALL, aBuf);

		string_format(aBuf, sizeof(aBuf), "leave player='%d:%s'", m_ClientID, Server()->ClientName(m_ClientID));
		GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "game", aBuf);
	}
}

void CPlayer::OnPredictedInput(const CNetObj_PlayerInput *pNewInput)
{
	// a client in chat keeps sending its last input; it is not acted on
	if((m_PlayerFlags & PLAYERFLAG_CHATTING) && (pNewInput->m_PlayerFlags & PLAYERFLAG_CHATTING))
		return;

	if(CCharacter *pChr = GetCharacter())
		pChr->OnPredictedInput(pNewInput);
}

void CPlayer::OnDirectInput(const CNetObj_PlayerInput *pNewInput)
{
	if(pNewInput->m_PlayerFlags & PLAYERFLAG_CHATTING)
	{
		// the first input in chat lets go of everything held
		if(m_PlayerFlags & PLAYERFLAG_CHATTING)
			return;
		if(CCharacter *pChr = GetCharacter())
			pChr->ResetInput();
		m_PlayerFlags = pNewInput->m_PlayerFlags;
		return;
	}

	m_PlayerFlags = pNewInput->m_PlayerFlags;

	if(CCharacter *pChr = GetCharacter())
		pChr->OnDirectInput(pNewInput);

	if(!GetCharacter() && m_Team != TEAM_SPECTATORS && (pNewInput->m_Fire & 1))
		m_Spawning = true;

	// A held direction, jump, fire or hook counts as activity on every input, while aiming counts
	// only when the target moved. The stored target also steers the free spectator view in Tick.
	if(pNewInput->m_Direction || m_LatestActivity.m_TargetX != pNewInput->m_TargetX ||
		m_LatestActivity.m_TargetY != pNewInput->m_TargetY || pNewInput->m_Jump ||
		(pNewInput->m_Fire & 1) || pNewInput->m_Hook)
	{
		m_LatestActivity.m_TargetX = pNewInput->m_TargetX;
		m_LatestActivity.m_TargetY = pNewInput->m_TargetY;
		m_LastActionTick = Server()->Tick();
	}
}

// Hides a character that has died but is not yet deleted, so null here does not mean that
// m_pCharacter is null.
CCharacter *CPlayer::GetCharacter()
{
	if(m_pCharacter && m_pCharacter->IsAlive())
		return m_pCharacter;
	return nullptr;
}

const CCharacter *CPlayer::GetCharacter() const
{
	if(m_pCharacter && m_pCharacter->IsAlive())
		return m_pCharacter;
	return nullptr;
}

void CPlayer::KillCharacter(int Weapon)
{
	if(!m_pCharacter)
		return;
	// a character that already died is only deleted, not killed twice
	if(m_pCharacter->IsAlive())
	{
		int Killer = m_ClientID;
		// The mode gets pointers and may change both killer and weapon before Die sees them;
		// without a change the player counts as its own killer.
		GameServer()->Mode()->OnCharacterKill(m_ClientID, &Killer, &Weapon);
		m_pCharacter->Die(Killer, Weapon);
	}
	delete m_pCharacter;
	m_pCharacter = nullptr;
}

void CPlayer::Respawn()
{
	if(m_Team != TEAM_SPECTATORS)
		m_Spawning = true;
}

void CPlayer::SetTeam(int Team)
{
	// Clamping comes before the comparison, so a request that ends up as the current team does
	// nothing, not even a chat line.
	Team = GameServer()->m_Controller->ClampTeam(Team);
	if(m_Team == Team)
		return;

	char aBuf[512];
	string_format(aBuf, sizeof(aBuf), "'%s' joined the %s", Server()->ClientName(m_ClientID), GameServer()->m_Controller->GetTeamName(Team));
	GameServer()->SendChat(-1, CHAT_ALL, aBuf);

	// The character dies while m_Team still holds the old team, so whatever the kill triggers sees
	// the team it played for. Only then do the new team and the half-second spawn delay take
	// effect, 25 ticks at 50 per second.
	KillCharacter(WEAPON_GAME);

	m_Team = Team;
	m_LastActionTick = Server()->Tick();
	m_RespawnTick = Server()->Tick() + Server()->TickSpeed() / 2;

	string_format(aBuf, sizeof(aBuf), "team_join player='%d:%s' m_Team=%d", m_ClientID, Server()->ClientName(m_ClientID), m_Team);
	GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);

	GameServer()->m_Controller->OnPlayerInfoChange(this);

	if(Team == TEAM_SPECTATORS)
	{
		// nobody can keep following a spectator
		for(CPlayer *pOther : GameServer()->m_Players)
			if(pOther && pOther->m_SpectatorID == m_ClientID)
				pOther->m_SpectatorID = SPECTATE_FREE;
	}
}

void CPlayer::TryRespawn()
{
	// Tests the raw pointer, not GetCharacter, because a dead character still occupies the
	// client's slot in the character pool.
	if(m_pCharacter)
		return;

	vec2 SpawnPos;
	// Without a spawn point m_Spawning stays set, and Tick tries again on the next tick.
	if(!GameServer()->m_Controller->CanSpawn(m_Team, &SpawnPos))
		return;

	m_Spawning = false;
	m_pCharacter = new(GameServer()->m_World.CharacterPool(), m_ClientID) CCharacter(&GameServer()->m_World);
	m_pCharacter->Spawn(this, SpawnPos);
	GameServer()->m_Events.CreatePlayerSpawn(SpawnPos);
}

void CPlayer::SetPaintColor(int Color)
{
	// Changed has to be worked out before the colours are assigned; it keeps repeated calls with
	// the same colour from notifying the controller each time. Restoring is not tied to
	// m_SvOverrideColor, so paint can still be removed after the setting is turned off.
	bool Changed;
	if(Color < 0)
	{
		Changed = m_UseCustomColor != m_ReqUseCustomColor || m_ColorBody != m_ReqColorBody || m_ColorFeet != m_ReqColorFeet;
		m_Painted = false;
		m_UseCustomColor = m_ReqUseCustomColor;
		m_ColorBody = m_ReqColorBody;
		m_ColorFeet = m_ReqColorFeet;
	}
	else
	{
		if(!g_Config.m_SvOverrideColor)
			return;
		Changed = !(m_UseCustomColor == 1 && m_ColorBody == Color && m_ColorFeet == Color);
		m_Painted = true;
		m_UseCustomColor = 1;
		m_ColorBody = Color;
		m_ColorFeet = Color;
	}

	if(Changed)
		GameServer()->m_Controller->OnPlayerInfoChange(this);
}

void CPlayer::CheckSkinSteal()
{
	if(!m_UseCustomColor && !m_StealsSkin)
		return;

	m_StealsSkin = false;
	for(const CPlayer *pOther : GameServer()->m_Players)
	{
		// Players already marked are passed over, so two equal looks don't mark each other: if A
		// is checked first and marked, B's check skips A.
		if(!pOther || pOther == this || pOther->m_StealsSkin)
			continue;
		if(pOther->m_ReqUseCustomColor == m_UseCustomColor && pOther->m_ReqColorFeet == m_ReqColorFeet &&
			pOther->m_ReqColorBody == m_ReqColorBody && string_compare(pOther->m_aSkinName, m_aSkinName) == 0)
		{
			m_StealsSkin = true;
			return;
		}
	}
}

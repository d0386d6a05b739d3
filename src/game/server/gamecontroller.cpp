/*
 * Drives the rules of a match on the server: round timing, scoring, team membership, map rotation
 * and the choice of spawn places. OnEntity fills the spawn lists that CanSpawn later scores
 * against the characters in the world. Tick counts down the warmup, runs CycleMap and then
 * StartRound once a finished round has been on show, and looks after balance, idle players and the
 * winner. m_GameOverTick and m_UnbalancedTick use -1 for not running, m_Warmup uses zero. EndRound
 * pauses the world; StartRound only asks for a reset, and PostReset does the players' share.
 */
#include "gamecontroller.h"

#include <base/system.h>
#include <engine/shared/config.h>
#include <game/protocol.h>

#include "entities/character.h"
#include "entities/pickup.h"
#include "gamecontext.h"
#include "player.h"

#include <cmath>

namespace {

bool IsRotationSeparator(char c)
{
	return c == ' ' || c == '\t' || c == ',' || c == ';';
}

// Offsets tried around a spawn point when something stands on it.
constexpr vec2 s_aSpawnOffsets[] = {vec2(0.0f, 0.0f), vec2(-32.0f, 0.0f), vec2(0.0f, -32.0f), vec2(32.0f, 0.0f), vec2(0.0f, 32.0f)};

// A character on the spawn candidate itself makes it as bad as it gets.
constexpr float SPAWN_SCORE_ON_TOP = 1e9f;

} // namespace

// Rates how crowded a position is; lower is better. Characters add more the nearer they are, and a
// team mate counts half: at distance 100 an opponent adds 0.01 and a team mate 0.005. A friendly
// team of -1 gives everybody full weight.
float SpawnScore(vec2 Pos, int FriendlyTeam, const CSpawnCharacter *pChars, int NumChars)
{
	float Score = 0.0f;
	for(int i = 0; i < NumChars; i++)
	{
		const float Weight = (FriendlyTeam != -1 && pChars[i].m_Team == FriendlyTeam) ? 0.5f : 1.0f;
		const float d = distance(Pos, pChars[i].m_Pos);
		Score += d == 0.0f ? SPAWN_SCORE_ON_TOP : Weight / d;
	}
	return Score;
}

// Offers the points of one list to pEval and keeps the best so far. The result carries over
// between calls, so lists can be chained by passing the same pEval, which must start with m_Got
// false. A point whose five offsets are all blocked is left out.
void EvaluateSpawnList(CSpawnEval *pEval, const vec2 *pPoints, int NumPoints, const CSpawnCharacter *pChars, int NumChars, const ISolidTest *pSolid)
{
	for(int i = 0; i < NumPoints; i++)
	{
		const vec2 Point = pPoints[i];
		// The characters that could stand in the way of this point.
		int aNear[IGameController::MAX_SPAWN_POINTS];
		int NumNear = 0;
		for(int c = 0; c < NumChars && NumNear < IGameController::MAX_SPAWN_POINTS; c++)
			if(distance(pChars[c].m_Pos, Point) < IGameController::SPAWN_SEARCH_RADIUS + pChars[c].m_ProximityRadius)
				aNear[NumNear++] = c;

		int Offset = -1;
		for(int o = 0; o < (int)(sizeof(s_aSpawnOffsets) / sizeof(s_aSpawnOffsets[0])) && Offset == -1; o++)
		{
			const vec2 Candidate = Point + s_aSpawnOffsets[o];
			bool Free = true;
			for(int n = 0; n < NumNear && Free; n++)
				if(distance(pChars[aNear[n]].m_Pos, Candidate) <= pChars[aNear[n]].m_ProximityRadius)
					Free = false;
			// Solidity matters only with a character nearby: with none, the loop takes the point
			// itself, offset 0, without asking pSolid. A null pSolid skips the test.
			if(Free && NumNear > 0 && pSolid && pSolid->IsSolid(Candidate))
				Free = false;
			if(Free)
				Offset = o;
		}
		if(Offset == -1)
			continue;

		const vec2 Candidate = Point + s_aSpawnOffsets[Offset];
		const float Score = SpawnScore(Candidate, pEval->m_FriendlyTeam, pChars, NumChars);
		if(!pEval->m_Got || Score < pEval->m_Score)
		{
			pEval->m_Got = true;
			pEval->m_Score = Score;
			pEval->m_Pos = Candidate;
		}
	}
}

// Finds the name that follows pCurrent in the list and wraps at the end: in "dm1 dm2 ctf1", dm1
// leads to dm2 and ctf1 back to dm1. A map that is not found also leads to the first one. Returns
// false without touching pOut when the list holds no name.
bool NextMapInRotation(const char *pRotation, const char *pCurrent, char *pOut, int OutSize)
{
	if(!pRotation[0] || OutSize <= 0)
		return false;

	const int CurrentLen = string_length(pCurrent);
	const char *pNext = pRotation;
	while(*pNext)
	{
		int WordLen = 0;
		while(pNext[WordLen] && !IsRotationSeparator(pNext[WordLen]))
			WordLen++;
		// Comparing lengths as well keeps dm1 from matching the start of dm10.
		if(WordLen == CurrentLen && string_compare_n(pNext, pCurrent, CurrentLen) == 0)
		{
			pNext += CurrentLen;
			while(*pNext && IsRotationSeparator(*pNext))
				pNext++;
			break;
		}
		pNext++;
	}
	if(!*pNext)
		pNext = pRotation;

	// Leading separators are skipped before cutting the word, so a rotation
	// that starts with a blank still names its first map.
	while(*pNext && IsRotationSeparator(*pNext))
		pNext++;
	int Len = 0;
	while(pNext[Len] && !IsRotationSeparator(pNext[Len]) && Len < IGameController::ROTATION_WORD_SIZE - 1)
		Len++;
	if(Len == 0)
		return false;
	const int CopyLen = Len < OutSize - 1 ? Len : OutSize - 1;
	mem_copy(pOut, pNext, CopyLen);
	pOut[CopyLen] = 0;
	return true;
}

namespace {

// Lets EvaluateSpawnList ask about solid ground without knowing CCollision. It borrows the pointer
// and is built only for the length of one evaluation.
class CCollisionSolidTest : public ISolidTest
{
	CCollision *m_pCollision;

public:
	explicit CCollisionSolidTest(CCollision *pCollision) :
		m_pCollision(pCollision) {}
	bool IsSolid(vec2 Pos) const override { return m_pCollision->CheckPoint(Pos.x, Pos.y); }
};

} // namespace

IGameController::IGameController(CGameContext *pGameServer)
{
	m_pGameServer = pGameServer;
	m_pServer = pGameServer->Server();
	SetGameType("unknown");

	DoWarmup(g_Config.m_SvWarmup);
	m_GameOverTick = -1;
	m_SuddenDeath = 0;
	m_RoundStartTick = Server()->Tick();
	m_RoundCount = 0;
	m_GameFlags = 0;
	m_TeamScores[TEAM_RED] = 0;
	m_TeamScores[TEAM_BLUE] = 0;
	m_aMapWish[0] = 0;
	m_UnbalancedTick = -1;
	m_ForceBalanced = false;
	for(int &Num : m_aNumSpawnPoints)
		Num = 0;
	// Without warmup the first round starts here, not in StartRound, and is
	// recorded like every later one.
	if(!m_Warmup)
		Server()->StartAutoRecord();
}

IGameController::~IGameController() = default;

void IGameController::SetGameType(const char *pName)
{
	string_copy(m_aGameTypeName, pName, sizeof(m_aGameTypeName));
}

void IGameController::EvaluateSpawnType(CSpawnEval *pEval, int List) const
{
	CSpawnCharacter aChars[CGameWorld::MAX_CHARACTERS];
	int NumChars = 0;
	for(CEntity *pEnt = m_pGameServer->m_World.FindFirst(CGameWorld::ENTTYPE_CHARACTER); pEnt && NumChars < CGameWorld::MAX_CHARACTERS; pEnt = pEnt->TypeNext())
	{
		CCharacter *pChr = static_cast<CCharacter *>(pEnt);
		aChars[NumChars].m_Pos = pChr->m_Pos;
		aChars[NumChars].m_ProximityRadius = pChr->m_ProximityRadius;
		aChars[NumChars].m_Team = pChr->GetPlayer() ? pChr->GetPlayer()->GetTeam() : TEAM_SPECTATORS;
		NumChars++;
	}
	CCollisionSolidTest Solid(m_pGameServer->Collision());
	EvaluateSpawnList(pEval, m_aaSpawnPoints[List], m_aNumSpawnPoints[List], aChars, NumChars, &Solid);
}

bool IGameController::CanSpawn(int Team, vec2 *pOutPos)
{
	if(Team == TEAM_SPECTATORS)
		return false;

	CSpawnEval Eval;
	if(IsTeamplay())
	{
		// Red looks in list 1, then the neutral list 0, then blue's list 2; blue goes 2, 0, 1. A
		// further list is tried only when the earlier ones had no free point, so a crowded spawn
		// of their own still comes first.
		Eval.m_FriendlyTeam = Team;
		EvaluateSpawnType(&Eval, 1 + (Team & 1));
		if(!Eval.m_Got)
		{
			EvaluateSpawnType(&Eval, 0);
			if(!Eval.m_Got)
				EvaluateSpawnType(&Eval, 1 + ((Team + 1) & 1));
		}
	}
	else
	{
		// Without teams the three lists compete in one evaluation and the best point of all wins.
		EvaluateSpawnType(&Eval, 0);
		EvaluateSpawnType(&Eval, 1);
		EvaluateSpawnType(&Eval, 2);
	}

	*pOutPos = Eval.m_Pos;
	return Eval.m_Got;
}

// Returns true only if a pickup was made. Spawn points are merely recorded, and those beyond
// MAX_SPAWN_POINTS in a list are dropped.
bool IGameController::OnEntity(int Index, vec2 Pos)
{
	int Type = -1;
	int SubType = 0;

	if(Index == ENTITY_SPAWN || Index == ENTITY_SPAWN_RED || Index == ENTITY_SPAWN_BLUE)
	{
		// This relies on the three spawn entities being numbered in a row, so that the difference
		// gives the list CanSpawn expects: 0 neutral, 1 red, 2 blue.
		const int List = Index - ENTITY_SPAWN;
		if(m_aNumSpawnPoints[List] < MAX_SPAWN_POINTS)
			m_aaSpawnPoints[List][m_aNumSpawnPoints[List]++] = Pos;
		return false;
	}
	else if(Index == ENTITY_ARMOR_1)
		Type = PICKUP_ARMOR;
	else if(Index == ENTITY_HEALTH_1)
		Type = PICKUP_HEALTH;
	else if(Index == ENTITY_WEAPON_SHOTGUN)
	{
		Type = PICKUP_WEAPON;
		SubType = WEAPON_SHOTGUN;
	}
	else if(Index == ENTITY_WEAPON_GRENADE)
	{
		Type = PICKUP_WEAPON;
		SubType = WEAPON_GRENADE;
	}
	else if(Index == ENTITY_WEAPON_RIFLE)
	{
		Type = PICKUP_WEAPON;
		SubType = WEAPON_RIFLE;
	}
	else if(Index == ENTITY_POWERUP_NINJA && g_Config.m_SvPowerups)
	{
		Type = PICKUP_NINJA;
		SubType = WEAPON_NINJA;
	}

	if(Type == -1)
		return false;
	CPickup *pPickup = new CPickup(&m_pGameServer->m_World, Type, SubType);
	pPickup->m_Pos = Pos;
	return true;
}

// Starts the pause after a round; Tick moves on once ROUND_END_PAUSE_SECONDS have gone by. During
// warmup there is no round to end, so the call does nothing.
void IGameController::EndRound()
{
	if(m_Warmup)
		return;
	m_pGameServer->m_World.m_Paused = true;
	m_GameOverTick = Server()->Tick();
	m_SuddenDeath = 0;
}

void IGameController::ResetGame()
{
	m_pGameServer->m_World.m_ResetRequested = true;
}

const char *IGameController::GetTeamName(int Team)
{
	if(IsTeamplay())
	{
		if(Team == TEAM_RED)
			return "red team";
		if(Team == TEAM_BLUE)
			return "blue team";
	}
	else if(Team == 0)
		return "game";
	return "spectators";
}

void IGameController::StartRound()
{
	// Only sets a request. Player scores keep their old values until PostReset, which is why
	// CheckWinner waits while the request stands.
	ResetGame();

	m_RoundStartTick = Server()->Tick();
	m_SuddenDeath = 0;
	m_GameOverTick = -1;
	m_pGameServer->m_World.m_Paused = false;
	m_TeamScores[TEAM_RED] = 0;
	m_TeamScores[TEAM_BLUE] = 0;
	m_ForceBalanced = false;
	Server()->StartAutoRecord();
	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "start round type='%s' teamplay='%d'", m_aGameTypeName, m_GameFlags & GAMEFLAG_TEAMS);
	m_pGameServer->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);
}

// Stores the wish and ends the round; CycleMap picks it up after the closing pause. In warmup
// EndRound does nothing, so the wish waits for the end of a later round.
void IGameController::ChangeMap(const char *pToMap)
{
	string_copy(m_aMapWish, pToMap, sizeof(m_aMapWish));
	EndRound();
}

void IGameController::CycleMap()
{
	char aBuf[ROTATION_WORD_SIZE + 32];
	if(m_aMapWish[0] != 0)
	{
		string_format(aBuf, sizeof(aBuf), "rotating map to %s", m_aMapWish);
		m_pGameServer->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);
		string_copy(g_Config.m_SvMap, m_aMapWish, sizeof(g_Config.m_SvMap));
		m_aMapWish[0] = 0;
		m_RoundCount = 0;
		return;
	}
	if(!g_Config.m_SvMaprotation[0])
		return;
	// m_RoundCount leaves out the round just finished, as Tick raises it after this call. With 3
	// rounds per map, counts 0 and 1 stay and 2 moves on.
	if(m_RoundCount < g_Config.m_SvRoundsPerMap - 1)
		return;

	char aNext[ROTATION_WORD_SIZE];
	if(!NextMapInRotation(g_Config.m_SvMaprotation, g_Config.m_SvMap, aNext, sizeof(aNext)))
		return;

	m_RoundCount = 0;
	string_format(aBuf, sizeof(aBuf), "rotating map to %s", aNext);
	m_pGameServer->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);
	string_copy(g_Config.m_SvMap, aNext, sizeof(g_Config.m_SvMap));
}

// Gives the players a fresh start for the new round. m_ScoreStartTick has to move along with the
// cleared score, because BalanceTeams divides the score by the time since that tick.
void IGameController::PostReset()
{
	for(CPlayer *pPlayer : m_pGameServer->m_Players)
	{
		if(!pPlayer)
			continue;
		pPlayer->Respawn();
		pPlayer->m_KillScore = 0;
		pPlayer->m_ScoreStartTick = Server()->Tick();
		pPlayer->m_RespawnTick = Server()->Tick() + Server()->TickSpeed() / 2;
	}
}

void IGameController::OnPlayerInfoChange(CPlayer *pPlayer)
{
	// Team colours in the client's own colour format (hue, saturation, lightness).
	constexpr int TEAM_COLOR_RED = 65387;
	constexpr int TEAM_COLOR_BLUE = 10223467;
	constexpr int TEAM_COLOR_OTHER = 12895054;
	if(!IsTeamplay())
		return;
	pPlayer->m_UseCustomColor = 1;
	int Color = TEAM_COLOR_OTHER;
	if(pPlayer->GetTeam() == TEAM_RED)
		Color = TEAM_COLOR_RED;
	else if(pPlayer->GetTeam() == TEAM_BLUE)
		Color = TEAM_COLOR_BLUE;
	pPlayer->m_ColorBody = Color;
	pPlayer->m_ColorFeet = Color;
}

// Killing oneself and, in team play, killing a team mate cost a point; other kills earn one.
// Without a killer, or with WEAPON_GAME, no score changes.
int IGameController::OnCharacterDeath(CCharacter *pVictim, CPlayer *pKiller, int Weapon)
{
	if(!pKiller || Weapon == WEAPON_GAME)
		return 0;
	CPlayer *pVictimPlayer = pVictim->GetPlayer();
	if(pKiller == pVictimPlayer)
		pVictimPlayer->m_KillScore--;
	else if(IsTeamplay() && pVictimPlayer && pVictimPlayer->GetTeam() == pKiller->GetTeam())
		pKiller->m_KillScore--;
	else
		pKiller->m_KillScore++;
	if(Weapon == WEAPON_SELF && pVictimPlayer)
		pVictimPlayer->m_RespawnTick = Server()->Tick() + Server()->TickSpeed();
	return 0;
}

void IGameController::OnCharacterSpawn(CCharacter *pChr)
{
	pChr->IncreaseHealth(CCharacter::MAX_HEALTH);
	pChr->GiveWeapon(WEAPON_HAMMER, -1);
	pChr->GiveWeapon(WEAPON_GUN, 10);
}

// Zero or a negative value stops a warmup without starting a round, since Tick calls StartRound
// only when its own countdown reaches zero.
void IGameController::DoWarmup(int Seconds)
{
	if(Seconds < 0)
		m_Warmup = 0;
	else
		m_Warmup = Seconds * Server()->TickSpeed();
}

bool IGameController::IsFriendlyFire(int ClientID1, int ClientID2)
{
	if(ClientID1 == ClientID2 || !IsTeamplay())
		return false;
	if(ClientID1 < 0 || ClientID1 >= IServer::MAX_CLIENTS || ClientID2 < 0 || ClientID2 >= IServer::MAX_CLIENTS)
		return false;
	CPlayer *pPlayer1 = m_pGameServer->m_Players[ClientID1];
	CPlayer *pPlayer2 = m_pGameServer->m_Players[ClientID2];
	if(!pPlayer1 || !pPlayer2)
		return false;
	return pPlayer1->GetTeam() == pPlayer2->GetTeam();
}

// Reading clears the flag, so one balancing is reported to one caller only.
bool IGameController::IsForceBalanced()
{
	const bool Balanced = m_ForceBalanced;
	m_ForceBalanced = false;
	return Balanced;
}

bool IGameController::MayMoveForBalance(int ClientID)
{
	(void)ClientID;
	return true;
}

void IGameController::BalanceTeams()
{
	m_pGameServer->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", "Balancing teams");

	int aNumPlayers[2] = {0, 0};
	float aTeamRate[2] = {0.0f, 0.0f};
	float aPlayerRate[IServer::MAX_CLIENTS] = {0.0f};
	const int Now = Server()->Tick();
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		CPlayer *pPlayer = m_pGameServer->m_Players[i];
		if(!pPlayer || pPlayer->GetTeam() == TEAM_SPECTATORS)
			continue;
		const int Team = pPlayer->GetTeam() & 1;
		aNumPlayers[Team]++;
		// A player who joined this very tick has played no time yet.
		const int Played = Now - pPlayer->m_ScoreStartTick > 0 ? Now - pPlayer->m_ScoreStartTick : 1;
		// Points per minute, so a short stay compares with a long one: 5 points in 6000 ticks at
		// 50 ticks a second give 2.5.
		aPlayerRate[i] = pPlayer->m_KillScore * (float)Server()->TickSpeed() * 60.0f / (float)Played;
		aTeamRate[Team] += aPlayerRate[i];
	}

	const int Diff = aNumPlayers[TEAM_RED] - aNumPlayers[TEAM_BLUE];
	if(Diff >= 2 || Diff <= -2)
	{
		const int M = aNumPlayers[TEAM_RED] > aNumPlayers[TEAM_BLUE] ? TEAM_RED : TEAM_BLUE;
		// A move narrows the gap by two: 6 against 2 needs two moves, 5 against 2 needs one and
		// ends at 4 against 3.
		const int NumMoves = (Diff < 0 ? -Diff : Diff) / 2;
		bool Moved = false;
		for(int Move = 0; Move < NumMoves; Move++)
		{
			CPlayer *pPick = nullptr;
			float PickDiff = 0.0f;
			for(int i = 0; i < IServer::MAX_CLIENTS; i++)
			{
				CPlayer *pPlayer = m_pGameServer->m_Players[i];
				if(!pPlayer || pPlayer->GetTeam() != M || !MayMoveForBalance(i))
					continue;
				const float d = std::fabs((aTeamRate[M ^ 1] + aPlayerRate[i]) - (aTeamRate[M] - aPlayerRate[i]));
				if(!pPick || d < PickDiff)
				{
					pPick = pPlayer;
					PickDiff = d;
				}
			}
			if(!pPick)
				break;
			// Being moved is not the player's own doing, so the action tick is kept and
			// CheckInactivity still sees the true idle time.
			const int LastAction = pPick->m_LastActionTick;
			pPick->SetTeam(M ^ 1);
			pPick->m_LastActionTick = LastAction;
			pPick->Respawn();
			pPick->m_ForceBalanced = true;
			Moved = true;
		}
		// Only announce a balancing that moved somebody.
		if(Moved)
			m_ForceBalanced = true;
	}
	// Stops the timer even if nobody could be moved, or Tick would call this again every tick.
	m_UnbalancedTick = -1;
}

// Players idle for longer than the configured minutes are handled by m_SvInactivekick: 0 moves
// them to the spectators, 1 does so while a slot is free and kicks otherwise, 2 kicks. Authed
// players and spectators are left alone, and a limit of zero or less turns the check off.
void IGameController::CheckInactivity()
{
	if(g_Config.m_SvInactivekickTime <= 0)
		return;
	const int Now = Server()->Tick();
	const int Limit = g_Config.m_SvInactivekickTime * Server()->TickSpeed() * 60;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		CPlayer *pPlayer = m_pGameServer->m_Players[i];
		if(!pPlayer || pPlayer->GetTeam() == TEAM_SPECTATORS || Server()->IsAuthed(i))
			continue;
		if(Now <= pPlayer->m_LastActionTick + Limit)
			continue;
		switch(g_Config.m_SvInactivekick)
		{
		case 0:
			pPlayer->SetTeam(TEAM_SPECTATORS);
			break;
		case 1:
		{
			// Counted anew for each idle player, because one moved earlier in this loop may have
			// taken the last slot.
			int Spectators = 0;
			for(CPlayer *pOther : m_pGameServer->m_Players)
				if(pOther && pOther->GetTeam() == TEAM_SPECTATORS)
					Spectators++;
			if(Spectators >= g_Config.m_SvSpectatorSlots)
				Server()->Kick(i, "Kicked for inactivity");
			else
				pPlayer->SetTeam(TEAM_SPECTATORS);
			break;
		}
		case 2:
			Server()->Kick(i, "Kicked for inactivity");
			break;
		}
	}
}

void IGameController::Tick()
{
	if(m_Warmup)
	{
		m_Warmup--;
		if(!m_Warmup)
			StartRound();
	}

	if(m_GameOverTick != -1 && Server()->Tick() > m_GameOverTick + Server()->TickSpeed() * ROUND_END_PAUSE_SECONDS)
	{
		CycleMap();
		StartRound();
		m_RoundCount++;
	}

	if(IsTeamplay() && m_UnbalancedTick != -1 && Server()->Tick() > m_UnbalancedTick + g_Config.m_SvTeambalanceTime * Server()->TickSpeed() * 60)
		BalanceTeams();

	CheckInactivity();
	CheckWinner();
}

int IGameController::RoundStartTickFor(int SnappingClient) const
{
	// A racing player sees its own race time in the round clock.
	CCharacter *pChr = m_pGameServer->GetPlayerChar(SnappingClient);
	if(pChr && pChr->m_RaceStartTick != 0)
		return pChr->m_RaceStartTick;
	return m_RoundStartTick;
}

void IGameController::SnapGameInfo(int SnappingClient)
{
	CNetObj_GameInfo *pGameInfo = static_cast<CNetObj_GameInfo *>(Server()->SnapNewItem(NETOBJTYPE_GAMEINFO, 0, sizeof(CNetObj_GameInfo)));
	if(!pGameInfo)
		return;

	pGameInfo->m_GameFlags = m_GameFlags;
	pGameInfo->m_GameStateFlags = 0;
	if(m_GameOverTick != -1)
		pGameInfo->m_GameStateFlags |= GAMESTATEFLAG_GAMEOVER;
	if(m_SuddenDeath)
		pGameInfo->m_GameStateFlags |= GAMESTATEFLAG_SUDDENDEATH;
	if(m_pGameServer->m_World.m_Paused)
		pGameInfo->m_GameStateFlags |= GAMESTATEFLAG_PAUSED;
	pGameInfo->m_RoundStartTick = RoundStartTickFor(SnappingClient);
	pGameInfo->m_WarmupTimer = m_Warmup;
	pGameInfo->m_ScoreLimit = g_Config.m_SvScorelimit;
	pGameInfo->m_TimeLimit = g_Config.m_SvTimelimit;
	pGameInfo->m_RoundNum = (g_Config.m_SvMaprotation[0] && g_Config.m_SvRoundsPerMap) ? g_Config.m_SvRoundsPerMap : 0;
	pGameInfo->m_RoundCurrent = m_RoundCount + 1;
}

void IGameController::Snap(int SnappingClient)
{
	SnapGameInfo(SnappingClient);
}

int IGameController::GetAutoTeam(int NotThisID)
{
	if(g_Config.m_DbgStress)
		return TEAM_RED;

	int aNumPlayers[2] = {0, 0};
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		CPlayer *pPlayer = m_pGameServer->m_Players[i];
		if(pPlayer && i != NotThisID && (pPlayer->GetTeam() == TEAM_RED || pPlayer->GetTeam() == TEAM_BLUE))
			aNumPlayers[pPlayer->GetTeam()]++;
	}

	// Red is the choice on a tie and outside team play; otherwise the smaller team is. When the
	// game is full the player becomes a spectator.
	int Team = TEAM_RED;
	if(IsTeamplay() && aNumPlayers[TEAM_RED] > aNumPlayers[TEAM_BLUE])
		Team = TEAM_BLUE;
	if(CanJoinTeam(Team, NotThisID))
		return Team;
	return TEAM_SPECTATORS;
}

bool IGameController::CanJoinTeam(int Team, int NotThisID)
{
	if(Team == TEAM_SPECTATORS)
		return true;
	if(NotThisID >= 0 && NotThisID < IServer::MAX_CLIENTS)
	{
		CPlayer *pPlayer = m_pGameServer->m_Players[NotThisID];
		if(pPlayer && pPlayer->GetTeam() != TEAM_SPECTATORS)
			return true;
	}

	int aNumPlayers[2] = {0, 0};
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		CPlayer *pPlayer = m_pGameServer->m_Players[i];
		if(pPlayer && i != NotThisID && (pPlayer->GetTeam() == TEAM_RED || pPlayer->GetTeam() == TEAM_BLUE))
			aNumPlayers[pPlayer->GetTeam()]++;
	}
	// With 16 clients and 2 spectator slots 14 may play: 13 others leave room for this one, 14 do
	// not.
	return aNumPlayers[TEAM_RED] + aNumPlayers[TEAM_BLUE] < g_Config.m_SvMaxClients - g_Config.m_SvSpectatorSlots;
}

bool IGameController::CheckTeamBalance()
{
	if(!IsTeamplay() || !g_Config.m_SvTeambalanceTime)
		return true;

	int aT[2] = {0, 0};
	for(CPlayer *pPlayer : m_pGameServer->m_Players)
		if(pPlayer && (pPlayer->GetTeam() == TEAM_RED || pPlayer->GetTeam() == TEAM_BLUE))
			aT[pPlayer->GetTeam()]++;

	char aBuf[256];
	const int Diff = aT[TEAM_RED] - aT[TEAM_BLUE];
	if(Diff > -2 && Diff < 2)
	{
		string_format(aBuf, sizeof(aBuf), "Teams are balanced (red=%d blue=%d)", aT[TEAM_RED], aT[TEAM_BLUE]);
		m_pGameServer->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);
		m_UnbalancedTick = -1;
		return true;
	}
	string_format(aBuf, sizeof(aBuf), "Teams are NOT balanced (red=%d blue=%d)", aT[TEAM_RED], aT[TEAM_BLUE]);
	m_pGameServer->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);
	// Only the first finding sets the tick; setting it at each check would keep putting the
	// balancing off.
	if(m_UnbalancedTick == -1)
		m_UnbalancedTick = Server()->Tick();
	return false;
}

bool IGameController::CanChangeTeam(CPlayer *pPlayer, int JoinTeam)
{
	if(!IsTeamplay() || JoinTeam == TEAM_SPECTATORS || !g_Config.m_SvTeambalanceTime)
		return true;

	int aT[2] = {0, 0};
	for(CPlayer *pOther : m_pGameServer->m_Players)
		if(pOther && (pOther->GetTeam() == TEAM_RED || pOther->GetTeam() == TEAM_BLUE))
			aT[pOther->GetTeam()]++;

	JoinTeam &= 1;
	aT[JoinTeam]++;
	if(pPlayer->GetTeam() != TEAM_SPECTATORS)
		aT[JoinTeam ^ 1]--;

	const int Diff = aT[TEAM_RED] - aT[TEAM_BLUE];
	// A lopsided outcome is accepted if it comes from joining the smaller team. From red 1 and
	// blue 5 a spectator may join red, giving 2 to 5, but not blue, giving 1 to 6.
	if(Diff >= 2 || Diff <= -2)
		return (aT[TEAM_RED] < aT[TEAM_BLUE] && JoinTeam == TEAM_RED) || (aT[TEAM_RED] > aT[TEAM_BLUE] && JoinTeam == TEAM_BLUE);
	return true;
}

void IGameController::CheckWinner()
{
	// While a reset is pending the players may still hold last round's winning scores, which would
	// end the new round at once.
	if(m_GameOverTick != -1 || m_Warmup || m_pGameServer->m_World.m_ResetRequested)
		return;

	const bool TimeUp = g_Config.m_SvTimelimit > 0 && (Server()->Tick() - m_RoundStartTick) >= g_Config.m_SvTimelimit * Server()->TickSpeed() * 60;

	if(IsTeamplay())
	{
		const bool ScoreReached = g_Config.m_SvScorelimit > 0 && (m_TeamScores[TEAM_RED] >= g_Config.m_SvScorelimit || m_TeamScores[TEAM_BLUE] >= g_Config.m_SvScorelimit);
		if(ScoreReached || TimeUp)
		{
			// A tie does not end the round: it goes into sudden death and is checked again every
			// tick until one side leads.
			if(m_TeamScores[TEAM_RED] != m_TeamScores[TEAM_BLUE])
				EndRound();
			else
				m_SuddenDeath = 1;
		}
		return;
	}

	// Starting at 0 means a negative score never leads. TopScoreCount tells a sole leader from a
	// tie: with a limit of 20, scores of 20, 20 and 5 give 2 and sudden death, while 21, 20 and 5
	// give 1 and end the round.
	int TopScore = 0;
	int TopScoreCount = 0;
	for(CPlayer *pPlayer : m_pGameServer->m_Players)
	{
		if(!pPlayer)
			continue;
		if(pPlayer->m_KillScore > TopScore)
		{
			TopScore = pPlayer->m_KillScore;
			TopScoreCount = 1;
		}
		else if(pPlayer->m_KillScore == TopScore)
			TopScoreCount++;
	}

	const bool ScoreReached = g_Config.m_SvScorelimit > 0 && TopScore >= g_Config.m_SvScorelimit;
	if(ScoreReached || TimeUp)
	{
		if(TopScoreCount == 1)
			EndRound();
		else
			m_SuddenDeath = 1;
	}
}

// Turns any number into a usable team: negatives become spectators, in team play the lowest bit
// decides, so 3 becomes 1, and without teams everything else is red.
int IGameController::ClampTeam(int Team)
{
	if(Team < 0)
		return TEAM_SPECTATORS;
	if(IsTeamplay())
		return Team & 1;
	return TEAM_RED;
}

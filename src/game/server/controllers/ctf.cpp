/*
 * Runs capture the flag with up to two flags, indexed by team. OnEntity creates them at their
 * stands, and Tick then hands each one to TickFlag, which sends it home, moves it with its carrier
 * or lets a player near it take it through Grab. A carried flag that reaches the other one at its
 * stand ends in Capture. A flag is at its stand, carried or lying in the field, told apart by
 * m_AtStand and m_pCarryingCharacter. Grabs and captures add to the same team score, which
 * CheckWinner has to take apart again in sudden death.
 */
#include "ctf.h"

#include <base/system.h>
#include <engine/shared/config.h>
#include <game/protocol.h>
#include <game/server/entities/character.h>
#include <game/server/entities/flag.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

namespace {

const char *FlagColorName(int Team)
{
	return Team ? "blue" : "red";
}

// Of the values 0 to 7 this accepts 2, 3, 6 and 7; 10 has the same bit set but is above the limit.
bool IsDeathTile(int Tile)
{
	return (Tile & 2) && Tile <= 7;
}

} // namespace

void FormatCaptureLine(char *pBuf, int Size, int FlagTeam, const char *pName, int CaptureTicks, int TickSpeed)
{
	const float CaptureTime = CaptureTicks / (float)TickSpeed;
	if(CaptureTime <= (float)CGameControllerCTF::CAPTURE_TIMED_SECONDS)
	{
		// 250 ticks at 50 per second are 5 seconds: Hundredths is 0 and gets a leading zero, so
		// the line reads 5.00.
		const int Hundredths = (int)(CaptureTime * 100) % 100;
		string_format(pBuf, Size, "The %s flag was captured by '%s' (%d.%s%d seconds)", FlagColorName(FlagTeam), pName,
			(int)CaptureTime % 60, Hundredths < 10 ? "0" : "", Hundredths);
	}
	else
		string_format(pBuf, Size, "The %s flag was captured by '%s'", FlagColorName(FlagTeam), pName);
}

CGameControllerCTF::CGameControllerCTF(CGameContext *pGameServer) :
	IGameController(pGameServer)
{
	// Null stands for a colour without a flag stand; the methods below test for it before using a
	// flag.
	m_apFlags[TEAM_RED] = nullptr;
	m_apFlags[TEAM_BLUE] = nullptr;
	SetGameType("CTF");
	m_GameFlags = GAMEFLAG_TEAMS | GAMEFLAG_FLAGS;
}

// The flags belong to the world, which deletes them with its other entities.
CGameControllerCTF::~CGameControllerCTF() = default;

bool CGameControllerCTF::OnEntity(int Index, vec2 Pos)
{
	if(IGameController::OnEntity(Index, Pos))
		return true;

	int Team = -1;
	if(Index == ENTITY_FLAGSTAND_RED)
		Team = TEAM_RED;
	if(Index == ENTITY_FLAGSTAND_BLUE)
		Team = TEAM_BLUE;
	// The first stand of a colour keeps the flag; a further one is refused, so no flag is replaced
	// while the world holds it.
	if(Team == -1 || m_apFlags[Team])
		return false;

	CFlag *pFlag = new CFlag(&GameServer()->m_World, Team);
	pFlag->m_StandPos = Pos;
	pFlag->m_Pos = Pos;
	m_apFlags[Team] = pFlag;
	GameServer()->m_World.InsertEntity(pFlag);
	return true;
}

// Returns a bit mask: 1 when the victim carried a flag, 2 when the killer carries one.
int CGameControllerCTF::OnCharacterDeath(CCharacter *pVictim, CPlayer *pKiller, int Weapon)
{
	IGameController::OnCharacterDeath(pVictim, pKiller, Weapon);
	int HadFlag = 0;

	for(CFlag *pFlag : m_apFlags)
	{
		if(!pFlag)
			continue;
		// Tested before the drop below clears the carrier: if killer and victim are the same
		// character, both bits are set and the result is 3.
		if(pKiller && pKiller->GetCharacter() && pFlag->m_pCarryingCharacter == pKiller->GetCharacter())
			HadFlag |= 2;
		if(pFlag->m_pCarryingCharacter == pVictim)
		{
			GameServer()->CreateSoundGlobal(SOUND_CTF_DROP);
			// Starts the time after which TickFlag returns the flag. The velocity is zeroed as
			// well, so the flag falls from rest and not with a speed left from an earlier fall.
			pFlag->m_DropTick = Server()->Tick();
			pFlag->m_pCarryingCharacter = nullptr;
			pFlag->m_Vel = vec2(0.0f, 0.0f);

			CPlayer *pVictimPlayer = pVictim->GetPlayer();
			// Killing a carrier of one's own team, or oneself, earns no extra point.
			if(pKiller && pVictimPlayer && pKiller->GetTeam() != pVictimPlayer->GetTeam())
				pKiller->m_KillScore++;

			HadFlag |= 1;
		}
	}

	return HadFlag;
}

bool CGameControllerCTF::MayMoveForBalance(int ClientID)
{
	CCharacter *pChr = GameServer()->GetPlayerChar(ClientID);
	// Without a character the player cannot be carrying a flag.
	if(!pChr)
		return true;
	for(CFlag *pFlag : m_apFlags)
		if(pFlag && pFlag->m_pCarryingCharacter == pChr)
			return false;
	return true;
}

void CGameControllerCTF::CheckWinner()
{
	if(m_GameOverTick != -1 || m_Warmup)
		return;

	const bool ScoreReached = g_Config.m_SvScorelimit > 0 && (m_TeamScores[TEAM_RED] >= g_Config.m_SvScorelimit || m_TeamScores[TEAM_BLUE] >= g_Config.m_SvScorelimit);
	// The time limit is in minutes: 10 of them at 50 ticks per second are 30000 ticks.
	const bool TimeUp = g_Config.m_SvTimelimit > 0 && (Server()->Tick() - m_RoundStartTick) >= g_Config.m_SvTimelimit * Server()->TickSpeed() * 60;
	if(!ScoreReached && !TimeUp)
		return;

	// Integer division drops the grab points. Were a capture worth 100, 203 against 201 would be 2
	// against 2 and play would go on, while 301 against 203 would end the round.
	if(m_SuddenDeath)
	{
		// Only a capture decides sudden death, not a grab point.
		if(m_TeamScores[TEAM_RED] / CAPTURE_TEAM_POINTS != m_TeamScores[TEAM_BLUE] / CAPTURE_TEAM_POINTS)
			EndRound();
	}
	else
	{
		// A tie at the limit does not end the round; it turns on sudden death, which later calls
		// judge by the branch above.
		if(m_TeamScores[TEAM_RED] != m_TeamScores[TEAM_BLUE])
			EndRound();
		else
			m_SuddenDeath = 1;
	}
}

void CGameControllerCTF::Snap(int SnappingClient)
{
	IGameController::Snap(SnappingClient);

	CNetObj_GameData *pGameData = static_cast<CNetObj_GameData *>(Server()->SnapNewItem(NETOBJTYPE_GAMEDATA, 0, sizeof(CNetObj_GameData)));
	if(!pGameData)
		return;

	pGameData->m_TeamscoreRed = m_TeamScores[TEAM_RED];
	pGameData->m_TeamscoreBlue = m_TeamScores[TEAM_BLUE];

	int aCarrier[2];
	for(int Team = TEAM_RED; Team <= TEAM_BLUE; Team++)
	{
		const CFlag *pFlag = m_apFlags[Team];
		if(!pFlag)
			aCarrier[Team] = FLAG_CARRIER_NONE;
		else if(pFlag->m_AtStand)
			aCarrier[Team] = FLAG_CARRIER_HOME;
		else if(pFlag->m_pCarryingCharacter && pFlag->m_pCarryingCharacter->GetPlayer())
		{
			// Clients limited to 16 players know the carrier only under its
			// translated id.
			int ID = pFlag->m_pCarryingCharacter->GetPlayer()->GetCID();
			// ID is read after Translate has run. A snapshot for -1 skips the translation, and a
			// client for whom it fails is told that the flag lies in the field.
			aCarrier[Team] = (SnappingClient == -1 || GameServer()->Translate(ID, SnappingClient)) ? ID : FLAG_CARRIER_FIELD;
		}
		else
			aCarrier[Team] = FLAG_CARRIER_FIELD;
	}
	pGameData->m_FlagCarrierRed = aCarrier[TEAM_RED];
	pGameData->m_FlagCarrierBlue = aCarrier[TEAM_BLUE];
}

// Needs a carried flag and the flag at home; the points go to the team of the home flag, which is
// the carrier's.
void CGameControllerCTF::Capture(CFlag *pCarried, CFlag *pHome)
{
	CCharacter *pCarrier = pCarried->m_pCarryingCharacter;
	CPlayer *pPlayer = pCarrier->GetPlayer();
	m_TeamScores[pHome->m_Team] += CAPTURE_TEAM_POINTS;
	pPlayer->m_KillScore += CAPTURE_PLAYER_POINTS;

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "flag_capture player='%d:%s'", pPlayer->GetCID(), Server()->ClientName(pPlayer->GetCID()));
	GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);

	// Built before the reset below, while the flag's data still describe this run.
	FormatCaptureLine(aBuf, sizeof(aBuf), pCarried->m_Team, Server()->ClientName(pPlayer->GetCID()), Server()->Tick() - pCarried->m_GrabTick, Server()->TickSpeed());
	GameServer()->SendChat(-1, CHAT_ALL, aBuf);

	for(CFlag *pFlag : m_apFlags)
		if(pFlag)
			pFlag->Reset();
	GameServer()->CreateSoundGlobal(SOUND_CTF_CAPTURE);
}

void CGameControllerCTF::Grab(CFlag *pFlag, CCharacter *pChr)
{
	// Only a grab from the stand scores for the team and starts the capture clock. Picking up a
	// dropped flag leaves both alone, so the capture time includes the time it lay in the field.
	// The player's own point is given either way.
	if(pFlag->m_AtStand)
	{
		m_TeamScores[pFlag->m_Team ^ 1]++;
		pFlag->m_GrabTick = Server()->Tick();
	}
	pFlag->m_AtStand = 0;
	pFlag->m_pCarryingCharacter = pChr;
	CPlayer *pPlayer = pChr->GetPlayer();
	pPlayer->m_KillScore++;

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "flag_grab player='%d:%s'", pPlayer->GetCID(), Server()->ClientName(pPlayer->GetCID()));
	GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);

	for(int c = 0; c < IServer::MAX_CLIENTS; c++)
	{
		CPlayer *pListener = GameServer()->m_Players[c];
		if(!pListener)
			continue;
		const int Followed = pListener->m_SpectatorID;
		// A spectator hears the sound of the team of the player being followed. Followed is
		// range-checked before it indexes the players, and that slot may be empty.
		const bool FollowsFlagTeam = pListener->GetTeam() == TEAM_SPECTATORS && Followed >= 0 && Followed < IServer::MAX_CLIENTS &&
					     GameServer()->m_Players[Followed] && GameServer()->m_Players[Followed]->GetTeam() == pFlag->m_Team;
		if(FollowsFlagTeam || pListener->GetTeam() == pFlag->m_Team)
			GameServer()->CreateSoundGlobal(SOUND_CTF_GRAB_EN, c);
		else
			GameServer()->CreateSoundGlobal(SOUND_CTF_GRAB_PL, c);
	}
}

void CGameControllerCTF::TickFlag(CFlag *pFlag)
{
	CCollision *pCollision = GameServer()->Collision();
	// This comes first and holds for a carried flag too, whose position is still the one copied
	// from its carrier on the previous tick.
	if(IsDeathTile(pCollision->GetCollisionAt(pFlag->m_Pos.x, pFlag->m_Pos.y)) || pFlag->GameLayerClipped(pFlag->m_Pos))
	{
		GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", "flag_return");
		GameServer()->CreateSoundGlobal(SOUND_CTF_RETURN);
		pFlag->Reset();
		return;
	}

	if(pFlag->m_pCarryingCharacter)
	{
		pFlag->m_Pos = pFlag->m_pCarryingCharacter->m_Pos;
		CFlag *pOther = m_apFlags[pFlag->m_Team ^ 1];
		if(pOther && pOther->m_AtStand && distance(pFlag->m_Pos, pOther->m_Pos) < CFlag::PHYS_SIZE + CCharacter::PHYS_SIZE)
			Capture(pFlag, pOther);
		// A carried flag is neither offered to other players nor moved by gravity.
		return;
	}

	CEntity *apClose[IServer::MAX_CLIENTS];
	const int Num = GameServer()->m_World.FindEntities(pFlag->m_Pos, CFlag::PHYS_SIZE, apClose, IServer::MAX_CLIENTS, CGameWorld::ENTTYPE_CHARACTER);
	for(int i = 0; i < Num; i++)
	{
		CCharacter *pChr = static_cast<CCharacter *>(apClose[i]);
		CPlayer *pPlayer = pChr->GetPlayer();
		// A player with solid ground between them and the flag cannot touch it.
		if(!pChr->IsAlive() || !pPlayer || pPlayer->GetTeam() == TEAM_SPECTATORS || pCollision->IntersectLine(pFlag->m_Pos, pChr->m_Pos, nullptr, nullptr))
			continue;

		if(pPlayer->GetTeam() == pFlag->m_Team)
		{
			if(!pFlag->m_AtStand)
			{
				pPlayer->m_KillScore++;
				char aBuf[256];
				string_format(aBuf, sizeof(aBuf), "flag_return player='%d:%s'", pPlayer->GetCID(), Server()->ClientName(pPlayer->GetCID()));
				GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);
				GameServer()->CreateSoundGlobal(SOUND_CTF_RETURN);
				pFlag->Reset();
			}
		}
		else
		{
			Grab(pFlag, pChr);
			// A flag has one carrier, so the first opponent in the list gets it.
			break;
		}
	}

	// Tested afresh, since the loop may have returned the flag or given it away.
	if(!pFlag->m_pCarryingCharacter && !pFlag->m_AtStand)
	{
		// Were the limit 30 seconds, a flag dropped at tick 1000 with 50 ticks per second would go
		// home at tick 2501.
		if(Server()->Tick() > pFlag->m_DropTick + Server()->TickSpeed() * FLAG_RETURN_SECONDS)
		{
			GameServer()->CreateSoundGlobal(SOUND_CTF_RETURN);
			pFlag->Reset();
		}
		else
		{
			pFlag->m_Vel.y += GameServer()->Tuning()->m_Gravity;
			pCollision->MoveBox(&pFlag->m_Pos, &pFlag->m_Vel, vec2(CFlag::PHYS_SIZE, CFlag::PHYS_SIZE), 0.5f);
		}
	}
}

void CGameControllerCTF::Tick()
{
	IGameController::Tick();

	// While a reset is pending or the world is paused, flags neither move nor change hands.
	if(GameServer()->m_World.m_ResetRequested || GameServer()->m_World.m_Paused)
		return;

	for(CFlag *pFlag : m_apFlags)
		if(pFlag)
			TickFlag(pFlag);
}

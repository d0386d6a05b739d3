// The rules of a round: spawning, kill counting, the win check with sudden
// death, warmup, the pause after a round, map rotation, team choice and
// balance, and inactive players. DM and the block mode use it nearly as is;
// TDM and CTF override a few operations.
#ifndef GAME_SERVER_GAMECONTROLLER_H
#define GAME_SERVER_GAMECONTROLLER_H

#include <base/vmath.h>
#include <game/mapitems.h>

class CGameContext;
class CCharacter;
class CPlayer;
class IServer;

enum
{
	GAMEFLAG_TEAMS = 1,
	GAMEFLAG_FLAGS = 2,

	GAMESTATEFLAG_GAMEOVER = 1,
	GAMESTATEFLAG_SUDDENDEATH = 2,
	GAMESTATEFLAG_PAUSED = 4,
};

// One character as the spawn scoring sees it.
struct CSpawnCharacter
{
	vec2 m_Pos;
	float m_ProximityRadius;
	int m_Team;
};

// Running best of one spawn evaluation over one or more spawn lists.
struct CSpawnEval
{
	vec2 m_Pos = vec2(100, 100);
	bool m_Got = false;
	int m_FriendlyTeam = -1; // -1: every character counts fully
	float m_Score = 0.0f;
};

// Tells whether a point lies in solid ground; the collision map in the game,
// a table in tests.
class ISolidTest
{
public:
	virtual ~ISolidTest() = default;
	virtual bool IsSolid(vec2 Pos) const = 0;
};

// Sum over all characters of w / d (w 0.5 for the friendly team, else 1; a
// character at distance 0 adds 1e9). Lower is better.
float SpawnScore(vec2 Pos, int FriendlyTeam, const CSpawnCharacter *pChars, int NumChars);
// Evaluates every point of one spawn list against the characters and keeps
// the best candidate in Eval (the earlier one on equal scores).
void EvaluateSpawnList(CSpawnEval *pEval, const vec2 *pPoints, int NumPoints, const CSpawnCharacter *pChars, int NumChars, const ISolidTest *pSolid);

// The map that follows pCurrent in pRotation (words separated by blanks,
// tabs, commas and semicolons). The scan moves one character at a time, so a
// match may start inside a longer word; no match or nothing after the match
// wraps to the first word. Returns false for an empty rotation.
bool NextMapInRotation(const char *pRotation, const char *pCurrent, char *pOut, int OutSize);

class IGameController
{
public:
	enum
	{
		NUM_SPAWN_LISTS = 3, // neutral, red, blue
		MAX_SPAWN_POINTS = 64, // per list; further spawn tiles of a kind are ignored
		MAP_WISH_SIZE = 128,
		ROTATION_WORD_SIZE = 512, // longest rotation entry taken over into sv_map
		GAME_TYPE_SIZE = 16,
		ROUND_END_PAUSE_SECONDS = 10,
	};
	// Characters nearer than this to a spawn point may block its offsets.
	static constexpr float SPAWN_SEARCH_RADIUS = 64.0f;

protected:
	vec2 m_aaSpawnPoints[NUM_SPAWN_LISTS][MAX_SPAWN_POINTS];
	int m_aNumSpawnPoints[NUM_SPAWN_LISTS];

	CGameContext *m_pGameServer;
	IServer *m_pServer;

	char m_aMapWish[MAP_WISH_SIZE];

	CGameContext *GameServer() const { return m_pGameServer; }
	IServer *Server() const { return m_pServer; }

	void EvaluateSpawnType(CSpawnEval *pEval, int List) const;
	void CheckInactivity();
	void BalanceTeams();

public:
	int m_RoundStartTick;
	int m_GameOverTick;
	int m_SuddenDeath;
	int m_TeamScores[2];
	int m_Warmup;
	int m_RoundCount;
	int m_GameFlags;
	int m_UnbalancedTick;
	bool m_ForceBalanced;
	char m_aGameTypeName[GAME_TYPE_SIZE];

	explicit IGameController(CGameContext *pGameServer);
	virtual ~IGameController();

	virtual void CheckWinner();
	virtual bool MayMoveForBalance(int ClientID);
	virtual void Tick();
	virtual void Snap(int SnappingClient);
	// Returns true when the entity was taken (a pickup or a flag); spawn
	// points return false.
	virtual bool OnEntity(int Index, vec2 Pos);
	virtual void OnCharacterSpawn(CCharacter *pChr);
	// Returns the mode-special bits of the kill message.
	virtual int OnCharacterDeath(CCharacter *pVictim, CPlayer *pKiller, int Weapon);
	virtual void OnPlayerInfoChange(CPlayer *pPlayer);
	virtual bool CanSpawn(int Team, vec2 *pOutPos);
	virtual const char *GetTeamName(int Team);
	virtual int GetAutoTeam(int NotThisID);
	virtual bool CanJoinTeam(int Team, int NotThisID);
	virtual void PostReset();

	bool IsTeamplay() const { return m_GameFlags & GAMEFLAG_TEAMS; }
	const char *GameType() const { return m_aGameTypeName; }
	const char *MapWish() const { return m_aMapWish; }
	int SpawnPointCount(int List) const { return m_aNumSpawnPoints[List]; }

	void DoWarmup(int Seconds);
	void StartRound();
	void EndRound();
	void ResetGame();
	void ChangeMap(const char *pToMap);
	void CycleMap();
	bool IsFriendlyFire(int ClientID1, int ClientID2);
	bool IsForceBalanced();
	bool CheckTeamBalance();
	bool CanChangeTeam(CPlayer *pPlayer, int JoinTeam);
	int ClampTeam(int Team);

	// The race start tick a viewer sees in GameInfo: its own race when it runs one.
	int RoundStartTickFor(int SnappingClient) const;

protected:
	void SetGameType(const char *pName);
	// The base GameInfo item; variants add theirs after it.
	void SnapGameInfo(int SnappingClient);
};

#endif

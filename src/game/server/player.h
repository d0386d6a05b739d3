// The per-client game record that outlives characters: team, spectator view,
// latency, look, respawn timing and spam protection. What a game mode keeps
// about a player (its score, its account) the mode keeps itself.
#ifndef GAME_SERVER_PLAYER_H
#define GAME_SERVER_PLAYER_H

#include <base/vmath.h>
#include <engine/server.h>
#include <game/protocol.h>

#include "client_pool.h"

#include <cstddef>

class CCharacter;
class CGameContext;

class CPlayer
{
public:
	enum
	{
		SKIN_NAME_SIZE = 64,
		PLAYERFLAG_CHATTING = 4,
		PLAYERFLAG_SCOREBOARD = 8,
	};

	// Free spectator view: the most it moves toward the aim point per tick.
	static constexpr float SPECTATOR_VIEW_STEP_X = 500.0f;
	static constexpr float SPECTATOR_VIEW_STEP_Y = 400.0f;

	// A player is only ever made for one client: it lives in that client's
	// slot of its game context's pool.
	static void *operator new(size_t Size, CClientPool<CPlayer> &Pool, int ClientID);
	static void operator delete(void *pBlock, CClientPool<CPlayer> &Pool, int ClientID);
	static void operator delete(void *pBlock);
	static void *operator new(size_t Size) = delete;

	CPlayer(CGameContext *pGameServer, int ClientID, int Team);
	~CPlayer();
	CPlayer(const CPlayer &) = delete;
	CPlayer &operator=(const CPlayer &) = delete;

	void TryRespawn();
	void Respawn();
	void SetTeam(int Team);
	int GetTeam() const { return m_Team; }
	int GetCID() const { return m_ClientID; }

	void Tick();
	void PostTick();
	void Snap(int SnappingClient);
	// Whether snapshots carry this player at all: in game, or a dummy.
	bool Snappable() const;
	// The player's items for a receiver that knows it as ID (already translated).
	void SnapAs(int SnappingClient, int ID);
	// The ClientInfo of id 15, which legacy clients see as the speaker of chat
	// lines from players outside their view.
	void SnapPseudoPlayer(int SnappingClient);

	void OnDirectInput(const CNetObj_PlayerInput *pNewInput);
	void OnPredictedInput(const CNetObj_PlayerInput *pNewInput);
	void OnDisconnect(const char *pReason);

	// Kills the character (the mode may name its killer) and deletes it.
	void KillCharacter(int Weapon);
	CCharacter *GetCharacter();
	const CCharacter *GetCharacter() const;

	// Colour below 0 restores the requested colours; otherwise (with
	// sv_override_color) paints body and feet in it.
	void SetPaintColor(int Color);
	void CheckSkinSteal();

	bool IsSpawning() const { return m_Spawning; }
	CGameContext *GameServer() const { return m_pGameServer; }
	IServer *Server() const;

	vec2 m_ViewPos;
	int m_PlayerFlags; // of the last direct input
	int m_MeasuredLatency[IServer::MAX_CLIENTS]; // each client's latency as last shown to this one
	int m_SpectatorID; // -1 free view

	bool m_IsReady;
	int m_Vote;
	int m_VotePos;
	int m_LastVoteCall;
	int m_LastVoteTry;
	int m_LastChat;
	int m_LastSetTeam;
	int m_LastSetSpectatorMode;
	int m_LastChangeInfo;
	int m_LastEmote;
	int m_LastKill;

	char m_aSkinName[SKIN_NAME_SIZE];
	int m_UseCustomColor; // colours in effect
	int m_ColorBody;
	int m_ColorFeet;
	int m_ReqUseCustomColor; // what the client asked for
	int m_ReqColorBody;
	int m_ReqColorFeet;
	bool m_Painted; // colours in effect come from a colour freeze tile

	int m_RespawnTick;
	int m_DieTick;
	int m_KillScore; // the controller's kill count, not shown to clients
	int m_ScoreStartTick;
	bool m_ForceBalanced;
	int m_LastActionTick;
	bool m_StealsSkin;
	int m_TeamChangeTick;

	struct
	{
		int m_TargetX;
		int m_TargetY;
	} m_LatestActivity;

	int m_ChatScore;

	struct
	{
		int m_Accum;
		int m_AccumMin;
		int m_AccumMax;
		int m_Avg;
		int m_Min;
		int m_Max;
	} m_Latency;

private:
	// The client info as every receiver but a skin-steal punisher sees it,
	// packed by the first receiver of a snapshot pass.
	unsigned m_SnapPass; // 0 none yet
	CNetObj_ClientInfo m_SnapClientInfo;
	int m_SnapScore;
	// The pseudo-player's fields: the owner's own clan and skin, as the
	// engine and the owner have them (the mode may show another clan).
	int m_aSnapOwnClan[3];
	int m_aSnapOwnSkin[6];
	int m_aPseudoName[4]; // " ", packed once
	void BuildClientInfo();
	void UpdateClientInfo(); // builds it once per pass

	CCharacter *m_pCharacter;
	CGameContext *m_pGameServer;
	bool m_Spawning;

public:
	int m_ClientID;
	int m_Team; // -1 spectators, 0 and 1 teams; change it through SetTeam

private:
	bool IsDummy() const;
};

#endif

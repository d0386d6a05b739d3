// The game half of the server: behind IGameServer it owns the players, the
// controller, the world, the tuning, the vote state, the mutes and the game
// mode, and offers the shared operations through which every game part talks
// to clients. Everything it holds is its own, so several game contexts can
// live side by side in one process.
#ifndef GAME_SERVER_GAMECONTEXT_H
#define GAME_SERVER_GAMECONTEXT_H

#include <cstdint>
#include <memory>

#include <base/vmath.h>
#include <engine/console.h>
#include <engine/gameserver.h>
#include <engine/server.h>
#include <game/collision.h>
#include <game/layers.h>
#include <game/protocol.h>
#include <game/tuning.h>

#include "client_pool.h"
#include "content.h"
#include "eventhandler.h"
#include "gamemode.h"
#include "gameworld.h"
#include "mutes.h"
#include "snap_id_view.h"
#include "votes.h"

class CCharacter;
class CEntity;
class CPlayer;
class IGameController;

enum
{
	TEAM_SPECTATORS = -1,
	TEAM_RED = 0, // also the one team of games without teams
	TEAM_BLUE = 1,

	CHAT_ALL = -2,
	SPECTATE_FREE = -1,
};

class CGameContext : public IGameServer
{
	IServer *m_pServer;
	IConsole *m_pConsole;
	CLayers m_Layers;
	CCollision m_Collision;
	CNetProtocol m_NetProtocol;
	CTuneParams m_Tuning;
	// 0 is what a fresh entity's stamp holds, so counting starts at 1.
	unsigned m_SnapPass = 1;
	CSnapIdView m_SnapIdView; // the receiver of the snapshot being built
	// The players a pass snaps, one bit per id, found by the pass's first
	// receiver, so that the others skip the absent ones without asking.
	unsigned m_SnapPlayersPass = 0; // 0 none yet
	uint64_t m_SnapPlayersMask = 0;
	void FindSnapPlayers();

	// Chained to sv_motd: sends the new text to every present player.
	static void ConchainSpecialMotdupdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);

	// Game console commands.
	static void ConTuneParam(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneReset(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneDump(IConsole::IResult *pResult, void *pUserData);
	static void ConChangeMap(IConsole::IResult *pResult, void *pUserData);
	static void ConRestart(IConsole::IResult *pResult, void *pUserData);
	static void ConBroadcast(IConsole::IResult *pResult, void *pUserData);
	static void ConSay(IConsole::IResult *pResult, void *pUserData);
	static void ConSetTeam(IConsole::IResult *pResult, void *pUserData);
	static void ConSetTeamAll(IConsole::IResult *pResult, void *pUserData);
	static void ConAddVote(IConsole::IResult *pResult, void *pUserData);
	static void ConRemoveVote(IConsole::IResult *pResult, void *pUserData);
	static void ConForceVote(IConsole::IResult *pResult, void *pUserData);
	static void ConClearVotes(IConsole::IResult *pResult, void *pUserData);
	static void ConVote(IConsole::IResult *pResult, void *pUserData);
	static void ConMute(IConsole::IResult *pResult, void *pUserData);
	static void ConMuteID(IConsole::IResult *pResult, void *pUserData);
	static void ConMuteIP(IConsole::IResult *pResult, void *pUserData);
	static void ConUnmute(IConsole::IResult *pResult, void *pUserData);
	static void ConMutes(IConsole::IResult *pResult, void *pUserData);

	// Client game messages, each already decoded and range-checked.
	void OnSayMsg(const CNetMsg_Cl_Say *pMsg, int ClientID);
	void OnCallVoteMsg(const CNetMsg_Cl_CallVote *pMsg, int ClientID);
	void OnVoteMsg(const CNetMsg_Cl_Vote *pMsg, int ClientID);
	void OnSetTeamMsg(const CNetMsg_Cl_SetTeam *pMsg, int ClientID);
	void OnSetSpectatorModeMsg(const CNetMsg_Cl_SetSpectatorMode *pMsg, int ClientID);
	void OnStartInfoMsg(const CNetMsg_Cl_StartInfo *pMsg, int ClientID);
	void OnChangeInfoMsg(const CNetMsg_Cl_ChangeInfo *pMsg, int ClientID);
	void OnEmoticonMsg(const CNetMsg_Cl_Emoticon *pMsg, int ClientID);
	void OnKillMsg(int ClientID);

	// The checks every vote call passes, then the ones of its type; each
	// answers the caller why not and returns false, or fills the vote.
	bool MayCallVote(CPlayer *pPlayer, int Now);
	bool PrepareOptionVote(int ClientID, const char *pOption, const char *pReason, CCalledVote *pVote);
	bool PrepareKickVote(int ClientID, const char *pTarget, const char *pReason, CCalledVote *pVote);
	bool PrepareSpectateVote(int ClientID, const char *pTarget, const char *pReason, CCalledVote *pVote);

	// The name the server gives the player for the name it asked for.
	void ApplyRequestedName(CPlayer *pPlayer, const char *pRequestedName);
	void SendVoteOptionList(int ClientID);
	void VoteStep();
	// Counts the running vote, one voter per address.
	void CountVotes(int *pTotal, int *pYes, int *pNo);
	void DoForceVote(const char *pType, const char *pValue, const char *pReason);

	// The one way a player goes: the mode lets go of it, then it is deleted.
	void RemovePlayer(int ClientID);
	// The vote state of a game without a running vote.
	void ResetVote();

	CClientPool<CPlayer> m_PlayerPool; // where players are made: one slot per client id
	// The mutes survive map changes; the mode (its accounts, their store and
	// ranking) lives as long as the context.
	CMuteTable m_Mutes;
	std::unique_ptr<IGameMode> m_pMode;

public:
	IServer *Server() const { return m_pServer; }
	IConsole *Console() { return m_pConsole; }
	CCollision *Collision() { return &m_Collision; }
	CLayers *Layers() { return &m_Layers; }
	CTuneParams *Tuning() { return &m_Tuning; }

	CGameContext();
	~CGameContext() override;
	CGameContext(const CGameContext &) = delete;
	CGameContext &operator=(const CGameContext &) = delete;

	// What a map change ends: the players (each let go by the mode), the
	// controller, the world, the events and the running vote. Vote options,
	// tuning, mutes and the mode are kept.
	void Clear();

	IGameMode *Mode() const { return m_pMode.get(); }
	CMuteTable &Mutes() { return m_Mutes; }

	CEventHandler m_Events;
	CPlayer *m_Players[IServer::MAX_CLIENTS];
	IGameController *m_Controller;
	CGameWorld m_World;

	// Vote state.
	int m_VoteCreator;
	int64_t m_VoteCloseTime; // time_ticks(); 0 = no vote, -1 = abort requested
	bool m_VoteUpdate;
	int m_VotePos;
	char m_aVoteDescription[VOTE_DESC_LENGTH];
	char m_aVoteCommand[VOTE_CMD_LENGTH];
	int m_VoteAccessLevel; // the console level the passed command runs at
	char m_aVoteReason[VOTE_REASON_LENGTH];
	int m_VoteEnforce;
	CVoteOptions m_VoteOptions; // the option heap, first and last option, count

	CCharacter *GetPlayerChar(int ClientID);

	// Votes.
	void StartVote(const char *pDesc, const char *pCommand, const char *pReason, int AccessLevel = IConsole::ACCESS_LEVEL_ADMIN);
	// Runs a console line at no more than the given level (the lower right of it and the caller's).
	void RunAtAccessLevel(const char *pLine, int AccessLevel);
	void EndVote();
	void SendVoteSet(int ClientID);
	void SendVoteStatus(int ClientID, int Total, int Yes, int No);
	void CancelVoteOnLeave(int ClientID);
	bool VoteRunning() const { return m_VoteCloseTime != 0; }

	// Mutes pAddr for Seconds and tells everybody.
	void Mute(const char *pAddr, int Seconds, const char *pDisplayName);

	// World events; they forward to the event handler's creators.
	void CreateDamageInd(vec2 Pos, float AngleMod, int Amount);
	void CreateExplosion(vec2 Pos, int Owner, int Weapon, bool NoDamage);
	void CreateHammerHit(vec2 Pos);
	void CreatePlayerSpawn(vec2 Pos);
	void CreateDeath(vec2 Pos, int ClientID);
	void CreateSound(vec2 Pos, int Sound, int64_t Mask = -1);
	// Floating text in the world, centred on Pos.
	void CreateLolText(CEntity *pParent, bool Follow, vec2 Pos, vec2 Vel, int Lifespan, const char *pText);

	// Network messages to clients; -1 addresses every in-game client.
	void CreateSoundGlobal(int Sound, int Target = -1);
	void SendChat(int ChatterClientID, int Team, const char *pText);
	void SendChatTarget(int To, const char *pText);
	void SendBroadcast(const char *pText, int ClientID);
	void SendEmoticon(int ClientID, int Emoticon);
	void SendWeaponPickup(int ClientID, int Weapon);
	void SendTuningParams(int ClientID);
	void SendMotd(int ClientID);
	// Sv_KillMsg to every in-game client through its id translation: nothing
	// when the victim is outside the recipient's view, and the victim as
	// killer when only the killer is.
	void SendKillMessage(int Killer, int Victim, int Weapon, int ModeSpecial);

	// Restores the default tuning on "DM", "TDM" and "CTF" servers.
	void CheckPureTuning();

	// Legacy id translation (the server keeps one 16-entry map per client);
	// inside a snapshot the receiver's table answers without a search.
	bool Translate(int &ID, int ClientID)
	{
		if(m_SnapIdView.Covers(ClientID))
			return m_SnapIdView.Translate(ID);
		return TranslateByMap(ID, ClientID);
	}
	bool TranslateByMap(int &ID, int ClientID);
	// The receiver's view while ClientID's snapshot is built, otherwise null.
	const CSnapIdView *SnapView(int ClientID) const { return m_SnapIdView.Covers(ClientID) ? &m_SnapIdView : nullptr; }
	// A player id as the client sees it -> real client id.
	bool ReverseTranslate(int &ID, int ClientID);
	// Rebuilds the views every sv_mapupdaterate ticks; run by the world at the
	// end of its tick.
	void UpdateIdMaps();
	bool IsExtendedClient(int ClientID) const;
	// Counts the snapshot passes; entities build what all receivers share once
	// per pass and keep it under this number.
	unsigned SnapPass() const { return m_SnapPass; }

	// IGameServer
	void OnInit() override;
	void OnConsoleInit() override;
	void OnShutdown() override;

	void OnTick() override;
	void OnPreSnap() override;
	void OnSnap(int ClientID) override;
	void OnPostSnap() override;

	void OnMessage(int MsgID, CUnpacker *pUnpacker, int ClientID) override;

	void OnClientConnected(int ClientID) override;
	void OnClientEnter(int ClientID) override;
	void OnClientDrop(int ClientID, const char *pReason) override;
	void OnClientDirectInput(int ClientID, void *pInput) override;
	void OnClientPredictedInput(int ClientID, void *pInput) override;

	bool IsClientReady(int ClientID) const override;
	bool IsClientPlayer(int ClientID) const override;

	const char *GameType() const override;
	const char *Version() const override;
	const char *NetVersion() const override;
	const char *NetVersionExtended() const override;
	const char *AccountDataVersion() const override;
	void GetFigures(CGameFigures *pFigures) const override;
};

#endif

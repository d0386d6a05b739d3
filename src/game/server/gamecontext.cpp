/*
 * Connects the engine to the game: it owns the players, the controller and the mode, advances them
 * with the world on each tick, and writes snapshots and messages for the clients. OnInit has to
 * run before clients connect, because it loads the map and creates the controller. A snapshot pass
 * is OnPreSnap, OnSnap for each receiver, then OnPostSnap, with the list of visible players shared
 * by the whole pass. Client ids in chat, emoticons, kill messages and player items are translated
 * for the receiver, who may know another player under a different id or not at all.
 */
#include "gamecontext.h"

#include <bit>

#include <base/system.h>
#include <engine/map.h>
#include <engine/message.h>
#include <engine/shared/config.h>
#include <game/mapitems.h>

#include "entities/character.h"
#include "entities/floating_text.h"
#include "gamecontroller.h"
#include "idmap.h"
#include "mode_factory.h"
#include "player.h"

namespace {
// The chat line of a speaker outside a legacy client's view carries the name.
constexpr int CHAT_LINE_SIZE = 1024;
} // namespace

CGameContext::CGameContext() :
	m_pServer(nullptr),
	m_pConsole(nullptr),
	m_Controller(nullptr)
{
	for(CPlayer *&pPlayer : m_Players)
		pPlayer = nullptr;
	ResetVote();
	m_VoteOptions.m_pHeap = new CChunkHeap();
	m_pMode = CreateGameMode(this, g_Config);
}

CGameContext::~CGameContext()
{
	// A player still here when the game ends goes as a leaving one would:
	// the mode keeps its account's progress instead of losing it.
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		RemovePlayer(i);
	// The mode outlives players and controller here, since RemovePlayer still calls its
	// OnPlayerLeave.
	delete m_Controller;
	m_Controller = nullptr;
	m_pMode.reset(); // flushes what the account store still holds
	delete m_VoteOptions.m_pHeap;
	m_VoteOptions.m_pHeap = nullptr;
}

void CGameContext::RemovePlayer(int ClientID)
{
	if(!m_Players[ClientID])
		return;
	// The mode is told while the player object still exists. The slot becomes null afterwards, so
	// a second call for the same id does nothing.
	m_pMode->OnPlayerLeave(ClientID);
	delete m_Players[ClientID];
	m_Players[ClientID] = nullptr;
	m_SnapPlayersPass = 0; // the players of a pass are found again
}

void CGameContext::ResetVote()
{
	m_VoteCreator = -1;
	m_VoteCloseTime = 0;
	m_VoteUpdate = false;
	m_VotePos = 0;
	m_aVoteDescription[0] = 0;
	m_aVoteCommand[0] = 0;
	m_VoteAccessLevel = IConsole::ACCESS_LEVEL_ADMIN;
	m_aVoteReason[0] = 0;
	m_VoteEnforce = VOTE_ENFORCE_UNKNOWN;
}

// Drops what belongs to the running map. The mode, vote options, mutes, tuning and engine
// interfaces are kept.
void CGameContext::Clear()
{
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		RemovePlayer(i);
	delete m_Controller;
	m_Controller = nullptr;
	m_World.Clear();
	m_Events.Clear();
	// Collision is initialized from the layers, so the two are replaced together.
	m_Layers = CLayers();
	m_Collision = CCollision();
	m_SnapPass = 1;
	m_SnapPlayersPass = 0;
	m_SnapIdView.End();
	ResetVote();
}

CCharacter *CGameContext::GetPlayerChar(int ClientID)
{
	// Bad ids and empty slots give null, so callers may pass -1 without a test of their own.
	if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS || !m_Players[ClientID])
		return nullptr;
	return m_Players[ClientID]->GetCharacter();
}

// ---- world events -------------------------------------------------------------

void CGameContext::CreateDamageInd(vec2 Pos, float AngleMod, int Amount) { m_Events.CreateDamageInd(Pos, AngleMod, Amount); }
void CGameContext::CreateExplosion(vec2 Pos, int Owner, int Weapon, bool NoDamage) { m_Events.CreateExplosion(Pos, Owner, Weapon, NoDamage); }
void CGameContext::CreateHammerHit(vec2 Pos) { m_Events.CreateHammerHit(Pos); }
void CGameContext::CreatePlayerSpawn(vec2 Pos) { m_Events.CreatePlayerSpawn(Pos); }
void CGameContext::CreateDeath(vec2 Pos, int ClientID) { m_Events.CreateDeath(Pos, ClientID); }
void CGameContext::CreateSound(vec2 Pos, int Sound, int64_t Mask) { m_Events.CreateSound(Pos, Sound, Mask); }

void CGameContext::CreateLolText(CEntity *pParent, bool Follow, vec2 Pos, vec2 Vel, int Lifespan, const char *pText)
{
	CreateFloatingText(&m_World, pParent, Pos.x, Pos.y, Vel.x, Vel.y, Lifespan, pText, true, Follow);
}

// ---- messages to clients ---------------------------------------------------------

void CGameContext::CreateSoundGlobal(int Sound, int Target)
{
	if(Sound < 0)
		return;
	CNetMsg_Sv_SoundGlobal Msg;
	Msg.m_SoundID = Sound;
	Server()->SendPackMsg(&Msg, MSG_VITAL, Target);
}

void CGameContext::SendChatTarget(int To, const char *pText)
{
	CNetMsg_Sv_Chat Msg;
	Msg.m_Team = 0;
	Msg.m_ClientID = -1;
	Msg.m_pMessage = pText;
	Server()->SendPackMsg(&Msg, MSG_VITAL, To);
}

// Logs the line, records it once for the demo, then sends each receiver a copy of its own. Team is
// CHAT_ALL or a team number; in the second case only clients on that team get the line.
void CGameContext::SendChat(int ChatterClientID, int Team, const char *pText)
{
	char aBuf[CHAT_LINE_SIZE];
	const bool FromPlayer = ChatterClientID >= 0 && ChatterClientID < IServer::MAX_CLIENTS;
	if(FromPlayer)
		string_format(aBuf, sizeof(aBuf), "%d:%d:%s: %s", ChatterClientID, Team, Server()->ClientName(ChatterClientID), pText);
	else
		string_format(aBuf, sizeof(aBuf), "*** %s", pText);
	Console()->Print(IConsole::OUTPUT_LEVEL_ADDINFO, Team == CHAT_ALL ? "chat" : "teamchat", aBuf);

	CNetMsg_Sv_Chat Msg;
	// Clients learn that a line is team chat, but not for which team.
	Msg.m_Team = Team == CHAT_ALL ? 0 : 1;
	Msg.m_ClientID = FromPlayer ? ChatterClientID : -1;
	Msg.m_pMessage = pText;

	// The demo gets one copy with real ids; every receiver its own.
	Server()->SendPackMsg(&Msg, MSG_VITAL | MSG_NO_SEND, -1);

	// Filled at most once, when the first receiver needs it; an empty first byte means not built
	// yet.
	char aPrefixed[CHAT_LINE_SIZE];
	aPrefixed[0] = 0;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		if(!Server()->ClientIngame(i))
			continue;
		if(Team != CHAT_ALL && (!m_Players[i] || m_Players[i]->GetTeam() != Team))
			continue;

		// A fresh copy for each receiver, so an id or text changed for one does not carry over to
		// the next.
		CNetMsg_Sv_Chat Out = Msg;
		if(FromPlayer)
		{
			// Translate rewrites the id in place, so it works on a copy and the real id stays
			// available for the name lookup.
			int ID = ChatterClientID;
			if(Translate(ID, i))
				Out.m_ClientID = ID;
			else
			{
				// Outside the receiver's view: the pseudo-player speaks, with the name.
				if(!aPrefixed[0])
					string_format(aPrefixed, sizeof(aPrefixed), "%s: %s", Server()->ClientName(ChatterClientID), pText);
				Out.m_ClientID = LEGACY_PSEUDO_ID;
				Out.m_pMessage = aPrefixed;
			}
		}
		Server()->SendPackMsg(&Out, MSG_VITAL | MSG_NO_RECORD, i);
	}
}

void CGameContext::SendBroadcast(const char *pText, int ClientID)
{
	CNetMsg_Sv_Broadcast Msg;
	Msg.m_pMessage = pText;
	Server()->SendPackMsg(&Msg, MSG_VITAL, ClientID);
}

void CGameContext::SendEmoticon(int ClientID, int Emoticon)
{
	CNetMsg_Sv_Emoticon Msg;
	Msg.m_ClientID = ClientID;
	Msg.m_Emoticon = Emoticon;
	Server()->SendPackMsg(&Msg, MSG_VITAL | MSG_NO_SEND, -1);
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		if(!Server()->ClientIngame(i))
			continue;
		int ID = ClientID;
		if(!Translate(ID, i))
			continue;
		CNetMsg_Sv_Emoticon Out = Msg;
		Out.m_ClientID = ID;
		Server()->SendPackMsg(&Out, MSG_VITAL | MSG_NO_RECORD, i);
	}
}

void CGameContext::SendKillMessage(int Killer, int Victim, int Weapon, int ModeSpecial)
{
	CNetMsg_Sv_KillMsg Msg;
	Msg.m_Killer = Killer;
	Msg.m_Victim = Victim;
	Msg.m_Weapon = Weapon;
	Msg.m_ModeSpecial = ModeSpecial;
	Server()->SendPackMsg(&Msg, MSG_VITAL | MSG_NO_SEND, -1);
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		if(!Server()->ClientIngame(i))
			continue;
		// A receiver without an id for the victim gets no message. If only the killer is unknown,
		// the victim's id fills both fields, so the client never gets an id it cannot resolve.
		int VictimID = Victim;
		if(!Translate(VictimID, i))
			continue;
		int KillerID = Killer;
		if(!Translate(KillerID, i))
			KillerID = VictimID;
		CNetMsg_Sv_KillMsg Out = Msg;
		Out.m_Killer = KillerID;
		Out.m_Victim = VictimID;
		Server()->SendPackMsg(&Out, MSG_VITAL | MSG_NO_RECORD, i);
	}
}

void CGameContext::SendWeaponPickup(int ClientID, int Weapon)
{
	CNetMsg_Sv_WeaponPickup Msg;
	Msg.m_Weapon = Weapon;
	Server()->SendPackMsg(&Msg, MSG_VITAL, ClientID);
}

void CGameContext::SendMotd(int ClientID)
{
	CNetMsg_Sv_Motd Msg;
	Msg.m_pMessage = g_Config.m_SvMotd;
	Server()->SendPackMsg(&Msg, MSG_VITAL, ClientID);
}

// Runs at the start of each tick and before each tuning send, so DM, TDM and CTF are played with
// default values. The names are compared with case; other game types keep their tuning.
void CGameContext::CheckPureTuning()
{
	if(!m_Controller)
		return;
	const char *pType = m_Controller->GameType();
	if(string_compare(pType, "DM") != 0 && string_compare(pType, "TDM") != 0 && string_compare(pType, "CTF") != 0)
		return;
	const CTuneParams Defaults;
	if(!(m_Tuning == Defaults))
	{
		Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "resetting tuning due to pure server");
		m_Tuning = Defaults;
	}
}

void CGameContext::SendTuningParams(int ClientID)
{
	CheckPureTuning();

	CMsgPacker Msg(NETMSGTYPE_SV_TUNEPARAMS);
	// The values go out raw and without names, so their index order is part of the protocol.
	for(int i = 0; i < CTuneParams::Num(); i++)
		Msg.AddInt(m_Tuning.RawValue(i));
	Server()->SendMsg(&Msg, MSG_VITAL, ClientID);
}

// ---- engine calls ------------------------------------------------------------------

void CGameContext::OnInit()
{
	m_pServer = Kernel()->RequestInterface<IServer>();
	m_pConsole = Kernel()->RequestInterface<IConsole>();
	// Set before the controller and the map entities are created, since both may reach back to the
	// context through the world.
	m_World.SetGameServer(this);
	m_Events.SetGameServer(this);

	for(int i = 0; i < NUM_NETOBJTYPES; i++)
		Server()->SnapSetStaticSize(i, CNetProtocol::ObjectSize(i));

	m_Layers.Init(Kernel()->RequestInterface<IMap>());
	m_Collision.Init(&m_Layers);

	// Needed before the tile scan, which hands it the entities, and before the dummies connect,
	// because OnClientConnected asserts that it exists.
	m_Controller = CreateGameController(g_Config.m_SvGametype, this, g_Config);

	// Tiles from ENTITY_OFFSET up are map entities; collision left them in the layer.
	const CMapItemLayerTilemap *pTileMap = m_Layers.GameLayer();
	const CTile *pTiles = m_Layers.GameTiles();
	if(pTileMap && pTiles)
	{
		for(int y = 0; y < pTileMap->m_Height; y++)
		{
			for(int x = 0; x < pTileMap->m_Width; x++)
			{
				// Entities are placed at the centre of their 32-unit tile: column 3, row 2 gives
				// (112, 80).
				const int Index = pTiles[y * pTileMap->m_Width + x].m_Index;
				if(Index >= ENTITY_OFFSET)
					m_Controller->OnEntity(Index - ENTITY_OFFSET, vec2(x * 32.0f + 16.0f, y * 32.0f + 16.0f));
			}
		}
	}

	// Dummies take the highest slots: with 64 clients and two dummies, 63 and 62.
	for(int i = 0; i < g_Config.m_DbgDummies; i++)
		OnClientConnected(IServer::MAX_CLIENTS - 1 - i);

	// sv_acc_dir holds the directory the engine resolved at start-up.
	m_pMode->OnInit(g_Config.m_SvAccDir, AccountDataVersion());
}

void CGameContext::OnShutdown()
{
	// Deleted ahead of Clear, so the mode cannot count on a controller when the players are
	// removed here.
	delete m_Controller;
	m_Controller = nullptr;
	Clear();
}

void CGameContext::OnTick()
{
	// Checked and then copied into the world's core before the world ticks, so a tuning change
	// takes effect in this same tick.
	CheckPureTuning();
	m_World.m_Core.m_Tuning = m_Tuning;

	m_World.Tick();
	if(m_Controller)
		m_Controller->Tick();

	for(CPlayer *pPlayer : m_Players)
	{
		if(!pPlayer)
			continue;
		// PostTick follows the player's own Tick at once; players in higher slots have not ticked
		// yet at that point.
		pPlayer->Tick();
		pPlayer->PostTick();
	}

	VoteStep();
	m_pMode->OnTick();

	for(int i = 0; i < g_Config.m_DbgDummies; i++)
	{
		CPlayer *pDummy = m_Players[IServer::MAX_CLIENTS - 1 - i];
		if(!pDummy)
			continue;
		CNetObj_PlayerInput Input;
		mem_zero(&Input, sizeof(Input));
		Input.m_Direction = (i & 1) ? -1 : 1;
		pDummy->OnPredictedInput(&Input);
	}
}

void CGameContext::OnPreSnap()
{
	// Zero is reserved to mean that the players must be found again, so a counter that wraps goes
	// on to 1.
	if(++m_SnapPass == 0)
		m_SnapPass = 1;
}

// Collects the snappable players into one mask per pass, which spares a test of every player for
// every receiver.
void CGameContext::FindSnapPlayers()
{
	static_assert(IServer::MAX_CLIENTS == 64, "one mask bit per client");
	m_SnapPlayersPass = m_SnapPass;
	m_SnapPlayersMask = 0;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		if(m_Players[i] && m_Players[i]->Snappable())
			m_SnapPlayersMask |= uint64_t(1) << i;
}

// Builds the snapshot of one client, or of a recording for an id outside the client range. The
// view opened by Begin has to stay open while the world and players are written, as NetworkClipped
// takes the viewing position from it; End closes it.
void CGameContext::OnSnap(int ClientID)
{
	const bool Receiver = ClientID >= 0 && ClientID < IServer::MAX_CLIENTS;
	if(Receiver)
	{
		m_SnapIdView.Begin(ClientID, IsExtendedClient(ClientID), Server()->ClientIdMap(ClientID));
		const CPlayer *pViewer = m_Players[ClientID];
		m_SnapIdView.SetViewer(pViewer != nullptr, pViewer ? pViewer->m_ViewPos : vec2(0.0f, 0.0f));
	}
	m_World.Snap(ClientID);
	if(m_Controller)
		m_Controller->Snap(ClientID);
	m_Events.Snap(ClientID);
	// True for the first receiver of a pass, and again after a player was added or removed.
	if(m_SnapPlayersPass != m_SnapPass)
		FindSnapPlayers();
	// In id order, only the players the receiver knows (all for a recording).
	uint64_t Mask = m_SnapPlayersMask & (Receiver ? m_SnapIdView.KnownMask() : ~uint64_t(0));
	while(Mask)
	{
		// Takes the lowest set bit and then clears it: a mask with bits 1 and 3 visits player 1,
		// then player 3.
		const int PlayerID = std::countr_zero(Mask);
		Mask &= Mask - 1;
		// a player removed since the pass began has no items any more
		CPlayer *pPlayer = m_Players[PlayerID];
		int ID = PlayerID;
		if(pPlayer && Translate(ID, ClientID))
			pPlayer->SnapAs(ClientID, ID);
	}
	if(Receiver && m_Players[ClientID])
		m_Players[ClientID]->SnapPseudoPlayer(ClientID);
	m_SnapIdView.End();
}

void CGameContext::OnPostSnap()
{
	m_Events.Clear();
}

void CGameContext::OnClientConnected(int ClientID)
{
	sys_assert(ClientID >= 0 && ClientID < IServer::MAX_CLIENTS, "client id error");
	sys_assert(m_Controller != nullptr, "no controller");

	int StartTeam;
	// Tournament mode or a refusal by the mode starts the player as a spectator; otherwise the
	// controller picks the team.
	if(g_Config.m_SvTournamentMode || m_pMode->JoinRefusal(ClientID))
		StartTeam = TEAM_SPECTATORS;
	else
		StartTeam = m_Controller->GetAutoTeam(ClientID);

	m_Players[ClientID] = new(m_PlayerPool, ClientID) CPlayer(this, ClientID, StartTeam);
	// The cached mask does not know the new player yet.
	m_SnapPlayersPass = 0;
	m_Controller->CheckTeamBalance();

	// Dummies have no client behind them to receive a vote or the message of the day.
	if(ClientID >= IServer::MAX_CLIENTS - g_Config.m_DbgDummies)
		return;

	if(VoteRunning())
		SendVoteSet(ClientID);
	SendMotd(ClientID);
}

void CGameContext::OnClientEnter(int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	if(!pPlayer)
		return;
	pPlayer->Respawn();

	char aBuf[512];
	string_format(aBuf, sizeof(aBuf), "'%s' entered and joined the %s", Server()->ClientName(ClientID), m_Controller->GetTeamName(pPlayer->GetTeam()));
	SendChat(-1, CHAT_ALL, aBuf);

	string_format(aBuf, sizeof(aBuf), "team_join player='%d:%s' team=%d", ClientID, Server()->ClientName(ClientID), pPlayer->GetTeam());
	Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);

	m_VoteUpdate = true;
}

void CGameContext::OnClientDrop(int ClientID, const char *pReason)
{
	CPlayer *pPlayer = m_Players[ClientID];
	if(!pPlayer)
		return;

	// The vote and the player's own disconnect are handled while the slot is still filled. The
	// balance check comes after the removal, so it counts those who remain.
	CancelVoteOnLeave(ClientID);
	pPlayer->OnDisconnect(pReason);
	RemovePlayer(ClientID);
	m_Controller->CheckTeamBalance();
	m_VoteUpdate = true;

	// Spectators of the leaving player get the free view; otherwise they would end up following
	// whoever takes the slot next.
	for(CPlayer *pOther : m_Players)
		if(pOther && pOther->m_SpectatorID == ClientID)
			pOther->m_SpectatorID = SPECTATE_FREE;
}

void CGameContext::OnClientDirectInput(int ClientID, void *pInput)
{
	// Input that arrives while the world is paused is dropped, not kept for later.
	if(m_World.m_Paused || ClientID < 0 || ClientID >= IServer::MAX_CLIENTS || !m_Players[ClientID])
		return;
	m_Players[ClientID]->OnDirectInput(static_cast<const CNetObj_PlayerInput *>(pInput));
}

void CGameContext::OnClientPredictedInput(int ClientID, void *pInput)
{
	if(m_World.m_Paused || ClientID < 0 || ClientID >= IServer::MAX_CLIENTS || !m_Players[ClientID])
		return;
	m_Players[ClientID]->OnPredictedInput(static_cast<const CNetObj_PlayerInput *>(pInput));
}

bool CGameContext::IsClientReady(int ClientID) const
{
	return ClientID >= 0 && ClientID < IServer::MAX_CLIENTS && m_Players[ClientID] && m_Players[ClientID]->m_IsReady;
}

bool CGameContext::IsClientPlayer(int ClientID) const
{
	// A bad id or an empty slot counts as a player; only an existing spectator gives false.
	if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS || !m_Players[ClientID])
		return true;
	return m_Players[ClientID]->GetTeam() != TEAM_SPECTATORS;
}

const char *CGameContext::GameType() const { return m_Controller ? m_Controller->GameType() : ""; }
const char *CGameContext::Version() const { return "0.6 trunk"; }
const char *CGameContext::NetVersion() const { return "0.6 626fce9a778df4d4"; }
const char *CGameContext::NetVersionExtended() const { return "0.6 6bddd977f426492d"; }
const char *CGameContext::AccountDataVersion() const { return "6312bb7b8935fb29"; }

void CGameContext::GetFigures(CGameFigures *pFigures) const
{
	// Empty slots are marked with NO_PLAYER to tell them from a team number; the mode then adds
	// its own figures.
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		pFigures->m_aClientTeam[i] = m_Players[i] ? m_Players[i]->GetTeam() : CGameFigures::NO_PLAYER;
	m_pMode->GetFigures(pFigures);
}

// The caller owns the returned object, which is usable only after the engine's init calls.
IGameServer *CreateGameServer()
{
	return new CGameContext;
}

// What a game mode adds to the core game (players, characters, world,
// controller), and the one way the core meets it. The game context owns one
// mode, made by the mode factory (mode_factory.h), and calls these hooks at
// fixed points; the mode keeps its own per-player state, indexed by client id,
// and reaches the game through the game context's public operations.
//
// The block mode (blockmode/block_mode.h) is the one mode: its interaction
// tracking, block credits, accounts and chat commands run under every game
// type. Client ids are 0 .. IServer::MAX_CLIENTS - 1 and name a present player.
#ifndef GAME_SERVER_GAMEMODE_H
#define GAME_SERVER_GAMEMODE_H

class CCharacter;
class IConsole;
struct CGameFigures;
struct CNetObj_ClientInfo;

// The character that starts a chat command instead of a chat line.
inline constexpr char CHAT_COMMAND_PREFIX = '/';

class IGameMode
{
public:
	virtual ~IGameMode() = default;

	// ---- the game's life
	// Once at start-up: the mode's own console commands.
	virtual void OnConsoleInit(IConsole *pConsole) = 0;
	// Every map start, once the controller exists. pDataDir is where the
	// mode's files live (sv_acc_dir as the engine resolved it) and
	// pDataVersion the prefix that tells their layout; the first call decides
	// both for the run.
	virtual void OnInit(const char *pDataDir, const char *pDataVersion) = 0;
	// Every tick, after the players and the vote step.
	virtual void OnTick() = 0;
	virtual void GetFigures(CGameFigures *pFigures) const = 0;

	// ---- players
	// A chat line that begins with CHAT_COMMAND_PREFIX (control characters
	// blanked, leading blanks removed); true when a command took it.
	virtual bool OnChatCommand(int ClientID, const char *pText) = 0;
	// The player goes (leaving, or every player at a map change), before it
	// is deleted; its character, if any, is already gone or dead.
	virtual void OnPlayerLeave(int ClientID) = 0;
	// Null when the player may join a team; otherwise the broadcast that
	// says why not (a new player with such a refusal starts as a spectator).
	virtual const char *JoinRefusal(int ClientID) const = 0;
	// The name the server gives the player for the name its client asked for.
	virtual void PlayerName(int ClientID, const char *pRequestedName, char *pName, int NameSize) = 0;
	// Once per player tick: brings the player's score up to date and returns
	// it as clients see it.
	virtual int UpdateScore(int ClientID) = 0;
	// Once per snapshot pass, on the client info the core packed: the mode
	// may rewrite its name and clan; *pScore gets the score clients see.
	virtual void SnapPlayer(int ClientID, CNetObj_ClientInfo *pInfo, int *pScore) const = 0;

	// ---- characters
	virtual void OnCharacterSpawn(int ClientID) = 0;
	// Every tick of a living character, after its core moved and before its
	// tiles and weapons.
	virtual void OnCharacterTick(CCharacter *pChr) = 0;
	virtual void OnHammerHit(int ClientID, int HitterID) = 0;
	// The character finished a race; returns the score that earned it (0: none).
	virtual double OnRaceFinish(int ClientID) = 0;
	// Whether the player's self-kill request may kill its character now.
	virtual bool CanSelfKill(int ClientID) const = 0;
	// The player's living character is about to be killed by the game (a
	// self-kill, a team change, leaving); the mode may name another killer
	// and weapon than the player itself and the given one.
	virtual void OnCharacterKill(int ClientID, int *pKiller, int *pWeapon) = 0;
};

#endif

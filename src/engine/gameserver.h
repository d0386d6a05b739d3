// The game as the server engine sees it. Implemented by the game context; the
// engine calls it for initialisation per map, every tick, every snapshot, every
// game message and every connect, enter and drop.
#ifndef ENGINE_GAMESERVER_H
#define ENGINE_GAMESERVER_H

#include <engine/game_figures.h>
#include <engine/kernel.h>

class CUnpacker;

class IGameServer : public IInterface
{
	QV_INTERFACE_NAME("gameserver")
public:

	~IGameServer() override {}

	// After every map load, before the first tick on it.
	virtual void OnInit() = 0;
	// Once at start-up: look up the server and console, register game commands.
	virtual void OnConsoleInit() = 0;
	// Before re-initialising after a map change, and once when the loop ends.
	virtual void OnShutdown() = 0;

	// Once per tick, after the inputs meant for that tick.
	virtual void OnTick() = 0;
	// Every snapshot pass: OnPreSnap, OnSnap per client in game (and -1 for
	// the demo's view), OnPostSnap.
	virtual void OnPreSnap() = 0;
	virtual void OnSnap(int ClientID) = 0;
	virtual void OnPostSnap() = 0;

	// A game message (system flag clear) of a client that is ready or in game;
	// the unpacker stands behind the message id.
	virtual void OnMessage(int MsgID, CUnpacker *pUnpacker, int ClientID) = 0;

	// The client has sent its ready message.
	virtual void OnClientConnected(int ClientID) = 0;
	// The client has entered the game.
	virtual void OnClientEnter(int ClientID) = 0;
	// A client that was ready or in game has left.
	virtual void OnClientDrop(int ClientID, const char *pReason) = 0;
	// pInput points to IServer::MAX_INPUT_SIZE ints of input data.
	// Direct: as soon as an input message arrives; predicted: at the tick the
	// input is meant for.
	virtual void OnClientDirectInput(int ClientID, void *pInput) = 0;
	virtual void OnClientPredictedInput(int ClientID, void *pInput) = 0;

	// Whether the enter-game message may be accepted.
	virtual bool IsClientReady(int ClientID) const = 0;
	// False only for a spectator (server-browser player count).
	virtual bool IsClientPlayer(int ClientID) const = 0;

	virtual const char *GameType() const = 0;
	virtual const char *Version() const = 0;
	// The network version clients must send; also names the demo's version.
	virtual const char *NetVersion() const = 0;
	// The second network version accepted, sent by clients that see real ids.
	virtual const char *NetVersionExtended() const = 0;
	// Prefix of the account files.
	virtual const char *AccountDataVersion() const = 0;
	// Figures for the operators' metrics; a game without them leaves the defaults.
	virtual void GetFigures(CGameFigures *pFigures) const { (void)pFigures; }
};

// Made by the game context; the entry point owns the result.
IGameServer *CreateGameServer();

#endif

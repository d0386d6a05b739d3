// A game with no world: players can join and idle, and snapshots stay empty.
// The entry point runs it while no game context is part of the build.
#ifndef ENGINE_SERVER_EMPTY_GAME_H
#define ENGINE_SERVER_EMPTY_GAME_H

#include <engine/gameserver.h>
#include <engine/server.h>

// Implements the game interface with hooks that mostly do nothing. The state it keeps is one ready
// flag per client slot: OnClientConnected clears it and IsClientReady reports it. Both index the
// array with ClientID as given, so the caller must pass a slot from 0 to IServer::MAX_CLIENTS - 1.
class CEmptyGameServer : public IGameServer
{
public:
	void OnInit() override {}
	void OnConsoleInit() override;
	void OnShutdown() override {}
	void OnTick() override {}
	void OnPreSnap() override {}
	void OnSnap(int ClientID) override { (void)ClientID; }
	void OnPostSnap() override {}
	void OnMessage(int MsgID, CUnpacker *pUnpacker, int ClientID) override;
	// A slot number is used again by later clients, so the flag is cleared here; otherwise a new
	// client would inherit the readiness of the previous one.
	void OnClientConnected(int ClientID) override { m_aReady[ClientID] = false; }
	void OnClientEnter(int ClientID) override { (void)ClientID; }
	void OnClientDrop(int ClientID, const char *pReason) override;
	void OnClientDirectInput(int ClientID, void *pInput) override;
	void OnClientPredictedInput(int ClientID, void *pInput) override;
	bool IsClientReady(int ClientID) const override { return m_aReady[ClientID]; }
	// Independent of the ready flag: a client that is still joining counts as a player too.
	bool IsClientPlayer(int ClientID) const override { (void)ClientID; return true; }
	const char *GameType() const override { return ""; }
	const char *Version() const override { return "0.6 trunk"; }
	const char *NetVersion() const override { return "0.6 626fce9a778df4d4"; }
	const char *NetVersionExtended() const override { return "0.6 6bddd977f426492d"; }
	const char *AccountDataVersion() const override { return "6312bb7b8935fb29"; }

private:
	IServer *m_pServer = nullptr;
	bool m_aReady[IServer::MAX_CLIENTS] = {};
};

IGameServer *CreateEmptyGameServer();

#endif

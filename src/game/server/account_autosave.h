// Saves every logged-in account at a fixed interval (sv_acc_save_interval
// seconds, 0 = never) while accounts and sv_acc_auto_save are on, so a crash
// loses at most that much play. Each save is the account's own, through its
// temporary file and rename.
#ifndef GAME_SERVER_ACCOUNT_AUTOSAVE_H
#define GAME_SERVER_ACCOUNT_AUTOSAVE_H

class CPlayer;

class CAccountAutosave
{
public:
	// Once per game tick, with the game's player table.
	void Tick(CPlayer *const *ppPlayers, int NumPlayers, int TickSpeed);
	// Saves now; the number of accounts saved.
	static int SaveAll(CPlayer *const *ppPlayers, int NumPlayers);

private:
	int m_Ticks = 0; // since the last save
};

#endif

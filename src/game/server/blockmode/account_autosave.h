// Saves every logged-in account at a fixed interval (sv_acc_save_interval
// seconds, 0 = never) while accounts and sv_acc_auto_save are on, so a crash
// loses at most that much play. The saves go through the account store, as
// every other save does (files: temporary file and rename).
#ifndef GAME_SERVER_BLOCKMODE_ACCOUNT_AUTOSAVE_H
#define GAME_SERVER_BLOCKMODE_ACCOUNT_AUTOSAVE_H

class CBlockAccounts;
struct CConfiguration;

class CAccountAutosave
{
public:
	explicit CAccountAutosave(const CConfiguration &Config) :
		m_Config(Config) {}

	// Once per game tick.
	void Tick(CBlockAccounts *pAccounts, int TickSpeed);
	// Every map starts a new interval.
	void Restart() { m_Ticks = 0; }

private:
	const CConfiguration &m_Config;
	int m_Ticks = 0; // since the last save
};

#endif

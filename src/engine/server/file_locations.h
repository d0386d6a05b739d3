// Where the server keeps what it writes, decided once at start-up after the
// configuration ran: the save location of the storage (its first search
// path) holds the accounts (a relative sv_acc_dir), the demos, masters.cfg
// and a relative logfile. sv_acc_dir and logfile are rewritten as absolute
// paths, so nothing depends on the working directory afterwards, and every
// location is logged.
//
// An existing set-up that kept its accounts in the working directory (what a
// relative sv_acc_dir used to mean) keeps them: when the save location has no
// such directory but the working directory has, that one is used and the log
// says so.
#ifndef ENGINE_SERVER_FILE_LOCATIONS_H
#define ENGINE_SERVER_FILE_LOCATIONS_H

class CStorage;

class CFileLocations
{
public:
	enum
	{
		MAX_PATH_LENGTH = 512,
	};

	// False (with a log line) when a location cannot be named.
	bool Resolve(const CStorage *pStorage);

	const char *SaveDir() const { return m_aSaveDir; }
	const char *AccountDir() const { return m_aAccountDir; }

private:
	char m_aSaveDir[MAX_PATH_LENGTH] = {};
	char m_aAccountDir[MAX_PATH_LENGTH] = {};

	// Name below the save location, or Name itself when it is absolute.
	void UnderSaveDir(const char *pName, char *pOut, int Size) const;
};

#endif

// Where the account files live: one 160-byte file per account,
// "<directory>/<prefix>_<name>.acc", the prefix telling records of this
// layout from others (the game's account data version). The file store, the
// tools and the tests read and write records through this one place.
#ifndef GAME_SERVER_BLOCKMODE_ACCOUNT_FILES_H
#define GAME_SERVER_BLOCKMODE_ACCOUNT_FILES_H

class CAccount;

class CAccountFiles
{
public:
	enum
	{
		DIR_SIZE = 256, // as sv_acc_dir
		PREFIX_SIZE = 32,
		MAX_PATH_LENGTH = 255, // of an account file's path
	};

	CAccountFiles() = default;
	// Files in pDir as it is; an empty directory names no file.
	CAccountFiles(const char *pDir, const char *pPrefix);

	// Files in pDir, made when missing. An empty pDir is "."; one that
	// cannot be made falls back to "." with a line on the channel "acc".
	void UseDirectory(const char *pDir, const char *pPrefix);

	const char *Dir() const { return m_aDir; }
	const char *Prefix() const { return m_aPrefix; }

	// The record of the account's name, into *pAccount. False for a missing or
	// short file (the first 128 bytes may already be taken over then).
	bool Load(CAccount *pAccount) const;
	// Writes the record through a temporary file and a rename, so a failed
	// save never leaves a cut file behind.
	bool Save(const CAccount &Account) const;
	// The file of an account name; false for an empty name or directory, a
	// name with a path separator, or a path that does not fit.
	bool PathOf(const char *pName, char *pPath, int Size) const;

private:
	char m_aDir[DIR_SIZE] = "";
	char m_aPrefix[PREFIX_SIZE] = "";
};

#endif

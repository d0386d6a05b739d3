/*
 * Turns configured names into absolute paths. Resolve settles the save directory first, because
 * UnderSaveDir joins the relative names to it. The account directory, spool and log file then go
 * back into g_Config, each after a length check against its own field. A failing step returns at
 * once and leaves the settings rewritten before it as they are.
 */
#include "file_locations.h"

#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/shared/storage.h>

static bool IsAbsolute(const char *pPath) { return pPath[0] == '/'; }

// With the save directory "/srv/a", the name "demos" gives "/srv/a/demos", while "/var/b.log"
// stays as it is. Needs m_aSaveDir to be set already.
void CFileLocations::UnderSaveDir(const char *pName, char *pOut, int Size) const
{
	if(IsAbsolute(pName))
		string_copy(pOut, pName, Size);
	else
		string_format(pOut, Size, "%s/%s", m_aSaveDir, pName);
}

bool CFileLocations::Resolve(const CStorage *pStorage)
{
	// A storage without search paths is handled like one whose save path is empty: the working
	// directory is used.
	const char *pSave = pStorage->NumPaths() > 0 ? pStorage->Path(IStorage::TYPE_SAVE) : "";
	const char *pCurrent = pStorage->CurrentDir();
	// Tested first because an absolute save path needs no working directory; an unknown one is an
	// error just for a relative or empty save path.
	if(IsAbsolute(pSave))
		string_copy(m_aSaveDir, pSave, sizeof(m_aSaveDir));
	else if(!pCurrent[0])
	{
		log_msg("storage", "error: the working directory is unknown, so the save location '%s' has no absolute path", pSave);
		return false;
	}
	else if(!pSave[0])
		string_copy(m_aSaveDir, pCurrent, sizeof(m_aSaveDir));
	else
		string_format(m_aSaveDir, sizeof(m_aSaveDir), "%s/%s", pCurrent, pSave);

	// Accounts: the save location's folder, unless only the working
	// directory has one (the place a relative sv_acc_dir used to mean).
	UnderSaveDir(g_Config.m_SvAccDir, m_aAccountDir, sizeof(m_aAccountDir));
	// An absolute setting is taken as it stands, whether or not the directory exists.
	if(!IsAbsolute(g_Config.m_SvAccDir) && !dir_exists(m_aAccountDir))
	{
		char aOld[MAX_PATH_LENGTH];
		string_format(aOld, sizeof(aOld), "%s/%s", pCurrent, g_Config.m_SvAccDir);
		// pCurrent may still be empty here when the save path was absolute. aOld would then start
		// at the file system root, so that case must not match.
		if(pCurrent[0] && dir_exists(aOld))
		{
			log_msg("storage", "using the existing account directory '%s' of the working directory; move it to '%s' to keep it with the other files", aOld, m_aAccountDir);
			string_copy(m_aAccountDir, aOld, sizeof(m_aAccountDir));
		}
	}
	// sizeof includes the terminating zero, so a length equal to it is already too long: a field
	// of 128 bytes holds 127 characters. A path cut short would name another directory.
	if(string_length(m_aAccountDir) >= (int)sizeof(g_Config.m_SvAccDir))
	{
		log_msg("storage", "error: the account directory '%s' is longer than %d characters", m_aAccountDir, (int)sizeof(g_Config.m_SvAccDir) - 1);
		return false;
	}
	string_copy(g_Config.m_SvAccDir, m_aAccountDir, sizeof(g_Config.m_SvAccDir));

	char aPath[MAX_PATH_LENGTH];
	log_msg("storage", "save location '%s'", m_aSaveDir);
	log_msg("storage", "accounts in '%s'", m_aAccountDir);
	UnderSaveDir("demos", aPath, sizeof(aPath));
	log_msg("storage", "demos in '%s'", aPath);
	UnderSaveDir("masters.cfg", aPath, sizeof(aPath));
	log_msg("storage", "master server list '%s'", aPath);

	// The spool of saves a database did not take lives with the accounts'
	// other files, wherever the server is started from.
	UnderSaveDir(g_Config.m_SvAccDbSpool, aPath, sizeof(aPath));
	if(string_length(aPath) >= (int)sizeof(g_Config.m_SvAccDbSpool))
	{
		log_msg("storage", "error: the account spool '%s' is longer than %d characters", aPath, (int)sizeof(g_Config.m_SvAccDbSpool) - 1);
		return false;
	}
	string_copy(g_Config.m_SvAccDbSpool, aPath, sizeof(g_Config.m_SvAccDbSpool));
	if(g_Config.m_SvAccDb[0])
		log_msg("storage", "account database spool '%s'", aPath);

	// Must come before UnderSaveDir, which would turn an empty name into the save directory with a
	// slash behind it.
	if(!g_Config.m_Logfile[0])
	{
		log_msg("storage", "log file: none (logfile is not set)");
		return true;
	}
	UnderSaveDir(g_Config.m_Logfile, aPath, sizeof(aPath));
	if(string_length(aPath) >= (int)sizeof(g_Config.m_Logfile))
	{
		log_msg("storage", "error: the log file '%s' is longer than %d characters", aPath, (int)sizeof(g_Config.m_Logfile) - 1);
		return false;
	}
	string_copy(g_Config.m_Logfile, aPath, sizeof(g_Config.m_Logfile));
	log_msg("storage", "log file '%s'", aPath);
	return true;
}

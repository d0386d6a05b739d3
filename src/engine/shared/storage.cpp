/*
 * Builds an ordered list of base directories at start-up and resolves relative file names against
 * it. FindDirectories runs first, because AddPath replaces the $ names with what it found; then
 * the paths come from storage.cfg or the caller, and FinishInit falls back to the standard three
 * when none was accepted. Entry 0 is the save location, so the first accepted path decides where
 * files are written. After that, the file methods check the entry number and let GetPath join base
 * and name; opening or finding a file over all entries takes the first match.
 */
#include "storage.h"

#include "linereader.h"

// The folders every save location gets at start-up.
static const char *const s_apStartupFolders[] = {
	"screenshots",
	"screenshots/auto",
	"maps",
	"dumps",
	"downloadedmaps",
	"demos",
	"demos/auto",
};

// The program's directory from its own path: the part before the last '/' or
// '\\' in the first MAX_PATH_LENGTH characters. False when there is none.
static bool ProgramDirectory(const char *pArgv0, char *pBuffer, int BufferSize)
{
	if(!pArgv0)
		return false;
	int Last = -1;
	for(int i = 0; pArgv0[i] && i < CStorage::MAX_PATH_LENGTH; i++)
	{
		if(pArgv0[i] == '/' || pArgv0[i] == '\\')
			Last = i;
	}
	if(Last < 0)
		return false;
	// Last characters plus the terminator: "bin/server" has its slash at 3, so 4 bytes give "bin".
	// For "/server" the result is empty, and the callers' "%s/..." still forms a path from the
	// root.
	string_copy(pBuffer, pArgv0, Last + 1 < BufferSize ? Last + 1 : BufferSize);
	return true;
}

// Creates a directory and, where missing, its parents.
static bool CreateDirectoryPath(const char *pPath)
{
	char aBuf[CStorage::MAX_PATH_LENGTH];
	string_copy(aBuf, pPath, sizeof(aBuf));
	// Starts at the second character, so a leading '/' is not cut to an empty name; pPath must not
	// be empty, which FinishInit checks. For "a/b/c" the loop makes "a" and "a/b".
	for(char *p = aBuf + 1; *p; p++)
	{
		if(*p != '/')
			continue;
		*p = 0;
		dir_create(aBuf);
		*p = '/';
	}
	return dir_create(aBuf) == 0;
}

CStorage::CStorage()
{
	mem_zero(m_aaStoragePaths, sizeof(m_aaStoragePaths));
	m_NumPaths = 0;
	m_aDataDir[0] = 0;
	m_aUserDir[0] = 0;
	m_aCurrentDir[0] = 0;
}

void CStorage::FindDirectories(const char *pApplicationName, const char *pArgv0)
{
	if(app_data_path(pApplicationName, m_aUserDir, sizeof(m_aUserDir)) != 0)
		m_aUserDir[0] = 0;

	// The data directory is marked by its "mapres" folder.
	char aBaseDir[MAX_PATH_LENGTH];
	char aProbe[MAX_PATH_LENGTH + 32];
	m_aDataDir[0] = 0;
	// A "data" folder in the working directory wins over the one beside the program.
	if(dir_exists("data/mapres"))
		string_copy(m_aDataDir, "data", sizeof(m_aDataDir));
	else if(ProgramDirectory(pArgv0, aBaseDir, sizeof(aBaseDir)))
	{
		string_format(aProbe, sizeof(aProbe), "%s/data/mapres", aBaseDir);
		if(dir_exists(aProbe))
			string_format(m_aDataDir, sizeof(m_aDataDir), "%s/data", aBaseDir);
	}
	if(!m_aDataDir[0])
		log_msg("storage", "warning no data directory found");

	if(dir_current(m_aCurrentDir, sizeof(m_aCurrentDir)) != 0)
		m_aCurrentDir[0] = 0;
}

bool CStorage::Init(const char *pApplicationName, int NumArgs, const char **ppArguments)
{
	const char *pArgv0 = NumArgs > 0 ? ppArguments[0] : nullptr;
	FindDirectories(pApplicationName, pArgv0);
	LoadPaths(pArgv0);
	return FinishInit();
}

bool CStorage::InitWithPaths(const char *pApplicationName, int NumPaths, const char *const *ppPaths)
{
	FindDirectories(pApplicationName, nullptr);
	for(int i = 0; i < NumPaths; i++)
		AddPath(ppPaths[i]);
	return FinishInit();
}

bool CStorage::FinishInit()
{
	if(!m_NumPaths)
	{
		log_msg("storage", "using standard paths");
		// The order sets the save location: the user directory, or the next accepted one when that
		// is unknown. "$CURRENTDIR" needs no directory to be found, so the list cannot stay empty
		// here.
		AddPath("$USERDIR");
		AddPath("$DATADIR");
		AddPath("$CURRENTDIR");
	}
	if(!m_NumPaths)
		return false;

	// A save location that cannot be made stays in the list; writes into it
	// then fail when the file is opened.
	if(!m_aaStoragePaths[TYPE_SAVE][0] || CreateDirectoryPath(m_aaStoragePaths[TYPE_SAVE]))
	{
		// CreateFolder makes one level, so the table has to name a parent before its child, as
		// with "demos" and "demos/auto".
		for(const char *pFolder : s_apStartupFolders)
			CreateFolder(pFolder, TYPE_SAVE);
	}
	return true;
}

void CStorage::LoadPaths(const char *pArgv0)
{
	// The working directory's file is preferred; the program's directory is tried only when that
	// one does not open.
	IOHANDLE File = file_open("storage.cfg", IOFLAG_READ);
	if(!File)
	{
		char aDir[MAX_PATH_LENGTH];
		char aPath[MAX_PATH_LENGTH + 16];
		if(ProgramDirectory(pArgv0, aDir, sizeof(aDir)))
		{
			string_format(aPath, sizeof(aPath), "%s/storage.cfg", aDir);
			File = file_open(aPath, IOFLAG_READ);
		}
	}
	if(!File)
	{
		log_msg("storage", "couldn't open storage.cfg");
		return;
	}

	CTextLineReader Reader;
	Reader.Init(File);
	while(char *pLine = Reader.Get())
	{
		if(string_length(pLine) > 9 && string_compare_n(pLine, "add_path ", 9) == 0)
			AddPath(pLine + 9);
	}
	file_close(File);

	if(!m_NumPaths)
		log_msg("storage", "no paths found in storage.cfg");
}

// Fills the entry at m_NumPaths and counts it only on success, so a rejected path leaves no gap
// and the next one takes its place, even as entry 0.
void CStorage::AddPath(const char *pPath)
{
	if(m_NumPaths >= MAX_PATHS || !pPath[0])
		return;

	char *pEntry = m_aaStoragePaths[m_NumPaths];
	if(string_compare(pPath, "$USERDIR") == 0)
	{
		if(m_aUserDir[0])
		{
			string_copy(pEntry, m_aUserDir, MAX_PATH_LENGTH);
			log_msg("storage", "added path '$USERDIR' ('%s')", pEntry);
			m_NumPaths++;
		}
	}
	else if(string_compare(pPath, "$DATADIR") == 0)
	{
		if(m_aDataDir[0])
		{
			string_copy(pEntry, m_aDataDir, MAX_PATH_LENGTH);
			log_msg("storage", "added path '$DATADIR' ('%s')", pEntry);
			m_NumPaths++;
		}
	}
	else if(string_compare(pPath, "$CURRENTDIR") == 0)
	{
		// Stored empty instead of as m_aCurrentDir, so GetPath yields names that stay relative to
		// the working directory.
		pEntry[0] = 0;
		log_msg("storage", "added path '$CURRENTDIR' ('%s')", m_aCurrentDir);
		m_NumPaths++;
	}
	else if(string_length(pPath) < MAX_PATH_LENGTH && dir_exists(pPath))
	{
		// A path that does not fit would be cut into a different one; it is
		// skipped like a missing directory.
		string_copy(pEntry, pPath, MAX_PATH_LENGTH);
		log_msg("storage", "added path '%s'", pEntry);
		m_NumPaths++;
	}
}

// Joins "data" and "maps" to "data/maps", but an empty base gives plain "maps", since a leading
// '/' would mean the root. Type indexes the array unchecked, so callers have to test it against
// m_NumPaths first.
const char *CStorage::GetPath(int Type, const char *pDir, char *pBuffer, unsigned BufferSize) const
{
	const char *pBase = m_aaStoragePaths[Type];
	string_format(pBuffer, BufferSize, "%s%s%s", pBase, pBase[0] ? "/" : "", pDir);
	return pBuffer;
}

void CStorage::ListDirectory(int Type, const char *pPath, DIR_LIST_CALLBACK pfnCallback, void *pUser)
{
	char aBuffer[MAX_PATH_LENGTH];
	if(Type == TYPE_ALL)
	{
		for(int i = 0; i < m_NumPaths; i++)
			dir_list(GetPath(i, pPath, aBuffer, sizeof(aBuffer)), pfnCallback, i, pUser);
	}
	else if(Type >= 0 && Type < m_NumPaths)
		dir_list(GetPath(Type, pPath, aBuffer, sizeof(aBuffer)), pfnCallback, Type, pUser);
}

IOHANDLE CStorage::OpenFile(const char *pFilename, int Flags, int Type, char *pBuffer, int BufferSize)
{
	char aBuffer[MAX_PATH_LENGTH];
	if(!pBuffer || BufferSize < 1)
	{
		pBuffer = aBuffer;
		BufferSize = sizeof(aBuffer);
	}

	IOHANDLE Handle = nullptr;
	if(Flags & IOFLAG_WRITE)
	{
		// Writes always land in the save location.
		if(m_NumPaths > 0)
			Handle = file_open(GetPath(TYPE_SAVE, pFilename, pBuffer, BufferSize), Flags);
	}
	else if(Type == TYPE_ALL)
	{
		// Stops before the next entry overwrites pBuffer, so it keeps the path that opened.
		for(int i = 0; i < m_NumPaths && !Handle; i++)
			Handle = file_open(GetPath(i, pFilename, pBuffer, BufferSize), Flags);
	}
	else if(Type >= 0 && Type < m_NumPaths)
		Handle = file_open(GetPath(Type, pFilename, pBuffer, BufferSize), Flags);

	if(!Handle)
		pBuffer[0] = 0;
	return Handle;
}

// What one level of the search hands to FindFileCallback. Each subfolder gets its own with a
// longer m_pPath, while m_pBuffer is the same for all, so a match deep down is seen at every level
// above.
struct CFindFileData
{
	CStorage *m_pStorage;
	const char *m_pFilename;
	const char *m_pPath;
	char *m_pBuffer;
	int m_BufferSize;
};

int CStorage::FindFileCallback(const char *pName, int IsDir, int Type, void *pUser)
{
	CFindFileData *pData = static_cast<CFindFileData *>(pUser);
	if(IsDir)
	{
		// Also keeps "." and ".." out, which would lead the search back into itself or its parent.
		if(pName[0] == '.')
			return 0;
		char aPath[MAX_PATH_LENGTH];
		string_format(aPath, sizeof(aPath), "%s/%s", pData->m_pPath, pName);
		// A path that no longer fits (deep trees, link loops) is not searched.
		if(string_length(aPath) >= (int)sizeof(aPath) - 1)
			return 0;
		return pData->m_pStorage->FindFileIn(Type, pData->m_pFilename, aPath, pData->m_pBuffer, pData->m_BufferSize) ? 1 : 0;
	}
	if(string_compare(pName, pData->m_pFilename) == 0)
	{
		// The path leaves out the base directory, so it can be passed on as a file name to the
		// other methods.
		string_format(pData->m_pBuffer, pData->m_BufferSize, "%s/%s", pData->m_pPath, pName);
		return 1;
	}
	return 0;
}

// Reports success by pBuffer being filled, so it has to be empty on entry; FindFile clears it.
bool CStorage::FindFileIn(int Type, const char *pFilename, const char *pPath, char *pBuffer, int BufferSize)
{
	CFindFileData Data = {this, pFilename, pPath, pBuffer, BufferSize};
	ListDirectory(Type, pPath, FindFileCallback, &Data);
	return pBuffer[0] != 0;
}

bool CStorage::FindFile(const char *pFilename, const char *pPath, int Type, char *pBuffer, int BufferSize)
{
	if(BufferSize < 1)
		return false;
	pBuffer[0] = 0;
	if(Type == TYPE_ALL)
	{
		for(int i = 0; i < m_NumPaths && !pBuffer[0]; i++)
			FindFileIn(i, pFilename, pPath, pBuffer, BufferSize);
	}
	else if(Type >= 0 && Type < m_NumPaths)
		FindFileIn(Type, pFilename, pPath, pBuffer, BufferSize);
	return pBuffer[0] != 0;
}

bool CStorage::RemoveFile(const char *pFilename, int Type)
{
	// TYPE_ALL is -1 and fails here: a removal needs one definite entry.
	if(Type < 0 || Type >= m_NumPaths)
		return false;
	char aBuffer[MAX_PATH_LENGTH];
	return file_remove(GetPath(Type, pFilename, aBuffer, sizeof(aBuffer))) == 0;
}

bool CStorage::RenameFile(const char *pOldFilename, const char *pNewFilename, int Type)
{
	if(Type < 0 || Type >= m_NumPaths)
		return false;
	char aOldBuffer[MAX_PATH_LENGTH];
	char aNewBuffer[MAX_PATH_LENGTH];
	return file_rename(GetPath(Type, pOldFilename, aOldBuffer, sizeof(aOldBuffer)), GetPath(Type, pNewFilename, aNewBuffer, sizeof(aNewBuffer))) == 0;
}

bool CStorage::CreateFolder(const char *pFoldername, int Type)
{
	if(Type < 0 || Type >= m_NumPaths)
		return false;
	char aBuffer[MAX_PATH_LENGTH];
	return dir_create(GetPath(Type, pFoldername, aBuffer, sizeof(aBuffer))) == 0;
}

IStorage *CreateStorage(const char *pApplicationName, int NumArgs, const char **ppArguments)
{
	CStorage *pStorage = new CStorage;
	if(!pStorage->Init(pApplicationName, NumArgs, ppArguments))
	{
		log_msg("storage", "initialisation failed");
		delete pStorage;
		return nullptr;
	}
	return pStorage;
}

IStorage *CreateStorageWithPaths(const char *pApplicationName, int NumPaths, const char *const *ppPaths)
{
	CStorage *pStorage = new CStorage;
	if(!pStorage->InitWithPaths(pApplicationName, NumPaths, ppPaths))
	{
		log_msg("storage", "initialisation failed");
		delete pStorage;
		return nullptr;
	}
	return pStorage;
}

// The search path of base directories behind IStorage.
#ifndef ENGINE_SHARED_STORAGE_H
#define ENGINE_SHARED_STORAGE_H

#include <engine/storage.h>

class CStorage : public IStorage
{
public:
	enum
	{
		MAX_PATHS = 16, // search locations; more add_path lines are ignored
		MAX_PATH_LENGTH = 512,
	};

	CStorage();

	// Finds the user, data and working directories, then loads the search path
	// from "storage.cfg" or falls back to the standard one. False when no
	// search location exists.
	bool Init(const char *pApplicationName, int NumArgs, const char **ppArguments);
	// As Init, but with the given add_path texts instead of "storage.cfg".
	bool InitWithPaths(const char *pApplicationName, int NumPaths, const char *const *ppPaths);

	void ListDirectory(int Type, const char *pPath, DIR_LIST_CALLBACK pfnCallback, void *pUser) override;
	IOHANDLE OpenFile(const char *pFilename, int Flags, int Type, char *pBuffer = nullptr, int BufferSize = 0) override;
	bool FindFile(const char *pFilename, const char *pPath, int Type, char *pBuffer, int BufferSize) override;
	bool RemoveFile(const char *pFilename, int Type) override;
	bool RenameFile(const char *pOldFilename, const char *pNewFilename, int Type) override;
	bool CreateFolder(const char *pFoldername, int Type) override;

	int NumPaths() const { return m_NumPaths; }
	// An empty entry stands for the working directory.
	const char *Path(int Index) const { return m_aaStoragePaths[Index]; }
	const char *DataDir() const { return m_aDataDir; }
	const char *UserDir() const { return m_aUserDir; }
	const char *CurrentDir() const { return m_aCurrentDir; }

private:
	char m_aaStoragePaths[MAX_PATHS][MAX_PATH_LENGTH];
	int m_NumPaths;
	char m_aDataDir[MAX_PATH_LENGTH];
	char m_aUserDir[MAX_PATH_LENGTH];
	char m_aCurrentDir[MAX_PATH_LENGTH];

	void FindDirectories(const char *pApplicationName, const char *pArgv0);
	void LoadPaths(const char *pArgv0);
	void AddPath(const char *pPath);
	bool FinishInit();
	const char *GetPath(int Type, const char *pDir, char *pBuffer, unsigned BufferSize) const;
	bool FindFileIn(int Type, const char *pFilename, const char *pPath, char *pBuffer, int BufferSize);
	static int FindFileCallback(const char *pName, int IsDir, int Type, void *pUser);
};

// A storage whose search path is the given add_path texts (for example
// "$CURRENTDIR" or an absolute directory), for tools and tests that must not
// depend on a "storage.cfg" in the working directory. Null on failure.
IStorage *CreateStorageWithPaths(const char *pApplicationName, int NumPaths, const char *const *ppPaths);

#endif

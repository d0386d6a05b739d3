// The search path that turns relative file names into real paths.
#ifndef ENGINE_STORAGE_H
#define ENGINE_STORAGE_H

#include <base/system.h>

#include "kernel.h"

class IStorage : public IInterface
{
	QV_INTERFACE_NAME("storage")
public:
	enum
	{
		// Location codes: an entry number, every entry in order, or the save
		// location (always entry 0).
		TYPE_SAVE = 0,
		TYPE_ALL = -1,
	};

	virtual ~IStorage() {}

	// The callback receives the entry's number as its type argument.
	virtual void ListDirectory(int Type, const char *pPath, DIR_LIST_CALLBACK pfnCallback, void *pUser) = 0;
	// Writing always goes to the save location. The path actually used is
	// written to pBuffer (empty when nothing opened).
	virtual IOHANDLE OpenFile(const char *pFilename, int Flags, int Type, char *pBuffer = nullptr, int BufferSize = 0) = 0;
	// Searches below pPath, recursively, skipping folders whose names start with '.'.
	virtual bool FindFile(const char *pFilename, const char *pPath, int Type, char *pBuffer, int BufferSize) = 0;
	virtual bool RemoveFile(const char *pFilename, int Type) = 0;
	virtual bool RenameFile(const char *pOldFilename, const char *pNewFilename, int Type) = 0;
	virtual bool CreateFolder(const char *pFoldername, int Type) = 0;
};

// ppArguments[0] is the program's own path. Returns null (after a log line)
// when no search location could be set up.
IStorage *CreateStorage(const char *pApplicationName, int NumArgs, const char **ppArguments);

#endif

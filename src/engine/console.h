// The command interpreter every configuration file, command line and remote
// console feeds its lines into.
#ifndef ENGINE_CONSOLE_H
#define ENGINE_CONSOLE_H

#include "kernel.h"

// Command flags; a command carries any combination.
enum
{
	CFGFLAG_SAVE = 1, // written to the settings file
	CFGFLAG_CLIENT = 2, // client-side command or variable
	CFGFLAG_SERVER = 4, // server-side command or variable
	CFGFLAG_STORE = 8, // queued while the console holds stored commands
	CFGFLAG_MASTER = 16, // not used by this server
	CFGFLAG_ECON = 32, // not used by this server
	CFGFLAG_PORT = 64, // an integer that names a port: values outside 0..65535 are refused
};

class IConsole : public IInterface
{
	QV_INTERFACE_NAME("console")
public:
	enum
	{
		OUTPUT_LEVEL_STANDARD = 0,
		OUTPUT_LEVEL_ADDINFO,
		OUTPUT_LEVEL_DEBUG,

		ACCESS_LEVEL_ADMIN = 0,
		ACCESS_LEVEL_MOD,

		// Temporary commands copy their texts into fixed fields of these sizes.
		TEMPCMD_NAME_LENGTH = 32,
		TEMPCMD_HELP_LENGTH = 96,
		TEMPCMD_PARAMS_LENGTH = 16,

		MAX_PRINT_CB = 4, // remote console, external console and two spare
		MAX_LINE_LENGTH = 1024, // one statement; longer ones are cut
		MAX_PRINT_LENGTH = 1024, // one formatted line handed to a print callback
	};

	// The parsed arguments of one statement.
	class IResult
	{
	protected:
		friend class CConsole;
		unsigned m_NumArgs;

	public:
		IResult() :
			m_NumArgs(0) {}
		virtual ~IResult() {}

		// Past the last argument these read 0, 0.0 and "".
		virtual int GetInteger(unsigned Index) = 0;
		virtual float GetFloat(unsigned Index) = 0;
		virtual const char *GetString(unsigned Index) = 0;

		int NumArguments() const { return (int)m_NumArgs; }
	};

	class CCommandInfo
	{
	protected:
		int m_AccessLevel;

	public:
		CCommandInfo() :
			m_AccessLevel(ACCESS_LEVEL_ADMIN), m_pName(nullptr), m_pHelp(nullptr), m_pParams(nullptr) {}
		virtual ~CCommandInfo() {}

		const char *m_pName;
		const char *m_pHelp;
		const char *m_pParams;

		// The next command whose flags share a bit with FlagMask and whose access
		// level is at least AccessLevel, or null.
		virtual const CCommandInfo *NextCommandInfo(int AccessLevel, int FlagMask) const = 0;

		int GetAccessLevel() const { return m_AccessLevel; }
	};

	typedef void (*FPrintCallback)(const char *pLine, void *pUser);
	typedef void (*FPossibleCallback)(const char *pCmd, void *pUser);
	typedef void (*FCommandCallback)(IResult *pResult, void *pUserData);
	typedef void (*FChainCommandCallback)(IResult *pResult, void *pUserData, FCommandCallback pfnCallback, void *pCallbackUserData);

	virtual ~IConsole() {}

	virtual const CCommandInfo *FirstCommandInfo(int AccessLevel, int FlagMask) const = 0;
	// Name compared ignoring letter case.
	virtual const CCommandInfo *GetCommandInfo(const char *pName, int FlagMask, bool Temp) = 0;
	virtual void PossibleCommands(const char *pStr, int FlagMask, bool Temp, FPossibleCallback pfnCallback, void *pUser) = 0;

	// The command-line executor: "-f FILE" runs a file, "-s"/"--silent" are
	// skipped, every other argument runs as a line.
	virtual void ParseArguments(int NumArgs, const char **ppArguments) = 0;

	// The texts are referenced, not copied: they must outlive the console.
	virtual void Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp) = 0;
	virtual void RegisterTemp(const char *pName, const char *pParams, int Flags, const char *pHelp) = 0;
	virtual void DeregisterTemp(const char *pName) = 0;
	virtual void DeregisterTempAll() = 0;
	virtual void Chain(const char *pName, FChainCommandCallback pfnChainFunc, void *pUser) = 0;
	virtual void StoreCommands(bool Store) = 0;

	virtual bool LineIsValid(const char *pStr) = 0;
	virtual void ExecuteLine(const char *pStr) = 0;
	virtual void ExecuteLineStroked(int Stroke, const char *pStr) = 0;
	virtual void ExecuteFile(const char *pFilename) = 0;

	// Returns the callback's index, or -1 when all MAX_PRINT_CB are taken.
	virtual int RegisterPrintCallback(int OutputLevel, FPrintCallback pfnPrintCallback, void *pUserData) = 0;
	virtual void SetPrintOutputLevel(int Index, int OutputLevel) = 0;
	virtual void Print(int Level, const char *pFrom, const char *pStr) = 0;

	virtual void SetAccessLevel(int AccessLevel) = 0;
	// The level lines run at now (ACCESS_LEVEL_ADMIN outside a moderator's command).
	virtual int AccessLevel() const = 0;
};

// FlagMask selects the commands found when lines run (CFGFLAG_SERVER here).
IConsole *CreateConsole(int FlagMask);

#endif

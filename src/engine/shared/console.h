// The console: statement parser, command list, chains, store queue and print
// callbacks.
#ifndef ENGINE_SHARED_CONSOLE_H
#define ENGINE_SHARED_CONSOLE_H

#include <base/system.h>
#include <engine/console.h>

#include "config.h"

class IStorage;

class CConsole : public IConsole
{
public:
	enum
	{
		MAX_PARTS = 512, // arguments of one statement; far more than any format asks
	};

	class CCommand : public CCommandInfo
	{
	public:
		CCommand *m_pNext;
		int m_Flags;
		bool m_Temp;
		FCommandCallback m_pfnCallback;
		void *m_pUserData;

		const CCommandInfo *NextCommandInfo(int AccessLevel, int FlagMask) const override;
		void SetAccessLevel(int AccessLevel);
	};

	class CResult : public IResult
	{
	public:
		char m_aStringStorage[MAX_LINE_LENGTH + 1];
		char *m_pArgsStart;
		const char *m_pCommand;
		const char *m_apArgs[MAX_PARTS];

		CResult();
		CResult(const CResult &Other);
		CResult &operator=(const CResult &Other);

		void AddArgument(const char *pArg);

		int GetInteger(unsigned Index) override;
		float GetFloat(unsigned Index) override;
		const char *GetString(unsigned Index) override;
	};

	explicit CConsole(int FlagMask);
	~CConsole() override;
	CConsole(const CConsole &) = delete;
	CConsole &operator=(const CConsole &) = delete;

	const CCommandInfo *FirstCommandInfo(int AccessLevel, int FlagMask) const override;
	const CCommandInfo *GetCommandInfo(const char *pName, int FlagMask, bool Temp) override;
	void PossibleCommands(const char *pStr, int FlagMask, bool Temp, FPossibleCallback pfnCallback, void *pUser) override;

	void ParseArguments(int NumArgs, const char **ppArguments) override;
	void Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp) override;
	void RegisterTemp(const char *pName, const char *pParams, int Flags, const char *pHelp) override;
	void DeregisterTemp(const char *pName) override;
	void DeregisterTempAll() override;
	void Chain(const char *pName, FChainCommandCallback pfnChainFunc, void *pUser) override;
	void StoreCommands(bool Store) override;

	bool LineIsValid(const char *pStr) override;
	void ExecuteLine(const char *pStr) override;
	void ExecuteLineStroked(int Stroke, const char *pStr) override;
	void ExecuteFile(const char *pFilename) override;

	int RegisterPrintCallback(int OutputLevel, FPrintCallback pfnPrintCallback, void *pUserData) override;
	void SetPrintOutputLevel(int Index, int OutputLevel) override;
	void Print(int Level, const char *pFrom, const char *pStr) override;

	void SetAccessLevel(int AccessLevel) override;
	int AccessLevel() const override { return m_AccessLevel; }

private:
	// A temporary command owns copies of its texts.
	class CTempCommand : public CCommand
	{
	public:
		char m_aName[TEMPCMD_NAME_LENGTH];
		char m_aHelp[TEMPCMD_HELP_LENGTH];
		char m_aParams[TEMPCMD_PARAMS_LENGTH];
	};

	struct CChain
	{
		FChainCommandCallback m_pfnChainCallback;
		void *m_pUserData;
		FCommandCallback m_pfnCallback;
		void *m_pCallbackUserData;
	};

	// One link per file being executed, kept on the stack of ExecuteFile.
	struct CExecFile
	{
		const char *m_pFilename;
		int m_Line; // of the line being run, from 1
		CExecFile *m_pPrev;
	};

	struct CPrintCallback
	{
		int m_OutputLevel;
		FPrintCallback m_pfnCallback;
		void *m_pUserData;
	};

	struct CQueueEntry
	{
		CQueueEntry *m_pNext;
		FCommandCallback m_pfnCallback;
		void *m_pUserData;
		CResult m_Result;
	};

	struct CIntVariableData
	{
		CConsole *m_pConsole;
		const char *m_pName;
		int *m_pVariable;
		int m_Min;
		int m_Max;
		bool m_Port;
	};

	struct CStrVariableData
	{
		IConsole *m_pConsole;
		char *m_pStr;
		int m_MaxSize;
		bool m_ConnInfo; // a connection string: its password is never printed
	};

	int m_FlagMask;
	bool m_StoreCommands;
	const char *m_apStrokeStr[2];
	CCommand *m_pFirstCommand;
	CExecFile *m_pFirstExec;
	IStorage *m_pStorage;
	int m_AccessLevel;
	CCommand *m_pRecycleList;
	CChunkHeap m_TempCommands;
	CPrintCallback m_aPrintCallbacks[MAX_PRINT_CB];
	int m_NumPrintCallbacks;
	CChunkHeap m_ExecutionQueueHeap;
	CQueueEntry *m_pFirstQueueEntry;
	CQueueEntry *m_pLastQueueEntry;

	// Chains and the permanent commands' variable records live as long as the
	// console, so they do not share the temporary arena.
	CChunkHeap m_PermanentHeap;
	CIntVariableData m_aIntVariables[NUM_CONFIG_VARIABLES];
	CStrVariableData m_aStrVariables[NUM_CONFIG_VARIABLES];

	void *AllocatePermanent(unsigned Size);
	void AddCommandSorted(CCommand *pCommand);
	CCommand *FindCommand(const char *pName, int FlagMask);
	void ClearExecutionQueue();

	// Statement handling shared by ExecuteLineStroked and LineIsValid.
	static const char *SplitStatement(const char *pStr, const char **ppNextPart);
	static bool ParseStart(CResult *pResult, const char *pStr, int Length);
	static bool ParseArgs(CResult *pResult, const char *pFormat);

	void RegisterConfigVariables();
	// A refusal or parse error: inside a file it names the file and line.
	void PrintError(const char *pText);

	static void Con_Chain(IResult *pResult, void *pUserData);
	static void Con_Echo(IResult *pResult, void *pUserData);
	static void Con_Exec(IResult *pResult, void *pUserData);
	static void Con_ModCommandAccess(IResult *pResult, void *pUserData);
	static void Con_ModCommandStatus(IResult *pResult, void *pUserData);
	static void IntVariableCommand(IResult *pResult, void *pUserData);
	static void StrVariableCommand(IResult *pResult, void *pUserData);
};

#endif

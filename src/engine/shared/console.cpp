/*
 * Turns lines of text into calls of registered handlers. A line is split into statements; each is
 * copied into a CResult and cut up in place, its name is looked up in one sorted list, its access
 * level is checked, and the handler is called at once or queued until StoreCommands(false). Lines
 * come from callers, program arguments and files, and a file may run further files. Configuration
 * variables are ordinary commands whose handlers read or write g_Config. Permanent commands,
 * temporary commands and queue entries use separate arenas because they are dropped at different
 * times. Output goes to the log and to the print callbacks.
 */
#include "console.h"

#include <cstdint>
#include <new>

#include <engine/storage.h>

#include "console_redact.h"
#include "linereader.h"

// Arena allocations are not aligned by the arena itself; every size handed to
// it is a multiple of this, and chunks start on such a boundary.
enum
{
	ARENA_ALIGNMENT = alignof(void *),
};

// Callers construct objects in the result without a null test, so the asserts are what catches a
// failed or misaligned allocation.
static void *ArenaAllocate(CChunkHeap &Heap, unsigned Size)
{
	// Rounds up to a multiple of the alignment, which must be a power of two for the mask to work.
	// With 8, a size of 20 becomes 27 & ~7 = 24, and 24 stays 24.
	Size = (Size + ARENA_ALIGNMENT - 1) & ~(unsigned)(ARENA_ALIGNMENT - 1);
	void *pMemory = Heap.Allocate(Size);
	sys_assert(pMemory != nullptr, "console arena allocation failed");
	sys_assert(((uintptr_t)pMemory % ARENA_ALIGNMENT) == 0, "console arena misaligned");
	return pMemory;
}

static int ClampInt(int Value, int Min, int Max) { return Value < Min ? Min : (Value > Max ? Max : Value); }

// ---- commands -----------------------------------------------------------------

const IConsole::CCommandInfo *CConsole::CCommand::NextCommandInfo(int AccessLevel, int FlagMask) const
{
	// Continues the walk begun by FirstCommandInfo, so both calls need the same level and mask.
	// One shared flag bit is enough to match; null ends the listing.
	const CCommand *pInfo = m_pNext;
	while(pInfo)
	{
		if((pInfo->m_Flags & FlagMask) && pInfo->m_AccessLevel >= AccessLevel)
			break;
		pInfo = pInfo->m_pNext;
	}
	return pInfo;
}

void CConsole::CCommand::SetAccessLevel(int AccessLevel)
{
	m_AccessLevel = ClampInt(AccessLevel, ACCESS_LEVEL_ADMIN, ACCESS_LEVEL_MOD);
}

// ---- parse results ------------------------------------------------------------

CConsole::CResult::CResult()
{
	m_aStringStorage[0] = 0;
	m_pArgsStart = nullptr;
	m_pCommand = nullptr;
	mem_zero(m_apArgs, sizeof(m_apArgs));
}

CConsole::CResult::CResult(const CResult &Other) :
	IResult()
{
	*this = Other;
}

// A plain member copy would leave the argument pointers aimed at the source's buffer.
// ExecuteLineStroked queues a copy of a result that lives on its stack, so the copy has to stand
// on its own.
CConsole::CResult &CConsole::CResult::operator=(const CResult &Other)
{
	if(this == &Other)
		return *this;
	m_NumArgs = Other.m_NumArgs;
	mem_copy(m_aStringStorage, Other.m_aStringStorage, sizeof(m_aStringStorage));

	// Pointers into the other's storage move into ours; the stroke texts and
	// other outside pointers stay as they are.
	const uintptr_t Begin = (uintptr_t)Other.m_aStringStorage;
	const uintptr_t End = Begin + sizeof(Other.m_aStringStorage);
	// An argument at offset 5 of the source buffer ends up at offset 5 of this one. Addresses are
	// compared as integers because the pointer may belong to an unrelated object.
	auto Rebase = [&](const char *p) -> const char * {
		const uintptr_t Addr = (uintptr_t)p;
		if(p && Addr >= Begin && Addr < End)
			return m_aStringStorage + (Addr - Begin);
		return p;
	};
	m_pArgsStart = const_cast<char *>(Rebase(Other.m_pArgsStart));
	m_pCommand = Rebase(Other.m_pCommand);
	for(unsigned i = 0; i < MAX_PARTS; i++)
		m_apArgs[i] = i < m_NumArgs ? Rebase(Other.m_apArgs[i]) : nullptr;
	return *this;
}

void CConsole::CResult::AddArgument(const char *pArg)
{
	// Formats are a handful of letters, so the table never fills from them.
	if(m_NumArgs < MAX_PARTS)
		m_apArgs[m_NumArgs++] = pArg;
}

// A missing argument reads as 0, so a handler with an optional number has to ask NumArguments to
// tell it from a typed 0.
int CConsole::CResult::GetInteger(unsigned Index)
{
	if(Index >= m_NumArgs)
		return 0;
	return string_to_int(m_apArgs[Index]);
}

float CConsole::CResult::GetFloat(unsigned Index)
{
	if(Index >= m_NumArgs)
		return 0.0f;
	return string_to_float(m_apArgs[Index]);
}

const char *CConsole::CResult::GetString(unsigned Index)
{
	if(Index >= m_NumArgs)
		return "";
	return m_apArgs[Index];
}

// ---- statement parsing --------------------------------------------------------

// Returns the end of the statement starting at pStr. *ppNextPart receives the
// start of the next statement, or null when the line ends here (end of text,
// a comment, or a ';' with nothing behind it).
const char *CConsole::SplitStatement(const char *pStr, const char **ppNextPart)
{
	*ppNextPart = nullptr;
	// Quotes hide ';' and '#': in say "a;b";echo c the first statement ends at the second ';'.
	bool InString = false;
	const char *pEnd = pStr;
	for(; *pEnd; pEnd++)
	{
		if(*pEnd == '"')
			InString = !InString;
		else if(*pEnd == '\\' && pEnd[1] == '"')
			pEnd++; // an escaped quote does not toggle
		else if(!InString)
		{
			if(*pEnd == ';')
			{
				// With 'echo a;' there is no next part. With a blank after the ';' there is one,
				// holding just that blank, and ParseStart reports it as empty.
				if(pEnd[1])
					*ppNextPart = pEnd + 1;
				break;
			}
			if(*pEnd == '#')
				break;
		}
	}
	return pEnd;
}

// Copies the statement (cut to MAX_LINE_LENGTH) and splits off the command
// name. False when the name is empty.
bool CConsole::ParseStart(CResult *pResult, const char *pStr, int Length)
{
	if(Length > MAX_LINE_LENGTH)
		Length = MAX_LINE_LENGTH;
	// Works on a copy because terminators and unescaped text are written into it; the caller's
	// line must stay intact for the second pass of ExecuteLine.
	mem_copy(pResult->m_aStringStorage, pStr, Length);
	pResult->m_aStringStorage[Length] = 0;

	char *pCommand = string_skip_whitespace(pResult->m_aStringStorage);
	if(!*pCommand)
		return false;
	pResult->m_pCommand = pCommand;
	char *pEnd = string_skip_to_whitespace(pCommand);
	// A name with nothing behind it leaves the argument start on the terminator, which ParseArgs
	// reads as no arguments.
	if(*pEnd)
	{
		*pEnd = 0;
		pEnd++;
	}
	pResult->m_pArgsStart = pEnd;
	return true;
}

// Cuts the arguments out of the storage against the format; false on a
// missing required argument or an unterminated quote.
bool CConsole::ParseArgs(CResult *pResult, const char *pFormat)
{
	char *pStr = pResult->m_pArgsStart;
	bool Optional = false;

	// Walks the format and the text together. Letters other than '?' and 'r' are treated alike:
	// each takes one word or quoted text, and whether an 'i' really is a number is left to the
	// handler. Text left over after the last letter is ignored.
	for(; *pFormat; pFormat++)
	{
		const char Command = *pFormat;
		if(Command == '?')
		{
			Optional = true;
			continue;
		}

		pStr = string_skip_whitespace(pStr);
		// With the format "s?i", the text 'kick' fills s and stops at i with success, while an
		// empty text fails at s because no '?' has been passed yet.
		if(!*pStr)
			return Optional;

		if(*pStr == '"')
		{
			pStr++;
			// Unescapes in place. An escape reads two characters and writes one, so the write
			// position never passes the read position: "a\"b" becomes a"b, with its terminator at
			// or before the closing quote.
			char *pDst = pStr;
			pResult->AddArgument(pStr);
			while(*pStr != '"')
			{
				if(!*pStr)
					return false;
				if(*pStr == '\\' && (pStr[1] == '\\' || pStr[1] == '"'))
					pStr++;
				*pDst++ = *pStr++;
			}
			*pDst = 0;
			pStr++;
		}
		else
		{
			pResult->AddArgument(pStr);
			// Unquoted, 'r' keeps the rest of the statement, blanks included. Quoted, it ends at
			// the closing quote like other arguments.
			if(Command == 'r')
				break;
			pStr = string_skip_to_whitespace(pStr);
			if(*pStr)
			{
				*pStr = 0;
				pStr++;
			}
		}
	}
	return true;
}

// ---- construction -------------------------------------------------------------

CConsole::CConsole(int FlagMask)
{
	m_FlagMask = FlagMask;
	// Queueing is on from the start: commands with CFGFLAG_STORE wait until the first
	// StoreCommands(false).
	m_StoreCommands = true;
	m_apStrokeStr[0] = "0";
	m_apStrokeStr[1] = "1";
	// The list head has to be null before the Register calls below, since each of them walks the
	// list to find its place.
	m_pFirstCommand = nullptr;
	m_pFirstExec = nullptr;
	m_pStorage = nullptr;
	m_AccessLevel = ACCESS_LEVEL_ADMIN;
	m_pRecycleList = nullptr;
	mem_zero(m_aPrintCallbacks, sizeof(m_aPrintCallbacks));
	m_NumPrintCallbacks = 0;
	m_pFirstQueueEntry = nullptr;
	m_pLastQueueEntry = nullptr;
	mem_zero(m_aIntVariables, sizeof(m_aIntVariables));
	mem_zero(m_aStrVariables, sizeof(m_aStrVariables));

	Register("echo", "r", CFGFLAG_CLIENT | CFGFLAG_SERVER, Con_Echo, this, "Echo the text");
	Register("exec", "r", CFGFLAG_CLIENT | CFGFLAG_SERVER, Con_Exec, this, "Execute the specified file");
	Register("mod_command", "s?i", CFGFLAG_SERVER, Con_ModCommandAccess, this, "Specify command accessibility for moderators");
	Register("mod_status", "", CFGFLAG_SERVER, Con_ModCommandStatus, this, "List all commands which are accessible for moderators");

	RegisterConfigVariables();
}

CConsole::~CConsole()
{
	ClearExecutionQueue();
}

void *CConsole::AllocatePermanent(unsigned Size) { return ArenaAllocate(m_PermanentHeap, Size); }

void CConsole::RegisterConfigVariables()
{
	// Both record arrays are indexed by table position, so a slot of the other type stays zeroed.
	// The commands keep the addresses of these records as user data, so the records must not move.
	for(int i = 0; i < NUM_CONFIG_VARIABLES; i++)
	{
		const CConfigVariableInfo &Var = g_aConfigVariables[i];
		if(Var.m_Type == CConfigVariableInfo::TYPE_INT)
		{
			CIntVariableData *pData = &m_aIntVariables[i];
			pData->m_pConsole = this;
			pData->m_pName = Var.m_pName;
			pData->m_pVariable = Var.IntField(&g_Config);
			pData->m_Min = Var.m_Min;
			pData->m_Max = Var.m_Max;
			pData->m_Port = (Var.m_Flags & CFGFLAG_PORT) != 0;
			// The '?' makes one command serve both uses: with an argument it sets the variable,
			// without one it prints the value.
			Register(Var.m_pName, "?i", Var.m_Flags, IntVariableCommand, pData, Var.m_pHelp);
		}
		else
		{
			CStrVariableData *pData = &m_aStrVariables[i];
			pData->m_pConsole = this;
			pData->m_pStr = Var.StrField(&g_Config);
			pData->m_MaxSize = Var.m_StrSize;
			pData->m_ConnInfo = string_compare(Var.m_pName, "sv_acc_db") == 0;
			Register(Var.m_pName, "?r", Var.m_Flags, StrVariableCommand, pData, Var.m_pHelp);
		}
	}
}

// ---- the command list ---------------------------------------------------------

void CConsole::AddCommandSorted(CCommand *pCommand)
{
	// Before the first greater name, so equal names keep registration order.
	CCommand **ppLink = &m_pFirstCommand;
	// ppLink addresses the link to be changed, so inserting at the head needs no case of its own.
	// The order is case-sensitive; lookups ignore case but scan the list from the start and do not
	// depend on the order.
	while(*ppLink && string_compare(pCommand->m_pName, (*ppLink)->m_pName) >= 0)
		ppLink = &(*ppLink)->m_pNext;
	pCommand->m_pNext = *ppLink;
	*ppLink = pCommand;
}

// The same name may be registered more than once for different flags. The first entry that shares
// a flag with the mask wins, which among equal names is the one registered earliest.
CConsole::CCommand *CConsole::FindCommand(const char *pName, int FlagMask)
{
	for(CCommand *pCommand = m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
	{
		if((pCommand->m_Flags & FlagMask) && string_compare_nocase(pCommand->m_pName, pName) == 0)
			return pCommand;
	}
	return nullptr;
}

const IConsole::CCommandInfo *CConsole::FirstCommandInfo(int AccessLevel, int FlagMask) const
{
	for(const CCommand *pCommand = m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
	{
		if((pCommand->m_Flags & FlagMask) && pCommand->GetAccessLevel() >= AccessLevel)
			return pCommand;
	}
	return nullptr;
}

const IConsole::CCommandInfo *CConsole::GetCommandInfo(const char *pName, int FlagMask, bool Temp)
{
	for(CCommand *pCommand = m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
	{
		if((pCommand->m_Flags & FlagMask) && pCommand->m_Temp == Temp && string_compare_nocase(pCommand->m_pName, pName) == 0)
			return pCommand;
	}
	return nullptr;
}

// Searches for the text within each name instead of comparing whole names, so 'status' also finds
// mod_status.
void CConsole::PossibleCommands(const char *pStr, int FlagMask, bool Temp, FPossibleCallback pfnCallback, void *pUser)
{
	for(CCommand *pCommand = m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
	{
		if((pCommand->m_Flags & FlagMask) && pCommand->m_Temp == Temp && string_find_nocase(pCommand->m_pName, pStr))
			pfnCallback(pCommand->m_pName, pUser);
	}
}

// Keeps the pointers to name, parameters and help without copying, so these texts must live as
// long as the console. RegisterTemp is for texts that do not.
void CConsole::Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp)
{
	CCommand *pCommand = new(AllocatePermanent(sizeof(CCommand))) CCommand;
	pCommand->m_pName = pName;
	pCommand->m_pHelp = pHelp;
	pCommand->m_pParams = pParams;
	pCommand->m_Flags = Flags;
	pCommand->m_Temp = false;
	pCommand->m_pfnCallback = pfnFunc;
	pCommand->m_pUserData = pUser;
	AddCommandSorted(pCommand);
}

void CConsole::RegisterTemp(const char *pName, const char *pParams, int Flags, const char *pHelp)
{
	CTempCommand *pCommand;
	// Reuses an entry freed by DeregisterTemp before taking new arena memory. The cast holds
	// because DeregisterTemp puts only temporary commands on this list.
	if(m_pRecycleList)
	{
		pCommand = static_cast<CTempCommand *>(m_pRecycleList);
		m_pRecycleList = m_pRecycleList->m_pNext;
	}
	else
		pCommand = new(ArenaAllocate(m_TempCommands, sizeof(CTempCommand))) CTempCommand;

	string_copy(pCommand->m_aName, pName, sizeof(pCommand->m_aName));
	string_copy(pCommand->m_aHelp, pHelp, sizeof(pCommand->m_aHelp));
	string_copy(pCommand->m_aParams, pParams, sizeof(pCommand->m_aParams));
	pCommand->m_pName = pCommand->m_aName;
	pCommand->m_pHelp = pCommand->m_aHelp;
	pCommand->m_pParams = pCommand->m_aParams;
	// A recycled entry may still carry the moderator level of its former use, so the level is set
	// back.
	pCommand->SetAccessLevel(ACCESS_LEVEL_ADMIN);
	pCommand->m_Flags = Flags;
	pCommand->m_Temp = true;
	pCommand->m_pfnCallback = nullptr;
	pCommand->m_pUserData = nullptr;
	AddCommandSorted(pCommand);
}

void CConsole::DeregisterTemp(const char *pName)
{
	for(CCommand **ppLink = &m_pFirstCommand; *ppLink; ppLink = &(*ppLink)->m_pNext)
	{
		CCommand *pCommand = *ppLink;
		if(pCommand->m_Temp && string_compare(pCommand->m_pName, pName) == 0)
		{
			*ppLink = pCommand->m_pNext;
			// The entry's own link is reused for the recycle list, so the command list must
			// already have been joined around it.
			pCommand->m_pNext = m_pRecycleList;
			m_pRecycleList = pCommand;
			return;
		}
	}
}

// Unlinks the temporary commands before their arena is reset; a link left behind would point into
// released memory. After an unlink ppLink stays put, because the entry now behind it has not been
// tested.
void CConsole::DeregisterTempAll()
{
	CCommand **ppLink = &m_pFirstCommand;
	while(*ppLink)
	{
		if((*ppLink)->m_Temp)
			*ppLink = (*ppLink)->m_pNext;
		else
			ppLink = &(*ppLink)->m_pNext;
	}
	m_TempCommands.Reset();
	// The recycled entries lived in the same arena and are gone with it.
	m_pRecycleList = nullptr;
}

void CConsole::Con_Chain(IResult *pResult, void *pUserData)
{
	CChain *pInfo = static_cast<CChain *>(pUserData);
	pInfo->m_pfnChainCallback(pResult, pInfo->m_pUserData, pInfo->m_pfnCallback, pInfo->m_pCallbackUserData);
}

// Wraps the command's present handler, so the chain added last runs first. With handler H, then
// chains A and B, the command calls B, B is handed A's link as its callback, and A is handed H.
void CConsole::Chain(const char *pName, FChainCommandCallback pfnChainFunc, void *pUser)
{
	// The command must already be registered; otherwise the chain is dropped with just a debug
	// message.
	CCommand *pCommand = FindCommand(pName, m_FlagMask);
	if(!pCommand)
	{
		char aBuf[256];
		string_format(aBuf, sizeof(aBuf), "failed to chain '%s'", pName);
		Print(OUTPUT_LEVEL_DEBUG, "console", aBuf);
		return;
	}

	CChain *pChainInfo = static_cast<CChain *>(AllocatePermanent(sizeof(CChain)));
	pChainInfo->m_pfnChainCallback = pfnChainFunc;
	pChainInfo->m_pUserData = pUser;
	pChainInfo->m_pfnCallback = pCommand->m_pfnCallback;
	pChainInfo->m_pCallbackUserData = pCommand->m_pUserData;

	pCommand->m_pfnCallback = Con_Chain;
	pCommand->m_pUserData = pChainInfo;
}

// ---- the store queue ----------------------------------------------------------

void CConsole::ClearExecutionQueue()
{
	// The entries were built with placement new, so their results are destroyed by hand before the
	// heap takes the memory back. Only m_Result is destroyed, which leaves m_pNext readable for
	// the next step.
	for(CQueueEntry *pEntry = m_pFirstQueueEntry; pEntry; pEntry = pEntry->m_pNext)
		pEntry->m_Result.~CResult();
	m_ExecutionQueueHeap.Reset();
	m_pFirstQueueEntry = nullptr;
	m_pLastQueueEntry = nullptr;
}

void CConsole::StoreCommands(bool Store)
{
	if(!Store)
	{
		// Entries a queued command adds while this runs join the walk.
		for(CQueueEntry *pEntry = m_pFirstQueueEntry; pEntry; pEntry = pEntry->m_pNext)
			pEntry->m_pfnCallback(&pEntry->m_Result, pEntry->m_pUserData);
		ClearExecutionQueue();
	}
	// Changed after the queue has run: with the flag already off, a storable command issued by a
	// queued one would run at once, ahead of entries queued before it.
	m_StoreCommands = Store;
}

// ---- execution ----------------------------------------------------------------

void CConsole::ExecuteLineStroked(int Stroke, const char *pStr)
{
	const int StrokeIndex = Stroke ? 1 : 0;
	while(pStr)
	{
		const char *pNextPart;
		const char *pEnd = SplitStatement(pStr, &pNextPart);

		CResult Result;
		// An empty statement ends the whole line, so in 'echo a;;echo b' the second echo is not
		// reached.
		if(!ParseStart(&Result, pStr, (int)(pEnd - pStr)))
			return;

		char aBuf[MAX_LINE_LENGTH + 64];
		CCommand *pCommand = FindCommand(Result.m_pCommand, m_FlagMask);
		if(!pCommand)
		{
			// Reported on the press only, because ExecuteLine passes every line through here
			// twice.
			if(StrokeIndex)
			{
				string_format(aBuf, sizeof(aBuf), "No such command: %s.", Result.m_pCommand);
				PrintError(aBuf);
			}
		}
		else if(pCommand->GetAccessLevel() < m_AccessLevel)
		{
			if(StrokeIndex)
			{
				string_format(aBuf, sizeof(aBuf), "Access for command %s denied.", Result.m_pCommand);
				PrintError(aBuf);
			}
		}
		else
		{
			const bool IsStrokeCommand = Result.m_pCommand[0] == '+';
			// The stroke goes in before ParseArgs runs, so a '+' handler finds "1" or "0" at index
			// 0 and the typed arguments from index 1.
			if(IsStrokeCommand)
				Result.AddArgument(m_apStrokeStr[StrokeIndex]);

			// Commands without '+' do nothing on the release pass; this is what makes them run
			// once per ExecuteLine.
			if(StrokeIndex || IsStrokeCommand)
			{
				if(!ParseArgs(&Result, pCommand->m_pParams))
				{
					string_format(aBuf, sizeof(aBuf), "Invalid arguments... Usage: %s %s", pCommand->m_pName, pCommand->m_pParams);
					PrintError(aBuf);
				}
				else if(m_StoreCommands && (pCommand->m_Flags & CFGFLAG_STORE))
				{
					CQueueEntry *pEntry = new(ArenaAllocate(m_ExecutionQueueHeap, sizeof(CQueueEntry))) CQueueEntry;
					pEntry->m_pNext = nullptr;
					// The handler is fixed at queueing time, so a Chain call made later does not
					// affect this entry.
					pEntry->m_pfnCallback = pCommand->m_pfnCallback;
					pEntry->m_pUserData = pCommand->m_pUserData;
					pEntry->m_Result = Result;
					if(m_pLastQueueEntry)
						m_pLastQueueEntry->m_pNext = pEntry;
					else
						m_pFirstQueueEntry = pEntry;
					m_pLastQueueEntry = pEntry;
				}
				else if(pCommand->m_pfnCallback)
					pCommand->m_pfnCallback(&Result, pCommand->m_pUserData);
			}
		}

		pStr = pNextPart;
	}
}

// A press followed by a release: a '+' command is called with 1 and then 0, any other command just
// once.
void CConsole::ExecuteLine(const char *pStr)
{
	ExecuteLineStroked(1, pStr);
	ExecuteLineStroked(0, pStr);
}

// A dry run over the same splitting, lookup and parsing as ExecuteLineStroked. It ignores access
// levels, and an empty statement makes the line invalid.
bool CConsole::LineIsValid(const char *pStr)
{
	if(!pStr || !*pStr)
		return false;

	while(pStr)
	{
		const char *pNextPart;
		const char *pEnd = SplitStatement(pStr, &pNextPart);

		CResult Result;
		if(!ParseStart(&Result, pStr, (int)(pEnd - pStr)))
			return false;
		CCommand *pCommand = FindCommand(Result.m_pCommand, m_FlagMask);
		if(!pCommand)
			return false;
		if(Result.m_pCommand[0] == '+')
			Result.AddArgument(m_apStrokeStr[1]);
		if(!ParseArgs(&Result, pCommand->m_pParams))
			return false;

		pStr = pNextPart;
	}
	return true;
}

void CConsole::ExecuteFile(const char *pFilename)
{
	// A file on the chain is already running: it cannot include itself.
	for(CExecFile *pCur = m_pFirstExec; pCur; pCur = pCur->m_pPrev)
	{
		// The whole chain is compared, so a file that runs a second one which names the first
		// again is stopped as well. Running the same file twice in a row is still possible, as it
		// leaves the chain in between.
		if(string_compare(pFilename, pCur->m_pFilename) == 0)
			return;
	}

	// Storage is looked up on first use, so the console can be created before it has a kernel.
	if(!m_pStorage && Kernel())
		m_pStorage = Kernel()->RequestInterface<IStorage>();
	if(!m_pStorage)
		return;

	CExecFile ThisFile;
	ThisFile.m_pFilename = pFilename;
	ThisFile.m_Line = 0;
	ThisFile.m_pPrev = m_pFirstExec;
	// ThisFile lives on this stack frame, so any return added below must first restore
	// m_pFirstExec as the last line does.
	m_pFirstExec = &ThisFile;

	IOHANDLE File = m_pStorage->OpenFile(pFilename, IOFLAG_READ, IStorage::TYPE_ALL);

	char aBuf[256];
	if(File)
	{
		string_format(aBuf, sizeof(aBuf), "executing '%s'", pFilename);
		Print(OUTPUT_LEVEL_STANDARD, "console", aBuf);

		CTextLineReader Reader;
		Reader.Init(File);
		while(char *pLine = Reader.Get())
		{
			// Set before the line runs, because PrintError reads it to name the failing line.
			ThisFile.m_Line = Reader.LineNumber();
			ExecuteLine(pLine);
		}
		file_close(File);
	}
	else
	{
		string_format(aBuf, sizeof(aBuf), "failed to open '%s'", pFilename);
		Print(OUTPUT_LEVEL_STANDARD, "console", aBuf);
	}

	m_pFirstExec = ThisFile.m_pPrev;
}

// Each argument is a full console line, so a command with its value has to arrive as one argument.
// A '-f' takes the next argument as a file name; as the last argument it does nothing.
void CConsole::ParseArguments(int NumArgs, const char **ppArguments)
{
	for(int i = 0; i < NumArgs; i++)
	{
		if(string_compare(ppArguments[i], "-f") == 0)
		{
			if(i + 1 < NumArgs)
			{
				ExecuteFile(ppArguments[i + 1]);
				i++;
			}
		}
		else if(string_compare(ppArguments[i], "-s") == 0 || string_compare(ppArguments[i], "--silent") == 0)
			continue;
		else
			ExecuteLine(ppArguments[i]);
	}
}

// ---- output -------------------------------------------------------------------

int CConsole::RegisterPrintCallback(int OutputLevel, FPrintCallback pfnPrintCallback, void *pUserData)
{
	// The returned index is the handle for SetPrintOutputLevel; -1 means the table is full, and
	// that function ignores it.
	if(m_NumPrintCallbacks == MAX_PRINT_CB)
		return -1;
	CPrintCallback &Entry = m_aPrintCallbacks[m_NumPrintCallbacks];
	Entry.m_OutputLevel = ClampInt(OutputLevel, OUTPUT_LEVEL_STANDARD, OUTPUT_LEVEL_DEBUG);
	Entry.m_pfnCallback = pfnPrintCallback;
	Entry.m_pUserData = pUserData;
	return m_NumPrintCallbacks++;
}

void CConsole::SetPrintOutputLevel(int Index, int OutputLevel)
{
	if(Index >= 0 && Index < MAX_PRINT_CB)
		m_aPrintCallbacks[Index].m_OutputLevel = ClampInt(OutputLevel, OUTPUT_LEVEL_STANDARD, OUTPUT_LEVEL_DEBUG);
}

// The log receives every message. A callback receives those at or below its own level, so one set
// to OUTPUT_LEVEL_STANDARD is spared the debug lines.
void CConsole::Print(int Level, const char *pFrom, const char *pStr)
{
	log_msg(pFrom, "%s", pStr);
	for(int i = 0; i < m_NumPrintCallbacks; i++)
	{
		if(Level <= m_aPrintCallbacks[i].m_OutputLevel)
		{
			char aBuf[MAX_PRINT_LENGTH];
			string_format(aBuf, sizeof(aBuf), "[%s]: %s", pFrom, pStr);
			m_aPrintCallbacks[i].m_pfnCallback(aBuf, m_aPrintCallbacks[i].m_pUserData);
		}
	}
}

void CConsole::PrintError(const char *pText)
{
	if(!m_pFirstExec)
	{
		Print(OUTPUT_LEVEL_STANDARD, "Console", pText);
		return;
	}
	// The innermost file is the one whose line failed.
	char aBuf[MAX_LINE_LENGTH + 256];
	string_format(aBuf, sizeof(aBuf), "%s:%d: %s", m_pFirstExec->m_pFilename, m_pFirstExec->m_Line, pText);
	Print(OUTPUT_LEVEL_STANDARD, "Console", aBuf);
}

// The level applies to every later line until it is set again, so a caller that changes it for one
// user has to put it back afterwards.
void CConsole::SetAccessLevel(int AccessLevel)
{
	m_AccessLevel = ClampInt(AccessLevel, ACCESS_LEVEL_ADMIN, ACCESS_LEVEL_MOD);
}

// ---- built-in commands --------------------------------------------------------

void CConsole::Con_Echo(IResult *pResult, void *pUserData)
{
	static_cast<CConsole *>(pUserData)->Print(OUTPUT_LEVEL_STANDARD, "Console", pResult->GetString(0));
}

void CConsole::Con_Exec(IResult *pResult, void *pUserData)
{
	static_cast<CConsole *>(pUserData)->ExecuteFile(pResult->GetString(0));
}

void CConsole::Con_ModCommandAccess(IResult *pResult, void *pUserData)
{
	CConsole *pConsole = static_cast<CConsole *>(pUserData);
	char aBuf[256];
	CCommand *pCommand = pConsole->FindCommand(pResult->GetString(0), CFGFLAG_SERVER);
	if(pCommand)
	{
		// Two arguments change the level, one just reports it. SetAccessLevel clamps, so a number
		// outside the range lands on the nearest level.
		if(pResult->NumArguments() == 2)
		{
			pCommand->SetAccessLevel(pResult->GetInteger(1));
			string_format(aBuf, sizeof(aBuf), "moderator access for '%s' is now %s", pCommand->m_pName,
				pCommand->GetAccessLevel() ? "enabled" : "disabled");
		}
		else
			string_format(aBuf, sizeof(aBuf), "moderator access for '%s' is %s", pCommand->m_pName,
				pCommand->GetAccessLevel() ? "enabled" : "disabled");
	}
	else
		string_format(aBuf, sizeof(aBuf), "No such command: '%s'.", pResult->GetString(0));
	pConsole->Print(OUTPUT_LEVEL_STANDARD, "Console", aBuf);
}

void CConsole::Con_ModCommandStatus(IResult *pResult, void *pUserData)
{
	(void)pResult;
	CConsole *pConsole = static_cast<CConsole *>(pUserData);
	enum
	{
		STATUS_LINE_SIZE = 240, // every printed line stays shorter than this
	};
	char aBuf[STATUS_LINE_SIZE];
	aBuf[0] = 0;
	int Used = 0;

	for(CCommand *pCommand = pConsole->m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
	{
		if(!(pCommand->m_Flags & pConsole->m_FlagMask) || pCommand->GetAccessLevel() != ACCESS_LEVEL_MOD)
			continue;
		const int Length = string_length(pCommand->m_pName);
		const int Separator = Used > 0 ? 2 : 0;
		// Used leaves out the terminator, hence the strict comparison. With 230 characters used, a
		// name of 7 makes 239 and fits; a name of 8 makes 240, so the line is printed and the name
		// starts a new one.
		if(Used + Separator + Length < STATUS_LINE_SIZE)
		{
			if(Separator)
				string_append(aBuf, ", ", sizeof(aBuf));
			string_append(aBuf, pCommand->m_pName, sizeof(aBuf));
			Used += Separator + Length;
		}
		else
		{
			pConsole->Print(OUTPUT_LEVEL_STANDARD, "Console", aBuf);
			string_copy(aBuf, pCommand->m_pName, sizeof(aBuf));
			Used = string_length(aBuf);
		}
	}
	// Prints the last, partly filled line; with no matching command nothing is printed.
	if(Used > 0)
		pConsole->Print(OUTPUT_LEVEL_STANDARD, "Console", aBuf);
}

// A whole decimal number that fits an int: an optional sign and digits only.
static bool ParseStrictInt(const char *pStr, int *pValue)
{
	const char *p = pStr;
	bool Negative = false;
	if(*p == '-' || *p == '+')
		Negative = *p++ == '-';
	// An empty text or a lone sign is not a number.
	if(!*p)
		return false;
	long long Value = 0;
	for(; *p; p++)
	{
		if(*p < '0' || *p > '9')
			return false;
		Value = Value * 10 + (*p - '0');
		// Stopping inside the loop keeps long digit strings from overflowing the 64-bit value. The
		// limit is one above the largest int because the sign is applied later: -2147483648 is
		// valid, and 2147483648 is refused by the range check below.
		if(Value > 2147483648LL)
			return false;
	}
	if(Negative)
		Value = -Value;
	if(Value < -2147483647LL - 1 || Value > 2147483647LL)
		return false;
	*pValue = (int)Value;
	return true;
}

void CConsole::IntVariableCommand(IResult *pResult, void *pUserData)
{
	CIntVariableData *pData = static_cast<CIntVariableData *>(pUserData);
	if(pResult->NumArguments())
	{
		// Text that is no number, or a port no socket can have, would store
		// something the operator did not mean; the old value stays.
		const char *pArg = pResult->GetString(0);
		int Val = 0;
		char aBuf[MAX_LINE_LENGTH + 128];
		if(!ParseStrictInt(pArg, &Val))
		{
			string_format(aBuf, sizeof(aBuf), "Invalid value for %s: '%s' is not a whole number; it stays %d", pData->m_pName, pArg, *pData->m_pVariable);
			pData->m_pConsole->PrintError(aBuf);
			return;
		}
		// Ports are tested before the bounds are applied, so 70000 is refused instead of being cut
		// to the maximum.
		if(pData->m_Port && (Val < 0 || Val > 65535))
		{
			string_format(aBuf, sizeof(aBuf), "Invalid value for %s: %d is not a port (0 to 65535); it stays %d", pData->m_pName, Val, *pData->m_pVariable);
			pData->m_pConsole->PrintError(aBuf);
			return;
		}
		// Equal bounds set no limit; a maximum of 0 sets no upper one.
		if(pData->m_Min != pData->m_Max)
		{
			// Clamps without a message. With bounds 1 and 64, 100 is stored as 64; with bounds 1
			// and 0, 100 is kept and -3 becomes 1.
			if(Val < pData->m_Min)
				Val = pData->m_Min;
			if(pData->m_Max != 0 && Val > pData->m_Max)
				Val = pData->m_Max;
		}
		*pData->m_pVariable = Val;
	}
	else
	{
		char aBuf[64];
		string_format(aBuf, sizeof(aBuf), "Value: %d", *pData->m_pVariable);
		pData->m_pConsole->Print(OUTPUT_LEVEL_STANDARD, "Console", aBuf);
	}
}

void CConsole::StrVariableCommand(IResult *pResult, void *pUserData)
{
	CStrVariableData *pData = static_cast<CStrVariableData *>(pUserData);
	if(pResult->NumArguments())
	{
		const char *pString = pResult->GetString(0);
		if(utf8_check(pString))
			string_copy(pData->m_pStr, pString, pData->m_MaxSize);
		else
		{
			// Not UTF-8: read every byte as a Latin-1 code point.
			int Length = 0;
			for(; *pString; pString++)
			{
				// Latin-1 code points need at most two bytes in UTF-8: the byte 0xE4 becomes 0xC3
				// 0xA4.
				char aEncoded[4];
				const int Size = utf8_write_char(aEncoded, (unsigned char)*pString);
				// Stops before a character that would not fit whole and keeps one byte for the
				// terminator. With a buffer of 8 and 6 bytes written, a two-byte character is left
				// out.
				if(Length + Size >= pData->m_MaxSize)
					break;
				mem_copy(pData->m_pStr + Length, aEncoded, Size);
				Length += Size;
			}
			pData->m_pStr[Length] = 0;
		}
	}
	else
	{
		char aBuf[MAX_LINE_LENGTH + 16];
		char aShown[MAX_LINE_LENGTH];
		// Print also writes to the log, so a connection string goes through
		// console_redact_conninfo first and its raw text is not what gets formatted here.
		if(pData->m_ConnInfo)
			console_redact_conninfo(pData->m_pStr, aShown, sizeof(aShown));
		else
			string_copy(aShown, pData->m_pStr, sizeof(aShown));
		string_format(aBuf, sizeof(aBuf), "Value: %s", aShown);
		pData->m_pConsole->Print(OUTPUT_LEVEL_STANDARD, "Console", aBuf);
	}
}

// The console comes from plain new and belongs to the caller. The mask limits which commands it
// can run; commands registered for other flags stay in the list but are not found.
IConsole *CreateConsole(int FlagMask) { return new CConsole(FlagMask); }

/*
 * Tests the console from parsing to dispatch. Test commands record each call as text and a
 * debug-level print callback records the printed lines; both go into the same m_Out, so a
 * comparison also fixes the order of calls and messages. Typically a test passes a line to Run and
 * compares the returned lines. Beyond parsing, the tests cover access levels, temporary and
 * chained commands, the queue of stored commands, print levels, and files run with exec, which the
 * fixture's storage reads from a temporary directory. Config variables are reached as commands
 * too, and g_Config is reset around each test.
 */
#include "engine_test_helpers.h"

#include <engine/shared/config.h>
#include <engine/shared/console.h>
#include <engine/shared/kernel.h>
#include <engine/shared/storage.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A console with a few recording commands, a print callback that sees every
// level, and a storage on a scratch directory for "exec".
class ConsoleTest : public ::testing::Test
{
protected:
	qvtest::CTempDir m_Dir;
	CKernel m_Kernel;
	CConsole m_Console{CFGFLAG_SERVER};
	std::unique_ptr<IStorage> m_pStorage;
	CConfig m_Config;
	std::vector<std::string> m_Out; // prints as "[channel]: text", calls as "name(a|b)"
	int m_PrintIndex = -1;

	// One Record function serves the commands added by AddCommand, so the user data has to say
	// which command was called and for which test.
	struct CRecorder
	{
		ConsoleTest *m_pTest;
		const char *m_pName;
	};
	// Held by pointer because the console keeps each recorder's address as user data; growing the
	// vector moves the unique_ptrs but not the recorders.
	std::vector<std::unique_ptr<CRecorder>> m_Recorders;

	static void Record(IConsole::IResult *pResult, void *pUser)
	{
		CRecorder *pRec = static_cast<CRecorder *>(pUser);
		std::string Call = std::string(pRec->m_pName) + "(";
		for(int i = 0; i < pResult->NumArguments(); i++)
			Call += (i ? "|" : "") + std::string(pResult->GetString(i));
		pRec->m_pTest->m_Out.push_back(Call + ")");
	}
	static void Print(const char *pLine, void *pUser) { static_cast<ConsoleTest *>(pUser)->m_Out.emplace_back(pLine); }

	// pName is kept as a bare pointer in the recorder and has to outlive the last call of the
	// command; string literals do.
	void AddCommand(const char *pName, const char *pFormat, int Flags = CFGFLAG_SERVER)
	{
		m_Recorders.push_back(std::make_unique<CRecorder>(CRecorder{this, pName}));
		m_Console.Register(pName, pFormat, Flags, Record, m_Recorders.back().get(), "test command");
	}

	void SetUp() override
	{
		ASSERT_FALSE(m_Dir.Path().empty());
		const char *apPaths[] = {m_Dir.Path().c_str()};
		m_pStorage.reset(CreateStorageWithPaths("Quorvan", 1, apPaths));
		ASSERT_TRUE(m_pStorage);
		ASSERT_TRUE(m_Kernel.RegisterInterface(static_cast<IConsole *>(&m_Console)));
		ASSERT_TRUE(m_Kernel.RegisterInterface(m_pStorage.get()));
		m_Config.Reset();
		m_PrintIndex = m_Console.RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, Print, this);

		// In the formats s is one word, r the rest of the line, and ? makes what follows optional:
		// s?ss needs one word and accepts two more. cmd_client has the client flag, which the
		// console's server mask leaves out.
		AddCommand("cmd_r", "r");
		AddCommand("cmd_s", "s");
		AddCommand("cmd_ss", "ss");
		AddCommand("cmd_sopt", "s?ss");
		AddCommand("cmd_i", "i");
		AddCommand("cmd_none", "");
		AddCommand("+fire", "?i");
		AddCommand("cmd_client", "", CFGFLAG_CLIENT);
	}
	void TearDown() override { m_Config.Reset(); }

	// Commands run before ExecuteLine returns, unless they are stored, so the copy handed back is
	// complete for this line.
	std::vector<std::string> Run(const std::string &Line)
	{
		m_Out.clear();
		m_Console.ExecuteLine(Line.c_str());
		return m_Out;
	}
};

using Lines = std::vector<std::string>;

struct CParseCase
{
	const char *m_pWhat;
	std::string m_Line;
	Lines m_Expected;
};

TEST_F(ConsoleTest, StatementsAndArgumentsParse)
{
	// Long enough to exceed the limit of 1024 characters for one statement; "cmd_r " uses 6 of
	// them, so 1018 x remain.
	const std::string LongX(2000, 'x');
	// A name that begins with + is run twice, with 1 and then 0 placed before the typed arguments.
	// An empty statement ends the line without a message, while an unknown command does not stop
	// those behind it. Argument types are not enforced: cmd_i receives 12abc as it is.
	const CParseCase aCases[] = {
		{"quoted ';' is text", "echo \"a;b\"", {"[Console]: a;b"}},
		{"bare ';' splits", "echo a;b", {"[Console]: a", "[Console]: No such command: b."}},
		{"'#' ends the line", "cmd_r x # y; cmd_r z", {"cmd_r(x )"}},
		{"quoted '#' is text", "cmd_r \"x # y\"", {"cmd_r(x # y)"}},
		{"escaped quote", "cmd_s \"a\\\"b\"", {"cmd_s(a\"b)"}},
		{"escaped backslash", "cmd_s \"a\\\\b\"", {"cmd_s(a\\b)"}},
		{"lone backslash stays", "cmd_s \"a\\nb\"", {"cmd_s(a\\nb)"}},
		{"escaped quote keeps ';' quoted", "echo \"a\\\";b\"", {"[Console]: a\";b"}},
		{"unterminated quote", "cmd_s \"abc", {"[Console]: Invalid arguments... Usage: cmd_s s"}},
		{"missing argument", "cmd_ss a", {"[Console]: Invalid arguments... Usage: cmd_ss ss"}},
		{"optional omitted", "cmd_sopt a", {"cmd_sopt(a)"}},
		{"optional partly given", "cmd_sopt a b", {"cmd_sopt(a|b)"}},
		{"required before '?'", "cmd_sopt", {"[Console]: Invalid arguments... Usage: cmd_sopt s?ss"}},
		{"surplus words ignored", "cmd_s a b c", {"cmd_s(a)"}},
		{"whitespace and tab", "  \tcmd_s\ta", {"cmd_s(a)"}},
		{"name case ignored", "CMD_S a", {"cmd_s(a)"}},
		{"quoted word with blank", "cmd_ss \"a b\" c", {"cmd_ss(a b|c)"}},
		{"quote then word", "cmd_ss \"a\"b", {"cmd_ss(a|b)"}},
		{"several statements", "cmd_none;cmd_s x; cmd_s y", {"cmd_none()", "cmd_s(x)", "cmd_s(y)"}},
		{"trailing ';'", "cmd_s a;", {"cmd_s(a)"}},
		{"empty statement ends the line", "cmd_s a;;cmd_s b", {"cmd_s(a)"}},
		{"empty first statement", ";cmd_s a", {}},
		{"bad statement does not stop the next", "nope;cmd_s a", {"[Console]: No such command: nope.", "cmd_s(a)"}},
		{"types are not checked", "cmd_i 12abc", {"cmd_i(12abc)"}},
		{"quotes belong to the name", "\"cmd_s\" a", {"[Console]: No such command: \"cmd_s\"."}},
		{"client command not under the server mask", "cmd_client", {"[Console]: No such command: cmd_client."}},
		{"stroke command runs on both passes", "+fire", {"+fire(1)", "+fire(0)"}},
		{"stroke text comes first", "+fire 5", {"+fire(1|5)", "+fire(0|5)"}},
		{"over-long statement is cut", "cmd_r " + LongX, {"cmd_r(" + std::string(1024 - 6, 'x') + ")"}},
		{"cut statement does not swallow the next", "cmd_r " + LongX + ";cmd_s y", {"cmd_r(" + std::string(1024 - 6, 'x') + ")", "cmd_s(y)"}},
		{"non-UTF-8 bytes pass through", "cmd_s \xE9\xFF", {"cmd_s(\xE9\xFF)"}},
		{"echo without text", "echo", {"[Console]: Invalid arguments... Usage: echo r"}},
		{"mod_command without arguments", "mod_command", {"[Console]: Invalid arguments... Usage: mod_command s?i"}},
	};
	for(const CParseCase &Case : aCases)
		EXPECT_EQ(Run(Case.m_Line), Case.m_Expected) << Case.m_pWhat << ": " << Case.m_Line.substr(0, 80);
}

TEST_F(ConsoleTest, OverlongCommandNameIsReportedCut)
{
	const Lines Out = Run(std::string(1500, 'a'));
	ASSERT_EQ(Out.size(), 1u);
	// The statement is cut to 1024 characters; the callback line to 1023.
	const std::string Prefix = "[Console]: No such command: ";
	ASSERT_EQ(Out[0].size(), size_t(IConsole::MAX_PRINT_LENGTH - 1));
	// The prefix takes 28 characters, so 995 of the 1024 a fit into the 1023 printed ones.
	EXPECT_EQ(Out[0], (Prefix + std::string(1024, 'a')).substr(0, IConsole::MAX_PRINT_LENGTH - 1));
}

TEST_F(ConsoleTest, ResultReadsNumbersAndPastTheEnd)
{
	struct CSeen
	{
		int m_Int0, m_Int1, m_IntPast;
		float m_Float1, m_FloatPast;
		std::string m_StrPast;
		int m_Num;
	} Seen = {};
	m_Console.Register(
		"nums", "s?sss", CFGFLAG_SERVER, [](IConsole::IResult *pResult, void *pUser) {
			CSeen *p = static_cast<CSeen *>(pUser);
			p->m_Num = pResult->NumArguments();
			p->m_Int0 = pResult->GetInteger(0);
			p->m_Int1 = pResult->GetInteger(1);
			p->m_Float1 = pResult->GetFloat(1);
			p->m_IntPast = pResult->GetInteger(7);
			p->m_FloatPast = pResult->GetFloat(7);
			p->m_StrPast = pResult->GetString(7);
		},
		&Seen, "");
	Run("nums 42x -2.5");
	EXPECT_EQ(Seen.m_Num, 2);
	// Integers are read up to the first character that does not fit: 42x gives 42 and -2.5 gives
	// -2.
	EXPECT_EQ(Seen.m_Int0, 42);
	EXPECT_EQ(Seen.m_Int1, -2);
	EXPECT_FLOAT_EQ(Seen.m_Float1, -2.5f);
	// Two arguments were given, so index 7 is past the end and yields zero or an empty string.
	EXPECT_EQ(Seen.m_IntPast, 0);
	EXPECT_EQ(Seen.m_FloatPast, 0.0f);
	EXPECT_EQ(Seen.m_StrPast, "");
}

TEST_F(ConsoleTest, LineIsValid)
{
	// A line is valid when each statement names a known command and has its required arguments. An
	// empty statement in the middle makes it invalid, although running the same line would carry
	// out the part before it.
	const struct
	{
		const char *m_pLine;
		bool m_Valid;
	} aCases[] = {
		{"", false},
		{"cmd_s a", true},
		{"cmd_s a;", true},
		{"cmd_s a;cmd_none", true},
		{"cmd_s a;;cmd_none", false},
		{"cmd_s", false},
		{"cmd_s \"open", false},
		{"unknown_command", false},
		{"cmd_s a;unknown_command", false},
		{"cmd_client", false},
		{"CMD_NONE", true},
		{"sv_name x", true},
		{"+fire", true},
	};
	EXPECT_FALSE(m_Console.LineIsValid(nullptr));
	for(const auto &Case : aCases)
		EXPECT_EQ(m_Console.LineIsValid(Case.m_pLine), Case.m_Valid) << Case.m_pLine;

	// Access levels play no part.
	m_Console.SetAccessLevel(IConsole::ACCESS_LEVEL_MOD);
	EXPECT_TRUE(m_Console.LineIsValid("cmd_s a"));
	// The same line is valid and yet denied when it runs, because access is checked on execution.
	EXPECT_TRUE(Run("cmd_s a") == Lines{"[Console]: Access for command cmd_s denied."});
}

TEST_F(ConsoleTest, AccessLevelsAndModeratorCommands)
{
	EXPECT_EQ(Run("mod_status"), Lines{});
	EXPECT_EQ(Run("mod_command cmd_s"), Lines{"[Console]: moderator access for 'cmd_s' is disabled"});
	// The reply uses the registered spelling, not the typed one.
	EXPECT_EQ(Run("mod_command CMD_S 1"), Lines{"[Console]: moderator access for 'cmd_s' is now enabled"});
	EXPECT_EQ(Run("mod_command cmd_none 5"), Lines{"[Console]: moderator access for 'cmd_none' is now enabled"}); // clamped to 1
	EXPECT_EQ(Run("mod_command nope 1"), Lines{"[Console]: No such command: 'nope'."});
	EXPECT_EQ(Run("mod_command cmd_client 1"), Lines{"[Console]: No such command: 'cmd_client'."});
	// Sorted by name, not by the order in which access was given.
	EXPECT_EQ(Run("mod_status"), Lines{"[Console]: cmd_none, cmd_s"});

	m_Console.SetAccessLevel(7); // clamped to moderator
	// Access is checked for each statement, so the denied cmd_ss does not keep cmd_none from
	// running.
	EXPECT_EQ(Run("cmd_s a;cmd_ss a b;cmd_none"), (Lines{"cmd_s(a)", "[Console]: Access for command cmd_ss denied.", "cmd_none()"}));
	m_Console.SetAccessLevel(-3); // clamped to admin
	EXPECT_EQ(Run("cmd_ss a b"), Lines{"cmd_ss(a|b)"});

	EXPECT_EQ(Run("mod_command cmd_s -4"), Lines{"[Console]: moderator access for 'cmd_s' is now disabled"});
	EXPECT_EQ(Run("mod_status"), Lines{"[Console]: cmd_none"});

	// Commands visible to a moderator, in sorted order.
	std::vector<std::string> ModNames;
	for(const IConsole::CCommandInfo *pInfo = m_Console.FirstCommandInfo(IConsole::ACCESS_LEVEL_MOD, CFGFLAG_SERVER); pInfo;
		pInfo = pInfo->NextCommandInfo(IConsole::ACCESS_LEVEL_MOD, CFGFLAG_SERVER))
		ModNames.emplace_back(pInfo->m_pName);
	EXPECT_EQ(ModNames, Lines{"cmd_none"});
}

TEST_F(ConsoleTest, ModStatusWrapsLongLists)
{
	// 60 names of 9 characters: each line holds as many as stay below 240.
	std::vector<std::unique_ptr<std::string>> Names;
	// The zero padding makes the sorted order equal the order of creation, which the joined text
	// is compared with at the end.
	for(int i = 0; i < 60; i++)
	{
		char aName[16];
		snprintf(aName, sizeof(aName), "mod_%05d", i);
		// The recorder keeps only the c_str pointer. A short string may hold its characters inside
		// the object, so a plain vector of strings could move them when it grows; the unique_ptr
		// keeps them in place.
		Names.push_back(std::make_unique<std::string>(aName));
		AddCommand(Names.back()->c_str(), "");
		Run("mod_command " + *Names.back() + " 1");
	}
	const Lines Out = Run("mod_status");
	ASSERT_GE(Out.size(), 2u);
	std::string Joined;
	for(const std::string &Line : Out)
	{
		const std::string Text = Line.substr(std::string("[Console]: ").size());
		EXPECT_LT(Text.size(), 240u);
		// Joining the lines with the same separator rebuilds the full list, which shows that
		// wrapping happens between names and loses none.
		Joined += (Joined.empty() ? "" : ", ") + Text;
	}
	std::string Expected;
	for(const auto &pName : Names)
		Expected += (Expected.empty() ? "" : ", ") + *pName;
	EXPECT_EQ(Joined, Expected);
	// 9 + 2 per further name: 21 names use 229 characters, a 22nd would need 240.
	EXPECT_EQ(Out[0].size() - std::string("[Console]: ").size(), 21u * 11u - 2u);
}

TEST_F(ConsoleTest, CommandListIsSortedAndSearchable)
{
	std::vector<std::string> Names;
	// Both flags together list server and client commands; config variables count as commands,
	// hence more than 100 entries.
	for(const IConsole::CCommandInfo *pInfo = m_Console.FirstCommandInfo(IConsole::ACCESS_LEVEL_ADMIN, CFGFLAG_SERVER | CFGFLAG_CLIENT); pInfo;
		pInfo = pInfo->NextCommandInfo(IConsole::ACCESS_LEVEL_ADMIN, CFGFLAG_SERVER | CFGFLAG_CLIENT))
		Names.emplace_back(pInfo->m_pName);
	ASSERT_GT(Names.size(), 100u);
	EXPECT_TRUE(std::is_sorted(Names.begin(), Names.end()));

	// The last argument chooses between regular commands (false) and temporary ones (true);
	// neither lookup finds the other kind.
	const IConsole::CCommandInfo *pEcho = m_Console.GetCommandInfo("ECHO", CFGFLAG_SERVER, false);
	ASSERT_NE(pEcho, nullptr);
	EXPECT_STREQ(pEcho->m_pName, "echo");
	EXPECT_STREQ(pEcho->m_pHelp, "Echo the text");
	EXPECT_STREQ(pEcho->m_pParams, "r");
	EXPECT_EQ(m_Console.GetCommandInfo("echo", CFGFLAG_SERVER, true), nullptr);
	EXPECT_EQ(m_Console.GetCommandInfo("cl_predict", CFGFLAG_SERVER, false), nullptr);
	EXPECT_NE(m_Console.GetCommandInfo("cl_predict", CFGFLAG_CLIENT, false), nullptr);

	std::vector<std::string> Found;
	m_Console.PossibleCommands(
		"CMD_S", CFGFLAG_SERVER, false, [](const char *pCmd, void *pUser) { static_cast<std::vector<std::string> *>(pUser)->emplace_back(pCmd); },
		&Found);
	EXPECT_EQ(Found, (Lines{"cmd_s", "cmd_sopt", "cmd_ss"}));

	// A duplicate name goes behind the first, which keeps winning.
	AddCommand("cmd_s", "ss");
	EXPECT_EQ(Run("cmd_s a"), Lines{"cmd_s(a)"});
}

TEST_F(ConsoleTest, TemporaryCommands)
{
	const std::string LongName(40, 'n');
	m_Console.RegisterTemp("zz_temp", "s", CFGFLAG_SERVER, "temporary");
	m_Console.RegisterTemp(LongName.c_str(), "r", CFGFLAG_SERVER, "cut name");
	// The same name may be registered twice; lookups return the older entry until it is removed.
	m_Console.RegisterTemp("zz_temp", "i", CFGFLAG_SERVER, "second of that name");

	const IConsole::CCommandInfo *pTemp = m_Console.GetCommandInfo("zz_temp", CFGFLAG_SERVER, true);
	ASSERT_NE(pTemp, nullptr);
	EXPECT_STREQ(pTemp->m_pParams, "s");
	EXPECT_EQ(m_Console.GetCommandInfo("zz_temp", CFGFLAG_SERVER, false), nullptr);
	// A temporary name is cut to 31 characters, so the 40 n are found under 31.
	EXPECT_NE(m_Console.GetCommandInfo(std::string(31, 'n').c_str(), CFGFLAG_SERVER, true), nullptr);
	// A temporary command has no callback: running it does nothing.
	EXPECT_EQ(Run("zz_temp a"), Lines{});

	m_Console.DeregisterTemp("ZZ_TEMP"); // case-sensitive: nothing removed
	EXPECT_STREQ(m_Console.GetCommandInfo("zz_temp", CFGFLAG_SERVER, true)->m_pParams, "s");
	// Removes just the first match, which uncovers the second entry with the format i.
	m_Console.DeregisterTemp("zz_temp");
	ASSERT_NE(m_Console.GetCommandInfo("zz_temp", CFGFLAG_SERVER, true), nullptr);
	EXPECT_STREQ(m_Console.GetCommandInfo("zz_temp", CFGFLAG_SERVER, true)->m_pParams, "i");

	// The recycled node takes the new texts.
	m_Console.RegisterTemp("zz_other", "ss", CFGFLAG_SERVER, "reused");
	EXPECT_STREQ(m_Console.GetCommandInfo("zz_other", CFGFLAG_SERVER, true)->m_pHelp, "reused");

	m_Console.DeregisterTempAll();
	EXPECT_EQ(m_Console.GetCommandInfo("zz_temp", CFGFLAG_SERVER, true), nullptr);
	EXPECT_EQ(m_Console.GetCommandInfo("zz_other", CFGFLAG_SERVER, true), nullptr);
	// Regular commands stay, and the registration after this shows that temporary ones can be
	// added again.
	EXPECT_NE(m_Console.GetCommandInfo("cmd_s", CFGFLAG_SERVER, false), nullptr);
	m_Console.RegisterTemp("zz_again", "", CFGFLAG_SERVER, "");
	EXPECT_NE(m_Console.GetCommandInfo("zz_again", CFGFLAG_SERVER, true), nullptr);
}

// User data for ChainCallback. m_pOut is the fixture's m_Out, so the marks of the chain and the
// recorded calls fall into one sequence.
struct CChainLog
{
	std::vector<std::string> *m_pOut;
	const char *m_pTag;
	bool m_CallPrevious;
};

// The previous callback needs pPrevUser, the user data that belongs to it; pUser is meant for this
// link only. Skipping the call keeps the command from running.
static void ChainCallback(IConsole::IResult *pResult, void *pUser, IConsole::FCommandCallback pfnPrev, void *pPrevUser)
{
	CChainLog *pLog = static_cast<CChainLog *>(pUser);
	pLog->m_pOut->push_back(std::string(pLog->m_pTag) + " before");
	if(pLog->m_CallPrevious)
		pfnPrev(pResult, pPrevUser);
	pLog->m_pOut->push_back(std::string(pLog->m_pTag) + " after");
}

TEST_F(ConsoleTest, ChainsWrapTheCommand)
{
	CChainLog Inner{&m_Out, "inner", true};
	CChainLog Outer{&m_Out, "outer", true};
	m_Console.Chain("CMD_S", ChainCallback, &Inner);
	// The link added last is the outermost: outer runs first and reaches the command through
	// inner.
	m_Console.Chain("cmd_s", ChainCallback, &Outer);
	EXPECT_EQ(Run("cmd_s a"), (Lines{"outer before", "inner before", "cmd_s(a)", "inner after", "outer after"}));

	CChainLog Blocking{&m_Out, "block", false};
	m_Console.Chain("cmd_none", ChainCallback, &Blocking);
	EXPECT_EQ(Run("cmd_none"), (Lines{"block before", "block after"}));

	m_Out.clear();
	m_Console.Chain("cmd_client", ChainCallback, &Blocking);
	EXPECT_EQ(m_Out, Lines{"[console]: failed to chain 'cmd_client'"});
	// The failure is a debug line: a standard-level callback does not see it.
	std::vector<std::string> Standard;
	m_Console.RegisterPrintCallback(
		IConsole::OUTPUT_LEVEL_STANDARD, [](const char *pLine, void *pUser) { static_cast<std::vector<std::string> *>(pUser)->emplace_back(pLine); },
		&Standard);
	m_Console.Chain("nope", ChainCallback, &Blocking);
	EXPECT_TRUE(Standard.empty());
	// Config variables can be chained too; the chain sees the parsed value.
	CChainLog VarChain{&m_Out, "var", true};
	// m_CallPrevious is true, so the variable's own handler runs between the two marks and stores
	// 12.
	m_Console.Chain("sv_max_clients", ChainCallback, &VarChain);
	Run("sv_max_clients 12");
	EXPECT_EQ(g_Config.m_SvMaxClients, 12);
}

TEST_F(ConsoleTest, StoredCommandsWaitAndKeepTheirArguments)
{
	AddCommand("stored", "s?r", CFGFLAG_SERVER | CFGFLAG_STORE);
	// A new console starts out storing: commands with CFGFLAG_STORE wait, while cmd_s runs at
	// once.
	EXPECT_EQ(Run("stored first one;cmd_s now;stored \"second\" tail"), Lines{"cmd_s(now)"});
	// Overwrite the stack where the results were parsed before replaying them.
	Run("cmd_r " + std::string(1000, 'z'));
	m_Out.clear();
	// Passing false ends the storing and runs the queue in the order of entry, with arguments
	// already split and unquoted.
	m_Console.StoreCommands(false);
	EXPECT_EQ(m_Out, (Lines{"stored(first|one)", "stored(second|tail)"}));
	// The queue runs once; later stored commands run at once.
	m_Out.clear();
	m_Console.StoreCommands(false);
	EXPECT_TRUE(m_Out.empty());
	EXPECT_EQ(Run("stored x"), Lines{"stored(x)"});
	// Storing can be switched on again; stored y then waits for the next false.
	m_Console.StoreCommands(true);
	EXPECT_EQ(Run("stored y"), Lines{});
	m_Out.clear();
	m_Console.StoreCommands(false);
	EXPECT_EQ(m_Out, Lines{"stored(y)"});
}

TEST_F(ConsoleTest, ManyStoredCommandsSpanArenaChunks)
{
	AddCommand("stored", "i", CFGFLAG_SERVER | CFGFLAG_STORE);
	// Each command has its own number, so a lost, repeated or reordered entry shows up.
	for(int i = 0; i < 50; i++)
		Run("stored " + std::to_string(i));
	m_Out.clear();
	m_Console.StoreCommands(false);
	ASSERT_EQ(m_Out.size(), 50u);
	for(int i = 0; i < 50; i++)
		EXPECT_EQ(m_Out[i], "stored(" + std::to_string(i) + ")");
}

TEST_F(ConsoleTest, PrintCallbacksFilterByLevel)
{
	std::vector<std::string> aSeen[3];
	auto Collect = [](const char *pLine, void *pUser) { static_cast<std::vector<std::string> *>(pUser)->emplace_back(pLine); };
	EXPECT_EQ(m_Console.RegisterPrintCallback(-1, Collect, &aSeen[0]), 1); // clamped to standard
	EXPECT_EQ(m_Console.RegisterPrintCallback(IConsole::OUTPUT_LEVEL_ADDINFO, Collect, &aSeen[1]), 2);
	EXPECT_EQ(m_Console.RegisterPrintCallback(9, Collect, &aSeen[2]), 3); // clamped to debug
	// Four callbacks are in place now, the fixture's included, and a fifth gets -1 instead of an
	// index.
	EXPECT_EQ(m_Console.RegisterPrintCallback(0, Collect, &aSeen[0]), -1);

	qvtest::CLogCapture Log;
	m_Console.Print(IConsole::OUTPUT_LEVEL_STANDARD, "chan", "zero");
	m_Console.Print(IConsole::OUTPUT_LEVEL_ADDINFO, "chan", "one");
	m_Console.Print(IConsole::OUTPUT_LEVEL_DEBUG, "chan", "two");
	// A callback receives the lines whose level is not above its own: standard sees one, addinfo
	// two, debug all three.
	EXPECT_EQ(aSeen[0], Lines{"[chan]: zero"});
	EXPECT_EQ(aSeen[1], (Lines{"[chan]: zero", "[chan]: one"}));
	EXPECT_EQ(aSeen[2], (Lines{"[chan]: zero", "[chan]: one", "[chan]: two"}));
	// Every level reaches the log.
	EXPECT_EQ(Log.Texts(), (Lines{"chan: zero", "chan: one", "chan: two"}));

	// Index 1 is the standard collector; a level of 5 lets debug lines through to it.
	m_Console.SetPrintOutputLevel(1, 5);
	m_Console.SetPrintOutputLevel(4, 0); // out of range: ignored
	m_Console.SetPrintOutputLevel(-1, 0);
	m_Console.Print(IConsole::OUTPUT_LEVEL_DEBUG, "chan", "again");
	EXPECT_EQ(aSeen[0].back(), "[chan]: again");
}

TEST_F(ConsoleTest, ExecuteFileRunsEveryLine)
{
	// Mixes CRLF, LF and a lone CR, with a comment, an empty line and a last line without a line
	// end.
	qvtest::WriteFile(m_Dir / "a.cfg", "cmd_s one\r\n# comment\n\ncmd_ss two three\rcmd_s \"last\"");
	EXPECT_EQ(Run("exec a.cfg"), (Lines{"[console]: executing 'a.cfg'", "cmd_s(one)", "cmd_ss(two|three)", "cmd_s(last)"}));
	EXPECT_EQ(Run("exec missing.cfg"), Lines{"[console]: failed to open 'missing.cfg'"});
	EXPECT_EQ(Run("exec \"a.cfg\";cmd_none"), (Lines{"[console]: executing 'a.cfg'", "cmd_s(one)", "cmd_ss(two|three)", "cmd_s(last)", "cmd_none()"}));
}

TEST_F(ConsoleTest, FilesCannotIncludeThemselves)
{
	// The inner exec is dropped without a message and the lines behind it still run.
	qvtest::WriteFile(m_Dir / "self.cfg", "cmd_s before\nexec self.cfg\ncmd_s after\n");
	EXPECT_EQ(Run("exec self.cfg"), (Lines{"[console]: executing 'self.cfg'", "cmd_s(before)", "cmd_s(after)"}));

	qvtest::WriteFile(m_Dir / "ping.cfg", "cmd_s ping\nexec pong.cfg\n");
	qvtest::WriteFile(m_Dir / "pong.cfg", "cmd_s pong\nexec ping.cfg\n");
	// A loop over two files stops the same way: pong.cfg may not start ping.cfg while that is
	// still running.
	EXPECT_EQ(Run("exec ping.cfg"), (Lines{"[console]: executing 'ping.cfg'", "cmd_s(ping)", "[console]: executing 'pong.cfg'", "cmd_s(pong)"}));
	// The chain is empty again afterwards.
	EXPECT_EQ(Run("exec self.cfg").size(), 3u);
}

TEST_F(ConsoleTest, JunkFilesAreReportedLineByLine)
{
	std::string Junk = "\x01\x02 garbage\n;;;\n\"unterminated\n";
	Junk += std::string(5000, 'q') + "\n";
	Junk += "cmd_s \xC3(\n";
	Junk += std::string(300, '\0') + "\n";
	Junk += "cmd_s end";
	qvtest::WriteFile(m_Dir / "junk.cfg", Junk);
	const Lines Out = Run("exec junk.cfg");
	ASSERT_GE(Out.size(), 5u);
	EXPECT_EQ(Out[0], "[console]: executing 'junk.cfg'");
	EXPECT_EQ(Out[1], "[Console]: junk.cfg:1: No such command: \x01\x02.");
	EXPECT_EQ(Out[2], "[Console]: junk.cfg:3: No such command: \"unterminated.");
	EXPECT_EQ(Out.back(), "cmd_s(end)");
	EXPECT_NE(std::find(Out.begin(), Out.end(), "cmd_s(\xC3()"), Out.end());
}

TEST_F(ConsoleTest, ErrorsInFilesNameTheFileAndLine)
{
	// Line ends of every kind count; a nested file reports its own lines and
	// the outer file's count goes on behind it.
	qvtest::WriteFile(m_Dir / "inner.cfg", "cmd_s ok\r\nsv_max_clients lots\n");
	qvtest::WriteFile(m_Dir / "outer.cfg", "# settings\rnope\n\nexec inner.cfg\ncmd_ss one\nsv_max_clients 9\n");
	EXPECT_EQ(Run("exec outer.cfg"), (Lines{
						 "[console]: executing 'outer.cfg'",
						 "[Console]: outer.cfg:2: No such command: nope.",
						 "[console]: executing 'inner.cfg'",
						 "cmd_s(ok)",
						 "[Console]: inner.cfg:2: Invalid value for sv_max_clients: 'lots' is not a whole number; it stays 8",
						 "[Console]: outer.cfg:5: Invalid arguments... Usage: cmd_ss ss",
					 }));
	EXPECT_EQ(g_Config.m_SvMaxClients, 9);
	// Outside a file the messages stand alone.
	EXPECT_EQ(Run("nope"), Lines{"[Console]: No such command: nope."});
}

TEST_F(ConsoleTest, WithoutStorageExecIsSilent)
{
	// Never registered with a kernel, so this console has no storage to open files with.
	CConsole Lone(CFGFLAG_SERVER);
	std::vector<std::string> Seen;
	Lone.RegisterPrintCallback(
		IConsole::OUTPUT_LEVEL_DEBUG, [](const char *pLine, void *pUser) { static_cast<std::vector<std::string> *>(pUser)->emplace_back(pLine); },
		&Seen);
	Lone.ExecuteLine("exec a.cfg");
	EXPECT_TRUE(Seen.empty());
}

TEST_F(ConsoleTest, CommandLineArguments)
{
	qvtest::WriteFile(m_Dir / "myconfig.cfg", "cmd_s fromfile\n");
	// -f takes the next argument as a file to run, and other words without a dash run as console
	// lines, where ; still splits. The last -f has no file name and prints nothing, like -s and
	// --silent.
	const char *apArgs[] = {"-s", "-f", "myconfig.cfg", "sv_name x", "--silent", "cmd_s a;cmd_s b", "-f"};
	m_Out.clear();
	m_Console.ParseArguments(sizeof(apArgs) / sizeof(apArgs[0]), apArgs);
	EXPECT_EQ(m_Out, (Lines{"[console]: executing 'myconfig.cfg'", "cmd_s(fromfile)", "cmd_s(a)", "cmd_s(b)"}));
	EXPECT_STREQ(g_Config.m_SvName, "x");
}

} // namespace

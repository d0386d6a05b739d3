/*
 * Checks the configuration variables by running console lines and comparing the fields of the
 * global g_Config with the lines the console prints. The fixture registers a console, a storage on
 * a temporary directory and a config object with one kernel before Init runs. g_Config outlives
 * each fixture, so its values are put back after a test. Saving is checked by reading the written
 * file and executing it again; a separate death test covers the limit on save callbacks.
 */
#include "engine_test_helpers.h"

#include <engine/shared/config.h>
#include <engine/shared/console.h>
#include <engine/shared/kernel.h>
#include <engine/shared/storage.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The console is built with the server flag alone, which decides which variables the tests can
// reach by name.
class ConfigTest : public ::testing::Test
{
protected:
	qvtest::CTempDir m_Dir;
	CKernel m_Kernel;
	CConsole m_Console{CFGFLAG_SERVER};
	std::unique_ptr<IStorage> m_pStorage;
	CConfig m_Config;
	Lines m_Out;

	// Static because the console takes a plain function pointer; the fixture itself travels in
	// pUser.
	static void Print(const char *pLine, void *pUser) { static_cast<ConfigTest *>(pUser)->m_Out.emplace_back(pLine); }

	void SetUp() override
	{
		const char *apPaths[] = {m_Dir.Path().c_str()};
		m_pStorage.reset(CreateStorageWithPaths("Quorvan", 1, apPaths));
		ASSERT_TRUE(m_pStorage);
		ASSERT_TRUE(m_Kernel.RegisterInterface(static_cast<IConsole *>(&m_Console)));
		ASSERT_TRUE(m_Kernel.RegisterInterface(m_pStorage.get()));
		ASSERT_TRUE(m_Kernel.RegisterInterface(static_cast<IConfig *>(&m_Config)));
		m_Config.Init();
		m_Console.RegisterPrintCallback(IConsole::OUTPUT_LEVEL_DEBUG, Print, this);
	}
	// g_Config is global, so a value left behind here would leak into the next test of this
	// program.
	void TearDown() override { m_Config.Reset(); }

	Lines Run(const std::string &Line)
	{
		m_Out.clear();
		m_Console.ExecuteLine(Line.c_str());
		return m_Out;
	}
	// A variable's name without an argument prints its value. The marker text equals no expected
	// answer, so zero or several lines end in a failed comparison.
	std::string Value(const std::string &Name)
	{
		const Lines Out = Run(Name);
		return Out.size() == 1 ? Out[0] : "(no single line)";
	}
};

TEST_F(ConfigTest, DefaultsAfterInit)
{
	EXPECT_STREQ(g_Config.m_SvName, "unnamed server");
	EXPECT_STREQ(g_Config.m_SvMap, "dm1");
	EXPECT_STREQ(g_Config.m_SvGametype, "mod");
	EXPECT_STREQ(g_Config.m_EcBindaddr, "localhost");
	EXPECT_STREQ(g_Config.m_SvAccDir, "accounts");
	EXPECT_STREQ(g_Config.m_SvAccAllowedNameChars, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=+!@()[]{}|.");
	EXPECT_EQ(g_Config.m_SvPort, 8303);
	EXPECT_EQ(g_Config.m_SvMaxClients, 8);
	EXPECT_EQ(g_Config.m_SvHookintmask, -1);
	EXPECT_EQ(g_Config.m_SvColFrz0, 16777215);
	EXPECT_EQ(g_Config.m_SvColFrz8, -1);
	EXPECT_EQ(g_Config.m_SvChatPenalty, 250);
	EXPECT_EQ(g_Config.m_SvScorecreep, 500);
	EXPECT_EQ(g_Config.m_Password[0], 0);
	EXPECT_EQ(g_Config.m_SvRconPassword[0], 0);
	// The sizes count the terminator: 900 bytes hold 899 characters and 32 bytes hold 31, which
	// the cutting test below depends on.
	EXPECT_EQ(sizeof(g_Config.m_SvMotd), 900u);
	EXPECT_EQ(sizeof(g_Config.m_SvRconPassword), 32u);

	// Reset after changes brings every default back.
	Run("sv_name changed;sv_port 1;sv_hookintmask 99");
	m_Config.Reset();
	EXPECT_STREQ(g_Config.m_SvName, "unnamed server");
	EXPECT_EQ(g_Config.m_SvPort, 8303);
	EXPECT_EQ(g_Config.m_SvHookintmask, -1);
}

TEST_F(ConfigTest, TableIsConsistent)
{
	// A variable with both flags counts as a server variable, so the other two counters cover
	// those that carry the client flag alone.
	int Server = 0, ClientOnly = 0, ClientOnlySaved = 0;
	std::set<std::string> Names;
	for(const CConfigVariableInfo &Var : g_aConfigVariables)
	{
		EXPECT_TRUE(Names.insert(Var.m_pName).second) << "duplicate " << Var.m_pName;
		if(Var.m_Flags & CFGFLAG_SERVER)
			Server++;
		else
		{
			EXPECT_TRUE(Var.m_Flags & CFGFLAG_CLIENT) << Var.m_pName;
			ClientOnly++;
			ClientOnlySaved += (Var.m_Flags & CFGFLAG_SAVE) != 0;
		}
		// Strictly less, since the terminator needs a byte as well. For numbers, equal limits such
		// as 0..0 mean that there is no range to check.
		if(Var.m_Type == CConfigVariableInfo::TYPE_STR)
			EXPECT_LT(string_length(Var.m_pStrDefault), Var.m_StrSize) << Var.m_pName;
		else if(Var.m_Min != Var.m_Max)
		{
			// A default outside its range would change on the first "name default".
			EXPECT_GE(Var.m_IntDefault, Var.m_Min) << Var.m_pName;
			if(Var.m_Max != 0)
			{
				EXPECT_LE(Var.m_IntDefault, Var.m_Max) << Var.m_pName;
			}
		}
	}
	// Adding, removing or reflagging a variable changes these totals; 82 appears again in the line
	// count of the save test.
	EXPECT_EQ(Server, 125);
	EXPECT_EQ(ClientOnly, 89);
	EXPECT_EQ(ClientOnlySaved, 82);
}

TEST_F(ConfigTest, IntegerVariablesClampToTheirRange)
{
	// m_pField points into g_Config, so it is read after the line has run. sv_hookintmask has the
	// range -1 to 3000: -5 ends at -1 and 5000 at 3000.
	const struct
	{
		const char *m_pLine;
		const int *m_pField;
		int m_Expected;
	} aCases[] = {
		{"sv_max_clients 100", &g_Config.m_SvMaxClients, 64},
		{"sv_max_clients 0", &g_Config.m_SvMaxClients, 1},
		{"sv_max_clients 17", &g_Config.m_SvMaxClients, 17},
		{"sv_port 65535", &g_Config.m_SvPort, 65535}, // 0..0: no clamping, but a port
		{"sv_port 0", &g_Config.m_SvPort, 0},
		{"sv_max_clients -3", &g_Config.m_SvMaxClients, 1},
		{"sv_max_clients +12", &g_Config.m_SvMaxClients, 12},
		{"sv_warmup 30", &g_Config.m_SvWarmup, 30},
		{"sv_hookintmask -5", &g_Config.m_SvHookintmask, -1},
		{"sv_hookintmask 5000", &g_Config.m_SvHookintmask, 3000},
		{"sv_col_frz_3 2147483647", &g_Config.m_SvColFrz3, 2147483647},
		{"sv_col_frz_3 -9", &g_Config.m_SvColFrz3, -1},
		{"console_output_level 3", &g_Config.m_ConsoleOutputLevel, 2},
		{"SV_SCORESTEAL 40", &g_Config.m_SvScoresteal, 40},
		{"sv_scoresteal \"55\"", &g_Config.m_SvScoresteal, 55},
	};
	for(const auto &Case : aCases)
	{
		// Clamping is silent: a number outside the range is accepted without a message.
		EXPECT_TRUE(Run(Case.m_pLine).empty()) << Case.m_pLine;
		EXPECT_EQ(*Case.m_pField, Case.m_Expected) << Case.m_pLine;
	}
	Run("sv_max_clients 100");
	EXPECT_EQ(Value("sv_max_clients"), "[Console]: Value: 64");
	EXPECT_EQ(Value("sv_hookintmask"), "[Console]: Value: 3000");
}

// Text that is no int and a port outside 0 to 65535 are refused, not clamped: one message is
// printed and the old value stays. 2147483648 is one above the largest 32-bit int.
TEST_F(ConfigTest, IntegerVariablesRefuseWhatIsNoNumberOrNoPort)
{
	const struct
	{
		const char *m_pLine;
		const int *m_pField;
		const char *m_pMessage;
	} aCases[] = {
		{"sv_max_clients abc", &g_Config.m_SvMaxClients, "Invalid value for sv_max_clients: 'abc' is not a whole number; it stays 8"},
		{"sv_max_clients 12abc", &g_Config.m_SvMaxClients, "Invalid value for sv_max_clients: '12abc' is not a whole number; it stays 8"},
		{"sv_max_clients 1.5", &g_Config.m_SvMaxClients, "Invalid value for sv_max_clients: '1.5' is not a whole number; it stays 8"},
		{"sv_max_clients -", &g_Config.m_SvMaxClients, "Invalid value for sv_max_clients: '-' is not a whole number; it stays 8"},
		{"sv_max_clients \"\"", &g_Config.m_SvMaxClients, "Invalid value for sv_max_clients: '' is not a whole number; it stays 8"},
		{"sv_col_frz_3 2147483648", &g_Config.m_SvColFrz3, "Invalid value for sv_col_frz_3: '2147483648' is not a whole number; it stays 1572608"},
		{"sv_port 99999", &g_Config.m_SvPort, "Invalid value for sv_port: 99999 is not a port (0 to 65535); it stays 8303"},
		{"sv_port -7", &g_Config.m_SvPort, "Invalid value for sv_port: -7 is not a port (0 to 65535); it stays 8303"},
		{"ec_port 65536", &g_Config.m_EcPort, "Invalid value for ec_port: 65536 is not a port (0 to 65535); it stays 0"},
		{"sv_external_port 70000", &g_Config.m_SvExternalPort, "Invalid value for sv_external_port: 70000 is not a port (0 to 65535); it stays 0"},
	};
	for(const auto &Case : aCases)
	{
		const int Before = *Case.m_pField;
		EXPECT_EQ(Run(Case.m_pLine), Lines{std::string("[Console]: ") + Case.m_pMessage}) << Case.m_pLine;
		EXPECT_EQ(*Case.m_pField, Before) << Case.m_pLine;
	}
	// The smallest int is a number like any other.
	EXPECT_TRUE(Run("sv_col_frz_3 -2147483648").empty());
	// It parses, and is then clamped to the lower limit like the -9 in the test above.
	EXPECT_EQ(g_Config.m_SvColFrz3, -1);
}

TEST_F(ConfigTest, StringVariablesAreCutAndConverted)
{
	Run("sv_name \"my server\"");
	EXPECT_STREQ(g_Config.m_SvName, "my server");
	EXPECT_EQ(Value("sv_name"), "[Console]: Value: my server");
	Run("sv_name rest of the line");
	EXPECT_STREQ(g_Config.m_SvName, "rest of the line");

	// 31 characters fit in a 32-byte buffer.
	Run("sv_rcon_password " + std::string(50, 'p'));
	EXPECT_EQ(std::string(g_Config.m_SvRconPassword), std::string(31, 'p'));

	// Valid UTF-8 is kept as it is.
	Run("sv_name gr\xC3\xBC\xC3\x9F");
	EXPECT_STREQ(g_Config.m_SvName, "gr\xC3\xBC\xC3\x9F");

	// Bytes that are not UTF-8 are read as Latin-1 and stored as UTF-8.
	Run("sv_name caf\xE9 \xFF");
	EXPECT_STREQ(g_Config.m_SvName, "caf\xC3\xA9 \xC3\xBF");
	EXPECT_TRUE(utf8_check(g_Config.m_SvName));

	// The converted text stays below the buffer: 30 'a' plus one two-byte
	// character would need 32 bytes plus the terminator.
	Run("sv_rcon_password " + std::string(30, 'a') + "\xE9\xE9");
	EXPECT_EQ(std::string(g_Config.m_SvRconPassword), std::string(30, 'a'));
	Run("sv_rcon_password " + std::string(29, 'a') + "\xE9\xE9");
	// 29 + 2 = 31 bytes plus the terminator fill the 32-byte buffer exactly, so the second
	// character is dropped.
	EXPECT_EQ(std::string(g_Config.m_SvRconPassword), std::string(29, 'a') + "\xC3\xA9");
	Run("sv_rcon_password " + std::string(100, '\xE9'));
	// Fifteen two-byte characters make 30 bytes. A sixteenth would need 33 with the terminator,
	// and using the one spare byte would split a character.
	EXPECT_EQ(std::string(g_Config.m_SvRconPassword).size(), 30u);
	EXPECT_TRUE(utf8_check(g_Config.m_SvRconPassword));

	// The largest buffer takes a whole statement's worth of text, cut.
	Run("sv_motd " + std::string(2000, 'm'));
	// The statement is first cut to 1024 characters, which leaves 1016 after "sv_motd "; the
	// 900-byte buffer then keeps 899.
	EXPECT_EQ(std::string(g_Config.m_SvMotd), std::string(899, 'm'));
}

TEST_F(ConfigTest, ClientVariablesAreUnreachable)
{
	// The console was built with CFGFLAG_SERVER, so a variable with the client flag alone looks
	// like an unknown command.
	EXPECT_EQ(Run("cl_predict 0"), Lines{"[Console]: No such command: cl_predict."});
	EXPECT_EQ(Run("player_name x"), Lines{"[Console]: No such command: player_name."});
	EXPECT_EQ(g_Config.m_ClPredict, 1);
	// Variables with both flags are reachable.
	EXPECT_EQ(Value("debug"), "[Console]: Value: 0");
	EXPECT_EQ(Value("password"), "[Console]: Value: ");
}

TEST_F(ConfigTest, RestoreStringsRefillsEmptyDefaults)
{
	Run("sv_name \"\";sv_map \"\";sv_gametype \"\";sv_motd \"\";sv_acc_dir \"\";ec_bindaddr \"\";sv_acc_allowed_name_chars \"\"");
	Run("sv_rcon_password secret");
	// Proves that the empty value was really stored; otherwise the checks after RestoreStrings
	// would pass on untouched defaults.
	EXPECT_STREQ(g_Config.m_SvName, "");
	m_Config.RestoreStrings();
	EXPECT_STREQ(g_Config.m_SvName, "unnamed server");
	EXPECT_STREQ(g_Config.m_SvMap, "dm1");
	EXPECT_STREQ(g_Config.m_SvGametype, "mod");
	EXPECT_STREQ(g_Config.m_SvAccDir, "accounts");
	EXPECT_STREQ(g_Config.m_EcBindaddr, "localhost");
	EXPECT_STREQ(g_Config.m_SvAccAllowedNameChars, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=+!@()[]{}|.");
	EXPECT_STREQ(g_Config.m_SvMotd, ""); // empty default stays empty
	EXPECT_STREQ(g_Config.m_SvRconPassword, "secret"); // set values are left alone
	Run("sv_map ctf2");
	m_Config.RestoreStrings();
	EXPECT_STREQ(g_Config.m_SvMap, "ctf2");
}

// User data for one registered callback: how often it ran and which line it writes.
struct CSaveCallback
{
	int m_Calls = 0;
	const char *m_pLine;
};

TEST_F(ConfigTest, SaveWritesSavedVariablesAndCallbackLines)
{
	CSaveCallback First{0, "extra_line 1"};
	CSaveCallback Second{0, "extra_line 2"};
	auto Callback = [](IConfig *pConfig, void *pUser) {
		CSaveCallback *p = static_cast<CSaveCallback *>(pUser);
		p->m_Calls++;
		pConfig->WriteLine(p->m_pLine);
	};
	m_Config.RegisterCallback(Callback, &First);
	m_Config.RegisterCallback(Callback, &Second);
	// Outside Save there is no file to write to.
	m_Config.WriteLine("lost");

	// Two layers of escapes: the C++ literal yields doubled backslashes and backslash-quote pairs,
	// which the console reduces to single backslashes and bare quotes.
	Run("logfile \"C:\\\\logs\\\\a \\\"b\\\".txt\"");
	EXPECT_STREQ(g_Config.m_Logfile, "C:\\logs\\a \"b\".txt");
	g_Config.m_PlayerCountry = 276;
	m_Config.Save();
	EXPECT_EQ(First.m_Calls, 1);
	EXPECT_EQ(Second.m_Calls, 1);

	const std::string Saved = qvtest::ReadFile(m_Dir / "settings.cfg");
	ASSERT_FALSE(Saved.empty());
	// Record order, CRLF line ends, callbacks last.
	EXPECT_EQ(Saved.rfind("logfile \"C:\\\\logs\\\\a \\\"b\\\".txt\"\r\n", 0), 0u) << Saved.substr(0, 80);
	EXPECT_NE(Saved.find("\r\nplayer_country 276\r\n"), std::string::npos);
	EXPECT_NE(Saved.find("\r\nplayer_name \"nameless pob\"\r\n"), std::string::npos);
	EXPECT_EQ(Saved.find("sv_name"), std::string::npos); // not marked for saving
	EXPECT_EQ(Saved.find("dbg_focus"), std::string::npos);
	EXPECT_EQ(Saved.find("lost"), std::string::npos);
	const std::string Tail = "extra_line 1\r\nextra_line 2\r\n";
	// Guards the unsigned subtraction below, which would wrap for a shorter file.
	ASSERT_GE(Saved.size(), Tail.size());
	EXPECT_EQ(Saved.substr(Saved.size() - Tail.size()), Tail);

	int LineCount = 0;
	for(size_t Pos = 0; (Pos = Saved.find("\r\n", Pos)) != std::string::npos; Pos += 2)
		LineCount++;
	// 82 variables with the client flag alone, 2 callback lines, and 1 for logfile, which the
	// server console can reach and which is therefore not among the 82.
	EXPECT_EQ(LineCount, 1 + 82 + 2);

	// The saved file reads back to the same value.
	Run("logfile x");
	// logfile was overwritten with x just before, so the old value can come only from the file.
	Run("exec settings.cfg");
	EXPECT_STREQ(g_Config.m_Logfile, "C:\\logs\\a \"b\".txt");
	g_Config.m_Logfile[0] = 0;
}

TEST(ConfigDeathTest, SeventeenthCallbackIsFatal)
{
	// The threadsafe style starts the test program afresh for the child, which runs this test from
	// its beginning up to the fatal call.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	CConfig Config;
	auto Callback = [](IConfig *, void *) {};
	for(int i = 0; i < CConfig::MAX_CALLBACKS; i++)
		Config.RegisterCallback(Callback, nullptr);
	// The assertion text reaches the log; route it to stderr in the child.
	EXPECT_DEATH(
		{
			log_add_sink([](const char *pLine) { fprintf(stderr, "%s\n", pLine); });
			Config.RegisterCallback(Callback, nullptr);
		},
		"\\[assert\\]: .*too many config callbacks");
}

} // namespace

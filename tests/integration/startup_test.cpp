// Starts the built server binary the way an operator does and checks what the
// start-up sequence prints and leaves behind.
#include "server_process.h"

#include <regex>

using namespace integration;

namespace {

struct CRun
{
	int m_ExitCode = -1;
	std::vector<std::string> m_Lines; // "[channel]: text", time stamp checked and removed
	std::vector<std::string> m_BadLines; // output lines without the log prefix
};

// Long enough for a sanitizer build on a busy machine; the start-up ends on
// its own with the "shutdown" at the end of the command line.
constexpr int RUN_TIMEOUT_MS = 30000;

// Runs the server in Dir to its end (HOME at Dir/home, so the per-user data
// directory is a scratch one too).
CRun RunServer(const CScratchDir &Dir, const std::vector<std::string> &Args)
{
	CRun Run;
	std::vector<std::string> vArgs = Args;
	// any free loopback port, no master servers; the server loop would
	// otherwise run on whenever a map is found
	for(const char *pLine : {"sv_bindaddr 127.0.0.1", "sv_port 0", "sv_register 0", "shutdown"})
		vArgs.push_back(pLine);
	Run.m_ExitCode = WaitForExit(SpawnServer(Dir.Path(), vArgs), RUN_TIMEOUT_MS);

	const std::regex Prefix(R"(^\[[0-9a-f]{8}\](\[.*)$)");
	std::istringstream Output(ReadFile(Dir / "server.out"));
	for(std::string Line; std::getline(Output, Line);)
	{
		std::smatch Match;
		if(std::regex_match(Line, Match, Prefix))
			Run.m_Lines.push_back(Match[1]);
		else
			Run.m_BadLines.push_back(Line);
	}
	return Run;
}

// The shipped arena in Dir/maps, so a start with "add_path $CURRENTDIR" serves.
void AddShippedMap(const CScratchDir &Dir)
{
	fs::create_directories(Dir / "maps");
	fs::copy_file(fs::path(QV_SOURCE_DIR) / "data/maps/dm1.map", Dir / "maps/dm1.map", fs::copy_options::overwrite_existing);
}

int Count(const CRun &Run, const std::string &Line)
{
	int n = 0;
	for(const std::string &Seen : Run.m_Lines)
		n += Seen == Line;
	return n;
}

int IndexOf(const CRun &Run, const std::string &Line)
{
	for(size_t i = 0; i < Run.m_Lines.size(); i++)
		if(Run.m_Lines[i] == Line)
			return (int)i;
	return -1;
}

void ExpectOnce(const CRun &Run, const std::string &Line)
{
	EXPECT_EQ(Count(Run, Line), 1) << "missing or repeated: " << Line;
}

TEST(Startup, RunsTheCommandLineAndStarts)
{
	CScratchDir Dir;
	ASSERT_FALSE(Dir.Path().empty());
	WriteFile(Dir / "storage.cfg", "add_path $CURRENTDIR\n");
	AddShippedMap(Dir);
	const CRun Run = RunServer(Dir, {"sv_max_clients 100", "sv_max_clients", "echo \"a;b\"", "foo", "exec missing.cfg", "-s", "--silent"});
	EXPECT_EQ(Run.m_ExitCode, 0);
	EXPECT_TRUE(Run.m_BadLines.empty()) << Run.m_BadLines.front();

	ExpectOnce(Run, "[Console]: Value: 64");
	ExpectOnce(Run, "[Console]: a;b");
	ExpectOnce(Run, "[Console]: No such command: foo.");
	ExpectOnce(Run, "[console]: failed to open 'missing.cfg'");
	ExpectOnce(Run, "[console]: failed to open 'autoexec.cfg'");
	ExpectOnce(Run, "[server]: starting...");
	EXPECT_EQ(Count(Run, "[Console]: No such command: -s."), 0);
	EXPECT_EQ(Count(Run, "[Console]: No such command: --silent."), 0);
	EXPECT_EQ(IndexOf(Run, "[engine]: arch is little endian"), 1);
	EXPECT_LT(IndexOf(Run, "[Console]: Value: 64"), IndexOf(Run, "[server]: starting..."));

	// The working directory is the save location and got its folders.
	for(const char *pFolder : {"screenshots/auto", "maps", "dumps", "downloadedmaps", "demos/auto"})
		EXPECT_TRUE(fs::is_directory(Dir / pFolder)) << pFolder;
	EXPECT_FALSE(fs::exists(Dir / "home/.local/share/Quorvan"));
}

TEST(Startup, AutoexecRunsFirstAndTheCommandLineOverrides)
{
	CScratchDir Dir;
	WriteFile(Dir / "storage.cfg", "add_path $CURRENTDIR\n");
	// Includes itself and has no final line end.
	WriteFile(Dir / "autoexec.cfg", "sv_name fromfile\nexec autoexec.cfg\necho autoexec ran\nsv_port 8400");
	WriteFile(Dir / "extra.cfg", "sv_name fromextra\r\n");
	AddShippedMap(Dir);
	const CRun Run = RunServer(Dir, {"sv_name", "sv_port", "-f", "extra.cfg", "sv_name", "sv_name \"\"", "logfile server.log", "-f"});
	EXPECT_EQ(Run.m_ExitCode, 0);
	ExpectOnce(Run, "[console]: executing 'autoexec.cfg'");
	ExpectOnce(Run, "[Console]: autoexec ran");
	ExpectOnce(Run, "[Console]: Value: fromfile");
	ExpectOnce(Run, "[Console]: Value: 8400");
	ExpectOnce(Run, "[console]: executing 'extra.cfg'");
	ExpectOnce(Run, "[Console]: Value: fromextra");
	EXPECT_LT(IndexOf(Run, "[Console]: Value: fromfile"), IndexOf(Run, "[Console]: Value: fromextra"));

	// The log file opens after the command line, so it begins at start-up's end.
	const std::string Log = ReadFile(Dir / "server.log");
	EXPECT_NE(Log.find("[server]: starting...\n"), std::string::npos) << Log;
	EXPECT_EQ(Log.find("autoexec ran"), std::string::npos);
}

TEST(Startup, BadInputIsReportedNotFatal)
{
	CScratchDir Dir;
	WriteFile(Dir / "storage.cfg", "\x01\x02junk\nadd_path\nadd_path $CURRENTDIR");
	WriteFile(Dir / "autoexec.cfg", std::string(6000, '#') + "\n\xff\xfe\n\"open quote\nsv_name \"unterminated");
	AddShippedMap(Dir);
	const CRun Run = RunServer(Dir, {"echo " + std::string(3000, 'e'), "sv_name \xE9t\xE9", "sv_name", "echo \"never closed", "sv_max_clients"});
	EXPECT_EQ(Run.m_ExitCode, 0);
	ExpectOnce(Run, "[Console]: " + std::string(1024 - 5, 'e'));
	ExpectOnce(Run, "[Console]: Value: \xC3\xA9t\xC3\xA9");
	EXPECT_EQ(Count(Run, "[Console]: Invalid arguments... Usage: echo r"), 1);
	ExpectOnce(Run, "[Console]: autoexec.cfg:4: Invalid arguments... Usage: sv_name ?r");
	ExpectOnce(Run, "[Console]: Value: 8");
	ExpectOnce(Run, "[server]: starting...");
	EXPECT_TRUE(fs::is_directory(Dir / "demos/auto"));
}

TEST(Startup, StandardPathsUseTheUserDirectory)
{
	CScratchDir Dir;
	fs::create_directories(Dir / "home");
	const CRun Run = RunServer(Dir, {"exec missing.cfg"});
	EXPECT_EQ(Run.m_ExitCode, 0);
	ExpectOnce(Run, "[storage]: couldn't open storage.cfg");
	ExpectOnce(Run, "[storage]: using standard paths");
	const std::string UserDir = Dir / "home/.local/share/Quorvan";
	ExpectOnce(Run, "[storage]: added path '$USERDIR' ('" + UserDir + "')");
	EXPECT_TRUE(fs::is_directory(UserDir + "/demos/auto"));
	EXPECT_FALSE(fs::exists(Dir / "demos"));
}

} // namespace

// Starts the built server binary the way an operator does and checks what the
// start-up sequence prints and leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

class CScratchDir
{
	std::string m_Path;

public:
	CScratchDir()
	{
		std::string Pattern = (fs::temp_directory_path() / "qv_startup_XXXXXX").string();
		std::vector<char> aBuf(Pattern.begin(), Pattern.end());
		aBuf.push_back(0);
		const char *pPath = mkdtemp(aBuf.data());
		m_Path = pPath ? pPath : "";
	}
	~CScratchDir()
	{
		std::error_code Error;
		if(!m_Path.empty())
			fs::remove_all(m_Path, Error);
	}
	const std::string &Path() const { return m_Path; }
	std::string operator/(const std::string &Name) const { return m_Path + "/" + Name; }
};

void WriteFile(const std::string &Path, const std::string &Content)
{
	std::ofstream File(Path, std::ios::binary | std::ios::trunc);
	File << Content;
}

std::string ReadFile(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

struct CRun
{
	int m_ExitCode = -1;
	std::vector<std::string> m_Lines; // "[channel]: text", time stamp checked and removed
	std::vector<std::string> m_BadLines; // output lines without the log prefix
};

// Runs the server in Dir with HOME pointed at Dir/home, so the per-user data
// directory is a scratch one too.
CRun RunServer(const CScratchDir &Dir, const std::vector<std::string> &Args)
{
	CRun Run;
	const std::string OutPath = Dir / "server.out";
	const std::string Home = "HOME=" + (Dir / "home");

	std::vector<std::string> EnvStore;
	for(char **ppEnv = environ; *ppEnv; ppEnv++)
	{
		if(strncmp(*ppEnv, "HOME=", 5) != 0 && strncmp(*ppEnv, "XDG_DATA_HOME=", 14) != 0)
			EnvStore.emplace_back(*ppEnv);
	}
	EnvStore.push_back(Home);
	std::vector<char *> Env;
	for(std::string &Entry : EnvStore)
		Env.push_back(Entry.data());
	Env.push_back(nullptr);

	std::vector<std::string> ArgStore = {QV_SERVER_BINARY};
	ArgStore.insert(ArgStore.end(), Args.begin(), Args.end());
	// the server loop would otherwise run on whenever a map is found
	ArgStore.push_back("shutdown");
	std::vector<char *> Argv;
	for(std::string &Arg : ArgStore)
		Argv.push_back(Arg.data());
	Argv.push_back(nullptr);

	const pid_t Pid = fork();
	if(Pid == 0)
	{
		const int Fd = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if(Fd < 0 || chdir(Dir.Path().c_str()) != 0)
			_exit(126);
		dup2(Fd, 1);
		dup2(Fd, 2);
		execve(Argv[0], Argv.data(), Env.data());
		_exit(127);
	}
	int Status = 0;
	if(Pid > 0 && waitpid(Pid, &Status, 0) == Pid && WIFEXITED(Status))
		Run.m_ExitCode = WEXITSTATUS(Status);

	const std::regex Prefix(R"(^\[[0-9a-f]{8}\](\[.*)$)");
	std::istringstream Output(ReadFile(OutPath));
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
	const CRun Run = RunServer(Dir, {"echo " + std::string(3000, 'e'), "sv_name \xE9t\xE9", "sv_name", "echo \"never closed", "sv_max_clients"});
	EXPECT_EQ(Run.m_ExitCode, 0);
	ExpectOnce(Run, "[Console]: " + std::string(1024 - 5, 'e'));
	ExpectOnce(Run, "[Console]: Value: \xC3\xA9t\xC3\xA9");
	EXPECT_EQ(Count(Run, "[Console]: Invalid arguments... Usage: echo r"), 1);
	EXPECT_EQ(Count(Run, "[Console]: Invalid arguments... Usage: sv_name ?r"), 1);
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

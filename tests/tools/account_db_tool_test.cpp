// The account import/export tool against a PostgreSQL of the test's own: a
// dry run writes nothing, an import takes every account file and leaves
// existing accounts alone, and an export gives back the same files byte for
// byte, reserved and trailing bytes included.
#include <support/pg_server.h>

#include <base/system.h>
#include <engine/shared/config.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {
// Equals the tool's default prefix, so the runs below need no --prefix.
const std::string s_Prefix = "6312bb7b8935fb29";

struct CRun
{
	int m_Exit;
	std::string m_Output;
};

// Runs the tool through the shell and merges stderr into the output, so a failed expectation shows
// its error text. The shell splits Args at spaces, and ConnInfo sits in single quotes, so it must
// not contain one.
CRun RunTool(const std::string &ConnInfo, const std::string &Args)
{
	const std::string Command = "QV_ACC_DB='" + ConnInfo + "' " + std::string(QV_BINARY_DIR) + "/account_db " + Args + " 2>&1";
	CRun Run = {-1, ""};
	FILE *pPipe = popen(Command.c_str(), "r");
	if(!pPipe)
		return Run;
	char aBuf[512];
	// Reads to the end before pclose, so the tool never writes to a closed pipe. Lines longer than
	// the buffer arrive in pieces and are joined again.
	while(fgets(aBuf, sizeof(aBuf), pPipe))
		Run.m_Output += aBuf;
	const int Status = pclose(pPipe);
	// A tool killed by a signal yields -1, which no normal exit can return.
	Run.m_Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
	return Run;
}

std::string Bytes(const fs::path &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}


TEST(AccountDbTool, ImportAndExportGiveBackTheSameFiles)
{
	CPgServer Db;
	ASSERT_TRUE(Db.Start()) << "PostgreSQL could not be started: " << Db.Error();
	// The process id keeps parallel runs apart. A failed ASSERT skips the cleanup at the end,
	// hence the removal first.
	const fs::path Dir = fs::temp_directory_path() / ("qv_acctool_" + std::to_string(getpid()));
	fs::remove_all(Dir);
	fs::create_directories(Dir / "in");
	const CAccountFiles In((Dir / "in").c_str(), s_Prefix.c_str());
	const char *apNames[] = {"alice", "Bob", "x{y}|z"};
	for(int i = 0; i < 3; i++)
	{
		CAccount Account(apNames[i]);
		Account.SetPassword("pw");
		// Gives scores 0, 10.5 and 21; the last is queried after the import.
		Account.SetScore(10.5 * i);
		Account.m_aReserved1[i] = 0x7f;
		ASSERT_TRUE(In.Save(Account));
	}
	// Bytes a server never writes travel unchanged too.
	{
		// Opening with in and out keeps the existing content, where out alone would truncate it.
		// Offset 155 lies within the 160 bytes, so the size stays valid, and the block's end
		// flushes the change before the tool reads it.
		std::fstream File(Dir / "in" / (s_Prefix + "_alice.acc"), std::ios::binary | std::ios::in | std::ios::out);
		File.seekp(155);
		File.put('\x42');
	}
	std::ofstream(Dir / "in" / "README.txt") << "not an account";
	// Has a valid account name but only 5 bytes, so it counts as damaged, while the README counts
	// as another file.
	std::ofstream(Dir / "in" / (s_Prefix + "_cut.acc")) << "short";

	CRun Run = RunTool(Db.ConnInfo(), "import " + (Dir / "in").string() + " --dry-run");
	EXPECT_EQ(Run.m_Exit, 1) << Run.m_Output; // the cut file
	EXPECT_NE(Run.m_Output.find("dry run: 3 imported, 0 already in the database (left alone), 1 damaged files, 1 other files, 0 failed"), std::string::npos) << Run.m_Output;
	EXPECT_EQ(Db.Query("SELECT to_regclass('qv_accounts') IS NULL"), "t") << "a dry run writes nothing";

	fs::remove(Dir / "in" / (s_Prefix + "_cut.acc"));
	Run = RunTool(Db.ConnInfo(), "import " + (Dir / "in").string());
	EXPECT_EQ(Run.m_Exit, 0) << Run.m_Output;
	EXPECT_NE(Run.m_Output.find("3 imported, 0 already in the database (left alone), 0 damaged files, 1 other files, 0 failed"), std::string::npos) << Run.m_Output;
	EXPECT_EQ(Db.Query("SELECT score FROM qv_accounts WHERE name = 'x{y}|z'"), "21");
	// The insert skips names that exist and reports zero rows, which the tool counts as already
	// present.
	Run = RunTool(Db.ConnInfo(), "import " + (Dir / "in").string());
	EXPECT_NE(Run.m_Output.find("0 imported, 3 already in the database"), std::string::npos) << Run.m_Output;

	Run = RunTool(Db.ConnInfo(), "export " + (Dir / "out").string() + " --dry-run");
	EXPECT_NE(Run.m_Output.find("dry run: 3 written, 0 unchanged, 0 skipped, 0 failed"), std::string::npos) << Run.m_Output;
	EXPECT_FALSE(fs::exists(Dir / "out"));
	Run = RunTool(Db.ConnInfo(), "export " + (Dir / "out").string());
	EXPECT_EQ(Run.m_Exit, 0) << Run.m_Output;
	int Files = 0;
	for(const auto &Entry : fs::directory_iterator(Dir / "out"))
	{
		Files++;
		const fs::path In = Dir / "in" / Entry.path().filename();
		ASSERT_TRUE(fs::exists(In)) << Entry.path();
		EXPECT_EQ(Bytes(Entry.path()), Bytes(In)) << Entry.path();
	}
	// Without this count, an empty export folder would pass the loop unnoticed.
	EXPECT_EQ(Files, 3);
	Run = RunTool(Db.ConnInfo(), "export " + (Dir / "out").string());
	EXPECT_NE(Run.m_Output.find("0 written, 3 unchanged"), std::string::npos) << Run.m_Output;

	EXPECT_EQ(RunTool(Db.ConnInfo(), "sideways " + Dir.string()).m_Exit, 2);
	fs::remove_all(Dir);
}
} // namespace

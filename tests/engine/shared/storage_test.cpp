/*
 * Runs CStorage against real files and checks which directories end up in its search list, where
 * reads and writes land, and which folders startup creates. The fixture enters a scratch working
 * directory and redirects XDG_DATA_HOME, then a test lays out storage.cfg and directories and
 * calls Make, which runs Init on them. That order matters, because Init builds the list from what
 * it finds at that moment. Later calls name a location by its index in that list, with index 0 as
 * the save location. TearDown restores the working directory and the environment for the next
 * test.
 */
#include "engine_test_helpers.h"

#include <engine/shared/storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Relative to the save location, which gets these at startup; other locations in the list do not.
const char *const s_apStartupFolders[] = {"screenshots", "screenshots/auto", "maps", "dumps", "downloadedmaps", "demos", "demos/auto"};

// Runs inside a scratch working directory with the per-user data directory
// pointed into it, so nothing outside the scratch area is touched.
class StorageTest : public ::testing::Test
{
protected:
	// Declared before m_pCwd, so it is destroyed after it and the directory outlives the object
	// working in it.
	qvtest::CTempDir m_Dir;
	std::unique_ptr<qvtest::CWorkingDir> m_pCwd;
	std::string m_OldXdg;
	// Tells an unset variable from one set to an empty string, since m_OldXdg is empty in both
	// cases.
	bool m_HadXdg = false;
	std::string m_UserDir;

	void SetUp() override
	{
		// A fatal failure here makes gtest skip the test body, so no test runs with an empty base
		// path.
		ASSERT_FALSE(m_Dir.Path().empty());
		const char *pXdg = getenv("XDG_DATA_HOME");
		m_HadXdg = pXdg != nullptr;
		// Copied before the setenv below, which may invalidate the pointer getenv returned.
		m_OldXdg = pXdg ? pXdg : "";
		setenv("XDG_DATA_HOME", (m_Dir / "xdg").c_str(), 1);
		m_UserDir = m_Dir / "xdg/Quorvan";
		// A sibling of xdg, so files in the working directory and in the user directory cannot be
		// mistaken for each other.
		fs::create_directories(m_Dir / "work");
		m_pCwd = std::make_unique<qvtest::CWorkingDir>(m_Dir / "work");
	}
	void TearDown() override
	{
		// Ends the stay in the scratch directory before m_Dir itself is destroyed along with the
		// fixture.
		m_pCwd.reset();
		if(m_HadXdg)
			setenv("XDG_DATA_HOME", m_OldXdg.c_str(), 1);
		else
			unsetenv("XDG_DATA_HOME");
	}

	// Write storage.cfg and create the listed directories before calling this. The default program
	// name has no directory part; tests that look beside the program pass a full path. Init is
	// checked with EXPECT because the ASSERT macros only work in functions returning void.
	std::unique_ptr<CStorage> Make(const char *pArgv0 = "quorvan_server")
	{
		auto pStorage = std::make_unique<CStorage>();
		const char *apArgs[] = {pArgv0};
		EXPECT_TRUE(pStorage->Init("Quorvan", 1, apArgs));
		return pStorage;
	}
	// Copies the list into strings so that a comparison covers text, order and length at once. An
	// empty string stands for the working directory.
	static Lines Paths(const CStorage &Storage)
	{
		Lines Result;
		for(int i = 0; i < Storage.NumPaths(); i++)
			Result.emplace_back(Storage.Path(i));
		return Result;
	}
	static void ExpectStartupFolders(const std::string &Base)
	{
		for(const char *pFolder : s_apStartupFolders)
			EXPECT_TRUE(fs::is_directory(Base + "/" + pFolder)) << Base << "/" << pFolder;
	}
};

TEST_F(StorageTest, CurrentDirOnly)
{
	qvtest::WriteFile("storage.cfg", "add_path $CURRENTDIR\n");
	// Has to exist before Make, since the messages checked below are logged during Init.
	qvtest::CLogCapture Log;
	auto pStorage = Make();
	// $CURRENTDIR is kept as an empty string, so names joined to it stay relative, while the log
	// message shows the full directory.
	EXPECT_EQ(Paths(*pStorage), Lines{""});
	ExpectStartupFolders(m_Dir / "work");
	EXPECT_TRUE(Log.Contains("storage: added path '$CURRENTDIR' ('" + (m_Dir / "work") + "')"));
	// The user directory is not in the list, so startup must not create it.
	EXPECT_FALSE(fs::exists(m_UserDir));

	// Reading and writing both use the working directory.
	char aPath[512];
	// A write with TYPE_ALL goes to index 0. The maps folder is already there because startup made
	// it.
	IOHANDLE File = pStorage->OpenFile("maps/test.map", IOFLAG_WRITE, IStorage::TYPE_ALL, aPath, sizeof(aPath));
	ASSERT_NE(File, nullptr);
	file_close(File);
	EXPECT_STREQ(aPath, "maps/test.map");
	EXPECT_TRUE(fs::exists("maps/test.map"));
}

TEST_F(StorageTest, StandardPathsWithoutStorageCfg)
{
	fs::create_directories("data/mapres");
	qvtest::CLogCapture Log;
	auto pStorage = Make();
	// Fixes the indices used below: 0 is the user directory, 1 the data directory, 2 the working
	// directory.
	EXPECT_EQ(Paths(*pStorage), (Lines{m_UserDir, "data", ""}));
	EXPECT_TRUE(Log.Contains("storage: couldn't open storage.cfg"));
	EXPECT_TRUE(Log.Contains("storage: using standard paths"));
	EXPECT_TRUE(Log.Contains("storage: added path '$USERDIR' ('" + m_UserDir + "')"));
	EXPECT_TRUE(Log.Contains("storage: added path '$DATADIR' ('data')"));
	// The save location is made, parents included, with its folders.
	ExpectStartupFolders(m_UserDir);
	EXPECT_FALSE(fs::exists("dumps"));

	// Writes land in the user directory whatever location is asked for.
	char aPath[512];
	// Index 2 is the working directory, yet the file must appear under index 0.
	IOHANDLE File = pStorage->OpenFile("dumps/x.txt", IOFLAG_WRITE, 2, aPath, sizeof(aPath));
	ASSERT_NE(File, nullptr);
	file_close(File);
	EXPECT_EQ(std::string(aPath), m_UserDir + "/dumps/x.txt");

	// A map only in the data directory is found there, with its path.
	qvtest::WriteFile("data/maps/dm1.map", "map");
	// The search goes through the list in order: the user directory has no such map, so index 1
	// answers.
	File = pStorage->OpenFile("maps/dm1.map", IOFLAG_READ, IStorage::TYPE_ALL, aPath, sizeof(aPath));
	ASSERT_NE(File, nullptr);
	file_close(File);
	EXPECT_STREQ(aPath, "data/maps/dm1.map");
	// The user directory comes first when both have the file.
	qvtest::WriteFile(m_UserDir + "/maps/dm1.map", "mine");
	File = pStorage->OpenFile("maps/dm1.map", IOFLAG_READ, IStorage::TYPE_ALL, aPath, sizeof(aPath));
	ASSERT_NE(File, nullptr);
	file_close(File);
	EXPECT_EQ(std::string(aPath), m_UserDir + "/maps/dm1.map");
	// One location only looks there.
	File = pStorage->OpenFile("maps/dm1.map", IOFLAG_READ, 2, aPath, sizeof(aPath));
	EXPECT_EQ(File, nullptr);
	// The previous call left a path in the buffer, so this shows that a failed open clears it.
	EXPECT_STREQ(aPath, "");
	// Valid indices are 0 to 2, so 3 is the first one past the end.
	EXPECT_EQ(pStorage->OpenFile("maps/dm1.map", IOFLAG_READ, 3), nullptr);
	EXPECT_EQ(pStorage->OpenFile("maps/dm1.map", IOFLAG_READ, -2), nullptr);
}

TEST_F(StorageTest, DataDirectoryBesideTheProgram)
{
	fs::create_directories(m_Dir / "install/data/mapres");
	qvtest::WriteFile("storage.cfg", "add_path $DATADIR\n");
	// Only the directory part of the program path counts; no such program file is created.
	auto pStorage = Make((m_Dir / "install/quorvan_server").c_str());
	EXPECT_EQ(std::string(pStorage->DataDir()), m_Dir / "install/data");
	EXPECT_EQ(Paths(*pStorage), Lines{m_Dir / "install/data"});

	// No data directory anywhere: a warning, and $DATADIR adds nothing.
	qvtest::CLogCapture Log;
	// The same storage.cfg is read again, but no data directory is found this time. $DATADIR then
	// yields no path, the list stays empty, and the standard paths are used without their data
	// entry.
	auto pNone = Make("quorvan_server");
	EXPECT_TRUE(Log.Contains("storage: warning no data directory found"));
	EXPECT_TRUE(Log.Contains("storage: no paths found in storage.cfg"));
	EXPECT_EQ(Paths(*pNone), (Lines{m_UserDir, ""}));
}

TEST_F(StorageTest, StorageCfgBesideTheProgram)
{
	fs::create_directories(m_Dir / "install");
	fs::create_directories(m_Dir / "extra");
	// The working directory has no storage.cfg in this test, so the one next to the program is
	// read.
	qvtest::WriteFile(m_Dir / "install/storage.cfg", "add_path " + (m_Dir / "extra"));
	auto pStorage = Make((m_Dir / "install/quorvan_server").c_str());
	EXPECT_EQ(Paths(*pStorage), Lines{m_Dir / "extra"});
	ExpectStartupFolders(m_Dir / "extra");
}

TEST_F(StorageTest, JunkStorageCfgFallsBack)
{
	// Each line fails in its own way: no argument, a missing directory, a keyword in capitals,
	// stray bytes, a leading space, a longer name than $CURRENTDIR, an overlong path, an overlong
	// last line. If just one were accepted, the list would not be empty and the fallback would not
	// happen.
	qvtest::WriteFile("storage.cfg", std::string("add_path\nadd_path \nadd_path /no/such/dir\nADD_PATH $CURRENTDIR\n\x01\xff garbage\n") +
						 " add_path $CURRENTDIR\nadd_path $CURRENTDIR2\nadd_path " + std::string(700, 'd') + "\n" +
						 std::string(5000, 'j'));
	qvtest::CLogCapture Log;
	auto pStorage = Make();
	EXPECT_TRUE(Log.Contains("storage: no paths found in storage.cfg"));
	EXPECT_TRUE(Log.Contains("storage: using standard paths"));
	EXPECT_EQ(Paths(*pStorage), (Lines{m_UserDir, ""}));
	// The refused directory must not be quoted in any captured message.
	for(const std::string &Text : Log.Texts())
		EXPECT_EQ(Text.find("/no/such/dir"), std::string::npos) << Text;
}

TEST_F(StorageTest, SixteenPathsAtMost)
{
	std::string Cfg;
	Lines Expected;
	for(int i = 0; i < 20; i++)
	{
		const std::string Path = m_Dir / ("p" + std::to_string(i));
		fs::create_directories(Path);
		// The carriage return must be stripped; kept in the path, it would name a directory that
		// does not exist.
		Cfg += "add_path " + Path + "\r\n";
		// Paths past the limit are dropped and the first ones stay, in file order.
		if(i < CStorage::MAX_PATHS)
			Expected.push_back(Path);
	}
	// The last line has no line end and would be the 21st.
	Cfg += "add_path $CURRENTDIR";
	qvtest::WriteFile("storage.cfg", Cfg);
	auto pStorage = Make();
	EXPECT_EQ(Paths(*pStorage), Expected);
}

TEST_F(StorageTest, LastLineWithoutLineEndCounts)
{
	fs::create_directories(m_Dir / "only");
	qvtest::WriteFile("storage.cfg", "# search path\nadd_path " + (m_Dir / "only"));
	auto pStorage = Make();
	EXPECT_EQ(Paths(*pStorage), Lines{m_Dir / "only"});
}

TEST_F(StorageTest, FindFileSearchesRecursively)
{
	qvtest::WriteFile("storage.cfg", "add_path $CURRENTDIR\nadd_path " + (m_Dir / "second") + "\n");
	// Made after storage.cfg is written but before Make, since a missing directory would not enter
	// the list.
	fs::create_directories(m_Dir / "second");
	auto pStorage = Make();
	ASSERT_EQ(pStorage->NumPaths(), 2);
	// Sits in the first location but inside a dot folder, which the search skips.
	qvtest::WriteFile("maps/.hidden/target.map", "");
	qvtest::WriteFile(m_Dir / "second/maps/a/b/target.map", "");
	qvtest::WriteFile(m_Dir / "second/maps/a/other.map", "");

	char aBuf[512];
	EXPECT_TRUE(pStorage->FindFile("target.map", "maps", IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));
	// The result is relative to the location, so it does not tell that the file came from index 1.
	EXPECT_STREQ(aBuf, "maps/a/b/target.map");
	EXPECT_FALSE(pStorage->FindFile("target.map", "maps", 0, aBuf, sizeof(aBuf)));
	EXPECT_STREQ(aBuf, "");
	EXPECT_FALSE(pStorage->FindFile("TARGET.map", "maps", IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));
	// Only indices 0 and 1 exist here.
	EXPECT_FALSE(pStorage->FindFile("target.map", "maps", 5, aBuf, sizeof(aBuf)));
	// With no room even for a terminator the call reports failure, although the file exists.
	EXPECT_FALSE(pStorage->FindFile("target.map", "maps", IStorage::TYPE_ALL, aBuf, 0));
	qvtest::WriteFile("maps/target.map", "");
	EXPECT_TRUE(pStorage->FindFile("target.map", "maps", IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));
	EXPECT_STREQ(aBuf, "maps/target.map");
	// A small buffer is cut, not overrun.
	char aSmall[6];
	EXPECT_TRUE(pStorage->FindFile("target.map", "maps", IStorage::TYPE_ALL, aSmall, sizeof(aSmall)));
	// Six bytes hold five characters and the terminator, and the call still returns true.
	EXPECT_STREQ(aSmall, "maps/");
}

TEST_F(StorageTest, FindFileSurvivesADirectoryLoop)
{
	qvtest::WriteFile("storage.cfg", "add_path $CURRENTDIR\n");
	auto pStorage = Make();
	fs::create_directories("loop/inner");
	// Points back to loop, so loop/inner/back/inner/back could go on without end. The name
	// searched for does not exist, so no early match can end the walk.
	fs::create_directory_symlink("..", "loop/inner/back");
	char aBuf[512];
	EXPECT_FALSE(pStorage->FindFile("missing.map", "loop", IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));
}

TEST_F(StorageTest, ListAndFileOperations)
{
	// Startup makes demos only at index 0, so the second location needs its own.
	fs::create_directories(m_Dir / "second/demos");
	qvtest::WriteFile("storage.cfg", "add_path $CURRENTDIR\nadd_path " + (m_Dir / "second"));
	auto pStorage = Make();
	qvtest::WriteFile("demos/one.demo", "");
	qvtest::WriteFile(m_Dir / "second/demos/two.demo", "");

	struct CEntry
	{
		std::string m_Name;
		int m_Type;
	};
	std::vector<CEntry> Seen;
	// Captures nothing, so it converts to a plain function pointer; the vector arrives through
	// pUser instead. Returning 0 lets the listing go on.
	auto Collect = [](const char *pName, int IsDir, int Type, void *pUser) {
		// Startup also made demos/auto in the working directory, which would otherwise be counted.
		if(!IsDir)
			static_cast<std::vector<CEntry> *>(pUser)->push_back({pName, Type});
		return 0;
	};
	pStorage->ListDirectory(IStorage::TYPE_ALL, "demos", Collect, &Seen);
	ASSERT_EQ(Seen.size(), 2u);
	EXPECT_EQ(Seen[0].m_Name, "one.demo");
	EXPECT_EQ(Seen[0].m_Type, 0);
	EXPECT_EQ(Seen[1].m_Name, "two.demo");
	EXPECT_EQ(Seen[1].m_Type, 1);
	Seen.clear();
	pStorage->ListDirectory(1, "demos", Collect, &Seen);
	ASSERT_EQ(Seen.size(), 1u);
	EXPECT_EQ(Seen[0].m_Type, 1);
	Seen.clear();
	pStorage->ListDirectory(2, "demos", Collect, &Seen);
	EXPECT_TRUE(Seen.empty());

	EXPECT_TRUE(pStorage->RenameFile("demos/two.demo", "demos/three.demo", 1));
	EXPECT_TRUE(fs::exists(m_Dir / "second/demos/three.demo"));
	// The source was renamed away just above, so a second rename from it must fail.
	EXPECT_FALSE(pStorage->RenameFile("demos/two.demo", "demos/four.demo", 1));
	EXPECT_TRUE(pStorage->RemoveFile("demos/three.demo", 1));
	EXPECT_FALSE(pStorage->RemoveFile("demos/three.demo", 1));
	// The file exists only at index 0; removal must not move on to another location.
	EXPECT_FALSE(pStorage->RemoveFile("demos/one.demo", 1));
	EXPECT_TRUE(fs::exists("demos/one.demo"));
	EXPECT_TRUE(pStorage->CreateFolder("newfolder", 0));
	// An existing folder counts as success.
	EXPECT_TRUE(pStorage->CreateFolder("newfolder", 0));
	EXPECT_TRUE(fs::is_directory("newfolder"));
	// With two paths, 2 is the first index past the end.
	for(int Bad : {-1, 2, 16})
	{
		EXPECT_FALSE(pStorage->CreateFolder("bad", Bad));
		EXPECT_FALSE(pStorage->RemoveFile("demos/one.demo", Bad));
		EXPECT_FALSE(pStorage->RenameFile("demos/one.demo", "x", Bad));
	}
	EXPECT_TRUE(fs::exists("demos/one.demo"));
}

TEST_F(StorageTest, UnwritableSaveLocationStaysInTheList)
{
	qvtest::WriteFile(m_Dir / "blocker", "a file, not a folder");
	qvtest::WriteFile("storage.cfg", "add_path $USERDIR\nadd_path $CURRENTDIR\n");
	// Replaces the fixture's value. A directory cannot be created below a regular file, so the
	// user directory cannot be made.
	setenv("XDG_DATA_HOME", (m_Dir / "blocker").c_str(), 1);
	auto pStorage = Make();
	// If the entry were dropped, the working directory would move up to index 0 and become the
	// save location.
	ASSERT_EQ(pStorage->NumPaths(), 2);
	EXPECT_EQ(pStorage->OpenFile("dumps/x.txt", IOFLAG_WRITE, IStorage::TYPE_SAVE), nullptr);
	EXPECT_FALSE(fs::exists("dumps"));
}

TEST_F(StorageTest, WorkingDirectoryRemainsWithoutAUserDirectory)
{
	// No user directory, no data directory, and an unusable storage.cfg still
	// leave the working directory, so creation succeeds.
	unsetenv("XDG_DATA_HOME");
	const char *pHome = getenv("HOME");
	const std::string OldHome = pHome ? pHome : "";
	unsetenv("HOME");
	const char *apArgs[] = {"quorvan_server"};
	std::unique_ptr<IStorage> pStorage(CreateStorage("Quorvan", 1, apArgs));
	// Restored before the assertions, because a failing ASSERT returns at once; XDG_DATA_HOME is
	// left to TearDown.
	if(pHome)
		setenv("HOME", OldHome.c_str(), 1);
	ASSERT_NE(pStorage, nullptr);
	EXPECT_EQ(Paths(*static_cast<CStorage *>(pStorage.get())), Lines{""});
}

} // namespace

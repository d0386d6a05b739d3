#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>
#include <game/server/blockmode/chat_commands.h>
#include <game/server/blockmode/file_account_store.h>
#include <game/server/blockmode/ranking.h>

#include <base/system.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {
// sv_acc_allowed_name_chars at its default.
constexpr const char *ALLOWED_NAME_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=+!@()[]{}|.";
constexpr const char *PREFIX = "6312bb7b8935fb29";

class AccountTest : public testing::Test
{
protected:
	std::filesystem::path m_Dir;
	CAccountFiles m_Files;

	void SetUp() override
	{
		char aTemplate[] = "/tmp/qv_acc_XXXXXX";
		ASSERT_NE(mkdtemp(aTemplate), nullptr);
		m_Dir = aTemplate;
		m_Files = CAccountFiles(aTemplate, PREFIX);
	}
	void TearDown() override { std::filesystem::remove_all(m_Dir); }

	// The ranking as a game reads it from the account files at its start.
	void LoadAll(CRanking *pRanking) const
	{
		CFileAccountStore Store(m_Files);
		pRanking->LoadFrom(&Store);
	}

	std::filesystem::path FileOf(const char *pName) const { return m_Dir / (std::string("6312bb7b8935fb29_") + pName + ".acc"); }
	std::vector<unsigned char> Read(const std::filesystem::path &Path) const
	{
		std::ifstream In(Path, std::ios::binary);
		return std::vector<unsigned char>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
	}
	void Write(const std::filesystem::path &Path, const std::vector<unsigned char> &Data) const
	{
		std::ofstream Out(Path, std::ios::binary);
		Out.write(reinterpret_cast<const char *>(Data.data()), Data.size());
	}
};

void PutLe32(std::vector<unsigned char> &Buf, int Offset, uint32_t Value)
{
	for(int i = 0; i < 4; i++)
		Buf[Offset + i] = (Value >> (8 * i)) & 0xff;
}
} // namespace

TEST_F(AccountTest, FileLayoutMatchesHandMadeFixture)
{
	// Hand-made 160-byte file: every field at its offset, little-endian.
	std::vector<unsigned char> File(160, 0);
	PutLe32(File, 0, 1111);
	PutLe32(File, 4, 2);
	PutLe32(File, 8, 3333);
	PutLe32(File, 12, 4444);
	PutLe32(File, 16, 5555);
	File[20] = 0xAB; // reserved, carried through
	File[47] = 0xCD;
	memcpy(&File[48], "1.2.3.4", 7);
	memcpy(&File[64], "5.6.7.8", 7);
	memcpy(&File[80], "9.9.9.9", 7);
	memcpy(&File[96], "0123456789abcdef0123456789abcde", 31);
	File[128] = 0xEF;
	const double Score = 123.25;
	uint64_t Bits;
	memcpy(&Bits, &Score, 8);
	for(int i = 0; i < 8; i++)
		File[136 + i] = (Bits >> (8 * i)) & 0xff;
	PutLe32(File, 144, 77);
	PutLe32(File, 148, 7);
	Write(FileOf("fixture"), File);

	CAccount Acc("fixture");
	ASSERT_TRUE(m_Files.Load(&Acc));
	EXPECT_EQ(Acc.m_Created, 1111);
	EXPECT_EQ(Acc.m_FailedLogins, 2);
	EXPECT_EQ(Acc.m_FirstFailTime, 3333);
	EXPECT_EQ(Acc.m_LastFailTime, 4444);
	EXPECT_EQ(Acc.m_LastLoginTime, 5555);
	EXPECT_STREQ(Acc.m_aFirstFailAddr, "1.2.3.4");
	EXPECT_STREQ(Acc.m_aLastFailAddr, "5.6.7.8");
	EXPECT_STREQ(Acc.m_aLastLoginAddr, "9.9.9.9");
	EXPECT_STREQ(Acc.m_aPasswordHash, "0123456789abcdef0123456789abcde");
	EXPECT_DOUBLE_EQ(Acc.Score(), 123.25);
	EXPECT_EQ(Acc.m_BlockCount, 77);
	EXPECT_EQ(Acc.m_ChatBlockCount, 7);

	// Saving gives back the same bytes, trailing zeros included.
	File[152] = 0x11; // ignored on read, written as zero
	ASSERT_TRUE(m_Files.Save(Acc));
	File[152] = 0;
	EXPECT_EQ(Read(FileOf("fixture")), File);
}

TEST_F(AccountTest, ShortFilesDoNotLoad)
{
	CAccount Fresh("short");
	ASSERT_TRUE(Fresh.SetPassword("pw"));
	Fresh.SetScore(42.0);
	ASSERT_TRUE(m_Files.Save(Fresh));
	std::vector<unsigned char> Full = Read(FileOf("short"));
	ASSERT_EQ(Full.size(), 160u);
	EXPECT_EQ(Full[152], 0);

	Write(FileOf("short"), std::vector<unsigned char>(Full.begin(), Full.begin() + 159));
	CAccount Cut("short");
	EXPECT_FALSE(m_Files.Load(&Cut));
	// The head was complete and may already be taken over; the score was not.
	EXPECT_DOUBLE_EQ(Cut.Score(), 0.0);

	Write(FileOf("short"), std::vector<unsigned char>(Full.begin(), Full.begin() + 100));
	CAccount Head("short");
	EXPECT_FALSE(m_Files.Load(&Head));

	// A record under another prefix is not found.
	const CAccountFiles OtherPrefix(m_Dir.c_str(), "0000000000000000");
	CAccount Other("short");
	Write(FileOf("short"), Full);
	EXPECT_FALSE(OtherPrefix.Load(&Other));
}

TEST_F(AccountTest, PasswordHash)
{
	char aHash[CAccount::HASH_SIZE];
	// MD5("password") = 5f4dcc3b5aa765d61d8327deb882cf99: the last digit is dropped.
	AccountPasswordHash("password", aHash);
	EXPECT_STREQ(aHash, "5f4dcc3b5aa765d61d8327deb882cf9");

	CAccount Acc("pw");
	EXPECT_FALSE(Acc.SetPassword(""));
	ASSERT_TRUE(Acc.SetPassword("password"));
	EXPECT_TRUE(Acc.CheckPassword("password"));
	EXPECT_FALSE(Acc.CheckPassword("Password"));
	EXPECT_FALSE(Acc.CheckPassword(""));

	// A stored digest that differs from the real one only in the 32nd digit is
	// the same hash: only 31 digits are kept and compared.
	mem_copy(Acc.m_aPasswordHash, "5f4dcc3b5aa765d61d8327deb882cf9", 32);
	EXPECT_TRUE(Acc.CheckPassword("password"));
	// Files holding all 32 digits, the true last one or another, both accept it.
	for(const char *pStored : {"5f4dcc3b5aa765d61d8327deb882cf99", "5f4dcc3b5aa765d61d8327deb882cf90"})
	{
		ASSERT_TRUE(m_Files.Save(Acc));
		std::vector<unsigned char> File = Read(FileOf("pw"));
		ASSERT_EQ(File.size(), 160u);
		memcpy(&File[96], pStored, 32);
		Write(FileOf("pw"), File);
		CAccount Stored("pw");
		ASSERT_TRUE(m_Files.Load(&Stored));
		EXPECT_TRUE(Stored.CheckPassword("password")) << pStored;
		EXPECT_FALSE(Stored.CheckPassword("passwore")) << pStored;
	}
}

TEST_F(AccountTest, NamesNeverReachOutsideTheDirectory)
{
	struct
	{
		const char *m_pName;
		bool m_Valid;
	} aCases[] = {
		{"player", true},
		{"a.b", true},
		{"..", true}, // harmless: the prefix and "_" stand before it
		{"", false},
		{"a b", false},
		{"../x", false},
		{"a\\b", false},
		{"\xc3\xa9", false},
		{"tab\t", false},
	};
	for(auto &Case : aCases)
		EXPECT_EQ(IsValidAccountName(Case.m_pName, ALLOWED_NAME_CHARS), Case.m_Valid) << Case.m_pName;

	// Even when an operator allows the separator, the file is not written.
	EXPECT_FALSE(IsValidAccountName("../a", "abc./"));
	CAccount Escape("../../a");
	EXPECT_FALSE(m_Files.Save(Escape));

	// A path that would be cut is refused rather than naming another file.
	std::string LongDir = m_Dir.string() + "/" + std::string(200, 'd');
	std::filesystem::create_directory(LongDir);
	const CAccountFiles LongFiles(LongDir.c_str(), PREFIX);
	CAccount Long("abcdefghijklmnopqrstuvwxyzabcdef");
	EXPECT_FALSE(LongFiles.Save(Long));
	CAccount ShortName("a");
	EXPECT_TRUE(LongFiles.Save(ShortName));

	const CAccountFiles NoDir("", PREFIX);
	EXPECT_FALSE(NoDir.Save(ShortName));
	EXPECT_FALSE(NoDir.Load(&ShortName));
}

TEST_F(AccountTest, LoadAllRanksEveryAccountAndSkipsJunk)
{
	struct
	{
		const char *m_pName;
		double m_Score;
	} aAccounts[] = {{"alice", 12.5}, {"bob", 40.0}, {"carol", 12.5}, {"dave", 3.0}};
	for(auto &Acc : aAccounts)
	{
		CAccount Account(Acc.m_pName);
		Account.SetScore(Acc.m_Score);
		ASSERT_TRUE(m_Files.Save(Account));
	}
	// Junk: a short file (ranked with score 0), another prefix, a directory,
	// a name with nothing between prefix and ending.
	Write(FileOf("short"), std::vector<unsigned char>(10, 0xff));
	Write(m_Dir / "0000000000000000_zed.acc", std::vector<unsigned char>(160, 0));
	std::filesystem::create_directory(m_Dir / "6312bb7b8935fb29_dir.acc");
	Write(m_Dir / "6312bb7b8935fb29_.acc", std::vector<unsigned char>(160, 0));
	Write(m_Dir / "6312bb7b8935fb29", std::vector<unsigned char>(1, 0));

	auto pRanking = std::make_unique<CRanking>();
	LoadAll(pRanking.get());
	ASSERT_EQ(pRanking->Count(), 5);
	EXPECT_STREQ(pRanking->NameAt(0), "bob");
	EXPECT_DOUBLE_EQ(pRanking->ScoreAt(1), 12.5);
	EXPECT_DOUBLE_EQ(pRanking->ScoreAt(2), 12.5);
	EXPECT_STREQ(pRanking->NameAt(3), "dave");
	EXPECT_STREQ(pRanking->NameAt(4), "short");
	EXPECT_DOUBLE_EQ(pRanking->ScoreAt(4), 0.0);
	// After loading, updates keep the list sorted.
	pRanking->Update("dave", 100.0);
	EXPECT_STREQ(pRanking->NameAt(0), "dave");
	EXPECT_EQ(pRanking->Position(12.9), 2);
}

TEST_F(AccountTest, SavesReplaceTheFileWhole)
{
	CAccount Acc("whole");
	ASSERT_TRUE(Acc.SetPassword("pw"));
	Acc.SetScore(5.0);
	ASSERT_TRUE(m_Files.Save(Acc));
	const std::vector<unsigned char> Before = Read(FileOf("whole"));
	ASSERT_EQ(Before.size(), 160u);

	// A save that cannot write its temporary file fails and leaves the old
	// file as it was (a directory stands where the temporary file would go).
	std::filesystem::create_directory(m_Dir / ".6312bb7b8935fb29_whole.tmp");
	Acc.SetScore(6.0);
	EXPECT_FALSE(m_Files.Save(Acc));
	EXPECT_EQ(Read(FileOf("whole")), Before);
	std::filesystem::remove(m_Dir / ".6312bb7b8935fb29_whole.tmp");

	// A temporary file left behind by a process that died mid-write is
	// overwritten by the next save, and a successful save leaves only the account file.
	Write(m_Dir / ".6312bb7b8935fb29_whole.tmp", std::vector<unsigned char>(70, 0xee));
	ASSERT_TRUE(m_Files.Save(Acc));
	CAccount Reloaded("whole");
	ASSERT_TRUE(m_Files.Load(&Reloaded));
	EXPECT_DOUBLE_EQ(Reloaded.Score(), 6.0);
	int NumFiles = 0;
	for(const auto &Entry : std::filesystem::directory_iterator(m_Dir))
	{
		(void)Entry;
		NumFiles++;
	}
	EXPECT_EQ(NumFiles, 1);
}

TEST_F(AccountTest, LongPasswordsCountWithTheirFirst32Characters)
{
	// The chat commands cut passwords to 32 characters before they get here;
	// so two passwords that agree in those are the same one.
	char aFirst[CAccount::MAX_PASSWORD_LENGTH + 1], aSecond[CAccount::MAX_PASSWORD_LENGTH + 1];
	char aName[CAccount::MAX_NAME_LENGTH + 1];
	const std::string Common(32, 'p');
	ASSERT_TRUE(ParseTwoArgs((" name " + Common + "-first").c_str(), aName, sizeof(aName), aFirst, sizeof(aFirst)));
	ASSERT_TRUE(ParseTwoArgs((" name " + Common + "-second").c_str(), aName, sizeof(aName), aSecond, sizeof(aSecond)));
	CAccount Acc("long");
	ASSERT_TRUE(Acc.SetPassword(aFirst));
	EXPECT_TRUE(Acc.CheckPassword(aSecond));
	EXPECT_FALSE(Acc.CheckPassword(std::string(31, 'p').c_str()));
}

// What one Update per account file, in the order the directory lists them,
// makes of the list; LoadAll must end in the same order.
TEST_F(AccountTest, LoadAllOrdersLikeUpdatingOneByOne)
{
	// "Ab" and "BA" share their hash: they count as one account.
	ASSERT_EQ(string_hash("Ab"), string_hash("BA"));
	struct
	{
		const char *m_pName;
		double m_Score;
	} aAccounts[] = {{"p1", 5}, {"p2", 5}, {"Ab", 3}, {"p3", 5}, {"BA", 5}, {"p4", 7}, {"p5", 3}, {"p6", 5}, {"p7", 5}, {"p8", 1}};
	for(auto &Acc : aAccounts)
	{
		CAccount Account(Acc.m_pName);
		Account.SetScore(Acc.m_Score);
		ASSERT_TRUE(m_Files.Save(Account));
	}
	// Junk that must be skipped or ranked as 0, never crash.
	const double NaN = std::nan("");
	CAccount Damaged("damaged");
	Damaged.SetScore(NaN);
	ASSERT_TRUE(m_Files.Save(Damaged));
	Write(m_Dir / "6312bb7b8935fb29_x.txt", std::vector<unsigned char>(160, 0));
	Write(m_Dir / ("6312bb7b8935fb29_" + std::string(33, 'n') + ".acc"), std::vector<unsigned char>(160, 0));
	Write(m_Dir / "6312bb7b8935fb29_\xff\xfe.acc", std::vector<unsigned char>(3, 0));

	// The reference: the directory's own order, one Update each.
	std::vector<std::string> vListed;
	dir_list(
		m_Dir.c_str(),
		[](const char *pName, int IsDir, int, void *pUser) {
			if(!IsDir)
				static_cast<std::vector<std::string> *>(pUser)->push_back(pName);
			return 0;
		},
		0, &vListed);
	auto pReference = std::make_unique<CRanking>();
	for(const std::string &File : vListed)
	{
		const std::string Name = File.substr(17, File.size() - 21);
		if(File.size() < 22 || File.compare(File.size() - 4, 4, ".acc") != 0 || Name.size() > 32)
			continue;
		CAccount Account(Name.c_str());
		if(!m_Files.Load(&Account))
			Account.SetScore(0.0);
		pReference->Update(Account.Name(), Account.Score() == Account.Score() ? Account.Score() : 0.0);
	}

	auto pRanking = std::make_unique<CRanking>();
	LoadAll(pRanking.get());
	ASSERT_EQ(pRanking->Count(), pReference->Count());
	EXPECT_EQ(pRanking->Count(), 11); // nine names, Ab/BA as one, damaged, the unreadable one
	for(int i = 0; i < pRanking->Count(); i++)
	{
		EXPECT_STREQ(pRanking->NameAt(i), pReference->NameAt(i)) << "place " << i;
		EXPECT_DOUBLE_EQ(pRanking->ScoreAt(i), pReference->ScoreAt(i)) << "place " << i;
	}
}

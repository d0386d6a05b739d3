// The recording rotation: which names belong to a series, that only the
// newest files of it survive whatever order the directory lists them in, and
// the date stamps behind the names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <base/system.h>
#include <engine/server/recording_rotation.h>
#include <engine/shared/storage.h>

namespace {

// A directory listing in a fixed order; removals are recorded.
class CListingStorage : public IStorage
{
public:
	struct CEntry
	{
		std::string m_Name;
		bool m_IsDir;
	};
	std::vector<CEntry> m_vEntries;
	std::vector<std::string> m_vRemoved;
	std::string m_ListedPath;
	int m_ListedType = -2;

	void ListDirectory(int Type, const char *pPath, DIR_LIST_CALLBACK pfnCallback, void *pUser) override
	{
		m_ListedType = Type;
		m_ListedPath = pPath;
		for(const CEntry &Entry : m_vEntries)
			if(pfnCallback(Entry.m_Name.c_str(), Entry.m_IsDir, 0, pUser))
				break;
	}
	IOHANDLE OpenFile(const char *, int, int, char *pBuffer, int BufferSize) override
	{
		if(pBuffer && BufferSize > 0)
			pBuffer[0] = 0;
		return nullptr;
	}
	bool FindFile(const char *, const char *, int, char *, int) override { return false; }
	bool RemoveFile(const char *pFilename, int Type) override
	{
		EXPECT_EQ(Type, IStorage::TYPE_SAVE);
		m_vRemoved.emplace_back(pFilename);
		return true;
	}
	bool RenameFile(const char *, const char *, int) override { return false; }
	bool CreateFolder(const char *, int) override { return false; }
};

const char *const s_apSeries[] = {
	"autorecord_2023-12-31_23-59-59.demo",
	"autorecord_2024-01-01_00-00-00.demo",
	"autorecord_2024-01-01_00-00-01.demo",
	"autorecord_2024-02-01_00-00-00.demo",
	"autorecord_2025-01-01_00-00-00.demo",
};

TEST(RecordingRotation, KeepsTheNewestInAnyListingOrder)
{
	std::vector<int> vOrder = {0, 1, 2, 3, 4};
	int Permutations = 0;
	do
	{
		CListingStorage Storage;
		for(int i : vOrder)
			Storage.m_vEntries.push_back({s_apSeries[i], false});
		CRecordingRotation Rotation;
		Rotation.Init(&Storage, "demos/auto", "autorecord", ".demo", 3);

		const std::set<std::string> Removed(Storage.m_vRemoved.begin(), Storage.m_vRemoved.end());
		const std::set<std::string> Expected = {std::string("demos/auto/") + s_apSeries[0], std::string("demos/auto/") + s_apSeries[1]};
		ASSERT_EQ(Removed, Expected) << "listing order " << vOrder[0] << vOrder[1] << vOrder[2] << vOrder[3] << vOrder[4];
		ASSERT_EQ(Storage.m_vRemoved.size(), 2u);

		// the kept ones, oldest first
		ASSERT_EQ(Rotation.NumEntries(), 3);
		for(int i = 0; i < 3; i++)
		{
			uint64_t Expect;
			ASSERT_TRUE(CRecordingRotation::ParseDateStamp(s_apSeries[2 + i] + 11, &Expect));
			EXPECT_EQ(Rotation.Entry(i), Expect);
		}
		Permutations++;
	} while(std::next_permutation(vOrder.begin(), vOrder.end()));
	EXPECT_EQ(Permutations, 120);
}

TEST(RecordingRotation, NamesOffTheSeriesAreNeverTouched)
{
	CListingStorage Storage;
	const char *apOff[] = {
		"autorecord_2020-01-01_00-00-0x.demo", // letter in a digit position
		"autorecord_202a-01-01_00-00-00.demo",
		"autorecord_2020-01-01_00-00-000.demo", // one character longer
		"autorecord_2020-01-01_00-00-00.demox",
		"autorecord_2020-01-01-00-00-00.demo", // wrong separator
		"autorecord_2020_01-01_00-00-00.demo",
		"autorecord-2020-01-01_00-00-00.demo", // no "_" after the prefix
		"autorecorx_2020-01-01_00-00-00.demo",
		"autorecord_2020-01-01_00-00-00.dem0",
		"autorecord_[1700000000].demo", // the plain time stamp form
		"demo_2020-01-01_00-00-00.demo",
		".",
		"..",
	};
	for(const char *pName : apOff)
		Storage.m_vEntries.push_back({pName, false});
	// a directory with a series name is not a file of the series
	Storage.m_vEntries.push_back({"autorecord_2000-01-01_00-00-00.demo", true});
	for(const char *pName : s_apSeries)
		Storage.m_vEntries.push_back({pName, false});

	CRecordingRotation Rotation;
	Rotation.Init(&Storage, "demos/auto", "autorecord", ".demo", 4);
	EXPECT_EQ(Storage.m_ListedType, IStorage::TYPE_SAVE);
	EXPECT_EQ(Storage.m_ListedPath, "demos/auto");
	ASSERT_EQ(Storage.m_vRemoved.size(), 1u);
	EXPECT_EQ(Storage.m_vRemoved[0], std::string("demos/auto/") + s_apSeries[0]);
	EXPECT_EQ(Rotation.NumEntries(), 4);
}

TEST(RecordingRotation, MaximumIsClamped)
{
	struct
	{
		int m_Given;
		int m_Used;
	} aCases[] = {{0, 1}, {-3, 1}, {1, 1}, {1000, 1000}, {5000, 1000}};
	for(const auto &Case : aCases)
	{
		CListingStorage Storage;
		for(const char *pName : s_apSeries)
			Storage.m_vEntries.push_back({pName, false});
		CRecordingRotation Rotation;
		Rotation.Init(&Storage, "demos/auto", "autorecord", ".demo", Case.m_Given);
		EXPECT_EQ(Rotation.MaxEntries(), Case.m_Used) << Case.m_Given;
		const int Kept = std::min(Case.m_Used, 5);
		EXPECT_EQ(Rotation.NumEntries(), Kept) << Case.m_Given;
		EXPECT_EQ((int)Storage.m_vRemoved.size(), 5 - Kept) << Case.m_Given;
	}
}

TEST(RecordingRotation, DateStamps)
{
	struct
	{
		int64_t m_Time;
		const char *m_pStamp;
	} aCases[] = {
		{0, "1970-01-01_00-00-00"},
		{951782400, "2000-02-29_00-00-00"},
		{1700000000, "2023-11-14_22-13-20"},
		{4102444799, "2099-12-31_23-59-59"},
	};
	uint64_t Previous = 0;
	for(const auto &Case : aCases)
	{
		char aStamp[CRecordingRotation::DATE_STAMP_SIZE];
		CRecordingRotation::FormatDateStamp(aStamp, sizeof(aStamp), Case.m_Time);
		EXPECT_STREQ(aStamp, Case.m_pStamp);

		uint64_t TimeStamp;
		ASSERT_TRUE(CRecordingRotation::ParseDateStamp(aStamp, &TimeStamp));
		char aBack[CRecordingRotation::DATE_STAMP_SIZE];
		CRecordingRotation::DateStampFromTimeStamp(TimeStamp, aBack, sizeof(aBack));
		EXPECT_STREQ(aBack, Case.m_pStamp);
		// later dates compare greater
		EXPECT_GT(TimeStamp, Previous);
		Previous = TimeStamp;
	}

	uint64_t TimeStamp;
	ASSERT_TRUE(CRecordingRotation::ParseDateStamp("2024-05-06_07-08-09", &TimeStamp));
	EXPECT_EQ(TimeStamp, 0x20240506070809ull);
	EXPECT_FALSE(CRecordingRotation::ParseDateStamp("2024-05-06_07-08-0", &TimeStamp));
}

// The same on disk, through the real storage.
TEST(RecordingRotation, DeletesFilesInTheSaveLocation)
{
	const std::string Dir = (std::filesystem::temp_directory_path() / ("qv_rotation_" + std::to_string(time_ticks()))).string();
	std::filesystem::create_directories(Dir);
	const char *apPaths[] = {Dir.c_str()};
	std::unique_ptr<IStorage> pStorage(CreateStorageWithPaths("Quorvan", 1, apPaths));
	ASSERT_NE(pStorage, nullptr);
	const std::string Auto = Dir + "/demos/auto/";
	std::vector<std::string> vNames(std::begin(s_apSeries), std::end(s_apSeries));
	vNames.push_back("autorecord_2000-01-01_00-00-0x.demo");
	for(const std::string &Name : vNames)
	{
		FILE *pFile = fopen((Auto + Name).c_str(), "wb");
		ASSERT_NE(pFile, nullptr) << Auto + Name;
		fclose(pFile);
	}

	CRecordingRotation Rotation;
	Rotation.Init(pStorage.get(), "demos/auto", "autorecord", ".demo", 2);
	std::set<std::string> Left;
	for(const auto &Entry : std::filesystem::directory_iterator(Auto))
		Left.insert(Entry.path().filename().string());
	const std::set<std::string> Expected = {s_apSeries[3], s_apSeries[4], "autorecord_2000-01-01_00-00-0x.demo"};
	EXPECT_EQ(Left, Expected);

	pStorage.reset();
	std::error_code Error;
	std::filesystem::remove_all(Dir, Error);
}

} // namespace

#include <engine/server/map_checker.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct CFakeFile
{
	bool m_Readable;
	uint32_t m_Crc;
	uint32_t m_Size;
	int m_Reads = 0;
	std::string m_LastPath;
};

bool FakeCrcAndSize(void *pUser, const char *pPath, uint32_t *pCrc, uint32_t *pSize)
{
	CFakeFile *pFile = static_cast<CFakeFile *>(pUser);
	pFile->m_Reads++;
	pFile->m_LastPath = pPath;
	if(!pFile->m_Readable)
		return false;
	*pCrc = pFile->m_Crc;
	*pSize = pFile->m_Size;
	return true;
}

// dm1 has two accepted versions; ctf1 is a reserved name with unknown values.
const CMapChecker::CStandardMapRow s_aRows[] = {
	{"dm1", {0x12, 0x34, 0x56, 0x78}, {0x00, 0x00, 0x1f, 0x40}}, // crc 0x12345678, 8000 bytes
	{"dm1", {0xca, 0xfe, 0xba, 0xbe}, {0x00, 0x01, 0x00, 0x00}}, // crc 0xcafebabe, 65536 bytes
	{"ctf1", {0, 0, 0, 0}, {0, 0, 0, 0}},
};

struct CCase
{
	const char *m_pPath;
	bool m_Readable;
	uint32_t m_Crc;
	uint32_t m_Size;
	bool m_Valid;
	bool m_Read; // whether the file had to be read
};

TEST(MapChecker, RefusesOnlyAForeignFileUnderAStandardName)
{
	const CCase aCases[] = {
		{"maps/dm1.map", true, 0x12345678, 8000, true, true},
		{"maps/dm1.map", true, 0xcafebabe, 65536, true, true},
		{"maps/dm1.map", true, 0x12345678, 8001, false, true}, // right crc, wrong size
		{"maps/dm1.map", true, 0xcafebabe, 8000, false, true}, // crc of one row, size of the other
		{"maps/dm1.map", false, 0, 0, true, true}, // unreadable: passes, the load fails later
		{"maps\\dm1.map", true, 1, 1, false, true}, // either separator
		{"maps/DM1.map", true, 1, 1, true, false}, // names compare case-sensitively
		{"maps/dm2.map", true, 1, 1, true, false}, // not in this table
		{"maps/ctf1.map", true, 1, 1, true, false}, // row without known values
		{"maps/longname.map", true, 1, 1, true, false}, // stem of 8 characters or more
		{"maps/dm1", true, 1, 1, true, false}, // no '.'
		{"maps/.map", true, 1, 1, true, false}, // empty stem
		{"dm1.v2/dm1", true, 1, 1, true, false}, // the last '.' lies before the file name
		{"maps/dm1.x.map", true, 1, 1, true, false}, // stem "dm1.x"
	};
	CMapChecker Checker;
	Checker.SetStandardMaps(s_aRows, 3);
	for(const CCase &Case : aCases)
	{
		CFakeFile File{Case.m_Readable, Case.m_Crc, Case.m_Size, 0, {}};
		EXPECT_EQ(Checker.Check(Case.m_pPath, FakeCrcAndSize, &File), Case.m_Valid) << Case.m_pPath << " crc=" << Case.m_Crc;
		EXPECT_EQ(File.m_Reads, Case.m_Read ? 1 : 0) << Case.m_pPath;
		if(Case.m_Read)
		{
			EXPECT_EQ(File.m_LastPath, Case.m_pPath);
		}
	}
}

TEST(MapChecker, BuiltInTableRefusesNothingWithoutKnownValues)
{
	CMapChecker Checker;
	for(const char *pName : {"maps/ctf1.map", "maps/ctf7.map", "maps/dm1.map", "maps/dm9.map"})
	{
		CFakeFile File{true, 0xdeadbeef, 1234, 0, {}};
		EXPECT_TRUE(Checker.Check(pName, FakeCrcAndSize, &File)) << pName;
	}
}

} // namespace

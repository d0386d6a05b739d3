#define QV_ASSERT_FILE "src/engine/server/map_checker"
#include "map_checker.h"

#include <base/system.h>

// The genuine standard map files are not available to this project, so their
// CRCs and sizes are zero (unknown): the names stay reserved in the table and a
// row is enforced as soon as an operator or test fills in real values.
static const CMapChecker::CStandardMapRow s_aStandardMaps[] = {
	{"ctf1", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"ctf2", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"ctf3", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"ctf4", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"ctf5", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"ctf6", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"ctf7", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"dm1", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"dm2", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"dm6", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"dm7", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"dm8", {0, 0, 0, 0}, {0, 0, 0, 0}},
	{"dm9", {0, 0, 0, 0}, {0, 0, 0, 0}},
};

static uint32_t ReadBigEndian(const uint8_t *pBytes)
{
	return ((uint32_t)pBytes[0] << 24) | ((uint32_t)pBytes[1] << 16) | ((uint32_t)pBytes[2] << 8) | (uint32_t)pBytes[3];
}

CMapChecker::CMapChecker()
{
	SetStandardMaps(s_aStandardMaps, (int)(sizeof(s_aStandardMaps) / sizeof(s_aStandardMaps[0])));
}

void CMapChecker::SetStandardMaps(const CStandardMapRow *pRows, int NumRows)
{
	sys_assert(NumRows >= 0 && NumRows <= MAX_STANDARD_MAPS, "too many standard maps");
	m_NumMaps = 0;
	for(int i = 0; i < NumRows && i < MAX_STANDARD_MAPS; i++)
	{
		string_copy(m_aMaps[i].m_aName, pRows[i].m_aName, sizeof(m_aMaps[i].m_aName));
		m_aMaps[i].m_Crc = ReadBigEndian(pRows[i].m_aCrc);
		m_aMaps[i].m_Size = ReadBigEndian(pRows[i].m_aSize);
		m_NumMaps++;
	}
}

bool CMapChecker::Check(const char *pPath, FCrcAndSize pfnCrcAndSize, void *pUser) const
{
	// the stem: the file name part up to the last '.'
	const char *pStart = pPath;
	for(const char *p = pPath; *p; p++)
		if(*p == '/' || *p == '\\')
			pStart = p + 1;
	const char *pDot = nullptr;
	for(const char *p = pPath; *p; p++)
		if(*p == '.')
			pDot = p;
	if(!pDot || pDot <= pStart || pDot - pStart >= MAX_MAP_NAME)
		return true;

	char aStem[MAX_MAP_NAME];
	string_copy(aStem, pStart, (int)(pDot - pStart) + 1);

	bool NameFound = false;
	bool Read = false;
	uint32_t Crc = 0, Size = 0;
	for(int i = 0; i < m_NumMaps; i++)
	{
		if(string_compare(m_aMaps[i].m_aName, aStem) != 0 || !m_aMaps[i].Known())
			continue;
		if(!NameFound)
		{
			NameFound = true;
			Read = pfnCrcAndSize(pUser, pPath, &Crc, &Size);
			if(!Read)
				return true;
		}
		if(m_aMaps[i].m_Crc == Crc && m_aMaps[i].m_Size == Size)
			return true;
	}
	return !NameFound;
}

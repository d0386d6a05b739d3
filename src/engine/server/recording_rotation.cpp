// Lists a directory once per Init and passes each name that fits the series to Add, which keeps a
// sorted array of at most m_MaxEntries stamps and deletes the file that falls out. Files are
// remembered only by packed stamp; RemoveSeriesFile rebuilds the name from it, which works because
// packing and unpacking share the separator positions. Files created after Init go unnoticed until
// it runs again.
#define QV_ASSERT_FILE "src/engine/server/recording_rotation"
#include "recording_rotation.h"

#include <ctime>

#include <base/system.h>
#include <engine/storage.h>

// Where the date stamp has its separators; every other position is a digit.
static char StampSeparator(int Index)
{
	switch(Index)
	{
	case 4:
	case 7:
	case 13:
	case 16:
		return '-';
	case 10:
		return '_';
	default:
		return 0;
	}
}

CRecordingRotation::CRecordingRotation()
{
	m_NumEntries = 0;
	m_MaxEntries = 1;
	m_aPrefix[0] = 0;
	m_PrefixLength = 0;
	m_aExtension[0] = 0;
	m_ExtensionLength = 0;
	m_aDirectory[0] = 0;
	m_pStorage = nullptr;
}

void CRecordingRotation::FormatDateStamp(char *pBuffer, int BufferSize, int64_t UnixTime)
{
	const time_t Time = (time_t)UnixTime;
	struct tm Tm;
	if(!gmtime_r(&Time, &Tm))
	{
		// A time that gmtime_r cannot convert still gets a well-formed stamp, which ParseDateStamp
		// accepts and which sorts as the oldest.
		string_copy(pBuffer, "0000-00-00_00-00-00", BufferSize);
		return;
	}
	string_format(pBuffer, BufferSize, "%04d-%02d-%02d_%02d-%02d-%02d", Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec);
}

bool CRecordingRotation::ParseDateStamp(const char *pStamp, uint64_t *pTimeStamp)
{
	uint64_t TimeStamp = 0;
	for(int i = 0; i < DATE_STAMP_LENGTH; i++)
	{
		const char c = pStamp[i];
		if(const char Separator = StampSeparator(i))
		{
			if(c != Separator)
				return false;
			continue;
		}
		if(c < '0' || c > '9')
			return false;
		// The 14 digits fill 56 of the 64 bits; a stamp starting "2024-05" packs to hex digits
		// 202405 at the top. Ranges are not checked, so month 99 passes.
		TimeStamp = (TimeStamp << 4) | (uint64_t)(c - '0');
	}
	*pTimeStamp = TimeStamp;
	return true;
}

void CRecordingRotation::DateStampFromTimeStamp(uint64_t TimeStamp, char *pBuffer, int BufferSize)
{
	char aStamp[DATE_STAMP_SIZE];
	// Counts down from 13, so the first digit is read from bits 52 to 55 and the last from bits 0
	// to 3.
	int Digit = DATE_DIGITS - 1;
	for(int i = 0; i < DATE_STAMP_LENGTH; i++)
	{
		if(const char Separator = StampSeparator(i))
			aStamp[i] = Separator;
		else
			aStamp[i] = (char)('0' + ((TimeStamp >> (4 * Digit--)) & 0xf));
	}
	aStamp[DATE_STAMP_LENGTH] = 0;
	string_copy(pBuffer, aStamp, BufferSize);
}

bool CRecordingRotation::IsSeriesFile(const char *pName, uint64_t *pTimeStamp) const
{
	const int Length = string_length(pName);
	// The exact length comes first because the offsets below rely on it: "autorecord" and ".demo"
	// need 10 + 1 + 19 + 5 = 35 characters.
	if(Length != m_PrefixLength + 1 + DATE_STAMP_LENGTH + m_ExtensionLength)
		return false;
	if(string_compare_n(pName, m_aPrefix, m_PrefixLength) != 0)
		return false;
	if(string_compare(pName + Length - m_ExtensionLength, m_aExtension) != 0)
		return false;
	if(pName[m_PrefixLength] != '_')
		return false;
	return ParseDateStamp(pName + m_PrefixLength + 1, pTimeStamp);
}

void CRecordingRotation::RemoveSeriesFile(uint64_t TimeStamp)
{
	char aStamp[DATE_STAMP_SIZE];
	DateStampFromTimeStamp(TimeStamp, aStamp, sizeof(aStamp));
	// The four sizes each count a terminator; one is needed and the two separators take two more,
	// so the path fits.
	char aPath[DIRECTORY_SIZE + PREFIX_SIZE + DATE_STAMP_SIZE + EXTENSION_SIZE];
	string_format(aPath, sizeof(aPath), "%s/%s_%s%s", m_aDirectory, m_aPrefix, aStamp, m_aExtension);
	m_pStorage->RemoveFile(aPath, IStorage::TYPE_SAVE);
}

void CRecordingRotation::Add(uint64_t TimeStamp)
{
	if(m_NumEntries == m_MaxEntries)
	{
		// the oldest of the kept ones and the new one: one of them goes
		if(TimeStamp < m_aTimeStamps[0])
		{
			RemoveSeriesFile(TimeStamp);
			return;
		}
		RemoveSeriesFile(m_aTimeStamps[0]);
		mem_move(&m_aTimeStamps[0], &m_aTimeStamps[1], sizeof(m_aTimeStamps[0]) * (m_NumEntries - 1));
		m_NumEntries--;
	}

	// equal stamps go behind the existing ones
	int Pos = m_NumEntries;
	while(Pos > 0 && m_aTimeStamps[Pos - 1] > TimeStamp)
		Pos--;
	// There is a free slot here, as a full array has just lost its oldest entry. Adding 20 to 10,
	// 30 gives Pos 1 and moves 30 up.
	mem_move(&m_aTimeStamps[Pos + 1], &m_aTimeStamps[Pos], sizeof(m_aTimeStamps[0]) * (m_NumEntries - Pos));
	m_aTimeStamps[Pos] = TimeStamp;
	m_NumEntries++;
}

int CRecordingRotation::ListCallback(const char *pName, int IsDir, int Type, void *pUser)
{
	(void)Type;
	CRecordingRotation *pThis = (CRecordingRotation *)pUser;
	uint64_t TimeStamp;
	if(!IsDir && pThis->IsSeriesFile(pName, &TimeStamp))
		pThis->Add(TimeStamp);
	return 0;
}

void CRecordingRotation::Init(IStorage *pStorage, const char *pDirectory, const char *pPrefix, const char *pExtension, int MaxEntries)
{
	m_NumEntries = 0;
	// The lower bound of 1 matters to Add, which reads and drops entry 0 once the array is full.
	m_MaxEntries = MaxEntries < 1 ? 1 : MaxEntries > MAX_ENTRIES ? MAX_ENTRIES : MaxEntries;
	string_copy(m_aPrefix, pPrefix, sizeof(m_aPrefix));
	m_PrefixLength = string_length(m_aPrefix);
	string_copy(m_aExtension, pExtension, sizeof(m_aExtension));
	m_ExtensionLength = string_length(m_aExtension);
	string_copy(m_aDirectory, pDirectory, sizeof(m_aDirectory));
	m_pStorage = pStorage;

	// Must come last: the callback matches names and deletes files using the fields set above.
	m_pStorage->ListDirectory(IStorage::TYPE_SAVE, m_aDirectory, ListCallback, this);
}

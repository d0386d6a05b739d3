// Keeps only the newest files of a series in a directory of the save
// location and deletes the older ones.
//
// A series file is named prefix "_" date-stamp extension, the date stamp
// being "YYYY-MM-DD_HH-MM-SS" (every digit position a decimal digit). Its
// time stamp packs the 14 digits in reading order into 4-bit groups, the
// first digit in the most significant group, so that comparing time stamps
// compares dates.
#ifndef ENGINE_SERVER_RECORDING_ROTATION_H
#define ENGINE_SERVER_RECORDING_ROTATION_H

#include <cstdint>

class IStorage;

class CRecordingRotation
{
public:
	enum
	{
		MAX_ENTRIES = 1000, // more kept files than anyone wants on a server
		PREFIX_SIZE = 128,
		EXTENSION_SIZE = 32, // with its dot
		DIRECTORY_SIZE = 512,
		DATE_STAMP_LENGTH = 19, // "YYYY-MM-DD_HH-MM-SS"
		DATE_STAMP_SIZE = DATE_STAMP_LENGTH + 1,
		DATE_DIGITS = 14,
	};

	CRecordingRotation();

	// Scans the directory and deletes every series file but the newest
	// MaxEntries (clamped to 1..MAX_ENTRIES), whatever the listing order.
	void Init(IStorage *pStorage, const char *pDirectory, const char *pPrefix, const char *pExtension, int MaxEntries);

	// The date stamp of a Unix time, in UTC so that the stamps of a series
	// never step back (local time does, once a year).
	static void FormatDateStamp(char *pBuffer, int BufferSize, int64_t UnixTime);
	// False unless the first DATE_STAMP_LENGTH characters are a date stamp.
	static bool ParseDateStamp(const char *pStamp, uint64_t *pTimeStamp);
	static void DateStampFromTimeStamp(uint64_t TimeStamp, char *pBuffer, int BufferSize);

	int NumEntries() const { return m_NumEntries; }
	int MaxEntries() const { return m_MaxEntries; }
	uint64_t Entry(int Index) const { return m_aTimeStamps[Index]; }

private:
	static int ListCallback(const char *pName, int IsDir, int Type, void *pUser);
	bool IsSeriesFile(const char *pName, uint64_t *pTimeStamp) const;
	void Add(uint64_t TimeStamp);
	void RemoveSeriesFile(uint64_t TimeStamp);

	uint64_t m_aTimeStamps[MAX_ENTRIES]; // oldest first
	int m_NumEntries;
	int m_MaxEntries;
	char m_aPrefix[PREFIX_SIZE];
	int m_PrefixLength;
	char m_aExtension[EXTENSION_SIZE];
	int m_ExtensionLength;
	char m_aDirectory[DIRECTORY_SIZE]; // relative to the save location
	IStorage *m_pStorage;
};

#endif

/*
 * Writes pending account saves to a file and reads them back. Each save is packed into one block
 * of fixed size, so the file needs no lengths or separators and a whole file ends exactly between
 * two blocks. The new file replaces the old one only after everything was written and flushed.
 */
#include "account_spool.h"

#include <base/system.h>

namespace {
constexpr char SPOOL_MAGIC[8] = {'Q', 'V', 'S', 'P', 'O', 'O', 'L', '1'};
// 33 + 160 + 1 = 194 bytes, so a spool of two saves has 8 + 2 * 194 = 396 bytes.
constexpr int SPOOL_ENTRY_SIZE = (int)ACCOUNT_NAME_SIZE + (int)CAccount::FILE_SIZE + 1;
} // namespace

bool WriteAccountSpool(const char *pPath, const std::vector<CAccountRequest> &vSaves)
{
	if(vSaves.empty())
	{
		file_remove(pPath);
		return true;
	}
	char aTemp[512];
	string_format(aTemp, sizeof(aTemp), "%s.tmp", pPath);
	IOHANDLE File = file_open(aTemp, IOFLAG_WRITE);
	if(!File)
		return false;
	bool Ok = file_write(File, SPOOL_MAGIC, sizeof(SPOOL_MAGIC)) == sizeof(SPOOL_MAGIC);
	for(const CAccountRequest &Save : vSaves)
	{
		unsigned char aEntry[SPOOL_ENTRY_SIZE];
		// A short name does not fill its field; zeroing first keeps leftover stack bytes out of
		// the file.
		mem_zero(aEntry, sizeof(aEntry));
		string_copy((char *)aEntry, Save.m_aName, ACCOUNT_NAME_SIZE);
		mem_copy(aEntry + ACCOUNT_NAME_SIZE, Save.m_aRecord, CAccount::FILE_SIZE);
		aEntry[SPOOL_ENTRY_SIZE - 1] = Save.m_Release ? 1 : 0;
		Ok = Ok && file_write(File, aEntry, sizeof(aEntry)) == sizeof(aEntry);
	}
	if(file_flush(File) != 0)
		Ok = false;
	file_close(File);
	if(Ok)
		Ok = file_rename(aTemp, pPath) == 0;
	if(!Ok)
		file_remove(aTemp);
	return Ok;
}

bool ReadAccountSpool(const char *pPath, std::vector<CAccountRequest> *pvSaves)
{
	IOHANDLE File = file_open(pPath, IOFLAG_READ);
	if(!File)
		return true;
	char aMagic[sizeof(SPOOL_MAGIC)];
	bool Ok = file_read(File, aMagic, sizeof(aMagic)) == sizeof(aMagic) && mem_compare(aMagic, SPOOL_MAGIC, sizeof(aMagic)) == 0;
	while(Ok)
	{
		unsigned char aEntry[SPOOL_ENTRY_SIZE];
		const unsigned Got = file_read(File, aEntry, sizeof(aEntry));
		// Nothing read means the file ended after a whole record; 1 to 193 bytes mean a cut one.
		if(Got == 0)
			break;
		if(Got != sizeof(aEntry))
		{
			Ok = false;
			break;
		}
		// The client id stays -1 and the ticket 0, so the reply to a replayed save finds nobody
		// waiting.
		CAccountRequest Save;
		Save.m_Op = EAccountOp::SAVE;
		string_copy(Save.m_aName, (const char *)aEntry, ACCOUNT_NAME_SIZE);
		mem_copy(Save.m_aRecord, aEntry + ACCOUNT_NAME_SIZE, CAccount::FILE_SIZE);
		Save.m_Release = aEntry[SPOOL_ENTRY_SIZE - 1] != 0;
		if(Save.m_aName[0])
			pvSaves->push_back(Save);
	}
	file_close(File);
	return Ok;
}

#include "account_files.h"

#include "account.h"

#include <base/system.h>

CAccountFiles::CAccountFiles(const char *pDir, const char *pPrefix)
{
	string_copy(m_aDir, pDir, sizeof(m_aDir));
	string_copy(m_aPrefix, pPrefix, sizeof(m_aPrefix));
}

void CAccountFiles::UseDirectory(const char *pDir, const char *pPrefix)
{
	string_copy(m_aPrefix, pPrefix, sizeof(m_aPrefix));
	string_copy(m_aDir, pDir[0] ? pDir : ".", sizeof(m_aDir));
	if(dir_exists(m_aDir))
		return;
	if(dir_create(m_aDir) != 0 || !dir_exists(m_aDir))
	{
		log_msg("acc", "failed to create account directory \"%s\", falling back to \"./\"", pDir);
		string_copy(m_aDir, ".", sizeof(m_aDir));
	}
}

bool CAccountFiles::PathOf(const char *pName, char *pPath, int Size) const
{
	if(!pName[0] || !m_aDir[0])
		return false;
	// The name becomes part of a path: a separator in it could reach outside
	// the account directory, whatever the allowed characters say.
	for(const char *p = pName; *p; p++)
		if(*p == '/' || *p == '\\')
			return false;
	string_format(pPath, Size, "%s/%s_%s.acc", m_aDir, m_aPrefix, pName);
	// A cut path would name another account's file.
	return string_length(pPath) == string_length(m_aDir) + string_length(m_aPrefix) + string_length(pName) + 6;
}

bool CAccountFiles::Load(CAccount *pAccount) const
{
	char aPath[MAX_PATH_LENGTH + 1];
	if(!PathOf(pAccount->Name(), aPath, sizeof(aPath)))
		return false;
	IOHANDLE File = file_open(aPath, IOFLAG_READ);
	if(!File)
		return false;
	bool Ok = false;
	unsigned char aHead[CAccount::HEAD_SIZE];
	if(file_read(File, aHead, sizeof(aHead)) == sizeof(aHead))
	{
		pAccount->DecodeHead(aHead);
		unsigned char aTail[CAccount::TAIL_SIZE];
		if(file_read(File, aTail, sizeof(aTail)) == sizeof(aTail))
		{
			pAccount->DecodeTail(aTail);
			Ok = true;
		}
	}
	file_close(File);
	return Ok;
}

bool CAccountFiles::Save(const CAccount &Account) const
{
	char aPath[MAX_PATH_LENGTH + 1];
	if(!PathOf(Account.Name(), aPath, sizeof(aPath)))
		return false;
	// The temporary name does not start with the prefix, so the ranking scan
	// never takes it for an account.
	char aTempPath[MAX_PATH_LENGTH + 16];
	string_format(aTempPath, sizeof(aTempPath), "%s/.%s_%s.tmp", m_aDir, m_aPrefix, Account.Name());
	IOHANDLE File = file_open(aTempPath, IOFLAG_WRITE);
	if(!File)
		return false;
	bool Ok = false;
	unsigned char aHead[CAccount::HEAD_SIZE];
	Account.EncodeHead(aHead);
	if(file_write(File, aHead, sizeof(aHead)) == sizeof(aHead))
	{
		unsigned char aTail[CAccount::TAIL_SIZE];
		Account.EncodeTail(aTail);
		Ok = file_write(File, aTail, sizeof(aTail)) == sizeof(aTail);
	}
	// A write that only fails when the buffer reaches the disk is a failed save too.
	if(file_flush(File) != 0)
		Ok = false;
	file_close(File);
	if(Ok)
		Ok = file_rename(aTempPath, aPath) == 0;
	if(!Ok)
		file_remove(aTempPath);
	return Ok;
}

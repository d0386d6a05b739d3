// Account files are read back from disk, where anything may have happened to
// them: loading must keep every text terminated, and what loaded must save
// and load again unchanged. The file goes through the real Load and Save.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <base/system.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>

#include "fuzz_check.h"
#include "fuzz_scratch.h"

static std::string s_Path;
static CAccountFiles s_Files;

static bool Setup()
{
	const std::string Dir = FuzzScratchDir("qv_account_fuzz_");
	if(Dir.empty())
		return false;
	s_Files = CAccountFiles(Dir.c_str(), "fuzz");
	s_Path = Dir + "/fuzz_pob.acc";
	return true;
}

static void WriteFile(const uint8_t *pData, size_t Size)
{
	FILE *pFile = fopen(s_Path.c_str(), "wb");
	FUZZ_CHECK(pFile != nullptr);
	if(Size)
		FUZZ_CHECK(fwrite(pData, 1, Size, pFile) == Size);
	fclose(pFile);
}

static void CheckTerminated(const CAccount &Account)
{
	FUZZ_CHECK(memchr(Account.m_aFirstFailAddr, 0, CAccount::ADDR_SIZE));
	FUZZ_CHECK(memchr(Account.m_aLastFailAddr, 0, CAccount::ADDR_SIZE));
	FUZZ_CHECK(memchr(Account.m_aLastLoginAddr, 0, CAccount::ADDR_SIZE));
	FUZZ_CHECK(memchr(Account.m_aPasswordHash, 0, CAccount::HASH_SIZE));
}

static void Encode(const CAccount &Account, unsigned char *pOut)
{
	Account.EncodeHead(pOut);
	Account.EncodeTail(pOut + CAccount::HEAD_SIZE);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	static const bool s_Ready = Setup();
	if(!s_Ready || Size > 4 * CAccount::FILE_SIZE)
		return 0;
	WriteFile(pData, Size);

	CAccount Account("pob");
	const bool Loaded = s_Files.Load(&Account);
	FUZZ_CHECK(Loaded == (Size >= CAccount::FILE_SIZE));
	if(!Loaded)
		return 0;
	CheckTerminated(Account);
	// a wrong password never matches, whatever the stored hash holds
	FUZZ_CHECK(!Account.CheckPassword(""));

	// The record is the file, except that each text ends in a zero and the
	// last 8 bytes are written as zeros.
	unsigned char aFile[CAccount::FILE_SIZE];
	mem_copy(aFile, pData, sizeof(aFile));
	mem_zero(aFile + CAccount::FILE_SIZE - 8, 8);
	aFile[48 + CAccount::ADDR_SIZE - 1] = 0;
	aFile[64 + CAccount::ADDR_SIZE - 1] = 0;
	aFile[80 + CAccount::ADDR_SIZE - 1] = 0;
	aFile[96 + CAccount::HASH_SIZE - 1] = 0;
	unsigned char aEncoded[CAccount::FILE_SIZE];
	Encode(Account, aEncoded);
	FUZZ_CHECK(memcmp(aEncoded, aFile, sizeof(aFile)) == 0);

	FUZZ_CHECK(s_Files.Save(Account));
	CAccount Again("pob");
	FUZZ_CHECK(s_Files.Load(&Again));
	unsigned char aAgain[CAccount::FILE_SIZE];
	Encode(Again, aAgain);
	FUZZ_CHECK(memcmp(aAgain, aEncoded, sizeof(aAgain)) == 0);
	return 0;
}

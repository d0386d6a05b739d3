/*
 * Fills, checks and serialises the in-memory record of one account. Encode and Decode treat the
 * 160-byte image as a 128-byte head and a 32-byte tail, which can also be converted alone, so a
 * reader may take the two parts one after the other. Numbers are written lowest byte first
 * whatever the host does. The name is not part of the image: it comes from the constructor and has
 * to travel beside the record. A password is kept only as digest text, which SetPassword stores
 * and CheckPassword computes again to compare.
 */
#include "account.h"

#include <base/system.h>

#include <openssl/evp.h>

CAccount::CAccount(const char *pName)
{
	// A null name becomes an empty one, and a name of more than 32 characters is cut.
	string_copy(m_aName, pName ? pName : "", sizeof(m_aName));
	m_Created = (int)time_unix();
	m_FailedLogins = 0;
	m_FirstFailTime = 0;
	m_LastFailTime = 0;
	m_LastLoginTime = m_Created;
	mem_zero(m_aReserved1, sizeof(m_aReserved1));
	mem_zero(m_aFirstFailAddr, sizeof(m_aFirstFailAddr));
	mem_zero(m_aLastFailAddr, sizeof(m_aLastFailAddr));
	mem_zero(m_aLastLoginAddr, sizeof(m_aLastLoginAddr));
	mem_zero(m_aPasswordHash, sizeof(m_aPasswordHash));
	mem_zero(m_aReserved2, sizeof(m_aReserved2));
	m_Score = 0.0;
	m_BlockCount = 0;
	m_ChatBlockCount = 0;
}

// ---- file layout (little-endian) --------------------------------------------
//  0 created | 4 failed logins | 8 first failure time | 12 last failure time
// 16 last login time | 20 reserved[28] | 48 first failure address[16]
// 64 last failure address[16] | 80 last login address[16] | 96 hash[32]
// 128 reserved[8] | 136 score (double) | 144 blocks | 148 chat blocks | 152 zero[8]

static void PutInt(unsigned char *p, int Value)
{
	// Going through an unsigned value gives negative numbers a fixed form: -2 becomes 0xfffffffe
	// and is stored as fe ff ff ff.
	const uint32_t v = (uint32_t)Value;
	p[0] = v & 0xff;
	p[1] = (v >> 8) & 0xff;
	p[2] = (v >> 16) & 0xff;
	p[3] = (v >> 24) & 0xff;
}

static int GetInt(const unsigned char *p)
{
	return (int)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

void CAccount::EncodeHead(unsigned char *pOut) const
{
	PutInt(pOut + 0, m_Created);
	PutInt(pOut + 4, m_FailedLogins);
	PutInt(pOut + 8, m_FirstFailTime);
	PutInt(pOut + 12, m_LastFailTime);
	PutInt(pOut + 16, m_LastLoginTime);
	mem_copy(pOut + 20, m_aReserved1, 28);
	mem_copy(pOut + 48, m_aFirstFailAddr, ADDR_SIZE);
	mem_copy(pOut + 64, m_aLastFailAddr, ADDR_SIZE);
	mem_copy(pOut + 80, m_aLastLoginAddr, ADDR_SIZE);
	mem_copy(pOut + 96, m_aPasswordHash, HASH_SIZE);
}

void CAccount::DecodeHead(const unsigned char *pIn)
{
	m_Created = GetInt(pIn + 0);
	m_FailedLogins = GetInt(pIn + 4);
	m_FirstFailTime = GetInt(pIn + 8);
	m_LastFailTime = GetInt(pIn + 12);
	m_LastLoginTime = GetInt(pIn + 16);
	mem_copy(m_aReserved1, pIn + 20, 28);
	mem_copy(m_aFirstFailAddr, pIn + 48, ADDR_SIZE);
	mem_copy(m_aLastFailAddr, pIn + 64, ADDR_SIZE);
	mem_copy(m_aLastLoginAddr, pIn + 80, ADDR_SIZE);
	mem_copy(m_aPasswordHash, pIn + 96, HASH_SIZE);
	// Texts from a file are terminated here, whatever the file holds.
	m_aFirstFailAddr[ADDR_SIZE - 1] = 0;
	m_aLastFailAddr[ADDR_SIZE - 1] = 0;
	m_aLastLoginAddr[ADDR_SIZE - 1] = 0;
	m_aPasswordHash[HASH_SIZE - 1] = 0;
}

void CAccount::EncodeTail(unsigned char *pOut) const
{
	mem_copy(pOut + 0, m_aReserved2, 8);
	// The bits of the double pass through an integer so that they can be written lowest byte
	// first: 10.0 is 0x4024000000000000 and is stored as six zero bytes, then 24 and 40.
	uint64_t Bits;
	mem_copy(&Bits, &m_Score, sizeof(Bits));
	for(int i = 0; i < 8; i++)
		pOut[8 + i] = (Bits >> (8 * i)) & 0xff;
	PutInt(pOut + 16, m_BlockCount);
	PutInt(pOut + 20, m_ChatBlockCount);
	mem_zero(pOut + 24, 8);
}

// The last 8 bytes of the tail are not looked at; the next EncodeTail writes them as zeros.
void CAccount::DecodeTail(const unsigned char *pIn)
{
	mem_copy(m_aReserved2, pIn + 0, 8);
	uint64_t Bits = 0;
	for(int i = 0; i < 8; i++)
		Bits |= (uint64_t)pIn[8 + i] << (8 * i);
	mem_copy(&m_Score, &Bits, sizeof(Bits));
	m_BlockCount = GetInt(pIn + 16);
	m_ChatBlockCount = GetInt(pIn + 20);
}

void CAccount::Encode(unsigned char *pOut) const
{
	EncodeHead(pOut);
	EncodeTail(pOut + HEAD_SIZE);
}

void CAccount::Decode(const unsigned char *pIn)
{
	DecodeHead(pIn);
	DecodeTail(pIn + HEAD_SIZE);
}

void AccountPasswordHash(const char *pPassword, char (&aOut)[CAccount::HASH_SIZE])
{
	unsigned char aDigest[EVP_MAX_MD_SIZE];
	unsigned DigestLen = 0;
	EVP_Digest(pPassword, (size_t)string_length(pPassword), aDigest, &DigestLen, EVP_md5(), nullptr);
	static const char s_aHex[] = "0123456789abcdef";
	// The 16 digest bytes give 32 digits, but only 31 fit before the zero: for i = 15 the first
	// digit goes to index 30 and the second, due at 31, is left out. Stored hashes have this form,
	// so it must not change.
	for(int i = 0; i < 16; i++)
	{
		char aPair[2] = {s_aHex[aDigest[i] >> 4], s_aHex[aDigest[i] & 0xf]};
		if(2 * i < CAccount::HASH_SIZE - 1)
			aOut[2 * i] = aPair[0];
		if(2 * i + 1 < CAccount::HASH_SIZE - 1)
			aOut[2 * i + 1] = aPair[1];
	}
	aOut[CAccount::HASH_SIZE - 1] = 0;
}

// An empty password is refused and leaves the stored hash as it was.
bool CAccount::SetPassword(const char *pPassword)
{
	if(!pPassword[0])
		return false;
	AccountPasswordHash(pPassword, m_aPasswordHash);
	return true;
}

bool CAccount::CheckPassword(const char *pPassword) const
{
	if(!pPassword[0])
		return false;
	char aHash[HASH_SIZE];
	AccountPasswordHash(pPassword, aHash);
	return mem_compare(aHash, m_aPasswordHash, HASH_SIZE - 1) == 0;
}

// An empty list of allowed characters refuses every name. Separators are refused even when the
// list contains them, because the name becomes part of a file path.
bool IsValidAccountName(const char *pName, const char *pAllowedChars)
{
	if(!pName[0])
		return false;
	for(const char *p = pName; *p; p++)
	{
		if(*p == '/' || *p == '\\')
			return false;
		bool Found = false;
		for(const char *q = pAllowedChars; *q && !Found; q++)
			Found = *q == *p;
		if(!Found)
			return false;
	}
	return true;
}

// The persistent record of a logged-in player and its 160-byte little-endian
// image (the account file's content, and a record in every store).
#ifndef GAME_SERVER_BLOCKMODE_ACCOUNT_H
#define GAME_SERVER_BLOCKMODE_ACCOUNT_H

#include <cstdint>

class CAccount
{
public:
	enum
	{
		MAX_NAME_LENGTH = 32,
		MAX_PASSWORD_LENGTH = 32, // longer passwords are cut by the chat commands
		ADDR_SIZE = 16,
		HASH_SIZE = 32, // 31 hex digits of the MD5 digest and a zero
		FILE_SIZE = 160,
		HEAD_SIZE = 128, // created .. password hash
		TAIL_SIZE = 32, // reserved .. chat-block counter, 8 zero bytes
	};

	explicit CAccount(const char *pName);
	virtual ~CAccount() = default;

	bool SetPassword(const char *pPassword);
	bool CheckPassword(const char *pPassword) const;

	const char *Name() const { return m_aName; }
	double Score() const { return m_Score; }
	void SetScore(double Score) { m_Score = Score; }

	int m_Created;
	int m_FailedLogins;
	int m_FirstFailTime;
	int m_LastFailTime;
	int m_LastLoginTime;
	unsigned char m_aReserved1[28];
	char m_aFirstFailAddr[ADDR_SIZE];
	char m_aLastFailAddr[ADDR_SIZE];
	char m_aLastLoginAddr[ADDR_SIZE];
	char m_aPasswordHash[HASH_SIZE];
	unsigned char m_aReserved2[8];
	double m_Score;
	int m_BlockCount;
	int m_ChatBlockCount;

	// Serialised forms of the two parts of the file.
	void EncodeHead(unsigned char *pOut) const;
	void DecodeHead(const unsigned char *pIn);
	void EncodeTail(unsigned char *pOut) const;
	void DecodeTail(const unsigned char *pIn);
	// The whole 160-byte image.
	void Encode(unsigned char *pOut) const;
	void Decode(const unsigned char *pIn);

private:
	char m_aName[MAX_NAME_LENGTH + 1];
};

// Not empty, and every character one of pAllowedChars (sv_acc_allowed_name_chars);
// never a path separator.
bool IsValidAccountName(const char *pName, const char *pAllowedChars);
// 31 lowercase hex digits of the MD5 digest of the password, zero-terminated.
void AccountPasswordHash(const char *pPassword, char (&aOut)[CAccount::HASH_SIZE]);

#endif

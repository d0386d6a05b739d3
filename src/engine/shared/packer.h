// Bounded writer and reader of messages: variable-length integers
// (compression.h), zero-terminated strings and raw bytes.
//
// Both sides keep a sticky error flag: an overflow or underrun sets it, every
// later call is ignored (writer) or returns a neutral value (reader: 0, "",
// null), and the caller tests the flag once at the end of the message.
#ifndef ENGINE_SHARED_PACKER_H
#define ENGINE_SHARED_PACKER_H

enum
{
	PACKER_BUFFER_SIZE = 1024 * 2, // one message; a chunk carries at most 1400 bytes anyway
};

// Sanitising flags of CUnpacker::GetString.
enum
{
	UNPACK_SANITIZE = 1, // control characters but tab, line feed and carriage return become spaces
	UNPACK_SANITIZE_CC = 2, // every control character becomes a space
	UNPACK_SKIP_START_WHITESPACES = 4, // the returned text starts behind its leading whitespace
};

class CPacker
{
public:
	enum
	{
		INT_RESERVE = 6, // AddInt needs this many free bytes, one more than the longest integer
	};

	CPacker() { Reset(); }

	void Reset();
	void AddInt(int Value);
	// Copies at most Limit characters when Limit > 0, then a terminating zero.
	void AddString(const char *pStr, int Limit);
	void AddRaw(const void *pData, int Size);

	int Size() const { return m_Size; }
	const unsigned char *Data() const { return m_aBuffer; }
	// The sender rewrites the first byte at send time (message framing).
	unsigned char *Data() { return m_aBuffer; }
	bool Error() const { return m_Error; }

private:
	unsigned char m_aBuffer[PACKER_BUFFER_SIZE];
	int m_Size; // write position
	bool m_Error;
};

// Reads from a borrowed byte range. Strings are returned as pointers into
// that range and sanitised in place, so the range must be writable even
// though it is passed as const.
class CUnpacker
{
public:
	CUnpacker() { Reset(nullptr, 0); }

	void Reset(const void *pData, int Size);
	int GetInt();
	const char *GetString(int SanitizeType = UNPACK_SANITIZE);
	const unsigned char *GetRaw(int Size);
	bool Error() const { return m_Error; }

	// Bytes not read yet.
	int Remaining() const { return (int)(m_pEnd - m_pCurrent); }

private:
	const unsigned char *m_pStart;
	const unsigned char *m_pCurrent;
	const unsigned char *m_pEnd;
	bool m_Error;
};

#endif

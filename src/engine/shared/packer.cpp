/*
 * Writes a message into a fixed buffer and reads one back from a borrowed byte range, field by
 * field. Nothing in the bytes marks a field's type, so the reader must ask for fields in the order
 * they were added. Both sides advance one position per field and check the space left before they
 * touch it; the first failure sets the error flag, which only Reset clears.
 */
#include "packer.h"

#include "compression.h"

#include <base/system.h>

#include <cstring>

static_assert((int)CPacker::INT_RESERVE > (int)CVarInt::MAX_BYTES, "AddInt must always find room for the longest integer");

void CPacker::Reset()
{
	m_Size = 0;
	m_Error = false;
}

void CPacker::AddInt(int Value)
{
	if(m_Error)
		return;
	// The reserve counts whatever the value: with 2043 bytes written, 5 are left and even a
	// one-byte integer is refused.
	if(PACKER_BUFFER_SIZE - m_Size < INT_RESERVE)
	{
		m_Error = true;
		return;
	}
	unsigned char *pEnd = CVarInt::Pack(m_aBuffer + m_Size, Value);
	m_Size = (int)(pEnd - m_aBuffer);
}

void CPacker::AddString(const char *pStr, int Limit)
{
	if(m_Error)
		return;
	sys_assert(pStr != nullptr, "null string");
	// Remembered up front because Limit counts down: a limit that has reached 0 must end the copy,
	// not read as unlimited.
	const bool Limited = Limit > 0;
	for(; *pStr && (!Limited || Limit > 0); pStr++, Limit--)
	{
		if(m_Size >= PACKER_BUFFER_SIZE)
		{
			m_Error = true;
			return;
		}
		m_aBuffer[m_Size++] = (unsigned char)*pStr;
	}
	if(m_Size >= PACKER_BUFFER_SIZE)
	{
		m_Error = true;
		return;
	}
	m_aBuffer[m_Size++] = 0;
}

void CPacker::AddRaw(const void *pData, int Size)
{
	if(m_Error)
		return;
	sys_assert(Size >= 0, "negative size");
	// reaching the end exactly is refused as well
	if(Size >= PACKER_BUFFER_SIZE - m_Size)
	{
		m_Error = true;
		return;
	}
	mem_copy(m_aBuffer + m_Size, pData, Size);
	m_Size += Size;
}

void CUnpacker::Reset(const void *pData, int Size)
{
	m_Error = false;
	m_pStart = static_cast<const unsigned char *>(pData);
	m_pCurrent = m_pStart;
	// A negative size counts as empty, and a null start gives an empty range, so the first read
	// sets the error flag.
	m_pEnd = m_pStart ? m_pStart + (Size > 0 ? Size : 0) : m_pStart;
}

int CUnpacker::GetInt()
{
	if(m_Error)
		return 0;
	int Value;
	const unsigned char *pNext = CVarInt::UnpackBounded(m_pCurrent, m_pEnd, &Value);
	if(!pNext)
	{
		m_Error = true;
		return 0;
	}
	m_pCurrent = pNext;
	return Value;
}

const char *CUnpacker::GetString(int SanitizeType)
{
	if(m_Error)
		return "";
	// a missing string is a cut-off message, not an empty text
	if(m_pCurrent >= m_pEnd)
	{
		m_Error = true;
		return "";
	}
	// The search is bounded by the range, so the string functions below find a terminator inside
	// it.
	const unsigned char *pTerm = static_cast<const unsigned char *>(memchr(m_pCurrent, 0, m_pEnd - m_pCurrent));
	if(!pTerm)
	{
		m_Error = true;
		return "";
	}
	// the range is the caller's receive buffer, sanitised in place
	char *pStr = reinterpret_cast<char *>(const_cast<unsigned char *>(m_pCurrent));
	// Steps past the whole string first; skipping leading whitespace moves only the returned
	// pointer.
	m_pCurrent = pTerm + 1;
	if(SanitizeType & UNPACK_SANITIZE)
		string_sanitize(pStr);
	else if(SanitizeType & UNPACK_SANITIZE_CC)
		string_sanitize_cc(pStr);
	if(SanitizeType & UNPACK_SKIP_START_WHITESPACES)
		return string_skip_whitespace(pStr);
	return pStr;
}

const unsigned char *CUnpacker::GetRaw(int Size)
{
	if(m_Error)
		return nullptr;
	if(Size < 0 || Size > m_pEnd - m_pCurrent)
	{
		m_Error = true;
		return nullptr;
	}
	const unsigned char *pData = m_pCurrent;
	m_pCurrent += Size;
	return pData;
}

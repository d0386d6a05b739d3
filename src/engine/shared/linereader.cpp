/*
 * Hands out lines as pointers into one buffer, ending each in place with a zero byte. Get first
 * settles what is left of the previous line's end, then searches the unread bytes, and refills
 * only when they hold no line end.
 */
#include "linereader.h"

CTextLineReader::CTextLineReader()
{
	Init(nullptr);
}

void CTextLineReader::Init(IOHANDLE File)
{
	m_aBuffer[0] = 0;
	m_BufferSize = 0;
	m_BufferPos = 0;
	m_File = File;
	m_EndOfFile = File == nullptr;
	m_PendingEnd = PENDING_NONE;
	m_LineNumber = 0;
	m_AtLineStart = true;
}

char *CTextLineReader::Deliver(char *pText, bool EndsLine)
{
	// For a line of 5000 bytes the first piece (4096) raises the number and the second (904) keeps
	// it.
	if(m_AtLineStart)
		m_LineNumber++;
	m_AtLineStart = EndsLine;
	return pText;
}

char *CTextLineReader::Get()
{
	for(;;)
	{
		if(m_PendingEnd != PENDING_NONE && m_BufferPos < m_BufferSize)
		{
			const char c = m_aBuffer[m_BufferPos];
			const int Pending = m_PendingEnd;
			m_PendingEnd = PENDING_NONE;
			if(Pending == PENDING_LINE_END && (c == '\n' || c == '\r'))
				m_AtLineStart = true; // the long line ends here
			if(c == '\n')
				m_BufferPos++;
			else if(c == '\r' && Pending == PENDING_LINE_END)
			{
				// The '\n' of this pair may not be loaded yet, so it is left pending for the next
				// round.
				m_BufferPos++;
				m_PendingEnd = PENDING_LINE_FEED;
				continue;
			}
		}

		for(unsigned i = m_BufferPos; i < m_BufferSize; i++)
		{
			const char c = m_aBuffer[i];
			if(c != '\n' && c != '\r')
				continue;
			char *pLine = &m_aBuffer[m_BufferPos];
			m_aBuffer[i] = 0;
			m_BufferPos = i + 1;
			if(c == '\r')
			{
				if(m_BufferPos < m_BufferSize)
				{
					if(m_aBuffer[m_BufferPos] == '\n')
						m_BufferPos++;
				}
				else
					m_PendingEnd = PENDING_LINE_FEED;
			}
			return Deliver(pLine, true);
		}

		const unsigned Unread = m_BufferSize - m_BufferPos;
		if(Unread == BUFFER_SIZE || (m_EndOfFile && Unread > 0))
		{
			// A full buffer without a line end, or the last line without one.
			char *pLine = &m_aBuffer[m_BufferPos];
			// The buffer has one byte more than BUFFER_SIZE for this zero.
			m_aBuffer[m_BufferSize] = 0;
			m_BufferPos = m_BufferSize;
			if(Unread == BUFFER_SIZE)
				m_PendingEnd = PENDING_LINE_END;
			return Deliver(pLine, Unread != BUFFER_SIZE);
		}
		if(m_EndOfFile)
			return nullptr;

		mem_move(m_aBuffer, &m_aBuffer[m_BufferPos], Unread);
		m_BufferSize = Unread;
		m_BufferPos = 0;
		// Unread is below BUFFER_SIZE here, so at least one byte is requested and a read of 0
		// means the end.
		const unsigned Read = file_read(m_File, &m_aBuffer[m_BufferSize], BUFFER_SIZE - m_BufferSize);
		if(Read == 0)
			m_EndOfFile = true;
		m_BufferSize += Read;
	}
}

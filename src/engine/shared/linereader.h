// Reads a file line by line through a fixed buffer.
#ifndef ENGINE_SHARED_LINEREADER_H
#define ENGINE_SHARED_LINEREADER_H

#include <base/system.h>

class CTextLineReader
{
public:
	enum
	{
		BUFFER_SIZE = 4096, // longer lines come back in pieces of this size
	};

	CTextLineReader();
	// The reader does not own the file; a null file reads as empty.
	void Init(IOHANDLE File);
	// The next line without its line end ("\n", "\r" or "\r\n"), or null at the
	// end of the file. The text stays valid until the next call.
	char *Get();
	// The number of the line (from 1) the text Get returned last belongs to;
	// the pieces of a long line share its number.
	int LineNumber() const { return m_LineNumber; }

private:
	char m_aBuffer[BUFFER_SIZE + 1];
	unsigned m_BufferSize;
	unsigned m_BufferPos;
	IOHANDLE m_File;
	bool m_EndOfFile;
	// What the next bytes may hold of the previous line's end: after a '\r'
	// at the end of the buffer a '\n', after a full-buffer piece the line end
	// of that long line.
	enum
	{
		PENDING_NONE,
		PENDING_LINE_FEED,
		PENDING_LINE_END,
	};
	int m_PendingEnd;
	int m_LineNumber;
	bool m_AtLineStart; // the next text returned begins a line
	char *Deliver(char *pText, bool EndsLine);
};

#endif

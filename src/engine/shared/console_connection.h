// One TCP connection of the external console: a line-based stream in both
// directions.
//
// Received bytes collect in a fixed buffer; a line ends at a carriage return
// or a line feed, and runs of line-end characters between lines are skipped,
// so empty lines never reach the caller. The first line-end character the
// client sends decides how our replies end: the client's one or two line-end
// characters followed by a zero byte (carriage return, line feed, zero until
// the client has sent one).
#ifndef ENGINE_SHARED_CONSOLE_CONNECTION_H
#define ENGINE_SHARED_CONSOLE_CONNECTION_H

#include <base/net.h>

class CConsoleConnection
{
public:
	enum
	{
		STATE_OFFLINE = 0,
		STATE_ONLINE = 3,
		STATE_ERROR = 4,
	};

	enum
	{
		BUFFER_SIZE = 1400, // pending input; a line that cannot end inside it drops the connection
		ERROR_SIZE = 256,
		MAX_SEND_LINE = 1021, // the line part of a reply; with its three ending bytes 1024
		LINE_ENDING_SIZE = 3, // two line-end characters and the zero byte
	};

	CConsoleConnection() { Reset(); }

	// Offline, no socket, empty buffer, replies ending in CR LF again.
	void Reset();
	// Takes the accepted socket (made non-blocking) and the peer's address.
	void Init(NetSocket Socket, const NetAddr *pAddr);
	// Sends the reason as a line when not empty, closes the socket and resets.
	void Disconnect(const char *pReason);

	// Reads what is waiting. -1 (and the error state) when the peer closed,
	// on a socket error, or when the buffer was already full; 0 otherwise.
	int Update();
	// Extracts one complete line of at most MaxLength - 1 characters into
	// pLine (MaxLength bytes), control characters turned into spaces. 1 for
	// a line, 0 when none is complete or the line is longer (it then stays
	// in the buffer until the buffer overflows).
	int Recv(char *pLine, int MaxLength);
	// Sends the line (cut to MAX_SEND_LINE characters) and the line ending.
	// -1 when not online or the socket cannot take it (then the error state).
	int Send(const char *pLine);

	int State() const { return m_State; }
	const NetAddr *PeerAddress() const { return &m_PeerAddr; }
	const NetSocket &Socket() const { return m_Socket; }
	const char *ErrorString() const { return m_aErrorString; }
	const char *LineEnding() const { return m_aLineEnding; }

private:
	void SetError(const char *pText);
	void DetectLineEnding(int Offset);
	void DropFront(int Count);

	int m_State;
	NetAddr m_PeerAddr;
	NetSocket m_Socket;
	char m_aBuffer[BUFFER_SIZE];
	int m_BufferOffset;
	char m_aErrorString[ERROR_SIZE];
	bool m_LineEndingDetected;
	char m_aLineEnding[LINE_ENDING_SIZE];
};

#endif

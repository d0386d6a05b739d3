#define QV_ASSERT_FILE "src/engine/shared/console_connection"
#include "console_connection.h"

#include <base/system.h>

static bool IsLineEnd(char c)
{
	return c == '\r' || c == '\n';
}

void CConsoleConnection::Reset()
{
	m_State = STATE_OFFLINE;
	net_addr_zero(&m_PeerAddr);
	m_Socket = net_invalid_socket();
	m_BufferOffset = 0;
	m_aErrorString[0] = 0;
	m_LineEndingDetected = false;
	m_aLineEnding[0] = '\r';
	m_aLineEnding[1] = '\n';
	m_aLineEnding[2] = 0;
}

void CConsoleConnection::Init(NetSocket Socket, const NetAddr *pAddr)
{
	Reset();
	m_Socket = Socket;
	// the server loop must never wait on a console client
	net_set_nonblocking(m_Socket);
	m_PeerAddr = *pAddr;
	m_State = STATE_ONLINE;
}

void CConsoleConnection::Disconnect(const char *pReason)
{
	if(m_State == STATE_OFFLINE)
		return;
	if(pReason && pReason[0])
		Send(pReason);
	tcp_close(m_Socket);
	Reset();
}

void CConsoleConnection::SetError(const char *pText)
{
	m_State = STATE_ERROR;
	string_copy(m_aErrorString, pText, sizeof(m_aErrorString));
}

int CConsoleConnection::Update()
{
	if(m_State != STATE_ONLINE)
		return 0;
	if(m_BufferOffset >= BUFFER_SIZE)
	{
		SetError("too weak connection (out of buffer)");
		return -1;
	}
	const int Bytes = tcp_recv(m_Socket, m_aBuffer + m_BufferOffset, BUFFER_SIZE - m_BufferOffset);
	if(Bytes > 0)
	{
		m_BufferOffset += Bytes;
		return 0;
	}
	if(Bytes == 0)
	{
		SetError("remote end closed the connection");
		return -1;
	}
	if(net_would_block())
		return 0;
	SetError("connection failure");
	return -1;
}

// The first line-end character the client ever sends decides our replies'
// ending; a directly following other line-end character becomes the second.
void CConsoleConnection::DetectLineEnding(int Offset)
{
	if(m_LineEndingDetected)
		return;
	m_aLineEnding[0] = m_aBuffer[Offset];
	if(Offset + 1 < m_BufferOffset && IsLineEnd(m_aBuffer[Offset + 1]) && m_aBuffer[Offset + 1] != m_aBuffer[Offset])
		m_aLineEnding[1] = m_aBuffer[Offset + 1];
	m_LineEndingDetected = true;
}

void CConsoleConnection::DropFront(int Count)
{
	if(Count <= 0)
		return;
	mem_move(m_aBuffer, m_aBuffer + Count, m_BufferOffset - Count);
	m_BufferOffset -= Count;
}

int CConsoleConnection::Recv(char *pLine, int MaxLength)
{
	if(m_State != STATE_ONLINE || m_BufferOffset == 0 || MaxLength <= 0)
		return 0;

	// empty lines and the rest of the previous line's ending
	int Start = 0;
	while(IsLineEnd(m_aBuffer[Start]))
	{
		DetectLineEnding(Start);
		if(++Start >= m_BufferOffset)
		{
			m_BufferOffset = 0;
			return 0;
		}
	}

	int End = Start;
	while(End < m_BufferOffset && !IsLineEnd(m_aBuffer[End]))
		End++;
	if(End >= m_BufferOffset)
	{
		DropFront(Start);
		return 0;
	}
	// detected here already, so the reply to the very first line ends right
	DetectLineEnding(End);

	const int Length = End - Start;
	if(Length > MaxLength - 1)
	{
		DropFront(Start);
		return 0;
	}
	mem_copy(pLine, m_aBuffer + Start, Length);
	pLine[Length] = 0;
	// zero bytes too: a line is text, and a hidden tail must not vanish silently
	for(int i = 0; i < Length; i++)
	{
		if((unsigned char)pLine[i] < 32)
			pLine[i] = ' ';
	}
	DropFront(End);
	return 1;
}

int CConsoleConnection::Send(const char *pLine)
{
	if(m_State != STATE_ONLINE)
		return -1;

	char aBuf[MAX_SEND_LINE + LINE_ENDING_SIZE];
	int Length = string_length(pLine);
	if(Length > MAX_SEND_LINE)
		Length = MAX_SEND_LINE;
	mem_copy(aBuf, pLine, Length);
	mem_copy(aBuf + Length, m_aLineEnding, LINE_ENDING_SIZE);
	Length += LINE_ENDING_SIZE;

	int Sent = 0;
	while(Sent < Length)
	{
		const int Bytes = tcp_send(m_Socket, aBuf + Sent, Length - Sent);
		// a client that stops reading until its socket is full is dropped:
		// waiting for it would stall the server loop
		if(Bytes <= 0)
		{
			SetError("failed to send packet");
			return -1;
		}
		Sent += Bytes;
	}
	return 0;
}

// Bytes from an external console client: the connection collects them and
// cuts lines out of them. Whatever arrives, in whatever pieces, a line handed
// out is non-empty, bounded, free of control characters, and the buffer
// never overruns; a stream that cannot be cut ends the connection.
//
// Input: byte 0 = the line length the reader allows (1 to 256), then pieces,
// each a length byte and that many bytes, written to the connection's socket
// one after another.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <base/net.h>
#include <base/system.h>
#include <engine/shared/console_connection.h>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	if(Size < 1 || Size > 16 * 1024)
		return 0;
	int aFds[2];
	if(socketpair(AF_UNIX, SOCK_STREAM, 0, aFds) != 0)
		return 0;
	// a stream socket like the accepted TCP one, seen through the same calls
	NetSocket Socket;
	Socket.type = NET_TYPE_IPV4;
	Socket.ipv4sock = aFds[0];
	Socket.ipv6sock = -1;
	NetAddr Peer;
	mem_zero(&Peer, sizeof(Peer));
	Peer.type = NET_TYPE_IPV4;

	static CConsoleConnection s_Conn;
	s_Conn.Init(Socket, &Peer);
	const int MaxLength = pData[0] % 256 + 1;
	size_t Pos = 1;
	int Lines = 0;
	while(Pos < Size && s_Conn.State() == CConsoleConnection::STATE_ONLINE)
	{
		const size_t Piece = std::min<size_t>(pData[Pos], Size - Pos - 1);
		Pos++;
		if(Piece > 0 && write(aFds[1], pData + Pos, Piece) != (ssize_t)Piece)
			break;
		Pos += Piece;
		if(s_Conn.Update() < 0)
		{
			FUZZ_CHECK(s_Conn.State() == CConsoleConnection::STATE_ERROR && s_Conn.ErrorString()[0]);
			break;
		}
		char aLine[257];
		memset(aLine, 'x', sizeof(aLine));
		while(s_Conn.Recv(aLine, MaxLength))
		{
			const int Len = (int)strnlen(aLine, sizeof(aLine));
			FUZZ_CHECK(Len > 0 && Len < MaxLength);
			for(int i = 0; i < Len; i++)
				FUZZ_CHECK((unsigned char)aLine[i] >= 32);
			FUZZ_CHECK(++Lines <= (int)Size);
		}
		const char *pEnding = s_Conn.LineEnding();
		// the client's first line end, completed by the other character or
		// the default's second one
		FUZZ_CHECK(!strcmp(pEnding, "\r\n") || !strcmp(pEnding, "\n\r") || !strcmp(pEnding, "\n\n"));
	}
	// the peer going away is noticed
	close(aFds[1]);
	if(s_Conn.State() == CConsoleConnection::STATE_ONLINE)
	{
		char aLine[257];
		while(s_Conn.Recv(aLine, MaxLength))
			;
		FUZZ_CHECK(s_Conn.Update() < 0);
	}
	s_Conn.Disconnect("");
	if(s_Conn.State() != CConsoleConnection::STATE_OFFLINE)
		s_Conn.Reset();
	return 0;
}

// The engine's own messages between client and server (system flag set in the
// first integer). Field orders are documented where they are packed and read
// (server_messages.cpp); the snapshot messages in server_snapshot.cpp.
#ifndef ENGINE_SERVER_SYSTEM_MESSAGE_H
#define ENGINE_SERVER_SYSTEM_MESSAGE_H

enum
{
	SYS_INFO = 1, // to server: version, password
	SYS_MAP_CHANGE = 2, // to client: map name, crc, size
	SYS_MAP_DATA = 3, // to client: last flag, crc, chunk index, chunk size, bytes
	SYS_CON_READY = 4, // to client
	SYS_SNAP = 5, // to client: one part of a snapshot delta
	SYS_SNAP_EMPTY = 6, // to client: the delta is empty
	SYS_SNAP_SINGLE = 7, // to client: a delta that fits one part
	SYS_INPUT_TIMING = 9, // to client: target tick, time left (ms)
	SYS_RCON_AUTH_STATUS = 10, // to client: authed, command list follows
	SYS_RCON_LINE = 11, // to client: console line
	SYS_READY = 14, // to server
	SYS_ENTER_GAME = 15, // to server
	SYS_INPUT = 16, // to server: acked tick, target tick, size, data
	SYS_RCON_CMD = 17, // to server: command line
	SYS_RCON_AUTH = 18, // to server: login name, password, [send command list]
	SYS_REQUEST_MAP_DATA = 19, // to server: chunk index
	SYS_PING = 22, // to server
	SYS_PING_REPLY = 23, // to client
	SYS_RCON_CMD_ADD = 25, // to client: name, help, parameter format
	SYS_RCON_CMD_REM = 26, // to client: name
};

enum
{
	MAP_CHUNK_SIZE = 1024 - 128, // map download chunk; leaves room for the headers in one datagram
	SNAPSHOT_PART_SIZE = 900, // snapshot delta part; one part and its fields fit one datagram
	SNAPSHOT_STORE_TICKS = 150, // three seconds of ticks kept per client as delta bases
	SNAPSHOT_SPARES = 2, // purged snapshot buffers a client keeps for reuse
	INPUT_RING_SIZE = 200, // four seconds of inputs at 50 per second
};

// Connectionless headers: four bytes 0xFF and four letters.
enum
{
	CONNLESS_HEADER_SIZE = 8,
};

#define QV_CONNLESS_HEADER(a, b, c, d) \
	{ \
		0xff, 0xff, 0xff, 0xff, (unsigned char)(a), (unsigned char)(b), (unsigned char)(c), (unsigned char)(d) \
	}

static const unsigned char SERVERBROWSE_GETINFO[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('g', 'i', 'e', '3');
static const unsigned char SERVERBROWSE_INFO[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('i', 'n', 'f', '3');
static const unsigned char SERVERBROWSE_HEARTBEAT[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('b', 'e', 'a', '2');
static const unsigned char SERVERBROWSE_GETCOUNT[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('c', 'o', 'u', '2');
static const unsigned char SERVERBROWSE_COUNT[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('s', 'i', 'z', '2');
static const unsigned char SERVERBROWSE_FWCHECK[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('f', 'w', '?', '?');
static const unsigned char SERVERBROWSE_FWRESPONSE[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('f', 'w', '!', '!');
static const unsigned char SERVERBROWSE_FWOK[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('f', 'w', 'o', 'k');
static const unsigned char SERVERBROWSE_FWERROR[CONNLESS_HEADER_SIZE] = QV_CONNLESS_HEADER('f', 'w', 'e', 'r');

#undef QV_CONNLESS_HEADER

#endif

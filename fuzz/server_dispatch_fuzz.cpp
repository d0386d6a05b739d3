// Chunks from a connected client as the whole server meets them: the real
// server engine with the real game (block mode on the shipped block map) in
// this process, on a loopback port, with one client that connects, sends
// the input as chunks and leaves. Every message handler of the engine and of
// the game must cope, the server must keep running, and the client's slot
// must be free again once it has left.
//
// Input: records of 2 bytes little-endian (bits 0-9 chunk size, bit 13 =
// send the bytes as a connectionless datagram instead, bit 14 = let the
// server run a tick's time first, bit 15 = vital) and the chunk, which
// starts with its message id integer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/net.h>
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/engine.h>
#include <engine/gameserver.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/masterserver.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <engine/shared/network.h>
#include <engine/storage.h>

#include "fuzz_check.h"
#include "fuzz_scratch.h"

namespace {

// The server writes its log to standard output; the fuzzer's own lines go
// to standard error, and a test runner's to standard output again.
class CQuietStdout
{
public:
	CQuietStdout()
	{
		// QV_FUZZ_LOG=1 keeps the server's log, to see what an input did
		m_Saved = -1;
		if(getenv("QV_FUZZ_LOG"))
			return;
		fflush(stdout);
		m_Saved = dup(1);
		const int Null = open("/dev/null", O_WRONLY);
		dup2(Null, 1);
		close(Null);
	}
	~CQuietStdout()
	{
		if(m_Saved < 0)
			return;
		fflush(stdout);
		dup2(m_Saved, 1);
		close(m_Saved);
	}

private:
	int m_Saved;
};

struct CWorld
{
	CServer *m_pServer = nullptr;
	NetAddr m_ServerAddr;
	NetSocket m_Client;
};

bool CopyFile(const char *pFrom, const char *pTo)
{
	FILE *pIn = fopen(pFrom, "rb");
	if(!pIn)
		return false;
	FILE *pOut = fopen(pTo, "wb");
	char aBuf[4096];
	size_t Bytes;
	while(pOut && (Bytes = fread(aBuf, 1, sizeof(aBuf), pIn)) > 0)
		fwrite(aBuf, 1, Bytes, pOut);
	fclose(pIn);
	if(pOut)
		fclose(pOut);
	return pOut != nullptr;
}

CWorld *StartServer()
{
	const std::string Dir = FuzzScratchDir("qv_server_fuzz_");
	if(Dir.empty())
		return nullptr;
	const char *pDir = Dir.c_str();
	const std::string Maps = Dir + "/maps";
	mkdir(Maps.c_str(), 0755);
	if(!CopyFile(QV_SOURCE_DIR "/data/maps/blockhill.map", (Maps + "/blockhill.map").c_str()))
		return nullptr;
	FILE *pCfg = fopen((Dir + "/storage.cfg").c_str(), "wb");
	if(!pCfg)
		return nullptr;
	fputs("add_path $CURRENTDIR\n", pCfg);
	fclose(pCfg);
	// The storage takes its paths from the working directory at start-up;
	// afterwards the fuzzer's own relative paths must work again.
	char aOldDir[4096];
	if(!getcwd(aOldDir, sizeof(aOldDir)) || chdir(pDir) != 0)
		return nullptr;
	setenv("HOME", pDir, 1);
	unsetenv("XDG_DATA_HOME");

	CWorld *pWorld = new CWorld;
	CNetworkBase::SetDebugSource(&g_Config.m_Debug);
	engine_set_network_hooks({CNetworkBase::Init, CNetworkBase::OpenLog, CNetworkBase::CloseLog});
	CServer *pServer = new CServer;
	IKernel *pKernel = IKernel::Create();
	IEngine *pEngine = CreateEngine();
	IEngineMap *pEngineMap = CreateEngineMap();
	IGameServer *pGameServer = CreateGameServer();
	IConsole *pConsole = CreateConsole(CFGFLAG_SERVER);
	IEngineMasterServer *pMasters = CreateEngineMasterServer();
	const char *apArgs[] = {"server_dispatch_fuzz"};
	IStorage *pStorage = CreateStorage("Quorvan", 1, apArgs);
	IConfig *pConfig = CreateConfig();
	pServer->InitRegister(pMasters, pConsole);
	bool Ok = pKernel->RegisterInterface(static_cast<IServer *>(pServer)) &&
		  pKernel->RegisterInterface(pEngine) &&
		  pKernel->RegisterInterface(static_cast<IEngineMap *>(pEngineMap)) &&
		  pKernel->RegisterInterface(static_cast<IMap *>(pEngineMap)) &&
		  pKernel->RegisterInterface(pGameServer) &&
		  pKernel->RegisterInterface(pConsole) &&
		  pKernel->RegisterInterface(pStorage) &&
		  pKernel->RegisterInterface(pConfig) &&
		  pKernel->RegisterInterface(static_cast<IEngineMasterServer *>(pMasters)) &&
		  pKernel->RegisterInterface(static_cast<IMasterServer *>(pMasters));
	if(!Ok)
		return nullptr;
	pEngine->Init();
	pConfig->Init();
	pMasters->Init();
	pServer->RegisterCommands();
	pGameServer->OnConsoleInit();
	// loopback only, no registration, no remote-console password (nothing
	// the input says can run commands), the shipped block map
	pConsole->ExecuteLine("sv_bindaddr 127.0.0.1; sv_register 0; sv_map blockhill; sv_max_clients 4");
	// accounts are opened by path, not through the storage
	string_format(g_Config.m_SvAccDir, sizeof(g_Config.m_SvAccDir), "%s/accounts", pDir);
	g_Config.m_SvPort = 0; // any free port
	pConfig->RestoreStrings();
	if(getenv("QV_FUZZ_LOG") && getenv("QV_FUZZ_LOG")[0] == '2')
		g_Config.m_Debug = 1;
	const bool Started = pServer->RunStart() == 0;
	if(chdir(aOldDir) != 0 || !Started)
		return nullptr;

	NetAddr Local;
	if(net_socket_local_addr(pServer->NetServer()->Socket(), NET_TYPE_IPV4, &Local) != 0)
		return nullptr;
	pWorld->m_pServer = pServer;
	pWorld->m_ServerAddr = Local;
	NetAddr Bind;
	mem_zero(&Bind, sizeof(Bind));
	Bind.type = NET_TYPE_IPV4;
	Bind.ip[0] = 127;
	Bind.ip[3] = 1;
	pWorld->m_Client = udp_open(Bind);
	if(pWorld->m_Client.type == NET_TYPE_INVALID)
		return nullptr;
	return pWorld;
}

// The client's end: acks what arrived in order, notes a close.
struct CClientSide
{
	int m_Ack = 0;
	int m_Sequence = 0;
	bool m_Accepted = false;
	bool m_Closed = false;
};

void Drain(CWorld *pWorld, CClientSide *pSide)
{
	unsigned char aBuf[NET_MAX_PACKET_SIZE];
	NetAddr From;
	int Bytes;
	while((Bytes = udp_recv(pWorld->m_Client, &From, aBuf, sizeof(aBuf))) > 0)
	{
		CNetPacket Packet;
		if(!net_addr_equal(&From, &pWorld->m_ServerAddr) || CNetworkBase::UnpackPacket(aBuf, Bytes, &Packet) != 0)
			continue;
		if(Packet.m_Flags & PACKET_FLAG_CONTROL)
		{
			if(Packet.m_DataSize > 0 && Packet.m_aChunkData[0] == CTRL_CONNECTACCEPT)
				pSide->m_Accepted = true;
			if(Packet.m_DataSize > 0 && Packet.m_aChunkData[0] == CTRL_CLOSE)
				pSide->m_Closed = true;
			continue;
		}
		const unsigned char *pCur = Packet.m_aChunkData;
		const unsigned char *pEnd = pCur + Packet.m_DataSize;
		for(int i = 0; i < Packet.m_NumChunks; i++)
		{
			CChunkHeader Header;
			const unsigned char *pData = Header.Unpack(pCur, pEnd);
			FUZZ_CHECK(pData && Header.m_Size <= pEnd - pData); // the server's own packets are well-formed
			pCur = pData + Header.m_Size;
			if((Header.m_Flags & CHUNK_FLAG_VITAL) && Header.m_Sequence == (pSide->m_Ack + 1) % NET_SEQUENCE_MODULUS)
				pSide->m_Ack = Header.m_Sequence;
		}
	}
}

void SendChunk(CWorld *pWorld, CClientSide *pSide, bool Vital, const unsigned char *pData, int Size)
{
	CNetPacket Packet;
	mem_zero(&Packet, sizeof(Packet));
	Packet.m_Ack = pSide->m_Ack;
	CChunkHeader Header;
	Header.m_Flags = Vital ? CHUNK_FLAG_VITAL : 0;
	Header.m_Size = Size;
	Header.m_Sequence = -1;
	if(Vital)
	{
		pSide->m_Sequence = (pSide->m_Sequence + 1) % NET_SEQUENCE_MODULUS;
		Header.m_Sequence = pSide->m_Sequence;
	}
	unsigned char *pEnd = Header.Pack(Packet.m_aChunkData);
	mem_copy(pEnd, pData, Size);
	Packet.m_DataSize = (int)(pEnd - Packet.m_aChunkData) + Size;
	Packet.m_NumChunks = 1;
	CNetworkBase::SendPacket(pWorld->m_Client, &pWorld->m_ServerAddr, &Packet);
}

// Lets the server handle what was sent (loopback delivers at once).
void Serve(CWorld *pWorld, CClientSide *pSide, int Iterations)
{
	for(int i = 0; i < Iterations; i++)
	{
		pWorld->m_pServer->RunIteration();
		FUZZ_CHECK(pWorld->m_pServer->IsRunning());
	}
	Drain(pWorld, pSide);
}

int NumOccupied(CWorld *pWorld)
{
	int Count = 0;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		Count += pWorld->m_pServer->Client(i).m_State != CServer::CClient::STATE_EMPTY;
	return Count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	if(Size > 8 * 1024)
		return 0;
	CQuietStdout Quiet;
	static CWorld *s_pWorld = StartServer();
	FUZZ_CHECK(s_pWorld != nullptr);
	CWorld *pWorld = s_pWorld;
	CClientSide Side;
	Drain(pWorld, &Side);
	Side = CClientSide();

	CNetworkBase::SendControlMsg(pWorld->m_Client, &pWorld->m_ServerAddr, 0, CTRL_CONNECT, nullptr, 0);
	for(int i = 0; i < 50 && !Side.m_Accepted; i++)
		Serve(pWorld, &Side, 1);
	FUZZ_CHECK(Side.m_Accepted);
	CNetworkBase::SendControlMsg(pWorld->m_Client, &pWorld->m_ServerAddr, Side.m_Ack, CTRL_ACCEPT, nullptr, 0);

	size_t Pos = 0;
	while(Pos + 2 <= Size && !Side.m_Closed)
	{
		const int Head = pData[Pos] | pData[Pos + 1] << 8;
		Pos += 2;
		const int Len = (int)std::min<size_t>(Head & 0x3ff, Size - Pos);
		if(Head & 0x2000)
			CNetworkBase::SendConnlessPacket(pWorld->m_Client, &pWorld->m_ServerAddr, pData + Pos, Len);
		else if(Len > 0)
			SendChunk(pWorld, &Side, Head & 0x8000, pData + Pos, Len);
		Pos += Len;
		if(Head & 0x4000)
			thread_sleep(20); // a tick passes: inputs and snapshots for this client
		Serve(pWorld, &Side, 2);
	}

	// The client leaves; its slot must be free again.
	CNetworkBase::SendControlMsg(pWorld->m_Client, &pWorld->m_ServerAddr, Side.m_Ack, CTRL_CLOSE, "bye", 4);
	for(int i = 0; i < 50 && NumOccupied(pWorld) > 0; i++)
		Serve(pWorld, &Side, 1);
	FUZZ_CHECK(NumOccupied(pWorld) == 0);
	return 0;
}

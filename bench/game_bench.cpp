// The game side of one server tick with 64 players on a block map, and the
// legacy id-map rebuild for 64 clients on its own.
#include <benchmark/benchmark.h>

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/shared/config.h>
#include <game/protocol.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/idmap.h>
#include <game/server/player.h>

#include "../tests/game/server/game_stand_ins.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 64 spawns on a floor with freeze pits: the characters walk, jump, hook and
// fall into freeze like on a block server.
std::string BlockLayout()
{
	std::string Text;
	const int Width = 136;
	Text += std::string(Width, '#') + "\n";
	for(int Row = 0; Row < 6; Row++)
		Text += "#" + std::string(Width - 2, '.') + "#\n";
	std::string Spawns = "#";
	for(int i = 0; i < 64; i++)
		Spawns += "@.";
	Spawns += std::string(Width - 1 - (int)Spawns.size(), '.') + "#";
	Text += Spawns + "\n";
	std::string Floor;
	for(int x = 0; x < Width; x++)
		Floor += (x % 9 == 4 || x % 9 == 5) && x > 0 && x < Width - 1 ? '~' : '#';
	Text += Floor + "\n" + std::string(Width, '#') + "\n";
	return Text;
}

struct CBenchGame
{
	IKernel *m_pKernel;
	IConsole *m_pConsole;
	CGameTestServer m_Server;
	CGameTestMap m_Map;
	CGameContext *m_pGame;

	explicit CBenchGame(int MapUpdateRate = 1)
	{
		IConfig *pConfig = CreateConfig();
		pConfig->Reset();
		delete pConfig;
		g_Config.m_SvInactivekickTime = 0;
		g_Config.m_SvMapupdaterate = MapUpdateRate;
		g_Config.m_SvMaxClients = MAX_CLIENTS;
		string_copy(g_Config.m_SvAccDir, ".", sizeof(g_Config.m_SvAccDir));

		m_pKernel = IKernel::Create();
		m_pConsole = CreateConsole(CFGFLAG_SERVER);
		m_pKernel->RegisterInterface(static_cast<IServer *>(&m_Server));
		m_pKernel->RegisterInterface(m_pConsole);
		m_pKernel->RegisterInterface(static_cast<IMap *>(&m_Map));
		m_pGame = static_cast<CGameContext *>(CreateGameServer());
		m_pKernel->RegisterInterface(static_cast<IGameServer *>(m_pGame));
		m_Server.m_pGame = m_pGame;
		m_pGame->OnConsoleInit();
		m_pConsole->StoreCommands(false);

		std::string Error;
		if(!m_Map.Build(BlockLayout().c_str(), &Error))
		{
			std::fprintf(stderr, "bench map: %s\n", Error.c_str());
			std::abort();
		}
		m_pGame->OnInit();

		for(int i = 0; i < MAX_CLIENTS; i++)
		{
			CGameTestServer::CClient &Client = m_Server.m_aClients[i];
			Client.m_Used = true;
			Client.m_Extended = i % 4 == 0; // most clients see 16 players
			string_format(Client.m_aAddr, sizeof(Client.m_aAddr), "10.0.%d.%d", i / 200, i % 200 + 1);
			m_pGame->OnClientConnected(i);
			CNetMsg_Cl_StartInfo Info;
			char aName[16];
			string_format(aName, sizeof(aName), "pob%d", i);
			Info.m_pName = aName;
			Info.m_pSkin = "default";
			Send(i, Info);
			Client.m_InGame = true;
			m_pGame->OnClientEnter(i);
		}
		for(int i = 0; i < 10; i++)
			Tick();
	}
	~CBenchGame()
	{
		m_pGame->OnShutdown();
		delete m_pGame;
		delete m_pConsole;
		delete m_pKernel;
	}

	template<class TMsg>
	void Send(int ClientID, const TMsg &Msg)
	{
		CPacker Packer;
		Packer.Reset();
		Msg.Pack(&Packer);
		CUnpacker Unpacker;
		Unpacker.Reset(Packer.Data(), Packer.Size());
		const int MsgID = Unpacker.GetInt();
		m_pGame->OnMessage(MsgID, &Unpacker, ClientID);
	}

	// Inputs that keep everyone busy: walking both ways, jumping, hooking.
	void FeedInputs(int Tick)
	{
		for(int i = 0; i < MAX_CLIENTS; i++)
		{
			CNetObj_PlayerInput Input = {};
			Input.m_Direction = ((Tick / 40 + i) % 3) - 1;
			Input.m_TargetX = (i % 2) ? 120 : -120;
			Input.m_TargetY = -40;
			Input.m_Jump = (Tick + i) % 30 < 2;
			Input.m_Hook = (Tick + i) % 50 < 25;
			m_pGame->OnClientPredictedInput(i, &Input);
		}
	}

	void Tick()
	{
		m_Server.SetTick(m_Server.Tick() + 1);
		FeedInputs(m_Server.Tick());
		m_pGame->OnTick();
		m_Server.m_vSent.clear();
	}
};

// Argument: sv_mapupdaterate (5 is the default, 1 rebuilds every tick).
void BM_GameTick64Players(benchmark::State &State)
{
	CBenchGame Game((int)State.range(0));
	for(auto _ : State)
		Game.Tick();
	int Alive = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
		Alive += Game.m_pGame->GetPlayerChar(i) != nullptr;
	State.counters["alive"] = Alive;
}
BENCHMARK(BM_GameTick64Players)->Arg(5)->Arg(1)->Unit(benchmark::kMicrosecond);

// The snapshot pass of the game side: OnSnap for all 64 clients.
void BM_GameSnap64Clients(benchmark::State &State)
{
	CBenchGame Game(5);
	for(auto _ : State)
	{
		for(int i = 0; i < MAX_CLIENTS; i++)
		{
			Game.m_Server.m_Builder.Init();
			Game.m_pGame->OnSnap(i);
		}
		Game.m_pGame->OnPostSnap();
	}
}
BENCHMARK(BM_GameSnap64Clients)->Unit(benchmark::kMicrosecond);

void BM_IdMapUpdate64Players(benchmark::State &State)
{
	CBenchGame Game;
	for(auto _ : State)
	{
		// A tick divisible by any rate.
		Game.m_Server.SetTick(Game.m_Server.Tick() + 100);
		Game.m_pGame->UpdateIdMaps();
	}
}
BENCHMARK(BM_IdMapUpdate64Players)->Unit(benchmark::kMicrosecond);

void BM_IdMapRebuildPure64(benchmark::State &State)
{
	int aaMaps[64][LEGACY_MAP_SIZE];
	float aaDist[64][64];
	unsigned Seed = 12345;
	for(int c = 0; c < 64; c++)
	{
		for(int k = 0; k < LEGACY_MAP_SIZE; k++)
			aaMaps[c][k] = -1;
		aaMaps[c][0] = c;
		for(int i = 0; i < 64; i++)
		{
			Seed = Seed * 1103515245u + 12345u;
			aaDist[c][i] = (float)(Seed >> 16 & 4095);
		}
		aaDist[c][c] = 0.0f;
	}
	for(auto _ : State)
	{
		for(int c = 0; c < 64; c++)
			RebuildIdMap(aaMaps[c], c, aaDist[c]);
		benchmark::DoNotOptimize(aaMaps);
	}
}
BENCHMARK(BM_IdMapRebuildPure64)->Unit(benchmark::kMicrosecond);

} // namespace

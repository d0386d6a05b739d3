// The per-client cost of one snapshot pass after building: the delta against
// the acknowledged snapshot and its varint compression, for a full server.
#include <base/system.h>
#include <engine/shared/compression.h>
#include <engine/shared/snapshot.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <game/protocol.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int NUM_PLAYERS = 64;
constexpr int NUM_PROJECTILES = 24;

// A full game at a given tick: every player moves a little each tick,
// projectiles fly on fixed paths and a few come and go.
void BuildSnapshot(CSnapshotBuilder *pBuilder, int Tick)
{
	pBuilder->Init();
	auto *pGameInfo = static_cast<CNetObj_GameInfo *>(pBuilder->NewItem(NETOBJTYPE_GAMEINFO, 0, sizeof(CNetObj_GameInfo)));
	pGameInfo->m_RoundStartTick = 100;
	pGameInfo->m_ScoreLimit = 20;
	pGameInfo->m_RoundCurrent = 1;

	for(int i = 0; i < NUM_PROJECTILES; i++)
	{
		const int ID = 200 + i + Tick / 10; // one leaves and one arrives every ten ticks
		auto *pProj = static_cast<CNetObj_Projectile *>(pBuilder->NewItem(NETOBJTYPE_PROJECTILE, ID, sizeof(CNetObj_Projectile)));
		pProj->m_X = ID * 37 % 3000;
		pProj->m_Y = ID * 91 % 1500;
		pProj->m_VelX = 100;
		pProj->m_VelY = -20;
		pProj->m_Type = 1 + ID % 3;
		pProj->m_StartTick = Tick - ID % 10;
	}

	for(int i = 0; i < NUM_PLAYERS; i++)
	{
		CNetObj_Character Char;
		memset(&Char, 0, sizeof(Char));
		Char.m_Tick = Tick;
		Char.m_X = 500 + i * 40 + Tick * (i % 5);
		Char.m_Y = 800 + (Tick * 3 + i) % 64;
		Char.m_VelX = (i % 5) * 256;
		Char.m_VelY = ((Tick + i) % 7) * 128 - 384;
		Char.m_Angle = (Tick * 13 + i * 101) % 1608;
		Char.m_Direction = i % 3 - 1;
		Char.m_HookedPlayer = -1;
		Char.m_HookState = i % 4 == 0 ? 5 : 0;
		Char.m_HookX = Char.m_X + 100;
		Char.m_HookY = Char.m_Y - 150;
		Char.m_Health = 10;
		Char.m_Armor = 5;
		Char.m_AmmoCount = 10;
		Char.m_Weapon = i % 5;
		Char.m_AttackTick = Tick - i % 30;
		// the 88-byte form the game clients know
		void *pItem = pBuilder->NewItem(NETOBJTYPE_CHARACTER, i, NETOBJ_CHARACTER_CLIENT_SIZE);
		memcpy(pItem, &Char.m_Tick, NETOBJ_CHARACTER_CLIENT_SIZE);
	}

	for(int i = 0; i < NUM_PLAYERS; i++)
	{
		auto *pInfo = static_cast<CNetObj_PlayerInfo *>(pBuilder->NewItem(NETOBJTYPE_PLAYERINFO, i, sizeof(CNetObj_PlayerInfo)));
		pInfo->m_Local = i == 0;
		pInfo->m_ClientID = i;
		pInfo->m_Score = i * 3;
		pInfo->m_Latency = 20 + (i + Tick / 50) % 40;
	}

	for(int i = 0; i < NUM_PLAYERS; i++)
	{
		auto *pInfo = static_cast<CNetObj_ClientInfo *>(pBuilder->NewItem(NETOBJTYPE_CLIENTINFO, i, sizeof(CNetObj_ClientInfo)));
		char aName[16];
		string_format(aName, sizeof(aName), "player %d", i);
		StrToInts(pInfo->m_Name, 4, aName);
		StrToInts(pInfo->m_Clan, 3, "clan");
		StrToInts(pInfo->m_Skin, 6, "default");
		pInfo->m_Country = -1;
		pInfo->m_ColorBody = 0xFF00FF;
	}

	// this tick's events
	for(int i = 0; i < 4; i++)
	{
		auto *pSound = static_cast<CNetObj_SoundWorld *>(pBuilder->NewItem(NETOBJTYPE_SOUNDWORLD, i, sizeof(CNetObj_SoundWorld)));
		pSound->m_X = Tick + i;
		pSound->m_SoundID = i;
	}
}

struct CFixture
{
	std::unique_ptr<CSnapshotBuilder> m_pBuilder = std::make_unique<CSnapshotBuilder>();
	std::unique_ptr<CSnapshotDelta> m_pDelta = std::make_unique<CSnapshotDelta>();
	std::vector<int> m_Prev = std::vector<int>(CSnapshot::MAX_TOTAL_SIZE / 4);
	std::vector<int> m_Cur = std::vector<int>(CSnapshot::MAX_TOTAL_SIZE / 4);
	std::vector<int> m_DeltaBuf = std::vector<int>(CSnapshotDelta::MAX_DELTA_SIZE / 4);
	std::vector<unsigned char> m_Packed = std::vector<unsigned char>(CVarInt::MaxCompressedSize(CSnapshotDelta::MAX_DELTA_SIZE));

	explicit CFixture(int TickStep)
	{
		// the static sizes the game registers at start-up
		for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
			m_pDelta->SetStaticSize(Type, CNetProtocol::ObjectSize(Type));
		BuildSnapshot(m_pBuilder.get(), 1000);
		m_pBuilder->Finish(m_Prev.data());
		BuildSnapshot(m_pBuilder.get(), 1000 + TickStep);
		m_pBuilder->Finish(m_Cur.data());
	}
	const CSnapshot *Prev() const { return reinterpret_cast<const CSnapshot *>(m_Prev.data()); }
	const CSnapshot *Cur() const { return reinterpret_cast<const CSnapshot *>(m_Cur.data()); }
};

void DeltaAndCompress(benchmark::State &State, int TickStep)
{
	CFixture Fixture(TickStep);
	// as the server encodes for a client: delta, checksum, packed integers
	int DeltaSize = 0, PackedSize = 0, Crc = 0;
	for(auto _ : State)
	{
		DeltaSize = Fixture.m_pDelta->CreateDelta(Fixture.Prev(), Fixture.Cur(), Fixture.m_DeltaBuf.data(), &Crc);
		PackedSize = CVarInt::Compress(Fixture.m_DeltaBuf.data(), DeltaSize, Fixture.m_Packed.data());
		benchmark::DoNotOptimize(PackedSize);
		benchmark::DoNotOptimize(Crc);
		benchmark::ClobberMemory();
	}
	State.counters["items"] = Fixture.Cur()->ItemCount();
	State.counters["snap_bytes"] = Fixture.Cur()->TotalSize();
	State.counters["delta_bytes"] = DeltaSize;
	State.counters["packed_bytes"] = PackedSize;
}

// The usual case: the client acknowledged the snapshot of the previous pass.
void BM_DeltaOneTickLater(benchmark::State &State) { DeltaAndCompress(State, 1); }
// A client that fell behind by a second.
void BM_DeltaFiftyTicksLater(benchmark::State &State) { DeltaAndCompress(State, 50); }

void BM_DeltaFromEmpty(benchmark::State &State)
{
	CFixture Fixture(1);
	int PackedSize = 0;
	for(auto _ : State)
	{
		int Crc;
		const int DeltaSize = Fixture.m_pDelta->CreateDelta(CSnapshot::Empty(), Fixture.Cur(), Fixture.m_DeltaBuf.data(), &Crc);
		PackedSize = CVarInt::Compress(Fixture.m_DeltaBuf.data(), DeltaSize, Fixture.m_Packed.data());
		benchmark::DoNotOptimize(PackedSize);
		benchmark::DoNotOptimize(Crc);
		benchmark::ClobberMemory();
	}
	State.counters["packed_bytes"] = PackedSize;
}

} // namespace

BENCHMARK(BM_DeltaOneTickLater);
BENCHMARK(BM_DeltaFiftyTicksLater);
BENCHMARK(BM_DeltaFromEmpty);

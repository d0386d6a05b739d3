// One snapshot pass serves every receiver from items built once: each
// receiver's snapshot must come out exactly as if it had been built alone.
#include "world_fixture.h"

#include <engine/shared/snapshot.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {
const char *const s_pArena =
	"##############################\n"
	"#............................#\n"
	"#............................#\n"
	"#............................#\n"
	"#....@..........@.........@..#\n"
	"##############################\n";

class SnapshotPassTest : public ::testing::Test, public CWorldFixture
{
protected:
	void SetUp() override { ASSERT_TRUE(Start(s_pArena)) << m_Error; }
	void TearDown() override
	{
		g_Config.m_SvSkinstealaction = 0;
		g_Config.m_SvStrictSpectateMode = 0;
	}

	std::vector<unsigned char> Built()
	{
		m_Server.Finish();
		const CSnapshot *pSnap = m_Server.Snapshot();
		const int Size = static_cast<int>(sizeof(int)) * (2 + pSnap->ItemCount()) + pSnap->DataSize();
		const unsigned char *pBytes = reinterpret_cast<const unsigned char *>(pSnap);
		return std::vector<unsigned char>(pBytes, pBytes + Size);
	}
	// The receiver's snapshot in a pass of its own.
	std::vector<unsigned char> Alone(int ClientID)
	{
		Game()->OnPreSnap();
		m_Server.m_Builder.Init();
		Game()->OnSnap(ClientID);
		return Built();
	}
	// Every receiver's snapshot in one pass, in the given order.
	std::vector<std::vector<unsigned char>> Shared(const std::vector<int> &vOrder)
	{
		std::vector<std::vector<unsigned char>> vOut;
		Game()->OnPreSnap();
		for(int ClientID : vOrder)
		{
			m_Server.m_Builder.Init();
			Game()->OnSnap(ClientID);
			vOut.push_back(Built());
		}
		return vOut;
	}
	int ItemCount(const std::vector<unsigned char> &vSnap) const
	{
		return reinterpret_cast<const CSnapshot *>(vSnap.data())->ItemCount();
	}
};
} // namespace

// Receivers that differ in everything the shared items leave open: the
// owner's own fields, a follower's, legacy and extended ids, a hooked id
// inside and outside a legacy view, a skin shown as "pinky" to others.
TEST_F(SnapshotPassTest, EveryReceiverGetsWhatItWouldGetAlone)
{
	CCharacter *pOwner = ConnectAndSpawn(0, "owner");
	ASSERT_NE(pOwner, nullptr);
	ASSERT_NE(ConnectAndSpawn(1, "hooked"), nullptr);
	Connect(2, "follower");
	Player(2)->SetTeam(TEAM_SPECTATORS);
	Player(2)->m_SpectatorID = 0;
	ASSERT_NE(ConnectAndSpawn(40, "forty"), nullptr);
	m_Server.m_aClients[1].m_Extended = true;
	m_Server.m_aClients[2].m_Extended = true;
	Steps(10);

	// client 40 sees the owner but not the hooked one
	int *pMap = m_Server.m_aClients[40].m_aIdMap;
	for(int k = 0; k < 16; k++)
		pMap[k] = -1;
	pMap[0] = 40;
	pMap[4] = 0;
	// the owner holds client 1 on its hook; a paused world sends the core
	World()->m_Paused = true;
	pOwner->Core()->m_HookedPlayer = 1;
	pOwner->Core()->m_HookState = HOOK_GRABBED;
	Player(1)->m_StealsSkin = true;
	g_Config.m_SvSkinstealaction = 1;

	const std::vector<int> vReceivers = {-1, 0, 1, 2, 40};
	std::vector<std::vector<unsigned char>> vAlone;
	for(int ClientID : vReceivers)
	{
		vAlone.push_back(Alone(ClientID));
		EXPECT_GT(ItemCount(vAlone.back()), 0) << ClientID;
	}
	// the receivers do differ, or the comparison would prove nothing
	EXPECT_NE(vAlone[1], vAlone[2]);
	EXPECT_NE(vAlone[2], vAlone[3]);
	EXPECT_NE(vAlone[1], vAlone[4]);

	// whoever builds the shared items first, the others see only their own view
	const std::vector<std::vector<int>> vOrders = {{-1, 0, 1, 2, 40}, {40, 2, 1, 0, -1}, {1, 40, 0, -1, 2}};
	for(const std::vector<int> &vOrder : vOrders)
	{
		const std::vector<std::vector<unsigned char>> vShared = Shared(vOrder);
		for(size_t i = 0; i < vOrder.size(); i++)
		{
			size_t Index = 0;
			while(vReceivers[Index] != vOrder[i])
				Index++;
			EXPECT_EQ(vShared[i], vAlone[Index]) << "receiver " << vOrder[i] << " at position " << i;
		}
	}
}

// What changes between passes shows in the next pass.
TEST_F(SnapshotPassTest, NextPassShowsChanges)
{
	CCharacter *pChr = ConnectAndSpawn(0, "mover");
	ASSERT_NE(pChr, nullptr);
	m_Server.m_aClients[0].m_Extended = true;
	Steps(5);
	// a paused world sends the core itself, so a moved core shows at once
	World()->m_Paused = true;

	Game()->OnPreSnap();
	m_Server.m_Builder.Init();
	Game()->OnSnap(0);
	m_Server.Finish();
	const CNetObj_ClientInfo *pInfo = reinterpret_cast<const CNetObj_ClientInfo *>(m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, 0));
	ASSERT_NE(pInfo, nullptr);
	const int OldBody = pInfo->m_ColorBody;
	// the client form starts at m_Tick
	CNetObj_Character Layout;
	const int XField = static_cast<int>(&Layout.m_X - &Layout.m_Tick);
	const int *pCharItem = m_Server.SnapItem(NETOBJTYPE_CHARACTER, 0);
	ASSERT_NE(pCharItem, nullptr);
	const int OldX = pCharItem[XField];

	Player(0)->m_ColorBody = OldBody + 1234;
	pChr->Core()->m_Pos.x += 64.0f;
	pChr->m_Pos = pChr->Core()->m_Pos;

	Game()->OnPreSnap();
	m_Server.m_Builder.Init();
	Game()->OnSnap(0);
	m_Server.Finish();
	pInfo = reinterpret_cast<const CNetObj_ClientInfo *>(m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, 0));
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->m_ColorBody, OldBody + 1234);
	pCharItem = m_Server.SnapItem(NETOBJTYPE_CHARACTER, 0);
	ASSERT_NE(pCharItem, nullptr);
	EXPECT_EQ(pCharItem[XField], OldX + 64);
}

// One snapshot pass serves every receiver from items built once: each
// receiver's snapshot must come out exactly as if it had been built alone.
#include "world_fixture.h"

#include <engine/shared/snapshot.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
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

// Within one pass each receiver gets the characters it knows and sees and the
// players it knows, whoever came first; a character that dies in the middle
// of a pass is gone for the receivers after it.
TEST_F(SnapshotPassTest, ReceiversGetOnlyTheCharactersTheyKnowAndSee)
{
	std::string Wide = std::string(80, '#') + "\n";
	for(int Row = 0; Row < 3; Row++)
		Wide += "#" + std::string(78, '.') + "#\n";
	Wide += "#..@..@" + std::string(64, '.') + "@.......#\n" + std::string(80, '#') + "\n";
	ASSERT_TRUE(ChangeMap(Wide.c_str())) << m_Error;
	enum
	{
		NEAR = 0, // extended, next to LEGACY
		LEGACY = 1, // knows only itself and FAR
		FAR = 2, // extended, 2000 units away
	};
	CCharacter *apChr[3];
	for(int i = 0; i < 3; i++)
	{
		char aName[8];
		string_format(aName, sizeof(aName), "p%d", i);
		apChr[i] = ConnectAndSpawn(i, aName);
		ASSERT_NE(apChr[i], nullptr);
	}
	m_Server.m_aClients[NEAR].m_Extended = true;
	m_Server.m_aClients[FAR].m_Extended = true;
	Steps(5);
	World()->m_Paused = true;
	const vec2 aPos[3] = {vec2(200.0f, 150.0f), vec2(300.0f, 150.0f), vec2(2200.0f, 150.0f)};
	for(int i = 0; i < 3; i++)
	{
		apChr[i]->m_Pos = apChr[i]->Core()->m_Pos = aPos[i];
		Player(i)->m_ViewPos = aPos[i];
	}
	int *pMap = m_Server.m_aClients[LEGACY].m_aIdMap;
	for(int k = 0; k < 16; k++)
		pMap[k] = -1;
	pMap[0] = LEGACY;
	pMap[3] = FAR;

	// receiver, item id, character seen, player known
	struct
	{
		int m_Receiver, m_ItemID;
		bool m_Character, m_Player;
	} aCases[] = {
		{NEAR, NEAR, true, true},
		{NEAR, LEGACY, true, true},
		{NEAR, FAR, false, true}, // out of view
		{LEGACY, 0, true, true}, // itself under legacy id 0
		{LEGACY, 3, false, true}, // FAR is known but out of view
		{LEGACY, 4, false, false}, // NEAR is in view but unknown
		{FAR, FAR, true, true},
		{FAR, NEAR, false, true},
	};
	const std::vector<int> vOrder = {FAR, LEGACY, NEAR};
	const std::vector<std::vector<unsigned char>> vShared = Shared(vOrder);
	for(const auto &Case : aCases)
	{
		size_t Index = 0;
		while(vOrder[Index] != Case.m_Receiver)
			Index++;
		const CSnapshot *pSnap = reinterpret_cast<const CSnapshot *>(vShared[Index].data());
		EXPECT_EQ(pSnap->GetItemIndex(CSnapshot::MakeKey(NETOBJTYPE_CHARACTER, Case.m_ItemID)) >= 0, Case.m_Character) << Case.m_Receiver << "/" << Case.m_ItemID;
		EXPECT_EQ(pSnap->GetItemIndex(CSnapshot::MakeKey(NETOBJTYPE_PLAYERINFO, Case.m_ItemID)) >= 0, Case.m_Player) << Case.m_Receiver << "/" << Case.m_ItemID;
	}

	// LEGACY's character dies after the first receiver of the pass
	Game()->OnPreSnap();
	m_Server.m_Builder.Init();
	Game()->OnSnap(NEAR);
	m_Server.Finish();
	EXPECT_NE(m_Server.SnapItem(NETOBJTYPE_CHARACTER, LEGACY), nullptr);
	Player(LEGACY)->KillCharacter(WEAPON_GAME);
	m_Server.m_Builder.Init();
	Game()->OnSnap(NEAR);
	m_Server.Finish();
	EXPECT_EQ(m_Server.SnapItem(NETOBJTYPE_CHARACTER, LEGACY), nullptr);
	EXPECT_NE(m_Server.SnapItem(NETOBJTYPE_CHARACTER, NEAR), nullptr);
}

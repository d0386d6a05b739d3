// What the next snapshot shows of a player after its info changed: a new
// name, clan and skin, and with sv_login_clan the account name in place of
// the clan while logged in. The pseudo-player of a legacy client keeps its
// owner's own clan and skin.
#include "block_fixture.h"

#include <game/server/idmap.h>

#include <gtest/gtest.h>

#include <string>

namespace {
enum
{
	SHOWN = 0, // the player whose info changes
	VIEWER = 1, // an extended client that sees it
	LEGACY = 2, // a legacy client, which also gets the pseudo-player
};

struct CShown
{
	std::string m_Name, m_Clan, m_Skin;
};

class ShownInfoTest : public ::testing::Test, public CBlockFixture
{
protected:
	void TearDown() override { g_Config.m_SvLoginClan = 0; }

	// The ClientInfo item with id ItemID in Viewer's next snapshot.
	CShown Shown(int Viewer, int ItemID)
	{
		Snap(Viewer);
		const CNetObj_ClientInfo *pInfo = reinterpret_cast<const CNetObj_ClientInfo *>(m_Server.SnapItem(NETOBJTYPE_CLIENTINFO, ItemID));
		if(!pInfo)
			return {"(none)", "(none)", "(none)"};
		char aName[16], aClan[12], aSkin[24];
		IntsToStr(pInfo->m_Name, 4, aName);
		IntsToStr(pInfo->m_Clan, 3, aClan);
		IntsToStr(pInfo->m_Skin, 6, aSkin);
		return {aName, aClan, aSkin};
	}
	void ChangeInfo(int ClientID, const char *pName, const char *pClan, const char *pSkin)
	{
		CNetMsg_Cl_ChangeInfo Msg = {};
		Msg.m_pName = pName;
		Msg.m_pClan = pClan;
		Msg.m_pSkin = pSkin;
		Msg.m_Country = -1;
		SendGameMsg(ClientID, Msg);
	}
};
} // namespace

TEST_F(ShownInfoTest, NextSnapshotShowsTheChangedInfoAndTheLoginClan)
{
	ASSERT_TRUE(Start(ms_pRoom, [this]() {
		g_Config.m_SvAccAllowBail = 1;
		ASSERT_TRUE(MakeAccount("alice", "secret", 25));
	})) << m_Error;
	Join(SHOWN, "before");
	Join(VIEWER, "viewer");
	Join(LEGACY, "legacy", nullptr, false);
	Steps(10);
	// every snapshot of the test is one pass of its own, as on a server
	EXPECT_EQ(Shown(VIEWER, SHOWN).m_Name, "before");

	ChangeInfo(SHOWN, "after", "clan", "redstripe");
	const CShown Renamed = Shown(VIEWER, SHOWN);
	EXPECT_EQ(Renamed.m_Name, "after");
	EXPECT_EQ(Renamed.m_Clan, "clan");
	EXPECT_EQ(Renamed.m_Skin, "redstripe");
	// the player sees itself the same way
	EXPECT_EQ(Shown(SHOWN, SHOWN).m_Name, "after");

	// logged in, the account name takes the clan's place; logged out, the clan is back
	g_Config.m_SvLoginClan = 1;
	ASSERT_TRUE(RunChatCommand(Player(SHOWN), "/login alice secret"));
	EXPECT_EQ(Shown(VIEWER, SHOWN).m_Clan, "alice");
	ASSERT_TRUE(RunChatCommand(Player(SHOWN), "/bail"));
	EXPECT_EQ(Shown(VIEWER, SHOWN).m_Clan, "clan");

	// the legacy client's pseudo-player: a blank name with its own clan and
	// skin, and the login does not change them
	ChangeInfo(LEGACY, "legacy", "mine", "cammo");
	ASSERT_TRUE(RunChatCommand(Player(LEGACY), "/login alice secret"));
	const CShown Pseudo = Shown(LEGACY, LEGACY_PSEUDO_ID);
	EXPECT_EQ(Pseudo.m_Name, " ");
	EXPECT_EQ(Pseudo.m_Clan, "mine");
	EXPECT_EQ(Pseudo.m_Skin, "cammo");
	EXPECT_EQ(Shown(VIEWER, LEGACY).m_Clan, "alice");
}

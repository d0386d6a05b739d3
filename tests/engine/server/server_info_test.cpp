// The server-browser info reply.
#include "server_harness.h"

#include <engine/server/system_message.h>

using namespace harness;

namespace {

// Queries a running server for its browser info from outside any connection and compares the reply
// field by field. CInfo owns the server and its clients: Setup starts the server and connects the
// clients, and Query then needs the port that only a successful start provides. The clock is fake,
// so a query carries H.Hook() to keep the server running while it waits. H is declared before the
// clients, so they are destroyed first, while the server their hooks point to still exists.
struct CInfo
{
	CServerHarness H;
	std::vector<std::unique_ptr<CTestClient>> m_vClients;

	bool Setup(int NumClients, const std::vector<std::string> &vLines)
	{
		if(!H.Start(vLines))
			return false;
		for(int i = 0; i < NumClients; i++)
		{
			m_vClients.push_back(std::make_unique<CTestClient>());
			H.Attach(m_vClients.back().get());
			// connected is enough to be counted
			if(!m_vClients.back()->Connect(H.Port()))
				return false;
			// The client stops driving the server here; the next client's hook or the query's hook
			// runs the iterations from now on.
			m_vClients.back()->SetIdleHook(nullptr);
		}
		return true;
	}
	bool Query(int Token, CTestClient::CServerInfo *pInfo)
	{
		return CTestClient::QueryInfo(H.Port(), Token, pInfo, 1000, H.Hook());
	}
};

TEST(ServerInfo, ReplyDescribesTheServer)
{
	CInfo I;
	ASSERT_TRUE(I.Setup(2, {"sv_name \"my server\"", "sv_max_clients 10", "sv_spectator_slots 3"}));
	// Set on the fake game after connecting, so one of the two clients counts as a player and the
	// other does not.
	I.H.m_pGame->m_aSpectator[1] = true;
	CTestClient::CServerInfo Info;
	ASSERT_TRUE(I.Query(200, &Info));
	// 200 does not fit a signed byte; read as one it would come back as -56.
	EXPECT_EQ(Info.m_Token, "200");
	EXPECT_EQ(Info.m_Version, "0.6 trunk");
	EXPECT_EQ(Info.m_Name, "my server");
	EXPECT_EQ(Info.m_Map, "test");
	EXPECT_EQ(Info.m_GameType, "fake");
	EXPECT_EQ(Info.m_Flags, "0");
	EXPECT_EQ(Info.m_NumPlayers, 1);
	// 10 clients less 3 spectator slots leaves 7.
	EXPECT_EQ(Info.m_MaxPlayers, 7);
	EXPECT_EQ(Info.m_NumClients, 2);
	EXPECT_EQ(Info.m_MaxClients, 10);
	ASSERT_EQ(Info.m_vPlayers.size(), 2u);
	// The clients never sent their info, so they are listed under a placeholder name and country
	// -1.
	EXPECT_EQ(Info.m_vPlayers[0].m_Name, "(connecting)");
	EXPECT_EQ(Info.m_vPlayers[0].m_Clan, "");
	EXPECT_EQ(Info.m_vPlayers[0].m_Country, -1);
	EXPECT_EQ(Info.m_vPlayers[0].m_IsPlayer, 1);
	EXPECT_EQ(Info.m_vPlayers[1].m_IsPlayer, 0);
}

TEST(ServerInfo, PlayersInGameAreListedByName)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start({"password pw"}));
	CTestClient C;
	H.Attach(&C);
	ASSERT_TRUE(C.Join("listed", H.Port(), "pw"));
	H.m_pServer->SetClientScore(0, -7);
	CTestClient::CServerInfo Info;
	ASSERT_TRUE(CTestClient::QueryInfo(H.Port(), 0, &Info, 1000, H.Hook()));
	EXPECT_EQ(Info.m_Token, "0");
	// A set password turns the flags from 0 to 1.
	EXPECT_EQ(Info.m_Flags, "1");
	ASSERT_EQ(Info.m_vPlayers.size(), 1u);
	EXPECT_EQ(Info.m_vPlayers[0].m_Name, "listed");
	EXPECT_EQ(Info.m_vPlayers[0].m_Score, -7);
}

struct CCountCase
{
	int m_Clients;
	int m_Spectators;
	int m_MaxClients;
	const char *m_pName;
	// The numbers as the reply shows them, not the real load: 20 clients on a 32-slot server
	// appear as 15 of 16, with the true count moved into the name.
	int m_NumPlayers, m_MaxPlayers, m_NumClients, m_ShownMax;
	size_t m_Listed;
};

TEST(ServerInfo, BrowsersNeverSeeMoreThanSixteen)
{
	const CCountCase aCases[] = {
		{20, 2, 32, "srv - 20/32 online", 15, 16 - 2, 15, 16, 15},
		{16, 0, 16, "srv - 16/16 online", 16, 16 - 2, 16, 16, 16}, // full: shows as full
		{15, 0, 32, "srv", 15, 16 - 2, 15, 16, 15},
	};
	for(const CCountCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Clients);
		CInfo I;
		ASSERT_TRUE(I.Setup(Case.m_Clients, {"sv_name srv", "sv_max_clients " + std::to_string(Case.m_MaxClients), "sv_max_clients_per_ip 64", "sv_spectator_slots 2"}));
		for(int i = 0; i < Case.m_Spectators; i++)
			I.H.m_pGame->m_aSpectator[i] = true;
		CTestClient::CServerInfo Info;
		ASSERT_TRUE(I.Query(1, &Info));
		EXPECT_EQ(Info.m_Name, Case.m_pName);
		EXPECT_EQ(Info.m_NumPlayers, Case.m_NumPlayers);
		EXPECT_EQ(Info.m_MaxPlayers, Case.m_MaxPlayers);
		EXPECT_EQ(Info.m_NumClients, Case.m_NumClients);
		EXPECT_EQ(Info.m_MaxClients, Case.m_ShownMax);
		EXPECT_EQ(Info.m_vPlayers.size(), Case.m_Listed);
	}
}

TEST(ServerInfo, OnlyAnExactRequestIsAnswered)
{
	CServerHarness H;
	ASSERT_TRUE(H.Start());
	unsigned char aRequest[CONNLESS_HEADER_SIZE + 2];
	memcpy(aRequest, SERVERBROWSE_GETINFO, CONNLESS_HEADER_SIZE);
	aRequest[8] = 5;
	aRequest[9] = 6;
	std::vector<unsigned char> vAnswer;
	// A valid request is the 8-byte header plus one token byte, 9 in all; 8 lacks the token and 10
	// has a byte too many.
	EXPECT_FALSE(CTestClient::SendConnless(H.Port(), aRequest, 8, &vAnswer, 100, H.Hook()));
	EXPECT_FALSE(CTestClient::SendConnless(H.Port(), aRequest, 10, &vAnswer, 100, H.Hook()));
	// The length is right this time, so only the damaged header can explain the silence.
	aRequest[4] = 'x';
	EXPECT_FALSE(CTestClient::SendConnless(H.Port(), aRequest, 9, &vAnswer, 100, H.Hook()));
	// a "fwok" from somebody who is not a master is nobody's business
	EXPECT_FALSE(CTestClient::SendConnless(H.Port(), SERVERBROWSE_FWOK, 8, &vAnswer, 100, H.Hook()));
	EXPECT_TRUE(H.m_pServer->IsRunning());
}

} // namespace

#include <game/server/mutes.h>
#include <game/server/votes.h>

#include <base/system.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Descriptions(const CVoteOptions &Options)
{
	std::vector<std::string> Out;
	const CVoteOptionServer *pPrev = nullptr;
	for(const CVoteOptionServer *p = Options.m_pFirst; p; p = p->m_pNext)
	{
		EXPECT_EQ(p->m_pPrev, pPrev);
		pPrev = p;
		Out.push_back(p->m_aDescription);
	}
	EXPECT_EQ(Options.m_pLast, pPrev);
	EXPECT_EQ((int)Out.size(), Options.m_Num);
	return Out;
}

struct CVoteOptionsFixture : public ::testing::Test
{
	CVoteOptions m_Options;
	~CVoteOptionsFixture() override { delete m_Options.m_pHeap; }
};

} // namespace

TEST_F(CVoteOptionsFixture, AddFindRemoveKeepOrder)
{
	m_Options.Add("Map dm1", "sv_map dm1");
	m_Options.Add("Map duel", "sv_map duel");
	m_Options.Add("Restart", "restart");
	EXPECT_EQ(Descriptions(m_Options), (std::vector<std::string>{"Map dm1", "Map duel", "Restart"}));

	ASSERT_NE(m_Options.Find("map DUEL"), nullptr);
	EXPECT_STREQ(m_Options.Find("map DUEL")->m_aCommand, "sv_map duel");
	EXPECT_EQ(m_Options.Find("Map"), nullptr);

	m_Options.Remove(m_Options.Find("Map duel"));
	EXPECT_EQ(Descriptions(m_Options), (std::vector<std::string>{"Map dm1", "Restart"}));
	EXPECT_STREQ(m_Options.Find("restart")->m_aCommand, "restart");

	m_Options.Remove(m_Options.Find("Map dm1"));
	m_Options.Remove(m_Options.Find("Restart"));
	EXPECT_TRUE(Descriptions(m_Options).empty());
	EXPECT_EQ(m_Options.m_pFirst, nullptr);

	m_Options.Add("After", "say x");
	m_Options.Clear();
	EXPECT_TRUE(Descriptions(m_Options).empty());
	m_Options.Add("Again", "say y");
	EXPECT_EQ(Descriptions(m_Options), (std::vector<std::string>{"Again"}));
}

TEST_F(CVoteOptionsFixture, FullListWithLongCommandsSpansArenaChunks)
{
	// 128 options of 511-character commands need more than one arena chunk;
	// every record must stay aligned and intact.
	std::vector<std::string> Expected;
	for(int i = 0; i < MAX_VOTE_OPTIONS; i++)
	{
		const std::string Desc = "option " + std::to_string(i);
		const std::string Cmd = std::string(VOTE_CMD_LENGTH - 1 - (i % 7), (char)('a' + i % 26));
		m_Options.Add(Desc.c_str(), Cmd.c_str());
		Expected.push_back(Desc);
	}
	EXPECT_EQ(Descriptions(m_Options), Expected);
	for(int i = 0; i < MAX_VOTE_OPTIONS; i++)
	{
		const CVoteOptionServer *p = m_Options.Find(("option " + std::to_string(i)).c_str());
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(std::string(p->m_aCommand), std::string(VOTE_CMD_LENGTH - 1 - (i % 7), (char)('a' + i % 26)));
	}
	m_Options.Remove(m_Options.Find("option 64"));
	Expected.erase(Expected.begin() + 64);
	EXPECT_EQ(Descriptions(m_Options), Expected);
}

TEST(MuteTable, MuteUpdateExpireAndRemaining)
{
	CMuteTable Mutes;
	const int Now = 1000;
	EXPECT_EQ(Mutes.Remaining("1.2.3.4", Now), 0);
	EXPECT_EQ(Mutes.Mute("1.2.3.4", Now + 500, Now), CMuteTable::MUTE_ADDED);
	EXPECT_EQ(Mutes.Remaining("1.2.3.4", Now + 100), 400);
	EXPECT_EQ(Mutes.Remaining("1.2.3.5", Now + 100), 0);

	// Muting again replaces the end tick, shorter as well as longer.
	EXPECT_EQ(Mutes.Mute("1.2.3.4", Now + 50, Now), CMuteTable::MUTE_UPDATED);
	EXPECT_EQ(Mutes.Remaining("1.2.3.4", Now), 50);
	EXPECT_TRUE(Mutes.InUse(0));

	// Once over, the next look frees the entry.
	EXPECT_EQ(Mutes.Remaining("1.2.3.4", Now + 50), 0);
	EXPECT_FALSE(Mutes.InUse(0));
}

TEST(MuteTable, ZeroSecondsAllowsChatAtOnce)
{
	CMuteTable Mutes;
	EXPECT_EQ(Mutes.Mute("10.0.0.1", 200, 200), CMuteTable::MUTE_ADDED);
	EXPECT_EQ(Mutes.Remaining("10.0.0.1", 200), 0);
	EXPECT_FALSE(Mutes.InUse(0));
}

TEST(MuteTable, FullTableRefusesAndExpiredEntriesMakeRoom)
{
	CMuteTable Mutes;
	for(int i = 0; i < CMuteTable::MAX_MUTES; i++)
		ASSERT_EQ(Mutes.Mute(("10.0.0." + std::to_string(i)).c_str(), 100 + i, 0), CMuteTable::MUTE_ADDED);
	EXPECT_EQ(Mutes.Mute("10.0.1.1", 500, 0), CMuteTable::MUTE_FULL);
	EXPECT_EQ(Mutes.Remaining("10.0.1.1", 0), 0);
	// An already muted address still gets its new time.
	EXPECT_EQ(Mutes.Mute("10.0.0.7", 900, 0), CMuteTable::MUTE_UPDATED);
	// At tick 101 the first two have run out and are freed by the next mute.
	EXPECT_EQ(Mutes.Mute("10.0.1.1", 500, 101), CMuteTable::MUTE_ADDED);
	EXPECT_STREQ(Mutes.Entry(0).m_aAddr, "10.0.1.1");
	EXPECT_FALSE(Mutes.InUse(1));
}

TEST(MuteTable, LongAddressTextsAreCutAndStillMatch)
{
	CMuteTable Mutes;
	const char *pLong = "2001:db8:85a3::8a2e:370:7334-and-much-more";
	EXPECT_EQ(Mutes.Mute(pLong, 100, 0), CMuteTable::MUTE_ADDED);
	EXPECT_EQ(string_length(Mutes.Entry(0).m_aAddr), CMuteTable::ADDR_SIZE - 1);
	EXPECT_EQ(Mutes.Mute(pLong, 200, 0), CMuteTable::MUTE_UPDATED);
	EXPECT_FALSE(Mutes.InUse(1));
}

TEST(MuteTable, Unmute)
{
	CMuteTable Mutes;
	Mutes.Mute("1.1.1.1", 100, 0);
	const int aBad[] = {-1, 1, CMuteTable::MAX_MUTES, 1000};
	for(int Index : aBad)
		EXPECT_FALSE(Mutes.Unmute(Index)) << Index;
	EXPECT_TRUE(Mutes.Unmute(0));
	EXPECT_FALSE(Mutes.InUse(0));
	EXPECT_FALSE(Mutes.Unmute(0));
}

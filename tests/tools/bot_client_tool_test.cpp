// The load generator as an operator runs it: bad command lines are refused
// with the usage, and a real run against the server joins, chats and ends
// with a clean summary.
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <integration/server_process.h>

namespace {

struct CToolRun
{
	int m_ExitCode = -1;
	std::string m_Output;
};

CToolRun RunBotClient(const std::string &Args)
{
	CToolRun Run;
	const std::string Command = std::string(QV_BINARY_DIR) + "/bot_client " + Args + " 2>&1";
	FILE *pPipe = popen(Command.c_str(), "r");
	if(!pPipe)
		return Run;
	char aBuf[512];
	while(fgets(aBuf, sizeof(aBuf), pPipe))
		Run.m_Output += aBuf;
	const int Status = pclose(pPipe);
	if(WIFEXITED(Status))
		Run.m_ExitCode = WEXITSTATUS(Status);
	return Run;
}

int CountLines(const std::string &Text, const std::string &Needle)
{
	int Count = 0;
	for(size_t Pos = Text.find(Needle); Pos != std::string::npos; Pos = Text.find(Needle, Pos + 1))
		Count++;
	return Count;
}

} // namespace

TEST(BotClientTool, BadCommandLinesAreRefused)
{
	// Port 9 on loopback: nothing is ever sent, every line is refused first.
	const char *apCases[] = {
		"",
		"-n 0 127.0.0.1:9",
		"-n 65 127.0.0.1:9",
		"-t 0 127.0.0.1:9",
		"-i 51 127.0.0.1:9",
		"-a fast 127.0.0.1:9",
		"-c -1 127.0.0.1:9",
		"-z 1 127.0.0.1:9",
		"127.0.0.1",
		"127.0.0.1:0",
		"localhost:0",
		":8303",
		"localhost:70000",
		"127.0.0.1:9 127.0.0.1:10",
		"-n",
	};
	for(const char *pArgs : apCases)
	{
		const CToolRun Run = RunBotClient(pArgs);
		EXPECT_EQ(Run.m_ExitCode, 2) << "args: '" << pArgs << "'\n"
					     << Run.m_Output;
		EXPECT_EQ(CountLines(Run.m_Output, "summary "), 0) << pArgs;
	}
}

TEST(BotClientTool, RunJoinsChatsAndSummarises)
{
	integration::CServerProcess Server;
	Server.UseShippedMap("blockhill");
	ASSERT_TRUE(Server.Start({"sv_map blockhill", "sv_max_clients 8", "sv_max_clients_per_ip 8", "sv_spamprotection 0"}));

	const CToolRun Run = RunBotClient("-n 3 -t 4 -c 60 -N load 127.0.0.1:" + std::to_string(Server.Port()));
	EXPECT_EQ(Run.m_ExitCode, 0) << Run.m_Output;
	EXPECT_GE(CountLines(Run.m_Output, "] in game "), 3) << Run.m_Output;
	EXPECT_EQ(CountLines(Run.m_Output, "summary bots=3 ingame=3 joined=3 closed=0 "), 1) << Run.m_Output;
	EXPECT_EQ(CountLines(Run.m_Output, " crc_failures=0 delta_errors=0 "), 1) << Run.m_Output;

	EXPECT_EQ(Server.CountLines("player has entered the game"), 3);
	EXPECT_TRUE(Server.HasLine("hello from load1, line 1"));
	EXPECT_TRUE(Server.WaitForLine("reason='load test over'", 5000));
	EXPECT_TRUE(Server.Stop());
}

TEST(BotClientTool, ChurnLeavesAndRejoinsAsItCounts)
{
	integration::CServerProcess Server;
	Server.UseShippedMap("blockhill");
	ASSERT_TRUE(Server.Start({"sv_map blockhill", "sv_max_clients 8", "sv_max_clients_per_ip 8"}));

	const CToolRun Run = RunBotClient("-q -n 3 -t 6 -r 1 127.0.0.1:" + std::to_string(Server.Port()));
	EXPECT_EQ(Run.m_ExitCode, 0) << Run.m_Output;
	const size_t Pos = Run.m_Output.find(" rejoins=");
	ASSERT_NE(Pos, std::string::npos) << Run.m_Output;
	const int Rejoins = atoi(Run.m_Output.c_str() + Pos + 9);
	// each bot stays between half a second and a second and a half
	EXPECT_GE(Rejoins, 3) << Run.m_Output;
	EXPECT_TRUE(Server.WaitForLine("reason='load test over'", 5000));
	EXPECT_EQ(Server.CountLines("reason='rejoining'"), Rejoins);
	// three first entries, and every rejoin entered again unless it was
	// still on its way in when the run ended (at most one per bot)
	EXPECT_GE(Server.CountLines("player has entered the game"), 3 + Rejoins - 3);
	EXPECT_TRUE(Server.Stop());
}

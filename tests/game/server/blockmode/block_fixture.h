// A running block-mode game without network, for the scoring, chat-command
// and account tests: the running game of support/test_game.h with chat
// limits off, helpers for accounts as earlier visits left them, and log lines
// captured from the "score" and "acc" channels.
#ifndef TESTS_GAME_SERVER_BLOCKMODE_BLOCK_FIXTURE_H
#define TESTS_GAME_SERVER_BLOCKMODE_BLOCK_FIXTURE_H

#include <support/test_game.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Log lines of the channels the block mode writes to, kept while a fixture lives.
class CLogCapture
{
public:
	static std::vector<std::string> &Lines()
	{
		static std::vector<std::string> s_vLines;
		return s_vLines;
	}
	static void Install()
	{
		static bool s_Installed = false;
		if(!s_Installed)
			s_Installed = log_add_sink(Sink);
		Lines().clear();
	}
	// The lines of a channel, without time stamp and channel.
	static std::vector<std::string> Channel(const char *pChannel)
	{
		const std::string Tag = std::string("][") + pChannel + "]: ";
		std::vector<std::string> vOut;
		for(const std::string &Line : Lines())
		{
			const size_t Pos = Line.find(Tag);
			if(Pos != std::string::npos)
				vOut.push_back(Line.substr(Pos + Tag.size()));
		}
		return vOut;
	}

private:
	static void Sink(const char *pLine) { Lines().emplace_back(pLine); }
};

class CBlockFixture : public CTestGame
{
public:
	// A wide room with two spawns far apart, a race start and finish high up.
	static constexpr const char *ms_pRoom =
		"##################################\n"
		"#................................#\n"
		"#...................S...F........#\n"
		"#................................#\n"
		"#................................#\n"
		"#.@............................@.#\n"
		"##################################\n";

	// Configure runs before the game starts and may make accounts.
	bool Start(const char *pLayout = ms_pRoom, const std::function<void()> &Configure = {})
	{
		return CTestGame::Start(pLayout, [&]() {
			// One chat line per second and the chat score only get in the way here.
			g_Config.m_SvSpamprotection = 0;
			if(Configure)
				Configure();
			CLogCapture::Install();
		});
	}

	// Moves a character between ticks, entity and core alike.
	static void Place(CCharacter *pChr, vec2 Pos)
	{
		pChr->m_Pos = Pos;
		pChr->Core()->m_Pos = Pos;
		pChr->Core()->m_Vel = vec2(0, 0);
	}

	std::filesystem::path AccountFile(const char *pName) const
	{
		return m_AccDir / (std::string(ms_pAccountPrefix) + "_" + pName + ".acc");
	}
	// An account file with a password, score and last login, as earlier visits left it.
	bool MakeAccount(const char *pName, const char *pPassword, double Score, int LastLoginTime = 1000, const char *pLastAddr = "1.2.3.4")
	{
		CAccount Account(pName);
		Account.SetPassword(pPassword);
		Account.SetScore(Score);
		Account.m_LastLoginTime = LastLoginTime;
		string_copy(Account.m_aLastLoginAddr, pLastAddr, sizeof(Account.m_aLastLoginAddr));
		return Files().Save(Account);
	}
	// The account as its file holds it (score -1 when it does not load).
	double FileScore(const char *pName) const
	{
		CAccount Account(pName);
		return Files().Load(&Account) ? Account.Score() : -1.0;
	}
};

inline CNetObj_PlayerInput MakeInput(int Direction, int TargetX, int TargetY, int Fire = 0, int Hook = 0)
{
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = Direction;
	Input.m_TargetX = TargetX;
	Input.m_TargetY = TargetY;
	Input.m_Fire = Fire;
	Input.m_Hook = Hook;
	return Input;
}

#endif

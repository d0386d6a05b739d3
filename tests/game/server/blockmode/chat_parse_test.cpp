/*
 * Table tests for the two parsers that split the text after a chat command into arguments. Each
 * row holds the raw text, the expected return value and the expected outputs, and a failed check
 * prints the row's text. Outputs are compared for rejected rows too, so a parser must leave a
 * terminated string in its buffers even when it returns false.
 */
#include <game/server/blockmode/chat_commands.h>

#include <gtest/gtest.h>

#include <string>

TEST(ChatParse, TwoArguments)
{
	struct
	{
		const char *m_pArgs;
		bool m_Ok;
		const char *m_pFirst;
		const char *m_pSecond;
	} aCases[] = {
		{" name pw", true, "name", "pw"},
		{"\t name \t pw  \t", true, "name", "pw"},
		// the second argument is the whole rest, blanks included
		{" name my secret pw ", true, "name", "my secret pw"},
		{" name", false, "name", ""},
		{"", false, "", ""},
		{"   ", false, "", ""},
		// both cut to 32 characters
		{" aaaaaaaaaabbbbbbbbbbccccccccccddXX pppppppppppppppppppppppppppppppppppp", true, "aaaaaaaaaabbbbbbbbbbccccccccccdd", "pppppppppppppppppppppppppppppppp"},
	};
	for(auto &Case : aCases)
	{
		// 32 characters and the terminator: the last row loses its XX here.
		char aFirst[33], aSecond[33];
		EXPECT_EQ(ParseTwoArgs(Case.m_pArgs, aFirst, sizeof(aFirst), aSecond, sizeof(aSecond)), Case.m_Ok) << Case.m_pArgs;
		EXPECT_STREQ(aFirst, Case.m_pFirst) << Case.m_pArgs;
		EXPECT_STREQ(aSecond, Case.m_pSecond) << Case.m_pArgs;
	}

	// Only 127 characters of argument text count: a second argument starting
	// behind them is not seen.
	std::string Long = " " + std::string(130, 'n') + " pw";
	// One blank and 130 letters put "pw" at offset 132, past the limit.
	char aFirst[33], aSecond[33];
	EXPECT_FALSE(ParseTwoArgs(Long.c_str(), aFirst, sizeof(aFirst), aSecond, sizeof(aSecond)));
}

TEST(ChatParse, EmoteArguments)
{
	// A plain "0" is a valid number, while "x" and "00" also yield 0 but are refused.
	struct
	{
		const char *m_pArgs;
		bool m_Ok;
		const char *m_pName;
		int m_Seconds;
	} aCases[] = {
		{" happy 5", true, "happy", 5},
		{" happy 5x", true, "happy", 5},
		{" happy 0", true, "happy", 0},
		{" happy", false, "happy", -1},
		{" happy x", false, "happy", 0},
		{" happy 00", false, "happy", 0},
		{"  0", false, "0", -1}, // the name takes the only word
		{" pain 12 ", true, "pain", 12},
		{" verylongemotenameindeed 3", true, "verylongemotena", 3},
		{" happy 99999999999999", true, "happy", 1000000},
	};
	for(auto &Case : aCases)
	{
		char aName[16];
		int Seconds = -1;
		EXPECT_EQ(ParseEmoteArgs(Case.m_pArgs, aName, sizeof(aName), &Seconds), Case.m_Ok) << Case.m_pArgs;
		EXPECT_STREQ(aName, Case.m_pName) << Case.m_pArgs;
		// -1 marks rows without a second word, where the seconds are not checked.
		if(Case.m_Seconds >= 0)
		{
			EXPECT_EQ(Seconds, Case.m_Seconds) << Case.m_pArgs;
		}
	}
}

// The options the server looks at before it starts.
#include <engine/server/command_line.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Feeds argument lists to CCommandLine::Check and compares its return value and the text it
// writes. Each table row goes through the local Check, which puts the program name in front, hands
// over two temporary files as output streams and reads them back with ReadBack into a CAnswer. RUN
// stands for a normal start, 0 for an answered question and EXIT_USAGE for an unknown option.
struct CAnswer
{
	int m_Result;
	std::string m_Out;
	std::string m_Err;
};

std::string ReadBack(FILE *pFile)
{
	std::string Text;
	// The position is at the end after the writes, so reading without this would find nothing.
	rewind(pFile);
	char aBuf[4096];
	size_t Got;
	while((Got = fread(aBuf, 1, sizeof(aBuf), pFile)) > 0)
		Text.append(aBuf, Got);
	fclose(pFile);
	return Text;
}

void PrintVersion(FILE *pOut) { fputs("quorvan_server 9.9\n", pOut); }

CAnswer Check(std::vector<const char *> vArgs)
{
	// vArgs is a copy, so the row keeps its own list. The name fills argv[0]; a row without
	// options gives an argc of 1.
	vArgs.insert(vArgs.begin(), "quorvan_server");
	FILE *pOut = tmpfile();
	FILE *pErr = tmpfile();
	CAnswer Answer;
	Answer.m_Result = CCommandLine::Check((int)vArgs.size(), vArgs.data(), PrintVersion, pOut, pErr);
	Answer.m_Out = ReadBack(pOut);
	Answer.m_Err = ReadBack(pErr);
	return Answer;
}

TEST(CommandLine, OptionsAnswerOrStart)
{
	const struct
	{
		const char *m_pWhat;
		std::vector<const char *> m_vArgs;
		int m_Result;
		const char *m_pOut;
		const char *m_pErr;
	} aCases[] = {
		{"console lines only", {"sv_port 8310", "sv_name x"}, CCommandLine::RUN, "", ""},
		{"nothing", {}, CCommandLine::RUN, "", ""},
		{"-f and its file, which may look like an option", {"-f", "-odd.cfg", "-s", "--silent"}, CCommandLine::RUN, "", ""},
		{"a trailing -f", {"-f"}, CCommandLine::RUN, "", ""},
		{"help", {"sv_port 1", "--help"}, 0, "Usage: quorvan_server [OPTION]...", ""},
		{"short help", {"-h"}, 0, "Usage: quorvan_server [OPTION]...", ""},
		{"version", {"--version"}, 0, "quorvan_server 9.9\n", ""},
		{"unknown short option", {"-x"}, CCommandLine::EXIT_USAGE, "", "quorvan_server: unknown option '-x' (see --help)\n"},
		{"unknown long option", {"sv_port 1", "--port=8303"}, CCommandLine::EXIT_USAGE, "", "quorvan_server: unknown option '--port=8303' (see --help)\n"},
		{"a bare dash", {"-"}, CCommandLine::EXIT_USAGE, "", "quorvan_server: unknown option '-' (see --help)\n"},
		{"the first answer wins", {"--version", "--help"}, 0, "quorvan_server 9.9\n", ""},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pWhat);
		const CAnswer Answer = Check(Case.m_vArgs);
		EXPECT_EQ(Answer.m_Result, Case.m_Result);
		// A prefix match, so help needs no more than its usage line here. An empty prefix matches
		// whatever was written, hence the exact check below.
		EXPECT_EQ(Answer.m_Out.rfind(Case.m_pOut, 0), 0u) << Answer.m_Out;
		if(!Case.m_pOut[0])
		{
			EXPECT_EQ(Answer.m_Out, "");
		}
		EXPECT_EQ(Answer.m_Err, Case.m_pErr);
	}
}

} // namespace

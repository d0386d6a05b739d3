#include <engine/shared/console_redact.h>

#include <gtest/gtest.h>

TEST(ConsoleRedact, PasswordSettingsNeverReachTheLog)
{
	struct
	{
		const char *m_pLine;
		const char *m_pLogged;
	} aCases[] = {
		{"status", "status"},
		{"sv_rcon_password hunter2", "***"},
		{"  ec_password \"a b\"", "***"},
		{"password x", "***"},
		{"sv_rcon_mod_password", "***"}, // even the query: its answer follows in the log
		{"kick 1; sv_rcon_password new; status", "kick 1; ***"},
		{"echo x;password y", "echo x; ***"},
		{"\"sv_rcon_password\" y", "***"},
		// names that only begin like a password setting are kept
		{"sv_rcon_password_x 1", "sv_rcon_password_x 1"},
		{"passwords", "passwords"},
		{"echo password", "echo password"},
		{"", ""},
	};
	for(auto &Case : aCases)
	{
		char aOut[256];
		console_redact_secrets(Case.m_pLine, aOut, sizeof(aOut));
		EXPECT_STREQ(aOut, Case.m_pLogged) << Case.m_pLine;
	}

	char aSmall[4];
	console_redact_secrets("statusstatus", aSmall, sizeof(aSmall));
	EXPECT_STREQ(aSmall, "sta");
	console_redact_secrets("status; password x", aSmall, sizeof(aSmall));
	EXPECT_STREQ(aSmall, "sta");
}

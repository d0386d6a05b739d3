/*
 * Runs tables of input against the two functions that mask passwords in text, one for console
 * lines and one for connection strings, and compares what they write into a buffer of given size.
 */
#include <engine/shared/console_redact.h>

#include <gtest/gtest.h>

TEST(ConsoleRedact, PasswordSettingsNeverReachTheLog)
{
	// The mask replaces the password statement and everything behind it, so the status after
	// sv_rcon_password is gone too; the statements before it are kept.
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

	// Four bytes hold three characters and the terminator.
	char aSmall[4];
	console_redact_secrets("statusstatus", aSmall, sizeof(aSmall));
	EXPECT_STREQ(aSmall, "sta");
	console_redact_secrets("status; password x", aSmall, sizeof(aSmall));
	EXPECT_STREQ(aSmall, "sta");
}

TEST(ConsoleRedact, ConnectionStringsLoseOnlyTheirPassword)
{
	// Here the text behind the value survives. In 'a b\' c' the escaped quote does not end the
	// value, so the mask covers it up to the last quote.
	struct
	{
		const char *m_pIn;
		const char *m_pShown;
	} aCases[] = {
		{"host=db port=5432 dbname=qv user=qv", "host=db port=5432 dbname=qv user=qv"},
		{"host=db password=hunter2 user=qv", "host=db password=*** user=qv"},
		{"password = 'a b\\' c' host=db", "password = *** host=db"},
		{"  password=x", "  password=***"},
		{"passwordx=1 password=", "passwordx=1 password=***"},
		{"", ""},
	};
	for(auto &Case : aCases)
	{
		char aOut[256];
		console_redact_conninfo(Case.m_pIn, aOut, sizeof(aOut));
		EXPECT_STREQ(aOut, Case.m_pShown) << Case.m_pIn;
	}
	// sv_acc_db statements themselves are masked in logged lines
	char aOut[256];
	console_redact_secrets("sv_acc_db \"host=db password=x\"", aOut, sizeof(aOut));
	EXPECT_STREQ(aOut, "***");
}

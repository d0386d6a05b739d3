/*
 * Turns chat lines into calls on the block mode's accounts, ranking and characters. Each Run
 * compares the start of the line with its commands and returns false when none fits, so that the
 * caller can ask the next one; a refused command still returns true. ArgsOf finds the text behind
 * the command word, the parsers split it into fixed buffers, and the handlers check settings,
 * login state and input before they pass anything on. The classes keep nothing but a reference to
 * the mode, which has to outlive them.
 */
#include "chat_commands.h"

#include "account.h"
#include "block_mode.h"
#include "ranking.h"

#include <base/system.h>
#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <algorithm>

enum
{
	ARG_TEXT_LIMIT = 127, // characters of argument text looked at
	ARG_SIZE = CAccount::MAX_NAME_LENGTH + 1, // both arguments are cut to 32 characters
	EMOTE_ARG_SIZE = 16, // emote name and seconds are cut to 15 characters
	TOP_COUNT = 5,
};

// Unlike EndsWord this includes '\r', so a carriage return is skipped around words but does not
// split one.
static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
static bool EndsWord(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Copies at most Max characters of [pBegin, pEnd) and removes trailing blanks.
static void CopyTrimmed(char *pOut, int OutSize, const char *pBegin, const char *pEnd)
{
	// The cut comes before the trimming, so a blank that becomes the last character through the
	// cut goes too: "ab cd" in a buffer of 4 ends as "ab".
	int Len = std::min((int)(pEnd - pBegin), OutSize - 1);
	mem_copy(pOut, pBegin, Len);
	pOut[Len] = 0;
	while(Len > 0 && IsBlank(pOut[Len - 1]))
		pOut[--Len] = 0;
}

// Skips blanks, copies the next word (cut to its buffer) and returns the text
// behind it with its leading blanks skipped.
static const char *SplitFirstWord(const char *pText, char *pWord, int WordSize)
{
	const char *p = pText;
	while(IsBlank(*p))
		p++;
	const char *pWordEnd = p;
	while(*pWordEnd && !EndsWord(*pWordEnd))
		pWordEnd++;
	// Only the copy is cut; the scan goes on behind the whole word, so the tail of an overlong
	// word does not slip into the next argument.
	const int Len = std::min((int)(pWordEnd - p), WordSize - 1);
	mem_copy(pWord, p, Len);
	pWord[Len] = 0;
	p = pWordEnd;
	while(IsBlank(*p))
		p++;
	return p;
}

bool ParseTwoArgs(const char *pArgs, char *pFirst, int FirstSize, char *pSecond, int SecondSize)
{
	char aText[ARG_TEXT_LIMIT + 1];
	string_copy(aText, pArgs, sizeof(aText));
	const char *pRest = SplitFirstWord(aText, pFirst, FirstSize);
	// The second argument keeps its inner blanks: "bob my pass" gives "bob" and "my pass". Callers
	// that want one word have to test for that.
	CopyTrimmed(pSecond, SecondSize, pRest, pRest + string_length(pRest));
	return pFirst[0] && pSecond[0];
}

bool ParseEmoteArgs(const char *pArgs, char *pName, int NameSize, int *pSeconds)
{
	// The word is cut to NameSize, so an overlong emote name fails the later lookup instead of
	// being matched in full.
	const char *pRest = SplitFirstWord(pArgs, pName, NameSize);
	char aDuration[EMOTE_ARG_SIZE];
	CopyTrimmed(aDuration, sizeof(aDuration), pRest, pRest + string_length(pRest));
	if(!aDuration[0])
		return false;
	// Handled apart because the digit loop below also ends at 0 for text without digits. A plain
	// "0" is valid, while "abc" and "00" are refused.
	if(string_compare(aDuration, "0") == 0)
	{
		*pSeconds = 0;
		return pName[0] != 0;
	}
	// Leading digits only; the count is capped so the tick sum cannot overflow.
	int Seconds = 0;
	// "5x" gives 5. Capping inside the loop keeps the product itself in range too, as the largest
	// value reached before the cap is 10000009.
	for(const char *d = aDuration; *d >= '0' && *d <= '9'; d++)
		Seconds = std::min(Seconds * 10 + (*d - '0'), 1000000);
	*pSeconds = Seconds;
	return pName[0] && Seconds != 0;
}

// Longer words match as well, so "/register" runs the "/reg" command.
static bool MatchesPrefix(const char *pText, const char *pCommand) { return string_compare_n(pText, pCommand, string_length(pCommand)) == 0; }

// The arguments start behind the first word.
static const char *ArgsOf(const char *pText)
{
	// The result begins with the blank or the terminator; the parsers skip leading blanks
	// themselves.
	const char *p = pText;
	while(*p && !IsBlank(*p))
		p++;
	return p;
}

static bool HasSpace(const char *pText)
{
	for(; *pText; pText++)
		if(*pText == ' ')
			return true;
	return false;
}

// ---- accounts --------------------------------------------------------------------

void CAccountCommands::Answer(const CPlayer *pPlayer, const char *pText) const { m_Mode.GameServer()->SendChatTarget(pPlayer->GetCID(), pText); }

bool CAccountCommands::Run(CPlayer *pPlayer, const char *pText)
{
	if(MatchesPrefix(pText, "/reg"))
		Register(pPlayer, ArgsOf(pText));
	else if(MatchesPrefix(pText, "/login"))
		LogIn(pPlayer, ArgsOf(pText));
	else if(MatchesPrefix(pText, "/pass"))
		ChangePassword(pPlayer, ArgsOf(pText));
	else if(string_compare(pText, "/save") == 0)
		Save(pPlayer);
	else if(string_compare(pText, "/bail") == 0)
		Bail(pPlayer);
	else
		return false;
	return true;
}

// Checks run from the cheapest to the input itself, and each refusal answers and leaves before the
// accounts are touched.
void CAccountCommands::Register(CPlayer *pPlayer, const char *pArgs)
{
	const CConfiguration &Config = m_Mode.Config();
	CBlockAccounts &Accounts = m_Mode.Accounts();
	char aName[ARG_SIZE], aPassword[ARG_SIZE];
	if(!Config.m_SvAccEnable)
		return Answer(pPlayer, "Account system is disabled.");
	if(Accounts.LoggedIn(pPlayer->GetCID()))
		return Answer(pPlayer, "You cannot create a new account while being logged in.");
	if(!ParseTwoArgs(pArgs, aName, sizeof(aName), aPassword, sizeof(aPassword)))
		return Answer(pPlayer, "To create a new account, say: /reg NAME PASSWORD");
	// ParseTwoArgs lets blanks through in the second argument, so "/reg bob my pass" is stopped
	// here.
	if(HasSpace(aPassword))
		return Answer(pPlayer, "The password must not contain any spaces.");
	if(!IsValidAccountName(aName, Config.m_SvAccAllowedNameChars))
	{
		char aBuf[512];
		string_format(aBuf, sizeof(aBuf), "Illegal account name. Allowed characters are: %s", Config.m_SvAccAllowedNameChars);
		return Answer(pPlayer, aBuf);
	}
	Accounts.Register(pPlayer, aName, aPassword);
}

void CAccountCommands::LogIn(CPlayer *pPlayer, const char *pArgs)
{
	const CConfiguration &Config = m_Mode.Config();
	CBlockAccounts &Accounts = m_Mode.Accounts();
	char aName[ARG_SIZE], aPassword[ARG_SIZE];
	if(!Config.m_SvAccEnable)
		return Answer(pPlayer, "Account system is disabled.");
	if(Accounts.LoggedIn(pPlayer->GetCID()))
		return Answer(pPlayer, "You are already logged in.");
	if(!ParseTwoArgs(pArgs, aName, sizeof(aName), aPassword, sizeof(aPassword)))
		return Answer(pPlayer, "To login into an existing account, say: /login NAME PASSWORD");
	// A name that could not have been registered under the present settings is turned down without
	// asking the store.
	if(!IsValidAccountName(aName, Config.m_SvAccAllowedNameChars))
		return Answer(pPlayer, "Failed to login, wrong accdata version, unknown account or password.");
	// The record, the password check, the lease and the answer follow when
	// the store replies.
	Accounts.Login(pPlayer, aName, aPassword);
}

void CAccountCommands::ChangePassword(CPlayer *pPlayer, const char *pArgs)
{
	CBlockAccounts &Accounts = m_Mode.Accounts();
	char aOld[ARG_SIZE], aNew[ARG_SIZE];
	if(!m_Mode.Config().m_SvAccEnable)
		return Answer(pPlayer, "Account system is disabled.");
	// The pointer doubles as the login test: null means there is no account to change.
	const CAccount *pAccount = Accounts.Account(pPlayer->GetCID());
	if(!pAccount)
		return Answer(pPlayer, "Cannot change password from outside, use /login first.");
	if(!ParseTwoArgs(pArgs, aOld, sizeof(aOld), aNew, sizeof(aNew)))
		return Answer(pPlayer, "To change your password, say: /pass OLD_PASS NEW_PASS");
	if(HasSpace(aNew))
		return Answer(pPlayer, "The password must not contain any spaces.");
	// The old password is checked against the loaded record before the new one is handed on.
	if(!pAccount->CheckPassword(aOld))
		return Answer(pPlayer, "Failed to change password, incorrect old password given.");
	Accounts.ChangePassword(pPlayer, aNew);
}

void CAccountCommands::Save(CPlayer *pPlayer)
{
	if(!m_Mode.Config().m_SvAccEnable)
		return Answer(pPlayer, "Account system is disabled.");
	if(!m_Mode.Accounts().LoggedIn(pPlayer->GetCID()))
		return Answer(pPlayer, "Cannot save while not logged in. use /login");
	m_Mode.Accounts().Save(pPlayer);
}

void CAccountCommands::Bail(CPlayer *pPlayer)
{
	const CConfiguration &Config = m_Mode.Config();
	CBlockAccounts &Accounts = m_Mode.Accounts();
	// Depends on its own setting, not on m_SvAccEnable as the other account commands do.
	if(!Config.m_SvAccAllowBail)
		return Answer(pPlayer, "Cannot bail, disallowed.");
	if(!Accounts.LoggedIn(pPlayer->GetCID()))
		return Answer(pPlayer, "Cannot bail out while not logged in.");
	// The release comes before the name is applied, so the name is worked out for a client that
	// has already given up its account.
	Accounts.Release(pPlayer->GetCID(), false);
	Accounts.ApplyAccountName(pPlayer->GetCID());
	if(Config.m_SvAccEnforce)
		pPlayer->SetTeam(TEAM_SPECTATORS);
	Answer(pPlayer, "Logged out without saving.");
}

// ---- ranking -------------------------------------------------------------------------

bool CRankCommands::Run(CPlayer *pPlayer, const char *pText)
{
	if(MatchesPrefix(pText, "/rank"))
		Rank(pPlayer);
	else if(MatchesPrefix(pText, "/top"))
		Top(pPlayer);
	else
		return false;
	return true;
}

void CRankCommands::Rank(CPlayer *pPlayer)
{
	CBlockAccounts &Accounts = m_Mode.Accounts();
	const CAccount *pAccount = Accounts.Account(pPlayer->GetCID());
	// The account is needed with either kind of ranking, so this test comes before the shared one.
	if(!pAccount)
		return m_Mode.GameServer()->SendChatTarget(pPlayer->GetCID(), "you must /register or /login to use this feature");
	if(Accounts.SharedRanking())
		return Accounts.Rank(pPlayer);
	const CRanking &Ranking = Accounts.Ranking();
	const double Score = pAccount->Score();
	char aBuf[256];
	// Position counts from 0, hence the + 1: the best score is shown as #1.
	string_format(aBuf, sizeof(aBuf), "\"%s\" has %.1f score and is #%d out of %d accounts", pAccount->Name(), Score, Ranking.Position(Score) + 1, Ranking.Count());
	// Client id -1 addresses everybody, so the rank is announced to the whole server, while
	// refusals go to the asker.
	m_Mode.GameServer()->SendChatTarget(-1, aBuf);
}

void CRankCommands::Top(CPlayer *pPlayer)
{
	CBlockAccounts &Accounts = m_Mode.Accounts();
	// With a shared ranking the accounts take over the request and the local list is not read.
	if(Accounts.SharedRanking())
		return Accounts.Top(pPlayer);
	const CRanking &Ranking = Accounts.Ranking();
	CGameContext *pGameServer = m_Mode.GameServer();
	pGameServer->SendChatTarget(pPlayer->GetCID(), "Top 5 players:");
	char aBuf[256];
	// A ranking with three entries prints three lines; the loop must not ask for places beyond its
	// count.
	const int Count = std::min((int)TOP_COUNT, Ranking.Count());
	for(int i = 0; i < Count; i++)
	{
		string_format(aBuf, sizeof(aBuf), "%d) \"%s\" with %.1f score", i + 1, Ranking.NameAt(i), Ranking.ScoreAt(i));
		pGameServer->SendChatTarget(pPlayer->GetCID(), aBuf);
	}
}

// ---- emote ---------------------------------------------------------------------------

bool CEmoteCommand::Run(CPlayer *pPlayer, const char *pText)
{
	if(!MatchesPrefix(pText, "/emote"))
		return false;
	static const char s_aUsage[] = "usage: /emote {happy/angry/pain/blink/surprise} <seconds>";
	CGameContext *pGameServer = m_Mode.GameServer();
	char aName[EMOTE_ARG_SIZE];
	int Seconds = 0;
	// Arguments are tested before the character, so a dead player still gets the usage for a
	// malformed line.
	if(!ParseEmoteArgs(ArgsOf(pText), aName, sizeof(aName), &Seconds))
	{
		pGameServer->SendChatTarget(pPlayer->GetCID(), s_aUsage);
		return true;
	}
	CCharacter *pChr = pPlayer->GetCharacter();
	// The command counts as taken although nothing is shown, which keeps the line from being
	// offered further.
	if(!pChr || !pChr->IsAlive())
		return true;
	int Emote = -1;
	// The index in the name table is the emote number handed to the character, so both orders have
	// to agree.
	for(int i = 0; i < NUM_EMOTES; i++)
		if(string_compare(aName, g_apEmoteNames[i]) == 0)
			Emote = i;
	if(Emote < 0)
	{
		pGameServer->SendChatTarget(pPlayer->GetCID(), s_aUsage);
		return true;
	}
	IServer *pServer = pGameServer->Server();
	// The emote is given an end tick, not a length: 10 seconds at tick 1000 and 50 ticks a second
	// give 1500.
	pChr->SetCustomEmote(Emote, pServer->Tick() + Seconds * pServer->TickSpeed());
	return true;
}

/*
 * Carries out the account, ranking and emote commands typed in chat and answers them at once. Each
 * HandleChatMsg returns true when it took the line, even if it refused the request, and false when
 * the line is not one of its commands. Login state is the pointer pPlayer->m_pAccount: null means
 * a guest. Register and Login build a record in a local pointer, delete it on every failure and
 * hand it to the player after the checks; Bail deletes it again. The helpers reach the game
 * through ChatGameContext, which must be valid before a command runs.
 */
#include "chat_handlers.h"

#include "account.h"
#include "ranking.h"

#include <base/system.h>
#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/blockmode_entry.h>
#include <game/server/player.h>

#include <algorithm>

enum
{
	// Applies to ParseTwoArgs alone; ParseEmoteArgs reads its text in place and limits just the
	// copies.
	ARG_TEXT_LIMIT = 127, // characters of argument text looked at
	ARG_SIZE = CAccount::MAX_NAME_LENGTH + 1, // both arguments are cut to 32 characters
	EMOTE_ARG_SIZE = 16, // emote name and seconds are cut to 15 characters
	TOP_COUNT = 5,
};

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
static bool EndsWord(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Copies at most Max characters of [pBegin, pEnd) and removes trailing blanks.
static void CopyTrimmed(char *pOut, int OutSize, const char *pBegin, const char *pEnd)
{
	// One byte is kept for the terminator, so OutSize must be at least 1.
	int Len = std::min((int)(pEnd - pBegin), OutSize - 1);
	mem_copy(pOut, pBegin, Len);
	pOut[Len] = 0;
	while(Len > 0 && IsBlank(pOut[Len - 1]))
		pOut[--Len] = 0;
}

// The arguments are copied to a local buffer first, which bounds the scan. For " bob  secret " the
// results are "bob" and "secret"; a lone "bob" leaves the second empty and returns false.
bool ParseTwoArgs(const char *pArgs, char *pFirst, int FirstSize, char *pSecond, int SecondSize)
{
	char aText[ARG_TEXT_LIMIT + 1];
	string_copy(aText, pArgs, sizeof(aText));
	const char *p = aText;
	while(IsBlank(*p))
		p++;
	const char *pWordEnd = p;
	while(*pWordEnd && !EndsWord(*pWordEnd))
		pWordEnd++;
	// Cuts the copy, while p moves on from pWordEnd, so what was cut off is dropped and not read
	// as the second argument.
	int Len = std::min((int)(pWordEnd - p), FirstSize - 1);
	mem_copy(pFirst, p, Len);
	pFirst[Len] = 0;
	p = pWordEnd;
	while(IsBlank(*p))
		p++;
	CopyTrimmed(pSecond, SecondSize, p, p + string_length(p));
	return pFirst[0] && pSecond[0];
}

bool ParseEmoteArgs(const char *pArgs, char *pName, int NameSize, int *pSeconds)
{
	const char *p = pArgs;
	while(IsBlank(*p))
		p++;
	const char *pWordEnd = p;
	while(*pWordEnd && !EndsWord(*pWordEnd))
		pWordEnd++;
	int Len = std::min((int)(pWordEnd - p), NameSize - 1);
	mem_copy(pName, p, Len);
	pName[Len] = 0;
	p = pWordEnd;
	while(IsBlank(*p))
		p++;
	char aDuration[EMOTE_ARG_SIZE];
	CopyTrimmed(aDuration, sizeof(aDuration), p, p + string_length(p));
	// Leaves *pSeconds unset, so callers should not read it after a false result unless they set
	// it before.
	if(!aDuration[0])
		return false;
	if(string_compare(aDuration, "0") == 0)
	{
		*pSeconds = 0;
		return pName[0] != 0;
	}
	// Leading digits only; the count is capped so the tick sum cannot overflow.
	int Seconds = 0;
	for(const char *d = aDuration; *d >= '0' && *d <= '9'; d++)
		Seconds = std::min(Seconds * 10 + (*d - '0'), 1000000);
	*pSeconds = Seconds;
	// Zero here means that no usable digits were found, since a plain "0" has returned already:
	// "x5" fails and "7s" gives 7.
	return pName[0] && Seconds != 0;
}

static CGameContext *GameServer() { return ChatGameContext(); }
static IServer *Server() { return ChatGameContext()->Server(); }
static void Answer(const CPlayer *pPlayer, const char *pText) { GameServer()->SendChatTarget(pPlayer->GetCID(), pText); }

// Compares as many characters as the command has, so whatever follows is accepted: "/top5" runs
// "/top".
static bool MatchesPrefix(const char *pText, const char *pCommand) { return string_compare_n(pText, pCommand, string_length(pCommand)) == 0; }

// The arguments start behind the first word.
static const char *ArgsOf(const char *pText)
{
	const char *p = pText;
	while(*p && !IsBlank(*p))
		p++;
	return p;
}

// Going through uint32_t reads a negative stored time as a late date instead of one before 1970:
// -1 becomes 4294967295. That carries the 32-bit field past 2038.
static void FormatTime(char *pBuf, int Size, int Time) { time_stamp_text_from(pBuf, Size, (int64_t)(uint32_t)Time); }

// Builds from the requested name and not the current one, so repeated logins and logouts do not
// pile up changes. Call it after m_pAccount has changed, since the player is an input to the name.
static void ApplyAccountName(CPlayer *pPlayer)
{
	char aName[CPlayer::NAME_SIZE];
	BuildPlayerName(aName, sizeof(aName), pPlayer, pPlayer->m_aRequestedName);
	Server()->SetClientName(pPlayer->GetCID(), aName);
}

static bool AccountInUse(const char *pName)
{
	// Looks at the accounts held by players on this server; empty slots and guests are skipped.
	for(const CPlayer *pOther : GameServer()->m_Players)
		if(pOther && pOther->m_pAccount && string_compare(pOther->m_pAccount->Name(), pName) == 0)
			return true;
	return false;
}

static bool HasSpace(const char *pText)
{
	for(; *pText; pText++)
		if(*pText == ' ')
			return true;
	return false;
}

// The first three commands match by prefix and pass on their arguments; "/save" and "/bail" must
// be the whole line.
bool CAccChatHandler::HandleChatMsg(CPlayer *pPlayer, const char *pText)
{
	if(MatchesPrefix(pText, "/reg"))
		Register(pPlayer, ArgsOf(pText));
	else if(MatchesPrefix(pText, "/login"))
		Login(pPlayer, ArgsOf(pText));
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

void CAccChatHandler::Register(CPlayer *pPlayer, const char *pArgs)
{
	char aName[ARG_SIZE], aPassword[ARG_SIZE];
	if(!g_Config.m_SvAccEnable)
		return Answer(pPlayer, "Account system is disabled.");
	if(pPlayer->m_pAccount)
		return Answer(pPlayer, "You cannot create a new account while being logged in.");
	if(!ParseTwoArgs(pArgs, aName, sizeof(aName), aPassword, sizeof(aPassword)))
		return Answer(pPlayer, "To create a new account, say: /reg NAME PASSWORD");
	if(HasSpace(aPassword))
		return Answer(pPlayer, "The password must not contain any spaces.");
	if(!IsValidAccountName(aName))
	{
		char aBuf[512];
		string_format(aBuf, sizeof(aBuf), "Illegal account name. Allowed characters are: %s", g_Config.m_SvAccAllowedNameChars);
		return Answer(pPlayer, aBuf);
	}
	// The record is made before it is known whether the name is free, because loading it is the
	// test. Until it is handed to the player, each exit has to delete it.
	CAccount *pAccount = new CAccount(aName);
	if(pAccount->Load())
	{
		delete pAccount;
		return Answer(pPlayer, "An account with this name does already exist. Choose a different name.");
	}
	// Saving is skipped when the password could not be set, so no record is written without one.
	if(!pAccount->SetPassword(aPassword) || !pAccount->Save())
	{
		delete pAccount;
		return Answer(pPlayer, "Account creation failed. Sorry.");
	}
	pPlayer->m_pAccount = pAccount;
	// Set before the ranking update, so the new account enters the list with its 10 points.
	pAccount->SetScore(10.0);
	GameServer()->m_Ranking.Update(pAccount);
	// Needs m_pAccount in place, as the name is built from the player.
	ApplyAccountName(pPlayer);
	if(!g_Config.m_SvTournamentMode)
		pPlayer->SetTeam(TEAM_RED);
	Answer(pPlayer, "Account successfully created, logged in. Do not forget your password, there is no way to get it back if lost.");
}

void CAccChatHandler::Login(CPlayer *pPlayer, const char *pArgs)
{
	char aName[ARG_SIZE], aPassword[ARG_SIZE];
	if(!g_Config.m_SvAccEnable)
		return Answer(pPlayer, "Account system is disabled.");
	if(pPlayer->m_pAccount)
		return Answer(pPlayer, "You are already logged in.");
	if(!ParseTwoArgs(pArgs, aName, sizeof(aName), aPassword, sizeof(aPassword)))
		return Answer(pPlayer, "To login into an existing account, say: /login NAME PASSWORD");

	// Fetched up front because both a failed and a successful login store it.
	char aAddr[CAccount::ADDR_SIZE] = "";
	Server()->GetClientAddr(pPlayer->GetCID(), aAddr, sizeof(aAddr));
	CAccount *pAccount = nullptr;
	// Stays false for an invalid name, an unknown account and a wrong password alike; all three
	// share one answer below.
	bool Ok = false;
	if(IsValidAccountName(aName))
	{
		pAccount = new CAccount(aName);
		if(pAccount->Load())
		{
			Ok = pAccount->CheckPassword(aPassword);
			if(!Ok)
			{
				// Record the failure in the slot it belongs to.
				const int Now = (int)time_unix();
				// The first failure keeps its slot until the next successful login, and later ones
				// overwrite the other. After three failures the slots hold the first and the
				// third.
				if(pAccount->m_FailedLogins == 0)
				{
					string_copy(pAccount->m_aFirstFailAddr, aAddr, sizeof(pAccount->m_aFirstFailAddr));
					pAccount->m_FirstFailTime = Now;
				}
				else
				{
					string_copy(pAccount->m_aLastFailAddr, aAddr, sizeof(pAccount->m_aLastFailAddr));
					pAccount->m_LastFailTime = Now;
				}
				// Raised after the slot was chosen; counting first would send the very first
				// failure to the last slot.
				pAccount->m_FailedLogins++;
				// Stored right away, because this record is deleted a few lines on and the count
				// would be lost.
				pAccount->Save();
			}
		}
	}
	if(!Ok)
	{
		// pAccount is still null when the name was invalid, and deleting null does nothing.
		delete pAccount;
		return Answer(pPlayer, "Failed to login, wrong accdata version, unknown account or password.");
	}
	// Asked after the password, so just somebody who knows it learns that the account is in use.
	// It must also come before m_pAccount is set, or the player would find their own login.
	if(AccountInUse(pAccount->Name()))
	{
		delete pAccount;
		return Answer(pPlayer, "Account in use. Nice try.");
	}

	char aBuf[512], aFirst[32], aLast[32];
	// The failures are reported once and then cleared; the Save further down makes the clearing
	// last.
	if(pAccount->m_FailedLogins != 0)
	{
		FormatTime(aFirst, sizeof(aFirst), pAccount->m_FirstFailTime);
		FormatTime(aLast, sizeof(aLast), pAccount->m_LastFailTime);
		// With a single failure the last slot was not filled in this round, so just the first is
		// shown.
		if(pAccount->m_FailedLogins == 1)
			string_format(aBuf, sizeof(aBuf), "One failed login since last login: %s at %s", pAccount->m_aFirstFailAddr, aFirst);
		else
			string_format(aBuf, sizeof(aBuf), "%d failed logins since last login. first: %s at %s, last: %s at %s", pAccount->m_FailedLogins,
				pAccount->m_aFirstFailAddr, aFirst, pAccount->m_aLastFailAddr, aLast);
		Answer(pPlayer, aBuf);
		pAccount->m_FailedLogins = 0;
		pAccount->m_aFirstFailAddr[0] = 0;
		pAccount->m_aLastFailAddr[0] = 0;
	}

	char aAnswer[512];
	// The answer is put together before the two fields are overwritten, otherwise it would report
	// this login as the previous one. It is sent at the very end, when the login is complete.
	FormatTime(aLast, sizeof(aLast), pAccount->m_LastLoginTime);
	string_format(aAnswer, sizeof(aAnswer), "Login successful. Last login from %s at %s.", pAccount->m_aLastLoginAddr, aLast);
	pAccount->m_LastLoginTime = (int)time_unix();
	string_copy(pAccount->m_aLastLoginAddr, aAddr, sizeof(pAccount->m_aLastLoginAddr));
	pAccount->Save();

	// From here on the player holds the record, and it must not be deleted locally any more.
	pPlayer->m_pAccount = pAccount;
	ApplyAccountName(pPlayer);
	// In tournament mode the team is left as it is, so logging in does not put anybody into the
	// game.
	if(!g_Config.m_SvTournamentMode)
		pPlayer->SetTeam(TEAM_RED);
	Answer(pPlayer, aAnswer);
}

void CAccChatHandler::ChangePassword(CPlayer *pPlayer, const char *pArgs)
{
	char aOld[ARG_SIZE], aNew[ARG_SIZE];
	if(!g_Config.m_SvAccEnable)
		return Answer(pPlayer, "Account system is disabled.");
	if(!pPlayer->m_pAccount)
		return Answer(pPlayer, "Cannot change password from outside, use /login first.");
	if(!ParseTwoArgs(pArgs, aOld, sizeof(aOld), aNew, sizeof(aNew)))
		return Answer(pPlayer, "To change your password, say: /pass OLD_PASS NEW_PASS");
	if(HasSpace(aNew))
		return Answer(pPlayer, "The password must not contain any spaces.");
	CAccount *pAccount = pPlayer->m_pAccount;
	if(!pAccount->CheckPassword(aOld))
		return Answer(pPlayer, "Failed to change password, incorrect old password given.");
	char aOldHash[CAccount::HASH_SIZE];
	// Kept so that a failed save can be undone.
	mem_copy(aOldHash, pAccount->m_aPasswordHash, sizeof(aOldHash));
	pAccount->SetPassword(aNew);
	if(pAccount->Save())
		return Answer(pPlayer, "Password changed.");
	// Puts the record in memory back, so that the old password goes on working and a later save
	// does not store the refused one.
	mem_copy(pAccount->m_aPasswordHash, aOldHash, sizeof(aOldHash));
	Answer(pPlayer, "Failed to save the new password, sorry.");
}

void CAccChatHandler::Save(CPlayer *pPlayer)
{
	if(!g_Config.m_SvAccEnable)
		return Answer(pPlayer, "Account system is disabled.");
	if(!pPlayer->m_pAccount)
		return Answer(pPlayer, "Cannot save while not logged in. use /login");
	// Written at once, so the answer reports the real result of the save.
	Answer(pPlayer, pPlayer->m_pAccount->Save() ? "Saved." : "Failed to save. Sorry.");
}

void CAccChatHandler::Bail(CPlayer *pPlayer)
{
	if(!g_Config.m_SvAccAllowBail)
		return Answer(pPlayer, "Cannot bail, disallowed.");
	if(!pPlayer->m_pAccount)
		return Answer(pPlayer, "Cannot bail out while not logged in.");
	delete pPlayer->m_pAccount;
	// Cleared before the name is built, which reads the player, and so that later commands see a
	// guest and not a deleted record.
	pPlayer->m_pAccount = nullptr;
	ApplyAccountName(pPlayer);
	// Where accounts are enforced, a player without one may not stay in the game.
	if(g_Config.m_SvAccEnforce)
		pPlayer->SetTeam(TEAM_SPECTATORS);
	Answer(pPlayer, "Logged out without saving.");
}

bool CRankHnd::HandleChatMsg(CPlayer *pPlayer, const char *pText)
{
	CRanking &Ranking = GameServer()->m_Ranking;
	char aBuf[256];
	if(MatchesPrefix(pText, "/rank"))
	{
		// "/rank" needs an account to look up, while "/top" below also serves guests.
		if(!pPlayer->m_pAccount)
		{
			Answer(pPlayer, "you must /register or /login to use this feature");
			return true;
		}
		const double Score = pPlayer->m_pAccount->Score();
		// The place is looked up by score and not by name, and the 0-based result is shown from
		// #1.
		string_format(aBuf, sizeof(aBuf), "\"%s\" has %.1f score and is #%d out of %d accounts", pPlayer->m_pAccount->Name(), Score,
			Ranking.Position(Score) + 1, Ranking.Count());
		// Goes to everybody through id -1; the "/top" list is sent to the asker only.
		GameServer()->SendChatTarget(-1, aBuf);
		return true;
	}
	if(MatchesPrefix(pText, "/top"))
	{
		Answer(pPlayer, "Top 5 players:");
		// The cast gives std::min two arguments of the same type, as TOP_COUNT is an enum value.
		const int Count = std::min((int)TOP_COUNT, Ranking.Count());
		for(int i = 0; i < Count; i++)
		{
			string_format(aBuf, sizeof(aBuf), "%d) \"%s\" with %.1f score", i + 1, Ranking.NameAt(i), Ranking.ScoreAt(i));
			Answer(pPlayer, aBuf);
		}
		return true;
	}
	return false;
}

bool CVZChatHnd::HandleChatMsg(CPlayer *pPlayer, const char *pText)
{
	if(!MatchesPrefix(pText, "/emote"))
		return false;
	// The position is the emote number passed to SetCustomEmote, so the order must match the
	// game's emotes. "normal" is accepted too, though the usage text leaves it out.
	static const char *const s_apEmotes[] = {"normal", "pain", "happy", "surprise", "angry", "blink"};
	static const char s_aUsage[] = "usage: /emote {happy/angry/pain/blink/surprise} <seconds>";
	char aName[EMOTE_ARG_SIZE];
	int Seconds = 0;
	if(!ParseEmoteArgs(ArgsOf(pText), aName, sizeof(aName), &Seconds))
	{
		Answer(pPlayer, s_aUsage);
		return true;
	}
	CCharacter *pChr = pPlayer->GetCharacter();
	// Without a living character there is nothing to show the emote on; the line is swallowed
	// without an answer.
	if(!pChr || !pChr->IsAlive())
		return true;
	int Emote = -1;
	for(int i = 0; i < (int)(sizeof(s_apEmotes) / sizeof(s_apEmotes[0])); i++)
		if(string_compare(aName, s_apEmotes[i]) == 0)
			Emote = i;
	if(Emote < 0)
	{
		Answer(pPlayer, s_aUsage);
		return true;
	}
	// Seconds is capped at 1000000, which at 50 ticks a second adds at most 50 million ticks. With
	// 0 the end is the current tick.
	pChr->SetCustomEmote(Emote, Server()->Tick() + Seconds * Server()->TickSpeed());
	return true;
}

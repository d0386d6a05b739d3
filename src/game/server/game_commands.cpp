// The game's console commands: tuning, map and round control, server
// messages, team moves, vote options and mutes; the mode adds its own.
#include "gamecontext.h"

#include <base/system.h>
#include <engine/shared/config.h>

#include "gamecontroller.h"
#include "player.h"

#include <climits>

namespace {

// Console lines and chat lines of force_vote are cut to 127 characters.
constexpr int FORCE_VOTE_LINE_SIZE = 128;
// Line buffer of add_vote and remove_vote, whose messages quote whole descriptions and commands.
constexpr int PRINT_LINE_SIZE = 1024;

// Needs Min <= Max. Values outside go to the nearest bound instead of being refused: with 64
// clients, id 99 becomes 63.
int ClampInt(int Value, int Min, int Max)
{
	return Value < Min ? Min : (Value > Max ? Max : Value);
}

// Quotes a text as one console argument, so that ';', '#' and quotes in it
// stay text instead of ending the statement.
void QuoteArgument(char *pOut, int OutSize, const char *pText)
{
	int o = 0;
	if(o < OutSize - 1)
		pOut[o++] = '"';
	// The bound leaves room for an escaped character (two bytes), the closing quote and the
	// terminator. With OutSize 8 and an escape at o = 4, the pair fills 4 and 5, the quote goes to
	// 6 and the terminator to 7. A long text is cut, but never between a backslash and its
	// character, and the argument is still closed.
	for(const char *p = pText; *p && o < OutSize - 3; p++)
	{
		if(*p == '"' || *p == '\\')
			pOut[o++] = '\\';
		pOut[o++] = *p;
	}
	if(o < OutSize - 1)
		pOut[o++] = '"';
	pOut[o] = 0;
}

} // namespace

void CGameContext::ConTuneParam(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	const char *pParamName = pResult->GetString(0);
	const float NewValue = pResult->GetFloat(1);

	if(pSelf->Tuning()->Set(pParamName, NewValue))
	{
		char aBuf[256];
		string_format(aBuf, sizeof(aBuf), "%s changed to %.2f", pParamName, NewValue);
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "tuning", aBuf);
		// Sends the whole set to every client. On DM, TDM and CTF the call first puts the defaults
		// back, so a change does not last there.
		pSelf->SendTuningParams(-1);
	}
	else
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "tuning", "No such tuning parameter");
}

void CGameContext::ConTuneReset(IConsole::IResult *pResult, void *pUserData)
{
	(void)pResult;
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	*pSelf->Tuning() = CTuneParams();
	// Has to follow the assignment, because the message is packed from the current values.
	pSelf->SendTuningParams(-1);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "tuning", "Tuning reset");
}

void CGameContext::ConTuneDump(IConsole::IResult *pResult, void *pUserData)
{
	(void)pResult;
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	char aBuf[256];
	for(int i = 0; i < CTuneParams::Num(); i++)
	{
		float Value = 0.0f;
		pSelf->Tuning()->Get(i, &Value);
		string_format(aBuf, sizeof(aBuf), "%s %.2f", CTuneParams::Name(i), Value);
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "tuning", aBuf);
	}
}

void CGameContext::ConChangeMap(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	// The controller is null before OnInit and after Clear; commands that depend on it do nothing
	// then.
	if(!pSelf->m_Controller)
		return;
	pSelf->m_Controller->ChangeMap(pResult->NumArguments() ? pResult->GetString(0) : "");
}

void CGameContext::ConRestart(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	if(!pSelf->m_Controller)
		return;
	// Asks whether an argument was given, not what it is: "restart 0" calls DoWarmup(0) and does
	// not start a round.
	if(pResult->NumArguments())
		pSelf->m_Controller->DoWarmup(pResult->GetInteger(0));
	else
		pSelf->m_Controller->StartRound();
}

void CGameContext::ConBroadcast(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	pSelf->SendBroadcast(pResult->GetString(0), -1);
}

void CGameContext::ConSay(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	// With -1 as chatter the line counts as the server's own, so SendChat has no speaker id to
	// translate for the receivers.
	pSelf->SendChat(-1, CHAT_ALL, pResult->GetString(0));
}

void CGameContext::ConSetTeam(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	const int ClientID = ClampInt(pResult->GetInteger(0), 0, IServer::MAX_CLIENTS - 1);
	const int Team = ClampInt(pResult->GetInteger(1), TEAM_SPECTATORS, TEAM_BLUE);
	// In minutes: at 50 ticks a second, a delay of 2 moves the change tick 50 * 2 * 60 = 6000
	// ticks ahead. Without the argument it is the current tick.
	const int Delay = pResult->NumArguments() > 2 ? pResult->GetInteger(2) : 0;

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "moved client %d to team %d", ClientID, Team);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);

	CPlayer *pPlayer = pSelf->m_Players[ClientID];
	if(!pPlayer || !pSelf->m_Controller)
		return;

	// A huge delay saturates instead of wrapping into the past.
	int64_t ChangeTick = (int64_t)pSelf->Server()->Tick() + (int64_t)pSelf->Server()->TickSpeed() * Delay * 60;
	// The sum is built in 64 bits for this test. At 50 ticks a second, a delay of 1000000 minutes
	// makes 3000000000 ticks, more than an int holds, and ends up as INT_MAX.
	if(ChangeTick > INT_MAX)
		ChangeTick = INT_MAX;
	if(ChangeTick < INT_MIN)
		ChangeTick = INT_MIN;
	pPlayer->m_TeamChangeTick = (int)ChangeTick;
	pPlayer->SetTeam(Team);
	// Comes after the move, so the balance is judged on the new teams.
	pSelf->m_Controller->CheckTeamBalance();
}

void CGameContext::ConSetTeamAll(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	const int Team = ClampInt(pResult->GetInteger(0), TEAM_SPECTATORS, TEAM_BLUE);

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "moved all clients to team %d", Team);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);

	// Moves everybody first and checks the balance once at the end; a check after each player
	// would judge half-moved teams.
	for(CPlayer *pPlayer : pSelf->m_Players)
		if(pPlayer)
			pPlayer->SetTeam(Team);
	if(pSelf->m_Controller)
		pSelf->m_Controller->CheckTeamBalance();
}

// Refuses in a fixed order: list full, bad command, bad description, duplicate. Each refusal
// prints its reason and leaves the list as it was. Clients hear of the option only once it is
// stored, which keeps their list in step with the server's.
void CGameContext::ConAddVote(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	const char *pDescription = pResult->GetString(0);
	const char *pCommand = pResult->GetString(1);
	char aBuf[PRINT_LINE_SIZE];

	if(pSelf->m_VoteOptions.m_Num >= MAX_VOTE_OPTIONS)
	{
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "maximum number of vote options reached");
		return;
	}
	// The longest command accepted has VOTE_CMD_LENGTH - 1 characters, so that with its terminator
	// it fits the buffer DoForceVote copies it into.
	if(!pSelf->Console()->LineIsValid(pCommand) || string_length(pCommand) >= VOTE_CMD_LENGTH)
	{
		string_format(aBuf, sizeof(aBuf), "skipped invalid command '%s'", pCommand);
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
		return;
	}
	// Leading spaces go before the length, empty and duplicate tests. A text of nothing but spaces
	// is therefore refused as empty, and "  Map A" is caught as a duplicate of "Map A".
	while(*pDescription == ' ')
		pDescription++;
	if(string_length(pDescription) >= VOTE_DESC_LENGTH || *pDescription == 0)
	{
		string_format(aBuf, sizeof(aBuf), "skipped invalid option '%s'", pDescription);
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
		return;
	}
	// The description is the key by which remove_vote and force_vote find an option, so it has to
	// be unique.
	if(pSelf->m_VoteOptions.Find(pDescription))
	{
		string_format(aBuf, sizeof(aBuf), "option '%s' already exists", pDescription);
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
		return;
	}

	// a moderator's option must not run with more rights than the moderator has
	const CVoteOptionServer *pOption = pSelf->m_VoteOptions.Add(pDescription, pCommand, pSelf->Console()->AccessLevel());
	string_format(aBuf, sizeof(aBuf), "added option '%s' '%s'", pOption->m_aDescription, pOption->m_aCommand);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);

	// Clients are sent the description alone; the command stays on the server.
	CNetMsg_Sv_VoteOptionAdd OptionMsg;
	OptionMsg.m_pDescription = pOption->m_aDescription;
	pSelf->Server()->SendPackMsg(&OptionMsg, MSG_VITAL, -1);
}

void CGameContext::ConRemoveVote(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	const char *pDescription = pResult->GetString(0);
	char aBuf[PRINT_LINE_SIZE];

	CVoteOptionServer *pOption = pSelf->m_VoteOptions.Find(pDescription);
	if(!pOption)
	{
		string_format(aBuf, sizeof(aBuf), "option '%s' does not exist", pDescription);
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
		return;
	}

	// The message and the log line both read the option's own text, so they come before Remove,
	// which has to stay the last step.
	CNetMsg_Sv_VoteOptionRemove OptionMsg;
	OptionMsg.m_pDescription = pOption->m_aDescription;
	pSelf->Server()->SendPackMsg(&OptionMsg, MSG_VITAL, -1);

	string_format(aBuf, sizeof(aBuf), "removed option '%s' '%s'", pOption->m_aDescription, pOption->m_aCommand);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
	pSelf->m_VoteOptions.Remove(pOption);
}

// Carries out a vote result at once, without a vote. The type is compared without regard to case,
// and an unknown type does nothing. An option runs its stored command, while kick and spectate
// build a console line and execute it, so they behave just as if the command had been typed.
void CGameContext::DoForceVote(const char *pType, const char *pValue, const char *pReason)
{
	char aBuf[FORCE_VOTE_LINE_SIZE];
	if(string_compare_nocase(pType, "option") == 0)
	{
		const CVoteOptionServer *pOption = m_VoteOptions.Find(pValue);
		if(!pOption)
		{
			string_format(aBuf, sizeof(aBuf), "'%s' isn't an option on this server", pValue);
			Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
			return;
		}
		string_format(aBuf, sizeof(aBuf), "admin forced server option '%s' (%s)", pValue, pReason);
		SendChatTarget(-1, aBuf);
		// Option commands may be longer than a chat line; run the whole command.
		char aCommand[VOTE_CMD_LENGTH];
		// The copy stays valid even if the command removes its own option while running, as
		// remove_vote or clear_votes would.
		string_copy(aCommand, pOption->m_aCommand, sizeof(aCommand));
		// Runs with the level stored when the option was added, not with that of whoever forces
		// it.
		RunAtAccessLevel(aCommand, pOption->m_AccessLevel);
	}
	else if(string_compare_nocase(pType, "kick") == 0)
	{
		const int KickID = string_to_int(pValue);
		if(KickID < 0 || KickID >= IServer::MAX_CLIENTS || !m_Players[KickID])
		{
			Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "Invalid client id to kick");
			return;
		}
		// A non-zero ban time turns the kick into a ban of the client's address for that time;
		// with zero the client is just kicked.
		if(g_Config.m_SvVoteKickBantime)
		{
			char aAddrStr[64] = {0};
			Server()->GetClientAddr(KickID, aAddrStr, sizeof(aAddrStr));
			string_format(aBuf, sizeof(aBuf), "ban %s %d ", aAddrStr, g_Config.m_SvVoteKickBantime);
		}
		else
			string_format(aBuf, sizeof(aBuf), "kick %d ", KickID);
		// The reason is quoted into whatever space is left: after "kick 5 " Len is 7, so
		// QuoteArgument gets 128 - 7 = 121 bytes. Quoting keeps a ';' in the reason from starting
		// a second command.
		const int Len = string_length(aBuf);
		QuoteArgument(aBuf + Len, (int)sizeof(aBuf) - Len, pReason);
		Console()->ExecuteLine(aBuf);
	}
	else if(string_compare_nocase(pType, "spectate") == 0)
	{
		const int SpectateID = string_to_int(pValue);
		// A client who already spectates is refused as well, so the announcement and the new delay
		// apply only to someone who really moves.
		if(SpectateID < 0 || SpectateID >= IServer::MAX_CLIENTS || !m_Players[SpectateID] || m_Players[SpectateID]->GetTeam() == TEAM_SPECTATORS)
		{
			Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "Invalid client id to move");
			return;
		}
		string_format(aBuf, sizeof(aBuf), "admin moved '%s' to spectator (%s)", Server()->ClientName(SpectateID), pReason);
		SendChatTarget(-1, aBuf);
		// Uses set_team's third argument, so the rejoin delay is in minutes too: client 5 with a
		// delay of 3 gives "set_team 5 -1 3".
		string_format(aBuf, sizeof(aBuf), "set_team %d -1 %d", SpectateID, g_Config.m_SvVoteSpectateRejoindelay);
		Console()->ExecuteLine(aBuf);
	}
}

void CGameContext::ConForceVote(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	// The count is tested first, so the third argument is read only if it was given. An empty
	// reason gets the same default as a missing one.
	const char *pReason = pResult->NumArguments() > 2 && pResult->GetString(2)[0] ? pResult->GetString(2) : "No reason given";
	pSelf->DoForceVote(pResult->GetString(0), pResult->GetString(1), pReason);
}

void CGameContext::ConClearVotes(IConsole::IResult *pResult, void *pUserData)
{
	(void)pResult;
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "cleared votes");
	CNetMsg_Sv_VoteClearOptions VoteClearOptionsMsg;
	pSelf->Server()->SendPackMsg(&VoteClearOptionsMsg, MSG_VITAL, -1);
	pSelf->m_VoteOptions.Clear();
}

void CGameContext::ConVote(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	const char *pAnswer = pResult->GetString(0);
	// Decides nothing itself: the answer is left in m_VoteEnforce, which ResetVote puts back to
	// unknown.
	if(string_compare_nocase(pAnswer, "yes") == 0)
		pSelf->m_VoteEnforce = VOTE_ENFORCE_YES;
	else if(string_compare_nocase(pAnswer, "no") == 0)
		pSelf->m_VoteEnforce = VOTE_ENFORCE_NO;

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "admin forced vote %s", pAnswer);
	pSelf->SendChatTarget(-1, aBuf);
	string_format(aBuf, sizeof(aBuf), "forcing vote %s", pAnswer);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
}

void CGameContext::ConMute(IConsole::IResult *pResult, void *pUserData)
{
	(void)pResult;
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "Use either 'muteid <client_id> <seconds>' or 'muteip <ip> <seconds>'");
}

void CGameContext::ConMuteID(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	const int ClientID = pResult->GetInteger(0);
	// Unlike set_team, a bad id is refused here and not clamped, so a typing mistake cannot mute
	// somebody else.
	if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS || !pSelf->m_Players[ClientID])
		return;
	char aAddr[CMuteTable::ADDR_SIZE] = "";
	pSelf->Server()->GetClientAddr(ClientID, aAddr, sizeof(aAddr));
	// A player that has not entered yet has no address to mute.
	if(!aAddr[0])
		return;
	// Zero and negative times are raised to one second; long ones stop at the table's maximum.
	const int Seconds = ClampInt(pResult->GetInteger(1), 1, CMuteTable::MAX_MUTE_SECONDS);
	// The mute is placed on the address, not on the client's slot, so it does not depend on the id
	// staying the same.
	pSelf->Mute(aAddr, Seconds, pSelf->Server()->ClientName(ClientID));
}

void CGameContext::ConMuteIP(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	const int Seconds = ClampInt(pResult->GetInteger(1), 1, CMuteTable::MAX_MUTE_SECONDS);
	// There is no player name to go with a bare address, so the address is passed in its place.
	pSelf->Mute(pResult->GetString(0), Seconds, pResult->GetString(0));
}

void CGameContext::ConUnmute(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	// The index is the number that "mutes" prints in front of the entry.
	const int Index = pResult->GetInteger(0);
	if(Index < 0 || Index >= CMuteTable::MAX_MUTES || !pSelf->m_Mutes.InUse(Index))
		return;
	char aBuf[64];
	// Built before Unmute, since the address is read from the entry about to be released.
	string_format(aBuf, sizeof(aBuf), "Unmuted %s", pSelf->m_Mutes.Entry(Index).m_aAddr);
	pSelf->m_Mutes.Unmute(Index);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
}

void CGameContext::ConMutes(IConsole::IResult *pResult, void *pUserData)
{
	(void)pResult;
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "Active mutes:");
	const int Now = pSelf->Server()->Tick();
	const int TickSpeed = pSelf->Server()->TickSpeed();
	char aBuf[128];
	for(int i = 0; i < CMuteTable::MAX_MUTES; i++)
	{
		if(!pSelf->m_Mutes.InUse(i))
			continue;
		const CMuteTable::CEntry &Entry = pSelf->m_Mutes.Entry(i);
		const int Left = Entry.m_Expire - Now;
		// m_Expire is a tick. With less than a full second left the division would give 0 or a
		// negative number, so the entry is listed as expired: at 50 ticks a second, 120 ticks left
		// print as 2 seconds and 49 as expired.
		if(Left < TickSpeed)
			string_format(aBuf, sizeof(aBuf), "%d: \"%s\", expired (pending)", i, Entry.m_aAddr);
		else
			string_format(aBuf, sizeof(aBuf), "%d: \"%s\", %d seconds left", i, Entry.m_aAddr, Left / TickSpeed);
		pSelf->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", aBuf);
	}
}

void CGameContext::ConchainSpecialMotdupdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	// The chained command runs first, so that SendMotd finds the new text in the configuration.
	// Without arguments the command is only a query, and nothing is sent.
	pfnCallback(pResult, pCallbackUserData);
	if(!pResult->NumArguments())
		return;
	CGameContext *pSelf = static_cast<CGameContext *>(pUserData);
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		if(pSelf->m_Players[i])
			pSelf->SendMotd(i);
}

void CGameContext::OnConsoleInit()
{
	// OnInit fetches both interfaces again, but the registrations below already need the console.
	m_pServer = Kernel()->RequestInterface<IServer>();
	m_pConsole = Kernel()->RequestInterface<IConsole>();

	// The second argument describes the parameters: s is a string, i an integer, r the rest of the
	// line, and those after '?' may be left out. Handlers read them by position and test
	// NumArguments for the optional ones, so a change here needs a matching change in the handler.
	// They get the context back through the user pointer, hence "this" in each call.
	Console()->Register("tune", "si", CFGFLAG_SERVER, ConTuneParam, this, "Tune variable to value");
	Console()->Register("tune_reset", "", CFGFLAG_SERVER, ConTuneReset, this, "Reset tuning");
	Console()->Register("tune_dump", "", CFGFLAG_SERVER, ConTuneDump, this, "Dump tuning");
	Console()->Register("change_map", "?r", CFGFLAG_SERVER | CFGFLAG_STORE, ConChangeMap, this, "Change map");
	Console()->Register("restart", "?i", CFGFLAG_SERVER | CFGFLAG_STORE, ConRestart, this, "Restart in x seconds (0 = abort)");
	Console()->Register("broadcast", "r", CFGFLAG_SERVER, ConBroadcast, this, "Broadcast message");
	Console()->Register("say", "r", CFGFLAG_SERVER, ConSay, this, "Say in chat");
	Console()->Register("set_team", "ii?i", CFGFLAG_SERVER, ConSetTeam, this, "Set team of player to team");
	Console()->Register("set_team_all", "i", CFGFLAG_SERVER, ConSetTeamAll, this, "Set team of all players to team");

	Console()->Register("add_vote", "sr", CFGFLAG_SERVER, ConAddVote, this, "Add a voting option");
	Console()->Register("remove_vote", "s", CFGFLAG_SERVER, ConRemoveVote, this, "remove a voting option");
	Console()->Register("force_vote", "ss?r", CFGFLAG_SERVER, ConForceVote, this, "Force a voting option");
	Console()->Register("clear_votes", "", CFGFLAG_SERVER, ConClearVotes, this, "Clears the voting options");
	Console()->Register("vote", "r", CFGFLAG_SERVER, ConVote, this, "Force a vote to yes/no");

	Console()->Register("mute", "", CFGFLAG_SERVER, ConMute, this, "");
	Console()->Register("muteid", "ii", CFGFLAG_SERVER, ConMuteID, this, "");
	Console()->Register("muteip", "si", CFGFLAG_SERVER, ConMuteIP, this, "");
	Console()->Register("unmute", "i", CFGFLAG_SERVER, ConUnmute, this, "");
	Console()->Register("mutes", "", CFGFLAG_SERVER, ConMutes, this, "");

	m_pMode->OnConsoleInit(Console());

	// From here on sv_motd goes through the chain function, which has to call the earlier handler
	// itself for the setting to change.
	Console()->Chain("sv_motd", ConchainSpecialMotdupdate, this);
}

// Votes (options, kicks, moves to the spectators) and mutes.
#include "gamecontext.h"

#include <base/system.h>
#include <engine/shared/config.h>

#include "player.h"

#include <climits>

namespace {
// Address texts compared when counting voters: one voter per address.
constexpr int VOTE_ADDR_SIZE = 48;
} // namespace

// Runs a vote's command with the vote's own rights, never with more than the console has at that
// moment. With the console at 0 and the vote at 2 it runs at 2, and also with the console at 2 and
// the vote at 0. The old level is put back, or later commands would stay restricted.
void CGameContext::RunAtAccessLevel(const char *pLine, int AccessLevel)
{
	// higher numbers are fewer rights: keep the more restricted of the two
	const int Before = Console()->AccessLevel();
	Console()->SetAccessLevel(AccessLevel > Before ? AccessLevel : Before);
	Console()->ExecuteLine(pLine);
	Console()->SetAccessLevel(Before);
}

void CGameContext::StartVote(const char *pDesc, const char *pCommand, const char *pReason, int AccessLevel)
{
	if(m_VoteCloseTime)
		return;

	m_VoteEnforce = VOTE_ENFORCE_UNKNOWN;
	for(CPlayer *pPlayer : m_Players)
	{
		if(!pPlayer)
			continue;
		// Zero means not voted. Old votes must go before the first count, or they would be taken
		// as votes on the new question.
		pPlayer->m_Vote = 0;
		pPlayer->m_VotePos = 0;
	}
	m_VoteCloseTime = time_ticks() + time_ticks_per_second() * VOTE_TIME_SECONDS;
	string_copy(m_aVoteDescription, pDesc, sizeof(m_aVoteDescription));
	string_copy(m_aVoteCommand, pCommand, sizeof(m_aVoteCommand));
	m_VoteAccessLevel = AccessLevel;
	string_copy(m_aVoteReason, pReason, sizeof(m_aVoteReason));
	// SendVoteSet reads the close time and the texts from the members, so they are filled in
	// before this call.
	SendVoteSet(-1);
	m_VoteUpdate = true;
}

// The close time is cleared first because SendVoteSet reads it: with zero there it sends empty
// texts and a zero timeout, which announces the end of the vote.
void CGameContext::EndVote()
{
	m_VoteCloseTime = 0;
	SendVoteSet(-1);
}

void CGameContext::SendVoteSet(int ClientID)
{
	CNetMsg_Sv_VoteSet Msg;
	// An abort request (-1) is announced as no vote: it ends at the next tick.
	if(m_VoteCloseTime > 0)
	{
		// Whole seconds, rounded down. A vote past its end but not yet closed by VoteStep can give
		// a negative number, which is sent as zero.
		const int64_t Left = (m_VoteCloseTime - time_ticks()) / time_ticks_per_second();
		Msg.m_Timeout = Left > 0 ? (int)Left : 0;
		Msg.m_pDescription = m_aVoteDescription;
		Msg.m_pReason = m_aVoteReason;
	}
	else
	{
		Msg.m_Timeout = 0;
		Msg.m_pDescription = "";
		Msg.m_pReason = "";
	}
	Server()->SendPackMsg(&Msg, MSG_VITAL, ClientID);
}

void CGameContext::SendVoteStatus(int ClientID, int Total, int Yes, int No)
{
	CNetMsg_Sv_VoteStatus Msg;
	Msg.m_Total = Total;
	Msg.m_Yes = Yes;
	Msg.m_No = No;
	Msg.m_Pass = Total - (Yes + No);
	Server()->SendPackMsg(&Msg, MSG_VITAL, ClientID);
}

// Withdraws a vote aimed at an id once its player leaves, as a newcomer given the same id would
// otherwise be hit by it. The prefixes must match the commands written by PrepareKickVote and
// PrepareSpectateVote. The -1 is only a mark: VoteStep announces and closes the vote.
void CGameContext::CancelVoteOnLeave(int ClientID)
{
	if(!m_VoteCloseTime)
		return;
	// A ban vote names the address, not the id: it stays.
	if((string_compare_n(m_aVoteCommand, "kick ", 5) == 0 && string_to_int(m_aVoteCommand + 5) == ClientID) ||
		(string_compare_n(m_aVoteCommand, "set_team ", 9) == 0 && string_to_int(m_aVoteCommand + 9) == ClientID))
		m_VoteCloseTime = -1;
}

// Total includes players who have not voted, so silence weighs against a yes majority. The
// addresses are fetched once up front because the loop below compares them pair by pair.
void CGameContext::CountVotes(int *pTotal, int *pYes, int *pNo)
{
	char aaAddr[IServer::MAX_CLIENTS][VOTE_ADDR_SIZE];
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		aaAddr[i][0] = 0;
		if(m_Players[i])
			Server()->GetClientAddr(i, aaAddr[i], VOTE_ADDR_SIZE);
	}

	bool aChecked[IServer::MAX_CLIENTS] = {false};
	int Total = 0, Yes = 0, No = 0;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		if(!m_Players[i] || m_Players[i]->GetTeam() == TEAM_SPECTATORS || aChecked[i])
			continue;

		int Vote = m_Players[i]->m_Vote;
		int VotePos = m_Players[i]->m_VotePos;
		// The earliest vote cast from this address counts, a spectator's too.
		for(int j = i + 1; j < IServer::MAX_CLIENTS; j++)
		{
			if(!m_Players[j] || aChecked[j] || string_compare(aaAddr[j], aaAddr[i]) != 0)
				continue;
			aChecked[j] = true;
			// If slot 2 voted no as number 5 and slot 7, at the same address, voted yes as number
			// 3, the address counts as yes. A slot without a vote gives way to a vote found here.
			if(m_Players[j]->m_Vote && (!Vote || VotePos > m_Players[j]->m_VotePos))
			{
				Vote = m_Players[j]->m_Vote;
				VotePos = m_Players[j]->m_VotePos;
			}
		}

		Total++;
		if(Vote > 0)
			Yes++;
		else if(Vote < 0)
			No++;
	}
	*pTotal = Total;
	*pYes = Yes;
	*pNo = No;
}

void CGameContext::VoteStep()
{
	// Tested before the rest because -1 is not zero: further down, the withdrawn vote could still
	// pass or be reported as failed.
	if(m_VoteCloseTime == -1)
	{
		SendChat(-1, CHAT_ALL, "Vote aborted");
		EndVote();
		return;
	}
	if(!m_VoteCloseTime)
		return;

	int Total = 0, Yes = 0, No = 0;
	if(m_VoteUpdate)
	{
		CountVotes(&Total, &Yes, &No);
		// Yes needs more than half of the voters, no only half: with 4 voters 3 yes pass and 2 no
		// fail, with 5 either side needs 3. With no voters left, no wins with 0 of 0 and the vote
		// fails.
		if(Yes >= Total / 2 + 1)
			m_VoteEnforce = VOTE_ENFORCE_YES;
		else if(No >= (Total + 1) / 2)
			m_VoteEnforce = VOTE_ENFORCE_NO;
	}

	if(m_VoteEnforce == VOTE_ENFORCE_YES)
	{
		// The command may kick and so touch the vote state; run a copy.
		char aCommand[VOTE_CMD_LENGTH];
		string_copy(aCommand, m_aVoteCommand, sizeof(aCommand));
		RunAtAccessLevel(aCommand, m_VoteAccessLevel);
		// Closing comes after the command: should a kick in it lead to CancelVoteOnLeave, the -1
		// set there is overwritten here and no abort message follows.
		EndVote();
		SendChat(-1, CHAT_ALL, "Vote passed");
		// A passed vote lifts the creator's waiting time, zero meaning no earlier call. The slot
		// is tested because the command may have removed that player.
		if(m_VoteCreator >= 0 && m_VoteCreator < IServer::MAX_CLIENTS && m_Players[m_VoteCreator])
			m_Players[m_VoteCreator]->m_LastVoteCall = 0;
	}
	else if(m_VoteEnforce == VOTE_ENFORCE_NO || time_ticks() > m_VoteCloseTime)
	{
		// Running out of time fails the vote even when yes leads: 3 yes against 0 no among 8
		// voters is short of the 5 needed.
		EndVote();
		SendChat(-1, CHAT_ALL, "Vote failed");
	}
	else if(m_VoteUpdate)
	{
		m_VoteUpdate = false;
		SendVoteStatus(-1, Total, Yes, No);
	}
}

// Takes a player's first vote only, so a vote cannot be changed later. The rising m_VotePos gives
// CountVotes the order of votes from one address. The slot of ClientID must hold a player.
void CGameContext::OnVoteMsg(const CNetMsg_Cl_Vote *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	if(!m_VoteCloseTime || pPlayer->m_Vote != 0 || pMsg->m_Vote == 0)
		return;
	pPlayer->m_Vote = pMsg->m_Vote;
	pPlayer->m_VotePos = ++m_VotePos;
	m_VoteUpdate = true;
}

bool CGameContext::MayCallVote(CPlayer *pPlayer, int Now)
{
	const int ClientID = pPlayer->GetCID();
	if(g_Config.m_SvSpamprotection && pPlayer->m_LastVoteTry && pPlayer->m_LastVoteTry + Server()->TickSpeed() * VOTE_TRY_INTERVAL_SECONDS > Now)
		return false;
	// Set before the checks below, so a refused call also counts as a try.
	pPlayer->m_LastVoteTry = Now;

	if(pPlayer->GetTeam() == TEAM_SPECTATORS)
	{
		SendChatTarget(ClientID, "Spectators aren't allowed to start a vote.");
		return false;
	}
	if(m_VoteCloseTime)
	{
		SendChatTarget(ClientID, "Wait for current vote to end before calling a new one.");
		return false;
	}

	const int TimeLeft = pPlayer->m_LastVoteCall + Server()->TickSpeed() * VOTE_CALL_INTERVAL_SECONDS - Now;
	if(pPlayer->m_LastVoteCall && TimeLeft > 0)
	{
		char aBuf[VOTE_ANNOUNCEMENT_LENGTH];
		// Adding 1 after the division keeps the text from saying 0: at 50 ticks a second, 120
		// ticks left read as 3 seconds.
		string_format(aBuf, sizeof(aBuf), "You must wait %d seconds before making another vote", TimeLeft / Server()->TickSpeed() + 1);
		SendChatTarget(ClientID, aBuf);
		return false;
	}
	return true;
}

// The client's text only selects an option; description, command and access level come from the
// stored entry. The other two kinds of vote leave m_AccessLevel as CCalledVote starts it.
bool CGameContext::PrepareOptionVote(int ClientID, const char *pOption, const char *pReason, CCalledVote *pVote)
{
	const CVoteOptionServer *pFound = m_VoteOptions.Find(pOption);
	if(!pFound)
	{
		char aBuf[VOTE_ANNOUNCEMENT_LENGTH];
		string_format(aBuf, sizeof(aBuf), "'%s' isn't an option on this server", pOption);
		SendChatTarget(ClientID, aBuf);
		return false;
	}
	string_format(pVote->m_aAnnouncement, sizeof(pVote->m_aAnnouncement), "'%s' called vote to change server option '%s' (%s)", Server()->ClientName(ClientID), pFound->m_aDescription, pReason);
	string_copy(pVote->m_aDescription, pFound->m_aDescription, sizeof(pVote->m_aDescription));
	string_copy(pVote->m_aCommand, pFound->m_aCommand, sizeof(pVote->m_aCommand));
	pVote->m_AccessLevel = pFound->m_AccessLevel;
	return true;
}

bool CGameContext::PrepareKickVote(int ClientID, const char *pTarget, const char *pReason, CCalledVote *pVote)
{
	if(!g_Config.m_SvVoteKick)
	{
		SendChatTarget(ClientID, "Server does not allow voting to kick players");
		return false;
	}
	char aBuf[VOTE_ANNOUNCEMENT_LENGTH];
	if(g_Config.m_SvVoteKickMin)
	{
		int PlayerNum = 0;
		for(CPlayer *pOther : m_Players)
			if(pOther && pOther->GetTeam() != TEAM_SPECTATORS)
				PlayerNum++;
		if(PlayerNum < g_Config.m_SvVoteKickMin)
		{
			string_format(aBuf, sizeof(aBuf), "Kick voting requires %d players on the server", g_Config.m_SvVoteKickMin);
			SendChatTarget(ClientID, aBuf);
			return false;
		}
	}

	int KickID = string_to_int(pTarget);
	if(!ReverseTranslate(KickID, ClientID))
		return false;
	// The range test comes first because the id goes on to index m_Players.
	if(KickID < 0 || KickID >= IServer::MAX_CLIENTS || !m_Players[KickID])
	{
		SendChatTarget(ClientID, "Invalid client id to kick");
		return false;
	}
	if(KickID == ClientID)
	{
		SendChatTarget(ClientID, "You can't kick yourself");
		return false;
	}
	if(Server()->IsAuthed(KickID))
	{
		SendChatTarget(ClientID, "You can't kick admins");
		string_format(aBuf, sizeof(aBuf), "'%s' called for vote to kick you", Server()->ClientName(ClientID));
		SendChatTarget(KickID, aBuf);
		return false;
	}

	string_format(pVote->m_aAnnouncement, sizeof(pVote->m_aAnnouncement), "'%s' called for vote to kick '%s' (%s)", Server()->ClientName(ClientID), Server()->ClientName(KickID), pReason);
	string_format(pVote->m_aDescription, sizeof(pVote->m_aDescription), "Kick '%s'", Server()->ClientName(KickID));
	// Without a ban time the command names the id, and the vote lapses if the target leaves. With
	// one it names the address and outlasts the leaving.
	if(!g_Config.m_SvVoteKickBantime)
		string_format(pVote->m_aCommand, sizeof(pVote->m_aCommand), "kick %d Kicked by vote", KickID);
	else
	{
		char aAddrStr[VOTE_ADDR_SIZE] = {0};
		Server()->GetClientAddr(KickID, aAddrStr, sizeof(aAddrStr));
		string_format(pVote->m_aCommand, sizeof(pVote->m_aCommand), "ban %s %d Banned by vote", aAddrStr, g_Config.m_SvVoteKickBantime);
		Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", pVote->m_aCommand);
	}
	return true;
}

bool CGameContext::PrepareSpectateVote(int ClientID, const char *pTarget, const char *pReason, CCalledVote *pVote)
{
	if(!g_Config.m_SvVoteSpectate)
	{
		SendChatTarget(ClientID, "Server does not allow voting to move players to spectators");
		return false;
	}

	int SpectateID = string_to_int(pTarget);
	if(!ReverseTranslate(SpectateID, ClientID))
		return false;
	if(SpectateID < 0 || SpectateID >= IServer::MAX_CLIENTS || !m_Players[SpectateID] || m_Players[SpectateID]->GetTeam() == TEAM_SPECTATORS)
	{
		SendChatTarget(ClientID, "Invalid client id to move");
		return false;
	}
	if(SpectateID == ClientID)
	{
		SendChatTarget(ClientID, "You can't move yourself");
		return false;
	}

	string_format(pVote->m_aAnnouncement, sizeof(pVote->m_aAnnouncement), "'%s' called for vote to move '%s' to spectators (%s)", Server()->ClientName(ClientID), Server()->ClientName(SpectateID), pReason);
	string_format(pVote->m_aDescription, sizeof(pVote->m_aDescription), "move '%s' to spectators", Server()->ClientName(SpectateID));
	string_format(pVote->m_aCommand, sizeof(pVote->m_aCommand), "set_team %d -1 %d", SpectateID, g_Config.m_SvVoteSpectateRejoindelay);
	return true;
}

void CGameContext::OnCallVoteMsg(const CNetMsg_Cl_CallVote *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	const int Now = Server()->Tick();
	if(!MayCallVote(pPlayer, Now))
		return;

	const char *pReason = pMsg->m_pReason[0] ? pMsg->m_pReason : "No reason given";
	CCalledVote Vote;
	bool Prepared;
	if(string_compare_nocase(pMsg->m_pType, "option") == 0)
		Prepared = PrepareOptionVote(ClientID, pMsg->m_pValue, pReason, &Vote);
	else if(string_compare_nocase(pMsg->m_pType, "kick") == 0)
		Prepared = PrepareKickVote(ClientID, pMsg->m_pValue, pReason, &Vote);
	else if(string_compare_nocase(pMsg->m_pType, "spectate") == 0)
		Prepared = PrepareSpectateVote(ClientID, pMsg->m_pValue, pReason, &Vote);
	else
		Prepared = false;
	if(!Prepared)
		return;

	SendChat(-1, CHAT_ALL, Vote.m_aAnnouncement);
	StartVote(Vote.m_aDescription, Vote.m_aCommand, pReason, Vote.m_AccessLevel);
	// The creator counts as the first yes. This has to follow StartVote, which clears the players'
	// votes. Numbering restarts at 1, so the next voter gets 2. A creator who is the only voter
	// passes the vote at the next VoteStep.
	pPlayer->m_Vote = 1;
	pPlayer->m_VotePos = m_VotePos = 1;
	m_VoteCreator = ClientID;
	pPlayer->m_LastVoteCall = Now;
}

void CGameContext::Mute(const char *pAddr, int Seconds, const char *pDisplayName)
{
	const int Now = Server()->Tick();
	// A year of ticks plus a long uptime can pass the int range: saturate.
	int64_t Expire = (int64_t)Now + (int64_t)Seconds * Server()->TickSpeed();
	if(Expire > INT_MAX)
		Expire = INT_MAX;

	// A full table stops here, before the chat line, so players are not told of a mute that did
	// not happen.
	if(m_Mutes.Mute(pAddr, (int)Expire, Now) == CMuteTable::MUTE_FULL)
	{
		Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "server", "mute array is full");
		return;
	}

	char aBuf[128];
	string_format(aBuf, sizeof(aBuf), "'%s' has been muted for %d seconds.", pDisplayName, Seconds);
	SendChat(-1, CHAT_ALL, aBuf);
}

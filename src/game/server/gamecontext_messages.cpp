// Client game messages: chat, team and spectator changes, player info,
// emoticons and self-kills, each with its spam protection.
#include "gamecontext.h"

#include <base/system.h>
#include <engine/shared/config.h>

#include "entities/character.h"
#include "gamecontroller.h"
#include "player.h"

namespace {

// Longest chat line taken over from a client; longer ones are cut.
constexpr int CHAT_MESSAGE_SIZE = 1024;
// The waiting times here are whole seconds and are multiplied by TickSpeed() where they are used,
// because the player's stamps are in ticks.
constexpr int SET_TEAM_DELAY_SECONDS = 3;
constexpr int SET_SPECTATOR_DELAY_SECONDS = 3;
constexpr int CHANGE_INFO_DELAY_SECONDS = 2;
constexpr int KILL_DELAY_SECONDS = 3;
constexpr int EMOTE_EYES_SECONDS = 2;

// The terminating zero is not a blank, so a loop that skips blanks stops at the end of an
// all-blank line.
bool IsChatBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Eye emote shown for each of the 16 emoticons.
constexpr int s_aEmoticonEyes[16] = {
	EMOTE_PAIN, // 0
	EMOTE_SURPRISE, // 1
	EMOTE_HAPPY, // 2
	EMOTE_BLINK, // 3
	EMOTE_BLINK, // 4
	EMOTE_HAPPY, // 5
	EMOTE_PAIN, // 6
	EMOTE_SURPRISE, // 7
	EMOTE_ANGRY, // 8
	EMOTE_ANGRY, // 9
	EMOTE_ANGRY, // 10
	EMOTE_ANGRY, // 11
	EMOTE_BLINK, // 12
	EMOTE_SURPRISE, // 13
	EMOTE_HAPPY, // 14
	EMOTE_SURPRISE, // 15
};

} // namespace

// Unpacks first and looks at the sender second, so a malformed message is logged whoever sent it.
// The handlers index m_Players[ClientID] unchecked and rely on the range and null test made here.
void CGameContext::OnMessage(int MsgID, CUnpacker *pUnpacker, int ClientID)
{
	void *pRawMsg = m_NetProtocol.UnpackMessage(MsgID, pUnpacker);
	if(!pRawMsg)
	{
		char aBuf[256];
		string_format(aBuf, sizeof(aBuf), "dropped weird message '%s' (%d), failed on '%s'", CNetProtocol::MessageName(MsgID), MsgID, m_NetProtocol.FailureText());
		Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "server", aBuf);
		return;
	}
	if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS || !m_Players[ClientID])
		return;

	switch(MsgID)
	{
	case NETMSGTYPE_CL_SAY: OnSayMsg(static_cast<const CNetMsg_Cl_Say *>(pRawMsg), ClientID); break;
	case NETMSGTYPE_CL_CALLVOTE: OnCallVoteMsg(static_cast<const CNetMsg_Cl_CallVote *>(pRawMsg), ClientID); break;
	case NETMSGTYPE_CL_VOTE: OnVoteMsg(static_cast<const CNetMsg_Cl_Vote *>(pRawMsg), ClientID); break;
	// While the world is paused, team, spectator, emoticon and kill requests are dropped without
	// an answer; chat, votes and player info still get through.
	case NETMSGTYPE_CL_SETTEAM:
		if(!m_World.m_Paused)
			OnSetTeamMsg(static_cast<const CNetMsg_Cl_SetTeam *>(pRawMsg), ClientID);
		break;
	case NETMSGTYPE_CL_SETSPECTATORMODE:
		if(!m_World.m_Paused)
			OnSetSpectatorModeMsg(static_cast<const CNetMsg_Cl_SetSpectatorMode *>(pRawMsg), ClientID);
		break;
	case NETMSGTYPE_CL_STARTINFO: OnStartInfoMsg(static_cast<const CNetMsg_Cl_StartInfo *>(pRawMsg), ClientID); break;
	case NETMSGTYPE_CL_CHANGEINFO: OnChangeInfoMsg(static_cast<const CNetMsg_Cl_ChangeInfo *>(pRawMsg), ClientID); break;
	case NETMSGTYPE_CL_EMOTICON:
		if(!m_World.m_Paused)
			OnEmoticonMsg(static_cast<const CNetMsg_Cl_Emoticon *>(pRawMsg), ClientID);
		break;
	case NETMSGTYPE_CL_KILL:
		if(!m_World.m_Paused)
			OnKillMsg(ClientID);
		break;
	default:
		break;
	}
}

void CGameContext::OnSayMsg(const CNetMsg_Cl_Say *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	const int Tick = Server()->Tick();
	// The message's team field is only a yes or no: any non-zero value means the sender's own
	// team, so a client cannot name another team to talk to.
	const int ChatTeam = pMsg->m_Team ? pPlayer->GetTeam() : CHAT_ALL;

	char aMessage[CHAT_MESSAGE_SIZE];
	string_copy(aMessage, pMsg->m_pMessage, sizeof(aMessage));
	// Control characters become spaces. Without the unsigned cast, the bytes of UTF-8 letters
	// would be negative where char is signed and would be blanked too.
	for(char *p = aMessage; *p; p++)
		if((unsigned char)*p < 32)
			*p = ' ';
	// Leading blanks are skipped only to recognise a command; ordinary chat is sent from aMessage
	// with its blanks kept.
	const char *pCommand = aMessage;
	while(IsChatBlank(*pCommand))
		pCommand++;

	// A stamp of 0 means no line yet. At 50 ticks a second, a line at tick 1000 blocks the next
	// ones up to tick 1049. A line refused here does not renew the stamp.
	if(g_Config.m_SvSpamprotection && pPlayer->m_LastChat && pPlayer->m_LastChat + Server()->TickSpeed() > Tick)
		return;
	pPlayer->m_LastChat = Tick;

	char aAddr[CMuteTable::ADDR_SIZE] = "";
	Server()->GetClientAddr(ClientID, aAddr, sizeof(aAddr));
	// The remainder is in ticks. The division below drops fractions: 149 ticks at 50 a second are
	// shown as 2 seconds.
	const int MuteLeft = m_Mutes.Remaining(aAddr, Tick);
	if(MuteLeft > 0)
	{
		char aBuf[128];
		string_format(aBuf, sizeof(aBuf), "You are not permitted to talk for the next %d seconds.", MuteLeft / Server()->TickSpeed());
		SendChatTarget(ClientID, aBuf);
		return;
	}

	// The penalty is added before the command test, so commands count as chat too. With a penalty
	// of 250 and a threshold of 1000, the fifth line reaches 1250 if nothing lowered the score
	// meanwhile; that line is dropped and the sender muted.
	pPlayer->m_ChatScore += g_Config.m_SvChatPenalty;
	if(pPlayer->m_ChatScore > g_Config.m_SvChatThreshold)
	{
		Mute(aAddr, g_Config.m_SvSpamMuteDuration, Server()->ClientName(ClientID));
		// Starts again from zero, otherwise the first line after the mute would bring on the next
		// one.
		pPlayer->m_ChatScore = 0;
		return;
	}

	// Whatever starts with the prefix goes to the mode and is never shown as chat. Mutes are
	// checked earlier, so they silence commands as well.
	if(pCommand[0] == CHAT_COMMAND_PREFIX)
	{
		m_pMode->OnChatCommand(ClientID, pCommand);
		return;
	}
	SendChat(ClientID, ChatTeam, aMessage);
}

void CGameContext::OnSetTeamMsg(const CNetMsg_Cl_SetTeam *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	const int Tick = Server()->Tick();

	if(pPlayer->GetTeam() == pMsg->m_Team)
		return;
	if(g_Config.m_SvSpamprotection && pPlayer->m_LastSetTeam && pPlayer->m_LastSetTeam + Server()->TickSpeed() * SET_TEAM_DELAY_SECONDS > Tick)
		return;

	char aBuf[128];
	// A change tick in the future locks the player's team. Stamping m_LastSetTeam here makes
	// repeated requests run into the delay above instead of each earning a broadcast. With 4550
	// ticks left at 50 a second, TimeLeft is 91 and the text shows 01:31.
	if(pPlayer->m_TeamChangeTick > Tick)
	{
		pPlayer->m_LastSetTeam = Tick;
		const int TimeLeft = (pPlayer->m_TeamChangeTick - Tick) / Server()->TickSpeed();
		string_format(aBuf, sizeof(aBuf), "Time to wait before changing team: %02d:%02d", TimeLeft / 60, TimeLeft % 60);
		SendBroadcast(aBuf, ClientID);
		return;
	}

	// Null means the mode has no objection; otherwise the returned text is shown to the player as
	// it is.
	if(const char *pRefusal = m_pMode->JoinRefusal(ClientID))
	{
		SendBroadcast(pRefusal, ClientID);
		return;
	}

	if(!m_Controller->CanJoinTeam(pMsg->m_Team, ClientID))
	{
		string_format(aBuf, sizeof(aBuf), "Only %d active players are allowed", g_Config.m_SvMaxClients - g_Config.m_SvSpectatorSlots);
		SendBroadcast(aBuf, ClientID);
		return;
	}
	if(!m_Controller->CanChangeTeam(pPlayer, pMsg->m_Team))
	{
		SendBroadcast("Teams must be balanced, please join other team", ClientID);
		return;
	}

	pPlayer->m_LastSetTeam = Tick;
	// Must be read before SetTeam() replaces the old team. Only a move into or out of the
	// spectators flags the vote; red to blue does not.
	if(pPlayer->GetTeam() == TEAM_SPECTATORS || pMsg->m_Team == TEAM_SPECTATORS)
		m_VoteUpdate = true;
	pPlayer->SetTeam(pMsg->m_Team);
	// Comes after SetTeam(), so that the balance is judged with the player already on the new
	// team.
	m_Controller->CheckTeamBalance();
	// The current tick is not in the future, so this value does not trigger the lock above.
	pPlayer->m_TeamChangeTick = Tick;
}

void CGameContext::OnSetSpectatorModeMsg(const CNetMsg_Cl_SetSpectatorMode *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	const int Tick = Server()->Tick();

	int SpectatorID = pMsg->m_SpectatorID;
	// The client sends the id as it sees it, which for a legacy client is an entry of its own map.
	// SPECTATE_FREE is not a player id and must skip the translation.
	if(SpectatorID != SPECTATE_FREE && !ReverseTranslate(SpectatorID, ClientID))
		return;
	// Ids from extended clients pass ReverseTranslate() unchanged, so the range has to be tested
	// here before m_Players is indexed.
	if(SpectatorID != SPECTATE_FREE && (SpectatorID < 0 || SpectatorID >= IServer::MAX_CLIENTS))
		return;

	if(pPlayer->GetTeam() != TEAM_SPECTATORS || pPlayer->m_SpectatorID == SpectatorID || ClientID == SpectatorID)
		return;
	if(g_Config.m_SvSpamprotection && pPlayer->m_LastSetSpectatorMode && pPlayer->m_LastSetSpectatorMode + Server()->TickSpeed() * SET_SPECTATOR_DELAY_SECONDS > Tick)
		return;

	// Stamped before the target is judged, so attempts with an invalid id are held to the delay
	// too.
	pPlayer->m_LastSetSpectatorMode = Tick;
	if(SpectatorID != SPECTATE_FREE && (!m_Players[SpectatorID] || m_Players[SpectatorID]->GetTeam() == TEAM_SPECTATORS))
		SendChatTarget(ClientID, "Invalid spectator id used");
	else
		pPlayer->m_SpectatorID = SpectatorID;
}

// The mode decides the final name, which may differ from the requested one; callers that need the
// result read it back with ClientName().
void CGameContext::ApplyRequestedName(CPlayer *pPlayer, const char *pRequestedName)
{
	char aName[IServer::MAX_NAME_LENGTH];
	m_pMode->PlayerName(pPlayer->GetCID(), pRequestedName, aName, sizeof(aName));
	Server()->SetClientName(pPlayer->GetCID(), aName);
}

void CGameContext::SendVoteOptionList(int ClientID)
{
	// Clearing first makes the list safe to send again: the client replaces its options instead of
	// doubling them.
	CNetMsg_Sv_VoteClearOptions ClearMsg;
	Server()->SendPackMsg(&ClearMsg, MSG_VITAL, ClientID);

	// The message has numbered fields rather than an array; member pointers let a loop fill them
	// by index.
	static const char *CNetMsg_Sv_VoteOptionListAdd::*const s_apDescriptions[VOTE_OPTIONS_PER_MSG] = {
		&CNetMsg_Sv_VoteOptionListAdd::m_pDescription0, &CNetMsg_Sv_VoteOptionListAdd::m_pDescription1,
		&CNetMsg_Sv_VoteOptionListAdd::m_pDescription2, &CNetMsg_Sv_VoteOptionListAdd::m_pDescription3,
		&CNetMsg_Sv_VoteOptionListAdd::m_pDescription4, &CNetMsg_Sv_VoteOptionListAdd::m_pDescription5,
		&CNetMsg_Sv_VoteOptionListAdd::m_pDescription6, &CNetMsg_Sv_VoteOptionListAdd::m_pDescription7,
		&CNetMsg_Sv_VoteOptionListAdd::m_pDescription8, &CNetMsg_Sv_VoteOptionListAdd::m_pDescription9,
		&CNetMsg_Sv_VoteOptionListAdd::m_pDescription10, &CNetMsg_Sv_VoteOptionListAdd::m_pDescription11,
		&CNetMsg_Sv_VoteOptionListAdd::m_pDescription12, &CNetMsg_Sv_VoteOptionListAdd::m_pDescription13,
		&CNetMsg_Sv_VoteOptionListAdd::m_pDescription14};

	const CVoteOptionServer *pOption = m_VoteOptions.m_pFirst;
	// Sends the list in batches: 35 options at 15 a message go out as 15, 15 and 5. An empty list
	// sends only the clear message.
	while(pOption)
	{
		CNetMsg_Sv_VoteOptionListAdd OptionMsg;
		int NumOptions = 0;
		for(; pOption && NumOptions < VOTE_OPTIONS_PER_MSG; pOption = pOption->m_pNext)
			OptionMsg.*s_apDescriptions[NumOptions++] = pOption->m_aDescription;
		// The unused fields get an empty string so that none is left as an unset pointer when the
		// message is packed.
		for(int i = NumOptions; i < VOTE_OPTIONS_PER_MSG; i++)
			OptionMsg.*s_apDescriptions[i] = "";
		OptionMsg.m_NumOptions = NumOptions;
		Server()->SendPackMsg(&OptionMsg, MSG_VITAL, ClientID);
	}
}

void CGameContext::OnStartInfoMsg(const CNetMsg_Cl_StartInfo *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	// Start info counts once per player object; later changes have to come through
	// OnChangeInfoMsg() and its delay.
	if(pPlayer->m_IsReady)
		return;

	// Starts the change delay as well, so a change request right after joining is held back.
	pPlayer->m_LastChangeInfo = Server()->Tick();
	ApplyRequestedName(pPlayer, pMsg->m_pName);
	Server()->SetClientClan(ClientID, pMsg->m_pClan);
	Server()->SetClientCountry(ClientID, pMsg->m_Country);

	string_copy(pPlayer->m_aSkinName, pMsg->m_pSkin, sizeof(pPlayer->m_aSkinName));
	pPlayer->m_UseCustomColor = pPlayer->m_ReqUseCustomColor = pMsg->m_UseCustomColor;
	pPlayer->m_ColorBody = pPlayer->m_ReqColorBody = pMsg->m_ColorBody;
	pPlayer->m_ColorFeet = pPlayer->m_ReqColorFeet = pMsg->m_ColorFeet;
	pPlayer->m_Painted = false;
	m_Controller->OnPlayerInfoChange(pPlayer);

	SendVoteOptionList(ClientID);
	SendTuningParams(ClientID);

	// Set before the client is told it may enter, after its info, vote options and tuning have
	// been handled. The flush sends the message without waiting for more data.
	pPlayer->m_IsReady = true;
	CNetMsg_Sv_ReadyToEnter ReadyMsg;
	Server()->SendPackMsg(&ReadyMsg, MSG_VITAL | MSG_FLUSH, ClientID);
}

void CGameContext::OnChangeInfoMsg(const CNetMsg_Cl_ChangeInfo *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	const int Tick = Server()->Tick();

	if(g_Config.m_SvSpamprotection && pPlayer->m_LastChangeInfo && pPlayer->m_LastChangeInfo + Server()->TickSpeed() * CHANGE_INFO_DELAY_SECONDS > Tick)
	{
		// A refused request pushes the stamp half a second on, but only while it lies in the past.
		// At 50 ticks a second, after a change at 1000, a request at 1010 moves the stamp to 1025
		// and the next change to 1125; another at 1020 moves nothing. Repeating therefore prolongs
		// the wait without letting it grow endlessly.
		if(pPlayer->m_LastChangeInfo < Tick)
			pPlayer->m_LastChangeInfo += Server()->TickSpeed() / 2;
		return;
	}

	pPlayer->m_LastChangeInfo = Tick;
	// Copied because ApplyRequestedName() replaces the stored name. Comparing the names before and
	// after, not the requested text, keeps quiet when the mode gives the same name again.
	char aOldName[IServer::MAX_NAME_LENGTH];
	string_copy(aOldName, Server()->ClientName(ClientID), sizeof(aOldName));

	ApplyRequestedName(pPlayer, pMsg->m_pName);
	if(string_compare(aOldName, Server()->ClientName(ClientID)) != 0)
	{
		char aBuf[256];
		string_format(aBuf, sizeof(aBuf), "'%s' changed name to '%s'", aOldName, Server()->ClientName(ClientID));
		SendChat(-1, CHAT_ALL, aBuf);
	}

	Server()->SetClientClan(ClientID, pMsg->m_pClan);
	Server()->SetClientCountry(ClientID, pMsg->m_Country);
	string_copy(pPlayer->m_aSkinName, pMsg->m_pSkin, sizeof(pPlayer->m_aSkinName));

	// A painted player keeps the tile's colours; the new ones are dropped.
	if(!pPlayer->m_Painted)
	{
		pPlayer->m_UseCustomColor = pPlayer->m_ReqUseCustomColor = pMsg->m_UseCustomColor;
		pPlayer->m_ColorBody = pPlayer->m_ReqColorBody = pMsg->m_ColorBody;
		pPlayer->m_ColorFeet = pPlayer->m_ReqColorFeet = pMsg->m_ColorFeet;
		pPlayer->CheckSkinSteal();
	}
	// Runs last, so that the controller sees the new skin and whichever colours were kept, painted
	// or not.
	m_Controller->OnPlayerInfoChange(pPlayer);
}

void CGameContext::OnEmoticonMsg(const CNetMsg_Cl_Emoticon *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	const int Tick = Server()->Tick();

	// Unlike the other delays, this setting is added to the stamp directly and so counts in ticks.
	if(g_Config.m_SvSpamprotection && pPlayer->m_LastEmote && pPlayer->m_LastEmote + g_Config.m_SvEmoticonDelay > Tick)
		return;

	pPlayer->m_LastEmote = Tick;
	SendEmoticon(ClientID, pMsg->m_Emoticon);

	CCharacter *pChr = pPlayer->GetCharacter();
	// The emoticon itself has already been sent; only the eyes need a character. The range test
	// guards the 16-entry table.
	if(pChr && g_Config.m_SvEmotionalPobs && pMsg->m_Emoticon >= 0 && pMsg->m_Emoticon < 16)
		pChr->SetEmote(s_aEmoticonEyes[pMsg->m_Emoticon], Tick + Server()->TickSpeed() * EMOTE_EYES_SECONDS);
}

void CGameContext::OnKillMsg(int ClientID)
{
	CPlayer *pPlayer = m_Players[ClientID];
	const int Tick = Server()->Tick();

	// This delay applies even with spam protection switched off. Requests refused further down
	// leave the stamp alone, so it counts from the last self-kill that went through.
	if(pPlayer->m_LastKill && pPlayer->m_LastKill + Server()->TickSpeed() * KILL_DELAY_SECONDS > Tick)
		return;
	CCharacter *pChr = pPlayer->GetCharacter();
	if(!pChr)
		return;
	if(!m_pMode->CanSelfKill(ClientID))
		return;

	pPlayer->m_LastKill = Tick;
	pPlayer->KillCharacter(WEAPON_SELF);
}

/*
 * Decides who gets the credit when a touched character freezes and stays stuck, and moves score
 * from the victim to the blocker. Hooks and hammer hits enter through RegisterInteraction, which
 * notes the last interactor per client id, and OnCharacterTick then takes one step of the state
 * machine. Reaching the blocked state leads from SetIntState through OnBlocked to CreditBlock,
 * which steals, pays, shows the texts and counts. The steal, pay and race steps change m_aScores
 * first and then copy the result to the account of a logged-in player.
 */
#include "block_scoring.h"

#include "account.h"
#include "block_accounts.h"

#include <base/math.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <game/server/entities/character.h>
#include <game/server/entities/floating_text.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
enum
{
	BLOCK_TEXT_SIZE = 16,
	BLOCK_TEXT_LIFESPAN = 50, // ticks the +/- numbers stay
	BLOCK_TEXT_HEIGHT = 100, // units above the character
	CHAT_BLOCK_LIFESPAN = 200,
	CHAT_BLOCK_HEIGHT = 50,
	ACTIVE_WINDOW_MS = 500, // a blocked player must have acted this recently to become free
};

// Indexed by the state number, so the order has to follow the INTSTATE_ enum: 3, the frozen state,
// gives 'z'.
constexpr char STATE_LETTERS[] = "fsizb";
static_assert(sizeof(STATE_LETTERS) - 1 == NUM_INTSTATES, "one letter per interaction state");
} // namespace

CBlockScoring::CBlockScoring(CGameContext *pGameServer, CBlockAccounts *pAccounts, const CConfiguration &Config) :
	m_pGameServer(pGameServer),
	m_pAccounts(pAccounts),
	m_Config(Config)
{
}

IServer *CBlockScoring::Server() const { return m_pGameServer->Server(); }
int CBlockScoring::Tick() const { return Server()->Tick(); }
int CBlockScoring::TickSpeed() const { return Server()->TickSpeed(); }
// Strictly older: at 50 ticks a second 500 ms are 25 ticks, so at tick 1000 a stamp of 974 is
// older and 975 is not.
bool CBlockScoring::OlderThan(int Tick, int Ms) const { return Tick < this->Tick() - Ms * TickSpeed() / 1000; }

// ---- the interaction record ------------------------------------------------------

void CBlockScoring::OnSpawn(int ClientID)
{
	// The score stays, since it outlives the character; Forget is the one that clears it too.
	m_aInteractions[ClientID] = CInteraction();
	SetIntState(ClientID, INTSTATE_FREE);
}

void CBlockScoring::Forget(int ClientID)
{
	m_aInteractions[ClientID] = CInteraction();
	m_aScores[ClientID] = 0.0;
	m_aLastRegisterMessageTicks[ClientID] = 0;
}

// MaskMs protects the present interactor from being replaced too soon. With 1000 ms at 50 ticks a
// second and m_Tick at 100, a new one is taken from tick 150 on; a mask of 0 is accepted at once
// and -1 switches the source off.
void CBlockScoring::RegisterInteraction(int ClientID, int FromID, int MaskMs)
{
	CInteraction &Int = m_aInteractions[ClientID];
	if(MaskMs == -1)
		return;
	// Once frozen or blocked, the interactor is fixed, so somebody who touches the stuck character
	// later cannot take over the credit.
	if(Int.m_State != INTSTATE_FREE && Int.m_State != INTSTATE_INTERACTED)
		return;
	if(Int.m_Tick <= Tick() - MaskMs * TickSpeed() / 1000)
	{
		Int.m_Player = FromID;
		// Also restarts the m_SvIntFree wait, so a character that keeps being touched does not
		// fall back to free.
		Int.m_Tick = Tick();
	}
}

void CBlockScoring::SetIntState(int ClientID, int State)
{
	CInteraction &Int = m_aInteractions[ClientID];
	// Without this the next step in the free state would find the old interactor and go straight
	// back to interacted.
	if(State == INTSTATE_FREE)
		Int.m_Player = -1;
	// Has to run before m_State is overwritten: CreditBlock pays only while it still reads frozen.
	// Coming from self-frozen it therefore credits nobody.
	if(State == INTSTATE_BLOCKED && m_pGameServer->m_Players[ClientID])
		OnBlocked(ClientID);
	// Decided once, at the moment of freezing: the victim must have been chatting for longer than
	// the delay. Typing that starts after the freeze does not count.
	if(State == INTSTATE_FROZEN && Int.m_LastNotChattingTick < Tick() - TickSpeed() * m_Config.m_SvChatblockdelay / 1000)
		Int.m_ChatBlocked = true;
	Int.m_State = State;
	Int.m_Tick = Tick();
}

void CBlockScoring::OnCharacterTick(CCharacter *pChr)
{
	const int ClientID = pChr->GetCID();
	CInteraction &Int = m_aInteractions[ClientID];
	// The freeze flag and tick are stored before UpdateIntState, which reads both for its frozen
	// and interacted steps.
	Int.m_FrozenThisTick = pChr->Core()->m_FreezeTicks != 0;
	if(Int.m_FrozenThisTick)
		Int.m_LastFrozenTick = Tick();

	// The hook: the held character registers its holder, then the holder
	// the held one (masked by sv_hookintmask).
	const int Hooked = pChr->Core()->m_HookedPlayer;
	if(Hooked != -1)
	{
		// Mask 0 lets the holder replace an earlier interactor of the held character at once, as
		// long as that one is not frozen yet.
		if(m_pGameServer->GetPlayerChar(Hooked))
			RegisterInteraction(Hooked, ClientID, 0);
		RegisterInteraction(ClientID, Hooked, m_Config.m_SvHookintmask);
	}

	// Comes after the hook so that a touch from this tick already counts in this character's step.
	UpdateIntState(pChr);
}

void CBlockScoring::OnHammerHit(int ClientID, int HitterID)
{
	RegisterInteraction(ClientID, HitterID, m_Config.m_SvDmgintmask);
}

// Makes at most one transition per call. SetIntState stamps m_Tick, so each wait measured from it
// starts anew with the state.
void CBlockScoring::UpdateIntState(CCharacter *pChr)
{
	const int ClientID = pChr->GetCID();
	CInteraction &Int = m_aInteractions[ClientID];
	const int FreezeTicks = pChr->Core()->m_FreezeTicks;
	switch(Int.m_State)
	{
	case INTSTATE_FREE:
		// A touch wins over a freeze: a character both touched and frozen becomes interacted now
		// and frozen on the next step, which keeps the interactor in the credit.
		if(Int.m_Player != -1)
			SetIntState(ClientID, INTSTATE_INTERACTED);
		else if(FreezeTicks > 0)
			SetIntState(ClientID, INTSTATE_SELF_FROZEN);
		break;
	case INTSTATE_SELF_FROZEN:
		if(OlderThan(Int.m_Tick, m_Config.m_SvSelfBlocked))
			SetIntState(ClientID, INTSTATE_BLOCKED);
		else if(FreezeTicks <= 0)
			SetIntState(ClientID, INTSTATE_FREE);
		break;
	case INTSTATE_INTERACTED:
		if(Int.m_FrozenThisTick)
			SetIntState(ClientID, INTSTATE_FROZEN);
		else if(OlderThan(Int.m_Tick, m_Config.m_SvIntFree))
			SetIntState(ClientID, INTSTATE_FREE);
		break;
	case INTSTATE_FROZEN:
		// The settling time is tested before the thaw, so when both have run out the block still
		// counts.
		if(OlderThan(Int.m_Tick, m_Config.m_SvFrozenBlocked))
			SetIntState(ClientID, INTSTATE_BLOCKED);
		else if(OlderThan(Int.m_LastFrozenTick, m_Config.m_SvFrozenInt))
			SetIntState(ClientID, INTSTATE_INTERACTED);
		break;
	case INTSTATE_BLOCKED:
	{
		const CPlayer *pPlayer = pChr->GetPlayer();
		const bool Active = pPlayer && !OlderThan(pPlayer->m_LastActionTick, ACTIVE_WINDOW_MS);
		// Being thawed is not enough; without recent input, or without a player, the character
		// stays blocked and cannot be credited to anybody again.
		if(OlderThan(Int.m_LastFrozenTick, m_Config.m_SvBlockedFree) && Active)
			SetIntState(ClientID, INTSTATE_FREE);
		break;
	}
	default:
		break;
	}

	// Uses the state after the switch. While frozen neither field is touched, so the chat verdict
	// made on freezing lasts until the block is credited.
	if(Int.m_State == INTSTATE_FREE || Int.m_State == INTSTATE_INTERACTED)
	{
		const int Flags = pChr->GetPlayer() ? pChr->GetPlayer()->m_PlayerFlags : 0;
		if(!(Flags & CPlayer::PLAYERFLAG_CHATTING))
		{
			Int.m_LastNotChattingTick = Tick();
			Int.m_ChatBlocked = false;
		}
	}
}

bool CBlockScoring::CanSelfKill(int ClientID) const
{
	// Refused only between the touch and the freeze. From the frozen state CreditBlock can still
	// find the interactor.
	return m_aInteractions[ClientID].m_State != INTSTATE_INTERACTED;
}

void CBlockScoring::OnBlocked(int ClientID)
{
	if(!m_pGameServer->GetPlayerChar(ClientID))
		return;
	const int Killer = CreditBlock(ClientID);
	// CreditBlock returns the victim's own id when nobody earned the block, and then no kill
	// message is sent.
	if(Killer != ClientID)
		m_pGameServer->SendKillMessage(Killer, ClientID, WEAPON_HAMMER, 0);
}

// ---- scores ---------------------------------------------------------------------------

void CBlockScoring::DebugName(int ClientID, const char *pName, char *pOut, int Size) const
{
	const int State = m_aInteractions[ClientID].m_State;
	const char Letter = State >= 0 && State < NUM_INTSTATES ? STATE_LETTERS[State] : '?';
	// A frozen client 7 named "bob", last touched by client 3, becomes "z3::7bob"; without an
	// interactor the number shown is -1.
	string_format(pOut, Size, "%c%d::%d%s", Letter, m_aInteractions[ClientID].m_Player, ClientID, pName);
}

double CBlockScoring::OnRaceFinish(int ClientID)
{
	// Guests gain nothing, and the returned 0.0 tells the caller so.
	if(!m_pAccounts->LoggedIn(ClientID))
		return 0.0;
	m_aScores[ClientID] += m_Config.m_SvFinishReward;
	m_pAccounts->SetScore(ClientID, m_aScores[ClientID]);
	return (double)m_Config.m_SvFinishReward;
}

// ---- block credits ------------------------------------------------------------------

bool CBlockScoring::LoginPenalty(int KillerID) const
{
	// A blocker who logged in within the window is punished instead of paid,
	// so that logging in right before settling a block does not pay.
	const CAccount *pKillerAcc = m_pAccounts->Account(KillerID);
	if(!pKillerAcc)
		return false;
	// Whole seconds, rounded down: 3500 ms give 3. At time 1000 a login at 998 is then punished
	// and one at 997 is not.
	const uint32_t Window = (uint32_t)(m_Config.m_SvFrozenBlocked / 1000);
	return (uint32_t)pKillerAcc->m_LastLoginTime > (uint32_t)time_unix() - Window;
}

double CBlockScoring::StealFromVictim(int VictimID, int KillerID, bool Penalty, char *pVictimText, int TextSize)
{
	// Both settings are percentages, and the smaller share wins, so a low-scored blocker cannot
	// take much. With 10 and 20, a victim at 50 and a blocker at 20, it is min(500, 400) / 100 =
	// 4.
	double Steal = std::min(m_Config.m_SvScoresteal * m_aScores[VictimID], m_Config.m_SvScoresteallimit * m_aScores[KillerID]) / 100.0;
	if(Penalty)
		Steal *= -3.0;
	m_aScores[VictimID] -= Steal;

	const CAccount *pVictimAcc = m_pAccounts->Account(VictimID);
	if(!pVictimAcc)
		return Steal;
	if(m_Config.m_SvScoringDebugLog)
	{
		const CAccount *pKillerAcc = m_pAccounts->Account(KillerID);
		log_msg("score", "%s killed by %s and lost %.1f, now has %.1f", pVictimAcc->Name(), pKillerAcc ? pKillerAcc->Name() : "(unk)", Steal, m_aScores[VictimID]);
	}
	m_pAccounts->SetScore(VictimID, m_aScores[VictimID]);
	// Smaller changes are booked but leave the text as it was.
	if(std::fabs(Steal) >= 0.5)
		string_format(pVictimText, TextSize, "%+.1f", -Steal);
	return Steal;
}

void CBlockScoring::PayBlocker(int KillerID, int VictimID, double Steal, bool Penalty, char *pKillerText, int TextSize)
{
	// The setting counts thousandths of a point: 500 means a gain of at least 0.5. The victim has
	// been charged already, so the raise is new score and not taken from anyone.
	const double Creep = m_Config.m_SvScorecreep / 1000.0;
	// A penalty is negative and would be replaced by the creep without the first test.
	if(!Penalty && Creep > Steal)
		Steal = Creep;
	// A penalty cannot push the blocker below zero, yet the text shows the full amount: 5 points
	// and -12 end at 0 with "-12.0".
	m_aScores[KillerID] = std::max(m_aScores[KillerID] + Steal, 0.0);
	if(m_Config.m_SvScoringDebugLog)
	{
		const CAccount *pVictimAcc = m_pAccounts->Account(VictimID);
		// Account(KillerID) is used unchecked, so callers must make sure that the blocker is
		// logged in.
		log_msg("score", "%s killed %s and gained %.1f, now has %.1f", m_pAccounts->Account(KillerID)->Name(), pVictimAcc ? pVictimAcc->Name() : "(unk)", Steal, m_aScores[KillerID]);
	}
	m_pAccounts->SetScore(KillerID, m_aScores[KillerID]);
	if(std::fabs(Steal) >= 0.5)
		string_format(pKillerText, TextSize, "%+.1f", Steal);
}

void CBlockScoring::HintRegistration(int KillerID, int VictimID)
{
	// At most once per victim and interval, so a guest blocking the same
	// player again and again is not flooded.
	const int Now = Tick();
	int &LastHint = m_aLastRegisterMessageTicks[VictimID];
	// The interval is in seconds and 0 turns the hint off. The stamp belongs to the victim, so a
	// second guest blocking the same player within it gets no hint either.
	if(m_Config.m_SvRegisterMessageInterval == 0 || (LastHint != 0 && Now - LastHint <= TickSpeed() * m_Config.m_SvRegisterMessageInterval))
		return;
	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "%s, say /reg in chat to register and gain score for killing %s", Server()->ClientName(KillerID), Server()->ClientName(VictimID));
	m_pGameServer->SendChatTarget(KillerID, aBuf);
	LastHint = Now;
}

void CBlockScoring::ShowBlockTexts(CCharacter *pVictimChr, CCharacter *pKillerChr, char *pVictimText, char *pKillerText, int TextSize)
{
	// Texts that would overlap become one: the blocker's, with a trailing "-".
	if(pVictimText[0] && pKillerText[0] && pKillerChr)
	{
		const vec2 VictimSize = FloatingTextSize(pVictimText);
		const vec2 KillerSize = FloatingTextSize(pKillerText);
		// Two texts overlap when their centres are closer than half the summed sizes on both axes:
		// widths of 60 and 40 meet below 50 units.
		if(std::fabs(pVictimChr->m_Pos.x - pKillerChr->m_Pos.x) < (VictimSize.x + KillerSize.x) * 0.5f &&
			std::fabs(pVictimChr->m_Pos.y - pKillerChr->m_Pos.y) < (VictimSize.y + KillerSize.y) * 0.5f)
		{
			pVictimText[0] = 0;
			string_append(pKillerText, "-", TextSize);
		}
	}

	const vec2 Above(0.0f, -(float)BLOCK_TEXT_HEIGHT);
	if(pKillerText[0] && pKillerChr)
		m_pGameServer->CreateLolText(pKillerChr, false, Above, vec2(0.0f, 0.0f), BLOCK_TEXT_LIFESPAN, pKillerText);
	if(pVictimText[0])
		m_pGameServer->CreateLolText(pVictimChr, false, Above, vec2(0.0f, 0.0f), BLOCK_TEXT_LIFESPAN, pVictimText);
}

// With ChatBlock set, pKillerChr must not be null. A guest gets the text but has no account to
// count in.
void CBlockScoring::CountBlock(int KillerID, CCharacter *pKillerChr, bool ChatBlock)
{
	CAccount *pKillerAcc = m_pAccounts->Account(KillerID);
	if(pKillerAcc)
		pKillerAcc->m_BlockCount++;
	if(!ChatBlock)
		return;
	m_pGameServer->CreateLolText(pKillerChr, false, vec2(0.0f, -(float)CHAT_BLOCK_HEIGHT), vec2(0.0f, 0.0f), CHAT_BLOCK_LIFESPAN, "chat block");
	if(pKillerAcc)
		pKillerAcc->m_ChatBlockCount++;
}

// Leaves the state as it is, so a caller has to move the victim out of frozen afterwards or the
// same block could be credited again.
int CBlockScoring::CreditBlock(int VictimID)
{
	CCharacter *pVictimChr = m_pGameServer->GetPlayerChar(VictimID);
	const CInteraction &Victim = m_aInteractions[VictimID];
	if(!pVictimChr || Victim.m_State != INTSTATE_FROZEN)
		return VictimID;
	const int KillerID = Victim.m_Player;
	// Covers -1 as well as an interactor who has left since the touch; nobody is charged or paid
	// then.
	if(KillerID < 0 || KillerID >= IServer::MAX_CLIENTS || !Server()->ClientIngame(KillerID) || !m_pGameServer->m_Players[KillerID])
		return VictimID;

	char aVictimText[BLOCK_TEXT_SIZE] = "";
	char aKillerText[BLOCK_TEXT_SIZE] = "";
	// Taken once and passed to both steps, so that the victim's gain and the blocker's loss agree.
	const bool Penalty = LoginPenalty(KillerID);
	const double Steal = StealFromVictim(VictimID, KillerID, Penalty, aVictimText, sizeof(aVictimText));
	if(m_pAccounts->LoggedIn(KillerID))
		PayBlocker(KillerID, VictimID, Steal, Penalty, aKillerText, sizeof(aKillerText));
	else
	{
		HintRegistration(KillerID, VictimID);
		string_copy(aKillerText, "!", sizeof(aKillerText));
	}

	CCharacter *pKillerChr = m_pGameServer->GetPlayerChar(KillerID);
	ShowBlockTexts(pVictimChr, pKillerChr, aVictimText, aKillerText, sizeof(aKillerText));
	// A blocker without a character is still paid above, but the block is not counted.
	if(pKillerChr)
		CountBlock(KillerID, pKillerChr, Victim.m_ChatBlocked);
	return KillerID;
}

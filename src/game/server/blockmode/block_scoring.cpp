#include "block_scoring.h"

#include "account.h"
#include "ranking.h"

#include <base/math.h>
#include <base/system.h>
#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/server/entities/character.h>
#include <game/server/entities/floating_text.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <cmath>

enum
{
	BLOCK_TEXT_SIZE = 16,
	BLOCK_TEXT_LIFESPAN = 50, // ticks the +/- numbers stay
	BLOCK_TEXT_HEIGHT = 100, // units above the character
	CHAT_BLOCK_LIFESPAN = 200,
	CHAT_BLOCK_HEIGHT = 50,
	ACTIVE_WINDOW_MS = 500, // a blocked player must have acted this recently to become free
};

void CBlockScoring::Bind(CGameContext *pGameServer, CRanking *pRanking)
{
	m_pGameServer = pGameServer;
	m_pRanking = pRanking;
}

int CBlockScoring::Tick() const { return m_pGameServer->Server()->Tick(); }
int CBlockScoring::TickSpeed() const { return m_pGameServer->Server()->TickSpeed(); }

void CBlockScoring::RegisterInteraction(CCharacter *pChr, int FromID, int MaskMs)
{
	if(MaskMs == -1)
		return;
	if(pChr->m_IntState != CCharacter::INTSTATE_FREE && pChr->m_IntState != CCharacter::INTSTATE_INTERACTED)
		return;
	if(pChr->m_IntTick <= Tick() - MaskMs * TickSpeed() / 1000)
	{
		pChr->m_IntPlayer = FromID;
		pChr->m_IntTick = Tick();
	}
}

void CBlockScoring::SetIntState(CCharacter *pChr, int State)
{
	if(State == CCharacter::INTSTATE_FREE)
		pChr->m_IntPlayer = -1;
	if(State == CCharacter::INTSTATE_BLOCKED && pChr->GetPlayer())
		OnBlocked(pChr->GetPlayer());
	if(State == CCharacter::INTSTATE_FROZEN && pChr->m_LastNotChattingTick < Tick() - TickSpeed() * g_Config.m_SvChatblockdelay / 1000)
		pChr->m_ChatBlocked = true;
	pChr->m_IntState = State;
	pChr->m_IntTick = Tick();
}

void CBlockScoring::UpdateIntState(CCharacter *pChr)
{
	const int FreezeTicks = pChr->Core()->m_FreezeTicks;
	switch(pChr->m_IntState)
	{
	case CCharacter::INTSTATE_FREE:
		if(pChr->m_IntPlayer != -1)
			SetIntState(pChr, CCharacter::INTSTATE_INTERACTED);
		else if(FreezeTicks > 0)
			SetIntState(pChr, CCharacter::INTSTATE_SELF_FROZEN);
		break;
	case CCharacter::INTSTATE_SELF_FROZEN:
		if(pChr->OlderThan(pChr->m_IntTick, g_Config.m_SvSelfBlocked))
			SetIntState(pChr, CCharacter::INTSTATE_BLOCKED);
		else if(FreezeTicks <= 0)
			SetIntState(pChr, CCharacter::INTSTATE_FREE);
		break;
	case CCharacter::INTSTATE_INTERACTED:
		if(pChr->m_FrozenThisTick)
			SetIntState(pChr, CCharacter::INTSTATE_FROZEN);
		else if(pChr->OlderThan(pChr->m_IntTick, g_Config.m_SvIntFree))
			SetIntState(pChr, CCharacter::INTSTATE_FREE);
		break;
	case CCharacter::INTSTATE_FROZEN:
		if(pChr->OlderThan(pChr->m_IntTick, g_Config.m_SvFrozenBlocked))
			SetIntState(pChr, CCharacter::INTSTATE_BLOCKED);
		else if(pChr->OlderThan(pChr->m_LastFrozenTick, g_Config.m_SvFrozenInt))
			SetIntState(pChr, CCharacter::INTSTATE_INTERACTED);
		break;
	case CCharacter::INTSTATE_BLOCKED:
	{
		CPlayer *pPlayer = pChr->GetPlayer();
		const bool Active = pPlayer && !pChr->OlderThan(pPlayer->m_LastActionTick, ACTIVE_WINDOW_MS);
		if(pChr->OlderThan(pChr->m_LastFrozenTick, g_Config.m_SvBlockedFree) && Active)
			SetIntState(pChr, CCharacter::INTSTATE_FREE);
		break;
	}
	default:
		break;
	}

	if(pChr->m_IntState == CCharacter::INTSTATE_FREE || pChr->m_IntState == CCharacter::INTSTATE_INTERACTED)
	{
		const int Flags = pChr->GetPlayer() ? pChr->GetPlayer()->m_PlayerFlags : 0;
		if(!(Flags & CPlayer::PLAYERFLAG_CHATTING))
		{
			pChr->m_LastNotChattingTick = Tick();
			pChr->m_ChatBlocked = false;
		}
	}
}

void CBlockScoring::OnBlocked(CPlayer *pPlayer)
{
	CCharacter *pChr = pPlayer->GetCharacter();
	if(!pChr)
		return;
	const int Killer = CreditBlock(pPlayer);
	if(Killer != pPlayer->GetCID())
		pChr->SendKillMsg(Killer, WEAPON_HAMMER, 0);
}

double CBlockScoring::AccountScore(const CPlayer *pPlayer) { return pPlayer->m_pAccount ? pPlayer->m_pAccount->Score() : 0.0; }

void CBlockScoring::SetAccountScore(CPlayer *pPlayer, double Score)
{
	if(!pPlayer->m_pAccount)
		return;
	pPlayer->m_pAccount->SetScore(Score);
	if(m_pRanking)
		m_pRanking->Update(pPlayer->m_pAccount);
}

const char *CBlockScoring::AccountName(const CPlayer *pPlayer) { return pPlayer->m_pAccount ? pPlayer->m_pAccount->Name() : ""; }

void CBlockScoring::CountBlock(CCharacter *pChr)
{
	CPlayer *pPlayer = pChr->GetPlayer();
	if(pPlayer && pPlayer->m_pAccount)
		pPlayer->m_pAccount->m_BlockCount++;
}

void CBlockScoring::ShowChatBlock(CCharacter *pChr)
{
	m_pGameServer->CreateLolText(pChr, false, vec2(0.0f, -(float)CHAT_BLOCK_HEIGHT), vec2(0.0f, 0.0f), CHAT_BLOCK_LIFESPAN, "chat block");
	CPlayer *pPlayer = pChr->GetPlayer();
	if(pPlayer && pPlayer->m_pAccount)
		pPlayer->m_pAccount->m_ChatBlockCount++;
}

int CBlockScoring::CreditBlock(CPlayer *pVictim)
{
	const int VictimID = pVictim->GetCID();
	CCharacter *pVictimChr = pVictim->GetCharacter();
	if(!pVictimChr || pVictimChr->m_IntState != CCharacter::INTSTATE_FROZEN)
		return VictimID;
	const int KillerID = pVictimChr->m_IntPlayer;
	if(KillerID < 0 || KillerID >= MAX_CLIENTS || !m_pGameServer->Server()->ClientIngame(KillerID))
		return VictimID;
	CPlayer *pKiller = m_pGameServer->m_Players[KillerID];
	if(!pKiller)
		return VictimID;

	char aVictimText[BLOCK_TEXT_SIZE] = "";
	char aKillerText[BLOCK_TEXT_SIZE] = "";
	CAccount *pKillerAcc = pKiller->m_pAccount;
	CAccount *pVictimAcc = pVictim->m_pAccount;

	// A blocker who logged in within the window is punished instead of paid,
	// so that logging in right before settling a block does not pay.
	bool Penalty = false;
	if(pKillerAcc)
	{
		const uint32_t Window = (uint32_t)(g_Config.m_SvFrozenBlocked / 1000);
		Penalty = (uint32_t)pKillerAcc->m_LastLoginTime > (uint32_t)time_unix() - Window;
	}

	double Steal = std::min(g_Config.m_SvScoresteal * pVictim->m_Score, g_Config.m_SvScoresteallimit * pKiller->m_Score) / 100.0;
	if(Penalty)
		Steal *= -3.0;
	pVictim->m_Score -= Steal;

	if(pVictimAcc)
	{
		if(g_Config.m_SvScoringDebugLog)
			log_msg("score", "%s killed by %s and lost %.1f, now has %.1f", pVictimAcc->Name(), pKillerAcc ? pKillerAcc->Name() : "(unk)", Steal, pVictim->m_Score);
		SetAccountScore(pVictim, pVictim->m_Score);
		if(std::fabs(Steal) >= 0.5)
			string_format(aVictimText, sizeof(aVictimText), "%+.1f", -Steal);
	}

	if(pKillerAcc)
	{
		const double Creep = g_Config.m_SvScorecreep / 1000.0;
		if(!Penalty && Creep > Steal)
			Steal = Creep;
		pKiller->m_Score = std::max(pKiller->m_Score + Steal, 0.0);
		if(g_Config.m_SvScoringDebugLog)
			log_msg("score", "%s killed %s and gained %.1f, now has %.1f", pKillerAcc->Name(), pVictimAcc ? pVictimAcc->Name() : "(unk)", Steal, pKiller->m_Score);
		SetAccountScore(pKiller, pKiller->m_Score);
		if(std::fabs(Steal) >= 0.5)
			string_format(aKillerText, sizeof(aKillerText), "%+.1f", Steal);
	}
	else
	{
		const int Now = Tick();
		if(g_Config.m_SvRegisterMessageInterval != 0 &&
			(pVictim->m_LastRegisterMessageTick == 0 || Now - pVictim->m_LastRegisterMessageTick > TickSpeed() * g_Config.m_SvRegisterMessageInterval))
		{
			char aBuf[256];
			string_format(aBuf, sizeof(aBuf), "%s, say /reg in chat to register and gain score for killing %s",
				m_pGameServer->Server()->ClientName(KillerID), m_pGameServer->Server()->ClientName(VictimID));
			m_pGameServer->SendChatTarget(KillerID, aBuf);
			pVictim->m_LastRegisterMessageTick = Now;
		}
		string_copy(aKillerText, "!", sizeof(aKillerText));
	}

	CCharacter *pKillerChr = pKiller->GetCharacter();
	if(aVictimText[0] && aKillerText[0] && pKillerChr)
	{
		const vec2 VictimSize = FloatingTextSize(aVictimText);
		const vec2 KillerSize = FloatingTextSize(aKillerText);
		if(std::fabs(pVictimChr->m_Pos.x - pKillerChr->m_Pos.x) < (VictimSize.x + KillerSize.x) * 0.5f &&
			std::fabs(pVictimChr->m_Pos.y - pKillerChr->m_Pos.y) < (VictimSize.y + KillerSize.y) * 0.5f)
		{
			aVictimText[0] = 0;
			string_append(aKillerText, "-", sizeof(aKillerText));
		}
	}

	if(aKillerText[0] && pKillerChr)
		m_pGameServer->CreateLolText(pKillerChr, false, vec2(0.0f, -(float)BLOCK_TEXT_HEIGHT), vec2(0.0f, 0.0f), BLOCK_TEXT_LIFESPAN, aKillerText);
	if(aVictimText[0])
		m_pGameServer->CreateLolText(pVictimChr, false, vec2(0.0f, -(float)BLOCK_TEXT_HEIGHT), vec2(0.0f, 0.0f), BLOCK_TEXT_LIFESPAN, aVictimText);

	if(pKillerChr)
	{
		CountBlock(pKillerChr);
		if(pVictimChr->m_ChatBlocked)
			ShowChatBlock(pKillerChr);
	}
	return KillerID;
}

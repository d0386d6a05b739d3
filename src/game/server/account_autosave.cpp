#include "account_autosave.h"

#include <base/system.h>
#include <engine/shared/config.h>

#include "blockmode/account.h"
#include "player.h"

void CAccountAutosave::Tick(CPlayer *const *ppPlayers, int NumPlayers, int TickSpeed)
{
	// With sv_acc_auto_save off the players decide when to save (/save, and
	// /bail drops what is unsaved); a timer must not decide for them.
	if(!g_Config.m_SvAccEnable || !g_Config.m_SvAccAutoSave || g_Config.m_SvAccSaveInterval <= 0)
	{
		m_Ticks = 0;
		return;
	}
	if(++m_Ticks < g_Config.m_SvAccSaveInterval * TickSpeed)
		return;
	m_Ticks = 0;
	SaveAll(ppPlayers, NumPlayers);
}

int CAccountAutosave::SaveAll(CPlayer *const *ppPlayers, int NumPlayers)
{
	int Saved = 0, Failed = 0;
	for(int i = 0; i < NumPlayers; i++)
	{
		CPlayer *pPlayer = ppPlayers[i];
		if(!pPlayer || !pPlayer->m_pAccount)
			continue;
		if(pPlayer->m_pAccount->Save())
			Saved++;
		else
		{
			Failed++;
			log_msg("acc", "periodic save of account '%s' failed", pPlayer->m_pAccount->Name());
		}
	}
	if(Saved || Failed)
		log_msg("acc", "periodic save: %d logged-in account(s) saved, %d failed", Saved, Failed);
	return Saved;
}

#include "account_autosave.h"

#include "block_accounts.h"

#include <base/system.h>
#include <engine/shared/config.h>

void CAccountAutosave::Tick(CBlockAccounts *pAccounts, int TickSpeed)
{
	// With sv_acc_auto_save off the players decide when to save (/save, and
	// /bail drops what is unsaved); a timer must not decide for them.
	if(!m_Config.m_SvAccEnable || !m_Config.m_SvAccAutoSave || m_Config.m_SvAccSaveInterval <= 0)
	{
		m_Ticks = 0;
		return;
	}
	if(++m_Ticks < m_Config.m_SvAccSaveInterval * TickSpeed)
		return;
	m_Ticks = 0;
	int Saved = 0, Failed = 0;
	pAccounts->SaveAll(&Saved, &Failed);
	if(Saved || Failed)
		log_msg("acc", "periodic save: %d logged-in account(s) saved, %d failed", Saved, Failed);
}

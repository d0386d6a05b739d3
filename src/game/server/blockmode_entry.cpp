#include "blockmode_entry.h"

#include <base/system.h>
#include <engine/shared/config.h>

#include "blockmode/account.h"
#include "blockmode/block_scoring.h"
#include "blockmode/chat_handlers.h"
#include "gamecontext.h"
#include "player.h"

// The handlers live as long as the program, like the table that holds them.
static CVZChatHnd s_EmoteHandler;
static CRankHnd s_RankHandler;
static CAccChatHandler s_AccountHandler;

static CBlockScoring s_Scoring;

void CreateDefaultChatHandlers()
{
	// The table outlives every game context; a second context in the same
	// process must not register the same handlers again.
	static bool s_Registered = false;
	if(s_Registered)
		return;
	s_Registered = true;
	RegisterChatHandler(&s_EmoteHandler);
	RegisterChatHandler(&s_RankHandler);
}

void InitAccounts(const char *pPrefix)
{
	// One account handler for the whole run: registering a new one on every
	// map would only fill the table with copies.
	static bool s_AccountHandlerRegistered = false;
	if(!s_AccountHandlerRegistered)
	{
		s_AccountHandlerRegistered = true;
		RegisterChatHandler(&s_AccountHandler);
	}
	SetAccountFilePrefix(pPrefix);

	if(!g_Config.m_SvAccDir[0])
		string_copy(g_Config.m_SvAccDir, ".", sizeof(g_Config.m_SvAccDir));
	if(!dir_exists(g_Config.m_SvAccDir))
	{
		if(dir_create(g_Config.m_SvAccDir) != 0 || !dir_exists(g_Config.m_SvAccDir))
		{
			log_msg("acc", "failed to create account directory \"%s\", falling back to \"./\"", g_Config.m_SvAccDir);
			string_copy(g_Config.m_SvAccDir, ".", sizeof(g_Config.m_SvAccDir));
		}
	}

	// The scoring follows the game context of this OnInit: its world starts
	// without rules each time, and the context may be another object than the
	// last one.
	if(CGameContext *pGameServer = ChatGameContext())
	{
		s_Scoring.Bind(pGameServer, &pGameServer->Ranking());
		pGameServer->m_World.m_pBlockHooks = &s_Scoring;
	}
}

void BuildPlayerName(char *pOut, int Size, const CPlayer *pPlayer, const char *pRequestedName)
{
	const bool LoggedIn = pPlayer->m_pAccount != nullptr;
	const char *pPrefix = LoggedIn ? g_Config.m_SvAccMemberPrefix : g_Config.m_SvAccGuestPrefix;
	string_copy(pOut, pPrefix, Size);
	string_append(pOut, LoggedIn && g_Config.m_SvAccEnforceNames ? pPlayer->m_pAccount->Name() : pRequestedName, Size);
}

void ReleaseAccount(CPlayer *pPlayer)
{
	if(!pPlayer->m_pAccount)
		return;
	pPlayer->GameServer()->Accounts()->Release(pPlayer, g_Config.m_SvAccEnable && g_Config.m_SvAccAutoSave);
}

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
static CAccChatHandler *s_pAccountHandler = nullptr;

void CreateDefaultChatHandlers()
{
	// Once per program, however many game contexts are made.
	static bool s_Created = false;
	if(s_Created)
		return;
	s_Created = true;
	RegisterChatHandler(&s_EmoteHandler);
	RegisterChatHandler(&s_RankHandler);
}

void InitAccounts(const char *pPrefix)
{
	// One account handler for the whole run: registering a new one on every
	// map would only fill the table with copies.
	if(!s_pAccountHandler)
	{
		s_pAccountHandler = new CAccChatHandler();
		RegisterChatHandler(s_pAccountHandler);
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

	// The scoring follows the game context, which is re-created in place on
	// every map; its world starts without rules each time.
	// A program may make more than one context (tests do): the scoring must
	// follow the one that is initialising.
	static CBlockScoring *s_pScoring = nullptr;
	static CGameContext *s_pScoringContext = nullptr;
	if(CGameContext *pGameServer = ChatGameContext())
	{
		if(!s_pScoring || s_pScoringContext != pGameServer)
		{
			delete s_pScoring;
			s_pScoring = new CBlockScoring(pGameServer, &pGameServer->m_Ranking);
			s_pScoringContext = pGameServer;
		}
		pGameServer->m_World.m_pBlockHooks = s_pScoring;
	}
}

void BuildPlayerName(char *pOut, int Size, const CPlayer *pPlayer, const char *pRequestedName)
{
	const bool LoggedIn = pPlayer->m_pAccount != nullptr;
	const char *pPrefix = LoggedIn ? g_Config.m_SvAccMemberPrefix : g_Config.m_SvAccGuestPrefix;
	string_copy(pOut, pPrefix, Size);
	string_append(pOut, LoggedIn && g_Config.m_SvAccEnforceNames ? pPlayer->m_pAccount->Name() : pRequestedName, Size);
}

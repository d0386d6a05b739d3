#include "blockmode_entry.h"

#include <base/system.h>

#include "blockmode/account.h"

void CreateDefaultChatHandlers()
{
}

void InitAccounts(const char *pPrefix)
{
	SetAccountFilePrefix(pPrefix);
}

void BuildPlayerName(char *pOut, int Size, const CPlayer *pPlayer, const char *pRequestedName)
{
	(void)pPlayer;
	string_copy(pOut, pRequestedName, Size);
}

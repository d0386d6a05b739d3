/*
 * Keeps the handler table and the current game context as file-wide statics. Slots fill from the
 * front and nothing here empties one, so slot order is registration order.
 */
#include "chatctl.h"

namespace {
IChatCtl *s_apChatHandlers[MAX_CHAT_HANDLERS];
CGameContext *s_pChatGameContext = nullptr;
}

// Duplicates are not looked for: a handler registered twice takes two slots.
bool RegisterChatHandler(IChatCtl *pHandler)
{
	if(!pHandler)
		return false;
	for(IChatCtl *&pSlot : s_apChatHandlers)
	{
		if(!pSlot)
		{
			pSlot = pHandler;
			return true;
		}
	}
	return false;
}

bool DispatchChatCommand(CPlayer *pPlayer, const char *pText)
{
	for(IChatCtl *pHandler : s_apChatHandlers)
		if(pHandler && pHandler->HandleChatMsg(pPlayer, pText))
			return true;
	return false;
}

IChatCtl *ChatHandlerAt(int Slot)
{
	if(Slot < 0 || Slot >= MAX_CHAT_HANDLERS)
		return nullptr;
	return s_apChatHandlers[Slot];
}

CGameContext *ChatGameContext()
{
	return s_pChatGameContext;
}

void SetChatGameContext(CGameContext *pGameServer)
{
	s_pChatGameContext = pGameServer;
}

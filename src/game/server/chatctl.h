// Chat commands: a chat line whose first non-blank character is "/" is
// offered to these handlers in registration order instead of being chatted.
// The table is program-wide and outlives every game context.
#ifndef GAME_SERVER_CHATCTL_H
#define GAME_SERVER_CHATCTL_H

class CPlayer;
class CGameContext;

class IChatCtl
{
public:
	// True when the handler took the command.
	virtual bool HandleChatMsg(CPlayer *pPlayer, const char *pText) = 0;

protected:
	~IChatCtl() = default;
};

enum
{
	MAX_CHAT_HANDLERS = 32, // handlers are only ever added
};

// Puts the handler into the first empty slot; false (silently) for a null
// handler or a full table.
bool RegisterChatHandler(IChatCtl *pHandler);
// Asks the handlers in slot order and stops at the first that takes the text.
bool DispatchChatCommand(CPlayer *pPlayer, const char *pText);
IChatCtl *ChatHandlerAt(int Slot);

// The game context the handlers work with; set by every OnInit.
CGameContext *ChatGameContext();
void SetChatGameContext(CGameContext *pGameServer);

// The character that starts a chat command.
inline constexpr char CHAT_COMMAND_PREFIX = '/';

#endif

// The entry points through which the game context starts the block mode's
// accounts and chat commands. The block mode's account and chat-command code
// provides them; blockmode_entry.cpp holds the neutral forms used until then.
#ifndef GAME_SERVER_BLOCKMODE_ENTRY_H
#define GAME_SERVER_BLOCKMODE_ENTRY_H

class CPlayer;

// Once, with the first game context: the handlers that live as long as the
// program (/emote, then /rank and /top), registered in that order.
void CreateDefaultChatHandlers();
// Every OnInit: the account command handler, the file prefix and the account
// directory.
void InitAccounts(const char *pPrefix);
// The name the server gives a player while accounts are enabled, cut to
// Size bytes.
void BuildPlayerName(char *pOut, int Size, const CPlayer *pPlayer, const char *pRequestedName);
// Logs the player out as leaving does: saves the record when accounts and
// auto-saving are on, then deletes it.
void ReleaseAccount(CPlayer *pPlayer);

#endif

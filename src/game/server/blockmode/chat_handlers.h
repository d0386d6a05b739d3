// The chat commands of the block mode: accounts (/reg, /login, /pass, /save,
// /bail), ranking (/rank, /top) and /emote.
#ifndef GAME_SERVER_BLOCKMODE_CHAT_HANDLERS_H
#define GAME_SERVER_BLOCKMODE_CHAT_HANDLERS_H

#include <game/server/chatctl.h>

class CAccChatHandler : public IChatCtl
{
public:
	bool HandleChatMsg(CPlayer *pPlayer, const char *pText) override;
	virtual ~CAccChatHandler() = default;

private:
	void Register(CPlayer *pPlayer, const char *pArgs);
	void Login(CPlayer *pPlayer, const char *pArgs);
	void ChangePassword(CPlayer *pPlayer, const char *pArgs);
	void Save(CPlayer *pPlayer);
	void Bail(CPlayer *pPlayer);
};

class CRankHnd : public IChatCtl
{
public:
	bool HandleChatMsg(CPlayer *pPlayer, const char *pText) override;
};

class CVZChatHnd : public IChatCtl
{
public:
	bool HandleChatMsg(CPlayer *pPlayer, const char *pText) override;
};

// Splits the arguments of /reg, /login and /pass: the first word (cut to 32
// characters) and the whole rest (cut to 32, trailing blanks removed). False
// when either is empty.
bool ParseTwoArgs(const char *pArgs, char *pFirst, int FirstSize, char *pSecond, int SecondSize);
// Splits /emote's arguments into the emote name and the seconds.
bool ParseEmoteArgs(const char *pArgs, char *pName, int NameSize, int *pSeconds);

#endif

// The chat commands of the block mode: accounts (/reg, /login, /pass, /save,
// /bail), ranking (/rank, /top) and /emote. The block mode owns one
// of each and asks them in that table's order; each is given the mode it
// serves when it is made.
#ifndef GAME_SERVER_BLOCKMODE_CHAT_COMMANDS_H
#define GAME_SERVER_BLOCKMODE_CHAT_COMMANDS_H

class CBlockMode;
class CPlayer;

class IChatCommand
{
public:
	// True when the command took the text (it then answered, if at all).
	virtual bool Run(CPlayer *pPlayer, const char *pText) = 0;

protected:
	~IChatCommand() = default;
};

class CAccountCommands : public IChatCommand
{
public:
	explicit CAccountCommands(CBlockMode &Mode) :
		m_Mode(Mode) {}
	bool Run(CPlayer *pPlayer, const char *pText) override;

private:
	CBlockMode &m_Mode;

	void Register(CPlayer *pPlayer, const char *pArgs);
	void LogIn(CPlayer *pPlayer, const char *pArgs);
	void ChangePassword(CPlayer *pPlayer, const char *pArgs);
	void Save(CPlayer *pPlayer);
	void Bail(CPlayer *pPlayer);
	void Answer(const CPlayer *pPlayer, const char *pText) const;
};

class CRankCommands : public IChatCommand
{
public:
	explicit CRankCommands(CBlockMode &Mode) :
		m_Mode(Mode) {}
	bool Run(CPlayer *pPlayer, const char *pText) override;

private:
	CBlockMode &m_Mode;

	void Rank(CPlayer *pPlayer);
	void Top(CPlayer *pPlayer);
};

class CEmoteCommand : public IChatCommand
{
public:
	explicit CEmoteCommand(CBlockMode &Mode) :
		m_Mode(Mode) {}
	bool Run(CPlayer *pPlayer, const char *pText) override;

private:
	CBlockMode &m_Mode;
};

// Splits the arguments of /reg, /login and /pass: the first word (cut to 32
// characters) and the whole rest (cut to 32, trailing blanks removed). False
// when either is empty.
bool ParseTwoArgs(const char *pArgs, char *pFirst, int FirstSize, char *pSecond, int SecondSize);
// Splits /emote's arguments into the emote name and the seconds.
bool ParseEmoteArgs(const char *pArgs, char *pName, int NameSize, int *pSeconds);

#endif

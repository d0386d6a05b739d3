// Vote options: a doubly linked list in insertion order, allocated from an
// arena that is only released as a whole. The list outlives a map.
#ifndef GAME_SERVER_VOTES_H
#define GAME_SERVER_VOTES_H

#include <engine/console.h>

class CChunkHeap;

enum
{
	VOTE_DESC_LENGTH = 64, // option and running-vote description buffer
	VOTE_CMD_LENGTH = 512, // option command and running-vote command buffer
	VOTE_REASON_LENGTH = 16, // running-vote reason buffer
	VOTE_ANNOUNCEMENT_LENGTH = 512, // the chat line that announces a called vote
	MAX_VOTE_OPTIONS = 128, // options an administrator can add
	VOTE_OPTIONS_PER_MSG = 15, // descriptions carried by one option-list message
	VOTE_TIME_SECONDS = 25, // a vote ends at the latest this long after it started
	VOTE_CALL_INTERVAL_SECONDS = 60, // between two votes called by one player
	VOTE_TRY_INTERVAL_SECONDS = 3, // between two vote attempts (spam protection)

	VOTE_ENFORCE_UNKNOWN = 0,
	VOTE_ENFORCE_NO = 1,
	VOTE_ENFORCE_YES = 2,
};

// The command text follows the record directly in the arena.
struct CVoteOptionServer
{
	CVoteOptionServer *m_pNext;
	CVoteOptionServer *m_pPrev;
	int m_AccessLevel; // the console level of whoever added it; it runs at that level
	char m_aDescription[VOTE_DESC_LENGTH];
	char m_aCommand[1];
};

// The option list with its arena; owned by the game context and kept across
// map changes.
struct CVoteOptions
{
	CChunkHeap *m_pHeap = nullptr;
	CVoteOptionServer *m_pFirst = nullptr;
	CVoteOptionServer *m_pLast = nullptr;
	int m_Num = 0;

	// Null when no option has that description (letter case ignored).
	CVoteOptionServer *Find(const char *pDescription) const;
	// Appends an option; the caller has checked count, lengths and uniqueness.
	CVoteOptionServer *Add(const char *pDescription, const char *pCommand, int AccessLevel = IConsole::ACCESS_LEVEL_ADMIN);
	// Rebuilds the list without pOption in a fresh arena (order kept).
	void Remove(CVoteOptionServer *pOption);
	void Clear();
};

// A vote a player calls, as its type's checks made it: what clients are told,
// what runs when it passes, and at which console level.
struct CCalledVote
{
	char m_aAnnouncement[VOTE_ANNOUNCEMENT_LENGTH] = "";
	char m_aDescription[VOTE_DESC_LENGTH] = "";
	char m_aCommand[VOTE_CMD_LENGTH] = "";
	int m_AccessLevel = IConsole::ACCESS_LEVEL_ADMIN; // kick and spectate votes are the server's own
};

#endif

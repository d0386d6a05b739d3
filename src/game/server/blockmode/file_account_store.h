// The embedded store: one 160-byte file per account (account_files.h). Every
// request is done when it is submitted; its reply waits for the next Poll.
#ifndef GAME_SERVER_BLOCKMODE_FILE_ACCOUNT_STORE_H
#define GAME_SERVER_BLOCKMODE_FILE_ACCOUNT_STORE_H

#include "account_files.h"
#include "account_store.h"

class CFileAccountStore : public IAccountStore
{
public:
	enum
	{
		// Replies are polled right after the request that made them; a
		// handful can wait at once.
		MAX_REPLIES = 64,
	};

	explicit CFileAccountStore(const CAccountFiles &Files);

	bool Submit(const CAccountRequest &Request) override;
	void Poll(FReply pfnReply, void *pUser) override;
	bool RanksItself() const override { return false; }
	void ListForRanking(FRankEntry pfnEntry, void *pUser) override;
	bool Exists(const char *pName) override;
	void Shutdown(int) override {}

private:
	CAccountFiles m_Files;
	CAccountReply m_aReplies[MAX_REPLIES];
	int m_First = 0;
	int m_Num = 0;
};

#endif

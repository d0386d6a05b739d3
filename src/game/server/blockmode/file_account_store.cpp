#include "file_account_store.h"

#include <base/system.h>

CFileAccountStore::CFileAccountStore(const CAccountFiles &Files) :
	m_Files(Files)
{
}

bool CFileAccountStore::Submit(const CAccountRequest &Request)
{
	if(m_Num >= MAX_REPLIES)
		return false;
	CAccountReply &Reply = m_aReplies[(m_First + m_Num) % MAX_REPLIES];
	Reply = CAccountReply();
	Reply.m_Op = Request.m_Op;
	Reply.m_ClientID = Request.m_ClientID;
	Reply.m_Ticket = Request.m_Ticket;
	string_copy(Reply.m_aName, Request.m_aName, sizeof(Reply.m_aName));
	Reply.m_Status = EAccountStatus::OK;

	CAccount Account(Request.m_aName);
	switch(Request.m_Op)
	{
	case EAccountOp::LOAD:
		if(m_Files.Load(&Account))
			Account.Encode(Reply.m_aRecord);
		else
			Reply.m_Status = EAccountStatus::NOT_FOUND;
		break;
	case EAccountOp::CREATE:
		if(m_Files.Load(&Account))
		{
			Reply.m_Status = EAccountStatus::EXISTS;
			break;
		}
		Account.Decode(Request.m_aRecord);
		if(!m_Files.Save(Account))
			Reply.m_Status = EAccountStatus::FAILED;
		break;
	case EAccountOp::SAVE:
	case EAccountOp::SAVE_ONCE:
		Account.Decode(Request.m_aRecord);
		if(!m_Files.Save(Account))
			Reply.m_Status = EAccountStatus::FAILED;
		break;
	case EAccountOp::ACQUIRE:
	case EAccountOp::RELEASE:
	case EAccountOp::RENEW:
		// One server owns its directory: the players present are all the
		// users an account can have, and the game checks those.
		break;
	case EAccountOp::RANK:
		Reply.m_Status = EAccountStatus::FAILED;
		break;
	}
	m_Num++;
	return true;
}

void CFileAccountStore::Poll(FReply pfnReply, void *pUser)
{
	// A reply may submit the next step of its command; that reply is
	// delivered in this same call.
	while(m_Num > 0)
	{
		const CAccountReply Reply = m_aReplies[m_First];
		m_First = (m_First + 1) % MAX_REPLIES;
		m_Num--;
		pfnReply(Reply, pUser);
	}
}

bool CFileAccountStore::Exists(const char *pName)
{
	CAccount Account(pName);
	return m_Files.Load(&Account);
}

namespace {
struct CListContext
{
	IAccountStore::FRankEntry m_pfnEntry;
	void *m_pUser;
	const CAccountFiles *m_pFiles;
	int m_PrefixLength;
};

constexpr const char *ACCOUNT_FILE_ENDING = ".acc";
constexpr int ACCOUNT_FILE_ENDING_LENGTH = 4;
} // namespace

void CFileAccountStore::ListForRanking(FRankEntry pfnEntry, void *pUser)
{
	CListContext Context = {pfnEntry, pUser, &m_Files, string_length(m_Files.Prefix())};
	dir_list(
		m_Files.Dir(),
		[](const char *pName, int IsDir, int, void *pUser) {
			CListContext *pContext = static_cast<CListContext *>(pUser);
			if(IsDir || string_compare_n(pName, pContext->m_pFiles->Prefix(), pContext->m_PrefixLength) != 0)
				return 0;
			// "<prefix>_<name>.acc": the name starts behind the underscore and
			// loses the ending. Entries with another ending, or with a name
			// part that is empty or longer than an account name, are no
			// account files of ours.
			const int Length = string_length(pName);
			const int NameStart = pContext->m_PrefixLength + 1;
			const int NameLength = Length - NameStart - ACCOUNT_FILE_ENDING_LENGTH;
			if(NameLength <= 0 || NameLength > CAccount::MAX_NAME_LENGTH ||
				string_compare(pName + Length - ACCOUNT_FILE_ENDING_LENGTH, ACCOUNT_FILE_ENDING) != 0)
				return 0;
			char aName[CAccount::MAX_NAME_LENGTH + 1];
			string_copy(aName, pName + NameStart, NameLength + 1);
			CAccount Account(aName);
			if(!pContext->m_pFiles->Load(&Account))
				Account.SetScore(0.0);
			pContext->m_pfnEntry(Account.Name(), Account.Score(), pContext->m_pUser);
			return 0;
		},
		0, &Context);
}

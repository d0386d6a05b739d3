#include "ranking.h"

#include "account.h"
#include "account_store.h"

#include <base/system.h>

#include <algorithm>
#include <cmath>

// A score that compares with nothing (NaN from a damaged file) would break the
// order of the list; it ranks as 0.
static double RankableScore(double Score) { return Score == Score ? Score : 0.0; }

CRanking::CRanking() { Clear(); }

void CRanking::Clear()
{
	m_NumEntries = 0;
	m_NamesUsed = 0;
	for(CSlot &Slot : m_aSlots)
		Slot.m_Entry = -1;
}

CRanking::CSlot *CRanking::FindSlot(uint32_t Key)
{
	// Linear probing; the table is never more than 61% full, so an empty slot
	// always ends the search.
	for(uint32_t i = 0;; i++)
	{
		CSlot *pSlot = &m_aSlots[(Key + i) & (HASH_SLOTS - 1)];
		if(pSlot->m_Entry < 0 || pSlot->m_Key == Key)
			return pSlot;
	}
}

void CRanking::Move(int From, int To)
{
	// The entries between shift by one towards From, as a chain of swaps of
	// neighbours would leave them, but each slot is looked up once.
	const CEntry Moved = m_aEntries[From];
	const int Step = To < From ? -1 : 1;
	for(int i = From; i != To; i += Step)
	{
		m_aEntries[i] = m_aEntries[i + Step];
		FindSlot(m_aEntries[i].m_Key)->m_Entry = i;
	}
	m_aEntries[To] = Moved;
	FindSlot(Moved.m_Key)->m_Entry = To;
}

void CRanking::Update(const CAccount *pAccount) { Update(pAccount->Name(), pAccount->Score()); }

int CRanking::Append(const char *pName, uint32_t Key, CSlot *pSlot)
{
	const int Len = string_length(pName);
	if(m_NumEntries >= MAX_ENTRIES || m_NamesUsed + Len + 1 >= NAME_STORE_SIZE)
		return -1;
	mem_copy(m_aNames + m_NamesUsed, pName, Len + 1);
	const int Index = m_NumEntries++;
	m_aEntries[Index].m_Score = 0.0;
	m_aEntries[Index].m_NameOffset = m_NamesUsed;
	m_aEntries[Index].m_Key = Key;
	m_aEntries[Index].m_TieKey = 0;
	m_NamesUsed += Len + 1;
	pSlot->m_Key = Key;
	pSlot->m_Entry = Index;
	return Index;
}

void CRanking::Update(const char *pName, double Score)
{
	Score = RankableScore(Score);
	const uint32_t Key = string_hash(pName);
	CSlot *pSlot = FindSlot(Key);
	int Index = pSlot->m_Entry;
	if(Index < 0)
	{
		Index = Append(pName, Key, pSlot);
		if(Index < 0)
			return;
	}

	// Up past every lower score, or else down past every higher one.
	int To = Index;
	while(To > 0 && m_aEntries[To - 1].m_Score < Score)
		To--;
	if(To == Index)
		while(To < m_NumEntries - 1 && m_aEntries[To + 1].m_Score > Score)
			To++;
	if(To != Index)
		Move(Index, To);
	m_aEntries[To].m_Score = Score;
}

int CRanking::Position(double Score) const
{
	// Compare truncated values as doubles: a cast to an integer type would be
	// undefined for scores beyond its range.
	const double Target = std::trunc(Score);
	int Low = 0;
	int High = m_NumEntries;
	while(Low < High)
	{
		const int Mid = Low + (High - Low) / 2;
		if(std::trunc(m_aEntries[Mid].m_Score) > Target)
			Low = Mid + 1;
		else
			High = Mid;
	}
	return Low;
}

double CRanking::ScoreAt(int Index) const
{
	sys_assert(Index >= 0 && Index < m_NumEntries, "ranking index out of range");
	return m_aEntries[Index].m_Score;
}

const char *CRanking::NameAt(int Index) const
{
	sys_assert(Index >= 0 && Index < m_NumEntries, "ranking index out of range");
	return m_aNames + m_aEntries[Index].m_NameOffset;
}

void CRanking::AddLoaded(const char *pName, double Score, int ReadIndex)
{
	// Gives the entry the place a plain Update would, without moving it yet:
	// a new entry goes below every entry of an equal score read before it; a
	// known one (a name of the same hash) that rises goes below the equal
	// entries present, one that falls goes above all of them. The final sort
	// by score and this tie key gives the order of updating one by one.
	const uint32_t Key = string_hash(pName);
	CSlot *pSlot = FindSlot(Key);
	int Index = pSlot->m_Entry;
	if(Index < 0)
	{
		Index = Append(pName, Key, pSlot);
		if(Index < 0)
			return;
		m_aEntries[Index].m_Score = Score;
		m_aEntries[Index].m_TieKey = ReadIndex;
		return;
	}
	CEntry &Entry = m_aEntries[Index];
	if(Score > Entry.m_Score)
		Entry.m_TieKey = ReadIndex;
	else if(Score < Entry.m_Score)
		Entry.m_TieKey = -ReadIndex;
	Entry.m_Score = Score;
}

void CRanking::LoadFrom(IAccountStore *pStore)
{
	log_msg("rank", "reading all accs, may take some time");
	struct CLoadContext
	{
		CRanking *m_pRanking;
		int m_NumRead;
	} Context = {this, 0};
	pStore->ListForRanking(
		[](const char *pName, double Score, void *pUser) {
			CLoadContext *pContext = static_cast<CLoadContext *>(pUser);
			pContext->m_NumRead++;
			pContext->m_pRanking->AddLoaded(pName, RankableScore(Score), pContext->m_NumRead);
		},
		&Context);
	// One sort instead of a local move per account: the tie keys are unique,
	// so the order is fully determined.
	std::sort(m_aEntries, m_aEntries + m_NumEntries, [](const CEntry &a, const CEntry &b) {
		if(a.m_Score != b.m_Score)
			return a.m_Score > b.m_Score;
		return a.m_TieKey < b.m_TieKey;
	});
	for(int i = 0; i < m_NumEntries; i++)
		FindSlot(m_aEntries[i].m_Key)->m_Entry = i;
	log_msg("rank", "done, read %d accounts", Count());
}

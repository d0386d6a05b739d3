// Ranking of every known account by score, best first. The list stays sorted
// at all times: an update is one hash look-up and a local move of one entry,
// so /rank and /top never sort.
#ifndef GAME_SERVER_BLOCKMODE_RANKING_H
#define GAME_SERVER_BLOCKMODE_RANKING_H

#include <cstdint>

class CAccount;
class IAccountStore;

class CRanking
{
public:
	enum
	{
		MAX_ENTRIES = 20000, // accounts ranked; further ones are ignored
		NAME_STORE_SIZE = 200000, // bytes for all names with their terminators
		// Open-addressing table from name hash to entry; a power of two above
		// MAX_ENTRIES keeps probe chains short.
		HASH_SLOTS = 32768,
	};

	CRanking();
	void Clear();

	// Adds the account or moves its entry to the place of its current score.
	void Update(const CAccount *pAccount);
	void Update(const char *pName, double Score);
	int Count() const { return m_NumEntries; }
	// Index of the first entry whose integer part is not above that of Score:
	// accounts agreeing in their integer part share a rank.
	int Position(double Score) const;
	double ScoreAt(int Index) const;
	const char *NameAt(int Index) const;
	// Reads every account the store lists into the empty list.
	void LoadFrom(IAccountStore *pStore);

private:
	struct CEntry
	{
		double m_Score;
		int m_NameOffset;
		uint32_t m_Key;
		int m_TieKey; // order among equal scores while LoadFrom reads

	};
	struct CSlot
	{
		uint32_t m_Key;
		int m_Entry; // -1: empty
	};

	CEntry m_aEntries[MAX_ENTRIES];
	int m_NumEntries;
	char m_aNames[NAME_STORE_SIZE];
	int m_NamesUsed;
	CSlot m_aSlots[HASH_SLOTS];

	CSlot *FindSlot(uint32_t Key);
	int Append(const char *pName, uint32_t Key, CSlot *pSlot);
	void AddLoaded(const char *pName, double Score, int ReadIndex);
	// Puts the entry at From at To, keeping the order of the others.
	void Move(int From, int To);
};

#endif

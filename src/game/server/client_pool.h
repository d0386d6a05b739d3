// Fixed storage for one object per client id: the game context keeps its
// players in one pool, the world its characters in another. A client has at
// most one of each at a time, so its slot is all the memory that object ever
// needs, and two game contexts in one process each have their own.
//
// The pool is made for class-specific operator new and delete: Take hands
// out the zeroed storage of a client's slot, Give takes it back from the
// object's address alone (a slot records the pool it belongs to), so a plain
// `delete` of the object returns it to the right pool.
#ifndef GAME_SERVER_CLIENT_POOL_H
#define GAME_SERVER_CLIENT_POOL_H

#include <base/system.h>
#include <engine/server.h>

#include <cstddef>
#include <new>

template<class T>
class CClientPool
{
public:
	CClientPool() = default;
	CClientPool(const CClientPool &) = delete;
	CClientPool &operator=(const CClientPool &) = delete;
	~CClientPool()
	{
		if(m_pStorage)
			::operator delete(m_pStorage, std::align_val_t(CACHE_LINE));
	}

	// The zeroed storage of the client's slot, which must be free.
	void *Take(int ClientID)
	{
		static_assert(alignof(T) <= CACHE_LINE, "slots are aligned to cache lines");
		sys_assert(ClientID >= 0 && ClientID < IServer::MAX_CLIENTS, "id error");
		if(!m_pStorage)
		{
			// made with the first object: a pool that is never used costs nothing
			m_pStorage = static_cast<unsigned char *>(::operator new(Stride() * IServer::MAX_CLIENTS, std::align_val_t(CACHE_LINE)));
			mem_zero(m_pStorage, Stride() * IServer::MAX_CLIENTS);
		}
		unsigned char *pObject = m_pStorage + Stride() * ClientID;
		CSlotHead *pHead = HeadOf(pObject);
		sys_assert(pHead->m_pPool == nullptr, "already used");
		pHead->m_pPool = this;
		pHead->m_ClientID = ClientID;
		mem_zero(pObject, sizeof(T));
		return pObject;
	}
	// Frees the slot of an object made in a pool's storage, after its destructor ran.
	static void Give(void *pObject)
	{
		CSlotHead *pHead = HeadOf(pObject);
		sys_assert(pHead->m_pPool != nullptr, "not used");
		mem_zero(pObject, sizeof(T));
		pHead->m_pPool = nullptr;
	}
	// The client id of the slot an object lives in.
	static int ClientID(const void *pObject) { return HeadOf(pObject)->m_ClientID; }

private:
	struct CSlotHead
	{
		CClientPool *m_pPool; // null while the slot is free
		int m_ClientID;
	};

	// A slot is the object, starting on a cache line, then its head.
	static constexpr size_t CACHE_LINE = 64;
	static constexpr size_t HeadOffset() { return (sizeof(T) + alignof(CSlotHead) - 1) / alignof(CSlotHead) * alignof(CSlotHead); }
	// A slot spans an odd number of cache lines. With a power-of-two stride
	// the same member of every client's object falls into a few cache sets,
	// and the passes over all of them (the physics reads every character's
	// core each tick) miss the cache several times as often.
	static constexpr size_t Stride()
	{
		const size_t Lines = (HeadOffset() + sizeof(CSlotHead) + CACHE_LINE - 1) / CACHE_LINE;
		return (Lines % 2 ? Lines : Lines + 1) * CACHE_LINE;
	}
	static CSlotHead *HeadOf(const void *pObject)
	{
		unsigned char *pBytes = static_cast<unsigned char *>(const_cast<void *>(pObject));
		return reinterpret_cast<CSlotHead *>(pBytes + HeadOffset());
	}

	unsigned char *m_pStorage = nullptr; // IServer::MAX_CLIENTS slots of Stride() bytes
};

#endif

// Message framing. The first integer of every message is
// (message id * 2) + system flag: 1 for the engine's own messages, 0 for game
// messages. Ids stay below 32, so this integer is always a single byte.
//
// The sender packs the plain id first (CMsgPacker) and sets the flag when it
// sends the message (MsgFinishHeader); the receiver splits the first integer
// again (MsgUnpackHeader).
#ifndef ENGINE_MESSAGE_H
#define ENGINE_MESSAGE_H

#include <base/system.h>
#include <engine/shared/packer.h>

enum
{
	MSG_MAX_ID = 32, // ids below this still fit in one byte after the shift
};

// A packer that starts with the message id.
class CMsgPacker : public CPacker
{
public:
	explicit CMsgPacker(int Type)
	{
		sys_assert(Type >= 0 && Type < MSG_MAX_ID, "message id out of range");
		AddInt(Type);
	}
};

// Turns the packed plain id at the start of the message into id * 2 + flag.
inline void MsgFinishHeader(unsigned char *pData, int Size, bool System)
{
	// a packed id below 32 is one byte with neither the sign nor the extend bit
	sys_assert(Size > 0 && (pData[0] & 0xE0) == 0, "message id out of range");
	pData[0] = (unsigned char)((pData[0] << 1) | (System ? 1 : 0));
}

// Reads the first integer of a message. False on an unpacker error; the
// caller ignores the message then.
inline bool MsgUnpackHeader(CUnpacker *pUnpacker, int *pMsgID, bool *pSystem)
{
	const int Header = pUnpacker->GetInt();
	if(pUnpacker->Error())
		return false;
	*pSystem = (Header & 1) != 0;
	*pMsgID = Header >> 1;
	return true;
}

#endif

// Game messages from clients: the unpacker and CNetProtocol::UnpackMessage
// must refuse or accept every byte string without overrun, for every message
// id, and what they accept must pack and unpack to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <engine/message.h>
#include <engine/shared/network.h>
#include <engine/shared/packer.h>
#include <game/protocol.h>

#include "fuzz_check.h"

static bool RepackRecord(int Type, const void *pRecord, CPacker *pPacker)
{
	switch(Type)
	{
#define QV_FUZZ_REPACK(E, N) \
	case NETMSGTYPE_##E: return static_cast<const CNetMsg_##N *>(pRecord)->Pack(pPacker);
		QV_NETMSG_LIST(QV_FUZZ_REPACK)
#undef QV_FUZZ_REPACK
	}
	return false;
}

// Reads the neutral values a failed unpacker must give from then on.
static void CheckStickyError(CUnpacker *pUnpacker)
{
	FUZZ_CHECK(pUnpacker->GetInt() == 0);
	FUZZ_CHECK(pUnpacker->GetString(UNPACK_SANITIZE)[0] == 0);
	FUZZ_CHECK(pUnpacker->GetRaw(1) == nullptr);
	FUZZ_CHECK(pUnpacker->Error());
}

static void UnpackAs(int Type, const unsigned char *pData, int Size)
{
	static CNetProtocol s_Protocol;
	// strings are sanitised in place, so every type gets its own copy
	unsigned char aCopy[NET_MAX_PACKET_PAYLOAD];
	mem_copy(aCopy, pData, Size);
	CUnpacker Unpacker;
	Unpacker.Reset(aCopy, Size);
	void *pRecord = s_Protocol.UnpackMessage(Type, &Unpacker);
	FUZZ_CHECK(Unpacker.Remaining() >= 0 && Unpacker.Remaining() <= Size);
	if(!pRecord)
	{
		FUZZ_CHECK(s_Protocol.FailureText()[0] != 0);
		if(Unpacker.Error())
		{
			FUZZ_CHECK(strcmp(s_Protocol.FailureText(), "(unpack error)") == 0);
			CheckStickyError(&Unpacker);
		}
		return;
	}
	FUZZ_CHECK(Type > 0 && Type < NUM_NETMSGTYPES && !Unpacker.Error());

	CPacker First;
	if(!RepackRecord(Type, pRecord, &First))
		return; // a record that does not fit a message again is no reader's fault
	// The record points into aCopy; unpack the repacked form elsewhere.
	unsigned char aPacked[PACKER_BUFFER_SIZE];
	mem_copy(aPacked, First.Data(), First.Size());
	CUnpacker Again;
	Again.Reset(aPacked, First.Size());
	FUZZ_CHECK(Again.GetInt() == Type);
	void *pAgain = s_Protocol.UnpackMessage(Type, &Again);
	FUZZ_CHECK(pAgain != nullptr);
	FUZZ_CHECK(Again.Remaining() == 0);
	CPacker Second;
	FUZZ_CHECK(RepackRecord(Type, pAgain, &Second));
	FUZZ_CHECK(Second.Size() == First.Size() && memcmp(Second.Data(), First.Data(), First.Size()) == 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	if(Size > NET_MAX_PACKET_PAYLOAD)
		return 0;
	const int InSize = (int)Size;

	// The input as a whole chunk: the id integer, then the message.
	{
		unsigned char aCopy[NET_MAX_PACKET_PAYLOAD];
		mem_copy(aCopy, pData, InSize);
		CUnpacker Unpacker;
		Unpacker.Reset(aCopy, InSize);
		int ID;
		bool System;
		if(MsgUnpackHeader(&Unpacker, &ID, &System) && !System)
		{
			const int Offset = InSize - Unpacker.Remaining();
			UnpackAs(ID, pData + Offset, InSize - Offset);
		}
	}

	// The same bytes as the fields of every message id, and a few beyond.
	for(int Type = -1; Type <= NUM_NETMSGTYPES; Type++)
		UnpackAs(Type, pData, InSize);

	// Free reads in an order taken from the input.
	unsigned char aCopy[NET_MAX_PACKET_PAYLOAD];
	mem_copy(aCopy, pData, InSize);
	CUnpacker Unpacker;
	Unpacker.Reset(aCopy, InSize);
	for(int i = 0; i < InSize && !Unpacker.Error(); i++)
	{
		const int Before = Unpacker.Remaining();
		switch(pData[i] % 4)
		{
		case 0: Unpacker.GetInt(); break;
		case 1:
		{
			const char *pStr = Unpacker.GetString(pData[i] >> 2 & 7);
			FUZZ_CHECK(pStr != nullptr);
			FuzzTouch(pStr, (int)strlen(pStr));
			break;
		}
		case 2:
		{
			const int Want = (pData[i] >> 2) - 8;
			const unsigned char *pRaw = Unpacker.GetRaw(Want);
			FUZZ_CHECK(!pRaw || (Want >= 0 && Want <= Before));
			if(pRaw)
				FuzzTouch(pRaw, Want);
			break;
		}
		default: Unpacker.GetString(0); break;
		}
		FUZZ_CHECK(Unpacker.Remaining() >= 0 && Unpacker.Remaining() <= Before);
	}
	if(Unpacker.Error())
		CheckStickyError(&Unpacker);
	return 0;
}

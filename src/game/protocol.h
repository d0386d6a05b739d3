// Snapshot objects and game messages, generated from protocol_items.h, and
// CNetProtocol, which names them, sizes them and unpacks incoming messages.
//
// Object fields are 32-bit ints in table order; an object's size is 4 per
// field. Messages travel as the id (system flag 0) followed by their fields
// in table order as variable-length ints and zero-terminated strings.
#ifndef GAME_PROTOCOL_H
#define GAME_PROTOCOL_H

#include <cstddef>

#include <engine/shared/packer.h>

#include "protocol_items.h"

// ---- type numbers -----------------------------------------------------------
#define QV_OBJ_ENUM(E, N) NETOBJTYPE_##E,
#define QV_SUB_ENUM(E, N, BE, B) NETOBJTYPE_##E,
enum
{
	NETOBJTYPE_INVALID = 0,
	QV_NETOBJ_LIST(QV_OBJ_ENUM, QV_SUB_ENUM)
	NUM_NETOBJTYPES
};
#undef QV_OBJ_ENUM
#undef QV_SUB_ENUM

#define QV_MSG_ENUM(E, N) NETMSGTYPE_##E,
enum
{
	NETMSGTYPE_INVALID = 0,
	QV_NETMSG_LIST(QV_MSG_ENUM)
	NUM_NETMSGTYPES
};
#undef QV_MSG_ENUM

// ---- snapshot objects ---------------------------------------------------------
#define QV_OBJ_DECL_I(Name) int Name;
#define QV_OBJ_DECL_R(Name, Min, Max) int Name;
#define QV_OBJ_DECL_A(Name, Count) int Name[Count];
#define QV_OBJ_STRUCT(E, N) \
	struct CNetObj_##N \
	{ \
		QV_NETOBJ_##E##_FIELDS(QV_OBJ_DECL_I, QV_OBJ_DECL_R, QV_OBJ_DECL_A) \
	};
#define QV_SUB_STRUCT(E, N, BE, B) \
	struct CNetObj_##N : public CNetObj_##B \
	{ \
		QV_NETOBJ_##E##_FIELDS(QV_OBJ_DECL_I, QV_OBJ_DECL_R, QV_OBJ_DECL_A) \
	};
QV_NETOBJ_LIST(QV_OBJ_STRUCT, QV_SUB_STRUCT)
#undef QV_OBJ_STRUCT
#undef QV_SUB_STRUCT
#undef QV_OBJ_DECL_I
#undef QV_OBJ_DECL_R
#undef QV_OBJ_DECL_A

enum
{
	// FreezeTicks, FreezeShield, LastTileX, LastTileY lead CharacterCore and
	// Character inside the server only.
	NETOBJ_CORE_EXTENSION_INTS = 4,
	// The Character item game clients know: the object from m_Tick on.
	NETOBJ_CHARACTER_CLIENT_SIZE = (int)sizeof(CNetObj_Character) - NETOBJ_CORE_EXTENSION_INTS * 4,
};

// ---- game messages --------------------------------------------------------------
// Strings point into the unpacked message (or, when sending, at the caller's
// text); a record is valid while those bytes are.
#define QV_MSG_DECL_I(Name) int Name = 0;
#define QV_MSG_DECL_R(Name, Min, Max) int Name = 0;
#define QV_MSG_DECL_S(Name, Flags) const char *Name = "";
#define QV_MSG_STRUCT(E, N) \
	struct CNetMsg_##N \
	{ \
		static constexpr int ms_MsgID = NETMSGTYPE_##E; \
		static constexpr int MsgID() { return ms_MsgID; } \
		QV_NETMSG_##E##_FIELDS(QV_MSG_DECL_I, QV_MSG_DECL_R, QV_MSG_DECL_S) \
		/* Starts the message in pPacker with its id and adds the fields; false when the packer overflowed. */ \
		bool Pack(CPacker *pPacker) const; \
	};
QV_NETMSG_LIST(QV_MSG_STRUCT)
#undef QV_MSG_STRUCT
#undef QV_MSG_DECL_I
#undef QV_MSG_DECL_R
#undef QV_MSG_DECL_S

// Room for the largest message record.
constexpr size_t NetMsgMaxRecordSize()
{
	size_t Max = 1;
#define QV_MSG_SIZE(E, N) \
	if(sizeof(CNetMsg_##N) > Max) \
		Max = sizeof(CNetMsg_##N);
	QV_NETMSG_LIST(QV_MSG_SIZE)
#undef QV_MSG_SIZE
	return Max;
}

// ---- strings inside objects -------------------------------------------------------
// Four characters per int, most significant byte first, each as its signed
// value + 128; missing characters count as 0 and the lowest byte of the last
// int is cleared, so Num ints hold at most Num * 4 - 1 characters.
void StrToInts(int *pInts, int Num, const char *pStr);
// The inverse; pStr holds at least Num * 4 bytes and is always terminated.
void IntsToStr(const int *pInts, int Num, char *pStr);

// ---- the handler ------------------------------------------------------------------
class CNetProtocol
{
public:
	// Names and sizes (bytes) from the tables; "(out of range)" and 0 outside.
	static const char *ObjectName(int Type);
	static int ObjectSize(int Type);
	static const char *MessageName(int Type);

	// Unpacks a game message behind its id into a record of this handler and
	// returns it, or null; FailureText() then names the reason: the first
	// field out of range, "(type out of range)" or "(unpack error)". The
	// record lives until the next call.
	void *UnpackMessage(int Type, CUnpacker *pUnpacker);
	const char *FailureText() const { return m_pMsgFailedOn ? m_pMsgFailedOn : ""; }

	// Checks an object against the table without changing it: -1 for an
	// unknown type or a size other than the table's, else the number of fields
	// out of range. Failures are counted and the last failing field's name
	// (or the reason) is kept.
	int ValidateObject(int Type, const void *pData, int Size);
	const char *ObjectFailedOn() const { return m_pObjFailedOn ? m_pObjFailedOn : ""; }
	int NumObjectFailures() const { return m_NumObjFailures; }

private:
	alignas(alignof(void *)) unsigned char m_aMsgData[NetMsgMaxRecordSize()];
	const char *m_pMsgFailedOn = nullptr;
	const char *m_pObjFailedOn = nullptr;
	int m_NumObjFailures = 0;
};

#endif

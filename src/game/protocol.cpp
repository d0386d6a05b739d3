/*
 * Expands the tables of protocol_items.h into the code that names, sizes, checks, unpacks and
 * packs the game's objects and messages. Each section defines small per-field macros, runs the
 * object or message list through them and undefines them again, so a new table entry reaches all
 * sections at once. Incoming messages are built inside the handler's own buffer, while objects are
 * checked in place. The two functions at the end convert text to and from the integers that
 * objects carry.
 */
#include "protocol.h"

#include <base/system.h>

#include <new>

// The sizes game clients know; a change here breaks the wire.
static_assert(sizeof(CNetObj_PlayerInput) == 40);
static_assert(sizeof(CNetObj_Projectile) == 24);
static_assert(sizeof(CNetObj_Laser) == 20);
static_assert(sizeof(CNetObj_Pickup) == 16);
static_assert(sizeof(CNetObj_Flag) == 12);
static_assert(sizeof(CNetObj_GameInfo) == 32);
static_assert(sizeof(CNetObj_GameData) == 16);
// CharacterCore has 19 ints, 76 bytes; Character adds seven for 26 ints, 104 bytes. Without the
// four leading server-only ints, 16 bytes, clients get 88.
static_assert(sizeof(CNetObj_CharacterCore) == 76);
static_assert(sizeof(CNetObj_Character) == 104);
static_assert(NETOBJ_CHARACTER_CLIENT_SIZE == 88);
static_assert(sizeof(CNetObj_PlayerInfo) == 20);
static_assert(sizeof(CNetObj_ClientInfo) == 68);
static_assert(sizeof(CNetObj_SpectatorInfo) == 12);
static_assert(sizeof(CNetObj_Common) == 8);
static_assert(sizeof(CNetObj_Explosion) == 8);
static_assert(sizeof(CNetObj_Death) == 12);
static_assert(sizeof(CNetObj_DamageInd) == 12);
// Both counts include the INVALID entry at 0: 20 objects and 25 messages are declared.
static_assert(NUM_NETOBJTYPES == 21 && NUM_NETMSGTYPES == 26);
// message ids must fit one byte after the system-flag shift
static_assert(NUM_NETMSGTYPES <= 32);

// ---- names and sizes -------------------------------------------------------------
#define QV_OBJ_NAME(E, N) #N,
#define QV_SUB_NAME(E, N, BE, B) #N,
// The leading "invalid" fills number 0, so that a type number can be used directly as the index.
// The size and message tables do the same.
static const char *const s_apObjNames[NUM_NETOBJTYPES] = {"invalid", QV_NETOBJ_LIST(QV_OBJ_NAME, QV_SUB_NAME)};
#undef QV_OBJ_NAME
#undef QV_SUB_NAME

#define QV_OBJ_SIZE(E, N) (int)sizeof(CNetObj_##N),
#define QV_SUB_SIZE(E, N, BE, B) (int)sizeof(CNetObj_##N),
static const int s_aObjSizes[NUM_NETOBJTYPES] = {0, QV_NETOBJ_LIST(QV_OBJ_SIZE, QV_SUB_SIZE)};
#undef QV_OBJ_SIZE
#undef QV_SUB_SIZE

#define QV_MSG_NAME(E, N) #N,
static const char *const s_apMsgNames[NUM_NETMSGTYPES] = {"invalid", QV_NETMSG_LIST(QV_MSG_NAME)};
#undef QV_MSG_NAME

const char *CNetProtocol::ObjectName(int Type)
{
	if(Type < 0 || Type >= NUM_NETOBJTYPES)
		return "(out of range)";
	return s_apObjNames[Type];
}

int CNetProtocol::ObjectSize(int Type)
{
	if(Type < 0 || Type >= NUM_NETOBJTYPES)
		return 0;
	return s_aObjSizes[Type];
}

const char *CNetProtocol::MessageName(int Type)
{
	if(Type < 0 || Type >= NUM_NETMSGTYPES)
		return "(out of range)";
	return s_apMsgNames[Type];
}

// ---- object validation -----------------------------------------------------------
namespace {
// Collects the result of one object: every failing field is counted, and the name kept is that of
// the last one.
class CObjChecker
{
public:
	int m_NumFailures = 0;
	const char *m_pFailedOn = nullptr;

	void Check(const char *pName, int Value, int Min, int Max)
	{
		if(Value < Min || Value > Max)
		{
			m_NumFailures++;
			m_pFailedOn = pName;
		}
	}
};
} // namespace

// Plain ints and arrays accept any value, so they expand to nothing; only R fields are tested.
#define QV_VAL_I(Name)
#define QV_VAL_A(Name, Count)
#define QV_VAL_R(Name, Min, Max) Checker.Check(#Name, pObj->Name, Min, Max);
#define QV_OBJ_VALIDATE(E, N) \
	case NETOBJTYPE_##E: \
	{ \
		const CNetObj_##N *pObj = static_cast<const CNetObj_##N *>(pData); \
		QV_NETOBJ_##E##_FIELDS(QV_VAL_I, QV_VAL_R, QV_VAL_A) \
		(void)pObj; \
		break; \
	}
// Base fields are checked before the object's own, the order in which they lie in memory.
#define QV_SUB_VALIDATE(E, N, BE, B) \
	case NETOBJTYPE_##E: \
	{ \
		const CNetObj_##N *pObj = static_cast<const CNetObj_##N *>(pData); \
		QV_NETOBJ_##BE##_FIELDS(QV_VAL_I, QV_VAL_R, QV_VAL_A) \
		QV_NETOBJ_##E##_FIELDS(QV_VAL_I, QV_VAL_R, QV_VAL_A) \
		(void)pObj; \
		break; \
	}

// A Character with m_Health 11 and m_Weapon 6, otherwise in range, returns 2 and leaves "m_Weapon"
// as the name. The counter adds up over calls, and an object that passes clears neither it nor the
// name.
int CNetProtocol::ValidateObject(int Type, const void *pData, int Size)
{
	if(Type <= NETOBJTYPE_INVALID || Type >= NUM_NETOBJTYPES)
	{
		m_NumObjFailures++;
		m_pObjFailedOn = "(type out of range)";
		return -1;
	}
	// Must precede the switch, whose cases cast pData to the full struct and read its fields.
	if(Size != s_aObjSizes[Type])
	{
		m_NumObjFailures++;
		m_pObjFailedOn = "(size mismatch)";
		return -1;
	}

	CObjChecker Checker;
	switch(Type)
	{
		QV_NETOBJ_LIST(QV_OBJ_VALIDATE, QV_SUB_VALIDATE)
	}
	if(Checker.m_NumFailures)
	{
		m_NumObjFailures += Checker.m_NumFailures;
		m_pObjFailedOn = Checker.m_pFailedOn;
	}
	return Checker.m_NumFailures;
}
#undef QV_VAL_I
#undef QV_VAL_A
#undef QV_VAL_R
#undef QV_OBJ_VALIDATE
#undef QV_SUB_VALIDATE

// ---- message unpacking -------------------------------------------------------------
#define QV_READ_I(Name) pMsg->Name = pUnpacker->GetInt();
// Read like a plain int; the range is tested in a second pass, after all fields have been taken
// from the unpacker in table order.
#define QV_READ_R(Name, Min, Max) pMsg->Name = pUnpacker->GetInt();
#define QV_READ_S(Name, Flags) pMsg->Name = pUnpacker->GetString(Flags);
#define QV_CHECK_I(Name)
#define QV_CHECK_S(Name, Flags)
// only the first failing field counts
#define QV_CHECK_R(Name, Min, Max) \
	if(!m_pMsgFailedOn && (pMsg->Name < (Min) || pMsg->Name > (Max))) \
		m_pMsgFailedOn = #Name;
// The record is constructed in m_aMsgData, which every message type shares, so unpacking
// overwrites the record returned before.
#define QV_MSG_UNPACK(E, N) \
	case NETMSGTYPE_##E: \
	{ \
		CNetMsg_##N *pMsg = new(m_aMsgData) CNetMsg_##N; \
		QV_NETMSG_##E##_FIELDS(QV_READ_I, QV_READ_R, QV_READ_S) \
		QV_NETMSG_##E##_FIELDS(QV_CHECK_I, QV_CHECK_R, QV_CHECK_S) \
		(void)pMsg; \
		break; \
	}

void *CNetProtocol::UnpackMessage(int Type, CUnpacker *pUnpacker)
{
	m_pMsgFailedOn = nullptr;
	switch(Type)
	{
		QV_NETMSG_LIST(QV_MSG_UNPACK)
	default:
		m_pMsgFailedOn = "(type out of range)";
		break;
	}
	// Replaces any range failure noted above, because field values are meaningless once the data
	// itself could not be read.
	if(pUnpacker->Error())
		m_pMsgFailedOn = "(unpack error)";
	if(m_pMsgFailedOn)
		return nullptr;
	return m_aMsgData;
}
#undef QV_READ_I
#undef QV_READ_R
#undef QV_READ_S
#undef QV_CHECK_I
#undef QV_CHECK_S
#undef QV_CHECK_R
#undef QV_MSG_UNPACK

// ---- message packing ---------------------------------------------------------------
#define QV_PACK_I(Name) pPacker->AddInt(Name);
#define QV_PACK_R(Name, Min, Max) pPacker->AddInt(Name);
#define QV_PACK_S(Name, Flags) pPacker->AddString(Name, -1);
// Reset discards whatever the packer held. The single error test at the end covers the id and all
// fields; ranges are not tested when packing.
#define QV_MSG_PACK(E, N) \
	bool CNetMsg_##N::Pack(CPacker *pPacker) const \
	{ \
		pPacker->Reset(); \
		pPacker->AddInt(ms_MsgID); \
		QV_NETMSG_##E##_FIELDS(QV_PACK_I, QV_PACK_R, QV_PACK_S) \
		return !pPacker->Error(); \
	}
QV_NETMSG_LIST(QV_MSG_PACK)
#undef QV_PACK_I
#undef QV_PACK_R
#undef QV_PACK_S
#undef QV_MSG_PACK

// ---- strings inside objects --------------------------------------------------------
void StrToInts(int *pInts, int Num, const char *pStr)
{
	sys_assert(Num > 0, "no room for the text");
	// Each byte is stored as its signed value + 128, which is the byte with its
	// top bit flipped; bytes behind the end of the text count as 0. This runs
	// for every player info of every snapshot, so it works a word at a time.
	enum
	{
		MAX_INTS = 16, // the longest packed text (a skin name) takes 6
	};
	// Keeps the copy below inside aBytes, which has room for 16 ints.
	sys_assert(Num <= MAX_INTS, "text too long to pack");
	unsigned char aBytes[MAX_INTS * 4] = {0};
	const int MaxLength = Num * 4;
	int Length = 0;
	// Stops at the limit as well as at the zero, so a longer text is cut and never read further.
	while(Length < MaxLength && pStr[Length])
		Length++;
	mem_copy(aBytes, pStr, Length);
	for(int i = 0; i < Num; i++)
	{
		const unsigned char *p = aBytes + i * 4;
		// Built by shifts, so the result does not depend on the machine's byte order. The casts
		// keep a byte of 128 or more from being shifted into the sign bit of an int.
		const uint32_t Word = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
		// With Num 1, "A" is 0x41000000 here and becomes 0xC1808080; clearing the lowest byte
		// below gives 0xC1808000.
		pInts[i] = (int)(Word ^ 0x80808080u);
	}
	// always terminated
	pInts[Num - 1] = (int)((unsigned)pInts[Num - 1] & 0xFFFFFF00u);
}

void IntsToStr(const int *pInts, int Num, char *pStr)
{
	sys_assert(Num > 0, "no room for the text");
	char *pOut = pStr;
	for(int i = 0; i < Num; i++)
	{
		const unsigned Value = (unsigned)pInts[i];
		// Highest byte first, matching StrToInts: 0xC1 is 193, and 193 - 128 = 65 gives 'A' back.
		// Padding bytes of 0x80 become zeros, which end shorter texts.
		for(int Shift = 24; Shift >= 0; Shift -= 8)
			*pOut++ = (char)((int)((Value >> Shift) & 0xFF) - 128);
	}
	// The cleared lowest byte of the last int decodes to -128, not 0, so the terminator has to be
	// written over it.
	pStr[Num * 4 - 1] = 0;
}

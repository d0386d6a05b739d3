/*
 * Checks the protocol's name and size tables, object layouts, packing, unpacking and range checks
 * against values written out by hand. Unpacking tests list fields with I() and S(), turn them into
 * bytes with Payload() and pass those to Unpack(), which leaves the message in a CUnpacked. Such
 * payloads carry no message id, as the type travels beside them; the packing test is the one that
 * goes through a real header. One CNetProtocol serves many calls within a test, so its failure
 * text has to be renewed by each unpack, while its count of object failures adds up.
 */
#include <engine/message.h>
#include <engine/shared/packer.h>
#include <game/protocol.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A message field as the client would send it.
struct CField
{
	// Selects which of the two values below is packed; the other one is ignored.
	bool m_IsString;
	int m_Int;
	std::string m_Str;
};
CField I(int Value) { return {false, Value, ""}; }
CField S(const std::string &Str) { return {true, 0, Str}; }

// Packs the fields in list order without an id in front, so the result is what UnpackMessage
// expects once a header has been read.
std::vector<unsigned char> Payload(const std::vector<CField> &Fields)
{
	CPacker Packer;
	for(const CField &Field : Fields)
	{
		if(Field.m_IsString)
			Packer.AddString(Field.m_Str.c_str(), -1);
		else
			Packer.AddInt(Field.m_Int);
	}
	// An overflowing packer would yield a shortened payload and make later failures misleading, so
	// it is reported here.
	EXPECT_FALSE(Packer.Error());
	return std::vector<unsigned char>(Packer.Data(), Packer.Data() + Packer.Size());
}

// Head is taken by value, so a shared list such as StartInfoHead can be extended for several cases
// without changing.
std::vector<CField> Repeat(std::vector<CField> Head, const CField &Field, int Count)
{
	for(int i = 0; i < Count; i++)
		Head.push_back(Field);
	return Head;
}

// Unpacks a game message from the payload behind its id.
struct CUnpacked
{
	std::vector<unsigned char> m_Buf; // the unpacker reads in place
	// Points into m_Buf of the same object. A copied CUnpacked would hold an unpacker that still
	// reads the original's buffer.
	CUnpacker m_Unpacker;
	void *m_pMsg;
};

// Fills a caller-owned CUnpacked, which has to outlive any use of the unpacker in it. m_pMsg is
// null when unpacking failed.
void Unpack(CNetProtocol *pProtocol, int Type, const std::vector<unsigned char> &Bytes, CUnpacked *pOut)
{
	// The buffer has to be filled before Reset takes its address, because a later assignment could
	// move the bytes.
	pOut->m_Buf = Bytes;
	pOut->m_Unpacker.Reset(pOut->m_Buf.data(), (int)pOut->m_Buf.size());
	pOut->m_pMsg = pProtocol->UnpackMessage(Type, &pOut->m_Unpacker);
}

} // namespace

TEST(Protocol, ObjectAndMessageNamesAndSizes)
{
	const struct
	{
		const char *m_pName;
		int m_Size;
	} aObjects[] = {
		{"invalid", 0}, {"PlayerInput", 40}, {"Projectile", 24}, {"Laser", 20}, {"Pickup", 16}, {"Flag", 12},
		{"GameInfo", 32}, {"GameData", 16}, {"CharacterCore", 76}, {"Character", 104}, {"PlayerInfo", 20},
		{"ClientInfo", 68}, {"SpectatorInfo", 12}, {"Common", 8}, {"Explosion", 8}, {"Spawn", 8},
		{"HammerHit", 8}, {"Death", 12}, {"SoundGlobal", 12}, {"SoundWorld", 12}, {"DamageInd", 12}};
	// The position in the table is the type id. A length mismatch has to stop the test here, as
	// the loop below would otherwise index past the table.
	ASSERT_EQ((int)std::size(aObjects), NUM_NETOBJTYPES);
	for(int i = 0; i < NUM_NETOBJTYPES; i++)
	{
		EXPECT_STREQ(CNetProtocol::ObjectName(i), aObjects[i].m_pName) << i;
		EXPECT_EQ(CNetProtocol::ObjectSize(i), aObjects[i].m_Size) << i;
	}

	const char *const apMessages[] = {"invalid", "Sv_Motd", "Sv_Broadcast", "Sv_Chat", "Sv_KillMsg",
		"Sv_SoundGlobal", "Sv_TuneParams", "Sv_ExtraProjectile", "Sv_ReadyToEnter", "Sv_WeaponPickup",
		"Sv_Emoticon", "Sv_VoteClearOptions", "Sv_VoteOptionListAdd", "Sv_VoteOptionAdd",
		"Sv_VoteOptionRemove", "Sv_VoteSet", "Sv_VoteStatus", "Cl_Say", "Cl_SetTeam",
		"Cl_SetSpectatorMode", "Cl_StartInfo", "Cl_ChangeInfo", "Cl_Kill", "Cl_Emoticon", "Cl_Vote",
		"Cl_CallVote"};
	ASSERT_EQ((int)std::size(apMessages), NUM_NETMSGTYPES);
	for(int i = 0; i < NUM_NETMSGTYPES; i++)
		EXPECT_STREQ(CNetProtocol::MessageName(i), apMessages[i]) << i;

	// Valid object ids run from 0 to 20, so -1 and 21 lie right outside both ends. For messages
	// the last valid id is 25.
	for(int Type : {-1, 21, 1000})
	{
		EXPECT_STREQ(CNetProtocol::ObjectName(Type), "(out of range)");
		EXPECT_EQ(CNetProtocol::ObjectSize(Type), 0);
	}
	EXPECT_STREQ(CNetProtocol::MessageName(26), "(out of range)");
	EXPECT_STREQ(CNetProtocol::MessageName(-1), "(out of range)");
}

TEST(Protocol, FieldPositionsGameClientsRelyOn)
{
	// Left uninitialised on purpose of layout only: just the addresses of its fields are used,
	// never their values.
	CNetObj_Character Char;
	const char *pBase = reinterpret_cast<const char *>(&Char);
	// the client form starts at m_Tick, behind the four extension values
	EXPECT_EQ(reinterpret_cast<const char *>(&Char.m_Tick) - pBase, NETOBJ_CORE_EXTENSION_INTS * 4);
	EXPECT_EQ(reinterpret_cast<const char *>(&Char.m_HookDy) - pBase, 18 * 4);
	// The leading core fills 19 ints (76 bytes), so the Character's own fields begin at int 19.
	// m_AttackTick at int 25 is the last of 26, which gives the 104 bytes in the size table;
	// without the four extension ints 88 remain.
	EXPECT_EQ(reinterpret_cast<const char *>(&Char.m_PlayerFlags) - pBase, 19 * 4);
	EXPECT_EQ(reinterpret_cast<const char *>(&Char.m_AttackTick) - pBase, 25 * 4);
	EXPECT_EQ(NETOBJ_CHARACTER_CLIENT_SIZE, 88);

	CNetObj_ClientInfo Info;
	const char *pInfo = reinterpret_cast<const char *>(&Info);
	// Strings are stored as ints, four characters each: the name takes ints 0 to 3, the clan 4 to
	// 6, and the skin 8 to 13.
	EXPECT_EQ(reinterpret_cast<const char *>(&Info.m_Clan) - pInfo, 4 * 4);
	EXPECT_EQ(reinterpret_cast<const char *>(&Info.m_Country) - pInfo, 7 * 4);
	EXPECT_EQ(reinterpret_cast<const char *>(&Info.m_Skin) - pInfo, 8 * 4);
	EXPECT_EQ(reinterpret_cast<const char *>(&Info.m_UseCustomColor) - pInfo, 14 * 4);

	// The two ints in front of m_ClientID are those of the leading 8-byte Common object.
	CNetObj_Death Death;
	EXPECT_EQ(reinterpret_cast<const char *>(&Death.m_ClientID) - reinterpret_cast<const char *>(&Death), 2 * 4);
}

TEST(Protocol, UnpackMessageFailureTexts)
{
	// The fields shared by Cl_StartInfo and Cl_ChangeInfo up to the skin. Three more ints complete
	// the message: m_UseCustomColor, which is range checked, and two colours. With only two of
	// them the payload is one field short.
	const std::vector<CField> StartInfoHead = {S("name"), S("clan"), I(276), S("default")};
	const struct
	{
		int m_Type;
		// With several fields out of range the first in message order is named: killer 64 and
		// victim 70 report m_Killer. Surplus data is no failure, as the three ints behind
		// Sv_TuneParams show.
		std::vector<CField> m_Fields;
		const char *m_pFailure; // "" for success
	} aCases[] = {
		{NETMSGTYPE_CL_SAY, {I(2), S("hi")}, "m_Team"},
		{NETMSGTYPE_CL_SAY, {I(1), S("hi")}, ""},
		{NETMSGTYPE_CL_SAY, {I(2)}, "(unpack error)"}, // an unpack error wins over a range check
		{NETMSGTYPE_CL_CALLVOTE, {S("kick")}, "(unpack error)"},
		{NETMSGTYPE_CL_CALLVOTE, {S("kick"), S("3"), S("")}, ""},
		{26, {}, "(type out of range)"},
		{-1, {}, "(type out of range)"},
		{NETMSGTYPE_INVALID, {}, "(type out of range)"},
		{NETMSGTYPE_SV_KILLMSG, {I(64), I(70), I(0), I(0)}, "m_Killer"},
		{NETMSGTYPE_SV_KILLMSG, {I(0), I(70), I(0), I(0)}, "m_Victim"},
		{NETMSGTYPE_SV_KILLMSG, {I(0), I(1), I(-4), I(0)}, "m_Weapon"},
		{NETMSGTYPE_SV_KILLMSG, {I(63), I(0), I(-3), I(-999)}, ""},
		{NETMSGTYPE_SV_CHAT, {I(-1), I(-2), S("x")}, "m_ClientID"},
		{NETMSGTYPE_SV_CHAT, {I(-1), I(-1), S("x")}, ""},
		{NETMSGTYPE_SV_SOUNDGLOBAL, {I(41)}, "m_SoundID"},
		{NETMSGTYPE_SV_WEAPONPICKUP, {I(6)}, "m_Weapon"},
		{NETMSGTYPE_SV_EMOTICON, {I(0), I(16)}, "m_Emoticon"},
		{NETMSGTYPE_SV_VOTEOPTIONLISTADD, Repeat({I(0)}, S(""), 15), "m_NumOptions"},
		{NETMSGTYPE_SV_VOTEOPTIONLISTADD, Repeat({I(16)}, S(""), 15), "m_NumOptions"},
		{NETMSGTYPE_SV_VOTEOPTIONLISTADD, Repeat({I(15)}, S("opt"), 15), ""},
		{NETMSGTYPE_SV_VOTEOPTIONLISTADD, Repeat({I(1)}, S(""), 14), "(unpack error)"},
		{NETMSGTYPE_SV_VOTESET, {I(61), S("d"), S("r")}, "m_Timeout"},
		{NETMSGTYPE_SV_VOTESTATUS, {I(-1), I(0), I(0), I(0)}, "m_Yes"},
		{NETMSGTYPE_SV_VOTESTATUS, {I(0), I(65), I(0), I(0)}, "m_No"},
		{NETMSGTYPE_SV_VOTESTATUS, {I(0), I(0), I(-1), I(0)}, "m_Pass"},
		{NETMSGTYPE_SV_VOTESTATUS, {I(64), I(64), I(64), I(65)}, "m_Total"},
		{NETMSGTYPE_SV_VOTESTATUS, {I(64), I(64), I(64), I(64)}, ""},
		{NETMSGTYPE_CL_SETTEAM, {I(2)}, "m_Team"},
		{NETMSGTYPE_CL_SETTEAM, {I(-1)}, ""},
		{NETMSGTYPE_CL_SETSPECTATORMODE, {I(64)}, "m_SpectatorID"},
		{NETMSGTYPE_CL_SETSPECTATORMODE, {I(-1)}, ""},
		{NETMSGTYPE_CL_STARTINFO, Repeat(StartInfoHead, I(2), 3), "m_UseCustomColor"},
		{NETMSGTYPE_CL_CHANGEINFO, Repeat(StartInfoHead, I(1), 3), ""},
		{NETMSGTYPE_CL_CHANGEINFO, Repeat(StartInfoHead, I(1), 2), "(unpack error)"},
		{NETMSGTYPE_CL_EMOTICON, {I(16)}, "m_Emoticon"},
		{NETMSGTYPE_CL_EMOTICON, {I(-1)}, "m_Emoticon"},
		{NETMSGTYPE_CL_VOTE, {I(-2)}, "m_Vote"},
		{NETMSGTYPE_CL_KILL, {}, ""},
		{NETMSGTYPE_SV_READYTOENTER, {}, ""},
		{NETMSGTYPE_SV_TUNEPARAMS, {I(1), I(2), I(3)}, ""},
	};
	// Shared by all cases, so a success following a failure also proves that the old failure text
	// is cleared.
	CNetProtocol Protocol;
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(testing::Message() << CNetProtocol::MessageName(Case.m_Type) << " expecting '" << Case.m_pFailure << "'");
		CUnpacked Result;
		Unpack(&Protocol, Case.m_Type, Payload(Case.m_Fields), &Result);
		EXPECT_STREQ(Protocol.FailureText(), Case.m_pFailure);
		// A null message and a non-empty failure text must go together.
		EXPECT_EQ(Result.m_pMsg == nullptr, Case.m_pFailure[0] != 0);
	}
}

TEST(Protocol, UnpackedMessagesCarrySanitisedFields)
{
	CNetProtocol Protocol;
	CUnpacked Say;
	// The literal is split because a hex escape takes in every hex digit that follows: "\x07b"
	// would be read as one escape. The control character 7 comes out as a blank.
	Unpack(&Protocol, NETMSGTYPE_CL_SAY, Payload({I(1), S("  a\x07" "b\t")}), &Say);
	ASSERT_NE(Say.m_pMsg, nullptr);
	const CNetMsg_Cl_Say *pSay = static_cast<const CNetMsg_Cl_Say *>(Say.m_pMsg);
	EXPECT_EQ(pSay->m_Team, 1);
	// chat keeps its leading blanks and its tab
	EXPECT_STREQ(pSay->m_pMessage, "  a b\t");

	CUnpacked Vote;
	// Vote strings are cleaned more strictly than chat: every control character, tab and newline
	// included, becomes a blank, and leading blanks are dropped. So "\x02 r\n" ends up as "r "
	// with its trailing blank kept.
	Unpack(&Protocol, NETMSGTYPE_CL_CALLVOTE, Payload({S(" \t kick"), S("\x01" "3"), S("\x02 r\n")}), &Vote);
	ASSERT_NE(Vote.m_pMsg, nullptr);
	const CNetMsg_Cl_CallVote *pVote = static_cast<const CNetMsg_Cl_CallVote *>(Vote.m_pMsg);
	EXPECT_STREQ(pVote->m_pType, "kick");
	EXPECT_STREQ(pVote->m_pValue, "3");
	EXPECT_STREQ(pVote->m_pReason, "r ");

	CUnpacked Info;
	Unpack(&Protocol, NETMSGTYPE_CL_STARTINFO, Payload({S(" nameless\x1b"), S("clan"), I(-1), S("\tskin"), I(1), I(0xFF00FF), I(-5)}), &Info);
	ASSERT_NE(Info.m_pMsg, nullptr);
	const CNetMsg_Cl_StartInfo *pInfo = static_cast<const CNetMsg_Cl_StartInfo *>(Info.m_pMsg);
	EXPECT_STREQ(pInfo->m_pName, "nameless ");
	EXPECT_STREQ(pInfo->m_pClan, "clan");
	EXPECT_EQ(pInfo->m_Country, -1);
	EXPECT_STREQ(pInfo->m_pSkin, "skin");
	EXPECT_EQ(pInfo->m_UseCustomColor, 1);
	EXPECT_EQ(pInfo->m_ColorBody, 0xFF00FF);
	EXPECT_EQ(pInfo->m_ColorFeet, -5);
}

TEST(Protocol, PackedMessagesAreWhatTheClientsRead)
{
	CPacker Packer;
	CNetMsg_Sv_Chat Chat;
	Chat.m_Team = 0;
	Chat.m_ClientID = -1;
	Chat.m_pMessage = "hi";
	ASSERT_TRUE(Chat.Pack(&Packer));
	// Pack writes the plain id. This step doubles it and leaves the low bit clear for a game
	// message, so it has to run after Pack and once per message.
	MsgFinishHeader(Packer.Data(), Packer.Size(), false);
	// The id 3 becomes 6, team 0 is one zero byte, and -1 is 0x40, the sign bit with no magnitude.
	// The text keeps its terminating zero.
	EXPECT_EQ(std::vector<unsigned char>(Packer.Data(), Packer.Data() + Packer.Size()),
		(std::vector<unsigned char>{NETMSGTYPE_SV_CHAT * 2, 0x00, 0x40, 'h', 'i', 0}));

	// a packer that was used before starts over
	CNetMsg_Sv_ReadyToEnter Ready;
	ASSERT_TRUE(Ready.Pack(&Packer));
	EXPECT_EQ(Packer.Size(), 1);
	EXPECT_EQ(Packer.Data()[0], NETMSGTYPE_SV_READYTOENTER);

	// the tuning values follow the id
	CNetMsg_Sv_TuneParams Tune;
	ASSERT_TRUE(Tune.Pack(&Packer));
	Packer.AddInt(1000);
	// An int's first byte holds 6 value bits, with 0x80 meaning that more follow: 1000 is 15 * 64
	// + 40, so 0x80 + 40 gives 0xA8 and the remaining 15 gives 0x0F.
	EXPECT_EQ(std::vector<unsigned char>(Packer.Data(), Packer.Data() + Packer.Size()),
		(std::vector<unsigned char>{NETMSGTYPE_SV_TUNEPARAMS, 0xA8, 0x0F}));

	// the option list always carries 15 descriptions
	CNetMsg_Sv_VoteOptionListAdd List;
	// Descriptions that are not set go out as empty strings, as the fifteenth shows when read
	// back.
	List.m_NumOptions = 2;
	List.m_pDescription0 = "first";
	List.m_pDescription1 = "second";
	ASSERT_TRUE(List.Pack(&Packer));
	MsgFinishHeader(Packer.Data(), Packer.Size(), false);
	CUnpacker Unpacker;
	std::vector<unsigned char> Buf(Packer.Data(), Packer.Data() + Packer.Size());
	Unpacker.Reset(Buf.data(), (int)Buf.size());
	int ID;
	bool System;
	// Reading the header moves the unpacker past the id, so UnpackMessage starts at the first
	// field.
	ASSERT_TRUE(MsgUnpackHeader(&Unpacker, &ID, &System));
	ASSERT_EQ(ID, NETMSGTYPE_SV_VOTEOPTIONLISTADD);
	EXPECT_FALSE(System);
	CNetProtocol Protocol;
	const auto *pList = static_cast<const CNetMsg_Sv_VoteOptionListAdd *>(Protocol.UnpackMessage(ID, &Unpacker));
	ASSERT_NE(pList, nullptr) << Protocol.FailureText();
	EXPECT_EQ(pList->m_NumOptions, 2);
	EXPECT_STREQ(pList->m_pDescription1, "second");
	EXPECT_STREQ(pList->m_pDescription14, "");
	EXPECT_EQ(Unpacker.Remaining(), 0);

	// an oversized text is reported, not cut silently
	std::string Long(PACKER_BUFFER_SIZE, 'x');
	CNetMsg_Sv_Motd Motd;
	Motd.m_pMessage = Long.c_str();
	EXPECT_FALSE(Motd.Pack(&Packer));
}

// Each character is stored plus 128, first character in the highest byte, and the last byte of the
// last int is zero. So 'a' (0x61) becomes 0xE1, unused places become 0x80, and n ints hold 4 * n -
// 1 characters: 15 for four ints, with longer texts cut.
TEST(Protocol, StringsPackFourCharactersPerInt)
{
	const struct
	{
		const char *m_pText;
		int m_Num;
		std::vector<unsigned> m_Ints;
		const char *m_pBack;
	} aCases[] = {
		{"abcdefghijkl", 4, {0xE1E2E3E4, 0xE5E6E7E8, 0xE9EAEBEC, 0x80808000}, "abcdefghijkl"},
		{"", 4, {0x80808080, 0x80808080, 0x80808080, 0x80808000}, ""},
		{"abcdefghijklmno", 4, {0xE1E2E3E4, 0xE5E6E7E8, 0xE9EAEBEC, 0xEDEEEF00}, "abcdefghijklmno"},
		{"abcdefghijklmnopqrs", 4, {0xE1E2E3E4, 0xE5E6E7E8, 0xE9EAEBEC, 0xEDEEEF00}, "abcdefghijklmno"},
		{"ab", 3, {0xE1E28080, 0x80808080, 0x80808000}, "ab"},
		// bytes of 128 and above are negative as signed characters
		{"\xc3\xa4x", 1, {0x4324F800}, "\xc3\xa4x"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pText);
		int aInts[8];
		// A known pattern, so that a write past m_Num ints shows. The array must stay longer than
		// the largest m_Num for that check to have an int to look at.
		memset(aInts, 0x55, sizeof(aInts));
		StrToInts(aInts, Case.m_Num, Case.m_pText);
		for(int i = 0; i < Case.m_Num; i++)
			EXPECT_EQ((unsigned)aInts[i], Case.m_Ints[i]) << i;
		EXPECT_EQ((unsigned)aInts[Case.m_Num], 0x55555555u); // nothing written behind

		char aText[32];
		IntsToStr(aInts, Case.m_Num, aText);
		EXPECT_STREQ(aText, Case.m_pBack);
	}
}

TEST(Protocol, ObjectValidatorCountsFieldsOutOfRange)
{
	CNetProtocol Protocol;
	// 1 and 63 sit at their upper limits, while the last two fields accept values such as -100 and
	// 999. The next object goes one above both limits.
	CNetObj_PlayerInfo Info = {1, 63, -1, -100, 999};
	EXPECT_EQ(Protocol.ValidateObject(NETOBJTYPE_PLAYERINFO, &Info, sizeof(Info)), 0);
	EXPECT_EQ(Protocol.NumObjectFailures(), 0);

	Info = {2, 64, 0, 0, 0};
	const CNetObj_PlayerInfo Before = Info;
	EXPECT_EQ(Protocol.ValidateObject(NETOBJTYPE_PLAYERINFO, &Info, sizeof(Info)), 2);
	// Names the last field that failed, unlike the unpacker's text, which names the first.
	EXPECT_STREQ(Protocol.ObjectFailedOn(), "m_ClientID");
	// The validator only counts; it does not clamp or alter the object.
	EXPECT_EQ(memcmp(&Info, &Before, sizeof(Info)), 0);

	// fields of the leading object count too
	CNetObj_Character Char;
	// Zero is within range for every field here, so only the values set below can add to the
	// count.
	memset(&Char, 0, sizeof(Char));
	Char.m_HookedPlayer = 5;
	Char.m_Jumped = 4;
	EXPECT_EQ(Protocol.ValidateObject(NETOBJTYPE_CHARACTER, &Char, sizeof(Char)), 1);
	EXPECT_STREQ(Protocol.ObjectFailedOn(), "m_Jumped");
	Char.m_Weapon = 6;
	EXPECT_EQ(Protocol.ValidateObject(NETOBJTYPE_CHARACTER, &Char, sizeof(Char)), 2);
	EXPECT_STREQ(Protocol.ObjectFailedOn(), "m_Weapon");
	// The total over all calls so far: 0 + 2 + 1 + 2.
	EXPECT_EQ(Protocol.NumObjectFailures(), 5);

	// the size must be the table's: the 88-byte client form is not a full Character
	EXPECT_EQ(Protocol.ValidateObject(NETOBJTYPE_CHARACTER, &Char, NETOBJ_CHARACTER_CLIENT_SIZE), -1);
	// Size 0 matches the table's entry for the invalid type, yet the type itself is refused.
	EXPECT_EQ(Protocol.ValidateObject(NETOBJTYPE_INVALID, &Char, 0), -1);
	EXPECT_EQ(Protocol.ValidateObject(NUM_NETOBJTYPES, &Char, 4), -1);

	CNetObj_SoundWorld Sound = {};
	// A far negative position is accepted; only the sound id counts as a failure.
	Sound.m_X = -100000;
	Sound.m_SoundID = 41;
	EXPECT_EQ(Protocol.ValidateObject(NETOBJTYPE_SOUNDWORLD, &Sound, sizeof(Sound)), 1);
	EXPECT_STREQ(Protocol.ObjectFailedOn(), "m_SoundID");
}

TEST(Protocol, ArbitraryBytesNeverReadOutside)
{
	CNetProtocol Protocol;
	// The fixed seed makes every run test the same inputs, so a failing round can be repeated.
	std::mt19937 Rng(2024);
	for(int Round = 0; Round < 5000; Round++)
	{
		std::vector<unsigned char> Bytes(Rng() % 40);
		// About a third of the bytes are zero, which ends strings early, and some of the rest are
		// below 32, which gives the cleaning of control characters work to do.
		for(unsigned char &Byte : Bytes)
			Byte = (unsigned char)(Rng() % 3 == 0 ? 0 : Rng() % 5 == 0 ? Rng() % 32 : Rng());
		// Gives -1 to 26, so both ids right outside the valid range are drawn as well.
		const int Type = (int)(Rng() % (NUM_NETMSGTYPES + 2)) - 1;
		CUnpacked Result;
		Unpack(&Protocol, Type, Bytes, &Result);
		EXPECT_EQ(Result.m_pMsg == nullptr, Protocol.FailureText()[0] != 0);
	}
}

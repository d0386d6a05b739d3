// The game's vocabulary on the wire, written once. protocol.h and
// protocol.cpp expand these lists into the enums, the CNetObj_* and CNetMsg_*
// records, the name and size tables, the object validator, the message
// unpacker and the packing operations. The order of the lists is the type
// numbering the game clients know: never reorder.
//
// Object field lists take three macros:
//   I(name)             an int of any value
//   R(name, min, max)   an int with a declared range
//   A(name, count)      count ints (strings packed four characters per int)
// Message field lists take three macros:
//   I(name)             a variable-length int of any value
//   R(name, min, max)   a variable-length int that must lie in the range
//   S(name, flags)      a zero-terminated string read with those flags
#ifndef GAME_PROTOCOL_ITEMS_H
#define GAME_PROTOCOL_ITEMS_H

#define QV_INT_MAX 2147483647

// ---- snapshot objects -----------------------------------------------------
// OBJ(ENUM, Name) declares a record of its own fields; SUB(ENUM, Name,
// BASEENUM, Base) one that begins with the fields of Base.
#define QV_NETOBJ_LIST(OBJ, SUB) \
	OBJ(PLAYERINPUT, PlayerInput) \
	OBJ(PROJECTILE, Projectile) \
	OBJ(LASER, Laser) \
	OBJ(PICKUP, Pickup) \
	OBJ(FLAG, Flag) \
	OBJ(GAMEINFO, GameInfo) \
	OBJ(GAMEDATA, GameData) \
	OBJ(CHARACTERCORE, CharacterCore) \
	SUB(CHARACTER, Character, CHARACTERCORE, CharacterCore) \
	OBJ(PLAYERINFO, PlayerInfo) \
	OBJ(CLIENTINFO, ClientInfo) \
	OBJ(SPECTATORINFO, SpectatorInfo) \
	OBJ(COMMON, Common) \
	SUB(EXPLOSION, Explosion, COMMON, Common) \
	SUB(SPAWN, Spawn, COMMON, Common) \
	SUB(HAMMERHIT, HammerHit, COMMON, Common) \
	SUB(DEATH, Death, COMMON, Common) \
	SUB(SOUNDGLOBAL, SoundGlobal, COMMON, Common) \
	SUB(SOUNDWORLD, SoundWorld, COMMON, Common) \
	SUB(DAMAGEIND, DamageInd, COMMON, Common)

// m_TargetX/Y aim relative to the character. m_Fire counts presses and
// releases, so it is odd while held (readers compare its low 6 bits);
// m_NextWeapon and m_PrevWeapon count presses; m_WantedWeapon is the
// weapon + 1, 0 for no direct choice.
#define QV_NETOBJ_PLAYERINPUT_FIELDS(I, R, A) \
	R(m_Direction, -1, 1) \
	I(m_TargetX) \
	I(m_TargetY) \
	I(m_Jump) \
	I(m_Fire) \
	I(m_Hook) \
	R(m_PlayerFlags, 0, 256) \
	I(m_WantedWeapon) \
	I(m_NextWeapon) \
	I(m_PrevWeapon)

#define QV_NETOBJ_PROJECTILE_FIELDS(I, R, A) \
	I(m_X) \
	I(m_Y) \
	I(m_VelX) \
	I(m_VelY) \
	R(m_Type, 0, 5) \
	R(m_StartTick, 0, QV_INT_MAX)

#define QV_NETOBJ_LASER_FIELDS(I, R, A) \
	I(m_X) \
	I(m_Y) \
	I(m_FromX) \
	I(m_FromY) \
	R(m_StartTick, 0, QV_INT_MAX)

#define QV_NETOBJ_PICKUP_FIELDS(I, R, A) \
	I(m_X) \
	I(m_Y) \
	R(m_Type, 0, QV_INT_MAX) \
	R(m_Subtype, 0, QV_INT_MAX)

#define QV_NETOBJ_FLAG_FIELDS(I, R, A) \
	I(m_X) \
	I(m_Y) \
	R(m_Team, 0, 1)

#define QV_NETOBJ_GAMEINFO_FIELDS(I, R, A) \
	R(m_GameFlags, 0, 256) \
	R(m_GameStateFlags, 0, 256) \
	R(m_RoundStartTick, 0, QV_INT_MAX) \
	R(m_WarmupTimer, 0, QV_INT_MAX) \
	R(m_ScoreLimit, 0, QV_INT_MAX) \
	R(m_TimeLimit, 0, QV_INT_MAX) \
	R(m_RoundNum, 0, QV_INT_MAX) \
	R(m_RoundCurrent, 0, QV_INT_MAX)

#define QV_NETOBJ_GAMEDATA_FIELDS(I, R, A) \
	I(m_TeamscoreRed) \
	I(m_TeamscoreBlue) \
	R(m_FlagCarrierRed, -3, 63) \
	R(m_FlagCarrierBlue, -3, 63)

// The first four values extend the core for the server's own comparisons;
// game clients get the Character object without them (see protocol.h).
#define QV_NETOBJ_CHARACTERCORE_FIELDS(I, R, A) \
	I(m_FreezeTicks) \
	I(m_FreezeShield) \
	I(m_LastTileX) \
	I(m_LastTileY) \
	I(m_Tick) \
	I(m_X) \
	I(m_Y) \
	I(m_VelX) \
	I(m_VelY) \
	I(m_Angle) \
	R(m_Direction, -1, 1) \
	R(m_Jumped, 0, 3) \
	R(m_HookedPlayer, 0, 63) \
	R(m_HookState, -1, 5) \
	R(m_HookTick, 0, QV_INT_MAX) \
	I(m_HookX) \
	I(m_HookY) \
	I(m_HookDx) \
	I(m_HookDy)

#define QV_NETOBJ_CHARACTER_FIELDS(I, R, A) \
	R(m_PlayerFlags, 0, 256) \
	R(m_Health, 0, 10) \
	R(m_Armor, 0, 10) \
	R(m_AmmoCount, 0, 10) \
	R(m_Weapon, 0, 5) \
	R(m_Emote, 0, 6) \
	R(m_AttackTick, 0, QV_INT_MAX)

#define QV_NETOBJ_PLAYERINFO_FIELDS(I, R, A) \
	R(m_Local, 0, 1) \
	R(m_ClientID, 0, 63) \
	R(m_Team, -1, 1) \
	I(m_Score) \
	I(m_Latency)

#define QV_NETOBJ_CLIENTINFO_FIELDS(I, R, A) \
	A(m_Name, 4) \
	A(m_Clan, 3) \
	I(m_Country) \
	A(m_Skin, 6) \
	R(m_UseCustomColor, 0, 1) \
	I(m_ColorBody) \
	I(m_ColorFeet)

#define QV_NETOBJ_SPECTATORINFO_FIELDS(I, R, A) \
	R(m_SpectatorID, -1, 63) \
	I(m_X) \
	I(m_Y)

// The leading fields of every event.
#define QV_NETOBJ_COMMON_FIELDS(I, R, A) \
	I(m_X) \
	I(m_Y)

#define QV_NETOBJ_EXPLOSION_FIELDS(I, R, A)
#define QV_NETOBJ_SPAWN_FIELDS(I, R, A)
#define QV_NETOBJ_HAMMERHIT_FIELDS(I, R, A)

#define QV_NETOBJ_DEATH_FIELDS(I, R, A) \
	R(m_ClientID, 0, 63)

#define QV_NETOBJ_SOUNDGLOBAL_FIELDS(I, R, A) \
	R(m_SoundID, 0, 40)

#define QV_NETOBJ_SOUNDWORLD_FIELDS(I, R, A) \
	R(m_SoundID, 0, 40)

#define QV_NETOBJ_DAMAGEIND_FIELDS(I, R, A) \
	I(m_Angle)

// ---- game messages --------------------------------------------------------
#define QV_NETMSG_LIST(MSG) \
	MSG(SV_MOTD, Sv_Motd) \
	MSG(SV_BROADCAST, Sv_Broadcast) \
	MSG(SV_CHAT, Sv_Chat) \
	MSG(SV_KILLMSG, Sv_KillMsg) \
	MSG(SV_SOUNDGLOBAL, Sv_SoundGlobal) \
	MSG(SV_TUNEPARAMS, Sv_TuneParams) \
	MSG(SV_EXTRAPROJECTILE, Sv_ExtraProjectile) \
	MSG(SV_READYTOENTER, Sv_ReadyToEnter) \
	MSG(SV_WEAPONPICKUP, Sv_WeaponPickup) \
	MSG(SV_EMOTICON, Sv_Emoticon) \
	MSG(SV_VOTECLEAROPTIONS, Sv_VoteClearOptions) \
	MSG(SV_VOTEOPTIONLISTADD, Sv_VoteOptionListAdd) \
	MSG(SV_VOTEOPTIONADD, Sv_VoteOptionAdd) \
	MSG(SV_VOTEOPTIONREMOVE, Sv_VoteOptionRemove) \
	MSG(SV_VOTESET, Sv_VoteSet) \
	MSG(SV_VOTESTATUS, Sv_VoteStatus) \
	MSG(CL_SAY, Cl_Say) \
	MSG(CL_SETTEAM, Cl_SetTeam) \
	MSG(CL_SETSPECTATORMODE, Cl_SetSpectatorMode) \
	MSG(CL_STARTINFO, Cl_StartInfo) \
	MSG(CL_CHANGEINFO, Cl_ChangeInfo) \
	MSG(CL_KILL, Cl_Kill) \
	MSG(CL_EMOTICON, Cl_Emoticon) \
	MSG(CL_VOTE, Cl_Vote) \
	MSG(CL_CALLVOTE, Cl_CallVote)

// Texts a client shows as they are; the vote and info texts below also lose
// their leading whitespace.
#define QV_TEXT UNPACK_SANITIZE
#define QV_TEXT_CC (UNPACK_SANITIZE_CC | UNPACK_SKIP_START_WHITESPACES)

#define QV_NETMSG_SV_MOTD_FIELDS(I, R, S) \
	S(m_pMessage, QV_TEXT)

#define QV_NETMSG_SV_BROADCAST_FIELDS(I, R, S) \
	S(m_pMessage, QV_TEXT)

// m_ClientID -1 is the server itself.
#define QV_NETMSG_SV_CHAT_FIELDS(I, R, S) \
	R(m_Team, -1, 1) \
	R(m_ClientID, -1, 63) \
	S(m_pMessage, QV_TEXT)

#define QV_NETMSG_SV_KILLMSG_FIELDS(I, R, S) \
	R(m_Killer, 0, 63) \
	R(m_Victim, 0, 63) \
	R(m_Weapon, -3, 5) \
	I(m_ModeSpecial)

#define QV_NETMSG_SV_SOUNDGLOBAL_FIELDS(I, R, S) \
	R(m_SoundID, 0, 40)

// The tuning values follow the id as plain ints.
#define QV_NETMSG_SV_TUNEPARAMS_FIELDS(I, R, S)
#define QV_NETMSG_SV_EXTRAPROJECTILE_FIELDS(I, R, S)
#define QV_NETMSG_SV_READYTOENTER_FIELDS(I, R, S)

#define QV_NETMSG_SV_WEAPONPICKUP_FIELDS(I, R, S) \
	R(m_Weapon, 0, 5)

#define QV_NETMSG_SV_EMOTICON_FIELDS(I, R, S) \
	R(m_ClientID, 0, 63) \
	R(m_Emoticon, 0, 15)

#define QV_NETMSG_SV_VOTECLEAROPTIONS_FIELDS(I, R, S)

// Always 15 descriptions; those beyond m_NumOptions travel empty.
#define QV_NETMSG_SV_VOTEOPTIONLISTADD_FIELDS(I, R, S) \
	R(m_NumOptions, 1, 15) \
	S(m_pDescription0, QV_TEXT_CC) \
	S(m_pDescription1, QV_TEXT_CC) \
	S(m_pDescription2, QV_TEXT_CC) \
	S(m_pDescription3, QV_TEXT_CC) \
	S(m_pDescription4, QV_TEXT_CC) \
	S(m_pDescription5, QV_TEXT_CC) \
	S(m_pDescription6, QV_TEXT_CC) \
	S(m_pDescription7, QV_TEXT_CC) \
	S(m_pDescription8, QV_TEXT_CC) \
	S(m_pDescription9, QV_TEXT_CC) \
	S(m_pDescription10, QV_TEXT_CC) \
	S(m_pDescription11, QV_TEXT_CC) \
	S(m_pDescription12, QV_TEXT_CC) \
	S(m_pDescription13, QV_TEXT_CC) \
	S(m_pDescription14, QV_TEXT_CC)

#define QV_NETMSG_SV_VOTEOPTIONADD_FIELDS(I, R, S) \
	S(m_pDescription, QV_TEXT_CC)

#define QV_NETMSG_SV_VOTEOPTIONREMOVE_FIELDS(I, R, S) \
	S(m_pDescription, QV_TEXT_CC)

#define QV_NETMSG_SV_VOTESET_FIELDS(I, R, S) \
	R(m_Timeout, 0, 60) \
	S(m_pDescription, QV_TEXT_CC) \
	S(m_pReason, QV_TEXT_CC)

#define QV_NETMSG_SV_VOTESTATUS_FIELDS(I, R, S) \
	R(m_Yes, 0, 64) \
	R(m_No, 0, 64) \
	R(m_Pass, 0, 64) \
	R(m_Total, 0, 64)

#define QV_NETMSG_CL_SAY_FIELDS(I, R, S) \
	R(m_Team, 0, 1) \
	S(m_pMessage, QV_TEXT)

#define QV_NETMSG_CL_SETTEAM_FIELDS(I, R, S) \
	R(m_Team, -1, 1)

#define QV_NETMSG_CL_SETSPECTATORMODE_FIELDS(I, R, S) \
	R(m_SpectatorID, -1, 63)

#define QV_NETMSG_CL_STARTINFO_FIELDS(I, R, S) \
	S(m_pName, QV_TEXT_CC) \
	S(m_pClan, QV_TEXT_CC) \
	I(m_Country) \
	S(m_pSkin, QV_TEXT_CC) \
	R(m_UseCustomColor, 0, 1) \
	I(m_ColorBody) \
	I(m_ColorFeet)

#define QV_NETMSG_CL_CHANGEINFO_FIELDS(I, R, S) QV_NETMSG_CL_STARTINFO_FIELDS(I, R, S)

#define QV_NETMSG_CL_KILL_FIELDS(I, R, S)

#define QV_NETMSG_CL_EMOTICON_FIELDS(I, R, S) \
	R(m_Emoticon, 0, 15)

#define QV_NETMSG_CL_VOTE_FIELDS(I, R, S) \
	R(m_Vote, -1, 1)

#define QV_NETMSG_CL_CALLVOTE_FIELDS(I, R, S) \
	S(m_pType, QV_TEXT_CC) \
	S(m_pValue, QV_TEXT_CC) \
	S(m_pReason, QV_TEXT_CC)

#endif

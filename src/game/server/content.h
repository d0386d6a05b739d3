// The game content the world uses: weapon, pickup, sound and emote numbers and
// the weapon and pickup tables. Numbers are what clients know; keep them.
#ifndef GAME_SERVER_CONTENT_H
#define GAME_SERVER_CONTENT_H

enum
{
	WEAPON_GAME = -3, // killed by the game (team change, leaving)
	WEAPON_SELF = -2, // self-kill
	WEAPON_NONE = -1,
	WEAPON_HAMMER = 0,
	WEAPON_GUN,
	WEAPON_SHOTGUN,
	WEAPON_GRENADE,
	WEAPON_RIFLE,
	WEAPON_NINJA,
	NUM_WEAPONS,
};

// The eye emotes, in the order of their numbers, with the names /emote knows
// them by. The enum and the names are made from this one list.
#define QV_EMOTES(X) \
	X(NORMAL, "normal") \
	X(PAIN, "pain") \
	X(HAPPY, "happy") \
	X(SURPRISE, "surprise") \
	X(ANGRY, "angry") \
	X(BLINK, "blink")

enum
{
#define QV_EMOTE_NUMBER(Name, Text) EMOTE_##Name,
	QV_EMOTES(QV_EMOTE_NUMBER)
#undef QV_EMOTE_NUMBER
	NUM_EMOTES,
};
static_assert(EMOTE_NORMAL == 0, "clients know the emotes by these numbers");

inline constexpr const char *g_apEmoteNames[NUM_EMOTES] = {
#define QV_EMOTE_NAME(Name, Text) Text,
	QV_EMOTES(QV_EMOTE_NAME)
#undef QV_EMOTE_NAME
};

// Content sound numbers (only those the server plays have names here).
enum
{
	SOUND_GUN_FIRE = 0,
	SOUND_SHOTGUN_FIRE = 1,
	SOUND_GRENADE_FIRE = 2,
	SOUND_HAMMER_FIRE = 3,
	SOUND_NINJA_FIRE = 5,
	SOUND_GRENADE_EXPLODE = 6,
	SOUND_NINJA_HIT = 7,
	SOUND_RIFLE_FIRE = 8,
	SOUND_RIFLE_BOUNCE = 9,
	SOUND_WEAPON_SWITCH = 10,
	SOUND_PLAYER_PAIN_SHORT = 11,
	SOUND_PLAYER_PAIN_LONG = 12,
	SOUND_PLAYER_JUMP = 15,
	SOUND_PLAYER_DIE = 16,
	SOUND_HOOK_ATTACH_GROUND = 21,
	SOUND_HOOK_ATTACH_PLAYER = 22,
	SOUND_HOOK_NOATTACH = 23,
	SOUND_PICKUP_HEALTH = 24,
	SOUND_PICKUP_ARMOR = 25,
	SOUND_PICKUP_GRENADE = 26,
	SOUND_PICKUP_SHOTGUN = 27,
	SOUND_PICKUP_NINJA = 28,
	SOUND_WEAPON_SPAWN = 29,
	SOUND_WEAPON_NOAMMO = 30,
	SOUND_HIT = 31,
};

enum
{
	PICKUP_HEALTH = 0,
	PICKUP_ARMOR,
	PICKUP_WEAPON,
	PICKUP_NINJA,
	NUM_PICKUPS,
};

struct CWeaponSpec
{
	const char *m_pName;
	int m_FireDelay; // ms between shots
	int m_MaxAmmo;
	int m_AmmoRegenTime; // ms per regained shot, 0 = none
	int m_Damage;
};

inline constexpr CWeaponSpec g_aWeaponSpecs[NUM_WEAPONS] = {
	{"hammer", 125, 10, 0, 3},
	{"gun", 125, 10, 500, 1},
	{"shotgun", 500, 10, 0, 1},
	{"grenade", 500, 10, 0, 1},
	{"rifle", 800, 10, 0, 5},
	{"ninja", 800, 10, 0, 9},
};

// The ninja sword: how long it is held, how long one dash lasts, dash speed.
inline constexpr int NINJA_DURATION_MS = 15000;
inline constexpr int NINJA_MOVETIME_MS = 200;
inline constexpr int NINJA_VELOCITY = 50;

// The longest a weapon waits after firing an empty magazine.
inline constexpr int WEAPON_EMPTY_RELOAD_MS = 125;

struct CPickupSpec
{
	const char *m_pName;
	int m_RespawnTime; // seconds after being taken
	int m_SpawnDelay; // seconds before the first appearance
};

inline constexpr CPickupSpec g_aPickupSpecs[NUM_PICKUPS] = {
	{"health", 15, 0},
	{"armor", 15, 0},
	{"weapon", 15, 0},
	{"ninja", 90, 90},
};

#endif

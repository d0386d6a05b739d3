// The world entity of a living player: input to physics, weapons, health,
// the map's special tiles, the freeze display, death and its snapshot object.
// The game mode follows it through its hooks (spawn, tick, hammer hits, race
// finish) and keeps what it tracks about it itself.
#ifndef GAME_SERVER_ENTITIES_CHARACTER_H
#define GAME_SERVER_ENTITIES_CHARACTER_H

#include <game/gamecore.h>
#include <game/protocol.h>
#include <game/server/client_pool.h>
#include <game/server/content.h>
#include <game/server/entity.h>

#include <cstddef>

class CPlayer;

class CCharacter : public CEntity
{
public:
	enum
	{
		MAX_HIT_OBJECTS = 10, // characters one ninja dash can hit
		MAX_HEALTH = 10,
		MAX_ARMOR = 10,
	};

	static constexpr float PHYS_SIZE = 28.0f; // character box edge and proximity radius
	// Input counters (fire, weapon switches) are compared on their low six bits.
	static constexpr int INPUT_STATE_MASK = 0x3f;

	// A character is only ever made for one client: it lives in that client's
	// slot of its world's pool.
	static void *operator new(size_t Size, CClientPool<CCharacter> &Pool, int ClientID);
	static void operator delete(void *pBlock, CClientPool<CCharacter> &Pool, int ClientID);
	static void operator delete(void *pBlock);
	static void *operator new(size_t Size) = delete;

	explicit CCharacter(CGameWorld *pWorld);
	~CCharacter() override;

	void Reset() override;
	void Destroy() override;
	void Tick() override;
	void TickDeferred() override;
	void Snap(int SnappingClient) override;
	// The item for a receiver that knows the owner as ID and sees the
	// character (already translated and not clipped).
	void SnapAs(int SnappingClient, int ID);

	bool Spawn(CPlayer *pPlayer, vec2 Pos);
	void Die(int Killer, int Weapon);
	void SendKillMsg(int Killer, int Weapon, int ModeSpecial);
	// Force is always applied; the damage only with sv_damage. True when the
	// character survived a hit that hurt it.
	bool TakeDamage(vec2 Force, int Dmg, int From, int Weapon);

	void OnPredictedInput(const CNetObj_PlayerInput *pNewInput);
	void OnDirectInput(const CNetObj_PlayerInput *pNewInput);
	void ResetInput();

	bool IncreaseHealth(int Amount);
	bool IncreaseArmor(int Amount);

	// Weapons (character_weapons.cpp).
	void SetWeapon(int Weapon);
	bool GiveWeapon(int Weapon, int Ammo);
	void GiveNinja(bool Silent);
	void RemoveNinja();
	void HandleWeapons();
	void HandleWeaponSwitch();
	void DoWeaponSwitch();
	void FireWeapon();

	void SetEmote(int Emote, int StopTick);
	void SetCustomEmote(int Emote, int StopTick);

	bool IsAlive() const { return m_Alive; }
	// The owner's client id, which is also the pool slot.
	int GetCID() const { return m_ClientID; }
	CPlayer *GetPlayer() { return m_pPlayer; }
	CCharacterCore *Core() { return &m_Core; }
	int ActiveWeapon() const { return m_ActiveWeapon; }
	int Health() const { return m_Health; }
	int Armor() const { return m_Armor; }

	int m_RaceStartTick; // 0 = not racing

private:
	struct CWeaponStat
	{
		int m_AmmoRegenStart; // -1 idle
		int m_Ammo; // -1 unlimited
		bool m_Got;
	};

	struct CNinjaStat
	{
		vec2 m_ActivationDir;
		int m_ActivationTick;
		int m_CurrentMoveTime;
		int m_OldVelAmount;
	};

	CPlayer *m_pPlayer;
	int m_ClientID; // of the slot the character was made in
	bool m_Alive;

	// Characters already hit by the current ninja dash.
	CEntity *m_apHitObjects[MAX_HIT_OBJECTS];
	int m_NumObjectsHit;

	CWeaponStat m_aWeapons[NUM_WEAPONS];
	int m_ActiveWeapon;
	int m_LastWeapon;
	int m_QueuedWeapon; // -1 none

	int m_ReloadTimer;
	int m_AttackTick;

	int m_DamageTaken; // hits of the current damage-indicator burst

	int m_EmoteType;
	int m_EmoteStop; // -1 none
	int m_CustomEmote;
	int m_CustomEmoteStop; // -1 none

	int m_LastAction; // tick of the last input change

	// Direct inputs as received, and the predicted input used for the tick.
	CNetObj_PlayerInput m_LatestPrevInput;
	CNetObj_PlayerInput m_LatestInput;
	CNetObj_PlayerInput m_PrevInput;
	CNetObj_PlayerInput m_Input;
	int m_NumInputs;

	int m_DamageTakenTick;
	int m_Health;
	int m_Armor; // mirrors the core's freeze shield

	CNinjaStat m_Ninja;

	CCharacterCore m_Core;

	// What clients were last told: the core at the reckoning tick, and that
	// core advanced without input to see whether clients still predict right.
	int m_ReckoningTick;
	CCharacterCore m_SendCore;
	CCharacterCore m_ReckoningCore;

	// The item as every receiver sees it (owner fields 0, real hooked id),
	// built by the first receiver of a snapshot pass.
	unsigned m_SnapPass; // 0 none yet
	CNetObj_Character m_SnapItem;
	void BuildSnapItem();

	void HandleNinja();
	void HandleTiles();
	void HandleFreezeDisplay();
	void FireHammer(vec2 Direction, vec2 ProjStartPos);
	void FireGun(vec2 Direction, vec2 ProjStartPos);
	void FireShotgun(vec2 Direction, vec2 ProjStartPos);
	void FireGrenade(vec2 Direction, vec2 ProjStartPos);
	void FireRifle(vec2 Direction);
	void FireNinja(vec2 Direction);
	void HandleAmmoRegen();
	void ReportStuck(bool StuckBefore, bool StuckAfterMove, bool StuckAfterQuant, vec2 StartPos, vec2 StartVel);
	bool SeesOwnerFields(int SnappingClient);
};

#endif

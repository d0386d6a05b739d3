// The weapon side of the character: selection, firing, reload, ammunition and
// the ninja dash.
#include "character.h"

#include <base/math.h>
#include <base/system.h>
#include <engine/message.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <cmath>
#include <cstdint>

#include "laser.h"
#include "projectile.h"

namespace {
struct CInputCount
{
	int m_Presses;
	int m_Releases;
};

// Presses and releases between two readings of a six-bit press counter:
// every odd value passed is a press.
CInputCount CountInput(int Prev, int Cur)
{
	CInputCount Count = {0, 0};
	// Masking both ends first guarantees that the loop reaches Cur, and the masked step carries
	// the count over the wrap: from 62 to 1 it passes 63, 0 and 1, which makes two presses and one
	// release.
	Prev &= CCharacter::INPUT_STATE_MASK;
	Cur &= CCharacter::INPUT_STATE_MASK;
	int i = Prev;
	while(i != Cur)
	{
		i = (i + 1) & CCharacter::INPUT_STATE_MASK;
		if(i & 1)
			Count.m_Presses++;
		else
			Count.m_Releases++;
	}
	return Count;
}

float GetAngle(vec2 Dir)
{
	// A zero vector would divide 0 by 0 and yield NaN. With x alone at zero the quotient is
	// infinite, and atan still returns a proper quarter turn.
	if(Dir.x == 0 && Dir.y == 0)
		return 0.0f;
	float a = std::atan(Dir.y / Dir.x);
	// atan covers just the right half plane, so directions to the left are turned by half a
	// circle: (-1, 0) gives pi instead of 0.
	if(Dir.x < 0)
		a = a + pi;
	return a;
}

// The extra-projectile message: the shooter draws its own shots at once
// instead of waiting for the next snapshot.
class CExtraProjectileMsg
{
	CMsgPacker m_Packer;
	int m_Count;

public:
	// The count is packed ahead of the shots, so the caller must call Add exactly Count times
	// before Send.
	explicit CExtraProjectileMsg(int Count) :
		m_Packer(NETMSGTYPE_SV_EXTRAPROJECTILE), m_Count(Count)
	{
		m_Packer.AddInt(Count);
	}
	void Add(CProjectile *pProj)
	{
		CNetObj_Projectile Info;
		pProj->FillInfo(&Info);
		const int *pInts = reinterpret_cast<const int *>(&Info);
		for(unsigned i = 0; i < sizeof(Info) / sizeof(int); i++)
			m_Packer.AddInt(pInts[i]);
	}
	void Send(IServer *pServer, int ClientID)
	{
		if(!m_Packer.Error())
			pServer->SendMsg(&m_Packer, 0, ClientID);
	}
};
} // namespace

// Switches at once, without looking at reload or ownership, and drops the queued choice. Asking
// for the weapon already held returns first, so m_LastWeapon is not overwritten with the current
// weapon.
void CCharacter::SetWeapon(int Weapon)
{
	if(Weapon == m_ActiveWeapon)
		return;

	m_LastWeapon = m_ActiveWeapon;
	m_QueuedWeapon = WEAPON_NONE;
	m_ActiveWeapon = Weapon;
	GameServer()->m_Events.CreateSound(m_Pos, SOUND_WEAPON_SWITCH);

	if(m_ActiveWeapon < WEAPON_NONE || m_ActiveWeapon >= NUM_WEAPONS)
		m_ActiveWeapon = WEAPON_NONE;
}

// Returns whether anything changed, which CPickup uses to decide if the item is consumed: an owned
// weapon with full ammunition is refused. The amount replaces the old count instead of adding to
// it, so 7 rounds plus a gift of 10 with a maximum of 10 end at 10.
bool CCharacter::GiveWeapon(int Weapon, int Ammo)
{
	if(Weapon < 0 || Weapon >= NUM_WEAPONS)
		return false;
	CWeaponStat &Stat = m_aWeapons[Weapon];
	const int MaxAmmo = g_aWeaponSpecs[Weapon].m_MaxAmmo;
	if(Stat.m_Ammo < MaxAmmo || !Stat.m_Got)
	{
		Stat.m_Got = true;
		Stat.m_Ammo = minimum(MaxAmmo, Ammo);
		return true;
	}
	return false;
}

void CCharacter::GiveNinja(bool Silent)
{
	m_Ninja.m_ActivationTick = Server()->Tick();
	m_aWeapons[WEAPON_NINJA].m_Got = true;
	// -1 stands for unlimited: FireWeapon treats zero as empty and takes a round off positive
	// counts alone.
	m_aWeapons[WEAPON_NINJA].m_Ammo = -1;
	// Taking a second ninja while holding one renews the time but must keep m_LastWeapon, or
	// RemoveNinja would have no earlier weapon to return to.
	if(m_ActiveWeapon != WEAPON_NINJA)
		m_LastWeapon = m_ActiveWeapon;
	m_ActiveWeapon = WEAPON_NINJA;

	if(!Silent)
		GameServer()->m_Events.CreateSound(m_Pos, SOUND_PICKUP_NINJA);
}

void CCharacter::RemoveNinja()
{
	if(m_ActiveWeapon != WEAPON_NINJA)
		return;
	m_aWeapons[WEAPON_NINJA].m_Got = false;
	m_ActiveWeapon = m_LastWeapon;
	if(m_ActiveWeapon == WEAPON_NINJA)
		m_ActiveWeapon = WEAPON_HAMMER;
}

// Runs each tick while the ninja is held: it ends the ninja when its time is up, then advances the
// dash that FireNinja set up. The move time counts down to 0, where the speed is restored once,
// and rests at -1 between dashes.
void CCharacter::HandleNinja()
{
	if(m_ActiveWeapon != WEAPON_NINJA)
		return;

	const int TickSpeed = Server()->TickSpeed();
	if(Server()->Tick() - m_Ninja.m_ActivationTick > NINJA_DURATION_MS * TickSpeed / 1000)
	{
		RemoveNinja();
		return;
	}

	SetWeapon(WEAPON_NINJA);

	// stops at -1: below that nothing happens anyway, and the counter cannot wrap
	if(m_Ninja.m_CurrentMoveTime >= 0)
		m_Ninja.m_CurrentMoveTime--;

	if(m_Ninja.m_CurrentMoveTime == 0)
	{
		// the dash is over: back to the speed it started with
		m_Core.m_Vel = m_Ninja.m_ActivationDir * (float)m_Ninja.m_OldVelAmount;
	}

	if(m_Ninja.m_CurrentMoveTime > 0)
	{
		// MoveBox uses up the dash velocity for this tick, with the map stopping it. The velocity
		// is cleared afterwards, so none of it lingers until the dash sets it again.
		m_Core.m_Vel = m_Ninja.m_ActivationDir * (float)NINJA_VELOCITY;
		const vec2 OldPos = m_Pos;
		GameServer()->Collision()->MoveBox(&m_Core.m_Pos, &m_Core.m_Vel, vec2(PHYS_SIZE, PHYS_SIZE), 0.0f);
		m_Core.m_Vel = vec2(0.0f, 0.0f);

		// the entity position follows the core only in TickDeferred
		const vec2 Dir = m_Pos - OldPos;
		const float Radius = m_ProximityRadius * 2.0f;
		const vec2 Center = OldPos + Dir * 0.5f;

		CEntity *apEnts[CGameWorld::MAX_CHARACTERS];
		const int Num = GameWorld()->FindEntities(Center, Radius, apEnts, CGameWorld::MAX_CHARACTERS, CGameWorld::ENTTYPE_CHARACTER);
		for(int i = 0; i < Num; i++)
		{
			CCharacter *pTarget = static_cast<CCharacter *>(apEnts[i]);
			if(pTarget == this)
				continue;

			// A target can stay within reach for several ticks of one dash. The list, emptied by
			// FireNinja, keeps a recorded character from being damaged again by the same dash.
			bool AlreadyHit = false;
			for(int j = 0; j < m_NumObjectsHit; j++)
				if(m_apHitObjects[j] == pTarget)
					AlreadyHit = true;
			if(AlreadyHit)
				continue;

			if(distance(pTarget->m_Pos, m_Pos) > Radius)
				continue;

			GameServer()->m_Events.CreateSound(pTarget->m_Pos, SOUND_NINJA_HIT);
			if(m_NumObjectsHit < MAX_HIT_OBJECTS)
				m_apHitObjects[m_NumObjectsHit++] = pTarget;

			pTarget->TakeDamage(vec2(0.0f, -10.0f), g_aWeaponSpecs[WEAPON_NINJA].m_Damage, GetCID(), WEAPON_NINJA);
		}
	}
}

// Applies the queued weapon once nothing blocks it. While a reload is running the choice stays
// queued, and FireWeapon tries again before the next shot.
void CCharacter::DoWeaponSwitch()
{
	// the ninja is held until it runs out or the freeze ends
	if(m_ReloadTimer != 0 || m_QueuedWeapon == WEAPON_NONE || m_aWeapons[WEAPON_NINJA].m_Got)
		return;
	SetWeapon(m_QueuedWeapon);
}

void CCharacter::HandleWeaponSwitch()
{
	// The scrolling loops below count down on owned weapons alone, so with none owned they would
	// not end.
	bool AnyOwned = false;
	for(const CWeaponStat &Stat : m_aWeapons)
		AnyOwned = AnyOwned || Stat.m_Got;
	if(!AnyOwned)
		return;

	// Scrolling continues from a choice still waiting, so several steps made during a reload add
	// up instead of each starting at the held weapon.
	int WantedWeapon = m_QueuedWeapon != WEAPON_NONE ? m_QueuedWeapon : m_ActiveWeapon;

	int Next = CountInput(m_LatestPrevInput.m_NextWeapon, m_LatestInput.m_NextWeapon).m_Presses;
	int Prev = CountInput(m_LatestPrevInput.m_PrevWeapon, m_LatestInput.m_PrevWeapon).m_Presses;

	if(Next < 128)
	{
		while(Next > 0)
		{
			WantedWeapon = (WantedWeapon + 1) % NUM_WEAPONS;
			if(m_aWeapons[WantedWeapon].m_Got)
				Next--;
		}
	}

	if(Prev < 128)
	{
		while(Prev > 0)
		{
			WantedWeapon = WantedWeapon - 1 < 0 ? NUM_WEAPONS - 1 : WantedWeapon - 1;
			if(m_aWeapons[WantedWeapon].m_Got)
				Prev--;
		}
	}

	// a direct choice is the weapon + 1; worked out wide so any value is safe
	if(m_LatestInput.m_WantedWeapon)
	{
		const int64_t Direct = (int64_t)m_LatestInput.m_WantedWeapon - 1;
		WantedWeapon = Direct >= 0 && Direct < NUM_WEAPONS ? (int)Direct : WEAPON_NONE;
	}

	// A choice that is out of range, not owned or already in hand leaves the queue as it was.
	if(WantedWeapon >= 0 && WantedWeapon < NUM_WEAPONS && WantedWeapon != m_ActiveWeapon && m_aWeapons[WantedWeapon].m_Got)
		m_QueuedWeapon = WantedWeapon;

	DoWeaponSwitch();
}

void CCharacter::FireWeapon()
{
	if(m_ReloadTimer != 0 || m_ActiveWeapon == WEAPON_NONE)
		return;

	// A choice that waited for the reload takes effect before the shot. The weapon is read after
	// this call, so ammunition, damage and delay all belong to the new weapon.
	DoWeaponSwitch();
	if(m_ActiveWeapon < 0 || m_ActiveWeapon >= NUM_WEAPONS)
		return;
	const int Weapon = m_ActiveWeapon;
	const vec2 Direction = normalize(vec2((float)m_LatestInput.m_TargetX, (float)m_LatestInput.m_TargetY));

	// A press is counted even if the button is up again by now, so a quick tap between two inputs
	// still fires.
	bool WillFire = CountInput(m_LatestPrevInput.m_Fire, m_LatestInput.m_Fire).m_Presses > 0;
	const bool FullAuto = Weapon == WEAPON_SHOTGUN || Weapon == WEAPON_GRENADE || Weapon == WEAPON_RIFLE;
	// An odd counter means the button is down. Requiring ammunition here stops a held button from
	// repeating the empty click; that takes a fresh press.
	if(FullAuto && (m_LatestInput.m_Fire & 1) && m_aWeapons[Weapon].m_Ammo)
		WillFire = true;
	if(Weapon == WEAPON_NINJA && !g_Config.m_SvNinja)
		WillFire = false;
	if(!WillFire)
		return;

	const int TickSpeed = Server()->TickSpeed();
	if(!m_aWeapons[Weapon].m_Ammo)
	{
		m_ReloadTimer = WEAPON_EMPTY_RELOAD_MS * TickSpeed / 1000;
		GameServer()->m_Events.CreateSound(m_Pos, SOUND_WEAPON_NOAMMO);
		return;
	}

	// Shots start ahead of the character's centre in the aiming direction. The hammer uses the
	// same point as the middle of its hit area.
	const vec2 ProjStartPos = m_Pos + Direction * PHYS_SIZE * 0.75f;

	switch(Weapon)
	{
	case WEAPON_HAMMER: FireHammer(Direction, ProjStartPos); break;
	case WEAPON_GUN: FireGun(Direction, ProjStartPos); break;
	case WEAPON_SHOTGUN: FireShotgun(Direction, ProjStartPos); break;
	case WEAPON_GRENADE: FireGrenade(Direction, ProjStartPos); break;
	case WEAPON_RIFLE: FireRifle(Direction); break;
	case WEAPON_NINJA: FireNinja(Direction); break;
	}

	m_AttackTick = Server()->Tick();
	if(!g_Config.m_SvUnlimitedAmmo && m_aWeapons[Weapon].m_Ammo > 0)
		m_aWeapons[Weapon].m_Ammo--;
	// FireHammer may already have set its own delay after a hit, and that one is kept. Otherwise
	// milliseconds become ticks: 500 ms at 50 ticks per second gives 25.
	if(!m_ReloadTimer)
		m_ReloadTimer = g_aWeaponSpecs[Weapon].m_FireDelay * TickSpeed / 1000;
}

void CCharacter::FireHammer(vec2 Direction, vec2 ProjStartPos)
{
	(void)Direction;
	m_NumObjectsHit = 0;
	GameServer()->m_Events.CreateSound(m_Pos, SOUND_HAMMER_FIRE);

	const float HitRadius = m_ProximityRadius * 0.5f;
	CEntity *apEnts[CGameWorld::MAX_CHARACTERS];
	const int Num = GameWorld()->FindEntities(ProjStartPos, HitRadius, apEnts, CGameWorld::MAX_CHARACTERS, CGameWorld::ENTTYPE_CHARACTER);

	bool Hit = false;
	for(int i = 0; i < Num; i++)
	{
		CCharacter *pTarget = static_cast<CCharacter *>(apEnts[i]);
		if(pTarget == this)
			continue;

		// hammers hit through walls
		if(length(pTarget->m_Pos - ProjStartPos) > 0.0f)
			GameServer()->m_Events.CreateHammerHit(pTarget->m_Pos - normalize(pTarget->m_Pos - ProjStartPos) * HitRadius);
		else
			GameServer()->m_Events.CreateHammerHit(ProjStartPos);

		// Two characters on the same spot have no direction between them, so the push then goes
		// straight up.
		vec2 Dir(0.0f, -1.0f);
		if(length(pTarget->m_Pos - m_Pos) > 0.0f)
			Dir = normalize(pTarget->m_Pos - m_Pos);

		// Targets are thrown away from the hitter and upwards, y growing downwards. One directly
		// to the right gets about (6.7, -8.4). The 1.1 keeps the sum off zero for a target
		// directly below: (0, 1) becomes (0, -0.1), which still normalizes to straight up.
		pTarget->TakeDamage(vec2(0.0f, -1.0f) + normalize(Dir + vec2(0.0f, -1.1f)) * 10.0f,
			g_aWeaponSpecs[WEAPON_HAMMER].m_Damage, GetCID(), WEAPON_HAMMER);

		// a hammer frees a frozen character unless it stands in the freeze
		const int Tile = GameServer()->Collision()->GetCollisionAt(pTarget->m_Pos);
		if(CCollision::FreezeKind(Tile) != FREEZEKIND_FREEZE)
			pTarget->m_Core.m_FreezeTicks = 0;

		GameServer()->Mode()->OnHammerHit(pTarget->GetCID(), GetCID());
		Hit = true;
	}

	// A hit sets a reload of a third of a second, 16 ticks at 50 per second; a miss leaves the
	// timer at zero for FireWeapon to fill from the weapon table.
	if(Hit)
		m_ReloadTimer = Server()->TickSpeed() / 3;
}

void CCharacter::FireGun(vec2 Direction, vec2 ProjStartPos)
{
	// The tuned lifetime is in seconds and the projectile counts ticks. The projectile enters the
	// world in its own constructor, so nothing here keeps or deletes the pointer.
	const int LifeSpan = truncate_to_int((float)Server()->TickSpeed() * (float)GameServer()->Tuning()->m_GunLifetime);
	CProjectile *pProj = new CProjectile(GameWorld(), WEAPON_GUN, GetCID(), ProjStartPos, Direction, LifeSpan,
		g_aWeaponSpecs[WEAPON_GUN].m_Damage, false, 0.0f, -1, WEAPON_GUN);

	CExtraProjectileMsg Msg(1);
	Msg.Add(pProj);
	Msg.Send(Server(), GetCID());

	GameServer()->m_Events.CreateSound(m_Pos, SOUND_GUN_FIRE);
}

void CCharacter::FireShotgun(vec2 Direction, vec2 ProjStartPos)
{
	constexpr int ShotSpread = 2;
	constexpr float aSpreading[ShotSpread * 2 + 1] = {-0.185f, -0.070f, 0.0f, 0.070f, 0.185f};

	const CTuneParams *pTuning = GameServer()->Tuning();
	const float SpeedDiff = pTuning->m_ShotgunSpeeddiff;
	const int LifeSpan = truncate_to_int((float)Server()->TickSpeed() * (float)pTuning->m_ShotgunLifetime);

	CExtraProjectileMsg Msg(ShotSpread * 2 + 1);
	for(int i = -ShotSpread; i <= ShotSpread; i++)
	{
		const float a = GetAngle(Direction) + aSpreading[i + ShotSpread];
		// v is 1 for the middle pellet, 0.5 for its neighbours and 0 for the outer two. With a
		// speed difference of 0.8 the speeds are 1.0, 0.9 and 0.8.
		const float v = 1.0f - (float)absolute(i) / (float)ShotSpread;
		const float Speed = SpeedDiff + (1.0f - SpeedDiff) * v;
		// The speed factor travels as the length of the direction vector, which
		// CProjectile::GetPos multiplies by the tuned shotgun speed.
		CProjectile *pProj = new CProjectile(GameWorld(), WEAPON_SHOTGUN, GetCID(), ProjStartPos,
			vec2(std::cos(a), std::sin(a)) * Speed, LifeSpan, g_aWeaponSpecs[WEAPON_SHOTGUN].m_Damage, false, 0.0f, -1, WEAPON_SHOTGUN);
		Msg.Add(pProj);
	}
	Msg.Send(Server(), GetCID());

	GameServer()->m_Events.CreateSound(m_Pos, SOUND_SHOTGUN_FIRE);
}

void CCharacter::FireGrenade(vec2 Direction, vec2 ProjStartPos)
{
	const int LifeSpan = truncate_to_int((float)Server()->TickSpeed() * (float)GameServer()->Tuning()->m_GrenadeLifetime);
	// Being explosive, the grenade leaves its damage to the explosion; the damage value passed
	// here is not applied by CProjectile::Tick.
	CProjectile *pProj = new CProjectile(GameWorld(), WEAPON_GRENADE, GetCID(), ProjStartPos, Direction, LifeSpan,
		g_aWeaponSpecs[WEAPON_GRENADE].m_Damage, true, 0.0f, SOUND_GRENADE_EXPLODE, WEAPON_GRENADE);

	CExtraProjectileMsg Msg(1);
	Msg.Add(pProj);
	Msg.Send(Server(), GetCID());

	GameServer()->m_Events.CreateSound(m_Pos, SOUND_GRENADE_FIRE);
}

void CCharacter::FireRifle(vec2 Direction)
{
	// The laser traces its first segment inside the constructor, so a character can already have
	// been hit when this returns.
	new CLaser(GameWorld(), m_Pos, Direction, GameServer()->Tuning()->m_LaserReach, GetCID());
	GameServer()->m_Events.CreateSound(m_Pos, SOUND_RIFLE_FIRE);
}

// Prepares the dash without moving. HandleWeapons runs HandleNinja before FireWeapon, so the first
// step comes on the next tick. The old speed is kept as a whole number and later given back along
// the dash direction.
void CCharacter::FireNinja(vec2 Direction)
{
	m_NumObjectsHit = 0;
	m_Ninja.m_ActivationDir = Direction;
	m_Ninja.m_CurrentMoveTime = NINJA_MOVETIME_MS * Server()->TickSpeed() / 1000;
	m_Ninja.m_OldVelAmount = truncate_to_int(length(m_Core.m_Vel));
	GameServer()->m_Events.CreateSound(m_Pos, SOUND_NINJA_FIRE);
}

// Gives the held weapon one round per regeneration interval, up to its maximum. A start tick of -1
// means that no interval is running; firing a shot resets it, so the wait begins anew once the
// reload is over.
void CCharacter::HandleAmmoRegen()
{
	if(m_ActiveWeapon < 0 || m_ActiveWeapon >= NUM_WEAPONS)
		return;
	const int RegenTime = g_aWeaponSpecs[m_ActiveWeapon].m_AmmoRegenTime;
	if(!RegenTime)
		return;

	CWeaponStat &Stat = m_aWeapons[m_ActiveWeapon];
	if(m_ReloadTimer <= 0)
	{
		const int Now = Server()->Tick();
		if(Stat.m_AmmoRegenStart < 0)
			Stat.m_AmmoRegenStart = Now;
		if(Now - Stat.m_AmmoRegenStart >= RegenTime * Server()->TickSpeed() / 1000)
		{
			Stat.m_Ammo = minimum(Stat.m_Ammo + 1, g_aWeaponSpecs[m_ActiveWeapon].m_MaxAmmo);
			Stat.m_AmmoRegenStart = -1;
		}
	}
	else
		Stat.m_AmmoRegenStart = -1;
}

void CCharacter::HandleWeapons()
{
	if(m_ActiveWeapon == WEAPON_NONE)
		return;

	// Must come before the reload check, because firing the ninja starts a reload and the dash has
	// to go on during it.
	HandleNinja();

	if(m_ReloadTimer)
	{
		// The tick that brings the timer to 0 still returns, so a reload of 3 blocks three ticks
		// and the fourth can fire.
		m_ReloadTimer--;
		return;
	}

	FireWeapon();
	HandleAmmoRegen();
}

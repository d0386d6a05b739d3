/*
 * Turns a client's input into physics, damage, death and snapshot data for one living player.
 * Input arrives by two paths: the predicted one feeds the core in Tick, while the direct one
 * switches weapons and fires at once. Tick runs the core and applies freeze and map tiles,
 * TickDeferred moves it and decides whether clients need a fresh copy, and Snap sends the copy
 * chosen there. The world core's table of character cores has to match who is alive, so Spawn
 * enters the core and Die, Destroy and the destructor take it out.
 */
#include "character.h"

#include <base/math.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/server/gamecontext.h>
#include <game/server/gamecontroller.h>
#include <game/server/player.h>

#include <cstdint>

void *CCharacter::operator new(size_t Size, CClientPool<CCharacter> &Pool, int ClientID)
{
	sys_assert(Size == sizeof(CCharacter), "size error");
	return Pool.Take(ClientID);
}

// The language calls this form only when the constructor throws after the pool's operator new; it
// hands the slot back the same way as an ordinary delete.
void CCharacter::operator delete(void *pBlock, CClientPool<CCharacter> &Pool, int ClientID)
{
	(void)Pool;
	(void)ClientID;
	operator delete(pBlock);
}

void CCharacter::operator delete(void *pBlock)
{
	CClientPool<CCharacter>::Give(pBlock);
}

// Colour settings of the coloured freeze tiles, in tile order.
static int ColourFreezeSetting(int Tile)
{
	const int aColours[] = {
		g_Config.m_SvColFrz0,
		g_Config.m_SvColFrz1,
		g_Config.m_SvColFrz2,
		g_Config.m_SvColFrz3,
		g_Config.m_SvColFrz4,
		g_Config.m_SvColFrz5,
		g_Config.m_SvColFrz6,
		g_Config.m_SvColFrz7,
		g_Config.m_SvColFrz8,
	};
	// The table is indexed by tile number without a range check, so a tile added to the range must
	// fail to compile until it has a setting here. HandleTiles checks the range before calling.
	static_assert(sizeof(aColours) / sizeof(aColours[0]) == COLTILE_COLFREEZE_LAST - COLTILE_COLFREEZE_FIRST + 1);
	return aColours[Tile - COLTILE_COLFREEZE_FIRST];
}

// The client id is worked out from the object's own address, so a character has to be created
// through the pool's operator new.
CCharacter::CCharacter(CGameWorld *pWorld) :
	CEntity(pWorld, CGameWorld::ENTTYPE_CHARACTER),
	m_RaceStartTick(0),
	m_pPlayer(nullptr),
	m_ClientID(CClientPool<CCharacter>::ClientID(this)),
	m_Alive(false),
	m_apHitObjects(),
	m_NumObjectsHit(0),
	m_aWeapons(),
	m_ActiveWeapon(WEAPON_NONE),
	m_LastWeapon(WEAPON_NONE),
	m_QueuedWeapon(WEAPON_NONE),
	m_ReloadTimer(0),
	m_AttackTick(0),
	m_DamageTaken(0),
	m_EmoteType(EMOTE_NORMAL),
	m_EmoteStop(-1),
	m_CustomEmote(EMOTE_NORMAL),
	m_CustomEmoteStop(-1),
	m_LastAction(-1),
	m_LatestPrevInput(),
	m_LatestInput(),
	m_PrevInput(),
	m_Input(),
	m_NumInputs(0),
	m_DamageTakenTick(0),
	m_Health(0),
	m_Armor(0),
	m_Ninja(),
	m_Core(),
	m_ReckoningTick(0),
	m_SendCore(),
	m_ReckoningCore()
{
	m_ProximityRadius = PHYS_SIZE;
}

CCharacter::~CCharacter()
{
	// A character deleted while still alive must not stay visible to the other cores.
	const int ClientID = GetCID();
	// Comparing the pointer first leaves the entry alone if it is already cleared or belongs to
	// another core.
	if(GameWorld()->m_Core.m_apCharacters[ClientID] == &m_Core)
		GameWorld()->m_Core.m_apCharacters[ClientID] = nullptr;
}

void CCharacter::Reset()
{
	Destroy();
}

// Takes the character out of the world without the kill message, sound, score or respawn delay
// that Die brings. The memory stays allocated.
void CCharacter::Destroy()
{
	GameWorld()->m_Core.m_apCharacters[GetCID()] = nullptr;
	m_Alive = false;
	// A dead character must not be ticked or snapped until its player deletes it.
	GameWorld()->RemoveEntity(this);
}

bool CCharacter::Spawn(CPlayer *pPlayer, vec2 Pos)
{
	m_EmoteStop = -1;
	m_LastAction = -1;
	m_ActiveWeapon = WEAPON_GUN;
	m_LastWeapon = WEAPON_HAMMER;
	m_QueuedWeapon = WEAPON_NONE;
	// This hook runs before the player, position and core are set, so it is given just the client
	// id. The controller's hook further down runs once the character is in the world and alive.
	GameServer()->Mode()->OnCharacterSpawn(GetCID());

	m_pPlayer = pPlayer;
	if(m_pPlayer)
		m_pPlayer->SetPaintColor(-1);
	m_Pos = Pos;

	m_Core.Reset();
	m_Core.Init(&GameWorld()->m_Core, GameServer()->Collision());
	m_Core.m_Pos = m_Pos;
	GameWorld()->m_Core.m_apCharacters[GetCID()] = &m_Core;

	// Tick 0 means no core has been sent yet, so BuildSnapItem uses the live core until
	// TickDeferred picks one. Pass 0 likewise marks the cached item as not built.
	m_ReckoningTick = 0;
	m_SnapPass = 0;
	mem_zero(&m_SendCore, sizeof(m_SendCore));
	mem_zero(&m_ReckoningCore, sizeof(m_ReckoningCore));

	GameWorld()->InsertEntity(this);
	m_Alive = true;

	GameServer()->m_Controller->OnCharacterSpawn(this);

	m_CustomEmote = EMOTE_NORMAL;
	m_CustomEmoteStop = -1;
	return true;
}

void CCharacter::SetEmote(int Emote, int StopTick)
{
	m_EmoteType = Emote;
	m_EmoteStop = StopTick;
}

void CCharacter::SetCustomEmote(int Emote, int StopTick)
{
	m_CustomEmote = Emote;
	m_CustomEmoteStop = StopTick;
}

// Returns false at full health, so a caller can tell that nothing was gained. Otherwise the sum is
// capped: 8 plus 5 gives 10.
bool CCharacter::IncreaseHealth(int Amount)
{
	if(m_Health >= MAX_HEALTH)
		return false;
	m_Health = clamp(m_Health + Amount, 0, (int)MAX_HEALTH);
	return true;
}

bool CCharacter::IncreaseArmor(int Amount)
{
	if(m_Armor >= MAX_ARMOR)
		return false;
	m_Armor = clamp(m_Armor + Amount, 0, (int)MAX_ARMOR);
	// Tick copies the core's shield back into m_Armor, so armor set only here would be lost on the
	// next tick.
	m_Core.m_FreezeShield = m_Armor;
	return true;
}

void CCharacter::OnPredictedInput(const CNetObj_PlayerInput *pNewInput)
{
	// Only a real change counts as an action; the idle blink in BuildSnapItem is timed from this
	// tick. The comparison has to come before m_Input is overwritten.
	if(mem_compare(&m_Input, pNewInput, sizeof(CNetObj_PlayerInput)) != 0)
		m_LastAction = Server()->Tick();

	m_Input = *pNewInput;
	if(m_NumInputs < INT32_MAX)
		m_NumInputs++;

	// An aim of (0, 0) has no direction; aim up instead.
	if(!m_Input.m_TargetX && !m_Input.m_TargetY)
		m_Input.m_TargetY = -1;
}

void CCharacter::OnDirectInput(const CNetObj_PlayerInput *pNewInput)
{
	m_LatestPrevInput = m_LatestInput;
	m_LatestInput = *pNewInput;

	// The first inputs after creation are not acted on: m_NumInputs, counted in OnPredictedInput,
	// must have reached 3.
	if(m_NumInputs > 2 && m_pPlayer && m_pPlayer->GetTeam() != TEAM_SPECTATORS)
	{
		HandleWeaponSwitch();
		FireWeapon();
	}

	// Making both inputs equal marks the presses as handled, so later code comparing them does not
	// see the same press again.
	m_LatestPrevInput = m_LatestInput;
}

// An odd fire counter means the button is held, so adding the lowest bit releases it: 5 becomes 6,
// 63 wraps to 0 and 4 stays 4. The aim and weapon wishes are kept.
void CCharacter::ResetInput()
{
	m_Input.m_Direction = 0;
	m_Input.m_Hook = 0;
	// a held fire button counts as released; done on the low six bits, which
	// are all readers compare, so a huge counter cannot overflow
	m_Input.m_Fire = ((m_Input.m_Fire & INPUT_STATE_MASK) + (m_Input.m_Fire & 1)) & INPUT_STATE_MASK;
	m_Input.m_Jump = 0;
	m_LatestPrevInput = m_LatestInput = m_Input;
}

void CCharacter::HandleFreezeDisplay()
{
	const int Now = Server()->Tick();
	const int TickSpeed = Server()->TickSpeed();
	if(m_Core.m_FreezeTicks != 0)
	{
		if(m_ActiveWeapon == WEAPON_NINJA)
		{
			// the ninja shows the freeze, so it must not time out meanwhile
			if(m_Ninja.m_ActivationTick + 5 * TickSpeed < Now)
				m_Ninja.m_ActivationTick = Now;
		}
		else
			GiveNinja(true);

		// one star per remaining second
		if((m_Core.m_FreezeTicks + 1) % TickSpeed == 0)
			GameServer()->m_Events.CreateDamageInd(m_Pos, 0.0f, (m_Core.m_FreezeTicks + 1) / TickSpeed);

	}
	else
	{
		if(m_ActiveWeapon == WEAPON_NINJA)
			RemoveNinja();
	}
}

void CCharacter::HandleTiles()
{
	const int Now = Server()->Tick();
	const int Tile = GameServer()->Collision()->GetCollisionAt(m_Pos);

	// Tile numbers above 7 may contain the death bit by chance, so the bit is read as a flag only
	// up to 7. Leaving the game layer kills too. The victim is passed as its own killer, which
	// costs its team a point in TDM.
	if(((Tile & COLFLAG_DEATH) && Tile <= 7) || GameLayerClipped(m_Pos))
	{
		Die(GetCID(), WEAPON_NONE);
	}
	else if(Tile >= COLTILE_COLFREEZE_FIRST && Tile <= COLTILE_COLFREEZE_LAST)
	{
		if(m_pPlayer)
			m_pPlayer->SetPaintColor(ColourFreezeSetting(Tile));
	}
	else if(Tile == COLTILE_RACE_START)
	{
		// Set again on each tick spent on the start tile, so the time runs from the last tick
		// there.
		m_RaceStartTick = Now;
	}
	else if(Tile == COLTILE_RACE_FINISH && m_RaceStartTick != 0)
	{
		// A start at tick 1000 and a finish at tick 1625 give 12.50 seconds at 50 ticks per
		// second. Clearing the start tick below makes one start count for one finish, even while
		// standing on the tile.
		const double Seconds = (double)(Now - m_RaceStartTick) / (double)Server()->TickSpeed();
		const double Reward = m_pPlayer ? GameServer()->Mode()->OnRaceFinish(GetCID()) : 0.0;
		const char *pName = Server()->ClientName(GetCID());
		char aBuf[256];
		if(Reward > 0.0)
			string_format(aBuf, sizeof(aBuf), "%s finished in %.2f seconds and gained %.2f score", pName, Seconds, Reward);
		else
			string_format(aBuf, sizeof(aBuf), "%s finished in %.2f seconds", pName, Seconds);
		GameServer()->SendChat(-1, CHAT_ALL, aBuf);
		m_RaceStartTick = 0;
	}
}

void CCharacter::Tick()
{
	if(!m_Alive)
		return;

	if(m_pPlayer && m_pPlayer->m_ForceBalanced)
	{
		char aBuf[128];
		string_format(aBuf, sizeof(aBuf), "You were moved to %s due to team balancing", GameServer()->m_Controller->GetTeamName(m_pPlayer->GetTeam()));
		GameServer()->SendChatTarget(GetCID(), aBuf);
		m_pPlayer->m_ForceBalanced = false;
	}

	// The core reads its own copy of the input, so this must precede its Tick. The freeze display
	// and the armor mirror come afterwards because they show the values the core has just updated.
	m_Core.m_Input = m_Input;
	m_Core.Tick(true);

	HandleFreezeDisplay();
	GameServer()->Mode()->OnCharacterTick(this);

	m_Armor = m_Core.m_FreezeShield;

	HandleTiles();
	HandleWeapons();

	const int Now = Server()->Tick();
	// The shown emote is reset along with the custom one, because BuildSnapItem replaces it only
	// once m_EmoteStop has passed.
	if(m_CustomEmoteStop >= 0 && m_CustomEmoteStop <= Now)
	{
		m_CustomEmoteStop = -1;
		m_CustomEmote = EMOTE_NORMAL;
		m_EmoteType = EMOTE_NORMAL;
		m_EmoteStop = -1;
	}

	m_PrevInput = m_Input;
}

void CCharacter::ReportStuck(bool StuckBefore, bool StuckAfterMove, bool StuckAfterQuant, vec2 StartPos, vec2 StartVel)
{
	// The raw bits are printed in hex beside the decimals because %f rounds, and a stuck position
	// may depend on the last bits.
	uint32_t aBits[4];
	const float aValues[4] = {StartPos.x, StartPos.y, StartVel.x, StartVel.y};
	for(int i = 0; i < 4; i++)
		mem_copy(&aBits[i], &aValues[i], sizeof(aBits[i]));

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "STUCK!!! %d %d %d %f %f %f %f %x %x %x %x",
		StuckBefore, StuckAfterMove, StuckAfterQuant,
		(double)StartPos.x, (double)StartPos.y, (double)StartVel.x, (double)StartVel.y,
		aBits[0], aBits[1], aBits[2], aBits[3]);
	GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);
}

void CCharacter::TickDeferred()
{
	if(!m_Alive)
		return;

	// Advance what clients were last sent the way they predict it: no input,
	// nobody else around, default tuning. A core without a world is exactly
	// that (it sees no one and reads the default tuning), and saves copying an
	// empty world and walking its 64 empty slots twice.
	m_ReckoningCore.Init(nullptr, GameServer()->Collision());
	m_ReckoningCore.Tick(false);
	m_ReckoningCore.Move();
	m_ReckoningCore.Quantize();

	const CCollision *pCollision = GameServer()->Collision();
	const vec2 BoxSize(PHYS_SIZE, PHYS_SIZE);
	const vec2 StartPos = m_Core.m_Pos;
	const vec2 StartVel = m_Core.m_Vel;
	// The box is tested before the move, after it and after rounding, so the report shows which
	// step put the character into a wall. One that was already stuck is not reported again.
	const bool StuckBefore = pCollision->TestBox(m_Core.m_Pos, BoxSize);

	m_Core.Move();
	const bool StuckAfterMove = pCollision->TestBox(m_Core.m_Pos, BoxSize);
	m_Core.Quantize();
	const bool StuckAfterQuant = pCollision->TestBox(m_Core.m_Pos, BoxSize);
	m_Pos = m_Core.m_Pos;

	if(!StuckBefore && (StuckAfterMove || StuckAfterQuant))
		ReportStuck(StuckBefore, StuckAfterMove, StuckAfterQuant, StartPos, StartVel);

	const int Events = m_Core.m_TriggeredEvents;
	const int64_t Mask = CmaskAllExceptOne(GetCID());
	if(Events & COREEVENT_GROUND_JUMP)
		GameServer()->m_Events.CreateSound(m_Pos, SOUND_PLAYER_JUMP, Mask);
	if(Events & COREEVENT_HOOK_ATTACH_PLAYER)
		GameServer()->m_Events.CreateSound(m_Pos, SOUND_HOOK_ATTACH_PLAYER, CmaskAll());
	if(Events & COREEVENT_HOOK_ATTACH_GROUND)
		GameServer()->m_Events.CreateSound(m_Pos, SOUND_HOOK_ATTACH_GROUND, Mask);
	if(Events & COREEVENT_HOOK_HIT_NOHOOK)
		GameServer()->m_Events.CreateSound(m_Pos, SOUND_HOOK_NOATTACH, Mask);

	// A spectator's entity position follows the aim target; the core keeps its own position.
	if(m_pPlayer && m_pPlayer->GetTeam() == TEAM_SPECTATORS)
		m_Pos = vec2((float)m_Input.m_TargetX, (float)m_Input.m_TargetY);

	// Resend the core when clients would have predicted it wrong, every three
	// seconds anyway, and every other tick while frozen.
	const int Now = Server()->Tick();
	CNetObj_Character Predicted;
	CNetObj_Character Current;
	// The whole structs are compared byte by byte, so fields that Write leaves alone must start
	// out equal.
	mem_zero(&Predicted, sizeof(Predicted));
	mem_zero(&Current, sizeof(Current));
	m_ReckoningCore.Write(&Predicted, false);
	m_Core.Write(&Current, false);

	// A core sent at tick 1000 may stand until 1150 at 50 ticks per second and is replaced at
	// 1151. After a spawn the tick is 0, which soon forces the first send.
	const bool Matches = m_ReckoningTick + Server()->TickSpeed() * 3 >= Now && mem_compare(&Predicted, &Current, sizeof(CNetObj_Character)) == 0;
	if(Matches && !(Now % 2 == 0 && m_Core.m_FreezeTicks > 0))
		return;

	// These three belong together: the tick and core that clients receive, and the copy that
	// TickDeferred advances from the same state to imitate their prediction.
	m_ReckoningTick = Now;
	m_SendCore = m_Core;
	m_ReckoningCore = m_Core;
}

bool CCharacter::TakeDamage(vec2 Force, int Dmg, int From, int Weapon)
{
	// Applied before the damage checks, so hits still push when damage is off or a teammate is
	// spared.
	m_Core.m_Vel += Force;

	const int ClientID = GetCID();
	if(!g_Config.m_SvDamage)
		return false;
	if(GameServer()->m_Controller->IsFriendlyFire(ClientID, From) && !g_Config.m_SvTeamdamage)
		return false;

	// Damage to oneself is halved but at least 1: 5 becomes 2, and 1 stays 1.
	if(From == ClientID)
		Dmg = maximum(1, Dmg / 2);

	const int Now = Server()->Tick();
	m_DamageTaken++;
	// A hit within 25 ticks of the last one continues the burst. The first hit uses angle 0, the
	// second 0.25 and the third 0.5; a longer gap starts again at 0.
	if(Now < m_DamageTakenTick + 25)
	{
		// a burst of hits fans its stars further round each time
		GameServer()->m_Events.CreateDamageInd(m_Pos, m_DamageTaken * 0.25f, Dmg);
	}
	else
	{
		m_DamageTaken = 0;
		GameServer()->m_Events.CreateDamageInd(m_Pos, 0.0f, Dmg);
	}

	if(Dmg)
		m_Health -= Dmg; // armor is the freeze shield here, never spent on damage
	m_DamageTakenTick = Now;

	// Stays null for damage to oneself and for ids outside the client range, which skips the hit
	// sound and the happy face.
	CPlayer *pFrom = From >= 0 && From < IServer::MAX_CLIENTS && From != ClientID ? GameServer()->m_Players[From] : nullptr;
	if(pFrom)
	{
		int64_t Mask = CmaskOne(From);
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		{
			const CPlayer *pSpec = GameServer()->m_Players[i];
			if(pSpec && pSpec->GetTeam() == TEAM_SPECTATORS && pSpec->m_SpectatorID == From)
				Mask |= CmaskOne(i);
		}
		GameServer()->m_Events.CreateSound(pFrom->m_ViewPos, SOUND_HIT, Mask);
	}

	if(m_Health <= 0)
	{
		Die(From, Weapon);
		if(pFrom)
			if(CCharacter *pKillerChr = pFrom->GetCharacter())
				pKillerChr->SetEmote(EMOTE_HAPPY, Now + Server()->TickSpeed());
		return false;
	}

	GameServer()->m_Events.CreateSound(m_Pos, Dmg > 2 ? SOUND_PLAYER_PAIN_LONG : SOUND_PLAYER_PAIN_SHORT);
	SetEmote(EMOTE_PAIN, Now + 500 * Server()->TickSpeed() / 1000);
	return true;
}

void CCharacter::Die(int Killer, int Weapon)
{
	const int ClientID = GetCID();
	const int Now = Server()->Tick();
	// Set before the controller's death hook so that the hook can lengthen the wait, as TDM does.
	if(m_pPlayer)
		m_pPlayer->m_RespawnTick = Now + Server()->TickSpeed() / 2;

	CPlayer *pKiller = Killer >= 0 && Killer < IServer::MAX_CLIENTS ? GameServer()->m_Players[Killer] : nullptr;
	// The hook runs while the victim is still alive and in the world, and its result travels on in
	// the kill message.
	const int ModeSpecial = GameServer()->m_Controller->OnCharacterDeath(this, pKiller, Weapon);

	char aBuf[256];
	string_format(aBuf, sizeof(aBuf), "kill killer='%d:%s' victim='%d:%s' weapon=%d special=%d",
		Killer, Server()->ClientName(Killer), ClientID, Server()->ClientName(ClientID), Weapon, ModeSpecial);
	GameServer()->Console()->Print(IConsole::OUTPUT_LEVEL_DEBUG, "game", aBuf);

	SendKillMsg(Killer, Weapon, ModeSpecial);

	GameServer()->m_Events.CreateSound(m_Pos, SOUND_PLAYER_DIE);
	if(m_pPlayer)
		m_pPlayer->m_DieTick = Now;

	m_Alive = false;
	GameWorld()->RemoveEntity(this);
	GameWorld()->m_Core.m_apCharacters[ClientID] = nullptr;
	GameServer()->m_Events.CreateDeath(m_Pos, ClientID);
}

void CCharacter::SendKillMsg(int Killer, int Weapon, int ModeSpecial)
{
	GameServer()->SendKillMessage(Killer, GetCID(), Weapon, ModeSpecial);
}

// Decides who gets real health, armor and ammo: receiver -1, the owner, and clients whose
// spectator id is the owner unless strict spectating is on. The range check guards the player
// lookup.
bool CCharacter::SeesOwnerFields(int SnappingClient)
{
	const int ClientID = GetCID();
	if(SnappingClient == -1 || SnappingClient == ClientID)
		return true;
	if(g_Config.m_SvStrictSpectateMode || SnappingClient < 0 || SnappingClient >= IServer::MAX_CLIENTS)
		return false;
	const CPlayer *pViewer = GameServer()->m_Players[SnappingClient];
	return pViewer && pViewer->m_SpectatorID == ClientID;
}

void CCharacter::BuildSnapItem()
{
	const int Now = Server()->Tick();
	// A stop tick of -1 is always in the past, so the custom emote shows whenever no timed emote
	// is running.
	if(m_EmoteStop < Now)
	{
		m_EmoteType = m_CustomEmote;
		m_EmoteStop = -1;
	}

	// Built in the server's full form, sent from m_Tick on: game clients know
	// the object without the four leading core extension values.
	CNetObj_Character &Character = m_SnapItem;
	mem_zero(&Character, sizeof(Character));
	// With nothing sent yet, or while the world is paused, the live core goes out with tick 0
	// rather than a core to be advanced from an earlier tick.
	if(m_ReckoningTick == 0 || GameWorld()->m_Paused)
	{
		Character.m_Tick = 0;
		m_Core.Write(&Character, true);
	}
	else
	{
		Character.m_Tick = m_ReckoningTick;
		m_SendCore.Write(&Character, true);
	}

	Character.m_Emote = m_EmoteType;
	Character.m_AmmoCount = 0;
	Character.m_Health = 0;
	Character.m_Armor = 0;
	if(m_ActiveWeapon == WEAPON_NONE)
		Character.m_Weapon = g_Config.m_SvNowepsKnife ? NUM_WEAPONS : WEAPON_GUN;
	else
		Character.m_Weapon = m_ActiveWeapon;
	Character.m_AttackTick = m_AttackTick;
	Character.m_Direction = m_Input.m_Direction;

	// Blinks for four ticks out of 250 since the last input change: remainder 246 leaves 4 and
	// blinks, 245 leaves 5 and does not.
	if(Character.m_Emote == EMOTE_NORMAL && 250 - ((Now - m_LastAction) % 250) < 5)
		Character.m_Emote = EMOTE_BLINK;

	Character.m_PlayerFlags = m_pPlayer ? m_pPlayer->m_PlayerFlags : 0;
}

void CCharacter::Snap(int SnappingClient)
{
	if(!m_Alive)
		return;

	int ID = GetCID();
	// Translate replaces ID with the number this receiver knows the owner by, and a failure means
	// nothing is sent.
	if(!GameServer()->Translate(ID, SnappingClient))
		return;
	if(NetworkClipped(SnappingClient))
		return;
	SnapAs(SnappingClient, ID);
}

void CCharacter::SnapAs(int SnappingClient, int ID)
{
	// Nothing a receiver sees changes within a pass; only the translated
	// hooked id and the owner's own fields differ between receivers.
	if(m_SnapPass != GameServer()->SnapPass())
	{
		m_SnapPass = GameServer()->SnapPass();
		BuildSnapItem();
	}
	// Works on a copy, since one receiver's hooked id and private fields must not reach the next
	// through the cached item.
	CNetObj_Character Character = m_SnapItem;

	// Only a real client id is translated; "nobody hooked" stays -1.
	if(Character.m_HookedPlayer != -1)
	{
		int Hooked = Character.m_HookedPlayer;
		if(!GameServer()->Translate(Hooked, SnappingClient))
			Hooked = -1;
		Character.m_HookedPlayer = Hooked;
	}

	if(SeesOwnerFields(SnappingClient))
	{
		Character.m_Health = m_Health;
		Character.m_Armor = m_Armor;
		// The index check covers WEAPON_NONE. Unlimited ammo is stored as -1 and goes out as 0.
		if(m_ActiveWeapon >= 0 && m_ActiveWeapon < NUM_WEAPONS && m_aWeapons[m_ActiveWeapon].m_Ammo > 0)
			Character.m_AmmoCount = m_aWeapons[m_ActiveWeapon].m_Ammo;
	}

	void *pItem = Server()->SnapNewItem(NETOBJTYPE_CHARACTER, ID, NETOBJ_CHARACTER_CLIENT_SIZE);
	if(!pItem)
		return;
	// The source starts past the leading extension values, so the size must be the client's
	// shorter one; the full struct size would overrun both buffers.
	mem_copy(pItem, reinterpret_cast<const unsigned char *>(&Character) + NETOBJ_CORE_EXTENSION_INTS * sizeof(int), NETOBJ_CHARACTER_CLIENT_SIZE);
}

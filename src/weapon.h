// weapon.h - the tools a player holds: the weapon table, the local player's magazine,
// reserve and reload, firing with spread, pellets and recoil, the spade's two swings, single
// block placement, a grenade held too long, the simulated shots of other players, and the
// reports of all of these to the server. The server decides damage and block destruction;
// the client reports hits and block actions. Main thread only. The table and the rules of a
// shot are the game core's (weapon.cpp); the local player's weapon state, firing, the tools
// and the effects are the client's (weapon_use.cpp).
#pragma once
#include <cstdint>

#include "box.h"
#include "player.h"

struct sound_wav;

// One row of the weapon table, indexed by Weapon.
struct WeaponInfo {
    const char* name;         // in kill messages
    float shot_delay;         // seconds between shots
    uint8_t magazine;         // magazine size
    uint8_t reserve;          // reserve after a spawn or a restock
    float spread;
    uint8_t pellets;          // per local trigger pull
    float recoil_up;          // radians of pitch
    float recoil_side;        // side factor
    float reload_seconds;     // a whole magazine, or one shell when shell_reload is set
    bool shell_reload;        // loads one shell at a time
    int32_t block_damage;     // added to a block's damage counter per hit
    float view_recoil;        // first-person recoil amplitude (blocks)
};
inline constexpr int weapon_count = 3;
extern const WeaponInfo weapon_table[weapon_count];
// The row of a weapon value; values out of range read as the rifle.
const WeaponInfo& weapon_info(int weapon);
float weapon_shot_delay(int weapon);

// Hit codes of PacketHit.
enum HitCode : int8_t {
    hit_code_none = -1,
    hit_code_torso = 0,
    hit_code_head = 1,
    hit_code_arms = 2,
    hit_code_legs = 3,
    hit_code_spade = 4,
};
// Body-part bits of a hit mask (player_draw).
enum HitMaskBits : uint32_t {
    hit_mask_torso = 0x01,
    hit_mask_head = 0x02,
    hit_mask_arms = 0x04,
    hit_mask_legs = 0x08,
};
// The code of a mask by priority: head, torso, legs, arms; hit_code_none for no bit.
int weapon_hit_code(uint32_t mask);
// How far above the hit player's eye the blood of a code appears (0 for none).
float weapon_blood_offset(int code);

// Block actions of PacketBlockAction.
enum BlockActionKind : uint8_t { block_action_build = 0, block_action_destroy = 1, block_action_column = 2 };

// Where the module's effects go: the sound, particle and tracer modules in the program;
// tests record them. sound: at the listener when local, else at the point, attached to
// player owner when owner >= 0.
struct WeaponEffects {
    void (*sound)(sound_wav* record, bool local, Vec3 at, int owner);
    void (*particles)(uint32_t color, float x, float y, float z, float speed, float vertical, int count,
                      float min_size, float max_size);
    void (*casing)(const PlayerRecord& player);
    void (*tracer)(uint8_t type, float x, float y, float z, float vx, float vy, float vz);
};
extern WeaponEffects weapon_effects;
// The real modules, as weapon_effects starts.
WeaponEffects weapon_effects_default();

// The shot and reload sounds of a weapon value (out of range: the rifle's).
sound_wav* weapon_shot_sound(int weapon);
sound_wav* weapon_reload_sound(int weapon);

// --- the local player's weapon state ---
extern uint8_t local_magazine;   // rounds in the magazine
extern uint8_t local_reserve;    // rounds in reserve
extern uint8_t reloading;        // 1 while a reload runs
extern float reload_start_time;  // start of the reload, or of the current shotgun shell
extern float local_shot_time;    // the last local shot

// After a spawn, a restock and the state message: a full magazine and reserve of the local
// player's weapon, no reload.
void weapon_reset();
// The server's answer to a reload (or any PacketWeaponReload for the local player): the
// counts to adopt, whatever the local reload state.
void weapon_counts_set(uint8_t magazine, uint8_t reserve);
// min(magazine size, reserve, magazine size - magazine), not below 0.
int weapon_reload_amount();
// Starts a reload (reload key); nothing with an empty reserve, a full magazine or a reload
// already running. Plays the reload sound and reports PacketWeaponReload.
void weapon_reload();
// Stops a shotgun reload (left click while reloading) so the gun fires at once.
void weapon_reload_interrupt();
bool weapon_is_reloading();

// Per frame in first person: reload progress, then firing while the trigger is held.
void weapon_update();
// One trigger pull of the local player: pellets, reports, effects, recoil.
void weapon_fire();
// Adds the random spread of the record's weapon (halved when aiming, and when crouching
// with the rifle or SMG) to d, drawing two random_next values per axis. Not normalised.
void weapon_spread(const PlayerRecord& p, Vec3& d);
// d x 8 + the record's velocity: a tracer's velocity in blocks per tick.
Vec3 weapon_tracer_velocity(Vec3 d, const PlayerRecord& p);
// The recoil of one pull, before it is applied: side (yaw) and up (pitch) in radians, from
// two readings of the clock in seconds (now, then now2 for the side's sign).
void weapon_recoil(const PlayerRecord& p, float now, float now2, float* side, float* up);

// --- tools ---
// Single block placement while the primary button is held with the block (first person).
void tool_place_block();
// A grenade held for more than 3 s is dropped at the feet (first person, primary held).
void tool_grenade_overcook();
// The spade action of one player holding the spade with a button set.
void tool_spade(PlayerRecord& p, int id);
// The simulated shot of another player holding the gun: sound, tracer, casing, debris and
// blood; nothing is reported.
void tool_remote_shot(PlayerRecord& p, int id);

// Every weapon timer reads the player clock (player_now).
// Module state back to its start (tests): a loaded rifle, no reload, timers 0.
void weapon_state_clear();

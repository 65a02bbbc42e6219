// player.h - the 256 player slots, the local player's counters and the movement physics,
// which is the server's own: every rule here runs in single precision exactly as the server
// runs it. Main thread only; the physics reads the map through map_cell_get (column locks).
#pragma once
#include <cstdint>
#include "box.h"

inline constexpr int player_slots = 256;

// Movement bits of move_bits.
enum MoveBits : uint8_t {
    move_bit_forward = 0x01,
    move_bit_back = 0x02,
    move_bit_left = 0x04,
    move_bit_right = 0x08,
    move_bit_jump = 0x10,
    move_bit_crouch = 0x20,
    move_bit_sneak = 0x40,
    move_bit_sprint = 0x80,
};

// Action bits of buttons.
enum ButtonBits : uint8_t { button_bit_primary = 0x01, button_bit_secondary = 0x02 };
inline constexpr uint8_t button_bits_all = button_bit_primary | button_bit_secondary;

// Held tools (the tool_* names belong to the tools' operations).
enum ToolKind : uint8_t { tool_kind_spade = 0, tool_kind_block = 1, tool_kind_gun = 2, tool_kind_grenade = 3 };
enum Weapon : uint8_t { weapon_rifle = 0, weapon_smg = 1, weapon_shotgun = 2 };

inline constexpr uint8_t team_spectator = 255;

// One slot. Positions, eye, velocity and orientations are in the world frame (y up);
// velocities are in blocks per tick (1/32 s); times are readings of the player clock.
struct PlayerRecord {
    char name[20];              // zero-terminated
    Vec3 pos;
    Vec3 orientation;           // unit facing vector
    Vec3 orientation_smooth;    // smoothed facing, for drawing head and arms
    Vec3 casing_origin;         // where a spent casing is spawned (written while drawing)
    Vec3 casing_direction;
    float last_shot_time;       // others: last simulated shot
    int32_t magazine_rounds;    // others: rounds in the gun, as simulated
    float spade_time;           // start of the current spade swing
    uint8_t spade_pending;      // 1 while a swing is in progress
    uint8_t spade_mode;         // 0 none, 1 primary, 2 secondary
    int32_t score;
    uint8_t team;               // 0, 1 or team_spectator
    uint8_t weapon;             // Weapon
    uint8_t tool;               // ToolKind
    uint8_t alive;
    uint8_t connected;
    float tool_lock_time;       // last block placement, grenade throw or locked tool
    float tool_switch_time;     // last tool change or lock
    float toolbar_time;         // the HUD's tool strip was last shown
    uint8_t toolbar_visible;
    uint8_t block_color[3];     // red, green, blue
    uint8_t move_bits;          // MoveBits
    uint8_t buttons;            // ButtonBits
    float primary_time;         // primary button last pressed (local: grenade pin pulled)
    float secondary_time;
    uint8_t jump_request;       // a jump is requested for the next step
    uint8_t airborne;
    uint8_t wade;               // standing in the bottom water layers
    float climb_time;           // last step-up onto a block
    Vec3 velocity;
    Vec3 eye;                   // pos, lowered for a moment after a step-up
    float step_sound_time;      // last footstep sound
    float step_time;            // start of the current walking half-cycle
    uint8_t step_phase;         // which leg leads
};

extern PlayerRecord player_table[player_slots];
extern uint8_t local_player_id;
extern uint8_t local_health;    // 100 at spawn and restock
extern uint8_t local_blocks;    // 50 at spawn and restock, never above 50
extern uint8_t local_grenades;  // 3 at spawn and restock
// World-frame eye height the first-person tool is drawn at.
extern float view_bob_height;

// Aim target of the camera ray, reset by players_update_all every frame.
extern int32_t aim_player;      // -1 none
extern int32_t aim_part;        // -1 none, 0 torso, 1 head, 2 arms, 3 legs
extern float aim_distance;

// The sounds the movement plays, in the order of their table.
enum PlayerSound : uint8_t {
    player_sound_jump,
    player_sound_waterjump,
    player_sound_land,
    player_sound_waterland,
    player_sound_fallhurt,
    player_sound_step_first,    // footstep1..4, then wade1..4: eight entries
    player_sound_count = player_sound_step_first + 8,
};

// Where movement sounds go: a positional sound at (x, y, z) world frame, heard at the
// listener when local is set, owned by a player when owner >= 0. Unset plays nothing.
using PlayerSoundSink = void (*)(PlayerSound sound, float x, float y, float z, bool local,
                                 int owner);
void player_set_sound_sink(PlayerSoundSink sink);

// The clock every player timer reads, in seconds; the default clock until a thread sets its
// own (null: the default again). The clock and the sound sink are the calling thread's own.
void player_set_clock(double (*clock)());
// The default clock of every thread: the window timer in a program that links the client
// (player_draw.cpp installs it as the program starts), else a clock that reads 0 (null).
void player_set_default_clock(double (*clock)());
// Now on that clock, in single precision as every timer field is stored.
float player_now();

// Start-up and a new map: player_reset for every slot, scores to 0.
void players_reset_all();
// Clears a slot before a join fills it.
void player_reset(PlayerRecord& p);
// Connected, and of a team the local player may watch (any non-spectator for a spectator).
bool player_can_follow(const PlayerRecord& p);
// 1.05 crouching, else 1.1: the camera and shots start this far above eye.y.
float player_eye_height(const PlayerRecord& p);
// 0 alive, 1 dead: the height above pos the follow camera aims at.
float player_follow_height(const PlayerRecord& p);

// Solidity of a physics-frame point (z down, top layer z = 0). Outside the map sideways and
// below its bottom is solid, above it open; a NaN coordinate is solid.
bool clip_box(float x, float y, float z);
// The record must be in the physics frame. Moves it through the map by dt.
void player_box_move(PlayerRecord& p, float dt);
// The record must be in the physics frame. Places eye after a move.
void player_eye_update(PlayerRecord& p);
// One movement step of a living or dead player. The step is local (sounds at the listener)
// when id is the local player's and the camera is in first person.
void player_physics_step(PlayerRecord& p, float dt, int id);
// Tries to stand up from a crouch; true when the crouch may end (the body may be raised).
bool player_try_uncrouch(PlayerRecord& p);
// The per-frame pass over every slot: smoothing, spade swings, the others' physics, drawing
// and aiming, their shots (client; player_draw.cpp).
void players_update_all(float dt);

// --- drawing (player_draw.cpp) ---
// Draws one player (when draw is set: GL, model matrix current) and tests the ray against
// its body parts (when ray is given), placing every part on the current model matrix, which
// the caller leaves as the identity. Returns the hit mask: 0x01 torso, 0x02 head, 0x04 arms,
// 0x08 legs; a corpse is never hit. Writes the record's casing points. id is the slot (the
// local player's id gives the first-person view in camera_mode_first_person; any other
// value, such as 256 for the menu models, draws in third person).
uint32_t player_draw(PlayerRecord& p, int id, const Ray* ray, bool draw);
// Spade swing angles in degrees, set by spade_swing_angles and used right away.
extern float swing_pitch, swing_yaw;
void spade_swing_angles(const PlayerRecord& p);
// The first-person tool's offset: recoil, spade thrust, grenade wind-up (0 for any record
// but the local player's in first person, and for 0.5 s after a tool lock).
Vec3 tool_view_offset(const PlayerRecord& p);

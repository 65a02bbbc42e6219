// grenade.h - every grenade in flight, the local player's own included: a fixed pool moved
// each frame by a bouncing point physics, drawn spinning, with its bounce sound, and on the
// end of its fuse the explosion sound and debris. The client decides nothing else about an
// explosion: the server sends the destroyed blocks and the damage. Main thread only; "now"
// is the player clock (player_now). The pool, the physics and the fuse are the game core's
// (grenade.cpp); the sounds, the debris and the drawing the client's (grenade_draw.cpp).
#pragma once
#include <cstdint>

#include "box.h"

inline constexpr int grenade_pool_size = 768;

struct Grenade {
    uint8_t active;
    uint8_t owner;      // the thrower's player id (kept, not used)
    float fuse;         // seconds from creation to explosion
    float created_time;
    Vec3 pos;           // world frame
    Vec3 velocity;      // world frame, blocks per tick
};

extern Grenade grenade_pool[grenade_pool_size];

// Empties the pool (tests; the game never clears it).
void grenade_reset_all();
// Takes the first free entry, marks it active with created_time now, and returns it. With
// all entries active it returns the last one untouched, for the caller to overwrite.
Grenade* grenade_new();
// The grenade message's entry: a grenade from the thrower with the fuse, position and
// velocity in the world frame. Dropped with a log line when any of them is not finite;
// returns the entry or null.
Grenade* grenade_add(uint8_t owner, float fuse, Vec3 pos, Vec3 velocity);
// Solidity for the grenade physics at a cell of the physics frame (x, y horizontal, z down):
// sides wrap once, nothing above the map is solid, the bottom layer counts as the layer
// above it, and everything from depth 64 down is solid.
bool grenade_clip(int x, int y, int z);
// One movement step of dt seconds: 0 moved freely, 1 touched something nearly at rest,
// 2 hit something while moving.
enum GrenadeMove : int { grenade_moved = 0, grenade_touched = 1, grenade_bounced = 2 };
int grenade_move(Grenade& grenade, float dt);
// One frame of an active grenade at time now: grenade_step_fuse_ended once its fuse has run
// out (the caller plays the explosion, then calls grenade_explode), else its movement step,
// grenade_step_bounced when that hit something while moving (counted for the explosion's
// log line), grenade_step_moved otherwise.
enum GrenadeStep : int { grenade_step_moved, grenade_step_bounced, grenade_step_fuse_ended };
GrenadeStep grenade_step(Grenade& grenade, float dt, float now);
// Ends the grenade, with the explosion's log line.
void grenade_explode(Grenade& grenade);
// Explodes, moves and draws every grenade (GL); once per frame (client; grenade_draw.cpp).
void grenade_update(float dt);

// tracer.h - the pool of tracers: the visible projectiles of shots, voxel models that fly
// along the shot for at most half a second and stop, with an impact sound, at the first
// block in their way. Purely visual; the map views read the pool to draw them too.
// Main thread only; "now" is the player clock (player_now).
#pragma once
#include <cstdint>

#include "box.h"

inline constexpr int tracer_pool_size = 1280;
inline constexpr float tracer_lifetime = 0.5f;

struct Tracer {
    Vec3 pos;       // world frame
    Vec3 velocity;  // blocks per tick
    uint8_t type;   // the Weapon whose model it draws
    float created_time;
    uint8_t active;
};

extern Tracer tracer_pool[tracer_pool_size];

// Empties the pool (start-up; tests).
void tracer_init();
// Starts a tracer of the weapon type a quarter tick ahead of the origin with the velocity
// (blocks per tick). Dropped when the pool is full, and when the origin or the velocity is
// not finite or the velocity is zero (nothing to fly along).
void tracer_add(uint8_t type, float x, float y, float z, float vx, float vy, float vz);
// Moves every tracer by dt seconds; a block within this frame's travel stops it there.
void tracer_update(float dt);
// Draws every active tracer along its flight (GL).
void tracer_render();

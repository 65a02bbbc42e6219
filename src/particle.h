// particle.h - the pool of short-lived particles: flat-coloured cubes thrown out by broken
// blocks, impacts, blood and explosions, and the spent casings guns eject (drawn as small
// voxel models). They fall, bounce off the map, slow down and shrink away within two
// seconds. Purely visual. Main thread only; "now" is the player clock (player_now).
#pragma once
#include <cstdint>

#include "box.h"

struct PlayerRecord;

inline constexpr int particle_pool_size = 8192;
inline constexpr uint8_t particle_type_cube = 255;

struct Particle {
    Vec3 pos;          // centre, world frame
    Vec3 velocity;     // blocks per second
    Vec3 orientation;  // casings: the shooter's orientation at ejection
    uint8_t type;      // particle_type_cube, or the Weapon whose casing it is
    float size;        // edge at full size
    float created_time;
    float fade_time;   // 0 until the first update, then the time of that update
    uint32_t color;    // 0x00BBGGRR; casings carry 0xFFFF
    int32_t active;
};

extern Particle particle_pool[particle_pool_size];

// Empties the pool (start-up; tests).
void particle_init();
// The pool keeps an index of its free slots beside the active flags. Code that writes
// particle_pool directly (tests) calls this afterwards to rebuild the index from the flags.
void particle_pool_sync();
// Slots free for new particles: 0 when the pool is full.
int particle_free_slots();
// Throws up to count cubes of the colour out of (x, y, z) in random directions at speed
// (blocks per second), the vertical component scaled by vertical, sizes between min_size
// and max_size. Each takes the lowest free slot, found in a few word scans; a full pool
// places fewer or none, and with no free slot the call returns at once.
void particle_create(uint32_t color, float x, float y, float z, float speed, float vertical, int count,
                     float min_size, float max_size);
// Ejects one casing of the player's weapon from its casing_origin along casing_direction.
void particle_create_casing(const PlayerRecord& player);
// Moves every particle by dt seconds against the map (the bottom layer is no obstacle).
void particle_update(float dt);
// Draws every particle: the cubes in one quad draw, casings model by model (GL).
void particle_render();
// The cubes particle_render draws at time now, in slot order: 24 vertices each (six
// counter-clockwise quads), 3 floats and 3 colour bytes per vertex. Returns the cubes.
int particle_cube_arrays(float now, float* positions, uint8_t* colors);
// Whether a cube of edge s centred at (x, y, z) touches a solid cell above the bottom layer
// (touching faces count): the probe of the particle step, as box_hits_map with lowest
// height 1 answers it. Main thread only.
bool particle_touches_map(float x, float y, float z, float s);
// The edge of a particle at time now: full size until its first update, then shrinking
// linearly to nothing over two seconds.
float particle_current_size(const Particle& p, float now);

// The particle pool: spawning, movement against the map and drawing.
#include "particle.h"

#include "player.h"

Particle particle_pool[particle_pool_size];

void particle_init() {}
void particle_create(uint32_t, float, float, float, float, float, int, float, float) {}
void particle_create_casing(const PlayerRecord&) {}
void particle_update(float) {}
void particle_render() {}
float particle_current_size(const Particle& p, float) { return p.size; }

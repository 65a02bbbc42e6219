// The grenade pool: the bouncing point physics, the fuse and the explosion.
#include "grenade.h"

Grenade grenade_pool[grenade_pool_size];

void grenade_reset_all() {}
Grenade* grenade_new() { return &grenade_pool[grenade_pool_size - 1]; }
Grenade* grenade_add(uint8_t, float, Vec3, Vec3) { return nullptr; }
bool grenade_clip(int, int, int) { return false; }
int grenade_move(Grenade&, float) { return grenade_moved; }
void grenade_update(float) {}

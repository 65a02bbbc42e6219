// hud_shim.cpp - the stand-ins declared in hud_shim.h: state is plain storage, the sounds
// are dropped.
#include "hud_shim.h"

namespace hud_shim {

uint8_t local_magazine, local_reserve;
float local_shot_time;
void weapon_reload() {}
void weapon_reload_interrupt() {}
bool weapon_is_reloading()
{
    return false;
}
float weapon_shot_delay(int weapon)
{
    return weapon == 1 ? 0.1f : weapon == 2 ? 1.0f : 0.5f;
}

void sound_play(const char*) {}
void sound_volume(float) {}

} // namespace hud_shim

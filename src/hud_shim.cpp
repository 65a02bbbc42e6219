// hud_shim.cpp - the stand-ins declared in hud_shim.h. Each does the least that keeps the
// screens honest: state is plain storage, drawing draws nothing, sends are dropped.
#include "hud_shim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace hud_shim {

bool network_connected, network_joined, network_map_loading;
uint32_t network_map_size, network_map_received;
bool network_connect_string(const char*)
{
    return false;
}
void network_disconnect() {}
void network_send(uint8_t, const void*, size_t) {}
void network_send_color() {}
int network_ping()
{
    return 0;
}
GameState gamestate;
float damage_time, death_time;
Vec3 damage_source;
uint8_t respawn_seconds;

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

void grenade_add_local(const PacketGrenade&) {}

} // namespace hud_shim

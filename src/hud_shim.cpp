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

texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo,
    texture_smgammo, texture_shotgunammo, texture_semi, texture_smg, texture_shotgun,
    texture_white, texture_target, texture_indicator, texture_ui_bg, texture_ui_input,
    texture_color_palette;
void texture_draw(texture*, float, float, float, float) {}
void texture_draw_sub(texture*, float, float, float, float, float, float, float, float) {}
void texture_draw_empty(float, float, float, float) {}
void texture_draw_rotated(texture*, float, float, float, float, float) {}
uint32_t texture_palette_color(int shade, int hue)
{
    static const int base[3][8] = {{15, 31, 31, 31, 0, 0, 0, 31},
                                   {15, 0, 15, 31, 31, 31, 0, 0},
                                   {15, 0, 0, 0, 0, 31, 31, 31}};
    uint32_t color = 0;
    for (int k = 0; k < 3; k++) {
        int x = base[k][hue & 7];
        int c = x > 0 ? x + (2 * x + 2) * shade : (shade < 4 ? 0 : 64 * shade - 225);
        color |= uint32_t(std::min(c, 255)) << (8 * k);
    }
    return color;
}
void font_select(int) {}
float font_length(float size, const char* text)
{
    size_t n = 0;
    while (text[n])
        n++;
    return size * 0.5f * float(n) + 0.125f * size;
}
void font_render(float, float, float, const char*) {}
void font_centered(float, float, float, const char*) {}

} // namespace hud_shim

// hud_shim.h - stand-ins for the parts of other modules that the screens use and that the
// program does not have yet. Everything here lives in namespace hud_shim, so it can never
// collide with the real module once that lands; each section goes away when its module
// arrives and the screens include the real header instead.
#pragma once
#include <cstddef>
#include <cstdint>

#include "box.h"
#include "network_packets.h"

// The 3D pass of the in-game screen needs the matrix stack and the voxel models.
#define HUD_HAVE_MODELS 0

namespace hud_shim {

// --- network ---
extern bool network_connected, network_joined, network_map_loading;
extern uint32_t network_map_size, network_map_received;
bool network_connect_string(const char* text);
void network_disconnect();
void network_send(uint8_t id, const void* body, size_t length);
void network_send_color();
int network_ping();
struct Team {
    char name[11];
    uint8_t red, green, blue;
};
struct GameState {
    Team team_1, team_2;
    uint8_t gamemode;
    TcState gamemode_tc;
    struct {
        uint8_t territory, team;
        float rate, progress, update;
    } progressbar;
};
extern GameState gamestate;
extern float damage_time, death_time;
extern Vec3 damage_source;
extern uint8_t respawn_seconds;

// --- weapon (local magazine and reserve, reloading) ---
extern uint8_t local_magazine, local_reserve;
extern float local_shot_time;
void weapon_reload();
void weapon_reload_interrupt();
bool weapon_is_reloading();
float weapon_shot_delay(int weapon);

// --- sound: the screens' sounds are named by file until the sound records exist ---
void sound_play(const char* wav);
void sound_volume(float gain);

// --- grenades: the thrower's own copy of a thrown grenade ---
void grenade_add_local(const PacketGrenade& message);

// --- textures, fonts, matrices, models ---
struct texture {
    int width, height;
    unsigned texture_id;
};
extern texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo,
    texture_smgammo, texture_shotgunammo, texture_semi, texture_smg, texture_shotgun,
    texture_white, texture_target, texture_indicator, texture_ui_bg, texture_ui_input,
    texture_color_palette;
void texture_draw(texture* t, float x, float y, float w, float h);
void texture_draw_sub(texture* t, float x, float y, float w, float h, float u, float v, float du, float dv);
void texture_draw_empty(float x, float y, float w, float h);
void texture_draw_rotated(texture* t, float x, float y, float w, float h, float angle);
uint32_t texture_palette_color(int x, int y);
void font_select(int face);
float font_length(float size, const char* text);
void font_render(float x, float y, float size, const char* text);
void font_centered(float x, float y, float size, const char* text);

} // namespace hud_shim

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
#define HUD_HAVE_MODELS 1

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
    CtfState gamemode_ctf;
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

} // namespace hud_shim

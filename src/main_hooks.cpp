// The shell's hooks into the modules that plug into it. Each owner replaces the body of
// its hook (and nothing else here) when the module lands; until then the shell runs
// without it: no screens, no connection, no subsystems.
#include "chunk.h"
#include "font.h"
#include "gl.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "ping.h"
#include "player.h"
#include "sound.h"
#include "texture.h"
#include "tracer.h"

// Network: network_connect_string(address).
bool main_connect_address(const char* address) { return network_connect_string(address); }

// Screens: the active screen gets every event its handlers take.
void screen_init() { hud_init(); }
void screen_enter_game() { hud_change(&hud_ingame); }
void screen_on_key(int control, int action, int mods, int key)
{
    if (hud_active->on_key)
        hud_active->on_key(control, action, mods, key);
}
void screen_on_cursor(double x, double y)
{
    if (hud_active->on_cursor)
        hud_active->on_cursor(x, y);
}
void screen_on_mouse_button(int button, int action, int mods)
{
    if (hud_active->on_mouse_button)
        hud_active->on_mouse_button(button, action, mods);
}
void screen_on_scroll(double offset)
{
    if (hud_active->on_scroll)
        hud_active->on_scroll(offset);
}
int screen_text_input_mode() { return text_input_mode; }
void screen_text_input_char(unsigned int codepoint) { text_input_char(codepoint); }
// Fonts: font_reset(), since baked text sizes follow the window height.
void main_font_reset() { font_reset(); }
// Chat: chat_add(0, 255, text), which also logs the line at INFO.
void screen_chat_notice(const char* text) { chat_add(0, 255, text); }

// The initialisers, in this order: the map's arrays (map_colors and map_overview, every
// byte 0xFF, check_allocation with "init"); GL helpers; font_init; the player table;
// particle_init; the network host and message table; the voxel models; texture_init; the
// sound device and effects; tracer_init; the screens (screen_init); chunk_init; the
// server-ping socket.
void subsystems_init()
{
    map_init();
    gl_helpers_init(nullptr);
    font_init();
    players_reset_all();
    player_set_sound_sink(sound_player);
    particle_init();
    network_init();
    kv6_init();
    texture_init();
    sound_init();
    tracer_init();
    screen_init();
    chunk_init();
    ping_init();
}
// Per frame after frame_draw, in this order: particle update with dt, sound update,
// network update.
void subsystems_update(float dt)
{
    particle_update(dt);
    sound_update();
    network_update();
}
// On exit, first: close the server-ping socket.
void main_close_ping() { ping_deinit(); }
// On exit, after the news page: disconnect from the server when connected.
void main_disconnect() { network_disconnect(); }

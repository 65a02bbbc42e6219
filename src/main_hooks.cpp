// The shell's hooks into the modules that plug into it. Each owner replaces the body of
// its hook (and nothing else here) when the module lands; until then the shell runs
// without it: no screens, no connection, no subsystems.
#include "log.h"
#include "main.h"
#include "player.h"

// Network: network_connect_string(address).
bool main_connect_address(const char*) { return false; }

// Screens: hud_init() makes the server browser active.
void screen_init() {}
// Screens: hud_change(&hud_ingame).
void screen_enter_game() {}
// Screens: the active screen's on_key, on_cursor, on_mouse_button and on_scroll, when present.
void screen_on_key(int, int, int, int) {}
void screen_on_cursor(double, double) {}
void screen_on_mouse_button(int, int, int) {}
void screen_on_scroll(double) {}
// Screens: text_input_mode and text_input_char(codepoint).
int screen_text_input_mode() { return 0; }
void screen_text_input_char(unsigned int) {}
// Fonts: font_reset(), since baked text sizes follow the window height.
void main_font_reset() {}
// Chat: chat_add(0, 255, text), which also logs the line at INFO.
void screen_chat_notice(const char* text) { log_info("%s", text); }

// The initialisers, in this order: the map's arrays (map_colors and map_overview, every
// byte 0xFF, check_allocation with "init"); GL helpers; font_init; the player table;
// particle_init; the network host and message table; the voxel models; texture_init; the
// sound device and effects; tracer_init; the screens (screen_init); chunk_init; the
// server-ping socket.
void subsystems_init()
{
    players_reset_all();
    screen_init();
}
// Per frame after frame_draw, in this order: particle update with dt, sound update,
// network update.
void subsystems_update(float) {}
// On exit, first: close the server-ping socket.
void main_close_ping() {}
// On exit, after the news page: disconnect from the server when connected.
void main_disconnect() {}

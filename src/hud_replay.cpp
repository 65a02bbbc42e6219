// hud_replay.cpp - the playback screen: the world as the demo's game left it, the in-game HUD
// over it, and a bar at the bottom with the time, the length and the speed. Space pauses, the
// left and right arrows seek 10 s, the up and down arrows change the speed, F1 to F4 choose
// the camera, Escape leaves to the server browser.
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "camera.h"
#include "config.h"
#include "font.h"
#include "hud.h"
#include "player.h"
#include "replay.h"
#include "texture.h"
#include "window.h"

void hud_ingame_render_2d(float scale_x, float scale_y);
void hud_ingame_render_3d();

namespace {

// The windowing library's key codes of the keys this screen takes.
constexpr int key_space = 32, key_escape = 256, key_right = 262, key_left = 263, key_down = 264, key_up = 265,
              key_f1 = 290, key_f4 = 293;

double cursor_seen[2] = {0, 0};

void replay_enter()
{
    text_input_mode = text_input_mode_off;
    hud_cursor_mode(cursor_captured);
    hud_cursor_position(&cursor_seen[0], &cursor_seen[1]);
}

void replay_key(int, int action, int, int key)
{
    if (action != key_press && !(action == key_repeat && (key == key_left || key == key_right)))
        return;
    if (key == key_space) {
        replay_pause(!replay.paused);
    } else if (key == key_left) {
        replay_seek(replay.time_ms - replay_seek_step_ms);
    } else if (key == key_right) {
        replay_seek(replay.time_ms + replay_seek_step_ms);
    } else if (key == key_up) {
        replay_speed_step(1);
    } else if (key == key_down) {
        replay_speed_step(-1);
    } else if (key >= key_f1 && key <= key_f4) {
        replay_camera_set(uint8_t(key - key_f1));
    } else if (key == key_escape) {
        replay_stop();
        hud_change(&hud_serverlist);
    }
}

// Mouse look for the cameras the viewer steers (free flight and following).
void replay_cursor(double x, double y)
{
    double dx = x - cursor_seen[0], dy = y - cursor_seen[1];
    cursor_seen[0] = x;
    cursor_seen[1] = y;
    if (replay.camera == replay_camera_recorded || replay.camera == replay_camera_overview)
        return;
    camera_yaw -= settings.mouse_sensitivity * 0.0004f * float(int(dx));
    camera_pitch += settings.mouse_sensitivity * 0.0004f * float(int(dy));
    camera_clamp_angles();
}

// The follow camera steps through the players as in spectator mode.
void replay_mouse_button(int button, int action, int)
{
    if (action != action_press || replay.camera != replay_camera_follow)
        return;
    if (button == mouse_left)
        camera_follow_id = hud_follow_step(camera_follow_id, -1);
    else if (button == mouse_right)
        camera_follow_id = hud_follow_step(camera_follow_id, 1);
}

void bar_render(float w, float h, float s)
{
    float height = 22 * s;
    glColor3f(0.1f, 0.1f, 0.1f);
    texture_draw(&texture_white, 0, height, w, height);
    float length = float(replay.demo.length_ms);
    float f = length > 0 ? float(replay.time_ms) / length : 1.0f;
    float left = 160 * s, right = w - 160 * s;
    glColor3f(0.35f, 0.35f, 0.35f);
    texture_draw(&texture_white, left, 14 * s, right - left, 6 * s);
    glColor3f(1.0f, 0.8f, 0.2f);
    texture_draw(&texture_white, left, 14 * s, (right - left) * f, 6 * s);
    font_select(0);
    glColor3f(1, 1, 1);
    char text[96];
    snprintf(text, sizeof text, "%s / %s", replay_time_text(replay.time_ms).c_str(),
             replay_time_text(replay.demo.length_ms).c_str());
    font_render(8 * s, 19 * s, 16 * s, text);
    float speed = replay_speeds[replay.speed_index];
    if (speed < 1)
        snprintf(text, sizeof text, "%s%gx", replay.paused ? "PAUSED " : "", speed);
    else
        snprintf(text, sizeof text, "%s%ix", replay.paused ? "PAUSED " : "", int(speed));
    font_render(w - 8 * s - font_length(16 * s, text), 19 * s, 16 * s, text);
    if (replay.ended) {
        const char* line = replay.stop_reason.empty() ? "End of demo" : nullptr;
        char stopped[320];
        if (!line) {
            snprintf(stopped, sizeof stopped, "Demo stopped: %s", replay.stop_reason.c_str());
            line = stopped;
            glColor3f(1, 0.2f, 0.2f);
        }
        font_render((w - font_length(20 * s, line)) / 2, h - 36 * s, 20 * s, line);
    }
    glColor3f(1, 1, 1);
}

void replay_render_2d(float scale_x, float s)
{
    hud_ingame_render_2d(scale_x, s);
    hud_replay.draw_local_model = hud_ingame.draw_local_model;
    bar_render(float(settings.xres), float(settings.yres), s);
}

} // namespace

Hud hud_replay = {
    .on_enter = replay_enter,
    .render_3d = hud_ingame_render_3d,
    .render_2d = replay_render_2d,
    .on_key = replay_key,
    .on_cursor = replay_cursor,
    .on_mouse_button = replay_mouse_button,
    .on_scroll = nullptr,
    .draw_world = 1,
};

// ---- what the demos take from the screens ------------------------------------------------------

namespace {

int ingame_menu() { return selection_menu; }
void ingame_menu_set(int menu) { selection_menu = menu; }

// The name the server browser showed for the address now connected to, or "".
std::string server_name_of(const char* address)
{
    std::lock_guard<std::mutex> hold(serverlist_lock);
    for (const ServerRow& row : serverlist)
        if (address[0] && strstr(row.identifier, address))
            return row.name;
    return "";
}

} // namespace

[[maybe_unused]] static const bool replay_screens_installed =
    (replay_screens = {ingame_menu, ingame_menu_set, hud_follow_step, server_name_of, game_version}, true);

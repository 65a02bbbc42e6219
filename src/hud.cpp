// hud.cpp - the screen framework: the active screen and how it changes, joining a game,
// the text-input line, the timed notice, the menu frame with its tab links, and the server
// browser in its minimal form (the settings and controls screens have files of their own).
#include "hud.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunk.h"
#include "file.h"
#include "camera.h"
#include "config.h"
#include "hud_shim.h"
#include "network.h"
#include "font.h"
#include "texture.h"
#include "window.h"
#include "player.h"
#include "log.h"
#include "main.h"
#include "map.h"

using namespace hud_shim;

Hud* hud_active = &hud_serverlist;

void (*hud_send)(uint8_t id, const void* body, size_t length) = network_send;
void (*hud_cursor_mode)(int mode) = window_cursor_mode;
void (*hud_cursor_position)(double* x, double* y) = window_cursor_position;

char text_input[text_input_size];
int32_t text_input_mode;

char notice_text[notice_text_size];
float notice_start;
float notice_seconds;

void hud_init()
{
    hud_change(&hud_serverlist);
}

void hud_change(Hud* screen)
{
    controls_reset_toggles();
    hud_active = screen;
    if (screen->on_enter)
        screen->on_enter();
}

void hud_join(const char* text)
{
    Hud* next = &hud_ingame;
    if (file_exists(text)) {
        size_t size = 0;
        uint8_t* data = file_load(text, &size);
        map_decode_vxl(data, size, map_colors);
        free(data);
        chunk_queue_all();
        camera_mode = 1;
        PlayerRecord& local = player_table[local_player_id];
        local.pos = {256.0f, 63.0f, 256.0f};
        local.eye = local.pos;
        log_info("Viewing map %s offline", text);
    } else if (!network_connect_string(text)) {
        next = &hud_serverlist;
    }
    hud_change(next);
}

void text_input_char(uint32_t codepoint)
{
    if (text_input_mode == 0)
        return;
    size_t length = strlen(text_input);
    if (length >= size_t(text_input_limit))
        return;
    text_input[length] = char(codepoint & 0xFF);
    text_input[length + 1] = 0;
}

void hud_notice(const char* text, float seconds)
{
    snprintf(notice_text, sizeof notice_text, "%s", text);
    notice_start = player_now();
    notice_seconds = seconds;
}

bool hud_notice_visible()
{
    return player_now() - notice_start < notice_seconds;
}

// --- menu frame ---

float hud_menu_x0(float width, float s)
{
    return (width - 600.0f * s) / 2.0f;
}

int hud_menu_tab_hit(const HudTab tabs[2], double x, double y, float width, float s,
                     float (*label_length)(float size, const char* text))
{
    if (y < 77.0 * s || y >= 97.0 * s)
        return -1;
    float x0 = hud_menu_x0(width, s);
    for (int i = 0; i < 2; i++) {
        float centre = x0 + tabs[i].offset * s;
        float half = label_length(20.0f * s, tabs[i].label) / 2.0f;
        if (x >= centre - half && x < centre + half)
            return i;
    }
    return -1;
}

void hud_menu_frame(const char* title, const HudTab tabs[2], float s)
{
    float w = float(settings.xres), h = float(settings.yres);
    float t = player_now();
    glColor3f(0.5f, 0.5f, 0.5f);
    texture_draw_sub(&texture_ui_bg, 0, h, w, h, t / 32.0f, t / 32.0f, w / 512.0f, h / 512.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0, 0, 0, 0.66f);
    texture_draw_empty((w - 640.0f * s) / 2.0f, 550.0f * s, 640.0f * s, 600.0f * s);
    glDisable(GL_BLEND);
    float x0 = hud_menu_x0(w, s);
    font_select(0);
    glColor3f(1, 1, 0);
    font_render(x0, 535.0f * s, 36.0f * s, title);
    glColor3f(0.5f, 0.5f, 0.5f);
    for (int i = 0; i < 2; i++)
        font_centered(x0 + tabs[i].offset * s, 523.0f * s, 20.0f * s, tabs[i].label);
    glColor3f(1, 1, 1);
}

bool hud_menu_tabs_click(const HudTab tabs[2], int action)
{
    if (action != action_press)
        return false;
    double x, y;
    window_cursor_position(&x, &y);
    float s = float(settings.yres) / 600.0f;
    int hit = hud_menu_tab_hit(tabs, x, y, float(settings.xres), s, font_length);
    if (hit >= 0)
        hud_change(tabs[hit].screen);
    return hit >= 0;
}

static const HudTab serverlist_tabs[2] = {{"Settings", 250, &hud_settings}, {"Controls", 340, &hud_controls}};

// --- server browser (the list itself comes later; the local server row and the typed
// address already join) ---

static const char local_server_identifier[] = "brv://16777343:32887";
static int serverlist_hover = -1;

static void serverlist_enter()
{
    network_disconnect();
    hud_cursor_mode(cursor_visible);
    serverlist_hover = -1;
    text_input_mode = 1;
    text_input[0] = 0;
}

static void serverlist_render(float, float s)
{
    float w = float(settings.xres), h = float(settings.yres);
    float x0 = hud_menu_x0(w, s);
    hud_menu_frame("Server list", serverlist_tabs, s);

    // Only the local row for now: its players do not count.
    glColor3f(1, 1, 0);
    font_render(w / 2 + 300 * s - font_length(36 * s, "0 players"), 535 * s, 36 * s, "0 players");
    font_render(w / 2 + 300 * s - font_length(18 * s, "on 1 servers"), 499 * s, 18 * s, "on 1 servers");

    glColor3f(1, 1, 1);
    texture_draw_sub(&texture_ui_input, w / 2 - 300 * s, 485 * s, 8 * s, 32 * s, 0, 0, 0.25f, 1);
    texture_draw_sub(&texture_ui_input, w / 2 - 292 * s, 485 * s, 368 * s, 32 * s, 0.25f, 0, 0.5f, 1);
    texture_draw_sub(&texture_ui_input, w / 2 + 76 * s, 485 * s, 8 * s, 32 * s, 0.75f, 0, 0.25f, 1);
    texture_draw(&texture_ui_join, w / 2 + 105 * s, 485 * s, 32 * s, 32 * s);
    char line[text_input_size + 2];
    snprintf(line, sizeof line, "%s_", text_input);
    font_render(x0 + font_length(24 * s, " "), 481 * s, 24 * s, line);

    font_render(x0, 450 * s, 18 * s, "Players");
    font_render(x0 + 75 * s, 450 * s, 18 * s, "Name");
    font_render(x0 + 335 * s, 450 * s, 18 * s, "Map");
    font_render(x0 + 490 * s, 450 * s, 18 * s, "Mode");
    font_render(x0 + 560 * s, 450 * s, 18 * s, "Ping");

    // One row, so the list sits at the bottom of its area.
    float scroll = 360 * s;
    double cx, cy;
    window_cursor_position(&cx, &cy);
    cy = h - cy;
    serverlist_hover = -1;
    if (cx >= x0 && cx < x0 + 600 * s && cy >= 450 * s - 1.9f * 20 * s - scroll &&
        cy < 450 * s - 0.9f * 20 * s - scroll && cy >= 50 * s && cy < 430 * s) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1, 1, 1, 0.5f);
        texture_draw_empty(x0, 450 * s - 0.9f * 20 * s - scroll, 600 * s, 20 * s);
        glDisable(GL_BLEND);
        serverlist_hover = 0;
    }
    glColor3f(1, 1, 1);
    float top = 450 * s - 20 * s - scroll;
    font_render(x0, top, 16 * s, "-");
    font_render(x0 + 75 * s, top, 16 * s, "localhost on 32887");
    font_render(x0 + 335 * s, top, 16 * s, "-");
    font_render(x0 + 490 * s, top, 16 * s, "-");
    glColor3f(0, 1, 0);
    font_render(x0 + 560 * s, top, 16 * s, "0ms");
    glColor3f(1, 1, 1);

    if (hud_notice_visible()) {
        float a = (notice_start - player_now()) / notice_seconds;
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1, 0, 0, a <= -0.75f ? (a + 1) * 3.6f : 0.9f);
        texture_draw_empty((w - 350 * s) / 2, 100 * s + (h - 100 * s) / 2, 350 * s, 100 * s);
        glColor4f(1, 1, 1, a <= -0.75f ? (a + 1) * 4 : 1);
        font_centered(w / 2, (h - 100 * s) / 2 + 80 * s, 22 * s, "Disconnected from server");
        char reason[notice_text_size + 16];
        snprintf(reason, sizeof reason, "Reason: %s.", notice_text);
        font_centered(w / 2, (h - 100 * s) / 2 + 40 * s, 22 * s, reason);
        glDisable(GL_BLEND);
        glColor3f(1, 1, 1);
    }
}

static void serverlist_key(int control, int action, int, int)
{
    if (action == 1)
        return;
    if (control == chat_erase) {
        size_t length = strlen(text_input);
        if (length > 0)
            text_input[length - 1] = 0;
    } else if (control == chat_send && text_input[0]) {
        char address[text_input_size];
        snprintf(address, sizeof address, "%s", text_input);
        hud_join(address);
    }
}

static void serverlist_mouse_button(int, int action, int)
{
    if (action != action_press)
        return;
    if (serverlist_hover == 0) {
        hud_join(local_server_identifier);
        return;
    }
    hud_menu_tabs_click(serverlist_tabs, action);
}

Hud hud_serverlist = {
    .on_enter = serverlist_enter,
    .render_2d = serverlist_render,
    .on_key = serverlist_key,
    .on_mouse_button = serverlist_mouse_button,
};

// hud_connecting.cpp - the screen of a join under way: while the client asks the server for
// a connection and, once it has one, waits out the probation, the loading screen goes on
// being drawn with a "Connecting to ..." line. Escape gives up and returns to the server
// browser. The network module decides the outcome (network_connect_begin); hud_join then
// moves on to the in-game screen or back to the browser.
#include "hud.h"

#include <GL/gl.h>

#include <cstdio>

#include "config.h"
#include "font.h"
#include "log.h"
#include "network.h"
#include "window.h"

constexpr int escape_key = 256; // the windowing library's code

static void connecting_enter()
{
    hud_cursor_mode(cursor_visible);
}

static void connecting_render_3d()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

static void connecting_render_2d(float, float s)
{
    float w = float(settings.xres), h = float(settings.yres);
    hud_loading_render(s);
    char line[128];
    snprintf(line, sizeof line, "Connecting to %s:%i", network_connect_host(), network_connect_port());
    font_select(0);
    glColor3f(1, 1, 1);
    font_centered(w / 2, 100 * s, 20 * s, line); // under the loading screen's line
    if (hud_notice_visible()) {
        glColor3f(1, 0, 0);
        font_centered(w / 2, h / 2, 53 * s, notice_text);
    }
    glColor3f(1, 1, 1);
}

// Escape (the key itself, or whatever quits the game) gives up at once.
static void connecting_key(int control, int action, int, int key)
{
    if (action != key_press || (control != quit_game && key != escape_key))
        return;
    network_connect_cancel();
    hud_change(&hud_serverlist);
}

Hud hud_connecting = {
    .on_enter = connecting_enter,
    .render_3d = connecting_render_3d,
    .render_2d = connecting_render_2d,
    .on_key = connecting_key,
};

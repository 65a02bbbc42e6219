// hud.cpp - the screen framework: the active screen and how it changes, joining a game,
// the text-input line, the timed notice and the menu frame with its tab links (the server
// browser, the settings and the controls screens have files of their own).
#include "hud.h"
#include "replay.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk.h"
#include "file.h"
#include "camera.h"
#include "config.h"
#include "network.h"
#include "font.h"
#include "texture.h"
#include "window.h"
#include "player.h"
#include "log.h"
#include "map.h"

// Keeps the state the screens share and moves between them; the switches made here go through
// hud_change, so a screen's on_enter runs each time. hud_join sorts its text into demo, map file
// or server address, and only an address goes on to hud_connect, whose outcome comes back through
// joined. The network code reaches the screens through the handlers stored in network_screens
// during static initialisation. The menu functions share one layout scaled by s, drawn with y up
// but hit-tested with y down.
Hud* hud_active = &hud_serverlist;

void (*hud_send)(uint8_t id, const void* body, size_t length) = network_send;
void (*hud_cursor_mode)(int mode) = window_cursor_mode;
void (*hud_cursor_position)(double* x, double* y) = window_cursor_position;
bool (*hud_open_address)(const char* address) = nullptr;
int (*hud_fps)() = nullptr;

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
    // Set before on_enter runs, so the handler already sees its own screen as the active one.
    hud_active = screen;
    if (screen->on_enter)
        screen->on_enter();
}

// The single slot for the waiting caller: a second hud_connect before the outcome replaces the
// first callback.
static void (*join_done)(bool connected) = nullptr;

static void joined(bool connected)
{
    // Emptied before the call, so one outcome is reported at most once and a callback stored
    // during done is not wiped.
    void (*done)(bool) = join_done;
    join_done = nullptr;
    if (done)
        done(connected);
    // Runs after done, so this screen replaces any that done switched to.
    hud_change(connected ? &hud_ingame : &hud_serverlist);
}

void hud_connect(const char* text, void (*done)(bool connected))
{
    // The connecting screen first: an outcome known at once already leaves it again.
    join_done = done;
    hud_change(&hud_connecting);
    if (!network_connect_string_begin(text, joined))
        joined(false);
}

bool hud_address_problem(const char* text, char* why, size_t size)
{
    // The prefix may stand anywhere in the text; what comes before it is ignored.
    const char* rest = strstr(text, "brv://");
    if (!rest) {
        snprintf(why, size, "no brv:// before the host");
        return true;
    }
    rest += 6;
    const char* colon = strchr(rest, ':');
    size_t length = colon ? size_t(colon - rest) : strlen(rest);
    if (length == 0) {
        snprintf(why, size, "no host after brv://");
        return true;
    }
    if (length >= 64) {
        snprintf(why, size, "the host name is too long");
        return true;
    }
    if (colon) {
        char* end;
        long value = strtol(colon + 1, &end, 10);
        // An end still at the first character means no number was read. An overlong number
        // saturates in strtol and so fails the upper bound too.
        if (end == colon + 1 || value <= 0 || value > 65535) {
            snprintf(why, size, "port %.12s is not 1 to 65535", colon + 1);
            return true;
        }
    }
    std::string host(rest, length);
    // A host without a dot must be one whole decimal number that fits 32 bits: 4294967295 passes,
    // while 4294967296 and "localhost" are refused.
    if (host.find('.') == std::string::npos) {
        char* end;
        unsigned long long number = strtoull(host.c_str(), &end, 10);
        if (*end || number > 0xFFFFFFFFull) {
            snprintf(why, size, "%.24s is no host (a name needs a dot)", host.c_str());
            return true;
        }
    }
    return false;
}

bool hud_land_near(int* x, int* z)
{
    // Rings of growing size around the start, walked along their four sides; land is a
    // column whose top is above the lowest layer, where the water lies.
    const int x0 = *x, z0 = *z;
    // Columns outside the map count as no land, so rings may reach past its edges without reading
    // cells there.
    auto land = [](int cx, int cz) {
        if (cx < 0 || cz < 0 || cx >= map_size_x || cz >= map_size_z)
            return false;
        for (int y = map_size_y - 1; y >= 1; y--)
            if (map_cell_get(cx, y, cz) != -1)
                return true;
        return false;
    };
    // Ring r holds the columns whose larger offset in x or z is r, so a corner at (+3, +3) is
    // found before (+4, 0). Ring 0 is the start itself.
    for (int r = 0; r < 2 * map_size_x; r++)
        for (int i = -r; i <= r; i++) {
            const int sides[4][2] = {{x0 + i, z0 - r}, {x0 + i, z0 + r}, {x0 - r, z0 + i}, {x0 + r, z0 + i}};
            for (const auto& c : sides)
                if (land(c[0], c[1])) {
                    *x = c[0];
                    *z = c[1];
                    return true;
                }
        }
    return false;
}

void hud_join(const char* text, void (*done)(bool connected))
{
    Hud* next = &hud_ingame;
    std::string why;
    // The demo name is tested first, so such a text is never opened as a map. Neither a demo nor a
    // map calls done.
    if (demo_is_file_name(text)) {
        next = replay_start(text, &why) ? &hud_replay : &hud_serverlist;
        if (next == &hud_serverlist)
            hud_notice(why.c_str(), 10);
    } else if (file_exists(text)) {
        size_t size = 0;
        uint8_t* data = file_load(text, &size);
        map_decode_vxl(data, size, map_colors);
        free(data);
        chunk_queue_all();
        camera_mode = camera_mode_first_person;
        PlayerRecord& local = player_table[local_player_id];
        int x = 256, z = 256;
        // Stays in force when the map has no land; otherwise the half added below centres the
        // player in the column, so x = 256 gives 256.5.
        local.pos = {256.0f, 63.0f, 256.0f};
        if (hud_land_near(&x, &z))
            local.pos = {float(x) + 0.5f, 63.0f, float(z) + 0.5f};
        local.eye = local.pos;
        log_info("Viewing map %s offline", text);
    } else {
        char problem[96];
        if (hud_address_problem(text, problem, sizeof problem)) {
            log_error("not a server address: %s (%s)", text, problem);
            // From the browser nothing changes but the notice: the typed text stays.
            if (hud_active != &hud_serverlist)
                hud_change(&hud_serverlist);
            hud_notice(problem, 10);
            return;
        }
        hud_connect(text, done);
        return;
    }
    hud_change(next);
}

void text_input_char(uint32_t codepoint)
{
    if (text_input_mode == text_input_mode_off)
        return;
    size_t length = strlen(text_input);
    if (length >= size_t(text_input_limit))
        return;
    // Only the low byte is kept, so code point 0x141 is stored as 0x41, "A". The limit of 128
    // leaves room for the terminator in the 256-byte buffer.
    text_input[length] = char(codepoint & 0xFF);
    text_input[length + 1] = 0;
}

void hud_notice(const char* text, float seconds)
{
    // Replaces a notice still showing and restarts its time; text past 254 characters is cut.
    snprintf(notice_text, sizeof notice_text, "%s", text);
    notice_start = player_now();
    notice_seconds = seconds;
}

bool hud_notice_visible()
{
    // With start and duration both zero before the first notice, this is false.
    return player_now() - notice_start < notice_seconds;
}

// --- what the network shows on the screens ---

namespace {

void server_browser_show() { hud_change(&hud_serverlist); }
void ingame_menu_set(int menu) { selection_menu = menu; }
void countdown_restart() { countdown_beep = 255; }

// What the in-game screen keeps of a game, dropped when the game is left.
void ingame_game_reset()
{
    memset(chat_log, 0, sizeof chat_log);
    selection_menu = exit_confirm = 0;
    team_choice = 0;
    memset(button_held, 0, sizeof button_held);
    memset(button_pressed, 0, sizeof button_pressed);
    line_active = 0;
    countdown_beep = 255;
}

} // namespace

[[maybe_unused]] static const bool network_screens_installed =
    (network_screens = {hud_notice, chat_add, server_browser_show, ingame_menu_set, countdown_restart,
                        ingame_game_reset},
     true);

// --- menu frame ---

float hud_menu_x0(float width, float s)
{
    // Centres the column: a width of 800 with s = 1 gives 100.
    return (width - 600.0f * s) / 2.0f;
}

int hud_menu_tab_hit(const HudTab tabs[2], double x, double y, float width, float s,
                     float (*label_length)(float size, const char* text))
{
    // The band matches the labels drawn by hud_menu_frame: their top is 523 s from the bottom of a
    // 600 s high window, which is 77 s from the top, and they are 20 s high.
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
    // The picture offset grows by 1 every 32 seconds on both axes, while the extent follows the
    // window size in units of 512 pixels.
    texture_draw_sub(&texture_ui_bg, 0, h, w, h, t / 32.0f, t / 32.0f, w / 512.0f, h / 512.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0, 0, 0, 0.66f);
    // The panel reaches 20 s past the content column on either side, and 50 s below the window's
    // bottom edge.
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
    // Ignoring the release keeps one click from also following a tab on the screen it just opened.
    if (action != action_press)
        return false;
    double x, y;
    hud_cursor_position(&x, &y);
    float s = float(settings.yres) / 600.0f;
    int hit = hud_menu_tab_hit(tabs, x, y, float(settings.xres), s, font_length);
    // The new screen's on_enter has run by the time this returns true.
    if (hit >= 0)
        hud_change(tabs[hit].screen);
    return hit >= 0;
}


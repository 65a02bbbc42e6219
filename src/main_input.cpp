// The shell's input handlers: held and toggle controls, the full-screen switch, the
// screenshot, the window size, and GLFW's errors; everything else goes to the screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <GL/gl.h>
#include <lodepng.h>
#include <unistd.h>

#include "config.h"
#include "font.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "window.h"

namespace {

// The window size the full-screen switch returns to, whatever the settings say.
constexpr int windowed_width = 800, windowed_height = 600;

void switch_fullscreen()
{
    int width, height, refresh;
    if (!window_monitor_mode(&width, &height, &refresh)) {
        log_warn("No monitor to switch to full screen on");
        return;
    }
    if (settings.fullscreen == 0) {
        window_set_fullscreen(width, height, refresh);
        settings.fullscreen = 1;
    } else {
        window_set_windowed((width - windowed_width) / 2, (height - windowed_height) / 2,
                            windowed_width, windowed_height);
        settings.fullscreen = 0;
    }
}

// Set by the screenshot key, taken by screenshot_take_pending once the next frame is drawn.
bool screenshot_pending = false;

} // namespace

void screenshot_flip(const uint8_t* bottom_up, uint8_t* top_down, int width, int height)
{
    size_t row = (size_t)width * 4;
    for (int y = 0; y < height; y++) {
        uint8_t* dest = top_down + row * y;
        memcpy(dest, bottom_up + row * (height - 1 - y), row);
        for (int x = 0; x < width; x++)
            dest[x * 4 + 3] = 255;
    }
}

bool screenshot_save(const char* path, int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    size_t row = (size_t)width * 4;
    auto* pixels = (uint8_t*)calloc(height, row);
    check_allocation_at(pixels, "keys", __LINE__);
    auto* flipped = (uint8_t*)malloc(row * height);
    check_allocation_at(flipped, "keys", __LINE__);
    // Called between frame_draw and the swap: the back buffer holds the finished frame.
    // (After a swap its contents are undefined, and Mesa's front buffer of a
    // double-buffered window reads as black.)
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    screenshot_flip(pixels, flipped, width, height);
    // Always 8-bit RGBA: LodePNG would otherwise pick the smallest format that fits.
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    state.encoder.auto_convert = 0;
    unsigned char* png = nullptr;
    size_t png_size = 0;
    unsigned error = lodepng_encode(&png, &png_size, flipped, (unsigned)width, (unsigned)height, &state);
    if (!error)
        error = lodepng_save_file(png, png_size, path);
    lodepng_state_cleanup(&state);
    free(png);
    free(pixels);
    free(flipped);
    return error == 0;
}

void keys(WindowHandle*, int control, int, int action, int)
{
    if (control < 0 || control >= controls_count)
        return;
    const ControlBinding* binding = controls_find(control);
    bool toggle = binding && binding->toggle;
    if (action == action_press) {
        if (!toggle)
            held_controls[control] = 1;
        else if (text_input_mode == text_input_mode_off)
            held_controls[control] = held_controls[control] == 0 ? 1 : 0;
    } else if (action == action_release) {
        if (!toggle)
            held_controls[control] = 0;
        if (control == fullscreen)
            switch_fullscreen();
        else if (control == screenshot)
            screenshot_pending = true;
    }
}

void screenshot_take_pending()
{
    if (!screenshot_pending)
        return;
    screenshot_pending = false;
    long now = (long)time(nullptr);
    char path[64];
    snprintf(path, sizeof path, "screenshots/%ld.png", now);
    bool saved = screenshot_save(path, settings.xres, settings.yres);
    char line[96];
    if (saved) {
        snprintf(line, sizeof line, "Saved screenshot as screenshots/%ld.png", now);
    } else {
        snprintf(line, sizeof line, "Could not save screenshot as screenshots/%ld.png", now);
        log_error("%s", line);
    }
    chat_add(0, 255, line);
}

void input_char(WindowHandle*, unsigned int codepoint)
{
    if (text_input_mode == text_input_mode_off)
        return;
    text_input_char(codepoint);
}

// Everything but the shell's own controls goes to the active screen's handlers.
void input_cursor(WindowHandle*, double x, double y)
{
    if (hud_active->on_cursor)
        hud_active->on_cursor(x, y);
}

void input_mouse_button(WindowHandle*, int button, int action, int mods)
{
    if (hud_active->on_mouse_button)
        hud_active->on_mouse_button(button, action, mods);
}

void input_scroll(WindowHandle*, double offset)
{
    if (hud_active->on_scroll)
        hud_active->on_scroll(offset);
}

void frame_resize(WindowHandle*, int width, int height)
{
    font_reset(); // baked text sizes follow the window height
    glViewport(0, 0, width, height);
    // A minimised window reports 0 x 0; the settings keep the last real size.
    if (width > 0 && height > 0) {
        settings.xres = width;
        settings.yres = height;
    }
    window_swap_interval(window_vsync_interval(settings.vsync));
}

void window_error(int code, const char* description)
{
    log_fatal("Major error occured: [%i] %s", code, description ? description : "");
    log_flush();
    if (isatty(STDIN_FILENO)) {
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
}

namespace {

// The active screen's own key handler, with the key as it came.
void screen_key(int control, int action, int mods, int key)
{
    if (hud_active->on_key)
        hud_active->on_key(control, action, mods, key);
}

} // namespace

[[maybe_unused]] static const bool input_installed =
    (window_input = {keys, screen_key, input_char, input_cursor, input_mouse_button, input_scroll, frame_resize,
                     window_error},
     true);

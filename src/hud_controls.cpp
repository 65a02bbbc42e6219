// hud_controls.cpp - the key-binding screen: every control with a label and its key, in
// columns of 11; a click on a key box selects the control, the next key binds it and
// config.ini is saved at once.
#include <GL/gl.h>

#include <cstdio>

#include "hud.h"
#include "config.h"
#include "font.h"
#include "log.h"
#include "texture.h"
#include "window.h"

// Pairs each visible control with one grid cell, so drawing and clicking agree without a stored
// layout. Both walk the controls in order, skip those with an empty label, and turn the running
// count k into a column and a row. A click that hits a box leaves its index in controls_selected,
// where -1 means no selection. The next key event takes that index, writes the binding and saves,
// and later key events do nothing until another box is clicked.
int32_t controls_selected = -1;

static const HudTab controls_tabs[2] = {{"Server list", 225, &hud_serverlist}, {"Settings", 340, &hud_settings}};

static constexpr int rows_per_column = 11;

// The fixed table is searched first, then the library is asked, and "?" covers the rest. The
// library function may be null, and a null or empty name from it also ends in "?".
const char* hud_key_name(int key, const char* (*library_name)(int key))
{
    static const struct { int key; const char* name; } fixed[] = {
        {32, "Space"}, {256, "Esc"}, {257, "Return"}, {258, "Tab"}, {259, "Backspace"},
        {262, "Right"}, {263, "Left"}, {264, "Down"}, {265, "Up"},
        {290, "F1"}, {291, "F2"}, {292, "F3"}, {293, "F4"}, {294, "F5"}, {295, "F6"},
        {296, "F7"}, {297, "F8"}, {298, "F9"}, {299, "F10"}, {300, "F11"}, {301, "F12"},
        {340, "LShift"}, {341, "LCtrl"}, {344, "RShift"}, {345, "RCtrl"},
    };
    for (auto& entry : fixed)
        if (entry.key == key)
            return entry.name;
    // Only codes in these ranges reach the library: 336 is looked up there, while 335 gives "?"
    // straight away.
    bool layout_key = (key >= 39 && key <= 162) || (key >= 320 && key <= 334) || key == 336;
    if (layout_key && library_name) {
        const char* name = library_name(key);
        if (name && name[0])
            return name;
    }
    return "?";
}

// Does no range check, so callers must pass an index below controls.size().
static ControlBinding* binding_at(int index)
{
    return &controls[size_t(index)];
}

void hud_controls_click(double x, double y, float width, float height,
                        float (*label_length)(float size, const char* text))
{
    // Cleared before any test, so a click on a tab or beside the boxes cancels a pending
    // selection.
    controls_selected = -1;
    float s = height / 600.0f;
    int tab = hud_menu_tab_hit(controls_tabs, x, y, width, s, label_length);
    if (tab >= 0) {
        hud_change(controls_tabs[tab].screen);
        return;
    }
    float x0 = hud_menu_x0(width, s);
    // The click counts y from the top, while the boxes are placed from the bottom.
    double up = height - y;
    int box_width = int(80 * s), box_height = int(32 * s);
    int k = 0;
    for (int index = 0; index < int(controls.size()); index++) {
        if (!binding_at(index)->label[0])
            continue;
        // With k = 13 the cell is column 1, row 2: left is x0 + 310 s and bottom is 354 s.
        int c = k / rows_per_column, i = k % rows_per_column;
        k++;
        int left = int(x0 + float(200 * c + 110) * s);
        int bottom = int(float(434 - 40 * i) * s);
        if (x >= left && x < left + box_width && up >= bottom && up < bottom + box_height) {
            controls_selected = index;
            return;
        }
    }
}

void hud_controls_key(int key)
{
    if (controls_selected < 0 || controls_selected >= int(controls.size()))
        return;
    ControlBinding* binding = binding_at(controls_selected);
    // Deselecting first means a later event of the same keystroke, such as its release, cannot
    // bind again.
    controls_selected = -1;
    log_info("Control %s bound to key %d", binding->config_key, key);
    binding->key = key;
    hud_config_save();
}

static void controls_render(float, float s)
{
    float x0 = hud_menu_x0(float(settings.xres), s);
    hud_menu_frame("Controls", controls_tabs, s);
    int k = 0;
    for (int index = 0; index < int(controls.size()); index++) {
        const ControlBinding* binding = binding_at(index);
        if (!binding->label[0])
            continue;
        float c = float(k / rows_per_column), i = float(k % rows_per_column);
        k++;
        glColor3f(1, 1, 1);
        font_render(x0 + 200 * c * s, (460 - 40 * i) * s, 16 * s, binding->label);
        // The top at 466 less the 32 high click area gives the 434 used in hud_controls_click.
        hud_input_box(x0 + (200 * c + 110) * s, (466 - 40 * i) * s, 64 * s, s);
        if (controls_selected == index)
            glColor3f(1, 0, 0);
        // 150 is the middle of the click area, which starts at 110 and is 80 wide.
        font_centered(x0 + (200 * c + 150) * s, (460 - 40 * i) * s, 20 * s, hud_key_name(binding->key, window_key_name));
    }
    glColor3f(1, 1, 1);
}

static void controls_key(int, int, int, int key)
{
    hud_controls_key(key);
}

static void controls_mouse_button(int, int action, int)
{
    hud_menu_press(action, hud_controls_click);
}

Hud hud_controls = {
    .render_2d = controls_render,
    .on_key = controls_key,
    .on_mouse_button = controls_mouse_button,
};

// hud_settings.cpp - the settings screen: a working copy of the settings record edited row
// by row (typed values, arrows through presets, checkboxes), brought into force and saved
// only by "Apply". Leaving through a tab discards the copy; the next visit copies again.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "hud.h"
#include "config.h"
#include "font.h"
#include "sound.h"
#include "log.h"
#include "texture.h"
#include "window.h"

// Draws the settings rows and turns clicks and keys into changes to settings_edit, the copy taken
// on entry. Each row is a SettingEntry whose value pointer, type and max drive drawing, stepping
// and parsing alike, so the handlers name no particular setting. A click on a value puts its text
// in text_input and the row's index here; -1 means no row is being edited. The next click,
// wherever it lands, parses that text back into the row before anything else. Apply then checks
// the copy, makes it the settings in force and calls the window, volume and save hooks in that
// order.
int32_t settings_editing = -1;

// hud_settings_apply reaches the window, sound and config modules through these three pointers. It
// calls them unchecked, so a replacement must never be null.
void (*hud_window_apply)() = window_apply_settings;
void (*hud_volume_apply)(float gain) = sound_volume;
bool (*hud_config_save)() = config_write;

// Drawing and hit testing share this table, and the index hud_menu_tab_hit returns selects the
// screen to change to.
static const HudTab settings_tabs[2] = {{"Controls", 210, &hud_controls}, {"Server list", 320, &hud_serverlist}};

// Ten rows a column, 40 s apart from 450 s up; the rows past the tenth in a second column
// 310 s to the right, clear of the first column's right arrows (which end at 306 s). That
// column starts beside the third row: the name's box in the first row reaches 390 s.
constexpr int settings_column_rows = 10;
constexpr float settings_column_width = 310.0f;
constexpr int settings_second_column_first_row = 2;

// Places a row in unscaled units; callers multiply by s. Index 9 gives column 0, e 90. Index 12
// gives second 1 and row 2 + 2 = 4, so column 310, e 290.
static void row_place(int index, float* column, float* e)
{
    int second = index / settings_column_rows;
    int row = index % settings_column_rows + second * settings_second_column_first_row;
    *column = float(second) * settings_column_width;
    *e = float(450 - 40 * row);
}

// An integer row limited to 0..1 is shown as a checkbox. A byte row with max 1 is not, which lets
// the click code toggle the value through an int32_t pointer.
static bool is_checkbox(const SettingEntry* row)
{
    return row->type == setting_integer && row->max == 1;
}

// Integer rows hold an int32; the byte row (multisamples) one unsigned byte.
static int64_t integer_get(const SettingEntry* row)
{
    if (row->type == setting_byte)
        return *static_cast<const uint8_t*>(row->value);
    return *static_cast<const int32_t*>(row->value);
}

// Limits the value to 0..max before narrowing it. Taking 64 bits lets callers pass a sum such as
// value + 1 at the top of the int32 range without overflow.
static void integer_set(const SettingEntry* row, int64_t value)
{
    if (value < 0)
        value = 0;
    if (value > row->max)
        value = row->max;
    // A byte row whose max exceeds 255 still stops at 255; a plain cast would wrap 256 to 0.
    if (row->type == setting_byte)
        *static_cast<uint8_t*>(row->value) = uint8_t(value > 255 ? 255 : value);
    else
        *static_cast<int32_t*>(row->value) = int32_t(value);
}

static void float_set(const SettingEntry* row, double value)
{
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(value > 0))
        value = 0;
    if (value > row->max)
        value = row->max;
    *static_cast<float*>(row->value) = float(value);
}

// Parses typed text into the row. Numeric text holding any other character, a minus sign included,
// is dropped whole and the old value stays.
void hud_settings_commit(const SettingEntry* row, const char* text)
{
    // Empty text keeps the old value, so erasing everything cancels the edit, for a text row too.
    if (!text[0])
        return;
    if (row->type == setting_text) {
        // max counts characters without the terminator, so the field behind a text row needs max +
        // 1 bytes.
        size_t kept = strnlen(text, size_t(row->max));
        char* field = static_cast<char*>(row->value);
        memcpy(field, text, kept);
        field[kept] = 0;
        return;
    }
    if (row->type == setting_integer || row->type == setting_byte) {
        int64_t value = 0;
        // With max 100, "12345" grows 1, 12, 123 and then stops; integer_set makes it 100. The
        // loop still runs to the end, so "123x" is refused.
        for (const char* c = text; *c; c++) {
            if (*c < '0' || *c > '9')
                return;
            // Anything past max is limited to it; stop growing before the sum overflows.
            if (value <= row->max)
                value = value * 10 + (*c - '0');
        }
        integer_set(row, value);
        return;
    }
    if (row->type == setting_float) {
        double whole = 0, fraction = 0, scale = 1;
        bool point = false;
        // scale shrinks tenfold per digit after the point: "1.25" gives whole 1 and fraction 0.2 +
        // 0.05. A second point refuses the text, while a lone "." reads as 0.
        for (const char* c = text; *c; c++) {
            if (*c == '.') {
                if (point)
                    return;
                point = true;
            } else if (*c >= '0' && *c <= '9') {
                if (point)
                    fraction += (*c - '0') * (scale /= 10);
                else
                    whole = whole * 10 + (*c - '0');
            } else {
                return;
            }
        }
        float_set(row, whole + fraction);
    }
}

// Moves a value one arrow click. Floats move by 0.1, integers without presets by 1, and the
// setters hold the result within 0..max.
void hud_settings_step(const SettingEntry* row, int direction)
{
    if (row->type == setting_float) {
        float value = *static_cast<const float*>(row->value);
        if (direction > 0)
            float_set(row, double(value + 0.1f));
        else
            float_set(row, value > 0.1f ? double(value - 0.1f) : 0.0);
        return;
    }
    if (row->type != setting_integer && row->type != setting_byte)
        return;
    int64_t value = integer_get(row);
    if (row->preset_count == 0) {
        integer_set(row, value + direction);
        return;
    }
    // Presets ascend: the nearest one past the value in the arrow's direction, if any.
    int64_t next = value;
    // Going up stops at the first larger preset; going down runs on and keeps the last smaller
    // one. With presets 1, 2, 4, 8 and value 3, up gives 4 and down gives 2. Past either end next
    // stays at value.
    for (int i = 0; i < row->preset_count; i++) {
        int64_t preset = row->presets[i];
        if (direction > 0 && preset > value) {
            next = preset;
            break;
        }
        if (direction < 0 && preset < value)
            next = preset;
    }
    integer_set(row, next);
}

// Formats the value both for drawing and as the starting text of an edit, so what it prints for a
// number must be readable by hud_settings_commit.
void hud_settings_value_text(const SettingEntry* row, char* out, size_t size)
{
    if (row->type == setting_text)
        snprintf(out, size, "%s", static_cast<const char*>(row->value));
    else if (row->type == setting_float)
        snprintf(out, size, "%0.2f", double(*static_cast<const float*>(row->value)));
    else
        snprintf(out, size, "%i", int(integer_get(row)));
}

void hud_settings_apply()
{
    // Corrections are made on a local copy, so settings is replaced in one assignment with sizes
    // already checked.
    Settings next = settings_edit;
    // A window smaller than the smallest size config.ini accepts (a typed 0, say) could not
    // be seen or used: such a size stays as it is in force.
    const struct { int32_t* field; int32_t current; const char* label; } sizes[] = {
        {&next.xres, settings.xres, "width"},
        {&next.yres, settings.yres, "height"},
    };
    for (auto& size : sizes)
        if (*size.field < config_min_resolution || *size.field > config_max_resolution) {
            log_warn("Settings: a window %s of %d is outside %d..%d, keeping %d", size.label, *size.field,
                     config_min_resolution, config_max_resolution, size.current);
            *size.field = size.current;
        }
    // The window and save hooks take no arguments, so the new record is put in place before they
    // run. Copying it back to settings_edit makes the screen show a size that was kept instead of
    // the one typed.
    settings = next;
    settings_edit = next;
    hud_window_apply();
    // The volume setting counts tenths of full gain: 10 gives 1.0, 5 gives 0.5.
    config_master_gain = float(settings.volume) * 0.1f;
    hud_volume_apply(config_master_gain);
    if (hud_config_save())
        log_info("Settings applied and saved");
}

// The index is not checked; callers keep it between 0 and the number of entries.
static SettingEntry* row_at(int index)
{
    return &settings_entries[size_t(index)];
}

// Handles one click: first the open edit, then the tabs, Apply and the rows. The label_length
// parameter supplies text widths, so hit testing needs no direct call to the font code.
void hud_settings_click(double x, double y, float width, float height,
                        float (*label_length)(float size, const char* text))
{
    float s = height / 600.0f;
    float x0 = hud_menu_x0(width, s);
    // Committing first means a click on Apply includes the value still being typed.
    if (settings_editing >= 0 && settings_editing < int(settings_entries.size()))
        hud_settings_commit(row_at(settings_editing), text_input);
    settings_editing = -1;

    int tab = hud_menu_tab_hit(settings_tabs, x, y, width, s, label_length);
    if (tab >= 0) {
        hud_change(settings_tabs[tab].screen);
        return;
    }

    // The cursor's y counts down from the top, while the layout counts up from the bottom.
    double up = height - y;
    float apply_centre = x0 + 174.0f * s;
    float apply_half = label_length(30.0f * s, "Apply") / 2.0f;
    if (x >= apply_centre - apply_half && x < apply_centre + apply_half && up >= 40.0 * s && up < 70.0 * s) {
        hud_settings_apply();
        return;
    }

    // Half sizes in pixels. At height 600, s is 1, q is 16 and value_half is 34; at height 900
    // they are 24 and 51.
    int q = int(32.0f * s) / 2;
    int value_half = int(68.0f * s) / 2;
    for (int a = 0; a < int(settings_entries.size()); a++) {
        float column, e;
        row_place(a, &column, &e);
        int g = int(e * s);
        if (up < g - q || up >= g + q)
            continue;
        // Rows of both columns can share a height: indices 2 and 10 both lie at e 370. Without the
        // column test the lower index would take clicks meant for the other.
        int clicked_column = x - x0 >= settings_column_width * s ? 1 : 0;
        if (a / settings_column_rows != clicked_column)
            continue;
        float cx0 = x0 + column * s;
        int value_centre = int(cx0 + 240.0f * s);
        int right = int(cx0 + 290.0f * s), left = int(cx0 + 190.0f * s);
        SettingEntry* row = row_at(a);
        if (x >= value_centre - value_half && x < value_centre + value_half) {
            if (!is_checkbox(row)) {
                settings_editing = a;
                hud_settings_value_text(row, text_input, sizeof text_input);
                return;
            }
            // The value area is wider than the box drawn in it, so a checkbox flips only within q
            // of the centre.
            if (x >= value_centre - q && x < value_centre + q) {
                auto* value = static_cast<int32_t*>(row->value);
                *value = *value == 0 ? 1 : 0;
            }
            return;
        }
        if (is_checkbox(row) || row->type == setting_text)
            return;
        if (x >= right - q && x < right + q)
            hud_settings_step(row, +1);
        else if (x >= left - q && x < left + q)
            hud_settings_step(row, -1);
        return;
    }
}

static void settings_enter()
{
    settings_edit = settings;
    settings_editing = -1;
    text_input_mode = text_input_mode_text;
    text_input[0] = 0;
}

// Draws the box in three pieces so its ends keep their shape: the outer quarters of the texture
// become caps 8 units wide and the middle half stretches. middle_width is already in pixels,
// unlike the caps, which are scaled here.
void hud_input_box(float left, float top, float middle_width, float s)
{
    texture_draw_sub(&texture_ui_input, left, top, 8 * s, 32 * s, 0, 0, 0.25f, 1);
    texture_draw_sub(&texture_ui_input, left + 8 * s, top, middle_width, 32 * s, 0.25f, 0, 0.5f, 1);
    texture_draw_sub(&texture_ui_input, left + 8 * s + middle_width, top, 8 * s, 32 * s, 0.75f, 0, 0.25f, 1);
}

static void settings_render(float, float s)
{
    float w = float(settings.xres);
    float x0 = hud_menu_x0(w, s);
    hud_menu_frame("Settings", settings_tabs, s);
    glColor3f(1, 1, 0);
    font_centered(x0 + 174 * s, 70 * s, 30 * s, "Apply");
    float first_column = x0;
    for (int a = 0; a < int(settings_entries.size()); a++) {
        const SettingEntry* row = row_at(a);
        float column, e;
        row_place(a, &column, &e);
        // Shadows the outer x0 with the row's own column origin; first_column keeps the unshifted
        // one for the next rows.
        float x0 = first_column + column * s;
        bool editing = settings_editing == a;
        glColor3f(1, 1, 1);
        font_render(x0, (e + 10) * s, 16 * s, row->name);
        char value[text_input_size];
        hud_settings_value_text(row, value, sizeof value);
        if (is_checkbox(row)) {
            texture* box = integer_get(row) != 0 ? &texture_ui_box_check : &texture_ui_box_empty;
            texture_draw_rotated(box, x0 + 240 * s, e * s, 32 * s, 32 * s, 0);
        } else if (row->type == setting_text) {
            hud_input_box(x0 + 174 * s, (e + 16) * s, 200 * s, s);
            if (editing)
                glColor3f(1, 0, 0);
            font_render(x0 + 182 * s, (e + 10) * s, 20 * s, editing ? text_input : value);
        } else {
            texture_draw_rotated(&texture_ui_arrow, x0 + 290 * s, e * s, 32 * s, 32 * s, 0);
            // One arrow texture serves both sides, turned by about pi radians for the left.
            texture_draw_rotated(&texture_ui_arrow, x0 + 190 * s, e * s, 32 * s, 32 * s, 3.1415f);
            if (editing)
                glColor3f(1, 0, 0);
            font_centered(x0 + 240 * s, (e + 10) * s, 20 * s, editing ? text_input : value);
        }
    }
    // The current colour is OpenGL state that outlasts this function, so a red or yellow left set
    // would tint whatever is drawn next without its own colour.
    glColor3f(1, 1, 1);
}

static void settings_key(int control, int action, int, int)
{
    if (settings_editing < 0 || control != chat_erase || action == key_press)
        return;
    // An empty text must be skipped: length is unsigned, so length - 1 would wrap to a huge index.
    size_t length = strlen(text_input);
    if (length > 0)
        text_input[length - 1] = 0;
}

// Passes a press on to the given click handler with the cursor position, the resolution in force
// and the real font measure. Other actions are ignored, so releasing the button does not act a
// second time.
void hud_menu_press(int action, void (*click)(double x, double y, float width, float height,
                                             float (*label_length)(float size, const char* text)))
{
    if (action != action_press)
        return;
    double x, y;
    window_cursor_position(&x, &y);
    click(x, y, float(settings.xres), float(settings.yres), font_length);
}

static void settings_mouse_button(int, int action, int)
{
    hud_menu_press(action, hud_settings_click);
}

Hud hud_settings = {
    .on_enter = settings_enter,
    .render_2d = settings_render,
    .on_key = settings_key,
    .on_mouse_button = settings_mouse_button,
};

// The settings and controls screens without a window: each row's editing rules, clicks at
// window positions worked out by hand from the layout (an 800 x 600 window: s = 1, the
// content column starts at x0 = 100), Apply against leaving, and rebinding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "config.h"
#include "hud.h"
#include "window.h"

namespace {

int window_applies, volume_applies, saves;
void (*saved_window_apply)();
void (*saved_volume_apply)(float);
bool (*saved_save)();
float applied_gain;
void count_window_apply() { window_applies++; }
void record_volume(float gain)
{
    volume_applies++;
    applied_gain = gain;
}
bool count_save()
{
    saves++;
    return true;
}
void ignore_cursor_mode(int) {}

// Half a pixel per character and point of size: "Apply" at 30 is 75 wide.
float fake_length(float size, const char* text) { return 0.5f * size * float(strlen(text)); }

// Window positions (y from the top) in an 800 x 600 window.
constexpr float width = 800, height = 600;
double row_y(int row) { return height - (450 - 40 * row); }
constexpr double value_x = 340, right_x = 390, left_x = 290;

enum Row { name_row, sensitivity_row, volume_row, width_row, height_row, vsync_row, fullscreen_row,
           multisamples_row, fps_row, news_row, demos_row, hud_scale_row };
// The rows past the tenth make a second column 310 to the right, from the third row's height.
constexpr double second_column = 310;

class SettingsScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_defaults(&settings);
        config_read_stream(nullptr);
        saved_window_apply = hud_window_apply;
        saved_volume_apply = hud_volume_apply;
        saved_save = hud_config_save;
        memset(held_controls, 0, sizeof held_controls);
        hud_window_apply = count_window_apply;
        hud_volume_apply = record_volume;
        hud_config_save = count_save;
        hud_cursor_mode = ignore_cursor_mode;
        window_applies = volume_applies = saves = 0;
        hud_change(&hud_settings);
    }
    void TearDown() override
    {
        hud_window_apply = saved_window_apply;
        hud_volume_apply = saved_volume_apply;
        hud_config_save = saved_save;
        settings_editing = -1;
        controls_selected = -1;
    }
    static SettingEntry* row(int index) { return &settings_entries[size_t(index)]; }
    static void click(double x, double y) { hud_settings_click(x, y, width, height, fake_length); }
    static void type(const char* text) { snprintf(text_input, sizeof text_input, "%s", text); }
};

TEST_F(SettingsScreen, ArrowsStepThroughPresetsWithinBounds)
{
    const struct {
        int row;
        int32_t start;
        int direction;
        int32_t expected;
    } cases[] = {
        {width_row, 800, +1, 854},   {width_row, 1920, +1, 1920}, {width_row, 900, +1, 1024},
        {width_row, 900, -1, 854},   {width_row, 640, -1, 640},   {width_row, 5000, -1, 1920},
        {height_row, 600, +1, 720},  {vsync_row, 0, -1, 0},       {vsync_row, 1, +1, 60},
        {vsync_row, 240, +1, 240},   {volume_row, 10, +1, 10},    {volume_row, 0, -1, 0},
        {volume_row, 4, +1, 5},      {volume_row, 4, -1, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << row(c.row)->name << " " << c.start << " " << c.direction);
        *(int32_t*)row(c.row)->value = c.start;
        hud_settings_step(row(c.row), c.direction);
        EXPECT_EQ(*(int32_t*)row(c.row)->value, c.expected);
    }
}

// Multisamples is one byte: its steps and typed values never touch the field after it.
TEST_F(SettingsScreen, MultisamplesStayInTheirByte)
{
    const struct {
        uint8_t start;
        int direction; // 0: typed "300"
        uint8_t expected;
    } cases[] = {{0, +1, 1}, {3, +1, 4}, {16, +1, 16}, {3, -1, 2}, {0, -1, 0}, {40, -1, 16}, {2, 0, 16}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.start) << " " << c.direction);
        settings_edit.multisamples = c.start;
        settings_edit.fullscreen = 0x5A5A5A5A;
        if (c.direction)
            hud_settings_step(row(multisamples_row), c.direction);
        else
            hud_settings_commit(row(multisamples_row), "300");
        EXPECT_EQ(settings_edit.multisamples, c.expected);
        EXPECT_EQ(settings_edit.fullscreen, 0x5A5A5A5A);
    }
}

TEST_F(SettingsScreen, TypedValuesFollowTheirRowsKind)
{
    const struct {
        int row;
        const char* typed;
        const char* shown; // the value as the screen shows it afterwards
    } cases[] = {
        {sensitivity_row, "1.5", "1.50"},  {sensitivity_row, "1.2.3", "5.00"}, {sensitivity_row, "2a", "5.00"},
        {sensitivity_row, ".", "0.00"},    {sensitivity_row, ".25", "0.25"},  {sensitivity_row, "7.", "7.00"},
        {sensitivity_row, "-1", "5.00"},   {sensitivity_row, "", "5.00"},
        {width_row, "1024", "1024"},       {width_row, "10x", "800"},         {width_row, "-5", "800"},
        {width_row, "99999999999", "2147483647"},
        {volume_row, "15", "10"},          {volume_row, "07", "7"},
        {name_row, "Alice", "Alice"},      {name_row, "", "DEV_CLIENT"},
        {name_row, "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << row(c.row)->name << " '" << c.typed << "'");
        settings_edit = settings;
        hud_settings_commit(row(c.row), c.typed);
        char shown[64];
        hud_settings_value_text(row(c.row), shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown);
    }
}

TEST_F(SettingsScreen, FloatArrowsStepByATenthAndStopAtZero)
{
    const struct { float start; int direction; float expected; } cases[] = {
        {0.05f, -1, 0.0f}, {0.1f, -1, 0.0f}, {0.35f, -1, 0.25f}, {5.0f, +1, 5.1f}, {0.0f, -1, 0.0f},
        {0.15f, -1, 0.05f}, {0.15f, +1, 0.25f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.direction);
        settings_edit.mouse_sensitivity = c.start;
        hud_settings_step(row(sensitivity_row), c.direction);
        EXPECT_NEAR(settings_edit.mouse_sensitivity, c.expected, 1e-6);
    }
}

// A click on the value starts typing from the current value; the next click anywhere
// commits it; the arrows and checkboxes act on the edited copy only.
TEST_F(SettingsScreen, ClicksEditTheCopy)
{
    click(value_x, row_y(width_row));
    EXPECT_EQ(settings_editing, width_row);
    EXPECT_STREQ(text_input, "800");
    type("1280");
    click(10, 10); // nowhere: commits
    EXPECT_EQ(settings_editing, -1);
    EXPECT_EQ(settings_edit.xres, 1280);

    click(right_x, row_y(height_row));
    EXPECT_EQ(settings_edit.yres, 720);
    click(left_x, row_y(volume_row));
    EXPECT_EQ(settings_edit.volume, 0);
    click(right_x, row_y(volume_row) + 15); // the band's lower edge (row centre 15 below)
    EXPECT_EQ(settings_edit.volume, 1);
    click(right_x, row_y(volume_row) + 17); // just below the band
    EXPECT_EQ(settings_edit.volume, 1);

    // A checkbox toggles inside its 32 x 32 box only, not in the rest of the value area.
    click(value_x + 20, row_y(fullscreen_row));
    EXPECT_EQ(settings_edit.fullscreen, 0);
    click(value_x + 10, row_y(fullscreen_row));
    EXPECT_EQ(settings_edit.fullscreen, 1);
    click(value_x, row_y(fps_row));
    EXPECT_EQ(settings_edit.show_fps, 1);
    click(right_x, row_y(news_row)); // checkboxes have no arrows
    EXPECT_EQ(settings_edit.show_news, 1);

    // Typing a name, erased with Backspace releases (presses do nothing).
    click(value_x, row_y(name_row));
    EXPECT_STREQ(text_input, "DEV_CLIENT");
    hud_settings.on_key(chat_erase, 1, 0, 259);
    EXPECT_STREQ(text_input, "DEV_CLIENT");
    for (int i = 0; i < 7; i++)
        hud_settings.on_key(chat_erase, 0, 0, 259);
    EXPECT_STREQ(text_input, "DEV");
    strcat(text_input, "ELOPER_OF_THINGS");
    click(right_x, row_y(vsync_row)); // commits, then steps V-Sync
    EXPECT_STREQ(settings_edit.name, "DEVELOPER_OF_TH");
    EXPECT_EQ(settings_edit.vsync, 1);

    // The second column: the demos checkbox, then the HUD scale, whose arrows step by 0.1
    // and whose value is typed; the first column's arrows beside them still belong to their
    // own rows.
    click(second_column + value_x, row_y(0));
    EXPECT_EQ(settings_edit.record_demos, 1) << "beside the name's box there is no second column";
    click(second_column + value_x, row_y(2));
    EXPECT_EQ(settings_edit.record_demos, 0);
    click(second_column + right_x, row_y(3));
    EXPECT_NEAR(settings_edit.hud_scale, 0.1f, 1e-6);
    click(second_column + left_x, row_y(3));
    EXPECT_EQ(settings_edit.hud_scale, 0.0f);
    click(second_column + value_x, row_y(3));
    EXPECT_EQ(settings_editing, hud_scale_row);
    type("1.75");
    click(right_x + 14, row_y(volume_row)); // commits; the volume's arrow's right part
    EXPECT_EQ(settings_editing, -1);
    EXPECT_FLOAT_EQ(settings_edit.hud_scale, 1.75f);
    EXPECT_EQ(settings_edit.volume, 2);

    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(saves + window_applies + volume_applies, 0);
}

TEST_F(SettingsScreen, ApplyBringsTheCopyIntoForceAndSaves)
{
    // "Apply" is centred on x0 + 174 = 274, 75 wide; its band is 40..70 above the bottom.
    click(236, 545);
    EXPECT_EQ(saves, 0) << "left of the label";
    click(274, 530);
    EXPECT_EQ(saves, 0) << "above the band";
    click(274, 545); // nothing changed: still written
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(window_applies, 1);

    click(right_x, row_y(width_row));
    click(right_x, row_y(volume_row));
    click(right_x, row_y(volume_row));
    click(value_x, row_y(sensitivity_row));
    type("1.5");
    click(237, 560); // commits the typed value, then applies
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(window_applies, 2);
    EXPECT_EQ(settings.xres, 854);
    EXPECT_EQ(settings.volume, 2);
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 1.5f);
    EXPECT_EQ(volume_applies, 2);
    EXPECT_FLOAT_EQ(applied_gain, 0.2f);
    EXPECT_FLOAT_EQ(config_master_gain, 0.2f);
}

// A window size no window can have is not applied: the size in force stays.
TEST_F(SettingsScreen, ApplyKeepsAWindowSizeThatCannotBe)
{
    click(value_x, row_y(width_row));
    type("0");
    click(value_x, row_y(height_row)); // commits 0, starts typing the height
    type("20000");
    click(274, 545);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(settings.yres, 600);
}

// Apply takes every window size from 64 to 16384 and keeps the one in force for any other.
TEST_F(SettingsScreen, ApplyTakesWindowSizesUpToTheirBounds)
{
    const struct { int32_t width, height, applied_width, applied_height; } cases[] = {
        {64, 16384, 64, 16384}, {16384, 64, 16384, 64}, {63, 16385, 800, 600}, {16385, 63, 800, 600},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        settings.xres = 800, settings.yres = 600;
        settings_edit = settings;
        settings_edit.xres = c.width;
        settings_edit.yres = c.height;
        hud_settings_apply();
        EXPECT_EQ(settings.xres, c.applied_width);
        EXPECT_EQ(settings.yres, c.applied_height);
    }
}

// Leaving through a tab discards the copy: the next visit starts from the settings in force.
TEST_F(SettingsScreen, LeavingWithoutApplyDiscardsTheCopy)
{
    click(right_x, row_y(width_row));
    click(value_x, row_y(name_row));
    type("Changed");
    click(310, 87); // the "Controls" tab, centred on x0 + 210: commits, then leaves
    EXPECT_EQ(hud_active, &hud_controls);
    EXPECT_STREQ(settings_edit.name, "Changed");
    hud_change(&hud_settings);
    EXPECT_EQ(settings_edit.xres, 800);
    EXPECT_STREQ(settings_edit.name, "DEV_CLIENT");
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(settings.xres, 800);
}

// The controls screen: Forward..Score in the first column of boxes x0 + 110 .. x0 + 190,
// Quit..Team select in the second, Gun select..Hide HUD in the third; row i's box spans
// 434 - 40 i .. 466 - 40 i above the bottom.
class ControlsScreen : public SettingsScreen {
protected:
    void SetUp() override
    {
        SettingsScreen::SetUp();
        hud_change(&hud_controls);
    }
    static void click(double x, double y) { hud_controls_click(x, y, width, height, fake_length); }
    static double box_y(int i) { return height - (450 - 40 * i); }
    static const ControlBinding* selected()
    {
        return controls_selected < 0 ? nullptr : &controls[size_t(controls_selected)];
    }
};

TEST_F(ControlsScreen, ClickSelectsTheBoxUnderTheCursor)
{
    const struct {
        double x, y;
        const char* config_key; // null: nothing selected
    } cases[] = {
        {250, box_y(0), "move_forward"},  {250, box_y(4), "jump"},        {210, box_y(10), "view_score"},
        {289, box_y(4), "jump"},          {290, box_y(4), nullptr},       {209, box_y(4), nullptr},
        {450, box_y(0), "quit_game"},     {450, box_y(10), "change_team"}, {650, box_y(0), "change_weapon"},
        {650, box_y(3), "hide_hud"},      {650, box_y(4), nullptr},
        // Forward's box: 434 .. 466 above the bottom, the lower edge in, the upper one out.
        {250, 166, "move_forward"},       {250, 134.5, "move_forward"},    {250, 134, nullptr},
        {250, 166.5, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        click(c.x, c.y);
        if (c.config_key) {
            ASSERT_NE(selected(), nullptr);
            EXPECT_STREQ(selected()->config_key, c.config_key);
        } else {
            EXPECT_EQ(selected(), nullptr);
        }
    }
}

TEST_F(ControlsScreen, NextKeyBindsAndSavesAtOnce)
{
    click(250, box_y(4));
    hud_controls.on_key(0, 1, 0, 74); // J, bound to nothing yet
    EXPECT_EQ(controls_find(jump)->key, 74);
    EXPECT_EQ(controls_translate(74), jump);
    EXPECT_EQ(controls_translate(32), -1);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(selected(), nullptr);
    hud_controls.on_key(0, 0, 0, 75); // the release and any later key: nothing selected
    EXPECT_EQ(controls_find(jump)->key, 74);
    EXPECT_EQ(saves, 1);

    // Escape binds like any key and is named "Esc".
    click(450, box_y(3)); // Sneak
    hud_controls.on_key(quit_game, 1, 0, 256);
    EXPECT_EQ(controls_find(sneak)->key, 256);
    EXPECT_STREQ(hud_key_name(controls_find(sneak)->key, nullptr), "Esc");

    // A click elsewhere drops the selection; the key after it binds nothing.
    click(250, box_y(0));
    click(10, 10);
    hud_controls.on_key(0, 1, 0, 80);
    EXPECT_EQ(controls_find(move_forward)->key, 87);
    EXPECT_EQ(saves, 2);
}

// A key already in use is bound all the same; lookups give the first binding in table
// order, as for V (sneak before chat_paste).
TEST_F(ControlsScreen, AKeyInUseIsSharedAndTheFirstBindingWins)
{
    click(250, box_y(4));
    hud_controls_key(87); // W, Forward's key
    EXPECT_EQ(controls_find(jump)->key, 87);
    EXPECT_EQ(controls_find(move_forward)->key, 87);
    EXPECT_EQ(controls_translate(87), move_forward);
    click(450, box_y(0)); // Quit, after Forward and Jump in the table
    hud_controls_key(32); // jump's old key
    EXPECT_EQ(controls_translate(32), quit_game);
}

const char* layout_names(int key)
{
    switch (key) {
    case 65: return "a";
    case 47: return "/";
    case 334: return "+";
    case 336: return "=";
    case 335: return "enter";
    case 66: return "";
    // Each side of the edges of the layout's key ranges (39..162, 320..334).
    case 38: return "k38";
    case 39: return "'";
    case 162: return "w2";
    case 163: return "k163";
    case 319: return "k319";
    case 320: return "0";
    default: return nullptr;
    }
}

TEST(KeyNames, FixedNamesThenTheLayoutThenAQuestionMark)
{
    const struct { int key; const char* name; } cases[] = {
        {32, "Space"}, {256, "Esc"}, {257, "Return"}, {258, "Tab"}, {259, "Backspace"}, {262, "Right"},
        {263, "Left"}, {264, "Down"}, {265, "Up"}, {290, "F1"}, {295, "F6"}, {296, "F7"}, {297, "F8"},
        {298, "F9"}, {301, "F12"}, {340, "LShift"}, {341, "LCtrl"}, {344, "RShift"}, {345, "RCtrl"},
        {65, "a"}, {47, "/"}, {334, "+"}, {336, "="}, {66, "?"}, {67, "?"},
        {335, "?"}, // keypad enter is outside the layout's keys
        {342, "?"}, {-1, "?"}, {1000, "?"},
        {38, "?"}, {39, "'"}, {162, "w2"}, {163, "?"}, {319, "?"}, {320, "0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(hud_key_name(c.key, layout_names), c.name);
    }
    EXPECT_STREQ(hud_key_name(65, nullptr), "?");
}

} // namespace

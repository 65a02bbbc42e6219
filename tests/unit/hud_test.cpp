// The screens without a window: switching, the text-input line, the menu tabs, and the
// in-game screen's key, wheel and mouse rules driven through its handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "hud.h"
#include "camera.h"
#include "config.h"
#include "weapon.h"
#include "network.h"
#include "font.h"
#include "texture.h"
#include "window.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "net_messages.h"
#include "player.h"

namespace {

std::vector<int> cursor_modes;

void record_cursor(int mode)
{
    cursor_modes.push_back(mode);
}

// Where the pointer is when a screen asks (window coordinates).
double pointer_x, pointer_y;
void fake_cursor_position(double* x, double* y)
{
    *x = pointer_x;
    *y = pointer_y;
}

// The binding table (which says what is a toggle) and the seams, before any screen runs.
void prepare_screens()
{
    // This has to come before the first hud_change: the toggle reset on a screen switch can only
    // work once the table is filled.
    config_read_stream(nullptr);
    hud_send = record_send;
    hud_cursor_mode = record_cursor;
    hud_cursor_position = fake_cursor_position;
    pointer_x = pointer_y = 0;
}

// Reads a little-endian float whatever the byte order of the host: the bits are put together as an
// integer and then copied, which also avoids an unaligned read. Bytes 00 00 80 3F give 1.0. The
// caller must make sure that offset + 4 lies within the body.
float f32_at(const std::vector<uint8_t>& body, size_t offset)
{
    // The widening to uint32_t comes before the shift. A bare uint8_t would become a signed int,
    // and a byte of 0x80 or more shifted by 24 would not fit in it.
    uint32_t bits = uint32_t(body[offset]) | uint32_t(body[offset + 1]) << 8 | uint32_t(body[offset + 2]) << 16 |
                    uint32_t(body[offset + 3]) << 24;
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

// Same byte order and precondition as f32_at. The value is built unsigned and converted last, so
// FF FF FF FF reads as -1.
int32_t i32_at(const std::vector<uint8_t>& body, size_t offset)
{
    return int32_t(uint32_t(body[offset]) | uint32_t(body[offset + 1]) << 8 | uint32_t(body[offset + 2]) << 16 |
                   uint32_t(body[offset + 3]) << 24);
}

// This clock stands still while a test runs. Tests let time pass by moving stored times such as
// tool_lock_time or primary_time back instead.
double fake_now = 100;
double fake_clock()
{
    return fake_now;
}

// 0x6F is 111 in all three channels, so the value is the same in RGB and BGR order and matches the
// block_color set in SetUp.
constexpr uint32_t grey_111 = 0x6F6F6F;

// A joined player in first person holding the spade, with full counters, no menu open.
class HudIngame : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepare_screens();
        fake_now = 100;
        player_set_clock(fake_clock);
        sent.clear();
        cursor_modes.clear();
        for (PlayerRecord& p : player_table) p = {};
        memset(held_controls, 0, sizeof held_controls);
        local_player_id = 3;
        PlayerRecord& p = player_table[3];
        p.connected = 1;
        p.alive = 1;
        p.team = 0;
        p.tool = tool_kind_spade;
        p.block_color[0] = p.block_color[1] = p.block_color[2] = 111;
        p.tool_lock_time = -10;
        snprintf(settings.name, sizeof settings.name, "Tester");
        settings.volume = 5;
        settings.mouse_sensitivity = 5;
        local_blocks = 50;
        local_grenades = 3;
        local_magazine = 10;
        local_reserve = 50;
        camera_mode = camera_mode_first_person;
        camera_yaw = 1;
        camera_pitch = 1.5f;
        // An empty world: picks find nothing unless a test places blocks.
        map_init();
        std::fill(map_colors, map_colors + map_cell_count, -1);
        network_connected = true;
        network_joined = true;
        selection_menu = 0;
        team_choice = 0;
        hud_change(&hud_ingame);
        cursor_modes.clear();
    }

    // The clock is global too: without this, tests that run later would keep reading the frozen
    // time.
    void TearDown() override { player_set_clock(window_seconds); }

    PlayerRecord& local() { return player_table[local_player_id]; }
    // The camera at height 40.5 looking along +z from column x.
    static void look_along_z(float x)
    {
        camera_x = x;
        camera_y = 40.5f;
        camera_z = 100.5f;
        camera_yaw = 0;
        camera_pitch = 1.5707964f;
    }
    static void key(int control, int action = key_release) { hud_ingame.on_key(control, action, 0, 0); }
    static void button(int which, int action) { hud_ingame.on_mouse_button(which, action, 0); }
    // The buttons as a first-person frame reads them.
    uint8_t read_buttons()
    {
        matrix_select(matrix_view);
        matrix_identity();
        camera_apply(0.016f);
        return uint8_t(local().buttons & button_bits_all);
    }
};

} // namespace

TEST(Hud, ScreenSwitchRunsEnterAndResetsToggles)
{
    prepare_screens();
    cursor_modes.clear();
    hud_change(&hud_ingame);
    EXPECT_EQ(hud_active, &hud_ingame);
    EXPECT_EQ(text_input_mode, text_input_mode_off);
    EXPECT_EQ(cursor_modes.back(), cursor_captured);

    const struct { Hud* screen; int mode; } cases[] = {
        {&hud_serverlist, text_input_mode_text}, {&hud_settings, text_input_mode_text},
        {&hud_ingame, text_input_mode_off},      {&hud_controls, text_input_mode_off},
        {&hud_ingame, text_input_mode_off},
    };
    for (const auto& c : cases) {
        held_controls[view_map] = 1;
        held_controls[hide_hud] = 1;
        held_controls[tool_1] = 1;
        text_input_mode = text_input_mode_team;
        snprintf(text_input, sizeof text_input, "typed");
        hud_change(c.screen);
        EXPECT_EQ(hud_active, c.screen);
        EXPECT_EQ(held_controls[view_map], 0);
        EXPECT_EQ(held_controls[hide_hud], 0);
        EXPECT_EQ(held_controls[tool_1], 1) << "only toggles are reset";
        // Screens without on_enter leave the line as it was.
        EXPECT_EQ(text_input_mode, c.screen == &hud_controls ? text_input_mode_team : c.mode);
    }

    // Entering the server browser again runs its on_enter again.
    hud_change(&hud_serverlist);
    snprintf(text_input, sizeof text_input, "brv://1.2.3.4");
    text_input_mode = text_input_mode_off;
    hud_change(&hud_serverlist);
    EXPECT_EQ(text_input_mode, text_input_mode_text);
    EXPECT_STREQ(text_input, "");
    EXPECT_EQ(cursor_modes.back(), cursor_visible);
}

// The missing on_enter of hud_controls is part of the contract: it is why the text line survives a
// switch to that screen.
TEST(Hud, FlagsOfTheFourScreens)
{
    EXPECT_EQ(hud_ingame.draw_world, 1);
    EXPECT_EQ(hud_serverlist.draw_world, 0);
    EXPECT_EQ(hud_settings.draw_world, 0);
    EXPECT_EQ(hud_controls.draw_world, 0);
    for (Hud* screen : {&hud_ingame, &hud_serverlist, &hud_settings, &hud_controls})
        EXPECT_NE(screen->render_2d, nullptr);
    EXPECT_EQ(hud_controls.on_enter, nullptr);
    EXPECT_NE(hud_ingame.on_scroll, nullptr);
    EXPECT_NE(hud_ingame.on_cursor, nullptr);
}

TEST(Hud, TextInputKeepsItsFirst128Characters)
{
    text_input_mode = text_input_mode_text;
    text_input[0] = 0;
    for (int i = 0; i < 130; i++)
        text_input_char('a' + i % 26);
    EXPECT_EQ(strlen(text_input), 128u);
    EXPECT_EQ(text_input[127], char('a' + 127 % 26));
    text_input_char(0x141); // a code point above 255 keeps its low byte
    EXPECT_EQ(strlen(text_input), 128u);

    text_input[0] = 0;
    text_input_char(0x141);
    EXPECT_EQ(uint8_t(text_input[0]), 0x41);
    text_input_mode = text_input_mode_off;
    text_input_char('x');
    EXPECT_STREQ(text_input, "A");
}

TEST(Hud, MenuTabsHitTheirLabelBand)
{
    // 960 x 900: s = 1.5, the content column starts at x0 = 30.
    const float s = 1.5f, w = 960;
    EXPECT_FLOAT_EQ(hud_menu_x0(w, s), 30.0f);
    // A simple text measure in place of the real font, which keeps the expected edges exact: every
    // character is half the size wide, so 8 characters at size 30 take 120.
    auto length = [](float size, const char* text) { return size * 0.5f * float(strlen(text)); };
    // The numbers are the label centres before scaling: 30 + 250 * 1.5 = 405 and 30 + 340 * 1.5 =
    // 540.
    const HudTab tabs[2] = {{"Settings", 250, &hud_settings}, {"Controls", 340, &hud_controls}};
    // "Settings" at 20 s is 8 * 15 = 120 wide around x0 + 375 = 405: [345, 465);
    // "Controls" around x0 + 510 = 540: [480, 600). The band is 77 s..97 s from the top.
    const struct { double x, y; int hit; } cases[] = {
        {405, 120, 0},  {345, 116, 0},  {344.9, 120, -1}, {464.9, 120, 0}, {465, 120, -1},
        {479.9, 120, -1}, {480, 120, 1}, {540, 120, 1},  {599.9, 120, 1}, {600, 120, -1}, {405, 115.4, -1}, {405, 145.4, 0},
        {405, 145.5, -1}, {100, 120, -1},
    };
    // Both ranges include their first edge and exclude their last. Vertically the band is 115.5 to
    // 145.5, so y = 115.4 and y = 145.5 miss while 145.4 hits. A miss gives -1, otherwise the
    // result is the index into tabs.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(hud_menu_tab_hit(tabs, c.x, c.y, w, s, length), c.hit);
    }
}

TEST(Hud, JoinFallsBackToTheServerBrowser)
{
    prepare_screens();
    // Starts from another screen, so that arriving in the server browser proves a switch took
    // place.
    hud_change(&hud_ingame);
    hud_join("no such file and no address");
    EXPECT_EQ(hud_active, &hud_serverlist);
}

TEST(Hud, JoinOpensAMapFileForViewing)
{
    prepare_screens();
    map_init();
    char path[] = "/tmp/hud_test_mapXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    camera_mode = camera_mode_free;
    local_player_id = 0;
    player_table[0].pos = {1, 2, 3};
    hud_change(&hud_serverlist);
    hud_join(path);
    remove(path);
    EXPECT_EQ(hud_active, &hud_ingame);
    EXPECT_EQ(camera_mode, camera_mode_first_person);
    // The empty file decodes to a map left underground: land at the middle, whose column's
    // centre the view starts over.
    EXPECT_FLOAT_EQ(player_table[0].pos.x, 256.5f);
    EXPECT_FLOAT_EQ(player_table[0].pos.y, 63);
    EXPECT_FLOAT_EQ(player_table[0].pos.z, 256.5f);
}

// A lake over the middle of the map: the view starts over the nearest land, not in the water.
TEST(Hud, MapViewStartsOnLand)
{
    prepare_screens();
    map_init();
    std::vector<int32_t> colors(map_cell_count, -1);
    for (int z = 0; z < map_size_z; z++)
        for (int x = 0; x < map_size_x; x++)
            colors[map_index(x, 0, z)] = 0x804020; // water over the whole bottom layer
    for (int y = 0; y <= 6; y++) {
        colors[map_index(300, y, 250)] = 0x208040; // an island 44 east, 6 north
        colors[map_index(100, y, 256)] = 0x208040; // and one farther west
    }
    const std::vector<uint8_t> vxl = map_encode_vxl(colors.data());
    char path[] = "/tmp/hud_test_landXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, vxl.data(), vxl.size()), ssize_t(vxl.size()));
    close(fd);
    local_player_id = 0;
    hud_change(&hud_serverlist);
    hud_join(path);
    remove(path);
    EXPECT_FLOAT_EQ(player_table[0].pos.x, 300.5f);
    EXPECT_FLOAT_EQ(player_table[0].pos.z, 250.5f);
    int x = 10, z = 500;
    EXPECT_TRUE(hud_land_near(&x, &z));
    EXPECT_EQ(x, 100);
    EXPECT_EQ(z, 256);
}

TEST(Hud, NoticeIsVisibleForItsSeconds)
{
    hud_notice("RELOAD", 100);
    EXPECT_STREQ(notice_text, "RELOAD");
    EXPECT_TRUE(hud_notice_visible());
    // Zero seconds ends the notice at once, so this form can also be used to take a notice down.
    hud_notice("gone", 0);
    EXPECT_FALSE(hud_notice_visible());
    // Longer than the notice buffer: the text is cut to leave room for the terminating zero.
    std::string longer(400, 'x');
    hud_notice(longer.c_str(), 1);
    EXPECT_EQ(strlen(notice_text), size_t(notice_text_size - 1));
}

// Ten lines go into nine places: "9" ends up at index 0, "1" at index 8, and "0" is pushed out.
// The colour moves along with its text.
TEST(Hud, ChatLogKeepsNineLinesNewestFirst)
{
    for (int i = 0; i < 10; i++)
        chat_add(1, uint32_t(i), std::to_string(i).c_str());
    EXPECT_STREQ(chat_log[1][0].text, "9");
    EXPECT_EQ(chat_log[1][0].color, 9u);
    EXPECT_STREQ(chat_log[1][8].text, "1");
    // There is no log 2, and adding to it must not disturb log 1.
    chat_add(2, 0, "ignored");
    EXPECT_STREQ(chat_log[1][0].text, "9");
}

TEST(HudRules, WheelSkipsEmptyTools)
{
    // offset > 0: wheel away from the user, towards lower tools.
    constexpr int spade = tool_kind_spade, block = tool_kind_block, gun = tool_kind_gun, grenade = tool_kind_grenade;
    const struct { int tool; double offset; int blocks, ammo, grenades, result; } cases[] = {
        {spade, -1, 50, 60, 3, block},  {block, -1, 50, 60, 3, gun}, {gun, -1, 50, 60, 3, grenade},
        {grenade, -1, 50, 60, 3, spade}, {spade, 1, 50, 60, 3, grenade}, {grenade, 1, 50, 60, 3, gun},
        {gun, 1, 50, 60, 3, block},     {block, 1, 50, 60, 3, spade},
        {spade, 1, 50, 60, 0, gun},     {spade, 1, 50, 0, 0, gun},   // up from the spade: gun without looking
        {gun, -1, 50, 60, 0, spade},    // down from the gun with no grenades: the spade
        {spade, -1, 0, 60, 3, gun},     {spade, -1, 0, 0, 3, grenade}, {spade, -1, 0, 0, 0, spade},
        // The order is fixed: the block is not looked at again.
        {grenade, 1, 50, 0, 3, block},  {grenade, 1, 0, 0, 3, block},
        {gun, 1, 0, 60, 3, spade},      {block, -1, 50, 0, 0, spade}, {spade, 0.25, 50, 60, 3, grenade},
        {spade, 0, 50, 60, 3, spade},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tool << " " << c.offset << " " << c.blocks << "/" << c.ammo << "/" << c.grenades);
        EXPECT_EQ(hud_wheel_tool(c.tool, c.offset, c.blocks, c.ammo, c.grenades), c.result);
    }
}

// The palette is 8 by 8 and both directions wrap: up from (3, 0) gives (3, 7), and right from (7,
// 5) gives (0, 5). The step works from the colour value, which is looked up to find its cell
// first.
TEST(HudRules, PaletteKeysWrapWithinTheCells)
{
    const struct { int x, y, control, to_x, to_y; } cases[] = {
        {3, 0, cube_color_left, 2, 0}, {3, 0, cube_color_right, 4, 0}, {3, 0, cube_color_up, 3, 7},
        {3, 0, cube_color_down, 3, 1}, {0, 5, cube_color_left, 7, 5},  {7, 5, cube_color_right, 0, 5},
        {6, 7, cube_color_down, 6, 0}, {6, 7, cube_color_up, 6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.control);
        EXPECT_EQ(hud_palette_step(texture_palette_color(c.x, c.y), c.control), texture_palette_color(c.to_x, c.to_y));
    }
    // Not in the palette: cell (3, 0), the default grey.
    EXPECT_EQ(hud_palette_step(0x123456, cube_color_left), grey_111);
    int x, y;
    // x and y hold nothing until the lookup succeeds, so the test stops here if it fails.
    ASSERT_TRUE(hud_palette_find(grey_111, &x, &y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 0);
}

TEST_F(HudIngame, NumberKeysSelectToolsEvenWhenEmpty)
{
    local_blocks = 0;
    local_grenades = 0;
    local_magazine = local_reserve = 0;
    const struct { int control; int tool; } cases[] = {
        {tool_2, tool_kind_block}, {tool_4, tool_kind_grenade}, {tool_3, tool_kind_gun}, {tool_1, tool_kind_spade},
    };
    for (const auto& c : cases) {
        local().toolbar_visible = 0;
        key(c.control);
        EXPECT_EQ(local().tool, c.tool);
        EXPECT_EQ(local().toolbar_visible, 1);
    }
    // The held tool again: nothing happens.
    local().toolbar_visible = 0;
    key(tool_1);
    EXPECT_EQ(local().toolbar_visible, 0);
    // Presses and repeats are not acted on.
    key(tool_2, key_press);
    key(tool_2, key_repeat);
    EXPECT_EQ(local().tool, tool_kind_spade);
    // Not in first person: ignored.
    camera_mode = camera_mode_follow;
    key(tool_2);
    EXPECT_EQ(local().tool, tool_kind_spade);
}

TEST_F(HudIngame, WheelCyclesAndRecordsTheChange)
{
    local_grenades = 0;
    hud_ingame.on_scroll(1.0); // up from the spade, no grenades: the gun
    EXPECT_EQ(local().tool, tool_kind_gun);
    EXPECT_EQ(local().toolbar_visible, 1);
    hud_ingame.on_scroll(-1.0); // down from the gun, no grenades: the spade
    EXPECT_EQ(local().tool, tool_kind_spade);
    camera_mode = camera_mode_overview;
    hud_ingame.on_scroll(-1.0);
    EXPECT_EQ(local().tool, tool_kind_spade);
}

TEST_F(HudIngame, TeamAndWeaponMenusBeforeJoining)
{
    network_joined = false;
    selection_menu = 1;
    key(change_team); // connected, not joined: nothing happens
    EXPECT_EQ(selection_menu, 1);
    key(tool_2);
    EXPECT_EQ(selection_menu, 2);
    EXPECT_EQ(team_choice, 1);
    EXPECT_TRUE(sent.empty());
    key(tool_3);
    EXPECT_EQ(selection_menu, 0);
    ASSERT_EQ(sent.size(), 1u);
    const Sent& join = sent[0];
    EXPECT_EQ(join.id, 9);
    const uint8_t expected[] = {3, 1, 2, 2, 0, 0, 0, 0, 111, 111, 111, 'T', 'e', 's', 't', 'e', 'r', 0};
    EXPECT_EQ(join.body, std::vector<uint8_t>(expected, expected + sizeof expected));
    EXPECT_EQ(local().tool, tool_kind_spade) << "a menu choice does not switch tools";
}

// A spectator needs no weapon, so the second menu is skipped. The team goes out as 255, which is
// -1 in a byte, and the weapon as 0.
TEST_F(HudIngame, SpectatorJoinsAtOnce)
{
    network_joined = false;
    selection_menu = 1;
    key(tool_3);
    EXPECT_EQ(selection_menu, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 9);
    EXPECT_EQ(sent[0].body[1], 255);
    EXPECT_EQ(sent[0].body[2], 0);
}

// Once joined, a menu choice is sent at once as a two-byte change, id 29 for the team and 30 for
// the weapon, and the team menu does not lead on to the weapon menu.
TEST_F(HudIngame, MenusWhileJoinedSendChanges)
{
    const struct { int menu, control; uint8_t id, value; } cases[] = {
        {1, tool_1, 29, 0}, {1, tool_2, 29, 1}, {1, tool_3, 29, 255},
        {2, tool_1, 30, 0}, {2, tool_2, 30, 1}, {2, tool_3, 30, 2},
    };
    for (const auto& c : cases) {
        sent.clear();
        selection_menu = c.menu;
        key(c.control);
        EXPECT_EQ(selection_menu, 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, c.id);
        EXPECT_EQ(sent[0].body, (std::vector<uint8_t>{3, c.value}));
    }
}

TEST_F(HudIngame, MenuKeysOpenAndClose)
{
    // A menu key closes its own menu and opens it from none, but is ignored while the other menu
    // is open. Connected but not yet joined, neither key does anything, so the choice cannot be
    // dismissed; offline both work. tool_4 is no valid choice and leaves the menu open.
    const struct { bool connected, joined; int menu, control, after; } cases[] = {
        {true, true, 0, change_team, 1},    {true, true, 0, change_weapon, 2},
        {true, true, 1, change_team, 0},    {true, true, 2, change_weapon, 0},
        {true, true, 1, change_weapon, 1},  {true, true, 2, change_team, 2},
        {true, false, 1, change_team, 1},   {true, false, 2, change_weapon, 2},
        {false, false, 1, change_team, 0},  {false, false, 0, change_weapon, 2},
        {true, true, 1, tool_4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.connected << c.joined << " menu " << c.menu << " key " << c.control);
        network_connected = c.connected;
        network_joined = c.joined;
        selection_menu = c.menu;
        key(c.control);
        EXPECT_EQ(selection_menu, c.after);
    }
}

TEST_F(HudIngame, ExitConfirmationAndCursor)
{
    key(quit_game);
    EXPECT_EQ(exit_confirm, 1);
    EXPECT_EQ(cursor_modes.back(), cursor_visible);
    key(answer_no);
    EXPECT_EQ(exit_confirm, 0);
    EXPECT_EQ(cursor_modes.back(), cursor_captured);
    key(quit_game);
    key(quit_game);
    EXPECT_EQ(exit_confirm, 0);
    EXPECT_EQ(cursor_modes.back(), cursor_captured);
    key(answer_no); // without the confirmation: nothing
    EXPECT_EQ(cursor_modes.size(), 4u);

    // Y opens team chat unless the confirmation shows, where it leaves the game.
    key(chat_team);
    EXPECT_EQ(text_input_mode, text_input_mode_team);
    EXPECT_EQ(hud_active, &hud_ingame);
    text_input_mode = text_input_mode_off;
    key(quit_game);
    key(chat_team);
    EXPECT_EQ(hud_active, &hud_serverlist);
}

TEST_F(HudIngame, ChatKeysOpenTheLine)
{
    const struct { int control; int mode; const char* line; } cases[] = {
        {chat_global, text_input_mode_text, ""}, {chat_command, text_input_mode_text, "/"},
        {chat_team, text_input_mode_team, ""},
    };
    for (const auto& c : cases) {
        text_input_mode = text_input_mode_off;
        snprintf(text_input, sizeof text_input, "old");
        key(c.control);
        EXPECT_EQ(text_input_mode, c.mode);
        EXPECT_STREQ(text_input, c.line);
    }
    // While the line is open, keys belong to it: Enter sends and closes.
    text_input_mode = text_input_mode_text;
    snprintf(text_input, sizeof text_input, "hi");
    key(tool_2);
    EXPECT_EQ(local().tool, tool_kind_spade);
    key(chat_send, key_press);
    EXPECT_EQ(text_input_mode, text_input_mode_text);
    key(chat_send);
    EXPECT_EQ(text_input_mode, text_input_mode_off);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 17);
    EXPECT_EQ(sent[0].body, (std::vector<uint8_t>{3, 0, 'h', 'i', 0}));
}

static int volume_saves;
static int32_t saved_volume;
static bool record_volume_save()
{
    volume_saves++;
    saved_volume = settings.volume;
    return true;
}

// Each step is saved at once with the volume it set (config.ini keeps it for the next start).
TEST_F(HudIngame, VolumeStepsOnlyWhileConnected)
{
    bool (*kept_save)() = hud_config_save;
    hud_config_save = record_volume_save;
    volume_saves = 0;
    const struct { int start, control, after; float gain; } cases[] = {
        {5, volume_up, 6, 0.6f}, {10, volume_up, 10, 1.0f}, {1, volume_down, 0, 0.0f}, {0, volume_down, 0, 0.0f},
    };
    for (const auto& c : cases) {
        settings.volume = c.start;
        int saves = volume_saves;
        key(c.control);
        EXPECT_EQ(settings.volume, c.after);
        EXPECT_EQ(volume_saves, saves + 1);
        EXPECT_EQ(saved_volume, c.after);
        EXPECT_FLOAT_EQ(config_master_gain, c.gain);
        char expected[32];
        snprintf(expected, sizeof expected, "Volume: %i", c.after);
        EXPECT_STREQ(chat_log[0][0].text, expected);
        EXPECT_EQ(chat_log[0][0].color, 255u);
    }
    network_connected = false;
    settings.volume = 5;
    int saves = volume_saves;
    key(volume_up);
    EXPECT_EQ(settings.volume, 5);
    EXPECT_EQ(volume_saves, saves);
    hud_config_save = kept_save;
}

TEST_F(HudIngame, OfflineKeys)
{
    const struct { bool connected; int control; int mode; } cases[] = {
        {false, camera_1, camera_mode_overview}, {false, camera_2, camera_mode_first_person},
        {false, camera_3, camera_mode_free},     {false, camera_4, camera_mode_follow},
        {true, camera_1, camera_mode_first_person}, {true, camera_4, camera_mode_first_person},
    };
    for (const auto& c : cases) {
        network_connected = c.connected;
        camera_mode = camera_mode_first_person;
        key(c.control);
        EXPECT_EQ(camera_mode, c.mode);
    }
    network_connected = false;
    camera_mode = camera_mode_first_person;
    local().pos = {1, 2, 3};
    key(sneak);
    EXPECT_FLOAT_EQ(local().pos.x, 256);
    EXPECT_FLOAT_EQ(local().pos.y, 63);
    EXPECT_FLOAT_EQ(local().pos.z, 256);
}

TEST_F(HudIngame, PaletteKeysAndSamplingNeedTheBlock)
{
    key(cube_color_right); // spade held: nothing
    EXPECT_EQ(local().block_color[0], 111);
    local().tool = tool_kind_block;
    key(cube_color_right);
    EXPECT_EQ(local().block_color[0], 143);
    key(cube_color_down);
    const uint32_t expected = texture_palette_color(4, 1);
    EXPECT_EQ(local().block_color[0], expected & 0xFF);
    EXPECT_EQ(local().block_color[1], (expected >> 8) & 0xFF);

    // Nothing under the crosshair: the fog colour.
    fog_color[0] = 0.5f;
    fog_color[1] = 0.25f;
    fog_color[2] = 1.0f;
    local().toolbar_visible = 0;
    key(cube_color_sample);
    EXPECT_EQ(local().block_color[0], 127);
    EXPECT_EQ(local().block_color[1], 63);
    EXPECT_EQ(local().block_color[2], 255);
    EXPECT_EQ(local().toolbar_visible, 1);

    // A block under the crosshair gives its own colour (0x00BBGGRR in the map).
    look_along_z(100.5f);
    map_cell_set(100, 40, 103, 0x112233);
    key(cube_color_sample);
    EXPECT_EQ(local().block_color[0], 0x33);
    EXPECT_EQ(local().block_color[1], 0x22);
    EXPECT_EQ(local().block_color[2], 0x11);
}

TEST_F(HudIngame, BlockLineWithTheRightButton)
{
    map_cell_set(100, 40, 103, 0x808080);
    map_cell_set(102, 40, 103, 0x808080);
    local().tool = tool_kind_block;
    const struct { int blocks; bool sent; int after; } cases[] = {{50, true, 47}, {3, true, 0}, {2, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        sent.clear();
        local_blocks = uint8_t(c.blocks);
        local().tool_lock_time = -10;
        look_along_z(100.5f);
        button(mouse_right, action_press);
        ASSERT_EQ(line_active, 1);
        EXPECT_EQ(line_start[0], 100);
        EXPECT_EQ(line_start[1], 40);
        EXPECT_EQ(line_start[2], 102);
        look_along_z(102.5f);
        button(mouse_right, action_release);
        EXPECT_EQ(line_active, 0);
        EXPECT_EQ(local_blocks, c.after);
        EXPECT_GT(local().tool_lock_time, 0) << "the delay restarts either way";
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            // Server frame: (x, z, 63 - y).
            const auto& body = sent[0].body;
            EXPECT_EQ(sent[0].id, 14);
            const int32_t expected[6] = {100, 102, 23, 102, 102, 23};
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(i32_at(body, 1 + 4 * i), expected[i]) << i;
        }
    }
    // Within 0.5 s of the last line no new line starts.
    look_along_z(100.5f);
    button(mouse_right, action_press);
    EXPECT_EQ(line_active, 0);
}

TEST_F(HudIngame, GrenadePinAndThrow)
{
    local().tool = tool_kind_grenade;
    local().pos = {10, 40, 20};
    local().orientation = {1, 0, 0};
    local().velocity = {0, 0.5f, 0};
    const struct { float held; float fuse; float vx, vy, vz; } cases[] = {
        {1.0f, 2.0f, 1, 0, -0.5f}, {3.5f, 0, 0, 0, 0}, {3.0f, 0, 0, 0, 0},
    };
    int grenades = local_grenades;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        sent.clear();
        local().tool_lock_time = -10;
        button(mouse_left, action_press);
        EXPECT_EQ(button_held[mouse_left], 1);
        local().primary_time -= c.held;
        button(mouse_left, action_release);
        EXPECT_EQ(button_held[mouse_left], 0);
        EXPECT_EQ(local_grenades, --grenades);
        ASSERT_EQ(sent.size(), 1u);
        const auto& body = sent[0].body;
        EXPECT_EQ(sent[0].id, 6);
        ASSERT_EQ(body.size(), 29u);
        EXPECT_NEAR(f32_at(body, 1), c.fuse, 0.01f);
        EXPECT_FLOAT_EQ(f32_at(body, 5), 10);
        EXPECT_FLOAT_EQ(f32_at(body, 9), 20);
        EXPECT_FLOAT_EQ(f32_at(body, 13), 23);
        EXPECT_FLOAT_EQ(f32_at(body, 17), c.vx);
        EXPECT_FLOAT_EQ(f32_at(body, 21), c.vy);
        EXPECT_FLOAT_EQ(f32_at(body, 25), c.vz);
    }
    // Within 0.5 s of the last throw nothing is thrown.
    sent.clear();
    button(mouse_left, action_press);
    button(mouse_left, action_release);
    EXPECT_TRUE(sent.empty());
}

// A click released before the frame reads the buttons (a quick tap on a slow frame) is down
// in that frame, and only in it; a held button stays down.
TEST_F(HudIngame, AClickShorterThanAFrameCountsOnce)
{
    const struct { uint8_t tool; int button; uint8_t bit; } cases[] = {
        {tool_kind_gun, mouse_left, button_bit_primary},     {tool_kind_spade, mouse_left, button_bit_primary},
        {tool_kind_spade, mouse_right, button_bit_secondary}, {tool_kind_block, mouse_left, button_bit_primary},
        {tool_kind_block, mouse_right, button_bit_secondary}, {tool_kind_grenade, mouse_left, button_bit_primary},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.tool) << " " << c.button);
        local().tool = c.tool;
        local().buttons = 0;
        button(c.button, action_press);
        button(c.button, action_release);
        EXPECT_EQ(read_buttons(), c.bit) << "the frame after the click";
        EXPECT_EQ(read_buttons(), 0) << "the frame after that";
        button(c.button, action_press);
        EXPECT_EQ(read_buttons(), c.bit);
        EXPECT_EQ(read_buttons(), c.bit) << "held";
        button(c.button, action_release);
        EXPECT_EQ(read_buttons(), 0);
    }
}

// A click made in the frame the player dies is not read before the death camera takes over,
// and does not fire after the respawn; a click after the respawn does.
TEST_F(HudIngame, AClickOfTheFrameOfDeathDoesNotFireAfterTheRespawn)
{
    local().tool = tool_kind_gun;
    button(mouse_left, action_press);
    button(mouse_left, action_release);
    camera_mode = camera_mode_follow; // killed in this frame, before the buttons were read
    read_buttons();
    read_buttons();
    camera_mode = camera_mode_first_person; // respawned
    EXPECT_EQ(read_buttons(), 0);
    button(mouse_left, action_press);
    button(mouse_left, action_release);
    EXPECT_EQ(read_buttons(), button_bit_primary);
}

// Three quick clicks with the rifle, a second apart, each over before the frame: three shots.
TEST_F(HudIngame, QuickClicksFireAShotEach)
{
    local().tool = tool_kind_gun;
    local().weapon = weapon_rifle;
    for (int click = 0; click < 3; click++) {
        fake_now += 1;
        button(mouse_left, action_press);
        button(mouse_left, action_release);
        read_buttons();
        weapon_update();
        read_buttons();
        weapon_update();
    }
    EXPECT_EQ(local_magazine, 7);
}

TEST_F(HudIngame, RightButtonAimsWithTheGun)
{
    local().tool = tool_kind_gun;
    button(mouse_right, action_press);
    EXPECT_EQ(local().buttons & button_bit_secondary, button_bit_secondary);
    EXPECT_EQ(button_held[mouse_right], 1);
    button(mouse_right, action_release);
    EXPECT_EQ(local().buttons & button_bit_secondary, button_bit_secondary) << "the aim is a toggle";
    button(mouse_right, action_press);
    EXPECT_EQ(local().buttons & button_bit_secondary, 0);
    local().toolbar_visible = 1;
    button(mouse_right, action_press);
    EXPECT_EQ(local().buttons & button_bit_secondary, 0) << "no aiming while the tool bar shows";
}

TEST_F(HudIngame, EmptyMagazineAsksForReload)
{
    local().tool = tool_kind_gun;
    local_magazine = 0;
    notice_text[0] = 0;
    button(mouse_left, action_press);
    EXPECT_STREQ(notice_text, "RELOAD");
    EXPECT_TRUE(hud_notice_visible());
}

// A spectator flying freely follows a player with a click (left: the one before, right:
// the one after), switches with further clicks and flies freely again with the jump key.
TEST_F(HudIngame, SpectatorClicksToFollowAPlayer)
{
    local().team = team_spectator;
    camera_mode = camera_mode_free;
    camera_follow_id = 3;
    button(mouse_left, action_press);
    EXPECT_EQ(camera_mode, camera_mode_free) << "no one to follow";
    for (int id : {1, 7}) {
        player_table[id].team = uint8_t(id == 1 ? 0 : 1);
        player_table[id].alive = 1;
        player_table[id].connected = 1;
    }
    button(mouse_left, action_press);
    button(mouse_left, action_release);
    EXPECT_EQ(camera_mode, camera_mode_follow);
    EXPECT_EQ(camera_follow_id, 1);
    button(mouse_left, action_press);
    EXPECT_EQ(camera_follow_id, 7);
    key(jump);
    EXPECT_EQ(camera_mode, camera_mode_free);
    button(mouse_right, action_press);
    EXPECT_EQ(camera_mode, camera_mode_follow);
    EXPECT_EQ(camera_follow_id, 1); // after 7, wrapping round
    // A player of a team in free flight (the map view's camera) does not start following.
    key(jump);
    local().team = 0;
    camera_mode = camera_mode_free;
    button(mouse_left, action_press);
    EXPECT_EQ(camera_mode, camera_mode_free);
}

TEST_F(HudIngame, DeathCameraSwitchesPlayers)
{
    camera_mode = camera_mode_follow;
    auto join = [](int id, uint8_t team) {
        player_table[id].team = team;
        player_table[id].alive = 1;
        player_table[id].connected = 1;
    };
    for (int id : {1, 7, 200})
        join(id, 0);
    join(9, 1); // the other team: never followed
    camera_follow_id = 3;
    const struct { int which, to; } cases[] = {
        {mouse_right, 7}, {mouse_right, 200}, {mouse_right, 1}, {mouse_left, 200}, {mouse_left, 7},
        {mouse_left, 3},
    };
    for (const auto& c : cases) {
        button(c.which, action_press);
        button(c.which, action_release);
        EXPECT_EQ(camera_follow_id, c.to);
    }
    // Middle: the nearest living one other than the current.
    camera_x = 100;
    camera_y = 40;
    camera_z = 100;
    player_table[1].pos = {90, 40, 100};
    player_table[7].pos = {101, 40, 100};
    player_table[200].pos = {100, 40, 99};
    player_table[3].pos = {300, 40, 300};
    camera_follow_id = 7;
    button(mouse_middle, action_press);
    EXPECT_EQ(camera_follow_id, 200);
    player_table[200].alive = 0;
    button(mouse_middle, action_press);
    EXPECT_EQ(camera_follow_id, 7);

    // Nobody else to follow: the target stays.
    for (int id : {1, 7, 200})
        player_table[id].connected = 0;
    camera_follow_id = 3;
    button(mouse_right, action_press);
    EXPECT_EQ(camera_follow_id, 3);
}

TEST_F(HudIngame, MouseLook)
{
    hud_ingame.on_cursor(100, 100);
    float yaw = camera_yaw, pitch = camera_pitch;
    // Whole pixels of motion (10 and -5) at sensitivity 5: 0.002 radians a pixel.
    hud_ingame.on_cursor(110.7, 95);
    EXPECT_NEAR(camera_yaw, yaw - 0.02f, 1e-6f);
    EXPECT_NEAR(camera_pitch, pitch - 0.01f, 1e-6f);

    // Aiming halves the rate.
    local().tool = tool_kind_gun;
    local().buttons = button_bit_secondary;
    yaw = camera_yaw;
    hud_ingame.on_cursor(120.7, 95);
    EXPECT_NEAR(camera_yaw, yaw - 0.01f, 1e-6f);

    // While the exit confirmation shows the cursor is not recorded; capturing it again
    // takes the position it was left at as the start.
    key(quit_game);
    yaw = camera_yaw;
    hud_ingame.on_cursor(500, 500);
    EXPECT_FLOAT_EQ(camera_yaw, yaw);
    pointer_x = 500;
    pointer_y = 500;
    key(answer_no);
    hud_ingame.on_cursor(501.7, 500);
    EXPECT_NEAR(camera_yaw, yaw - 0.001f, 1e-6f);
}

// The first movement after joining turns the view by that movement alone, however far the
// pointer was from where mouse look last saw it.
TEST_F(HudIngame, FirstMovementAfterCaptureIsTheRealOne)
{
    for (int entry = 0; entry < 2; entry++) {
        SCOPED_TRACE(entry == 0 ? "joining" : "closing the exit confirmation with Escape");
        // The second round starts 100 pixels further on. If the old position were still in use,
        // the view would turn by about 0.2 radians more than the 0.01 that five pixels are worth.
        pointer_x = 325 + entry * 100;
        pointer_y = 87;
        if (entry == 0) {
            cursor_last[0] = cursor_last[1] = 0; // the state before any game
            hud_change(&hud_ingame);
        } else {
            // The first call opens the confirmation, the second closes it, and closing captures
            // the cursor again.
            key(quit_game);
            key(quit_game);
        }
        float yaw = camera_yaw, pitch = camera_pitch;
        hud_ingame.on_cursor(pointer_x + 5, 87);
        EXPECT_NEAR(camera_yaw, yaw - 0.01f, 1e-6f);
        EXPECT_FLOAT_EQ(camera_pitch, pitch);
    }
}

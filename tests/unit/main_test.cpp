#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "config.h"
#include "hud.h"
#include "main.h"
#include "model.h"
#include "network.h"
#include "window.h"

namespace {

TEST(Main, FrameCapSleepsTheRestOfTheFrame)
{
    // The expected sleep is start + 1/vsync - now, for vsync of 2 and up. With 60, start 10.0 and
    // now 10.010 that is 0.016667 - 0.010 = 0.006667 s, or 6666666 ns; with 2 and now 10.25 it is
    // 0.5 - 0.25 = 0.25 s.
    const struct {
        int vsync;
        float start;
        double now;
        bool sleeps;
        long nanoseconds;
    } cases[] = {
        {0, 10.0f, 10.001, false, 0},  // no cap
        {1, 10.0f, 10.001, false, 0},  // swap sync, no sleep
        {-1, 10.0f, 10.001, false, 0},
        {60, 10.0f, 10.0, true, 16666666},
        {60, 10.0f, 10.010, true, 6666666},
        {60, 10.0f, 10.020, false, 0}, // the frame took longer than 1/60 s
        {2, 10.0f, 10.25, true, 250000000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vsync << " " << c.now);
        timespec delay{};
        EXPECT_EQ(frame_cap_delay(c.vsync, c.start, c.now, &delay), c.sleeps);
        // The delay is compared only when a sleep is expected; for the other cases the test sets
        // no rule about its content.
        if (c.sleeps) {
            EXPECT_EQ(delay.tv_sec, 0);
            // The 2000 ns of slack absorbs floating-point rounding in the frame time.
            EXPECT_NEAR(delay.tv_nsec, c.nanoseconds, 2000);
        }
    }
    // Here now lies before start, which makes the wait longer than a second: 0 + 1/2 - (-1) = 1.5
    // s, so tv_sec is 1 and tv_nsec 500000000.
    timespec delay{};
    // Whole seconds and nanoseconds are split, both truncated.
    EXPECT_TRUE(frame_cap_delay(2, 0.0f, -1.0, &delay));
    EXPECT_EQ(delay.tv_sec, 1);
    EXPECT_NEAR(delay.tv_nsec, 500000000, 2000);
}

// The game-mode objects stand on top of the block the server reported: wire (x, y, z) with z
// down is drawn at (x, 64 - z, y).
TEST(Main, WorldObjectsOfCaptureTheFlag)
{
    // The heights give easy sums: an intel at wire z 26 is drawn at 64 - 26 = 38, and the base at
    // z 63, near the bottom, at 64 - 63 = 1.
    GameState state{};
    state.gamemode = 0;
    state.gamemode_ctf.team_1_intel.pos = {40, 256, 26};
    state.gamemode_ctf.team_2_intel.pos = {472, 250, 30};
    state.gamemode_ctf.team_1_base = {64, 256, 26};
    state.gamemode_ctf.team_2_base = {448, 100, 63};
    // Bit 0 of the flags hides team 1's intel and bit 1 team 2's, while the bases stay in every
    // case. The order of the list matters too, as the results are compared by index: intels first,
    // then bases, with team 1 drawn as team 0 and team 2 as team 1.
    const struct {
        uint8_t flags;
        std::vector<WorldObject> expected;
    } cases[] = {
        {0, {{&model_intel, 40, 38, 256, 0}, {&model_intel, 472, 34, 250, 1}, {&model_cp, 64, 38, 256, 0},
             {&model_cp, 448, 1, 100, 1}}},
        // A carried intel is drawn on its carrier, not at its spot.
        {1, {{&model_intel, 472, 34, 250, 1}, {&model_cp, 64, 38, 256, 0}, {&model_cp, 448, 1, 100, 1}}},
        {2, {{&model_intel, 40, 38, 256, 0}, {&model_cp, 64, 38, 256, 0}, {&model_cp, 448, 1, 100, 1}}},
        {3, {{&model_cp, 64, 38, 256, 0}, {&model_cp, 448, 1, 100, 1}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.flags));
        state.gamemode_ctf.intel_flags = c.flags;
        std::vector<WorldObject> got = world_objects(state);
        // An ASSERT, because the loop below indexes both lists by the same i and would read past
        // the shorter one.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].model, c.expected[i].model);
            EXPECT_EQ(got[i].x, c.expected[i].x);
            EXPECT_EQ(got[i].y, c.expected[i].y);
            EXPECT_EQ(got[i].z, c.expected[i].z);
            EXPECT_EQ(got[i].team, c.expected[i].team);
        }
    }
}

TEST(Main, WorldObjectsOfTerritoryControlAndOtherModes)
{
    GameState state{};
    state.gamemode = 1;
    const uint8_t owners[territory_max] = {0, 1, 2, 255, 7, 3, 1, 0, 0, 1, 255, 2, 0, 0, 1, 1};
    // Owners 0 and 1 keep their number; any other value, such as 7 or 255, is drawn as 2, the
    // neutral entry.
    const uint8_t drawn[territory_max] = {0, 1, 2, 2, 2, 2, 1, 0, 0, 1, 2, 2, 0, 0, 1, 1};
    for (int i = 0; i < territory_max; i++) {
        // Positions differ per territory, so a skipped or swapped entry shows up. Territory 3 sits
        // at wire (30, 297, 40) and is drawn at (30, 64 - 40 = 24, 297).
        state.gamemode_tc.territories[i].pos = {float(10 * i), float(300 - i), 40};
        state.gamemode_tc.territories[i].team = owners[i];
    }
    // A count of 200 is more than the table holds; the result must stop at territory_max instead
    // of reading beyond it.
    for (int count : {0, 5, 16, 200}) {
        SCOPED_TRACE(count);
        state.gamemode_tc.territory_count = uint8_t(count);
        std::vector<WorldObject> got = world_objects(state);
        ASSERT_EQ(got.size(), size_t(std::min(count, territory_max)));
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].model, &model_cp);
            EXPECT_EQ(got[i].x, 10.0f * i);
            EXPECT_EQ(got[i].y, 24.0f);
            EXPECT_EQ(got[i].z, 300.0f - i);
            EXPECT_EQ(got[i].team, drawn[i]);
        }
    }
    // The territories filled in above are still in the state, so an empty result shows that the
    // mode number alone decides.
    for (uint8_t mode : {2, 255}) {
        state.gamemode = mode;
        EXPECT_TRUE(world_objects(state).empty()) << int(mode);
    }
}

TEST(Main, ScreenshotRowsTopFirstAndOpaque)
{
    // 2 x 3 pixels; each byte names its row, column and channel; alpha varies.
    const int width = 2, height = 3;
    // The largest value is 2 * 100 + 1 * 10 + 3 = 213, so no byte wraps and every one is distinct.
    uint8_t bottom_up[width * height * 4], top_down[width * height * 4];
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 4; c++)
                bottom_up[(y * width + x) * 4 + c] = (uint8_t)(y * 100 + x * 10 + c);
    screenshot_flip(bottom_up, top_down, width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint8_t* pixel = top_down + (y * width + x) * 4;
            // Row 0 of the output comes from row 2 of the input: its pixel at x = 1 starts with
            // 210, 211, 212, and its alpha of 213 becomes 255.
            int source_row = height - 1 - y;
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(pixel[0], source_row * 100 + x * 10);
            EXPECT_EQ(pixel[1], source_row * 100 + x * 10 + 1);
            EXPECT_EQ(pixel[2], source_row * 100 + x * 10 + 2);
            EXPECT_EQ(pixel[3], 255);
        }
}

// A stand-in xdg-open on PATH that records its arguments, one per line.
class News : public ::testing::Test {
protected:
    std::filesystem::path folder;
    // Copies, since a pointer from getenv may stop being valid once setenv changes the variable.
    std::string saved_path, saved_display;
    // Tells an unset DISPLAY from an empty one, so that TearDown can restore either.
    bool had_display = false;

    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/korvane-news-XXXXXX";
        folder = mkdtemp(pattern);
        std::ofstream script(folder / "xdg-open");
        // The script writes to a temporary name and then renames it, so a reader that sees
        // xdg-open.args finds it complete. "$0" is the script's own path, which puts the file in
        // the test's folder.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                  "mv \"$0.args.tmp\" \"$0.args\"\n";
        script.close();
        chmod((folder / "xdg-open").string().c_str(), 0755);
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        had_display = getenv("DISPLAY") != nullptr;
        if (had_display)
            saved_display = getenv("DISPLAY");
        setenv("PATH", (folder.string() + ":" + saved_path).c_str(), 1);
        config_defaults(&settings);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        if (had_display)
            setenv("DISPLAY", saved_display.c_str(), 1);
        else
            unsetenv("DISPLAY");
        std::filesystem::remove_all(folder);
    }
    // Waits for the opener to finish, for at most 500 * 10 ms = 5 s. If the file never appears the
    // result is empty, and the comparison in the caller fails.
    std::string arguments()
    {
        auto file = folder / "xdg-open.args";
        for (int i = 0; i < 500 && !std::filesystem::exists(file); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST(Keys, TypedCharactersGoToTheLineOnlyInTextMode)
{
    text_input[0] = 0;
    text_input_mode = text_input_mode_off;
    input_char(window_pointer, 'a');
    EXPECT_STREQ(text_input, "");
    text_input_mode = text_input_mode_text;
    input_char(window_pointer, 'a');
    // 0x142 & 0xff is 0x42, the letter B, so the line becomes "aB".
    input_char(window_pointer, 0x142); // the low 8 bits of the code point
    EXPECT_STREQ(text_input, "a\x42");
    text_input_mode = text_input_mode_off;
    text_input[0] = 0;
}

TEST_F(News, OpensTheAddressAsOneArgument)
{
    setenv("DISPLAY", ":99", 1);
    settings.show_news = 1;
    // The space, semicolon and $(...) would split the address or run a command if it went through
    // a shell; arriving as a single unchanged line proves that it did not.
    const char* address = "https://news.test/a page;$(touch x)";
    snprintf(settings.news_address, sizeof settings.news_address, "%s", address);
    ASSERT_TRUE(news_open());
    EXPECT_EQ(arguments(), std::string(address) + "\n");
}

TEST_F(News, NeedsTheSettingAWebAddressAndADisplay)
{
    // Every row breaks one condition and keeps the others valid, so a failure points to the check
    // that was lost.
    const struct {
        int show_news;
        const char* address;
        const char* display;
    } cases[] = {
        {0, "https://news.test/", ":99"},
        {1, "https://news.test/", nullptr},
        {1, "https://news.test/", ""},
        {1, "", ":99"},                 // the default: no address, nothing opened
        {1, "/usr/bin/xterm", ":99"},   // not a web page
        {1, "--help", ":99"},
        {1, "file:///etc/passwd", ":99"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.show_news << " " << c.address << " " << (c.display ? c.display : "unset"));
        settings.show_news = c.show_news;
        snprintf(settings.news_address, sizeof settings.news_address, "%s", c.address);
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_FALSE(news_open());
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "xdg-open.args"));
}

TEST_F(News, AMissingOpenerIsOnlyAWarning)
{
    setenv("PATH", folder.string().c_str(), 1);
    std::filesystem::remove(folder / "xdg-open");
    setenv("DISPLAY", ":99", 1);
    settings.show_news = 1;
    snprintf(settings.news_address, sizeof settings.news_address, "%s", "https://news.test/");
    EXPECT_FALSE(news_open());
}

// keys with the table in force: held controls and toggles (no window is needed for them).
TEST(Keys, HeldAndToggleControls)
{
    config_defaults(&settings);
    config_read_path("/nonexistent/config.ini");
    // held_controls is global, and a toggle's result depends on its previous value, so the test
    // starts from zeros.
    memset(held_controls, 0, sizeof held_controls);

    keys(window_pointer, move_forward, 0, action_press, 0);
    EXPECT_EQ(held_controls[move_forward], 1);
    keys(window_pointer, move_forward, 0, action_repeat, 0);
    EXPECT_EQ(held_controls[move_forward], 1);
    keys(window_pointer, move_forward, 0, action_release, 0);
    EXPECT_EQ(held_controls[move_forward], 0);

    keys(window_pointer, view_map, 0, action_press, 0);
    EXPECT_EQ(held_controls[view_map], 1);
    keys(window_pointer, view_map, 0, action_release, 0);
    EXPECT_EQ(held_controls[view_map], 1); // a toggle keeps its state on release
    keys(window_pointer, view_map, 0, action_press, 0);
    EXPECT_EQ(held_controls[view_map], 0);
    held_controls[view_map] = 7;
    keys(window_pointer, view_map, 0, action_press, 0);
    EXPECT_EQ(held_controls[view_map], 0); // anything but 0 switches off

    // While text is being typed a toggle keeps its state; afterwards it switches again.
    held_controls[view_map] = 0;
    text_input_mode = text_input_mode_text;
    keys(window_pointer, view_map, 0, action_press, 0);
    EXPECT_EQ(held_controls[view_map], 0);
    keys(window_pointer, move_left, 0, action_press, 0);
    EXPECT_EQ(held_controls[move_left], 1); // held controls still follow the keys
    text_input_mode = text_input_mode_off;
    keys(window_pointer, view_map, 0, action_press, 0);
    EXPECT_EQ(held_controls[view_map], 1);
    held_controls[view_map] = 0;
    held_controls[move_left] = 0;

    // Identifiers outside the table are ignored: the table keeps every entry, and nothing is
    // written just before or past it (the ASan build of this test stops at such a write).
    int32_t before[controls_count];
    // The pattern 0, 1, 2, 0, ... mixes values, so a stray press or release that sets entries to 1
    // or 0 would differ from the copy somewhere.
    for (int i = 0; i < controls_count; i++)
        held_controls[i] = before[i] = i % 3;
    // Valid identifiers run from 0 to controls_count - 1, so -1 and controls_count are the nearest
    // ones outside on either side.
    keys(window_pointer, -1, 0, action_press, 0);
    keys(window_pointer, controls_count, 0, action_press, 0);
    keys(window_pointer, controls_count, 0, action_release, 0);
    keys(window_pointer, 1000, 0, action_release, 0);
    EXPECT_EQ(memcmp(held_controls, before, sizeof before), 0);
    memset(held_controls, 0, sizeof held_controls);
}

} // namespace

/*
 * Runs the configuration code on real files in a temporary folder and compares the results with
 * tables of expected values or with whole files byte for byte. A test usually writes some text to
 * config.ini, has it parsed into the global settings, config_lines and controls, changes some of
 * these, writes them back and reads the outcome again. Those globals outlive a single test, so the
 * fixture resets settings and held_controls before each one, while the key bindings return to
 * their defaults with each read. For that reason the tests of the control table first read a file
 * that does not exist.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "log.h"
#include "log_capture.h"
#include "window.h"

namespace {

// A private folder per test with a config.ini in it; settings start at their defaults.
class Config : public ::testing::Test {
protected:
    std::filesystem::path folder;
    // Kept as a string because the config functions take C strings; it names config.ini inside the
    // folder, which does not exist until a test writes it.
    std::string path;

    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/korvane-config-XXXXXX";
        folder = mkdtemp(pattern);
        path = (folder / "config.ini").string();
        // The settings are global and would otherwise carry over what the previous test read or
        // assigned.
        config_defaults(&settings);
        memset(held_controls, 0, sizeof held_controls);
    }
    // Removal is recursive, so it also clears the subfolder that a test may have created beside
    // config.ini.
    void TearDown() override { std::filesystem::remove_all(folder); }

    void read_text(const std::string& text)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read on the next line. Binary mode keeps carriage returns, NUL
        // bytes and high bytes exactly as the test gave them.
        std::ofstream(path, std::ios::binary) << text;
        config_read_path(path.c_str());
    }
    std::string file_text()
    {
        // Opened in binary so that the \r\n line ends stay visible to the comparisons.
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    // Saves the current globals over config.ini and returns the bytes that reached the disk. A
    // failed save is reported but does not end the test, so the text returned may then be that of
    // the earlier file.
    std::string write_text()
    {
        EXPECT_TRUE(config_write_path(path.c_str()));
        return file_text();
    }
};

// One written pair: the name padded to 31 columns.
std::string pair(const std::string& name, const std::string& value)
{
    std::string line = name;
    // A shorter name gets blanks up to column 31: "vol" is followed by 28 of them and then "= ". A
    // name of 31 characters or more gets none, so the equals sign follows it directly.
    if (line.size() < 31)
        line.append(31 - line.size(), ' ');
    return line + "= " + value + "\r\n";
}

// The index is not checked here; a caller has to make sure that config_lines is long enough first.
const ConfigLine* line_at(int index) { return &config_lines[size_t(index)]; }

// Each row is a whole file, the field it should affect and the value expected afterwards. Where a
// line is refused or ignored, the expected value is the default: 800 for xres, 600 for yres, 0 for
// vsync.
TEST_F(Config, ClientKeysSetTheirFields)
{
    const struct {
        const char* text;
        // A pointer to member lets one loop check different fields; it fits the int32_t fields, so
        // text, float and byte settings have tests of their own.
        int32_t Settings::*field;
        int32_t expected;
    } cases[] = {
        {"[client]\nxres = 1024\n", &Settings::xres, 1024},
        {"[client]\nyres=768\n", &Settings::yres, 768},
        {"[client]\nxres = 1280px\n", &Settings::xres, 1280},
        {"[client]\nxres = 5\n", &Settings::xres, 800},      // too small: refused
        {"[client]\nxres = -1024\n", &Settings::xres, 800},  // negative: refused
        {"[client]\nyres = 99999999999\n", &Settings::yres, 600},
        {"[client]\nxres = wide\n", &Settings::xres, 800},   // reads as 0: refused
        {"[other]\nxres = 1024\n", &Settings::xres, 800},     // another section
        {"[Client]\nxres = 1024\n", &Settings::xres, 800},    // sections are case-sensitive
        {"[client]\nXRES = 1024\n", &Settings::xres, 800},    // so are names
        {"xres = 1024\n", &Settings::xres, 800},              // no section
        {"[client]\nwindowed = 0\n", &Settings::fullscreen, 1},
        {"[client]\nwindowed = 1\n", &Settings::fullscreen, 0},
        {"[client]\nwindowed = 7\n", &Settings::fullscreen, 0},
        {"[client]\nwindowed = no\n", &Settings::fullscreen, 1},
        {"[client]\nvsync = 60\n", &Settings::vsync, 60},
        {"[client]\nvsync = -1\n", &Settings::vsync, -1},
        {"[client]\ngreedy_meshing = 1\n", &Settings::greedy_meshing, 1},
        {"[client]\nshow_news = 0\n", &Settings::show_news, 0},
        {"[client]\nrecord_demos = 0\n", &Settings::record_demos, 0},
        {"[client]\nshow_fps = 1 ; inline comment\n", &Settings::show_fps, 1},
        {"[client]\nshow_fps: 1\n", &Settings::show_fps, 1},
        {"\xEF\xBB\xBF[client]\nvsync = 2\n", &Settings::vsync, 2}, // byte-order mark
        {"[client]\nvsync = 2\nvsync = 3\n", &Settings::vsync, 3},  // the last pair wins
        {"  [client]  \n   vsync   =   4   \n", &Settings::vsync, 4},
        {"[client]\n; vsync = 5\n# vsync = 6\n", &Settings::vsync, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from the defaults makes an expected 800 mean that the line had no effect.
        // Without this, the 1280 from the row before "xres = 5" could still be in the field.
        config_defaults(&settings);
        read_text(c.text);
        EXPECT_EQ(settings.*c.field, c.expected);
    }
}

// The volume is held between 0 and 10 and the gain is a tenth of it: 15 becomes 10 with gain 1.0,
// and 7 gives 0.7. Text that is not a number counts as 0 and so means silence.
TEST_F(Config, VolumeIsClampedAndGivesTheGain)
{
    const struct {
        const char* value;
        int volume;
        float gain;
    } cases[] = {
        {"15", 10, 1.0f}, {"10", 10, 1.0f}, {"9", 9, 0.9f}, {"7", 7, 0.7f}, {"1", 1, 0.1f},
        {"0", 0, 0.0f},   {"-3", 0, 0.0f},  {"abc", 0, 0.0f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        read_text(std::string("[client]\nvol = ") + c.value + "\n");
        EXPECT_EQ(settings.volume, c.volume);
        // Nothing but the read runs between the cases, so the read itself has to bring the gain in
        // line with the volume.
        EXPECT_FLOAT_EQ(config_master_gain, c.gain);
    }
}

// 0, nothing readable and anything not above 0 leave the choice to the window height;
// larger values are held at 4.
TEST_F(Config, HudScaleIsReadWithinItsRange)
{
    // Infinity is not treated as a large number: 9 is held at 4, but "inf" gives 0 just as "nan"
    // does.
    const struct {
        const char* value;
        float scale;
    } cases[] = {
        {"1.5", 1.5f}, {"0", 0.0f}, {"-2", 0.0f}, {"abc", 0.0f}, {"9", 4.0f}, {"nan", 0.0f}, {"inf", 0.0f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        config_defaults(&settings);
        read_text(std::string("[client]\nhud_scale = ") + c.value + "\n");
        EXPECT_FLOAT_EQ(settings.hud_scale, c.scale);
    }
}

// The stored value is the number modulo 256: 260 is 256 + 4 and leaves 4, and -1 becomes 255.
// There is no refusal as there is for the window size.
TEST_F(Config, MultisamplesKeepTheLowByte)
{
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"8", 8}, {"260", 4}, {"-1", 255}, {"x", 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        read_text(std::string("[client]\nmultisamples = ") + c.value + "\n");
        EXPECT_EQ(settings.multisamples, c.expected);
    }
}

TEST_F(Config, NameAndSensitivity)
{
    // The name has 25 characters and the first 15 are kept, without an error and without affecting
    // the pair on the next line.
    read_text("[client]\nname = AVeryLongPlayerNameIndeed\nmouse_sensitivity = 0.5\n");
    EXPECT_STREQ(settings.name, "AVeryLongPlayer");
    EXPECT_EQ(strlen(settings.name), 15u);
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 0.5f);

    // Unreadable text gives 0, but a value that is not finite leaves the default of 5. "1e999"
    // belongs to the second kind because it is too large for a float.
    const struct {
        const char* value;
        float expected;
    } cases[] = {{"abc", 0.0f}, {"1e-3", 0.001f}, {"nan", 5.0f}, {"inf", 5.0f}, {"1e999", 5.0f}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        config_defaults(&settings);
        read_text(std::string("[client]\nmouse_sensitivity = ") + c.value + "\n");
        EXPECT_FLOAT_EQ(settings.mouse_sensitivity, c.expected);
    }
}

// The prefix decides the base: 0x20 is hexadecimal for 32, 010 is octal for 8, and 75 is decimal.
// Text without digits binds the key 0.
TEST_F(Config, ControlOverridesUseAutomaticBase)
{
    const struct {
        const char* text;
        int id;
        int key;
    } cases[] = {
        {"[controls]\njump = 0x20\n", jump, 0x20},
        {"[controls]\njump = 010\n", jump, 8},
        {"[controls]\njump = 75\n", jump, 75},
        {"[controls]\njump = x\n", jump, 0},
        {"[client]\njump = 75\n", jump, 32},        // only the controls section binds
        {"[controls]\nchat_paste = 75\n", chat_paste, 86}, // no configuration key
        {"[controls]\nhide_hud = 296\n", hide_hud, 296},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No reset is needed between the rows, because a read puts the default bindings back
        // before applying the file: the row with "x" leaves jump at 0, yet the next one, which
        // does not bind it, expects 32.
        read_text(c.text);
        // Ends the test on a missing binding, since the next line would dereference a null
        // pointer.
        ASSERT_NE(controls_find(c.id), nullptr);
        EXPECT_EQ(controls_find(c.id)->key, c.key);
    }
}

TEST_F(Config, OverrideLinesAreDebugOnly)
{
    // At INFO the override line is dropped; at DEBUG it reports the value read as decimal.
    const struct {
        int threshold;
        bool logged;
    } cases[] = {{LOG_INFO, false}, {LOG_DEBUG, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        // A new capture for each case keeps the lines of one threshold out of the check of the
        // other.
        LogCapture log;
        log_set_threshold(c.threshold);
        read_text("[controls]\njump = 0x20\n");
        log_set_threshold(LOG_TRACE);
        std::string text = log.text();
        // Comparing the result of the search with the flag checks both directions: the text must
        // be there at DEBUG and must be absent at INFO.
        EXPECT_EQ(text.find("DEBUG src/config.cpp:") != std::string::npos, c.logged) << text;
        EXPECT_EQ(text.find("found override for jump, from 32 to 0\n") != std::string::npos, c.logged) << text;
    }
}

TEST_F(Config, ControlTableLookups)
{
    // A missing file leaves the bindings at their defaults, whatever keys an earlier test bound.
    config_read_path((folder / "missing.ini").string().c_str());
    EXPECT_EQ(controls.size(), 40u);
    // Translation goes from key to control and two entries may share either side. Keys 89 and 90
    // both give chat_team, while 86 is the default key of both sneak and chat_paste and gives
    // sneak. A key without a binding gives -1.
    const struct {
        int key;
        int control;
    } translations[] = {
        {86, sneak}, {90, chat_team}, {89, chat_team}, {87, move_forward}, {294, screenshot},
        {300, fullscreen}, {256, quit_game}, {1234, -1}, {-1, -1},
    };
    for (auto& t : translations) {
        SCOPED_TRACE(t.key);
        EXPECT_EQ(controls_translate(t.key), t.control);
    }
    ASSERT_NE(controls_find(chat_team), nullptr);
    // Of the two keys bound to chat_team, the lookup by control returns the entry with 89.
    EXPECT_EQ(controls_find(chat_team)->key, 89);
    // An id without an entry gives null, so callers that use other ids have to be sure that these
    // exist.
    EXPECT_EQ(controls_find(0), nullptr);
    EXPECT_EQ(controls_find(40), nullptr);
    EXPECT_STREQ(controls_find(view_map)->label, "Map");
    EXPECT_TRUE(controls_find(view_map)->toggle);
    EXPECT_FALSE(controls_find(jump)->toggle);

    // Rebinding sneak away from V lets V reach chat_paste.
    read_text("[controls]\nsneak = 67\n");
    // The key is still bound to chat_paste, which was hidden as long as sneak held it too.
    EXPECT_EQ(controls_translate(86), chat_paste);
    EXPECT_EQ(controls_translate(67), sneak);
}

// view_map and hide_hud are toggles and drop back to 0; move_forward is held down by the player
// and has to stay 1, or a reset would interrupt the movement.
TEST_F(Config, ResetTogglesClearsOnlyToggles)
{
    config_read_path((folder / "missing.ini").string().c_str());
    held_controls[view_map] = 1;
    held_controls[hide_hud] = 1;
    held_controls[move_forward] = 1;
    controls_reset_toggles();
    EXPECT_EQ(held_controls[view_map], 0);
    EXPECT_EQ(held_controls[hide_hud], 0);
    EXPECT_EQ(held_controls[move_forward], 1);
}

// The rows hold addresses inside settings_edit and not inside settings, so a change made through a
// row touches the copy. The addresses are compared as void pointers, which lets text, float,
// integer and byte fields share one table.
TEST_F(Config, SettingRowsPointIntoTheEditedCopy)
{
    config_read_path((folder / "missing.ini").string().c_str());
    // The loop below indexes twelve rows, so a shorter list has to end the test here.
    ASSERT_EQ(settings_entries.size(), 12u);
    const struct {
        const char* name;
        void* value;
        int type;
        int max;
        int presets;
    } rows[] = {
        {"Name", settings_edit.name, setting_text, 15, 0},
        {"Mouse sensitivity", &settings_edit.mouse_sensitivity, setting_float, INT32_MAX, 0},
        {"Volume", &settings_edit.volume, setting_integer, 10, 0},
        {"Game width", &settings_edit.xres, setting_integer, INT32_MAX, 6},
        {"Game height", &settings_edit.yres, setting_integer, INT32_MAX, 6},
        {"V-Sync", &settings_edit.vsync, setting_integer, INT32_MAX, 5},
        {"Fullscreen", &settings_edit.fullscreen, setting_integer, 1, 0},
        {"Multisamples", &settings_edit.multisamples, setting_byte, 16, 6},
        {"Show fps", &settings_edit.show_fps, setting_integer, 1, 0},
        {"Show news", &settings_edit.show_news, setting_integer, 1, 0},
        {"Record demos", &settings_edit.record_demos, setting_integer, 1, 0},
        {"HUD scale (0: auto)", &settings_edit.hud_scale, setting_float, 4, 0},
    };
    for (int i = 0; i < 12; i++) {
        auto* entry = &settings_entries[size_t(i)];
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(entry->name, rows[i].name);
        EXPECT_EQ(entry->value, rows[i].value);
        EXPECT_EQ(entry->type, rows[i].type);
        EXPECT_EQ(entry->max, rows[i].max);
        EXPECT_EQ(entry->preset_count, rows[i].presets);
    }
    // Index 4 is "Game height" in the order checked above; with six presets, index 5 is the last
    // one.
    auto* height = &settings_entries[4];
    EXPECT_EQ(height->presets[0], 480);
    EXPECT_EQ(height->presets[5], 1080);
}

TEST_F(Config, WindowedZeroWritesBackPadded)
{
    read_text("[client]\nwindowed = 0\n");
    EXPECT_EQ(settings.fullscreen, 1);
    std::string text = write_text();
    // A header is written with an empty line before it, even at the start of the file, which makes
    // 2 + 8 + 2 = 12 characters.
    EXPECT_EQ(text.substr(0, 12), "\r\n[client]\r\n");
    // The line end in front of the pair ties the match to the start of a line. The file stores the
    // opposite of the field, so fullscreen 1 has to come out as windowed 0.
    EXPECT_NE(text.find("\r\n" + pair("windowed", "0")), std::string::npos);
}

TEST_F(Config, RewriteKeepsEveryPairInOrderAndUpdatesOnlyOwnKeys)
{
    // The client section appears twice and xres and vol also occur under [other], so the test can
    // tell an update by section and name from one by name alone.
    read_text("top = level\n"
              "[client]\n"
              "xres = 1024\n"
              "custom = kept value\n"
              "[other]\n"
              "xres = 1\n"
              "vol = 3\n"
              "[controls]\n"
              "jump = 0x20\n"
              "unknown_control = 5\n"
              "[client]\n"
              "vsync = 60\n");
    // These changes go to the live values after the read; the parsed lines still hold the old
    // text, and the writer has to prefer the new values for the keys it owns.
    settings.xres = 1280;
    settings.vsync = 1;
    settings.volume = 8;
    controls_find(jump)->key = 75;
    std::string text = write_text();

    // The client keys that the file lacks, in the order the writer adds them. xres and vsync are
    // left out because each already stands in one of the two client sections.
    std::string client_rest = pair("name", "DEV_CLIENT") + pair("yres", "600") + pair("windowed", "1") +
                              pair("multisamples", "0") + pair("greedy_meshing", "0") +
                              pair("mouse_sensitivity", "5.000000") + pair("show_news", "1") +
                              pair("vol", "8") + pair("show_fps", "0") + pair("record_demos", "1") +
                              pair("hud_scale", "0.00") + pair("news_address", "");
    std::string controls_rest;
    for (int i = 0; i < int(controls.size()); i++) {
        auto* binding = &controls[size_t(i)];
        // An entry with an empty configuration key, such as chat_paste, is not written, and jump
        // already has its line in the file.
        if (binding->config_key[0] && binding->id != jump)
            controls_rest += pair(binding->config_key, std::to_string(binding->key));
    }
    // Missing keys go to the last section of their name: the first [client] keeps its two pairs
    // and the second receives the rest after vsync. The values under [other] stay at 1 and 3
    // although xres and vol were changed.
    std::string expected = pair("top", "level") +
                           "\r\n[client]\r\n" + pair("xres", "1280") + pair("custom", "kept value") +
                           "\r\n[other]\r\n" + pair("xres", "1") + pair("vol", "3") +
                           "\r\n[controls]\r\n" + pair("jump", "75") + pair("unknown_control", "5") +
                           controls_rest +
                           "\r\n[client]\r\n" + pair("vsync", "1") + client_rest;
    EXPECT_EQ(text, expected);

    // Written and read again, the file gives the same values.
    Settings written = settings;
    // Resetting first means that the values compared below have to come from the file and not from
    // memory.
    config_defaults(&settings);
    config_read_path(path.c_str());
    EXPECT_EQ(settings.xres, written.xres);
    EXPECT_EQ(settings.vsync, written.vsync);
    EXPECT_EQ(settings.volume, written.volume);
    EXPECT_EQ(controls_find(jump)->key, 75);
    // A second save has to find all keys present and add none again.
    EXPECT_EQ(write_text(), expected);
}

TEST_F(Config, RewriteKeepsCommentsAndOtherLinesInTheirPlace)
{
    // Mixes a byte-order mark, comments before, between and after pairs, a line that is no pair
    // and an empty line, to show what becomes of each.
    read_text("\xEF\xBB\xBF; written by hand\r\n"
              "[client]\r\n"
              "# the window\r\n"
              "xres = 1024\r\n"
              "not a setting at all\r\n"
              "\r\n"
              "; end of client\r\n"
              "[controls]\r\n"
              "  ; keys\r\n"
              "jump = 32\r\n"
              "[notes]\r\n"
              "; a section of comments only\r\n");
    std::string client_rest = pair("name", "DEV_CLIENT") + pair("yres", "600") + pair("windowed", "1") +
                              pair("multisamples", "0") + pair("greedy_meshing", "0") + pair("vsync", "0") +
                              pair("mouse_sensitivity", "5.000000") + pair("show_news", "1") +
                              pair("vol", "0") + pair("show_fps", "0") + pair("record_demos", "1") +
                              pair("hud_scale", "0.00") + pair("news_address", "");
    std::string controls_rest;
    for (int i = 0; i < int(controls.size()); i++) {
        auto* binding = &controls[size_t(i)];
        if (binding->config_key[0] && binding->id != jump)
            controls_rest += pair(binding->config_key, std::to_string(binding->key));
    }
    // The byte-order mark and the empty line are gone; empty lines come back solely in front of
    // headers. The missing client pairs follow xres, the last pair of the section, and so stand
    // before the loose line and the closing comment. [notes] gets no pairs of its own.
    std::string expected = "; written by hand\r\n"
                           "\r\n[client]\r\n"
                           "# the window\r\n" +
                           pair("xres", "1024") + client_rest + "not a setting at all\r\n"
                           "; end of client\r\n"
                           "\r\n[controls]\r\n"
                           "  ; keys\r\n" +
                           pair("jump", "32") + controls_rest +
                           "\r\n[notes]\r\n"
                           "; a section of comments only\r\n";
    std::string text = write_text();
    EXPECT_EQ(text, expected);
    // A second round changes nothing.
    config_read_path(path.c_str());
    EXPECT_EQ(write_text(), expected);
}

// A pair with no name is kept as the line it was; written as a pair it would start with the
// blanks of its padding and be read back as part of the value above it.
TEST_F(Config, APairWithoutANameIsKeptAsItsLine)
{
    read_text("[client]\r\nvol = 3\r\n= 0x20\r\n");
    std::string first = write_text();
    EXPECT_NE(first.find("\r\n= 0x20\r\n"), std::string::npos) << first;
    // Checks the whole file, since a leading blank on any line after the first could be read as a
    // continuation of the line above.
    EXPECT_EQ(first.find("\r\n "), std::string::npos) << "no line starts with a blank: " << first;
    config_read_path(path.c_str());
    EXPECT_EQ(settings.volume, 3);
    EXPECT_EQ(write_text(), first) << "a second round changes nothing";
}

TEST_F(Config, NoFileWritesEverySettingAndReadsItBack)
{
    config_read_path((folder / "missing.ini").string().c_str());
    // With no parsed lines to keep, the whole output has to come from the writer's own list of
    // keys.
    EXPECT_TRUE(config_lines.empty());
    // The values set from here on differ from the defaults, so a key that is not written or not
    // read back shows up as a mismatch below.
    strcpy(settings.name, "Tester");
    settings.xres = 1024;
    settings.yres = 768;
    settings.fullscreen = 1;
    settings.multisamples = 4;
    settings.greedy_meshing = 1;
    settings.vsync = 120;
    settings.mouse_sensitivity = 0.25f;
    settings.show_news = 0;
    settings.show_fps = 1;
    settings.volume = 6;
    // At 49 characters the address is longer than a name or section may be, which shows that
    // values have a larger limit.
    strcpy(settings.news_address, "https://news.test/korvane/weekly-notes/index.html");
    controls_find(hide_hud)->key = 296;
    std::string text = write_text();
    // A reverse search limited to position 0 tests whether the text starts with this string.
    EXPECT_EQ(text.rfind("\r\n[client]\r\n" + pair("name", "Tester"), 0), 0u);
    EXPECT_NE(text.find("\r\n[controls]\r\n" + pair("move_forward", "87")), std::string::npos);

    Settings written = settings;
    config_defaults(&settings);
    // The read is from config.ini, which the save above created; missing.ini itself still does not
    // exist.
    config_read_path(path.c_str());
    EXPECT_STREQ(settings.name, written.name);
    EXPECT_EQ(settings.xres, written.xres);
    EXPECT_EQ(settings.yres, written.yres);
    EXPECT_EQ(settings.fullscreen, written.fullscreen);
    EXPECT_EQ(settings.multisamples, written.multisamples);
    EXPECT_EQ(settings.greedy_meshing, written.greedy_meshing);
    EXPECT_EQ(settings.vsync, written.vsync);
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, written.mouse_sensitivity);
    EXPECT_EQ(settings.show_news, written.show_news);
    EXPECT_EQ(settings.show_fps, written.show_fps);
    EXPECT_EQ(settings.volume, written.volume);
    EXPECT_STREQ(settings.news_address, written.news_address);
    EXPECT_EQ(controls_find(hide_hud)->key, 296);
    EXPECT_EQ(write_text(), text);
}

// Names and sections are cut to 31 characters; values have room for a web address.
TEST_F(Config, LongTextsAreCut)
{
    std::string long_name(40, 'n'), long_value(150, 'v'), long_section(40, 's');
    read_text("[" + long_section + "]\n" + long_name + " = " + long_value + "\n");
    // Has to hold before the first line is taken from the list below.
    ASSERT_EQ(config_lines.size(), 1u);
    EXPECT_EQ(std::string(line_at(0)->section), long_section.substr(0, 31));
    EXPECT_EQ(std::string(line_at(0)->name), long_name.substr(0, 31));
    EXPECT_EQ(std::string(line_at(0)->value), long_value);
    std::string text = write_text();
    // The cut name fills all 31 columns, so no blank stands before the equals sign. The check
    // covers just the start of the file because the missing client and control keys follow.
    EXPECT_EQ(text.rfind("\r\n[" + long_section.substr(0, 31) + "]\r\n" + long_name.substr(0, 31) + "= " +
                             long_value + "\r\n",
                         0),
              0u);
}

TEST_F(Config, HostileFilesNeverStopTheRead)
{
    std::string binary;
    // The bytes come from a fixed formula and not from a random source, so a failure repeats:
    // index 1 gives 239 and index 8 gives 151. They include NUL bytes and line ends at arbitrary
    // places.
    for (int i = 0; i < 4096; i++)
        binary.push_back((char)((i * 7919 + (i >> 3) * 31) & 0xFF));
    // Every text ends with a valid xres pair in a client section, so reading 1024 proves that the
    // parser got past the damage. The row with the NUL gives its length of 20 explicitly, as the
    // string would otherwise end at that byte.
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"garbage lines", "this is not a setting\n=novalue\n[unterminated\n]]]\n\n[client]\nxres = 1024\n"},
        {"over-long line", std::string(1000, 'a') + "\n[client]\nxres = 1024\n"},
        {"over-long pair", "[client]\nname = " + std::string(5000, 'z') + "\nxres = 1024\n"},
        {"nul and high bytes", std::string("[client]\nna\0me = \xff\xfe\n", 20) + "xres = 1024\n"},
        {"carriage returns only", "[client]\rvsync = 1\rxres = 1024\r\n[client]\nxres = 1024\n"},
        {"binary", binary + "\n[client]\nxres = 1024\n"},
        {"empty", "[client]\nxres = 1024\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        config_defaults(&settings);
        read_text(c.text);
        EXPECT_EQ(settings.xres, 1024);
        // The pair with 5000 characters must not run past the 15 that a name may have.
        EXPECT_LE(strlen(settings.name), 15u);
        std::string text = write_text();
        // Every written line is a header, an empty line or a padded pair.
        std::istringstream lines(text);
        std::string line;
        // getline removes the \n, so even an empty line still holds its carriage return; a line
        // without one would mean that a bare \n from the input got through.
        while (std::getline(lines, line)) {
            ASSERT_FALSE(line.empty());
            ASSERT_EQ(line.back(), '\r');
        }
        config_defaults(&settings);
        config_read_path(path.c_str());
        // The file written from damaged input has to be readable in turn and still carry the
        // value.
        EXPECT_EQ(settings.xres, 1024);
    }
    // No file and an empty file leave the defaults.
    config_defaults(&settings);
    config_read_path((folder / "missing.ini").string().c_str());
    EXPECT_EQ(settings.xres, 800);
    read_text("");
    EXPECT_EQ(settings.yres, 600);
}

TEST_F(Config, UnwritableFileIsLeftAlone)
{
    config_read_path((folder / "missing.ini").string().c_str());
    // The folders above the file do not exist and the save does not create them; it reports false.
    EXPECT_FALSE(config_write_path((folder / "no" / "such" / "config.ini").string().c_str()));
}

// A save writes a file beside config.ini and renames it over the old one: the file keeps
// its permissions, nothing is left beside it, and a save that cannot complete leaves the
// old file as it was.
TEST_F(Config, SaveReplacesTheFileInOneStep)
{
    read_text("; mine\n[client]\nname = Old\n");
    // Sets a mode that a new file would not usually get, so finding it again after the save shows
    // that it was carried over.
    chmod(path.c_str(), 0640);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    strcpy(settings.name, "New");
    std::string text = write_text();
    EXPECT_NE(text.find(pair("name", "New")), std::string::npos);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A different inode number means that another file took the name, where writing in place would
    // have kept the number.
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    // The mask leaves the permission bits and drops those for the file type.
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // The temporary name taken by a folder: the write fails, the old file stays whole.
    std::filesystem::create_directory(path + ".tmp");
    strcpy(settings.name, "Newer");
    EXPECT_FALSE(config_write_path(path.c_str()));
    // The text still holds "New" and not "Newer", so the failed save did not touch config.ini
    // before giving up.
    EXPECT_EQ(file_text(), text);
}

TEST_F(Config, DefaultsAreTheBuiltInValues)
{
    Settings record;
    // Fills the record with non-zero bytes first, so that a field expected to be 0 has to be set
    // by config_defaults and cannot pass by luck.
    memset(&record, 0x5A, sizeof record);
    config_defaults(&record);
    EXPECT_STREQ(record.name, "DEV_CLIENT");
    EXPECT_FLOAT_EQ(record.render_distance, 128.0f);
    EXPECT_EQ(record.xres, 800);
    EXPECT_EQ(record.yres, 600);
    EXPECT_EQ(record.multisamples, 0);
    EXPECT_EQ(record.fullscreen, 0);
    EXPECT_EQ(record.greedy_meshing, 0);
    EXPECT_EQ(record.vsync, 0);
    EXPECT_FLOAT_EQ(record.mouse_sensitivity, 5.0f);
    EXPECT_EQ(record.show_news, 1);
    EXPECT_EQ(record.show_fps, 0);
    EXPECT_EQ(record.record_demos, 1);
    EXPECT_EQ(record.volume, 0);
    EXPECT_STREQ(record.news_address, "");
}

} // namespace

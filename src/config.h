// config.h - the user's settings and key bindings, and config.ini which keeps them.
// Main thread only. config_read runs once at start-up, before the window opens;
// config_write may run any number of times afterwards (the settings and controls screens).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

struct Settings {
    char name[16];          // at most 15 characters
    float render_distance;  // blocks; no key or screen changes it
    int32_t xres, yres;     // window size in pixels, kept up to date by resizes
    uint8_t multisamples;   // 0 off
    int32_t fullscreen;     // 0 or 1; stored inverted as "windowed"
    int32_t greedy_meshing; // non-zero: the greedy chunk mesher
    int32_t vsync;          // 0 no sync, 1 swap sync, N > 1 frame cap at N per second
    float mouse_sensitivity;
    int32_t show_news;      // open the news page on exit
    int32_t show_fps;
    int32_t record_demos;   // non-zero: every game joined is recorded into demos/
    int32_t volume;         // 0..10, master volume in tenths
    float hud_scale;        // size of the HUD's small texts; 0: chosen from the window height
    char news_address[256]; // web page opened on exit when show_news is set; empty: none
    char list_address[256]; // the server list (http:// or https://), key list_address
    char version_address[256]; // the newest version's text, key version_address
};

// This project's own web addresses, built in here and nowhere else: the defaults of the
// list and version addresses, and the download page the update notice opens.
inline constexpr const char* default_list_address = "https://korvane.example/serverlist.json";
inline constexpr const char* default_version_address = "https://korvane.example/korvane/version/";
inline constexpr const char* download_address = "https://korvane.example/download/";

extern Settings settings;      // in force
extern Settings settings_edit; // the copy the settings screen edits

// The gain the volume setting asks for (0.0..1.0); the sound module applies it.
extern float config_master_gain;

// Window sizes outside these bounds in config.ini are refused (the default stays).
inline constexpr int config_min_resolution = 64;
inline constexpr int config_max_resolution = 16384;

// Control identifiers: the index of each bindable action in held_controls.
enum Control : int32_t {
    move_forward = 1, move_backward = 2, move_left = 3, move_right = 4, sneak = 5, crouch = 6,
    sprint = 7, jump = 8, cube_color_up = 9, cube_color_down = 10, cube_color_left = 11,
    cube_color_right = 12, view_score = 13, quit_game = 14, chat_team = 15, answer_no = 16,
    reload = 17, tool_1 = 18, tool_2 = 19, tool_3 = 20, tool_4 = 21, cube_color_sample = 22,
    chat_global = 23, camera_1 = 24, camera_2 = 25, camera_3 = 26, camera_4 = 27,
    change_team = 28, change_weapon = 29, chat_send = 30, chat_erase = 31, view_map = 32,
    volume_up = 33, volume_down = 34, chat_paste = 35, fullscreen = 36,
    screenshot = 37, chat_command = 38, hide_hud = 39,
};
inline constexpr int controls_count = 64; // entries of held_controls
// Non-zero: the control (indexed by id) is held, or a toggle control is switched on.
// Written by keys, cleared for toggles by controls_reset_toggles.
extern int32_t held_controls[64];

// One name/value pair read from config.ini, in file order, whatever its section. Values
// have room for a web address; the reader's lines are at most 200 bytes anyway.
inline constexpr int config_value_size = 256;
struct ConfigLine {
    char section[32];
    char name[32];
    char value[config_value_size];
};

// One row of the binding table. Rows without a configuration key cannot be rebound from
// the file; rows without a label do not appear on the controls screen.
struct ControlBinding {
    int32_t id;
    int32_t key;    // the windowing library's key code
    int32_t toggle; // non-zero: each press switches the control on or off
    char config_key[24];
    char label[16];
};

// One row of the settings screen; value points into settings_edit.
// setting_byte edits an unsigned 8-bit field (multisamples) like an integer row; writing a
// 32-bit value through its pointer would spill into the bytes after it.
enum SettingType : int32_t { setting_text = 0, setting_integer = 1, setting_float = 2, setting_byte = 3 };
struct SettingEntry {
    void* value;
    int32_t type;
    int32_t max; // text: the most characters kept; an integer row with max 1 is a checkbox
    char name[32];
    int32_t presets[8]; // ascending
    int32_t preset_count; // 0: the arrows step by 1
};

// The lines read, the binding table and the settings rows. A pointer into one dies when
// config_read rebuilds it (and, for config_lines, when config_write adds a line).
extern std::vector<ConfigLine> config_lines;
extern std::vector<ControlBinding> controls;
extern std::vector<SettingEntry> settings_entries;

inline constexpr float default_mouse_sensitivity = 5.0f;
// The volume a newly made config.ini starts with: the built-in 0 would leave a first game
// silent with nothing saying why. A file that exists keeps its own value.
inline constexpr int32_t first_run_volume = 7;

// The built-in values: "DEV_CLIENT", 800 x 600, mouse sensitivity 5, news on (but no news
// address), the rest 0.
void config_defaults(Settings* record);

// Builds the binding table and the settings rows, forgets the lines read before, and
// applies config.ini from the working directory (config_read) or from path. A missing or
// unreadable file leaves the current values. Any content is accepted: lines that are not
// pairs are skipped, texts are cut to fit, numbers that do not parse read as 0, and window
// sizes out of bounds are refused with a warning.
void config_read();
void config_read_path(const char* path);
// The same from an open stream (null: no file), which stays open.
void config_read_stream(FILE* file);

// Writes the settings and bindings back: every pair read is written in its order with the
// current value for the keys this program knows (matched within their own section), keys
// missing from the file are added to their section, other pairs are kept as they were, and
// so are comments and other lines that are not pairs (in their place and section).
// Lines end in CR LF, names are padded to 31 columns, a section header is written each time
// the section changes. The text is written to "<path>.tmp" beside the file and renamed
// over it when complete, so the file is always whole; when that fails the file is left
// alone (returns false).
bool config_write();
bool config_write_path(const char* path);

// The control bound to a key code (first match in table order), or -1.
int controls_translate(int key);
// The first binding with the control id, or null.
ControlBinding* controls_find(int id);
// Switches every toggle control off in held_controls.
void controls_reset_toggles();

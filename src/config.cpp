#include "config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ini.h>

#include "file.h"
#include "log.h"

Settings settings;
Settings settings_edit;
float config_master_gain = 0.0f;
int32_t held_controls[64];

std::vector<ConfigLine> config_lines;
std::vector<ControlBinding> controls;
std::vector<SettingEntry> settings_entries;

namespace {

constexpr const char* config_file = "config.ini";
constexpr const char* section_client = "client";
constexpr const char* section_controls = "controls";

struct DefaultBinding {
    int32_t id;
    int32_t key;
    int32_t toggle;
    const char* config_key;
    const char* label;
};

// The binding table in lookup order: the first row bound to a key wins (V is sneak, not
// chat_paste), and Y and Z both give chat_team.
constexpr DefaultBinding default_bindings[] = {
    {move_forward, 87, 0, "move_forward", "Forward"},
    {move_backward, 83, 0, "move_backward", "Backward"},
    {move_left, 65, 0, "move_left", "Left"},
    {move_right, 68, 0, "move_right", "Right"},
    {jump, 32, 0, "jump", "Jump"},
    {sprint, 340, 0, "sprint", "Sprint"},
    {cube_color_up, 265, 0, "cube_color_up", "Color up"},
    {cube_color_down, 264, 0, "cube_color_down", "Color down"},
    {cube_color_left, 263, 0, "cube_color_left", "Color left"},
    {cube_color_right, 262, 0, "cube_color_right", "Color right"},
    {chat_erase, 259, 0, "", ""},
    {tool_1, 49, 0, "", ""},
    {tool_2, 50, 0, "", ""},
    {tool_3, 51, 0, "", ""},
    {tool_4, 52, 0, "", ""},
    {view_score, 258, 0, "view_score", "Score"},
    {quit_game, 256, 0, "quit_game", "Quit"},
    {view_map, 77, 1, "view_map", "Map"},
    {crouch, 341, 0, "crouch", "Crouch"},
    {sneak, 86, 0, "sneak", "Sneak"},
    {chat_send, 257, 0, "", ""},
    {camera_1, 290, 0, "", ""},
    {camera_2, 291, 0, "", ""},
    {camera_3, 292, 0, "", ""},
    {camera_4, 293, 0, "", ""},
    {chat_team, 89, 0, "", ""},
    {chat_team, 90, 0, "", ""},
    {answer_no, 78, 0, "", ""},
    {volume_up, 334, 0, "volume_up", "Volume up"},
    {volume_down, 333, 0, "volume_down", "Volume down"},
    {chat_paste, 86, 0, "", ""},
    {reload, 82, 0, "reload", "Reload"},
    {chat_global, 84, 0, "chat_global", "Chat"},
    {fullscreen, 300, 0, "fullscreen", "Fullscreen"},
    {screenshot, 294, 0, "screenshot", "Screenshot"},
    {change_team, 44, 0, "change_team", "Team select"},
    {change_weapon, 46, 0, "change_weapon", "Gun select"},
    {cube_color_sample, 69, 0, "cube_color_sample", "Pick color"},
    {chat_command, 47, 0, "chat_command", "Command"},
    {hide_hud, 295, 1, "hide_hud", "Hide HUD"},
};
static_assert(sizeof default_bindings / sizeof default_bindings[0] == 40,
              "every bindable control has its row");

// Copies at most size - 1 bytes of text and terminates.
void text_copy(char* dest, size_t size, const char* text)
{
    size_t length = strnlen(text, size - 1);
    memcpy(dest, text, length);
    dest[length] = 0;
}

// The standard decimal (or automatic-base) conversion, held within the 32-bit range.
int32_t parse_integer(const char* text, int base)
{
    long value = strtol(text, nullptr, base);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return (int32_t)value;
}

void apply_client(const char* name, const char* value)
{
    if (!strcmp(name, "name")) {
        text_copy(settings.name, sizeof settings.name, value);
    } else if (!strcmp(name, "xres") || !strcmp(name, "yres")) {
        int32_t size = parse_integer(value, 10);
        int32_t* field = name[0] == 'x' ? &settings.xres : &settings.yres;
        if (size < config_min_resolution || size > config_max_resolution)
            log_warn("config.ini: %s = %s is outside %d..%d, keeping %d", name, value,
                     config_min_resolution, config_max_resolution, *field);
        else
            *field = size;
    } else if (!strcmp(name, "windowed")) {
        settings.fullscreen = parse_integer(value, 10) == 0 ? 1 : 0;
    } else if (!strcmp(name, "multisamples")) {
        settings.multisamples = (uint8_t)(parse_integer(value, 10) & 0xFF);
    } else if (!strcmp(name, "greedy_meshing")) {
        settings.greedy_meshing = parse_integer(value, 10);
    } else if (!strcmp(name, "vsync")) {
        settings.vsync = parse_integer(value, 10);
    } else if (!strcmp(name, "mouse_sensitivity")) {
        float sensitivity = strtof(value, nullptr);
        if (std::isfinite(sensitivity))
            settings.mouse_sensitivity = sensitivity;
        else
            log_warn("config.ini: mouse_sensitivity = %s is not a number, keeping %f", value,
                     settings.mouse_sensitivity);
    } else if (!strcmp(name, "hud_scale")) {
        // 0 (or nothing readable) lets the window height choose.
        float scale = strtof(value, nullptr);
        settings.hud_scale = std::isfinite(scale) && scale > 0 ? std::min(scale, 4.0f) : 0.0f;
    } else if (!strcmp(name, "show_news")) {
        settings.show_news = parse_integer(value, 10);
    } else if (!strcmp(name, "show_fps")) {
        settings.show_fps = parse_integer(value, 10);
    } else if (!strcmp(name, "record_demos")) {
        settings.record_demos = parse_integer(value, 10);
    } else if (!strcmp(name, "news_address")) {
        text_copy(settings.news_address, sizeof settings.news_address, value);
    } else if (!strcmp(name, "list_address") || !strcmp(name, "version_address")) {
        // Only a web address: anything else keeps the one in force (and its line stays).
        char* field = name[0] == 'l' ? settings.list_address : settings.version_address;
        if (strncmp(value, "http://", 7) && strncmp(value, "https://", 8))
            log_warn("config.ini: %s = %s is not an http:// or https:// address, keeping %s", name, value, field);
        else
            text_copy(field, sizeof settings.list_address, value);
    } else if (!strcmp(name, "vol")) {
        int32_t volume = parse_integer(value, 10);
        if (volume > 9) {
            settings.volume = 10;
            config_master_gain = 1.0f;
        } else if (volume < 1) {
            settings.volume = 0;
            config_master_gain = 0.0f;
        } else {
            settings.volume = volume;
            config_master_gain = volume * 0.1f;
        }
    }
}

// A line of config.ini that is not a pair: a comment, or text the reader skipped. A rewrite
// puts it back where it was: before the pair that followed it, in its own section.
constexpr int extra_text_size = 256; // longer than the reader's 200-byte lines
struct ConfigExtra {
    int32_t next_pair; // index in config_lines of the pair that followed it
    char section[32];
    char text[extra_text_size];
};
std::vector<ConfigExtra> config_extras;

// The reader's view of the current line, so that lines which give no pair can be kept.
struct LineReader {
    FILE* file;
    bool pending = false;  // line holds a line not yet classified
    bool paired = false;   // the reader delivered a pair from it
    bool first = true;
    char line[extra_text_size];
    char section[32] = "";
};

const char* skip_blanks(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\f' || *text == '\v')
        text++;
    return text;
}

// Classifies the line read last: pairs are in config_lines already, empty lines are not
// kept (the writer makes its own), a section header changes the section, the rest is kept.
void finish_line(LineReader* reader)
{
    if (!reader->pending)
        return;
    reader->pending = false;
    if (reader->paired)
        return;
    const char* start = skip_blanks(reader->line);
    if (!*start)
        return;
    if (*start == '[' && strchr(start, ']')) {
        size_t length = (size_t)(strchr(start, ']') - start - 1);
        char name[32];
        size_t kept = length < sizeof name - 1 ? length : sizeof name - 1;
        memcpy(name, start + 1, kept);
        name[kept] = 0;
        // The reader strips blanks around a section name; so does this.
        char* end = name + strlen(name);
        while (end > name && (end[-1] == ' ' || end[-1] == '\t'))
            *--end = 0;
        text_copy(reader->section, sizeof reader->section, skip_blanks(name));
        return;
    }
    ConfigExtra extra;
    extra.next_pair = int32_t(config_lines.size());
    text_copy(extra.section, sizeof extra.section, reader->section);
    text_copy(extra.text, sizeof extra.text, reader->line);
    config_extras.push_back(extra);
}

char* read_line(char* buffer, int size, void* stream)
{
    auto* reader = (LineReader*)stream;
    finish_line(reader);
    char* line = fgets(buffer, size, reader->file);
    if (!line)
        return nullptr;
    const char* text = line;
    if (reader->first && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB && (uint8_t)text[2] == 0xBF)
        text += 3;
    reader->first = false;
    text_copy(reader->line, sizeof reader->line, text);
    size_t length = strlen(reader->line);
    while (length && (reader->line[length - 1] == '\n' || reader->line[length - 1] == '\r'))
        reader->line[--length] = 0;
    reader->pending = true;
    reader->paired = false;
    return line;
}

int on_pair(void* user, const char* section, const char* name, const char* value)
{
    // A pair without a name ("= 5") stays the line it was: written back as a pair, its
    // padded blank name would start the line with blanks, which the reader takes for the
    // previous value going on.
    if (!name[0])
        return 1;
    if (user)
        ((LineReader*)user)->paired = true;
    ConfigLine line;
    text_copy(line.section, sizeof line.section, section);
    text_copy(line.name, sizeof line.name, name);
    text_copy(line.value, sizeof line.value, value);
    config_lines.push_back(line);

    if (!strcmp(section, section_client)) {
        apply_client(name, value);
    } else if (!strcmp(section, section_controls)) {
        for (ControlBinding& binding : controls) {
            if (binding.config_key[0] && !strcmp(binding.config_key, name)) {
                log_debug("found override for %s, from %i to %i", binding.config_key, binding.key,
                          parse_integer(value, 10));
                binding.key = parse_integer(value, 0);
                break;
            }
        }
    }
    return 1; // never stop the reader
}

void add_setting_entry(void* value, int32_t type, int32_t max, const char* name,
                       std::initializer_list<int32_t> presets)
{
    SettingEntry entry{};
    entry.value = value;
    entry.type = type;
    entry.max = max;
    text_copy(entry.name, sizeof entry.name, name);
    for (int32_t preset : presets)
        if (entry.preset_count < 8)
            entry.presets[entry.preset_count++] = preset;
    settings_entries.push_back(entry);
}

void build_settings_entries()
{
    settings_entries.clear();
    Settings& e = settings_edit;
    add_setting_entry(e.name, setting_text, 15, "Name", {});
    add_setting_entry(&e.mouse_sensitivity, setting_float, INT32_MAX, "Mouse sensitivity", {});
    add_setting_entry(&e.volume, setting_integer, 10, "Volume", {});
    add_setting_entry(&e.xres, setting_integer, INT32_MAX, "Game width", {640, 800, 854, 1024, 1280, 1920});
    add_setting_entry(&e.yres, setting_integer, INT32_MAX, "Game height", {480, 600, 720, 768, 1024, 1080});
    add_setting_entry(&e.vsync, setting_integer, INT32_MAX, "V-Sync", {0, 1, 60, 120, 240});
    add_setting_entry(&e.fullscreen, setting_integer, 1, "Fullscreen", {});
    add_setting_entry(&e.multisamples, setting_byte, 16, "Multisamples", {0, 1, 2, 4, 8, 16});
    add_setting_entry(&e.show_fps, setting_integer, 1, "Show fps", {});
    add_setting_entry(&e.show_news, setting_integer, 1, "Show news", {});
    add_setting_entry(&e.record_demos, setting_integer, 1, "Record demos", {});
    add_setting_entry(&e.hud_scale, setting_float, 4, "HUD scale (0: auto)", {});
}

// The index of the first line of the section with the name, or -1.
int32_t find_line(const char* section, const char* name)
{
    for (size_t i = 0; i < config_lines.size(); i++)
        if (!strcmp(config_lines[i].section, section) && !strcmp(config_lines[i].name, name))
            return int32_t(i);
    return -1;
}

// Sets the value of the section's line with the name, or adds the line after the
// section's last line (at the end when the section has none), so that a setting missing
// from the file is not lost.
void store_value(const char* section, const char* name, const char* value)
{
    int32_t index = find_line(section, name);
    if (index >= 0) {
        text_copy(config_lines[size_t(index)].value, sizeof ConfigLine::value, value);
        return;
    }
    int32_t count = int32_t(config_lines.size());
    int32_t after = -1;
    for (int32_t i = 0; i < count; i++)
        if (!strcmp(config_lines[size_t(i)].section, section))
            after = i;
    int32_t insert_at = after >= 0 ? after + 1 : count;
    ConfigLine line;
    text_copy(line.section, sizeof line.section, section);
    text_copy(line.name, sizeof line.name, name);
    text_copy(line.value, sizeof line.value, value);
    config_lines.insert(config_lines.begin() + insert_at, line);
    // The new pair goes right after the section's last pair: kept lines that followed
    // that pair (the end of the section, or the next section's) stay after it.
    for (ConfigExtra& extra : config_extras)
        if (extra.next_pair >= insert_at)
            extra.next_pair++;
}

// Writes a section header when the section changes.
void write_section(FILE* file, const char* section, char* previous)
{
    if (strcmp(section, previous)) {
        fprintf(file, "\r\n[%s]\r\n", section);
        text_copy(previous, 32, section);
    }
}

// Writes the kept lines that came before pair index, in order, from extra on.
int32_t write_extras(FILE* file, int32_t extra, int32_t index, char* previous)
{
    for (; size_t(extra) < config_extras.size(); extra++) {
        const ConfigExtra& line = config_extras[size_t(extra)];
        if (line.next_pair > index)
            break;
        write_section(file, line.section, previous);
        fprintf(file, "%s\r\n", line.text);
    }
    return extra;
}

} // namespace

void config_defaults(Settings* record)
{
    *record = Settings{};
    text_copy(record->name, sizeof record->name, "DEV_CLIENT");
    record->render_distance = 128.0f;
    record->xres = 800;
    record->yres = 600;
    // Mouse look turns sensitivity * 0.0004 radians per pixel: 5 gives 0.002 rad/pixel
    // (about 115 degrees per 1000 pixels); 0.002 would barely turn the view at all.
    record->mouse_sensitivity = default_mouse_sensitivity;
    record->show_news = 1;
    record->record_demos = 1;
    text_copy(record->list_address, sizeof record->list_address, default_list_address);
    text_copy(record->version_address, sizeof record->version_address, default_version_address);
}

void config_read() { config_read_path(config_file); }

void config_read_path(const char* path)
{
    FILE* file = fopen(path, "rb");
    config_read_stream(file);
    if (file)
        fclose(file);
}

void config_read_stream(FILE* file)
{
    config_lines.clear();
    config_extras.clear();
    controls.clear();
    for (const DefaultBinding& row : default_bindings) {
        ControlBinding binding{};
        binding.id = row.id;
        binding.key = row.key;
        binding.toggle = row.toggle;
        text_copy(binding.config_key, sizeof binding.config_key, row.config_key);
        text_copy(binding.label, sizeof binding.label, row.label);
        controls.push_back(binding);
    }
    config_master_gain = settings.volume * 0.1f;
    if (file) {
        LineReader reader;
        reader.file = file;
        int error = ini_parse_stream(read_line, &reader, on_pair, &reader);
        finish_line(&reader);
        if (error > 0)
            log_warn("config.ini: skipped lines that are not settings (the first is line %d)", error);
    }
    build_settings_entries();
}

bool config_write() { return config_write_path(config_file); }

bool config_write_path(const char* path)
{
    char text[32];
    store_value(section_client, "name", settings.name);
    const struct { const char* key; int32_t value; } integers[] = {
        {"xres", settings.xres},
        {"yres", settings.yres},
        {"windowed", settings.fullscreen == 0 ? 1 : 0},
        {"multisamples", settings.multisamples},
        {"greedy_meshing", settings.greedy_meshing},
        {"vsync", settings.vsync},
    };
    for (auto& item : integers) {
        snprintf(text, sizeof text, "%i", item.value);
        store_value(section_client, item.key, text);
    }
    snprintf(text, sizeof text, "%0.6f", settings.mouse_sensitivity);
    store_value(section_client, "mouse_sensitivity", text);
    const struct { const char* key; int32_t value; } rest[] = {
        {"show_news", settings.show_news},
        {"vol", settings.volume},
        {"show_fps", settings.show_fps},
        {"record_demos", settings.record_demos},
    };
    for (auto& item : rest) {
        snprintf(text, sizeof text, "%i", item.value);
        store_value(section_client, item.key, text);
    }
    snprintf(text, sizeof text, "%0.2f", settings.hud_scale);
    store_value(section_client, "hud_scale", text);
    store_value(section_client, "news_address", settings.news_address);
    // list_address and version_address are not added: a file without them follows the
    // built-in addresses of whichever version reads it. Their lines, if any, stay as read.
    for (const ControlBinding& binding : controls) {
        if (!binding.config_key[0])
            continue;
        snprintf(text, sizeof text, "%i", binding.key);
        store_value(section_controls, binding.config_key, text);
    }

    // The new text goes to a file beside the old one, which it replaces in one rename once
    // it is complete and on disk: at any moment path holds either the old or the new file.
    char temporary[4096];
    if (snprintf(temporary, sizeof temporary, "%s.tmp", path) >= (int)sizeof temporary) {
        log_warn("config.ini: the path %s is too long", path);
        return false;
    }
    FILE* file = file_create(temporary, path);
    if (!file) {
        log_warn("config.ini: cannot write %s: %s", temporary, strerror(errno));
        return false;
    }
    char previous[32] = "";
    int32_t extra = 0;
    for (size_t i = 0; i < config_lines.size(); i++) {
        const ConfigLine& line = config_lines[i];
        extra = write_extras(file, extra, int32_t(i), previous);
        write_section(file, line.section, previous);
        fprintf(file, "%-31s= %s\r\n", line.name, line.value);
    }
    write_extras(file, extra, INT32_MAX, previous);
    bool ok = fflush(file) == 0 && ferror(file) == 0 && file_sync(file);
    ok = fclose(file) == 0 && ok;
    if (ok && file_replace(temporary, path))
        return true;
    log_warn("config.ini: cannot write %s: %s", path, strerror(errno));
    remove(temporary);
    return false;
}

int controls_translate(int key)
{
    for (const ControlBinding& binding : controls)
        if (binding.key == key)
            return binding.id;
    return -1;
}

ControlBinding* controls_find(int id)
{
    for (ControlBinding& binding : controls)
        if (binding.id == id)
            return &binding;
    return nullptr;
}

void controls_reset_toggles()
{
    for (const ControlBinding& binding : controls)
        if (binding.toggle && binding.id >= 0 && binding.id < controls_count)
            held_controls[binding.id] = 0;
}

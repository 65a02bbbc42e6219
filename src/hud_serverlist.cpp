// hud_serverlist.cpp - the server browser: the list of public servers fetched over HTTP,
// their pings, the address field, the version check and the disconnect notice.
//
// The table is shared with the ping worker under serverlist_lock (taken before the ping
// module's lock). Everything else runs on the main thread.
#include "hud.h"

#include <GL/gl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "font.h"
#include "http.h"
#include "log.h"
#include "network.h"
#include "ping.h"
#include "player.h"
#include "texture.h"
#include "window.h"

// Keeps the server browser's table and draws it, from download to join. Entering the screen runs
// refresh, which empties the table and starts two HTTP requests; each rendered frame then polls
// them. A finished list is parsed by ListReader into rows, and every row that can be pinged gets a
// key. Ping answers come back on the worker thread, find their row by list generation and key, and
// a final sort follows when all are done. This mutex guards the table, its player total, the
// generation and the finished flag; it is not recursive, so code holding it must not call a
// function that locks it again.
std::mutex serverlist_lock;
std::vector<ServerRow> serverlist;
int32_t serverlist_players;
// Zero or negative for a list longer than the band: 0 shows its start, and more negative values
// move further down. Input handlers change it freely and the next render clamps it.
float serverlist_scroll;
// Index of the row highlighted by the last draw, or -1 when the pointer is on none.
int32_t serverlist_hover = -1;
int32_t version_outdated;
// The line shown at the foot of the screen; an empty text draws nothing.
char serverlist_status[256];

namespace {

// --- reading the list document ---

enum Field { field_none = -1, field_players_current, field_players_max, field_name, field_map, field_game_mode,
             field_identifier, field_country };
struct FieldName {
    const char* key;
    Field field;
};
constexpr FieldName field_names[] = {
    {"players_current", field_players_current}, {"players_max", field_players_max}, {"name", field_name},
    {"map", field_map}, {"game_mode", field_game_mode}, {"identifier", field_identifier},
    {"country", field_country},
};

// The range tests come before the cast, because converting a floating value that does not fit an
// int32_t is undefined behaviour. NaN compares false with everything, so it needs its own test
// first.
int32_t clamp_to_i32(long double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= (long double)INT32_MAX)
        return INT32_MAX;
    if (value <= (long double)INT32_MIN)
        return INT32_MIN;
    return int32_t(value); // truncates towards zero
}

// The sum is formed in the wider type and then clamped: 2147483647 + 1 stays 2147483647 instead of
// overflowing.
int32_t saturating_add(int32_t a, int32_t b)
{
    return clamp_to_i32((long double)a + (long double)b);
}

// Needs a size of at least 1, as one byte is kept for the terminator: five bytes copied into a
// buffer of 4 keep three. Control bytes, zero bytes included, become spaces, so a name cannot end
// early or break a line.
void copy_text(char* dest, size_t size, const char* text, size_t length)
{
    size_t kept = std::min(length, size - 1);
    for (size_t i = 0; i < kept; i++) {
        unsigned char c = (unsigned char)text[i];
        dest[i] = c < 0x20 || c == 0x7F ? ' ' : char(c);
    }
    dest[kept] = 0;
}

// Builds the rows from the parser's events, without a tree: depth 1 is inside the top
// array, depth 2 inside one of its objects.
class ListReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    ListReader(std::vector<ServerRow>* rows, ServerListRead* result) : rows_(rows), result_(result) {}

    bool null() override { return scalar(nullptr, 0, false); }
    bool boolean(bool) override { return scalar(nullptr, 0, false); }
    bool number_integer(number_integer_t value) override { return scalar(nullptr, (long double)value, true); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(nullptr, (long double)value, true); }
    bool number_float(number_float_t value, const string_t&) override
    {
        return scalar(nullptr, (long double)value, true);
    }
    bool string(string_t& value) override { return scalar(&value, 0, false); }
    bool binary(binary_t&) override { return scalar(nullptr, 0, false); }

    bool start_object(std::size_t) override
    {
        // An object at depth 0 means the document itself is not an array. At depth 1 it starts a
        // server entry, and at depth 2 it is a member's value, which is not a type any field
        // takes.
        if (depth_ == 0)
            not_array_ = true;
        else if (depth_ == 1)
            begin_entry();
        else if (depth_ == 2)
            set_default();
        return open();
    }
    bool key(string_t& name) override
    {
        // Only keys directly inside an entry choose a field; keys of deeper objects are ignored.
        // An unknown key leaves field_none, so its value is dropped by assign. When a key occurs
        // twice, the later value wins.
        if (depth_ == 2 && in_entry_) {
            field_ = field_none;
            for (const FieldName& f : field_names)
                if (name == f.key)
                    field_ = f.field;
        }
        return true;
    }
    bool end_object() override
    {
        // The depth is lowered first, so 1 here means that an object directly inside the top array
        // has just closed.
        depth_--;
        if (depth_ == 1 && in_entry_)
            end_entry();
        return true;
    }
    bool start_array(std::size_t) override
    {
        // An array in place of a server entry counts as one skipped item. Its contents sit at
        // depth 2 or more with in_entry_ false, so they are neither stored nor counted again.
        if (depth_ == 1)
            result_->skipped++;
        else if (depth_ == 2)
            set_default();
        return open();
    }
    bool end_array() override
    {
        depth_--;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        // Returning false stops the parser, and failed_ keeps finish from replacing this message
        // with another.
        snprintf(result_->error, sizeof result_->error, "the server list is not valid JSON (at byte %zu)", position);
        failed_ = true;
        return false;
    }

    // After the parse: true when the document was one array that could be read.
    bool finish(bool parsed)
    {
        // A failure during the parse has already written its own error text, so only the wrong
        // top-level type needs one here.
        if (failed_ || !parsed)
            return false;
        if (not_array_) {
            snprintf(result_->error, sizeof result_->error, "the server list is not a JSON array");
            return false;
        }
        return true;
    }

private:
    bool open()
    {
        // Raises the depth for both kinds of container, which end_object and end_array lower
        // again. Returning false at the limit ends the parse, and the whole list is then rejected.
        if (++depth_ > serverlist_max_depth) {
            snprintf(result_->error, sizeof result_->error, "the server list nests deeper than %d levels",
                     serverlist_max_depth);
            failed_ = true;
            return false;
        }
        return true;
    }
    void begin_entry()
    {
        // A fresh row for each entry, so that a member missing from this one does not keep the
        // value of the entry before.
        row_ = ServerRow{};
        in_entry_ = true;
        field_ = field_none;
    }
    void end_entry()
    {
        in_entry_ = false;
        // Rows past the limit are counted but not stored, and their players stay out of the total,
        // which therefore matches the rows kept.
        if (int32_t(rows_->size()) >= serverlist_max_rows) {
            result_->dropped++;
            return;
        }
        result_->players = saturating_add(result_->players, row_.players_current);
        rows_->push_back(row_);
    }
    // A member of another type than its field's reads as the field's default.
    void set_default()
    {
        if (in_entry_)
            assign(nullptr, 0, false);
    }
    bool scalar(const std::string* text, long double number, bool is_number)
    {
        // A bare value at depth 0 is not an array, one at depth 1 is an item that is no server,
        // and one at depth 2 is a member of the current entry. Deeper values are ignored. It
        // returns true in every case, so odd content does not stop the parse.
        if (depth_ == 0)
            not_array_ = true;
        else if (depth_ == 1)
            result_->skipped++;
        else if (depth_ == 2 && in_entry_)
            assign(text, number, is_number);
        return true;
    }
    void assign(const std::string* text, long double number, bool is_number)
    {
        // A value that is not a string reaches the text fields as an empty text, and one that is
        // not a number reaches the counts as 0.
        const char* chars = text ? text->data() : "";
        size_t length = text ? text->size() : 0;
        switch (field_) {
        case field_players_current: row_.players_current = is_number ? clamp_to_i32(number) : 0; break;
        case field_players_max: row_.players_max = is_number ? clamp_to_i32(number) : 0; break;
        case field_name: copy_text(row_.name, sizeof row_.name, chars, length); break;
        case field_map: copy_text(row_.map, sizeof row_.map, chars, length); break;
        case field_game_mode: copy_text(row_.game_mode, sizeof row_.game_mode, chars, length); break;
        case field_identifier: copy_text(row_.identifier, sizeof row_.identifier, chars, length); break;
        case field_country: copy_text(row_.country, sizeof row_.country, chars, length); break;
        case field_none: break;
        }
        // The key is used up by its value; the next key chooses again.
        field_ = field_none;
    }

    // Both pointers belong to the caller of serverlist_read and must outlive the parse.
    std::vector<ServerRow>* rows_;
    ServerListRead* result_;
    ServerRow row_{};
    // Number of containers open at the moment; 0 is outside the document's top value.
    int depth_ = 0;
    bool in_entry_ = false;
    bool not_array_ = false;
    bool failed_ = false;
    Field field_ = field_none;
};

// --- the screen's state (main thread unless noted) ---

constexpr float retry_first_seconds = 1.0f, retry_last_seconds = 60.0f;

// Each is non-null only while its request is running; the poll releases it and sets it back to
// null once it has ended.
http_request* request_list;
http_request* request_version;
float retry_at = -1;                       // player_now time of the next list request, or -1
float retry_pause = retry_first_seconds;   // the pause after the next failure
// Guarded by serverlist_lock: which list the ping answers belong to, and whether every
// ping of it has been answered or given up.
uint32_t list_generation;
bool pings_finished;

// Our server on 127.0.0.1 (16777343 in the number form, lowest byte first), pinged with the
// key local_ping_key like the listed servers; the play command may name another port.
constexpr uint32_t local_ping_key = 0xFFFFFFFFu;
int local_port = 32887;
ServerRow local_row = {-1, -1, "localhost on 32887", "-", "-", 0, "brv://16777343:32887", "US", 0};

// A text the address field held when its join failed, put back when the browser returns.
char typed_address[text_input_size];
bool typed_address_back;
const HudTab serverlist_tabs[2] = {{"Settings", 250, &hud_settings}, {"Controls", 340, &hud_controls}};

// --- pings (run on the ping worker) ---

void *ping_token(uint32_t generation, uint32_t key)
{
    return (void*)(uintptr_t)((uint64_t(generation) << 32) | key);
}

void on_ping_answer(const ping_entry*, float seconds, void* user_data)
{
    uint64_t token = (uint64_t)(uintptr_t)user_data;
    std::lock_guard<std::mutex> hold(serverlist_lock);
    if (uint32_t(token >> 32) != list_generation)
        return; // an answer for a list replaced since
    uint32_t key = uint32_t(token);
    // Rounded up to whole milliseconds: 0.0421 s becomes 43.
    double milliseconds = std::ceil(double(seconds) * 1000.0);
    // A measured ping is never 0, which stands for "no answer".
    int32_t ping = clamp_to_i32(std::max(1.0, milliseconds));
    // The row is looked up by key and not by index, because sorting moves rows while pings are
    // still out.
    for (ServerRow& row : serverlist)
        if (row.ping_key == key) {
            row.ping = ping;
            break;
        }
}

void on_pings_done()
{
    std::lock_guard<std::mutex> hold(serverlist_lock);
    // During the pings the rows keep their places, so they do not jump under the pointer; this one
    // sort puts them in order by the answers.
    std::sort(serverlist.begin(), serverlist.end(), serverlist_before);
    pings_finished = true;
    log_info("Server list: every ping answered or given up");
}

// --- requests ---

void release_requests()
{
    http_release(request_list);
    http_release(request_version);
    // Cleared so that the next poll does not process a released request.
    request_list = request_version = nullptr;
}

// Puts the local row into the table (under serverlist_lock) and asks its ping.
void add_local_row()
{
    ServerRow row = local_row;
    if (ping_check("127.0.0.1", local_port, ping_token(list_generation, local_ping_key), on_ping_answer))
        row.ping_key = local_ping_key;
    serverlist.push_back(row);
}

// Without a list the browser still shows our own server, pinged like any other.
void show_local_row_only()
{
    {
        // The lock ends with this block, before ping_start. The new generation makes answers for
        // the rows just removed count as stale.
        std::lock_guard<std::mutex> hold(serverlist_lock);
        serverlist.clear();
        list_generation++;
        pings_finished = false;
        serverlist_players = 0;
        add_local_row();
    }
    log_info("Server list: none to show; our local server's row alone (%s)", local_row.name);
    ping_start(on_pings_done);
}

void start_list_request()
{
    const char* address = settings.list_address;
    request_list = http_get(address);
    // No request could be made at all. Both callers have set retry_at to -1, so this case is not
    // tried again until the screen is entered anew.
    if (!request_list) {
        snprintf(serverlist_status, sizeof serverlist_status, "Cannot fetch the server list from %.200s", address);
        show_local_row_only();
    }
}

void clear_table()
{
    std::lock_guard<std::mutex> hold(serverlist_lock);
    serverlist.clear();
    list_generation++;
    pings_finished = false;
    serverlist_players = 0;
    serverlist_scroll = 0;
    serverlist_hover = -1;
}

// A text for the log: printable bytes only, at most 64 of them.
std::string printable(const char* data, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size && out.size() < 64; i++) {
        unsigned char c = (unsigned char)data[i];
        out += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return out;
}

void version_answered(const http_request* request)
{
    std::string newest = printable(request->response_data, size_t(request->response_size));
    log_info("newest game version: %s", newest.c_str());
    log_info("current game version: %s", game_version);
    size_t length = strlen(game_version);
    // Compares length and bytes exactly; any difference counts as outdated, with no notion of
    // which version is higher.
    if (size_t(request->response_size) != length || memcmp(request->response_data, game_version, length))
        version_outdated = 1;
}

void list_answered(const http_request* request)
{
    std::vector<ServerRow> rows;
    ServerListRead read;
    // Parsing goes into a local vector before the lock is taken, so the ping worker does not wait
    // for it.
    serverlist_read(request->response_data, size_t(request->response_size), &rows, &read);
    if (!read.ok) {
        snprintf(serverlist_status, sizeof serverlist_status, "Server list unreadable: %s", read.error);
        log_warn("Server list unreadable: %s", read.error);
    } else if (read.skipped || read.dropped) {
        snprintf(serverlist_status, sizeof serverlist_status, "%d entries of the server list skipped (%d are not servers, %d past %d rows)",
                 int(read.skipped + read.dropped), int(read.skipped), int(read.dropped), serverlist_max_rows);
        log_warn("%s", serverlist_status);
    } else {
        serverlist_status[0] = 0;
    }
    log_info("Server list: %d servers, %d players", int(rows.size()), int(read.players));

    std::lock_guard<std::mutex> hold(serverlist_lock);
    // The lock is held from here to the end, so an answer arriving early waits until its row is in
    // the table. The generation has to rise before the first token is built.
    list_generation++;
    pings_finished = false;
    serverlist.clear();
    add_local_row();
    serverlist_players = read.players;
    // Keys count from 1, because 0 marks a row that is not being pinged.
    uint32_t key = 0;
    for (ServerRow& row : rows) {
        key++;
        char host[64];
        int port;
        // A row whose identifier cannot be split or pinged is still listed, with its ping key
        // unset.
        if (network_identifier_split(row.identifier, host, sizeof host, &port) &&
            ping_check(host, port, ping_token(list_generation, key), on_ping_answer))
            row.ping_key = key;
        serverlist.push_back(row);
    }
    ping_start(on_pings_done);
    // Sorts once before the answers, mostly by player count, with our own row's count of -1 ahead
    // of the others; on_pings_done sorts again with the pings known.
    std::sort(serverlist.begin(), serverlist.end(), serverlist_before);
}

void refresh()
{
    network_disconnect();
    hud_cursor_mode(cursor_visible);
    // Empties the table and raises the generation first, so that pings of the previous visit
    // cannot write into the new list.
    clear_table();
    release_requests();
    // Cleared before the request starts, since start_list_request may write a message here that
    // must stay visible.
    serverlist_status[0] = 0;
    // Each entry of the screen starts the pauses between failed downloads afresh.
    retry_at = -1;
    retry_pause = retry_first_seconds;
    start_list_request();
    request_version = http_get(settings.version_address);
    text_input_mode = text_input_mode_text;
    text_input[0] = 0;
    // Puts back the address of a failed join once; the flag is cleared below, so a later visit
    // starts with an empty field.
    if (typed_address_back)
        snprintf(text_input, text_input_size, "%s", typed_address);
    typed_address_back = false;
    version_outdated = 0;
}

// A typed address whose connection failed comes back into the field for correction.
void typed_join_done(bool connected)
{
    typed_address_back = !connected;
}

// --- drawing ---

void draw_blended_box(float x, float y, float w, float h, float r, float g, float b, float a)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    texture_draw_empty(x, y, w, h);
    glDisable(GL_BLEND);
}

void draw_right_aligned(float right, float top, float size, const char* text)
{
    font_render(right - font_length(size, text), top, size, text);
}

void draw_rows(float h, float s, float x0)
{
    // Only the rows in the band can show; the others are neither drawn nor hoverable.
    int count;
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        count = int(serverlist.size());
    }
    float scroll = serverlist_scroll, row = 20 * s;
    // The scroll is zero or negative for a long list. With s = 1 and a scroll of -100, the first
    // index is 5 - 2 = 3 and the last is 26 + 1 = 27; the spare rows cover those cut by the band's
    // edges.
    int first = std::max(0, int(std::floor(-scroll / row)) - 2);
    int last = std::min(count - 1, int(std::ceil((420 * s - scroll) / row)) + 1);
    double cx, cy;
    hud_cursor_position(&cx, &cy);
    // The cursor's y counts from the top of the window and the drawing's from the bottom, hence h
    // - cy.
    int hovered = hud_serverlist_row_at(cx, h - cy, float(settings.xres), s, scroll, count);
    char text[48];
    glScissor(int(x0), int(50 * s), int(600 * s), int(380 * s));
    glEnable(GL_SCISSOR_TEST);
    for (int i = first; i <= last; i++) {
        float top = 450 * s - (i + 1) * row - scroll;
        bool hover = i == hovered;
        if (hover)
            draw_blended_box(x0, 450 * s - (i + 0.9f) * row - scroll, 600 * s, row, 1, 1, 1, 0.5f);
        // Locked row by row, so the size is checked again before each access.
        std::lock_guard<std::mutex> hold(serverlist_lock);
        if (i >= int(serverlist.size()))
            break;
        const ServerRow& server = serverlist[size_t(i)];
        // Servers one can join with others on them are bright: 5/32 is drawn at full strength,
        // 0/32 and 32/32 at half. A negative count, as in our own row, is bright too.
        float b = hover || server.players_current < 0 ||
                          (server.players_current > 0 && server.players_current < server.players_max)
                      ? 1.0f
                      : 0.5f;
        glColor3f(b, b, b);
        if (server.players_current < 0)
            snprintf(text, sizeof text, "-");
        else
            snprintf(text, sizeof text, "%i/%i", int(server.players_current), int(server.players_max));
        font_render(x0, top, 16 * s, text);
        font_render(x0 + 75 * s, top, 16 * s, server.name);
        font_render(x0 + 335 * s, top, 16 * s, server.map);
        font_render(x0 + 490 * s, top, 16 * s, server.game_mode);
        if (server.players_current >= 0) {
            float u, v;
            texture_flag_offset(server.country, &u, &v);
            texture_draw_sub(&texture_ui_flags, x0 + 55 * s, 448 * s - (i + 1) * row - scroll, 18 * s, 12 * s, u, v,
                             texture_flag_width, texture_flag_height);
        }
        // A server that has not answered shows "..." while it may still, "-" once it will not.
        if (server.ping > 0) {
            snprintf(text, sizeof text, "%ims", int(server.ping));
            // Green up to 109 ms, yellow up to 199, red above, each dimmed by the row's
            // brightness.
            if (server.ping <= 109)
                glColor3f(0, b, 0);
            else if (server.ping <= 199)
                glColor3f(b, b, 0);
            else
                glColor3f(b, 0, 0);
        } else {
            snprintf(text, sizeof text, "%s", server.ping_key && !pings_finished ? "..." : "-");
        }
        font_render(x0 + 560 * s, top, 16 * s, text);
        glColor3f(1, 1, 1);
    }
    serverlist_hover = hovered;
    glDisable(GL_SCISSOR_TEST);
}

void draw_status(float w, float s)
{
    if (!serverlist_status[0])
        return;
    char line[320];
    float now = player_now();
    if (retry_at >= 0)
        snprintf(line, sizeof line, "%s. Trying again in %d s.", serverlist_status,
                 int(std::ceil(std::max(0.0f, retry_at - now))));
    else
        snprintf(line, sizeof line, "%s", serverlist_status);
    glColor3f(1, 0.6f, 0.2f);
    font_centered(w / 2, 40 * s, 14 * s, line);
    glColor3f(1, 1, 1);
}

void draw_version_banner(float w, float h, float s)
{
    draw_blended_box((w - 350 * s) / 2, 200 * s + (h - 200 * s) / 2, 350 * s, 200 * s, 0, 0, 0, 0.9f);
    float base = (h - 200 * s) / 2;
    glColor3f(1, 1, 0);
    font_centered(w / 2, base + 150 * s, 22 * s, "NEW CLIENT VERSION AVAILABLE!");
    glColor3f(1, 1, 1);
    font_centered(w / 2, base + 78 * s, 16 * s, "Your game is outdated and should be");
    font_centered(w / 2, base + 62 * s, 16 * s, "updated immediately.");
    font_centered(w / 2, base + 46 * s, 16 * s, "Click to open the download page.");
}

void draw_disconnect_box(float w, float h, float s)
{
    // Runs from 0 when the notice starts to -1 when its time is over. The last quarter fades: at
    // -0.75 the factors 3.6 and 4 give 0.9 and 1, the steady values, so there is no jump; at -0.9
    // they give 0.36 and 0.4.
    float a = (notice_start - player_now()) / notice_seconds;
    bool fading = a <= -0.75f;
    char reason[notice_text_size + 16];
    snprintf(reason, sizeof reason, "Reason: %s.", notice_text);
    // A reason longer than the box widens it, so that it is read on red like the rest.
    float width = std::max(350 * s, font_length(22 * s, reason) + 24 * s);
    draw_blended_box((w - width) / 2, 100 * s + (h - 100 * s) / 2, width, 100 * s, 1, 0, 0,
                     fading ? (a + 1) * 3.6f : 0.9f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, fading ? (a + 1) * 4 : 1);
    font_centered(w / 2, (h - 100 * s) / 2 + 80 * s, 22 * s, "Disconnected from server");
    font_centered(w / 2, (h - 100 * s) / 2 + 40 * s, 22 * s, reason);
    glDisable(GL_BLEND);
    glColor3f(1, 1, 1);
}

void serverlist_render(float, float s)
{
    float w = float(settings.xres), h = float(settings.yres);
    float x0 = hud_menu_x0(w, s);
    font_select(0);
    hud_menu_frame("Server list", serverlist_tabs, s);

    int32_t players, count;
    {
        // Copied out under the lock, which is released before drawing; draw_rows locks the same
        // mutex.
        std::lock_guard<std::mutex> hold(serverlist_lock);
        players = serverlist_players;
        count = int32_t(serverlist.size());
    }
    char text[text_input_size + 2];
    glColor3f(1, 1, 0);
    snprintf(text, sizeof text, "%i players", int(players));
    draw_right_aligned(w / 2 + 300 * s, 535 * s, 36 * s, text);
    snprintf(text, sizeof text, "on %i servers", int(count));
    draw_right_aligned(w / 2 + 300 * s, 499 * s, 18 * s, text);

    glColor3f(1, 1, 1);
    texture_draw_sub(&texture_ui_input, w / 2 - 300 * s, 485 * s, 8 * s, 32 * s, 0, 0, 0.25f, 1);
    texture_draw_sub(&texture_ui_input, w / 2 - 292 * s, 485 * s, 368 * s, 32 * s, 0.25f, 0, 0.5f, 1);
    texture_draw_sub(&texture_ui_input, w / 2 + 76 * s, 485 * s, 8 * s, 32 * s, 0.75f, 0, 0.25f, 1);
    texture_draw(&texture_ui_join, w / 2 + 105 * s, 485 * s, 32 * s, 32 * s);
    snprintf(text, sizeof text, "%s_", text_input);
    font_render(x0 + font_length(24 * s, " "), 481 * s, 24 * s, text);

    font_render(x0, 450 * s, 18 * s, "Players");
    font_render(x0 + 75 * s, 450 * s, 18 * s, "Name");
    font_render(x0 + 335 * s, 450 * s, 18 * s, "Map");
    font_render(x0 + 490 * s, 450 * s, 18 * s, "Mode");
    font_render(x0 + 560 * s, 450 * s, 18 * s, "Ping");

    float f;
    // Clamped here, after the input handlers and before the rows are drawn, so the thumb and the
    // rows agree on one position.
    serverlist_scroll = hud_serverlist_scroll_clamp(serverlist_scroll, count, s, &f);
    texture_draw_empty(x0 - 20 * s, 450 * s - f * 380 * s, 10 * s, 20 * s);

    draw_rows(h, s, x0);
    draw_status(w, s);
    if (version_outdated == 1)
        draw_version_banner(w, h, s);
    if (hud_notice_visible())
        draw_disconnect_box(w, h, s);

    // Polling comes after the drawing, so a list that arrives now shows in the next frame. The
    // lock must be free here, as the poll takes it to replace the table.
    if (hud_serverlist_poll()) {
        glColor3f(1, 1, 1);
        texture_filter(&texture_ui_wait, 1);
        texture_draw_rotated(&texture_ui_wait, w / 2, h / 2, 48 * s, 48 * s, -5 * player_now());
        font_centered(w / 2, h / 2 - 24 * s, 18 * s, "Please wait...");
    }
}

void serverlist_key(int control, int action, int, int)
{
    if (action == key_press)
        return;
    if (control == move_forward || control == cube_color_up) {
        serverlist_scroll += 20;
    } else if (control == move_backward || control == cube_color_down) {
        serverlist_scroll -= 20;
    } else if (control == chat_erase) {
        size_t length = strlen(text_input);
        if (length > 0)
            text_input[length - 1] = 0;
    } else if (control == chat_send && text_input[0]) {
        // Copied before the join, because a failed one re-enters the screen and refresh empties
        // text_input. The copy also serves to fill the field again.
        snprintf(typed_address, sizeof typed_address, "%s", text_input);
        hud_join(typed_address, typed_join_done);
    }
}

void serverlist_mouse_button(int, int action, int)
{
    if (action != action_press)
        return;
    // While the banner is up, a click anywhere opens the download page and closes it; it does not
    // reach the rows beneath.
    if (version_outdated == 1) {
        version_outdated = 0;
        hud_open_address(download_address);
        return;
    }
    // The row under the pointer as the button goes down, as for the tabs: a click that
    // follows a move within one frame acts where the pointer is, not on the row the last
    // frame highlighted under its old place.
    double cx, cy;
    hud_cursor_position(&cx, &cy);
    float s = float(settings.yres) / 600.0f, thumb;
    // The identifier is copied out: a failed join re-enters this screen, which rebuilds the
    // table under the same lock.
    char identifier[sizeof(ServerRow::identifier)] = {};
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        int count = int(serverlist.size());
        // The scroll is clamped again because the wheel or a key may have moved it since the last
        // frame.
        int row = hud_serverlist_row_at(cx, settings.yres - cy, float(settings.xres), s,
                                        hud_serverlist_scroll_clamp(serverlist_scroll, count, s, &thumb), count);
        if (row >= 0)
            memcpy(identifier, serverlist[size_t(row)].identifier, sizeof identifier);
    }
    // Empty when no row was hit, or when the row has no identifier; the click then goes to the
    // tabs.
    if (identifier[0]) {
        hud_join(identifier);
        return;
    }
    hud_menu_tabs_click(serverlist_tabs, action);
}

void serverlist_scroll_by(double offset)
{
    serverlist_scroll += float(20 * offset);
}

} // namespace

void serverlist_read(const char* text, size_t size, std::vector<ServerRow>* rows, ServerListRead* result)
{
    *result = ServerListRead{};
    rows->clear();
    ListReader reader(rows, result);
    // Reads size bytes, so the text needs no terminator. Rows are appended during the parse, and a
    // late error can leave some behind.
    bool parsed = nlohmann::json::sax_parse(text, text + size, &reader);
    result->ok = reader.finish(parsed);
    if (!result->ok) {
        // A list is taken whole or not at all: on failure the rows and counts are reset and only
        // the error text stays.
        rows->clear();
        result->players = 0;
        result->skipped = result->dropped = 0;
    }
}

bool serverlist_before(const ServerRow& a, const ServerRow& b)
{
    // A server that never answered may not even be there: it goes after every one that did.
    if ((a.ping > 0) != (b.ping > 0))
        return a.ping > 0;
    // Negative counts come first, which puts our own row at the head of its group; after that,
    // more players come first. Equal counts fall to the lower ping, then to the name.
    if (a.players_current != b.players_current) {
        if ((a.players_current < 0) != (b.players_current < 0))
            return a.players_current < 0;
        return a.players_current > b.players_current;
    }
    if (a.ping != b.ping)
        return a.ping < b.ping;
    return strcmp(a.name, b.name) < 0;
}

// Advances both requests by one step without blocking and returns true only while the list is
// still downloading. The screen calls it every frame; without these calls neither answer would be
// taken.
bool hud_serverlist_poll()
{
    if (request_version) {
        int status = http_process(request_version);
        if (status == http_completed)
            version_answered(request_version);
        // Done or failed, the version request is released; a failed check is not repeated until
        // the next entry.
        if (status != http_pending) {
            http_release(request_version);
            request_version = nullptr;
        }
    }
    // A retry is due. The time is cleared first, so one failure leads to one new attempt.
    if (!request_list && retry_at >= 0 && player_now() >= retry_at) {
        retry_at = -1;
        start_list_request();
    }
    if (!request_list)
        return false;
    int status = http_process(request_list);
    if (status == http_pending)
        return true;
    if (status == http_completed) {
        list_answered(request_list);
        retry_pause = retry_first_seconds;
    } else {
        // The request owns the error text, so it is copied before the release below.
        snprintf(serverlist_status, sizeof serverlist_status, "Server list unavailable: %.180s", request_list->error);
        retry_at = player_now() + retry_pause;
        log_info("Server list: trying again in %.0f s", double(retry_pause));
        // The pause doubles after each failure up to the limit: 1, 2, 4, 8, 16, 32, then 60 s each
        // time. A completed download sets it back to 1.
        retry_pause = std::min(retry_pause * 2, retry_last_seconds);
        show_local_row_only();
    }
    http_release(request_list);
    request_list = nullptr;
    return false;
}

// Gives the row under a point, or -1 outside the band or past the list. Drawing and clicking both
// use it, so the highlighted row and the joined row follow the same rule.
int hud_serverlist_row_at(double x, double y_up, float width, float s, float scroll, int count)
{
    float x0 = hud_menu_x0(width, s);
    if (x < x0 || x >= x0 + 600 * s || y_up < 50 * s || y_up >= 430 * s)
        return -1;
    // Row i spans 450 s - (i + 1.9) 20 s - scroll <= y < 450 s - (i + 0.9) 20 s - scroll.
    double k = (450.0 * s - scroll - y_up) / (20.0 * s);
    // With s = 1, no scroll and y = 400, k is 2.5 and i is 1, whose span is 392 to 412. The
    // neighbours are tried as well, because rounding can put a point on an edge one row off.
    int i = int(std::ceil(k - 1.9));
    for (int candidate : {i - 1, i, i + 1}) {
        double top = 450.0 * s - (candidate + 0.9) * 20.0 * s - scroll;
        double bottom = 450.0 * s - (candidate + 1.9) * 20.0 * s - scroll;
        if (candidate >= 0 && candidate < count && y_up >= bottom && y_up < top)
            return candidate;
    }
    return -1;
}

float hud_serverlist_scroll_clamp(float scroll, int count, float s, float* thumb)
{
    if (scroll > 0)
        scroll = 0;
    // The lowest scroll allowed, where the last row meets the bottom: 30 rows give 380 - 600 =
    // -220, times s. A scroll of -110 then puts the thumb at 0.5, and -300 is held at -220 with
    // the thumb at 1.
    float m = (380 - 20 * float(count)) * s;
    // A list that fits (m >= 0) sits at the bottom; with exactly 19 rows m is 0 and the
    // thumb's scroll / m would be 0 / 0.
    if (scroll < m || m >= 0) {
        *thumb = 1;
        return m;
    }
    *thumb = scroll / m;
    return scroll;
}

// A port outside 1 to 65535 is ignored. The row already in the table keeps its old text; the new
// port is used the next time add_local_row copies local_row.
void hud_serverlist_local_port(int port)
{
    if (port < 1 || port > 65535)
        return;
    local_port = port;
    snprintf(local_row.name, sizeof local_row.name, "localhost on %d", port);
    snprintf(local_row.identifier, sizeof local_row.identifier, "brv://16777343:%d", port);
}

// Seconds until the next attempt, 0 when it is due, or -1 when none is planned.
float hud_serverlist_retry_in()
{
    return retry_at < 0 ? -1.0f : std::max(0.0f, retry_at - player_now());
}

// Entering runs refresh, so each visit downloads the list anew. No cursor handler is named,
// because drawing and clicking ask for the pointer's position themselves.
Hud hud_serverlist = {
    .on_enter = refresh,
    .render_2d = serverlist_render,
    .on_key = serverlist_key,
    .on_mouse_button = serverlist_mouse_button,
    .on_scroll = serverlist_scroll_by,
};

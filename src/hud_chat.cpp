// hud_chat.cpp - the two-channel chat log, the chat line of the in-game screen (sending,
// word completion, pasting) and the chat box drawn in its corners.
#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hud.h"
#include "camera.h"
#include "config.h"
#include "network.h"
#include "font.h"
#include "window.h"
#include "network_packets.h"
#include "player.h"
#include "log.h"

// Keeps each log as an array shifted down for a new line, and turns keys on the open chat line
// into edits, completions or a packet. The parts meet in the shared text_input and
// text_input_mode: the mode decides the prompt, the chat type sent and whether old messages stay
// on screen. The clipboard and the network are reached through the hud_clipboard and hud_send
// pointers. Completion ranks its candidates by how well their beginning matches the last word
// typed.
ChatLine chat_log[2][chat_lines];

void chat_add(int channel, uint32_t color, const char* text)
{
    if (channel != 0 && channel != 1)
        return;
    ChatLine* lines = chat_log[channel];
    // The two ranges overlap, hence memmove; the oldest line, index 8, drops out and index 0 is
    // free for the new text.
    memmove(&lines[1], &lines[0], sizeof(ChatLine) * (chat_lines - 1));
    snprintf(lines[0].text, sizeof lines[0].text, "%s", text);
    lines[0].time = player_now();
    lines[0].color = color;
    if (channel == 0)
        log_info("%s", text);
}

const char* const chat_commands[chat_command_count] = {
    "/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time", "/admin", "/ping",
};

const char* (*hud_clipboard)() = window_clipboard_text;

// Scores a candidate against the word over the shorter of the two lengths.
static int completion_score(const char* candidate, const char* word)
{
    int score = 0;
    // The word "/ME" against "/medkit" gives 2 + 1 + 1 = 4. One mismatch voids the whole score,
    // and an empty word scores 0, so a line ending in a blank gets no completion.
    for (size_t k = 0; candidate[k] && word[k]; k++) {
        unsigned char c = static_cast<unsigned char>(candidate[k]), w = static_cast<unsigned char>(word[k]);
        if (c == w)
            score += 2;
        else if (tolower(c) == tolower(w) || w == '*')
            score += 1;
        else
            return 0;
    }
    return score;
}

bool chat_autocomplete(const char* word, char* out, size_t out_size)
{
    struct Candidate {
        std::string text;
        int score;
    };
    std::vector<Candidate> candidates;
    for (int slot = 0; slot < player_slots; slot++) {
        const PlayerRecord& p = player_table[slot];
        if (!p.connected)
            continue;
        // strnlen bounds the copy for a name that fills its array with no terminator.
        candidates.push_back({std::string(p.name, strnlen(p.name, sizeof p.name)), 0});
        candidates.push_back({"#" + std::to_string(slot), 0});
    }
    candidates.push_back({gamestate.team_1.name, 0});
    candidates.push_back({gamestate.team_2.name, 0});
    for (const char* command : chat_commands)
        candidates.push_back({command, 0});
    // For the word "/a", both "/airstrike" and "/admin" score 4, and "/airstrike" stays ahead
    // because it was added first.
    for (Candidate& c : candidates)
        c.score = completion_score(c.text.c_str(), word);
    // Equal scores keep the order above: players by slot, then teams, then commands.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    // The team names and commands are added unconditionally, so there is a front element even with
    // no player connected.
    const Candidate& best = candidates.front();
    if (best.text.empty() || best.score <= 0)
        return false;
    snprintf(out, out_size, "%s", best.text.c_str());
    return true;
}

// Tab: the word after the last blank becomes its completion, unless completion and line
// together would pass the limit.
static void complete_line()
{
    size_t length = strlen(text_input);
    if (length == 0)
        return;
    const char* blank = strrchr(text_input, ' ');
    size_t start = blank ? size_t(blank - text_input) + 1 : 0;
    char completion[text_input_size];
    if (!chat_autocomplete(text_input + start, completion, sizeof completion))
        return;
    // length still counts the word being replaced, so the test is stricter than the final length:
    // "hi /med" with "/medkit" counts 7 + 7 = 14, though the result "hi /medkit" has 10
    // characters.
    if (strlen(completion) + length > size_t(chat_complete_limit))
        return;
    snprintf(text_input + start, sizeof text_input - start, "%s", completion);
}

// One code point from UTF-8; a byte that starts no valid sequence stands for itself.
static uint32_t next_code_point(const unsigned char*& p)
{
    unsigned char lead = *p;
    int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (lead >= 0xF8)
        extra = 0;
    // The mask keeps the lead byte's payload bits: 5, 4 or 3 of them for one, two or three
    // continuation bytes. The bytes C3 A9 give 3 here, then 3 << 6 | 0x29 = 0xE9.
    uint32_t code = extra ? lead & (0x3F >> extra) : lead;
    // The continuation bytes are checked in order before p moves. The terminating 0 fails the
    // check too, so a sequence cut off at the end of the text is not read past it.
    for (int i = 1; i <= extra; i++)
        if ((p[i] & 0xC0) != 0x80) {
            p++;
            return lead;
        }
    for (int i = 1; i <= extra; i++)
        code = code << 6 | (p[i] & 0x3F);
    p += 1 + extra;
    return code;
}

void chat_line_append(const char* text)
{
    size_t length = strlen(text_input);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        if (length >= size_t(text_input_limit))
            break;
        uint32_t code = next_code_point(p) & 0xFF;
        // Control characters are tested after the cut to 8 bits, so U+0100, which becomes 0, turns
        // into a blank and not an early terminator.
        text_input[length++] = char(code < 32 || code == 127 ? ' ' : code);
    }
    text_input[length] = 0;
}

// Ctrl+V (any modifier): the paste control, or the key it is bound to while an earlier
// control (sneak, by default) takes that key in the lookup.
static bool is_paste(int control, int mods, int key)
{
    if (mods == 0)
        return false;
    if (control == chat_paste)
        return true;
    const ControlBinding* binding = controls_find(chat_paste);
    return binding && key > 0 && binding->key == key;
}

void chat_line_key(int control, int action, int mods, int key)
{
    if (action == key_press)
        return;
    if (control == view_score) {
        if (action == key_release)
            complete_line();
        return;
    }
    if (is_paste(control, mods, key)) {
        if (const char* clip = hud_clipboard())
            chat_line_append(clip);
        return;
    }
    if (control == quit_game || control == chat_send) {
        size_t length = strlen(text_input);
        if (control == chat_send && length > 0) {
            PacketChatMessage message;
            message.player_id = local_player_id;
            message.chat_type = text_input_mode == text_input_mode_text ? 0 : 1;
            snprintf(message.text, sizeof message.text, "%s", text_input);
            uint8_t body[packet_body_max];
            hud_send(PACKET_CHAT_MESSAGE, body, packet_encode(message, body, true));
        }
        text_input_mode = text_input_mode_off;
        return;
    }
    if (control == chat_erase) {
        size_t length = strlen(text_input);
        if (length > 0)
            text_input[length - 1] = 0;
    }
}

static void color_bytes(uint32_t color)
{
    // Red sits in the lowest byte, so 0x000000FF is pure red.
    glColor3ub(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

bool chat_line_shown(int channel, int index, float now)
{
    if ((channel != 0 && channel != 1) || index < 0 || index >= chat_lines_drawn)
        return false;
    if (channel == 0 && text_input_mode != text_input_mode_off)
        return true;
    return now - chat_log[channel][index].time < chat_line_seconds;
}

float hud_text_factor(float hud_scale, float height)
{
    if (hud_scale > 0 && std::isfinite(hud_scale))
        return std::clamp(hud_scale, hud_scale_min, hud_scale_max);
    // 8 s pixels is height / 75: at least 13 pixels, and a quarter more than that on
    // large windows, where the eye is farther from the screen.
    float natural = height / 75.0f;
    return natural > 0 ? std::clamp(std::max(13.0f / natural, 1.25f), 1.0f, 2.0f) : 1.0f;
}

ChatLayout hud_chat_layout(float w, float h, float s, float factor)
{
    ChatLayout c;
    c.size = 8 * s * factor;
    c.step = 10 * s * factor;
    c.left = 11 * s;
    // Six lines of chat under the chat line, the lowest still inside the window.
    c.tops[0] = std::max(0.15f * h, (chat_lines_drawn - 1) * c.step + c.size + 4 * s);
    c.tops[1] = h - 22 * s;
    c.rights[0] = w - 11 * s;
    c.rights[1] = hud_minimap_box(w, s).x0 - 6 * s;
    c.input_top = c.tops[0] + c.step;
    c.label_top = c.tops[0] + 2 * c.step;
    return c;
}

size_t hud_text_fit(const char* text, float size, float width, float (*length)(float size, const char* text))
{
    size_t n = strlen(text);
    if (length(size, text) <= width)
        return n;
    std::string part(text);
    while (n > 0) {
        part.resize(--n);
        if (length(size, part.c_str()) <= width)
            break;
    }
    return n;
}

// A text cut where it would pass the right edge.
static void text_within(float x, float top, float size, float right, const char* text)
{
    size_t n = hud_text_fit(text, size, right - x, font_length);
    if (n == strlen(text)) {
        font_render(x, top, size, text);
        return;
    }
    std::string part(text, n);
    font_render(x, top, size, part.c_str());
}

void hud_chat_render(float s)
{
    float w = float(settings.xres), h = float(settings.yres);
    float now = player_now();
    ChatLayout c = hud_chat_layout(w, h, s, hud_text_factor(settings.hud_scale, h));
    font_select(1);
    glColor3f(1, 1, 1);
    if (text_input_mode == text_input_mode_text)
        font_render(c.left, c.label_top, c.size, "Global:");
    else if (text_input_mode == text_input_mode_team)
        font_render(c.left, c.label_top, c.size, "Team:");
    if (text_input_mode != text_input_mode_off) {
        char line[text_input_size + 2];
        snprintf(line, sizeof line, "%s_", text_input);
        // The end of a long line stays in view: its start is cut instead.
        const char* shown = line;
        while (shown[1] && font_length(c.size, shown) > c.rights[0] - c.left)
            shown++;
        font_render(c.left, c.input_top, c.size, shown);
    }
    for (int channel = 0; channel < 2; channel++)
        for (int i = 0; i < chat_lines_drawn; i++) {
            if (!chat_line_shown(channel, i, now))
                continue;
            const ChatLine& line = chat_log[channel][i];
            color_bytes(line.color);
            text_within(c.left, c.tops[channel] - c.step * i, c.size, c.rights[channel], line.text);
        }
    font_select(0);
    glColor3f(1, 1, 1);
}

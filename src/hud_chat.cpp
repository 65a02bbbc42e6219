// hud_chat.cpp - the two-channel chat log, the chat line of the in-game screen (sending,
// word completion, pasting) and the chat box drawn in its corners.
#include <GL/gl.h>

#include <algorithm>
#include <cctype>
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

ChatLine chat_log[2][chat_lines];

void chat_add(int channel, uint32_t color, const char* text)
{
    if (channel != 0 && channel != 1)
        return;
    ChatLine* lines = chat_log[channel];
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
        candidates.push_back({std::string(p.name, strnlen(p.name, sizeof p.name)), 0});
        candidates.push_back({"#" + std::to_string(slot), 0});
    }
    candidates.push_back({gamestate.team_1.name, 0});
    candidates.push_back({gamestate.team_2.name, 0});
    for (const char* command : chat_commands)
        candidates.push_back({command, 0});
    for (Candidate& c : candidates)
        c.score = completion_score(c.text.c_str(), word);
    // Equal scores keep the order above: players by slot, then teams, then commands.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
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
    uint32_t code = extra ? lead & (0x3F >> extra) : lead;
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

void hud_chat_render(float s)
{
    float h = float(settings.yres);
    float now = player_now();
    font_select(1);
    glColor3f(1, 1, 1);
    if (text_input_mode == text_input_mode_text)
        font_render(11 * s, 0.15f * h + 20 * s, 8 * s, "Global:");
    else if (text_input_mode == text_input_mode_team)
        font_render(11 * s, 0.15f * h + 20 * s, 8 * s, "Team:");
    if (text_input_mode != text_input_mode_off) {
        char line[text_input_size + 2];
        snprintf(line, sizeof line, "%s_", text_input);
        font_render(11 * s, 0.15f * h + 10 * s, 8 * s, line);
    }
    // Channel 0 goes down from just below the chat line, channel 1 from near the top edge.
    const float tops[2] = {0.15f * h, h - 22 * s};
    for (int channel = 0; channel < 2; channel++)
        for (int i = 0; i < chat_lines_drawn; i++) {
            if (!chat_line_shown(channel, i, now))
                continue;
            const ChatLine& line = chat_log[channel][i];
            color_bytes(line.color);
            font_render(11 * s, tops[channel] - 10 * s * i, 8 * s, line.text);
        }
    font_select(0);
    glColor3f(1, 1, 1);
}

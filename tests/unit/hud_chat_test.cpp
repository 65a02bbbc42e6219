// The chat: the log's channels, order, fade and cut, the chat line's keys (opening on
// release, Tab completion and its limit, pasting, sending) and the word completion's scores.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hud.h"
#include "config.h"
#include "log.h"
#include "log_capture.h"
#include "net_messages.h"
#include "network.h"
#include "player.h"
#include "window.h"

namespace {

constexpr int key_letter_v = 86, key_letter_t = 84;
constexpr int mod_control = 0x0002;

double fake_now = 50;
double fake_clock()
{
    return fake_now;
}

const char* clipboard = nullptr;
const char* fake_clipboard()
{
    return clipboard;
}

void no_cursor(int) {}
void cursor_at_origin(double* x, double* y)
{
    *x = *y = 0;
}

void connect_player(int slot, const char* name, uint8_t team = 0)
{
    PlayerRecord& p = player_table[slot];
    p.connected = 1;
    p.alive = 1;
    p.team = team;
    snprintf(p.name, sizeof p.name, "%s", name);
}

class Chat : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_read_stream(nullptr);
        hud_send = record_send;
        hud_cursor_mode = no_cursor;
        hud_cursor_position = cursor_at_origin;
        hud_clipboard = fake_clipboard;
        clipboard = nullptr;
        sent.clear();
        fake_now = 50;
        player_set_clock(fake_clock);
        for (PlayerRecord& p : player_table) p = {};
        memset(chat_log, 0, sizeof chat_log);
        memset(held_controls, 0, sizeof held_controls);
        local_player_id = 2;
        connect_player(2, "Me");
        snprintf(gamestate.team_1.name, sizeof gamestate.team_1.name, "Blue");
        snprintf(gamestate.team_2.name, sizeof gamestate.team_2.name, "Green");
        text_input_mode = text_input_mode_text;
        text_input[0] = 0;
    }
    void TearDown() override
    {
        player_set_clock(window_seconds);
        text_input_mode = text_input_mode_off;
    }
    static void line(const std::string& text) { snprintf(text_input, sizeof text_input, "%s", text.c_str()); }
    static void key(int control, int action = key_release, int mods = 0, int code = 0)
    {
        chat_line_key(control, action, mods, code);
    }
    static std::string complete(const char* word)
    {
        char out[text_input_size];
        return chat_autocomplete(word, out, sizeof out) ? std::string(out) : std::string("(none)");
    }
};

} // namespace

TEST_F(Chat, CompletionScoresAndOrder)
{
    for (PlayerRecord& p : player_table) p = {};
    local_player_id = 1;
    connect_player(1, "Bob");
    connect_player(12, "BOBBIE", 1);
    connect_player(30, "alice");
    const struct { const char* word; const char* completion; } cases[] = {
        {"/vo", "/votekick"},   // the only command matching all three characters
        {"bo", "Bob"},          // 1 + 2 = 3 against 1 + 1 for BOBBIE
        {"*ob", "Bob"},         // 1 + 2 + 2
        {"Bobby", "Bob"},       // compared over Bob's length: 6; BOBBIE stops at 'I'
        {"BOB", "BOBBIE"},      // 6 against 2 + 1 + 1 for Bob
        {"#", "#1"},            // every slot number scores 2: the first slot comes first
        {"#12", "#12"},         // 6 against 4 for #1
        {"#3", "#30"},          // #30 scores 4, #1 and #12 stop at the second character
        {"/", "/help"},         // twelve commands at 2: the list's own order
        {"/p", "/ping"},
        {"gr", "Green"},
        {"A", "alice"},
        {"*", "Bob"},           // 1 for everything: the first candidate
        {"", "(none)"},         // an empty word scores 0 everywhere
        {"xyz", "(none)"},
        {"/vx", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(complete(c.word), c.completion);
    }
    // A player without a name offers only its slot number.
    for (PlayerRecord& p : player_table) p = {};
    connect_player(0, "");
    EXPECT_EQ(complete("*"), "#0");
    EXPECT_EQ(complete("#0"), "#0");
}

TEST_F(Chat, TabCompletesTheLastWordWithinTheLimit)
{
    connect_player(7, "Bob", 1);
    const struct { std::string before; int action; std::string after; } cases[] = {
        {"hello bo", key_release, "hello Bob"},
        {"bo", key_release, "Bob"},
        {"hello bo", key_press, "hello bo"},
        {"hello bo", key_repeat, "hello bo"},
        {"hello ", key_release, "hello "},      // the word after the blank is empty
        {"go /vo", key_release, "go /votekick"},
        {"hi Bobby", key_release, "hi Bob"},    // the line may get shorter
        {"", key_release, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        line(c.before);
        key(view_score, c.action);
        EXPECT_EQ(std::string(text_input), c.after);
        EXPECT_EQ(text_input_mode, text_input_mode_text);
    }
    // Completion (3) and line together may hold 127 characters, not 128, even though the
    // completed line would be one shorter than the line plus the completion.
    std::string at_limit = std::string(121, 'x') + " bo", past_limit = std::string(122, 'x') + " bo";
    ASSERT_EQ(at_limit.size() + 3, 127u);
    line(at_limit);
    key(view_score);
    EXPECT_EQ(std::string(text_input), std::string(121, 'x') + " Bob");
    line(past_limit);
    key(view_score);
    EXPECT_EQ(std::string(text_input), past_limit);
}

TEST_F(Chat, PasteAppendsTheClipboardUpToTheLineLimit)
{
    const struct { const char* name; std::string before; const char* clip; int control, mods, code; std::string after; } cases[] = {
        {"paste control", "a", "bc", chat_paste, mod_control, key_letter_v, "abc"},
        // V also moves sneak, which comes first in the binding table: the key still pastes.
        {"V as sneak", "a", "bc", sneak, mod_control, key_letter_v, "abc"},
        {"no modifier", "a", "bc", chat_paste, 0, key_letter_v, "a"},
        {"other key", "a", "bc", sneak, mod_control, key_letter_t, "a"},
        {"empty clipboard", "a", nullptr, chat_paste, mod_control, key_letter_v, "a"},
        {"cut at 128", std::string(120, 'x'), "0123456789ABCDEF", chat_paste, mod_control, key_letter_v,
         std::string(120, 'x') + "01234567"},
        {"full line", std::string(128, 'x'), "z", chat_paste, mod_control, key_letter_v, std::string(128, 'x')},
        // As if typed: one byte per character (its code point's low 8 bits), no line breaks.
        {"utf-8", "", "caf\xC3\xA9!", chat_paste, mod_control, key_letter_v, "caf\xE9!"},
        {"line break", "", "one\r\ntwo\t3", chat_paste, mod_control, key_letter_v, "one  two 3"},
        {"broken utf-8", "", "a\xC3z", chat_paste, mod_control, key_letter_v, "a\xC3z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line(c.before);
        clipboard = c.clip;
        key(c.control, key_release, c.mods, c.code);
        EXPECT_EQ(std::string(text_input), c.after);
    }
    // A press does nothing; a repeat pastes again.
    line("");
    clipboard = "ab";
    key(chat_paste, key_press, mod_control, key_letter_v);
    EXPECT_EQ(std::string(text_input), "");
    key(chat_paste, key_repeat, mod_control, key_letter_v);
    EXPECT_EQ(std::string(text_input), "ab");
}

TEST_F(Chat, EnterSendsByModeEscapeCloses)
{
    const struct { int mode; int control; const char* text; int type; } cases[] = {
        {text_input_mode_text, chat_send, "hi all", 0},
        {text_input_mode_team, chat_send, "hi team", 1},
        {text_input_mode_text, quit_game, "not sent", -1},
        {text_input_mode_team, chat_send, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sent.clear();
        text_input_mode = c.mode;
        line(c.text);
        key(c.control);
        EXPECT_EQ(text_input_mode, text_input_mode_off);
        EXPECT_STREQ(text_input, c.text); // kept until the next opening
        if (c.type < 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, 17);
        // Player id, chat type, the text and its NUL.
        std::string body = std::string("\x02") + char(c.type) + c.text + '\0';
        EXPECT_EQ(std::string(sent[0].body.begin(), sent[0].body.end()), body);
        EXPECT_EQ(sent[0].body.size(), strlen(c.text) + 3);
    }
    // A full line of 128 characters goes out whole.
    sent.clear();
    text_input_mode = text_input_mode_text;
    line(std::string(128, 'q'));
    key(chat_send, key_repeat);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.size(), 131u);
    // Backspace deletes on release and repeat, not on press, and stops at the empty line.
    text_input_mode = text_input_mode_text;
    line("ab");
    key(chat_erase, key_press);
    EXPECT_STREQ(text_input, "ab");
    key(chat_erase, key_repeat);
    key(chat_erase);
    key(chat_erase);
    EXPECT_STREQ(text_input, "");
    EXPECT_EQ(text_input_mode, text_input_mode_text);
}

TEST_F(Chat, TheLineOpensOnReleaseWithoutTheKeysCharacter)
{
    network_connected = true;
    network_joined = true;
    text_input_mode = text_input_mode_off;
    hud_change(&hud_ingame);
    const struct { int control; int code; char typed; int mode; const char* text; } cases[] = {
        {chat_global, key_letter_t, 't', text_input_mode_text, ""},
        {chat_team, 89, 'y', text_input_mode_team, ""},
        {chat_command, 47, '/', text_input_mode_text, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        text_input_mode = text_input_mode_off;
        line("old");
        // Press, its character, a repeat: still closed; the release opens the line.
        hud_ingame.on_key(c.control, key_press, 0, c.code);
        text_input_char(uint32_t(c.typed));
        hud_ingame.on_key(c.control, key_repeat, 0, c.code);
        EXPECT_EQ(text_input_mode, text_input_mode_off);
        hud_ingame.on_key(c.control, key_release, 0, c.code);
        EXPECT_EQ(text_input_mode, c.mode);
        EXPECT_STREQ(text_input, c.text);
    }
    network_connected = false;
    network_joined = false;
}

TEST_F(Chat, LogChannelsOrderCutAndFade)
{
    // Ten lines into channel 1: the first is gone, the newest first.
    for (int i = 0; i < 10; i++) {
        fake_now = 50 + i;
        chat_add(1, uint32_t(0x10 + i), ("kill " + std::to_string(i)).c_str());
    }
    EXPECT_STREQ(chat_log[1][0].text, "kill 9");
    EXPECT_EQ(chat_log[1][0].color, 0x19u);
    EXPECT_FLOAT_EQ(chat_log[1][0].time, 59.0f);
    EXPECT_STREQ(chat_log[1][8].text, "kill 1");
    EXPECT_FLOAT_EQ(chat_log[1][8].time, 51.0f);
    EXPECT_STREQ(chat_log[0][0].text, ""); // the other channel is untouched

    // A line is longer than 255 characters: cut.
    chat_add(0, 255, std::string(300, 'w').c_str());
    EXPECT_EQ(strlen(chat_log[0][0].text), 255u);

    // Which lines the box draws, at time 60 with the line closed and then open.
    memset(chat_log, 0, sizeof chat_log);
    for (int i = 8; i >= 0; i--) {
        fake_now = 60 - i; // line i came i seconds before 60
        chat_add(0, 255, "chat");
        chat_add(1, 255, "kill");
    }
    chat_log[0][2].time = chat_log[1][2].time = 50.0f;   // exactly 10 s old: gone
    chat_log[0][3].time = chat_log[1][3].time = 50.01f;  // just under 10 s: shown
    constexpr int off = text_input_mode_off, text = text_input_mode_text, team = text_input_mode_team;
    const struct { int channel; int index; int mode; bool shown; } cases[] = {
        {0, 0, off, true},   {0, 2, off, false}, {0, 3, off, true},   {0, 5, off, true},
        {0, 6, off, false},  {0, 8, off, false}, {0, 2, text, true},  {0, 5, team, true},
        {0, 6, text, false}, {1, 0, off, true},  {1, 2, off, false},  {1, 2, text, false},
        {1, 3, off, true},   {1, 6, off, false}, {2, 0, off, false},  {0, -1, off, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " " << c.index << " mode " << c.mode);
        text_input_mode = c.mode;
        EXPECT_EQ(chat_line_shown(c.channel, c.index, 60.0f), c.shown);
    }
}

TEST_F(Chat, OnlyChannelZeroIsLoggedLiterally)
{
    LogCapture log;
    log_set_threshold(LOG_INFO);
    chat_add(0, 255, "100% sure %s %n");
    chat_add(1, 255, "kill line");
    std::string text = log.text();
    EXPECT_NE(text.find("INFO"), std::string::npos);
    EXPECT_NE(text.find("100% sure %s %n"), std::string::npos);
    EXPECT_EQ(text.find("kill line"), std::string::npos);
}

// hud_scoreboard.cpp - the scoreboard (team scores, every player's name, slot and score, the
// own ping) and the controls help shown before spawning, both drawn by the in-game screen.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

#include "hud.h"
#include "config.h"
#include "font.h"
#include "network.h"
#include "player.h"
#include "texture.h"

// Draws the scoreboard and the controls help from shared state, mainly player_table and gamestate,
// which it only reads. Rendering the scoreboard asks hud_scoreboard_scores for the two team totals
// and hud_scoreboard_rows for sorted, placed rows, then turns each row's column and row number
// into screen positions. Neither helper draws, so sorting and counting stay apart from the OpenGL
// calls. Sizes are multiples of the scale s, with y counted upwards from the bottom of the screen.
std::vector<ScoreRow> hud_scoreboard_rows()
{
    std::vector<ScoreRow> rows;
    for (int slot = 0; slot < player_slots; slot++)
        if (player_table[slot].connected)
            rows.push_back({slot, 0, 0, false});
    // Sorting before the columns are dealt out leaves each column in descending score order. The
    // stable sort keeps equal scores in slot order, so tied players do not swap places between
    // frames.
    std::stable_sort(rows.begin(), rows.end(), [](const ScoreRow& a, const ScoreRow& b) {
        return player_table[a.slot].score > player_table[b.slot].score;
    });
    int counters[3] = {0, 0, 0};
    for (ScoreRow& r : rows) {
        uint8_t team = player_table[r.slot].team;
        // Any team number other than 0 or 1 goes to the middle column, whose rows carry no score.
        r.column = team == 0 ? 0 : team == 1 ? 1 : 2;
        r.row = counters[r.column]++;
        r.show_score = r.column != 2;
    }
    return rows;
}

// Returns false for a mode other than 0 and 1 and leaves both buffers unwritten, so the caller
// must test the result before drawing them.
bool hud_scoreboard_scores(char first[16], char second[16])
{
    if (gamestate.gamemode == 0) {
        const CtfState& ctf = gamestate.gamemode_ctf;
        snprintf(first, 16, "%i-%i", ctf.team_1_score, ctf.capture_limit);
        snprintf(second, 16, "%i-%i", ctf.team_2_score, ctf.capture_limit);
        return true;
    }
    if (gamestate.gamemode == 1) {
        const TcState& tc = gamestate.gamemode_tc;
        // The count is capped at the array's size before indexing, while the text below shows the
        // count as received. A territory whose team is not 0 or 1 counts for neither side.
        int count = std::min<int>(tc.territory_count, territory_max);
        int owned[2] = {0, 0};
        for (int i = 0; i < count; i++)
            if (tc.territories[i].team < 2)
                owned[tc.territories[i].team]++;
        snprintf(first, 16, "%i-%i", owned[0], int(tc.territory_count));
        snprintf(second, 16, "%i-%i", owned[1], int(tc.territory_count));
        return true;
    }
    return false;
}

void hud_scoreboard_render(float s)
{
    float w = float(settings.xres), h = float(settings.yres);
    char line[64];
    if (network_connected && network_joined) {
        font_select(1);
        glColor3f(1, 0, 0);
        snprintf(line, sizeof line, "PING: %ims", network_ping());
        font_centered(w / 2, 0.92f * h, 8 * s * hud_text_factor(settings.hud_scale, h), line);
    }
    font_select(0);
    char first[16], second[16];
    if (hud_scoreboard_scores(first, second)) {
        const TeamState& a = gamestate.team_1;
        const TeamState& b = gamestate.team_2;
        glColor3ub(a.red, a.green, a.blue);
        font_centered(w / 4, 487 * s, 53 * s, first);
        glColor3ub(b.red, b.green, b.blue);
        font_centered(3 * w / 4, 487 * s, 53 * s, second);
    }
    glColor3f(1, 1, 1);
    const float centres[3] = {w / 4, 3 * w / 4, w / 2};
    for (const ScoreRow& r : hud_scoreboard_rows()) {
        const PlayerRecord& p = player_table[r.slot];
        // Row 0 starts at 427 and each further row 18 lower, so row 2 starts at 391, times s. The
        // name ends at the column's centre; slot and score start to the right of it.
        float x = centres[r.column], top = (427 - 18.0f * r.row) * s, size = 18 * s;
        font_render(x - font_length(size, p.name), top, size, p.name);
        snprintf(line, sizeof line, "#%i", r.slot);
        font_render(x + 8.82f * s, top, size, line);
        if (r.show_score) {
            snprintf(line, sizeof line, "%i", p.score);
            font_render(x + 44.1f * s, top, size, line);
        }
    }
}

struct ControlsHelpRow {
    const char* label;
    const char* key;
};
// Fixed words: they do not follow the bindings.
static constexpr ControlsHelpRow controls_help[] = {
    {"Movement", "W S A D"},     {"Fire", "L. Mouse"},      {"Gunsight", "R. Mouse"},
    {"Weapons", "1-4/Wheel"},    {"Reload", "R"},           {"Jump", "Space"},
    {"Crouch", "CTRL"},          {"Sneak", "V"},            {"Sprint", "SHIFT"},
    {"View Score", "TAB"},       {"Map", "M"},              {"Change Team", ","},
    {"Change Weapon", "."},      {"Global Chat", "T"},      {"Team Chat", "Y"},
    {"Color Select", "Arrow Keys"}, {"Grab Color", "E"},    {"Quit", "ESC"},
};
// Eighteen rows, 18 apart from 393, put the last one at 87; one more would start at 69.
static_assert(std::size(controls_help) == 18, "the help lists eighteen controls");

void hud_controls_help_render(float s)
{
    float w = float(settings.xres);
    texture_draw(&texture_splash, (w - 240 * s) / 2, 599 * s, 240 * s, 180 * s);
    glColor3f(1, 1, 0);
    font_centered(w / 2, 420 * s, 27 * s, "CONTROLS");
    float size = 18 * s;
    // Labels end at the middle of the screen and keys start one space width after it, so the two
    // columns meet there whatever their lengths.
    float gap = font_length(size, " ");
    for (size_t i = 0; i < std::size(controls_help); i++) {
        float top = (393 - 18.0f * float(i)) * s;
        font_render(w / 2 - font_length(size, controls_help[i].label), top, size, controls_help[i].label);
        font_render(w / 2 + gap, top, size, controls_help[i].key);
    }
}

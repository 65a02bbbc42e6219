// hud_draw.cpp - what the in-game screen draws over the world: the map-loading screen, the
// selection menus, the first-person overlay, the death camera's texts, the capture bar,
// the aimed player's name, the exit confirmation, the notice and the ping and frame-rate
// line (2D pass), and the tool bar and menu models in front of the world (3D pass).
#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "hud.h"
#include "camera.h"
#include "config.h"
#include "weapon.h"
#include "network.h"
#include "font.h"
#include "texture.h"
#include "matrix.h"
#include "model.h"
#include "window.h"
#include "player.h"
#include "sound.h"


// Credit line of the loading screen.
static const char credit_line[] = "Korvane v0.1.3 - written by the Korvane developers, source code and issues "
                                  "in the Korvane repository";

// Null stands for any number other than 0 and 1, such as a spectator or an unowned territory, and
// callers must test for it.
static const TeamState* team_of(int team)
{
    if (team == 0)
        return &gamestate.team_1;
    if (team == 1)
        return &gamestate.team_2;
    return nullptr;
}

// A team's colour; for anything else the colour stays as it is.
static void team_color(int team)
{
    if (const TeamState* t = team_of(team))
        glColor3ub(t->red, t->green, t->blue);
}

// Bars use black for no team.
static void team_color_or_black(int team)
{
    if (const TeamState* t = team_of(team))
        glColor3ub(t->red, t->green, t->blue);
    else
        glColor3f(0, 0, 0);
}

// Starts the text its own measured length to the left of the given edge, so it ends there.
static void text_right(float right, float top, float size, const char* text)
{
    font_render(right - font_length(size, text), top, size, text);
}

static void text_middle(float w, float top, float size, const char* text)
{
    font_render((w - font_length(size, text)) / 2, top, size, text);
}

// The bar is two rectangles meeting at the fraction f. With f = 0.25 the yellow part is 110 s wide
// and the grey part covers the remaining 330 s.
static void loading_screen(float w, float h, float s)
{
    glColor3f(1, 1, 1);
    texture_draw(&texture_splash, (w - 0.9333f * h) / 2, 560 * s, 0.9333f * h, 0.7f * h);
    // The size is zero until it is known, which would divide by zero; the clamp keeps both widths
    // from going negative if more bytes arrive than announced.
    float f = network_map_size > 0 ? float(network_map_received) / float(network_map_size) : 0.0f;
    f = std::clamp(f, 0.0f, 1.0f);
    float left = (w - 440 * s) / 2;
    glColor3ub(68, 68, 68);
    texture_draw(&texture_white, left + 440 * s * f, h / 4, 440 * s * (1 - f), 20 * s);
    glColor3ub(255, 255, 50);
    texture_draw(&texture_white, left, h / 4, 440 * s * f, 20 * s);
    glColor3ub(69, 69, 69);
    char line[64];
    snprintf(line, sizeof line, "Loading Map %iKB/%iKB", int(network_map_received / 1024), int(network_map_size / 1024));
    font_centered(w / 2, 130 * s, 27 * s, line);
    font_select(1);
    glColor3f(1, 1, 0);
    font_render(0, 8 * s, 8 * s, credit_line);
    font_select(0);
}

// Gives connecting_render_2d the same picture that hud_ingame_render_2d shows while the map loads.
void hud_loading_render(float s)
{
    loading_screen(float(settings.xres), float(settings.yres), s);
}

// The size of the small texts (names, the ping line).
static float small_text(float s)
{
    // Follows the same rule as the chat text. At a height of 600 with no hud_scale set, 8 s is 8
    // pixels and the factor 1.625 raises it to 13.
    return 8 * s * hud_text_factor(settings.hud_scale, float(settings.yres));
}

static void selection_texts(float w, float s)
{
    char line[64];
    if (selection_menu == 2) {
        // Each gun's name under its key.
        glColor3f(1, 1, 1);
        // Three positions are listed, so weapon_count has to stay 3; a fourth gun would be centred
        // on x = 0. The prompts below use the same quarter points.
        const float centres[weapon_count] = {w / 4, w / 2, 3 * w / 4};
        for (int i = 0; i < weapon_count; i++)
            font_centered(centres[i], 39 * s, 18 * s, weapon_info(i).name);
    }
    glColor3f(1, 0, 0);
    if (selection_menu == 1) {
        snprintf(line, sizeof line, "Press 1 to join %s", gamestate.team_1.name);
        font_centered(w / 4, 61 * s, 18 * s, line);
        snprintf(line, sizeof line, "Press 2 to join %s", gamestate.team_2.name);
        font_centered(3 * w / 4, 61 * s, 18 * s, line);
        font_centered(w / 2, 61 * s, 18 * s, "Press 3 to spectate");
    } else if (selection_menu == 2) {
        font_centered(w / 4, 61 * s, 18 * s, "Press 1 to select");
        font_centered(w / 2, 61 * s, 18 * s, "Press 2 to select");
        font_centered(3 * w / 4, 61 * s, 18 * s, "Press 3 to select");
    }
    glColor3f(1, 1, 1);
}

static void death_texts(float w, float h, float s)
{
    float now = player_now();
    // No name is shown while the camera still follows the local player.
    if (camera_follow_id != local_player_id) {
        const PlayerRecord& followed = player_table[camera_follow_id & 255];
        font_select(1);
        team_color(followed.team);
        font_centered(w / 2, h / 4, small_text(s), followed.name);
    }
    font_select(0);
    glColor3f(1, 1, 0);
    font_centered(w / 2, h, 18 * s, "Click to switch players");
    if (player_table[local_player_id].team == team_spectator)
        font_centered(w / 2, h - 20 * s, 18 * s, "Jump to fly freely");
    if (now - death_time <= float(respawn_seconds)) {
        // Both parts are cut to whole seconds: with a respawn time of 8, 2.4 seconds after death
        // shows 6.
        int n = int(respawn_seconds) - int(now - death_time);
        glColor3f(1, 0, 0);
        char line[32];
        snprintf(line, sizeof line, "INSERT COIN:%i", n);
        font_centered(w / 2, 53 * s, 53 * s, line);
        // This runs every frame, so the last number handled is remembered and each new one beeps
        // at most once. Numbers above 3 are stored silently; 3 and 2 play sound_beep2, and 1 plays
        // sound_beep1.
        if (n != countdown_beep) {
            if (n <= 3)
                sound_create(nullptr, true, n == 1 ? &sound_beep1 : &sound_beep2, 0, 0, 0);
            countdown_beep = uint8_t(n);
        }
    }
    glColor3f(1, 1, 1);
}

// Any weapon other than the two tested falls back to the semi, as in ammunition_icon_of and
// gun_model_of.
static texture* sight_of(int weapon)
{
    return weapon == weapon_smg ? &texture_smg : weapon == weapon_shotgun ? &texture_shotgun : &texture_semi;
}

static texture* ammunition_icon_of(int weapon)
{
    return weapon == weapon_smg       ? &texture_smgammo
           : weapon == weapon_shotgun ? &texture_shotgunammo
                                      : &texture_semiammo;
}

static void first_person_overlay(float w, float h, float s)
{
    const PlayerRecord& p = player_table[local_player_id];
    float now = player_now();
    glColor3f(1, 1, 1);
    if (p.tool == tool_kind_gun && (p.buttons & button_bit_secondary)) {
        // The sight kicks on each shot: r is 0.25 at the moment of firing and falls evenly to 0
        // over one shot delay, where the max holds it.
        float r = std::max(0.0f, ((local_shot_time - now) / weapon_shot_delay(p.weapon) + 1) * 0.25f);
        float k = 1 + r;
        // The top rises by half of the added height, so the sight grows around the screen centre.
        // At h = 600 and r = 0.25 it is 750 high, from 675 down to -75.
        texture_draw(sight_of(p.weapon), (w - 1.3333f * h * k) / 2, h / 2 * (2 + r), 1.3333f * h * k, h * k);
    } else {
        texture_draw(&texture_target, (w - 16) / 2, (h + 16) / 2, 16, 16);
    }

    if (now - damage_time <= 0.5f) {
        // The second angle points from the damage source to the camera, and the added half turn
        // reverses it. A source straight ahead therefore gives about 0 or a full turn, and the
        // indicator is drawn unrotated. It stays up for half a second after the hit.
        float angle = (std::atan2(p.orientation.z, p.orientation.x) + 3.1415f) -
                      std::atan2(camera_z - damage_source.z, camera_x - damage_source.x);
        texture_draw_rotated(&texture_indicator, w / 2, h / 2, 200, 200, angle);
    }

    char line[32];
    if (local_health > 30)
        glColor3f(1, 1, 1);
    else
        glColor3f(1, 0, 0);
    snprintf(line, sizeof line, "%i", local_health);
    // The number ends at the middle of the screen, where the health icon begins, so extra digits
    // grow to the left.
    font_render(w / 2 - font_length(53 * s, line), 53 * s, 53 * s, line);
    texture_draw(&texture_health, w / 2, 44 * s, 32 * s, 32 * s);

    glColor3f(1, 1, 0);
    texture* icon;
    // Extra shift to the left for the icon and the count; it makes room for the 64 s wide palette
    // while the block tool is held.
    float m = 0;
    switch (p.tool) {
    case tool_kind_gun:
        snprintf(line, sizeof line, "%i-%i", local_magazine, local_reserve);
        icon = ammunition_icon_of(p.weapon);
        // Red depends on the magazine alone, even when there is still a reserve.
        if (local_magazine == 0)
            glColor3f(1, 0, 0);
        break;
    case tool_kind_grenade:
        snprintf(line, sizeof line, "%i", local_grenades);
        icon = &texture_grenade;
        break;
    case tool_kind_block:
        m = std::floor(64 * s);
        // The block tool shares the block count and icon with the default case, which also serves
        // the spade.
        [[fallthrough]];
    default:
        snprintf(line, sizeof line, "%i", local_blocks);
        icon = &texture_block;
        break;
    }
    texture_draw(icon, w - 44 * s - m, 44 * s, 32 * s, 32 * s);
    font_render(w - font_length(53 * s, line) - 44 * s - m, 53 * s, 53 * s, line);
    glColor3f(1, 1, 1);

    if (p.tool == tool_kind_block) {
        // Packs red into the lowest byte, the order color_bytes uses for chat: 255, 128, 0 becomes
        // 0x0080FF.
        uint32_t color = uint32_t(p.block_color[0]) | uint32_t(p.block_color[1]) << 8 | uint32_t(p.block_color[2]) << 16;
        int x, y;
        // A block colour that is not in the palette gets no marker.
        if (hud_palette_find(color, &x, &y)) {
            // Switches between black and white every quarter second, so the marker shows against
            // any palette colour.
            uint8_t c = (int(std::floor(4 * now)) & 1) ? 255 : 0;
            glColor3ub(c, c, c);
            // The marker starts one unit left of and above its cell: cell 0, 0 begins at w - 64 s,
            // the marker at w - 65 s.
            texture_draw_empty(w + (8 * x - 65) * s, (65 - 8 * y) * s, 8 * s, 8 * s);
        }
        // White again, so the marker's blinking does not tint the palette.
        glColor3f(1, 1, 1);
        texture_draw(&texture_color_palette, w - 64 * s, 64 * s, 64 * s, 64 * s);
    }
}

// Squared distance from the local player to a territory stored in the server frame.
static float territory_distance2(const Territory& t)
{
    const PlayerRecord& p = player_table[local_player_id];
    // The stored y is the horizontal z used here, and the stored z counts downwards from 63: a
    // stored z of 40 is a height of 23.
    float dx = t.pos.x - p.pos.x, dy = (63 - t.pos.z) - p.pos.y, dz = t.pos.y - p.pos.z;
    return dx * dx + dy * dy + dz * dz;
}

static void capture_bar(float w, float h, float s)
{
    int index = gamestate.progressbar.territory;
    // The index comes from the game state, so it is checked against both the announced count and
    // the array size before use.
    if (index >= gamestate.gamemode_tc.territory_count || index >= territory_max)
        return;
    const Territory& t = gamestate.gamemode_tc.territories[index];
    // Nothing is left to capture once the territory belongs to the team making progress.
    if (t.team == gamestate.progressbar.team)
        return;
    float now = player_now();
    // Progress is carried forward from the last update so the bar moves smoothly between updates.
    // From 0.3 at a rate of 2, three seconds later q is 0.3 + 3 * 2 * 0.05 = 0.6.
    float q = gamestate.progressbar.progress + (now - gamestate.progressbar.update) * gamestate.progressbar.rate * 0.05f;
    // The distance is squared, so 400 means 20 units; a finished capture hides the bar too.
    if (q >= 1 || territory_distance2(t) >= 400)
        return;
    // The estimate can drop below zero when the rate is negative, which would give the left part a
    // negative width.
    float f = q > 0 ? q : 0;
    float left = (w - 440 * s) / 2;
    // The right part keeps the owner's colour and shrinks as the capturing team's part grows from
    // the left.
    team_color_or_black(t.team);
    texture_draw(&texture_white, left + 440 * s * f, h / 4, 440 * s * (1 - f), 20 * s);
    team_color_or_black(gamestate.progressbar.team);
    texture_draw(&texture_white, left, h / 4, 440 * s * f, 20 * s);
    glColor3f(1, 1, 1);
}

static void aim_info(float w, float h, float s)
{
    static const char* const parts[4] = {"torso", "head", "arms", "legs"};
    // Values outside 0 to 3 have no entry in parts, so they mean no text.
    if (aim_part < 0 || aim_part > 3)
        return;
    const PlayerRecord& local = player_table[local_player_id];
    const PlayerRecord& aimed = player_table[aim_player & 255];
    // Spectators see every name, but players see only those of their own team.
    if (local.team != team_spectator && local.team != aimed.team)
        return;
    font_select(1);
    // White must come first because team_color leaves the colour alone for a player of neither
    // team.
    glColor3f(1, 1, 1);
    team_color(aimed.team);
    char line[64];
    snprintf(line, sizeof line, "%s's %s", aimed.name, parts[aim_part]);
    font_centered(w / 2, 0.2f * h, small_text(s), line);
    font_select(0);
}

static void exit_confirmation(float w, float h, float s)
{
    glColor3f(1, 0, 0);
    text_middle(w, h / 2 + 53 * s, 53 * s, "EXIT GAME? Y/N");
    // Whole seconds split into minutes and the rest: 125 shows as 2m5s.
    int t = int(window_seconds());
    char line[48];
    snprintf(line, sizeof line, "Playing for %im%is", t / 60, t % 60);
    // Under the minimap, whose right edge it keeps.
    HudBox minimap = hud_minimap_box(w, s);
    // The min keeps the line from starting above the window's top edge.
    text_right(minimap.x1, std::min(h, minimap.y0 - 6 * s), 27 * s, line);
}

void hud_ingame_render_2d(float, float s)
{
    float w = float(settings.xres), h = float(settings.yres);
    const PlayerRecord& local = player_table[local_player_id];
    // Set before the loading and hide-HUD branches, so it is refreshed every frame. Spectators
    // have no model drawn, and an open menu hides it only in first person.
    hud_ingame.draw_local_model =
        local.team != team_spectator && (selection_menu == 0 || camera_mode != camera_mode_first_person);

    if (!network_map_loading) {
        // Returns before the outline is switched on, so nothing needs undoing; the ping and
        // frame-rate line is skipped as well.
        if (held_controls[hide_hud])
            return;
        // The outline is shared drawing state: it covers everything up to the matching call at the
        // end of this branch.
        font_outline(true);
        if (selection_menu != 0)
            selection_texts(w, s);
        bool scoreboard = held_controls[view_score] || camera_mode == camera_mode_overview;
        if (scoreboard)
            hud_scoreboard_render(s);
        bool chat_box = true;
        if (camera_mode == camera_mode_follow) {
            death_texts(w, h, s);
        } else if (camera_mode == camera_mode_first_person) {
            first_person_overlay(w, h, s);
        } else if (camera_mode == camera_mode_overview) {
            hud_controls_help_render(s);
            chat_box = false;
        }
        if (chat_box)
            hud_chat_render(s);
        // The font and colour are reset because the parts drawn before may leave others behind,
        // and the capture bar and maps start from these.
        font_select(0);
        glColor3f(1, 1, 1);
        if (gamestate.gamemode == 1)
            capture_bar(w, h, s);
        // The scoreboard's team scores sit where the minimap would be on narrow windows.
        if (camera_mode != camera_mode_overview) {
            // The large map wins over the scoreboard; the minimap needs both to be off.
            if (held_controls[view_map])
                hud_map_render(s);
            else if (!scoreboard)
                hud_minimap_render(s);
        }
        aim_info(w, h, s);
        if (exit_confirm == 1)
            exit_confirmation(w, h, s);
        if (hud_notice_visible()) {
            glColor3f(1, 0, 0);
            text_middle(w, h / 2, 53 * s, notice_text);
        }
        glColor3f(1, 1, 1);
        font_outline(false);
    } else {
        loading_screen(w, h, s);
    }

    // Outside the branch above, so it also shows while the map loads, and it needs its own outline
    // calls.
    if (settings.show_fps) {
        font_select(0);
        glColor3f(1, 1, 1);
        font_outline(true);
        char line[32];
        snprintf(line, sizeof line, "PING: %ims", network_ping());
        font_render(11 * s, 0.33f * h, 20 * s, line);
        snprintf(line, sizeof line, "FPS: %i", hud_fps());
        font_render(11 * s, 0.33f * h - 20 * s, 20 * s, line);
        font_outline(false);
    }
}

// Moves the model's centre to the origin (its vertices are built around its pivot).
static void model_centre(const kv6_model& m)
{
    // The model's y and z swap places, since z is the vertical axis in its own data. Along x, a
    // size of 10, a pivot of 2 and a scale of 0.1 give a shift of -0.3.
    matrix_translate((m.pivot_x - m.size_x * 0.5f) * m.scale, (m.pivot_z - m.size_z * 0.5f) * m.scale,
                     (m.pivot_y - m.size_y * 0.5f) * m.scale);
}

static kv6_model* gun_model_of(int weapon)
{
    return weapon == weapon_smg ? &model_smg : weapon == weapon_shotgun ? &model_shotgun : &model_semi;
}

static void tool_bar(PlayerRecord& p, float now)
{
    // Changes the real player record, not a copy: first_person_overlay reads the same bit to
    // choose between the sight and the small target.
    p.buttons &= uint8_t(~button_bit_secondary);
    // Both arrays are indexed by tool number, so their order must follow the tool_kind values.
    kv6_model* models[4] = {&model_spade, &model_block, gun_model_of(p.weapon), &model_grenade};
    // A tool that has run out is skipped but keeps its place, because the position below comes
    // from the tool number. The spade cannot run out.
    const bool shown[4] = {true, local_blocks > 0, local_magazine + local_reserve > 0, local_grenades > 0};
    // The block model is shared, so its colour is set to the local player's before each drawing,
    // scaled from 0-255 to 0-1.
    model_block.red = p.block_color[0] / 255.0f;
    model_block.green = p.block_color[1] / 255.0f;
    model_block.blue = p.block_color[2] / 255.0f;
    for (int tool = tool_kind_spade; tool <= tool_kind_grenade; tool++) {
        if (!shown[tool])
            continue;
        bool held = p.tool == tool;
        matrix_identity();
        matrix_translate(-2.25f, held ? -2.0f : -1.5f, -6.0f);
        // Steps of 1.5 from -2.25 spread the four tools evenly about the centre, with number 3 at
        // 2.25.
        matrix_translate(1.5f * tool, 0, 0);
        matrix_rotate(now * 57.4f, 0, 1, 0);
        model_centre(*models[tool]);
        if (held)
            matrix_scale(1.5f);
        matrix_upload();
        kv6_render(models[tool], p.team);
    }
}

// A soldier of each team holding the spade, turned towards the middle.
static void team_menu_models()
{
    for (int team = 0; team < 2; team++) {
        // A zeroed temporary record lets player_draw show a soldier who is not in the player
        // table.
        PlayerRecord model = {};
        model.orientation = model.orientation_smooth = {1, 0, 0};
        model.spade_time = FLT_MAX;
        model.alive = 1;
        model.team = uint8_t(team);
        matrix_identity();
        matrix_translate(team == 0 ? -1.4f : 1.4f, -2, -3);
        // The two angles lie 22.5 degrees either side of -90, which makes the soldiers mirror each
        // other.
        matrix_rotate(team == 0 ? -67.5f : -112.5f, 0, 1, 0);
        player_draw(model, 256, nullptr, true);
    }
}

static void weapon_menu_models(float now)
{
    // The order must match the numbers selection_texts passes to weapon_info, or a gun would turn
    // above another gun's name.
    kv6_model* models[weapon_count] = {&model_semi, &model_smg, &model_shotgun};
    for (int i = 0; i < weapon_count; i++) {
        matrix_identity();
        matrix_translate(-1.5f + 1.5f * i, -1.25f, -3.25f);
        // 90 degrees per second is one full turn every four seconds.
        matrix_rotate(now * 90.0f, 0, 1, 0);
        matrix_upload();
        kv6_render(models[i], kv6_team_neutral);
    }
}

// The objective the local player carries (capture the flag) or stands at (territory
// control), and the team whose colours it is drawn in; null for none.
static kv6_model* objective_model(uint8_t* team)
{
    // The team is written only when a model is returned, so the caller must test the pointer
    // before using it.
    const PlayerRecord& p = player_table[local_player_id];
    if (gamestate.gamemode == 0) {
        const CtfState& ctf = gamestate.gamemode_ctf;
        // The carrier counts only while the matching flag bit is set: 2 for team 2's intel, 1 for
        // team 1's. A carrier holds the other side's intel, so the colour is that of the opposing
        // team.
        if (p.team == 0 && (ctf.intel_flags & 2) && ctf.team_2_intel.carrier == local_player_id) {
            *team = 1;
            return &model_intel;
        }
        if (p.team == 1 && (ctf.intel_flags & 1) && ctf.team_1_intel.carrier == local_player_id) {
            *team = 0;
            return &model_intel;
        }
    } else if (gamestate.gamemode == 1) {
        const TcState& tc = gamestate.gamemode_tc;
        for (int i = 0; i < tc.territory_count && i < territory_max; i++)
            if (territory_distance2(tc.territories[i]) <= 400) {
                *team = tc.territories[i].team;
                return &model_cp;
            }
    }
    return nullptr;
}

void hud_ingame_render_3d()
{
    float w = float(settings.xres), h = float(settings.yres);
    float now = player_now();
    // Squeezes these models into the nearest twentieth of the depth range, so the world already
    // drawn cannot cover them. Each way out of this method restores the full range.
    glDepthRange(0, 0.05);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70.0f, w / h, 0.1f, settings.render_distance + 192.0f);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    // The model matrix is selected last and stays selected, since the helpers below change the
    // current matrix without choosing one.
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    if (network_map_loading) {
        glDepthRange(0, 1);
        return;
    }
    // The fixed light level the world pass gives its models.
    kv6_light_from_map(-1, -1, -1);
    // Not const, because tool_bar clears a button bit in it.
    PlayerRecord& p = player_table[local_player_id];
    if (camera_mode == camera_mode_first_person && p.toolbar_visible)
        tool_bar(p, now);
    if (selection_menu == 1) {
        team_menu_models();
    } else if (selection_menu == 2) {
        weapon_menu_models(now);
    }
    uint8_t team = 0;
    if (kv6_model* objective = objective_model(&team)) {
        matrix_identity();
        matrix_translate(0, -(objective->size_z * 0.5f + objective->pivot_z) * objective->scale, -10);
        matrix_rotate(now * 90.0f, 0, 1, 0);
        matrix_upload();
        // Moving the viewport shifts the finished picture without changing the model's
        // perspective. At 1000 by 600 the origin becomes -400, 120, so the screen centre, and the
        // objective with it, lands at 100, 420.
        glViewport(int(std::lround(-0.4f * w)), int(std::lround(0.2f * h)), int(w), int(h));
        kv6_render(objective, team);
        // The full viewport must come back, or later drawing would be shifted too.
        glViewport(0, 0, int(w), int(h));
    }
    // Leaves an identity model matrix uploaded, so the last model's transform does not carry over.
    matrix_identity();
    matrix_upload();
    glDepthRange(0, 1);
}

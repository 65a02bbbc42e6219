// hud_map.cpp - the minimap in the upper right corner (the 128 x 128 columns around the
// camera) and the full map view, with the tracers, game-mode objects and players drawn on
// them. Players use their world x and z, objects their wire x and y (the same columns).
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hud.h"
#include "camera.h"
#include "config.h"
#include "font.h"
#include "network.h"
#include "player.h"
#include "texture.h"
#include "tracer.h"

namespace {

// Columns along each side of the whole map. Mark and span sizes here are in units at scale 1 and
// are multiplied by the view's scale when placed.
constexpr int map_side = 512;
constexpr float minimap_span = 128;
constexpr float mark_size = 12;
constexpr float tracer_size = 15;

constexpr float white[3] = {1, 1, 1};
constexpr float black[3] = {0, 0, 0};
constexpr float cyan[3] = {0, 1, 1};

// Where a view puts a column (px, pz), and whether it shows it at all.
struct Placement {
    // Chooses between the two layouts in place and mark_at. With false, left and top are not read,
    // and the full map takes its corner from hud_map_origin.
    bool minimap;
    float w, s;
    float left, top;   // minimap: the columns at its top-left corner; full map: the corner
};

Placement minimap_placement(float w, float s)
{
    // Half a span is taken off, which keeps the camera at the centre of the view: at x 256 the
    // left edge is column 192.
    return {true, w, s, camera_x - minimap_span / 2, camera_z - minimap_span / 2};
}

// Relative position on the minimap.
void minimap_relative(const Placement& v, float px, float pz, float* dx, float* dz)
{
    *dx = px - v.left;
    *dz = pz - v.top;
}

bool minimap_inside(float dx, float dz)
{
    // The border itself counts as outside, so a mark exactly on 0 or 128 is dropped unless the
    // caller asked for clamping.
    return dx > 0 && dx < minimap_span && dz > 0 && dz < minimap_span;
}

// Expects offsets from the corner for the minimap but whole map columns for the full map. Screen y
// grows upwards while z runs down the map, hence the subtraction. On the minimap with w 800 and s
// 1, offset 64, 64 lands at 721, 521.
void place(const Placement& v, float dx_or_px, float dz_or_pz, float* x, float* y)
{
    if (v.minimap) {
        *x = v.w - 143 * v.s + dx_or_px * v.s;
        *y = (585 - dz_or_pz) * v.s;
    } else {
        float x0, y0;
        hud_map_origin(v.w, v.s, &x0, &y0);
        *x = x0 + dx_or_px * v.s;
        *y = y0 - dz_or_pz * v.s;
    }
}

void push(std::vector<HudMark>& out, const texture* picture, float x, float y, float size, float angle,
          const float color[3])
{
    out.push_back({picture, x, y, size, angle, {color[0], color[1], color[2]}});
}

// A mark at a column: on the minimap only when inside, or clamped onto its border.
void mark_at(std::vector<HudMark>& out, const Placement& v, float px, float pz, bool clamp, const texture* picture,
             float size, float angle, const float color[3])
{
    float a = px, b = pz;
    if (v.minimap) {
        minimap_relative(v, px, pz, &a, &b);
        if (clamp) {
            // Clamping keeps distant objects in view as a hint of their direction: an offset of
            // 158 is drawn at 128. The full map needs neither test.
            a = std::clamp(a, 0.0f, minimap_span);
            b = std::clamp(b, 0.0f, minimap_span);
        } else if (!minimap_inside(a, b)) {
            return;
        }
    }
    float x, y;
    place(v, a, b, &x, &y);
    push(out, picture, x, y, size * v.s, angle, color);
}

float heading_angle(float x, float z)
{
    // The quarter turn makes a heading towards negative z, which is up on the map, come out as
    // about 0. The sign is flipped because z runs downwards on the screen.
    return -(std::atan2(z, x) + 1.57075f);
}

void team_rgb(int team, float scale, const float fallback[3], float out[3])
{
    const TeamState* t = team == 0 ? &gamestate.team_1 : team == 1 ? &gamestate.team_2 : nullptr;
    // Any team number other than 0 or 1 has no colour of its own and takes the caller's fallback
    // unscaled.
    if (!t) {
        std::copy(fallback, fallback + 3, out);
        return;
    }
    // Each byte scaled and kept whole, as an 8-bit colour.
    out[0] = float(uint8_t(t->red * scale)) / 255.0f;
    // The cast drops the fraction: 255 at scale 0.94 is 239.7, kept as 239.
    out[1] = float(uint8_t(t->green * scale)) / 255.0f;
    out[2] = float(uint8_t(t->blue * scale)) / 255.0f;
}

// Every active tracer along its flight, in white; on the minimap only those inside.
void tracer_marks(std::vector<HudMark>& out, const Placement& v)
{
    for (const Tracer& t : tracer_pool)
        if (t.active)
            mark_at(out, v, t.pos.x, t.pos.z, false, &texture_tracer, tracer_size,
                    heading_angle(t.velocity.x, t.velocity.z), white);
}

void ctf_marks(std::vector<HudMark>& out, const Placement& v)
{
    const CtfState& ctf = gamestate.gamemode_ctf;
    const Vec3 bases[2] = {ctf.team_1_base, ctf.team_2_base};
    const Vec3 intels[2] = {ctf.team_1_intel.pos, ctf.team_2_intel.pos};
    for (int team = 0; team < 2; team++) {
        float color[3], dim[3];
        team_rgb(team, 1.0f, white, color);
        team_rgb(team, 0.94f, white, dim);
        // One bit per team, bit 0 for the first. While the bit is set, that intel gets no mark.
        bool carried = ctf.intel_flags & (1 << team);
        // The minimap draws the base before the intel, the full map the intel first.
        if (!v.minimap && !carried)
            mark_at(out, v, intels[team].x, intels[team].y, true, &texture_intel, mark_size, 0, color);
        // The null picture gives a plain square in the slightly darker team colour; the white
        // symbol must follow it to lie on top.
        mark_at(out, v, bases[team].x, bases[team].y, true, nullptr, mark_size, 0, dim);
        mark_at(out, v, bases[team].x, bases[team].y, true, &texture_medical, mark_size, 0, white);
        if (v.minimap && !carried)
            mark_at(out, v, intels[team].x, intels[team].y, true, &texture_intel, mark_size, 0, color);
    }
}

void tc_marks(std::vector<HudMark>& out, const Placement& v)
{
    const TcState& tc = gamestate.gamemode_tc;
    // The count comes from the game state, so it is capped at territory_max before it is used as
    // an index limit.
    int count = std::min<int>(tc.territory_count, territory_max);
    for (int i = 0; i < count; i++) {
        float color[3];
        // A territory held by neither team is black.
        team_rgb(tc.territories[i].team, 0.94f, black, color);
        mark_at(out, v, tc.territories[i].pos.x, tc.territories[i].pos.y, true, &texture_command, mark_size, 0,
                color);
    }
}

void objective_marks(std::vector<HudMark>& out, const Placement& v)
{
    if (gamestate.gamemode == 0)
        ctf_marks(out, v);
    else if (gamestate.gamemode == 1)
        tc_marks(out, v);
}

float local_marker_angle()
{
    return camera_yaw + 3.1415f;
}

void draw_marks(const std::vector<HudMark>& marks)
{
    // Marks are drawn in list order, so later ones cover earlier ones. The colour goes back to
    // white at the end, or whatever is drawn next would be tinted.
    for (const HudMark& m : marks) {
        glColor3f(m.color[0], m.color[1], m.color[2]);
        if (m.picture)
            texture_draw_rotated(m.picture, m.x, m.y, m.size, m.size, m.angle);
        else
            texture_draw_empty_rotated(m.x, m.y, m.size, m.size, m.angle);
    }
    glColor3f(1, 1, 1);
}

} // namespace

// Gives the upper left corner, with y as the top edge. For w 800 and s 1 that is x 143.5 and y
// 556.5.
void hud_map_origin(float w, float s, float* x0, float* y0)
{
    *x0 = (w - float(map_side + 1) * s) / 2;
    *y0 = ((599.0f - map_side) / 2 + map_side + 1) * s;
}

std::vector<HudMark> hud_minimap_marks(float w, float s)
{
    std::vector<HudMark> out;
    Placement v = minimap_placement(w, s);
    // Tracers go in first and players last, so players stay visible over objects.
    tracer_marks(out, v);
    objective_marks(out, v);
    const PlayerRecord& local = player_table[local_player_id];
    for (int slot = 0; slot < player_slots; slot++) {
        const PlayerRecord& p = player_table[slot];
        if (!p.connected || !p.alive)
            continue;
        // Other teams show only to a free camera, and their spectators not even then.
        if (p.team != local.team && !(camera_mode == camera_mode_free && p.team != team_spectator))
            continue;
        if (slot == local_player_id) {
            float x, y;
            // The view is centred on the camera, so the local mark always sits at 64, 64 and needs
            // no range test.
            place(v, minimap_span / 2, minimap_span / 2, &x, &y);
            push(out, &texture_player, x, y, mark_size * s, local_marker_angle(), cyan);
            continue;
        }
        // Spectators seen by a spectator get no team colour: white.
        float color[3];
        team_rgb(p.team, 1.0f, white, color);
        mark_at(out, v, p.pos.x, p.pos.z, false, &texture_player, mark_size,
                heading_angle(p.orientation.x, p.orientation.z), color);
    }
    return out;
}

std::vector<HudMark> hud_map_marks(float w, float s)
{
    std::vector<HudMark> out;
    Placement v{false, w, s, 0, 0};
    tracer_marks(out, v);
    objective_marks(out, v);
    const PlayerRecord& local = player_table[local_player_id];
    for (int slot = 0; slot < player_slots; slot++) {
        const PlayerRecord& p = player_table[slot];
        // The local player is left out here and added after the loop from the camera's position,
        // so that mark lies on top and does not depend on the record being alive.
        if (slot == local_player_id || !p.connected || !p.alive || p.team == team_spectator)
            continue;
        if (p.team != local.team && camera_mode != camera_mode_free)
            continue;
        float color[3];
        team_rgb(p.team, 1.0f, white, color);
        mark_at(out, v, p.pos.x, p.pos.z, false, &texture_player, mark_size,
                heading_angle(p.orientation.x, p.orientation.z), color);
    }
    mark_at(out, v, camera_x, camera_z, false, &texture_player, mark_size, local_marker_angle(), cyan);
    return out;
}

HudBox hud_minimap_box(float w, float s)
{
    // One unit larger than the 128 unit picture on every side, which leaves a black border once
    // the picture is drawn over it.
    return {w - 144 * s, 456 * s, w - 14 * s, 586 * s};
}

void hud_minimap_render(float s)
{
    float w = float(settings.xres);
    HudBox box = hud_minimap_box(w, s);
    glColor3f(0, 0, 0);
    texture_draw_empty(box.x0, box.y1, box.x1 - box.x0, box.y1 - box.y0);
    glColor3f(1, 1, 1);
    float span = minimap_span / map_side;
    // The picture is cut from the whole map texture in fractions of its side: a camera x of 256
    // starts at 0.375 and covers 0.25.
    texture_draw_sub(&texture_minimap, w - 143 * s, 585 * s, 128 * s, 128 * s, (camera_x - 64) / map_side,
                     (camera_z - 64) / map_side, span, span);
    draw_marks(hud_minimap_marks(w, s));
}

void hud_map_render(float s)
{
    float w = float(settings.xres);
    float x0, y0;
    hud_map_origin(w, s, &x0, &y0);
    glColor3f(1, 1, 1);
    texture_draw(&texture_minimap, x0, y0, map_side * s, map_side * s);
    font_select(1);
    float size = 8 * s * hud_text_factor(settings.hud_scale, float(settings.yres));
    for (int k = 0; k < 8; k++) {
        const char letter[2] = {char('A' + k), 0};
        const char digit[2] = {char('1' + k), 0};
        // The grid has eight cells of 64 columns. Letters stand above the cell middles, from 32 to
        // 480, and digits run down the left side.
        font_centered(x0 + (32 + 64.0f * k) * s, y0 + size, size, letter);
        font_centered(x0 - size, y0 - (28 + 64.0f * k) * s, size, digit);
    }
    font_select(0);
    draw_marks(hud_map_marks(w, s));
}

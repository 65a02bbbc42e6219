// main_frame.cpp - the frame: what one pass of the frame loop simulates and draws, in this
// order: the local player's step, the camera, the world, the other players, then the
// active screen's 3D and 2D passes. Main thread only.
#include <GL/gl.h>
#include <GL/glext.h> // the multisample names past OpenGL 1.1 (Windows' gl.h stops there)

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "gl.h"
#include "grenade.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "particle.h"
#include "network.h"
#include "player.h"
#include "texture.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"

// ---- the block outline ------------------------------------------------------------------

// The twelve edges of the unit cube at cell (x, y, z) as 24 line vertices.
static void draw_cell_edges(int x, int y, int z)
{
    const int16_t x0 = (int16_t)x, y0 = (int16_t)y, z0 = (int16_t)z;
    const int16_t x1 = (int16_t)(x + 1), y1 = (int16_t)(y + 1), z1 = (int16_t)(z + 1);
    const int16_t v[24 * 3] = {
        x0, y0, z0, x1, y0, z0,  x0, y0, z1, x1, y0, z1,  x0, y1, z0, x1, y1, z0,
        x0, y1, z1, x1, y1, z1,  x0, y0, z0, x0, y0, z1,  x1, y0, z0, x1, y0, z1,
        x0, y1, z0, x0, y1, z1,  x1, y1, z0, x1, y1, z1,  x0, y0, z0, x0, y1, z0,
        x1, y0, z0, x1, y1, z0,  x0, y0, z1, x0, y1, z1,  x1, y0, z1, x1, y1, z1,
    };
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_SHORT, 0, v);
    glDrawArrays(GL_LINES, 0, 24);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// The cell a block would go into, or a dragged block line, outlined white for the cells the
// player has blocks for and red beyond.
static void block_outline_draw()
{
    const BlockPick* pick = camera_block_pick(ray_cast_build);
    if (!pick || pick->y <= 1)
        return;
    float dx = (float)pick->x - camera_x, dy = (float)pick->y - camera_y, dz = (float)pick->z - camera_z;
    if (dx * dx + dy * dy + dz * dz >= 25.0f)
        return;
    int pick_x = pick->x, pick_y = pick->y, pick_z = pick->z;

    matrix_upload();
    glColor3f(1.0f, 0.0f, 0.0f);
    glLineWidth(1.0f);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);

    // Cells in map-format axes (X = x, Y = z, Z = 63 - y), as the line walk takes them.
    int32_t points[64][3];
    int count;
    const PlayerRecord& p = player_table[local_player_id];
    if (line_active && (p.buttons & button_bit_secondary)) {
        count = map_voxel_line(line_start[0], line_start[2], 63 - line_start[1], pick_x, pick_z,
                               63 - pick_y, points);
    } else {
        points[0][0] = pick_x;
        points[0][1] = pick_z;
        points[0][2] = 63 - pick_y;
        count = 1;
    }
    for (int k = count; k >= 1; k--) {
        if (local_blocks >= k)
            glColor3f(1.0f, 1.0f, 1.0f);
        const int32_t* c = points[k - 1];
        draw_cell_edges(c[0], 63 - c[2], c[1]);
    }

    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

// ---- the world pass ---------------------------------------------------------------------

// A wire-frame position (z down) as the client-frame point on top of the reported block.
static WorldObject world_object(kv6_model* model, const Vec3& wire, uint8_t team)
{
    return WorldObject{model, wire.x, 64.0f - wire.z, wire.y, team};
}

std::vector<WorldObject> world_objects(const GameState& state)
{
    std::vector<WorldObject> out;
    if (state.gamemode == 0) {
        const CtfState& ctf = state.gamemode_ctf;
        if (!(ctf.intel_flags & 1))
            out.push_back(world_object(&model_intel, ctf.team_1_intel.pos, 0));
        if (!(ctf.intel_flags & 2))
            out.push_back(world_object(&model_intel, ctf.team_2_intel.pos, 1));
        out.push_back(world_object(&model_cp, ctf.team_1_base, 0));
        out.push_back(world_object(&model_cp, ctf.team_2_base, 1));
    } else if (state.gamemode == 1) {
        const TcState& tc = state.gamemode_tc;
        for (int i = 0; i < tc.territory_count && i < territory_max; i++)
            out.push_back(world_object(&model_cp, tc.territories[i].pos, std::min<uint8_t>(tc.territories[i].team, 2)));
    }
    return out;
}

// Each model lit by the sunlight of the cell it stands in. A position no camera can come near
// (or not a number, from a hostile server) is not drawn, and never turned into a cell.
static void world_objects_draw()
{
    constexpr float reach = 1 << 20;
    for (const WorldObject& o : world_objects(gamestate)) {
        if (!(std::fabs(o.x) < reach && std::fabs(o.y) < reach && std::fabs(o.z) < reach))
            continue;
        matrix_push();
        matrix_translate(o.x, o.y, o.z);
        kv6_light_from_map((int)o.x, (int)o.y, (int)o.z);
        matrix_upload();
        kv6_render(o.model, o.team);
        matrix_pop();
    }
}

void world_draw()
{
    glShadeModel(GL_FLAT);
    matrix_upload();
    chunk_draw_visible(camera_x, camera_z, (int)settings.render_distance, camera_box_visible);
    kv6_light_from_map(-1, -1, -1);
    matrix_upload();
    particle_render();
    tracer_render();
    map_damage_draw(player_now());
    matrix_upload();
    world_objects_draw();
}

// ---- the frame --------------------------------------------------------------------------

// The first 0.3 s after a tool change: the tools stay locked and the first-person tool is
// not drawn.
static void tool_change_window(PlayerRecord& p, float now)
{
    p.tool_lock_time = now;
    if (p.buttons & button_bit_primary)
        p.primary_time = now;
    p.buttons &= ~button_bit_secondary;
}

// A tool change locks the tools: 0.3 s of the change window, then 0.5 s after its last
// frame (the gun counts 0.5 s from the change itself). One line once the tool taken up can
// be used, after each change and on entering first person, so that a watcher knows when
// the tool answers.
static void tool_ready_report(const PlayerRecord& p, float now)
{
    static const char* const names[] = {"spade", "block", "gun", "grenade"};
    static int held = -1;       // the tool of the last first-person frame; -1 outside it
    static bool pending = false; // a change not reported yet
    if (camera_mode != camera_mode_first_person) {
        held = -1;
        return;
    }
    if (p.tool != held) {
        held = p.tool;
        pending = true;
    }
    if (!pending || p.tool > tool_kind_grenade || now - p.tool_switch_time < 0.5f || now - p.tool_lock_time < 0.5f)
        return;
    pending = false;
    log_info("tool ready: %s", names[p.tool]);
}

// The local player's own model: in first person the held tool in front of the camera, in
// front of the world and a little lower; otherwise the body where it stands.
static void local_model_draw(PlayerRecord& local)
{
    float eye_y = local.eye.y;
    local.eye.y = view_bob_height;
    bool first = camera_mode == camera_mode_first_person;
    if (first)
        glDepthRange(0.0, 0.05);
    matrix_select(matrix_projection);
    matrix_push();
    matrix_translate(0.0f, -0.25f, 0.0f);
    matrix_upload_projection();
    matrix_select(matrix_model);
    player_draw(local, local_player_id, nullptr, true);
    matrix_select(matrix_projection);
    matrix_pop();
    matrix_upload_projection();
    matrix_select(matrix_model);
    if (first)
        glDepthRange(0.0, 1.0);
    local.eye.y = eye_y;
}

static void world_frame(float dt)
{
    glEnable(GL_DEPTH_TEST);
    glDepthRange(0.0, 1.0);
    chunk_hand_over(camera_x, camera_z, settings.greedy_meshing, texture_minimap.texture_id);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    PlayerRecord& local = player_table[local_player_id];
    player_physics_step(local, dt, local_player_id);
    view_bob_height = local.eye.y - local.velocity.y * 0.4f;
    if (camera_mode == camera_mode_first_person && text_input_mode == text_input_mode_off
        && !(local.move_bits & move_bit_crouch) && window_key_held(crouch) && !local.airborne) {
        local.pos.y -= 0.9f;
        local.eye.y -= 0.9f;
        view_bob_height -= 0.9f;
    }

    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(camera_fov_current(), (float)settings.xres / (float)settings.yres, 0.1f,
                       settings.render_distance + 192.0f);
    matrix_upload_projection();

    matrix_select(matrix_view);
    matrix_identity();
    camera_apply(dt);

    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();

    const GLfloat light_position[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);

    camera_update_frustum();

    if (network_map_loading)
        return;

    horizon_fog_enable(texture_fog.texture_id, camera_x, camera_z, (int)settings.render_distance);
    world_draw();
    grenade_update(dt);
    tracer_update(dt);

    float now = player_now();
    if (local.toolbar_visible && now - local.toolbar_time >= 0.5f)
        local.toolbar_visible = 0;

    if (camera_mode == camera_mode_first_person) {
        weapon_update();
        if (local.buttons & button_bit_primary) {
            if (local.tool == tool_kind_grenade)
                tool_grenade_overcook();
            else if (local.tool == tool_kind_block)
                tool_place_block();
        }
        if (local.tool == tool_kind_block && !(local.move_bits & move_bit_sprint))
            block_outline_draw();
    }

    if (now - local.tool_switch_time < 0.3f)
        tool_change_window(local, now);
    else if (hud_active->draw_local_model)
        local_model_draw(local);
    tool_ready_report(local, now);

    matrix_upload_projection();
    matrix_upload();
    players_update_all(dt);
    matrix_upload();
    map_collapsing_render(dt);
    matrix_upload();

    // A camera inside a solid block sees the clear colour, not the block's inside. (A free
    // camera far above the map has nothing to be inside of.)
    if (camera_y > -1.0f && camera_y < 64.0f && camera_x > -1.0f && camera_z > -1.0f && camera_x < 512.0f
        && camera_z < 512.0f && map_cell_get((int)camera_x, (int)camera_y, (int)camera_z) != -1)
        glClear(GL_COLOR_BUFFER_BIT);

    horizon_fog_disable();
}

void frame_draw(float dt)
{
    if (network_map_loading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], fog_color[3]);

    // Before the screens start there is no screen to ask: an empty frame.
    if (!hud_active) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }

    if (hud_active->draw_world)
        world_frame(dt);

    if (hud_active->render_3d)
        hud_active->render_3d();

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(0.0f, (float)settings.xres, 0.0f, (float)settings.yres, -1.0f, 1.0f);
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    matrix_upload_projection();

    if (hud_active->render_2d)
        hud_active->render_2d((float)settings.xres * 0.00125f, (float)settings.yres * 0.0016666667f);

    if (settings.multisamples != 0)
        glEnable(GL_MULTISAMPLE);
}

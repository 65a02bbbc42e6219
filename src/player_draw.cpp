// player_draw.cpp - players drawn as a rig of voxel models (head, torso, legs, arms and the
// held tool), each placed by its own chain of model-matrix operations; the same placements
// test a ray against the body parts and give the hit mask. Also the corpse, the intel on a
// carrier's back, name tags in free flight and the local player's first-person tool with
// its sway, recoil and swing; the per-frame pass over all players. The player's client side:
// the window timer is every thread's default player clock. Main thread only.
#include "player.h"

#include <GL/gl.h>

#include <cmath>

#include "camera.h"
#include "config.h"
#include "font.h"
#include "gl.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

// The comma expression makes the call while this file's statics are initialised and then yields
// true, so the flag exists only to carry the call.
[[maybe_unused]] static const bool clock_installed = (player_set_default_clock(window_seconds), true);

float swing_pitch = 0.0f;
float swing_yaw = 0.0f;

namespace {

// Uses floor instead of truncation, so a negative x also lands in [0, 1): -0.25 gives 0.75.
float fraction(float x)
{
    return x - std::floor(x);
}

// 4q - 1 rising over the first half of [0, 1), 3 - 4q falling over the second.
float triangle(float q)
{
    // Gives -1 at q = 0, 0 at 0.25, 1 at 0.5 and 0 at 0.75, so a repeating q swings without a
    // jump.
    return q < 0.5f ? 4.0f * q - 1.0f : 3.0f - 4.0f * q;
}

Vec3 normalised(Vec3 v)
{
    float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

// Goes by slot number: an id of 256 can never equal the 8-bit local_player_id, so such models stay
// in third person.
bool first_person_of(int id)
{
    return id == local_player_id && camera_mode == camera_mode_first_person;
}

// A coordinate as a map cell for the light, or -1 when it is no cell number.
int light_cell(float v)
{
    // The upper bound keeps the conversion inside the range of int, and NaN fails both comparisons
    // and gives -1. Truncation is towards zero, so -0.5 counts as cell 0.
    return v > -1.0f && v < 1.0e6f ? int(v) : -1;
}

// The current placement: uploaded and drawn when drawing, tested against the ray when one is
// given (setting bit in mask).
void place(kv6_model* model, uint8_t team, const Ray* ray, bool draw, uint32_t bit, uint32_t* mask)
{
    if (draw) {
        matrix_upload();
        kv6_render(model, team);
    }
    // A bit of 0 marks a part that is drawn but never tested, such as the held tool. Bits are
    // or-ed in, so both legs can share one.
    if (ray && bit && kv6_intersect(model, *ray))
        *mask |= bit;
}

void name_tag(const PlayerRecord& p)
{
    // The tag mixes the fog colour in by hand below, so the horizon fog is switched off meanwhile
    // and restored only if it was on.
    bool fog = horizon_fog_on;
    if (fog)
        horizon_fog_disable();
    matrix_push();
    matrix_translate(p.pos.x, p.eye.y + player_eye_height(p) + 1.25f, p.pos.z);
    // Turns the tag to face the camera, with 57.297466 converting radians to degrees. A
    // camera_pitch of about 1.5708 leaves no tilt.
    matrix_rotate(camera_yaw * 57.297466f + 180.0f, 0.0f, 1.0f, 0.0f);
    matrix_rotate(90.0f - camera_pitch * 57.297466f, 1.0f, 0.0f, 0.0f);
    matrix_scale(0.010869565f);
    matrix_upload();
    // A team other than 0 or 1 has no colour entry, and the tag then keeps the current GL colour.
    const TeamState* team = p.team == 0 ? &gamestate.team_1 : p.team == 1 ? &gamestate.team_2 : nullptr;
    if (team) {
        float dx = p.pos.x - camera_x, dz = p.pos.z - camera_z;
        // Share of fog by horizontal distance: 64 blocks away at a render distance of 128 gives
        // 0.5, half fog and half team colour.
        float f = std::sqrt(dx * dx + dz * dz) / settings.render_distance;
        glColor3f(fog_color[0] * f + team->red / 255.0f * (1.0f - f),
                  fog_color[1] * f + team->green / 255.0f * (1.0f - f),
                  fog_color[2] * f + team->blue / 255.0f * (1.0f - f));
    }
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    // The selected face and the outline setting are shared font state, so both are saved here and
    // put back after the tag.
    int face = font_selected();
    font_select(font_fixedsys);
    bool outlined = font_outlined();
    font_outline(true);
    font_centered(0.0f, 0.0f, 64.0f, p.name);
    font_outline(outlined);
    font_select(face);
    glDisable(GL_ALPHA_TEST);
    matrix_pop();
    if (fog) {
        // The fog's projection is taken from the modelview it is enabled under: the world's.
        matrix_upload();
        horizon_fog_enable(texture_fog.texture_id, camera_x, camera_z, settings.render_distance);
    }
}

// Any value other than the SMG's or the shotgun's gets the model_semi model.
kv6_model* gun_model(int weapon)
{
    return weapon == weapon_smg ? &model_smg : weapon == weapon_shotgun ? &model_shotgun : &model_semi;
}

// The intel this player carries in capture the flag: its team index, or -1.
int carried_intel(int id)
{
    if (gamestate.gamemode != 0)
        return -1;
    // A carrier is looked at only while the matching bit of intel_flags is set, so a carrier
    // number without its bit counts for nothing.
    const CtfState& ctf = gamestate.gamemode_ctf;
    if ((ctf.intel_flags & 1) && ctf.team_1_intel.carrier == id)
        return 0;
    if ((ctf.intel_flags & 2) && ctf.team_2_intel.carrier == id)
        return 1;
    return -1;
}

} // namespace

// Works from the time since spade_time. Both angles are zeroed first, so each early return means a
// spade at rest: mode 1 rests after 0.2 s, mode 2 after 1 s.
void spade_swing_angles(const PlayerRecord& p)
{
    swing_pitch = 0.0f;
    swing_yaw = 0.0f;
    float t = player_now() - p.spade_time;
    if ((p.spade_mode == 1 && t > 0.2f) || (p.spade_mode == 2 && t > 1.0f))
        return;
    // No slot number is passed in, so the local player is recognised by the record's address; a
    // copy of the record is treated as another player.
    bool first = &p == &player_table[local_player_id] && camera_mode == camera_mode_first_person;
    if (!first) {
        float rate;
        if (p.buttons & button_bit_primary)
            rate = 2.5f;
        else if (p.buttons & button_bit_secondary)
            rate = 0.5f;
        else
            return;
        // The triangle is shifted to 0..2 and so gives 0 to 60 degrees. With the primary button, t
        // = 0.1 gives a fraction of 0.25 and a pitch of 30.
        swing_pitch = (triangle(fraction(t * rate)) + 1.0f) * 30.0f;
    } else if (p.spade_mode == 1) {
        // Starts raised at 90 degrees and falls over 0.2 s: 45 degrees at t = 0.1.
        swing_pitch = (1.0f - fraction(5.0f * t)) * 90.0f;
    } else if (p.spade_mode == 2) {
        // The secondary swing has three stages: wind up until 0.4 s, hold until 0.7 s, then
        // return. At t = 0.2 the pitch is 30 and the yaw -11.25. The hold is when tool_view_offset
        // pushes the spade forward, so the time limits in both functions must match.
        if (t <= 0.4f) {
            swing_pitch = fraction(2.5f * t) * 60.0f;
            swing_yaw = -56.25f * t;
        } else if (t <= 0.7f) {
            swing_pitch = 60.0f;
            swing_yaw = -22.5f;
        } else {
            // Runs from 0 to 1 over the last 0.3 s: at t = 0.85 it is 0.5 and the pitch is back to
            // 30.
            float d = (t - 0.7f) * 3.3333335f;
            swing_pitch = (1.0f - fraction(d)) * 60.0f;
            swing_yaw = (t - 0.7f) * 56.25f - 22.5f;
        }
    }
}

Vec3 tool_view_offset(const PlayerRecord& p)
{
    Vec3 offset = {0.0f, 0.0f, 0.0f};
    float now = player_now();
    bool first = &p == &player_table[local_player_id] && camera_mode == camera_mode_first_person;
    // During the half second after a tool lock, player_draw tilts the tool instead.
    if (!first || now - p.tool_lock_time < 0.5f)
        return offset;
    if (p.tool == tool_kind_gun) {
        const WeaponInfo& w = weapon_info(p.weapon);
        // The kick is strongest at the shot, where the factor is -1, and fades linearly to 0 as
        // the shot delay runs out; halfway through it is -0.5. An empty magazine gives none.
        float since = now - local_shot_time;
        if (since < w.shot_delay && local_magazine > 0)
            offset.z = w.view_recoil * ((since - w.shot_delay) / w.shot_delay);
    } else if (p.tool == tool_kind_spade && p.spade_mode == 2) {
        // The thrust grows to 0.8 at 0.7 s and is back to 0 at 1 s; at t = 0.55 it is 0.4.
        float t = now - p.spade_time;
        if (t > 0.4f && t <= 0.7f)
            offset.z = (t - 0.4f) * 2.6666667f;
        else if (t > 0.7f && t <= 1.0f)
            offset.z = (1.0f - t) * 2.6666667f;
    } else if (p.tool == tool_kind_grenade && (p.buttons & button_bit_primary)) {
        // Grows for as long as the button is held: 0.5 s gives 0.65 along both axes.
        float g = (now - p.primary_time) * 1.3f;
        offset = {-g, g, 0.0f};
    }
    return offset;
}

// Sets the light, then handles a corpse and returns, else places head, torso, intel and legs, then
// arms and tool on one shared matrix chain. That last chain runs even when draw is false, because
// the casing points are read from its end. Each push has its pop, so the caller's matrix is kept.
uint32_t player_draw(PlayerRecord& p, int id, const Ray* ray, bool draw)
{
    float now = player_now();
    // Local is not the same as first person: the local player seen from another camera has the
    // full body but keeps the local eye height and tool movement.
    bool local = id == local_player_id;
    bool first = first_person_of(id);
    bool crouch = (p.move_bits & move_bit_crouch) != 0;
    uint32_t mask = 0;

    if (draw) {
        kv6_light_from_map(light_cell(p.pos.x), light_cell(p.pos.y), light_cell(p.pos.z));
        if (camera_mode == camera_mode_free && p.team != team_spectator)
            name_tag(p);
    }

    // The smoothed vector is a blend whose length varies with the frame rate, so it must be
    // brought back to unit length here.
    Vec3 s = normalised(p.orientation_smooth);
    if (!p.alive) {
        matrix_push();
        matrix_translate(p.pos.x, p.pos.y + 0.25f, p.pos.z);
        // The vertical part of the facing is dropped so the corpse lies level wherever the player
        // was looking.
        matrix_point_at(s.x, 0.0f, s.z);
        matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
        place(&model_playerdead, p.team, nullptr, draw, 0, &mask);
        matrix_pop();
        return 0;
    }

    Vec3 o = normalised(Vec3{p.orientation.x, 0.0f, p.orientation.z});
    const Vec3& v = p.velocity;
    // The local heights equal those of player_eye_height; the other players' rigs hang 0.25 lower.
    float h = local ? (crouch ? 1.05f : 1.1f) : (crouch ? 0.8f : 0.85f);
    Vec3 a = {p.eye.x, p.eye.y + h, p.eye.z};
    kv6_model* torso = crouch ? &model_playertorsoc : &model_playertorso;
    kv6_model* leg = crouch ? &model_playerlegc : &model_playerleg;

    if (!first) {
        matrix_push();
        matrix_translate(a.x, a.y, a.z);
        matrix_point_at(s.x, s.y, s.z);
        matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
        place(&model_playerhead, p.team, ray, draw, hit_mask_head, &mask);
        matrix_pop();

        matrix_push();
        matrix_translate(a.x, a.y, a.z - 0.01f);
        // Torso and legs turn only sideways with the facing, while head and arms also follow its
        // pitch.
        matrix_point_at(s.x, 0.0f, s.z);
        matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
        place(torso, p.team, ray, draw, hit_mask_torso, &mask);
        matrix_pop();

        int intel = carried_intel(id);
        if (intel >= 0 && draw) {
            float k = crouch ? 0.125f : 0.25f;
            matrix_push();
            matrix_translate(a.x, a.y, a.z);
            // This direction is the facing already turned a quarter in the horizontal plane: (1,
            // 0, 0) becomes (0, 0, 1).
            matrix_point_at(-s.z, 0.0f, s.x);
            matrix_translate((torso->size_x - model_intel.size_x) * 0.5f * torso->scale,
                             (torso->size_z * 0.5f - torso->pivot_z - model_intel.size_z * k) * torso->scale,
                             (torso->pivot_y + model_intel.pivot_y) * torso->scale);
            // The ratio of the scales brings the intel to the torso's voxel size, which the
            // offsets above are counted in.
            matrix_scale(torso->scale / model_intel.scale);
            if (crouch)
                matrix_rotate(-45.0f, 1.0f, 0.0f, 0.0f);
            // The intel's own team index is passed, not the carrier's team.
            place(&model_intel, uint8_t(intel), nullptr, true, 0, &mask);
            matrix_pop();
        }

        // Splits the velocity into parts along and across the horizontal facing. At 0.25 blocks
        // per tick straight ahead, forward is 1, a full 45-degree leg swing.
        float forward = 4.0f * (v.x * o.x + v.z * o.z);
        float sideways = 4.0f * (v.z * o.x - v.x * o.z);
        float period = (p.move_bits & move_bit_sprint) ? 0.3846154f : 0.5f;
        // Runs from -1 to 1 over one half-cycle: walking, 0.125 s after step_time, it is -0.5. The
        // sign flip for phase 0 lets the next half-cycle start where the last one ended, provided
        // the phase alternates.
        float w = 2.0f * (now - p.step_time) / period - 1.0f;
        if (p.step_phase == 0)
            w = -w;
        // The sign of side mirrors the leg's place and reverses its swing, so the two legs move in
        // opposition.
        for (float side : {1.0f, -1.0f}) {
            matrix_push();
            matrix_translate(a.x, a.y, a.z);
            matrix_point_at(s.x, 0.0f, s.z);
            matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
            matrix_translate(side * (torso->size_x - leg->size_x) * 0.05f,
                             -torso->size_z * 0.1f * (crouch ? 0.6f : 1.0f),
                             crouch ? -torso->size_z * 0.075f : 0.0f);
            matrix_rotate(side * forward * 45.0f * w, 1.0f, 0.0f, 0.0f);
            matrix_rotate(side * sideways * 45.0f * w, 0.0f, 0.0f, 1.0f);
            place(leg, p.team, ray, draw, hit_mask_legs, &mask);
            matrix_pop();
        }
    }

    // Arms and the held tool.
    matrix_push();
    matrix_translate(a.x, a.y, a.z);
    if (!first)
        matrix_translate(0.0f, 0.1f * (crouch ? 1.0f : 0.0f) - 0.2f, 0.0f);
    matrix_point_at(s.x, s.y, s.z);
    matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
    bool sprinting = (p.move_bits & move_bit_sprint) && !crouch;
    if (local) {
        if (first)
            matrix_translate(0.0f, -0.2f, -0.2f);
        if (p.alive) {
            Vec3 offset = tool_view_offset(p);
            // One sway cycle per second, sized by horizontal speed: 0.25 blocks per tick moves the
            // tool by up to 0.1 either way, and standing still gives none.
            float sway = 0.4f * std::sqrt(v.x * v.x + v.z * v.z) * triangle(fraction(now));
            matrix_translate(offset.x, offset.y, offset.z + sway);
        }
        if (sprinting)
            matrix_rotate(45.0f, 1.0f, 0.0f, 0.0f);
        // Starts at 45 degrees at the lock and levels out in half a second: 0.25 s after it, 22.5
        // degrees remain.
        if (now - p.tool_lock_time < 0.5f)
            matrix_rotate(45.0f + (p.tool_lock_time - now) * 90.0f, 1.0f, 0.0f, 0.0f);
    } else if (sprinting) {
        matrix_rotate(45.0f, 1.0f, 0.0f, 0.0f);
    }
    // In third person the swing is applied before the arms are placed, so arms and spade turn
    // together and the ray test sees the swung arms.
    if (p.tool == tool_kind_spade && !first) {
        spade_swing_angles(p);
        matrix_rotate(swing_pitch, 1.0f, 0.0f, 0.0f);
        matrix_rotate(swing_yaw, 0.0f, 1.0f, 0.0f);
    }
    if (!first)
        place(&model_playerarms, p.team, ray, draw, hit_mask_arms, &mask);
    matrix_translate(-0.34f, 0.0f, 1.0f);
    if (first && p.tool == tool_kind_spade && now - p.tool_lock_time >= 0.5f) {
        spade_swing_angles(p);
        // Moves the turning point along the spade before the swing and back after it, so the spade
        // turns about that point and not its pivot.
        matrix_translate(0.0f, (model_spade.pivot_z - model_spade.size_z) * 0.05f, 0.0f);
        matrix_rotate(swing_pitch, 1.0f, 0.0f, 0.0f);
        matrix_rotate(swing_yaw, 0.0f, 1.0f, 0.0f);
        matrix_translate(0.0f, (model_spade.size_z - model_spade.pivot_z) * 0.05f, 0.0f);
    }
    if (draw) {
        kv6_model* tool = nullptr;
        switch (p.tool) {
        case tool_kind_spade: tool = &model_spade; break;
        case tool_kind_block:
            // The one block model serves all players, so its colour is set again for each holder
            // just before it is drawn.
            model_block.red = p.block_color[0] / 255.0f;
            model_block.green = p.block_color[1] / 255.0f;
            model_block.blue = p.block_color[2] / 255.0f;
            tool = &model_block;
            break;
        case tool_kind_gun:
            // The first-person gun model is left out while the secondary button is held.
            if (!(first && (p.buttons & button_bit_secondary)))
                tool = gun_model(p.weapon);
            break;
        case tool_kind_grenade: tool = &model_grenade; break;
        default: break;
        }
        if (tool)
            place(tool, p.team, nullptr, true, 0, &mask);
    }
    // Two points one unit apart in the tool's frame. With a fourth component of 1 both take the
    // matrix's translation, which cancels in the subtraction and leaves a pure direction.
    float origin[4] = {0.1f, 0.0f, -0.3f, 1.0f};
    float ahead[4] = {1.1f, 0.0f, -0.3f, 1.0f};
    matrix_vector(origin);
    matrix_vector(ahead);
    p.casing_origin = {origin[0], origin[1], origin[2]};
    p.casing_direction = {origin[0] - ahead[0], origin[1] - ahead[1], origin[2] - ahead[2]};
    matrix_pop();
    return mask;
}

// ---- the per-frame pass ----------------------------------------------------------------

static void smooth_orientation(PlayerRecord& p, float dt)
{
    // The powers tie the blend to elapsed time: at 1/60 s it keeps 0.7 of the old and takes 0.3 of
    // the new, at 1/30 s 0.49 and 0.09. The weights then no longer add up to 1, so the result is
    // not a unit vector.
    float k1 = powf(0.7f, 60.0f * dt);
    float k2 = powf(0.3f, 60.0f * dt);
    p.orientation_smooth = {k1 * p.orientation_smooth.x + k2 * p.orientation.x,
                            k1 * p.orientation_smooth.y + k2 * p.orientation.y,
                            k1 * p.orientation_smooth.z + k2 * p.orientation.z};
}

// Draws the player and makes it the aim target when the camera ray meets its body nearer
// than the target so far (ties keep the earlier slot).
static void draw_and_aim(PlayerRecord& p, int id, const Ray& camera_ray)
{
    uint32_t mask = player_draw(p, id, &camera_ray, true);
    if (mask == 0)
        return;
    // Distance is measured to the player's position, not to the point the ray hits, and compared
    // squared so the root is taken only for a new target.
    float dx = p.pos.x - camera_x, dy = p.pos.y - camera_y, dz = p.pos.z - camera_z;
    float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < aim_distance * aim_distance) {
        aim_distance = sqrtf(d2);
        aim_player = id;
        aim_part = weapon_hit_code(mask);
    }
}

// The local slot gets only the button release and spade steps here; its physics and drawing are
// not part of this pass.
void players_update_all(float dt)
{
    aim_player = -1;
    aim_part = -1;
    // Also the reach of aiming: a player 1024 blocks away or more never becomes the target.
    aim_distance = 1024.0f;
    Ray camera_ray = {{camera_x, camera_y, camera_z}, camera_direction()};

    for (int id = 0; id < player_slots; id++) {
        PlayerRecord& p = player_table[id];
        if (p.connected && id != local_player_id)
            smooth_orientation(p, dt);
        // With no button held, a primary swing ends at once. A secondary one keeps its mode, but a
        // start time of 0 makes it count as long over once the clock has passed 1 s.
        if (!(p.buttons & button_bits_all)) {
            p.spade_pending = 0;
            if (p.spade_mode == 1)
                p.spade_mode = 0;
            else if (p.spade_mode == 2)
                p.spade_time = 0.0f;
        }
        if (!p.connected)
            continue;
        if (p.alive && p.tool == tool_kind_spade && (p.buttons & button_bits_all))
            tool_spade(p, id);
        if (id == local_player_id)
            continue;
        // Moves the player before the visibility test, so the test and the drawing use this
        // frame's position; players out of view are still simulated.
        player_physics_step(p, dt, id);
        if (camera_box_visible(p.pos.x, p.pos.y, p.pos.z, 1.0f, 2.0f) != 0)
            draw_and_aim(p, id, camera_ray);
        // Follows the drawing because player_draw writes the casing points; for a player out of
        // view they remain those of an earlier draw.
        if (p.alive && p.tool == tool_kind_gun)
            tool_remote_shot(p, id);
    }
}

// camera_control.cpp - the camera's four controllers, the field of view, the frustum and
// the chunk order: the client's side of the camera module.
#include "camera.h"

#include <cmath>

#include "config.h"

#include "hud.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "weapon.h"
#include "window.h"

// The free-flight collision box.
static Box camera_box;

static bool held(int control)
{
    return window_key_held(control) != 0;
}

// The chat input line of the in-game screen.
static bool chat_line_open()
{
    return text_input_mode != text_input_mode_off;
}

// While zoomed, halves the tangent of half the field of view and scales the angle back by the
// field of view itself. The constant is pi / 360, which turns full degrees into half an angle in
// radians: 70 degrees gives tan 0.700, halved 0.350, atan 0.337, and 2 * 70 * 0.337 is about 47
// degrees.
float camera_fov_current()
{
    const PlayerRecord& p = player_table[local_player_id];
    if (camera_mode == camera_mode_first_person && p.tool == tool_kind_gun
        && (p.buttons & button_bit_secondary) && !(p.move_bits & move_bit_sprint))
        return 2.0f * camera_fov * atanf(0.5f * tanf(camera_fov * 0.008726389f));
    return camera_fov;
}

// The up vector is fixed at +y, so a direction exactly along it would leave the view undefined.
// The pitch range of camera_clamp_angles stops just short of both poles.
static void look_along_direction(Vec3 d)
{
    matrix_look_at(camera_x, camera_y, camera_z, camera_x + d.x, camera_y + d.y, camera_z + d.z,
                   0.0, 1.0, 0.0);
}

// Only multiplies onto the view matrix, so it depends on the identity the caller has set. The
// translation is the negated camera position; the two sets of numbers must change together.
static void overview_apply()
{
    camera_x = 256.0f;
    camera_y = 125.0f;
    camera_z = 256.0f;
    camera_velocity = {0.0f, 0.0f, 0.0f};
    matrix_rotate(90.0f, 1.0f, 0.0f, 0.0f);
    matrix_translate(-256.0f, -125.0f, -256.0f);
}

// The early return matters: asking again for the tool already held must not restart its switch
// time or bring the toolbar back.
static void set_tool(PlayerRecord& p, uint8_t tool, float now)
{
    if (p.tool == tool)
        return;
    p.tool = tool;
    p.tool_switch_time = now;
    p.toolbar_time = now;
    p.toolbar_visible = 1;
}

static void first_person_apply(float dt)
{
    PlayerRecord& p = player_table[local_player_id];
    float now = player_now();
    p.connected = 1;
    p.alive = 1;

    // A held tool with nothing left falls back: grenade to gun, gun to block, block to spade.
    if (p.tool == tool_kind_grenade && local_grenades == 0)
        set_tool(p, tool_kind_gun, now);
    // The three tests run in this order so that one call can fall through several tools: no
    // grenades, an empty gun and no blocks end at the spade in the same frame.
    if (p.tool == tool_kind_gun && local_magazine == 0 && local_reserve == 0)
        set_tool(p, tool_kind_block, now);
    if (p.tool == tool_kind_block && local_blocks == 0)
        set_tool(p, tool_kind_spade, now);

    bool chat = chat_line_open();
    if (!chat) {
        uint8_t bits = p.move_bits;
        auto set_bit = [&bits](uint8_t bit, bool on) { bits = on ? (bits | bit) : (bits & ~bit); };
        set_bit(move_bit_forward, held(move_forward));
        set_bit(move_bit_back, held(move_backward));
        set_bit(move_bit_left, held(move_left));
        set_bit(move_bit_right, held(move_right));
        // The crouch bit can outlast the key. It is dropped only when player_try_uncrouch
        // succeeds; otherwise it stays set and the attempt is repeated on the next frame.
        if ((bits & move_bit_crouch) && !held(crouch)) {
            p.move_bits = bits;  // the uncrouch test reads the record
            if (player_try_uncrouch(p))
                bits &= ~move_bit_crouch;
        }
        if (held(crouch))
            bits |= move_bit_crouch;
        set_bit(move_bit_sprint, held(sprint));
        set_bit(move_bit_jump, held(jump));
        set_bit(move_bit_sneak, held(sneak));
        p.move_bits = bits;
        if (held(jump) && !p.airborne)
            p.jump_request = 1;
    }

    camera_x = p.eye.x;
    camera_y = p.eye.y + player_eye_height(p);
    camera_z = p.eye.z;

    // Holding sprint keeps renewing the switch time, so the 0.4 second window starts when the key
    // is let go. Released at 10.0, a hidden toolbar is shown again by a frame before 10.4.
    if (held(sprint)) {
        p.tool_switch_time = now;
    } else if (now - p.tool_switch_time < 0.4f && !p.toolbar_visible) {
        p.toolbar_time = now;
        p.toolbar_visible = 1;
    }

    // With the gun the secondary bit is the aim toggle of the in-game screen. Both buttons
    // are read every frame, so that a click is counted in the frame after it and only there.
    bool left = hud_button_read(mouse_left), right = hud_button_read(mouse_right);
    p.buttons = (p.buttons & ~button_bit_primary) | (left ? button_bit_primary : 0);
    if (p.tool != tool_kind_gun)
        p.buttons = (p.buttons & ~button_bit_secondary) | (right ? button_bit_secondary : 0);

    // Comes after the button reads, so clicks made while typing are still consumed. Clearing all
    // the buttons also drops the gun's aim toggle, which ends the zoom of camera_fov_current.
    if (chat) {
        p.move_bits = 0;
        p.buttons = 0;
    }

    Vec3 d = camera_direction();
    // The weights make the smoothing follow elapsed time. At 60 frames per second they are 0.7 old
    // and 0.3 new; at 30 they are 0.49 and 0.09, which no longer sum to 1, so only the direction
    // of the smoothed vector has meaning and it is normalised before it goes into orientation.
    float k1 = powf(0.7f, 60.0f * dt);
    float k2 = powf(0.3f, 60.0f * dt);
    Vec3& s = p.orientation_smooth;
    s = {k1 * s.x + k2 * d.x, k1 * s.y + k2 * d.y, k1 * s.z + k2 * d.z};
    float length = sqrtf(s.x * s.x + s.y * s.y + s.z * s.z);
    p.orientation = {s.x / length, s.y / length, s.z / length};

    camera_velocity = p.velocity;
    // The view takes the raw direction, so the mouse is not delayed by the smoothing above; the
    // smoothed one goes only into the player record.
    look_along_direction(d);
}

static void free_flight_apply(float dt)
{
    box_set_size(camera_box, camera_box_width, camera_box_height, camera_box_width);
    Vec3 d = camera_direction();
    Vec3 w = {0.0f, 0.0f, 0.0f};
    if (held(move_forward))
        w = d;
    else if (held(move_backward))
        w = {-d.x, -d.y, -d.z};
    // Strafing adds a horizontal vector whatever the pitch. At yaw 0, looking along +z, left adds
    // about (1, 0, 0).
    if (held(move_left)) {
        w.x += sinf(camera_yaw + 1.57f);
        w.z += cosf(camera_yaw + 1.57f);
    } else if (held(move_right)) {
        w.x += sinf(camera_yaw - 1.57f);
        w.z += cosf(camera_yaw - 1.57f);
    }
    if (held(jump))
        w.y += 1.0f;
    else if (held(crouch))
        w.y -= 1.0f;

    float length = sqrtf(w.x * w.x + w.y * w.y + w.z * w.z);
    // With no key held the old motion is kept and only damped below, so the camera glides to rest.
    // The motion is a displacement for one frame: speed 32 at 60 frames per second gives 0.53
    // blocks.
    if (length > 0.0f) {
        spectator_motion = {w.x / length * dt * camera_speed, w.y / length * dt * camera_speed,
                            w.z / length * dt * camera_speed};
    }

    // The factor is 0.0025 per second, about 0.905 per frame at 60 frames per second. Components
    // of a full block per frame or more are not damped.
    float damping = powf(0.0025f, dt);
    if (fabsf(spectator_motion.x) < 1.0f)
        spectator_motion.x *= damping;
    if (fabsf(spectator_motion.y) < 1.0f)
        spectator_motion.y *= damping;
    if (fabsf(spectator_motion.z) < 1.0f)
        spectator_motion.z *= damping;

    Vec3& m = spectator_motion;
    // The axes are tried one after another, each from the position the earlier ones have settled.
    // A blocked axis loses only its own motion, so the camera slides along walls. Height has a
    // lower bound but no upper one, which lets the camera rise above the map.
    box_set_center(camera_box, camera_x + m.x, camera_y, camera_z);
    if (camera_x + m.x < 0.0f || camera_x + m.x > (float)map_size_x || box_hits_map(camera_box, 0))
        m.x = 0.0f;
    box_set_center(camera_box, camera_x + m.x, camera_y + m.y, camera_z);
    if (camera_y + m.y < 0.0f || box_hits_map(camera_box, 0))
        m.y = 0.0f;
    box_set_center(camera_box, camera_x + m.x, camera_y + m.y, camera_z + m.z);
    if (camera_z + m.z < 0.0f || camera_z + m.z > (float)map_size_z || box_hits_map(camera_box, 0))
        m.z = 0.0f;

    camera_x += m.x;
    camera_y += m.y;
    camera_z += m.z;
    camera_velocity = m;
    look_along_direction(d);
}

static void follow_apply()
{
    // Two full rounds of the 256 slots at most. If nobody can be followed the search still ends,
    // and the slot it stops at is used as it is.
    for (int i = 0; i < 512; i++) {
        if (player_can_follow(player_table[camera_follow_id & 0xFF]))
            break;
        camera_follow_id = (camera_follow_id + 1) % 256;
    }
    const PlayerRecord& t = player_table[camera_follow_id & 0xFF];
    Vec3 target = {t.pos.x, t.pos.y + player_follow_height(t), t.pos.z};
    Vec3 d = camera_direction();

    Box probe = {{0.0f, 0.0f, 0.0f}, {0.4f, 0.4f, 0.4f}};
    bool back_found = false, front_found = false;
    float back = 0.0f, front = 0.0f;
    // Pushes a 0.4 block cube out from the target both ways along the view, in steps of 0.05 up to
    // 4.95 blocks, and stops early once both sides have met the map. Each found distance is cut by
    // 0.1 to stay clear of the wall: a hit at 2.0 gives 1.9, a hit at 0.1 or nearer gives 0.
    for (int i = 0; i < 100 && !(back_found && front_found); i++) {
        float dist = 0.05f * (float)i;
        if (!back_found) {
            box_set_center(probe, target.x - dist * d.x, target.y - dist * d.y, target.z - dist * d.z);
            if (box_hits_map(probe, 0)) {
                back_found = true;
                back = dist > 0.1f ? dist - 0.1f : 0.0f;
            }
        }
        if (!front_found) {
            box_set_center(probe, target.x + dist * d.x, target.y + dist * d.y, target.z + dist * d.z);
            if (box_hits_map(probe, 0)) {
                front_found = true;
                front = dist > 0.1f ? dist - 0.1f : 0.0f;
            }
        }
    }

    // Signed distance behind the target. An open back gives 5 and a wall behind limits it; only
    // with no room behind at all does r turn negative, which puts the camera in front of the
    // target.
    float r;
    if (!back_found)
        r = 5.0f;
    else if (back > 0.0f)
        r = back;
    else
        r = front_found ? -front : -5.0f;

    camera_x = target.x - r * d.x;
    camera_y = target.y - r * d.y;
    camera_z = target.z - r * d.z;
    camera_velocity = t.velocity;
    // Aims at the target rather than along d, because with a negative r the camera has to look
    // back against the view direction.
    matrix_look_at(camera_x, camera_y, camera_z, target.x, target.y, target.z, 0.0, 1.0, 0.0);
}

void camera_apply(float dt)
{
    // Clicks count for the first-person frame that reads them; in any other view (the death
    // camera, a spectator's) a click latched before the switch is dropped.
    if (camera_mode != camera_mode_first_person)
        hud_button_forget();
    switch (camera_mode) {
    case camera_mode_overview:
        overview_apply();
        break;
    case camera_mode_first_person:
        first_person_apply(dt);
        break;
    case camera_mode_free:
        free_flight_apply(dt);
        break;
    case camera_mode_follow:
        follow_apply();
        break;
    default:
        break;
    }
}

// out = a x b for column-major matrices, summed in the order the matrix stack sums.
static void multiply(const float* a, const float* b, float* out)
{
    // Element (row, col) is at index 4 * col + row. The result is written while both inputs are
    // still being read, so out must not be either of them.
    for (int col = 0; col < 4; col++) {
        for (int row = 0; row < 4; row++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += b[4 * col + k] * a[4 * k + row];
            out[4 * col + row] = sum;
        }
    }
}

void camera_update_frustum()
{
    float view_model[16], clip[16];
    // Because the model matrix is included, the planes apply to coordinates in model space. They
    // match world coordinates only while the model matrix is the identity.
    multiply(matrix_view, matrix_model, view_model);
    multiply(matrix_projection, view_model, clip);
    // Row i of the clip matrix is (clip[i], clip[4 + i], clip[8 + i], clip[12 + i]).
    auto row = [&clip](int i, int k) { return clip[4 * k + i]; };
    // A point is inside when each of its clip x, y and z lies between -w and w, so every plane is
    // the w row plus or minus one other row. The order is right, left, bottom, top, far, near.
    const struct { int row; float sign; } planes[6] = {
        {0, -1.0f}, {0, 1.0f}, {1, 1.0f}, {1, -1.0f}, {2, -1.0f}, {2, 1.0f},
    };
    for (int i = 0; i < 6; i++) {
        float* plane = camera_frustum[i];
        for (int k = 0; k < 4; k++)
            plane[k] = row(3, k) + planes[i].sign * row(planes[i].row, k);
        // Dividing by the length of the normal makes plane_distance a true distance; d must be
        // scaled along with it.
        float length = sqrtf(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        for (int k = 0; k < 4; k++)
            plane[k] /= length;
    }
}

static float plane_distance(const float* plane, float x, float y, float z)
{
    return plane[0] * x + plane[1] * y + plane[2] * z + plane[3];
}

bool camera_point_visible(float x, float y, float z)
{
    // The negated comparison also rejects NaN. Planes that are still all zero give distance 0, so
    // nothing is visible before the first camera_update_frustum.
    for (const float* plane : camera_frustum) {
        if (!(plane_distance(plane, x, y, z) > 0.0f))
            return false;
    }
    return true;
}

int camera_box_visible(float x, float y, float z, float s, float h)
{
    const float xs[2] = {x - s, x + s};
    const float ys[2] = {y - s, y + h};
    const float zs[2] = {z - s, z + s};
    int inside_all = 0;
    // Counts the eight corners in front of each plane. All eight behind a single plane prove the
    // box is outside. A box near an edge of the frustum can be outside without that and is still
    // reported as 1, so the test errs towards drawing.
    for (const float* plane : camera_frustum) {
        int in_front = 0;
        for (float cx : xs)
            for (float cy : ys)
                for (float cz : zs)
                    in_front += plane_distance(plane, cx, cy, cz) > 0.0f;
        if (in_front == 0)
            return 0;
        if (in_front == 8)
            inside_all++;
    }
    return inside_all == 6 ? 2 : 1;
}

int camera_chunk_order(const void* a, const void* b)
{
    const int32_t* ca = (const int32_t*)a;
    const int32_t* cb = (const int32_t*)b;
    // Adding 8 moves from the column's corner to its centre. Squared distances less than 1 apart
    // compare as equal.
    float ax = camera_x - (float)(ca[0] + 8), az = camera_z - (float)(ca[1] + 8);
    float bx = camera_x - (float)(cb[0] + 8), bz = camera_z - (float)(cb[1] + 8);
    return (int)((ax * ax + az * az) - (bx * bx + bz * bz));
}

// player.cpp - the player table and the movement physics. Every rule runs in single
// precision exactly as the server runs it. The per-frame pass over all players, which draws
// them, is the client's (player_draw.cpp).
#include "player.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "camera.h"
#include "map.h"


PlayerRecord player_table[player_slots];
uint8_t local_player_id = 0;
uint8_t local_health = 100;
uint8_t local_blocks = 50;
uint8_t local_grenades = 3;
float view_bob_height = 0.0f;

int32_t aim_player = -1;
int32_t aim_part = -1;
float aim_distance = 1024.0f;

void player_reset(PlayerRecord& p)
{
    p.connected = 0;
    p.alive = 0;
    p.tool = tool_kind_gun;
    p.block_color[0] = 111;
    p.block_color[1] = 111;
    p.block_color[2] = 111;
    p.velocity = {0.0f, 0.0f, 0.0f};
    p.jump_request = 0;
    p.airborne = 0;
    p.wade = 0;
    p.move_bits = 0;
    p.buttons = 0;
}

void players_reset_all()
{
    for (PlayerRecord& p : player_table) {
        player_reset(p);
        p.score = 0;
    }
}

bool player_can_follow(const PlayerRecord& p)
{
    if (!p.connected)
        return false;
    const PlayerRecord& local = player_table[local_player_id];
    if (local.team == team_spectator)
        return p.team != team_spectator;
    return p.team == local.team;
}

float player_eye_height(const PlayerRecord& p)
{
    return (p.move_bits & move_bit_crouch) ? 1.05f : 1.1f;
}

float player_follow_height(const PlayerRecord& p)
{
    return p.alive ? 0.0f : 1.0f;
}

// ---- clock and sounds ------------------------------------------------------------------

// Per thread: our server steps its players with a clock of its own and plays no sounds,
// beside a client in the same process. A thread that set no clock reads the default.
static double no_clock() { return 0.0; }
static double (*player_default_clock)() = no_clock;
static thread_local double (*player_clock)() = nullptr;
static thread_local PlayerSoundSink player_sound_sink = nullptr;

void player_set_default_clock(double (*clock)())
{
    player_default_clock = clock ? clock : no_clock;
}

void player_set_clock(double (*clock)())
{
    player_clock = clock;
}

float player_now()
{
    return (float)(player_clock ? player_clock : player_default_clock)();
}

void player_set_sound_sink(PlayerSoundSink sink)
{
    player_sound_sink = sink;
}

static void play(PlayerSound sound, Vec3 at, bool local, int owner)
{
    if (player_sound_sink)
        player_sound_sink(sound, at.x, at.y, at.z, local, owner);
}

// ---- frames ----------------------------------------------------------------------------

// The movement rules and their constants are stated with z pointing down and the map's top
// layer at z = 0; the record is converted for the step and back afterwards.
static void record_to_physics(PlayerRecord& p)
{
    p.pos = {p.pos.x, p.pos.z, 63.0f - p.pos.y};
    p.eye = {p.eye.x, p.eye.z, 63.0f - p.eye.y};
    p.velocity = {p.velocity.x, p.velocity.z, -p.velocity.y};
    p.orientation = {p.orientation.x, p.orientation.z, -p.orientation.y};
}

static void record_to_world(PlayerRecord& p)
{
    p.pos = {p.pos.x, 63.0f - p.pos.z, p.pos.y};
    p.eye = {p.eye.x, 63.0f - p.eye.z, p.eye.y};
    p.velocity = {p.velocity.x, -p.velocity.z, p.velocity.y};
    p.orientation = {p.orientation.x, -p.orientation.z, p.orientation.y};
}

static Vec3 physics_point_to_world(Vec3 v)
{
    return {v.x, 63.0f - v.z, v.y};
}

// A coordinate truncated towards zero, or a value outside every map range when it does not
// fit an int (a corpse that has fallen for hours, a NaN from the network).
static int cell_of(float v)
{
    if (!(v > -1.0e9f && v < 1.0e9f))
        return INT32_MIN;
    return (int)v;
}

// ---- collision -------------------------------------------------------------------------

bool clip_box(float x, float y, float z)
{
    if (!(x >= 0.0f && x < (float)map_size_x && y >= 0.0f && y < (float)map_size_z))
        return true;
    if (z < 0.0f)
        return false;
    if (!(z < 64.0f))
        return true;  // below the bottom layer (or NaN)
    int k = (int)z;
    if (k == 63)
        k = 62;  // the bottom water layer counts as the layer above it
    return map_cell_get((int)x, 63 - k, (int)y) != -1;
}

static bool probe_free(float x1, float y1, float x2, float y2, float z)
{
    return !clip_box(x1, y1, z) && !clip_box(x2, y2, z);
}

static bool corners_free(float x, float y, float z)
{
    return !clip_box(x - 0.45f, y - 0.45f, z) && !clip_box(x - 0.45f, y + 0.45f, z)
        && !clip_box(x + 0.45f, y - 0.45f, z) && !clip_box(x + 0.45f, y + 0.45f, z);
}

// The wall probes of one horizontal axis: heights nz + t for t = top, top - 0.9, ... while
// t >= lowest, each at the two points (a1, b1) and (a2, b2).
static bool wall_free(float a1, float b1, float a2, float b2, float nz, float top, float lowest)
{
    for (float t = top; t >= lowest; t -= 0.9f) {
        if (!probe_free(a1, b1, a2, b2, nz + t))
            return false;
    }
    return true;
}

void player_eye_update(PlayerRecord& p)
{
    float now = player_now();
    p.eye = p.pos;
    if (p.climb_time - now > -0.25f && !(p.move_bits & move_bit_crouch))
        p.eye.z += (p.climb_time - now + 0.25f) * 4.0f;
}

void player_box_move(PlayerRecord& p, float dt)
{
    float f = dt * 32.0f;
    bool crouch = (p.move_bits & move_bit_crouch) != 0;
    float h = crouch ? 0.45f : 0.9f;
    float m = crouch ? 0.9f : 1.35f;
    // A step-up onto one block is refused while crouching, sprinting or looking down.
    bool may_climb = !crouch && p.orientation.z < 0.5f && !(p.move_bits & move_bit_sprint);

    float nx = p.pos.x + p.velocity.x * f;
    float ny = p.pos.y + p.velocity.y * f;
    float nz = p.pos.z + h;
    bool climb = false;

    float sx = p.velocity.x < 0.0f ? -0.45f : 0.45f;
    if (wall_free(nx + sx, p.pos.y - 0.45f, nx + sx, p.pos.y + 0.45f, nz, m, -1.36f)) {
        p.pos.x = nx;
    } else if (may_climb
               && wall_free(nx + sx, p.pos.y - 0.45f, nx + sx, p.pos.y + 0.45f, nz, 0.35f, -2.36f)) {
        p.pos.x = nx;
        climb = true;
    } else {
        p.velocity.x = 0.0f;
    }

    float sy = p.velocity.y < 0.0f ? -0.45f : 0.45f;
    if (wall_free(p.pos.x - 0.45f, ny + sy, p.pos.x + 0.45f, ny + sy, nz, m, -1.36f)) {
        p.pos.y = ny;
    } else if (climb) {
        // already stepping up on x: y and its speed stay as they are
    } else if (may_climb
               && wall_free(p.pos.x - 0.45f, ny + sy, p.pos.x + 0.45f, ny + sy, nz, 0.35f, -2.36f)) {
        p.pos.y = ny;
        climb = true;
    } else {
        p.velocity.y = 0.0f;
    }

    if (climb) {
        p.velocity.x *= 0.5f;
        p.velocity.y *= 0.5f;
        p.climb_time = player_now();
        nz -= 1.0f;
        m = -1.35f;
    } else {
        if (p.velocity.z < 0.0f)
            m = -m;
        nz += p.velocity.z * f;
    }

    p.airborne = 1;
    if (!corners_free(p.pos.x, p.pos.y, nz + m)) {
        if (p.velocity.z >= 0.0f) {
            p.airborne = 0;
            p.wade = p.pos.z > 61.0f;
        }
        p.velocity.z = 0.0f;
    } else {
        p.pos.z = nz - h;
    }

    player_eye_update(p);
}

// ---- movement step ---------------------------------------------------------------------

static void corpse_step(PlayerRecord& p, float dt)
{
    p.velocity.y -= dt;
    Vec3 n = {p.pos.x + p.velocity.x * dt * 32.0f, p.pos.y + p.velocity.y * dt * 32.0f,
              p.pos.z + p.velocity.z * dt * 32.0f};
    if (map_cell_get(cell_of(n.x), cell_of(n.y), cell_of(n.z)) == -1) {
        p.pos = n;
    } else {
        p.velocity = {0.36f * p.velocity.x, -0.36f * p.velocity.y, 0.36f * p.velocity.z};
    }
}

static void living_step(PlayerRecord& p, float dt, int id, bool local)
{
    Vec3 start = p.pos;
    record_to_physics(p);

    if (p.jump_request) {
        play(p.wade ? player_sound_waterjump : player_sound_jump, start, local, -1);
        p.jump_request = 0;
        p.velocity.z = -0.36f;
    }

    uint8_t bits = p.move_bits;
    float m;
    if (p.airborne)
        m = 0.1f;
    else if (bits & move_bit_crouch)
        m = 0.3f;
    else if (((p.buttons & button_bit_secondary) && p.tool == tool_kind_gun) || (bits & move_bit_sneak))
        m = 0.5f;
    else if (bits & move_bit_sprint)
        m = 1.3f;
    else
        m = 1.0f;
    float a = dt * m;
    if ((bits & (move_bit_forward | move_bit_back)) && (bits & (move_bit_left | move_bit_right)))
        a *= 0.70710677f;

    Vec3 o = p.orientation;
    if (bits & move_bit_forward) {
        p.velocity.x += o.x * a;
        p.velocity.y += o.y * a;
    } else if (bits & move_bit_back) {
        p.velocity.x -= o.x * a;
        p.velocity.y -= o.y * a;
    }
    // Strafing uses the horizontal facing normalised; a facing with no horizontal part (a
    // remote player looking exactly up or down) gives no strafe direction and no strafe.
    float l = sqrtf(o.x * o.x + o.y * o.y);
    if (l > 0.0f) {
        if (bits & move_bit_left) {
            p.velocity.x -= -o.y / l * a;
            p.velocity.y -= o.x / l * a;
        } else if (bits & move_bit_right) {
            p.velocity.x += -o.y / l * a;
            p.velocity.y += o.x / l * a;
        }
    }

    p.velocity.z = (p.velocity.z + dt) / (dt + 1.0f);
    float fall_speed = p.velocity.z;

    float friction;
    if (p.wade)
        friction = 6.0f * dt + 1.0f;
    else if (p.airborne)
        friction = dt + 1.0f;
    else
        friction = 4.0f * dt + 1.0f;
    p.velocity.x /= friction;
    p.velocity.y /= friction;

    player_box_move(p, dt);

    if (fall_speed > 0.24f && p.velocity.z == 0.0f) {
        p.velocity.x *= 0.5f;
        p.velocity.y *= 0.5f;
        PlayerSound sound = fall_speed > 0.58f ? player_sound_fallhurt
                          : p.wade           ? player_sound_waterland
                                             : player_sound_land;
        play(sound, physics_point_to_world(p.pos), local, -1);
    }

    record_to_world(p);

    if (bits & (move_bit_forward | move_bit_back | move_bit_left | move_bit_right)) {
        float now = player_now();
        float t = (bits & move_bit_sprint) ? 0.3846154f : 0.5f;
        if (now - p.step_sound_time > t
            && p.velocity.x * p.velocity.x + p.velocity.z * p.velocity.z > 0.015625f && !p.airborne) {
            int r = rand();
            play((PlayerSound)(player_sound_step_first + r % 4 + 4 * p.wade), p.pos, local, id);
            p.step_sound_time = now;
        }
        if (now - p.step_time > t) {
            p.step_time = now;
            p.step_phase = !p.step_phase;
        }
    }
}

void player_physics_step(PlayerRecord& p, float dt, int id)
{
    if (!p.alive) {
        corpse_step(p, dt);
        return;
    }
    bool local = id == local_player_id && camera_mode == camera_mode_first_person;
    living_step(p, dt, id, local);
}

bool player_try_uncrouch(PlayerRecord& p)
{
    record_to_physics(p);
    bool may = false;
    if (p.airborne && corners_free(p.pos.x, p.pos.y, p.pos.z + 2.25f)) {
        may = true;  // in the air the legs extend downwards
    } else if (corners_free(p.pos.x, p.pos.y, p.pos.z - 1.35f)) {
        p.pos.z -= 0.9f;
        p.eye.z -= 0.9f;
        if (&p == &player_table[local_player_id])
            view_bob_height += 0.9f;
        may = true;
    }
    record_to_world(p);
    return may;
}

// The movement step against a second, plain transcription of its rules, bit for bit: random
// ground with steps, walls, ceilings and bottom water, random keys, facings and frame times,
// living bodies and corpses, and every sound each step plays.
#include "camera.h"
#include "map.h"
#include "map_fixture.h"
#include "player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

double review_clock = 500.0;
double read_review_clock() { return review_clock; }

struct Sound {
    int sound;
    float x, y, z;
    bool local;
    int owner;
    bool operator==(const Sound& o) const
    {
        return sound == o.sound && memcmp(&x, &o.x, 4) == 0 && memcmp(&y, &o.y, 4) == 0 &&
               memcmp(&z, &o.z, 4) == 0 && local == o.local && owner == o.owner;
    }
};
std::vector<Sound> sounds;
void collect(PlayerSound sound, float x, float y, float z, bool local, int owner)
{
    sounds.push_back({sound, x, y, z, local, owner});
}

// ---- the rules once more, in the physics frame (z down, top layer 0) ----------------------

struct Body {
    float px, py, pz, ex, ey, ez, vx, vy, vz, ox, oy, oz;
    float climb_time, step_sound_time, step_time;
    uint8_t bits, buttons, tool, jump_request, airborne, wade, step_phase, alive;
};

bool solid(float x, float y, float z)
{
    if (x < 0.0f || x >= 512.0f || y < 0.0f || y >= 512.0f)
        return true;
    if (z < 0.0f)
        return false;
    int k = int(z);
    if (k == 63)
        k = 62;
    if (k > 63)
        return true;
    return map_cell_get(int(x), 63 - k, int(y)) != -1;
}

void eye_place(Body& b, float now)
{
    b.ex = b.px, b.ey = b.py, b.ez = b.pz;
    if (b.climb_time - now > -0.25f && !(b.bits & move_bit_crouch))
        b.ez += (b.climb_time - now + 0.25f) * 4.0f;
}

void box_move(Body& b, float dt, float now)
{
    const float f = dt * 32.0f;
    const bool crouch = b.bits & move_bit_crouch;
    const float h = crouch ? 0.45f : 0.9f;
    float m = crouch ? 0.9f : 1.35f;
    const float nx = b.px + b.vx * f, ny = b.py + b.vy * f;
    float nz = b.pz + h;
    bool climb = false;
    const bool may_climb = !crouch && b.oz < 0.5f && !(b.bits & move_bit_sprint);

    const float sx = b.vx < 0.0f ? -0.45f : 0.45f;
    float t = m;
    while (t >= -1.36f && !solid(nx + sx, b.py - 0.45f, nz + t) && !solid(nx + sx, b.py + 0.45f, nz + t))
        t -= 0.9f;
    if (t < -1.36f) {
        b.px = nx;
    } else if (may_climb) {
        t = 0.35f;
        while (t >= -2.36f && !solid(nx + sx, b.py - 0.45f, nz + t) && !solid(nx + sx, b.py + 0.45f, nz + t))
            t -= 0.9f;
        if (t < -2.36f) {
            b.px = nx;
            climb = true;
        } else {
            b.vx = 0.0f;
        }
    } else {
        b.vx = 0.0f;
    }

    const float sy = b.vy < 0.0f ? -0.45f : 0.45f;
    t = m;
    while (t >= -1.36f && !solid(b.px - 0.45f, ny + sy, nz + t) && !solid(b.px + 0.45f, ny + sy, nz + t))
        t -= 0.9f;
    if (t < -1.36f) {
        b.py = ny;
    } else if (!climb) {
        if (may_climb) {
            t = 0.35f;
            while (t >= -2.36f && !solid(b.px - 0.45f, ny + sy, nz + t) && !solid(b.px + 0.45f, ny + sy, nz + t))
                t -= 0.9f;
            if (t < -2.36f) {
                b.py = ny;
                climb = true;
            } else {
                b.vy = 0.0f;
            }
        } else {
            b.vy = 0.0f;
        }
    }

    if (climb) {
        b.vx *= 0.5f;
        b.vy *= 0.5f;
        b.climb_time = now;
        nz -= 1.0f;
        m = -1.35f;
    } else {
        if (b.vz < 0.0f)
            m = -m;
        nz += b.vz * f;
    }
    b.airborne = 1;
    const float c = nz + m;
    if (solid(b.px - 0.45f, b.py - 0.45f, c) || solid(b.px - 0.45f, b.py + 0.45f, c) ||
        solid(b.px + 0.45f, b.py - 0.45f, c) || solid(b.px + 0.45f, b.py + 0.45f, c)) {
        if (b.vz >= 0.0f) {
            b.airborne = 0;
            b.wade = b.pz > 61.0f;
        }
        b.vz = 0.0f;
    } else {
        b.pz = nz - h;
    }
    eye_place(b, now);
}

// One step of a record in the world frame, the sounds going to out.
void step_reference(Body& w, float dt, int id, bool local, float now, std::vector<Sound>& out)
{
    if (!w.alive) {
        w.vy -= dt;
        const float nx = w.px + w.vx * dt * 32.0f, ny = w.py + w.vy * dt * 32.0f, nz = w.pz + w.vz * dt * 32.0f;
        if (map_cell_get(int(nx), int(ny), int(nz)) == -1) {
            w.px = nx, w.py = ny, w.pz = nz;
        } else {
            w.vx = 0.36f * w.vx, w.vy = -0.36f * w.vy, w.vz = 0.36f * w.vz;
        }
        return;
    }
    const float start[3] = {w.px, w.py, w.pz};
    Body b = w;
    b.px = w.px, b.py = w.pz, b.pz = 63.0f - w.py;
    b.ex = w.ex, b.ey = w.ez, b.ez = 63.0f - w.ey;
    b.vx = w.vx, b.vy = w.vz, b.vz = -w.vy;
    b.ox = w.ox, b.oy = w.oz, b.oz = -w.oy;

    if (b.jump_request) {
        out.push_back({b.wade ? 1 : 0, start[0], start[1], start[2], local, -1});
        b.jump_request = 0;
        b.vz = -0.36f;
    }
    float m = 1.0f;
    if (b.airborne)
        m = 0.1f;
    else if (b.bits & move_bit_crouch)
        m = 0.3f;
    else if (((b.buttons & button_bit_secondary) && b.tool == tool_kind_gun) || (b.bits & move_bit_sneak))
        m = 0.5f;
    else if (b.bits & move_bit_sprint)
        m = 1.3f;
    float a = dt * m;
    if ((b.bits & (move_bit_forward | move_bit_back)) && (b.bits & (move_bit_left | move_bit_right)))
        a *= 0.70710677f;
    const float L = sqrtf(b.ox * b.ox + b.oy * b.oy);
    if (b.bits & move_bit_forward) {
        b.vx += b.ox * a;
        b.vy += b.oy * a;
    } else if (b.bits & move_bit_back) {
        b.vx -= b.ox * a;
        b.vy -= b.oy * a;
    }
    if (b.bits & move_bit_left) {
        b.vx -= -b.oy / L * a;
        b.vy -= b.ox / L * a;
    } else if (b.bits & move_bit_right) {
        b.vx += -b.oy / L * a;
        b.vy += b.ox / L * a;
    }
    b.vz = (b.vz + dt) / (dt + 1.0f);
    const float fall = b.vz;
    const float div = b.wade ? 6.0f * dt + 1.0f : b.airborne ? dt + 1.0f : 4.0f * dt + 1.0f;
    b.vx /= div;
    b.vy /= div;
    box_move(b, dt, now);
    if (fall > 0.24f && b.vz == 0.0f) {
        b.vx *= 0.5f;
        b.vy *= 0.5f;
        out.push_back({fall > 0.58f ? 4 : b.wade ? 3 : 2, b.px, 63.0f - b.pz, b.py, local, -1});
    }
    w = b;
    w.px = b.px, w.py = 63.0f - b.pz, w.pz = b.py;
    w.ex = b.ex, w.ey = 63.0f - b.ez, w.ez = b.ey;
    w.vx = b.vx, w.vy = -b.vz, w.vz = b.vy;
    w.ox = b.ox, w.oy = -b.oz, w.oz = b.oy;
    if (w.bits & (move_bit_forward | move_bit_back | move_bit_left | move_bit_right)) {
        const float T = (w.bits & move_bit_sprint) ? 0.3846154f : 0.5f;
        if (now - w.step_sound_time > T && w.vx * w.vx + w.vz * w.vz > 0.015625f && !w.airborne) {
            out.push_back({5 + rand() % 4 + 4 * w.wade, w.px, w.py, w.pz, local, id});
            w.step_sound_time = now;
        }
        if (now - w.step_time > T) {
            w.step_time = now;
            w.step_phase = !w.step_phase;
        }
    }
}

Body body_of(const PlayerRecord& p)
{
    return {p.pos.x, p.pos.y, p.pos.z, p.eye.x, p.eye.y, p.eye.z, p.velocity.x, p.velocity.y, p.velocity.z,
            p.orientation.x, p.orientation.y, p.orientation.z, p.climb_time, p.step_sound_time, p.step_time,
            p.move_bits, p.buttons, p.tool, p.jump_request, p.airborne, p.wade, p.step_phase, p.alive};
}

bool same_bits(const Body& a, const Body& b)
{
    const float fa[15] = {a.px, a.py, a.pz, a.ex, a.ey, a.ez, a.vx, a.vy, a.vz, a.ox, a.oy, a.oz,
                          a.climb_time, a.step_sound_time, a.step_time};
    const float fb[15] = {b.px, b.py, b.pz, b.ex, b.ey, b.ez, b.vx, b.vy, b.vz, b.ox, b.oy, b.oz,
                          b.climb_time, b.step_sound_time, b.step_time};
    return memcmp(fa, fb, sizeof fa) == 0 && a.jump_request == b.jump_request && a.airborne == b.airborne &&
           a.wade == b.wade && a.step_phase == b.step_phase;
}

std::ostream& operator<<(std::ostream& out, const Body& b)
{
    return out.precision(9), out << "pos " << b.px << " " << b.py << " " << b.pz << " eye " << b.ex << " " << b.ey
                                 << " " << b.ez << " v " << b.vx << " " << b.vy << " " << b.vz << " airborne "
                                 << int(b.airborne) << " wade " << int(b.wade) << " climb " << b.climb_time;
}

class PlayerReview : public ::testing::Test {
protected:
    MapCells map;
    std::mt19937 rng{17};
    void SetUp() override
    {
        player_set_clock(read_review_clock);
        player_set_sound_sink(collect);
        // Ground over x, z 100..160: heights 8..12 in steps of one (so step-ups and walls),
        // with pits of bottom water (nothing in the column) and a few low ceilings.
        for (int x = 100; x < 160; x++)
            for (int z = 100; z < 160; z++) {
                const int ground = ((x / 5) * 7 + (z / 4) * 3) % 5 + 8;
                if ((x / 6 + z / 6) % 7 == 0)
                    continue;  // water: the body stands on the bottom layer
                for (int y = ground - 2; y <= ground; y++)
                    map.set(x, y, z);
                if ((x * 13 + z * 7) % 23 == 0)
                    map.set(x, ground + 3 + int(x % 2), z);
            }
    }
    void TearDown() override
    {
        player_set_sound_sink(nullptr);
        player_set_clock(nullptr);
        camera_mode = camera_mode_free;
    }
};

TEST_F(PlayerReview, MovementStepsMatchTheRulesBitForBit)
{
    const float frame_times[] = {1.0f / 60.0f, 1.0f / 144.0f, 1.0f / 30.0f, 0.05f, 0.0123f, 1.0f / 240.0f};
    int climbs = 0, landings = 0, wades = 0, footsteps = 0, bounces = 0, steps = 0;
    local_player_id = 3;
    for (int run = 0; run < 120; run++) {
        PlayerRecord p{};
        p.alive = run % 10 != 9;
        p.connected = 1;
        p.pos = p.eye = {100.5f + float(rng() % 5900) / 100.0f, 14.0f + float(rng() % 300) / 100.0f,
                         100.5f + float(rng() % 5900) / 100.0f};
        p.velocity = {0.0f, 0.0f, 0.0f};
        if (!p.alive)
            p.velocity = {float(int(rng() % 200) - 100) / 300.0f, 0.2f, float(int(rng() % 200) - 100) / 300.0f};
        p.airborne = 1;
        p.tool = uint8_t(rng() % 4);
        const int id = run % 3 == 0 ? 3 : 7;
        camera_mode = run % 2 ? camera_mode_first_person : camera_mode_free;
        const bool local = id == 3 && camera_mode == camera_mode_first_person;
        review_clock = 500.0 + run;
        float yaw = float(rng() % 628) / 100.0f, pitch = 0.3f + float(rng() % 250) / 100.0f;
        for (int frame = 0; frame < 240; frame++) {
            if (frame % 17 == 0) {
                p.move_bits = uint8_t(rng() & (rng() | 0x9F));  // crouch and sneak a quarter of the time
                p.buttons = uint8_t(rng() % 4);
                yaw = float(rng() % 628) / 100.0f;
                pitch = 0.3f + float(rng() % 250) / 100.0f;
            }
            if (frame % 23 == 5 && !p.airborne)
                p.jump_request = 1;
            p.orientation = {sinf(yaw) * sinf(pitch), cosf(pitch), cosf(yaw) * sinf(pitch)};
            const float dt = frame_times[(frame + run) % 6];
            review_clock += dt;
            const float now = float(review_clock);
            Body want = body_of(p);
            std::vector<Sound> want_sounds;
            const unsigned seed = unsigned(run * 1000 + frame);
            srand(seed);
            step_reference(want, dt, id, local, now, want_sounds);
            sounds.clear();
            srand(seed);
            const uint8_t was_airborne = p.airborne;
            player_physics_step(p, dt, id);
            steps++;
            const Body got = body_of(p);
            ASSERT_TRUE(same_bits(got, want)) << "run " << run << " frame " << frame << "\n got  " << got
                                              << "\n want " << want;
            ASSERT_EQ(sounds, want_sounds) << "run " << run << " frame " << frame;
            climbs += p.climb_time == now;
            landings += was_airborne && !p.airborne;
            wades += p.wade;
            footsteps += !sounds.empty() && sounds.back().sound >= player_sound_step_first;
            bounces += !p.alive && p.velocity.y > 0.0f;
        }
    }
    // The runs reached the rules that matter.
    EXPECT_GT(climbs, 20) << steps;
    EXPECT_GT(landings, 200);
    EXPECT_GT(wades, 300);
    EXPECT_GT(footsteps, 20);
    EXPECT_GT(bounces, 10);
    local_player_id = 0;
}

}  // namespace

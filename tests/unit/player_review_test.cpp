// The movement step against the independent float32 model of tests/model/player_model.py,
// bit for bit: random ground with steps, walls, ceilings and bottom water, random keys,
// facings and frame times, living bodies and corpses, and every sound each step plays.
// The model steps the same runs from the same inputs and writes, for each run, a digest of
// the state and sounds after every frame, the end state and the count of each sound into
// player_review_runs.inc; the test command checks that file against the model.
#include "camera.h"
#include "map.h"
#include "map_fixture.h"
#include "player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct ReviewRun {
    uint64_t digest;
    float end[12];  // pos, eye, velocity, climb_time, step_sound_time, step_time
    uint8_t airborne, wade, step_phase;
    int sounds[7];  // jump, water jump, land, water land, fall hurt, step, wading step
};
const ReviewRun review_runs[] = {
#include "player_review_runs.inc"
};

// Every frame runs one step twice from the same state: step_reference on a Body copied from the
// record, then player_physics_step on the record itself. The reference carries a living body into
// a frame with z pointing down, applies keys, gravity and drag, and leaves collision to box_move,
// which asks solid and ends in eye_place; a corpse takes a short path in the world frame. Both
// sides need the same clock value and rand seed, and sounds must be emptied before the real step
// because collect only appends.
double review_clock = 500.0;
double read_review_clock() { return review_clock; }

struct Sound {
    int sound;
    float x, y, z;
    bool local;
    int owner;
};
std::vector<Sound> sounds;
void collect(PlayerSound sound, float x, float y, float z, bool local, int owner)
{
    sounds.push_back({sound, x, y, z, local, owner});
}

// The model's input generator: a 32-bit linear congruential generator, its top 24 bits.
struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// FNV-1a over bytes, as the model folds each frame.
struct Digest {
    uint64_t h = 0xCBF29CE484222325ull;
    void add(const void* data, size_t size)
    {
        for (size_t i = 0; i < size; i++) {
            h ^= static_cast<const uint8_t*>(data)[i];
            h *= 0x100000001B3ull;
        }
    }
    template <class T> void put(T v) { add(&v, sizeof v); }
};

void fold_frame(Digest& d, const PlayerRecord& p)
{
    const float floats[12] = {p.pos.x, p.pos.y, p.pos.z, p.eye.x, p.eye.y, p.eye.z,
                              p.velocity.x, p.velocity.y, p.velocity.z, p.climb_time, p.step_sound_time, p.step_time};
    d.add(floats, sizeof floats);
    const uint8_t flags[4] = {p.airborne, p.wade, p.step_phase, p.jump_request};
    d.add(flags, sizeof flags);
    for (const Sound& s : sounds) {
        // A footstep counts as a plain or a wading step: its entry among the four is random.
        const int32_t kind = s.sound < player_sound_step_first ? s.sound
                             : s.sound < player_sound_step_first + 4 ? 5 : 6;
        d.put(kind);
        d.put(s.x);
        d.put(s.y);
        d.put(s.z);
        d.put(uint8_t(s.local));
        d.put(int32_t(s.owner));
    }
}

class PlayerReview : public ::testing::Test {
protected:
    MapCells map;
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
        local_player_id = 0;
    }
};

TEST_F(PlayerReview, MovementStepsMatchTheModelBitForBit)
{
    const float frame_times[] = {1.0f / 60.0f, 1.0f / 144.0f, 1.0f / 30.0f, 0.05f, 0.0123f, 1.0f / 240.0f};
    const int runs = int(std::size(review_runs)), frames = 240;
    ASSERT_EQ(runs, 120) << "player_review_runs.inc has a row per run";
    int climbs = 0, landings = 0, wades = 0, footsteps = 0, bounces = 0;
    local_player_id = 3;
    Lcg g{17};
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        PlayerRecord p{};
        p.alive = run % 10 != 9;
        p.connected = 1;
        const uint32_t px = g.next(), py = g.next(), pz = g.next();
        p.pos = p.eye = {100.5f + float(px % 5900) / 100.0f, 14.0f + float(py % 300) / 100.0f,
                         100.5f + float(pz % 5900) / 100.0f};
        if (!p.alive) {
            const int vx = int(g.next() % 200) - 100, vz = int(g.next() % 200) - 100;
            p.velocity = {float(vx) / 300.0f, 0.2f, float(vz) / 300.0f};
        }
        p.airborne = 1;
        p.tool = uint8_t(g.next() % 4);
        const int id = run % 3 == 0 ? 3 : 7;
        camera_mode = run % 2 ? camera_mode_first_person : camera_mode_free;
        review_clock = 500.0 + run;
        Digest digest;
        int counted[7] = {};
        for (int frame = 0; frame < frames; frame++) {
            if (frame % 17 == 0) {
                const uint32_t a = g.next(), b = g.next();
                p.move_bits = uint8_t(a & (b | 0x9F));  // crouch and sneak a quarter of the time
                p.buttons = uint8_t(g.next() % 4);
                int o[3];
                for (int& v : o)
                    v = int(g.next() % 201) - 100;
                if (o[0] == 0 && o[2] == 0)
                    o[0] = 1;
                const float ox = float(o[0]), oy = float(o[1]), oz = float(o[2]);
                const float length = std::sqrt(ox * ox + oy * oy + oz * oz);
                p.orientation = {ox / length, oy / length, oz / length};
            }
            if (frame % 23 == 5 && !p.airborne)
                p.jump_request = 1;
            const float dt = frame_times[(frame + run) % 6];
            review_clock += dt;
            const uint8_t was_airborne = p.airborne;
            sounds.clear();
            player_physics_step(p, dt, id);
            fold_frame(digest, p);
            for (const Sound& s : sounds)
                counted[s.sound < player_sound_step_first ? s.sound : s.sound < player_sound_step_first + 4 ? 5 : 6]++;
            climbs += p.climb_time == float(review_clock);
            landings += was_airborne && !p.airborne;
            wades += p.wade;
            footsteps += !sounds.empty() && sounds.back().sound >= player_sound_step_first;
            bounces += !p.alive && p.velocity.y > 0.0f;
        }
        const ReviewRun& want = review_runs[run];
        const float end[12] = {p.pos.x, p.pos.y, p.pos.z, p.eye.x, p.eye.y, p.eye.z,
                               p.velocity.x, p.velocity.y, p.velocity.z, p.climb_time, p.step_sound_time, p.step_time};
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(end[i], want.end[i]) << "end value " << i;
        EXPECT_EQ(p.airborne, want.airborne);
        EXPECT_EQ(p.wade, want.wade);
        EXPECT_EQ(p.step_phase, want.step_phase);
        for (int k = 0; k < 7; k++)
            EXPECT_EQ(counted[k], want.sounds[k]) << "sound " << k;
        EXPECT_EQ(digest.h, want.digest) << "some frame's state or sounds differ from the model's";
    }
    // The runs reached the rules that matter.
    EXPECT_GT(climbs, 20);
    EXPECT_GT(landings, 200);
    EXPECT_GT(wades, 300);
    EXPECT_GT(footsteps, 20);
    EXPECT_GT(bounces, 10);
}

}  // namespace

// Particles: spawning into free slots, casings, the step against the map, shrinking away and
// what is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "effects_fixture.h"

namespace {

class Particles : public Effects {
protected:
    static Particle cube(Vec3 pos, Vec3 velocity, float size)
    {
        Particle p{};
        p.pos = pos;
        p.velocity = velocity;
        p.type = particle_type_cube;
        p.size = size;
        p.created_time = float(effects_now);
        p.color = 0x00102030;
        p.active = 1;
        return p;
    }
};

} // namespace

TEST_F(Particles, SpawnFillsFreeSlotsInOrder)
{
    for (int i = 0; i < particle_pool_size; i++)
        particle_pool[i].active = 1;
    particle_pool[5].active = 0;
    particle_pool[900].active = 0;
    particle_pool[8191].active = 0;
    particle_pool_sync();
    particle_create(0x00FF00, 10, 20, 30, 2.5f, 1.0f, 8, 0.1f, 0.25f);
    for (int slot : {5, 900, 8191}) {
        const Particle& p = particle_pool[slot];
        EXPECT_EQ(p.active, 1) << slot;
        EXPECT_EQ(p.type, particle_type_cube);
        EXPECT_EQ(p.color, 0x00FF00u);
        EXPECT_GE(p.size, 0.1f);
        EXPECT_LE(p.size, 0.25f);
        EXPECT_EQ(p.fade_time, 0.0f);
        float speed = std::sqrt(p.velocity.x * p.velocity.x + p.velocity.y * p.velocity.y
                                + p.velocity.z * p.velocity.z);
        EXPECT_NEAR(speed, 2.5f, 1e-4f); // vertical factor 1: the full speed in any direction
    }
    EXPECT_EQ(active_particles(), particle_pool_size);

    // A vertical factor scales only the upward part of a unit direction.
    particle_init();
    particle_create(0, 0, 0, 0, 20.0f, 1.5f, 64, 0.1f, 0.5f);
    for (int i = 0; i < 64; i++) {
        const Particle& p = particle_pool[i];
        float h = std::sqrt(p.velocity.x * p.velocity.x + p.velocity.z * p.velocity.z) / 20.0f;
        float v = p.velocity.y / 30.0f;
        EXPECT_NEAR(h * h + v * v, 1.0f, 1e-4f) << i;
    }
    EXPECT_EQ(particle_pool[64].active, 0);
}

TEST_F(Particles, CasingLeavesTheGun)
{
    PlayerRecord p{};
    p.weapon = weapon_shotgun;
    p.casing_origin = {1, 2, 3};
    p.casing_direction = {0, 0.5f, -1};
    p.orientation = {0, 0, 1};
    particle_pool[0].active = 1;
    particle_pool_sync();
    particle_create_casing(p);
    const Particle& c = particle_pool[1];
    ASSERT_EQ(c.active, 1);
    EXPECT_EQ(c.type, weapon_shotgun);
    EXPECT_FLOAT_EQ(c.size, 0.1f);
    EXPECT_FLOAT_EQ(c.velocity.y, 1.75f);
    EXPECT_FLOAT_EQ(c.velocity.z, -3.5f);
    EXPECT_FLOAT_EQ(c.orientation.z, 1.0f);
    // A full pool drops the casing.
    for (Particle& q : particle_pool)
        q = {}, q.active = 1, q.type = particle_type_cube;
    particle_pool_sync();
    particle_create_casing(p);
    for (const Particle& q : particle_pool)
        ASSERT_EQ(q.type, particle_type_cube);
}

TEST_F(Particles, ShrinkAwayAndAreNotDrawnAfterwards)
{
    // A casing (0.1) lasts 1.8 s after its first update, grenade debris (0.5) 1.96 s.
    const struct { float size, lifetime; } cases[] = {{0.1f, 1.8f}, {0.5f, 1.96f}};
    std::vector<float> pos(particle_pool_size * 24 * 3);
    std::vector<uint8_t> col(particle_pool_size * 24 * 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        particle_init();
        effects_now = 50.0;
        particle_pool[0] = cube({100, 50, 100}, {0, 0, 0}, c.size);
        particle_pool_sync();
        // Before any update it is drawn at full size.
        ASSERT_EQ(particle_cube_arrays(50.0f, pos.data(), col.data()), 1);
        float lowest = pos[1], highest = pos[1];
        for (int v = 0; v < 24; v++) {
            lowest = std::min(lowest, pos[size_t(v) * 3 + 1]);
            highest = std::max(highest, pos[size_t(v) * 3 + 1]);
        }
        EXPECT_NEAR(highest - lowest, c.size, 1e-5f);
        EXPECT_EQ(col[0], 0x30); // red from the low byte
        EXPECT_EQ(col[2], 0x10);

        particle_update(0.01f); // the first update: fading starts now
        EXPECT_EQ(particle_pool[0].fade_time, 50.0f);
        effects_now = 50.0 + c.lifetime - 0.02;
        particle_update(0.01f);
        EXPECT_EQ(particle_pool[0].active, 1);
        EXPECT_EQ(particle_cube_arrays(float(effects_now), pos.data(), col.data()), 1);
        effects_now = 50.0 + c.lifetime + 0.02;
        particle_update(0.01f);
        EXPECT_EQ(particle_pool[0].active, 0);
        EXPECT_EQ(particle_cube_arrays(float(effects_now), pos.data(), col.data()), 0);
    }
}

TEST_F(Particles, StepAgainstTheMap)
{
    // A floor at height 10 (its top face at 11), a bottom layer, and a wall at x = 40.
    for (int x = 20; x < 40; x++)
        for (int z = 20; z < 40; z++) {
            map_cell_set(x, 10, z, 0x00808080);
            map_cell_set(x, 0, z, 0x00808080);
        }
    for (int y = 11; y < 20; y++)
        map_cell_set(40, y, 30, 0x00808080);
    const float dt = 0.05f;
    // A bounce keeps 0.1^dt of the speed, the air 0.4^dt: 0.1^0.05 = 0.891251, 0.4^0.05 = 0.955219.
    const float friction = 0.891251f, drag = 0.955219f;
    const struct {
        const char* what;
        Vec3 pos, velocity;
        Vec3 pos_after, velocity_after;
    } cases[] = {
        // Gravity first (the lowered probe is clear): -10 - 32 dt = -11.6; the move of -0.58
        // would reach into the floor: y reflected by -0.6 to 6.96, then friction.
        {"falling onto the floor", {30, 11.5f, 30}, {0, -10, 0}, {30, 11.5f, 30}, {0, 6.96f * friction, 0}},
        // Resting on the floor: the lowered probe touches, so no gravity and nothing moves.
        {"resting on the floor", {30, 11.1f, 30}, {0, 0, 0}, {30, 11.1f, 30}, {0, 0, 0}},
        // In the air: gravity, then drag; it moves by the velocity before drag.
        {"in the air", {30, 15, 30}, {1, 0, 0}, {30.05f, 15 - 0.08f, 30}, {drag, -1.6f * drag, 0}},
        // Into the wall along x: x reflected, the rest after gravity, all with friction; the
        // slow y (1.6 * friction) stays, x (-0.6 * 4 * friction) too.
        {"against a wall", {39.85f, 15, 30.5f}, {4, 0, 0}, {39.85f, 15 - 0.08f, 30.5f},
         {-2.4f * friction, -1.6f * friction, 0}},
        // The bottom layer is no obstacle: it keeps falling through it.
        {"in the bottom layer", {30, 0.5f, 30}, {0, -1, 0}, {30, 0.5f - 0.13f, 30}, {0, -2.6f * drag, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        particle_init();
        particle_pool[0] = cube(c.pos, c.velocity, 0.2f);
        particle_pool_sync();
        particle_update(dt);
        const Particle& p = particle_pool[0];
        EXPECT_NEAR(p.pos.x, c.pos_after.x, 1e-4f);
        EXPECT_NEAR(p.pos.y, c.pos_after.y, 1e-4f);
        EXPECT_NEAR(p.pos.z, c.pos_after.z, 1e-4f);
        EXPECT_NEAR(p.velocity.x, c.velocity_after.x, 1e-4f);
        EXPECT_NEAR(p.velocity.y, c.velocity_after.y, 1e-4f);
        EXPECT_NEAR(p.velocity.z, c.velocity_after.z, 1e-4f);
    }
}

TEST_F(Particles, ProbeAnswersAsTheBoxTest)
{
    // Random blocks near a corner of the map and in the bottom layers; random cubes among them,
    // many with faces exactly on cell borders, some outside the map.
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> cell(0, 7);
    for (int i = 0; i < 120; i++)
        map_cell_set(cell(rng), cell(rng) % 4, cell(rng), 0x00808080);
    std::uniform_real_distribution<float> where(-1.5f, 9.0f);
    const float sizes[] = {0.1f, 0.25f, 0.5f, 1.0f, 2.0f};
    int hits = 0, misses = 0;
    for (int i = 0; i < 20000; i++) {
        float s = sizes[i % 5];
        float x = where(rng), y = where(rng) * 0.5f, z = where(rng);
        if (i % 3 == 0) // faces on cell borders
            x = std::round(x) + s / 2, y = std::round(y) - s / 2;
        Box b{};
        box_set_size(b, s, s, s);
        box_set_center(b, x, y, z);
        bool want = box_hits_map(b, 1);
        ASSERT_EQ(particle_touches_map(x, y, z, s), want) << x << " " << y << " " << z << " " << s;
        (want ? hits : misses)++;
    }
    EXPECT_GT(hits, 2000);
    EXPECT_GT(misses, 2000);
}

TEST_F(Particles, SpawnsTakeTheLowestFreeSlotsAsTheyComeFree)
{
    // Rounds of spawns, casings and updates in which random particles expire; after each
    // round every slot a spawn took must be the lowest free one by the active flags at that
    // moment, found by walking the pool from slot 0.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> counts(0, 700);
    auto lowest_free_by_walk = [] {
        for (int i = 0; i < particle_pool_size; i++)
            if (!particle_pool[i].active)
                return i;
        return -1;
    };
    PlayerRecord shooter{};
    shooter.weapon = weapon_smg;
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        int count = counts(rng);
        for (int k = 0; k < count; k++) {
            int want = lowest_free_by_walk();
            if (k % 7 == 3)
                particle_create_casing(shooter);
            else
                particle_create(uint32_t(k), 10, 60, 10, 2.5f, 1.0f, 1, 0.1f, 0.25f);
            if (want < 0) {
                ASSERT_EQ(active_particles(), particle_pool_size);
                continue;
            }
            ASSERT_EQ(particle_pool[want].active, 1) << k;
            ASSERT_EQ(particle_pool[want].created_time, float(effects_now));
        }
        EXPECT_EQ(particle_free_slots(), particle_pool_size - active_particles());
        // Some particles shrink away: those given a start long ago.
        for (int i = 0; i < particle_pool_size; i++)
            if (particle_pool[i].active && rng() % 3 == 0)
                particle_pool[i].fade_time = float(effects_now) - 2.5f;
        effects_now += 0.01;
        particle_update(0.01f);
        EXPECT_EQ(particle_free_slots(), particle_pool_size - active_particles());
    }
}

TEST_F(Particles, AFullPoolTakesNothingAndEmptiesAgain)
{
    particle_create(0x123456, 10, 60, 10, 2.5f, 1.0f, particle_pool_size + 100, 0.1f, 0.25f);
    EXPECT_EQ(active_particles(), particle_pool_size);
    EXPECT_EQ(particle_free_slots(), 0);
    // A full pool draws no random numbers: the generator goes on where it stood.
    srand(9);
    int expected = rand();
    srand(9);
    particle_create(0x654321, 10, 60, 10, 2.5f, 1.0f, 8, 0.1f, 0.25f);
    EXPECT_EQ(rand(), expected);
    for (const Particle& p : particle_pool)
        ASSERT_EQ(p.color, 0x123456u);
    // All of them shrink away in one step; the next spawn starts at slot 0 again.
    for (Particle& p : particle_pool)
        p.fade_time = float(effects_now) - 2.5f;
    particle_update(0.01f);
    EXPECT_EQ(active_particles(), 0);
    EXPECT_EQ(particle_free_slots(), particle_pool_size);
    particle_create(0x00FF00, 10, 60, 10, 2.5f, 1.0f, 3, 0.1f, 0.25f);
    EXPECT_EQ(particle_pool[0].color, 0x00FF00u);
    EXPECT_EQ(particle_pool[2].color, 0x00FF00u);
    EXPECT_EQ(particle_pool[3].active, 0);
}

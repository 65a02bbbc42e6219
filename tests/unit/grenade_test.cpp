// Grenades: the bouncing point physics worked through by hand for a floor, a wall, a ceiling,
// the water layer and the map's edge; the fuse; the pool; values a message may not bring.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "effects_fixture.h"

namespace {

class Grenades : public Effects {};

struct Step {
    int result;   // grenade_move's answer
    Vec3 pos;     // world frame afterwards
    Vec3 velocity;
};

void expect_near(const Vec3& got, const Vec3& want)
{
    EXPECT_NEAR(got.x, want.x, 1e-4f);
    EXPECT_NEAR(got.y, want.y, 1e-4f);
    EXPECT_NEAR(got.z, want.z, 1e-4f);
}

} // namespace

TEST_F(Grenades, ThrowsStepByStep)
{
    // Every step is one tick (dt = 1/32, so the step moves by exactly the velocity after
    // gravity adds 1/32 downwards). Physics frame: depth = 63 - height.
    const struct {
        const char* what;
        std::vector<Vec3> solid; // cells, world frame
        Vec3 pos, velocity;
        std::vector<Step> steps;
    } cases[] = {
        {"onto a floor at height 10",
         {{100, 10, 100}},
         {100.5f, 11.0f, 100.5f}, {0, -0.5f, 0},
         // depth 52 -> 52.53125, free; then 53.09375 is the floor's cell: bounce, the step is
         // refused and the reflected speed 0.5625 damped to 0.2025; then free again upwards.
         {{grenade_moved, {100.5f, 10.46875f, 100.5f}, {0, -0.53125f, 0}},
          {grenade_bounced, {100.5f, 10.46875f, 100.5f}, {0, 0.2025f, 0}},
          {grenade_moved, {100.5f, 10.64f, 100.5f}, {0, 0.17125f, 0}}}},
        {"into a wall across x",
         {{105, 16, 100}},
         {104.5f, 15.5f, 100.5f}, {1.0f, 0, 0},
         // The cell ahead in x is solid, the depth unchanged: x is reflected, all damped.
         {{grenade_bounced, {104.5f, 15.5f, 100.5f}, {-0.36f, -0.01125f, 0}}}},
        {"up against a ceiling (a physics cell at depth d is the world's height 63 - d)",
         {{50, 21, 60}},
         {50.5f, 19.5f, 60.5f}, {0, 1.0f, 0},
         {{grenade_bounced, {50.5f, 19.5f, 60.5f}, {0, -0.34875f, 0}}}},
        {"into the water: the bottom layer counts as the air above it",
         {{30, 0, 30}},
         {30.5f, 1.2f, 30.5f}, {0, -0.5f, 0},
         // Depth 62.33, 62.89 (height 1, air), 63.49 (tested as depth 62: air), then 64.11,
         // below the map, which is solid.
         {{grenade_moved, {30.5f, 0.66875f, 30.5f}, {0, -0.53125f, 0}},
          {grenade_moved, {30.5f, 0.10625f, 30.5f}, {0, -0.5625f, 0}},
          {grenade_moved, {30.5f, -0.4875f, 30.5f}, {0, -0.59375f, 0}},
          {grenade_bounced, {30.5f, -0.4875f, 30.5f}, {0, 0.225f, 0}}}},
        {"over the map's last column into a block on the first",
         {{0, 21, 200}},
         {511.5f, 20.5f, 200.5f}, {1.0f, 0, 0},
         {{grenade_bounced, {511.5f, 20.5f, 200.5f}, {-0.36f, -0.01125f, 0}}}},
        {"over the map's last column with nothing on the first",
         {},
         {511.5f, 20.5f, 200.5f}, {1.0f, 0, 0},
         {{grenade_moved, {512.5f, 20.46875f, 200.5f}, {1.0f, -0.03125f, 0}}}},
        {"settling on a floor: touching, not bouncing",
         {{80, 10, 80}},
         {80.5f, 10.05f, 80.5f}, {0, 0, 0},
         // Depth 52.95 -> 52.98125 free; then 53.04375 is the floor's, at speeds of 0.1 or
         // less: answer 1; the damped rebound of 0.0225 lifts it to 52.99; then 53.03 again.
         {{grenade_moved, {80.5f, 10.01875f, 80.5f}, {0, -0.03125f, 0}},
          {grenade_touched, {80.5f, 10.01875f, 80.5f}, {0, 0.0225f, 0}},
          {grenade_moved, {80.5f, 10.01f, 80.5f}, {0, -0.00875f, 0}},
          {grenade_touched, {80.5f, 10.01f, 80.5f}, {0, 0.0144f, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        map_all_air();
        for (const Vec3& s : c.solid)
            map_cell_set(int(s.x), int(s.y), int(s.z), 0x00336699);
        Grenade g{1, 0, 3.0f, 0, c.pos, c.velocity};
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            EXPECT_EQ(grenade_move(g, 1.0f / 32.0f), c.steps[i].result);
            expect_near(g.pos, c.steps[i].pos);
            expect_near(g.velocity, c.steps[i].velocity);
        }
    }
}

TEST_F(Grenades, ClipWrapsOnceAndTheBottomIsSolid)
{
    map_cell_set(3, 40, 7, 0x00336699);   // depth 23
    map_cell_set(4, 1, 4, 0x00336699);    // height 1: depth 62, and 63 reads it too
    const struct { int x, y, z; bool solid; } cases[] = {
        {3, 7, 23, true},       {3 + 512, 7, 23, true}, {3 - 512, 7, 23, true},
        {3 + 1024, 7, 23, false}, // wraps only once: still outside, so not solid
        {3, 7, -1, false},      {3, 7, 64, true},       {3, 7, 1000, true},
        {4, 4, 62, true},       {4, 4, 63, true},       {5, 5, 63, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grenade_clip(c.x, c.y, c.z), c.solid) << c.x << " " << c.y << " " << c.z;
}

TEST_F(Grenades, FuseAndExplosion)
{
    Grenade* g = grenade_add(4, 2.0f, {200.5f, 30.0f, 200.5f}, {0, 0, 0});
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->created_time, 50.0f);
    effects_now = 52.0; // exactly the fuse: not yet
    grenade_update(1.0f / 60.0f);
    EXPECT_EQ(g->active, 1);
    EXPECT_EQ(active_particles(), 0);
    effects_now = 52.01;
    grenade_update(1.0f / 60.0f);
    EXPECT_EQ(g->active, 0);
    ASSERT_EQ(active_particles(), 64);
    const Particle& p = particle_pool[0];
    EXPECT_EQ(p.color, 0x505050u);
    EXPECT_FLOAT_EQ(p.pos.y, g->pos.y + 1.5f);

    // Held too long: fuse 0, no speed, at the thrower; gone at the first later update.
    particle_init();
    map_cell_set(60, 0, 70, 0x00AA5511); // the water under it
    g = grenade_add(4, 0.0f, {60.5f, 0.5f, 70.5f}, {0, 0, 0});
    ASSERT_NE(g, nullptr);
    grenade_update(0.01f);
    EXPECT_EQ(g->active, 1);
    effects_now += 0.01;
    grenade_update(0.01f);
    EXPECT_EQ(g->active, 0);
    EXPECT_EQ(particle_pool[0].color, 0x00AA5511u); // below height 1: the water's colour
}

// Below height 1 a grenade explodes in the water: its burst takes the colour of the bottom
// cell under it; at 1 and above, the burst is grey whatever lies below.
TEST_F(Grenades, OnlyAnExplosionBelowHeightOneTakesTheWatersColour)
{
    const struct { float height; uint32_t color; } cases[] = {{0.9f, 0x00AA5511u}, {1.1f, 0x505050u}};
    map_cell_set(60, 0, 70, 0x00AA5511);
    for (auto& c : cases) {
        SCOPED_TRACE(c.height);
        particle_init();
        Grenade* g = grenade_add(4, 0.0f, {60.5f, c.height, 70.5f}, {0, 0, 0});
        ASSERT_NE(g, nullptr);
        effects_now += 0.01;
        grenade_update(0.01f);
        ASSERT_EQ(g->active, 0);
        ASSERT_EQ(active_particles(), 64);
        EXPECT_EQ(particle_pool[0].color, c.color);
    }
}

TEST_F(Grenades, FullPoolOverwritesTheLastEntry)
{
    for (int i = 0; i < grenade_pool_size; i++)
        ASSERT_EQ(grenade_new(), &grenade_pool[i]);
    effects_now = 60.0;
    Grenade* last = grenade_new();
    EXPECT_EQ(last, &grenade_pool[grenade_pool_size - 1]);
    EXPECT_EQ(last->created_time, 50.0f); // untouched: the caller's values replace it
    grenade_pool[3].active = 0;
    EXPECT_EQ(grenade_new(), &grenade_pool[3]);
    EXPECT_EQ(grenade_pool[3].created_time, 60.0f);
}

TEST_F(Grenades, ValuesThatAreNotNumbersAreDropped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct { float fuse; Vec3 pos, velocity; } bad[] = {
        {nan, {1, 30, 1}, {0, 0, 0}},
        {inf, {1, 30, 1}, {0, 0, 0}},
        {2, {nan, 30, 1}, {0, 0, 0}},
        {2, {1, -inf, 1}, {0, 0, 0}},
        {2, {1, 30, 1}, {0, nan, 0}},
        {2, {1, 30, 1}, {0, 0, inf}},
    };
    for (const auto& b : bad)
        EXPECT_EQ(grenade_add(1, b.fuse, b.pos, b.velocity), nullptr);
    for (const Grenade& g : grenade_pool)
        ASSERT_EQ(g.active, 0);
    // Far off but finite is kept and moved without trouble.
    Grenade* far = grenade_add(1, 3, {1e30f, 30, -1e30f}, {1e20f, 0, 0});
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(grenade_move(*far, 0.02f), grenade_moved);
}

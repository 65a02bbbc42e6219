// Tracers: the flight into the open, the stop at a wall with a player in front of it, the
// pool, and velocities that give no direction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects_fixture.h"
#include "model.h"

namespace {

class Tracers : public Effects {
protected:
    kv6_model saved[4];
    kv6_model* parts[4] = {&model_playerhead, &model_playertorso, &model_playerarms, &model_playerleg};

    // The body parts as boxes of 2 x 2 x 2 blocks around their anchors, so a shot along the
    // player's height meets one.
    void SetUp() override
    {
        Effects::SetUp();
        for (int i = 0; i < 4; i++) {
            saved[i] = *parts[i];
            parts[i]->size_x = parts[i]->size_y = parts[i]->size_z = 20;
            parts[i]->pivot_x = parts[i]->pivot_y = parts[i]->pivot_z = 10;
            parts[i]->scale = 0.1f;
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 4; i++)
            *parts[i] = saved[i];
        players_reset_all();
        Effects::TearDown();
    }
    static void frames(int n, float dt)
    {
        for (int i = 0; i < n; i++) {
            effects_now += dt;
            tracer_update(dt);
        }
    }
};

} // namespace

TEST_F(Tracers, IntoTheOpenSkyForHalfASecond)
{
    tracer_add(weapon_smg, 100, 40, 100, 8, 0, 0);
    const Tracer& t = tracer_pool[0];
    ASSERT_EQ(t.active, 1);
    EXPECT_EQ(t.type, weapon_smg);
    EXPECT_FLOAT_EQ(t.pos.x, 102.0f); // a quarter tick ahead
    // 30 frames of 1/60 s are 0.5 s, 8 blocks a tick for 16 ticks: 128 blocks.
    frames(30, 1.0f / 60.0f);
    EXPECT_EQ(t.active, 1);
    EXPECT_NEAR(t.pos.x, 230.0f, 1e-2f);
    frames(1, 1.0f / 60.0f);
    EXPECT_EQ(t.active, 0);
}

TEST_F(Tracers, StopsAtAWallWithAPlayerInFront)
{
    // A one-block wall at x = 110, a player at x = 105.5 between it and the shooter. One frame
    // of 1/30 s carries the tracer from 102.5 by 8.53 blocks, past the wall's far face at 111.
    for (int y = 25; y < 36; y++)
        for (int z = 95; z < 106; z++)
            map_cell_set(110, y, z, 0x00808080);
    PlayerRecord& p = player_table[7];
    p.connected = p.alive = 1;
    p.team = 0;
    p.pos = p.eye = {105.5f, 30.0f, 100.5f};
    p.orientation = p.orientation_smooth = {-1, 0, 0};

    // The shot test alone names the player: it is nearer than the block. Moving the tracer on
    // a full frame then would carry it through the wall.
    HitResult hit;
    hitscan_all(hit, -1, {102.5f, 30.0f, 100.5f}, {1, 0, 0}, 8.0f * 32.0f / 30.0f);
    ASSERT_EQ(hit.kind, hit_player);

    tracer_add(weapon_rifle, 100.5f, 30.0f, 100.5f, 8, 0, 0);
    frames(1, 1.0f / 30.0f);
    const Tracer& t = tracer_pool[0];
    EXPECT_EQ(t.active, 0);
    EXPECT_LT(t.pos.x, 110.0f);

    // Without the wall the player does not stop it.
    for (int y = 25; y < 36; y++)
        for (int z = 95; z < 106; z++)
            map_cell_set(110, y, z, -1);
    tracer_add(weapon_rifle, 100.5f, 30.0f, 100.5f, 8, 0, 0);
    frames(1, 1.0f / 30.0f);
    EXPECT_EQ(t.active, 1);
    EXPECT_NEAR(t.pos.x, 102.5f + 8.0f * 32.0f / 30.0f, 1e-3f);
}

TEST_F(Tracers, FiredDownReachesTheGround)
{
    // Ground whose top is at 20, 20 below the muzzle at 40: the tracer starts a quarter tick
    // ahead at 38 and falls 8 * 32 / 60 = 4.27 a frame. The ground far below does not stop it
    // in its first frame; it stops once the ground is within a frame's fall.
    for (int x = 95; x < 106; x++)
        for (int z = 95; z < 106; z++)
            map_cell_set(x, 19, z, 0x00808080);
    tracer_add(weapon_rifle, 100, 40, 100, 0, -8, 0);
    const Tracer& t = tracer_pool[0];
    frames(1, 1.0f / 60.0f);
    ASSERT_EQ(t.active, 1);
    EXPECT_NEAR(t.pos.y, 38.0f - 4.2667f, 1e-3f);
    frames(3, 1.0f / 60.0f);
    EXPECT_EQ(t.active, 1);
    EXPECT_NEAR(t.pos.y, 38.0f - 4 * 4.2667f, 1e-3f); // 20.93: the ground now within a fall
    frames(1, 1.0f / 60.0f);
    EXPECT_EQ(t.active, 0);
    EXPECT_GE(t.pos.y, 20.0f);
}

TEST_F(Tracers, PoolAndDirectionlessVelocities)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    tracer_add(weapon_rifle, 1, 40, 1, 0, 0, 0);
    tracer_add(weapon_rifle, 1, 40, 1, nan, 1, 0);
    tracer_add(weapon_rifle, 1, 40, 1, 1, inf, 0);
    tracer_add(weapon_rifle, nan, 40, 1, 1, 0, 0);
    tracer_add(weapon_rifle, 1, -inf, 1, 1, 0, 0);
    for (const Tracer& t : tracer_pool)
        ASSERT_EQ(t.active, 0);

    // A type out of range keeps the slot's last one; a full pool drops the tracer.
    tracer_add(weapon_shotgun, 1, 40, 1, 1, 0, 0);
    tracer_pool[0].active = 0;
    tracer_add(9, 1, 40, 1, 1, 0, 0);
    EXPECT_EQ(tracer_pool[0].type, weapon_shotgun);
    for (Tracer& t : tracer_pool)
        t.active = 1, t.created_time = 1.0f;
    tracer_add(weapon_smg, 5, 40, 5, 1, 0, 0);
    for (const Tracer& t : tracer_pool)
        ASSERT_EQ(t.created_time, 1.0f);
}

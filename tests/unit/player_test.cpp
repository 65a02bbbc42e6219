// Player table, reset rules and the small per-record helpers.
#include <gtest/gtest.h>

#include "player.h"

TEST(PlayerTable, ResetClearsTheSlotAndKeepsTheRest)
{
    PlayerRecord p{};
    p.connected = 1;
    p.alive = 1;
    p.tool = tool_kind_spade;
    p.velocity = {1.0f, 2.0f, 3.0f};
    p.move_bits = 0xFF;
    p.buttons = button_bits_all;
    p.jump_request = p.airborne = p.wade = 1;
    p.score = 7;
    p.pos = {10.0f, 20.0f, 30.0f};
    player_reset(p);
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(p.alive, 0);
    EXPECT_EQ(p.tool, tool_kind_gun);
    EXPECT_EQ(p.block_color[0], 111);
    EXPECT_EQ(p.block_color[1], 111);
    EXPECT_EQ(p.block_color[2], 111);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.y, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.0f);
    EXPECT_EQ(p.move_bits | p.buttons | p.jump_request | p.airborne | p.wade, 0);
    EXPECT_EQ(p.score, 7);
    EXPECT_EQ(p.pos.y, 20.0f);

    player_table[3].score = 9;
    players_reset_all();
    EXPECT_EQ(player_table[3].score, 0);
}

TEST(PlayerTable, FollowRulesDependOnTheLocalTeam)
{
    const struct { uint8_t local_team, team, connected; bool follow; } cases[] = {
        {0, 0, 1, true}, {0, 1, 1, false}, {0, 0, 0, false},
        {team_spectator, 1, 1, true}, {team_spectator, team_spectator, 1, false},
        {1, team_spectator, 1, false},
    };
    players_reset_all();
    local_player_id = 5;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.local_team) << " " << int(c.team));
        player_table[5].team = c.local_team;
        player_table[9].team = c.team;
        player_table[9].connected = c.connected;
        EXPECT_EQ(player_can_follow(player_table[9]), c.follow);
    }
    local_player_id = 0;
}

TEST(PlayerTable, EyeAndFollowHeights)
{
    PlayerRecord p{};
    EXPECT_FLOAT_EQ(player_eye_height(p), 1.1f);
    p.move_bits = move_bit_crouch;
    EXPECT_FLOAT_EQ(player_eye_height(p), 1.05f);
    EXPECT_EQ(player_follow_height(p), 1.0f);
    p.alive = 1;
    EXPECT_EQ(player_follow_height(p), 0.0f);
}

// ---- movement ----------------------------------------------------------------------------

#include <cmath>
#include <vector>

#include "camera.h"
#include "map_fixture.h"

namespace {

double test_clock = 100.0;
double read_test_clock()
{
    return test_clock;
}

struct HeardSound {
    PlayerSound sound;
    float x, y, z;
    bool local;
    int owner;
};
std::vector<HeardSound> heard;
void hear(PlayerSound sound, float x, float y, float z, bool local, int owner)
{
    heard.push_back({sound, x, y, z, local, owner});
}

// A floor at height 30 over x, z in [0, 64): in the physics frame its cells are layer 33,
// so a standing body rests with its feet (z + 2.25) just above 33.
class PlayerPhysics : public testing::Test {
protected:
    MapCells map;
    void SetUp() override
    {
        player_set_clock(read_test_clock);
        player_set_sound_sink(hear);
        heard.clear();
        test_clock = 100.0;
        camera_mode = camera_mode_free;
        local_player_id = 0;
        map.layer(30, 0, 64, 0, 64);
    }
    void TearDown() override
    {
        player_set_sound_sink(nullptr);
        player_set_clock(nullptr);
    }
    // A living record in the physics frame, feet just above the floor.
    static PlayerRecord physics_body(float x, float y, float z)
    {
        PlayerRecord p{};
        p.alive = p.connected = 1;
        p.pos = p.eye = {x, y, z};
        p.orientation = {1.0f, 0.0f, 0.0f};
        return p;
    }
};

}  // namespace

TEST_F(PlayerPhysics, ClipBoxBoundsAndTheWaterLayer)
{
    map.set(5, 1, 5);      // physics layer 62
    map.set(6, 63, 6);     // physics layer 0
    const struct { float x, y, z; bool solid; } cases[] = {
        {-0.01f, 5.0f, 5.0f, true}, {512.0f, 5.0f, 5.0f, true}, {5.0f, -0.5f, 5.0f, true},
        {5.0f, 512.0f, 5.0f, true}, {6.5f, 6.5f, -0.5f, false}, {6.5f, 6.5f, 0.5f, true},
        {5.5f, 5.5f, 62.5f, true}, {5.5f, 5.5f, 63.5f, true},  // layer 63 reads layer 62
        {7.5f, 7.5f, 63.5f, false}, {7.5f, 7.5f, 64.0f, true}, {7.5f, 7.5f, 70.0f, true},
        {20.5f, 20.5f, 33.0f, true}, {20.5f, 20.5f, 32.99f, false},
        {NAN, 5.0f, 5.0f, true}, {5.0f, 5.0f, NAN, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        EXPECT_EQ(clip_box(c.x, c.y, c.z), c.solid);
    }
}

// One box move per row, physics frame, dt = 1/60: a move covers 32/60 = 8/15 of a tick's
// velocity. The wanted positions are worked out in that fraction.
TEST_F(PlayerPhysics, BoxMoveTable)
{
    map.layer(31, 20, 21, 0, 64);   // a one-block step at x = 20 (physics layer 32)
    map.layer(31, 10, 11, 0, 64);   // a two-block wall at x = 10
    map.layer(32, 10, 11, 0, 64);
    map.layer(34, 0, 5, 0, 64);     // a ceiling at physics layer 29 over x < 5
    const float dt = 1.0f / 60.0f;
    struct Case {
        const char* name;
        float x, z, vx, vz, orientation_z;
        uint8_t bits;
        float want_x, want_z, want_vx, want_vz;
        uint8_t want_airborne;
        bool climbed;
    };
    // 30.5 + 0.25 * 8/15 = 30.633333; 19.4 + 0.3 * 8/15 = 19.56; a step-up lifts the body
    // by one block: 30.74 - 1 = 29.74; falling crouched feet 30.7 + 0.1 * 8/15 = 30.753333;
    // rising 30 - 0.36 * 8/15 = 29.808.
    const float stand = 30.74f, x0 = 19.4f, climbed_z = 29.74f;
    const Case cases[] = {
        {"walking on the flat", 30.5f, stand, 0.25f, 0.0f, 0.0f, 0, 30.633333f, stand, 0.25f, 0.0f, 1, false},
        {"step-up", x0, stand, 0.3f, 0.0f, 0.0f, 0, 19.56f, climbed_z, 0.15f, 0.0f, 1, true},
        {"no step-up crouching", x0, stand, 0.3f, 0.0f, 0.0f, move_bit_crouch, x0, stand, 0.0f, 0.0f, 1, false},
        {"no step-up sprinting", x0, stand, 0.3f, 0.0f, 0.0f, move_bit_sprint, x0, stand, 0.0f, 0.0f, 1, false},
        {"no step-up looking down", x0, stand, 0.3f, 0.0f, 0.5f, 0, x0, stand, 0.0f, 0.0f, 1, false},
        {"step-up looking a little down", x0, stand, 0.3f, 0.0f, 0.49f, 0, 19.56f, climbed_z, 0.15f, 0.0f, 1, true},
        {"two-block wall", 11.6f, stand, -0.3f, 0.0f, 0.0f, 0, 11.6f, stand, 0.0f, 0.0f, 1, false},
        {"standing feet land", 30.5f, 30.7f, 0.0f, 0.1f, 0.0f, 0, 30.5f, 30.7f, 0.0f, 0.0f, 0, false},
        {"crouched feet still fall", 30.5f, 30.7f, 0.0f, 0.1f, 0.0f, move_bit_crouch, 30.5f, 30.753333f, 0.0f, 0.1f, 1, false},
        {"head under the ceiling", 2.5f, 30.5f, 0.0f, -0.36f, 0.0f, 0, 2.5f, 30.5f, 0.0f, 0.0f, 1, false},
        {"head under the ceiling crouched", 2.5f, 30.5f, 0.0f, -0.36f, 0.0f, move_bit_crouch, 2.5f, 30.5f, 0.0f, 0.0f, 1, false},
        {"rising in the open", 30.5f, 30.0f, 0.0f, -0.36f, 0.0f, 0, 30.5f, 29.808f, 0.0f, -0.36f, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_clock += 1.0;
        PlayerRecord p = physics_body(c.x, 20.5f, c.z);
        p.velocity = {c.vx, 0.0f, c.vz};
        p.orientation.z = c.orientation_z;
        p.move_bits = c.bits;
        p.airborne = 1;
        player_box_move(p, dt);
        // Positions near 30 carry a few single-precision steps of rounding (2e-6 each).
        EXPECT_NEAR(p.pos.x, c.want_x, 1e-5f);
        EXPECT_NEAR(p.pos.z, c.want_z, 1e-5f);
        EXPECT_FLOAT_EQ(p.velocity.x, c.want_vx);
        EXPECT_FLOAT_EQ(p.velocity.z, c.want_vz);
        EXPECT_EQ(p.airborne, c.want_airborne);
        EXPECT_EQ(p.climb_time == (float)test_clock, c.climbed);
        // Right after a step-up the eye is one block lower (larger z) than the body.
        EXPECT_NEAR(p.eye.z, c.climbed && !(c.bits & move_bit_crouch) ? c.want_z + 1.0f : c.want_z, 1e-5f);
    }
}

TEST_F(PlayerPhysics, EyeRisesBackOverAQuarterSecond)
{
    const struct { float since_climb; uint8_t bits; float lowered; } cases[] = {
        {0.0f, 0, 1.0f}, {0.1f, 0, 0.6f}, {0.2f, 0, 0.2f}, {0.25f, 0, 0.0f}, {0.3f, 0, 0.0f},
        {0.1f, move_bit_crouch, 0.0f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.since_climb);
        PlayerRecord p = physics_body(5.0f, 5.0f, 20.0f);
        p.move_bits = c.bits;
        float now = player_now();
        p.climb_time = now - c.since_climb;
        player_eye_update(p);
        // (0.25 - since) * 4 blocks lower; the clock near 100 rounds the times by 8e-6.
        EXPECT_NEAR(p.eye.z - 20.0f, c.lowered, 1e-4);
        if (c.lowered == 0.0f) {
            EXPECT_EQ(p.eye.z, 20.0f);
        }
    }
}

// A record in the world frame at physics height z (30.74 is just above the floor); when
// settle is set it first falls the last bit onto what is below it.
static PlayerRecord world_body(float x, float z, float physics_z = 30.74f, bool settle = true)
{
    PlayerRecord p{};
    p.alive = p.connected = 1;
    p.pos = p.eye = {x, 63.0f - physics_z, z};
    p.orientation = {1.0f, 0.0f, 0.0f};
    p.airborne = 1;
    for (int i = 0; settle && i < 10 && p.airborne; i++)
        player_physics_step(p, 1.0f / 60.0f, 9);
    EXPECT_TRUE(!settle || !p.airborne);
    p.velocity = {0.0f, 0.0f, 0.0f};
    return p;
}

TEST_F(PlayerPhysics, WalkingKeysAndTheDiagonalFactor)
{
    const float dt = 1.0f / 60.0f;
    const float d = 0.70710677f;
    // World orientation (0.6, 0, 0.8): physics (0.6, 0.8, 0); strafe direction (-0.8, 0.6).
    // A key adds dt = 1/60 along its direction, which the ground friction divides by
    // 4/60 + 1 = 64/60: 1/64 = 0.015625 per tick, times the diagonal factor for a pair.
    const float unit = 0.015625f;
    const struct { uint8_t bits; float forward, left; } cases[] = {
        {move_bit_forward, 1.0f, 0.0f},
        {move_bit_back, -1.0f, 0.0f},
        {move_bit_forward | move_bit_back, 1.0f, 0.0f},
        {move_bit_left, 0.0f, 1.0f},
        {move_bit_right, 0.0f, -1.0f},
        {move_bit_left | move_bit_right, 0.0f, 1.0f},
        {move_bit_forward | move_bit_left, d, d},
        {move_bit_back | move_bit_right, -d, -d},
        {move_bit_forward | move_bit_back | move_bit_right, d, -d},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.bits));
        PlayerRecord p = world_body(30.5f, 30.5f);
        p.orientation = {0.6f, 0.0f, 0.8f};
        p.move_bits = c.bits;
        player_physics_step(p, dt, 9);
        // Velocity along the facing and along the left-hand strafe direction.
        float along = p.velocity.x * 0.6f + p.velocity.z * 0.8f;
        float side = p.velocity.x * 0.8f - p.velocity.z * 0.6f;
        EXPECT_NEAR(along, c.forward * unit, 1e-7);
        EXPECT_NEAR(side, c.left * unit, 1e-7);
        EXPECT_EQ(p.airborne, 0);
    }
}

TEST_F(PlayerPhysics, AccelerationFactors)
{
    const float dt = 1.0f / 30.0f;
    // Forward along +x adds dt times the factor; friction divides by 4/30 + 1 = 34/30 on
    // the ground and by 1/30 + 1 = 31/30 in the air: factor / 34 and 0.1 / 31 per tick.
    const struct { uint8_t bits, buttons, tool, airborne; float factor, vx; } cases[] = {
        {0, 0, tool_kind_gun, 0, 1.0f, 0.0294117647f},                              // 1/34
        {move_bit_sprint, 0, tool_kind_gun, 0, 1.3f, 0.0382352941f},                // 1.3/34
        {move_bit_sneak, 0, tool_kind_gun, 0, 0.5f, 0.0147058824f},                 // 0.5/34
        {move_bit_sprint, button_bit_secondary, tool_kind_gun, 0, 0.5f, 0.0147058824f},   // aiming
        {move_bit_sprint, button_bit_secondary, tool_kind_spade, 0, 1.3f, 0.0382352941f}, // not aiming
        {move_bit_crouch | move_bit_sprint, 0, tool_kind_gun, 0, 0.3f, 0.00882352941f},   // 0.3/34
        {move_bit_crouch, 0, tool_kind_gun, 1, 0.1f, 0.00322580645f},               // 0.1/31
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bits) << " " << int(c.buttons) << " " << c.factor);
        PlayerRecord p = world_body(30.5f, 30.5f);
        p.move_bits = c.bits | move_bit_forward;
        p.buttons = c.buttons;
        p.tool = c.tool;
        p.airborne = c.airborne;
        // A crouched body is 0.9 lower in the world frame for the same feet.
        if (c.bits & move_bit_crouch)
            p.pos.y -= 0.9f;
        player_physics_step(p, dt, 9);
        EXPECT_FLOAT_EQ(p.velocity.x, c.vx);
    }
}

TEST_F(PlayerPhysics, FacingStraightUpGivesNoStrafeAndNoNaN)
{
    PlayerRecord p = world_body(30.5f, 30.5f);
    p.orientation = {0.0f, 1.0f, 0.0f};
    p.move_bits = move_bit_left | move_bit_forward;
    player_physics_step(p, 1.0f / 60.0f, 9);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.0f);
    EXPECT_FALSE(std::isnan(p.pos.x) || std::isnan(p.pos.z));
}

TEST_F(PlayerPhysics, StandingStillStaysOnTheGround)
{
    PlayerRecord p = world_body(30.5f, 30.5f);
    for (int i = 0; i < 3; i++)
        player_physics_step(p, 1.0f / 60.0f, 9);
    // The first step settles the feet onto the floor; afterwards nothing moves.
    PlayerRecord settled = p;
    for (int i = 0; i < 5; i++) {
        player_physics_step(p, 1.0f / 60.0f, 9);
        EXPECT_EQ(p.velocity.y, 0.0f);
        EXPECT_EQ(p.airborne, 0);
        EXPECT_EQ(p.pos.y, settled.pos.y);
    }
    EXPECT_TRUE(heard.empty());
}

TEST_F(PlayerPhysics, JumpStartsAt036AndPlaysItsSound)
{
    const struct { uint8_t wade; PlayerSound sound; } cases[] = {
        {0, player_sound_jump}, {1, player_sound_waterjump},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.wade));
        heard.clear();
        PlayerRecord p = world_body(30.5f, 30.5f);
        p.wade = c.wade;
        p.jump_request = 1;
        Vec3 start = p.pos;
        const float dt = 1.0f / 60.0f;
        player_physics_step(p, dt, 9);
        EXPECT_EQ(p.jump_request, 0);
        // Physics (-0.36 + 1/60) / (1/60 + 1) = -20.6/61: rising at 0.337704918 per tick.
        EXPECT_FLOAT_EQ(p.velocity.y, 0.337704918f);
        EXPECT_EQ(p.airborne, 1);
        EXPECT_GT(p.pos.y, start.y);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].sound, c.sound);
        EXPECT_EQ(heard[0].y, start.y);  // where the step started, world frame
        EXPECT_FALSE(heard[0].local);
    }
}

TEST_F(PlayerPhysics, FallingWithDrag)
{
    // In the open, high above the floor: gravity with drag, (0.3 + dt) / (dt + 1), and the
    // airborne friction, / (dt + 1); the body drops by the new fall speed times 32 dt.
    const struct { float dt, fall, vx, vz, y; } cases[] = {
        {1.0f / 60.0f, 0.31147541f, 0.196721311f, 0.0983606557f, 49.8338798f},  // 19/61, 12/61, 6/61
        {1.0f / 30.0f, 0.322580645f, 0.193548387f, 0.0967741935f, 49.655914f},  // 10/31, 6/31, 3/31
        {0.1f, 0.363636364f, 0.181818182f, 0.0909090909f, 48.8363636f},         // 4/11, 2/11, 1/11
    };
    for (const auto& c : cases) {
        const float dt = c.dt;
        SCOPED_TRACE(dt);
        PlayerRecord p = world_body(30.5f, 30.5f);
        p.pos.y = 50.0f;
        p.airborne = 1;
        p.velocity = {0.2f, -0.3f, 0.1f};  // world: falling at 0.3 per tick
        player_physics_step(p, dt, 9);
        EXPECT_FLOAT_EQ(p.velocity.y, -c.fall);
        EXPECT_FLOAT_EQ(p.velocity.x, c.vx);
        EXPECT_FLOAT_EQ(p.velocity.z, c.vz);
        EXPECT_NEAR(p.pos.y, c.y, 1e-4);
        EXPECT_EQ(p.airborne, 1);
    }
}

TEST_F(PlayerPhysics, LandingThresholds)
{
    const float dt = 1.0f / 60.0f;
    // Rows with wade land on the bottom of the map (x, z 105.5, no floor), where the water
    // layer holds the feet and the landing itself marks the body as wading.
    // A row falls in at v0 blocks per tick; gravity with drag makes the fall speed
    // (v0 + 1/60) / (61/60) = (60 v0 + 1) / 61 that the thresholds are compared with. The
    // two pairs at 0.24 and 0.58 are neighbouring single-precision inputs whose fall speed
    // is exactly the threshold and the next value above it; tests/model/player_model.py
    // (run by the test command) checks every row's fall speed and vx against the rules.
    // Friction makes vx 0.2 / (61/60) = 12/61 = 0.196721311, halved 6/61 = 0.0983606557.
    struct Case { float v0, fall; uint8_t wade; float vx; int sound; };
    const Case cases[] = {
        {0.2f, 0.213114753f, 0, 0.196721311f, -1},                               // 13/61
        {0.227333322f, 0.24f, 0, 0.196721311f, -1},                              // at 0.24
        {0.227333337f, 0.240000010f, 0, 0.0983606557f, player_sound_land},       // above it
        {0.3f, 0.311475426f, 0, 0.0983606557f, player_sound_land},                // 19/61
        {0.3f, 0.311475426f, 1, 0.0983606557f, player_sound_waterland},
        {0.573000014f, 0.58f, 0, 0.0983606557f, player_sound_land},              // at 0.58
        {0.573000073f, 0.580000043f, 0, 0.0983606557f, player_sound_fallhurt},   // above it
        {0.7f, 0.704918027f, 0, 0.0983606557f, player_sound_fallhurt},           // 43/61
        {0.7f, 0.704918027f, 1, 0.0983606557f, player_sound_fallhurt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v0 << " falls at " << c.fall << " wade " << int(c.wade));
        heard.clear();
        PlayerRecord p = c.wade ? world_body(105.5f, 105.5f, 61.74f, false)
                                : world_body(30.5f, 30.5f, 30.74f, false);
        p.airborne = 1;
        p.velocity = {0.2f, -c.v0, 0.0f};
        player_physics_step(p, dt, 9);
        EXPECT_EQ(p.wade, c.wade);
        EXPECT_EQ(p.velocity.y, 0.0f);
        EXPECT_EQ(p.airborne, 0);
        EXPECT_FLOAT_EQ(p.velocity.x, c.vx);
        if (c.sound < 0) {
            EXPECT_TRUE(heard.empty());
            continue;
        }
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(int(heard[0].sound), c.sound);
        EXPECT_EQ(heard[0].y, p.pos.y);
    }
}

TEST_F(PlayerPhysics, WadingOnTheMapBottom)
{
    // No floor under x, z in [100, 110): the body falls to the bottom of the map, where the
    // water layer holds it with physics z above 61.
    PlayerRecord p = world_body(105.5f, 105.5f, 60.0f, false);
    // A hard landing stops short of the bottom; the last few steps settle the feet.
    for (int i = 0; i < 120; i++)
        player_physics_step(p, 1.0f / 60.0f, 9);
    EXPECT_EQ(p.airborne, 0);
    EXPECT_EQ(p.wade, 1);
    EXPECT_GT(63.0f - p.pos.y, 61.0f);

    // Walking there uses the wading friction and the wading steps.
    heard.clear();
    p.move_bits = move_bit_forward;
    p.velocity = {0.3f, 0.0f, 0.0f};
    p.step_sound_time = 0.0f;
    const float dt = 1.0f / 60.0f;
    player_physics_step(p, dt, 9);
    // (0.3 + 1/60) / (6/60 + 1) = 19/66.
    EXPECT_FLOAT_EQ(p.velocity.x, 0.287878788f);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_GE(int(heard[0].sound), player_sound_step_first + 4);
    EXPECT_LT(int(heard[0].sound), player_sound_step_first + 8);
    EXPECT_EQ(heard[0].owner, 9);
}

TEST_F(PlayerPhysics, FootstepsAndLegPhase)
{
    const float dt = 1.0f / 60.0f;
    struct Case { uint8_t bits; float vx; uint8_t airborne; float since; bool sound; bool phase; };
    const Case cases[] = {
        {move_bit_forward, 0.25f, 0, 0.6f, true, true},
        {move_bit_forward, 0.25f, 0, 0.4f, false, false},
        {move_bit_forward | move_bit_sprint, 0.25f, 0, 0.4f, true, true},
        {move_bit_forward, 0.05f, 0, 0.6f, false, true},   // too slow to be heard
        {move_bit_forward, 0.25f, 1, 0.6f, false, true},   // in the air
        {0, 0.25f, 0, 0.6f, false, false},                 // no movement key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bits) << " " << c.vx << " " << int(c.airborne) << " " << c.since);
        heard.clear();
        PlayerRecord p = world_body(30.5f, 30.5f);
        if (c.airborne)
            p.pos.y += 5.0f;
        p.airborne = c.airborne;
        p.move_bits = c.bits;
        p.velocity.x = c.vx;
        float now = player_now();
        p.step_sound_time = now - c.since;
        p.step_time = now - c.since;
        player_physics_step(p, dt, 9);
        bool stepped = false;
        for (auto& h : heard)
            stepped |= h.sound >= player_sound_step_first && h.sound < player_sound_step_first + 4;
        EXPECT_EQ(stepped, c.sound);
        EXPECT_EQ(p.step_sound_time == now, c.sound);
        EXPECT_EQ(p.step_phase, c.phase ? 1 : 0);
        EXPECT_EQ(p.step_time == now, c.phase);
    }
}

TEST_F(PlayerPhysics, LocalStepSoundsAreHeardAtTheListener)
{
    const struct { uint8_t mode; int id; bool local; } cases[] = {
        {camera_mode_first_person, 0, true}, {camera_mode_free, 0, false},
        {camera_mode_first_person, 4, false},
    };
    for (auto& c : cases) {
        heard.clear();
        camera_mode = c.mode;
        PlayerRecord p = world_body(30.5f, 30.5f);
        p.jump_request = 1;
        player_physics_step(p, 1.0f / 60.0f, c.id);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].local, c.local);
    }
}

TEST_F(PlayerPhysics, CorpseFallsAndBounces)
{
    const float dt = 1.0f / 60.0f;
    // Falling freely above the floor.
    PlayerRecord p{};
    p.connected = 1;
    p.pos = {20.5f, 40.0f, 20.5f};
    p.velocity = {0.1f, 0.0f, 0.2f};
    player_physics_step(p, dt, 3);
    // Gravity takes 1/60 a frame; a move is 32/60 of the velocity: x 20.5 + 0.1 * 32/60,
    // y 40 - (1/60) * 32/60 = 40 - 0.0088889.
    EXPECT_FLOAT_EQ(p.velocity.y, -0.0166666667f);
    EXPECT_FLOAT_EQ(p.pos.x, 20.5533333f);
    EXPECT_FLOAT_EQ(p.pos.y, 39.9911111f);

    // Into the floor: the vertical speed turns round at 0.36 of its size, the horizontal
    // speed keeps 0.36, the body stays where it was.
    p.pos = {20.5f, 31.05f, 20.5f};
    p.velocity = {0.5f, -0.3f, -0.25f};
    Vec3 before = p.pos;
    player_physics_step(p, dt, 3);
    // 0.36 * 0.5; -0.36 * (-0.3 - 1/60) = 0.114; 0.36 * -0.25.
    EXPECT_FLOAT_EQ(p.velocity.x, 0.18f);
    EXPECT_FLOAT_EQ(p.velocity.y, 0.114f);
    EXPECT_FLOAT_EQ(p.velocity.z, -0.09f);
    EXPECT_EQ(p.pos.y, before.y);

    // Outside the map every cell reads as air: it keeps falling, even absurdly far.
    p.pos = {-5.0f, -1.0e12f, 3.0f};
    p.velocity = {0.0f, -1.0f, 0.0f};
    player_physics_step(p, dt, 3);
    EXPECT_FLOAT_EQ(p.velocity.y, -1.0166666667f);
    EXPECT_LE(p.pos.y, -1.0e12f);
}

TEST_F(PlayerPhysics, UncrouchTable)
{
    // Low ceilings at physics layer 30 over x in [40, 50) (with the floor) and over x in
    // [70, 80) (no floor below).
    map.layer(33, 40, 50, 0, 64);
    map.layer(33, 70, 80, 0, 64);
    struct Case { const char* name; float x; uint8_t airborne; bool may; float raised; };
    // Crouched feet rest on the floor at physics z + 1.35 = 32.99; standing up needs the
    // corners free at z - 1.35 (the standing head), in the air at z + 2.25 (the legs).
    const Case cases[] = {
        {"open air above", 30.5f, 0, true, 0.9f},
        {"low ceiling", 45.5f, 0, false, 0.0f},
        {"in the air, legs extend", 75.5f, 1, true, 0.0f},
        {"in the air over the floor", 45.5f, 1, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRecord& p = player_table[0];
        p = world_body(c.x, 30.5f, 31.64f, false);
        p.move_bits = move_bit_crouch;
        p.pos.y = 63.0f - (32.99f - 1.35f);
        p.eye = p.pos;
        p.airborne = c.airborne;
        view_bob_height = 10.0f;
        float y0 = p.pos.y;
        EXPECT_EQ(player_try_uncrouch(p), c.may);
        EXPECT_NEAR(p.pos.y - y0, c.raised, 1e-5);
        EXPECT_NEAR(p.eye.y - y0, c.raised, 1e-5);
        EXPECT_NEAR(view_bob_height, 10.0f + c.raised, 1e-5);

        // Another player's record never moves the local view height.
        PlayerRecord other = player_table[0];
        other.pos.y = other.eye.y = y0;
        view_bob_height = 10.0f;
        player_try_uncrouch(other);
        EXPECT_EQ(view_bob_height, 10.0f);
    }
    players_reset_all();
}

// The run of tests/model/player_model.py: a drop onto the floor, a walk along +x with a jump,
// a step-up onto one block at x = 30, the walk on to a two-block wall at x = 40, and a
// strafe along that wall, with frame times cycling through 1/60, 1/30, 1/144 and 1/20 s.
// The expected end state is the model's output, worked out there from the movement rules
// in float32 arithmetic, independently of this code; the values must match to the bit.
TEST(PlayerScript, MixedFrameTimesOverTheStepAndTheWall)
{
    MapCells map;
    map.layer(30, 0, 64, 0, 64);
    map.layer(31, 30, 64, 0, 64);
    map.layer(32, 40, 42, 0, 64);
    map.layer(33, 40, 42, 0, 64);
    player_set_clock(read_test_clock);
    test_clock = 100.0;
    camera_mode = camera_mode_free;

    const float frame_times[4] = {1.0f / 60.0f, 1.0f / 30.0f, 1.0f / 144.0f, 0.05f};
    struct Frame { float dt; uint8_t bits; bool jump; };
    std::vector<Frame> frames;
    for (int i = 0; i < 40; i++)
        frames.push_back({frame_times[i % 4], 0x00, false});
    for (int i = 0; i < 150; i++)
        frames.push_back({frame_times[i % 4], move_bit_forward, i == 20});
    for (int i = 0; i < 24; i++)
        frames.push_back({frame_times[(i + 1) % 4], move_bit_forward | move_bit_right, false});

    PlayerRecord p{};
    p.alive = p.connected = 1;
    p.pos = p.eye = {20.5f, 34.0f, 20.5f};
    p.orientation = {1.0f, 0.0f, 0.0f};
    bool climbed = false, left_ground_after_jump = false;
    for (const Frame& frame : frames) {
        test_clock += frame.dt;
        p.move_bits = frame.bits;
        if (frame.jump)
            p.jump_request = 1;
        float y_before = p.pos.y;
        player_physics_step(p, frame.dt, 9);
        climbed |= p.pos.x > 29.5f && p.pos.y > y_before + 0.5f;
        left_ground_after_jump |= frame.jump && p.airborne;
    }
    EXPECT_TRUE(climbed);
    EXPECT_TRUE(left_ground_after_jump);

    EXPECT_EQ(p.pos.x, 39.5496025f);
    EXPECT_EQ(p.pos.y, 33.2503204f);
    EXPECT_EQ(p.pos.z, 22.8443394f);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.y, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.160684168f);
    EXPECT_EQ(p.eye.x, 39.5496025f);
    EXPECT_EQ(p.eye.y, 33.2503204f);
    EXPECT_EQ(p.eye.z, 22.8443394f);
    EXPECT_EQ(p.airborne, 0);
    EXPECT_EQ(p.wade, 0);
    EXPECT_EQ(p.step_phase, 1);
    EXPECT_EQ(p.climb_time, 102.887497f);
    EXPECT_EQ(p.step_time, 105.323608f);
    player_set_clock(nullptr);
}

TEST_F(PlayerPhysics, UpdateAllVisitsSlotsInItsOrder)
{
    players_reset_all();
    local_player_id = 2;
    aim_player = 5;
    aim_distance = 3.0f;
    const float dt = 1.0f / 60.0f;
    PlayerRecord& local = player_table[2];
    local = world_body(10.5f, 10.5f);
    local.move_bits = move_bit_forward;
    PlayerRecord& other = player_table[3];
    other = world_body(20.5f, 20.5f);
    other.move_bits = move_bit_forward;
    other.orientation_smooth = {0.0f, 0.0f, 1.0f};
    PlayerRecord& corpse = player_table[4];
    corpse = world_body(30.5f, 30.5f);
    corpse.alive = 0;
    corpse.pos.y = 40.0f;
    PlayerRecord& gone = player_table[5];
    gone = world_body(40.5f, 40.5f);
    gone.connected = 0;
    gone.move_bits = move_bit_forward;
    // Swing state of a slot with no button held ends, connected or not.
    gone.spade_pending = 1;
    gone.spade_mode = 1;
    other.spade_mode = 2;
    other.spade_time = 9.0f;
    other.spade_pending = 1;

    Vec3 local_before = local.pos, gone_before = gone.pos;
    players_update_all(dt);

    EXPECT_EQ(aim_player, -1);
    EXPECT_EQ(aim_part, -1);
    EXPECT_EQ(aim_distance, 1024.0f);
    EXPECT_EQ(local.pos.x, local_before.x);   // the frame steps the local player itself
    EXPECT_GT(other.pos.x, 20.5f);
    EXPECT_FLOAT_EQ(corpse.velocity.y, -0.0166666667f);  // gravity of 1/60 s
    EXPECT_EQ(gone.pos.x, gone_before.x);
    EXPECT_EQ(gone.spade_pending, 0);
    EXPECT_EQ(gone.spade_mode, 0);
    EXPECT_EQ(other.spade_pending, 0);
    EXPECT_EQ(other.spade_mode, 2);
    EXPECT_EQ(other.spade_time, 0.0f);
    // Others' facing is smoothed towards their orientation (+x): at 1/60 s the old facing
    // (+z) keeps 0.7 and the orientation adds 0.3.
    EXPECT_FLOAT_EQ(other.orientation_smooth.x, 0.3f);
    EXPECT_FLOAT_EQ(other.orientation_smooth.z, 0.7f);
    EXPECT_EQ(local.orientation_smooth.x, 0.0f);
    // At 1/30 s the weights are 0.7^2 = 0.49 and 0.3^2 = 0.09 (not 1 - 0.49):
    // x = 0.49 * 0.3 + 0.09 = 0.237, z = 0.49 * 0.7 = 0.343.
    players_update_all(1.0f / 30.0f);
    EXPECT_NEAR(other.orientation_smooth.x, 0.237f, 1e-6f);
    EXPECT_NEAR(other.orientation_smooth.z, 0.343f, 1e-6f);
    EXPECT_EQ(local.orientation_smooth.x, 0.0f);
    players_reset_all();
    local_player_id = 0;
}

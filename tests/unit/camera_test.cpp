// Camera angle limits, field of view, frustum tests, chunk order and the controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera.h"
#include "config.h"
#include "hud.h"
#include "map_fixture.h"
#include "matrix.h"
#include "player.h"
#include "window.h"

namespace {

double camera_test_clock = 50.0;
double read_camera_clock()
{
    return camera_test_clock;
}

class CameraTest : public testing::Test {
protected:
    MapCells map;
    void SetUp() override
    {
        player_set_clock(read_camera_clock);
        std::memset(held_controls, 0, sizeof(held_controls));
        players_reset_all();
        local_player_id = 0;
        camera_yaw = 0.0f;
        camera_pitch = 1.5707964f;
        camera_fov = 70.0f;
        spectator_motion = {0.0f, 0.0f, 0.0f};
        matrix_select(matrix_view);
        matrix_identity();
    }
    // As the frame calls it: the view matrix current and reset.
    static void apply(float dt)
    {
        matrix_select(matrix_view);
        matrix_identity();
        camera_apply(dt);
    }
    void TearDown() override
    {
        std::memset(held_controls, 0, sizeof(held_controls));
        player_set_clock(nullptr);
        players_reset_all();
        camera_mode = camera_mode_free;
    }
};

// The view of the frame: a perspective of 70 degrees at 4:3 from (x, y, z) looking along
// yaw 0 (+z) horizontally, then the planes.
void frame_view(float x, float y, float z)
{
    camera_x = x;
    camera_y = y;
    camera_z = z;
    camera_yaw = 0.0f;
    camera_pitch = 1.5707964f;
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70.0f, 800.0f / 600.0f, 0.1f, 320.0f);
    matrix_select(matrix_view);
    matrix_identity();
    Vec3 d = camera_direction();
    matrix_look_at(x, y, z, x + d.x, y + d.y, z + d.z, 0.0, 1.0, 0.0);
    matrix_select(matrix_model);
    matrix_identity();
    camera_update_frustum();
}

}  // namespace

TEST_F(CameraTest, AngleLimits)
{
    const struct { float yaw, pitch, want_yaw, want_pitch; } cases[] = {
        {1.0f, 3.2f, 1.0f, 3.14f},
        {1.0f, 0.0f, 1.0f, 0.005f},
        {1.0f, -1.0f, 1.0f, 0.005f},
        {6.3f, 1.0f, 0.017f, 1.0f},       // just past a turn: a small positive yaw
        {-0.1f, 1.0f, 6.183f, 1.0f},
        {6.283f, 1.0f, 6.283f, 1.0f},
        {0.0f, 3.14f, 0.0f, 3.14f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch);
        camera_yaw = c.yaw;
        camera_pitch = c.pitch;
        camera_clamp_angles();
        EXPECT_NEAR(camera_yaw, c.want_yaw, 1e-5f);
        EXPECT_FLOAT_EQ(camera_pitch, c.want_pitch);
    }
}

TEST_F(CameraTest, FieldOfViewZoomsWhileAiming)
{
    const struct { uint8_t mode, tool, buttons, bits; bool zoom; } cases[] = {
        {camera_mode_first_person, tool_kind_gun, button_bit_secondary, 0, true},
        {camera_mode_first_person, tool_kind_gun, button_bit_secondary, move_bit_sprint, false},
        {camera_mode_first_person, tool_kind_gun, 0, 0, false},
        {camera_mode_first_person, tool_kind_block, button_bit_secondary, 0, false},
        {camera_mode_free, tool_kind_gun, button_bit_secondary, 0, false},
    };
    for (auto& c : cases) {
        camera_mode = c.mode;
        PlayerRecord& p = player_table[local_player_id];
        p.tool = c.tool;
        p.buttons = c.buttons;
        p.move_bits = c.bits;
        float fov = camera_fov_current();
        if (c.zoom)
            EXPECT_NEAR(fov, 47.1f, 0.05f);
        else
            EXPECT_EQ(fov, 70.0f);
    }
}

TEST_F(CameraTest, FrustumPointAndBoxTests)
{
    std::memset(camera_frustum, 0, sizeof(camera_frustum));
    EXPECT_FALSE(camera_point_visible(0.0f, 0.0f, 0.0f));   // no planes yet: nothing
    EXPECT_EQ(camera_box_visible(0.0f, 0.0f, 0.0f, 1.0f, 1.0f), 0);

    frame_view(100.0f, 30.0f, 100.0f);
    const struct { const char* name; float x, y, z; bool visible; } points[] = {
        {"ahead", 100.0f, 30.0f, 110.0f, true},
        {"behind", 100.0f, 30.0f, 90.0f, false},
        {"nearer than the near plane", 100.0f, 30.0f, 100.05f, false},
        {"beyond the far plane", 100.0f, 30.0f, 430.0f, false},
        {"far to the side", 130.0f, 30.0f, 110.0f, false},
        {"high above", 100.0f, 60.0f, 110.0f, false},
        {"inside the left edge", 106.0f, 30.0f, 110.0f, true},
    };
    for (auto& p : points) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(camera_point_visible(p.x, p.y, p.z), p.visible);
    }

    const struct { const char* name; float x, y, z, s, h; int result; } boxes[] = {
        {"small, straight ahead", 100.0f, 29.0f, 120.0f, 1.0f, 2.0f, 2},
        {"across the camera", 100.0f, 29.0f, 100.0f, 1.0f, 2.0f, 1},
        {"behind", 100.0f, 29.0f, 80.0f, 1.0f, 2.0f, 0},
        // Every corner beyond the right-hand plane while the box straddles the near and
        // far planes in depth: outside.
        {"beside, long in depth", 60.0f, 29.0f, 100.0f, 5.0f, 2.0f, 0},
        {"chunk column under the camera", 104.0f, 0.0f, 104.0f, 8.0f, 40.0f, 1},
    };
    for (auto& b : boxes) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(camera_box_visible(b.x, b.y, b.z, b.s, b.h), b.result);
    }
}

TEST_F(CameraTest, FrustumPlanesAreNormalised)
{
    frame_view(10.0f, 40.0f, 300.0f);
    for (auto& plane : camera_frustum)
        EXPECT_NEAR(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2], 1.0f, 1e-5);
}

TEST_F(CameraTest, ChunkOrderIsNearestFirst)
{
    camera_x = 100.0f;
    camera_z = 100.0f;
    int32_t chunks[][2] = {{192, 192}, {96, 96}, {0, 0}, {96, 112}, {112, 80}};
    std::qsort(chunks, std::size(chunks), sizeof(chunks[0]), camera_chunk_order);
    // Centres at +8: (104, 104) is nearest, (200, 200) farthest.
    EXPECT_EQ(chunks[0][0], 96);
    EXPECT_EQ(chunks[0][1], 96);
    EXPECT_EQ(chunks[4][0], 192);
    int32_t a[2] = {96, 96}, b[2] = {96, 112};
    EXPECT_LT(camera_chunk_order(a, b), 0);
    EXPECT_GT(camera_chunk_order(b, a), 0);
    int32_t c[2] = {112, 96};   // the same distance as b
    EXPECT_EQ(camera_chunk_order(b, c), 0);
}

TEST_F(CameraTest, OverviewLooksStraightDown)
{
    camera_mode = camera_mode_overview;
    camera_velocity = {1.0f, 2.0f, 3.0f};
    apply(0.016f);
    EXPECT_EQ(camera_x, 256.0f);
    EXPECT_EQ(camera_y, 125.0f);
    EXPECT_EQ(camera_z, 256.0f);
    EXPECT_EQ(camera_velocity.y, 0.0f);
    float centre[4] = {256.0f, 0.0f, 256.0f, 1.0f};   // the map centre, 125 below
    matrix_select(matrix_view);
    matrix_vector(centre);
    EXPECT_NEAR(centre[0], 0.0f, 1e-3);
    EXPECT_NEAR(centre[1], 0.0f, 1e-3);
    EXPECT_NEAR(centre[2], -125.0f, 1e-3);
}

TEST_F(CameraTest, FreeFlightMovesDampsAndCollides)
{
    camera_mode = camera_mode_free;
    camera_x = 100.5f;
    camera_y = 40.5f;
    camera_z = 100.5f;
    held_controls[move_forward] = 1; // along +z
    const float dt = 0.02f;
    apply(dt);
    // 0.02 s at 32 blocks a second, damped by 0.0025^0.02 = 0.88707185.
    float step = 0.02f * 32.0f * 0.88707185f;
    EXPECT_NEAR(camera_z, 100.5f + step, 1e-4);
    EXPECT_NEAR(camera_x, 100.5f, 1e-4);
    EXPECT_NEAR(camera_velocity.z, step, 1e-5);

    // Keys released: last frame's motion shrinks by 0.0025^dt each frame.
    held_controls[move_forward] = 0;
    float before = spectator_motion.z;
    apply(dt);
    EXPECT_NEAR(spectator_motion.z, before * 0.88707185f, 1e-6f);

    // A component of one block per frame or more is not damped.
    camera_x = 100.5f;
    camera_z = 100.5f;
    spectator_motion = {1.5f, 0.0f, 0.0f};
    apply(dt);
    EXPECT_FLOAT_EQ(spectator_motion.x, 1.5f);
    EXPECT_FLOAT_EQ(camera_x, 102.0f);

    // Into a wall along x while sliding along z: x stops, z goes on.
    map.layer(40, 110, 111, 90, 130);
    map.layer(41, 110, 111, 90, 130);
    camera_x = 109.3f;
    camera_z = 100.5f;
    spectator_motion = {0.5f, 0.0f, 0.3f};
    apply(dt);
    EXPECT_EQ(spectator_motion.x, 0.0f);
    EXPECT_FLOAT_EQ(camera_x, 109.3f);
    EXPECT_GT(camera_z, 100.5f);

    // Not below the floor of the map, not out of its sides; up without limit.
    camera_x = 0.1f;
    camera_y = 0.1f;
    spectator_motion = {-0.5f, -0.5f, 0.0f};
    apply(dt);
    EXPECT_EQ(camera_x, 0.1f);
    EXPECT_EQ(camera_y, 0.1f);
    camera_y = 500.0f;
    spectator_motion = {0.0f, 0.5f, 0.0f};
    apply(dt);
    EXPECT_GT(camera_y, 500.0f);
}

TEST_F(CameraTest, FollowStandsBehindOrInFront)
{
    camera_mode = camera_mode_follow;
    PlayerRecord& t = player_table[7];
    t.connected = 1;
    t.alive = 1;
    t.team = 0;
    player_table[0].team = 0;
    t.pos = {200.5f, 30.0f, 200.5f};
    t.velocity = {0.1f, 0.0f, 0.0f};
    camera_follow_id = 3;  // not connected: the controller moves on to 7
    camera_yaw = 0.0f;     // looking along +z
    apply(0.016f);
    EXPECT_EQ(camera_follow_id, 7);
    EXPECT_NEAR(camera_z, 200.5f - 5.0f, 1e-4);
    EXPECT_NEAR(camera_x, 200.5f, 1e-4);
    EXPECT_EQ(camera_velocity.x, 0.1f);

    // Back against a wall (cells z = 199 behind it, 0.25 away): the camera moves to the
    // front side, looking back at the target.
    map.layer(30, 195, 206, 199, 200);
    map.layer(29, 195, 206, 199, 200);
    map.layer(31, 195, 206, 199, 200);
    t.pos.z = 200.25f;
    apply(0.016f);
    EXPECT_NEAR(camera_z, 205.25f, 1e-4);
    float ahead[4] = {200.5f, 30.0f, 200.25f, 1.0f};
    matrix_select(matrix_view);
    matrix_vector(ahead);
    EXPECT_LT(ahead[2], 0.0f);   // the target is in front of the camera
    t.pos.z = 200.5f;

    // Not enough room behind: a little behind the target rather than inside the wall.
    map.clear();
    map.layer(30, 195, 206, 197, 198);
    map.layer(29, 195, 206, 197, 198);
    map.layer(31, 195, 206, 197, 198);
    apply(0.016f);
    EXPECT_LT(camera_z, 200.5f);
    EXPECT_GT(camera_z, 198.0f);
}

TEST_F(CameraTest, FollowWithNobodyToFollowKeepsItsSlot)
{
    camera_mode = camera_mode_follow;
    camera_follow_id = 12;
    player_table[12].pos = {10.0f, 30.0f, 10.0f};
    apply(0.016f);
    EXPECT_EQ(camera_follow_id, 12);
}

TEST_F(CameraTest, FirstPersonTakesKeysAndPlacesTheCamera)
{
    map.layer(30, 0, 64, 0, 64);
    camera_mode = camera_mode_first_person;
    PlayerRecord& p = player_table[0];
    p.pos = p.eye = {20.5f, 32.26f, 20.5f};
    p.orientation_smooth = {0.0f, 0.0f, 1.0f};
    held_controls[move_forward] = 1;
    held_controls[move_right] = 1;
    held_controls[jump] = 1;
    apply(1.0f / 60.0f);
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.move_bits, move_bit_forward | move_bit_right | move_bit_jump);
    EXPECT_EQ(p.jump_request, 1);
    EXPECT_EQ(camera_x, p.eye.x);
    EXPECT_FLOAT_EQ(camera_y, p.eye.y + 1.1f);
    // The facing follows the view direction (+z here) and stays a unit vector.
    EXPECT_NEAR(p.orientation.z, 1.0f, 1e-5);
    float length = std::sqrt(p.orientation.x * p.orientation.x + p.orientation.y * p.orientation.y
                             + p.orientation.z * p.orientation.z);
    EXPECT_NEAR(length, 1.0f, 1e-6);

    // The facing is smoothed towards the view: at 1/30 s an old facing of +x keeps
    // 0.7^2 = 0.49 and the view (+z) adds 0.3^2 = 0.09; divided by the length
    // sqrt(0.49^2 + 0.09^2) = 0.4981967 that is (0.9835472, 0, 0.1806515).
    p.orientation_smooth = {1.0f, 0.0f, 0.0f};
    apply(1.0f / 30.0f);
    EXPECT_NEAR(p.orientation_smooth.x, 0.49f, 1e-6f);
    EXPECT_NEAR(p.orientation_smooth.z, 0.09f, 1e-6f);
    EXPECT_NEAR(p.orientation.x, 0.9835472f, 1e-6f);
    EXPECT_NEAR(p.orientation.y, 0.0f, 1e-6f);
    EXPECT_NEAR(p.orientation.z, 0.1806515f, 1e-6f);

    // Sprint locks the tools for as long as it is held.
    held_controls[sprint] = 1;
    camera_test_clock = 51.0;
    apply(1.0f / 60.0f);
    EXPECT_EQ(p.tool_switch_time, 51.0f);
    EXPECT_TRUE(p.move_bits & move_bit_sprint);

    // Crouch sets the bit; releasing it stands up when there is room.
    held_controls[sprint] = 0;
    held_controls[crouch] = 1;
    apply(1.0f / 60.0f);
    EXPECT_TRUE(p.move_bits & move_bit_crouch);
    held_controls[crouch] = 0;
    float y = p.pos.y;
    apply(1.0f / 60.0f);
    EXPECT_FALSE(p.move_bits & move_bit_crouch);
    EXPECT_NEAR(p.pos.y, y + 0.9f, 1e-5);
}

TEST_F(CameraTest, FirstPersonToolFallback)
{
    camera_mode = camera_mode_first_person;
    PlayerRecord& p = player_table[0];
    p.orientation_smooth = {0.0f, 0.0f, 1.0f};
    camera_test_clock = 60.0;
    local_grenades = 0;
    local_blocks = 0;
    p.tool = tool_kind_block;
    apply(0.016f);
    EXPECT_EQ(p.tool, tool_kind_spade);
    EXPECT_EQ(p.tool_switch_time, 60.0f);
    EXPECT_EQ(p.toolbar_visible, 1);
    p.tool = tool_kind_grenade;
    apply(0.016f);
    EXPECT_EQ(p.tool, tool_kind_gun);
    local_grenades = 3;
    local_blocks = 50;
}

TEST_F(CameraTest, FirstPersonButtonsAndTheChatLine)
{
    camera_mode = camera_mode_first_person;
    PlayerRecord& p = player_table[0];
    p.orientation_smooth = {0.0f, 0.0f, 1.0f};
    const struct { uint8_t tool, left, right, buttons_before; int chat; uint8_t want; } cases[] = {
        {tool_kind_spade, 1, 0, 0, text_input_mode_off, button_bit_primary},
        {tool_kind_spade, 0, 1, 0, text_input_mode_off, button_bit_secondary},
        {tool_kind_spade, 0, 0, button_bits_all, text_input_mode_off, 0},
        {tool_kind_gun, 1, 0, button_bit_secondary, text_input_mode_off, button_bits_all}, // the aim toggle stays
        {tool_kind_gun, 0, 1, 0, text_input_mode_off, 0},   // the right button does not aim
        {tool_kind_spade, 1, 1, 0, text_input_mode_text, 0}, // chat line open: nothing
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.tool) << " " << int(c.left) << int(c.right));
        p.tool = c.tool;
        p.buttons = c.buttons_before;
        button_held[mouse_left] = c.left;
        button_held[mouse_right] = c.right;
        text_input_mode = c.chat;
        held_controls[move_forward] = 1;
        apply(0.016f);
        EXPECT_EQ(p.buttons, c.want);
        EXPECT_EQ(p.move_bits, c.chat != text_input_mode_off ? 0 : move_bit_forward);
    }
    button_held[mouse_left] = button_held[mouse_right] = 0;
    text_input_mode = text_input_mode_off;
}

// Boxes against rays and the map, the voxel ray walk, the camera's pick and the shot test.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "block_pick.h"
#include "box.h"
#include "camera.h"
#include "map_fixture.h"
#include "player.h"

TEST(Box, CentreAndSize)
{
    Box b = {{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}};
    box_set_size(b, 2.0f, 4.0f, 6.0f);
    EXPECT_EQ(b.max.x, 3.0f);
    EXPECT_EQ(b.max.y, 6.0f);
    EXPECT_EQ(b.max.z, 9.0f);
    box_set_center(b, 10.0f, 10.0f, 10.0f);
    EXPECT_EQ(b.min.x, 9.0f);
    EXPECT_EQ(b.max.x, 11.0f);
    EXPECT_EQ(b.min.y, 8.0f);
    EXPECT_EQ(b.max.y, 12.0f);
    EXPECT_EQ(b.min.z, 7.0f);
    EXPECT_EQ(b.max.z, 13.0f);
}

TEST(Box, RayHitTable)
{
    const Box b = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    const struct { const char* name; Ray ray; bool hit; } cases[] = {
        {"straight at it", {{-2.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}}, true},
        {"diagonal at it", {{-1.0f, -1.0f, -1.0f}, {0.57735f, 0.57735f, 0.57735f}}, true},
        {"beside it", {{-2.0f, 1.5f, 0.5f}, {1.0f, 0.0f, 0.0f}}, false},
        {"behind the origin", {{3.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}}, false},
        {"starting inside", {{0.5f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.0f}}, true},
        {"parallel, outside the slab", {{-2.0f, 2.0f, 0.5f}, {1.0f, 0.0f, 0.0f}}, false},
        {"parallel, below the slab", {{0.5f, -0.5f, -2.0f}, {0.0f, 0.0f, 1.0f}}, false},
        {"passing over a corner", {{-1.0f, 1.2f, -1.0f}, {0.70710677f, 0.0f, 0.70710677f}}, false},
        {"turning away", {{-1.0f, 0.5f, 0.5f}, {-1.0f, 0.0f, 0.0f}}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(box_ray_hit(b, c.ray), c.hit);
    }
}

TEST(Box, AgainstTheMap)
{
    MapCells map;
    map.set(10, 5, 10);
    map.set(20, 0, 20);
    struct Case { const char* name; Box box; int lowest; bool hits; };
    const Case cases[] = {
        {"overlapping", {{10.2f, 5.2f, 10.2f}, {10.6f, 5.6f, 10.6f}}, 0, true},
        {"touching a face", {{11.0f, 5.2f, 10.2f}, {11.4f, 5.6f, 10.6f}}, 0, true},
        {"just beside", {{11.01f, 5.2f, 10.2f}, {11.4f, 5.6f, 10.6f}}, 0, false},
        {"touching the top", {{10.2f, 6.0f, 10.2f}, {10.6f, 6.4f, 10.6f}}, 0, true},
        {"above", {{10.2f, 6.1f, 10.2f}, {10.6f, 6.4f, 10.6f}}, 0, false},
        {"bottom cell counted from 0", {{20.2f, 0.2f, 20.2f}, {20.6f, 0.6f, 20.6f}}, 0, true},
        {"bottom cell below the limit", {{20.2f, 0.2f, 20.2f}, {20.6f, 0.6f, 20.6f}}, 1, false},
        {"outside the map", {{-5.0f, 5.0f, -5.0f}, {-4.0f, 6.0f, -4.0f}}, 0, false},
        {"above the map", {{10.2f, 70.0f, 10.2f}, {10.6f, 71.0f, 10.6f}}, 0, false},
        {"NaN", {{NAN, 5.2f, 10.2f}, {10.6f, 5.6f, 10.6f}}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(box_hits_map(c.box, c.lowest), c.hits);
    }
}

TEST(RayCast, WalkTable)
{
    MapCells map;
    map.set(40, 12, 40);            // a column with one block at height 12
    map.set(50, 10, 50);            // solid, air, solid along +x
    map.set(52, 10, 50);
    map.set(61, 20, 60);            // both neighbours of a diagonal's first cell
    map.set(60, 20, 61);
    struct Case {
        const char* name;
        int mode;
        float x, y, z, dx, dy, dz;
        bool found;
        int cx, cy, cz, px, py, pz;
    };
    const float d = 0.70710677f;
    const Case cases[] = {
        {"down onto a column", ray_cast_hit, 40.5f, 70.0f, 40.5f, 0, -1, 0, true, 40, 12, 40, 40, 13, 40},
        {"down through an empty column", ray_cast_hit, 41.5f, 70.0f, 40.5f, 0, -1, 0, false, 0, 0, 0, 0, 0, 0},
        {"build in front of a column top", ray_cast_build, 40.5f, 70.0f, 40.5f, 0, -1, 0, true, 40, 13, 40, 0, 0, 0},
        {"build from inside a block", ray_cast_build, 50.5f, 10.5f, 50.5f, 1, 0, 0, true, 51, 10, 50, 0, 0, 0},
        {"hit from inside a block", ray_cast_hit, 50.5f, 10.5f, 50.5f, 1, 0, 0, true, 50, 10, 50, 50, 10, 50},
        {"a tie steps z before x", ray_cast_hit, 60.5f, 20.5f, 60.5f, d, 0, d, true, 60, 20, 61, 60, 20, 60},
        {"out through the side", ray_cast_hit, 2.5f, 30.5f, 2.5f, -1, 0, 0, false, 0, 0, 0, 0, 0, 0},
        {"zero direction in air", ray_cast_hit, 2.5f, 30.5f, 2.5f, 0, 0, 0, false, 0, 0, 0, 0, 0, 0},
        {"zero direction in a block", ray_cast_hit, 40.5f, 12.5f, 40.5f, 0, 0, 0, true, 40, 12, 40, 40, 12, 40},
        {"from far above the map", ray_cast_hit, 40.5f, 130.0f, 40.5f, 0, -1, 0, true, 40, 12, 40, 40, 13, 40},
        {"too short from far above", ray_cast_hit, 40.5f, 150.0f, 40.5f, 0, -1, 0, false, 0, 0, 0, 0, 0, 0},
        {"non-finite origin", ray_cast_hit, INFINITY, 10.0f, 10.0f, 1, 0, 0, false, 0, 0, 0, 0, 0, 0},
        {"NaN direction", ray_cast_hit, 40.5f, 20.0f, 40.5f, NAN, -1, 0, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlockPick* pick = ray_cast_block(c.mode, c.x, c.y, c.z, c.dx, c.dy, c.dz);
        ASSERT_EQ(pick != nullptr, c.found);
        if (!pick)
            continue;
        EXPECT_EQ(*pick, (BlockPick{c.cx, c.cy, c.cz, c.px, c.py, c.pz}));
    }
}

// Along any direction the walk moves one cell at a time through face neighbours, and a
// block anywhere on the ray's cells is found.
TEST(RayCast, WalksThroughFaceNeighbours)
{
    MapCells map;
    const float directions[][3] = {
        {0.3f, -0.2f, 0.93f}, {-0.6f, 0.1f, -0.79f}, {0.9f, 0.3f, -0.31f}, {0.05f, -0.99f, 0.1f},
    };
    for (auto& dir : directions) {
        float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        float dx = dir[0] / length, dy = dir[1] / length, dz = dir[2] / length;
        SCOPED_TRACE(testing::Message() << dx << " " << dy << " " << dz);
        // A block 20 units along the ray: the walk must reach it, having come from a face
        // neighbour.
        float ox = 256.5f, oy = 32.3f, oz = 256.7f;
        int bx = (int)std::floor(ox + 20 * dx), by = (int)std::floor(oy + 20 * dy),
            bz = (int)std::floor(oz + 20 * dz);
        map.set(bx, by, bz);
        const BlockPick* pick = ray_cast_block(ray_cast_hit, ox, oy, oz, dx, dy, dz);
        ASSERT_NE(pick, nullptr);
        EXPECT_EQ(pick->x, bx);
        EXPECT_EQ(pick->y, by);
        EXPECT_EQ(pick->z, bz);
        int steps = std::abs(pick->x - pick->prev_x) + std::abs(pick->y - pick->prev_y)
                  + std::abs(pick->z - pick->prev_z);
        EXPECT_EQ(steps, 1);
        map.clear();
    }
}

TEST(RayCast, CameraPickLooksAlongTheView)
{
    MapCells map;
    map.set(100, 30, 110);
    camera_x = 100.5f;
    camera_y = 30.5f;
    camera_z = 105.5f;
    camera_yaw = 0.0f;          // along +z
    camera_pitch = 1.5707964f;  // horizontal
    const BlockPick* pick = camera_block_pick(ray_cast_build);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->x, 100);
    EXPECT_EQ(pick->y, 30);
    EXPECT_EQ(pick->z, 109);
    pick = camera_block_pick(ray_cast_hit);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->z, 110);
    camera_yaw = 3.1415927f;    // along -z: nothing there
    EXPECT_EQ(camera_block_pick(ray_cast_hit), nullptr);
}

TEST(Hitscan, BlocksByRangeAndHeight)
{
    MapCells map;
    map.set(200, 40, 210);
    map.set(300, 1, 300);      // the two bottom layers cannot be hit
    map.set(150, 2, 150);
    struct Case { const char* name; Vec3 origin, direction; float range; uint8_t kind; };
    const Case cases[] = {
        {"in range", {200.5f, 40.5f, 205.5f}, {0, 0, 1}, 10.0f, hit_block},
        {"beyond the range", {200.5f, 40.5f, 205.5f}, {0, 0, 1}, 4.0f, hit_nothing},
        {"close below, far sideways", {200.5f, 43.5f, 213.5f}, {0, -0.6f, -0.8f}, 3.0f, hit_nothing},
        {"straight below in range", {200.5f, 60.5f, 210.5f}, {0, -1, 0}, 1.0f, hit_block},
        {"layer 1", {300.5f, 10.5f, 300.5f}, {0, -1, 0}, 128.0f, hit_nothing},
        {"layer 2", {150.5f, 10.5f, 150.5f}, {0, -1, 0}, 128.0f, hit_block},
    };
    players_reset_all();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HitResult r;
        hitscan_all(r, -1, c.origin, c.direction, c.range);
        EXPECT_EQ(r.kind, c.kind);
        if (r.kind == hit_nothing) {
            EXPECT_EQ(r.distance_sq, FLT_MAX);
            continue;
        }
        const BlockPick* pick = ray_cast_block(ray_cast_hit, c.origin.x, c.origin.y, c.origin.z,
                                               c.direction.x, c.direction.y, c.direction.z);
        ASSERT_NE(pick, nullptr);
        EXPECT_EQ(r.x, (float)pick->x);
        EXPECT_EQ(r.prev_y, pick->prev_y);
        float dx = pick->x - c.origin.x, dy = pick->y - c.origin.y, dz = pick->z - c.origin.z;
        EXPECT_FLOAT_EQ(r.distance_sq, dx * dx + dy * dy + dz * dz);
    }
}

TEST(Hitscan, FromAPlayerStartsAtTheEye)
{
    MapCells map;
    map.set(100, 31, 103);
    players_reset_all();
    local_player_id = 0;
    PlayerRecord& p = player_table[5];
    p.connected = p.alive = 1;
    p.eye = p.pos = {100.5f, 30.0f, 100.5f};
    p.orientation = {0.0f, 0.0f, 1.0f};
    HitResult r;
    hitscan_from_player(r, 5, 4.0f);   // eye height 1.1: the ray runs at 31.1
    EXPECT_EQ(r.kind, hit_block);
    EXPECT_EQ(r.z, 103.0f);
    EXPECT_EQ(r.prev_z, 102);
    p.move_bits = move_bit_crouch;     // 31.05: still in the block's layer
    hitscan_from_player(r, 5, 4.0f);
    EXPECT_EQ(r.kind, hit_block);
    p.eye.y = 28.5f;                   // the ray at 29.6 passes below
    hitscan_from_player(r, 5, 4.0f);
    EXPECT_EQ(r.kind, hit_nothing);
    players_reset_all();
}

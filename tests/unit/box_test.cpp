// Boxes against rays and the map, the voxel ray walk, the camera's pick and the shot test.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include "block_pick.h"
#include "box.h"
#include "camera.h"
#include "map_fixture.h"
#include "player.h"

TEST(Box, CentreAndSize)
{
    Box b = {{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}};
    // Sizing holds min still and moves max, so x runs from 1 to 1 + 2 = 3.
    box_set_size(b, 2.0f, 4.0f, 6.0f);
    EXPECT_EQ(b.max.x, 3.0f);
    EXPECT_EQ(b.max.y, 6.0f);
    EXPECT_EQ(b.max.z, 9.0f);
    // Centring keeps the size and puts half of it on each side: a width of 2 about 10 gives 9 to
    // 11.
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
    // Each ray is an origin followed by a direction. The cases behind the origin and turning away
    // would hit if the ray were treated as an endless line, and the parallel ones have direction
    // components of zero, so only the origin can decide those axes.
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
    // This block fills 10 to 11 in x and z and 5 to 6 in y, the planes the touching cases below
    // end on.
    map.set(10, 5, 10);
    map.set(20, 0, 20);
    // Cells lower than lowest are left out of the test.
    struct Case { const char* name; Box box; int lowest; bool hits; };
    // Touching counts, so a box starting at x = 11 hits and one at 11.01 does not. The two bottom
    // cell cases use the same box and differ only in the limit. A NaN side has to give no hit.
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
        // The directions are not unit vectors as written; dividing by the length makes the 20
        // below a true distance.
        float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        float dx = dir[0] / length, dy = dir[1] / length, dz = dir[2] / length;
        SCOPED_TRACE(testing::Message() << dx << " " << dy << " " << dz);
        // A block 20 units along the ray: the walk must reach it, having come from a face
        // neighbour.
        float ox = 256.5f, oy = 32.3f, oz = 256.7f;
        // Floor gives the cell that holds the point 20 units along, well within the walk's reach.
        int bx = (int)std::floor(ox + 20 * dx), by = (int)std::floor(oy + 20 * dy),
            bz = (int)std::floor(oz + 20 * dz);
        map.set(bx, by, bz);
        const BlockPick* pick = ray_cast_block(ray_cast_hit, ox, oy, oz, dx, dy, dz);
        ASSERT_NE(pick, nullptr);
        EXPECT_EQ(pick->x, bx);
        EXPECT_EQ(pick->y, by);
        EXPECT_EQ(pick->z, bz);
        // The sum of the coordinate differences is 1 only for cells that share a face; a diagonal
        // move would give 2 or 3.
        int steps = std::abs(pick->x - pick->prev_x) + std::abs(pick->y - pick->prev_y)
                  + std::abs(pick->z - pick->prev_z);
        EXPECT_EQ(steps, 1);
        // Removes the block so that it cannot stop the next direction's ray.
        map.clear();
    }
}

// The cells two rays visit, worked out from where the ray crosses each cell plane: a ray
// along d crosses the plane of axis a every 1 / |d.a| units, the first one after
// (boundary - origin) / d.a. A block at each listed cell in turn is hit, coming from the
// cell listed before it, and a build there picks that previous cell.
TEST(RayCast, VisitsTheCellsTheRayCrosses)
{
    using Cell = std::array<int, 3>;
    const struct { const char* what; float x, y, z, dx, dy, dz; std::vector<Cell> cells; } cases[] = {
        // d (0.6, 0, 0.8) from (10.5, 20.5, 10.5): z planes at t = 0.625 + 1.25 k, x planes
        // at 0.833 + 1.667 k, so z .625, x .833, z 1.875, x 2.5, z 3.125, x 4.167, z 4.375,
        // z 5.625, x 5.833, z 6.875, x 7.5, z 8.125, x 9.167.
        {"across a plane", 10.5f, 20.5f, 10.5f, 0.6f, 0.0f, 0.8f,
         {{10, 20, 10}, {10, 20, 11}, {11, 20, 11}, {11, 20, 12}, {12, 20, 12}, {12, 20, 13}, {13, 20, 13},
          {13, 20, 14}, {13, 20, 15}, {14, 20, 15}, {14, 20, 16}, {15, 20, 16}, {15, 20, 17}, {16, 20, 17}}},
        // d (-0.48, -0.6, 0.64) from (30.5, 40.5, 30.5): z at .781 + 1.5625 k, y at .833 +
        // 1.667 k, x at 1.042 + 2.083 k: z .781, y .833, x 1.042, z 2.344, y 2.5, x 3.125,
        // z 3.906, y 4.167, x 5.208, z 5.469, y 5.833, z 7.031, x 7.292, y 7.5.
        {"down and back in x", 30.5f, 40.5f, 30.5f, -0.48f, -0.6f, 0.64f,
         {{30, 40, 30}, {30, 40, 31}, {30, 39, 31}, {29, 39, 31}, {29, 39, 32}, {29, 38, 32}, {28, 38, 32},
          {28, 38, 33}, {28, 37, 33}, {27, 37, 33}, {27, 37, 34}, {27, 36, 34}, {27, 36, 35}, {26, 36, 35},
          {26, 35, 35}}},
    };
    for (const auto& c : cases) {
        for (size_t i = 1; i < c.cells.size(); i++) {
            SCOPED_TRACE(testing::Message() << c.what << ", cell " << i);
            MapCells map;
            const Cell& cell = c.cells[i];
            const Cell& before = c.cells[i - 1];
            map.set(cell[0], cell[1], cell[2]);
            const BlockPick* pick = ray_cast_block(ray_cast_hit, c.x, c.y, c.z, c.dx, c.dy, c.dz);
            ASSERT_NE(pick, nullptr);
            EXPECT_EQ((Cell{pick->x, pick->y, pick->z}), cell);
            EXPECT_EQ((Cell{pick->prev_x, pick->prev_y, pick->prev_z}), before);
            pick = ray_cast_block(ray_cast_build, c.x, c.y, c.z, c.dx, c.dy, c.dz);
            ASSERT_NE(pick, nullptr);
            EXPECT_EQ((Cell{pick->x, pick->y, pick->z}), before);
        }
    }
}

TEST(RayCast, CameraPickLooksAlongTheView)
{
    MapCells map;
    map.set(100, 30, 110);
    // The pick takes no position or direction as arguments, so the view is set through these
    // globals before the call.
    camera_x = 100.5f;
    camera_y = 30.5f;
    camera_z = 105.5f;
    camera_yaw = 0.0f;          // along +z
    camera_pitch = 1.5707964f;  // horizontal
    // Looking from z = 105.5 towards the block at 110, building picks the empty cell at 109 and
    // hitting picks 110 itself.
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
    // A block is in range by its full squared distance from the origin to the cell's corner,
    // which a hit reports with the cell and the cell before it: (-0.5)^2 + (-0.5)^2 + 4.5^2 =
    // 20.75 from (200.5, 40.5, 205.5), 0.25 + 20.5^2 + 0.25 = 420.75 from above, 0.25 + 8.5^2 +
    // 0.25 = 72.75 for layer 2.
    struct Case {
        const char* name;
        Vec3 origin, direction;
        float range;
        uint8_t kind;
        int x, y, z, prev_y, prev_z;
        float distance_sq;
    };
    const Case cases[] = {
        {"in range", {200.5f, 40.5f, 205.5f}, {0, 0, 1}, 10.0f, hit_block, 200, 40, 210, 40, 209, 20.75f},
        {"beyond the range", {200.5f, 40.5f, 205.5f}, {0, 0, 1}, 4.0f, hit_nothing, 0, 0, 0, 0, 0, 0.0f},
        {"close below, far sideways", {200.5f, 43.5f, 213.5f}, {0, -0.6f, -0.8f}, 3.0f, hit_nothing, 0, 0, 0, 0, 0, 0.0f},
        // Height counts: the block 20.5 below is out of a range of 1 (and of 20.5, by its
        // corner's 20.51), inside one of 20.52.
        {"straight below, beyond the range", {200.5f, 60.5f, 210.5f}, {0, -1, 0}, 1.0f, hit_nothing, 0, 0, 0, 0, 0, 0.0f},
        {"straight below, by the corner", {200.5f, 60.5f, 210.5f}, {0, -1, 0}, 20.5f, hit_nothing, 0, 0, 0, 0, 0, 0.0f},
        {"straight below in range", {200.5f, 60.5f, 210.5f}, {0, -1, 0}, 20.52f, hit_block, 200, 40, 210, 41, 210, 420.75f},
        {"layer 1", {300.5f, 10.5f, 300.5f}, {0, -1, 0}, 128.0f, hit_nothing, 0, 0, 0, 0, 0, 0.0f},
        {"layer 2", {150.5f, 10.5f, 150.5f}, {0, -1, 0}, 128.0f, hit_block, 150, 2, 150, 3, 150, 72.75f},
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
        EXPECT_EQ(r.x, float(c.x));
        EXPECT_EQ(r.y, float(c.y));
        EXPECT_EQ(r.z, float(c.z));
        EXPECT_EQ(r.prev_x, c.x);
        EXPECT_EQ(r.prev_y, c.prev_y);
        EXPECT_EQ(r.prev_z, c.prev_z);
        EXPECT_FLOAT_EQ(r.distance_sq, c.distance_sq);
    }
}

TEST(Hitscan, FromAPlayerStartsAtTheEye)
{
    MapCells map;
    map.set(100, 31, 103);
    players_reset_all();
    // Keeps the shooter, player 5, distinct from the local player.
    local_player_id = 0;
    PlayerRecord& p = player_table[5];
    p.connected = p.alive = 1;
    // The eye and body positions are set together; later only the eye moves, which shows that the
    // ray follows the eye.
    p.eye = p.pos = {100.5f, 30.0f, 100.5f};
    p.orientation = {0.0f, 0.0f, 1.0f};
    HitResult r;
    hitscan_from_player(r, 5, 4.0f);   // eye height 1.1: the ray runs at 31.1
    EXPECT_EQ(r.kind, hit_block);
    EXPECT_EQ(r.z, 103.0f);
    // The ray comes along +z from 100.5, so the cell before the block is 102.
    EXPECT_EQ(r.prev_z, 102);
    p.move_bits = move_bit_crouch;     // 31.05: still in the block's layer
    hitscan_from_player(r, 5, 4.0f);
    EXPECT_EQ(r.kind, hit_block);
    p.eye.y = 28.5f;                   // the ray at 29.6 passes below
    // The result still holds the previous hit, so the call has to reset it for a miss to show.
    hitscan_from_player(r, 5, 4.0f);
    EXPECT_EQ(r.kind, hit_nothing);
    // Takes player 5 out again so that later tests do not find it in the table.
    players_reset_all();
}

// The ray walk and the box-against-map test against brute force over every block of a
// random patch that reaches the map's sides: for a ray, the slab test of the exact segment
// against each block says which blocks it certainly crosses first, without stepping cell by
// cell as the walk does; for a box, the overlap test against each block.
#include "box.h"
#include "map.h"
#include "map_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Where the segment o + t * D, t in [0, 1], is inside the cell (cx, cy, cz) grown by m on
// every side (m < 0 shrinks it): the entry t, or a negative value when it never is.
double segment_enters(const double o[3], const double D[3], const int c[3], double m)
{
    if (m <= -0.5)
        return -1.0;  // shrunk to nothing
    double t_in = 0.0, t_out = 1.0;
    for (int a = 0; a < 3; a++) {
        const double lo = c[a] - m, hi = c[a] + 1 + m;
        if (D[a] == 0.0) {
            if (o[a] < lo || o[a] > hi)
                return -1.0;
            continue;
        }
        double t1 = (lo - o[a]) / D[a], t2 = (hi - o[a]) / D[a];
        if (t1 > t2)
            std::swap(t1, t2);
        t_in = std::max(t_in, t1);
        t_out = std::min(t_out, t2);
    }
    return t_in <= t_out ? t_in : -1.0;
}

class BoxReview : public ::testing::Test {
protected:
    MapCells map;
    std::mt19937 rng{3};
    float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
    void SetUp() override
    {
        // Blocks over x 0..40, z 470..511, y 0..40: the patch touches two map sides.
        for (int n = 0; n < 6000; n++)
            map.set(int(rng() % 41), int(rng() % 41), 470 + int(rng() % 42), 0x102030);
    }
};

// A hit is a block the segment touches, with no block that the segment certainly passes
// through (its interior shrunk by a margin) entered before it, coming from a face
// neighbour; no hit means no block is certainly crossed before the segment leaves the map
// or ends. The margin covers the walk's whole-number comparison of its error terms, which
// is as coarse as 1 / (|dx dy dz| 128^3) of the ray, and a hundredth of a block besides.
// A build from an air cell picks the cell a hit came from.
TEST_F(BoxReview, RayWalkFindsTheFirstBlockTheRayCrosses)
{
    int found = 0, checked = 0;
    for (int n = 0; n < 4000; n++) {
        SCOPED_TRACE(n);
        const float x = uniform(-2.0f, 44.0f), y = uniform(-1.0f, 70.0f), z = uniform(466.0f, 514.0f);
        float d[3] = {uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f)};
        if (n % 5 == 1)
            d[n % 3] = 0.0f;  // a walk in a plane
        if (n % 5 == 2)
            d[(n + 1) % 3] = 1.0e-9f;  // a delta too small to move the origin
        if (n % 50 == 3)
            d[0] = d[1] = d[2] = 0.0f;
        const float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len > 0.0f)
            for (float& v : d)
                v /= len;
        const double o[3] = {x, y, z};
        const double D[3] = {128.0 * d[0], 128.0 * d[1], 128.0 * d[2]};
        const int start[3] = {int(floorf(x)), int(floorf(y)), int(floorf(z))};
        const bool start_inside = start[0] >= 0 && start[0] < 512 && start[1] >= 0 && start[2] >= 0 && start[2] < 512;

        // The margin, in blocks and in units of the segment.
        double scale = 1.0;
        for (int a = 0; a < 3; a++)
            scale *= std::max(std::fabs(D[a]), o[a] + D[a] == o[a] ? 1.0 : 0.0);
        const double margin = 0.01 + 256.0 / std::max(scale, 1e-30);
        const double margin_t = margin / 128.0;
        // Where the segment leaves the map through a side or the floor.
        double t_exit = start_inside ? 1.0 : 0.0;
        for (int a : {0, 2}) {
            if (D[a] < 0.0)
                t_exit = std::min(t_exit, (0.0 - o[a]) / D[a]);
            if (D[a] > 0.0)
                t_exit = std::min(t_exit, (512.0 - o[a]) / D[a]);
        }
        if (D[1] < 0.0)
            t_exit = std::min(t_exit, (0.0 - o[1]) / D[1]);
        // The first entry into a block's certain interior.
        double first = 2.0;
        for (size_t i = 0; i < map.cells.size(); i += 3) {
            const double t = segment_enters(o, D, &map.cells[i], -margin);
            if (t >= 0.0 && t < t_exit - margin_t)
                first = std::min(first, t);
        }

        const BlockPick* got = ray_cast_block(ray_cast_hit, x, y, z, d[0], d[1], d[2]);
        if (!got) {
            EXPECT_EQ(first, 2.0) << "a block is crossed at t = " << first;
            const BlockPick* build = ray_cast_block(ray_cast_build, x, y, z, d[0], d[1], d[2]);
            if (start_inside && map_cell_get(start[0], start[1], start[2]) == -1) {
                EXPECT_EQ(build, nullptr);
            }
            continue;
        }
        found++;
        const int cell[3] = {got->x, got->y, got->z}, prev[3] = {got->prev_x, got->prev_y, got->prev_z};
        ASSERT_NE(map_cell_get(cell[0], cell[1], cell[2]), -1) << "the hit is a block";
        const double t_hit = segment_enters(o, D, cell, margin);
        ASSERT_GE(t_hit, 0.0) << "the ray touches the block it hits";
        EXPECT_LE(t_hit, first) << "a block is crossed before the one hit";
        EXPECT_LE(t_hit, t_exit + margin_t);
        const int steps = std::abs(cell[0] - prev[0]) + std::abs(cell[1] - prev[1]) + std::abs(cell[2] - prev[2]);
        if (steps == 0) {
            EXPECT_TRUE(cell[0] == start[0] && cell[1] == start[1] && cell[2] == start[2]) << "only the start is its own previous cell";
        } else {
            EXPECT_EQ(steps, 1) << "the previous cell shares a face";
            EXPECT_GE(segment_enters(o, D, prev, margin), 0.0) << "the ray touches the previous cell";
        }
        checked++;

        const BlockPick* build = ray_cast_block(ray_cast_build, x, y, z, d[0], d[1], d[2]);
        if (map_cell_get(start[0], start[1], start[2]) == -1) {
            ASSERT_NE(build, nullptr);
            EXPECT_EQ(build->x, prev[0]);
            EXPECT_EQ(build->y, prev[1]);
            EXPECT_EQ(build->z, prev[2]);
        } else if (build) {
            // From inside a block: an air cell the ray touches, beside a block.
            const int b[3] = {build->x, build->y, build->z};
            EXPECT_EQ(map_cell_get(b[0], b[1], b[2]), -1);
            EXPECT_GE(segment_enters(o, D, b, margin), 0.0);
            int solid_neighbours = 0;
            for (int a = 0; a < 3; a++)
                for (int s : {-1, 1}) {
                    int q[3] = {b[0], b[1], b[2]};
                    q[a] += s;
                    solid_neighbours += map_cell_get(q[0], q[1], q[2]) != -1;
                }
            EXPECT_GT(solid_neighbours, 0);
        }
    }
    EXPECT_GT(found, 1000);
    EXPECT_GT(checked, 1000);
}

// Brute force over every block set, against the box test's scan of the cells near the box.
TEST_F(BoxReview, BoxAgainstMapIsAnyTouchingSolidCellFromTheLowestHeight)
{
    int hits = 0;
    for (int n = 0; n < 3000; n++) {
        const float cx = uniform(-2.0f, 44.0f), cy = uniform(-2.0f, 45.0f), cz = uniform(466.0f, 514.0f);
        const float sx = uniform(0.0f, 1.5f), sy = uniform(0.0f, 2.5f), sz = uniform(0.0f, 1.5f);
        // Some boxes end exactly on cell planes, where touching counts.
        const float snap = n % 4 == 0 ? 1.0f : 0.0f;
        Box box = {{snap ? floorf(cx) : cx, snap ? floorf(cy) : cy, snap ? floorf(cz) : cz}, {}};
        // Snapped sizes are whole and at least 1: sx of 0 gives 1 and sx of 1.5 gives 2, so the
        // far sides lie on cell planes too.
        box_set_size(box, snap ? roundf(sx + 0.5f) : sx, snap ? roundf(sy + 0.5f) : sy, snap ? 1.0f : sz);
        const int lowest = int(rng() % 4) * 5;
        bool want = false;
        // The fixture's cells are a flat list of x, y, z triples, hence the step of 3.
        for (size_t i = 0; i < map.cells.size() && !want; i += 3) {
            const int x = map.cells[i], y = map.cells[i + 1], z = map.cells[i + 2];
            // Both ends are inclusive: the cell at x = 10 touches a box whose min.x is 11.
            want = y >= lowest && x + 1 >= box.min.x && x <= box.max.x && y + 1 >= box.min.y && y <= box.max.y &&
                   z + 1 >= box.min.z && z <= box.max.z;
        }
        ASSERT_EQ(box_hits_map(box, lowest), want) << n;
        hits += want;
    }
    // Hits and misses each have to make up more than a tenth of the 3000 boxes.
    EXPECT_GT(hits, 300);
    EXPECT_LT(hits, 2700);
}

}  // namespace

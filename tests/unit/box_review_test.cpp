// The ray walk and the box-against-map test against a plain transcription of their rules,
// over random rays and boxes in a random patch of blocks that reaches the map's sides.
#include "block_pick.h"
#include "box.h"
#include "map.h"
#include "map_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// The walk as its rules read; returns whether a cell was found.
bool walk_reference(int mode, float x, float y, float z, float dx, float dy, float dz, BlockPick& out)
{
    const int s[3] = {int(floorf(x)), int(floorf(y)), int(floorf(z))};
    const int e[3] = {int(floorf(x + 128.0f * dx)), int(floorf(y + 128.0f * dy)), int(floorf(z + 128.0f * dz))};
    const float o[3] = {x, y, z};
    float delta[3] = {128.0f * dx, 128.0f * dy, 128.0f * dz};
    int step[3];
    for (int a = 0; a < 3; a++) {
        step[a] = e[a] > s[a] ? 1 : e[a] < s[a] ? -1 : 0;
        if (o[a] + delta[a] == o[a])
            delta[a] = 1.0f;
    }
    float b[3];
    for (int a = 0; a < 3; a++)
        b[a] = float(step[a] == 1 ? s[a] + 1 : s[a]);
    float err[3] = {(b[0] - x) * delta[1] * delta[2], (b[1] - y) * delta[0] * delta[2], (b[2] - z) * delta[0] * delta[1]};
    const float inc[3] = {delta[1] * delta[2] * float(step[0]), delta[0] * delta[2] * float(step[1]),
                          delta[0] * delta[1] * float(step[2])};
    out = {};
    int p[3] = {s[0], s[1], s[2]}, c[3] = {s[0], s[1], s[2]};
    for (int guard = 0; guard < 1000; guard++) {
        if (c[0] >= 512 || c[0] < 0 || c[1] < 0 || c[2] >= 512 || c[2] < 0)
            return false;
        const bool solid = map_cell_get(c[0], c[1], c[2]) != -1;
        if (mode == 0 && solid && map_cell_get(p[0], p[1], p[2]) == -1) {
            out.x = p[0], out.y = p[1], out.z = p[2];
            return true;
        }
        if (mode == 1 && solid) {
            out = {c[0], c[1], c[2], p[0], p[1], p[2]};
            return true;
        }
        if (c[0] == e[0] && c[1] == e[1] && c[2] == e[2])
            return false;
        const int v[3] = {int(fabsf(err[0])), int(fabsf(err[1])), int(fabsf(err[2]))};
        int axis;
        if (step[0] != 0 && (step[1] == 0 || v[0] < v[1]) && (step[2] == 0 || v[0] < v[2]))
            axis = 0;
        else if (step[1] != 0 && (step[2] == 0 || v[1] < v[2]))
            axis = 1;
        else
            axis = 2;
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
        c[axis] += step[axis];
        err[axis] += inc[axis];
    }
    ADD_FAILURE() << "the reference walk did not end";
    return false;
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

TEST_F(BoxReview, RayWalkFollowsItsRules)
{
    int found = 0;
    for (int n = 0; n < 4000; n++) {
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
        for (int mode = 0; mode < 2; mode++) {
            BlockPick want;
            const bool hit = walk_reference(mode, x, y, z, d[0], d[1], d[2], want);
            const BlockPick* got = ray_cast_block(mode, x, y, z, d[0], d[1], d[2]);
            ASSERT_EQ(got != nullptr, hit) << n << " mode " << mode;
            if (!hit)
                continue;
            found++;
            EXPECT_EQ(*got, want) << n << " mode " << mode;
        }
    }
    EXPECT_GT(found, 2000);
}

TEST_F(BoxReview, BoxAgainstMapIsAnyTouchingSolidCellFromTheLowestHeight)
{
    int hits = 0;
    for (int n = 0; n < 3000; n++) {
        const float cx = uniform(-2.0f, 44.0f), cy = uniform(-2.0f, 45.0f), cz = uniform(466.0f, 514.0f);
        const float sx = uniform(0.0f, 1.5f), sy = uniform(0.0f, 2.5f), sz = uniform(0.0f, 1.5f);
        // Some boxes end exactly on cell planes, where touching counts.
        const float snap = n % 4 == 0 ? 1.0f : 0.0f;
        Box box = {{snap ? floorf(cx) : cx, snap ? floorf(cy) : cy, snap ? floorf(cz) : cz}, {}};
        box_set_size(box, snap ? roundf(sx + 0.5f) : sx, snap ? roundf(sy + 0.5f) : sy, snap ? 1.0f : sz);
        const int lowest = int(rng() % 4) * 5;
        bool want = false;
        for (size_t i = 0; i < map.cells.size() && !want; i += 3) {
            const int x = map.cells[i], y = map.cells[i + 1], z = map.cells[i + 2];
            want = y >= lowest && x + 1 >= box.min.x && x <= box.max.x && y + 1 >= box.min.y && y <= box.max.y &&
                   z + 1 >= box.min.z && z <= box.max.z;
        }
        ASSERT_EQ(box_hits_map(box, lowest), want) << n;
        hits += want;
    }
    EXPECT_GT(hits, 300);
    EXPECT_LT(hits, 2700);
}

}  // namespace

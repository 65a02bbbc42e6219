/*
 * Generates one world from seed 1 and checks its make-up by counting kinds of cells against
 * bounds, then sends it through the VXL writer and decoder. The world is 512 x 512 columns of 64
 * cells; a cell is -1 for air, otherwise a colour with red in the lowest byte. The tests share
 * that world and write only to grids of their own. Because the counts are compared with bounds,
 * not exact figures, the generator can change in detail without failing them.
 */
#include "file.h"
#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <vector>

namespace {

// Also answers for neighbours one step off the map: x and z wrap (x = -1 reads column 511), above
// y = 63 is air and below y = 0 is solid. Callers need no border checks.
bool air(const std::vector<int32_t>& c, int x, int y, int z)
{
    if (y > 63)
        return true;
    if (y < 0)
        return false;
    return c[map_index((x + 512) % 512, y, (z + 512) % 512)] == -1;
}

// The world is generated once for the whole suite, not once per test, so a test must not modify
// it: the others would see the change.
class MapGenerate : public ::testing::Test {
protected:
    static std::vector<int32_t>* world;
    static void SetUpTestSuite()
    {
        world = new std::vector<int32_t>(map_cell_count);
        map_generate(world->data(), 1);
    }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
};
std::vector<int32_t>* MapGenerate::world = nullptr;

TEST_F(MapGenerate, SameSeedSameWorld)
{
    std::vector<int32_t> again(map_cell_count);
    map_generate(again.data(), 1);
    EXPECT_TRUE(again == *world);
    // The buffer still holds the world of seed 1, so the next check also fails if this call wrote
    // nothing.
    map_generate(again.data(), 2);
    EXPECT_FALSE(again == *world);
}

TEST_F(MapGenerate, HasWaterOverhangsAndAFloatingPiece)
{
    const std::vector<int32_t>& c = *world;
    size_t water = 0, overhangs = 0, hollow = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            const int32_t bottom = c[map_index(x, 0, z)];
            ASSERT_NE(bottom, -1) << "the bottom layer is closed";
            const int r = bottom & 255, b = (bottom >> 16) & 255;
            // Water is an open bottom cell whose blue exceeds its red by more than 60.
            if (air(c, x, 1, z) && b > r + 60)
                water++;
            for (int y = 2; y < 64; y++)
                if (!air(c, x, y, z) && air(c, x, y - 1, z)) {
                    overhangs++;
                    // Air between a roof and a floor: inside a building or a tunnel.
                    for (int k = y - 2; k >= 0; k--)
                        if (!air(c, x, k, z)) {
                            // k is the first solid cell below the roof. A floor at k = 0 is just
                            // the bottom layer, which closes every column, so only higher floors
                            // count: a roof at y = 20 over a floor at 12 adds one.
                            hollow += k > 0;
                            break;
                        }
                }
        }
    EXPECT_GT(water, 5000u) << "water at y = 0";
    EXPECT_GT(overhangs, 200u);
    EXPECT_GT(hollow, 200u);

    // Solid cells that cannot reach the bottom layer through solid faces are floating.
    std::vector<uint8_t> reached(map_cell_count, 0);
    // Flood fill from the whole bottom layer, with a stack of its own because recursion could go
    // as deep as there are solid cells.
    std::vector<int> stack;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            reached[map_index(x, 0, z)] = 1;
            stack.push_back(int(map_index(x, 0, z)));
        }
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        // Takes the index apart again: 525829 = 2 * 262144 + 3 * 512 + 5 gives y = 2, z = 3, x =
        // 5.
        const int x = i % 512, z = (i / 512) % 512, y = i / (512 * 512);
        const int next[6][3] = {{x + 1, y, z}, {x - 1, y, z}, {x, y + 1, z}, {x, y - 1, z}, {x, y, z + 1}, {x, y, z - 1}};
        for (auto& n : next) {
            if (n[1] < 0 || n[1] > 63)
                continue;
            const size_t j = map_index((n[0] + 512) % 512, n[1], (n[2] + 512) % 512);
            if (!reached[j] && c[j] != -1) {
                // Marked when pushed, not when popped, so a cell enters the stack once at most.
                reached[j] = 1;
                stack.push_back(int(j));
            }
        }
    }
    size_t floating = 0;
    for (size_t i = 0; i < map_cell_count; i++)
        floating += c[i] != -1 && !reached[i];
    EXPECT_GT(floating, 10u);
    EXPECT_LT(floating, 1000u);
}

// The ground looks like a place: sand by the water, rock on steep faces and heights, earth
// in patches among the grass; trees stand on it (leaves with air beneath them).
TEST_F(MapGenerate, GroundTypesAndTrees)
{
    const std::vector<int32_t>& c = *world;
    // Height of the highest solid cell, which may belong to a crown or a roof. The loop stops at 0
    // without a test, as the bottom layer is solid.
    auto top = [&](int x, int z) {
        int y = 63;
        while (y > 0 && air(c, x, y, z))
            y--;
        return y;
    };
    auto rgb = [](int32_t color, int* r, int* g, int* b) {
        *r = color & 255, *g = (color >> 8) & 255, *b = (color >> 16) & 255;
    };
    size_t sand = 0, rock = 0, grass = 0, earth = 0, low_rock = 0, steep_rock = 0, leaves = 0;
    for (int z = 1; z < 511; z++)
        for (int x = 1; x < 511; x++) {
            const int h = top(x, z);
            int r, g, b;
            rgb(c[map_index(x, h, z)], &r, &g, &b);
            const bool grey = std::abs(r - g) < 16 && std::abs(g - b) < 24 && r > 80 && r < 170;
            // Sand has to come before earth, since a colour such as 200, 180, 140 meets both
            // conditions.
            if (r > 170 && g > 160 && b > 100 && b < 170)
                sand++;
            else if (grey)
                rock++;
            else if (g > r + 40 && g > b + 40)
                grass++;
            else if (r > g + 15 && g > b + 15)
                earth++;
            // Rock below the heights: where the ground drops by two or more.
            const int drop = std::max({h - top(x + 1, z), h - top(x - 1, z), h - top(x, z + 1), h - top(x, z - 1)});
            // A top at 20 beside tops at 20, 19, 17 and 20 has a drop of 3 and counts as steep.
            if (grey && h < 36) {
                low_rock++;
                steep_rock += drop >= 2;
            }
            for (int y = 2; y < 64; y++) {
                rgb(c[map_index(x, y, z)], &r, &g, &b);
                if (!air(c, x, y, z) && air(c, x, y - 1, z) && g > r + 40 && g > b + 40 && b < 90)
                    leaves++;
            }
        }
    // The border columns were skipped, leaving 260100. The bounds below thus ask for more than
    // 1300 sand, 5202 rock, 65025 grass and 2601 earth tops.
    const size_t columns = 510 * 510;
    EXPECT_GT(sand, columns / 200) << "sand by the water";
    EXPECT_GT(rock, columns / 50) << "rock on the heights and steep faces";
    EXPECT_GT(grass, columns / 4);
    EXPECT_GT(earth, columns / 100) << "earth in patches";
    EXPECT_GT(low_rock, 100u) << "steep faces are rock";
    EXPECT_GT(steep_rock, low_rock * 4 / 5) << "rock below the heights is on steep faces";
    EXPECT_GT(leaves, 300u) << "trees' crowns over air";
}

TEST_F(MapGenerate, EveryColumnRoundTripsThroughWriterAndDecoder)
{
    const std::vector<int32_t>& c = *world;
    const std::vector<uint8_t> file = map_encode_vxl(c.data());
    std::vector<int32_t> decoded(map_cell_count);
    // The decoder draws underground colours from the shared random generator. Resetting before
    // makes the run repeatable; resetting after hands later tests the start state.
    random_reset();
    ASSERT_TRUE(map_decode_vxl(file.data(), file.size(), decoded.data()));
    random_reset();
    size_t wrong_solidity = 0, wrong_visible = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++)
            for (int y = 0; y < 64; y++) {
                const size_t i = map_index(x, y, z);
                if ((c[i] == -1) != (decoded[i] == -1)) {
                    wrong_solidity++;
                    continue;
                }
                if (c[i] == -1)
                    continue;
                // Only solid cells with an air face must keep their colour; buried ones may come
                // back with a drawn colour and are not compared.
                const bool visible = air(c, x, y + 1, z) || air(c, x, y - 1, z) || air(c, x - 1, y, z) ||
                                     air(c, x + 1, y, z) || air(c, x, y, z - 1) || air(c, x, y, z + 1);
                wrong_visible += visible && c[i] != decoded[i];
            }
    EXPECT_EQ(wrong_solidity, 0u);
    EXPECT_EQ(wrong_visible, 0u);
    // Buried colours may differ between the two grids, so equal bytes also show that the file does
    // not depend on them.
    EXPECT_TRUE(map_encode_vxl(decoded.data()) == file) << "writing the decoded map gives the same file";
}

} // namespace

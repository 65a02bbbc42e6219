#include "chunk.h"
#include "chunk_fixture.h"
#include "map.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

class ChunkMesh : public MeshJob {
protected:
    // Cells are written straight into the grid: these tests mesh on the calling thread.
    static void put(int x, int y, int z, int32_t color) { map_colors[map_index(x, y, z)] = color; }
};

TEST_F(ChunkMesh, OneBlockHasSixFacesWithExactColours)
{
    put(20, 10, 40, 50 | 100 << 8 | 200 << 16);
    // The faces come as z-low, z-high, x-low, x-high, top, bottom. The naive mesher applies
    // sunlight first, here just under 1: 50 drops to 49 and 49 * 0.875 truncates to 42, where 50 *
    // 0.875 would give 43. The greedy row has its own factors and no sunlight.
    const struct { bool greedy; Rgb colors[6]; } cases[] = {
        {false, {{42, 86, 174}, {30, 61, 124}, {36, 74, 149}, {36, 74, 149}, {49, 99, 199}, {24, 49, 99}}},
        {true, {{22, 45, 90}, {19, 39, 78}, {29, 58, 116}, {25, 51, 103}, {32, 64, 129}, {16, 32, 64}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.greedy ? "greedy" : "naive");
        const std::vector<Quad> quads = mesh(16, 32, c.greedy);
        ASSERT_EQ(quads.size(), 6u);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(quads[i].color, c.colors[i]) << "face " << i;
        // The height is one above the highest solid row: 10 + 1.
        EXPECT_EQ(job.max_height, 11);
    }
}

TEST_F(ChunkMesh, FaceCornersAreWoundFromOutside)
{
    put(20, 10, 40, 0x808080);
    const int x = 20, y = 10, z = 40;
    const Corners naive[6] = {
        {{{x, y, z}, {x, y + 1, z}, {x + 1, y + 1, z}, {x + 1, y, z}}},
        {{{x, y, z + 1}, {x + 1, y, z + 1}, {x + 1, y + 1, z + 1}, {x, y + 1, z + 1}}},
        {{{x, y, z}, {x, y, z + 1}, {x, y + 1, z + 1}, {x, y + 1, z}}},
        {{{x + 1, y, z}, {x + 1, y + 1, z}, {x + 1, y + 1, z + 1}, {x + 1, y, z + 1}}},
        {{{x, y + 1, z}, {x, y + 1, z + 1}, {x + 1, y + 1, z + 1}, {x + 1, y + 1, z}}},
        {{{x, y, z}, {x + 1, y, z}, {x + 1, y, z + 1}, {x, y, z + 1}}},
    };
    const std::vector<Quad> n = mesh(16, 32, false);
    const std::vector<Quad> g = mesh(16, 32, true);
    ASSERT_EQ(n.size(), 6u);
    ASSERT_EQ(g.size(), 6u);
    // With a single cell nothing merges, so both meshers emit the same six faces in the same order
    // and one index serves both lists.
    for (int f = 0; f < 6; f++) {
        EXPECT_EQ(n[f].corners, naive[f]) << "naive face " << f;
        // The greedy cycle starts at the naive second corner.
        const Corners rotated = {naive[f][1], naive[f][2], naive[f][3], naive[f][0]};
        EXPECT_EQ(g[f].corners, rotated) << "greedy face " << f;
    }
}

TEST_F(ChunkMesh, GreedyFactorsAreRoundedProducts)
{
    // 200 times the z-low factor truncates to 90; the naive mesher then loses a step to
    // the sunlight factor just under 1.
    put(3, 0, 3, 200 | 200 << 8 | 200 << 16);
    const std::vector<Quad> g = mesh(0, 0, true);
    ASSERT_EQ(g.size(), 5u) << "no bottom face on the bottom layer";
    EXPECT_EQ(g[0].color, (Rgb{90, 90, 90}));
    EXPECT_EQ(g[1].color, (Rgb{78, 78, 78}));
    // With four sides emitted first, index 4 is the top face.
    EXPECT_EQ(g[4].color, (Rgb{129, 129, 129}));
    const std::vector<Quad> n = mesh(0, 0, false);
    EXPECT_EQ(n[4].color, (Rgb{199, 199, 199}));
}

TEST_F(ChunkMesh, ShapesGiveTheirQuadCounts)
{
    const struct {
        const char* what;
        std::vector<std::array<int, 3>> cells;
        int x0, z0;
        size_t naive, greedy;
        int max_height;
    } cases[] = {
        {"row of three along x", {{20, 5, 40}, {21, 5, 40}, {22, 5, 40}}, 16, 32, 14, 6, 6},
        {"empty chunk", {}, 16, 32, 0, 0, 1},
        {"block on the bottom layer", {{20, 0, 40}}, 16, 32, 5, 5, 1},
        {"block on the top layer", {{20, 63, 40}}, 16, 32, 6, 6, 64},
        {"block at x = 0 beside x = 511", {{0, 5, 40}, {511, 5, 40}}, 0, 32, 5, 5, 6},
        {"block at z = 511 beside z = 0", {{40, 5, 511}, {40, 5, 0}}, 32, 496, 5, 5, 6},
        {"row crossing x = 16", {{14, 5, 40}, {15, 5, 40}, {16, 5, 40}, {17, 5, 40}}, 16, 32, 9, 5, 6},
        {"two colours side by side", {{20, 5, 40}, {21, 5, 40, }}, 16, 32, 10, 10, 6},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        map_all_air();
        int i = 0;
        const bool two_colours = std::string(c.what) == "two colours side by side";
        for (auto& cell : c.cells)
            put(cell[0], cell[1], cell[2], two_colours && i++ ? 0x202020 : 0x404040);
        EXPECT_EQ(mesh(c.x0, c.z0, false).size(), c.naive);
        EXPECT_EQ(job.max_height, c.max_height);
        const std::vector<Quad> greedy = mesh(c.x0, c.z0, true);
        EXPECT_EQ(greedy.size(), c.greedy);
        EXPECT_EQ(job.max_height, c.max_height);
        for (const Quad& q : greedy)
            for (auto& corner : q.corners) {
                EXPECT_GE(corner[0], c.x0);
                EXPECT_LE(corner[0], c.x0 + 16) << "faces belong to the chunk of their cell";
            }
    }
}

TEST_F(ChunkMesh, FullHeightColumnHasFourTallSidesAndATop)
{
    for (int y = 0; y < 64; y++)
        put(20, y, 40, 0x303030);
    const std::vector<Quad> g = mesh(16, 32, true);
    // The column stands on row 0, which has no bottom face, so four sides and the top remain.
    ASSERT_EQ(g.size(), 5u);
    // z-low: (x, y + h, z), (x + w, y + h, z), (x + w, y, z), (x, y, z) with h = 64.
    EXPECT_EQ(g[0].corners, (Corners{{{20, 64, 40}, {21, 64, 40}, {21, 0, 40}, {20, 0, 40}}}));
    EXPECT_EQ(g[4].corners, (Corners{{{20, 64, 41}, {21, 64, 41}, {21, 64, 40}, {20, 64, 40}}}));
    EXPECT_EQ(job.max_height, 64);
    // The naive mesher does not merge: 64 cells with four sides each, plus one top, make 257
    // quads.
    EXPECT_EQ(mesh(16, 32, false).size(), 4u * 64 + 1);
}

TEST_F(ChunkMesh, GreedyMergeFollowsItsScanOrder)
{
    // An L of three equal cells on the z faces: first along +y, then rows along +x.
    // Column first in x: (20, 5) and (20, 6), then (21, 5) -> a 1 x 2 and a 1 x 1.
    put(20, 5, 40, 0x505050);
    put(20, 6, 40, 0x505050);
    put(21, 5, 40, 0x505050);
    std::vector<Quad> g = mesh(16, 32, true);
    ASSERT_GE(g.size(), 2u);
    EXPECT_EQ(g[0].corners, (Corners{{{20, 7, 40}, {21, 7, 40}, {21, 5, 40}, {20, 5, 40}}}));
    EXPECT_EQ(g[1].corners[3], (std::array<int, 3>{20, 5, 41})) << "z-high of the column follows";
    EXPECT_EQ(g[2].corners, (Corners{{{21, 6, 40}, {22, 6, 40}, {22, 5, 40}, {21, 5, 40}}}));

    // Mirrored: the column is second in x, so the first start cell grows a 2 x 1 row.
    map_all_air();
    put(20, 5, 40, 0x505050);
    put(21, 5, 40, 0x505050);
    put(21, 6, 40, 0x505050);
    g = mesh(16, 32, true);
    EXPECT_EQ(g[0].corners, (Corners{{{20, 6, 40}, {22, 6, 40}, {22, 5, 40}, {20, 5, 40}}}));
    EXPECT_EQ(g[2].corners, (Corners{{{21, 7, 40}, {22, 7, 40}, {22, 6, 40}, {21, 6, 40}}}));

    // A 3 x 2 slab of one colour on top: one top quad 3 wide in x, 2 deep in z.
    map_all_air();
    for (int x = 20; x < 23; x++)
        for (int z = 40; z < 42; z++)
            put(x, 9, z, 0x606060);
    g = mesh(16, 32, true);
    bool found = false;
    for (const Quad& q : g)
        if (q.corners == Corners{{{20, 10, 42}, {23, 10, 42}, {23, 10, 40}, {20, 10, 40}}})
            found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(g.size(), 6u);
}

TEST_F(ChunkMesh, NaiveShadingFollowsSunlight)
{
    // A block of grey 200 (100 in the first row) and the blocks (x, y + k, z - k) above it
    // that shade it, each taking 20 - 2k from 127; the top face (factor 1) shows
    // trunc(200 * light / 127).
    const struct { const char* what; int z; int grey; std::vector<int> ks; int shade_z; int top; } cases[] = {
        {"k 1 in the chunk", 40, 100, {1}, -1, 85},              // 100 * 109/127 = 85.8
        {"k 1", 40, 200, {1}, -1, 171},                          // 200 * 109/127 = 171.7
        {"k 9", 40, 200, {9}, -1, 196},                          // 125: 196.9
        {"k 2 and 5", 40, 200, {2, 5}, -1, 159},                 // 127 - 16 - 10 = 101: 159.1
        {"all nine", 40, 200, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 58},  // 37: 58.3
        {"k 1 in the chunk row before", 32, 200, {1}, -1, 171},
        {"k 5 in the chunk row before", 33, 200, {5}, -1, 184},  // 117: 184.3
        {"nothing across the map edge", 0, 200, {}, 511, 199},   // (20, 11, 511) does not shade z 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::array<int, 3>> cells = {{20, 10, c.z}};
        for (int k : c.ks)
            cells.push_back({20, 10 + k, c.z - k});
        if (c.shade_z >= 0)
            cells.push_back({20, 11, c.shade_z});
        for (const auto& cell : cells)
            put(cell[0], cell[1], cell[2], cell == cells[0] ? c.grey * 0x010101 : 0x010101);
        const std::vector<Quad> n = mesh(16, c.z / 16 * 16, false);
        bool found = false;
        for (const Quad& q : n)
            if (q.corners[0] == std::array<int, 3>{20, 11, c.z} && q.corners[1] == std::array<int, 3>{20, 11, c.z + 1}) {
                EXPECT_EQ(q.color, (Rgb{c.top, c.top, c.top}));
                found = true;
            }
        EXPECT_TRUE(found);
        for (const auto& cell : cells)
            put(cell[0], cell[1], cell[2], -1);
    }
}

TEST_F(ChunkMesh, NaiveArraysGrowBy512QuadsAndAreKept)
{
    for (int x = 0; x < 16; x += 2)
        for (int z = 0; z < 16; z += 2)
            for (int y = 0; y < 64; y += 2)
                put(x, y, z, 0x707070);
    mesh(0, 0, false);
    EXPECT_EQ(job.vertex_count, (8 * 8 * 32 * 6 - 8 * 8) * 4);
    EXPECT_EQ(job.capacity % 512, 0);
    EXPECT_GE(job.capacity * 4, job.vertex_count);
    const int capacity = job.capacity;
    map_all_air();
    mesh(0, 0, false);
    EXPECT_EQ(job.vertex_count, 0);
    EXPECT_EQ(job.capacity, capacity);
    mesh(0, 0, true);
    EXPECT_EQ(job.capacity, 1) << "greedy arrays hold the face count + 1";
}

} // namespace

namespace {

int box_calls = 0;
int accept_all_boxes(float, float, float, float half, float height)
{
    box_calls++;
    // A wrong half-size or height rejects the box, so the count of kept positions in the test also
    // checks these arguments.
    return half == 8.0f && height >= 1.0f;
}
// Rejects every box whose centre lies at x >= 256.
int reject_east(float x, float, float, float, float) { return x < 256; }

TEST(ChunkDraw, PositionsWithinReachNearestFirstWithWrappedCopies)
{
    // Room for 2048 positions, each an x and z pair in chunk units.
    static int positions[2048 * 2];
    const int n = chunk_visible_positions(8, 8, 128, nullptr, positions);
    ASSERT_GT(n, 0);
    // Every kept corner is within 16 + 128 of the camera, and the list is nearest first.
    float previous = -1;
    bool wrapped_west = false;
    for (int i = 0; i < n; i++) {
        const int cx = positions[i * 2], cz = positions[i * 2 + 1];
        const float dx = cx * 16.0f - 8, dz = cz * 16.0f - 8;
        EXPECT_LT(dx * dx + dz * dz, 144.0f * 144.0f);
        // The order goes by the chunk's centre, while the reach above goes by its corner. The + 8
        // is the half chunk and the - 8 the camera, so they cancel here. Equal distances are
        // common, so the order check allows ties.
        const float cdx = cx * 16.0f + 8 - 8, cdz = cz * 16.0f + 8 - 8;
        const float d = cdx * cdx + cdz * cdz;
        EXPECT_GE(d, previous);
        previous = d;
        // Positions are not wrapped back into the map: chunk -1 stands for the copy of the far
        // edge seen to the west.
        wrapped_west |= cx == -1 && cz == 0;
        EXPECT_GE(cx, -9);
        EXPECT_LE(cz, 40);
    }
    EXPECT_TRUE(wrapped_west) << "the map's far x edge shows beside its near one";
    // The camera at (8, 8) is the exact centre of chunk (0, 0), at distance 0, so that chunk must
    // come first.
    EXPECT_EQ(positions[0], 0);
    EXPECT_EQ(positions[1], 0);

    // The box test sees each position's centre, half-size 8 and its chunk's height.
    box_calls = 0;
    chunk_table[0].max_height = 1; // an empty chunk is still a candidate
    EXPECT_EQ(chunk_visible_positions(8, 8, 128, accept_all_boxes, positions), n);
    EXPECT_EQ(box_calls, n);
    // From x = 250 the reach spans the limit at 256: chunk 15 has its centre at 248 and stays,
    // chunk 16 has its centre at 264 and goes.
    const int east = chunk_visible_positions(250, 250, 128, reject_east, positions);
    for (int i = 0; i < east; i++)
        EXPECT_LT(positions[i * 2] * 16 + 8, 256);
    EXPECT_GT(east, 0);
    // A short render distance keeps only the nearest few.
    EXPECT_LT(chunk_visible_positions(8, 8, 8, nullptr, positions), 20);
}

} // namespace

// The map's rules on worked-out fixtures and against independent checks: the chunks a cell
// write queues (a table worked out by hand from the border, wrap and shading rules), the
// digital line (hand-stepped lines, and properties every line must have for random ends),
// and a whole VXL decode of random many-span columns checked cell by cell against the
// layout each column was written from.
#include "chunk.h"
#include "chunk_fixture.h"
#include "file.h"
#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using MapReview = MeshJob;

TEST_F(MapReview, CellWritesQueueTheChunksOfTheBorderAndWrapRules)
{
    // Chunk (cx, cz) covers x 16 cx .. 16 cx + 15, z likewise. A write queues its own chunk;
    // across an inner border (x or z = 16 k going down, 16 k + 15 going up) the neighbour,
    // and the diagonal one when both are on a border; at the map edge (0 or 511) the chunk
    // on the opposite edge, never diagonally; and, as a cell shades the nine cells below it
    // towards +z, the chunk of z + 9 when that lies in the next chunk row inside the map
    // (z mod 16 >= 7). The height never matters.
    using Set = std::set<std::pair<int, int>>;
    const struct { int x, y, z; Set chunks; } cases[] = {
        {1, 0, 1, {{0, 0}}},
        {14, 63, 14, {{0, 0}, {0, 1}}},                            // shades z 23, chunk row 1
        {17, 4, 17, {{1, 1}}},
        {32, 7, 47, {{2, 2}, {1, 2}, {2, 3}, {1, 3}}},             // x down, z up (and shading)
        {47, 0, 32, {{2, 2}, {3, 2}, {2, 1}, {3, 1}}},             // x up, z down
        {48, 4, 48, {{3, 3}, {2, 3}, {3, 2}, {2, 2}}},
        {255, 7, 255, {{15, 15}, {16, 15}, {15, 16}, {16, 16}}},
        {256, 63, 256, {{16, 16}, {15, 16}, {16, 15}, {15, 15}}},
        {495, 0, 496, {{30, 31}, {31, 31}, {30, 30}, {31, 30}}},
        {496, 4, 495, {{31, 30}, {30, 30}, {31, 31}, {30, 31}}},   // shades z 504, already queued
        {510, 7, 510, {{31, 31}}},                                 // z + 9 is past the map
        {511, 63, 0, {{31, 0}, {0, 0}, {31, 31}}},                 // both wraps, no (0, 31)
        {0, 0, 511, {{0, 31}, {31, 31}, {0, 0}}},
        {0, 4, 16, {{0, 1}, {0, 0}, {31, 1}}},
        {16, 7, 0, {{1, 0}, {0, 0}, {1, 31}}},
        {511, 4, 15, {{31, 0}, {31, 1}, {0, 0}}},                  // no border neighbour beyond 511
        {15, 0, 511, {{0, 31}, {1, 31}, {0, 0}}},
        {31, 7, 0, {{1, 0}, {2, 0}, {1, 31}}},
        {0, 63, 255, {{0, 15}, {0, 16}, {31, 15}}},
        {1, 63, 502, {{0, 31}}},                                   // z mod 16 = 6: shades its own row
        {1, 63, 487, {{0, 30}, {0, 31}}},                          // z mod 16 = 7: shades z 496
        {300, 5, 503, {{18, 31}}},                                 // z + 9 = 512: outside
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        chunk_queue_clear();
        map_cell_set(c.x, c.y, c.z, 0x010101);
        EXPECT_EQ(queued_chunks(), c.chunks);
        EXPECT_EQ(chunk_queue_count(), int(c.chunks.size())) << "each chunk is queued once";
        map_cell_set(c.x, c.y, c.z, -1);
    }
}

// A block shades the cells below it towards +z; when those lie in the next chunk along z,
// that chunk's naive mesh changes colour and must be rebuilt too.
TEST_F(MapReview, ACellWriteRebuildsTheChunkWhoseShadingItChanges)
{
    job.x0 = 16;
    job.z0 = 16;
    map_cell_set(20, 1, 16, 200 | 200 << 8 | 200 << 16);  // chunk (1, 1)
    chunk_generate_naive(&job);
    const std::vector<uint8_t> before(job.colors, job.colors + size_t(job.vertex_count) * 3);
    chunk_queue_clear();
    map_cell_set(20, 5, 12, 0x102030);  // chunk (1, 0), four cells up and back
    chunk_generate_naive(&job);
    const std::vector<uint8_t> after(job.colors, job.colors + size_t(job.vertex_count) * 3);
    ASSERT_NE(before, after) << "the block below is darker now";
    EXPECT_EQ(queued_chunks().count({1, 1}), 1u);
}

// Lines stepped by hand through the rules: the dominant axis gets increment 1024 and
// accumulator 512, another axis |D_dom * 1024 / D_axis| and half of that (0x1FFFFF for no
// delta), an accumulator of a + axis becomes increment - accumulator; each step moves Z when
// its accumulator is <= both others, else X when below Y, else Y.
TEST_F(MapReview, HandSteppedVoxelLines)
{
    using Points = std::vector<std::array<int, 3>>;
    const struct { const char* what; int from[3], to[3]; Points points; } cases[] = {
        // D (-2, 0, 3), Z dominant: Z 1024 from 512, X 1536 from 768, Y 0x1FFFFF from 1048576.
        // Z 512 <= 768: Z to 1536; X 768: X to 2304; Z 1536: Z to 2560; X 2304: X to 3840;
        // Z 2560: Z, at the end.
        {"Z dominant, x going down", {5, 5, 5}, {3, 5, 8},
         {{5, 5, 5}, {5, 5, 6}, {4, 5, 6}, {4, 5, 7}, {3, 5, 7}, {3, 5, 8}}},
        // D (1, -4, 1), Y dominant: Y 1024 from 512, X and Z 4096 from 2048. Z = X = 2048 is
        // not <= Y's 512: Y (1536), Y (2560); now Z 2048 <= 2048 and <= 2560: Z (6144); X
        // 2048 < 2560: X (6144); Z 6144 > Y's 2560 and X is not below Y: Y (3584), Y.
        {"Y dominant going down, Z wins a tie with X", {100, 200, 30}, {101, 196, 31},
         {{100, 200, 30}, {100, 199, 30}, {100, 198, 30}, {100, 198, 31}, {101, 198, 31},
          {101, 197, 31}, {101, 196, 31}}},
        // D (-4, -2, -1), X dominant: X 1024 from 512, Y 2048 from 1024, Z 4096 from 2048.
        // X (1536), Y (3072), X (2560), Z 2048 <= 2560: Z (6144), X (3584), Y (5120), X.
        {"X dominant, every axis going down", {10, 10, 10}, {6, 8, 9},
         {{10, 10, 10}, {9, 10, 10}, {9, 9, 10}, {8, 9, 10}, {8, 9, 9}, {7, 9, 9}, {7, 8, 9}, {6, 8, 9}}},
        // D (-4, 3, -1), X dominant: X 512, Y 1365 from 682 turned to 683 (going up), Z 4096
        // from 2048. X (1536), Y (2048), X (2560); Z 2048 <= 2560 and <= Y's 2048 (682
        // would have let Y go first): Z (6144), Y (3413), X (3584), Y (4778), X.
        {"an odd increment going up", {100, 100, 30}, {96, 103, 29},
         {{100, 100, 30}, {99, 100, 30}, {99, 101, 30}, {98, 101, 30}, {98, 101, 29}, {98, 102, 29},
          {97, 102, 29}, {97, 103, 29}, {96, 103, 29}}},
        // D (2, 0, 5), Z dominant: Z 512, X 2560 from 1280. Z (1536), X (3840), Z (2560), and
        // the next Z step reaches 64: the line ends at the last point inside.
        {"leaving through the bottom", {3, 3, 61}, {5, 3, 66}, {{3, 3, 61}, {3, 3, 62}, {4, 3, 62}, {4, 3, 63}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t points[64][3];
        const int n = map_voxel_line(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], points);
        ASSERT_EQ(n, int(c.points.size()));
        for (int i = 0; i < n; i++)
            EXPECT_EQ((std::array<int, 3>{points[i][0], points[i][1], points[i][2]}), c.points[i]) << "point " << i;
        EXPECT_EQ(map_voxel_line(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], nullptr), n);
    }
}

// For random ends, checked without stepping the rules: a line starts at its start, moves
// one cell at a time along one axis towards the end, never past it, stays inside the map,
// keeps within a cell of the straight segment, and ends at the end (or after 64 points, or
// where the next step would leave the map).
TEST_F(MapReview, VoxelLinesForRandomEndsAreDigitalSegments)
{
    std::mt19937 rng(11);
    int32_t points[64][3];
    const int limit[3] = {512, 512, 64};
    int reached = 0, capped = 0, left = 0;
    for (int n = 0; n < 3000; n++) {
        SCOPED_TRACE(n);
        int a[3] = {int(rng() % 512), int(rng() % 512), int(rng() % 64)};
        int b[3];
        const int reach = n % 3 == 0 ? 70 : 12;
        for (int i = 0; i < 3; i++)
            b[i] = a[i] + int(rng() % (2 * reach + 1)) - reach;
        const int count = map_voxel_line(a[0], a[1], a[2], b[0], b[1], b[2], points);
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 64);
        int d[3], length = 0, dom = 0;
        for (int i = 0; i < 3; i++) {
            d[i] = b[i] - a[i];
            length += std::abs(d[i]);
            if (std::abs(d[i]) > std::abs(d[dom]))
                dom = i;
            ASSERT_EQ(points[0][i], a[i]);
        }
        for (int k = 1; k < count; k++) {
            int moved = 0;
            for (int i = 0; i < 3; i++) {
                const int step = points[k][i] - points[k - 1][i];
                ASSERT_LE(std::abs(step), 1);
                if (step != 0) {
                    moved++;
                    ASSERT_EQ(step, d[i] > 0 ? 1 : -1) << "point " << k << " axis " << i;
                }
                ASSERT_LE(std::abs(points[k][i] - a[i]), std::abs(d[i])) << "point " << k << " past the end";
                ASSERT_GE(points[k][i], 0);
                ASSERT_LT(points[k][i], limit[i]);
            }
            ASSERT_EQ(moved, 1) << "point " << k;
            // Where the segment is at this point's progress along the longest axis.
            const double t = double(points[k][dom] - a[dom]) / d[dom];
            for (int i = 0; i < 3; i++)
                ASSERT_LE(std::fabs(points[k][i] - (a[i] + t * d[i])), 1.0 + 1e-9) << "point " << k << " axis " << i;
        }
        bool inside = true;
        for (int i = 0; i < 3; i++)
            inside = inside && b[i] >= 0 && b[i] < limit[i];
        const bool at_end = points[count - 1][0] == b[0] && points[count - 1][1] == b[1] && points[count - 1][2] == b[2];
        if (inside && length + 1 <= 64) {
            EXPECT_EQ(count, length + 1);
            EXPECT_TRUE(at_end);
            reached++;
        } else if (inside) {
            EXPECT_EQ(count, 64);
            capped++;
        } else if (!at_end && count < 64) {
            // The next step leaves the map: some axis stands on its edge, heading out.
            bool on_edge = false;
            for (int i = 0; i < 3; i++)
                on_edge = on_edge || (points[count - 1][i] == 0 && d[i] < 0) ||
                          (points[count - 1][i] == limit[i] - 1 && d[i] > 0);
            EXPECT_TRUE(on_edge);
            left++;
        }
    }
    EXPECT_GT(reached, 1000);
    EXPECT_GT(capped, 50);
    EXPECT_GT(left, 50);
}

// ---- VXL --------------------------------------------------------------------------------

// A column of random runs, each with top colours, maybe a hidden gap, bottom colours and air
// (possibly none) before the next run; the last run has top colours only. The first
// header's A, which the format leaves unused, is random. The column is written from its
// layout by depth, which goes to layout: air, a colour, or the underground sentinel.
constexpr int32_t underground = INT32_MIN;
void random_column(std::mt19937& rng, std::vector<uint8_t>& out, int32_t layout[64])
{
    int depth = 0;
    auto color = [&](int d) {
        const uint8_t b = uint8_t(rng()), g = uint8_t(rng()), r = uint8_t(rng()), alpha = uint8_t(rng());
        out.insert(out.end(), {b, g, r, alpha});
        layout[d] = r | g << 8 | b << 16;
    };
    int s = int(rng() % 20), air_start = int(rng() % 256);
    for (;;) {
        for (; depth < s; depth++)
            layout[depth] = -1;
        // E is a byte: a run at depth 0 has at least one top colour (E = S - 1 cannot be -1).
        const int top = std::min(int(rng() % 4) + (s == 0), 64 - s);
        const int gap = int(rng() % 6), bottom = int(rng() % 3), air = int(rng() % 5);
        const int run_end = s + top + gap + bottom, next_s = run_end + air;
        if (rng() % 4 == 0 || next_s > 64) {
            out.insert(out.end(), {0, uint8_t(s), uint8_t(s + top - 1), uint8_t(air_start)});
            for (int i = 0; i < top; i++)
                color(s + i);
            for (int d = s + top; d < 64; d++)
                layout[d] = underground;
            return;
        }
        out.insert(out.end(), {uint8_t(1 + top + bottom), uint8_t(s), uint8_t(s + top - 1), uint8_t(air_start)});
        for (int i = 0; i < top; i++)
            color(s + i);
        for (int i = 0; i < bottom; i++)
            color(run_end - bottom + i);
        for (int d = s + top; d < run_end - bottom; d++)
            layout[d] = underground;
        air_start = run_end;
        depth = run_end;
        s = next_s;
    }
}

// Every cell is what its column's layout says. An underground cell is the one that a file
// of columns solid from depth 1 down gives with the same generator state: its colour comes
// from the column, the depth and the draw alone, never from the column's data.
TEST_F(MapReview, RandomManySpanColumnsDecodeAsTheyWereWritten)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> file, solid;
    std::vector<int32_t> layout(map_cell_count);
    for (size_t k = 0; k < map_column_count; k++) {
        random_column(rng, file, &layout[k * 64]);
        solid.insert(solid.end(), {0, 0, 0, 0, 1, 2, 3, 0});
    }
    std::vector<int32_t> got(map_cell_count), under(map_cell_count);
    // A generator state that is not the start one, so row phases are not all from seed 1.
    random_reset();
    for (int i = 0; i < 12345; i++)
        random_next();
    ASSERT_TRUE(map_decode_vxl(file.data(), file.size(), got.data()));
    const int after = random_next();
    random_reset();
    for (int i = 0; i < 12345; i++)
        random_next();
    ASSERT_TRUE(map_decode_vxl(solid.data(), solid.size(), under.data()));
    EXPECT_EQ(random_next(), after) << "each decode draws 64 colours per column";
    size_t wrong = 0, first = 0, hidden = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++)
            for (int j = 0; j < 64; j++) {
                const size_t i = map_index(x, 63 - j, z);
                const int32_t want = layout[(size_t(z) * 512 + x) * 64 + j];
                hidden += want == underground;
                if (got[i] != (want == underground ? under[i] : want) && wrong++ == 0)
                    first = i;
            }
    EXPECT_EQ(wrong, 0u) << "first wrong cell x " << first % 512 << " z " << first / 512 % 512 << " y "
                         << first / (512 * 512);
    EXPECT_GT(hidden, map_cell_count / 4);
    random_reset();
}

}  // namespace

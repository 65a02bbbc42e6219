// The map's rules against a plain transcription of them: the chunks a cell write queues, the
// digital line, and a whole VXL decode of random many-span columns checked cell by cell
// against a sequential decoder drawing its underground colours from random_next.
#include "chunk.h"
#include "chunk_fixture.h"
#include "file.h"
#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
    const int edges[] = {0, 1, 14, 15, 16, 17, 31, 32, 47, 48, 255, 256, 495, 496, 510, 511};
    for (int y : {0, 4, 7, 63})
    for (int x : edges)
        for (int z : edges) {
            SCOPED_TRACE(testing::Message() << x << "," << y << "," << z);
            chunk_queue_clear();
            map_cell_set(x, y, z, 0x010101);
            const std::set<std::pair<int, int>> got = queued_chunks();
            // The cell's chunk; across an inner border (and its corner); across the wrap.
            std::set<std::pair<int, int>> want = {{x / 16, z / 16}};
            const int dx = (x > 0 && x % 16 == 0) ? -1 : (x < 511 && x % 16 == 15) ? 1 : 0;
            const int dz = (z > 0 && z % 16 == 0) ? -1 : (z < 511 && z % 16 == 15) ? 1 : 0;
            if (dx)
                want.insert({(x + dx) / 16, z / 16});
            if (dz)
                want.insert({x / 16, (z + dz) / 16});
            if (dx && dz)
                want.insert({(x + dx) / 16, (z + dz) / 16});
            if (x == 0 || x == 511)
                want.insert({x == 0 ? 31 : 0, z / 16});
            if (z == 0 || z == 511)
                want.insert({x / 16, z == 0 ? 31 : 0});
            // The cells it shades, (x, y - k, z + k) for k = 1..9 inside the map; the next
            // chunk row may also be rebuilt when the shaded cells stop short of it.
            for (int k = 1; k <= 9 && y - k >= 0 && z + k < 512; k++)
                want.insert({x / 16, (z + k) / 16});
            std::set<std::pair<int, int>> extra = got;
            for (auto& c : want) {
                EXPECT_EQ(extra.erase(c), 1u) << "chunk " << c.first << "," << c.second << " not queued";
            }
            const std::set<std::pair<int, int>> allowed = {{x / 16, z / 16 + 1}};
            for (auto& c : extra) {
                EXPECT_TRUE(allowed.count(c) && z % 16 + 9 >= 16) << "chunk " << c.first << "," << c.second;
            }
            EXPECT_EQ(chunk_queue_count(), int(got.size())) << "each chunk is queued once";
            map_cell_set(x, y, z, -1);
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

// The digital line as its rules read, for comparison.
std::vector<std::array<int, 3>> line_reference(const int a[3], const int b[3])
{
    int p[3] = {a[0], a[1], a[2]}, d[3], step[3];
    long inc[3], acc[3];
    for (int i = 0; i < 3; i++) {
        d[i] = b[i] - a[i];
        step[i] = d[i] >= 0 ? 1 : -1;
    }
    const int dom = (std::abs(d[0]) >= std::abs(d[1]) && std::abs(d[0]) >= std::abs(d[2])) ? 0
                    : std::abs(d[1]) < std::abs(d[2])                                     ? 2
                                                                                          : 1;
    for (int i = 0; i < 3; i++) {
        if (i == dom) {
            inc[i] = 1024;
            acc[i] = 512;
        } else {
            inc[i] = d[i] == 0 ? 0x1FFFFF : std::labs(long(d[dom]) * 1024 / d[i]);
            acc[i] = inc[i] / 2;
        }
        if (step[i] > 0)
            acc[i] = inc[i] - acc[i];
    }
    const int limit[3] = {512, 512, 64};
    std::vector<std::array<int, 3>> out;
    for (;;) {
        out.push_back({p[0], p[1], p[2]});
        if (out.size() == 64 || (p[0] == b[0] && p[1] == b[1] && p[2] == b[2]))
            return out;
        const int axis = (acc[2] <= acc[0] && acc[2] <= acc[1]) ? 2 : acc[0] < acc[1] ? 0 : 1;
        acc[axis] += inc[axis];
        p[axis] += step[axis];
        if (p[axis] < 0 || p[axis] >= limit[axis])
            return out;
    }
}

TEST_F(MapReview, VoxelLinesFollowTheirRulesForRandomEnds)
{
    std::mt19937 rng(11);
    int32_t points[64][3];
    for (int n = 0; n < 3000; n++) {
        int a[3] = {int(rng() % 512), int(rng() % 512), int(rng() % 64)};
        int b[3];
        const int reach = n % 3 == 0 ? 70 : 12;
        for (int i = 0; i < 3; i++)
            b[i] = a[i] + int(rng() % (2 * reach + 1)) - reach;
        const std::vector<std::array<int, 3>> want = line_reference(a, b);
        const int count = map_voxel_line(a[0], a[1], a[2], b[0], b[1], b[2], points);
        ASSERT_EQ(count, int(want.size())) << n;
        for (int i = 0; i < count; i++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(points[i][k], want[i][k]) << "line " << n << " point " << i;
    }
}

// ---- VXL --------------------------------------------------------------------------------

// A column of random runs, each with top colours, maybe a hidden gap, bottom colours and air
// (possibly none) before the next run; the last run has top colours only. The first
// header's A, which the format leaves unused, is random.
void random_column(std::mt19937& rng, std::vector<uint8_t>& out)
{
    auto color = [&] {
        out.insert(out.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    };
    int s = int(rng() % 20), air_start = int(rng() % 256);
    for (;;) {
        // E is a byte: a run at depth 0 has at least one top colour (E = S - 1 cannot be -1).
        const int top = std::min(int(rng() % 4) + (s == 0), 64 - s);
        const int gap = int(rng() % 6), bottom = int(rng() % 3), air = int(rng() % 5);
        const int run_end = s + top + gap + bottom, next_s = run_end + air;
        if (rng() % 4 == 0 || next_s > 64) {
            out.insert(out.end(), {0, uint8_t(s), uint8_t(s + top - 1), uint8_t(air_start)});
            for (int i = 0; i < top; i++)
                color();
            return;
        }
        out.insert(out.end(), {uint8_t(1 + top + bottom), uint8_t(s), uint8_t(s + top - 1), uint8_t(air_start)});
        for (int i = 0; i < top + bottom; i++)
            color();
        air_start = run_end;
        s = next_s;
    }
}

// A sequential decode, step by step as the format reads.
void decode_reference(const std::vector<uint8_t>& data, std::vector<int32_t>& grid)
{
    const int table[9] = {0x506050, 0x605848, 0x705040, 0x804838, 0x704030, 0x603828, 0x503020, 0x402818, 0x302010};
    size_t pos = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            int32_t* col[64];
            for (int j = 0; j < 64; j++) {
                col[j] = &grid[map_index(x, 63 - j, z)];
                const int h = random_next() % 8;
                const int e = table[j / 8], g = table[j / 8 + 1], f = j % 8;
                auto mix = [&](int shift) {
                    const int a = (e >> shift) & 255, b = (g >> shift) & 255;
                    return a + ((b - a) * f) / 8;
                };
                const int r = h + std::abs(x % 8 - 4) * 4 + mix(16);
                const int gr = h + std::abs(z % 8 - 4) * 4 + mix(8);
                const int b = mix(0) + h + std::abs(f - 4) * 4;
                *col[j] = r | gr << 8 | b << 16;
            }
            int depth = 0;
            for (;;) {
                const int n = data[pos], s = data[pos + 1], e = data[pos + 2];
                for (int d = depth; d < s; d++)
                    *col[d] = -1;
                for (int d = s; d <= e; d++) {
                    const uint8_t* c = &data[pos + 4 + 4 * size_t(d - s)];
                    *col[d] = c[2] | c[1] << 8 | c[0] << 16;
                }
                if (n == 0) {
                    pos += 4 + 4 * size_t(e - s + 1);
                    break;
                }
                const size_t next = pos + 4 * size_t(n);
                const int a = data[next + 3], bottom = n - 1 - (e - s + 1);
                for (int i = 0; i < bottom; i++) {
                    const uint8_t* c = &data[pos + 4 + 4 * size_t(e - s + 1 + i)];
                    *col[a - bottom + i] = c[2] | c[1] << 8 | c[0] << 16;
                }
                depth = a;
                pos = next;
            }
        }
}

TEST_F(MapReview, RandomManySpanColumnsDecodeAsTheFormatReads)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> file;
    for (size_t k = 0; k < map_column_count; k++)
        random_column(rng, file);
    std::vector<int32_t> got(map_cell_count), want(map_cell_count);
    // A generator state that is not the start one, so row phases are not all from seed 1.
    random_reset();
    for (int i = 0; i < 12345; i++)
        random_next();
    ASSERT_TRUE(map_decode_vxl(file.data(), file.size(), got.data()));
    const int after = random_next();
    random_reset();
    for (int i = 0; i < 12345; i++)
        random_next();
    decode_reference(file, want);
    EXPECT_EQ(random_next(), after) << "the decode draws 64 colours per column";
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < map_cell_count; i++)
        if (got[i] != want[i] && wrong++ == 0)
            first = i;
    EXPECT_EQ(wrong, 0u) << "first wrong cell x " << first % 512 << " z " << first / 512 % 512 << " y "
                         << first / (512 * 512);
    random_reset();
}

}  // namespace

// Both meshers against a plain transcription of their rules (face table, scan orders, merge
// grids, corner cycles, colour products), on random chunks at the map's middle and at its
// wrapping edges, where the border, wrap and sunlight rules meet.
#include "chunk.h"
#include "chunk_fixture.h"
#include "map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// ---- the rules, written out once more ------------------------------------------------------

int32_t cell(int x, int y, int z)
{
    if (y < 0 || y > 63)
        return -1;
    return map_cell_get((x + 512) % 512, y, (z + 512) % 512);
}

enum { z_low, z_high, x_low, x_high, top, bottom };

bool face_visible(int face, int x, int y, int z)
{
    switch (face) {
    case z_low: return cell(x, y, z - 1) == -1;
    case z_high: return cell(x, y, z + 1) == -1;
    case x_low: return cell(x - 1, y, z) == -1;
    case x_high: return cell(x + 1, y, z) == -1;
    case top: return y == 63 || cell(x, y + 1, z) == -1;
    default: return y != 0 && cell(x, y - 1, z) == -1;
    }
}

Corners unit_corners(int face, int x, int y, int z)
{
    switch (face) {
    case z_low: return {x, y, z, x, y + 1, z, x + 1, y + 1, z, x + 1, y, z};
    case z_high: return {x, y, z + 1, x + 1, y, z + 1, x + 1, y + 1, z + 1, x, y + 1, z + 1};
    case x_low: return {x, y, z, x, y, z + 1, x, y + 1, z + 1, x, y + 1, z};
    case x_high: return {x + 1, y, z, x + 1, y + 1, z, x + 1, y + 1, z + 1, x + 1, y, z + 1};
    case top: return {x, y + 1, z, x, y + 1, z + 1, x + 1, y + 1, z + 1, x + 1, y + 1, z};
    default: return {x, y, z, x + 1, y, z, x + 1, y, z + 1, x, y, z + 1};
    }
}

Corners rect_corners(int face, int x, int y, int z, int w, int h, int d)
{
    switch (face) {
    case z_low: return {x, y + h, z, x + w, y + h, z, x + w, y, z, x, y, z};
    case z_high: return {x + w, y, z + 1, x + w, y + h, z + 1, x, y + h, z + 1, x, y, z + 1};
    case x_low: return {x, y, z + d, x, y + h, z + d, x, y + h, z, x, y, z};
    case x_high: return {x + 1, y + h, z, x + 1, y + h, z + d, x + 1, y, z + d, x + 1, y, z};
    case top: return {x, y + 1, z + d, x + w, y + 1, z + d, x + w, y + 1, z, x, y + 1, z};
    default: return {x + w, y, z, x + w, y, z + d, x, y, z + d, x, y, z};
    }
}

const float naive_factors[6] = {0.875f, 0.625f, 0.75f, 0.75f, 1.0f, 0.5f};
float greedy_factor(int face)
{
    const uint32_t bits[6] = {0x3EE8F5C2, 0x3EC7AE15, 0x3F15C28F, 0x3F051EB8, 0x3F266666, 0x3EA66666};
    float f;
    memcpy(&f, &bits[face], 4);
    return f;
}

std::vector<Quad> naive_reference(int x0, int z0)
{
    std::vector<Quad> out;
    for (int z = z0; z < z0 + 16; z++)
        for (int x = x0; x < x0 + 16; x++)
            for (int y = 0; y < 64; y++) {
                const int32_t c = cell(x, y, z);
                if (c == -1)
                    continue;
                const double s = map_sun_factor(x, y, z);
                const int r = int((c & 255) * s), g = int(((c >> 8) & 255) * s), b = int(((c >> 16) & 255) * s);
                for (int face = 0; face < 6; face++) {
                    if (!face_visible(face, x, y, z))
                        continue;
                    const double f = naive_factors[face];
                    out.push_back({unit_corners(face, x, y, z), {int(r * f), int(g * f), int(b * f)}});
                }
            }
    return out;
}

std::vector<Quad> greedy_reference(int x0, int z0)
{
    std::vector<Quad> out;
    // Family: slice axis, start-cell outer and inner axes, first and second extension axes.
    struct Family { int slice, outer, inner, first, second, faces[2]; };
    const Family families[3] = {
        {2, 0, 1, 1, 0, {z_low, z_high}}, {0, 2, 1, 1, 2, {x_low, x_high}}, {1, 0, 2, 0, 2, {top, bottom}}};
    const int lo[3] = {x0, 0, z0}, hi[3] = {x0 + 16, 64, z0 + 16};
    for (const Family& fam : families)
        for (int s = lo[fam.slice]; s < hi[fam.slice]; s++) {
            std::vector<uint8_t> flags[2];
            flags[0].assign(64 * 64, 0);
            flags[1] = flags[0];
            auto flag = [&](int side, const int p[3]) -> uint8_t& {
                return flags[side][(p[fam.outer] - lo[fam.outer]) * 64 + (p[fam.inner] - lo[fam.inner])];
            };
            for (int o = lo[fam.outer]; o < hi[fam.outer]; o++)
                for (int i = lo[fam.inner]; i < hi[fam.inner]; i++) {
                    int p[3];
                    p[fam.slice] = s;
                    p[fam.outer] = o;
                    p[fam.inner] = i;
                    const int32_t c = cell(p[0], p[1], p[2]);
                    if (c == -1)
                        continue;
                    for (int side = 0; side < 2; side++) {
                        const int face = fam.faces[side];
                        auto ok = [&](const int q[3]) {
                            for (int a = 0; a < 3; a++)
                                if (q[a] < lo[a] || q[a] >= hi[a])
                                    return false;
                            return cell(q[0], q[1], q[2]) == c && face_visible(face, q[0], q[1], q[2]) &&
                                   !flag(side, q);
                        };
                        if (!ok(p))
                            continue;
                        int l1 = 1, l2 = 1;
                        for (;; l1++) {
                            int q[3] = {p[0], p[1], p[2]};
                            q[fam.first] += l1;
                            if (!ok(q))
                                break;
                        }
                        for (;; l2++) {
                            bool row = true;
                            for (int k = 0; k < l1; k++) {
                                int q[3] = {p[0], p[1], p[2]};
                                q[fam.first] += k;
                                q[fam.second] += l2;
                                row = row && ok(q);
                            }
                            if (!row)
                                break;
                        }
                        for (int m = 0; m < l2; m++)
                            for (int k = 0; k < l1; k++) {
                                int q[3] = {p[0], p[1], p[2]};
                                q[fam.first] += k;
                                q[fam.second] += m;
                                flag(side, q) = 1;
                            }
                        int e[3] = {1, 1, 1};
                        e[fam.first] = l1;
                        e[fam.second] = l2;
                        const double f = greedy_factor(face);
                        out.push_back({rect_corners(face, p[0], p[1], p[2], e[0], e[1], e[2]),
                                       {int((c & 255) * f), int(((c >> 8) & 255) * f), int(((c >> 16) & 255) * f)}});
                    }
                }
        }
    return out;
}

class ChunkReview : public MeshJob {
protected:
    // Random cells over the chunk, its one-cell ring (wrapped) and the nine rows that shade
    // it: a few colours, so that faces merge, with channels that make the products exact.
    static void fill(std::mt19937& rng, int x0, int z0, double density)
    {
        const int32_t palette[3] = {200 | 200 << 8 | 200 << 16, 50 | 100 << 8 | 200 << 16, 255 | 1 << 8 | 128 << 16};
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        for (int z = z0 - 10; z < z0 + 17; z++)
            for (int x = x0 - 1; x < x0 + 17; x++)
                for (int y = 0; y < 64; y++)
                    if (chance(rng) < density * (y < 20 ? 1.5 : 0.7))
                        map_colors[map_index((x + 512) % 512, y, (z + 512) % 512)] = palette[rng() % 3];
    }
};

TEST_F(ChunkReview, MeshersMakeExactlyTheRulesQuadsInOrder)
{
    std::mt19937 rng(7);
    const struct { int x0, z0; double density; } cases[] = {
        {0, 0, 0.5}, {496, 496, 0.4}, {240, 16, 0.8}, {0, 496, 0.3}, {496, 0, 0.6}, {128, 256, 0.95},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk at " << c.x0 << "," << c.z0);
        map_all_air();
        fill(rng, c.x0, c.z0, c.density);
        const std::vector<Quad> naive = mesh(c.x0, c.z0, false), naive_ref = naive_reference(c.x0, c.z0);
        ASSERT_EQ(naive.size(), naive_ref.size());
        for (size_t q = 0; q < naive.size(); q++)
            ASSERT_EQ(naive[q], naive_ref[q]) << "naive quad " << q;
        const int naive_height = job.max_height;

        const std::vector<Quad> greedy = mesh(c.x0, c.z0, true), greedy_ref = greedy_reference(c.x0, c.z0);
        ASSERT_EQ(greedy.size(), greedy_ref.size());
        for (size_t q = 0; q < greedy.size(); q++)
            ASSERT_EQ(greedy[q], greedy_ref[q]) << "greedy quad " << q;
        EXPECT_LT(greedy.size(), naive.size()) << "equal faces merge";
        EXPECT_EQ(job.max_height, naive_height);
    }
}

}  // namespace

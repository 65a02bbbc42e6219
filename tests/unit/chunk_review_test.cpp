// Both meshers on random chunks at the map's middle and at its wrapping edges, where the
// border, wrap and sunlight rules meet, checked without building a mesh a second way: the
// quads are read back as rectangles of faces and compared with the visible faces found
// cell by cell, their order and winding with the scan rules, each greedy rectangle with
// the merge rule (it could grow no further), and the colours with values worked out by
// hand or, for shaded cells, with the same cell meshed alone under the same cells above.
#include "chunk.h"
#include "chunk_fixture.h"
#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Faces in the order both meshers emit a cell's faces, with the axis they face along and
// the side: z-low, z-high, x-low, x-high, top, bottom.
enum Face { z_low, z_high, x_low, x_high, top, bottom };
constexpr int face_axis[6] = {2, 2, 0, 0, 1, 1};
constexpr int face_side[6] = {-1, 1, -1, 1, 1, -1};

int32_t cell(int x, int y, int z)
{
    if (y < 0 || y > 63)
        return -1;
    // Adding 512 first keeps the remainder non-negative: x = -1 becomes 511 and x = 512 becomes 0.
    // Height does not wrap.
    return map_cell_get((x + 512) % 512, y, (z + 512) % 512);
}

// A face is visible when the cell it faces is air (sideways across the map's edge); the top
// layer's top always, the bottom layer's bottom never.
bool face_visible(int face, const std::array<int, 3>& c)
{
    std::array<int, 3> n = c;
    n[face_axis[face]] += face_side[face];
    if (face == top && c[1] == 63)
        return true;
    if (face == bottom && c[1] == 0)
        return false;
    return cell(n[0], n[1], n[2]) == -1;
}

// A quad read back: the face it shows, the rectangle of cells it covers (first cell and
// size per axis, 1 along the face's axis), or a failure when it is no such rectangle.
struct FaceRect {
    int face;
    std::array<int, 3> first, size;
};

FaceRect read_quad(const Quad& q)
{
    std::array<int, 3> lo = q.corners[0], hi = q.corners[0];
    for (const auto& c : q.corners)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    int flat = -1;
    for (int a = 0; a < 3; a++)
        if (lo[a] == hi[a]) {
            EXPECT_EQ(flat, -1) << q << ": flat along two axes";
            flat = a;
        }
    EXPECT_NE(flat, -1) << q << ": not in a plane";
    // Consecutive corners differ along one axis: the four corners of a rectangle in a cycle.
    for (int i = 0; i < 4; i++) {
        int differ = 0;
        for (int a = 0; a < 3; a++)
            differ += q.corners[i][a] != q.corners[(i + 1) % 4][a];
        EXPECT_EQ(differ, 1) << q;
    }
    // Counter-clockwise seen from outside: the normal of the first two edges points out.
    std::array<int, 3> e1, e2;
    for (int a = 0; a < 3; a++) {
        e1[a] = q.corners[1][a] - q.corners[0][a];
        e2[a] = q.corners[2][a] - q.corners[0][a];
    }
    const std::array<long, 3> normal = {long(e1[1]) * e2[2] - long(e1[2]) * e2[1],
                                        long(e1[2]) * e2[0] - long(e1[0]) * e2[2],
                                        long(e1[0]) * e2[1] - long(e1[1]) * e2[0]};
    FaceRect r{-1, lo, {}};
    if (flat < 0)
        return r;
    const int side = normal[flat] > 0 ? 1 : -1;
    for (int f = 0; f < 6; f++)
        if (face_axis[f] == flat && face_side[f] == side)
            r.face = f;
    if (side > 0)
        r.first[flat] -= 1;  // a + face lies on the far plane of its cells
    for (int a = 0; a < 3; a++)
        r.size[a] = a == flat ? 1 : hi[a] - lo[a];
    return r;
}

// Hand-worked colours of the fill's three colours on each face. Naive, unshaded: the
// sunlight factor of a free cell, just under 1, takes each non-zero channel one step
// down (200 -> 199, 50 -> 49, 255 -> 254, 1 -> 0, 128 -> 127), then the face factor
// 0.875, 0.625, 0.75, 0.75, 1 or 0.5 truncates: 199 * 0.875 = 174.1 -> 174 and so on.
// Greedy: the colour times the face's single-precision factor 0.45499998, 0.39000002,
// 0.58499998, 0.51999998, 0.64999998 or 0.32499999, truncated: 200 -> 90, 78, 116, 103,
// 129, 64; 255 -> 116, 99, 149, 132, 165, 82; 128 -> 58, 49, 74, 66, 83, 41.
const int32_t palette[3] = {200 | 200 << 8 | 200 << 16, 50 | 100 << 8 | 200 << 16, 255 | 1 << 8 | 128 << 16};
const Rgb naive_free[3][6] = {
    {{174, 174, 174}, {124, 124, 124}, {149, 149, 149}, {149, 149, 149}, {199, 199, 199}, {99, 99, 99}},
    {{42, 86, 174}, {30, 61, 124}, {36, 74, 149}, {36, 74, 149}, {49, 99, 199}, {24, 49, 99}},
    {{222, 0, 111}, {158, 0, 79}, {190, 0, 95}, {190, 0, 95}, {254, 0, 127}, {127, 0, 63}},
};
const Rgb greedy_colors[3][6] = {
    {{90, 90, 90}, {78, 78, 78}, {116, 116, 116}, {103, 103, 103}, {129, 129, 129}, {64, 64, 64}},
    {{22, 45, 90}, {19, 39, 78}, {29, 58, 116}, {25, 51, 103}, {32, 64, 129}, {16, 32, 64}},
    {{116, 0, 58}, {99, 0, 49}, {149, 0, 74}, {132, 0, 66}, {165, 0, 83}, {82, 0, 41}},
};
int palette_index(int32_t c)
{
    for (int i = 0; i < 3; i++)
        if (palette[i] == c)
            return i;
    ADD_FAILURE() << "colour " << c << " is not from the fill";
    return 0;
}

// Which of the nine cells (x, y + k, z - k) that shade a cell are solid, bit k - 1; cells
// past the map's edge or above its top are not there.
int shade_pattern(const std::array<int, 3>& c)
{
    int bits = 0;
    for (int k = 1; k <= 9; k++)
        if (c[1] + k <= 63 && c[2] - k >= 0 && map_cell_get(c[0], c[1] + k, c[2] - k) != -1)
            bits |= 1 << (k - 1);
    return bits;
}

// The faces of one chunk's cells: -1 where a face is not visible, else the times a quad
// covered it.
struct FaceSet {
    int x0, z0;
    std::vector<int8_t> times = std::vector<int8_t>(16 * 16 * 64 * 6, -1);
    int8_t* at(const std::array<int, 3>& c, int face)
    {
        const int x = c[0] - x0, z = c[2] - z0;
        if (x < 0 || x >= 16 || z < 0 || z >= 16 || c[1] < 0 || c[1] >= 64)
            return nullptr;
        return &times[((size_t(x) * 16 + z) * 64 + c[1]) * 6 + face];
    }
    size_t visible() const { return size_t(std::count_if(times.begin(), times.end(), [](int8_t t) { return t >= 0; })); }
};

class ChunkReview : public MeshJob {
protected:
    // Random cells over the chunk, its one-cell ring (wrapped) and the nine rows that shade
    // it: a few colours, so that faces merge.
    static void fill(std::mt19937& rng, int x0, int z0, double density)
    {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        for (int z = z0 - 10; z < z0 + 17; z++)
            for (int x = x0 - 1; x < x0 + 17; x++)
                for (int y = 0; y < 64; y++)
                    if (chance(rng) < density * (y < 20 ? 1.5 : 0.7))
                        map_colors[map_index((x + 512) % 512, y, (z + 512) % 512)] = palette[rng() % 3];
    }
    // Back to air where fill may have put cells.
    static void unfill(int x0, int z0)
    {
        for (int z = z0 - 10; z < z0 + 17; z++)
            for (int x = x0 - 1; x < x0 + 17; x++)
                for (int y = 0; y < 64; y++)
                    map_colors[map_index((x + 512) % 512, y, (z + 512) % 512)] = -1;
    }
    // The visible faces of the chunk's cells, found cell by cell.
    static FaceSet visible_faces(int x0, int z0)
    {
        FaceSet out{x0, z0};
        for (int x = x0; x < x0 + 16; x++)
            for (int z = z0; z < z0 + 16; z++)
                for (int y = 0; y < 64; y++)
                    if (cell(x, y, z) != -1)
                        for (int f = 0; f < 6; f++)
                            if (face_visible(f, {x, y, z}))
                                *out.at({x, y, z}, f) = 0;
        return out;
    }
    static int highest(int x0, int z0)
    {
        int h = 0;
        for (int x = x0; x < x0 + 16; x++)
            for (int z = z0; z < z0 + 16; z++)
                for (int y = 0; y < 64; y++)
                    if (cell(x, y, z) != -1)
                        h = std::max(h, y + 1);
        return std::max(h, 1);
    }
    // The naive colours of cells of the given colours meshed with nothing near them but
    // the shading cells of their patterns, six faces each, on an empty map. Up to
    // 96 such cells share a chunk of the row at z 256: x two apart, z at 4 and 15 within
    // the chunk (the nine shading cells reach 9 back), heights ten apart.
    std::map<std::pair<int32_t, int>, std::array<Rgb, 6>> alone(const std::vector<std::pair<int32_t, int>>& keys)
    {
        std::map<std::array<int, 3>, std::pair<int32_t, int>> placed;
        for (size_t i = 0; i < keys.size(); i++) {
            const int slot = int(i % 96), chunk = int(i / 96);
            const std::array<int, 3> at = {chunk * 16 + (slot % 8) * 2, 4 + (slot / 16) * 10, 256 + (slot / 8 % 2 ? 15 : 4)};
            map_colors[map_index(at[0], at[1], at[2])] = keys[i].first;
            for (int k = 1; k <= 9; k++)
                if (keys[i].second & (1 << (k - 1)))
                    map_colors[map_index(at[0], at[1] + k, at[2] - k)] = 0x010101;
            placed[at] = keys[i];
        }
        std::map<std::pair<int32_t, int>, std::array<Rgb, 6>> out;
        std::map<std::pair<int32_t, int>, int> faces;
        for (size_t chunk = 0; chunk * 96 < keys.size(); chunk++)
            for (const Quad& q : mesh(int(chunk) * 16, 256, false)) {
                const FaceRect r = read_quad(q);
                const auto it = placed.find(r.first);
                if (it != placed.end() && r.face >= 0) {
                    out[it->second][r.face] = q.color;
                    faces[it->second]++;
                }
            }
        for (const auto& key : keys)
            EXPECT_EQ(faces[key], 6) << "a cell meshed alone shows six faces";
        for (const auto& [at, key] : placed)
            for (int k = 0; k <= 9; k++)
                map_colors[map_index(at[0], at[1] + k, at[2] - k)] = -1;
        return out;
    }
};

TEST_F(ChunkReview, MeshesShowEveryVisibleFaceOnceInScanOrder)
{
    std::mt19937 rng(7);
    const struct { int x0, z0; double density; } cases[] = {
        {0, 0, 0.5}, {496, 496, 0.4}, {240, 16, 0.8}, {0, 496, 0.3}, {496, 0, 0.6}, {128, 256, 0.95},
    };
    size_t shaded_faces = 0, patterns = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk at " << c.x0 << "," << c.z0);
        fill(rng, c.x0, c.z0, c.density);
        FaceSet faces = visible_faces(c.x0, c.z0);
        struct Shaded { int32_t color; int pattern, face; Rgb got; size_t quad; };
        std::vector<Shaded> shaded;

        // Naive: one unit quad per visible face, cells z, then x, then y ascending, each
        // cell's faces in the table's order, the first corner the face's lowest.
        const std::vector<Quad> naive = mesh(c.x0, c.z0, false);
        EXPECT_EQ(job.max_height, highest(c.x0, c.z0));
        ASSERT_EQ(naive.size(), faces.visible());
        std::array<int, 4> last = {-1, -1, -1, -1};
        for (size_t i = 0; i < naive.size(); i++) {
            const FaceRect r = read_quad(naive[i]);
            const auto at = [&] { return testing::Message() << "naive quad " << i << " " << naive[i]; };
            ASSERT_GE(r.face, 0) << at();
            ASSERT_EQ(r.size, (std::array<int, 3>{1, 1, 1})) << at();
            const std::array<int, 4> key = {r.first[2], r.first[0], r.first[1], r.face};
            EXPECT_LT(last, key) << at() << ": scan order";
            last = key;
            const int8_t* visible = faces.at(r.first, r.face);
            ASSERT_TRUE(visible && *visible == 0) << at() << ": not a visible face, or shown twice";
            *faces.at(r.first, r.face) = 1;
            std::array<int, 3> lowest = naive[i].corners[0];
            for (const auto& corner : naive[i].corners)
                lowest = std::min(lowest, corner);
            EXPECT_EQ(naive[i].corners[0], lowest) << at();
            const int32_t color = cell(r.first[0], r.first[1], r.first[2]);
            const int pattern = shade_pattern(r.first);
            if (pattern == 0) {
                EXPECT_EQ(naive[i].color, naive_free[palette_index(color)][r.face]) << at();
            } else {
                shaded.push_back({color, pattern, r.face, naive[i].color, i});
            }
        }

        // Greedy: rectangles covering each visible face exactly once, the three families in
        // turn (z, x, then y faces), slice by slice, start cells in the slice's scan order.
        struct Family { int slice, outer, inner, first, second; };
        const Family families[3] = {{2, 0, 1, 1, 0}, {0, 2, 1, 1, 2}, {1, 0, 2, 0, 2}};
        auto family_of = [](int face) { return face < 2 ? 0 : face < 4 ? 1 : 2; };
        FaceSet covered = visible_faces(c.x0, c.z0);
        const std::vector<Quad> greedy = mesh(c.x0, c.z0, true);
        EXPECT_EQ(job.max_height, highest(c.x0, c.z0));
        EXPECT_LT(greedy.size(), naive.size()) << "equal faces merge";
        std::array<int, 5> previous = {-1, -1, -1, -1, -1};
        const int lo[3] = {c.x0, 0, c.z0}, hi[3] = {c.x0 + 16, 64, c.z0 + 16};
        for (size_t i = 0; i < greedy.size(); i++) {
            const FaceRect r = read_quad(greedy[i]);
            const auto at = [&] { return testing::Message() << "greedy quad " << i << " " << greedy[i]; };
            ASSERT_GE(r.face, 0) << at();
            const Family& fam = families[family_of(r.face)];
            const std::array<int, 5> order = {family_of(r.face), r.first[fam.slice], r.first[fam.outer],
                                              r.first[fam.inner], r.face};
            EXPECT_LT(previous, order) << at() << ": scan order";
            previous = order;
            std::array<int, 3> lowest = greedy[i].corners[0];
            for (const auto& corner : greedy[i].corners)
                lowest = std::min(lowest, corner);
            EXPECT_EQ(greedy[i].corners[3], lowest) << at() << ": the cycle starts after the lowest corner";
            const int32_t color = cell(r.first[0], r.first[1], r.first[2]);
            EXPECT_EQ(greedy[i].color, greedy_colors[palette_index(color)][r.face]) << at();
            // A cell may join while it is in the chunk, of the start's colour, shows this
            // face and is not covered yet.
            auto joins = [&](std::array<int, 3> q) {
                for (int a = 0; a < 3; a++)
                    if (q[a] < lo[a] || q[a] >= hi[a])
                        return false;
                const int8_t* times = covered.at(q, r.face);
                return cell(q[0], q[1], q[2]) == color && times && *times == 0;
            };
            for (int u = 0; u < r.size[fam.second]; u++)
                for (int v = 0; v < r.size[fam.first]; v++) {
                    std::array<int, 3> q = r.first;
                    q[fam.second] += u;
                    q[fam.first] += v;
                    ASSERT_TRUE(joins(q)) << at() << ": covers " << q[0] << "," << q[1] << "," << q[2];
                }
            for (int u = 0; u < r.size[fam.second]; u++)
                for (int v = 0; v < r.size[fam.first]; v++) {
                    std::array<int, 3> q = r.first;
                    q[fam.second] += u;
                    q[fam.first] += v;
                    (*covered.at(q, r.face))++;
                }
            // It could grow no further: the next cell along the first extension, from the
            // start, does not join; nor does the whole next row along the second.
            std::array<int, 3> next = r.first;
            next[fam.first] += r.size[fam.first];
            EXPECT_FALSE(joins(next)) << at() << ": the first extension stops early";
            bool row = true;
            for (int v = 0; v < r.size[fam.first]; v++) {
                std::array<int, 3> q = r.first;
                q[fam.second] += r.size[fam.second];
                q[fam.first] += v;
                row = row && joins(q);
            }
            EXPECT_FALSE(row) << at() << ": the second extension stops early";
        }
        for (size_t i = 0; i < covered.times.size(); i++)
            ASSERT_TRUE(covered.times[i] == -1 || covered.times[i] == 1) << "face " << i << " covered "
                                                                        << int(covered.times[i]) << " times";

        // Shaded naive faces: as the same colour under the same shading cells, meshed alone.
        std::vector<std::pair<int32_t, int>> keys;
        for (const Shaded& f : shaded)
            keys.push_back({f.color, f.pattern});
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        unfill(c.x0, c.z0);
        const auto lone = alone(keys);
        for (const Shaded& f : shaded)
            EXPECT_EQ(f.got, lone.at({f.color, f.pattern})[f.face]) << "naive quad " << f.quad << " shade pattern " << f.pattern;
        shaded_faces += shaded.size();
        patterns += keys.size();
    }
    EXPECT_GT(shaded_faces, 1000u);
    EXPECT_GT(patterns, 100u);
}

}  // namespace

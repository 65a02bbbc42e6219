#include "chunk.h"
#include "chunk_fixture.h"
#include "file.h"
#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

using MapCells = EmptyMap;

TEST_F(MapCells, OutsideTheMapIsAirAndWritesThereAreIgnored)
{
    const struct { int x, y, z; } outside[] = {
        {-1, 0, 0}, {0, 64, 0}, {0, 0, 512}, {512, 0, 0}, {0, -1, 0}, {0, 0, -1},
    };
    for (auto& c : outside) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        map_cell_set(c.x, c.y, c.z, 0x123456);
        EXPECT_EQ(map_cell_get(c.x, c.y, c.z), -1);
    }
    EXPECT_EQ(chunk_queue_count(), 0);
    map_cell_set(511, 63, 511, 0x0A0B0C);
    EXPECT_EQ(map_cell_get(511, 63, 511), 0x0A0B0C);
    EXPECT_EQ(map_colors[511 + 511 * 512 + size_t(63) * 512 * 512], 0x0A0B0C);
    map_cell_set(511, 63, 511, -1);
    EXPECT_EQ(map_cell_get(511, 63, 511), -1);
}

TEST_F(MapCells, SettingACellQueuesEveryChunkThatSeesIt)
{
    using Set = std::set<std::pair<int, int>>;
    const struct { int x, z; Set chunks; } cases[] = {
        {16, 16, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
        {0, 0, {{0, 0}, {31, 0}, {0, 31}}},
        {5, 5, {{0, 0}}},
        {15, 5, {{0, 0}, {1, 0}}},
        {31, 47, {{1, 2}, {2, 2}, {1, 3}, {2, 3}}},
        {511, 511, {{31, 31}, {0, 31}, {31, 0}}},
        {511, 200, {{31, 12}, {0, 12}, {31, 13}}},
        {0, 31, {{0, 1}, {31, 1}, {0, 2}}},
        {100, 0, {{6, 0}, {6, 31}}},
        // Cells near the end of a chunk row shade the next row's cells.
        {100, 40, {{6, 2}, {6, 3}}},
        {100, 38, {{6, 2}}},
        {100, 505, {{6, 31}, }},
        {17, 487, {{1, 30}, {1, 31}}},
        {17, 503, {{1, 31}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
        chunk_queue_clear();
        map_cell_set(c.x, 5, c.z, 0x112233);
        EXPECT_EQ(queued_chunks(), c.chunks);
        EXPECT_EQ(chunk_queue_count(), int(c.chunks.size())) << "each chunk is queued once";
        EXPECT_EQ(chunk_queue_entry(0), (c.z / 16) * 32 + c.x / 16) << "the cell's own chunk comes first";
    }
}

TEST_F(MapCells, SunFactorCountsTheSlantAboveTowardsLowZ)
{
    const double unit = double(1.0f / 127.0f);
    EXPECT_EQ(map_sun_factor(100, 30, 100), 127 * unit);
    EXPECT_LT(map_sun_factor(100, 30, 100), 1.0);
    EXPECT_NEAR(map_sun_factor(100, 30, 100), 0.99999999627, 1e-11);
    EXPECT_EQ(map_sun_factor(100, 64, 100), 1.0);

    const struct { std::vector<int> ks; int light; } cases[] = {
        {{1}, 109}, {{9}, 125}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 37}, {{2, 5}, 127 - 16 - 10},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.light);
        for (int k : c.ks)
            map_cell_set(100, 30 + k, 100 - k, 0x404040);
        EXPECT_EQ(map_sun_factor(100, 30, 100), c.light * unit);
        for (int k : c.ks)
            map_cell_set(100, 30 + k, 100 - k, -1);
    }
    // Straight above and on the other side do not shade; near the top fewer cells count.
    map_cell_set(100, 31, 100, 1);
    map_cell_set(100, 31, 101, 1);
    EXPECT_EQ(map_sun_factor(100, 30, 100), 127 * unit);
    map_cell_set(100, 63, 99, 1);
    EXPECT_EQ(map_sun_factor(100, 62, 100), 109 * unit);
    // Cells beyond z = 0 count as air (no wrap).
    map_cell_set(3, 12, 511, 1);
    EXPECT_EQ(map_sun_factor(3, 10, 1), 127 * unit);
}

TEST(MapVoxelLine, PointsOfTheDigitalLine)
{
    int32_t points[64][3];
    const int expected[8][3] = {{10, 10, 10}, {11, 10, 10}, {11, 11, 10}, {12, 11, 10},
                                {13, 11, 10}, {14, 11, 10}, {14, 12, 10}, {15, 12, 10}};
    ASSERT_EQ(map_voxel_line(10, 10, 10, 15, 12, 10, points), 8);
    for (int i = 0; i < 8; i++)
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(points[i][a], expected[i][a]) << "point " << i;

    EXPECT_EQ(map_voxel_line(7, 8, 9, 7, 8, 9, points), 1);
    EXPECT_EQ(points[0][0], 7);
    EXPECT_EQ(map_voxel_line(7, 8, 9, 7, 8, 9, nullptr), 1);

    const struct { int from[3], to[3], count; } cases[] = {
        {{0, 0, 0}, {0, 0, 63}, 64},          // straight down, capped at 64 points
        {{0, 0, 0}, {200, 0, 0}, 64},         // long lines stop at 64 points
        {{5, 5, 60}, {5, 5, 63}, 4},
        {{20, 20, 20}, {17, 23, 20}, 7},      // a diagonal alternates its axes
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.count);
        const int n = map_voxel_line(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], points);
        EXPECT_EQ(n, c.count);
        for (int i = 1; i < n; i++) {
            int steps = 0;
            for (int a = 0; a < 3; a++)
                steps += std::abs(points[i][a] - points[i - 1][a]);
            EXPECT_EQ(steps, 1) << "consecutive points share a face";
        }
        if (n < 64) {
            for (int a = 0; a < 3; a++)
                EXPECT_EQ(points[n - 1][a], c.to[a]);
        }
    }

    // A line whose end lies outside the map stops at its last point inside.
    const int n = map_voxel_line(2, 5, 5, -6, 5, 5, points);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(points[n - 1][0], 0);
}

TEST(MapDamageMarks, HitsAddUpWithinTenSeconds)
{
    memset(map_damage, 0, sizeof map_damage);
    EXPECT_EQ(map_damage_add(1, 2, 3, 60, 100.0f), 60);
    EXPECT_EQ(map_damage_add(1, 2, 3, 60, 105.0f), 100);
    EXPECT_EQ(map_damage_add(1, 2, 3, 60, 116.0f), 60) << "the mark expired";
    // Eight live marks: a ninth block takes slot 0.
    memset(map_damage, 0, sizeof map_damage);
    for (int i = 0; i < 8; i++)
        map_damage_add(i, 0, 0, 10, 50.0f);
    EXPECT_EQ(map_damage_add(9, 0, 0, 30, 51.0f), 30);
    EXPECT_EQ(map_damage[0].x, 9);
    EXPECT_EQ(map_damage[1].x, 1);
    // A dead slot is reused before slot 0.
    map_damage[4].time = 30.0f;
    map_damage_add(10, 0, 0, 5, 51.0f);
    EXPECT_EQ(map_damage[4].x, 10);
    EXPECT_EQ(map_damage[0].x, 9);
    memset(map_damage, 0, sizeof map_damage);
}

// A VXL file of the given columns (map-format order, row by row) followed by air columns.
struct VxlBuilder {
    std::vector<uint8_t> bytes;
    int columns = 0;
    void column(const std::vector<uint8_t>& spans)
    {
        bytes.insert(bytes.end(), spans.begin(), spans.end());
        columns++;
    }
    std::vector<uint8_t> finish()
    {
        while (columns < int(map_column_count))
            column({0, 64, 63, 0});
        return bytes;
    }
};

// Blue, green, red, alpha as in the file.
std::vector<uint8_t> color_bytes(int32_t cell)
{
    return {uint8_t(cell >> 16), uint8_t(cell >> 8), uint8_t(cell), 0xFF};
}
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class MapDecode : public ::testing::Test {
protected:
    std::vector<int32_t> grid = std::vector<int32_t>(map_cell_count);
    void SetUp() override { random_reset(); }
    void TearDown() override { random_reset(); }
    // The decoded file, exactly its own size on the heap so that ASan sees any overread.
    bool decode(const std::vector<uint8_t>& file)
    {
        uint8_t* data = static_cast<uint8_t*>(malloc(file.size() ? file.size() : 1));
        if (!file.empty())
            memcpy(data, file.data(), file.size());
        const bool ok = map_decode_vxl(data, file.size(), grid.data());
        free(data);
        return ok;
    }
    int32_t at(int x, int y, int z) const { return grid[map_index(x, y, z)]; }
};

TEST_F(MapDecode, OneSpanColumnIsAirThenItsColourThenUnderground)
{
    VxlBuilder vxl;
    vxl.column(join({{0, 10, 10, 0}, color_bytes(0x336699)}));
    ASSERT_TRUE(decode(vxl.finish()));
    for (int y = 54; y < 64; y++)
        EXPECT_EQ(at(0, y, 0), -1) << y;
    EXPECT_EQ(at(0, 53, 0), 0x336699);
    // Depth 11 of the first column used the 12th draw; 62 (depth 1) hand-computed below.
    EXPECT_NE(at(0, 52, 0), -1);
    EXPECT_EQ(at(1, 40, 0), -1) << "the next column is air";
}

TEST_F(MapDecode, UndergroundColoursComeFromTheGeneratorInColumnOrder)
{
    VxlBuilder vxl;
    vxl.column(join({{0, 0, 0, 0}, color_bytes(0x010203)}));
    ASSERT_TRUE(decode(vxl.finish()));
    // Depth 1 of column (0, 0): the second draw 18467, h = 3, between the first two table
    // colours: red 3 + 16 + 82, green 3 + 16 + 95, blue 79 + 3 + 12.
    EXPECT_EQ(at(0, 62, 0), 101 | 114 << 8 | 94 << 16);
    EXPECT_EQ(at(0, 63, 0), 0x010203);
}

TEST_F(MapDecode, ParallelRowsMatchASequentialDecode)
{
    // Solid columns everywhere: a colour at depth 20, underground below.
    std::vector<uint8_t> file;
    for (size_t k = 0; k < map_column_count; k++) {
        const std::vector<uint8_t> span = join({{0, 20, 20, 0}, color_bytes(int32_t(k & 0xFFFFFF))});
        file.insert(file.end(), span.begin(), span.end());
    }
    random_reset();
    ASSERT_TRUE(decode(file));

    // Cells worked out by hand. Draw n of the generator colours depth j of column (x, z)
    // for n = (z * 512 + x) * 64 + j + 1; h = draw mod 8. Depth j lies between table
    // colours j / 8 and j / 8 + 1 at f = j mod 8 (red, green, blue of the table in order:
    // 0x506050 ... 0x302010). Red adds |x mod 8 - 4| * 4, green |z mod 8 - 4| * 4, blue
    // |f - 4| * 4, and each adds h.
    const struct { int x, z, j; int32_t color; } cells[] = {
        // draw 22 = 14604, h 4; 0x705040 to 0x804838 at f 5: red 112 + 10, green 80 - 5,
        // blue 64 - 5; red 4 + 16 + 122, green 4 + 16 + 75, blue 59 + 4 + 4.
        {0, 0, 21, 142 | 95 << 8 | 67 << 16},
        // draw 345 = 912, h 0; 0x804838 at f 0: red 4 + 128, green 16 + 72, blue 56 + 16.
        {5, 0, 24, 132 | 88 << 8 | 72 << 16},
        // draw 98816 = 5836, h 4; 0x402818 to 0x302010 at f 7: red 64 - 14, green 40 - 7,
        // blue 24 - 7; red 4 + 12 + 50, green 4 + 4 + 33, blue 17 + 4 + 12.
        {7, 3, 63, 66 | 41 << 8 | 33 << 16},
        // draw 131361 = 30856, h 0; 0x704030 at f 0: red 0 + 112, green 0 + 64, blue 48 + 16.
        {4, 4, 32, 112 | 64 << 8 | 64 << 16},
        // draw 16777193 = 288, h 0; 0x603828 at f 0: red 12 + 96, green 12 + 56, blue 40 + 16.
        {511, 511, 40, 108 | 68 << 8 | 56 << 16},
    };
    for (auto& c : cells)
        EXPECT_EQ(at(c.x, 63 - c.j, c.z), c.color) << c.x << "," << c.z << " depth " << c.j;

    // Every other cell: with the sequential draws' h taken off each channel, what is left
    // depends on x mod 8, z mod 8 and the depth alone (red on x, green on z, blue on
    // neither), so a cell coloured from another draw shows as a difference. The columns of
    // the first 8 x 8 block, drawn before any other of their class, stand for the class.
    random_reset();
    int32_t rest[8][8][64] = {};
    size_t wrong = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            for (int j = 0; j < 64; j++) {
                const int32_t v = at(x, 63 - j, z) - (random_next() % 8) * 0x010101;
                if (j <= 20)
                    continue;
                if (x < 8 && z < 8)
                    rest[z][x][j] = v;
                else
                    wrong += v != rest[z % 8][x % 8][j];
            }
            wrong += at(x, 43, z) != int32_t((z * 512 + x) & 0xFFFFFF);
            wrong += at(x, 44, z) != -1;
        }
    for (int z = 0; z < 8; z++)
        for (int x = 0; x < 8; x++)
            for (int j = 21; j < 64; j++) {
                wrong += (rest[z][x][j] & 0xFFFF00) != (rest[z][0][j] & 0xFFFF00);  // green, blue: not x
                wrong += (rest[z][x][j] & 0xFF00FF) != (rest[0][x][j] & 0xFF00FF);  // red, blue: not z
            }
    EXPECT_EQ(wrong, 0u);
    // The decode leaves the generator where the sequential draws do.
    random_reset();
    ASSERT_TRUE(decode(file));
    std::vector<int> next;
    for (int i = 0; i < 3; i++)
        next.push_back(random_next());
    random_reset();
    for (size_t i = 0; i < map_cell_count; i++)
        random_next();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(next[i], random_next());
}

TEST_F(MapDecode, SpansWithTopAndBottomColours)
{
    // Top colours at 5..6, a hidden gap, bottom colours 10..11 (A = 12), then a second
    // span with one colour at 20 and underground below.
    const int32_t a = 0x0000AA, b = 0x0000BB, c = 0x00CC00, d = 0x00DD00, e = 0xEE0000;
    VxlBuilder vxl;
    vxl.column(join({{5, 5, 6, 0}, color_bytes(a), color_bytes(b), color_bytes(c), color_bytes(d),
                     {0, 20, 20, 12}, color_bytes(e)}));
    ASSERT_TRUE(decode(vxl.finish()));
    const struct { int depth; int32_t cell; } expected[] = {
        {0, -1}, {4, -1}, {5, a}, {6, b}, {10, c}, {11, d}, {12, -1}, {19, -1}, {20, e},
    };
    for (auto& x : expected)
        EXPECT_EQ(at(0, 63 - x.depth, 0), x.cell) << "depth " << x.depth;
    for (int depth : {7, 8, 9, 21, 63})
        EXPECT_NE(at(0, 63 - depth, 0), -1) << "underground at depth " << depth;
}

// Spans that overlap, run backwards or past the column decode by the format's rules: air
// from the current depth to S - 1, the top colours at S..E, then the colours left before the
// next header ending at its A - 1, A the new current depth; only depths 0..63 are written.
TEST_F(MapDecode, OddSpansDecodeByTheFormatsRules)
{
    const int32_t a = 0x0000AA, b = 0x0000BB, c = 0x00CC00, d = 0x00DD00;
    std::vector<uint8_t> eleven; // colours 0x010000, 0x020000, ... 0x0B0000
    for (int i = 1; i <= 11; i++) {
        std::vector<uint8_t> one = color_bytes(i << 16);
        eleven.insert(eleven.end(), one.begin(), one.end());
    }
    constexpr int32_t u = -2; // underground: any solid colour the spans did not write
    struct Run { int first, last; int32_t cell; };
    const struct { const char* what; std::vector<uint8_t> column; std::vector<Run> runs; } cases[] = {
        {"top colours backwards: none", {0, 30, 20, 0}, {{0, 29, -1}, {30, 63, u}}},
        {"a span starting above the previous air start",
         join({{2, 10, 10, 0}, color_bytes(a), {0, 5, 5, 11}, color_bytes(b)}),
         {{0, 4, -1}, {5, 5, b}, {6, 9, -1}, {10, 10, a}, {11, 63, u}}},
        {"bottom colours over the top ones",
         join({{4, 10, 10, 0}, color_bytes(a), color_bytes(b), color_bytes(c), {0, 30, 30, 11}, color_bytes(d)}),
         {{0, 8, -1}, {9, 9, b}, {10, 10, c}, {11, 29, -1}, {30, 30, d}, {31, 63, u}}},
        {"top colours past depth 63", join({{0, 60, 70, 0}, eleven}),
         {{0, 59, -1}, {60, 60, 0x010000}, {61, 61, 0x020000}, {62, 62, 0x030000}, {63, 63, 0x040000}}},
        {"air start past the bottom", join({{2, 10, 10, 0}, color_bytes(a), {0, 64, 63, 200}}),
         {{0, 9, -1}, {10, 10, a}, {11, 63, u}}},
        {"one colour just below the column", join({{0, 64, 64, 0}, color_bytes(a)}), {{0, 63, -1}}},
        {"one colour in the bottom layer", join({{0, 63, 63, 0}, color_bytes(a)}), {{0, 62, -1}, {63, 63, a}}},
        {"bottom colours above the column, then air over the top ones",
         join({{3, 0, 0, 0}, color_bytes(a), color_bytes(b), {0, 5, 5, 0}, color_bytes(c)}),
         {{0, 4, -1}, {5, 5, c}, {6, 63, u}}},
        // Three top colours in a span of length 2: the third and fourth bytes' colour is the
        // next header (0, 20, 20, 13 read as blue 0, green 20, red 20).
        {"top colours reaching into the next header",
         join({{2, 10, 12, 0}, color_bytes(a), {0, 20, 20, 13}, color_bytes(b)}),
         {{0, 9, -1}, {10, 10, a}, {11, 11, 0x001414}, {12, 12, b}, {13, 19, -1}, {20, 20, b}, {21, 63, u}}},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        VxlBuilder vxl;
        vxl.column(t.column);
        vxl.column(join({{0, 10, 10, 0}, color_bytes(0x123456)}));
        ASSERT_TRUE(decode(vxl.finish()));
        for (const Run& r : t.runs)
            for (int depth = r.first; depth <= r.last; depth++) {
                const int32_t cell = at(0, 63 - depth, 0);
                if (r.cell == u)
                    EXPECT_TRUE(cell != -1 && cell != a && cell != b && cell != c && cell != d) << "depth " << depth;
                else
                    EXPECT_EQ(cell, r.cell) << "depth " << depth;
            }
        EXPECT_EQ(at(1, 53, 0), 0x123456) << "the next column starts after this one's last span";
    }
}

// One thread walks the rows in order, several find the rows' starts first: both decode every
// cell alike, whether the data is whole, odd or cut short in the middle of a row.
TEST_F(MapDecode, OneThreadDecodesLikeMany)
{
    std::vector<int32_t> world(map_cell_count);
    map_generate(world.data(), 3);
    const std::vector<uint8_t> whole = map_encode_vxl(world.data());
    std::vector<uint8_t> odd = whole;
    // Headers turned into spans that overlap, run backwards or past the column.
    for (size_t at = 4096; at + 4 < odd.size(); at += 65537) {
        odd[at + 1] = uint8_t(at % 97);
        odd[at + 2] = uint8_t(at % 71);
    }
    const struct { const char* what; std::vector<uint8_t> file; bool ok; } cases[] = {
        {"the generated world", whole, true},
        {"cut inside row 300", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 300 / 512), false},
        {"with odd spans", odd, false},
    };
    const int threads = map_decode_threads;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> results[2];
        uint32_t after[2];
        const int counts[2] = {1, 8};
        for (int i = 0; i < 2; i++) {
            map_decode_threads = counts[i];
            random_reset();
            const bool ok = decode(c.file);
            if (c.ok) {
                EXPECT_TRUE(ok);
            }
            after[i] = random_state();
            results[i] = grid;
            std::fill(grid.begin(), grid.end(), 0);
        }
        map_decode_threads = threads;
        EXPECT_EQ(after[0], after[1]);
        size_t differ = 0;
        for (size_t i = 0; i < map_cell_count; i++)
            differ += results[0][i] != results[1][i];
        EXPECT_EQ(differ, 0u);
    }
    // On one thread the cut map keeps the world's air and ground in its first rows and
    // leaves the last row solid underground.
    map_decode_threads = 1;
    random_reset();
    EXPECT_FALSE(decode(cases[1].file));
    map_decode_threads = threads;
    size_t wrong = 0, air = 0;
    for (int x = 0; x < map_size_x; x++)
        for (int y = 0; y < map_size_y; y++) {
            wrong += (at(x, y, 10) == -1) != (world[map_index(x, y, 10)] == -1);
            air += at(x, y, 10) == -1;
            wrong += at(x, y, 511) == -1;
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(air, 0u);
}

// Where the processor has AVX2 the decoder makes its tables of draws with it and writes the
// grid in 32-byte stores; otherwise it draws one by one and writes 16-byte stores; and it
// uses plain stores when the destination is not 16-byte aligned. A destination 16 bytes past
// a 32-byte boundary (what a large calloc gives) starts and ends every line with a 16-byte
// store. Every way decodes every cell alike, leaves the generator in the same state and
// writes nothing outside the grid.
TEST_F(MapDecode, EveryStoreWidthAndAlignmentDecodesAlike)
{
    std::vector<int32_t> world(map_cell_count);
    map_generate(world.data(), 5);
    std::vector<uint8_t> file = map_encode_vxl(world.data());
    // Odd spans in some columns of the second half: lines with air, stored colours and
    // underground side by side.
    for (size_t at = file.size() / 2; at + 4 < file.size(); at += 40961)
        file[at + 2] = uint8_t(at % 61);
    constexpr size_t guard = 16; // cells before and after the grid
    // A 64-byte aligned block carved out of a vector (Windows' C library has no aligned_alloc).
    std::vector<int32_t> storage(map_cell_count + 2 * guard + 16 + 16);
    int32_t* block = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t(63));
    const bool wide = map_decode_avx2;
    const int threads = map_decode_threads;
    const struct { const char* what; size_t offset; bool wide; } ways[] = {
        {"without AVX2, aligned", 0, false},
        {"without AVX2, 16 bytes past a 32-byte boundary", 4, false},
        {"without AVX2, 4 bytes past", 1, false},
        {"AVX2, aligned", 0, true},
        {"AVX2, 16 bytes past a 32-byte boundary", 4, true},
        {"AVX2, 4 bytes past", 1, true},
    };
    std::vector<int32_t> first;
    uint32_t first_state = 0;
    map_decode_threads = 1;
    for (auto& way : ways) {
        if (way.wide && !wide)
            continue; // the processor has no AVX2
        SCOPED_TRACE(way.what);
        map_decode_avx2 = way.wide;
        int32_t* dest = block + guard + way.offset;
        std::fill(block, block + map_cell_count + 2 * guard + 16, 0x5A5A5A5A);
        random_reset();
        map_decode_vxl(file.data(), file.size(), dest);
        for (size_t i = 0; i < guard; i++) {
            EXPECT_EQ(dest[-1 - int(i)], 0x5A5A5A5A) << "before the grid";
            EXPECT_EQ(dest[map_cell_count + i], 0x5A5A5A5A) << "after the grid";
        }
        if (first.empty()) {
            first.assign(dest, dest + map_cell_count);
            first_state = random_state();
            // The first quarter of the world comes back as it was made: air where it was air,
            // solid where it was solid.
            size_t wrong = 0;
            for (int z = 0; z < map_size_z / 4; z += 7)
                for (int x = 0; x < map_size_x; x++)
                    for (int y = 0; y < map_size_y; y++)
                        wrong += (dest[map_index(x, y, z)] == -1) != (world[map_index(x, y, z)] == -1);
            EXPECT_EQ(wrong, 0u);
            continue;
        }
        EXPECT_EQ(random_state(), first_state);
        size_t differ = 0;
        for (size_t i = 0; i < map_cell_count; i++)
            differ += dest[i] != first[i];
        EXPECT_EQ(differ, 0u);
    }
    map_decode_avx2 = wide;
    map_decode_threads = threads;
    EXPECT_FALSE(first.empty());
}

// Data that runs out inside a span stops the decode there, without reading past the end.
TEST_F(MapDecode, HostileColumnsStopTheDecodeWithoutOverrunning)
{
    const struct { const char* what; std::vector<uint8_t> column; } cases[] = {
        {"header cut short", {0, 10}},
        {"a one-colour column cut inside its colour", {0, 10, 10, 0, 1, 2}},
        {"colours cut short", {0, 10, 20, 0, 1, 2, 3, 4}},
        {"span length past the end", {200, 10, 10, 0, 1, 2, 3, 4}},
        {"top colours past the end", {1, 10, 40, 0, 1, 2, 3, 4, 0, 5, 5, 0}},
        {"the next header cut short", {2, 10, 10, 0, 1, 2, 3, 4, 0, 64}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good first column, the bad one last in the file.
        std::vector<uint8_t> file = join({{0, 10, 10, 0}, color_bytes(0x123456), c.column});
        EXPECT_FALSE(decode(file));
        EXPECT_EQ(at(0, 53, 0), 0x123456) << "columns before the fault are decoded";
        EXPECT_NE(at(5, 60, 0), -1) << "columns after the fault stay underground";
    }
    EXPECT_FALSE(decode({}));
    EXPECT_FALSE(map_decode_vxl(nullptr, 0, grid.data()));
}

TEST_F(MapDecode, EncodedColumnsRoundTrip)
{
    // A table of column shapes by depth ('.' air, letters colours), repeated over a few
    // columns so that sideways neighbours hide some cells.
    const char* shapes[] = {
        "................................................................",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "..........abcdef................................................",
        "..........abc...def.........gggggggggggggggggggggggggggggggggggg",
        ".....a..........................................................",
        "...............................................................b",
        "abcdefghijklmnopabcdefghijklmnopabcdefghijklmnopabcdefghijklmnop",
        "....aaaaaaaaaaaaaaaaaaaa........bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    };
    std::vector<int32_t> source(map_cell_count, -1);
    const int n = sizeof shapes / sizeof shapes[0];
    // Column (x, z) takes shape (x / 3) for x < 3n on rows z = 0..2; the middle column of
    // each 3 x 3 block has solid neighbours where they share depths.
    for (int z = 0; z < 3; z++)
        for (int x = 0; x < 3 * n; x++)
            for (int d = 0; d < 64; d++) {
                const char ch = shapes[x / 3][d];
                if (ch != '.')
                    source[map_index(x, 63 - d, z)] = (ch - 'a' + 1) * 0x010203;
            }
    const std::vector<uint8_t> file = map_encode_vxl(source.data());
    ASSERT_TRUE(decode(file));
    size_t exposed_cells = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++)
            for (int y = 0; y < 64; y++) {
                const int32_t want = source[map_index(x, y, z)], got = at(x, y, z);
                ASSERT_EQ(want == -1, got == -1) << x << "," << y << "," << z;
                if (want == -1)
                    continue;
                auto air = [&](int ax, int ay, int az) {
                    if (ay > 63)
                        return true;
                    if (ay < 0)
                        return false;
                    return source[map_index((ax + 512) % 512, ay, (az + 512) % 512)] == -1;
                };
                if (air(x, y + 1, z) || air(x, y - 1, z) || air(x - 1, y, z) || air(x + 1, y, z) ||
                    air(x, y, z - 1) || air(x, y, z + 1)) {
                    exposed_cells++;
                    ASSERT_EQ(got, want) << "visible cell " << x << "," << y << "," << z;
                }
            }
    EXPECT_GT(exposed_cells, 100u);
    // Encoding the decoded map gives the same file.
    EXPECT_EQ(map_encode_vxl(grid.data()), file);
}

} // namespace

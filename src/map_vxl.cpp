// map_vxl.cpp - the VXL column format: decoding into the grid and encoding from it.
//
// A column is a list of spans. Each span has a 4-byte header N, S, E, A: N the span's
// length in 4-byte units (0 for the column's last span), S..E the depths of its top
// colours, A the depth where the air above this span begins (unused in the first span).
// Colours are 4 bytes: blue, green, red, alpha. Depth 0 is the top (cell y = 63).
#include "map.h"

#include "file.h"
#include "log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

// The bulk loops over every cell carry no fuzzing coverage and no sanitizer checks: they
// have no branches that depend on the data and write only where constants say, and tracing
// and checking them would make each decode take a tenth of a second. (The gcc sanitizer
// build, which runs the unit tests, still checks them.)
#if defined(__clang__)
#define MAP_NO_COVERAGE __attribute__((no_sanitize("coverage", "address", "undefined")))
#else
#define MAP_NO_COVERAGE
#endif

namespace {

constexpr int column_depth = map_size_y;
constexpr int row_cells = map_size_x * map_size_y; // one map-format row, all depths

// The underground colours from the top down, 0xRRGGBB.
constexpr int32_t underground_table[9] = {0x506050, 0x605848, 0x705040, 0x804838, 0x704030,
                                          0x603828, 0x503020, 0x402818, 0x302010};

struct Rgb {
    int r, g, b;
};

// The interpolated underground colour of each depth, before the per-cell terms.
struct UndergroundBase {
    Rgb depth[column_depth];
    constexpr UndergroundBase() : depth{}
    {
        for (int j = 0; j < column_depth; j++) {
            const int32_t e = underground_table[j / 8], g = underground_table[j / 8 + 1];
            const int f = j % 8;
            auto mix = [&](int shift) {
                const int a = (e >> shift) & 0xFF, b = (g >> shift) & 0xFF;
                return a + ((b - a) * f) / 8;
            };
            depth[j] = Rgb{mix(16), mix(8), mix(0)};
        }
    }
};
constexpr UndergroundBase underground_base;

// The generator's step as an affine map s -> a*s + c (mod 2^32), and its powers, so
// that the state at the start of any row is known without drawing the rows before it.
struct Affine {
    uint32_t a, c;
};
Affine affine_then(Affine first, Affine second)
{
    return Affine{second.a * first.a, second.a * first.c + second.c};
}
uint32_t random_state_after(uint32_t seed, uint64_t steps)
{
    Affine result{1, 0}, power{214013u, 2531011u};
    while (steps) {
        if (steps & 1)
            result = affine_then(result, power);
        power = affine_then(power, power);
        steps >>= 1;
    }
    return result.a * seed + result.c;
}

int32_t vxl_color(const uint8_t* p)
{
    return int32_t(p[2]) | int32_t(p[1]) << 8 | int32_t(p[0]) << 16;
}

// Walks one column's spans starting at *pos. With Write, stores the cells that the spans
// define into column[depth] (air and stored colours; the other depths keep what the caller
// put there). Returns nullptr and moves *pos past the column, or returns what is wrong
// with the data; then nothing at or after the fault is written.
//
// Only data that runs out is refused. Every other column decodes as the format's rules
// say, however odd its spans: a span may start above the previous run's end (no air, its
// colours written over what is there), top colours may run backwards (none) or past depth
// 63, and bottom colours may overlap the top ones (written after them) or lie partly outside
// the column. Reads stay inside the data and writes inside depths 0..63.
template <bool Write>
const char* vxl_column(const uint8_t* data, size_t size, size_t* pos, int32_t* column)
{
    size_t p = *pos;
    int depth = 0;
    auto put = [column](int d, int32_t value) {
        if (d >= 0 && d < column_depth)
            column[d] = value;
    };
    for (;;) {
        if (p > size || size - p < 4)
            return "the data ends inside a span header";
        const int n = data[p], s = data[p + 1], e = data[p + 2];
        const int top = std::max(0, e - s + 1);
        if (size - p - 4 < size_t(4) * top)
            return "a span's top colours run past the end of the data";
        if (n != 0 && size - p < size_t(4) * n + 4)
            return "a span runs past the end of the data";
        const uint8_t* colors = data + p + 4;
        if constexpr (Write) {
            for (int d = depth; d < std::min(s, column_depth); d++)
                column[d] = -1;
            for (int i = 0; i < top; i++)
                put(s + i, vxl_color(colors + 4 * i));
        }
        if (n == 0) {
            *pos = p + 4 + size_t(4) * top;
            return nullptr;
        }
        // The colours between the top ones and the next header end just above its air start.
        const int bottom = std::max(0, n - 1 - top);
        const int air_start = data[p + size_t(4) * n + 3];
        if constexpr (Write)
            for (int i = 0; i < bottom; i++)
                put(air_start - bottom + i, vxl_color(colors + 4 * (top + i)));
        depth = air_start;
        p += size_t(4) * n;
    }
}

// The draws of the generator repeat with a short period in the bits the decoder uses:
// h = (seed >> 16) % 8 depends on the low 19 bits of the state only, and those repeat
// every 2^19 draws, that is every 16 rows of 512 columns x 64 cells. So 16 tables of one
// row's draws serve the whole map.
constexpr int draw_phases = (1 << 19) / row_cells;
static_assert(draw_phases * row_cells == (1 << 19));

MAP_NO_COVERAGE void fill_draws(uint32_t first_seed, int phase, uint8_t* draws)
{
    uint32_t seed = random_state_after(first_seed, uint64_t(phase) * row_cells);
    for (int i = 0; i < row_cells; i++) {
        seed = seed * 214013u + 2531011u;
        draws[i] = uint8_t((seed >> 16) & 7);
    }
}

MAP_NO_COVERAGE void fill_underground(int32_t* __restrict column, const int32_t* __restrict word, int32_t red,
                      const uint8_t* __restrict h)
{
    for (int j = 0; j < column_depth; j++)
        column[j] = word[j] + red + int32_t(h[j]) * 0x010101;
}

// Copies a row built column by column into dest along x.
MAP_NO_COVERAGE void store_row(const int32_t* buffer, int z, int32_t* dest)
{
    // Sixteen depths at a time: turned over in 16 x 16 tiles into a staging block (it
    // stays in the first-level cache), then each of its rows goes out whole along x, with
    // streaming stores when dest allows: the grid is far bigger than any cache, so reading
    // its old contents first would only double the traffic.
    constexpr int tile = 16;
    alignas(64) int32_t stage[tile][map_size_x];
#ifdef __SSE2__
    const bool stream = (reinterpret_cast<uintptr_t>(dest) & 15) == 0;
#endif
    for (int d0 = 0; d0 < column_depth; d0 += tile) {
#ifdef __SSE2__
        // 4 x 4 blocks: four columns' four depths become four depths' four columns.
        for (int x = 0; x < map_size_x; x += 4)
            for (int d = 0; d < tile; d += 4) {
                const int32_t* in = buffer + x * column_depth + d0 + d;
                __m128 r0 = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(in)));
                __m128 r1 = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(in + column_depth)));
                __m128 r2 = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(in + 2 * column_depth)));
                __m128 r3 = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(in + 3 * column_depth)));
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_store_si128(reinterpret_cast<__m128i*>(&stage[d][x]), _mm_castps_si128(r0));
                _mm_store_si128(reinterpret_cast<__m128i*>(&stage[d + 1][x]), _mm_castps_si128(r1));
                _mm_store_si128(reinterpret_cast<__m128i*>(&stage[d + 2][x]), _mm_castps_si128(r2));
                _mm_store_si128(reinterpret_cast<__m128i*>(&stage[d + 3][x]), _mm_castps_si128(r3));
            }
#else
        for (int x = 0; x < map_size_x; x++) {
            const int32_t* in = buffer + x * column_depth + d0;
            for (int d = 0; d < tile; d++)
                stage[d][x] = in[d];
        }
#endif
        for (int d = 0; d < tile; d++) {
            int32_t* out = dest + map_index(0, column_depth - 1 - (d0 + d), z);
#ifdef __SSE2__
            if (stream) {
                for (int x = 0; x < map_size_x; x += 4)
                    _mm_stream_si128(reinterpret_cast<__m128i*>(out + x),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(&stage[d][x])));
                continue;
            }
#endif
            memcpy(out, stage[d], sizeof stage[d]);
        }
    }
#ifdef __SSE2__
    _mm_sfence();
#endif
}

// Fills one map-format row (cell z = row) with underground colours and the spans of its
// columns (those before stop_column, and the faulty one up to its fault), then copies it
// into dest along x. The row is built column by column (buffer[x * 64 + depth]) so that
// spans write runs, then turned over in tiles.
void decode_row(const uint8_t* data, size_t size, size_t row_offset, size_t stop_column, const uint8_t* draws,
                int row, int32_t* buffer, int32_t* dest)
{
    const int z = row;
    // An underground cell is word[depth] + its x term + h * 0x010101: no channel ever
    // reaches 256, so the three never carry into each other.
    int32_t word[column_depth];
    for (int j = 0; j < column_depth; j++) {
        const Rgb base = underground_base.depth[j];
        const int green = base.g + std::abs((z % 8) - 4) * 4;
        const int blue = base.b + std::abs((j % 8) - 4) * 4;
        word[j] = base.r | green << 8 | blue << 16;
    }
    size_t pos = row_offset;
    bool spans = true;
    for (int x = 0; x < map_size_x; x++) {
        int32_t* column = buffer + x * column_depth;
        const uint8_t* h = draws + x * column_depth;
        const int32_t red = std::abs((x % 8) - 4) * 4;
        fill_underground(column, word, red, h);
        if (spans && size_t(row) * map_size_x + x <= stop_column)
            spans = !vxl_column<true>(data, size, &pos, column);
    }
    store_row(buffer, row, dest);
}

} // namespace

int map_decode_threads = 8;

const char* map_vxl_column(const uint8_t* data, size_t size, size_t* pos, int32_t* column)
{
    return column ? vxl_column<true>(data, size, pos, column) : vxl_column<false>(data, size, pos, nullptr);
}

bool map_decode_vxl(const uint8_t* data, size_t size, int32_t* dest)
{
    // Where each row's first column starts; a fault stops the walk at its column.
    size_t row_offsets[map_size_z] = {};
    size_t stop_column = map_column_count, pos = 0;
    const char* fault = data ? nullptr : "there is no data";
    for (size_t k = 0; k < map_column_count && !fault; k++) {
        if (k % map_size_x == 0)
            row_offsets[k / map_size_x] = pos;
        fault = vxl_column<false>(data, size, &pos, nullptr);
        if (fault)
            stop_column = k;
    }
    if (fault) {
        stop_column = std::min(stop_column, map_column_count - 1);
        log_error("Map data is damaged at column (%zu, %zu): %s; the rest of the map is left underground",
                  stop_column % map_size_x, stop_column / map_size_x, fault);
        // Rows after the fault have no data of their own.
        for (size_t r = stop_column / map_size_x + 1; r < size_t(map_size_z); r++)
            row_offsets[r] = size;
    }

    // Rows are decoded in parallel: the generator's state at the start of every row is
    // known in advance. Readers of the grid hold map_grid_lock shared while they look at
    // it, so holding it exclusively keeps every column from being seen half decoded.
    std::unique_lock<std::shared_mutex> grid;
    if (dest == map_colors)
        grid = std::unique_lock(map_grid_lock);
    const uint32_t first_seed = random_state();
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(1, map_decode_threads));
    // Each table of draws is made once, by the first thread that needs it; no thread waits
    // for the others otherwise, so one that is slow to be scheduled delays nobody.
    std::vector<uint8_t> draws(size_t(draw_phases) * row_cells);
    std::once_flag drawn[draw_phases];
    std::atomic<int> next_row{0};
    auto work = [&] {
        std::vector<int32_t> buffer(row_cells);
        for (int row; (row = next_row.fetch_add(1)) < map_size_z;) {
            const int phase = row % draw_phases;
            uint8_t* table = &draws[size_t(phase) * row_cells];
            std::call_once(drawn[phase], fill_draws, first_seed, phase, table);
            decode_row(data, size, row_offsets[row], stop_column, table, row, buffer.data(), dest);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; i++)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    // The generator ends where drawing every column's 64 colours in order leaves it.
    random_set_state(random_state_after(first_seed, uint64_t(map_cell_count)));
    return !fault;
}

namespace {

bool solid_at(const int32_t* colors, int x, int y, int z)
{
    return colors[map_index(x, y, z)] != -1;
}

// A solid cell is stored when any face of it can be seen.
bool exposed(const int32_t* colors, int x, int y, int z)
{
    if (y == map_size_y - 1 || !solid_at(colors, x, y + 1, z))
        return true;
    if (y > 0 && !solid_at(colors, x, y - 1, z))
        return true;
    const int xl = (x + map_size_x - 1) % map_size_x, xh = (x + 1) % map_size_x;
    const int zl = (z + map_size_z - 1) % map_size_z, zh = (z + 1) % map_size_z;
    return !solid_at(colors, xl, y, z) || !solid_at(colors, xh, y, z) || !solid_at(colors, x, y, zl) ||
           !solid_at(colors, x, y, zh);
}

void put_color(std::vector<uint8_t>& out, int32_t color)
{
    out.push_back(uint8_t(color >> 16));
    out.push_back(uint8_t(color >> 8));
    out.push_back(uint8_t(color));
    out.push_back(0x7F);
}

} // namespace

std::vector<uint8_t> map_encode_vxl(const int32_t* colors)
{
    std::vector<uint8_t> out;
    out.reserve(map_column_count * 16);
    bool solid[column_depth + 1], seen[column_depth];
    int32_t color[column_depth];
    for (int z = 0; z < map_size_z; z++) {
        for (int x = 0; x < map_size_x; x++) {
            for (int d = 0; d < column_depth; d++) {
                const int y = column_depth - 1 - d;
                color[d] = colors[map_index(x, y, z)];
                solid[d] = color[d] != -1;
                seen[d] = solid[d] && exposed(colors, x, y, z);
            }
            solid[column_depth] = true; // below the map counts as ground
            int d = 0, air_start = 0;
            for (;;) {
                while (d < column_depth && !solid[d])
                    d++;
                const int s = d;
                int run_end = s; // first air depth below the run, or 64
                while (run_end < column_depth && solid[run_end])
                    run_end++;
                if (run_end == column_depth) {
                    // The last run: store down to its lowest visible cell.
                    int e = s - 1;
                    for (int i = s; i < column_depth; i++)
                        if (seen[i])
                            e = i;
                    out.insert(out.end(), {0, uint8_t(s), uint8_t(e), uint8_t(air_start)});
                    for (int i = s; i <= e; i++)
                        put_color(out, color[i]);
                    break;
                }
                // Top colours: the visible cells from the run's top; bottom colours: from
                // the first visible cell after a hidden gap down to the run's end.
                int e = s;
                while (e < run_end && seen[e])
                    e++;
                int bottom_start = e;
                while (bottom_start < run_end && !seen[bottom_start])
                    bottom_start++;
                const int top = e - s, bottom = run_end - bottom_start;
                out.insert(out.end(), {uint8_t(1 + top + bottom), uint8_t(s), uint8_t(e - 1), uint8_t(air_start)});
                for (int i = s; i < e; i++)
                    put_color(out, color[i]);
                for (int i = bottom_start; i < run_end; i++)
                    put_color(out, color[i]);
                air_start = run_end;
                d = run_end;
            }
        }
    }
    return out;
}

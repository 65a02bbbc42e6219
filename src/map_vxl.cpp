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
#include <bit>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// What one column's spans leave in it, depth by depth (depth d is bit d): `air` the cells
// made air, `stored` those given a colour from the data, with that colour in color[d]
// (only where the bit is set). The other depths stay underground.
struct ColumnCells {
    uint64_t air, stored;
    int32_t color[column_depth];
};

// The depths first..last-1 as bits (0 <= first, last <= 64).
uint64_t depth_bits(int first, int last)
{
    if (first >= last)
        return 0;
    const uint64_t below_last = last >= column_depth ? ~uint64_t(0) : (uint64_t(1) << last) - 1;
    return below_last & ~((uint64_t(1) << first) - 1);
}

// Walks one column's spans starting at *pos. With Write, records in *cells what the spans
// make of the column, in the order the format writes it (a later write of a depth wins).
// Returns nullptr and moves *pos past the column, or returns what is wrong with the data;
// then nothing at or after the fault is recorded.
//
// Only data that runs out is refused. Every other column decodes as the format's rules
// say, however odd its spans: a span may start above the previous run's end (no air, its
// colours written over what is there), top colours may run backwards (none) or past depth
// 63, and bottom colours may overlap the top ones (written after them) or lie partly outside
// the column. Reads stay inside the data and writes inside depths 0..63.
template <bool Write>
const char* vxl_column(const uint8_t* data, size_t size, size_t* pos, ColumnCells* cells)
{
    size_t p = *pos;
    int depth = 0;
    auto put = [cells](int d, int32_t value) {
        if (d >= 0 && d < column_depth) {
            const uint64_t bit = uint64_t(1) << d;
            cells->stored |= bit;
            cells->air &= ~bit;
            cells->color[d] = value;
        }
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
            const uint64_t air = depth_bits(depth, std::min(s, column_depth));
            cells->air |= air;
            cells->stored &= ~air;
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

// One row's draws of the generator for one phase (row % 16), stored in the grid's order:
// draws[depth * 512 + x] is h = (seed >> 16) % 8 of the cell's draw. The generator draws
// column by column, 64 depths each; the table is made line by line (the draws of four
// depths side by side, so that no multiply waits for the one before it), jumping from
// column to column. A byte a cell keeps the 16 tables in the second-level cache.
MAP_NO_COVERAGE void fill_draws(uint32_t first_seed, int phase, uint8_t* __restrict draws)
{
    constexpr int chains = 4;
    static_assert(column_depth % chains == 0);
    // Along a line, the next column's draw comes 64 draws later.
    Affine jump{1, 0};
    for (int k = 0; k < column_depth; k++)
        jump = affine_then(jump, Affine{214013u, 2531011u});
    const uint64_t first = uint64_t(phase) * row_cells + 1;
    for (int d0 = 0; d0 < column_depth; d0 += chains) {
        uint32_t seed[chains];
        for (int k = 0; k < chains; k++)
            seed[k] = random_state_after(first_seed, first + d0 + k);
        for (int x = 0; x < map_size_x; x++)
            for (int k = 0; k < chains; k++) {
                draws[(d0 + k) * map_size_x + x] = uint8_t((seed[k] >> 16) & 7);
                seed[k] = jump.a * seed[k] + jump.c;
            }
    }
}

// A row's cells as the spans leave them: per column the air depths, split in two words
// (air_low bit d: depth d, air_high bit d: depth 32 + d), and per depth the stored colours
// in order of x (a column stores a depth at most once).
struct RowCells {
    uint32_t air_low[map_size_x], air_high[map_size_x];
    uint64_t air_somewhere, air_everywhere; // depths with air in some column, in every column
    int stored[column_depth];
    uint16_t stored_x[column_depth][map_size_x];
    int32_t stored_color[column_depth][map_size_x];
};

// Walks one row's columns from *pos, while *spans holds (a fault clears it, with the column
// and its reason in *fault_column / *fault) and the column is at most last_column; the rest
// are left underground. Collects what the spans leave in cells.
void walk_row(const uint8_t* data, size_t size, size_t* pos, bool* spans, size_t last_column, int row,
              RowCells& cells, size_t* fault_column, const char** fault)
{
    std::fill(cells.stored, cells.stored + column_depth, 0);
    uint64_t somewhere = 0, everywhere = ~uint64_t(0);
    ColumnCells column;
    for (int x = 0; x < map_size_x; x++) {
        column.air = column.stored = 0;
        const size_t k = size_t(row) * map_size_x + x;
        if (*spans && k <= last_column) {
            if (const char* why = vxl_column<true>(data, size, pos, &column)) {
                *spans = false;
                *fault_column = k;
                *fault = why;
            }
        }
        somewhere |= column.air;
        everywhere &= column.air;
        cells.air_low[x] = uint32_t(column.air);
        cells.air_high[x] = uint32_t(column.air >> 32);
        for (uint64_t bits = column.stored; bits; bits &= bits - 1) {
            const int d = std::countr_zero(bits);
            const int i = cells.stored[d]++;
            cells.stored_x[d][i] = uint16_t(x);
            cells.stored_color[d][i] = column.color[d];
        }
    }
    cells.air_somewhere = somewhere;
    cells.air_everywhere = everywhere;
}

// How a line of the row is made: all air, all underground, or underground with some air.
enum class Line { air, ground, mixed };

// Writes one depth of the row (a line along x) to out: air where the spans made it, else
// the underground colour word + its x term + h * 0x010101 (no channel ever reaches 256, so
// the three never carry into each other). Stream uses streaming stores: the grid is far
// bigger than any cache, so reading its old contents first would only double the traffic.
template <Line Kind, bool Stream>
MAP_NO_COVERAGE void ground_line(const uint32_t* __restrict air_words, int shift, int32_t word,
                                 const uint8_t* __restrict h, int32_t* __restrict out)
{
#ifdef __SSE2__
    const __m128i count = _mm_cvtsi32_si128(shift);
    // The x term |x % 8 - 4| * 4 repeats every 8 cells: two vectors of four.
    const __m128i even = _mm_add_epi32(_mm_set1_epi32(word), _mm_setr_epi32(16, 12, 8, 4));
    const __m128i odd = _mm_add_epi32(_mm_set1_epi32(word), _mm_setr_epi32(0, 4, 8, 12));
    const __m128i zero = _mm_setzero_si128();
    auto put = [&](int x, __m128i cell) {
        if constexpr (Kind == Line::mixed) {
            // Bit `depth` of each column's air word moved to the top, then spread over the lane.
            const __m128i air = _mm_srai_epi32(
                _mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(air_words + x)), count), 31);
            cell = _mm_or_si128(cell, air);
        }
        if constexpr (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), cell);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), cell);
    };
    for (int x = 0; x < map_size_x; x += 16) {
        if constexpr (Kind == Line::air) {
            const __m128i air = _mm_set1_epi32(-1);
            put(x, air);
            put(x + 4, air);
            put(x + 8, air);
            put(x + 12, air);
        } else {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + x));
            // h, h, h, 0 in each lane: h * 0x010101.
            const __m128i pairs_low = _mm_unpacklo_epi8(bytes, bytes), ones_low = _mm_unpacklo_epi8(bytes, zero);
            const __m128i pairs_high = _mm_unpackhi_epi8(bytes, bytes), ones_high = _mm_unpackhi_epi8(bytes, zero);
            put(x, _mm_add_epi32(_mm_unpacklo_epi16(pairs_low, ones_low), even));
            put(x + 4, _mm_add_epi32(_mm_unpackhi_epi16(pairs_low, ones_low), odd));
            put(x + 8, _mm_add_epi32(_mm_unpacklo_epi16(pairs_high, ones_high), even));
            put(x + 12, _mm_add_epi32(_mm_unpackhi_epi16(pairs_high, ones_high), odd));
        }
    }
#else
    for (int x = 0; x < map_size_x; x++) {
        const bool air = Kind == Line::air || (Kind == Line::mixed && ((air_words[x] << shift) >> 31));
        out[x] = air ? -1 : word + std::abs((x % 8) - 4) * 4 + int32_t(h[x]) * 0x010101;
    }
#endif
}

template <bool Stream>
void ground_line(Line kind, const uint32_t* air_words, int shift, int32_t word, const uint8_t* h, int32_t* out)
{
    if (kind == Line::air)
        ground_line<Line::air, Stream>(air_words, shift, word, h, out);
    else if (kind == Line::ground)
        ground_line<Line::ground, Stream>(air_words, shift, word, h, out);
    else
        ground_line<Line::mixed, Stream>(air_words, shift, word, h, out);
}

// Writes one map-format row (cell z = row) into dest, depth by depth along x: each line is
// the row's underground colours (from the row's table of draws) with the air the spans made and then their stored colours.
// A line with stored colours is put together in a small staging line first (it stays in
// the first-level cache) and then copied out whole.
MAP_NO_COVERAGE void store_row(const RowCells& cells, const uint8_t* draws, int row, int32_t* dest)
{
    alignas(64) int32_t stage[map_size_x];
#ifdef __SSE2__
    const bool stream = (reinterpret_cast<uintptr_t>(dest) & 15) == 0;
#else
    const bool stream = false;
#endif
    for (int d = 0; d < column_depth; d++) {
        const uint64_t bit = uint64_t(1) << d;
        const Line kind = (cells.air_everywhere & bit)  ? Line::air
                          : (cells.air_somewhere & bit) ? Line::mixed
                                                        : Line::ground;
        const uint32_t* air = d < 32 ? cells.air_low : cells.air_high;
        const int shift = 31 - (d & 31);
        const Rgb base = underground_base.depth[d];
        const int green = base.g + std::abs((row % 8) - 4) * 4;
        const int blue = base.b + std::abs((d % 8) - 4) * 4;
        const int32_t word = base.r | green << 8 | blue << 16;
        const uint8_t* h = draws + d * map_size_x;
        int32_t* out = dest + map_index(0, column_depth - 1 - d, row);
        const int stored = cells.stored[d];
        if (stored == 0 && stream) {
            ground_line<true>(kind, air, shift, word, h, out);
            continue;
        }
        ground_line<false>(kind, air, shift, word, h, stage);
        for (int i = 0; i < stored; i++)
            stage[cells.stored_x[d][i]] = cells.stored_color[d][i];
#ifdef __SSE2__
        if (stream) {
            for (int x = 0; x < map_size_x; x += 4)
                _mm_stream_si128(reinterpret_cast<__m128i*>(out + x),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(stage + x)));
            continue;
        }
#endif
        memcpy(out, stage, sizeof stage);
    }
}

// Makes the streaming stores of this thread visible before it reports its rows done.
void stores_done()
{
#ifdef __SSE2__
    _mm_sfence();
#endif
}

void log_fault(size_t column, const char* fault)
{
    column = std::min(column, map_column_count - 1);
    log_error("Map data is damaged at column (%zu, %zu): %s; the rest of the map is left underground",
              column % map_size_x, column / map_size_x, fault);
}

} // namespace

int map_decode_threads = 8;

const char* map_vxl_column(const uint8_t* data, size_t size, size_t* pos, int32_t* column)
{
    if (!column)
        return vxl_column<false>(data, size, pos, nullptr);
    ColumnCells cells;
    cells.air = cells.stored = 0;
    const char* fault = vxl_column<true>(data, size, pos, &cells);
    for (int d = 0; d < column_depth; d++) {
        const uint64_t bit = uint64_t(1) << d;
        if (cells.air & bit)
            column[d] = -1;
        else if (cells.stored & bit)
            column[d] = cells.color[d];
    }
    return fault;
}

bool map_decode_vxl(const uint8_t* data, size_t size, int32_t* dest)
{
    // Readers of the grid hold map_grid_lock shared while they look at it, so holding it
    // exclusively keeps every column from being seen half decoded.
    std::unique_lock<std::shared_mutex> grid;
    if (dest == map_colors)
        grid = std::unique_lock(map_grid_lock);
    const uint32_t first_seed = random_state();
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(1, map_decode_threads));
    // Each table of draws is made once, by the first thread that needs it; no thread waits
    // for the others otherwise, so one that is slow to be scheduled delays nobody.
    std::vector<uint8_t> draws(size_t(draw_phases) * row_cells);
    std::once_flag made[draw_phases];
    auto draws_of = [&](int row) {
        const int phase = row % draw_phases;
        uint8_t* table = &draws[size_t(phase) * row_cells];
        std::call_once(made[phase], fill_draws, first_seed, phase, table);
        return table;
    };
    const char* fault = data ? nullptr : "there is no data";
    size_t fault_column = map_column_count;

    if (threads == 1) {
        // One thread walks the rows in order, each starting where the last one ended.
        auto cells = std::make_unique<RowCells>();
        size_t pos = 0;
        bool spans = data != nullptr;
        for (int row = 0; row < map_size_z; row++) {
            walk_row(data, size, &pos, &spans, map_column_count, row, *cells, &fault_column, &fault);
            store_row(*cells, draws_of(row), row, dest);
        }
        stores_done();
    } else {
        // Where each row's first column starts; a fault stops the walk at its column.
        size_t row_offsets[map_size_z] = {};
        size_t pos = 0;
        for (size_t k = 0; k < map_column_count && !fault; k++) {
            if (k % map_size_x == 0)
                row_offsets[k / map_size_x] = pos;
            fault = vxl_column<false>(data, size, &pos, nullptr);
            if (fault)
                fault_column = k;
        }
        const size_t last_column = std::min(fault_column, map_column_count - 1);
        // Rows after the fault have no data of their own.
        if (fault)
            for (size_t r = last_column / map_size_x + 1; r < size_t(map_size_z); r++)
                row_offsets[r] = size;
        // Rows are decoded in parallel: the generator's state at the start of every row is
        // known in advance.
        std::atomic<int> next_row{0};
        auto work = [&] {
            auto cells = std::make_unique<RowCells>();
            size_t unused_column;
            const char* unused_fault;
            for (int row; (row = next_row.fetch_add(1)) < map_size_z;) {
                size_t row_pos = row_offsets[row];
                bool spans = data != nullptr;
                walk_row(data, size, &row_pos, &spans, last_column, row, *cells, &unused_column, &unused_fault);
                store_row(*cells, draws_of(row), row, dest);
            }
            stores_done();
        };
        std::vector<std::thread> pool;
        for (int i = 1; i < threads; i++)
            pool.emplace_back(work);
        work();
        for (std::thread& t : pool)
            t.join();
    }
    if (fault)
        log_fault(fault_column, fault);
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

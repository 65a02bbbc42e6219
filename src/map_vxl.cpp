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
// AVX2 is chosen at run time. Not on Windows: gcc there cannot keep the stack 32-byte
// aligned for spilled AVX registers.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define MAP_HAVE_AVX2 1
#include <immintrin.h>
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
// made air, `stored` those given a colour from the data, with that colour at
// color[d * Stride] (only where the bit is set; Stride is the walk's: 1 for a column of its
// own, 512 in a row's table of lines). The other depths stay underground.
struct ColumnCells {
    uint64_t air, stored;
    int32_t* color;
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
template <bool Write, size_t Stride = 1>
const char* vxl_column(const uint8_t* data, size_t size, size_t* pos, ColumnCells* cells)
{
    size_t p = *pos;
    int depth = 0;
    // Colours from `from` on (colour i for depth first + i) to the depths first..end-1 that lie
    // in the column.
    auto put = [cells](int first, int end, const uint8_t* from) {
        const int low = std::max(first, 0), high = std::min(end, column_depth);
        const uint64_t bits = depth_bits(low, high);
        cells->stored |= bits;
        cells->air &= ~bits;
        for (int d = low; d < high; d++)
            cells->color[size_t(d) * Stride] = vxl_color(from + 4 * (d - first));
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
            put(s, s + top, colors);
        }
        if (n == 0) {
            *pos = p + 4 + size_t(4) * top;
            return nullptr;
        }
        // The colours between the top ones and the next header end just above its air start.
        const int bottom = std::max(0, n - 1 - top);
        const int air_start = data[p + size_t(4) * n + 3];
        if constexpr (Write)
            put(air_start - bottom, air_start, colors + 4 * top);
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
// column by column, 64 depths each; the table is made line by line, jumping from column to
// column: the draws of 16 columns side by side (four vectors of four), so that no multiply
// waits for the one before it. A byte a cell keeps the 16 tables in the second-level cache.
MAP_NO_COVERAGE void fill_draws(uint32_t first_seed, int phase, uint8_t* __restrict draws)
{
    // Along a line, the next column's draw comes 64 draws later.
    Affine jump{1, 0};
    for (int k = 0; k < column_depth; k++)
        jump = affine_then(jump, Affine{214013u, 2531011u});
    uint32_t seed = random_state_after(first_seed, uint64_t(phase) * row_cells + 1);
#ifdef __SSE2__
    constexpr int lanes = 16;
    Affine leap{1, 0}; // the draw 16 columns on
    for (int k = 0; k < lanes; k++)
        leap = affine_then(leap, jump);
    const __m128i a = _mm_set1_epi32(int32_t(leap.a)), c = _mm_set1_epi32(int32_t(leap.c));
    const __m128i seven = _mm_set1_epi32(7);
    // The low 32 bits of s * a in each lane: SSE2 multiplies only the even lanes.
    auto times_a = [a](__m128i s) {
        const __m128i even = _mm_mul_epu32(s, a), odd = _mm_mul_epu32(_mm_srli_epi64(s, 32), a);
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    };
    for (int d = 0; d < column_depth; d++) {
        alignas(16) uint32_t start[lanes];
        start[0] = seed;
        for (int x = 1; x < lanes; x++)
            start[x] = jump.a * start[x - 1] + jump.c;
        __m128i s[4];
        for (int k = 0; k < 4; k++)
            s[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(start + 4 * k));
        uint8_t* line = draws + d * map_size_x;
        for (int x = 0; x < map_size_x; x += lanes) {
            __m128i h[4];
            for (int k = 0; k < 4; k++) {
                h[k] = _mm_and_si128(_mm_srli_epi32(s[k], 16), seven);
                s[k] = _mm_add_epi32(times_a(s[k]), c);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x),
                             _mm_packus_epi16(_mm_packs_epi32(h[0], h[1]), _mm_packs_epi32(h[2], h[3])));
        }
        seed = 214013u * seed + 2531011u; // the next depth of the first column
    }
#else
    for (int d = 0; d < column_depth; d++) {
        uint32_t state = seed;
        for (int x = 0; x < map_size_x; x++) {
            draws[d * map_size_x + x] = uint8_t((state >> 16) & 7);
            state = jump.a * state + jump.c;
        }
        seed = 214013u * seed + 2531011u;
    }
#endif
}

// A row's cells as the spans leave them: per column the air depths and the stored depths,
// each split in two words (bit d of the low word: depth d, of the high word: depth 32 + d),
// and per depth the stored colours along x (valid only where a column's stored bit is set).
struct RowCells {
    uint32_t air_low[map_size_x], air_high[map_size_x];
    uint32_t stored_low[map_size_x], stored_high[map_size_x];
    uint64_t air_somewhere, air_everywhere; // depths with air in some column, in every column
    uint64_t stored_somewhere;              // depths with a stored colour in some column
    int32_t color[column_depth][map_size_x];
};

// Walks the columns first..end-1 of one row from *pos, while *spans holds (a fault clears it,
// with the column and its reason in *fault_column / *fault) and the column is at most
// last_column; the rest are left underground. Collects what the spans leave in cells (the
// walk of a row starts at column 0).
void walk_row(const uint8_t* data, size_t size, size_t* pos, bool* spans, size_t last_column, int row, int first,
              int end, RowCells& cells, size_t* fault_column, const char** fault)
{
    if (first == 0) {
        cells.air_somewhere = cells.stored_somewhere = 0;
        cells.air_everywhere = ~uint64_t(0);
    }
    uint64_t somewhere = 0, everywhere = ~uint64_t(0), stored = 0;
    ColumnCells column;
    for (int x = first; x < end; x++) {
        column.air = column.stored = 0;
        column.color = &cells.color[0][x];
        const size_t k = size_t(row) * map_size_x + x;
        if (*spans && k <= last_column) {
            // Most columns are one span with one colour inside the column: air down to its
            // depth, the colour, 8 bytes in all. Taking them here with a constant step lets the
            // processor start on the next column before this one's bytes have arrived.
            const size_t p = *pos;
            if (size - p >= 8 && data[p] == 0 && data[p + 1] == data[p + 2] && data[p + 1] < column_depth) {
                const int depth = data[p + 1];
                column.air = depth_bits(0, depth);
                column.stored = uint64_t(1) << depth;
                column.color[size_t(depth) * map_size_x] = vxl_color(data + p + 4);
                *pos = p + 8;
            } else if (const char* why = vxl_column<true, map_size_x>(data, size, pos, &column)) {
                *spans = false;
                *fault_column = k;
                *fault = why;
            }
        }
        somewhere |= column.air;
        everywhere &= column.air;
        stored |= column.stored;
        cells.air_low[x] = uint32_t(column.air);
        cells.air_high[x] = uint32_t(column.air >> 32);
        cells.stored_low[x] = uint32_t(column.stored);
        cells.stored_high[x] = uint32_t(column.stored >> 32);
    }
    cells.air_somewhere |= somewhere;
    cells.air_everywhere &= everywhere;
    cells.stored_somewhere |= stored;
}

// One depth line of a row as the line writers see it: the words of each column that hold
// the depth's air and stored bits, the shift that moves the bit to the top of its word, the
// stored colours along x, the underground colour word (before the x term and the draw) and
// the draws h along x.
struct LineCells {
    const uint32_t* air;
    const uint32_t* stored;
    const int32_t* color;
    int shift;
    int32_t word;
    const uint8_t* h;
};

// Depth d of the row's cells as a line.
inline LineCells line_of(const RowCells& cells, const uint8_t* draws, int row, int d)
{
    LineCells line;
    line.air = d < 32 ? cells.air_low : cells.air_high;
    line.stored = d < 32 ? cells.stored_low : cells.stored_high;
    line.color = cells.color[d];
    line.shift = 31 - (d & 31);
    const Rgb base = underground_base.depth[d];
    const int green = base.g + std::abs((row % 8) - 4) * 4;
    const int blue = base.b + std::abs((d % 8) - 4) * 4;
    line.word = base.r | green << 8 | blue << 16;
    line.h = draws + d * map_size_x;
    return line;
}

// Writes one depth line of the row (along x) to out: a stored colour where the spans gave
// one, air where they made air, else the underground colour word + its x term + h * 0x010101
// (no channel ever reaches 256, so the three never carry into each other). Air says the line
// has air in some column, Stored that it has a stored colour in some column. Stream uses
// streaming stores (out 16-byte aligned): the grid is far bigger than any cache, so reading
// its old contents first would only double the traffic.
template <bool Air, bool Stored, bool Stream>
MAP_NO_COVERAGE void ground_line(const LineCells& line, int32_t* __restrict out)
{
#ifdef __SSE2__
    const __m128i count = _mm_cvtsi32_si128(line.shift);
    // The x term |x % 8 - 4| * 4 repeats every 8 cells: two vectors of four.
    const __m128i even = _mm_add_epi32(_mm_set1_epi32(line.word), _mm_setr_epi32(16, 12, 8, 4));
    const __m128i odd = _mm_add_epi32(_mm_set1_epi32(line.word), _mm_setr_epi32(0, 4, 8, 12));
    const __m128i zero = _mm_setzero_si128();
    auto put = [&](int x, __m128i cell) {
        // Bit `depth` of each column's word moved to the top, then spread over the lane.
        auto lanes = [&](const uint32_t* words) {
            return _mm_srai_epi32(_mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + x)), count),
                                  31);
        };
        if constexpr (Air)
            cell = _mm_or_si128(cell, lanes(line.air));
        if constexpr (Stored) {
            const __m128i stored = lanes(line.stored);
            cell = _mm_or_si128(_mm_andnot_si128(stored, cell),
                                _mm_and_si128(stored, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.color + x))));
        }
        if constexpr (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), cell);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), cell);
    };
    for (int x = 0; x < map_size_x; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.h + x));
        // h, h, h, 0 in each lane: h * 0x010101.
        const __m128i pairs_low = _mm_unpacklo_epi8(bytes, bytes), ones_low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i pairs_high = _mm_unpackhi_epi8(bytes, bytes), ones_high = _mm_unpackhi_epi8(bytes, zero);
        put(x, _mm_add_epi32(_mm_unpacklo_epi16(pairs_low, ones_low), even));
        put(x + 4, _mm_add_epi32(_mm_unpackhi_epi16(pairs_low, ones_low), odd));
        put(x + 8, _mm_add_epi32(_mm_unpacklo_epi16(pairs_high, ones_high), even));
        put(x + 12, _mm_add_epi32(_mm_unpackhi_epi16(pairs_high, ones_high), odd));
    }
#else
    for (int x = 0; x < map_size_x; x++) {
        const bool air = Air && ((line.air[x] << line.shift) >> 31);
        const bool stored = Stored && ((line.stored[x] << line.shift) >> 31);
        out[x] = stored ? line.color[x]
                 : air  ? -1
                        : line.word + std::abs((x % 8) - 4) * 4 + int32_t(line.h[x]) * 0x010101;
    }
#endif
}

// A line that is air in every column.
template <bool Stream>
MAP_NO_COVERAGE void air_line(int32_t* __restrict out)
{
#ifdef __SSE2__
    const __m128i air = _mm_set1_epi32(-1);
    for (int x = 0; x < map_size_x; x += 4)
        if constexpr (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), air);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), air);
#else
    std::fill(out, out + map_size_x, -1);
#endif
}

template <bool Stream>
void any_line(uint64_t air_everywhere, bool air, bool stored, const LineCells& line, int32_t* out)
{
    if (air_everywhere)
        air_line<Stream>(out);
    else if (air && stored)
        ground_line<true, true, Stream>(line, out);
    else if (air)
        ground_line<true, false, Stream>(line, out);
    else if (stored)
        ground_line<false, true, Stream>(line, out);
    else
        ground_line<false, false, Stream>(line, out);
}

#ifdef MAP_HAVE_AVX2
#define MAP_AVX2 __attribute__((target("avx2")))

// The AVX2 form of ground_line, always streaming (out 16-byte aligned): eight cells a store,
// which halves the store instructions the processor has to retire.
struct WideLine {
    __m256i base0, base4; // the colour word + the x term, for 8 cells from x % 8 == 0 and from x % 8 == 4
    __m256i spread;       // the draw's byte of each cell moved to h, h, h, 0 of its lane
    __m128i count;
    const uint8_t* h; // the line's fields, held here so that no store can be thought to change them
    const uint32_t* air;
    const uint32_t* stored;
    const int32_t* color;
};

// Bit `depth` of eight columns' words moved to the top of each lane, where the blends look.
MAP_AVX2 inline __m256 wide_bits(const uint32_t* words, __m128i count)
{
    return _mm256_castsi256_ps(_mm256_sll_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)), count));
}

template <bool Air, bool Stored>
MAP_NO_COVERAGE MAP_AVX2 inline __m256i wide_cells(const WideLine& w, int x, __m256i base)
{
    uint64_t bytes;
    memcpy(&bytes, w.h + x, sizeof bytes);
    __m256 cell = _mm256_castsi256_ps(
        _mm256_add_epi32(_mm256_shuffle_epi8(_mm256_set1_epi64x(int64_t(bytes)), w.spread), base));
    if constexpr (Air)
        cell = _mm256_blendv_ps(cell, _mm256_castsi256_ps(_mm256_set1_epi32(-1)), wide_bits(w.air + x, w.count));
    if constexpr (Stored)
        cell = _mm256_blendv_ps(cell, _mm256_loadu_ps(reinterpret_cast<const float*>(w.color + x)),
                                wide_bits(w.stored + x, w.count));
    return _mm256_castps_si256(cell);
}

// Half is true when out is 16 bytes past a 32-byte boundary: then the first and last four
// cells go out as 16-byte stores and the 32-byte stores start at x = 4.
template <bool Air, bool Stored, bool Half>
MAP_NO_COVERAGE MAP_AVX2 void wide_line(const LineCells& line, int32_t* __restrict out)
{
    WideLine w;
    w.base0 = _mm256_add_epi32(_mm256_set1_epi32(line.word), _mm256_setr_epi32(16, 12, 8, 4, 0, 4, 8, 12));
    w.base4 = _mm256_add_epi32(_mm256_set1_epi32(line.word), _mm256_setr_epi32(0, 4, 8, 12, 16, 12, 8, 4));
    w.spread = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1, 4, 4, 4, -1, 5, 5, 5, -1, 6, 6,
                                6, -1, 7, 7, 7, -1);
    w.count = _mm_cvtsi32_si128(line.shift);
    w.h = line.h;
    w.air = line.air;
    w.stored = line.stored;
    w.color = line.color;
    if constexpr (Half) {
        const __m256i first = wide_cells<Air, Stored>(w, 0, w.base0);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        for (int x = 4; x < map_size_x - 4; x += 8)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), wide_cells<Air, Stored>(w, x, w.base4));
        const __m256i last = wide_cells<Air, Stored>(w, map_size_x - 8, w.base0);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + map_size_x - 4), _mm256_extracti128_si256(last, 1));
    } else {
        for (int x = 0; x < map_size_x; x += 8)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), wide_cells<Air, Stored>(w, x, w.base0));
    }
}

template <bool Half>
MAP_NO_COVERAGE MAP_AVX2 void wide_air_line(int32_t* __restrict out)
{
    const __m256i air = _mm256_set1_epi32(-1);
    if constexpr (Half) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(air));
        for (int x = 4; x < map_size_x - 4; x += 8)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), air);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + map_size_x - 4), _mm256_castsi256_si128(air));
    } else {
        for (int x = 0; x < map_size_x; x += 8)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), air);
    }
}

template <bool Half>
MAP_AVX2 inline void wide_any_line(uint64_t air_everywhere, bool air, bool stored, const LineCells& line,
                                   int32_t* out)
{
    if (air_everywhere)
        wide_air_line<Half>(out);
    else if (air && stored)
        wide_line<true, true, Half>(line, out);
    else if (air)
        wide_line<true, false, Half>(line, out);
    else if (stored)
        wide_line<false, true, Half>(line, out);
    else
        wide_line<false, false, Half>(line, out);
}

// The depths first..end-1 of a row, as store_row writes them, in one AVX2 stretch (leaving
// and entering AVX2 code costs the processor a wait for its vector state).
template <bool Half>
MAP_NO_COVERAGE MAP_AVX2 void wide_row(const RowCells& cells, const uint8_t* draws, int row, int first, int end,
                                       int32_t* dest)
{
    for (int d = first; d < end; d++) {
        const uint64_t bit = uint64_t(1) << d;
        wide_any_line<Half>(cells.air_everywhere & bit, cells.air_somewhere & bit, cells.stored_somewhere & bit,
                            line_of(cells, draws, row, d), dest + map_index(0, column_depth - 1 - d, row));
    }
}

// The AVX2 form of fill_draws: eight columns of a line in one vector, four vectors side by
// side (32 columns, each vector's next step 32 columns on).
MAP_NO_COVERAGE MAP_AVX2 void fill_draws_avx2(uint32_t first_seed, int phase, uint8_t* __restrict draws)
{
    constexpr int lanes = 32;
    Affine jump{1, 0}; // the next column's draw, 64 draws later
    for (int k = 0; k < column_depth; k++)
        jump = affine_then(jump, Affine{214013u, 2531011u});
    Affine leap{1, 0}; // the draw 32 columns on
    for (int k = 0; k < lanes; k++)
        leap = affine_then(leap, jump);
    const __m256i a = _mm256_set1_epi32(int32_t(leap.a)), c = _mm256_set1_epi32(int32_t(leap.c));
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint32_t seed = random_state_after(first_seed, uint64_t(phase) * row_cells + 1);
    for (int d = 0; d < column_depth; d++) {
        alignas(32) uint32_t start[lanes];
        start[0] = seed;
        for (int x = 1; x < lanes; x++)
            start[x] = jump.a * start[x - 1] + jump.c;
        __m256i s[4];
        for (int k = 0; k < 4; k++)
            s[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(start + 8 * k));
        uint8_t* line = draws + d * map_size_x;
        for (int x = 0; x < map_size_x; x += lanes) {
            __m256i h[4];
            for (int k = 0; k < 4; k++) {
                h[k] = _mm256_and_si256(_mm256_srli_epi32(s[k], 16), seven);
                s[k] = _mm256_add_epi32(_mm256_mullo_epi32(s[k], a), c);
            }
            // The packs work within 128-bit halves: columns come out as 0-3, 8-11, 16-19,
            // 24-27, then 4-7, ...; the permute puts them back in order.
            const __m256i bytes =
                _mm256_packus_epi16(_mm256_packs_epi32(h[0], h[1]), _mm256_packs_epi32(h[2], h[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), _mm256_permutevar8x32_epi32(bytes, order));
        }
        seed = 214013u * seed + 2531011u; // the next depth of the first column
    }
}

bool avx2_supported()
{
    return __builtin_cpu_supports("avx2");
}
#else
bool avx2_supported()
{
    return false;
}
#endif

void make_draws(uint32_t first_seed, int phase, uint8_t* draws)
{
#ifdef MAP_HAVE_AVX2
    if (map_decode_avx2) {
        fill_draws_avx2(first_seed, phase, draws);
        return;
    }
#endif
    fill_draws(first_seed, phase, draws);
}

// Writes the depths first..end-1 of one map-format row (cell z = row) into dest, depth by
// depth along x: each line is the row's underground colours (from the row's table of draws)
// with the air and the stored colours the spans left.
MAP_NO_COVERAGE void store_row(const RowCells& cells, const uint8_t* draws, int row, int first, int end,
                               int32_t* dest)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(dest);
#ifdef __SSE2__
    const bool stream = (address & 15) == 0;
#else
    const bool stream = false;
#endif
#ifdef MAP_HAVE_AVX2
    if (stream && map_decode_avx2) {
        if (address & 16)
            wide_row<true>(cells, draws, row, first, end, dest);
        else
            wide_row<false>(cells, draws, row, first, end, dest);
        return;
    }
#endif
    for (int d = first; d < end; d++) {
        const uint64_t bit = uint64_t(1) << d;
        const LineCells line = line_of(cells, draws, row, d);
        int32_t* out = dest + map_index(0, column_depth - 1 - d, row);
        const uint64_t everywhere = cells.air_everywhere & bit;
        const bool air = cells.air_somewhere & bit, stored = cells.stored_somewhere & bit;
        if (stream)
            any_line<true>(everywhere, air, stored, line, out);
        else
            any_line<false>(everywhere, air, stored, line, out);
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
bool map_decode_avx2 = avx2_supported();

const char* map_vxl_column(const uint8_t* data, size_t size, size_t* pos, int32_t* column)
{
    if (!column)
        return vxl_column<false>(data, size, pos, nullptr);
    int32_t color[column_depth];
    ColumnCells cells;
    cells.air = cells.stored = 0;
    cells.color = color;
    const char* fault = vxl_column<true>(data, size, pos, &cells);
    for (int d = 0; d < column_depth; d++) {
        const uint64_t bit = uint64_t(1) << d;
        if (cells.air & bit)
            column[d] = -1;
        else if (cells.stored & bit)
            column[d] = color[d];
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
        std::call_once(made[phase], make_draws, first_seed, phase, table);
        return table;
    };
    const char* fault = data ? nullptr : "there is no data";
    size_t fault_column = map_column_count;

    if (threads == 1) {
        // One thread walks the rows in order, each starting where the last one ended. The
        // walk of the next row goes in turns with the writing of this one, a part of each at
        // a time, so that the processor walks while the memory takes the writes.
        constexpr int parts = 64;
        auto cells = std::make_unique<RowCells[]>(2);
        size_t pos = 0;
        bool spans = data != nullptr;
        walk_row(data, size, &pos, &spans, map_column_count, 0, 0, map_size_x, cells[0], &fault_column, &fault);
        for (int row = 0; row < map_size_z; row++) {
            const uint8_t* row_draws = draws_of(row);
            for (int part = 0; part < parts; part++) {
                store_row(cells[row % 2], row_draws, row, column_depth * part / parts,
                          column_depth * (part + 1) / parts, dest);
                if (row + 1 < map_size_z)
                    walk_row(data, size, &pos, &spans, map_column_count, row + 1, map_size_x * part / parts,
                             map_size_x * (part + 1) / parts, cells[(row + 1) % 2], &fault_column, &fault);
            }
        }
        stores_done();
    } else {
        // Where each row's first column starts; a fault stops the walk at its column.
        size_t row_offsets[map_size_z] = {};
        size_t pos = 0;
        for (size_t k = 0; k < map_column_count && !fault; k++) {
            if (k % map_size_x == 0)
                row_offsets[k / map_size_x] = pos;
            // A one-span, one-colour column is 8 bytes: a constant step, as in walk_row.
            if (size - pos >= 8 && data[pos] == 0 && data[pos + 1] == data[pos + 2]) {
                pos += 8;
                continue;
            }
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
                walk_row(data, size, &row_pos, &spans, last_column, row, 0, map_size_x, *cells, &unused_column,
                         &unused_fault);
                store_row(*cells, draws_of(row), row, 0, column_depth, dest);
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

// The TrueType check that runs before a face is handed to the baker. stb_truetype reads the
// font's tables with no bounds of its own, so every byte it will read for the characters we
// bake (32..255) is first looked at here, following its reads: the table directory, the
// tables it finds by tag, the character map it picks, the metrics, the glyph locations and
// each glyph's outline, compound glyphs included. A face that passes is read only inside
// its file by the baker; anything else is refused with the reason.
#include "font.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Everything one check learns about the face. read_tables fills the table offsets and counts, then
// pick_map sets index_map, and the per-glyph checks rely on both. Offsets count from the start of
// data, and each end is the first byte past its table.
struct Font {
    const uint8_t* data;
    size_t size;
    const char* fault = nullptr;
    // Table offsets and ends, as the baker finds them (first entry with the tag).
    size_t cmap = 0, cmap_end = 0, loca = 0, loca_end = 0, head = 0, glyf = 0, glyf_end = 0;
    // head, hhea and maxp keep no end here: read_tables demands a minimum length that covers every
    // field read from them.
    size_t hhea = 0, hmtx = 0, hmtx_end = 0, maxp = 0;
    size_t index_map = 0;
    unsigned glyph_count = 0, long_metrics = 0, loca_format = 0;
    int height = 0; // ascent - descent, the unit of the baking scale
};

constexpr int first_char = 32, last_char = 255;
constexpr int compound_depth_max = 8; // deeper nesting (or a cycle) is refused

// Returns false so that a check can return its result directly. The first reason is kept, so a
// caller further up cannot replace the precise one.
bool fail(Font& f, const char* why)
{
    if (!f.fault)
        f.fault = why;
    return false;
}

// Reads of n bytes at pos, inside [begin, end) of the file.
bool inside(const Font& f, size_t pos, size_t n, size_t end)
{
    // The order matters: pos <= end is settled before the subtraction, which therefore cannot
    // wrap, whereas pos + n could with a huge n.
    return end <= f.size && pos <= end && n <= end - pos;
}
// TrueType numbers are big-endian. These readers test no bounds, so the range must have passed
// inside() or a table's minimum length first.
unsigned u16(const Font& f, size_t pos) { return unsigned(f.data[pos]) << 8 | f.data[pos + 1]; }
int s16(const Font& f, size_t pos) { return int16_t(u16(f, pos)); }
uint32_t u32(const Font& f, size_t pos) { return uint32_t(u16(f, pos)) << 16 | u16(f, pos + 2); }

bool tag_is(const Font& f, size_t pos, const char* tag) { return memcmp(f.data + pos, tag, 4) == 0; }

// start is 0 for a plain font or the first face's offset in a collection. Only the directory is
// found relative to it; the table offsets stored there count from the start of the file.
bool read_tables(Font& f, size_t start)
{
    if (!inside(f, start, 12, f.size))
        return fail(f, "the file is too short for a font header");
    const uint32_t version = u32(f, start);
    if (version != 0x00010000 && !tag_is(f, start, "true"))
        return fail(f, tag_is(f, start, "OTTO") ? "outlines other than TrueType's are not read" : "it is not a TrueType font");
    const unsigned tables = u16(f, start + 4);
    if (!inside(f, start + 12, size_t(16) * tables, f.size))
        return fail(f, "the table directory runs past the end of the file");
    struct Want { const char* tag; size_t* offset; size_t* end; size_t min; };
    size_t head_end = 0, hhea_end = 0, maxp_end = 0;
    const Want wanted[] = {
        {"cmap", &f.cmap, &f.cmap_end, 4}, {"loca", &f.loca, &f.loca_end, 0},
        {"head", &f.head, &head_end, 54},  {"glyf", &f.glyf, &f.glyf_end, 0},
        {"hhea", &f.hhea, &hhea_end, 36},  {"hmtx", &f.hmtx, &f.hmtx_end, 0},
        {"maxp", &f.maxp, &maxp_end, 6},
    };
    for (const Want& w : wanted) {
        bool found = false;
        // The first record with a tag wins and later duplicates are ignored, because the baker
        // searches the same way.
        for (unsigned i = 0; i < tables && !found; i++) {
            const size_t record = start + 12 + size_t(16) * i;
            if (!tag_is(f, record, w.tag))
                continue;
            found = true;
            const size_t offset = u32(f, record + 8), length = u32(f, record + 12);
            // Offset 0 is refused even when it fits, since stb_truetype takes 0 to mean that the
            // table was not found.
            if (offset == 0 || !inside(f, offset, length, f.size))
                return fail(f, "a table lies outside the file");
            if (length < w.min)
                return fail(f, "a table is too short");
            *w.offset = offset;
            *w.end = offset + length;
        }
        if (!found)
            return fail(f, "a required table is missing");
    }
    f.glyph_count = u16(f, f.maxp + 4);
    f.loca_format = u16(f, f.head + 50);
    f.long_metrics = u16(f, f.hhea + 34);
    if (f.loca_format > 1)
        return fail(f, "the glyph location format is unknown");
    // check_metrics falls back to record n - 1, which would wrap around with a count of zero.
    if (f.long_metrics == 0)
        return fail(f, "the horizontal metrics are empty");
    // Descent is normally negative: ascent 800 and descent -200 give 1000. The baker divides the
    // pixel size by this height, so it must be above zero.
    f.height = s16(f, f.hhea + 4) - s16(f, f.hhea + 6);
    if (f.height <= 0)
        return fail(f, "the face has no height");
    return true;
}

// The character map the baker picks: the last Unicode or Microsoft Unicode record.
bool pick_map(Font& f)
{
    const unsigned records = u16(f, f.cmap + 2);
    if (!inside(f, f.cmap + 4, size_t(8) * records, f.cmap_end))
        return fail(f, "the character map's records run past its table");
    // There is no break, so a later matching record replaces an earlier one. Stopping at the first
    // could check a different map from the one the baker reads.
    for (unsigned i = 0; i < records; i++) {
        const size_t record = f.cmap + 4 + size_t(8) * i;
        const unsigned platform = u16(f, record), encoding = u16(f, record + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            f.index_map = f.cmap + u32(f, record + 4);
    }
    if (f.index_map == 0)
        return fail(f, "there is no Unicode character map");
    // Only the two format bytes are covered here; glyph_index checks the rest, whose size depends
    // on the format.
    if (!inside(f, f.index_map, 2, f.cmap_end))
        return fail(f, "the character map lies outside its table");
    return true;
}

// The glyph of a character, read as the baker reads it; false when a read would leave the
// character map's table.
bool glyph_index(Font& f, int c, unsigned* glyph)
{
    const size_t m = f.index_map, end = f.cmap_end;
    const unsigned format = u16(f, m);
    *glyph = 0;
    if (format == 0) {
        if (!inside(f, m, 6, end))
            return fail(f, "a character map is cut short");
        // The stored length includes the 6 header bytes: 262 covers the characters 0..255. A
        // character beyond it keeps glyph 0 and is no fault.
        const int bytes = int(u16(f, m + 2));
        if (c < bytes - 6) {
            if (!inside(f, m + 6 + size_t(c), 1, end))
                return fail(f, "a character map is cut short");
            *glyph = f.data[m + 6 + size_t(c)];
        }
        return true;
    }
    if (format == 6) {
        if (!inside(f, m, 10, end))
            return fail(f, "a character map is cut short");
        const unsigned first = u16(f, m + 6), count = u16(f, m + 8);
        if (unsigned(c) >= first && unsigned(c) < first + count) {
            const size_t at = m + 10 + size_t(c - first) * 2;
            if (!inside(f, at, 2, end))
                return fail(f, "a character map is cut short");
            *glyph = u16(f, at);
        }
        return true;
    }
    if (format == 4) {
        if (!inside(f, m, 14, end))
            return fail(f, "a character map is cut short");
        const unsigned segments = u16(f, m + 6) >> 1;
        unsigned search_range = u16(f, m + 8) >> 1;
        unsigned selector = u16(f, m + 10);
        const unsigned range_shift = u16(f, m + 12) >> 1;
        const size_t end_count = m + 14;
        // Every read of the search lies within the four segment arrays.
        const size_t arrays_end = end_count + size_t(segments) * 8 + 2;
        // Four arrays of two-byte values, plus a two-byte pad after the first: 10 segments take 82
        // bytes. Once this passes, the segment reads below need no check of their own.
        if (segments == 0 || !inside(f, end_count, arrays_end - end_count, end))
            return fail(f, "a character map's segments run past its table");
        size_t search = end_count;
        // The search is steered by numbers stored in the file, which need not agree with the
        // segment count, so every probe is held to the array of segment ends.
        auto read_at = [&](size_t pos, unsigned* value) {
            if (pos < end_count || !inside(f, pos, 2, end_count + size_t(segments) * 2))
                return fail(f, "a character map's search leaves its segments");
            *value = u16(f, pos);
            return true;
        };
        // Finds the first segment ending at or after c. With ends 100, 200, 65535 the halved
        // fields are range 2, shift 1 and selector 1. For c = 150 the probe of 200 does not jump,
        // search steps back to one entry before the array, the probe of 100 moves it to entry 0,
        // and the final step forward gives entry 1.
        unsigned value;
        if (!read_at(search + size_t(range_shift) * 2, &value))
            return false;
        if (unsigned(c) >= value)
            search += size_t(range_shift) * 2;
        search -= 2;
        for (; selector; selector--) {
            search_range >>= 1;
            if (!read_at(search + size_t(search_range) * 2, &value))
                return false;
            if (unsigned(c) > value)
                search += size_t(search_range) * 2;
        }
        search += 2;
        if (search < end_count || (search - end_count) / 2 >= segments)
            return fail(f, "a character map's search leaves its segments");
        const size_t item = (search - end_count) >> 1;
        const unsigned start = u16(f, m + 14 + size_t(segments) * 2 + 2 + 2 * item);
        const unsigned last = u16(f, end_count + 2 * item);
        // The character falls in a gap between segments. It keeps glyph 0, which the caller still
        // checks because the baker would use it.
        if (unsigned(c) < start || unsigned(c) > last)
            return true;
        const size_t range_at = m + 14 + size_t(segments) * 6 + 2 + 2 * item;
        const unsigned offset = u16(f, range_at);
        // Offset 0 means the glyph is the character plus the segment's delta, modulo 65536: c = 65
        // with delta -29 gives glyph 36.
        if (offset == 0) {
            *glyph = uint16_t(c + s16(f, m + 14 + size_t(segments) * 4 + 2 + 2 * item));
            return true;
        }
        // The offset counts in bytes from its own position in the file, not from the start of the
        // map. With offset 4 and c three past start, the glyph is read at range_at + 10.
        const size_t at = range_at + offset + size_t(c - int(start)) * 2;
        if (!inside(f, at, 2, end))
            return fail(f, "a character map's glyph array runs past its table");
        *glyph = u16(f, at);
        return true;
    }
    if (format == 12 || format == 13) {
        if (!inside(f, m, 16, end))
            return fail(f, "a character map is cut short");
        const uint32_t groups = u32(f, m + 12);
        // Dividing the room left avoids multiplying an untested count. The header check above
        // guarantees that the subtraction does not wrap.
        if (groups > (end - m - 16) / 12)
            return fail(f, "a character map's groups run past its table");
        int64_t low = 0, high = groups;
        // mid stays below groups, so each probe is inside the range just checked. The interval
        // shrinks on each pass, so the loop ends even if the groups are out of order.
        while (low < high) {
            const int64_t mid = low + ((high - low) >> 1);
            const size_t g = m + 16 + size_t(mid) * 12;
            const uint32_t start = u32(f, g), last = u32(f, g + 4);
            if (uint32_t(c) < start) {
                high = mid;
            } else if (uint32_t(c) > last) {
                low = mid + 1;
            } else {
                // Format 12 numbers the glyphs of a group in sequence, format 13 gives the whole
                // group one glyph. For a group starting at 32 with first glyph 3, c = 65 gives 36
                // or 3.
                const uint32_t first = u32(f, g + 8);
                *glyph = format == 12 ? first + uint32_t(c) - start : first;
                return true;
            }
        }
        return true;
    }
    return fail(f, "the character map's format is not one the baker reads");
}

bool check_metrics(Font& f, unsigned glyph)
{
    const size_t n = f.long_metrics;
    // Glyphs below n have a four-byte record. The others share the advance of the last record and
    // have only a two-byte bearing after the records: with n = 100, glyph 120 reads at 396 and
    // 440.
    const bool ok = glyph < n ? inside(f, f.hmtx + 4 * size_t(glyph), 4, f.hmtx_end)
                              : inside(f, f.hmtx + 4 * (n - 1), 2, f.hmtx_end) &&
                                    inside(f, f.hmtx + 4 * n + 2 * size_t(glyph - n), 2, f.hmtx_end);
    return ok || fail(f, "a glyph's metrics lie outside their table");
}

// The glyph's bytes [*begin, *end), empty when it has no outline.
bool glyph_range(Font& f, unsigned glyph, size_t* begin, size_t* end)
{
    *begin = *end = 0;
    if (glyph >= f.glyph_count)
        return true; // the baker draws nothing for it
    const size_t width = f.loca_format ? 4 : 2;
    if (!inside(f, f.loca + size_t(glyph) * width, 2 * width, f.loca_end))
        return fail(f, "a glyph's location lies outside its table");
    const size_t at = f.loca + size_t(glyph) * width;
    // The short format stores half the byte offset, so 50 means 100. A glyph ends where the next
    // entry begins, which is why two neighbouring entries were checked above.
    const size_t g1 = f.glyf + (f.loca_format ? u32(f, at) : size_t(u16(f, at)) * 2);
    const size_t g2 = f.glyf + (f.loca_format ? u32(f, at + 4) : size_t(u16(f, at + 2)) * 2);
    if (g1 == g2)
        return true;
    // g2 < g1 is tested first so that the length cannot wrap. Ten bytes are the glyph header, the
    // contour count and the box, which check_glyph reads without further tests.
    if (g2 < g1 || !inside(f, g1, g2 - g1, f.glyf_end) || g2 - g1 < 10)
        return fail(f, "a glyph lies outside the glyph table");
    *begin = g1;
    *end = g2;
    return true;
}

// Declared ahead because check_compound calls back into it for each part, one level deeper.
bool check_glyph(Font& f, unsigned glyph, int depth);

bool check_simple(Font& f, size_t g, size_t end, int contours)
{
    size_t p = g + 10;
    // The extra 2 bytes are the instruction length that follows the contour ends.
    if (!inside(f, p, size_t(contours) * 2 + 2, end))
        return fail(f, "a glyph's contours run past its data");
    int previous = -1;
    // Each contour stores the index of its last point. Starting from -1 and strictly rising, ends
    // of 3 and 7 mean 8 points, and no contour is empty.
    for (int j = 0; j < contours; j++) {
        const int last = int(u16(f, p + 2 * size_t(j)));
        if (last <= previous)
            return fail(f, "a glyph's contours do not follow each other");
        previous = last;
    }
    // The last index is a 16-bit value, so there are at most 65536 points, exactly what the flags
    // buffer holds.
    const size_t points = size_t(previous) + 1;
    const size_t instructions = u16(f, p + size_t(contours) * 2);
    p += size_t(contours) * 2 + 2;
    if (!inside(f, p, instructions, end))
        return fail(f, "a glyph's instructions run past its data");
    p += instructions;
    // Flags, with their repeat counts; then how many bytes each coordinate takes.
    static thread_local uint8_t flags[65536];
    for (size_t i = 0; i < points;) {
        if (!inside(f, p, 1, end))
            return fail(f, "a glyph's flags run past its data");
        const uint8_t flag = f.data[p++];
        size_t repeat = 0;
        if (flag & 8) {
            if (!inside(f, p, 1, end))
                return fail(f, "a glyph's flags run past its data");
            repeat = f.data[p++];
        }
        // A flag with bit 8 is followed by a count of further points sharing it: a count of 3
        // covers four points. A repeat that overshoots is cut at the last point.
        for (size_t r = 0; r <= repeat && i < points; r++)
            flags[i++] = flag;
    }
    size_t coordinates = 0;
    for (size_t i = 0; i < points; i++) {
        // Bit 2 means a one-byte x; without it, bit 16 means x is unchanged and takes no bytes,
        // otherwise it takes two. Bits 4 and 32 do the same for y, so flag 0x12 costs 1 + 2 bytes.
        coordinates += (flags[i] & 2) ? 1 : (flags[i] & 16) ? 0 : 2;
        coordinates += (flags[i] & 4) ? 1 : (flags[i] & 32) ? 0 : 2;
    }
    if (!inside(f, p, coordinates, end))
        return fail(f, "a glyph's coordinates run past its data");
    // A contour that starts off the curve looks at the point after its first.
    size_t start = 0;
    // start is always a valid index here, because the contour ends were shown to rise strictly up
    // to the last point.
    for (int j = 0; j < contours; j++) {
        if (!(flags[start] & 1) && start + 1 >= points)
            return fail(f, "a glyph's last contour has no point after its first");
        start = size_t(u16(f, g + 10 + 2 * size_t(j))) + 1;
    }
    return true;
}

bool check_compound(Font& f, size_t g, size_t end, int depth)
{
    // A character's own glyph has depth 0, so compounds at depths 0 to 7 pass. A glyph that
    // contains itself reaches the limit instead of recursing without end.
    if (depth >= compound_depth_max)
        return fail(f, "compound glyphs nest too deeply");
    size_t p = g + 10;
    for (bool more = true; more;) {
        if (!inside(f, p, 4, end))
            return fail(f, "a compound glyph runs past its data");
        const unsigned flags = u16(f, p), component = u16(f, p + 2);
        p += 4;
        if (!(flags & 2))
            return fail(f, "a compound glyph places a part by points, which the baker cannot");
        // The part's x and y offsets take two bytes each with bit 1, else one each. Then comes one
        // scale (2 bytes), separate x and y scales (4) or a full 2 x 2 matrix (8).
        size_t extra = (flags & 1) ? 4 : 2;
        extra += (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
        if (!inside(f, p, extra, end))
            return fail(f, "a compound glyph runs past its data");
        p += extra;
        if (!check_glyph(f, component, depth + 1))
            return false;
        more = flags & 32;
    }
    return true;
}

bool check_glyph(Font& f, unsigned glyph, int depth)
{
    size_t g, end;
    if (!glyph_range(f, glyph, &g, &end))
        return false;
    if (g == end)
        return true;
    const int width = s16(f, g + 6) - s16(f, g + 2), height = s16(f, g + 8) - s16(f, g + 4);
    if (width < 0 || height < 0)
        return fail(f, "a glyph's box is turned inside out");
    // The baker aborts on a glyph wider than its whole bitmap; real glyphs are about one
    // face height across, so four is far beyond any of them.
    if (width > 4 * f.height || height > 4 * f.height)
        return fail(f, "a glyph is many times larger than the face");
    // The sign selects the layout: positive is an outline of that many contours, negative a list
    // of parts. Zero has nothing more to read.
    const int contours = s16(f, g);
    if (contours > 0)
        return check_simple(f, g, end, contours);
    if (contours < 0)
        return check_compound(f, g, end, depth);
    return true;
}

} // namespace

// Each stage runs only if the one before it passed, since it reads through offsets that stage
// proved. The first failure ends the check and its reason is copied out.
bool font_check(const uint8_t* data, size_t size, char* why, size_t why_size)
{
    Font f{data, size};
    size_t start = 0;
    bool ok = data != nullptr;
    if (!ok) {
        fail(f, "there is no data");
    } else if (size >= 16 && memcmp(data, "ttcf", 4) == 0) {
        // A collection: the baker takes its first face.
        const uint32_t version = u32(f, 4);
        // The 16-byte minimum covers the version, the face count and the first face's offset. That
        // offset is still untested here; read_tables checks it.
        ok = (version == 0x00010000 || version == 0x00020000) && int32_t(u32(f, 8)) > 0;
        if (ok)
            start = u32(f, 12);
        else
            fail(f, "the font collection is damaged");
    }
    ok = ok && read_tables(f, start) && pick_map(f);
    // Characters the face lacks map to glyph 0, and that glyph is checked like the others.
    for (int c = first_char; ok && c <= last_char; c++) {
        unsigned glyph = 0;
        ok = glyph_index(f, c, &glyph) && check_metrics(f, glyph) && check_glyph(f, glyph, 0);
    }
    // snprintf cuts a long reason to fit and still terminates it. On success why is left
    // untouched.
    if (!ok && why && why_size)
        snprintf(why, why_size, "%s", f.fault ? f.fault : "it is damaged");
    return ok;
}

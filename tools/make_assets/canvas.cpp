// Drawing into RGBA canvases and encoding them as PNG.
#include "canvas.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Sets every pixel to a colour packed as 0xAARRGGBB, stored as the bytes R, G, B, A: 0xFF204060
// becomes 20 40 60 FF. It overwrites and does not blend, so a canvas used before keeps nothing of
// its old picture.
void canvas_init(Canvas& c, int width, int height, uint32_t color)
{
    c.width = width;
    c.height = height;
    c.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int i = 0; i < width * height; i++) {
        c.pixels[4 * i + 0] = (color >> 16) & 0xFF;
        c.pixels[4 * i + 1] = (color >> 8) & 0xFF;
        c.pixels[4 * i + 2] = color & 0xFF;
        c.pixels[4 * i + 3] = color >> 24;
    }
}

// Lays a colour over one pixel by the "source over" rule, its alpha scaled by the share of the
// pixel that the shape covers. Every shape in these functions ends up here, so clipping and
// rounding are decided in one place.
void canvas_blend_coverage(Canvas& c, int x, int y, uint32_t color, float coverage)
{
    // Shapes may hang over the canvas edge: their loops visit pixels outside it and rely on this
    // test to drop them before the buffer is indexed.
    if (x < 0 || y < 0 || x >= c.width || y >= c.height || coverage <= 0)
        return;
    uint8_t* p = &c.pixels[(static_cast<size_t>(y) * c.width + x) * 4];
    // Alpha 0x80 at coverage 0.5 gives about 0.25. Coverage above 1 is capped, so that a never
    // passes the colour's own alpha.
    float a = (color >> 24) / 255.0f * std::min(coverage, 1.0f);
    float dst_a = p[3] / 255.0f;
    float out_a = a + dst_a * (1 - a);
    const int src[3] = {static_cast<int>((color >> 16) & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                        static_cast<int>(color & 0xFF)};
    for (int k = 0; k < 3; k++) {
        // Colours are stored without alpha multiplied in, so the weighted sum is divided by the
        // resulting alpha. Half-opaque white on an empty pixel gives 255 * 0.5 / 0.5 = 255;
        // without the division it would darken to 128. The test avoids 0 / 0 when both alphas are
        // zero.
        float value = out_a > 0 ? (src[k] * a + p[k] * dst_a * (1 - a)) / out_a : 0;
        p[k] = static_cast<uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
    }
    p[3] = static_cast<uint8_t>(std::clamp(out_a * 255 + 0.5f, 0.0f, 255.0f));
}

void canvas_blend(Canvas& c, int x, int y, uint32_t color) { canvas_blend_coverage(c, x, y, color, 1); }

// Covers x to x + w - 1 and y to y + h - 1, clipped before looping. A zero or negative w or h
// draws nothing.
void canvas_rect(Canvas& c, int x, int y, int w, int h, uint32_t color)
{
    for (int j = std::max(0, y); j < std::min(c.height, y + h); j++)
        for (int i = std::max(0, x); i < std::min(c.width, x + w); i++)
            canvas_blend(c, i, j, color);
}

// The side bars stop short of the top and bottom bars, so a translucent colour is not blended
// twice in the corners. With h = 8 and t = 2 the bars take rows 0-1 and 6-7, the sides rows 2-5.
void canvas_rect_outline(Canvas& c, int x, int y, int w, int h, int t, uint32_t color)
{
    canvas_rect(c, x, y, w, t, color);
    canvas_rect(c, x, y + h - t, w, t, color);
    canvas_rect(c, x, y + t, t, h - 2 * t, color);
    canvas_rect(c, x + w - t, y + t, t, h - 2 * t, color);
}

void canvas_ring(Canvas& c, float cx, float cy, float r_inner, float r_outer, uint32_t color)
{
    // One pixel of margin around the outer radius leaves room for the soft edge.
    int x0 = static_cast<int>(cx - r_outer - 1), x1 = static_cast<int>(cx + r_outer + 1);
    int y0 = static_cast<int>(cy - r_outer - 1), y1 = static_cast<int>(cy + r_outer + 1);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            // Each edge fades over one pixel centred on its radius: for r_outer = 10, a pixel
            // centre at distance 9.5 counts 1, at 10 counts 0.5 and at 10.5 counts 0. The smaller
            // of the two values keeps the pixel inside both edges.
            float coverage = std::min(std::clamp(r_outer - d + 0.5f, 0.0f, 1.0f),
                                      std::clamp(d - r_inner + 0.5f, 0.0f, 1.0f));
            canvas_blend_coverage(c, x, y, color, coverage);
        }
}

// An inner radius of -1 keeps the inner edge's term at 1 even at distance 0; with 0 the centre
// could drop to half coverage.
void canvas_circle(Canvas& c, float cx, float cy, float r, uint32_t color) { canvas_ring(c, cx, cy, -1, r, color); }

// Covers the pixels whose centres lie within half the width of the segment, which gives round
// ends.
void canvas_line(Canvas& c, float x0, float y0, float x1, float y1, float width, uint32_t color)
{
    float dx = x1 - x0, dy = y1 - y0, length_sq = dx * dx + dy * dy;
    float half = width * 0.5f;
    int bx0 = static_cast<int>(std::min(x0, x1) - half - 1), bx1 = static_cast<int>(std::max(x0, x1) + half + 1);
    int by0 = static_cast<int>(std::min(y0, y1) - half - 1), by1 = static_cast<int>(std::max(y0, y1) + half + 1);
    for (int y = by0; y <= by1; y++)
        for (int x = bx0; x <= bx1; x++) {
            float px = x + 0.5f - x0, py = y + 0.5f - y0;
            // Position of the nearest point along the segment, held to its ends. For a line from 0
            // to 10, a pixel at 12 gives 1.2, held to 1, so its distance is taken from the end
            // point. A line of zero length uses t = 0 and becomes a dot.
            float t = length_sq > 0 ? std::clamp((px * dx + py * dy) / length_sq, 0.0f, 1.0f) : 0.0f;
            float d = std::hypot(px - t * dx, py - t * dy);
            canvas_blend_coverage(c, x, y, color, std::clamp(half - d + 0.5f, 0.0f, 1.0f));
        }
}

// Even-odd test: a ray towards larger x flips the state at each edge it crosses, so doubly
// enclosed areas of a self-crossing outline count as outside.
static bool polygon_inside(const float* xy, int points, float x, float y)
{
    bool in = false;
    // j trails i and starts at the last point, so the closing edge is tested and callers need not
    // repeat the first point.
    for (int i = 0, j = points - 1; i < points; j = i++) {
        float xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
        // The one-sided comparison counts a vertex shared by two edges consistently. It also skips
        // horizontal edges, so yj - yi is not zero in the division.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            in = !in;
    }
    return in;
}

// xy holds x, y pairs, and at least one point is needed because the first is read unconditionally.
void canvas_polygon(Canvas& c, const float* xy, int points, uint32_t color)
{
    float min_x = xy[0], max_x = xy[0], min_y = xy[1], max_y = xy[1];
    for (int i = 1; i < points; i++) {
        min_x = std::min(min_x, xy[2 * i]);
        max_x = std::max(max_x, xy[2 * i]);
        min_y = std::min(min_y, xy[2 * i + 1]);
        max_y = std::max(max_y, xy[2 * i + 1]);
    }
    for (int y = static_cast<int>(min_y) - 1; y <= static_cast<int>(max_y) + 1; y++)
        for (int x = static_cast<int>(min_x) - 1; x <= static_cast<int>(max_x) + 1; x++) {
            int hits = 0;
            // Sixteen samples per pixel, at offsets 0.125, 0.375, 0.625 and 0.875 each way, smooth
            // the edges: 8 hits give coverage 0.5.
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++)
                    hits += polygon_inside(xy, points, x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4);
            canvas_blend_coverage(c, x, y, color, hits / 16.0f);
        }
}

void canvas_gradient(Canvas& c, int x, int y, int w, int h, uint32_t top, uint32_t bottom)
{
    for (int j = 0; j < h; j++) {
        // The first row gets exactly top and the last exactly bottom; a single row takes top,
        // avoiding a division by zero.
        float t = h > 1 ? static_cast<float>(j) / (h - 1) : 0;
        uint32_t color = 0;
        // Blends all four bytes, alpha included. From 0x00 to 0xFF over three rows, the middle one
        // gets 127.5 + 0.5 = 128. Results stay within a byte, so none spills into its neighbour.
        for (int shift = 0; shift <= 24; shift += 8) {
            float a = (top >> shift) & 0xFF, b = (bottom >> shift) & 0xFF;
            color |= static_cast<uint32_t>(a + (b - a) * t + 0.5f) << shift;
        }
        canvas_rect(c, x, y + j, w, 1, color);
    }
}

namespace {
struct Glyph {
    char ch;
    const char* rows[7];
};
// 5 x 7 block letters, '#' set.
constexpr Glyph glyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ####", "#    ", "#    ", "#  ##", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", "     ", "  #  "}},
    {'-', {"     ", "     ", "     ", " ### ", "     ", "     ", "     "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {':', {"     ", "  #  ", "     ", "     ", "     ", "  #  ", "     "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
};

// Null for characters without a shape, such as spaces and lower-case letters; canvas_text leaves a
// blank cell for them.
const Glyph* glyph_for(char ch)
{
    for (const Glyph& g : glyphs)
        if (g.ch == ch)
            return &g;
    return nullptr;
}
} // namespace

// Each character advances 6 cells, 5 for the letter and 1 for the gap, and the last gap is taken
// off: two characters at scale 2 give 2 * 6 * 2 - 2 = 22. Keep this in step with the pen's advance
// in canvas_text.
int canvas_text_width(int scale, const std::string& text)
{
    return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

// x and y are the top left corner of the first letter; each '#' becomes a square of scale pixels.
int canvas_text(Canvas& c, int x, int y, int scale, const std::string& text, uint32_t color)
{
    int pen = x;
    for (char ch : text) {
        if (const Glyph* g = glyph_for(ch))
            for (int row = 0; row < 7; row++)
                for (int col = 0; col < 5; col++)
                    if (g->rows[row][col] == '#')
                        canvas_rect(c, pen + col * scale, y + row * scale, scale, scale, color);
        pen += 6 * scale;
    }
    return pen - x - scale;
}

void canvas_outline(Canvas& c, int width, uint32_t color)
{
    // The outline is built on a separate canvas, since writing into c during the scan would make
    // the outline grow from its own pixels.
    Canvas under;
    canvas_init(under, c.width, c.height, 0);
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            int best = 0;
            for (int dy = -width; dy <= width; dy++)
                for (int dx = -width; dx <= width; dx++) {
                    int sx = x + dx, sy = y + dy;
                    // Keeps the neighbourhood roughly round. The extra 1 admits the diagonals at
                    // width 1 (1 + 1 = 2), while at width 2 the limit 5 takes (1, 2) but not the
                    // corner (2, 2).
                    if (sx < 0 || sy < 0 || sx >= c.width || sy >= c.height || dx * dx + dy * dy > width * width + 1)
                        continue;
                    // The strongest nearby alpha becomes the coverage, so soft edges get a soft
                    // outline.
                    best = std::max<int>(best, c.pixels[(static_cast<size_t>(sy) * c.width + sx) * 4 + 3]);
                }
            if (best)
                canvas_blend_coverage(under, x, y, color, best / 255.0f);
        }
    // The picture goes on top only after the whole outline is laid; where it is translucent, the
    // outline shows through.
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            const uint8_t* p = &c.pixels[(static_cast<size_t>(y) * c.width + x) * 4];
            canvas_blend_coverage(under, x, y, rgba(p[0], p[1], p[2], p[3]), 1);
        }
    c.pixels = under.pixels;
}

// Returns the whole PNG as bytes, or an empty vector when encoding fails, so callers can tell
// failure by emptiness.
std::vector<uint8_t> canvas_png(const Canvas& c)
{
    // Fast settings: these files are written for every test run, size matters little.
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    // With input and output both 8-bit RGBA, this stops LodePNG from choosing another colour type
    // by examining the pixels.
    state.encoder.auto_convert = 0;
    state.encoder.filter_strategy = LFS_ZERO;
    // LodePNG requires a power of two here; a short window limits the search for repeats.
    state.encoder.zlibsettings.windowsize = 1024;
    state.encoder.zlibsettings.lazymatching = 0;
    unsigned char* out = nullptr;
    size_t size = 0;
    unsigned error = lodepng_encode(&out, &size, c.pixels.data(), static_cast<unsigned>(c.width),
                                    static_cast<unsigned>(c.height), &state);
    lodepng_state_cleanup(&state);
    std::vector<uint8_t> bytes;
    if (!error)
        bytes.assign(out, out + size);
    // LodePNG allocated this buffer and the caller owns it, so it is released once the bytes are
    // copied; after a failure it may be null, which free accepts.
    free(out);
    return bytes;
}

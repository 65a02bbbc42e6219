// The interface pictures: splash, HUD icons, weapon sights, menu parts and the flag atlas.
// Icons that the game tints (player, intel, command) are drawn white.
#include "assets.h"
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// Builds the pictures in code and writes them out as PNG files. make_images walks the table at the
// end; each row names a path and a function without parameters that paints a fresh Canvas, which
// canvas_png then encodes and asset_write stores. Painters work back to front, and canvas_outline
// comes last where it is used, since it traces the pixels already there. Variation in the textures
// comes from hash2 instead of a random generator, so a rerun paints the same pictures.
constexpr uint32_t outline_dark = rgba(20, 20, 24, 230);
constexpr float pi = 3.14159265f;

// Mixes a grid position and a seed into 32 bits. Unsigned arithmetic wraps, so large products and
// negative coordinates are well defined; the shifts fold high bits into the low ones, which
// matters because callers take small remainders.
uint32_t hash2(int x, int y, uint32_t seed)
{
    uint32_t k = seed ^ static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
    k ^= k >> 15;
    k *= 0x2C1B3C6Du;
    k ^= k >> 13;
    return k;
}

uint32_t shade(uint32_t color, float f)
{
    // Only the upper end is clamped, so f must not be negative. A red of 214 at factor 1.3 gives
    // 278 and is cut to 255; alpha passes through unchanged.
    auto ch = [&](int shift) { return std::min(255, static_cast<int>(((color >> shift) & 0xFF) * f)); };
    return rgba(ch(16), ch(8), ch(0), color >> 24);
}

// One voxel block face seen from the front: a bevelled square.
void block_tile(Canvas& c, int x, int y, int size, uint32_t color)
{
    canvas_rect(c, x, y, size, size, color);
    // Light edges on top and left, dark ones at the bottom and right give the raised look. The
    // dark strips come later and win at the corners they share.
    canvas_rect(c, x, y, size, 2, shade(color, 1.2f));
    canvas_rect(c, x, y, 2, size, shade(color, 1.1f));
    canvas_rect(c, x, y + size - 2, size, 2, shade(color, 0.7f));
    canvas_rect(c, x + size - 2, y, 2, size, shade(color, 0.8f));
}

Canvas make_splash()
{
    Canvas c;
    canvas_init(c, 512, 384, 0);
    canvas_gradient(c, 0, 0, 512, 384, rgba(38, 86, 150), rgba(170, 210, 240));
    canvas_circle(c, 410, 70, 30, rgba(255, 240, 190));
    canvas_circle(c, 410, 70, 44, rgba(255, 240, 190, 60));
    // Far hills, then near terrain, drawn as columns of 16-pixel voxel blocks.
    const int block = 16;
    // The far layer is painted first so that the near one can hide it.
    for (int layer = 0; layer < 2; layer++) {
        for (int col = 0; col < 512 / block; col++) {
            float t = col * 0.35f + layer * 2.0f;
            // The sines swing by at most 5 blocks far and 3.5 near, so heights stay within 2 to 12
            // and 1 to 7 blocks and no column is empty.
            int height = layer == 0 ? 7 + static_cast<int>(3 * std::sin(t) + 2 * std::sin(t * 2.3f))
                                    : 4 + static_cast<int>(2 * std::sin(t * 0.8f + 1) + 1.5f * std::sin(t * 1.9f));
            for (int row = 0; row < height; row++) {
                int y = 384 - (row + 1) * block;
                // The top row is grass, the two below it earth, the rest stone: at height 5, row 4
                // is green, rows 3 and 2 are brown, rows 1 and 0 grey. The far layer then replaces
                // this with a hazy blue.
                uint32_t base = row == height - 1 ? rgba(86, 160, 60) : row >= height - 3 ? rgba(126, 92, 58) : rgba(104, 100, 96);
                if (layer == 0)
                    base = shade(rgba(100, 130, 150), 0.75f + 0.05f * (hash2(col, row, 7) % 4));
                else
                    base = shade(base, 0.9f + 0.04f * (hash2(col, row, 9) % 5));
                block_tile(c, col * block, y, block, base);
            }
        }
    }
    const std::string title = "KORVANE";
    int scale = 10, w = canvas_text_width(scale, title);
    int tx = (512 - w) / 2, ty = 96;
    for (int d = 4; d <= 9; d++) // a deep shadow, then a dark rim
        canvas_text(c, tx + d, ty + d, scale, title, rgba(40, 22, 6, 160));
    // Stamping the title at 49 offsets thickens it by 3 pixels on every side; the gold face goes
    // over the middle copy last.
    for (int dy = -3; dy <= 3; dy++)
        for (int dx = -3; dx <= 3; dx++)
            canvas_text(c, tx + dx, ty + dy, scale, title, rgba(60, 34, 8, 255));
    canvas_text(c, tx, ty, scale, title, rgba(255, 206, 70));
    const std::string subtitle = "BUILD. DIG. CAPTURE.";
    int sw = canvas_text_width(3, subtitle);
    canvas_text(c, (512 - sw) / 2 + 2, 184 + 2, 3, subtitle, rgba(0, 0, 0, 150));
    canvas_text(c, (512 - sw) / 2, 184, 3, subtitle, rgba(255, 255, 255));
    return c;
}

Canvas make_icon_health()
{
    Canvas c;
    canvas_init(c, 32, 32);
    canvas_rect(c, 11, 3, 10, 26, rgba(225, 40, 40));
    canvas_rect(c, 3, 11, 26, 10, rgba(225, 40, 40));
    canvas_rect(c, 12, 4, 3, 24, rgba(255, 120, 120));
    canvas_outline(c, 2, rgba(255, 255, 255));
    return c;
}

Canvas make_icon_block()
{
    Canvas c;
    canvas_init(c, 32, 32);
    const float top[] = {16, 3, 29, 9.5f, 16, 16, 3, 9.5f};
    const float left[] = {3, 9.5f, 16, 16, 16, 29, 3, 22.5f};
    const float right[] = {16, 16, 29, 9.5f, 29, 22.5f, 16, 29};
    // The three faces share the corner (16, 16) and their edges, and their falling brightness
    // makes them read as a cube lit from above.
    canvas_polygon(c, top, 4, rgba(200, 200, 200));
    canvas_polygon(c, left, 4, rgba(150, 150, 150));
    canvas_polygon(c, right, 4, rgba(110, 110, 110));
    canvas_outline(c, 1, outline_dark);
    return c;
}

Canvas make_icon_grenade()
{
    Canvas c;
    canvas_init(c, 32, 32);
    canvas_circle(c, 15, 19, 10, rgba(86, 104, 50));
    for (int y : {14, 20, 25})
        canvas_rect(c, 6, y, 18, 1, rgba(54, 66, 30));
    canvas_rect(c, 12, 5, 6, 5, rgba(150, 150, 155));
    canvas_line(c, 18, 6, 24, 18, 3, rgba(180, 180, 185));
    canvas_ring(c, 9, 6, 2, 3.5f, rgba(220, 180, 80));
    canvas_outline(c, 1, outline_dark);
    return c;
}

// The case takes the lower 70 percent of h and the nose the upper 30. Coordinates are truncated to
// whole pixels: with y 2 and h 28 the case covers rows 10 to 28, and the rim, one pixel wider on
// either side, rows 28 and 29, so no gap opens.
void cartridge(Canvas& c, float x, float y, float w, float h, uint32_t body, uint32_t tip)
{
    canvas_rect(c, static_cast<int>(x), static_cast<int>(y + h * 0.3f), static_cast<int>(w), static_cast<int>(h * 0.7f), body);
    canvas_rect(c, static_cast<int>(x + 1), static_cast<int>(y + h * 0.3f), 1, static_cast<int>(h * 0.7f),
                shade(body, 1.3f));
    const float nose[] = {x, y + h * 0.3f, x + w * 0.5f, y, x + w, y + h * 0.3f};
    canvas_polygon(c, nose, 3, tip);
    canvas_rect(c, static_cast<int>(x - 1), static_cast<int>(y + h - 2), static_cast<int>(w + 2), 2, shade(body, 0.8f));
}

Canvas make_icon_ammo(int kind)
{
    Canvas c;
    canvas_init(c, 32, 32);
    const uint32_t brass = rgba(214, 172, 76), copper = rgba(190, 110, 60);
    if (kind == 0) {
        cartridge(c, 12, 2, 8, 28, brass, copper);
    } else if (kind == 1) {
        cartridge(c, 6, 10, 8, 19, brass, copper);
        cartridge(c, 18, 10, 8, 19, brass, copper);
    } else {
        canvas_rect(c, 9, 4, 14, 20, rgba(190, 44, 36));
        canvas_rect(c, 11, 4, 2, 20, rgba(230, 90, 80));
        canvas_rect(c, 8, 22, 16, 7, brass);
        canvas_rect(c, 8, 27, 16, 2, shade(brass, 0.75f));
    }
    canvas_outline(c, 1, outline_dark);
    return c;
}

// Sights fill the window while aiming; the picture's centre is the aim point.
Canvas make_sight(int kind)
{
    Canvas c;
    canvas_init(c, 512, 384);
    const float cx = 256, cy = 192;
    if (kind == 0) {
        // Rifle scope: black around a round lens, fine cross and range marks.
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++) {
                float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
                // Coverage climbs from 0 at radius 170 to 1 at 171, a soft edge one pixel wide;
                // everything beyond is solid black.
                float a = std::clamp(d - 170.0f, 0.0f, 1.0f);
                canvas_blend_coverage(c, x, y, rgba(0, 0, 0), a);
                // Inside the rim a shadow fades in from radius 150; at 160 its coverage is 0.3.
                if (d < 170 && d > 150)
                    canvas_blend_coverage(c, x, y, rgba(0, 0, 0), (d - 150) / 20.0f * 0.6f);
            }
        canvas_line(c, cx - 170, cy, cx - 8, cy, 1.5f, rgba(0, 0, 0, 230));
        canvas_line(c, cx + 8, cy, cx + 170, cy, 1.5f, rgba(0, 0, 0, 230));
        canvas_line(c, cx, cy - 170, cx, cy - 8, 1.5f, rgba(0, 0, 0, 230));
        canvas_line(c, cx, cy + 8, cx, cy + 170, 1.5f, rgba(0, 0, 0, 230));
        // Thick posts begin 60 pixels out on three sides, with none above; the marks at 12, 24, 36
        // and 48 pixels therefore sit on the thin hairs.
        canvas_line(c, cx - 170, cy, cx - 60, cy, 4, rgba(0, 0, 0, 230));
        canvas_line(c, cx + 60, cy, cx + 170, cy, 4, rgba(0, 0, 0, 230));
        canvas_line(c, cx, cy + 60, cx, cy + 170, 4, rgba(0, 0, 0, 230));
        for (int k = 1; k <= 4; k++) {
            canvas_circle(c, cx + 12 * k, cy, 1.5f, rgba(0, 0, 0, 230));
            canvas_circle(c, cx - 12 * k, cy, 1.5f, rgba(0, 0, 0, 230));
            canvas_circle(c, cx, cy + 12 * k, 1.5f, rgba(0, 0, 0, 230));
        }
        canvas_circle(c, cx, cy, 1.5f, rgba(220, 30, 30));
    } else if (kind == 1) {
        // SMG: rear aperture ring around the front post.
        const uint32_t metal = rgba(40, 42, 46);
        canvas_ring(c, cx, cy + 4, 26, 44, metal);
        canvas_rect(c, static_cast<int>(cx - 44), static_cast<int>(cy + 4), 88, 200, metal);
        canvas_rect(c, static_cast<int>(cx - 26), static_cast<int>(cy + 4), 52, 40, rgba(0, 0, 0, 0));
        // Cut the aperture back open (the rectangle above covered its lower half).
        for (int y = static_cast<int>(cy + 4); y < static_cast<int>(cy + 31); y++)
            for (int x = static_cast<int>(cx - 26); x < static_cast<int>(cx + 26); x++)
                if (std::hypot(x + 0.5f - cx, y + 0.5f - cy - 4) < 26) {
                    // The bytes are written directly because blending puts colour on top and
                    // cannot take metal away. The 512 in the index is the canvas width and has to
                    // follow canvas_init.
                    uint8_t* p = &c.pixels[(static_cast<size_t>(y) * 512 + x) * 4];
                    p[0] = p[1] = p[2] = p[3] = 0;
                }
        // The post has to follow the cut, which would otherwise erase part of it; its top edge
        // lies on the aim point.
        canvas_rect(c, static_cast<int>(cx - 3), static_cast<int>(cy), 6, 60, rgba(26, 26, 28));
        canvas_rect(c, static_cast<int>(cx - 12), static_cast<int>(cy + 44), 24, 140, rgba(56, 58, 62));
        canvas_rect(c, static_cast<int>(cx - 60), static_cast<int>(cy + 150), 120, 60, rgba(48, 50, 54));
    } else {
        // Shotgun: the barrel runs up to a brass bead on the aim point.
        const float barrel[] = {cx - 9, cy + 6, cx + 9, cy + 6, cx + 60, 384, cx - 60, 384};
        canvas_polygon(c, barrel, 4, rgba(52, 54, 58));
        const float rib[] = {cx - 3, cy + 6, cx + 3, cy + 6, cx + 12, 384, cx - 12, 384};
        canvas_polygon(c, rib, 4, rgba(80, 84, 90));
        // Radius 4 around y 195 makes the bead reach from 191, just above the aim point at 192, to
        // 199, over the barrel's end at 198.
        canvas_circle(c, cx, cy + 3, 4, rgba(236, 196, 90));
        canvas_circle(c, cx - 1, cy + 2, 1.5f, rgba(255, 240, 190));
    }
    return c;
}

Canvas make_solid(int size, uint32_t color)
{
    Canvas c;
    canvas_init(c, size, size, color);
    return c;
}

Canvas make_target()
{
    Canvas c;
    canvas_init(c, 16, 16);
    const uint32_t white = rgba(255, 255, 255);
    canvas_rect(c, 7, 1, 2, 5, white);
    canvas_rect(c, 7, 10, 2, 5, white);
    canvas_rect(c, 1, 7, 5, 2, white);
    canvas_rect(c, 10, 7, 5, 2, white);
    canvas_outline(c, 1, rgba(0, 0, 0, 170));
    return c;
}

Canvas make_indicator()
{
    // A red arc at the top: the side the hit came from, once rotated by the HUD.
    Canvas c;
    canvas_init(c, 256, 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            float dx = x + 0.5f - 128, dy = y + 0.5f - 128;
            float d = std::hypot(dx, dy);
            float angle = std::atan2(dx, -dy); // 0 at the top
            // Falls from 1 at the top to 0 at 0.6 radians, about 34 degrees, to either side.
            float spread = 1 - std::fabs(angle) / 0.6f;
            // Peaks at radius 104 and reaches 0 at 90 and 118, so the arc keeps clear of the
            // picture's edge at 128.
            float band = 1 - std::fabs(d - 104) / 14;
            // Doubling before the cap keeps the inner half of each range at full strength and
            // fades the outer half only. At radius 104 and angle 0.45, spread is 0.25, so coverage
            // is 0.5 * 1 * 0.85 = 0.425.
            if (spread > 0 && band > 0)
                canvas_blend_coverage(c, x, y, rgba(230, 20, 20), std::min(1.0f, spread * 2) * std::min(1.0f, band * 2) * 0.85f);
        }
    return c;
}

Canvas make_marker_player()
{
    Canvas c;
    canvas_init(c, 16, 16);
    const float arrow[] = {8, 1, 14, 14, 8, 10.5f, 2, 14};
    // The third corner, at (8, 10.5), is pulled inwards and makes the notch in the arrow's tail.
    canvas_polygon(c, arrow, 4, rgba(255, 255, 255));
    canvas_outline(c, 1, rgba(0, 0, 0, 200));
    return c;
}

Canvas make_marker_medical()
{
    Canvas c;
    canvas_init(c, 16, 16);
    canvas_circle(c, 8, 8, 7.5f, rgba(255, 255, 255));
    canvas_rect(c, 6, 3, 4, 10, rgba(210, 30, 30));
    canvas_rect(c, 3, 6, 10, 4, rgba(210, 30, 30));
    return c;
}

Canvas make_marker_intel()
{
    Canvas c;
    canvas_init(c, 16, 16);
    canvas_rect(c, 1, 5, 14, 9, rgba(255, 255, 255));
    canvas_rect_outline(c, 5, 2, 6, 4, 1, rgba(255, 255, 255));
    canvas_rect(c, 1, 8, 14, 1, rgba(120, 120, 120));
    canvas_outline(c, 1, rgba(0, 0, 0, 200));
    return c;
}

Canvas make_marker_command()
{
    Canvas c;
    canvas_init(c, 16, 16);
    canvas_rect(c, 3, 1, 2, 14, rgba(255, 255, 255));
    const float flag[] = {5, 1, 14, 4.5f, 5, 8};
    canvas_polygon(c, flag, 3, rgba(255, 255, 255));
    canvas_rect(c, 1, 13, 6, 2, rgba(255, 255, 255));
    canvas_outline(c, 1, rgba(0, 0, 0, 200));
    return c;
}

Canvas make_marker_tracer()
{
    Canvas c;
    canvas_init(c, 16, 16);
    canvas_line(c, 8, 2, 8, 14, 4, rgba(255, 200, 60, 110));
    canvas_line(c, 8, 2, 8, 14, 2, rgba(255, 250, 200));
    return c;
}

Canvas make_wait()
{
    Canvas c;
    canvas_init(c, 64, 64);
    for (int k = 0; k < 10; k++) {
        // Ten dots, 36 degrees apart, run counter-clockwise from the right because the sine is
        // subtracted while y grows downwards.
        float a = k * 2 * pi / 10;
        // Alpha climbs from 60 for the first dot to 255 for the last, and the radius from 3 to
        // 5.25, so the ring shows a direction of travel.
        float alpha = 60 + 195 * k / 9.0f;
        canvas_circle(c, 32 + 24 * std::cos(a), 32 - 24 * std::sin(a), 3 + k * 0.25f,
                      rgba(255, 255, 255, static_cast<int>(alpha)));
    }
    return c;
}

Canvas make_join()
{
    Canvas c;
    canvas_init(c, 32, 32);
    canvas_circle(c, 16, 16, 15, rgba(40, 150, 60));
    canvas_ring(c, 16, 16, 13.5f, 15, rgba(120, 220, 130));
    const float play[] = {12, 8, 24, 16, 12, 24};
    canvas_polygon(c, play, 3, rgba(255, 255, 255));
    return c;
}

Canvas make_reload()
{
    Canvas c;
    canvas_init(c, 64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float dx = x + 0.5f - 32, dy = y + 0.5f - 32;
            float d = std::hypot(dx, dy), a = std::atan2(-dy, dx);
            // Leaves a gap between 0.9 and 1.9 radians, about 52 to 109 degrees, at the top of the
            // ring; the arrowhead goes there.
            if (d > 17 && d < 25 && !(a > 0.9f && a < 1.9f))
                canvas_blend(c, x, y, rgba(255, 255, 255));
        }
    const float head[] = {33, 1, 44, 14, 29, 19};
    canvas_polygon(c, head, 3, rgba(255, 255, 255));
    canvas_outline(c, 2, rgba(0, 0, 0, 180));
    return c;
}

Canvas make_background()
{
    // Voxel blocks of earth, stone and grass in 32-pixel tiles: 512 is a whole number of
    // tiles, so the picture repeats without a seam.
    Canvas c;
    canvas_init(c, 512, 512, rgba(0, 0, 0));
    const uint32_t palette[] = {rgba(112, 96, 80), rgba(96, 100, 104), rgba(84, 128, 64), rgba(124, 104, 76),
                                rgba(88, 88, 96)};
    for (int ty = 0; ty < 16; ty++)
        for (int tx = 0; tx < 16; tx++) {
            uint32_t h = hash2(tx, ty, 5);
            // Material and brightness use different bits of the hash, so one does not dictate the
            // other; the factor runs from 0.85 to 1.05.
            uint32_t base = shade(palette[h % 5], 0.85f + 0.05f * ((h >> 8) % 5));
            block_tile(c, tx * 32, ty * 32, 32, base);
            for (int k = 0; k < 6; k++) { // speckles
                uint32_t s = hash2(tx * 31 + k, ty * 17 - k, 9);
                // Offsets of 4 to 25 plus a size of 3 keep speckles within pixels 4 to 27 of the
                // tile, off the bevel and off neighbouring tiles.
                canvas_rect(c, tx * 32 + 4 + static_cast<int>(s % 22), ty * 32 + 4 + static_cast<int>((s >> 8) % 22), 3, 3,
                            shade(base, (s >> 16) % 2 ? 1.15f : 0.85f));
            }
        }
    return c;
}

Canvas make_input()
{
    // Caps in the outer quarters, a middle that stretches: every middle column is the same.
    Canvas c;
    canvas_init(c, 32, 32);
    canvas_rect(c, 0, 2, 32, 28, rgba(10, 12, 16, 200));
    canvas_rect(c, 0, 2, 32, 2, rgba(200, 204, 210));
    canvas_rect(c, 0, 28, 32, 2, rgba(200, 204, 210));
    canvas_rect(c, 0, 4, 2, 24, rgba(200, 204, 210));
    canvas_rect(c, 30, 4, 2, 24, rgba(200, 204, 210));
    // The inner shadow spans columns 2 to 29 and so keeps the middle uniform.
    canvas_rect(c, 2, 4, 28, 3, rgba(0, 0, 0, 120));
    return c;
}

Canvas make_box(bool checked)
{
    Canvas c;
    canvas_init(c, 32, 32);
    canvas_rect(c, 4, 4, 24, 24, rgba(10, 12, 16, 200));
    canvas_rect_outline(c, 4, 4, 24, 24, 2, rgba(220, 224, 230));
    if (checked) {
        canvas_line(c, 9, 16, 14, 22, 4, rgba(90, 220, 90));
        canvas_line(c, 14, 22, 24, 9, 4, rgba(90, 220, 90));
    }
    return c;
}

Canvas make_arrow()
{
    Canvas c;
    canvas_init(c, 32, 32);
    const float arrow[] = {9, 5, 25, 16, 9, 27};
    canvas_polygon(c, arrow, 3, rgba(255, 255, 255));
    canvas_outline(c, 1, rgba(0, 0, 0, 180));
    return c;
}

struct ImageFile {
    const char* path;
    // A plain function pointer without arguments; makers that take a kind or a flag need a small
    // wrapper such as those below.
    Canvas (*make)();
};

Canvas semiammo() { return make_icon_ammo(0); }
Canvas smgammo() { return make_icon_ammo(1); }
Canvas shotgunammo() { return make_icon_ammo(2); }
Canvas semi() { return make_sight(0); }
Canvas smg() { return make_sight(1); }
Canvas shotgun() { return make_sight(2); }
Canvas white() { return make_solid(8, rgba(255, 255, 255)); }
Canvas box_empty() { return make_box(false); }
Canvas box_check() { return make_box(true); }
Canvas flags()
{
    // canvas_init isn't needed here: flags_atlas stores the size through the pointers and its
    // return value becomes the pixels.
    Canvas c;
    c.pixels = flags_atlas(&c.width, &c.height);
    return c;
}

// A new picture needs a row here and a higher count in the assertion below.
constexpr ImageFile image_files[] = {
    {"png/splash.png", make_splash},
    {"png/health.png", make_icon_health},
    {"png/block.png", make_icon_block},
    {"png/grenade.png", make_icon_grenade},
    {"png/semiammo.png", semiammo},
    {"png/smgammo.png", smgammo},
    {"png/shotgunammo.png", shotgunammo},
    {"png/semi.png", semi},
    {"png/smg.png", smg},
    {"png/shotgun.png", shotgun},
    {"png/white.png", white},
    {"png/target.png", make_target},
    {"png/indicator.png", make_indicator},
    {"png/player.png", make_marker_player},
    {"png/medical.png", make_marker_medical},
    {"png/intel.png", make_marker_intel},
    {"png/command.png", make_marker_command},
    {"png/tracer.png", make_marker_tracer},
    {"png/ui/wait.png", make_wait},
    {"png/ui/join.png", make_join},
    {"png/ui/reload.png", make_reload},
    {"png/ui/bg.png", make_background},
    {"png/ui/input.png", make_input},
    {"png/ui/box_empty.png", box_empty},
    {"png/ui/box_check.png", box_check},
    {"png/ui/arrow.png", make_arrow},
    {"png/ui/flags.png", flags},
};
static_assert(std::size(image_files) == 27, "every picture the game loads has a row");
} // namespace

bool make_images(const std::string& run)
{
    bool ok = true;
    for (const ImageFile& file : image_files) {
        Canvas c = file.make();
        std::vector<uint8_t> png = canvas_png(c);
        // An empty encoding skips the write and counts as a failure, but the loop goes on, so the
        // remaining pictures are still attempted and the result tells whether all succeeded.
        ok &= !png.empty() && asset_write(run, file.path, png.data(), png.size());
    }
    return ok;
}

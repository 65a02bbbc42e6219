// canvas.h - an RGBA image in memory and the few drawing operations the generated pictures
// need. Colours are 0xAARRGGBB; drawing blends by the source alpha.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Canvas {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // RGBA, rows top first
};

constexpr uint32_t rgba(int r, int g, int b, int a = 255)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

void canvas_init(Canvas& c, int width, int height, uint32_t color = 0);
void canvas_blend(Canvas& c, int x, int y, uint32_t color);
// Coverage 0..1 scales the colour's alpha (anti-aliased edges).
void canvas_blend_coverage(Canvas& c, int x, int y, uint32_t color, float coverage);
void canvas_rect(Canvas& c, int x, int y, int w, int h, uint32_t color);
void canvas_rect_outline(Canvas& c, int x, int y, int w, int h, int thickness, uint32_t color);
void canvas_circle(Canvas& c, float cx, float cy, float r, uint32_t color);
void canvas_ring(Canvas& c, float cx, float cy, float r_inner, float r_outer, uint32_t color);
void canvas_line(Canvas& c, float x0, float y0, float x1, float y1, float width, uint32_t color);
// A filled convex or concave polygon (even-odd rule), anti-aliased by 4x4 supersampling.
void canvas_polygon(Canvas& c, const float* xy, int points, uint32_t color);
void canvas_gradient(Canvas& c, int x, int y, int w, int h, uint32_t top, uint32_t bottom);
// Block letters of a 5 x 7 pixel font, each font pixel scale x scale; characters A-Z, 0-9,
// space and . - ! ? : /. Returns the width drawn.
int canvas_text(Canvas& c, int x, int y, int scale, const std::string& text, uint32_t color);
int canvas_text_width(int scale, const std::string& text);
// Copies every non-transparent pixel of the image with a dark outline of the given width
// around it: icons stay readable on any background.
void canvas_outline(Canvas& c, int width, uint32_t color);
std::vector<uint8_t> canvas_png(const Canvas& c);

// The flag atlas: one 18 x 12 flag per country of the lookup table, 14 per row, drawn from
// short pattern descriptions; countries without one get a plain tricolour or cross from a
// fixed palette chosen by their code.
#include "assets.h"
#include "canvas.h"
#include "texture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// Paints a square image of small flags and hands back its raw pixels. flags_atlas goes through
// texture_flag_codes in order, turns each index into a cell and looks the code up in patterns; a
// match goes to draw_flag, the rest to draw_generic_flag, which derives a kind and colours and
// then ends in draw_flag too. A grey flag with a question mark is painted last. Cell origins come
// from fractions in texture.h, but the drawn size comes from flag_w and flag_h, so a change of
// size has to be made in both.
constexpr int flag_w = 18, flag_h = 12, atlas_size = 256;

// Pattern letters: h horizontal stripes, v vertical stripes, n Nordic cross (bg, cross),
// m Nordic cross with a border (bg, border, cross), d disc (bg, disc), c centred cross
// (bg, cross), s Swiss cross (bg, cross), t hoist triangle (top, bottom, triangle), u union
// (blue, white, red), a stars and stripes (red, white, canton), k star in canton (bg, star),
// x crescent (bg, moon), r diamond (bg, diamond, disc).
struct FlagPattern {
    const char* code;
    char kind;
    // Number of stripes for kinds h and v; the other kinds read fixed colour indexes and ignore
    // it.
    int count;
    // 0xRRGGBB without alpha, so entries pass through opaque before they reach the canvas. Slots a
    // row leaves out are zero.
    uint32_t colors[9];
};

// Stripes of unequal width are made by repeating a colour. CO has four stripes of 3 rows, yellow,
// yellow, blue and red, so yellow fills rows 0-5, blue 6-8 and red 9-11.
constexpr FlagPattern patterns[] = {
    {"AR", 'h', 3, {0x74ACDF, 0xFFFFFF, 0x74ACDF}}, {"AM", 'h', 3, {0xD90012, 0x0033A0, 0xF2A800}},
    {"AT", 'h', 3, {0xED2939, 0xFFFFFF, 0xED2939}}, {"AX", 'm', 3, {0x0064AE, 0xFFD300, 0xDA0E15}},
    {"BD", 'd', 2, {0x006A4E, 0xF42A41}},           {"BE", 'v', 3, {0x000000, 0xFDDA24, 0xEF3340}},
    {"BG", 'h', 3, {0xFFFFFF, 0x00966E, 0xD62612}}, {"BO", 'h', 3, {0xD52B1E, 0xF9E300, 0x007934}},
    {"BR", 'r', 3, {0x009C3B, 0xFFDF00, 0x002776}}, {"BY", 'h', 3, {0xC8313E, 0xC8313E, 0x4AA657}},
    {"CA", 'v', 4, {0xD52B1E, 0xFFFFFF, 0xFFFFFF, 0xD52B1E}}, {"CH", 's', 2, {0xD52B1E, 0xFFFFFF}},
    {"CI", 'v', 3, {0xF77F00, 0xFFFFFF, 0x009E60}}, {"CN", 'k', 2, {0xDE2910, 0xFFDE00}},
    {"CO", 'h', 4, {0xFCD116, 0xFCD116, 0x003893, 0xCE1126}}, {"CZ", 't', 3, {0xFFFFFF, 0xD7141A, 0x11457E}},
    {"DE", 'h', 3, {0x000000, 0xDD0000, 0xFFCE00}}, {"DK", 'n', 2, {0xC8102E, 0xFFFFFF}},
    {"EE", 'h', 3, {0x0072CE, 0x000000, 0xFFFFFF}}, {"EG", 'h', 3, {0xCE1126, 0xFFFFFF, 0x000000}},
    {"ES", 'h', 4, {0xAA151B, 0xF1BF00, 0xF1BF00, 0xAA151B}}, {"ET", 'h', 3, {0x078930, 0xFCDD09, 0xDA121A}},
    {"FI", 'n', 2, {0xFFFFFF, 0x002F6C}},           {"FO", 'm', 3, {0xFFFFFF, 0x0065BD, 0xED2939}},
    {"FR", 'v', 3, {0x002395, 0xFFFFFF, 0xED2939}}, {"GA", 'h', 3, {0x009E60, 0xFCD116, 0x3A75C4}},
    {"GB", 'u', 3, {0x012169, 0xFFFFFF, 0xC8102E}}, {"GE", 'c', 2, {0xFFFFFF, 0xFF0000}},
    {"GH", 'h', 3, {0xCE1126, 0xFCD116, 0x006B3F}}, {"GN", 'v', 3, {0xCE1126, 0xFCD116, 0x009460}},
    {"GR", 'h', 6, {0x0D5EAF, 0xFFFFFF, 0x0D5EAF, 0xFFFFFF, 0x0D5EAF, 0xFFFFFF}},
    {"HR", 'h', 3, {0xFF0000, 0xFFFFFF, 0x171796}}, {"HU", 'h', 3, {0xCE2939, 0xFFFFFF, 0x477050}},
    {"ID", 'h', 2, {0xFF0000, 0xFFFFFF}},           {"IE", 'v', 3, {0x169B62, 0xFFFFFF, 0xFF883E}},
    {"IN", 'h', 3, {0xFF9933, 0xFFFFFF, 0x138808}}, {"IQ", 'h', 3, {0xCE1126, 0xFFFFFF, 0x000000}},
    {"IS", 'm', 3, {0x02529C, 0xFFFFFF, 0xDC1E35}}, {"IT", 'v', 3, {0x009246, 0xFFFFFF, 0xCE2B37}},
    {"JP", 'd', 2, {0xFFFFFF, 0xBC002D}},           {"KR", 'd', 2, {0xFFFFFF, 0xCD2E3A}},
    {"LT", 'h', 3, {0xFDB913, 0x006A44, 0xC1272D}}, {"LU", 'h', 3, {0xED2939, 0xFFFFFF, 0x00A1DE}},
    {"LV", 'h', 5, {0x9E3039, 0x9E3039, 0xFFFFFF, 0x9E3039, 0x9E3039}}, {"MC", 'h', 2, {0xCE1126, 0xFFFFFF}},
    {"ML", 'v', 3, {0x14B53A, 0xFCD116, 0xCE1126}}, {"MX", 'v', 3, {0x006847, 0xFFFFFF, 0xCE1126}},
    {"NG", 'v', 3, {0x008751, 0xFFFFFF, 0x008751}}, {"NL", 'h', 3, {0xAE1C28, 0xFFFFFF, 0x21468B}},
    {"NO", 'm', 3, {0xBA0C2F, 0xFFFFFF, 0x00205B}}, {"PE", 'v', 3, {0xD91023, 0xFFFFFF, 0xD91023}},
    {"PL", 'h', 2, {0xFFFFFF, 0xDC143C}},           {"PT", 'v', 3, {0x006600, 0xFF0000, 0xFF0000}},
    {"PW", 'd', 2, {0x4AADD6, 0xFFDE00}},           {"RO", 'v', 3, {0x002B7F, 0xFCD116, 0xCE1126}},
    {"RS", 'h', 3, {0xC6363C, 0x0C4076, 0xFFFFFF}}, {"RU", 'h', 3, {0xFFFFFF, 0x0039A6, 0xD52B1E}},
    {"SE", 'n', 2, {0x006AA7, 0xFECC00}},           {"SI", 'h', 3, {0xFFFFFF, 0x005DA4, 0xED1C24}},
    {"SK", 'h', 3, {0xFFFFFF, 0x0B4EA2, 0xEE1C25}}, {"SL", 'h', 3, {0x1EB53A, 0xFFFFFF, 0x0072C6}},
    {"SY", 'h', 3, {0xCE1126, 0xFFFFFF, 0x000000}}, {"TD", 'v', 3, {0x002664, 0xFECB00, 0xC60C30}},
    {"TH", 'h', 6, {0xA51931, 0xF4F5F8, 0x2D2A4A, 0x2D2A4A, 0xF4F5F8, 0xA51931}},
    {"TR", 'x', 2, {0xE30A17, 0xFFFFFF}},           {"UA", 'h', 2, {0x0057B7, 0xFFD700}},
    {"US", 'a', 3, {0xB22234, 0xFFFFFF, 0x3C3B6E}}, {"VN", 'k', 2, {0xDA251D, 0xFFFF00}},
    {"YE", 'h', 3, {0xCE1126, 0xFFFFFF, 0x000000}},
};

uint32_t opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// Builds a five-pointed star from ten corners, 36 degrees apart, that alternate between radius r
// and 0.45 r. Corner 0 points straight up, since the angle starts at minus a quarter turn and y
// grows downwards.
void draw_star(Canvas& c, float cx, float cy, float r, uint32_t color)
{
    float points[20];
    for (int k = 0; k < 10; k++) {
        float a = -1.5707963f + k * 3.14159265f / 5;
        float radius = k % 2 ? r * 0.45f : r;
        points[2 * k] = cx + radius * std::cos(a);
        points[2 * k + 1] = cy + radius * std::sin(a);
    }
    canvas_polygon(c, points, 10, color);
}

// Shapes are painted back to front, so the order of the calls decides what stays visible. The
// caller must supply as many colours as the kind reads, whatever count says. An unlisted kind
// draws nothing.
void draw_flag(Canvas& c, int x0, int y0, char kind, const uint32_t* colors, int count)
{
    const int w = flag_w, h = flag_h;
    auto col = [&](int i) { return opaque(colors[i]); };
    switch (kind) {
    case 'h':
        for (int i = 0; i < count; i++) {
            // Both edges come from the same formula, so neighbouring stripes meet without a gap
            // and the last ends at the full height. Five stripes over 12 rows start at 0, 2, 4, 7
            // and 9, with heights 2, 2, 3, 2 and 3.
            int a = i * h / count, b = (i + 1) * h / count;
            canvas_rect(c, x0, y0 + a, w, b - a, col(i));
        }
        break;
    case 'v':
        for (int i = 0; i < count; i++) {
            int a = i * w / count, b = (i + 1) * w / count;
            canvas_rect(c, x0 + a, y0, b - a, h, col(i));
        }
        break;
    case 'n':
        canvas_rect(c, x0, y0, w, h, col(0));
        canvas_rect(c, x0 + 5, y0, 2, h, col(1));
        canvas_rect(c, x0, y0 + 5, w, 2, col(1));
        break;
    case 'm':
        canvas_rect(c, x0, y0, w, h, col(0));
        canvas_rect(c, x0 + 4, y0, 4, h, col(1));
        canvas_rect(c, x0, y0 + 4, w, 4, col(1));
        // The 2-pixel cross lies inside the 4-pixel one, so one pixel of border shows on either
        // side.
        canvas_rect(c, x0 + 5, y0, 2, h, col(2));
        canvas_rect(c, x0, y0 + 5, w, 2, col(2));
        break;
    case 'd':
        canvas_rect(c, x0, y0, w, h, col(0));
        canvas_circle(c, x0 + w * 0.5f, y0 + h * 0.5f, 3.6f, col(1));
        break;
    case 'c':
        canvas_rect(c, x0, y0, w, h, col(0));
        canvas_rect(c, x0 + 8, y0, 2, h, col(1));
        canvas_rect(c, x0, y0 + 5, w, 2, col(1));
        break;
    case 's':
        canvas_rect(c, x0, y0, w, h, col(0));
        canvas_rect(c, x0 + 8, y0 + 2, 2, 8, col(1));
        canvas_rect(c, x0 + 5, y0 + 5, 8, 2, col(1));
        break;
    case 't': {
        canvas_rect(c, x0, y0, w, h / 2, col(0));
        canvas_rect(c, x0, y0 + h / 2, w, h - h / 2, col(1));
        const float tri[] = {static_cast<float>(x0), static_cast<float>(y0), x0 + 9.0f, y0 + 6.0f,
                             static_cast<float>(x0), static_cast<float>(y0 + h)};
        canvas_polygon(c, tri, 3, col(2));
        break;
    }
    case 'u':
        canvas_rect(c, x0, y0, w, h, col(0));
        // Diagonals go first because the upright cross has to cover their meeting point; in both,
        // the wide white band precedes the narrow red one, which leaves white edges.
        canvas_line(c, x0, y0, x0 + w, y0 + h, 3, col(1));
        canvas_line(c, x0 + w, y0, x0, y0 + h, 3, col(1));
        canvas_line(c, x0, y0, x0 + w, y0 + h, 1, col(2));
        canvas_line(c, x0 + w, y0, x0, y0 + h, 1, col(2));
        canvas_rect(c, x0 + 7, y0, 4, h, col(1));
        canvas_rect(c, x0, y0 + 4, w, 4, col(1));
        canvas_rect(c, x0 + 8, y0, 2, h, col(2));
        canvas_rect(c, x0, y0 + 5, w, 2, col(2));
        break;
    case 'a':
        for (int i = 0; i < 6; i++)
            canvas_rect(c, x0, y0 + 2 * i, w, 1, col(0)), canvas_rect(c, x0, y0 + 2 * i + 1, w, 1, col(1));
        canvas_rect(c, x0, y0, 8, 7, col(2));
        for (int k = 0; k < 6; k++)
            canvas_blend(c, x0 + 1 + (k % 3) * 3, y0 + 1 + (k / 3) * 3, col(1));
        break;
    case 'k':
        canvas_rect(c, x0, y0, w, h, col(0));
        draw_star(c, x0 + 4.5f, y0 + 4.0f, 3.2f, col(1));
        break;
    case 'x':
        canvas_rect(c, x0, y0, w, h, col(0));
        canvas_circle(c, x0 + 7.0f, y0 + 6.0f, 3.6f, col(1));
        // A background disc, moved one pixel right, bites the crescent out: it reaches x 10.9,
        // past the moon's edge at 10.6, so the crescent opens to the right. The star overlaps that
        // area and has to come after it.
        canvas_circle(c, x0 + 8.0f, y0 + 6.0f, 2.9f, col(0));
        draw_star(c, x0 + 11.5f, y0 + 6.0f, 1.6f, col(1));
        break;
    case 'r': {
        canvas_rect(c, x0, y0, w, h, col(0));
        const float diamond[] = {x0 + 9.0f, y0 + 1.0f, x0 + 17.0f, y0 + 6.0f, x0 + 9.0f, y0 + 11.0f, x0 + 1.0f, y0 + 6.0f};
        canvas_polygon(c, diamond, 4, col(1));
        canvas_circle(c, x0 + 9.0f, y0 + 6.0f, 2.6f, col(2));
        break;
    }
    }
}

// Countries without a description: a pattern and colours picked from their code.
void draw_generic_flag(Canvas& c, int x0, int y0, const char* code)
{
    static const uint32_t palette[] = {0xCE1126, 0xFFFFFF, 0x0038A8, 0x009A44, 0xFCD116, 0x000000, 0xF77F00, 0x5BA4E5};
    // The seed depends on the first two characters alone, so a country keeps its flag from run to
    // run. Unequal factors make swapped letters give different seeds.
    unsigned seed = static_cast<unsigned>(code[0]) * 131u + static_cast<unsigned>(code[1]) * 7919u;
    // Different divisors and offsets spread one seed over three choices. AB gives 65 * 131 + 66 *
    // 7919 = 531169: index 1 white, 5 black, 3 green, and 531169 % 7 = 2 selects horizontal
    // stripes.
    auto pick = [&](int k) { return palette[(seed / (k * 3 + 1) + k * 5) % 8]; };
    uint32_t colors[3] = {pick(0), pick(1), pick(2)};
    // Neighbouring colours must differ or the pattern would vanish. The middle is settled first
    // because the third is compared with its final value; the third may still equal the first.
    if (colors[1] == colors[0])
        colors[1] = colors[0] == 0xFFFFFF ? 0x0038A8 : 0xFFFFFF;
    if (colors[2] == colors[1])
        colors[2] = colors[1] == 0xCE1126 ? 0x009A44 : 0xCE1126;
    // h and v are listed twice and so come up more often. The 7 in the modulus below has to match
    // the length of this list.
    const char kinds[] = {'h', 'v', 'h', 'n', 'd', 'v', 'k'};
    char kind = kinds[seed % 7];
    draw_flag(c, x0, y0, kind, colors, kind == 'h' || kind == 'v' ? 3 : 2);
}

void draw_unknown_flag(Canvas& c, int x0, int y0)
{
    canvas_rect(c, x0, y0, flag_w, flag_h, opaque(0x7A7A7A));
    canvas_rect_outline(c, x0, y0, flag_w, flag_h, 1, opaque(0x505050));
    // A 4 x 6 bitmap of the mark; offsets 7 and 3 centre it in 18 x 12.
    static const char* mark[] = {" ## ", "#  #", "  # ", " #  ", "    ", " #  "};
    for (int row = 0; row < 6; row++)
        for (int col = 0; col < 4; col++)
            if (mark[row][col] == '#')
                canvas_blend(c, x0 + 7 + col, y0 + 3 + row, opaque(0xFFFFFF));
}
} // namespace

std::vector<uint8_t> flags_atlas(int* width, int* height)
{
    Canvas c;
    canvas_init(c, atlas_size, atlas_size, 0);
    for (int i = 0; i < texture_flag_count; i++) {
        const char* code = texture_flag_codes[i];
        // Rounding matters: a product such as 17.999 would otherwise be truncated to 17 and shift
        // the flag by a pixel.
        int x0 = static_cast<int>(std::lround((i % texture_flag_columns) * texture_flag_width * atlas_size));
        int y0 = static_cast<int>(std::lround((i / texture_flag_columns) * texture_flag_height * atlas_size));
        const FlagPattern* pattern = nullptr;
        // The scan runs on after a match, so if a code were listed twice the later row would win.
        for (const FlagPattern& p : patterns)
            if (strcmp(p.code, code) == 0)
                pattern = &p;
        if (pattern)
            draw_flag(c, x0, y0, pattern->kind, pattern->colors, pattern->count);
        else
            draw_generic_flag(c, x0, y0, code);
    }
    // The fill is opaque and comes after the loop, so texture_flag_unknown_v has to point to a row
    // no country uses.
    draw_unknown_flag(c, 0, static_cast<int>(std::lround(texture_flag_unknown_v * atlas_size)));
    *width = c.width;
    *height = c.height;
    return c.pixels;
}

// font.h - text in the 2-D projection (pixels, y up) from the two TrueType faces, baked
// on demand into one alpha texture per face and pixel size and cached until font_reset.
// The colour is the caller's current GL colour. Main thread only (GL).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int font_fixedsys = 0; // "fonts/Fixedsys.ttf", the default face
inline constexpr int font_terminal = 1; // "fonts/Terminal.ttf", baked at 1.5 times the size

// One draw call holds this many glyphs; longer texts are drawn in several batches.
inline constexpr int font_batch_glyphs = 341;

struct font_baked; // one cache entry: glyph metrics and the texture of a face at a size

// Allocates the geometry buffers and the empty cache and reads both faces' files. Once, at
// start-up: a missing or damaged font file ends the program with a line naming it.
void font_init();
// Sets the face of later calls; values other than 0 and 1 make font_find return nothing.
void font_select(int type);
int font_selected();
// The cache entry for the current face at this size, baked first when needed.
const font_baked* font_find(float size);
// The width font_render gives the text: pen x after every glyph plus 0.125 * size.
float font_length(float size, const char* text);
// While on, every text is drawn over a dark shadow (its glyphs shifted by a pixel or more to
// the lower right, and for sizes of 12 and more also right and down, in black at 0.8 of the
// colour's alpha), so that it reads on any background. The in-game screen turns it on for its texts, the name tags over players too.
void font_outline(bool on);
bool font_outlined();
// The outline's width for a text size: 1 pixel up to size 24, then size / 16 rounded.
float font_outline_width(float size);
// Draws the text with its top-left corner near (x, y).
void font_render(float x, float y, float size, const char* text);
// Draws the text centred on x.
void font_centered(float x, float y, float size, const char* text);
// Deletes every cached texture and empties the cache (the window size changed).
void font_reset();
// Entries in the cache (tests).
int font_cache_count();
// Size in pixels of an entry's bitmap, and the size it was baked for.
void font_baked_info(const font_baked* font, int* width, int* height, float* size);

// How font_render lays a text out, without GL (tests): bakes the face of type from the file
// at path for size and gives each drawn glyph's rectangle in drawn pixels, the line's top
// left at (0, 0), y downward, then one empty box at the pen's end. Returns the glyph count.
// Each line is size high (1.25 sizes for the Terminal face) and holds its glyphs' parts
// below the baseline; bytes below 32 leave a gap of 0.49 sizes, other characters the face
// lacks are drawn as '?'.
struct FontBox {
    float x0, y0, x1, y1;
};
int font_layout_boxes(const char* path, int type, float size, const char* text, FontBox* boxes, int max);

// Whether the baker may be given this TrueType file: every byte it reads to bake the
// characters 32..255 (table directory, character map, metrics, glyph locations, outlines
// and compound parts) lies inside the file, and nothing it would trip over (a compound
// cycle, an unknown map format) is there. On false, why gets the reason. Any thread.
bool font_check(const uint8_t* data, size_t size, char* why, size_t why_size);

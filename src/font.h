// font.h - text in the 2-D projection (pixels, y up) from the two TrueType faces, baked
// on demand into one alpha texture per face and pixel size and cached until font_reset.
// The colour is the caller's current GL colour. Main thread only (GL).
#pragma once

inline constexpr int font_fixedsys = 0; // "fonts/Fixedsys.ttf", the default face
inline constexpr int font_terminal = 1; // "fonts/Terminal.ttf", baked at 1.5 times the size

// One draw call holds this many glyphs; longer texts are drawn in several batches.
inline constexpr int font_batch_glyphs = 341;

struct font_baked; // one cache entry: glyph metrics and the texture of a face at a size

// Allocates the geometry buffers and the empty cache. Once, at start-up.
void font_init();
// Sets the face of later calls; values other than 0 and 1 make font_find return nothing.
void font_select(int type);
int font_selected();
// The cache entry for the current face at this size, baked first when needed (a missing
// font file is fatal in the file loader).
const font_baked* font_find(float size);
// The width font_render gives the text: pen x after every glyph plus 0.125 * size.
float font_length(float size, const char* text);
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

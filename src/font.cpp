// Baking TrueType faces with stb_truetype and drawing text as textured triangles.
#include "font.h"

#include "file.h"
#include "list.h"
#include "log.h"

#include <GL/gl.h>
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

struct font_baked {
    stbtt_bakedchar glyphs[224]; // the Latin-1 characters 32..255
    bool present[224];           // the face has the character (else it shows as '?')
    float descent;               // lowest glyph bottom below the baseline, baked pixels
    int type;
    GLuint texture_id;
    int width, height;
    float size;
};

namespace {
constexpr int first_char = 32, glyph_count = 224;
constexpr unsigned char replacement_char = '?';
constexpr int buffer_values = 4096; // 16-bit values per geometry buffer
constexpr float coordinate_scale = 8192.0f;
constexpr const char* font_paths[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};
// The Terminal face is baked at 1.5 times the size asked for and drawn 1.25 times as high as
// that size: its lines, spaced 1.25 sizes apart, then hold their glyphs.
constexpr float terminal_bake_scale = 1.5f, terminal_line_scale = 1.25f;

int current_type = font_fixedsys;
bool outline_on = false;
uint8_t* font_files[2] = {};   // the faces' files, read once
List cache;                    // font_baked entries, searched linearly
int16_t* positions = nullptr;  // 2 values per vertex, 6 vertices per glyph
int16_t* texcoords = nullptr;

static_assert(font_batch_glyphs * 12 <= buffer_values, "a batch fits the geometry buffers");

// The face's file, read once; a missing file ends the program with a line naming it, a file
// that is not a TrueType font likewise.
const uint8_t* font_file(const char* path, uint8_t** kept)
{
    if (*kept)
        return *kept;
    size_t length = 0;
    uint8_t* file = file_load(path, &length);
    char why[96];
    stbtt_fontinfo info;
    if (!font_check(file, length, why, sizeof why)) {
        log_fatal("ERROR: '%s' is not a TrueType font (%s), exiting", path, why);
        log_flush();
        exit(1);
    }
    int offset = stbtt_GetFontOffsetForIndex(file, 0);
    if (offset < 0 || !stbtt_InitFont(&info, file, offset)) {
        log_fatal("ERROR: '%s' is not a TrueType font, exiting", path);
        log_flush();
        exit(1);
    }
    *kept = file;
    return file;
}

// Bakes the 224 characters into a bitmap that holds them all (or the largest one GL
// takes), and notes which characters the face has and how far below the baseline its
// glyphs reach. Returns the bitmap (the caller frees it).
uint8_t* bake_bitmap(const uint8_t* file, float size, int max_size, font_baked* entry)
{
    int width = 64, height = 64;
    uint8_t* bitmap = nullptr;
    for (;;) {
        free(bitmap);
        bitmap = static_cast<uint8_t*>(malloc(static_cast<size_t>(width) * height));
        check_allocation(bitmap);
        int result = stbtt_BakeFontBitmap(file, 0, size, bitmap, width, height, first_char, glyph_count,
                                          entry->glyphs);
        if (result > 0 || (width >= max_size && height >= max_size))
            break;
        if (width < height)
            width *= 2;
        else
            height *= 2;
    }
    entry->width = width;
    entry->height = height;
    entry->size = size;
    stbtt_fontinfo info;
    stbtt_InitFont(&info, file, stbtt_GetFontOffsetForIndex(file, 0));
    entry->descent = 0;
    for (int i = 0; i < glyph_count; i++) {
        // Latin-1 bytes are the first 256 code points.
        entry->present[i] = stbtt_FindGlyphIndex(&info, first_char + i) != 0;
        // Placed as stbtt_GetBakedQuad places it: the offset rounded to the pixel below.
        const stbtt_bakedchar& g = entry->glyphs[i];
        float bottom = std::floor(g.yoff + 0.5f) + float(g.y1 - g.y0);
        if (entry->present[i] && bottom > entry->descent)
            entry->descent = bottom;
    }
    return bitmap;
}

font_baked* font_bake(float size)
{
    const uint8_t* file = font_file(font_paths[current_type], &font_files[current_type]);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (max_size < 64)
        max_size = 64;
    font_baked entry = {};
    entry.type = current_type;
    uint8_t* bitmap = bake_bitmap(file, size, max_size, &entry);
    log_info("font texsize: %i:%ipx [size %f] type: %i", entry.width, entry.height, size, current_type);
    glGenTextures(1, &entry.texture_id);
    glBindTexture(GL_TEXTURE_2D, entry.texture_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, entry.width, entry.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bitmap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    free(bitmap);
    return static_cast<font_baked*>(list_add(&cache, &entry));
}

// The glyph a byte is drawn with: its own when the face has it, else the replacement.
int glyph_of(const font_baked* font, unsigned char c)
{
    return font->present[c - first_char] ? c - first_char : replacement_char - first_char;
}

// The height of a line of text of this size.
float line_height(const font_baked* font, float size)
{
    return font->type == font_terminal ? terminal_line_scale * size : size;
}

// Lays the text out as font_render draws it, the line's top-left corner at (0, 0) and y
// downward: calls emit(glyph quad, in drawn pixels) for every glyph drawn and returns the
// pen's x after the text. A byte below 32 (a tab, a newline) leaves a gap of 0.49 sizes;
// bytes 128..255 are their Latin-1 letters, so that names and chat lines with accents read
// as typed instead of with gaps; any other byte the face lacks is drawn as the replacement
// character. The baseline sits
// where the lowest glyph ends at the line's bottom.
template <class Emit>
float layout(const font_baked* font, float size, const char* text, Emit emit)
{
    float k = line_height(font, size) / font->size;
    float baseline = line_height(font, size) - k * font->descent;
    float pen = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        if (*c < first_char) {
            pen += 0.49f * size;
            continue;
        }
        float x = 0, y = 0;
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(font->glyphs, font->width, font->height, glyph_of(font, *c), &x, &y, &q, 1);
        q.x0 = pen + k * q.x0;
        q.x1 = pen + k * q.x1;
        q.y0 = baseline + k * q.y0;
        q.y1 = baseline + k * q.y1;
        emit(q);
        pen += k * x;
    }
    return pen;
}


// The outline first: the glyphs in black, shifted in the eight directions, then the text.
void draw_glyphs(int glyphs, float size)
{
    if (outline_on) {
        GLfloat color[4];
        glGetFloatv(GL_CURRENT_COLOR, color);
        glColor4f(0, 0, 0, color[3] * 0.8f);
        float d = font_outline_width(size);
        // A drop shadow to the lower right: the glyphs' top and left edges keep their own
        // blend with the background. Small texts get the diagonal copy alone, which leaves
        // their thin strokes whole; larger ones a solid shadow of three copies.
        static constexpr int offsets[3][2] = {{1, -1}, {1, 0}, {0, -1}};
        int copies = size < 12.0f ? 1 : 3;
        glMatrixMode(GL_MODELVIEW);
        for (int i = 0; i < copies; i++) {
            const auto& o = offsets[i];
            glPushMatrix();
            glTranslatef(float(o[0]) * d, float(o[1]) * d, 0);
            glDrawArrays(GL_TRIANGLES, 0, glyphs * 6);
            glPopMatrix();
        }
        glColor4fv(color);
    }
    glDrawArrays(GL_TRIANGLES, 0, glyphs * 6);
}

void draw_batch(const font_baked* font, int glyphs, float size)
{
    if (glyphs == 0)
        return;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / coordinate_scale, 1.0f / coordinate_scale, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, font->texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, positions);
    glTexCoordPointer(2, GL_SHORT, 0, texcoords);
    draw_glyphs(glyphs, size);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}
} // namespace

void font_init()
{
    positions = static_cast<int16_t*>(calloc(buffer_values, sizeof(int16_t)));
    check_allocation(positions);
    texcoords = static_cast<int16_t*>(calloc(buffer_values, sizeof(int16_t)));
    check_allocation(texcoords);
    list_init(&cache, sizeof(font_baked));
    // Both faces now, at start-up: a missing fonts/ folder is found before any game.
    for (int type = 0; type < 2; type++)
        font_file(font_paths[type], &font_files[type]);
}

void font_select(int type) { current_type = type; }

void font_outline(bool on) { outline_on = on; }

bool font_outlined() { return outline_on; }

float font_outline_width(float size)
{
    return size <= 24.0f ? 1.0f : std::floor(size / 16.0f + 0.5f);
}

int font_selected() { return current_type; }

const font_baked* font_find(float size)
{
    if (current_type != font_fixedsys && current_type != font_terminal)
        return nullptr;
    if (!list_is_ready(&cache))
        list_init(&cache, sizeof(font_baked));
    if (current_type == font_terminal)
        size *= terminal_bake_scale;
    for (int i = 0; i < list_count(&cache); i++) {
        font_baked* entry = static_cast<font_baked*>(list_at(&cache, i));
        if (entry->size == size && entry->type == current_type)
            return entry;
    }
    return font_bake(size);
}

float font_length(float size, const char* text)
{
    const font_baked* font = font_find(size);
    float x = font ? layout(font, size, text, [](const stbtt_aligned_quad&) {}) : 0;
    return x + 0.125f * size;
}

void font_render(float x, float y, float size, const char* text)
{
    const font_baked* font = font_find(size);
    if (!font || !positions)
        return;
    int glyphs = 0;
    layout(font, size, text, [&](const stbtt_aligned_quad& q) {
        const float xs[6] = {q.x0, q.x1, q.x1, q.x0, q.x1, q.x0};
        const float ys[6] = {q.y1, q.y1, q.y0, q.y1, q.y0, q.y0};
        const float ss[6] = {q.s0, q.s1, q.s1, q.s0, q.s1, q.s0};
        const float ts[6] = {q.t1, q.t1, q.t0, q.t1, q.t0, q.t0};
        int16_t* p = positions + glyphs * 12;
        int16_t* t = texcoords + glyphs * 12;
        for (int k = 0; k < 6; k++) {
            p[2 * k] = static_cast<int16_t>(x + xs[k]);
            p[2 * k + 1] = static_cast<int16_t>(y - ys[k]);
            t[2 * k] = static_cast<int16_t>(ss[k] * coordinate_scale);
            t[2 * k + 1] = static_cast<int16_t>(ts[k] * coordinate_scale);
        }
        if (++glyphs == font_batch_glyphs) {
            draw_batch(font, glyphs, size);
            glyphs = 0;
        }
    });
    draw_batch(font, glyphs, size);
}

void font_centered(float x, float y, float size, const char* text)
{
    font_render(x - font_length(size, text) * 0.5f, y, size, text);
}

void font_reset()
{
    for (int i = 0; i < list_count(&cache); i++) {
        font_baked* entry = static_cast<font_baked*>(list_at(&cache, i));
        glDeleteTextures(1, &entry->texture_id);
    }
    list_clear(&cache);
}

int font_cache_count() { return list_count(&cache); }

void font_baked_info(const font_baked* font, int* width, int* height, float* size)
{
    *width = font->width;
    *height = font->height;
    *size = font->size;
}

int font_layout_boxes(const char* path, int type, float size, const char* text, FontBox* boxes, int max)
{
    uint8_t* file = nullptr;
    font_file(path, &file);
    font_baked entry = {};
    entry.type = type;
    free(bake_bitmap(file, type == font_terminal ? size * terminal_bake_scale : size, 4096, &entry));
    int count = 0;
    float pen = layout(&entry, size, text, [&](const stbtt_aligned_quad& q) {
        if (count < max)
            boxes[count] = {q.x0, q.y0, q.x1, q.y1};
        count++;
    });
    free(file);
    if (count < max)
        boxes[count] = {pen, 0, pen, 0};
    return count;
}

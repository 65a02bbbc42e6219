// Baking TrueType faces with stb_truetype and drawing text as textured triangles.
#include "font.h"

#include "file.h"
#include "list.h"
#include "log.h"

#include <GL/gl.h>
#include <stb/stb_truetype.h>

#include <cstdint>
#include <cstdlib>

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

struct font_baked {
    stbtt_bakedchar glyphs[224]; // characters 31..254
    int type;
    GLuint texture_id;
    int width, height;
    float size;
};

namespace {
constexpr int first_char = 31, glyph_count = 224;
constexpr int buffer_values = 4096; // 16-bit values per geometry buffer
constexpr float coordinate_scale = 8192.0f;
constexpr const char* font_paths[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};

int current_type = font_fixedsys;
List cache;                    // font_baked entries, searched linearly
int16_t* positions = nullptr;  // 2 values per vertex, 6 vertices per glyph
int16_t* texcoords = nullptr;

static_assert(font_batch_glyphs * 12 <= buffer_values, "a batch fits the geometry buffers");

font_baked* font_bake(float size)
{
    size_t length = 0;
    uint8_t* file = file_load(font_paths[current_type], &length);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (max_size < 64)
        max_size = 64;
    font_baked entry = {};
    entry.type = current_type;
    entry.size = size;
    int width = 64, height = 64;
    uint8_t* bitmap = nullptr;
    for (;;) {
        free(bitmap);
        bitmap = static_cast<uint8_t*>(malloc(static_cast<size_t>(width) * height));
        check_allocation(bitmap);
        int result = stbtt_BakeFontBitmap(file, 0, size, bitmap, width, height, first_char, glyph_count,
                                          entry.glyphs);
        if (result > 0 || (width >= max_size && height >= max_size))
            break;
        if (width < height)
            width *= 2;
        else
            height *= 2;
    }
    entry.width = width;
    entry.height = height;
    log_info("font texsize: %i:%ipx [size %f] type: %i", width, height, size, current_type);
    glGenTextures(1, &entry.texture_id);
    glBindTexture(GL_TEXTURE_2D, entry.texture_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bitmap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    free(bitmap);
    free(file);
    return static_cast<font_baked*>(list_add(&cache, &entry));
}

void draw_batch(const font_baked* font, int glyphs)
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
    glDrawArrays(GL_TRIANGLES, 0, glyphs * 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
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
}

void font_select(int type) { current_type = type; }

int font_selected() { return current_type; }

const font_baked* font_find(float size)
{
    if (current_type != font_fixedsys && current_type != font_terminal)
        return nullptr;
    if (!list_is_ready(&cache))
        list_init(&cache, sizeof(font_baked));
    if (current_type == font_terminal)
        size *= 1.5f;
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
    float x = 0, y = 0.75f * size;
    if (font) {
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
            if (*c < first_char || *c > 127)
                continue;
            stbtt_aligned_quad quad;
            stbtt_GetBakedQuad(font->glyphs, font->width, font->height, *c - first_char, &x, &y, &quad, 1);
        }
    }
    return x + 0.125f * size;
}

void font_render(float x, float y, float size, const char* text)
{
    const font_baked* font = font_find(size);
    if (!font || !positions)
        return;
    float pen_x = x, pen_y = 0.75f * size;
    int glyphs = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        if (*c < 32 || *c > 127) {
            pen_x += 0.49f * size;
            continue;
        }
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(font->glyphs, font->width, font->height, *c - first_char, &pen_x, &pen_y, &q, 1);
        const float xs[6] = {q.x0, q.x1, q.x1, q.x0, q.x1, q.x0};
        const float ys[6] = {y - q.y1, y - q.y1, y - q.y0, y - q.y1, y - q.y0, y - q.y0};
        const float ss[6] = {q.s0, q.s1, q.s1, q.s0, q.s1, q.s0};
        const float ts[6] = {q.t1, q.t1, q.t0, q.t1, q.t0, q.t0};
        int16_t* p = positions + glyphs * 12;
        int16_t* t = texcoords + glyphs * 12;
        for (int k = 0; k < 6; k++) {
            p[2 * k] = static_cast<int16_t>(xs[k]);
            p[2 * k + 1] = static_cast<int16_t>(ys[k]);
            t[2 * k] = static_cast<int16_t>(ss[k] * coordinate_scale);
            t[2 * k + 1] = static_cast<int16_t>(ts[k] * coordinate_scale);
        }
        if (++glyphs == font_batch_glyphs) {
            draw_batch(font, glyphs);
            glyphs = 0;
        }
    }
    draw_batch(font, glyphs);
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

// Pictures from PNG files, the generated palette, minimap and fog textures, the resize rule
// and the rectangle helpers of the 2-D screens.
#include "texture.h"

#include "log.h"
#include "map.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

// Loads the PNG pictures, generates the palette, minimap and fog images, and draws textured
// rectangles with immediate-mode OpenGL. Pixels travel one path: they are decoded or computed as
// RGBA in malloc'ed memory, resized to what the driver accepts, then sent to OpenGL by upload. The
// record keeps its pixel buffer afterwards and owns it, so replacing the picture frees the old
// one. The loading, filter and drawing calls need a current OpenGL context; the colour,
// resize-rule, resampling, fog-gradient and corner functions are plain arithmetic. The textured
// draw calls bracket their vertices with textured_begin and textured_end.
texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo, texture_smgammo,
    texture_shotgunammo, texture_semi, texture_smg, texture_shotgun, texture_white, texture_target,
    texture_indicator, texture_player, texture_medical, texture_intel, texture_command, texture_tracer,
    texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input, texture_ui_box_empty,
    texture_ui_box_check, texture_ui_arrow, texture_ui_flags;
texture texture_color_palette, texture_minimap, texture_fog;

namespace {
// Ties a global record to its picture; the path is opened relative to the working directory.
struct TextureFile {
    texture* record;
    const char* path;
};
constexpr TextureFile texture_files[] = {
    {&texture_splash, "png/splash.png"},
    {&texture_health, "png/health.png"},
    {&texture_block, "png/block.png"},
    {&texture_grenade, "png/grenade.png"},
    {&texture_semiammo, "png/semiammo.png"},
    {&texture_smgammo, "png/smgammo.png"},
    {&texture_shotgunammo, "png/shotgunammo.png"},
    {&texture_semi, "png/semi.png"},
    {&texture_smg, "png/smg.png"},
    {&texture_shotgun, "png/shotgun.png"},
    {&texture_white, "png/white.png"},
    {&texture_target, "png/target.png"},
    {&texture_indicator, "png/indicator.png"},
    {&texture_player, "png/player.png"},
    {&texture_medical, "png/medical.png"},
    {&texture_intel, "png/intel.png"},
    {&texture_command, "png/command.png"},
    {&texture_tracer, "png/tracer.png"},
    {&texture_ui_wait, "png/ui/wait.png"},
    {&texture_ui_join, "png/ui/join.png"},
    {&texture_ui_reload, "png/ui/reload.png"},
    {&texture_ui_bg, "png/ui/bg.png"},
    {&texture_ui_input, "png/ui/input.png"},
    {&texture_ui_box_empty, "png/ui/box_empty.png"},
    {&texture_ui_box_check, "png/ui/box_check.png"},
    {&texture_ui_arrow, "png/ui/arrow.png"},
    {&texture_ui_flags, "png/ui/flags.png"},
};
static_assert(std::size(texture_files) == 27, "every picture of the game has a row");

// The fog gradient has its centre 256 and its scale written out for a size of 512, so they must
// change together.
constexpr int palette_size = 64, fog_size = 512;
// Read as columns, one per hue: index 1 is (31, 0, 0), a red. The values are the components at
// shade 0, which palette_component brightens.
constexpr int palette_red[8] = {15, 31, 31, 31, 0, 0, 0, 31};
constexpr int palette_green[8] = {15, 0, 15, 31, 31, 31, 0, 0};
constexpr int palette_blue[8] = {15, 0, 0, 0, 0, 31, 31, 31};

// Brightens one component over shades 0 to 7. From 31 it climbs by 64 a shade: 31, 95, 159, 223,
// then 287 capped to 255. From 0 it stays 0 up to shade 3, then runs 31, 95, 159, 223. A red hue
// thus goes from dark to full red and then towards white.
int palette_component(int x, int shade)
{
    int value;
    if (x > 0)
        value = x + (2 * x + 2) * shade;
    else
        value = shade < 4 ? 0 : 64 * shade - 225;
    return std::min(value, 255);
}

// The string can be null, for instance without a current context, which counts as no support.
bool driver_has_non_pow2()
{
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return extensions && strstr(extensions, "ARB_texture_non_power_of_two");
}

// Sends the record's pixels to the texture it names and leaves no texture bound. It resets the
// filter to nearest, so texture_filter has to be called after it.
void upload(texture* t)
{
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
    // Set here because the alignment is global OpenGL state; rows of 4-byte pixels meet it at any
    // width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t->pixels);
    // No mipmaps are uploaded, and OpenGL's default minifying filter needs them: without this line
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The whole file, or null with the decoder's error number for an unreadable file.
uint8_t* read_png_file(const char* path, size_t* size, unsigned* error)
{
    FILE* f = fopen(path, "rb");
    // Stays -1 when the file cannot be opened or measured, so a single test below covers those
    // failures.
    long length = -1;
    if (f && fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    if (!f || length < 0 || fseek(f, 0, SEEK_SET) != 0) {
        if (f)
            fclose(f);
        *error = 78;
        return nullptr;
    }
    // One byte extra, so an empty file does not ask for 0 bytes, for which malloc may return null
    // and look like a lack of memory.
    uint8_t* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
    if (!data) {
        fclose(f);
        *error = 83;
        return nullptr;
    }
    size_t got = fread(data, 1, static_cast<size_t>(length), f);
    fclose(f);
    // A short read counts as unreadable, so the decoder is not given a partly filled buffer.
    if (got != static_cast<size_t>(length)) {
        free(data);
        *error = 78;
        return nullptr;
    }
    *size = got;
    return data;
}
} // namespace

// Packs red into the lowest byte: shade 4 of hue 1 is (255, 31, 31), or 0x1F1FFF. Out-of-range
// arguments give 0, which no valid pair does, since each hue has a component above 0.
uint32_t texture_palette_color(int shade, int hue)
{
    if (shade < 0 || shade > 7 || hue < 0 || hue > 7)
        return 0;
    uint32_t r = palette_component(palette_red[hue], shade);
    uint32_t g = palette_component(palette_green[hue], shade);
    uint32_t b = palette_component(palette_blue[hue], shade);
    return r | g << 8 | b << 16;
}

// Without non-power-of-two support, each side is rounded up, then capped: 300 x 200 becomes 512 x
// 256, or 256 x 256 under a limit of 256. With support, that limit gives 256 x 200. The sides are
// treated separately, so proportions may change; texture coordinates run from 0 to 1 and still
// cover the whole picture.
void texture_resize_rule(int width, int height, int limit, bool non_pow2, int* new_width, int* new_height)
{
    int w = width, h = height;
    if (!non_pow2) {
        w = 1;
        while (w < width)
            w *= 2;
        h = 1;
        while (h < height)
            h *= 2;
    }
    *new_width = std::min(w, limit);
    *new_height = std::min(h, limit);
}

// Bilinear scaling into a new buffer that the caller must free. Both source sides must be at least
// 1, as the index of the last texel is computed by subtracting 1 from their product.
uint8_t* texture_resample(const uint8_t* pixels, int width, int height, int new_width, int new_height)
{
    uint8_t* out = static_cast<uint8_t*>(calloc(static_cast<size_t>(new_width) * new_height, 4));
    check_allocation(out);
    // Neighbours past the last texel of the image (right and below on the last row) take
    // the last texel.
    const size_t last = static_cast<size_t>(width) * height - 1;
    for (int j = 0; j < new_height; j++) {
        // Target rows map back onto source rows: going from 2 rows to 4, rows 0 to 3 land on 0,
        // 0.5, 1 and 1.5. The whole part picks the texel and the fraction is the weight of the
        // next one.
        float y = static_cast<float>(j) * height / new_height;
        int v = static_cast<int>(y);
        float fy = y - v;
        for (int i = 0; i < new_width; i++) {
            float x = static_cast<float>(i) * width / new_width;
            int u = static_cast<int>(x);
            float fx = x - u;
            size_t p = static_cast<size_t>(v) * width + u;
            const size_t taps[4] = {std::min(p, last), std::min(p + 1, last), std::min(p + width, last),
                                    std::min(p + width + 1, last)};
            // The four weights add up to 1, so the blended value stays within a byte. With fx 0.5
            // and fy 0, the first two taps count half each.
            const float weights[4] = {(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx};
            for (int k = 0; k < 4; k++) {
                float sum = 0;
                for (int tap = 0; tap < 4; tap++)
                    sum += weights[tap] * pixels[taps[tap] * 4 + k];
                out[(static_cast<size_t>(j) * new_width + i) * 4 + k] = static_cast<uint8_t>(sum);
            }
        }
    }
    return out;
}

// The limit is the larger of the driver's maximum and minimum_limit; 0 leaves the driver's figure
// alone. Despite the name, sizes are not rounded to powers of two when the driver takes others.
void texture_resize_pow2(texture* t, int minimum_limit)
{
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    texture_resize_to(t, std::max(static_cast<int>(max_size), minimum_limit), driver_has_non_pow2());
}

// Changes the pixels in memory, not the OpenGL texture, so it has to run before upload. When the
// size changes, the old buffer is freed and pointers to it become invalid.
void texture_resize_to(texture* t, int limit, bool non_pow2)
{
    int new_width, new_height;
    texture_resize_rule(t->width, t->height, limit, non_pow2, &new_width, &new_height);
    if (new_width == t->width && new_height == t->height)
        return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", t->width, t->height, new_width, new_height, limit);
    uint8_t* resized = texture_resample(t->pixels, t->width, t->height, new_width, new_height);
    free(t->pixels);
    t->pixels = resized;
    t->width = new_width;
    t->height = new_height;
}

// On failure the record is left as it was, including a picture loaded earlier.
void texture_create(texture* t, const char* path)
{
    size_t size = 0;
    unsigned error = 0;
    uint8_t* file = read_png_file(path, &size, &error);
    unsigned char* decoded = nullptr;
    unsigned width = 0, height = 0;
    // Skipped when reading failed, which keeps the reader's error number for the warning below.
    if (file)
        error = lodepng_decode32(&decoded, &width, &height, file, size);
    free(file);
    if (error) {
        // The path says which of the many pictures is missing or damaged.
        log_warn("Could not load texture %s (%u): %s", path, error, lodepng_error_text(error));
        free(decoded);
        return;
    }
    // lodepng allocates with malloc by default, so the decoded buffer can be kept here and later
    // released with free.
    free(t->pixels);
    t->pixels = decoded;
    t->width = static_cast<int>(width);
    t->height = static_cast<int>(height);
    texture_resize_pow2(t, 0);
    glGenTextures(1, &t->texture_id);
    upload(t);
}

// Takes ownership of pixels, which must come from malloc. The caller should go on through
// t->pixels, because the resize may free the buffer passed in.
void texture_create_buffer(texture* t, int width, int height, uint8_t* pixels)
{
    // A non-null pixel pointer means the record already has a texture name, which is then reused.
    // Passing the same buffer again just uploads its new contents, so it must not be freed.
    if (!t->pixels)
        glGenTextures(1, &t->texture_id);
    else if (t->pixels != pixels)
        free(t->pixels);
    t->pixels = pixels;
    t->width = width;
    t->height = height;
    // The limit is at least the picture's own longer side, so a small figure from the driver does
    // not shrink it below that.
    texture_resize_pow2(t, std::max(width, height));
    upload(t);
}

// Writes 512 x 512 RGBA texels, so pixels must hold 1,048,576 bytes. The colour is uniform; the
// gradient lies in alpha.
void texture_gradient_fog_color(uint8_t* pixels, const float color[3])
{
    uint8_t rgb[3];
    // Clamped first, because converting a float outside a byte's range is undefined. 0.5 becomes
    // 127.
    for (int k = 0; k < 3; k++)
        rgb[k] = static_cast<uint8_t>(std::clamp(color[k], 0.0f, 1.0f) * 255.0f);
    for (int r = 0; r < fog_size; r++)
        for (int c = 0; c < fog_size; c++) {
            float d = std::sqrt(static_cast<float>((r - 256) * (r - 256) + (c - 256) * (c - 256)));
            uint8_t* p = pixels + (static_cast<size_t>(r) * fog_size + c) * 4;
            p[0] = rgb[0];
            p[1] = rgb[1];
            p[2] = rgb[2];
            // Alpha grows with the distance from the centre: 0 at (256, 256) and 255 at 256
            // texels, as the factor is 255/256. The corner at (0, 0) is about 362 away and is
            // capped to 255.
            p[3] = static_cast<uint8_t>(std::min(255, static_cast<int>(d * 0.99609375f)));
        }
}

// 0 selects nearest and 1 linear; other values change nothing.
void texture_filter(texture* t, int mode)
{
    if (mode != 0 && mode != 1)
        return;
    GLint filter = mode ? GL_LINEAR : GL_NEAREST;
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_init(const float fog_rgb[3])
{
    for (const TextureFile& file : texture_files)
        texture_create(file.record, file.path);
    // After the loading loop, since upload sets the nearest filter.
    texture_filter(&texture_ui_flags, 1);

    // Zeroed, so the gaps between the swatches stay fully transparent.
    uint8_t* palette = static_cast<uint8_t*>(calloc(palette_size * palette_size, 4));
    check_allocation(palette);
    for (int hue = 0; hue < 8; hue++)
        for (int shade = 0; shade < 8; shade++) {
            uint32_t color = texture_palette_color(shade, hue);
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 6; x++) {
                    // Swatches are 6 x 6 texels in cells of 8 x 8, shade across and hue down:
                    // shade 2 of hue 3 starts at x 16, y 24.
                    uint8_t* p = palette + ((8 * hue + y) * palette_size + 8 * shade + x) * 4;
                    p[0] = color & 0xFF;
                    p[1] = (color >> 8) & 0xFF;
                    p[2] = (color >> 16) & 0xFF;
                    p[3] = 255;
                }
        }
    texture_color_palette.pixels = palette;
    texture_color_palette.width = palette_size;
    texture_color_palette.height = palette_size;
    glGenTextures(1, &texture_color_palette.texture_id);
    upload(&texture_color_palette);

    const size_t overview_bytes = static_cast<size_t>(map_size_x) * map_size_z * 4;
    uint8_t* minimap = static_cast<uint8_t*>(malloc(overview_bytes));
    check_allocation(minimap);
    // Copied, because the minimap texture owns its pixels and may free them; map_overview stays
    // untouched. Without an overview, the minimap starts opaque white.
    if (map_overview)
        memcpy(minimap, map_overview, overview_bytes);
    else
        memset(minimap, 0xFF, overview_bytes);
    texture_create_buffer(&texture_minimap, map_size_x, map_size_z, minimap);

    uint8_t* fog = static_cast<uint8_t*>(malloc(fog_size * fog_size * 4));
    check_allocation(fog);
    texture_gradient_fog_color(fog, fog_rgb);
    texture_fog.pixels = fog;
    texture_fog.width = fog_size;
    texture_fog.height = fog_size;
    // 512 is a power of two and also the lowest limit passed, so the fog keeps its size.
    texture_resize_pow2(&texture_fog, fog_size);
    glGenTextures(1, &texture_fog.texture_id);
    upload(&texture_fog);
}

// Draws two triangles with whatever texture and state are current. (x, y) is the corner with
// texture coordinate (0, 0), and the rectangle extends to y - h, so v grows as y falls.
void texture_draw_empty(float x, float y, float w, float h)
{
    glBegin(GL_TRIANGLES);
    glTexCoord2f(0, 0);
    glVertex2f(x, y);
    glTexCoord2f(0, 1);
    glVertex2f(x, y - h);
    glTexCoord2f(1, 1);
    glVertex2f(x + w, y - h);
    glTexCoord2f(0, 0);
    glVertex2f(x, y);
    glTexCoord2f(1, 1);
    glVertex2f(x + w, y - h);
    glTexCoord2f(1, 0);
    glVertex2f(x + w, y);
    glEnd();
}

// Leaves the current colour to the caller. Must be paired with textured_end.
static void textured_begin(const texture* t)
{
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
}

// Switches blending and texturing off without restoring what was set before, so a caller that
// needs them on has to enable them again.
static void textured_end()
{
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void texture_draw(const texture* t, float x, float y, float w, float h)
{
    textured_begin(t);
    texture_draw_empty(x, y, w, h);
    textured_end();
}

void texture_draw_sub(const texture* t, float x, float y, float w, float h, float u, float v, float du, float dv)
{
    textured_begin(t);
    glBegin(GL_TRIANGLES);
    glTexCoord2f(u, v);
    glVertex2f(x, y);
    glTexCoord2f(u, v + dv);
    glVertex2f(x, y - h);
    glTexCoord2f(u + du, v + dv);
    glVertex2f(x + w, y - h);
    glTexCoord2f(u, v);
    glVertex2f(x, y);
    glTexCoord2f(u + du, v + dv);
    glVertex2f(x + w, y - h);
    glTexCoord2f(u + du, v);
    glVertex2f(x + w, y);
    glEnd();
    textured_end();
}

// Here (x, y) is the centre, not a corner as in texture_draw. The angle is in radians, and out
// receives six x, y pairs. With w 4, h 2 and a quarter turn about the origin, the first corner
// (-2, 1) moves to (-1, -2).
void texture_rotated_corners(float x, float y, float w, float h, float angle, float out[12])
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float corners[6][2] = {{-w / 2, h / 2}, {-w / 2, -h / 2}, {w / 2, -h / 2},
                                 {-w / 2, h / 2}, {w / 2, -h / 2},  {w / 2, h / 2}};
    for (int k = 0; k < 6; k++) {
        out[2 * k] = x + c * corners[k][0] - s * corners[k][1];
        out[2 * k + 1] = y + s * corners[k][0] + c * corners[k][1];
    }
}

void texture_draw_empty_rotated(float x, float y, float w, float h, float angle)
{
    float corners[12];
    texture_rotated_corners(x, y, w, h, angle, corners);
    // Listed in the same corner order as texture_rotated_corners; changing one order alone would
    // distort the picture.
    const float uv[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {1, 0}};
    glBegin(GL_TRIANGLES);
    for (int k = 0; k < 6; k++) {
        glTexCoord2f(uv[k][0], uv[k][1]);
        glVertex2f(corners[2 * k], corners[2 * k + 1]);
    }
    glEnd();
}

void texture_draw_rotated(const texture* t, float x, float y, float w, float h, float angle)
{
    textured_begin(t);
    texture_draw_empty_rotated(x, y, w, h, angle);
    textured_end();
}

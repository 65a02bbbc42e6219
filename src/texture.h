// texture.h - the interface pictures, the generated palette, minimap and fog textures, the
// rectangle drawing helpers of every 2-D screen and the flag atlas lookup.
// Main thread only (GL); texture_palette_color, texture_flag_offset, texture_gradient_fog_color
// and texture_resize_rule touch no GL and may be called anywhere.
#pragma once
#include <GL/gl.h>

#include <cstdint>

struct texture {
    int width = 0, height = 0; // after any resize
    GLuint texture_id = 0;     // 0 until created
    uint8_t* pixels = nullptr; // RGBA, rows top first; owned, kept after upload
};

// Pictures loaded by texture_init, named after their files under "png/".
extern texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo,
    texture_smgammo, texture_shotgunammo, texture_semi, texture_smg, texture_shotgun, texture_white,
    texture_target, texture_indicator, texture_player, texture_medical, texture_intel,
    texture_command, texture_tracer, texture_ui_wait, texture_ui_join, texture_ui_reload,
    texture_ui_bg, texture_ui_input, texture_ui_box_empty, texture_ui_box_check, texture_ui_arrow,
    texture_ui_flags;
// Generated: the 8 x 8 block-colour palette (64 x 64), the map overview (512 x 512) and the
// circular fog gradient (512 x 512).
extern texture texture_color_palette, texture_minimap, texture_fog;

// Loads the pictures, then makes the palette, minimap and fog textures (the fog from the
// frame's fog colour, fog_rgb). Once, after the GL context exists and the map overview is
// allocated. A missing picture is a warning.
void texture_init(const float fog_rgb[3]);

// Loads one PNG. Failure: WARN "Could not load texture <path> (%u): %s" and an unnamed texture.
void texture_create(texture* t, const char* path);
// Makes or refreshes a texture from an RGBA buffer the record takes over (a buffer it
// already holds may be passed again).
void texture_create_buffer(texture* t, int width, int height, uint8_t* pixels);
// Resamples to what the driver takes (see texture_resize_rule), logging the change.
void texture_resize_pow2(texture* t, int minimum_limit);
// The same for a given limit and driver (no GL): the fuzz target and tests.
void texture_resize_to(texture* t, int limit, bool non_pow2);
// The target size of the resize: non_pow2 is whether the driver has ARB_texture_non_power_of_two.
void texture_resize_rule(int width, int height, int limit, bool non_pow2, int* new_width, int* new_height);
// Bilinear resample of an RGBA image into a new malloc'd buffer of the target size.
uint8_t* texture_resample(const uint8_t* pixels, int width, int height, int new_width, int new_height);

// Colour of palette cell (shade, hue), both 0..7, as 0x00BBGGRR.
uint32_t texture_palette_color(int shade, int hue);
// Rewrites the 512 x 512 fog pixels from a colour (components 0..1); the caller re-uploads
// them with texture_create_buffer.
void texture_gradient_fog_color(uint8_t* pixels, const float color[3]);
void texture_filter(texture* t, int mode); // 0 nearest, 1 linear; others change nothing

// Rectangles in the 2-D projection (pixels, y up): (x, y) is the top-left corner, (x + w,
// y - h) the bottom-right; the first image row is drawn at the top.
void texture_draw_empty(float x, float y, float w, float h);
void texture_draw(const texture* t, float x, float y, float w, float h);
void texture_draw_sub(const texture* t, float x, float y, float w, float h, float u, float v, float du, float dv);
// The six corners (x, y pairs) texture_draw_empty_rotated draws, in drawing order.
void texture_rotated_corners(float x, float y, float w, float h, float angle, float out[12]);
// Centred on (x, y), rotated counter-clockwise by angle radians.
void texture_draw_empty_rotated(float x, float y, float w, float h, float angle);
void texture_draw_rotated(const texture* t, float x, float y, float w, float h, float angle);

// The countries of the flag atlas in ascending byte order; flag i lies at column i mod 14,
// row i / 14. One flag is 0.0703125 x 0.046875 texture units; the unknown flag is at
// (0, 0.9375).
inline constexpr int texture_flag_count = 250;
inline constexpr int texture_flag_columns = 14;
inline constexpr float texture_flag_width = 0.0703125f, texture_flag_height = 0.046875f;
inline constexpr float texture_flag_unknown_v = 0.9375f;
extern const char texture_flag_codes[texture_flag_count][3];
void texture_flag_offset(const char* country, float* u, float* v);

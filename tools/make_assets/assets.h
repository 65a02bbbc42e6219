// assets.h - the asset generator's parts: voxel models, images, sounds and fonts, each
// written into the run folder given on the command line.
#pragma once
#include "model.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes to run/relative; false (with a message on stderr) when it cannot.
bool asset_write(const std::string& run, const char* relative, const void* data, size_t size);

// --- Voxel building (voxels.cpp). Coordinates: x to the model's left, y forward, h up.
// Colours are 0xRRGGBB; team_color marks voxels that take the team's colour.
inline constexpr int32_t team_color = 0;
inline constexpr int32_t empty_cell = -1;

struct Voxels {
    kv6_grid grid;
};

void voxels_init(Voxels& v, int size_x, int size_y, int size_z);
void voxels_pivot(Voxels& v, float x, float y, float h);
void voxels_set(Voxels& v, int x, int y, int h, int32_t color);
int32_t voxels_get(const Voxels& v, int x, int y, int h);
// Inclusive boxes; cells outside the grid are skipped.
void voxels_box(Voxels& v, int x0, int y0, int h0, int x1, int y1, int h1, int32_t color);
// Fills the cells whose centres lie in the ellipsoid of centre c and radii r.
void voxels_ellipsoid(Voxels& v, float cx, float cy, float ch, float rx, float ry, float rh, int32_t color);
// A cylinder along y from y0 to y1 (inclusive) of radius r around (cx, ch).
void voxels_cylinder_y(Voxels& v, float cx, float ch, float r, int y0, int y1, int32_t color);
// A cylinder along h.
void voxels_cylinder_h(Voxels& v, float cx, float cy, float r, int h0, int h1, int32_t color);
// A thick line between two cell centres.
void voxels_line(Voxels& v, float x0, float y0, float h0, float x1, float y1, float h1, float radius,
                 int32_t color);
// Recolours the filled cells inside the box, leaving empty ones empty.
void voxels_paint_box(Voxels& v, int x0, int y0, int h0, int x1, int y1, int h1, int32_t color);
// Varies the brightness of non-team cells a little, deterministically, so flat areas read as
// material rather than plastic. amount in colour steps.
void voxels_grain(Voxels& v, int amount, uint32_t seed);
// Mirrors the cells of the half x < size_x / 2 onto the other half.
void voxels_mirror_x(Voxels& v);
std::vector<uint8_t> voxels_encode(const Voxels& v);

// --- The parts of the generator.
struct ModelFile {
    const char* path;
    void (*build)(Voxels& v);
};
extern const ModelFile model_files[21];

bool make_models(const std::string& run);
bool make_images(const std::string& run);
bool make_sounds(const std::string& run);
bool make_fonts(const std::string& run);

// The flag atlas: 256 x 256 RGBA, 14 flags of 18 x 12 pixels per row in the order of the
// country table, and the unknown flag at row 20, column 0.
std::vector<uint8_t> flags_atlas(int* width, int* height);

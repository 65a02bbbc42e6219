// A small voxel sculpting kit: boxes, ellipsoids, cylinders and lines into a kv6_grid.
#include "assets.h"

#include <algorithm>
#include <cmath>

// Sculpts by overwriting cells of one dense grid, so where shapes overlap the later call wins.
// Shape, grain and mirror loops write through voxels_set, which drops cells outside the grid, so a
// shape may stick out over an edge. voxels_init has to come first: it sizes the cells, empties
// them and puts the pivot at the centre, which undoes an earlier voxels_pivot. Grain and mirroring
// work on what is already there, so they belong after the shapes they should affect, and
// voxels_encode after them all.
void voxels_init(Voxels& v, int size_x, int size_y, int size_z)
{
    v.grid.size_x = size_x;
    v.grid.size_y = size_y;
    v.grid.size_z = size_z;
    v.grid.cells.assign(static_cast<size_t>(size_x) * size_y * size_z, empty_cell);
    voxels_pivot(v, size_x * 0.5f, size_y * 0.5f, size_z * 0.5f);
}

void voxels_pivot(Voxels& v, float x, float y, float h)
{
    v.grid.pivot_x = x;
    v.grid.pivot_y = y;
    v.grid.pivot_z = h;
}

static bool inside(const Voxels& v, int x, int y, int h)
{
    return x >= 0 && y >= 0 && h >= 0 && x < v.grid.size_x && y < v.grid.size_y && h < v.grid.size_z;
}

// x runs fastest, then y, then h: in a 4 x 3 grid, cell (1, 2, 1) is 1 + 2 * 4 + 1 * 4 * 3 = 21.
// Callers check inside() first, since a negative coordinate would wrap in size_t.
static size_t cell_index(const Voxels& v, int x, int y, int h)
{
    return static_cast<size_t>(x) + static_cast<size_t>(y) * v.grid.size_x +
           static_cast<size_t>(h) * v.grid.size_x * v.grid.size_y;
}

void voxels_set(Voxels& v, int x, int y, int h, int32_t color)
{
    if (inside(v, x, y, h))
        v.grid.cells[cell_index(v, x, y, h)] = color;
}

int32_t voxels_get(const Voxels& v, int x, int y, int h)
{
    return inside(v, x, y, h) ? v.grid.cells[cell_index(v, x, y, h)] : empty_cell;
}

// Both corners are included and may come in either order: x from 4 to 2 fills three cells. With
// empty_cell as the colour it carves a hole.
void voxels_box(Voxels& v, int x0, int y0, int h0, int x1, int y1, int h1, int32_t color)
{
    for (int h = std::min(h0, h1); h <= std::max(h0, h1); h++)
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++)
            for (int x = std::min(x0, x1); x <= std::max(x0, x1); x++)
                voxels_set(v, x, y, h, color);
}

void voxels_paint_box(Voxels& v, int x0, int y0, int h0, int x1, int y1, int h1, int32_t color)
{
    for (int h = std::min(h0, h1); h <= std::max(h0, h1); h++)
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++)
            for (int x = std::min(x0, x1); x <= std::max(x0, x1); x++)
                if (voxels_get(v, x, y, h) != empty_cell)
                    voxels_set(v, x, y, h, color);
}

void voxels_ellipsoid(Voxels& v, float cx, float cy, float ch, float rx, float ry, float rh, int32_t color)
{
    for (int h = 0; h < v.grid.size_z; h++)
        for (int y = 0; y < v.grid.size_y; y++)
            for (int x = 0; x < v.grid.size_x; x++) {
                // Cell centres are tested, with cx in grid units: cx = 4 and rx = 4 cover cells 0
                // to 7, as cell 7 gives 3.5 / 4 and cell 8 gives 4.5 / 4.
                float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry, dh = (h + 0.5f - ch) / rh;
                if (dx * dx + dy * dy + dh * dh <= 1.0f)
                    voxels_set(v, x, y, h, color);
            }
}

void voxels_cylinder_y(Voxels& v, float cx, float ch, float r, int y0, int y1, int32_t color)
{
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++)
        for (int h = 0; h < v.grid.size_z; h++)
            for (int x = 0; x < v.grid.size_x; x++) {
                float dx = x + 0.5f - cx, dh = h + 0.5f - ch;
                if (dx * dx + dh * dh <= r * r)
                    voxels_set(v, x, y, h, color);
            }
}

void voxels_cylinder_h(Voxels& v, float cx, float cy, float r, int h0, int h1, int32_t color)
{
    for (int h = std::min(h0, h1); h <= std::max(h0, h1); h++)
        for (int y = 0; y < v.grid.size_y; y++)
            for (int x = 0; x < v.grid.size_x; x++) {
                float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
                if (dx * dx + dy * dy <= r * r)
                    voxels_set(v, x, y, h, color);
            }
}

void voxels_line(Voxels& v, float x0, float y0, float h0, float x1, float y1, float h1, float radius,
                 int32_t color)
{
    float dx = x1 - x0, dy = y1 - y0, dh = h1 - h0;
    float length_sq = dx * dx + dy * dy + dh * dh;
    for (int h = 0; h < v.grid.size_z; h++)
        for (int y = 0; y < v.grid.size_y; y++)
            for (int x = 0; x < v.grid.size_x; x++) {
                // The halves cancel, so the end points name cells, unlike the centres of the
                // ellipsoid and cylinders: x0 = 3 runs through the middle of cell 3.
                float px = x + 0.5f - (x0 + 0.5f), py = y + 0.5f - (y0 + 0.5f), ph = h + 0.5f - (h0 + 0.5f);
                // t is the nearest point of the segment, 0 at the start and 1 at the end. Clamping
                // it rounds the ends; a line of zero length keeps t = 0 and becomes a ball.
                float t = length_sq > 0 ? std::clamp((px * dx + py * dy + ph * dh) / length_sq, 0.0f, 1.0f) : 0.0f;
                float ex = px - t * dx, ey = py - t * dy, eh = ph - t * dh;
                if (ex * ex + ey * ey + eh * eh <= radius * radius)
                    voxels_set(v, x, y, h, color);
            }
}

// Depends on position and seed alone, so the same model gets the same grain each run. The shifts
// bring high bits down to where the modulo in voxels_grain makes use of them.
static uint32_t hash3(int x, int y, int h, uint32_t seed)
{
    uint32_t k = seed ^ static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^
                 static_cast<uint32_t>(h) * 0xC2B2AE3Du;
    k ^= k >> 15;
    k *= 0x2C1B3C6Du;
    k ^= k >> 12;
    k *= 0x297A2D39u;
    k ^= k >> 15;
    return k;
}

void voxels_grain(Voxels& v, int amount, uint32_t seed)
{
    for (int h = 0; h < v.grid.size_z; h++)
        for (int y = 0; y < v.grid.size_y; y++)
            for (int x = 0; x < v.grid.size_x; x++) {
                int32_t color = voxels_get(v, x, y, h);
                if (color == empty_cell || color == team_color)
                    continue;
                // One delta serves all three channels, so the voxel gets lighter or darker: amount
                // 8 gives a remainder of 0 to 16, thus -8 to 8.
                int delta = static_cast<int>(hash3(x, y, h, seed) % (2 * amount + 1)) - amount;
                int32_t out = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    // Never reaches 0 in all three channels: that would make a team voxel.
                    int c = std::clamp(((color >> shift) & 0xFF) + delta, 1, 255);
                    out |= c << shift;
                }
                voxels_set(v, x, y, h, out);
            }
}

// The low x half overwrites the high half, empty cells included. With an odd width the middle
// column stays: of 5 columns, 0 goes to 4 and 1 to 3.
void voxels_mirror_x(Voxels& v)
{
    for (int h = 0; h < v.grid.size_z; h++)
        for (int y = 0; y < v.grid.size_y; y++)
            for (int x = 0; x < v.grid.size_x / 2; x++)
                voxels_set(v, v.grid.size_x - 1 - x, y, h, voxels_get(v, x, y, h));
}

std::vector<uint8_t> voxels_encode(const Voxels& v) { return kv6_encode(v.grid); }

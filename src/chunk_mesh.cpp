// chunk_mesh.cpp - the naive and the greedy chunk meshers.
//
// Both first copy the cells they look at (the chunk, a one-cell ring around it wrapped
// across the map's edges, and for sunlight the nine rows in front of it) under each
// column's shared lock, then mesh from the copy.
#include "chunk.h"

#include "log.h"
#include "map.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int ring = chunk_size + 2;      // the chunk and its neighbours on each side
constexpr int sun_rows = 9;               // rows z0 - 9 .. z0 - 1, unwrapped
constexpr int height = map_size_y;

enum Face { face_z_low, face_z_high, face_x_low, face_x_high, face_top, face_bottom };

// Naive factors, and the greedy ones: 0.65 times 0.7, 0.6, 0.9, 0.8, 1.0, 0.5, each
// product rounded to single precision.
constexpr float naive_factor[6] = {0.875f, 0.625f, 0.75f, 0.75f, 1.0f, 0.5f};
constexpr float greedy_base = 0.65f;
constexpr float greedy_factor[6] = {greedy_base * 0.7f, greedy_base * 0.6f, greedy_base * 0.9f,
                                    greedy_base * 0.8f, greedy_base * 1.0f, greedy_base * 0.5f};

struct ChunkCells {
    int x0, z0;
    // x0-1..x0+16 by z0-1..z0+16 by y, the ring wrapped across the map edges.
    int32_t cells[ring * ring * height];
    // Rows z0-9..z0-1 over x0..x0+15, not wrapped (outside the map is air): sunlight.
    int32_t front[sun_rows * chunk_size * height];

    int32_t at(int x, int y, int z) const // chunk-relative, x and z in -1..16
    {
        return cells[((z + 1) * ring + (x + 1)) * height + y];
    }
    bool solid(int x, int y, int z) const { return at(x, y, z) != -1; }
    bool visible(int x, int y, int z, int face) const
    {
        switch (face) {
        case face_z_low: return !solid(x, y, z - 1);
        case face_z_high: return !solid(x, y, z + 1);
        case face_x_low: return !solid(x - 1, y, z);
        case face_x_high: return !solid(x + 1, y, z);
        case face_top: return y == height - 1 || !solid(x, y + 1, z);
        default: return y > 0 && !solid(x, y - 1, z);
        }
    }
    // The sunlight of map_sun_factor from the copy.
    double sun(int x, int y, int z) const
    {
        int light = 127;
        for (int k = 1; k <= 9 && y + k <= height - 1; k++) {
            const int cz = z - k;
            const int32_t c = cz >= 0 ? at(x, y + k, cz) : front[((cz + sun_rows) * chunk_size + x) * height + y + k];
            if (c != -1)
                light -= 20 - 2 * k;
        }
        return double(light) * double(1.0f / 127.0f);
    }
};

void copy_column(int x, int z, int32_t* out)
{
    std::shared_lock lock(map_locks[size_t(x) + size_t(z) * map_size_x]);
    for (int y = 0; y < height; y++)
        out[y] = map_colors[map_index(x, y, z)];
}

void copy_cells(ChunkCells* c, int x0, int z0)
{
    std::shared_lock grid(map_grid_lock);
    c->x0 = x0;
    c->z0 = z0;
    for (int dz = -1; dz <= chunk_size; dz++)
        for (int dx = -1; dx <= chunk_size; dx++) {
            const int x = (x0 + dx + map_size_x) % map_size_x, z = (z0 + dz + map_size_z) % map_size_z;
            copy_column(x, z, &c->cells[((dz + 1) * ring + (dx + 1)) * height]);
        }
    for (int r = 0; r < sun_rows; r++)
        for (int dx = 0; dx < chunk_size; dx++) {
            int32_t* out = &c->front[(r * chunk_size + dx) * height];
            const int z = z0 - sun_rows + r;
            if (z < 0)
                for (int y = 0; y < height; y++)
                    out[y] = -1;
            else
                copy_column(x0 + dx, z, out);
        }
}

// The copy is big; each thread keeps one.
ChunkCells& thread_cells()
{
    thread_local std::vector<ChunkCells> storage(1);
    return storage[0];
}

struct Rgb {
    int r, g, b;
};
Rgb channels(int32_t color) { return Rgb{color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF}; }
// Exact product, truncated: in single precision 200 x 0.45499998 would become 91.
int scaled(int channel, double factor) { return int(double(channel) * factor); }

void put_quad(ChunkJob* job, int quad, const int corners[4][3], Rgb color)
{
    int16_t* v = job->vertices + size_t(quad) * 12;
    uint8_t* c = job->colors + size_t(quad) * 12;
    for (int i = 0; i < 4; i++) {
        for (int a = 0; a < 3; a++)
            v[i * 3 + a] = int16_t(corners[i][a]);
        c[i * 3 + 0] = uint8_t(color.r);
        c[i * 3 + 1] = uint8_t(color.g);
        c[i * 3 + 2] = uint8_t(color.b);
    }
}

// A failure is reported as the naive mesher's, the one caller.
void resize_arrays(ChunkJob* job, int capacity)
{
    int16_t* vertices = static_cast<int16_t*>(realloc(job->vertices, size_t(capacity) * 24));
    check_allocation_at(vertices, "chunk_generate_naive", __LINE__);
    job->vertices = vertices;
    uint8_t* colors = static_cast<uint8_t*>(realloc(job->colors, size_t(capacity) * 12));
    check_allocation_at(colors, "chunk_generate_naive", __LINE__);
    job->colors = colors;
    job->capacity = capacity;
}

// Corners of the unit face of cell (x, y, z), wound counter-clockwise from outside.
void unit_face(int face, int x, int y, int z, int out[4][3])
{
    const int corners[6][4][3] = {
        {{x, y, z}, {x, y + 1, z}, {x + 1, y + 1, z}, {x + 1, y, z}},
        {{x, y, z + 1}, {x + 1, y, z + 1}, {x + 1, y + 1, z + 1}, {x, y + 1, z + 1}},
        {{x, y, z}, {x, y, z + 1}, {x, y + 1, z + 1}, {x, y + 1, z}},
        {{x + 1, y, z}, {x + 1, y + 1, z}, {x + 1, y + 1, z + 1}, {x + 1, y, z + 1}},
        {{x, y + 1, z}, {x, y + 1, z + 1}, {x + 1, y + 1, z + 1}, {x + 1, y + 1, z}},
        {{x, y, z}, {x + 1, y, z}, {x + 1, y, z + 1}, {x, y, z + 1}},
    };
    memcpy(out, corners[face], sizeof corners[face]);
}

} // namespace

void chunk_generate_naive(ChunkJob* job)
{
    ChunkCells& c = thread_cells();
    copy_cells(&c, job->x0, job->z0);
    int quads = 0, top = 0;
    for (int z = 0; z < chunk_size; z++)
        for (int x = 0; x < chunk_size; x++)
            for (int y = 0; y < height; y++) {
                const int32_t color = c.at(x, y, z);
                if (color == -1)
                    continue;
                if (y > top)
                    top = y;
                const double s = c.sun(x, y, z);
                const Rgb base = channels(color);
                const Rgb shaded{scaled(base.r, s), scaled(base.g, s), scaled(base.b, s)};
                for (int face = 0; face < 6; face++) {
                    if (!c.visible(x, y, z, face))
                        continue;
                    if (quads == job->capacity)
                        resize_arrays(job, job->capacity + 512);
                    int corners[4][3];
                    unit_face(face, job->x0 + x, y, job->z0 + z, corners);
                    const double f = naive_factor[face];
                    put_quad(job, quads++, corners, Rgb{scaled(shaded.r, f), scaled(shaded.g, f), scaled(shaded.b, f)});
                }
            }
    job->vertex_count = quads * 4;
    job->max_height = top + 1;
}

namespace {

// One face family of the greedy mesher: which axes its slices, start cells and two
// extensions run along, in chunk-relative coordinates (0 = x, 1 = y, 2 = z).
struct Family {
    int slice_axis, outer_axis, inner_axis; // start cells: outer then inner ascending
    int first_axis, second_axis;            // extensions
    int faces[2];
};
constexpr Family families[3] = {
    {2, 0, 1, 1, 0, {face_z_low, face_z_high}},
    {0, 2, 1, 1, 2, {face_x_low, face_x_high}},
    {1, 0, 2, 0, 2, {face_top, face_bottom}},
};

int axis_extent(int axis) { return axis == 1 ? height : chunk_size; }

// Corners of a merged rectangle starting at (x, y, z) (map coordinates) with extents
// w (x), h (y), d (z), in the face's cycle from its unit face's second corner.
void rectangle_face(int face, int x, int y, int z, int w, int h, int d, int out[4][3])
{
    const int corners[6][4][3] = {
        {{x, y + h, z}, {x + w, y + h, z}, {x + w, y, z}, {x, y, z}},
        {{x + w, y, z + 1}, {x + w, y + h, z + 1}, {x, y + h, z + 1}, {x, y, z + 1}},
        {{x, y, z + d}, {x, y + h, z + d}, {x, y + h, z}, {x, y, z}},
        {{x + 1, y + h, z}, {x + 1, y + h, z + d}, {x + 1, y, z + d}, {x + 1, y, z}},
        {{x, y + 1, z + d}, {x + w, y + 1, z + d}, {x + w, y + 1, z}, {x, y + 1, z}},
        {{x + w, y, z}, {x + w, y, z + d}, {x, y, z + d}, {x, y, z}},
    };
    memcpy(out, corners[face], sizeof corners[face]);
}

} // namespace

void chunk_generate_greedy(ChunkJob* job)
{
    ChunkCells& c = thread_cells();
    copy_cells(&c, job->x0, job->z0);

    // One bit per visible face of every cell, in the face table's order.
    thread_local std::vector<uint8_t> visible_faces(size_t(chunk_size) * chunk_size * height);
    auto face_bits = [&](int x, int y, int z) -> uint8_t& {
        return visible_faces[(size_t(z) * chunk_size + x) * height + y];
    };
    int faces = 0, top = 0;
    for (int z = 0; z < chunk_size; z++)
        for (int x = 0; x < chunk_size; x++)
            for (int y = 0; y < height; y++) {
                uint8_t bits = 0;
                if (c.solid(x, y, z)) {
                    if (y > top)
                        top = y;
                    for (int face = 0; face < 6; face++) {
                        const bool shown = c.visible(x, y, z, face);
                        bits |= uint8_t(shown << face);
                        faces += shown;
                    }
                }
                face_bits(x, y, z) = bits;
            }
    free(job->vertices);
    free(job->colors);
    job->vertices = static_cast<int16_t*>(malloc(size_t(faces + 1) * 24));
    check_allocation(job->vertices);
    job->colors = static_cast<uint8_t*>(malloc(size_t(faces + 1) * 12));
    check_allocation(job->colors);
    job->capacity = faces + 1;

    int quads = 0;
    // Merge flags of the current slice, one grid per face of the family, indexed by the
    // cell's (outer, inner) position in the slice.
    static_assert(chunk_size <= height);
    bool merged[2][chunk_size][height]; // [face][outer][inner]: outer is always x or z
    for (const Family& fam : families) {
        const int outer_extent = axis_extent(fam.outer_axis), inner_extent = axis_extent(fam.inner_axis);
        for (int slice = 0; slice < axis_extent(fam.slice_axis); slice++) {
            memset(merged, 0, sizeof merged);
            auto cell_of = [&](int outer, int inner, int p[3]) {
                p[fam.slice_axis] = slice;
                p[fam.outer_axis] = outer;
                p[fam.inner_axis] = inner;
            };
            for (int outer = 0; outer < outer_extent; outer++)
                for (int inner = 0; inner < inner_extent; inner++) {
                    int start[3];
                    cell_of(outer, inner, start);
                    const int32_t color = c.at(start[0], start[1], start[2]);
                    if (color == -1)
                        continue;
                    for (int side = 0; side < 2; side++) {
                        const int face = fam.faces[side];
                        bool(*grid)[height] = merged[side];
                        auto qualifies = [&](const int p[3]) {
                            for (int a = 0; a < 3; a++)
                                if (p[a] < 0 || p[a] >= axis_extent(a))
                                    return false;
                            const int o = p[fam.outer_axis], i = p[fam.inner_axis];
                            return (face_bits(p[0], p[1], p[2]) >> face & 1) && c.at(p[0], p[1], p[2]) == color &&
                                   !grid[o][i];
                        };
                        if (!qualifies(start))
                            continue;
                        int length1 = 1;
                        for (;;) {
                            int p[3] = {start[0], start[1], start[2]};
                            p[fam.first_axis] += length1;
                            if (!qualifies(p))
                                break;
                            length1++;
                        }
                        int length2 = 1;
                        for (;;) {
                            bool row_ok = true;
                            for (int k = 0; k < length1 && row_ok; k++) {
                                int p[3] = {start[0], start[1], start[2]};
                                p[fam.second_axis] += length2;
                                p[fam.first_axis] += k;
                                row_ok = qualifies(p);
                            }
                            if (!row_ok)
                                break;
                            length2++;
                        }
                        for (int m = 0; m < length2; m++)
                            for (int k = 0; k < length1; k++) {
                                int p[3] = {start[0], start[1], start[2]};
                                p[fam.second_axis] += m;
                                p[fam.first_axis] += k;
                                grid[p[fam.outer_axis]][p[fam.inner_axis]] = true;
                            }
                        int extent[3] = {1, 1, 1};
                        extent[fam.first_axis] = length1;
                        extent[fam.second_axis] = length2;
                        int corners[4][3];
                        rectangle_face(face, job->x0 + start[0], start[1], job->z0 + start[2], extent[0], extent[1],
                                       extent[2], corners);
                        const Rgb base = channels(color);
                        const double f = greedy_factor[face];
                        put_quad(job, quads++, corners, Rgb{scaled(base.r, f), scaled(base.g, f), scaled(base.b, f)});
                    }
                }
        }
    }
    job->vertex_count = quads * 4;
    job->max_height = top + 1;
}

// map_draw.cpp - the map's client side: the chunk meshes that show a changed cell, the
// overview whitened with the grid, the sounds of falling groups, the damage marks and the
// falling groups drawn, and the groups' bursts into debris. Main thread only.
#include "map.h"

#include "chunk.h"
#include "gl.h"
#include "log.h"
#include "matrix.h"
#include "particle.h"
#include "sound.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// Queues the cell's chunk and every chunk whose mesh sees the cell.
static void queue_chunks(int x, int y, int z)
{
    chunk_queue_update(x, y, z);

    // Inside the map: a cell on a chunk border is seen by the neighbour chunk's mesh.
    int dx = 0, dz = 0;
    if (x > 0 && x % chunk_size == 0)
        dx = -1;
    else if (x < map_size_x - 1 && x % chunk_size == chunk_size - 1)
        dx = 1;
    if (z > 0 && z % chunk_size == 0)
        dz = -1;
    else if (z < map_size_z - 1 && z % chunk_size == chunk_size - 1)
        dz = 1;
    if (dx)
        chunk_queue_update(x + dx, y, z);
    if (dz)
        chunk_queue_update(x, y, z + dz);
    if (dx && dz)
        chunk_queue_update(x + dx, y, z + dz);

    // Sunlight slants towards -z over nine cells, so a cell shades cells up to nine further
    // along +z: in the next chunk row when it lies near the end of its own (no wrap here,
    // the sunlight treats cells outside the map as air).
    if (z % chunk_size + 9 >= chunk_size && z + 9 < map_size_z)
        chunk_queue_update(x, y, z + 9);

    // Meshes wrap around the map's edges, so an edge cell is seen from the opposite edge.
    if (x == 0)
        chunk_queue_update(map_size_x - 1, y, z);
    else if (x == map_size_x - 1)
        chunk_queue_update(0, y, z);
    if (z == 0)
        chunk_queue_update(x, y, map_size_z - 1);
    else if (z == map_size_z - 1)
        chunk_queue_update(x, y, 0);
}

static void clear_overview()
{
    std::lock_guard<std::mutex> hold(chunk_overview_lock);
    memset(map_overview, 0xFF, map_column_count * 4);
}

static void play(MapSound sound, Vec3 at)
{
    sound_create(nullptr, false, sound == map_sound_debris ? &sound_debris : &sound_bounce, at.x, at.y, at.z);
}

// In force from the start in every program that links the client.
[[maybe_unused]] static const bool effects_installed = (map_effects = MapEffects{queue_chunks, clear_overview, play}, true);

void map_damage_draw(float now)
{
    matrix_identity();
    matrix_upload();
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0.0f, -100.0f);
    glEnable(GL_BLEND);
    // Set here rather than inherited from whatever drew last (before any text is drawn
    // the GL default would paint the marks solid black).
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (MapDamage& d : map_damage) {
        if (map_cell_get(d.x, d.y, d.z) == -1) {
            d.time = 0.0f;
            continue;
        }
        if (!map_damage_live(d, now))
            continue;
        const float x = float(d.x), y = float(d.y), z = float(d.z);
        // Faces bottom, top, z-low, z-high, x-low, x-high, each wound as the naive mesher's.
        const float faces[6][4][3] = {
            {{x, y, z}, {x + 1, y, z}, {x + 1, y, z + 1}, {x, y, z + 1}},
            {{x, y + 1, z}, {x, y + 1, z + 1}, {x + 1, y + 1, z + 1}, {x + 1, y + 1, z}},
            {{x, y, z}, {x, y + 1, z}, {x + 1, y + 1, z}, {x + 1, y, z}},
            {{x, y, z + 1}, {x + 1, y, z + 1}, {x + 1, y + 1, z + 1}, {x, y + 1, z + 1}},
            {{x, y, z}, {x, y, z + 1}, {x, y + 1, z + 1}, {x, y + 1, z}},
            {{x + 1, y, z}, {x + 1, y + 1, z}, {x + 1, y + 1, z + 1}, {x + 1, y, z + 1}},
        };
        glColor4ub(0, 0, 0, static_cast<GLubyte>(int(d.damage * 1.9125f)));
        glBegin(GL_TRIANGLES);
        for (const auto& face : faces) {
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int corner : order)
                glVertex3fv(face[corner]);
        }
        glEnd();
    }
    glDisable(GL_BLEND);
    glPolygonOffset(0.0f, 0.0f);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

// ---- the falling groups -----------------------------------------------------------------

// Each group's mesh, built on the group's first drawn frame.
static gl_mesh group_meshes[map_group_count];

namespace {

// Is (x, y, z) one of the group's blocks? The group's cells in a sorted copy would be faster
// for the mesh of a huge piece; a hash keeps it linear.
struct GroupCells {
    std::vector<uint32_t> keys;
    size_t mask = 0;
    explicit GroupCells(const CollapsingGroup& g)
    {
        size_t size = 16;
        while (size < size_t(g.count) * 2)
            size *= 2;
        keys.assign(size, 0);
        mask = size - 1;
        for (int i = 0; i < g.count; i++)
            add(g.nodes[i].x, g.nodes[i].y, g.nodes[i].z);
    }
    static uint32_t key(int x, int y, int z) { return uint32_t(map_index(x, y, z)) + 1; }
    void add(int x, int y, int z)
    {
        uint32_t k = key(x, y, z);
        size_t i = (k * 2654435761u) & mask;
        while (keys[i] && keys[i] != k)
            i = (i + 1) & mask;
        keys[i] = k;
    }
    bool has(int x, int y, int z) const
    {
        if (!map_inside(x, y, z))
            return false;
        uint32_t k = key(x, y, z);
        size_t i = (k * 2654435761u) & mask;
        while (keys[i]) {
            if (keys[i] == k)
                return true;
            i = (i + 1) & mask;
        }
        return false;
    }
};

struct Face {
    int dx, dy, dz;
    float shade;
    float corners[4][3]; // unit-cube corners, counter-clockwise seen from outside
};

// Bottom, top, z-1, z+1, x-1, x+1.
constexpr Face faces[6] = {
    {0, -1, 0, 0.5f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {0, 1, 0, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {0, 0, -1, 0.7f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {0, 0, 1, 0.6f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {-1, 0, 0, 0.9f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {1, 0, 0, 0.8f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
};

} // namespace

int map_group_mesh_arrays(const CollapsingGroup& g, float* positions, uint8_t* colors)
{
    GroupCells cells(g);
    int emitted = 0;
    for (int i = 0; i < g.count; i++) {
        const SearchNode& b = g.nodes[i];
        float j = float(b.x) - g.pivot.x, gy = float(b.y) - g.pivot.y, h = float(b.z) - g.pivot.z;
        uint32_t c = uint32_t(g.colors[i]);
        for (const Face& f : faces) {
            if (cells.has(b.x + f.dx, b.y + f.dy, b.z + f.dz))
                continue;
            uint8_t r = uint8_t(float(c & 0xFF) * f.shade), gr = uint8_t(float((c >> 8) & 0xFF) * f.shade),
                    bl = uint8_t(float((c >> 16) & 0xFF) * f.shade);
            for (const auto& corner : f.corners) {
                float* p = positions + size_t(emitted) * 12;
                uint8_t* col = colors + size_t(emitted) * 16;
                int v = int(&corner - f.corners);
                p[v * 3 + 0] = j + corner[0];
                p[v * 3 + 1] = gy + corner[1];
                p[v * 3 + 2] = h + corner[2];
                col[v * 4 + 0] = r;
                col[v * 4 + 1] = gr;
                col[v * 4 + 2] = bl;
                col[v * 4 + 3] = 204;
            }
            emitted++;
        }
    }
    return emitted;
}

static void build_mesh(CollapsingGroup& g, gl_mesh& mesh)
{
    g.mesh_built = 1;
    size_t faces_max = size_t(g.count) * 6;
    auto* positions = static_cast<float*>(calloc(faces_max * 12, sizeof(float)));
    check_allocation_at(positions, "map_collapsing_render", __LINE__);
    auto* colors = static_cast<uint8_t*>(calloc(faces_max, 16));
    check_allocation_at(colors, "map_collapsing_render", __LINE__);
    int emitted = map_group_mesh_arrays(g, positions, colors);
    gl_mesh_create(&mesh);
    gl_mesh_update(&mesh, emitted * 4, 1, colors, positions, nullptr);
    free(positions);
    free(colors);
}

static void retire(CollapsingGroup& g)
{
    gl_mesh& mesh = group_meshes[&g - collapsing_groups];
    if (g.mesh_built)
        gl_mesh_destroy(&mesh);
    mesh = gl_mesh{};
    map_group_free(g);
}

void map_collapsing_render(float dt)
{
    glEnable(GL_BLEND);
    for (CollapsingGroup& g : collapsing_groups) {
        if (!g.active)
            continue;
        MapGroupStep step = map_group_step(g, dt);

        matrix_push();
        matrix_identity();
        matrix_translate(g.position.x, g.position.y, g.position.z);
        matrix_rotate(g.angle_x, 1, 0, 0);
        matrix_rotate(g.angle_y, 0, 1, 0);
        matrix_upload();
        gl_mesh& mesh = group_meshes[&g - collapsing_groups];
        if (!g.mesh_built)
            build_mesh(g, mesh);
        gl_mesh_draw(&mesh, 1);

        if (step == map_group_resting) {
            // Two pieces of debris per block in block order, as far as the particle pool
            // has room: the blocks past a full pool would place nothing.
            for (int i = 0; i < g.count && particle_free_slots() > 0; i++) {
                const SearchNode& b = g.nodes[i];
                float v[4] = {b.x + 0.5f - g.pivot.x, b.y + 0.5f - g.pivot.y, b.z + 0.5f - g.pivot.z, 1.0f};
                matrix_vector(v);
                particle_create(uint32_t(g.colors[i]), v[0], v[1], v[2], 2.5f, 1.0f, 2, 0.25f, 0.4f);
            }
            log_info("a falling structure of %d blocks came to rest at %.1f %.1f %.1f", g.count, double(g.position.x),
                     double(g.position.y), double(g.position.z));
            retire(g);
        } else if (step == map_group_lost) {
            log_info("a falling structure of %d blocks left the map", g.count);
            retire(g);
        }
        matrix_pop();
    }
    glDisable(GL_BLEND);
}

void map_collapse_reset()
{
    for (CollapsingGroup& g : collapsing_groups)
        if (g.active)
            retire(g);
}

// map_collapse.cpp - structures cut off from the ground: the client's side of the support
// search (lifting a floating structure out of the map as a group) and the groups' fall,
// tumble, bounce, drawing and burst into particles. Main thread only.
#include "map.h"

#include "log.h"
#include "matrix.h"
#include "particle.h"
#include "sound.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

CollapsingGroup collapsing_groups[map_group_count] = {};

// The main thread is the only writer of cells, so its own reads need no column lock.
bool map_solid(const void*, int x, int y, int z)
{
    return map_inside(x, y, z) && map_colors[map_index(x, y, z)] != -1;
}

// A floating structure: into the first free group, out of the map. With every group busy
// the structure stays where it is.
static void start_group(void*, std::vector<SearchNode>& nodes)
{
    CollapsingGroup* g = nullptr;
    for (CollapsingGroup& candidate : collapsing_groups)
        if (!candidate.active) {
            g = &candidate;
            break;
        }
    if (!g)
        return;

    size_t count = nodes.size();
    auto* list = static_cast<SearchNode*>(calloc(count, sizeof(SearchNode)));
    check_allocation_at(list, "map_update_physics_sub", __LINE__);
    auto* colors = static_cast<int32_t*>(calloc(count, sizeof(int32_t)));
    check_allocation_at(colors, "map_update_physics_sub", __LINE__);
    std::copy(nodes.begin(), nodes.end(), list);

    double sum_x = 0, sum_y = 0, sum_z = 0;
    for (size_t i = 0; i < count; i++) {
        const SearchNode& n = list[i];
        colors[i] = map_cell_get(n.x, n.y, n.z);
        map_cell_set(n.x, n.y, n.z, -1);
        sum_x += n.x + 0.5;
        sum_y += n.y + 0.5;
        sum_z += n.z + 0.5;
    }
    Vec3 centre = {float(sum_x / double(count)), float(sum_y / double(count)), float(sum_z / double(count))};
    sound_create(nullptr, false, &sound_debris, centre.x, centre.y, centre.z);

    *g = CollapsingGroup{};
    g->nodes = list;
    g->colors = colors;
    g->count = int32_t(count);
    g->position = g->pivot = centre;
    g->active = 1;
    g->spin = uint8_t(rand() % 4);
    log_info("a structure of %zu blocks broke off at %.1f %.1f %.1f", count, double(centre.x),
             double(centre.y), double(centre.z));
}

void map_update_physics(int x, int y, int z)
{
    map_floating_search(x, y, z, map_solid, nullptr, start_group, nullptr);
}

void map_update_physics_sub(int x, int y, int z)
{
    thread_local std::vector<SearchNode> nodes;
    if (map_support_search(x, y, z, map_solid, nullptr, nodes))
        start_group(nullptr, nodes);
}

// ---- the falling groups -----------------------------------------------------------------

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

static void build_mesh(CollapsingGroup& g)
{
    g.mesh_built = 1;
    size_t faces_max = size_t(g.count) * 6;
    auto* positions = static_cast<float*>(calloc(faces_max * 12, sizeof(float)));
    check_allocation_at(positions, "map_collapsing_render", __LINE__);
    auto* colors = static_cast<uint8_t*>(calloc(faces_max, 16));
    check_allocation_at(colors, "map_collapsing_render", __LINE__);
    int emitted = map_group_mesh_arrays(g, positions, colors);
    gl_mesh_create(&g.mesh);
    gl_mesh_update(&g.mesh, emitted * 4, 1, colors, positions, nullptr);
    free(positions);
    free(colors);
}

static void retire(CollapsingGroup& g)
{
    free(g.nodes);
    free(g.colors);
    g.nodes = nullptr;
    g.colors = nullptr;
    if (g.mesh_built)
        gl_mesh_destroy(&g.mesh);
    g.mesh_built = 0;
    g.active = 0;
}

// Gone for good: the pivot has fallen far below the map, or below it beside the map, where
// nothing will ever stop it.
static bool lost(const Vec3& p)
{
    bool beside = p.x < 0 || p.x >= float(map_size_x) || p.z < 0 || p.z >= float(map_size_z);
    return p.y < -64.0f || (p.y < 0 && beside) || !std::isfinite(p.y);
}

// The cell a point lies in, each coordinate truncated towards zero; far-off points land in
// a cell that is merely outside the map.
static int cell_of(float v)
{
    return std::fabs(v) < 1e9f ? int(v) : -1000000;
}

void map_collapsing_render(float dt)
{
    glEnable(GL_BLEND);
    for (CollapsingGroup& g : collapsing_groups) {
        if (!g.active)
            continue;
        g.velocity.y -= dt;
        float k = dt * 32.0f;
        Vec3 next = {g.position.x + g.velocity.x * k, g.position.y + g.velocity.y * k,
                     g.position.z + g.velocity.z * k};
        int cx = cell_of(next.x), cy = cell_of(next.y), cz = cell_of(next.z);
        bool bounced = false;
        if (map_inside(cx, cy, cz) && map_cell_get(cx, cy, cz) != -1) {
            g.velocity.x *= 0.7f;
            g.velocity.y *= -0.7f;
            g.velocity.z *= 0.7f;
            g.spin = uint8_t((g.spin + 1) % 4);
            sound_create(nullptr, false, &sound_bounce, g.position.x, g.position.y, g.position.z);
            bounced = true;
        } else {
            g.position = next;
        }

        matrix_push();
        matrix_identity();
        matrix_translate(g.position.x, g.position.y, g.position.z);
        g.angle_x += (g.spin & 1) ? 75.0f * dt : -75.0f * dt;
        g.angle_y += (g.spin & 2) ? 75.0f * dt : -75.0f * dt;
        matrix_rotate(g.angle_x, 1, 0, 0);
        matrix_rotate(g.angle_y, 0, 1, 0);
        matrix_upload();
        if (!g.mesh_built)
            build_mesh(g);
        gl_mesh_draw(&g.mesh, 1);

        if (bounced && std::fabs(g.velocity.y) < 0.1f) {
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
        } else if (lost(g.position)) {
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

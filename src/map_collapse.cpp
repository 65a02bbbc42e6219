// map_collapse.cpp - structures cut off from the ground: the client's side of the support
// search (lifting a floating structure out of the map as a group) and the groups' fall,
// tumble and bounce. Their drawing and burst into particles are in map_draw.cpp.
// Main thread only.
#include "map.h"

#include "log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
    // Both arrays are written whole below, so they need no clearing first.
    auto* list = static_cast<SearchNode*>(malloc(count * sizeof(SearchNode)));
    auto* colors = static_cast<int32_t*>(malloc(count * sizeof(int32_t)));
    if (!list || !colors)
        check_allocation_at(nullptr, "map_update_physics_sub", __LINE__);
    memcpy(list, nodes.data(), count * sizeof(SearchNode));

    // The blocks leave the grid in one pass under the grid lock, as a decode writes it: the
    // chunk workers, the only other readers, wait at most for the cells of one chunk, and
    // the main thread, the only writer, reads the colours without locks.
    double sum_x = 0, sum_y = 0, sum_z = 0;
    {
        std::unique_lock grid(map_grid_lock);
        for (size_t i = 0; i < count; i++) {
            const SearchNode& n = list[i];
            int32_t& cell = map_colors[map_index(n.x, n.y, n.z)];
            colors[i] = cell;
            cell = -1;
            sum_x += n.x + 0.5;
            sum_y += n.y + 0.5;
            sum_z += n.z + 0.5;
        }
    }
    Vec3 centre = {float(sum_x / double(count)), float(sum_y / double(count)), float(sum_z / double(count))};
    if (map_effects.sound)
        map_effects.sound(map_sound_debris, centre);

    *g = CollapsingGroup{};
    g->nodes = list;
    g->colors = colors;
    g->count = int32_t(count);
    g->position = g->pivot = centre;
    g->active = 1;
    g->spin = uint8_t(rand() % 4);
    // What shows the blocks is told after they all left the grid: the client queues each
    // column's chunks once and starts the group's mesh.
    if (map_effects.group_left_map)
        map_effects.group_left_map(*g);
    else if (map_effects.cell_changed)
        for (size_t i = 0; i < count; i++)
            map_effects.cell_changed(list[i].x, list[i].y, list[i].z);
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

MapGroupStep map_group_step(CollapsingGroup& g, float dt)
{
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
        if (map_effects.sound)
            map_effects.sound(map_sound_bounce, g.position);
        bounced = true;
    } else {
        g.position = next;
    }
    g.angle_x += (g.spin & 1) ? 75.0f * dt : -75.0f * dt;
    g.angle_y += (g.spin & 2) ? 75.0f * dt : -75.0f * dt;

    if (bounced && std::fabs(g.velocity.y) < 0.1f)
        return map_group_resting;
    return lost(g.position) ? map_group_lost : map_group_falling;
}

void map_group_free(CollapsingGroup& g)
{
    free(g.nodes);
    free(g.colors);
    g.nodes = nullptr;
    g.colors = nullptr;
    g.mesh_built = 0;
    g.active = 0;
}

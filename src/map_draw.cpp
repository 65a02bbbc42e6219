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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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

namespace {

// The cells of a group's blocks, one bit each over their bounding box: is (x, y, z) one of
// the group's blocks?
struct GroupCells {
    int x0 = 0, y0 = 0, z0 = 0, sx = 0, sy = 0, sz = 0;
    std::vector<uint64_t> bits;

    GroupCells(const SearchNode* nodes, int count)
    {
        int x1 = -1, y1 = -1, z1 = -1;
        x0 = map_size_x, y0 = map_size_y, z0 = map_size_z;
        for (int i = 0; i < count; i++) {
            const SearchNode& n = nodes[i];
            if (!map_inside(n.x, n.y, n.z))
                continue;
            x0 = std::min(x0, n.x), y0 = std::min(y0, n.y), z0 = std::min(z0, n.z);
            x1 = std::max(x1, n.x), y1 = std::max(y1, n.y), z1 = std::max(z1, n.z);
        }
        if (x1 < 0)
            return;
        sx = x1 - x0 + 1, sy = y1 - y0 + 1, sz = z1 - z0 + 1;
        bits.assign((size_t(sx) * sy * sz + 63) / 64, 0);
        for (int i = 0; i < count; i++) {
            const SearchNode& n = nodes[i];
            if (map_inside(n.x, n.y, n.z)) {
                size_t b = bit(n.x, n.y, n.z);
                bits[b >> 6] |= uint64_t(1) << (b & 63);
            }
        }
    }
    size_t bit(int x, int y, int z) const
    {
        return (size_t(y - y0) * size_t(sz) + size_t(z - z0)) * size_t(sx) + size_t(x - x0);
    }
    bool has(int x, int y, int z) const
    {
        if (x < x0 || x >= x0 + sx || y < y0 || y >= y0 + sy || z < z0 || z >= z0 + sz)
            return false;
        size_t b = bit(x, y, z);
        return bits[b >> 6] >> (b & 63) & 1;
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

// The faces each block shows, a bit per face in the table's order; returns their number.
int group_face_masks(const SearchNode* nodes, int count, uint8_t* masks)
{
    GroupCells cells(nodes, count);
    int total = 0;
    for (int i = 0; i < count; i++) {
        const SearchNode& b = nodes[i];
        uint8_t mask = 0;
        for (int f = 0; f < 6; f++)
            if (!cells.has(b.x + faces[f].dx, b.y + faces[f].dy, b.z + faces[f].dz))
                mask |= uint8_t(1 << f);
        masks[i] = mask;
        total += __builtin_popcount(mask);
    }
    return total;
}

// The faces of the masks, block by block: 4 vertices of 3 floats relative to the pivot and
// 4 colour bytes each.
void group_write_faces(const SearchNode* nodes, const int32_t* block_colors, int count, Vec3 pivot,
                       const uint8_t* masks, float* positions, uint8_t* colors)
{
    for (int i = 0; i < count; i++) {
        if (!masks[i])
            continue;
        const SearchNode& b = nodes[i];
        float j = float(b.x) - pivot.x, gy = float(b.y) - pivot.y, h = float(b.z) - pivot.z;
        uint32_t c = uint32_t(block_colors[i]);
        for (int fi = 0; fi < 6; fi++) {
            if (!(masks[i] >> fi & 1))
                continue;
            const Face& f = faces[fi];
            uint8_t r = uint8_t(float(c & 0xFF) * f.shade), gr = uint8_t(float((c >> 8) & 0xFF) * f.shade),
                    bl = uint8_t(float((c >> 16) & 0xFF) * f.shade);
            for (int v = 0; v < 4; v++) {
                positions[v * 3 + 0] = j + f.corners[v][0];
                positions[v * 3 + 1] = gy + f.corners[v][1];
                positions[v * 3 + 2] = h + f.corners[v][2];
                colors[v * 4 + 0] = r;
                colors[v * 4 + 1] = gr;
                colors[v * 4 + 2] = bl;
                colors[v * 4 + 3] = 204;
            }
            positions += 12;
            colors += 16;
        }
    }
}

} // namespace

int map_group_mesh_arrays(const CollapsingGroup& g, float* positions, uint8_t* colors)
{
    std::vector<uint8_t> masks(size_t(std::max(g.count, 0)));
    int emitted = group_face_masks(g.nodes, g.count, masks.data());
    group_write_faces(g.nodes, g.colors, g.count, g.pivot, masks.data(), positions, colors);
    return emitted;
}

// A group of more blocks than this has its mesh built on a chunk worker, started as it
// breaks off; a smaller one here, on the first frame that draws it, in well under a
// millisecond.
constexpr int group_build_here_limit = 16384;

// Each group's mesh, once built.
static gl_mesh group_meshes[map_group_count];
static MapGroupMeshObserver group_mesh_observer = nullptr;

void map_set_group_mesh_observer(MapGroupMeshObserver observer) { group_mesh_observer = observer; }

namespace {

// A group's mesh being built on a worker. The worker reads the inputs and writes the
// outputs; the main thread touches the rest, and the outputs once the build is collected.
struct GroupBuild {
    const SearchNode* nodes;   // the group's arrays, alive until the build is collected
    const int32_t* colors;
    int count;
    Vec3 pivot;
    std::vector<float> positions;
    std::vector<uint8_t> face_colors;
    int faces = 0;
    int slot;                  // the group's table entry, or -1 once the group is gone
    std::vector<int> held;     // the chunks that keep their meshes until this one is drawn
};

// The build under way for each slot's group.
GroupBuild* group_builds[map_group_count];

void upload_group_mesh(int slot, int faces, const float* positions, const uint8_t* colors)
{
    gl_mesh& mesh = group_meshes[slot];
    gl_mesh_create(&mesh);
    gl_mesh_update(&mesh, faces * 4, 1, colors, positions, nullptr);
    collapsing_groups[slot].mesh_built = 1;
    if (group_mesh_observer)
        group_mesh_observer(slot, faces, positions, colors);
}

void release_chunks(GroupBuild& b)
{
    for (int chunk : b.held)
        chunk_release(chunk);
    b.held.clear();
}

// On a worker.
void build_run(void* context)
{
    auto* b = static_cast<GroupBuild*>(context);
    std::vector<uint8_t> masks(size_t(b->count));
    b->faces = group_face_masks(b->nodes, b->count, masks.data());
    b->positions.resize(size_t(b->faces) * 12);
    b->face_colors.resize(size_t(b->faces) * 16);
    group_write_faces(b->nodes, b->colors, b->count, b->pivot, masks.data(), b->positions.data(),
                      b->face_colors.data());
}

// On the main thread, from the chunk hand-over, before this frame draws the world: the
// group is drawn from this frame on, and the chunks that showed its blocks mesh again.
void build_done(void* context)
{
    auto* b = static_cast<GroupBuild*>(context);
    if (b->slot >= 0) {
        upload_group_mesh(b->slot, b->faces, b->positions.data(), b->face_colors.data());
        group_builds[b->slot] = nullptr;
        release_chunks(*b);
    } else {
        // The group went before its mesh was ready: the build owned its arrays since.
        free(const_cast<SearchNode*>(b->nodes));
        free(const_cast<int32_t*>(b->colors));
    }
    delete b;
}

// The cells whose chunks show a cell of column (x, z): its own chunk's, then those across a
// chunk border or corner, the one in sunlight's reach along +z, and across the map's
// wrapping edges. Returns their number (at most 7), as (x, z) pairs.
int chunks_showing(int x, int z, int (*cells)[2])
{
    int n = 0;
    cells[n][0] = x, cells[n++][1] = z;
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
        cells[n][0] = x + dx, cells[n++][1] = z;
    if (dz)
        cells[n][0] = x, cells[n++][1] = z + dz;
    if (dx && dz)
        cells[n][0] = x + dx, cells[n++][1] = z + dz;
    // Sunlight slants towards -z over nine cells, so a cell shades cells up to nine further
    // along +z: in the next chunk row when it lies near the end of its own (no wrap here,
    // the sunlight treats cells outside the map as air).
    if (z % chunk_size + 9 >= chunk_size && z + 9 < map_size_z)
        cells[n][0] = x, cells[n++][1] = z + 9;
    // Meshes wrap around the map's edges, so an edge cell is seen from the opposite edge.
    if (x == 0)
        cells[n][0] = map_size_x - 1, cells[n++][1] = z;
    else if (x == map_size_x - 1)
        cells[n][0] = 0, cells[n++][1] = z;
    if (z == 0)
        cells[n][0] = x, cells[n++][1] = map_size_z - 1;
    else if (z == map_size_z - 1)
        cells[n][0] = x, cells[n++][1] = 0;
    return n;
}

} // namespace

// Queues the cell's chunk and every chunk whose mesh sees the cell.
static void queue_chunks(int x, int y, int z)
{
    int cells[7][2];
    int n = chunks_showing(x, z, cells);
    for (int i = 0; i < n; i++)
        chunk_queue_update(cells[i][0], y, cells[i][1]);
}

// Which chunks a column's cells show in depends only on the column's chunk and on where in
// the chunk it lies: on its low or high x border or between, and on its low or high z border,
// within sunlight's reach of the next row (z mod 16 from 7) or neither. (At the map's edges
// the borders are the edges, the same for every column there.)
static int column_class(int x, int z)
{
    const int cx = x % chunk_size, cz = z % chunk_size;
    const int along_x = cx == 0 ? 0 : cx == chunk_size - 1 ? 1 : 2;
    const int along_z = cz == 0 ? 0 : cz == chunk_size - 1 ? 1 : cz >= 7 ? 2 : 3;
    return along_x * 4 + along_z;
}
constexpr int column_classes = 12;

// A group's blocks left the grid: the chunks that show them are queued in the order of the
// blocks, each column's once; a column that lies as an earlier one in the same chunk would
// queue only chunks already queued, and is passed over. A large group's mesh starts on a
// worker, and those chunks keep their meshes until it is drawn.
static void group_left_map(CollapsingGroup& g)
{
    const int slot = int(&g - collapsing_groups);
    GroupBuild* build = nullptr;
    if (g.count > group_build_here_limit && !group_builds[slot])
        build = new GroupBuild{g.nodes, g.colors, g.count, g.pivot, {}, {}, 0, slot, {}};
    static bool seen[chunk_count * column_classes];
    memset(seen, 0, sizeof seen);
    bool held[chunk_count] = {};
    for (int i = 0; i < g.count; i++) {
        const SearchNode& n = g.nodes[i];
        if (!map_inside(n.x, n.y, n.z))
            continue;
        const int kind = ((n.z / chunk_size) * chunk_row + n.x / chunk_size) * column_classes + column_class(n.x, n.z);
        if (seen[kind])
            continue;
        seen[kind] = true;
        int cells[7][2];
        int count = chunks_showing(n.x, n.z, cells);
        for (int c = 0; c < count; c++) {
            chunk_queue_update(cells[c][0], n.y, cells[c][1]);
            int chunk = (cells[c][1] / chunk_size) * chunk_row + cells[c][0] / chunk_size;
            if (build && !held[chunk]) {
                held[chunk] = true;
                build->held.push_back(chunk);
                chunk_hold(chunk);
            }
        }
    }
    if (build) {
        group_builds[slot] = build;
        chunk_queue_task(build_run, build_done, build);
    }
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
[[maybe_unused]] static const bool effects_installed =
    (map_effects = MapEffects{queue_chunks, clear_overview, play, group_left_map}, true);

static void build_mesh(CollapsingGroup& g)
{
    std::vector<uint8_t> masks(size_t(g.count));
    int emitted = group_face_masks(g.nodes, g.count, masks.data());
    auto* positions = static_cast<float*>(malloc(size_t(emitted) * 12 * sizeof(float) + 1));
    check_allocation_at(positions, "map_collapsing_render", __LINE__);
    auto* colors = static_cast<uint8_t*>(malloc(size_t(emitted) * 16 + 1));
    check_allocation_at(colors, "map_collapsing_render", __LINE__);
    group_write_faces(g.nodes, g.colors, g.count, g.pivot, masks.data(), positions, colors);
    upload_group_mesh(int(&g - collapsing_groups), emitted, positions, colors);
    free(positions);
    free(colors);
}

static void retire(CollapsingGroup& g)
{
    const int slot = int(&g - collapsing_groups);
    if (GroupBuild* b = group_builds[slot]) {
        // Its mesh is still being built: the chunks show the change from now on, and the
        // build keeps the arrays the worker reads until it is collected.
        release_chunks(*b);
        b->slot = -1;
        group_builds[slot] = nullptr;
        g.nodes = nullptr;
        g.colors = nullptr;
    }
    gl_mesh& mesh = group_meshes[slot];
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
        const int slot = int(&g - collapsing_groups);
        // A group whose mesh a worker builds is not drawn yet: its blocks still show in the
        // chunks' meshes where they were.
        if (!g.mesh_built && !group_builds[slot])
            build_mesh(g);
        if (g.mesh_built)
            gl_mesh_draw(&group_meshes[slot], 1);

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

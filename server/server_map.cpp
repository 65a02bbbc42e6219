/*
 * Holds the server's voxel map, which is generated or decoded from a file, then edited cell by
 * cell and encoded again. Edits use wire coordinates, with z pointing down, while the cells are
 * stored by height, so positions are converted on the way to the grid and back. Edits go through
 * server_map_set, which also notes the column as changed; decoding and seeded generation write the
 * cells directly. A dig first clears its cell, then searches for structures left floating and
 * removes those through the same setter.
 */
#include "server_map.h"

#include "log.h"
#include "map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

// Wire (x, y, z down) to the grid's (x, height 63 - z, z = y).
static size_t cell_index(int x, int y, int z)
{
    // Does no range check, so callers test the position first. Wire (10, 20, 63), a bottom cell,
    // becomes x 10, height 0, z 20.
    return map_index(x, server_map_z - 1 - z, y);
}

bool server_map_inside(int x, int y, int z)
{
    return x >= 0 && x < server_map_x && y >= 0 && y < server_map_y && z >= 0 && z < server_map_z;
}

void server_map_init(ServerMap* map)
{
    // All air: every byte 0xFF, in one memset (a fill loop is traced element by element in the
    // fuzz build, which made each decode of a map file take a tenth of a second).
    map->cells.resize(map_cell_count);
    // Four 0xFF bytes read as -1 in an int32_t, the value server_map_solid takes for air.
    memset(map->cells.data(), 0xFF, map_cell_count * sizeof(int32_t));
}

uint32_t server_map_get(const ServerMap* map, int x, int y, int z)
{
    if (!server_map_inside(x, y, z))
        return server_map_air;
    return uint32_t(map->cells[cell_index(x, y, z)]);
}

void server_map_set(ServerMap* map, int x, int y, int z, uint32_t color)
{
    if (!server_map_inside(x, y, z))
        return;
    map->cells[cell_index(x, y, z)] = int32_t(color);
    uint32_t column = uint32_t(x + y * server_map_x);
    if (map->column_changed.size() != size_t(server_map_x) * server_map_y)
        map->column_changed.assign(size_t(server_map_x) * server_map_y, 0);
    // The flag keeps a column in the list once, however many of its cells change. Whoever empties
    // the list must clear the flags too, or later edits of those columns would not be listed.
    if (!map->column_changed[column]) {
        map->column_changed[column] = 1;
        map->changed_columns.push_back(column);
    }
}

int server_map_surface(const ServerMap* map, int x, int y)
{
    // z 0 is the top layer, so the first solid cell found is the highest; an empty column gives
    // the bottom layer.
    for (int z = 0; z < server_map_z; z++)
        if (server_map_get(map, x, y, z) != server_map_air)
            return z;
    return server_map_z - 1;
}

// Remembers the grid that was set before, so nested uses unwind in reverse order. The raw pointer
// into cells means the vector must not reallocate while this object lives.
ServerMapUse::ServerMapUse(const ServerMap* map) : previous(map_read_grid(map->cells.data())) {}

ServerMapUse::~ServerMapUse()
{
    map_read_grid(previous);
}

// 0x00BBGGRR from the three channels, each clamped to 0..255.
static uint32_t rgb(int r, int g, int b)
{
    auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    return clamp(b) << 16 | clamp(g) << 8 | clamp(r);
}

void server_map_generate(ServerMap* map)
{
    server_map_init(map);
    // A fixed seed and a fixed loop order give the same map on every run; each draw is 0 to 31.
    uint32_t seed = 12345;
    auto noise = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) & 0x1F);
    };
    for (int y = 0; y < server_map_y; y++) {
        for (int x = 0; x < server_map_x; x++) {
            // Hills from a few integer waves; the team areas at both ends are raised plateaus.
            int hill = (abs((x % 96) - 48) + abs((y % 80) - 40)) / 12;
            // hill runs from 0 to 7, and a smaller z is higher ground: at x 96, y 0 it is (48 +
            // 40) / 12 = 7, so top is 37; at x 144, y 40 it is 0 and top is 44.
            int top = 44 - hill;
            if (x < 96 || x >= 416)
                top = 38;
            int n = noise();
            for (int z = top; z < server_map_z; z++) {
                uint32_t color;
                if (z >= 62)
                    color = rgb(30, 60, 140 + n);                 // the water layers
                else if (z == top)
                    color = rgb(60 + n, 130 + n + hill * 6, 40);  // grass
                else
                    color = rgb(110 + n, 80 + n / 2, 50);         // earth
                server_map_set(map, x, y, z, color);
            }
        }
    }
    // A wall across the middle with a gap, and a tower on each side of it.
    for (int y = 100; y < 412; y++) {
        if (y >= 236 && y < 276)
            continue;
        for (int z = 30; z < 40; z++)
            server_map_set(map, 256, y, z, rgb(150, 150, 160));
    }
    for (int side = 0; side < 2; side++) {
        int x0 = side ? 300 : 200;
        for (int x = x0; x < x0 + 6; x++)
            for (int y = 250; y < 256; y++)
                for (int z = 20; z < 40; z++)
                    server_map_set(map, x, y, z, side ? rgb(40, 160, 40) : rgb(40, 40, 200));
    }
}

void server_map_generate_start(ServerMap* map, int64_t world_seed)
{
    if (world_seed < 0) {
        server_map_generate(map);
        return;
    }
    server_map_init(map);
    // Only the low 32 bits of the seed count: 4294967301 gives the same map as 5.
    map_generate(map->cells.data(), uint32_t(world_seed));
}

bool server_map_read_file(const std::string& path, std::vector<uint8_t>* out)
{
    out->clear();
    struct stat info;
    FILE* f = nullptr;
    // Size and kind are checked before opening, so nothing is allocated for an oversized file and
    // a pipe or directory is not opened.
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        size_t(info.st_size) <= server_map_file_max)
        f = fopen(path.c_str(), "rb");
    if (f) {
        out->resize(size_t(info.st_size));
        // Trims the buffer to the bytes really read; if that is none, the check below reports
        // failure.
        out->resize(fread(out->data(), 1, out->size(), f));
        fclose(f);
    }
    if (out->empty()) {
        log_error("map: cannot read '%s' (or it is larger than %zu bytes)", path.c_str(), server_map_file_max);
        return false;
    }
    return true;
}

bool server_map_decode(ServerMap* map, const uint8_t* data, size_t size)
{
    // The old map is wiped before decoding, so it is gone even when this returns false.
    server_map_init(map);
    return map_decode_vxl(data, size, map->cells.data());
}

void server_map_encode(const ServerMap* map, std::vector<uint8_t>* out)
{
    *out = map_encode_vxl(map->cells.data());
}

int server_map_line(Vec3i start, Vec3i end, Vec3i* out, int capacity)
{
    int32_t points[64][3];
    int count = map_voxel_line(start.x, start.y, start.z, end.x, end.y, end.z, points);
    // A line longer than capacity is cut without notice; the return value counts the points
    // written.
    if (count > capacity)
        count = capacity;
    for (int i = 0; i < count; i++)
        out[i] = {points[i][0], points[i][1], points[i][2]};
    return count;
}

// Takes grid coordinates, with y as height, unlike the wire-frame functions above; the untyped
// pointer fits it to map_floating_search.
bool server_map_solid(const void* map, int x, int y, int z)
{
    return map_inside(x, y, z) && static_cast<const ServerMap*>(map)->cells[map_index(x, y, z)] != -1;
}

namespace {
struct Collapse {
    ServerMap* map;
    int removed;
};
} // namespace

static void remove_floating(void* context, std::vector<SearchNode>& nodes)
{
    auto* c = static_cast<Collapse*>(context);
    // Nodes are in the grid's frame: node (10, 5, 20) is wire (10, 20, 58).
    for (const SearchNode& n : nodes)
        server_map_set(c->map, n.x, n.z, server_map_z - 1 - n.y, server_map_air);
    c->removed += int(nodes.size());
    log_info("map: a structure of %zu blocks broke off at %d %d %d", nodes.size(), nodes[0].x, nodes[0].z,
             server_map_z - 1 - nodes[0].y);
}

int server_map_collapse(ServerMap* map, int x, int y, int z)
{
    Collapse c = {map, 0};
    map_floating_search(x, server_map_z - 1 - z, y, server_map_solid, map, remove_floating, &c);
    return c.removed;
}

static void clear_cell(ServerMap* map, int x, int y, int z)
{
    if (!server_map_inside(x, y, z) || server_map_get(map, x, y, z) == server_map_air)
        return;
    server_map_set(map, x, y, z, server_map_air);
    // The cell must already be air here, so that the search sees what the dig cut loose.
    server_map_collapse(map, x, y, z);
}

bool server_map_block_action(ServerMap* map, uint8_t action, Vec3i b, uint32_t color)
{
    // A build or a single dig needs its cell; a column or a cube centred just outside the
    // map (a grenade above the top layer) still reaches into it, and changes what is inside.
    bool inside = server_map_inside(b.x, b.y, b.z);
    // One cell outside is the furthest a cube can be centred and still overlap the map: at x -1 it
    // covers x -2 to 0.
    bool reaches = b.x >= -1 && b.x <= server_map_x && b.y >= -1 && b.y <= server_map_y && b.z >= -1 &&
                   b.z <= server_map_z;
    if (action < 2 ? !inside : !reaches)
        return false;
    switch (action) {
    case 0:
        server_map_set(map, b.x, b.y, b.z, color);
        return true;
    case 1:
        // A single dig leaves the bottom layer, z 63, in place, and the wider digs below spare z
        // 62 as well. The result is true even then: it says the action was valid, not that a cell
        // changed.
        if (b.z < server_map_z - 1)
            clear_cell(map, b.x, b.y, b.z);
        return true;
    case 2:
        for (int z = b.z - 1; z <= b.z + 1; z++)
            if (z < server_map_z - 2)
                clear_cell(map, b.x, b.y, z);
        return true;
    case 3:
        for (int z = b.z - 1; z <= b.z + 1; z++)
            for (int y = b.y - 1; y <= b.y + 1; y++)
                for (int x = b.x - 1; x <= b.x + 1; x++)
                    if (z < server_map_z - 2)
                        clear_cell(map, x, y, z);
        return true;
    default:
        return false;
    }
}

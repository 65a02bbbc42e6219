// map.cpp - the block grid, cell access, sunlight, digital lines and damage marks.
// VXL decoding and encoding live in map_vxl.cpp, the client's drawing in map_draw.cpp.
#include "map.h"

#include "log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// Keeps the block world in one flat array of colours shared between threads, with bounds-checked
// reads and writes. An access to map_colors locks the cell's column, while a clear takes the grid
// lock over the whole array. map_init has to run first, because cell access does not test the
// arrays for null. Sunlight is worked out from cell reads on each call; the digital line reads no
// cells.
int32_t* map_colors = nullptr;
std::shared_mutex* map_locks = nullptr;
std::shared_mutex map_grid_lock;
uint8_t* map_overview = nullptr;
MapDamage map_damage[map_damage_slots] = {};
MapEffects map_effects = {};

void map_init()
{
    if (!map_colors) {
        map_colors = static_cast<int32_t*>(calloc(map_cell_count, sizeof(int32_t)));
        check_allocation_at(map_colors, "init", __LINE__);
        // Bytes of 0xFF make each 32-bit word -1, which is air; cells left at zero would count as
        // solid black.
        memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t));
    }
    if (!map_overview) {
        map_overview = static_cast<uint8_t*>(calloc(map_column_count, 4));
        check_allocation_at(map_overview, "init", __LINE__);
        memset(map_overview, 0xFF, map_column_count * 4);
    }
    if (!map_locks) {
        void* storage = calloc(map_column_count, sizeof(std::shared_mutex));
        check_allocation_at(storage, "chunk_init", __LINE__);
        map_locks = static_cast<std::shared_mutex*>(storage);
        // calloc only supplies bytes, so each mutex is constructed in place before anything may
        // lock it.
        for (size_t i = 0; i < map_column_count; i++)
            new (&map_locks[i]) std::shared_mutex;
    }
}

void map_clear()
{
    if (map_colors) {
        std::unique_lock<std::shared_mutex> grid(map_grid_lock);
        memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t));
    }
    // The grid lock is already released here: the overview mutex comes before it in the lock
    // order, so a callback taking that mutex must not run under it.
    if (map_overview && map_effects.overview_clear)
        map_effects.overview_clear();
}

static std::shared_mutex& column_lock(int x, int z)
{
    return map_locks[size_t(x) + size_t(z) * map_size_x];
}

// A grid that cell queries on this thread read instead of map_colors (our server's own).
static thread_local const int32_t* map_thread_grid = nullptr;

const int32_t* map_read_grid(const int32_t* grid)
{
    // Handing back the old grid lets the caller restore it later. map_cell_set ignores this
    // redirection and still writes map_colors.
    const int32_t* previous = map_thread_grid;
    map_thread_grid = grid;
    return previous;
}

int32_t map_cell_get(int x, int y, int z)
{
    if (!map_inside(x, y, z))
        return -1;
    if (map_thread_grid)
        return map_thread_grid[map_index(x, y, z)];
    std::shared_lock lock(column_lock(x, z));
    return map_colors[map_index(x, y, z)];
}

void map_cell_set(int x, int y, int z, int32_t color)
{
    if (!map_inside(x, y, z))
        return;
    {
        std::unique_lock lock(column_lock(x, z));
        map_colors[map_index(x, y, z)] = color;
    }
    // Reported after the column lock is dropped, since a callback reading this cell on the same
    // thread would lock a non-recursive mutex twice.
    if (map_effects.cell_changed)
        map_effects.cell_changed(x, y, z);
}

double map_sun_factor(int x, int y, int z)
{
    if (y > map_size_y - 1)
        return 1.0;
    int light = 127;
    for (int k = 1; k <= 9 && y + k <= map_size_y - 1; k++) {
        int cz = z - k;
        if (!map_inside(x, y + k, cz))
            continue;
        // Nearer blocks shade more: k = 1 takes 18, k = 9 takes 2. All nine together take 90, so
        // light never drops below 37, a factor of about 0.29.
        if (map_cell_get(x, y + k, cz) != -1)
            light -= 20 - 2 * k;
    }
    // The product stays in double precision: in single precision the unobstructed
    // factor would round to exactly 1.0.
    return double(light) * double(1.0f / 127.0f);
}

int map_voxel_line(int x1, int y1, int z1, int x2, int y2, int z2, int32_t (*points)[3])
{
    int pos[3] = {x1, y1, z1};
    const int end[3] = {x2, y2, z2};
    const int limit[3] = {map_size_x, map_size_z, map_size_y};
    // Ends from the wire may lie anywhere in 32 bits: differences are taken in 64.
    long long delta[3], absd[3];
    int step[3];
    for (int a = 0; a < 3; a++) {
        delta[a] = static_cast<long long>(end[a]) - pos[a];
        step[a] = delta[a] >= 0 ? 1 : -1;
        absd[a] = llabs(delta[a]);
    }
    int dominant;
    if (absd[0] >= absd[1] && absd[0] >= absd[2])
        dominant = 0;
    else if (absd[1] < absd[2])
        dominant = 2;
    else
        dominant = 1;

    long long increment[3], accumulator[3];
    for (int a = 0; a < 3; a++) {
        if (a == dominant) {
            increment[a] = 1024;
            accumulator[a] = 512;
            continue;
        }
        // The axis with the smallest accumulator steps next. For deltas (4, 2, 0) the increments
        // are 1024 and 2048, the accumulators start at 512 and 1024, and the steps go x, y, x, x,
        // y, x. A still axis starts above a million, out of reach of the dominant one's 65,024
        // after 63 steps.
        increment[a] = delta[a] == 0 ? 0x1FFFFF : llabs(delta[dominant] * 1024 / delta[a]);
        accumulator[a] = increment[a] / 2;
        if (step[a] > 0)
            accumulator[a] = increment[a] - accumulator[a];
    }

    int count = 0;
    for (;;) {
        if (points) {
            points[count][0] = pos[0];
            points[count][1] = pos[1];
            points[count][2] = pos[2];
        }
        count++;
        if (count == 64)
            return 64;
        if (pos[0] == end[0] && pos[1] == end[1] && pos[2] == end[2])
            return count;
        int axis;
        if (accumulator[2] <= accumulator[0] && accumulator[2] <= accumulator[1])
            axis = 2;
        else if (accumulator[0] < accumulator[1])
            axis = 0;
        else
            axis = 1;
        accumulator[axis] += increment[axis];
        pos[axis] += step[axis];
        // Checked before the next store, so a point past the edge is not recorded.
        if (pos[axis] < 0 || pos[axis] >= limit[axis])
            return count;
    }
}

static constexpr float map_damage_lifetime = 10.0f;

bool map_damage_live(const MapDamage& d, float now)
{
    // The limit is inclusive: a mark hit at 5.0 is still live at 15.0.
    return now - d.time <= map_damage_lifetime;
}

int map_damage_add(int x, int y, int z, int amount, float now)
{
    // The whole table is searched for the block before a dead slot is taken, so a live mark behind
    // a dead slot is not duplicated.
    for (MapDamage& d : map_damage) {
        if (map_damage_live(d, now) && d.x == x && d.y == y && d.z == z) {
            int damage = d.damage + amount;
            d.damage = static_cast<uint8_t>(damage > 100 ? 100 : damage);
            d.time = now;
            return d.damage;
        }
    }
    MapDamage* slot = &map_damage[0];
    for (MapDamage& d : map_damage) {
        if (!map_damage_live(d, now)) {
            slot = &d;
            break;
        }
    }
    int damage = amount > 100 ? 100 : (amount < 0 ? 0 : amount);
    *slot = MapDamage{x, y, z, static_cast<uint8_t>(damage), now};
    return amount;
}

// bot_nav.cpp - the bots' map queries and their grid search over walkable columns.
#include "bot.h"

#include "map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The search reads a great many cells: straight from the grid, which has the client
// library's layout (y up), for cells the callers have checked to lie inside the map.
inline bool cell_solid(const ServerMap* map, int x, int y, int z)
{
    return map->cells[map_index(x, server_map_z - 1 - z, y)] != -1;
}

constexpr int columns = server_map_x * server_map_y;
constexpr float diagonal_cost = 1.41421356f;
constexpr float climb_cost = 0.5f;
constexpr float drop_cost = 0.3f;    // per cell dropped
constexpr float dig_cost = 12.0f;    // per cell dug away
constexpr float avoid_cost = 30.0f;
// The distance estimate is inflated: paths a little longer than the shortest, found with far
// fewer columns expanded.
constexpr float estimate_weight = 1.4f;

} // namespace

bool bot_solid(const ServerMap* map, int x, int y, int z)
{
    if (x < 0 || x >= server_map_x || y < 0 || y >= server_map_y)
        return true;
    if (z < 0)
        return false;
    if (z >= server_map_z)
        return true;
    if (z == server_map_z - 1)
        z = server_map_z - 2;
    return cell_solid(map, x, y, z);
}

bool bot_can_stand(const ServerMap* map, int x, int y, int z)
{
    return bot_solid(map, x, y, z) && !bot_solid(map, x, y, z - 1) && !bot_solid(map, x, y, z - 2) &&
           !bot_solid(map, x, y, z - 3);
}

int bot_floor_depth(const ServerMap* map, Vec3 pos)
{
    int x = int(std::floor(pos.x)), y = int(std::floor(pos.y));
    // A standing body's feet are 2.25 below its position; a little slack for a body just above.
    float feet = pos.z + 2.25f;
    if (!std::isfinite(feet))
        return server_map_z;
    int z = std::clamp(int(std::floor(feet + 0.05f)), 0, server_map_z);
    while (z < server_map_z && !bot_solid(map, x, y, z))
        z++;
    return z;
}

bool bot_line_clear(const ServerMap* map, Vec3 a, Vec3 b)
{
    float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!std::isfinite(length))
        return false;
    int x = int(std::floor(a.x)), y = int(std::floor(a.y)), z = int(std::floor(a.z));
    int ex = int(std::floor(b.x)), ey = int(std::floor(b.y)), ez = int(std::floor(b.z));
    if (std::abs(ex - x) + std::abs(ey - y) + std::abs(ez - z) > 4 * server_map_x)
        return false;
    int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1, sz = dz > 0 ? 1 : -1;
    // Distance along the segment (as a fraction) to the next boundary on each axis, and per cell.
    auto first = [](float p, float d, int cell) {
        if (d == 0)
            return INFINITY;
        float boundary = d > 0 ? float(cell + 1) : float(cell);
        return (boundary - p) / d;
    };
    float tx = first(a.x, dx, x), ty = first(a.y, dy, y), tz = first(a.z, dz, z);
    float ix = dx != 0 ? std::fabs(1.0f / dx) : INFINITY;
    float iy = dy != 0 ? std::fabs(1.0f / dy) : INFINITY;
    float iz = dz != 0 ? std::fabs(1.0f / dz) : INFINITY;
    // Each cell is visited once; a segment crosses at most one boundary per axis per cell.
    int limit = std::abs(ex - x) + std::abs(ey - y) + std::abs(ez - z) + 1;
    for (int i = 0; i <= limit; i++) {
        if (bot_solid(map, x, y, z))
            return false;
        float t = std::min(tx, std::min(ty, tz));
        if (t > 1)
            return true;
        if (tx == t)
            x += sx, tx += ix;
        else if (ty == t)
            y += sy, ty += iy;
        else
            z += sz, tz += iz;
    }
    return true;
}

int bot_step_depth(const ServerMap* map, int x, int y, int z, int nx, int ny)
{
    if (nx < 0 || nx >= server_map_x || ny < 0 || ny >= server_map_y)
        return -1;
    if (bot_can_stand(map, nx, ny, z))
        return z;
    // One cell up: the step-up of the physics lifts the body over it.
    if (bot_can_stand(map, nx, ny, z - 1))
        return z - 1;
    // Two: a jump lifts the feet most of the way and the step-up does the rest, with room
    // above the head where the jump starts.
    if (bot_can_stand(map, nx, ny, z - 2) && !bot_solid(map, x, y, z - 4) && !bot_solid(map, x, y, z - 5))
        return z - 2;
    // Down: the body must fit where it walks off, then falls to the first floor.
    if (bot_solid(map, nx, ny, z) || bot_solid(map, nx, ny, z - 1) || bot_solid(map, nx, ny, z - 2) ||
        bot_solid(map, nx, ny, z - 3))
        return -1;
    for (int d = z + 1; d <= z + bot_drop_max && d <= server_map_z; d++)
        if (bot_solid(map, nx, ny, d))
            return d;
    return -1;
}

// ---- search ----------------------------------------------------------------------------------

struct BotSearch {
    std::vector<float> cost;      // per column: cost of the best way found
    std::vector<int32_t> parent;  // per column: where that way came from
    std::vector<uint32_t> stamp;  // per column: the search that wrote the entries
    std::vector<int8_t> depth;    // per column: feet depth on that way
    std::vector<uint8_t> flags;   // per column: 1 closed, 2 reached by digging
    struct Open {
        float f;
        int32_t column;
    };
    std::vector<Open> open;
    std::vector<int32_t> trail;
    uint32_t generation = 0;
    // The search under way.
    Vec3i goal;
    int goal_x = 0, goal_y = 0, first = 0, best = 0;
    float best_estimate = 0;
    int expanded = 0, limit = bot_search_limit;
    bool done = true, reached = false;
    BotAvoid avoid[bot_search_avoid_max];
    int avoid_count = 0;
};

BotSearch* bot_search_create()
{
    BotSearch* s = new BotSearch;
    s->cost.resize(columns);
    s->parent.resize(columns);
    s->stamp.assign(columns, 0);
    s->depth.resize(columns);
    s->flags.resize(columns);
    s->open.reserve(4096);
    s->trail.reserve(1024);
    return s;
}

void bot_search_destroy(BotSearch* search) { delete search; }

size_t bot_search_memory(const BotSearch* s)
{
    return sizeof *s + s->cost.capacity() * sizeof(float) + s->parent.capacity() * sizeof(int32_t) +
           s->stamp.capacity() * sizeof(uint32_t) + s->depth.capacity() + s->flags.capacity() +
           s->open.capacity() * sizeof(BotSearch::Open) + s->trail.capacity() * sizeof(int32_t);
}

namespace {

float estimate(int x, int y, int gx, int gy)
{
    int dx = std::abs(x - gx), dy = std::abs(y - gy);
    int lo = std::min(dx, dy), hi = std::max(dx, dy);
    return float(hi - lo) + float(lo) * diagonal_cost;
}

bool open_after(const BotSearch::Open& a, const BotSearch::Open& b) { return a.f > b.f; }

// Cells to clear for a level walk at feet depth z into column (nx, ny), or -1 when digging
// cannot make the way (no floor there, or a cell of the two bottom layers in the way).
int dig_count(const ServerMap* map, int nx, int ny, int z)
{
    if (nx < 0 || nx >= server_map_x || ny < 0 || ny >= server_map_y || z > server_map_z - 3)
        return -1;
    if (!bot_solid(map, nx, ny, z))
        return -1;
    int count = 0;
    for (int k = z - 3; k < z; k++)
        if (k >= 0 && bot_solid(map, nx, ny, k))
            count++;
    return count;
}

} // namespace

void bot_search_begin(BotSearch* s, Vec3i start, Vec3i goal, const BotAvoid* avoid, int avoid_count)
{
    s->open.clear();
    s->expanded = 0;
    s->done = true;
    s->reached = false;
    s->goal = goal;
    s->avoid_count = std::clamp(avoid_count, 0, bot_search_avoid_max);
    for (int i = 0; i < s->avoid_count; i++)
        s->avoid[i] = avoid[i];
    if (start.x < 0 || start.x >= server_map_x || start.y < 0 || start.y >= server_map_y)
        return;
    s->done = false;
    s->goal_x = std::clamp(goal.x, 0, server_map_x - 1);
    s->goal_y = std::clamp(goal.y, 0, server_map_y - 1);
    if (++s->generation == 0) {
        std::fill(s->stamp.begin(), s->stamp.end(), 0);
        s->generation = 1;
    }
    int first = start.x + start.y * server_map_x;
    s->first = s->best = first;
    s->stamp[first] = s->generation;
    s->cost[first] = 0;
    s->parent[first] = -1;
    s->depth[first] = int8_t(std::clamp(start.z, 0, server_map_z));
    s->flags[first] = 0;
    s->best_estimate = estimate(start.x, start.y, s->goal_x, s->goal_y);
    s->open.push_back({s->best_estimate, first});
}

bool bot_search_continue(BotSearch* s, const ServerMap* map, int budget)
{
    const uint32_t gen = s->generation;
    const int gx = s->goal_x, gy = s->goal_y;
    auto avoid_penalty = [&](int x, int y) {
        float penalty = 0;
        for (int i = 0; i < s->avoid_count; i++)
            if (std::abs(x - s->avoid[i].x) <= s->avoid[i].radius && std::abs(y - s->avoid[i].y) <= s->avoid[i].radius)
                penalty += avoid_cost;
        return penalty;
    };
    static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (int round = 0; !s->done && round < budget; round++) {
        if (s->open.empty() || s->expanded >= s->limit) {
            s->done = true;
            break;
        }
        std::pop_heap(s->open.begin(), s->open.end(), open_after);
        int column = s->open.back().column;
        s->open.pop_back();
        if (s->flags[column] & 1)
            continue;
        s->flags[column] |= 1;
        s->expanded++;
        int x = column % server_map_x, y = column / server_map_x;
        int z = s->depth[column];
        float h = estimate(x, y, gx, gy);
        if (h < s->best_estimate) {
            s->best_estimate = h;
            s->best = column;
        }
        if (x == gx && y == gy) {
            s->reached = true;
            s->best = column;
            s->done = true;
            break;
        }
        float base = s->cost[column];
        for (int d = 0; d < 8; d++) {
            int nx = x + dirs[d][0], ny = y + dirs[d][1];
            if (nx < 0 || nx >= server_map_x || ny < 0 || ny >= server_map_y)
                continue;
            int nz = bot_step_depth(map, x, y, z, nx, ny);
            float step = d < 4 ? 1.0f : diagonal_cost;
            bool dug = false;
            if (d >= 4) {
                // Corners are cut only on a level or downward way with room on both sides.
                if (nz < z || bot_step_depth(map, x, y, z, nx, y) < z || bot_step_depth(map, x, y, z, x, ny) < z)
                    continue;
                // The sides must be open at body height, not just walkable after a drop.
                bool open_sides = true;
                for (int k = z - 3; k < z && open_sides; k++)
                    open_sides = !bot_solid(map, nx, y, k) && !bot_solid(map, x, ny, k);
                if (!open_sides)
                    continue;
            } else if (nz < 0) {
                int count = dig_count(map, nx, ny, z);
                if (count <= 0)
                    continue;
                nz = z;
                dug = true;
                step += dig_cost * float(count);
            }
            if (nz < z)
                step += climb_cost * float(z - nz) * float(z - nz);
            else if (nz > z)
                step += drop_cost * float(nz - z);
            int n = nx + ny * server_map_x;
            float g = base + step + avoid_penalty(nx, ny);
            if (s->stamp[n] == gen && (s->flags[n] & 1 || s->cost[n] <= g))
                continue;
            s->stamp[n] = gen;
            s->cost[n] = g;
            s->parent[n] = column;
            s->depth[n] = int8_t(nz);
            s->flags[n] = dug ? 2 : 0;
            s->open.push_back({g + estimate_weight * estimate(nx, ny, gx, gy), n});
            std::push_heap(s->open.begin(), s->open.end(), open_after);
        }
    }
    return s->done;
}

bool bot_search_result(BotSearch* s, BotPath* out)
{
    out->count = 0;
    out->next = 0;
    out->complete = false;
    out->goal = s->goal;
    if (s->best == s->first)
        return s->reached;
    s->trail.clear();
    for (int c = s->best; c != s->first && c >= 0; c = s->parent[c])
        s->trail.push_back(c);
    // The trail runs from the end back to the start: keep the steps nearest the start.
    int count = std::min(int(s->trail.size()), bot_path_max);
    for (int i = 0; i < count; i++) {
        int c = s->trail[s->trail.size() - 1 - size_t(i)];
        BotStep& step = out->steps[i];
        step.x = int16_t(c % server_map_x);
        step.y = int16_t(c / server_map_x);
        step.z = s->depth[c];
        step.dig = s->flags[c] & 2;
    }
    out->count = count;
    out->complete = s->reached && count == int(s->trail.size());
    return true;
}

bool bot_path_find(BotSearch* s, const ServerMap* map, Vec3i start, Vec3i goal, int budget,
                   const BotAvoid* avoid, int avoid_count, BotPath* out)
{
    bot_search_begin(s, start, goal, avoid, avoid_count);
    s->limit = budget;
    bot_search_continue(s, map, budget);
    bool found = bot_search_result(s, out);
    s->limit = bot_search_limit;
    return found;
}

bool bot_wedging_cell(const ServerMap* map, Vec3 pos, Vec3i* cell)
{
    // The body spans 0.45 to every side, from 0.45 above its position to its feet 2.25 below.
    int top = int(std::floor(pos.z - 0.45f)), feet = int(std::floor(pos.z + 2.25f - 0.01f));
    for (int z = top; z <= feet; z++)
        for (int corner = 0; corner < 4; corner++) {
            int x = int(std::floor(pos.x + (corner & 1 ? 0.45f : -0.45f)));
            int y = int(std::floor(pos.y + (corner & 2 ? 0.45f : -0.45f)));
            if (z >= 0 && z < server_map_z - 2 && bot_solid(map, x, y, z)) {
                *cell = {x, y, z};
                return true;
            }
        }
    return false;
}

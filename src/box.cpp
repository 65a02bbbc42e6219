// box.cpp - box and ray tests and the voxel ray walk. The shot test, which meets the
// players' models, is the client's (box_hitscan.cpp).
#include "box.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "map.h"

// The pick every ray walk returns; valid until the next walk. One per thread: our server
// walks rays on its own thread beside a client in the same process.
static thread_local BlockPick block_pick;

void box_set_center(Box& box, float x, float y, float z)
{
    float hx = (box.max.x - box.min.x) / 2.0f;
    float hy = (box.max.y - box.min.y) / 2.0f;
    float hz = (box.max.z - box.min.z) / 2.0f;
    box.min = {x - hx, y - hy, z - hz};
    box.max = {x + hx, y + hy, z + hz};
}

void box_set_size(Box& box, float sx, float sy, float sz)
{
    box.max = {box.min.x + sx, box.min.y + sy, box.min.z + sz};
}

// fminf and fmaxf return the other operand when one is NaN (0/0 from a ray parallel to a
// slab and starting on its plane), which keeps the slab test well defined.
bool box_ray_hit(const Box& box, const Ray& ray)
{
    const Vec3& o = ray.origin;
    const Vec3& d = ray.direction;
    float t1 = (box.min.x - o.x) / d.x;
    float t2 = (box.max.x - o.x) / d.x;
    float tmin = fminf(t1, t2);
    float tmax = fmaxf(t1, t2);

    t1 = (box.min.y - o.y) / d.y;
    t2 = (box.max.y - o.y) / d.y;
    tmin = fmaxf(tmin, fminf(fminf(t1, t2), tmax));
    tmax = fminf(tmax, fmaxf(fmaxf(t1, t2), tmin));

    t1 = (box.min.z - o.z) / d.z;
    t2 = (box.max.z - o.z) / d.z;
    tmin = fmaxf(tmin, fminf(fminf(t1, t2), tmax));
    tmax = fminf(tmax, fmaxf(fmaxf(t1, t2), tmin));

    return fmaxf(tmin, 0.0f) < tmax;
}

// floor(v) - 1 clamped into [low, high], or ceil(v) + 1 likewise: a cell bound of a box edge.
static int clamped_bound(float v, int low, int high)
{
    if (!(v > (float)low))
        return low;
    if (!(v < (float)high))
        return high;
    return (int)v;
}

bool box_hits_map(const Box& box, int lowest_height)
{
    const Vec3& lo = box.min;
    const Vec3& hi = box.max;
    if (std::isnan(lo.x) || std::isnan(lo.y) || std::isnan(lo.z) || std::isnan(hi.x)
        || std::isnan(hi.y) || std::isnan(hi.z))
        return false;
    int low_y = std::min(std::max(lowest_height, 0), map_size_y);
    int x0 = clamped_bound(floorf(lo.x) - 1.0f, 0, map_size_x);
    int x1 = clamped_bound(ceilf(hi.x) + 1.0f, 0, map_size_x);
    int y0 = clamped_bound(floorf(lo.y) - 1.0f, low_y, map_size_y);
    int y1 = clamped_bound(ceilf(hi.y) + 1.0f, 0, map_size_y);
    int z0 = clamped_bound(floorf(lo.z) - 1.0f, 0, map_size_z);
    int z1 = clamped_bound(ceilf(hi.z) + 1.0f, 0, map_size_z);
    for (int cx = x0; cx < x1; cx++) {
        for (int cz = z0; cz < z1; cz++) {
            for (int cy = y0; cy < y1; cy++) {
                if (map_cell_get(cx, cy, cz) == -1)
                    continue;
                if ((float)cx + 1.0f >= lo.x && (float)cx <= hi.x && (float)cy + 1.0f >= lo.y
                    && (float)cy <= hi.y && (float)cz + 1.0f >= lo.z && (float)cz <= hi.z)
                    return true;
            }
        }
    }
    return false;
}

// Cell numbers of the walk must fit an int with room for its steps.
static bool walk_coordinate_ok(float v)
{
    return v > -1.0e8f && v < 1.0e8f;
}

const BlockPick* ray_cast_block(int mode, float x, float y, float z, float dx, float dy, float dz)
{
    float ex_f = x + 128.0f * dx, ey_f = y + 128.0f * dy, ez_f = z + 128.0f * dz;
    if (!walk_coordinate_ok(x) || !walk_coordinate_ok(y) || !walk_coordinate_ok(z)
        || !walk_coordinate_ok(ex_f) || !walk_coordinate_ok(ey_f) || !walk_coordinate_ok(ez_f))
        return nullptr;

    int sx = (int)floorf(x), sy = (int)floorf(y), sz = (int)floorf(z);
    int ex = (int)floorf(ex_f), ey = (int)floorf(ey_f), ez = (int)floorf(ez_f);
    int step_x = ex > sx ? 1 : ex < sx ? -1 : 0;
    int step_y = ey > sy ? 1 : ey < sy ? -1 : 0;
    int step_z = ez > sz ? 1 : ez < sz ? -1 : 0;

    float delta_x = 128.0f * dx, delta_y = 128.0f * dy, delta_z = 128.0f * dz;
    if (x + delta_x == x)
        delta_x = 1.0f;
    if (y + delta_y == y)
        delta_y = 1.0f;
    if (z + delta_z == z)
        delta_z = 1.0f;

    float bx = (float)(step_x == 1 ? sx + 1 : sx);
    float by = (float)(step_y == 1 ? sy + 1 : sy);
    float bz = (float)(step_z == 1 ? sz + 1 : sz);
    float error_x = (bx - x) * delta_y * delta_z;
    float error_y = (by - y) * delta_x * delta_z;
    float error_z = (bz - z) * delta_x * delta_y;
    float inc_x = delta_y * delta_z * (float)step_x;
    float inc_y = delta_x * delta_z * (float)step_y;
    float inc_z = delta_x * delta_y * (float)step_z;

    block_pick = {};
    int px = sx, py = sy, pz = sz;
    int cx = sx, cy = sy, cz = sz;

    // A walk that lands on its end cell takes exactly this many steps; rounding in the error
    // terms must not let one that overshoots run on without end.
    long steps_left = std::labs((long)ex - sx) + std::labs((long)ey - sy) + std::labs((long)ez - sz);

    for (;;) {
        if (cx >= map_size_x || cx < 0 || cy < 0 || cz >= map_size_z || cz < 0)
            return nullptr;
        bool solid = map_cell_get(cx, cy, cz) != -1;
        if (mode == ray_cast_build) {
            if (solid && map_cell_get(px, py, pz) == -1) {
                block_pick.x = px;
                block_pick.y = py;
                block_pick.z = pz;
                return &block_pick;
            }
        } else if (solid) {
            block_pick = {cx, cy, cz, px, py, pz};
            return &block_pick;
        }
        if (cx == ex && cy == ey && cz == ez)
            return nullptr;
        if (steps_left-- <= 0)
            return nullptr;

        // Magnitudes of the error terms, each truncated to an integer before comparing.
        float ax = fabsf(error_x), ay = fabsf(error_y), az = fabsf(error_z);
        long vx = ax < 2.0e9f ? (long)ax : 2000000000L;
        long vy = ay < 2.0e9f ? (long)ay : 2000000000L;
        long vz = az < 2.0e9f ? (long)az : 2000000000L;
        bool x_first = step_x != 0 && (step_y == 0 || vx < vy) && (step_z == 0 || vx < vz);
        px = cx;
        py = cy;
        pz = cz;
        if (x_first) {
            cx += step_x;
            error_x += inc_x;
        } else if (step_y != 0 && (step_z == 0 || vy < vz)) {
            cy += step_y;
            error_y += inc_y;
        } else if (step_z != 0) {
            cz += step_z;
            error_z += inc_z;
        } else {
            return nullptr;
        }
    }
}

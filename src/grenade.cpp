// The grenade pool: the bouncing point physics and the fuse. The sounds, the debris of the
// explosion and the drawing are the client's (grenade_draw.cpp).
#include "grenade.h"

#include "log.h"
#include "map.h"
#include "player.h"

#include <cmath>
#include <cstring>

// Moves grenades as points through the block map and keeps them in a fixed pool, where an entry's
// active flag decides whether it is free. grenade_add fills an entry, grenade_step then checks the
// fuse and moves it, and grenade_explode frees it. The physics runs in its own frame with z
// pointing down, converted on entry to and exit from grenade_move. Bounce counts sit in a parallel
// array found by pointer difference, so grenades passed to step or explode must be pool entries.
Grenade grenade_pool[grenade_pool_size];
// Bounces of each entry since it was taken, for the explosion's log line.
static int grenade_bounces[grenade_pool_size];

namespace {

// A coordinate's cell, rounding towards minus infinity. Points too far off for an int land
// in a cell far outside the map (never solid sideways, solid below).
int cell_floor(float v)
{
    // The negated comparison also catches NaN, which ends up in the negative cell.
    if (!(std::fabs(v) < 1e9f))
        return v > 0 ? 1000000000 : -1000000000;
    return int(std::floor(v));
}

int wrap_once(int v)
{
    // Corrects by one map width at most; coordinates further out stay outside the map.
    if (v < 0)
        v += map_size_x;
    if (v >= map_size_x)
        v -= map_size_x;
    return v;
}

struct PhysicsPoint {
    float x, y, z;
};

} // namespace

void grenade_reset_all()
{
    for (Grenade& g : grenade_pool) g = {};
    memset(grenade_bounces, 0, sizeof grenade_bounces);
}

Grenade* grenade_new()
{
    for (Grenade& g : grenade_pool)
        if (!g.active) {
            g.active = 1;
            g.created_time = player_now();
            grenade_bounces[&g - grenade_pool] = 0;
            return &g;
        }
    return &grenade_pool[grenade_pool_size - 1];
}

Grenade* grenade_add(uint8_t owner, float fuse, Vec3 pos, Vec3 velocity)
{
    bool finite = std::isfinite(fuse) && std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z)
                  && std::isfinite(velocity.x) && std::isfinite(velocity.y) && std::isfinite(velocity.z);
    // A NaN fuse would make the comparison in grenade_step false forever, so the grenade would
    // never explode.
    if (!finite) {
        log_warn("a grenade with a fuse, position or velocity that is not a number was dropped");
        return nullptr;
    }
    Grenade* g = grenade_new();
    g->owner = owner;
    g->fuse = fuse;
    g->pos = pos;
    g->velocity = velocity;
    return g;
}

bool grenade_clip(int x, int y, int z)
{
    x = wrap_once(x);
    y = wrap_once(y);
    if (z < 0)
        return false;
    if (z >= 64)
        return true;
    if (z == 63)
        z = 62;
    // The tests above leave z in 0..62, so the lookup height runs from 63 down to 1.
    return map_cell_get(x, 63 - z, y) != -1;
}

int grenade_move(Grenade& g, float dt)
{
    // Velocity is scaled by 32 per second: 0.5 over a dt of 0.025 moves 0.4 blocks.
    float f = 32.0f * dt;
    PhysicsPoint p0 = {g.pos.x, g.pos.z, 63.0f - g.pos.y};
    PhysicsPoint v = {g.velocity.x, g.velocity.z, -g.velocity.y};
    v.z += dt;
    PhysicsPoint p = {p0.x + v.x * f, p0.y + v.y * f, p0.z + v.z * f};
    int cx = cell_floor(p.x), cy = cell_floor(p.y), cz = cell_floor(p.z);
    int result = grenade_moved;
    if (grenade_clip(cx, cy, cz)) {
        if (std::fabs(v.x) > 0.1f || std::fabs(v.y) > 0.1f || std::fabs(v.z) > 0.1f)
            result = grenade_bounced;
        else
            result = grenade_touched;
        int ox = cell_floor(p0.x), oy = cell_floor(p0.y), oz = cell_floor(p0.z);
        // Reverses one axis at most, vertical first: its cell must have changed, and either it
        // alone changed or the cell reached without that change is free. Falling at 0.5 straight
        // into a solid cell gives -0.5, then -0.18 after damping.
        if (cz != oz && ((cx == ox && cy == oy) || !grenade_clip(cx, cy, oz)))
            v.z = -v.z;
        else if (cx != ox && ((cy == oy && cz == oz) || !grenade_clip(ox, cy, cz)))
            v.x = -v.x;
        else if (cy != oy && ((cx == ox && cz == oz) || !grenade_clip(cx, oy, cz)))
            v.y = -v.y;
        // Going back to the start of the step keeps the point out of the cell it hit.
        p = p0;
        v = {v.x * 0.36f, v.y * 0.36f, v.z * 0.36f};
    }
    g.pos = {p.x, 63.0f - p.z, p.y};
    g.velocity = {v.x, -v.z, v.y};
    return result;
}

GrenadeStep grenade_step(Grenade& g, float dt, float now)
{
    if (now - g.created_time > g.fuse)
        return grenade_step_fuse_ended;
    if (grenade_move(g, dt) != grenade_bounced)
        return grenade_step_moved;
    grenade_bounces[&g - grenade_pool]++;
    return grenade_step_bounced;
}

void grenade_explode(Grenade& g)
{
    // Only the flag is cleared, so the position and owner are still there for the log line.
    g.active = 0;
    log_info("grenade of player %u exploded at %.1f %.1f %.1f after %d bounces", unsigned(g.owner),
             double(g.pos.x), double(g.pos.y), double(g.pos.z), grenade_bounces[&g - grenade_pool]);
}

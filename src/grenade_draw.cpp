// grenade_draw.cpp - the grenades' client side: each frame's steps with the bounce sound,
// the explosion's sound and debris, and the grenade drawn spinning.
#include "grenade.h"

#include "map.h"
#include "matrix.h"
#include "model.h"
#include "particle.h"
#include "player.h"
#include "sound.h"

#include <cmath>

// Runs the pool once per frame: each active grenade is stepped, then either exploded with sound
// and debris or drawn, with a sound if it bounced. Below height 1 the explosion uses the water
// sound and colours its debris from the map's bottom layer.
static void explode(Grenade& g)
{
    bool water = g.pos.y < 1.0f;
    sound_create_moving(nullptr, false, water ? &sound_waterexplode : &sound_explode, g.pos.x, g.pos.y, g.pos.z,
                        g.velocity.x, g.velocity.y, g.velocity.z);
    uint32_t color = 0x505050;
    if (water) {
        // Converting a float too large for int is undefined, so such coordinates become -1.
        auto truncate = [](float c) { return std::fabs(c) < 1e9f ? int(c) : -1; };
        color = uint32_t(map_cell_get(truncate(g.pos.x), 0, truncate(g.pos.z)));
    }
    particle_create(color, g.pos.x, g.pos.y + 1.5f, g.pos.z, 20.0f, 1.5f, 64, 0.1f, 0.5f);
    grenade_explode(g);
}

static void draw(const Grenade& g, float now)
{
    const kv6_model& m = model_grenade;
    matrix_push();
    matrix_translate(g.pos.x, g.pos.y + (2.0f * float(m.size_z) + m.pivot_z) * m.scale, g.pos.z);
    const Vec3& v = g.velocity;
    // The spin is two turns per second about a horizontal axis perpendicular to the flight. A
    // nearly zero component on any axis leaves the model unrotated.
    if (std::fabs(v.x) > 0.05f && std::fabs(v.y) > 0.05f && std::fabs(v.z) > 0.05f)
        matrix_rotate(-720.0f * now, -v.z, 0, v.x);
    matrix_upload();
    kv6_render(&model_grenade, 0);
    matrix_pop();
}

void grenade_update(float dt)
{
    float now = player_now();
    for (Grenade& g : grenade_pool) {
        if (!g.active)
            continue;
        GrenadeStep step = grenade_step(g, dt, now);
        if (step == grenade_step_fuse_ended) {
            explode(g);
            // The entry is already free here, so it must not be drawn.
            continue;
        }
        if (step == grenade_step_bounced)
            sound_create_moving(nullptr, false, &sound_grenadebounce, g.pos.x, g.pos.y, g.pos.z, g.velocity.x,
                                g.velocity.y, g.velocity.z);
        draw(g, now);
    }
}

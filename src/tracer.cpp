// The tracer pool: starting, flight with its block test, and drawing.
#include "tracer.h"

#include "matrix.h"
#include "model.h"
#include "player.h"
#include "sound.h"

#include <cmath>

// Keeps the visible flight of shots in a fixed array whose slots are reused, so starting a tracer
// allocates nothing. tracer_add claims the first inactive slot, tracer_update flies it forward and
// frees it on a block or after its lifetime, and tracer_render draws what is still flying. The
// active flag alone decides whether a slot is in use; a freed slot keeps its other old values.
Tracer tracer_pool[tracer_pool_size];

static kv6_model* tracer_model(uint8_t type)
{
    switch (type) {
    case weapon_rifle: return &model_semitracer;
    case weapon_smg: return &model_smgtracer;
    case weapon_shotgun: return &model_shotguntracer;
    default: return nullptr;
    }
}

void tracer_init()
{
    for (Tracer& t : tracer_pool) t = {};
}

void tracer_add(uint8_t type, float x, float y, float z, float vx, float vy, float vz)
{
    bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(vx)
                  && std::isfinite(vy) && std::isfinite(vz);
    if (!finite || (vx == 0 && vy == 0 && vz == 0))
        return;
    for (Tracer& t : tracer_pool) {
        if (t.active)
            continue;
        if (type <= weapon_shotgun)
            t.type = type;
        // With vx = 8 the tracer appears 2 blocks beyond x.
        t.pos = {x + 0.25f * vx, y + 0.25f * vy, z + 0.25f * vz};
        t.velocity = {vx, vy, vz};
        t.created_time = player_now();
        t.active = 1;
        return;
    }
}

void tracer_update(float dt)
{
    float now = player_now();
    // Velocity is per tick at 32 ticks a second, so dt = 1/64 s gives k = 0.5, half a tick of
    // travel.
    float k = 32.0f * dt;
    for (Tracer& t : tracer_pool) {
        if (!t.active)
            continue;
        if (now - t.created_time > tracer_lifetime) {
            t.active = 0;
            continue;
        }
        const Vec3& v = t.velocity;
        float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // Only blocks stop a tracer, so the test looks at blocks alone: a player in front of a
        // wall must not let the tracer jump through the wall in this frame's move.
        HitResult hit;
        // The division relies on tracer_add refusing a zero velocity. The range equals this
        // frame's move, so a block further on is left for a later frame.
        hitscan(hit, -1, t.pos, {v.x / length, v.y / length, v.z / length}, length * k, 0);
        if (hit.kind == hit_block) {
            sound_create(nullptr, false, &sound_impact, t.pos.x, t.pos.y, t.pos.z);
            t.active = 0;
            continue;
        }
        t.pos = {t.pos.x + v.x * k, t.pos.y + v.y * k, t.pos.z + v.z * k};
    }
}

void tracer_render()
{
    for (const Tracer& t : tracer_pool) {
        kv6_model* model = tracer_model(t.type);
        if (!t.active || !model)
            continue;
        matrix_push();
        matrix_translate(t.pos.x, t.pos.y, t.pos.z);
        matrix_point_at(t.velocity.x, t.velocity.y, t.velocity.z);
        matrix_rotate(90, 0, 1, 0);
        matrix_upload();
        kv6_render(model, 255);
        matrix_pop();
    }
}

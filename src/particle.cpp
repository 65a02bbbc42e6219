// The particle pool: spawning, movement against the map and drawing.
#include "particle.h"

#include "matrix.h"
#include "model.h"
#include "map.h"
#include "player.h"

#include <GL/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

// Throws small cubes and spent weapon casings into the world, bounces them off map blocks and
// shrinks them away. Both kinds share one fixed array, where the active flag marks a slot as
// taken: creation fills free slots, and the update frees a slot once its particle has nearly
// vanished. The fade starts at a particle's first update, not at its creation. Drawing changes no
// particle; it renders casings one by one as models, then gathers the cubes into one vertex batch.
Particle particle_pool[particle_pool_size];

namespace {

// Which slots are free, so that a spawn takes the lowest free slot without walking the pool
// and the frame's passes visit live slots only: bit i of free_words[i / 64] is set while
// slot i is free, bit w of free_summary[w / 64] while free_words[w] has any bit set.
constexpr int slot_words = particle_pool_size / 64;
constexpr int summary_words = (slot_words + 63) / 64;
static_assert(particle_pool_size % 64 == 0);
uint64_t free_words[slot_words];
uint64_t free_summary[summary_words];
int live_count = 0;

void mark_live(int slot)
{
    int w = slot / 64;
    free_words[w] &= ~(uint64_t(1) << (slot % 64));
    if (free_words[w] == 0)
        free_summary[w / 64] &= ~(uint64_t(1) << (w % 64));
    live_count++;
}

void mark_free(int slot)
{
    int w = slot / 64;
    free_words[w] |= uint64_t(1) << (slot % 64);
    free_summary[w / 64] |= uint64_t(1) << (w % 64);
    live_count--;
}

// The lowest free slot, or -1 when the pool is full. A slot whose active flag was set from
// outside (tests write the pool) is taken as live and the search goes on.
int lowest_free()
{
    while (live_count < particle_pool_size) {
        int w = -1;
        for (int i = 0; i < summary_words; i++)
            if (free_summary[i]) {
                w = i * 64 + std::countr_zero(free_summary[i]);
                break;
            }
        if (w < 0)
            return -1;
        int slot = w * 64 + std::countr_zero(free_words[w]);
        if (!particle_pool[slot].active)
            return slot;
        mark_live(slot);
    }
    return -1;
}

// Calls f(slot) for every live slot in slot order. f may free the slot it is given.
template <typename F>
void for_each_live(F f)
{
    if (live_count == 0)
        return;
    for (int w = 0; w < slot_words; w++) {
        uint64_t live = ~free_words[w];
        while (live) {
            int slot = w * 64 + std::countr_zero(live);
            live &= live - 1;
            f(slot);
        }
    }
}

// Six faces of four corners each; corners are repeated because the batch is drawn without an index
// list.
constexpr int cube_vertices = 24;
// The cubes of one frame, refilled every frame: 3 floats and 3 colour bytes per vertex.
float cube_positions[particle_pool_size * cube_vertices * 3];
uint8_t cube_colors[particle_pool_size * cube_vertices * 3];

// Corner signs of the six quads (bottom, top, x min, x max, z min, z max), each
// counter-clockwise seen from outside.
constexpr int8_t cube_corners[cube_vertices][3] = {
    {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1},
    {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1},
    {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1},
    {1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1},
    {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
    {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
};

kv6_model* casing_model(uint8_t type)
{
    switch (type) {
    case weapon_rifle: return &model_semicasing;
    case weapon_smg: return &model_smgcasing;
    case weapon_shotgun: return &model_shotguncasing;
    default: return nullptr;
    }
}

// The runtime's generator cut to 0..32767, the range these rules are written for (glibc's
// own runs to 2^31 - 1).
int random_15() { return rand() % 32768; }
// Both ends are reached: 0 gives 0 and 32767 gives 1.
float random_unit() { return float(random_15()) / 32767.0f; }

// The cells [low, high] whose unit span touches [lo, hi], cut to [0, size).
bool cell_span(float lo, float hi, int size, int* low, int* high)
{
    // A face lying exactly on a cell border touches both cells: lo = 2.0 gives low 1, hi = 3.0
    // gives high 3. The range tests come before the casts to int and are written negated, so NaN
    // and huge coordinates are rejected instead of converted.
    float a = std::ceil(lo) - 1.0f, b = std::floor(hi);
    if (!(a < float(size)) || !(b >= 0.0f))
        return false;
    *low = a < 0.0f ? 0 : int(a);
    *high = b >= float(size) ? size - 1 : int(b);
    return *low <= *high;
}

} // namespace

// The probes run four times per particle per frame, so they look only at the cells the
// cube touches, and read the cells without the column locks: the main thread is the only
// writer of cells.
bool particle_touches_map(float x, float y, float z, float s)
{
    float h = s * 0.5f;
    int x0, x1, y0, y1, z0, z1;
    if (!cell_span(x - h, x + h, map_size_x, &x0, &x1) || !cell_span(y - h, y + h, map_size_y, &y0, &y1)
        || !cell_span(z - h, z + h, map_size_z, &z0, &z1))
        return false;
    // A cube reaching only layer 0 leaves y0 above y1, so the loop is empty and the result is
    // false.
    y0 = std::max(y0, 1); // the bottom layer is no obstacle
    for (int cy = y0; cy <= y1; cy++)
        for (int cz = z0; cz <= z1; cz++)
            for (int cx = x0; cx <= x1; cx++)
                if (map_colors[map_index(cx, cy, cz)] != -1)
                    return true;
    return false;
}

namespace {

bool touches(float x, float y, float z, float s) { return particle_touches_map(x, y, z, s); }

} // namespace

void particle_init()
{
    for (Particle& p : particle_pool) p = {};
    particle_pool_sync();
}

void particle_pool_sync()
{
    for (uint64_t& w : free_words) w = 0;
    for (uint64_t& w : free_summary) w = 0;
    live_count = particle_pool_size;
    for (int i = 0; i < particle_pool_size; i++)
        if (!particle_pool[i].active)
            mark_free(i);
}

int particle_free_slots()
{
    return particle_pool_size - live_count;
}

// Shrinks linearly from the first update and reaches zero after 2 seconds: size 0.1 is 0.05 after
// one second. A fade_time of 0 means not yet updated, at full size.
float particle_current_size(const Particle& p, float now)
{
    return p.fade_time != 0 ? p.size + (p.fade_time - now) * 0.5f * p.size : p.size;
}

void particle_create(uint32_t color, float x, float y, float z, float speed, float vertical, int count,
                     float min_size, float max_size)
{
    float now = player_now();
    for (; count > 0; count--) {
        int slot = lowest_free();
        if (slot < 0)
            return;
        Particle& p = particle_pool[slot];
        p.size = min_size + float(random_15()) * (max_size - min_size) / 32767.0f;
        p.pos = {x, y, z};
        float dx = 2.0f * random_unit() - 1.0f;
        float dy = 2.0f * random_unit() - 1.0f;
        float dz = 2.0f * random_unit() - 1.0f;
        float length = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (length > 0) {
            dx /= length;
            dy /= length;
            dz /= length;
        }
        p.velocity = {dx * speed, dy * speed * vertical, dz * speed};
        p.orientation = {0, 0, 0};
        p.created_time = now;
        p.fade_time = 0;
        p.color = color;
        p.type = particle_type_cube;
        p.active = 1;
        mark_live(slot);
    }
}

void particle_create_casing(const PlayerRecord& player)
{
    int slot = lowest_free();
    if (slot >= 0) {
        Particle& p = particle_pool[slot];
        p.size = 0.1f;
        p.pos = player.casing_origin;
        p.orientation = player.orientation;
        p.velocity = {player.casing_direction.x * 3.5f, player.casing_direction.y * 3.5f,
                      player.casing_direction.z * 3.5f};
        p.created_time = player_now();
        p.fade_time = 0;
        p.color = 0xFFFF;
        p.active = 1;
        p.type = player.weapon;
        mark_live(slot);
    }
}

void particle_update(float dt)
{
    float now = player_now();
    for_each_live([&](int slot) {
        Particle& p = particle_pool[slot];
        if (!p.active) { // cleared from outside
            mark_free(slot);
            return;
        }
        if (p.fade_time == 0)
            p.fade_time = now;
        float s = particle_current_size(p, now);
        if (s < 0.01f) {
            p.active = 0;
            mark_free(slot);
            return;
        }
        float x = p.pos.x, y = p.pos.y, z = p.pos.z;
        if (!touches(x, y - 32.0f * dt * dt, z, s))
            p.velocity.y -= 32.0f * dt;
        Vec3 d = {p.velocity.x * dt, p.velocity.y * dt, p.velocity.z * dt};
        bool collided = false;
        if (touches(x + d.x, y, z, s)) {
            p.velocity.x *= -0.6f;
            d.x = 0;
            collided = true;
        }
        float probe_y = y + d.y;
        if (touches(x + d.x, y + d.y, z, s)) {
            p.velocity.y *= -0.6f;
            d.y = 0;
            collided = true;
            probe_y = y;
        }
        if (touches(x + d.x, probe_y, z + d.z, s)) {
            p.velocity.z *= -0.6f;
            d.z = 0;
            collided = true;
        }
        if (collided) {
            float f = std::pow(0.1f, dt);
            float* v[3] = {&p.velocity.x, &p.velocity.y, &p.velocity.z};
            for (float* c : v) {
                *c *= f;
                if (std::fabs(*c) < 0.1f)
                    *c = 0;
            }
        } else {
            float f = std::pow(0.4f, dt);
            p.velocity = {p.velocity.x * f, p.velocity.y * f, p.velocity.z * f};
        }
        p.pos = {x + d.x, y + d.y, z + d.z};
    });
}

int particle_cube_arrays(float now, float* positions, uint8_t* colors)
{
    int cubes = 0;
    for_each_live([&](int slot) {
        const Particle& p = particle_pool[slot];
        if (!p.active || p.type != particle_type_cube)
            return;
        float h = particle_current_size(p, now) * 0.5f;
        uint8_t r = uint8_t(p.color & 0xFF), g = uint8_t((p.color >> 8) & 0xFF), b = uint8_t((p.color >> 16) & 0xFF);
        float* pos = positions + size_t(cubes) * cube_vertices * 3;
        uint8_t* col = colors + size_t(cubes) * cube_vertices * 3;
        for (int v = 0; v < cube_vertices; v++) {
            pos[v * 3 + 0] = p.pos.x + cube_corners[v][0] * h;
            pos[v * 3 + 1] = p.pos.y + cube_corners[v][1] * h;
            pos[v * 3 + 2] = p.pos.z + cube_corners[v][2] * h;
            col[v * 3 + 0] = r;
            col[v * 3 + 1] = g;
            col[v * 3 + 2] = b;
        }
        cubes++;
    });
    return cubes;
}

void particle_render()
{
    float now = player_now();
    for_each_live([&](int slot) {
        const Particle& p = particle_pool[slot];
        if (!p.active || p.type == particle_type_cube)
            return;
        kv6_model* model = casing_model(p.type);
        if (!model)
            return;
        float age = now - p.created_time;
        float a = age < 0.5f ? p.orientation.y * (1.0f - 2.0f * age) : 0.0f;
        matrix_push();
        matrix_identity();
        matrix_translate(p.pos.x, p.pos.y, p.pos.z);
        matrix_point_at(p.orientation.x, a, p.orientation.z);
        matrix_rotate(90, 0, 1, 0);
        matrix_upload();
        kv6_render(model, 0);
        matrix_pop();
    });
    int cubes = particle_cube_arrays(now, cube_positions, cube_colors);
    if (cubes == 0)
        return;
    matrix_upload();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, cube_positions);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, cube_colors);
    glDrawArrays(GL_QUADS, 0, cubes * cube_vertices);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

// box_hitscan.cpp - the shot test: the nearer of the first block a ray meets and the nearest
// player whose body parts it meets, the parts found on the players' models as player_draw
// places them. The client's side of the box module.
#include "box.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "camera.h"
#include "matrix.h"
#include "player.h"

// Every body part lies within this distance of the body's anchor (eye + 0.8 .. 1.1) on each
// axis: the head reaches 0.8 above it, a leg swung about the hip at most 2.4 from it, the
// arms swung about the anchor 1.3.
static constexpr float body_reach = 3.0f;

// The body parts of the player the ray meets: player_draw without drawing, on an identity
// model matrix (the caller's matrices are left as they were). A ray that misses the box
// around the whole body meets no part and is not tested part by part.
static uint32_t player_parts_hit(PlayerRecord& p, int id, const Ray& ray)
{
    const Box body = {{p.eye.x - body_reach, p.eye.y + 1.0f - body_reach, p.eye.z - body_reach},
                      {p.eye.x + body_reach, p.eye.y + 1.0f + body_reach, p.eye.z + body_reach}};
    if (!box_ray_hit(body, ray))
        return 0;
    float* current = matrix_current;
    float saved[16];
    std::copy(matrix_model, matrix_model + 16, saved);
    matrix_select(matrix_model);
    matrix_identity();
    uint32_t mask = player_draw(p, id, &ray, false);
    std::copy(saved, saved + 16, matrix_model);
    matrix_select(current);
    return mask;
}

void hitscan(HitResult& result, int excluded_id, Vec3 o, Vec3 d, float range, uint32_t part_mask)
{
    result.kind = hit_nothing;
    result.distance_sq = FLT_MAX;
    float range_sq = range * range;

    // A block is in range by its full distance, height included: measured across the ground
    // alone, a spade looking straight down would reach any depth and a tracer flying down
    // would stop in its first frame at the ground far below.
    const BlockPick* pick = ray_cast_block(ray_cast_hit, o.x, o.y, o.z, d.x, d.y, d.z);
    if (pick && pick->y >= 2) {
        float hx = (float)pick->x - o.x, hy = (float)pick->y - o.y, hz = (float)pick->z - o.z;
        if (hx * hx + hy * hy + hz * hz <= range_sq) {
            result.kind = hit_block;
            result.x = (float)pick->x;
            result.y = (float)pick->y;
            result.z = (float)pick->z;
            result.prev_x = pick->prev_x;
            result.prev_y = pick->prev_y;
            result.prev_z = pick->prev_z;
            result.distance_sq = hx * hx + hy * hy + hz * hz;
        }
    }

    float best = 1.0e10f;
    int best_id = -1;
    uint32_t best_mask = 0;
    Ray ray = {o, d};
    for (int id = 0; id < player_slots; id++) {
        PlayerRecord& p = player_table[id];
        if (!p.connected || !p.alive || id == excluded_id)
            continue;
        Vec3 w = {p.pos.x - o.x, p.pos.y - o.y, p.pos.z - o.z};
        if (!(w.x * w.x + w.z * w.z < range_sq))
            continue;
        float length_sq = w.x * w.x + w.y * w.y + w.z * w.z;
        float c = (d.x * w.x + d.y * w.y + d.z * w.z) / sqrtf(length_sq);
        // A player right on the ray gives c of about 1; rounding past 1 must not turn the
        // angle into NaN and hide that player.
        float s = sqrtf(std::max(1.0f - c * c, 0.0f));
        if (!(atan2f(s, c) < 0.785375f))
            continue;
        uint32_t mask = player_parts_hit(p, id, ray);
        if ((mask & part_mask) != 0 && length_sq < best) {
            best = length_sq;
            best_id = id;
            best_mask = mask;
        }
    }
    if (best_id >= 0 && best <= range_sq && best < result.distance_sq) {
        const PlayerRecord& p = player_table[best_id];
        result.kind = hit_player;
        result.x = p.pos.x;
        result.y = p.pos.y;
        result.z = p.pos.z;
        result.player_id = (uint8_t)best_id;
        result.parts = (uint8_t)best_mask;
        result.distance_sq = best;
    }
}

void hitscan_all(HitResult& result, int excluded_id, Vec3 origin, Vec3 direction, float range)
{
    hitscan(result, excluded_id, origin, direction, range, 0xFF);
}

void hitscan_from_player(HitResult& result, int player_id, float range)
{
    const PlayerRecord& p = player_table[player_id & 0xFF];
    Vec3 origin = {p.eye.x, p.eye.y + player_eye_height(p), p.eye.z};
    Vec3 direction = player_id == local_player_id ? camera_direction() : p.orientation;
    hitscan(result, player_id, origin, direction, range, 0xFF);
}

const BlockPick* camera_block_pick(int mode)
{
    Vec3 d = camera_direction();
    return ray_cast_block(mode, camera_x, camera_y, camera_z, d.x, d.y, d.z);
}

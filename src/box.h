// box.h - axis-aligned boxes, rays, the voxel ray walk and the shot test. Everything is in
// the world frame (y up). Main thread only; map reads take the column locks of the map.
// The boxes and the ray walk are the game core's (box.cpp); the shot test, which meets the
// players' models, and the camera's pick are the client's (box_hitscan.cpp).
#pragma once
#include <cstdint>
#include "vec3.h"

// Six floats: the lower corner, then the upper corner.
struct Box {
    Vec3 min;
    Vec3 max;
};

// Six floats with the layout of Box: the origin, then the direction (a unit vector unless a
// caller says otherwise).
struct Ray {
    Vec3 origin;
    Vec3 direction;
};

// A cell found by the ray walk and the cell the walk came from.
struct BlockPick {
    int32_t x, y, z;
    int32_t prev_x, prev_y, prev_z;
};

enum HitKind : uint8_t { hit_nothing = 0, hit_block = 1, hit_player = 2 };

// What a shot met first.
struct HitResult {
    uint8_t kind;          // HitKind
    float x, y, z;         // block: the cell; player: the player's pos
    float distance_sq;     // squared distance from the ray origin
    int32_t prev_x, prev_y, prev_z;  // block: the cell in front of the hit cell
    uint8_t player_id;     // player: the slot hit
    uint8_t parts;         // player: 0x01 torso, 0x02 head, 0x04 arms, 0x08 legs
};

enum RayCastMode { ray_cast_build = 0, ray_cast_hit = 1 };

// Moves the box so that its centre is (x, y, z), keeping its size.
void box_set_center(Box& box, float x, float y, float z);
// max = min + size.
void box_set_size(Box& box, float sx, float sy, float sz);
// Slab test; a ray starting inside the box hits, a box behind the origin is missed, a ray
// parallel to a slab and outside it misses.
bool box_ray_hit(const Box& box, const Ray& ray);
// True when a solid cell at height lowest_height or above overlaps the box (touching counts).
// A box with a NaN coordinate overlaps nothing.
bool box_hits_map(const Box& box, int lowest_height);

// Walks the cells along 128 units of the direction from the origin. ray_cast_build: the air
// cell in front of the first solid cell the walk enters from air; ray_cast_hit: the first
// solid cell and the cell before it. Returns the module's one BlockPick (valid until the
// next call) or null when the ray leaves the map through its sides or floor, reaches its end,
// or starts where cell numbers do not fit (a non-finite or absurdly far origin).
const BlockPick* ray_cast_block(int mode, float x, float y, float z, float dx, float dy, float dz);

// Shot test: the nearer of the first hittable block (height 2 or above) and the nearest
// living player in a 45-degree cone whose body parts in part_mask the ray meets, each within
// range by its full three-dimensional distance from the origin (a block's corner, a player's
// position; our server measures its checks the same way). excluded_id < 0 excludes nobody.
void hitscan(HitResult& result, int excluded_id, Vec3 origin, Vec3 direction, float range,
             uint32_t part_mask);
void hitscan_all(HitResult& result, int excluded_id, Vec3 origin, Vec3 direction, float range);
// From the player's eye at player_eye_height, along the camera's view direction for the local
// player and along the record's orientation for others; the player itself is excluded.
void hitscan_from_player(HitResult& result, int player_id, float range);

// The ray walk from the camera position along its view direction.
const BlockPick* camera_block_pick(int mode);

// weapon.cpp - the weapon table and the rules of a shot: hit codes, spread, tracer speed and
// recoil. The local magazine and reload, firing, the spade, block placement, the overcooked
// grenade and the simulated shots of other players are the client's (weapon_use.cpp).
#include "weapon.h"

#include <cmath>
#include <cstdint>

#include "file.h"

// Handles shooting, reloading and tools for the local player and replays the shots of others.
// weapon_update either advances a reload or, when the trigger, tool, timing and magazine allow it,
// calls weapon_fire, which traces the pellets, sends the packets and kicks the camera. Effects go
// through the weapon_effects table, while hits and block changes are sent as packets. The local
// counts and the reload flag are shared by the functions here and can be overwritten by
// weapon_counts_set at any point of a reload. Weapon numbers index this table.
const WeaponInfo weapon_table[weapon_count] = {
    // name      delay  mag  res  spread  pel  up       side      reload shell  dmg  view
    {"Rifle",    0.5f,  10,  50,  0.006f, 1,   0.05f,   0.0001f,  2.5f, false, 50,  0.3f},
    {"SMG",      0.1f,  30,  120, 0.012f, 1,   0.0125f, 0.00005f, 2.5f, false, 34,  0.125f},
    {"Shotgun",  1.0f,  6,   48,  0.024f, 8,   0.1f,    0.0002f,  0.5f, true,  20,  0.75f},
};

const WeaponInfo& weapon_info(int weapon)
{
    return weapon_table[weapon >= 0 && weapon < weapon_count ? weapon : weapon_rifle];
}

float weapon_shot_delay(int weapon)
{
    return weapon_info(weapon).shot_delay;
}

// A ray can touch several parts, and the first match in this order decides: torso and arms
// together count as torso.
int weapon_hit_code(uint32_t mask)
{
    if (mask & hit_mask_head)
        return hit_code_head;
    if (mask & hit_mask_torso)
        return hit_code_torso;
    if (mask & hit_mask_legs)
        return hit_code_legs;
    if (mask & hit_mask_arms)
        return hit_code_arms;
    return hit_code_none;
}

float weapon_blood_offset(int code)
{
    switch (code) {
    case hit_code_head: return 1.0f;
    case hit_code_arms: return 0.25f;
    case hit_code_legs: return -1.0f;
    default: return 0.0f;
    }
}

// ---- a shot ----------------------------------------------------------------------------

void weapon_spread(const PlayerRecord& p, Vec3& d)
{
    const WeaponInfo& w = weapon_info(p.weapon);
    // Aiming and crouching each halve the spread, so a rifle with both has a quarter of it; the
    // shotgun gains nothing from crouching. The direction is changed in place and not normalised
    // again.
    float k = w.spread * 0.00006103888f;
    float f = (p.buttons & button_bit_secondary) ? 0.5f : 1.0f;
    float g = ((p.move_bits & move_bit_crouch) && p.weapon != weapon_shotgun) ? 0.5f : 1.0f;
    float* axes[3] = {&d.x, &d.y, &d.z};
    for (float* axis : axes) {
        // Two separate statements fix the order of the draws. Their difference is centred on zero,
        // so the spread favours no side.
        int a = random_next();
        int b = random_next();
        *axis += float(a - b) * k * f * g;
    }
}

Vec3 weapon_tracer_velocity(Vec3 d, const PlayerRecord& p)
{
    return {d.x * 8.0f + p.velocity.x, d.y * 8.0f + p.velocity.y, d.z * 8.0f + p.velocity.z};
}

// floor(t * 1000) mod m for a clock reading t in seconds, as a non-negative integer.
static int64_t milliseconds_mod(float t, int64_t m)
{
    double ms = std::floor(double(t * 1000.0f));
    // Written as a negation so that NaN is caught too; converting such values to an integer would
    // be undefined.
    if (!(ms > -9.0e15 && ms < 9.0e15))
        return 0;
    int64_t r = int64_t(ms) % m;
    // The remainder of a negative number is negative in C++: -3 mod 512 becomes 509 here.
    return r < 0 ? r + m : r;
}

// Takes its variation from the clock instead of random numbers. At now = 1.0 s the remainder is
// 1000 mod 512 = 488, so a rifle gets (488 - 255.5) * 0.0001 = 0.02325 sideways. The second clock
// reading picks the sign: 1000 mod 1024 is above 511, so it stays positive.
void weapon_recoil(const PlayerRecord& p, float now, float now2, float* side_out, float* up_out)
{
    const WeaponInfo& w = weapon_info(p.weapon);
    float side = (float(milliseconds_mod(now, 512)) - 255.5f) * w.recoil_side;
    float up = w.recoil_up;
    if (milliseconds_mod(now2, 1024) <= 511)
        side = -side;
    const uint8_t moving = move_bit_forward | move_bit_back | move_bit_left | move_bit_right;
    if ((p.move_bits & moving) && !(p.buttons & button_bit_secondary)) {
        side *= 2.0f;
        up *= 2.0f;
    }
    // Being airborne takes precedence over crouching. Together with moving and no aiming it
    // multiplies the recoil by four.
    if (p.airborne) {
        side *= 2.0f;
        up *= 2.0f;
    } else if (p.move_bits & move_bit_crouch) {
        side *= 0.5f;
        up *= 0.5f;
    }
    *side_out = side;
    *up_out = up;
}

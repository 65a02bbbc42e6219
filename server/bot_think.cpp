// bot_think.cpp - what a bot wants, where it looks and when it shoots, reloads or throws.
#include "bot.h"

#include <algorithm>
#include <cmath>

#include "player.h"

namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float horizontal(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y); }

Vec3 normalized(Vec3 v)
{
    float n = length(v);
    if (!(n > 1e-6f))
        return {1, 0, 0};
    return {v.x / n, v.y / n, v.z / n};
}

// Yaw about the vertical axis and pitch (positive looking down, as z grows downward).
void angles_of(Vec3 d, float* yaw, float* pitch)
{
    *yaw = std::atan2(d.y, d.x);
    *pitch = std::atan2(d.z, std::hypot(d.x, d.y));
}

Vec3 direction_of(float yaw, float pitch)
{
    return {std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), std::sin(pitch)};
}

float wrap_angle(float a)
{
    while (a > float(M_PI))
        a -= 2 * float(M_PI);
    while (a < -float(M_PI))
        a += 2 * float(M_PI);
    return a;
}

float angle_between(Vec3 a, Vec3 b)
{
    float c = (a.x * b.x + a.y * b.y + a.z * b.z) / std::max(length(a) * length(b), 1e-6f);
    return std::acos(std::clamp(c, -1.0f, 1.0f));
}

// Roughly normal, mean 0, deviation 1: the sum of three uniform numbers.
float bot_gauss(uint32_t* seed) { return (bot_random(seed) + bot_random(seed) + bot_random(seed) - 1.5f) * 2.0f; }

const BotKnowledge::Player* player_at(const BotKnowledge& k, int id)
{
    return id >= 0 && id < bot_known_players ? &k.players[id] : nullptr;
}

// Skill levels, 1 to 5. Level 4 is a practised player: a quarter to three fifths of a second
// to the first shot, a degree and a quarter of aim error on a still target at close range.
// Lower levels react later, aim worse, turn slower and see less of what is around them.
const BotSkill skills[bot_skill_max] = {
    // reaction   settled first settle distance lag  turn  rate view  rise
    {0.60f, 0.50f, 0.050f, 3.5f, 2.5f, 40.0f, 0.35f, 4.0f, 5.0f, 0.75f, -0.45f},
    {0.45f, 0.40f, 0.036f, 3.2f, 2.0f, 50.0f, 0.28f, 5.0f, 6.5f, 0.85f, -0.35f},
    {0.33f, 0.37f, 0.028f, 3.0f, 1.7f, 60.0f, 0.22f, 6.0f, 8.0f, 0.95f, -0.30f},
    {0.25f, 0.35f, 0.022f, 3.0f, 1.5f, 80.0f, 0.16f, 7.0f, 9.0f, 1.05f, -0.20f},
    {0.18f, 0.22f, 0.016f, 2.5f, 1.0f, 100.0f, 0.12f, 8.0f, 10.0f, 1.20f, -0.10f},
};
const BotWeapon weapons[3] = {
    {0.5f, 10, 50, 0.006f, 1, 2.5f, false, 110.0f},
    {0.1f, 30, 120, 0.012f, 1, 2.5f, false, 70.0f},
    {1.0f, 6, 48, 0.024f, 8, 0.5f, true, 45.0f},
};

} // namespace

float bot_random(uint32_t* seed)
{
    *seed = *seed * 1664525u + 1013904223u;
    return float(*seed >> 8) * (1.0f / 16777216.0f);
}

const BotSkill& bot_skill(int level)
{
    return skills[std::clamp(level, bot_skill_min, bot_skill_max) - 1];
}

BotGoal bot_goal_choose(const BotKnowledge& k, int self, Vec3 pos, int visible_enemy, bool defender)
{
    BotGoal goal;
    const BotKnowledge::Player* me = player_at(k, self);
    if (!me || me->team > 1)
        return goal;
    int team = me->team, enemy = 1 - team;
    const BotKnowledge::Player* seen = player_at(k, visible_enemy);
    bool fight = seen && seen->alive && seen->team == enemy && horizontal(seen->pos, pos) < bot_fight_distance;
    if (k.mode == 1) {
        float best = 1e9f;
        for (int i = 0; i < k.tc.territory_count && i < territory_max; i++) {
            const Territory& t = k.tc.territories[i];
            float d = horizontal(t.pos, pos);
            if (t.team != team && d < best) {
                best = d;
                goal = {BotGoalKind::territory, t.pos, i};
            }
        }
        if (fight && (goal.kind == BotGoalKind::none || horizontal(goal.pos, pos) > 6.0f))
            goal = {BotGoalKind::enemy, seen->pos, visible_enemy};
        return goal;
    }
    const IntelState& enemy_intel = enemy == 0 ? k.ctf.team_1_intel : k.ctf.team_2_intel;
    const IntelState& own_intel = team == 0 ? k.ctf.team_1_intel : k.ctf.team_2_intel;
    bool enemy_intel_carried = k.ctf.intel_flags & (1u << enemy);
    bool own_intel_carried = k.ctf.intel_flags & (1u << team);
    Vec3 home = team == 0 ? k.ctf.team_1_base : k.ctf.team_2_base;
    if (enemy_intel_carried && enemy_intel.carrier == self)
        return {BotGoalKind::home, home, -1};
    if (own_intel_carried) {
        // The thief is hunted when it is seen, or near enough to be heard.
        const BotKnowledge::Player* thief = player_at(k, own_intel.carrier);
        if (thief && thief->alive && thief->team == enemy &&
            (visible_enemy == own_intel.carrier || horizontal(thief->pos, pos) < bot_hear_distance))
            return {BotGoalKind::enemy, thief->pos, own_intel.carrier};
    }
    // On the way to the enemy intel a bot shoots at what it sees as it goes, and turns to
    // chase only an enemy close by; defenders and escorts take on every enemy in range.
    bool attacking = !defender && !enemy_intel_carried;
    if (fight && (!attacking || horizontal(seen->pos, pos) < bot_fight_distance / 2))
        return {BotGoalKind::enemy, seen->pos, visible_enemy};
    if (enemy_intel_carried) {
        // Those near the carrier cover it on its way home; the others go on to where the
        // intel comes back after the capture.
        const BotKnowledge::Player* carrier = player_at(k, enemy_intel.carrier);
        if (carrier && carrier->alive && !defender && horizontal(carrier->pos, pos) < bot_escort_distance)
            return {BotGoalKind::escort, carrier->pos, enemy_intel.carrier};
    }
    if (defender) {
        // The own intel is guarded where it lies: at its place by the base, or out in the
        // field, where touching it takes it back.
        if (!own_intel_carried && horizontal(own_intel.pos, pos) < 4 * bot_hear_distance)
            return {BotGoalKind::defend, own_intel.pos, -1};
        return {BotGoalKind::defend, k.intel_home[team], -1};
    }
    return {BotGoalKind::enemy_intel, enemy_intel.pos, -1};
}

Vec3 bot_eye(Vec3 pos, bool crouch) { return {pos.x, pos.y, pos.z - (crouch ? 1.05f : 1.1f)}; }

Vec3 bot_aim_point(Vec3 pos, bool crouch, float rise)
{
    return {pos.x, pos.y, pos.z + (crouch ? 0.3f : -0.1f) - rise};
}

bool bot_sees(const ServerMap* map, Vec3 eye, Vec3 pos, bool crouch)
{
    return bot_line_clear(map, eye, bot_eye(pos, crouch)) || bot_line_clear(map, eye, bot_aim_point(pos, crouch));
}

int bot_visible_enemy(const ServerMap* map, const BotKnowledge& k, int self, Vec3 eye, float range, Vec3 facing,
                      float half_angle, int current)
{
    const BotKnowledge::Player* me = player_at(k, self);
    if (!me)
        return -1;
    int best = -1;
    float best_distance = range;
    for (int i = 0; i < bot_known_players; i++) {
        const BotKnowledge::Player& p = k.players[i];
        if (i == self || !p.connected || !p.alive || p.team > 1 || p.team == me->team)
            continue;
        Vec3 to = sub(p.pos, eye);
        float d = length(to);
        if (d >= best_distance)
            continue;
        bool noticed = i == current || d < bot_notice_distance || angle_between(facing, to) <= half_angle;
        if (noticed && bot_sees(map, eye, p.pos, p.crouch)) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

float bot_aim_error(const BotSkill& skill, float tracked, float distance, float angular_speed)
{
    float settle = std::clamp(tracked / skill.error_settle, 0.0f, 1.0f);
    float still = skill.error_settled * (skill.error_first + (1.0f - skill.error_first) * settle) *
                  (1.0f + std::max(distance, 0.0f) / skill.error_distance);
    // A hand lags behind a target crossing the view: the farther it moves in the lag, the more
    // the aim is off.
    return still + skill.error_lag * std::max(angular_speed, 0.0f);
}

Vec3 bot_aim_update(BotAim* aim, int target, Vec3 orientation, Vec3 eye, Vec3 aim_point, Vec3 target_velocity,
                    float now, float dt, uint32_t* seed, const BotSkill& skill)
{
    if (target != aim->target) {
        aim->target = target;
        aim->seen_time = now;
        aim->reaction = skill.reaction_min + skill.reaction_spread * bot_random(seed);
        aim->error_time = -100;
    }
    float tracked = now - aim->seen_time;
    if (now - aim->error_time > 0.5f + 0.4f * bot_random(seed)) {
        Vec3 to = sub(aim_point, eye);
        float distance = length(to);
        // The target's motion across the line of sight, as an angle a second.
        Vec3 u = normalized(to);
        float along = target_velocity.x * u.x + target_velocity.y * u.y + target_velocity.z * u.z;
        Vec3 across = sub(target_velocity, {u.x * along, u.y * along, u.z * along});
        float angular = target >= 0 ? length(across) / std::max(distance, 1.0f) : 0.0f;
        float size = bot_aim_error(skill, tracked, distance, angular);
        aim->error_yaw = size * bot_gauss(seed);
        // People hold the height better than the side: targets run sideways far more than up.
        aim->error_pitch = 0.35f * size * bot_gauss(seed);
        aim->error_time = now;
    }
    float want_yaw, want_pitch, yaw, pitch;
    angles_of(normalized(sub(aim_point, eye)), &want_yaw, &want_pitch);
    want_yaw += aim->error_yaw;
    want_pitch += aim->error_pitch;
    aim->wanted = direction_of(want_yaw, want_pitch);
    angles_of(normalized(orientation), &yaw, &pitch);
    float turn = std::min(1.0f, skill.turn_rate * dt);
    float dyaw = wrap_angle(want_yaw - yaw) * turn, dpitch = (want_pitch - pitch) * turn;
    float step = std::hypot(dyaw, dpitch), most = skill.turn_max * dt;
    if (step > most) {
        dyaw *= most / step;
        dpitch *= most / step;
    }
    pitch = std::clamp(pitch + dpitch, -1.45f, 1.45f);
    return direction_of(yaw + dyaw, pitch);
}

bool bot_aim_ready(const BotAim& aim, Vec3 orientation, Vec3 eye, Vec3 aim_point, float now)
{
    if (aim.target < 0 || now - aim.seen_time < aim.reaction)
        return false;
    float distance = length(sub(aim_point, eye));
    // At rest: within a fifth of a block at the target's distance, or a third of a degree.
    float rest = std::max(0.006f, std::atan2(0.2f, std::max(distance, 0.1f)));
    return angle_between(orientation, aim.wanted) < rest;
}

int bot_ray_body(Vec3 o, Vec3 d, Vec3 pos, bool crouch, float* distance)
{
    // Parts as boxes relative to pos: half-width, top and bottom offsets (z down).
    struct Part {
        int code;
        float half, top, bottom;
    };
    const Part standing[3] = {{bot_hit_head, 0.3f, -1.15f, -0.55f},
                              {bot_hit_torso, 0.4f, -0.55f, 0.45f},
                              {bot_hit_legs, 0.35f, 0.45f, 1.65f}};
    const Part crouched[3] = {{bot_hit_head, 0.3f, -1.1f, -0.5f},
                              {bot_hit_torso, 0.4f, -0.5f, 0.35f},
                              {bot_hit_legs, 0.35f, 0.35f, 0.95f}};
    const Part* parts = crouch ? crouched : standing;
    int hit = -1;
    float nearest = INFINITY;
    for (int i = 0; i < 3; i++) {
        const Part& p = parts[i];
        float lo[3] = {pos.x - p.half, pos.y - p.half, pos.z + p.top};
        float hi[3] = {pos.x + p.half, pos.y + p.half, pos.z + p.bottom};
        float origin[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
        float t0 = 0, t1 = INFINITY;
        bool miss = false;
        for (int a = 0; a < 3 && !miss; a++) {
            if (std::fabs(dir[a]) < 1e-9f) {
                miss = origin[a] < lo[a] || origin[a] > hi[a];
                continue;
            }
            float u = (lo[a] - origin[a]) / dir[a], v = (hi[a] - origin[a]) / dir[a];
            t0 = std::max(t0, std::min(u, v));
            t1 = std::min(t1, std::max(u, v));
            miss = t0 > t1;
        }
        if (!miss && t0 < nearest) {
            nearest = t0;
            hit = p.code;
        }
    }
    if (distance)
        *distance = nearest;
    return hit;
}

const BotWeapon& bot_weapon(uint8_t weapon)
{
    return weapons[weapon <= weapon_shotgun ? weapon : uint8_t(weapon_rifle)];
}

Vec3 bot_spread(Vec3 d, uint8_t weapon, uint32_t* seed)
{
    float k = bot_weapon(weapon).spread;
    d.x += (bot_random(seed) - bot_random(seed)) * k * 2.0f;
    d.y += (bot_random(seed) - bot_random(seed)) * k * 2.0f;
    d.z += (bot_random(seed) - bot_random(seed)) * k * 2.0f;
    return normalized(d);
}

bool bot_should_reload(uint8_t weapon, int magazine, int reserve, bool enemy_in_sight)
{
    const BotWeapon& w = bot_weapon(weapon);
    if (reserve <= 0 || magazine >= w.magazine)
        return false;
    if (magazine <= 0)
        return true;
    return !enemy_in_sight && magazine * 2 < w.magazine;
}

bool bot_grenade_throw(Vec3 from, Vec3 target, Vec3* velocity, float* fuse)
{
    // A grenade leaves at one block per tick (the thrower's facing) and falls with the
    // players' gravity: over t seconds it covers 32 t cos p horizontally and 32 t sin p - 16 t²
    // upward. The pitch is the lowest whose arc passes over the target's feet.
    float range = horizontal(from, target);
    if (range < 6.0f || range > 30.0f)
        return false;
    float rise = from.z - (target.z + 2.25f); // how far the target's feet lie above the throw
    float best_error = INFINITY, best_pitch = 0, best_time = 0;
    for (int i = 0; i <= 80; i++) {
        float p = -0.35f + float(i) * (1.2f / 80.0f);
        float c = std::cos(p);
        float t = range / (32.0f * c);
        float height = 32.0f * t * std::sin(p) - 16.0f * t * t;
        float error = std::fabs(height - rise);
        if (error < best_error) {
            best_error = error;
            best_pitch = p;
            best_time = t;
        }
    }
    if (best_error > 1.5f || best_time > 2.7f)
        return false;
    float yaw = std::atan2(target.y - from.y, target.x - from.x);
    *velocity = {std::cos(yaw) * std::cos(best_pitch), std::sin(yaw) * std::cos(best_pitch), -std::sin(best_pitch)};
    *fuse = std::min(3.0f, best_time + 0.3f);
    return true;
}

uint8_t bot_walk_keys(Vec3 o, Vec3 want)
{
    float fl = std::hypot(o.x, o.y), wl = std::hypot(want.x, want.y);
    if (fl < 1e-6f || wl < 1e-6f)
        return 0;
    // The wanted direction in the body's own frame: forward along o, right to its side (the
    // physics turns "right" to (-o.y, o.x) in these axes).
    float fx = o.x / fl, fy = o.y / fl;
    float forward = (want.x * fx + want.y * fy) / wl;
    float right = (want.x * -fy + want.y * fx) / wl;
    float angle = std::atan2(right, forward);
    int sector = int(std::lround(angle / (float(M_PI) / 4))) & 7;
    static const uint8_t keys[8] = {
        0x01,        // forward
        0x01 | 0x08, // forward right
        0x08,        // right
        0x02 | 0x08, // back right
        0x02,        // back
        0x02 | 0x04, // back left
        0x04,        // left
        0x01 | 0x04, // forward left
    };
    return keys[sector];
}

void bot_progress_reset(BotProgress* p, float now)
{
    p->since = now;
    p->best_distance = 1e9f;
    p->step = -1;
}

bool bot_progress_stalled(BotProgress* p, float goal_distance, int step, float now)
{
    if (goal_distance < p->best_distance - 1.0f || step != p->step) {
        p->best_distance = std::min(p->best_distance, goal_distance);
        p->step = step;
        p->since = now;
        return false;
    }
    return now - p->since > bot_stall_seconds;
}

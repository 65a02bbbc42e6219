// server_match.cpp - the rules of a match on our server: spawns and respawns, movement on a
// fixed tick with the client library's physics, the checks of hits, block edits, grenades and
// reloads, damage and deaths, restocks at the own base, capture the flag, territory control,
// rounds and scores. Every rule reads the server clock handed in or server_now, never the wall
// clock, so a manual clock drives a whole match faster than real time.
#include "box.h"
#include "grenade.h"
#include "log.h"
#include "server_admin.h"
#include "server_internal.h"
#include "weapon.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct WeaponRule {
    const char* name;
    uint32_t delay_ms;        // between shots
    uint8_t magazine, reserve;
    uint8_t pellets;          // hits one shot may bring
    uint8_t damage[4];        // by hit type: torso, head, arms, legs
};
constexpr WeaponRule weapon_rules[3] = {
    {"Rifle", 500, 10, 50, 1, {49, 100, 33, 33}},
    {"SMG", 100, 30, 120, 1, {29, 75, 18, 18}},
    {"Shotgun", 1000, 6, 48, 8, {27, 37, 16, 16}},
};
constexpr uint8_t hit_melee = 4;
constexpr int spade_damage = 80;
constexpr uint32_t spade_delay_ms = 200;
constexpr float gun_range = 128, spade_range = 4;
// Client and server see a player a little apart (latency, the client's variable frame step).
constexpr float range_slack = 2;
constexpr float position_tolerance = 2;
// A shot or blow may come this much earlier than the weapon allows (frame and tick jitter).
constexpr uint32_t delay_slack_ms = 40;
// The hits of one shot arrive right after it; later ones belong to no shot.
constexpr uint32_t shot_hits_ms = 500;
constexpr uint32_t reload_ms = 2500, shell_ms = 500;
constexpr uint8_t blocks_full = 50, grenades_full = 3;
constexpr float build_reach = 6;
// A block's health, and how long a block a shot damaged remembers it (as on the client).
constexpr int block_health = 100;
constexpr uint32_t block_damage_memory_ms = 10000;
// The aim a client reports lags its shot by up to a frame of mouse movement (radians).
constexpr float aim_slack = 0.03f;
// The spade's second swing digs three blocks at most this often.
constexpr uint32_t dig_delay_ms = 1000;
// Landing faster than this (blocks per tick) hurts, by this much per unit of speed above it.
constexpr float fall_hurt_speed = 0.58f, fall_damage_per_speed = 300;
// Grenades: lethal within the first distance, harmless beyond the second.
constexpr float grenade_lethal = 1.5f, grenade_reach = 8;
constexpr float grenade_max_fuse = 5, grenade_max_speed = 3, grenade_throw_reach = 4;
constexpr float base_radius = 4, intel_radius = 2, touch_height = 3;
constexpr uint32_t restock_interval_ms = 1000;
constexpr int territories_per_map = 5;
constexpr float territory_radius = 20;   // where the HUD shows the capture bar
constexpr float capture_per_second = 0.05f; // progress per second and per unit of rate
constexpr int capture_rate_max = 4;
constexpr uint32_t round_pause_ms = 5000;
constexpr uint8_t team_nobody = 2;
// Kill types of the deaths that a change of team or of weapon brings.
constexpr uint8_t kill_team_change = 5, kill_weapon_change = 6;
// After a stall the match skips ahead rather than replaying more ticks than this.
constexpr int ticks_per_call_max = 64;
constexpr float tick_seconds = server_tick_ms / 1000.0f;

float length_sq(Vec3 a, Vec3 b)
{
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The player clock the movement physics reads while the server steps it.
thread_local uint32_t physics_clock_ms = 0;
double physics_clock() { return physics_clock_ms / 1000.0; }

// Whether the server time now has reached at, across the clock's wrap.
bool reached(uint32_t now, uint32_t at) { return int32_t(now - at) >= 0; }

const WeaponRule& rule_of(const ServerClient& c)
{
    return weapon_rules[c.weapon <= weapon_shotgun ? c.weapon : uint8_t(weapon_rifle)];
}

bool playing(const ServerClient& c) { return c.stage == ClientStage::joined && c.alive; }

uint8_t random_byte(uint32_t* seed)
{
    *seed = *seed * 1103515245u + 12345u;
    return uint8_t(*seed >> 16);
}

Vec3 surface_point(Server* server, int x, int y)
{
    return {float(x), float(y), float(server_map_surface(&server->map, x, y))};
}

// Where a team's players appear: on the surface of its own end of the map.
Vec3 spawn_point(Server* server, uint8_t team, int slot)
{
    uint32_t seed = server_now(server) * 2654435761u + uint32_t(slot);
    if (team != 0 && team != 1)
        return {256.5f, 256.5f, 10.0f};
    int x = (team == 0 ? 24 : 424) + random_byte(&seed) % 64;
    int y = 200 + random_byte(&seed) % 112;
    int surface = server_map_surface(&server->map, x, y);
    return {float(x) + 0.5f, float(y) + 0.5f, float(surface) - 2.4f};
}

// Wire depth of the first solid cell at or below depth z in the column (63 when none).
float ground_below(Server* server, float x, float y, float z)
{
    int depth = z < 0 ? 0 : int(z);
    while (depth < server_map_z - 1 && server_map_get(&server->map, int(x), int(y), depth) == server_map_air)
        depth++;
    return float(depth);
}

// Whether a living player stands at a point on the ground (wire frame): near it sideways and
// with the feet about at its height.
bool touches(const ServerClient& c, Vec3 point, float radius)
{
    float dx = c.pos.x - point.x, dy = c.pos.y - point.y;
    float feet = c.pos.z + 2.25f;
    return dx * dx + dy * dy <= radius * radius && std::fabs(feet - point.z) <= touch_height;
}

// No solid block between two points (client frame).
bool clear_line(Vec3 from, Vec3 to)
{
    Vec3 d = {to.x - from.x, to.y - from.y, to.z - from.z};
    float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length < 0.01f)
        return true;
    d = {d.x / length, d.y / length, d.z / length};
    const BlockPick* pick = ray_cast_block(ray_cast_hit, from.x, from.y, from.z, d.x, d.y, d.z);
    if (!pick)
        return true;
    Vec3 cell = {pick->x + 0.5f, pick->y + 0.5f, pick->z + 0.5f};
    return length_sq(from, cell) >= (length - 0.5f) * (length - 0.5f);
}

// A shot's or blow's origin: the eye of the shooter, as the client's shot test places it.
Vec3 shot_origin(const ServerClient& c)
{
    return {c.body.eye.x, c.body.eye.y + player_eye_height(c.body), c.body.eye.z};
}

// Head, torso and legs of a body: a shot at any of them counts.
bool line_to_body(Vec3 from, const ServerClient& target)
{
    const float heights[] = {1.0f, 0.4f, -0.4f};
    for (float h : heights)
        if (clear_line(from, {target.body.pos.x, target.body.pos.y + h, target.body.pos.z}))
            return true;
    return false;
}

void send_position(Server* server, int slot)
{
    server_send_record(server, slot, PACKET_POSITION_DATA, PacketPositionData{server->clients[slot].pos});
}

// The speed bound starts afresh from where the server put the body.
void moved_reset(Server* server, ServerClient& c)
{
    c.moved_from = c.body.pos;
    c.moved_time = server_now(server);
}

// Whether the body may have come from where the bound was last measured to the point within
// the time since: sideways, up and down each within its speed (client frame, y up).
bool within_speed(const ServerClient& c, Vec3 to, uint32_t now)
{
    float seconds = (now - c.moved_time) / 1000.0f;
    float dx = to.x - c.moved_from.x, dz = to.z - c.moved_from.z, dy = to.y - c.moved_from.y;
    float slack = position_tolerance;
    return std::sqrt(dx * dx + dz * dz) <= server_speed_sideways * seconds + slack &&
           dy <= server_speed_up * seconds + slack && -dy <= server_speed_down * seconds + slack;
}

// A living player holding the tool an action needs; otherwise why says which is missing.
bool holds(const ServerClient& c, uint8_t tool, const char* without, const char** why)
{
    if (!c.alive)
        return *why = "the player is dead", false;
    if (c.tool != tool)
        return *why = without, false;
    return true;
}

// Full health, blocks, grenades and rounds, no reload running: a spawn's or a restock's.
void refill(ServerClient& c)
{
    const WeaponRule& rule = rule_of(c);
    c.health = 100;
    c.blocks = blocks_full;
    c.grenades = grenades_full;
    c.magazine = rule.magazine;
    c.reserve = rule.reserve;
    c.reload_at = 0;
}

// The gun fires a round when the weapon allows: true when a shot was counted.
bool fire(ServerClient& c, uint32_t now, uint32_t slack_ms)
{
    const WeaponRule& rule = rule_of(c);
    if (!playing(c) || c.tool != tool_kind_gun || c.magazine == 0)
        return false;
    if (c.reload_at) {
        if (c.weapon != weapon_shotgun)
            return false;
        c.reload_at = 0; // the trigger stops a shotgun's reload
    }
    if (c.shot_time && now - c.shot_time + slack_ms < rule.delay_ms)
        return false;
    c.magazine--;
    c.shot_time = now;
    c.pellets_left = rule.pellets;
    ServerShot& shot = c.shots[c.shot_next];
    c.shot_next = uint8_t((c.shot_next + 1) % server_shots_kept);
    shot = {now, shot_origin(c), c.body.orientation, rule.pellets};
    return true;
}

ServerShot& latest_shot(ServerClient& c)
{
    return c.shots[(c.shot_next + server_shots_kept - 1) % server_shots_kept];
}

// Whether a shot fired from eye along aim may have hit the cell centred at cell, given the
// weapon's widest spread, the cell's own size seen from there and the aim's lag.
bool aimed_at(Vec3 eye, Vec3 aim, Vec3 cell, float spread)
{
    Vec3 d = {cell.x - eye.x, cell.y - eye.y, cell.z - eye.z};
    float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    float aim_length = std::sqrt(aim.x * aim.x + aim.y * aim.y + aim.z * aim.z);
    if (distance < 1 || aim_length < 0.5f)
        return distance < 1;
    float cosine = (d.x * aim.x + d.y * aim.y + d.z * aim.z) / (distance * aim_length);
    // The spread adds up to twice its value to each axis of the aim.
    float cone = 2 * std::sqrt(3.0f) * spread + std::atan(0.87f / distance) + aim_slack;
    return cosine >= std::cos(cone);
}

// A gun breaks a block only with pellets of shots the server counted that were aimed at it,
// enough of them to take the block's health, within the time a block remembers its damage.
// Those pellets are used up; when there are too few nothing is used and the block stands.
bool shots_break(ServerClient& c, Vec3 cell, uint32_t now)
{
    const WeaponInfo& w = weapon_info(c.weapon);
    int needed = (block_health + w.block_damage - 1) / w.block_damage;
    Vec3 eye = shot_origin(c);
    // A shot's aim is the last one reported before it or, right after it, the one its client
    // reports with the shot.
    auto counts = [&](const ServerShot& s) {
        return s.pellets && now - s.time <= block_damage_memory_ms &&
               (aimed_at(s.eye, s.aim, cell, w.spread) ||
                (now - s.time <= shot_hits_ms && aimed_at(eye, c.body.orientation, cell, w.spread)));
    };
    int available = 0;
    for (const ServerShot& s : c.shots)
        if (counts(s))
            available += s.pellets;
    if (available < needed)
        return false;
    for (int i = 1; i <= server_shots_kept && needed > 0; i++) {
        ServerShot& s = c.shots[(c.shot_next + server_shots_kept - i) % server_shots_kept];
        if (!counts(s))
            continue;
        int used = s.pellets < needed ? s.pellets : needed;
        s.pellets = uint8_t(s.pellets - used);
        needed -= used;
    }
    return true;
}

// ---- capture the flag ------------------------------------------------------------------

void intel_home(Server* server, int team)
{
    ServerIntel& intel = server->match.intel[team];
    intel.carried = false;
    intel.pos = intel.home;
    server_broadcast_record(server, PACKET_MOVE_OBJECT, PacketMoveObject{uint8_t(team), uint8_t(team), intel.pos});
}

void intel_drop(Server* server, int slot)
{
    if (server->options.mode != 0)
        return;
    for (int team = 0; team < 2; team++) {
        ServerIntel& intel = server->match.intel[team];
        if (!intel.carried || intel.carrier != slot)
            continue;
        const ServerClient& c = server->clients[slot];
        intel.carried = false;
        intel.pos = {std::floor(c.pos.x), std::floor(c.pos.y), ground_below(server, c.pos.x, c.pos.y, c.pos.z + 2.25f)};
        log_info("slot %d: dropped the intel of team %d at %.0f %.0f %.0f", slot, team, intel.pos.x, intel.pos.y,
                 intel.pos.z);
        server_broadcast_record(server, PACKET_INTEL_DROP, PacketIntelDrop{uint8_t(slot), intel.pos});
    }
}

void round_won(Server* server, int team)
{
    log_info("team %d wins the round", team);
    if (!server->tally.rounds++)
        server->tally.first_round_end = server_now(server);
    server->match.next_round_at = server_now(server) + round_pause_ms;
    if (!server->match.next_round_at)
        server->match.next_round_at = 1;
}

void ctf_tick(Server* server)
{
    ServerMatch& m = server->match;
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        if (!playing(c) || c.team > 1)
            continue;
        int own = c.team, enemy = 1 - c.team;
        ServerIntel& theirs = m.intel[enemy];
        ServerIntel& ours = m.intel[own];
        if (!theirs.carried && touches(c, theirs.pos, intel_radius)) {
            theirs.carried = true;
            theirs.carrier = uint8_t(slot);
            log_info("slot %d: took the intel of team %d", slot, enemy);
            server->tally.pickups++;
            server_broadcast_record(server, PACKET_INTEL_PICKUP, PacketIntelPickup{uint8_t(slot)});
        }
        bool ours_away = !ours.carried && (ours.pos.x != ours.home.x || ours.pos.y != ours.home.y ||
                                            ours.pos.z != ours.home.z);
        if (ours_away && touches(c, ours.pos, intel_radius)) {
            log_info("slot %d: returned the intel of team %d", slot, own);
            intel_home(server, own);
        }
        if (theirs.carried && theirs.carrier == slot && touches(c, m.base[own], base_radius)) {
            m.scores[own]++;
            c.kills += 10;
            c.captures++;
            server->tally.captures++;
            bool winning = m.scores[own] >= server->options.capture_limit;
            log_info("slot %d: captured the intel of team %d; score %u:%u", slot, enemy, unsigned(m.scores[0]),
                     unsigned(m.scores[1]));
            server_broadcast_record(server, PACKET_INTEL_CAPTURE, PacketIntelCapture{uint8_t(slot), uint8_t(winning)});
            intel_home(server, enemy);
            if (winning) {
                round_won(server, own);
                return;
            }
        }
    }
}

// ---- territory control -----------------------------------------------------------------

void tc_tick(Server* server, float dt)
{
    ServerMatch& m = server->match;
    for (int i = 0; i < m.territory_count; i++) {
        ServerTerritory& t = m.territories[i];
        int present[2] = {};
        Vec3 at = frame_position_from_wire(t.pos);
        for (const ServerClient& c : server->clients)
            if (playing(c) && c.team < 2 && length_sq(c.body.pos, at) < territory_radius * territory_radius)
                present[c.team]++;
        int attacker = present[0] && !present[1] ? 0 : present[1] && !present[0] ? 1 : -1;
        int8_t rate = 0;
        if (attacker >= 0 && attacker != t.team) {
            if (t.capturing != attacker) {
                t.capturing = uint8_t(attacker);
                t.progress = 0;
            }
            rate = int8_t(present[attacker] < capture_rate_max ? present[attacker] : capture_rate_max);
        } else if (present[0] && present[1]) {
            rate = 0; // contested: the progress holds
        } else if (t.progress > 0) {
            rate = -1; // nobody capturing: the progress falls back
        }
        t.progress += rate * capture_per_second * dt;
        if (t.progress < 0)
            t.progress = 0;
        if (t.progress >= 1) {
            t.team = t.capturing;
            t.progress = 0;
            rate = 0;
            bool winning = true;
            for (int k = 0; k < m.territory_count; k++)
                winning = winning && m.territories[k].team == t.team;
            log_info("team %u captured territory %d", unsigned(t.team), i);
            server_broadcast_record(server, PACKET_TERRITORY_CAPTURE, PacketTerritoryCapture{uint8_t(i), uint8_t(winning), t.team});
            t.rate = 0;
            if (winning) {
                round_won(server, t.team);
                return;
            }
            continue;
        }
        if (rate != t.rate) {
            t.rate = rate;
            server_broadcast_record(server, PACKET_PROGRESS_BAR, PacketProgressBar{uint8_t(i), t.capturing, rate, t.progress});
        }
    }
}

// ---- the new round ---------------------------------------------------------------------

void new_round(Server* server)
{
    log_info("a new round begins");
    server_map_reload(server);
    match_reset(server);
    server_record_map(server);
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        c.kills = c.deaths = c.streak = c.best_streak = c.captures = 0;
        c.alive = false;
        c.body.alive = 0;
    }
    // Clients load the map again and choose their team as at the start; players without a
    // client stay in their team.
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        if (c.stage != ClientStage::free && !c.bot)
            server_send_map_start(server, slot);
    }
    for (int slot = 0; slot < server_slots; slot++)
        if (server->clients[slot].bot && server->clients[slot].stage == ClientStage::joined)
            match_spawn(server, slot);
}

// ---- one tick --------------------------------------------------------------------------

void restock(Server* server, int slot, uint32_t now)
{
    ServerClient& c = server->clients[slot];
    const WeaponRule& rule = rule_of(c);
    if (c.team > 1 || !touches(c, server->match.base[c.team], base_radius) ||
        (c.restock_time && now - c.restock_time < restock_interval_ms))
        return;
    if (c.health == 100 && c.blocks == blocks_full && c.grenades == grenades_full && c.magazine == rule.magazine &&
        c.reserve == rule.reserve)
        return;
    c.restock_time = now;
    refill(c);
    log_info("slot %d: restocked", slot);
    server_send_record(server, slot, PACKET_RESTOCK, PacketPlayerLeft{uint8_t(slot)}); // the body is not read
}

void reload_step(Server* server, int slot, uint32_t now)
{
    ServerClient& c = server->clients[slot];
    if (!c.reload_at || !reached(now, c.reload_at))
        return;
    const WeaponRule& rule = rule_of(c);
    int room = rule.magazine - c.magazine;
    int n = c.weapon == weapon_shotgun ? 1 : room;
    if (n > c.reserve)
        n = c.reserve;
    if (n > room)
        n = room;
    c.magazine = uint8_t(c.magazine + (n > 0 ? n : 0));
    c.reserve = uint8_t(c.reserve - (n > 0 ? n : 0));
    bool more = c.weapon == weapon_shotgun && c.magazine < rule.magazine && c.reserve > 0;
    c.reload_at = more ? c.reload_at + shell_ms : 0;
    server_send_record(server, slot, PACKET_WEAPON_RELOAD, PacketWeaponReload{uint8_t(slot), c.magazine, c.reserve});
}

void move_player(Server* server, int slot)
{
    ServerClient& c = server->clients[slot];
    PlayerRecord& b = c.body;
    bool was_airborne = b.airborne;
    float falling = -b.velocity.y; // blocks per tick, downwards
    player_physics_step(b, tick_seconds, -1);
    c.pos = frame_position_to_wire(b.pos);
    c.orientation = frame_direction_to_wire(b.orientation);
    if (c.alive && was_airborne && !b.airborne && falling > fall_hurt_speed) {
        int damage = int((falling - fall_hurt_speed) * fall_damage_per_speed);
        log_info("slot %d: landed at %.2f blocks a tick: %d damage", slot, falling, damage);
        if (damage > 0)
            match_damage(server, slot, -1, damage, 4, c.pos);
    }
}

void grenade_explode(Server* server, ServerGrenade& g)
{
    g.active = false;
    Vec3 wire = frame_position_to_wire(g.pos);
    log_info("grenade of slot %u explodes at %.2f %.2f %.2f", unsigned(g.owner), wire.x, wire.y, wire.z);
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        if (!playing(c) || (c.team == g.team && slot != g.owner))
            continue;
        float distance = std::sqrt(length_sq(c.body.pos, g.pos));
        if (distance >= grenade_reach || !clear_line(g.pos, c.body.pos))
            continue;
        int damage = distance <= grenade_lethal ? 100
                   : int(100 * (grenade_reach - distance) / (grenade_reach - grenade_lethal));
        bool owner_here = server->clients[g.owner].stage == ClientStage::joined;
        if (damage > 0)
            match_damage(server, slot, owner_here ? g.owner : slot, damage, 3, wire);
    }
    Vec3i cell = {int(std::floor(wire.x)), int(std::floor(wire.y)), int(std::floor(wire.z))};
    if (server_map_block_action(&server->map, 3, cell, 0)) {
        server_map_changed(server);
        server_broadcast_record(server, PACKET_BLOCK_ACTION, PacketBlockAction{g.owner, 3, cell});
    }
}

void grenades_tick(Server* server, uint32_t now)
{
    for (ServerGrenade& g : server->match.grenades) {
        if (!g.active)
            continue;
        if (reached(now, g.explode_at)) {
            grenade_explode(server, g);
            continue;
        }
        Grenade flight{};
        flight.active = 1;
        flight.pos = g.pos;
        flight.velocity = g.velocity;
        grenade_move(flight, tick_seconds);
        g.pos = flight.pos;
        g.velocity = flight.velocity;
    }
}

void step(Server* server, uint32_t now)
{
    physics_clock_ms = now;
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        // Spectators take no part, but for one who chose a team and waits to come in.
        if (c.stage != ClientStage::joined || (c.team > 1 && c.next_team > 1))
            continue;
        if (!c.alive) {
            move_player(server, slot); // the corpse falls
            if (reached(now, c.respawn_at))
                match_spawn(server, slot);
            continue;
        }
        // A held jump key jumps whenever the feet are on something, as on the client.
        if ((c.body.move_bits & move_bit_jump) && !c.body.airborne)
            c.body.jump_request = 1;
        move_player(server, slot);
        if (!c.alive)
            continue;
        if (c.weapon_input & button_bit_primary)
            fire(c, now, 0);
        reload_step(server, slot, now);
        restock(server, slot, now);
    }
    grenades_tick(server, now);
    if (server->match.next_round_at)
        return;
    if (server->options.mode == 0)
        ctf_tick(server);
    else
        tc_tick(server, tick_seconds);
}

} // namespace

void match_new_round(Server* server)
{
    new_round(server);
}

Vec3 match_wire_position(const ServerClient& c)
{
    return frame_position_to_wire(c.body.pos);
}

void match_reset(Server* server)
{
    ServerMatch& m = server->match;
    m = ServerMatch{};
    m.round_start = server_now(server);
    m.tick_time = m.round_start;
    m.intel[0].home = surface_point(server, 40, 256);
    m.intel[1].home = surface_point(server, 472, 256);
    for (ServerIntel& intel : m.intel)
        intel.pos = intel.home;
    m.base[0] = surface_point(server, 64, 256);
    m.base[1] = surface_point(server, 448, 256);
    m.territory_count = territories_per_map;
    for (int i = 0; i < territories_per_map; i++) {
        ServerTerritory& t = m.territories[i];
        t.pos = surface_point(server, 64 + 96 * i, 256);
        t.team = i < territories_per_map / 2 ? 0 : i > territories_per_map / 2 ? 1 : team_nobody;
        t.capturing = t.team;
    }
}

void match_fill_state(Server* server, PacketStateData* state)
{
    const ServerMatch& m = server->match;
    state->gamemode = server->options.mode;
    if (state->gamemode == 0) {
        CtfState& ctf = state->ctf;
        ctf.team_1_score = m.scores[0];
        ctf.team_2_score = m.scores[1];
        ctf.capture_limit = uint8_t(server->options.capture_limit);
        ctf.intel_flags = uint8_t((m.intel[0].carried ? 1 : 0) | (m.intel[1].carried ? 2 : 0));
        ctf.team_1_intel = {m.intel[0].carrier, m.intel[0].pos};
        ctf.team_2_intel = {m.intel[1].carrier, m.intel[1].pos};
        ctf.team_1_base = m.base[0];
        ctf.team_2_base = m.base[1];
    } else {
        state->tc.territory_count = uint8_t(m.territory_count);
        for (int i = 0; i < m.territory_count; i++)
            state->tc.territories[i] = {m.territories[i].pos, m.territories[i].team};
    }
}

void match_spawn(Server* server, int slot)
{
    ServerClient& c = server->clients[slot];
    c.team = c.next_team;
    c.weapon = c.next_weapon;
    c.alive = c.team <= 1;
    refill(c);
    c.shot_time = 0;
    c.pellets_left = 0;
    c.tool = tool_kind_gun;
    c.weapon_input = 0;
    c.pos = spawn_point(server, c.team, slot);
    PlayerRecord& b = c.body;
    player_reset(b);
    b.connected = 1;
    b.alive = c.alive;
    b.team = c.team;
    b.weapon = c.weapon;
    b.tool = tool_kind_gun;
    b.move_bits = c.keys;
    b.pos = b.eye = frame_position_from_wire(c.pos);
    b.orientation = c.team == 1 ? Vec3{-1, 0, 0} : Vec3{1, 0, 0};
    b.climb_time = -1;
    c.orientation = frame_direction_to_wire(b.orientation);
    moved_reset(server, c);
    PacketCreatePlayer create{};
    create.player_id = uint8_t(slot);
    create.weapon = c.weapon;
    create.team = c.team;
    create.pos = c.pos;
    snprintf(create.name, sizeof create.name, "%s", c.name);
    server_broadcast_record(server, PACKET_CREATE_PLAYER, create);
}

void match_leave(Server* server, int slot)
{
    intel_drop(server, slot);
}

void match_kill(Server* server, int victim, int killer, uint8_t kill_type)
{
    ServerClient& v = server->clients[victim];
    if (!v.alive)
        return;
    v.alive = false;
    v.body.alive = 0;
    v.health = 0;
    v.deaths++;
    v.streak = 0;
    v.reload_at = 0;
    v.weapon_input = 0;
    v.respawn_at = server_now(server) + uint32_t(server->options.respawn_seconds) * 1000;
    if (killer != victim && killer >= 0 && killer < server_slots) {
        ServerClient& k = server->clients[killer];
        k.kills++;
        k.streak++;
        if (k.streak > k.best_streak)
            k.best_streak = k.streak;
    }
    log_info("slot %d killed by slot %d (kill type %u)", victim, killer, unsigned(kill_type));
    server->tally.kills[kill_type & 7]++;
    server_broadcast_record(server, PACKET_KILL_ACTION,
                            PacketKillAction{uint8_t(victim), uint8_t(killer), kill_type,
                                             uint8_t(server->options.respawn_seconds)});
    intel_drop(server, victim);
}

void match_damage(Server* server, int victim, int attacker, int amount, uint8_t kill_type, Vec3 source)
{
    ServerClient& v = server->clients[victim];
    if (!v.alive || amount <= 0)
        return;
    v.health = uint8_t(amount >= v.health ? 0 : v.health - amount);
    uint8_t type = attacker >= 0 && attacker != victim ? 1 : 0;
    server_send_record(server, victim, PACKET_SET_HP, PacketSetHP{v.health, type, source});
    if (v.health == 0)
        match_kill(server, victim, attacker >= 0 ? attacker : victim, kill_type);
}

void match_tick(Server* server, uint32_t now)
{
    ServerMatch& m = server->match;
    if (m.next_round_at && reached(now, m.next_round_at)) {
        size_t maps = server->options.maps.size();
        if (maps > 1)
            server_map_load_rotation(server, (server->map_index + 1) % maps);
        new_round(server);
        return;
    }
    player_set_clock(physics_clock);
    int ticks = 0;
    while (int32_t(now - m.tick_time) >= int32_t(server_tick_ms)) {
        m.tick_time += server_tick_ms;
        step(server, m.tick_time);
        if (++ticks == ticks_per_call_max) {
            m.tick_time = now;
            break;
        }
    }
    player_set_clock(nullptr);
}

bool match_hit(Server* server, int slot, const PacketHit& hit, const char** why)
{
    ServerClient& s = server->clients[slot];
    uint32_t now = server_now(server);
    if (!s.alive)
        return *why = "the shooter is dead", false;
    if (hit.player_id >= server_slots || hit.player_id == slot)
        return *why = "no such target", false;
    if (hit.hit_type > hit_melee)
        return *why = "no such hit type", false;
    ServerClient& t = server->clients[hit.player_id];
    if (!playing(t))
        return *why = "the target is not alive", false;
    bool melee = hit.hit_type == hit_melee;
    if (melee) {
        if (s.tool != tool_kind_spade)
            return *why = "not holding the spade", false;
        if (s.spade_time && now - s.spade_time + delay_slack_ms < spade_delay_ms)
            return *why = "faster than the spade swings", false;
        s.spade_time = now;
    } else {
        if (s.tool != tool_kind_gun)
            return *why = "not holding the gun", false;
        if (!s.pellets_left || now - s.shot_time > shot_hits_ms) {
            s.pellets_left = 0;
            bool held = s.weapon_input & button_bit_primary;
            if (!held)
                return *why = "the trigger is not pulled", false;
            if (s.magazine == 0)
                return *why = "no rounds", false;
            if (!fire(s, now, delay_slack_ms))
                return *why = "faster than the weapon fires", false;
        }
        s.pellets_left--;
        ServerShot& shot = latest_shot(s);
        if (shot.pellets)
            shot.pellets--; // a pellet that hit a player damages no block
    }
    if (t.team == s.team)
        return *why = "friendly fire is off", false;
    Vec3 origin = shot_origin(s);
    Vec3 at = t.body.pos;
    // The full distance, height included, as the client's shot test measures it.
    float reach = melee ? spade_range + range_slack : gun_range + range_slack;
    if (length_sq(origin, at) > reach * reach)
        return *why = "out of range", false;
    if (!line_to_body(origin, t))
        return *why = "no clear line", false;
    int damage = melee ? spade_damage : rule_of(s).damage[hit.hit_type];
    uint8_t kill_type = melee ? 2 : hit.hit_type == 1 ? 1 : 0;
    log_info("slot %d hits slot %u (hit type %u) for %d", slot, unsigned(hit.player_id), unsigned(hit.hit_type), damage);
    match_damage(server, hit.player_id, slot, damage, kill_type, s.pos);
    return true;
}

bool match_block_action(Server* server, int slot, const PacketBlockAction& action, const char** why)
{
    ServerClient& c = server->clients[slot];
    if (!c.alive)
        return *why = "the player is dead", false;
    uint32_t now = server_now(server);
    Vec3 cell =
        frame_position_from_wire({action.block.x + 0.5f, action.block.y + 0.5f, action.block.z + 0.5f});
    float reach = c.tool == tool_kind_gun ? gun_range + range_slack : build_reach + range_slack;
    if (length_sq(shot_origin(c), cell) > reach * reach)
        return *why = "out of reach", false;
    bool empty = server_map_get(&server->map, action.block.x, action.block.y, action.block.z) == server_map_air;
    auto swing = [&](uint32_t delay_ms) {
        if (c.spade_time && now - c.spade_time + delay_slack_ms < delay_ms)
            return false;
        c.spade_time = now;
        return true;
    };
    switch (action.action) {
    case 0:
        if (!holds(c, tool_kind_block, "not holding a block", why))
            return false;
        if (c.blocks == 0)
            return *why = "no blocks left", false;
        if (!empty)
            return *why = "the cell is not empty", false;
        c.blocks--;
        break;
    case 1:
        if (c.tool != tool_kind_spade && c.tool != tool_kind_gun)
            return *why = "neither the spade nor the gun", false;
        if (empty)
            return *why = "no block there", false;
        if (c.tool == tool_kind_gun) {
            if (!clear_line(shot_origin(c), cell))
                return *why = "no clear line", false;
            // A held trigger's shot that the client fired a little before the server's tick
            // counts now, as a fresh press would (the rate's slack, a round from the magazine).
            if (c.weapon_input & button_bit_primary)
                fire(c, now, delay_slack_ms);
            if (!shots_break(c, cell, now))
                return *why = "no shot of the gun broke the block", false;
            break;
        }
        if (!swing(spade_delay_ms))
            return *why = "faster than the spade swings", false;
        if (c.blocks < blocks_full)
            c.blocks++;
        break;
    default:
        if (!holds(c, tool_kind_spade, "not holding the spade", why))
            return false;
        if (!swing(dig_delay_ms))
            return *why = "faster than the spade digs", false;
        break;
    }
    if (!server_map_block_action(&server->map, action.action, action.block, server_client_color(c)))
        return *why = "bad action or block outside the map", false;
    server_map_changed(server);
    return true;
}

bool match_block_line(Server* server, int slot, const PacketBlockLine& line, const char** why)
{
    ServerClient& c = server->clients[slot];
    if (!holds(c, tool_kind_block, "not holding a block", why))
        return false;
    // Both ends within the building reach: the line lies wholly inside it.
    float reach = build_reach + range_slack;
    for (Vec3i end : {line.start, line.end})
        if (length_sq(shot_origin(c), frame_position_from_wire({end.x + 0.5f, end.y + 0.5f, end.z + 0.5f})) >
            reach * reach)
            return *why = "out of reach", false;
    Vec3i cells[64];
    int count = server_map_line(line.start, line.end, cells, 64);
    // A line dragged off the map ends at its edge; a cell outside takes no block.
    int empty = 0;
    for (int i = 0; i < count; i++)
        empty += server_map_inside(cells[i].x, cells[i].y, cells[i].z) &&
                 server_map_get(&server->map, cells[i].x, cells[i].y, cells[i].z) == server_map_air;
    if (empty > c.blocks)
        return *why = "not enough blocks", false;
    c.blocks = uint8_t(c.blocks - empty);
    for (int i = 0; i < count; i++)
        server_map_set(&server->map, cells[i].x, cells[i].y, cells[i].z, server_client_color(c));
    server_map_changed(server);
    log_info("slot %d: block line of %d blocks", slot, count);
    return true;
}

bool match_grenade(Server* server, int slot, const PacketGrenade& g, const char** why)
{
    ServerClient& c = server->clients[slot];
    if (!holds(c, tool_kind_grenade, "not holding a grenade", why))
        return false;
    if (c.grenades == 0)
        return *why = "no grenades left", false;
    if (!(g.fuse >= 0 && g.fuse <= grenade_max_fuse))
        return *why = "bad fuse", false;
    float speed_sq = g.velocity.x * g.velocity.x + g.velocity.y * g.velocity.y + g.velocity.z * g.velocity.z;
    if (speed_sq > grenade_max_speed * grenade_max_speed)
        return *why = "thrown too fast", false;
    if (length_sq(frame_position_from_wire(g.pos), c.body.pos) > grenade_throw_reach * grenade_throw_reach)
        return *why = "thrown from elsewhere", false;
    c.grenades--;
    match_grenade_add(server, slot, g.fuse, g.pos, g.velocity);
    return true;
}

void match_grenade_add(Server* server, int slot, float fuse, Vec3 wire_pos, Vec3 wire_velocity)
{
    ServerGrenade* free_slot = &server->match.grenades[server_grenade_max - 1];
    for (ServerGrenade& g : server->match.grenades)
        if (!g.active) {
            free_slot = &g;
            break;
        }
    ServerGrenade& g = *free_slot;
    g.active = true;
    g.owner = uint8_t(slot);
    g.team = server->clients[slot].team;
    g.explode_at = server_now(server) + uint32_t(fuse * 1000);
    g.pos = frame_position_from_wire(wire_pos);
    g.velocity = frame_direction_from_wire(wire_velocity);
}

bool match_reload(Server* server, int slot, const char** why)
{
    ServerClient& c = server->clients[slot];
    const WeaponRule& rule = rule_of(c);
    if (!c.alive)
        return *why = "the player is dead", false;
    if (c.reload_at)
        return *why = "already reloading", false;
    if (c.reserve == 0 || c.magazine >= rule.magazine)
        return *why = "nothing to reload", false;
    c.reload_at = server_now(server) + (c.weapon == weapon_shotgun ? shell_ms : reload_ms);
    return true;
}

void match_position_report(Server* server, int slot, Vec3 wire)
{
    ServerClient& c = server->clients[slot];
    Vec3 reported = frame_position_from_wire(wire);
    if (c.team > 1) {
        c.pos = wire; // spectators fly where they like
        c.body.pos = c.body.eye = reported;
        return;
    }
    if (!c.alive)
        return;
    uint32_t now = server_now(server);
    float distance_sq = length_sq(reported, c.body.pos);
    bool near = distance_sq <= position_tolerance * position_tolerance;
    bool in_time = within_speed(c, reported, now);
    if (near && in_time) {
        c.body.pos = c.body.eye = reported;
        c.pos = wire;
        // The bound is measured from a report a second old or more, so that the slack of
        // reports coming close together does not add up.
        if (now - c.moved_time >= 1000)
            moved_reset(server, c);
        return;
    }
    server->corrections++;
    if (server_log_allowed(server, slot, "corrected", 5))
        log_info("slot %d: reported %.1f %.1f %.1f, %.1f blocks from the server's position%s: corrected", slot, wire.x,
                 wire.y, wire.z, std::sqrt(distance_sq), in_time ? "" : ", faster than a body moves");
    send_position(server, slot);
    if (now - c.correction_since >= uint32_t(server->options.corrections_seconds) * 1000) {
        c.correction_since = now;
        c.correction_count = 0;
    }
    int count = int(++c.correction_count);
    int limit = server->options.corrections_to_kick;
    if (count == (limit + 1) / 2)
        log_warn("slot %d: corrected %d times within %d s", slot, count, server->options.corrections_seconds);
    if (count >= limit && !c.bot)
        c.kick_why = "corrected too often: moves faster than the game allows";
}

void match_input(Server* server, int slot, uint8_t keys)
{
    ServerClient& c = server->clients[slot];
    PlayerRecord& b = c.body;
    c.keys = keys;
    if (c.alive) {
        // Crouching lowers a standing body as the client's frame does; standing up needs room.
        bool was_crouching = b.move_bits & move_bit_crouch;
        if ((keys & move_bit_crouch) && !was_crouching && !b.airborne) {
            b.pos.y -= 0.9f;
            b.eye.y -= 0.9f;
        }
        if (!(keys & move_bit_crouch) && was_crouching && !player_try_uncrouch(b))
            keys |= move_bit_crouch;
    }
    b.move_bits = keys;
}

void match_weapon_input(Server* server, int slot, uint8_t input)
{
    ServerClient& c = server->clients[slot];
    bool pressed = (input & button_bit_primary) && !(c.weapon_input & button_bit_primary);
    c.weapon_input = input;
    c.body.buttons = input;
    if (pressed)
        fire(c, server_now(server), delay_slack_ms);
}

void match_tool(Server* server, int slot, uint8_t tool)
{
    ServerClient& c = server->clients[slot];
    c.tool = tool;
    c.body.tool = tool;
    c.pellets_left = 0;
}

void match_change_team_or_weapon(Server* server, int slot, bool team, uint8_t value)
{
    ServerClient& c = server->clients[slot];
    uint8_t& next = team ? c.next_team : c.next_weapon;
    if (next == value && (team ? c.team : c.weapon) == value)
        return;
    next = value;
    log_info("slot %d: chose %s %u for the next spawn", slot, team ? "team" : "weapon", unsigned(value));
    // A change is no way to a refill: a living player dies of it (no point to anyone) and the
    // choice comes with the respawn; a spectator joining a team waits the respawn time too.
    if (c.alive)
        match_kill(server, slot, slot, team ? kill_team_change : kill_weapon_change);
    else if (c.team > 1)
        c.respawn_at = server_now(server) + uint32_t(server->options.respawn_seconds) * 1000;
}

void match_place(Server* server, int slot, Vec3 wire)
{
    ServerClient& c = server->clients[slot];
    c.pos = wire;
    c.body.pos = c.body.eye = frame_position_from_wire(wire);
    c.body.velocity = {0, 0, 0};
    c.body.airborne = 1;
    moved_reset(server, c);
    send_position(server, slot);
}

void match_command(Server* server, int slot, const char* text)
{
    ServerClient& c = server->clients[slot];
    char command[16] = {};
    sscanf(text, "/%15s", command);
    const ServerMatch& m = server->match;
    if (!strcmp(command, "help")) {
        server_system_chat(server, slot, "Commands: /help /kill /ping /intel /time /ratio /streak");
    } else if (!strcmp(command, "kill")) {
        if (c.alive)
            match_kill(server, slot, slot, 0);
        else
            server_system_chat(server, slot, "You are not alive");
    } else if (!strcmp(command, "ping")) {
        server_system_chat(server, slot, "Ping: %u ms", c.peer ? unsigned(c.peer->roundTripTime) : 0u);
    } else if (!strcmp(command, "intel")) {
        if (server->options.mode != 0) {
            server_system_chat(server, slot, "No intel in territory control");
            return;
        }
        for (int team = 0; team < 2; team++) {
            const ServerIntel& intel = m.intel[team];
            const char* name = server->options.team_names[team].c_str();
            if (intel.carried)
                server_system_chat(server, slot, "%s intel: carried by %s", name, server->clients[intel.carrier].name);
            else if (intel.pos.x == intel.home.x && intel.pos.y == intel.home.y && intel.pos.z == intel.home.z)
                server_system_chat(server, slot, "%s intel: at home", name);
            else
                server_system_chat(server, slot, "%s intel: dropped at %.0f %.0f", name, intel.pos.x, intel.pos.y);
        }
    } else if (!strcmp(command, "time")) {
        uint32_t seconds = (server_now(server) - m.round_start) / 1000;
        server_system_chat(server, slot, "Round time: %u:%02u", seconds / 60, seconds % 60);
    } else if (!strcmp(command, "ratio")) {
        uint32_t kills = c.kills - 10 * c.captures;
        double ratio = c.deaths ? double(kills) / c.deaths : double(kills);
        server_system_chat(server, slot, "Kills %u, deaths %u, ratio %.2f", kills, c.deaths, ratio);
    } else if (!strcmp(command, "streak")) {
        server_system_chat(server, slot, "Kill streak %u, best %u", c.streak, c.best_streak);
    } else {
        server_system_chat(server, slot, "Unknown command");
    }
}

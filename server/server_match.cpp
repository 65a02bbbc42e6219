// server_match.cpp - the rules of a match on our server: spawns and respawns, movement on a
// fixed tick with the client library's physics, damage and deaths, restocks at the own base,
// what the players report of their moves and keys, the state and scores. The fight's checks,
// the goals and the chat commands are in server_match_*.cpp. Every rule reads the server
// clock handed in or server_now, never the wall clock, so a manual clock drives a whole match
// faster than real time.
#include "box.h"
#include "grenade.h"
#include "log.h"
#include "server_internal.h"
#include "weapon.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace match_rules;

namespace match_rules {

float length_sq(Vec3 a, Vec3 b)
{
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The player clock the movement physics reads while the server steps it.
thread_local uint32_t physics_clock_ms = 0;
// player_set_clock takes a plain function, so the tick's time reaches the physics through the
// thread's variable, which step sets before it moves anyone.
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
    // The low bits of such a generator repeat after short periods, so the byte is taken from bits
    // 16 to 23.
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
    // Depths above the map start at the top layer. A column outside the map reads as air
    // throughout and so ends at 63.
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
    // Coinciding points have no direction, and the normalisation below would divide by zero.
    if (length < 0.01f)
        return true;
    d = {d.x / length, d.y / length, d.z / length};
    // The ray walk reads the grid installed on the calling thread, so a ServerMapUse for the
    // server's map has to be alive during hit checks and ticks.
    const BlockPick* pick = ray_cast_block(ray_cast_hit, from.x, from.y, from.z, d.x, d.y, d.z);
    if (!pick)
        return true;
    Vec3 cell = {pick->x + 0.5f, pick->y + 0.5f, pick->z + 0.5f};
    // A block is an obstacle only when its centre lies more than half a block short of the target:
    // over a length of 10, a centre at 9.6 leaves the line clear and one at 9 blocks it.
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
    // Offsets upwards from the body's position; one clear line is enough, so a target half behind
    // a wall can still be hit.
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
    // The comma expression stores the reason and yields false. The request checks further down
    // refuse in the same way and leave why untouched on success.
    if (!c.alive)
        return *why = "the player is dead", false;
    if (c.tool != tool)
        return *why = without, false;
    return true;
}

// Full health, blocks, grenades and rounds, no reload running: a spawn's or a restock's.
void refill(ServerClient& c)
{
    // The rounds come from the current weapon's row, so the weapon must be set before this call.
    const WeaponRule& rule = rule_of(c);
    c.health = 100;
    c.blocks = blocks_full;
    c.grenades = grenades_full;
    c.magazine = rule.magazine;
    c.reserve = rule.reserve;
    c.reload_at = 0;
}

// ---- one tick --------------------------------------------------------------------------

void restock(Server* server, int slot, uint32_t now)
{
    ServerClient& c = server->clients[slot];
    const WeaponRule& rule = rule_of(c);
    if (c.team > 1 || !touches(c, server->match.base[c.team], base_radius) ||
        (c.restock_time && now - c.restock_time < restock_interval_ms))
        return;
    // A full player leaves restock_time alone, so standing in the base does not start a new
    // interval before anything is needed.
    if (c.health == 100 && c.blocks == blocks_full && c.grenades == grenades_full && c.magazine == rule.magazine &&
        c.reserve == rule.reserve)
        return;
    c.restock_time = now;
    refill(c);
    log_info("slot %d: restocked", slot);
    server_send_record(server, slot, PACKET_RESTOCK, PacketPlayerLeft{uint8_t(slot)}); // the body is not read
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

} // namespace match_rules

Vec3 match_wire_position(const ServerClient& c)
{
    return frame_position_to_wire(c.body.pos);
}

void match_reset(Server* server)
{
    ServerMatch& m = server->match;
    // Everything in ServerMatch goes back to its defaults here, so what has to outlive a round
    // must be kept elsewhere.
    m = ServerMatch{};
    m.round_start = server_now(server);
    // Starting the tick clock at the present keeps match_tick from replaying the time before the
    // reset.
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
        // Territories stand at x 64, 160, 256, 352 and 448. The first two belong to team 0, the
        // last two to team 1 and the middle one to nobody.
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
        // Bit 0 stands for the intel of team 0 and bit 1 for that of team 1, so both carried gives
        // 3.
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
    // The pause after a won round goes on while the new round's map loads (or while a /map
    // asked before loads: its round comes instead).
    if (m.next_round_at && reached(now, m.next_round_at) && !server_round_change_pending(server)) {
        size_t maps = server->options.maps.size();
        server_round_change(server, maps > 1 ? (server->map_index + 1) % maps : maps, -1);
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
    // Keeps the keys as pressed; only the body's copy below may hold crouch longer, and
    // match_spawn starts from these.
    c.keys = keys;
    if (c.alive) {
        // Crouching lowers a standing body as the client's frame does; standing up needs room.
        bool was_crouching = b.move_bits & move_bit_crouch;
        if ((keys & move_bit_crouch) && !was_crouching && !b.airborne) {
            b.pos.y -= 0.9f;
            b.eye.y -= 0.9f;
        }
        // When there is no room to stand up, the crouch bit is kept so that the body's keys still
        // agree with its height.
        if (!(keys & move_bit_crouch) && was_crouching && !player_try_uncrouch(b))
            keys |= move_bit_crouch;
    }
    b.move_bits = keys;
}

void match_weapon_input(Server* server, int slot, uint8_t input)
{
    ServerClient& c = server->clients[slot];
    // A press fires at once, so a click shorter than a tick still counts; a trigger that stays
    // held is left to step.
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
    // Hits still due from the last shot are void after a change of tool.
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

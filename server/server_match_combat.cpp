// server_match_combat.cpp - the match's checks of what a fight reports: shots and their
// hits, blows of the spade, block edits with the gun, spade and blocks, grenades thrown and
// exploding, and reloads. The figures and helpers it shares are in server_internal.h.
#include "box.h"
#include "grenade.h"
#include "log.h"
#include "server_internal.h"
#include "weapon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace match_rules;

namespace match_rules {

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
    // A pellet the block took hits no player either.
    c.pellets_left = std::min(c.pellets_left, latest_shot(c).pellets);
    return true;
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
        bool owner_here = !g.owner_left && server->clients[g.owner].stage == ClientStage::joined;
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

} // namespace match_rules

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

// server_match_objectives.cpp - the match's goals: capture the flag (the intel, its drop and
// its return), territory control, the round won and the new round.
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

// ---- capture the flag ------------------------------------------------------------------

void intel_home(Server* server, int team)
{
    // Clears the carrier flag and resets the position before broadcasting, since the record
    // carries the new position. Both a return and a capture end here.
    ServerIntel& intel = server->match.intel[team];
    intel.carried = false;
    intel.pos = intel.home;
    server_broadcast_record(server, PACKET_MOVE_OBJECT, PacketMoveObject{uint8_t(team), uint8_t(team), intel.pos});
}

// Puts down whatever intel this slot carries. It may be called for a player who carries none: the
// loop then finds no match and nothing is sent.
void intel_drop(Server* server, int slot)
{
    if (server->options.mode != 0)
        return;
    for (int team = 0; team < 2; team++) {
        ServerIntel& intel = server->match.intel[team];
        // The carrier field keeps its old value after a drop or a return, so it means something
        // only while carried is set; both must be tested.
        if (!intel.carried || intel.carrier != slot)
            continue;
        const ServerClient& c = server->clients[slot];
        intel.carried = false;
        // The drop point snaps to whole map cells in x and y, so 10.7 becomes 10, and its height
        // comes from the ground search under the player.
        intel.pos = {std::floor(c.pos.x), std::floor(c.pos.y), ground_below(server, c.pos.x, c.pos.y, c.pos.z + 2.25f)};
        log_info("slot %d: dropped the intel of team %d at %.0f %.0f %.0f", slot, team, intel.pos.x, intel.pos.y,
                 intel.pos.z);
        server_broadcast_record(server, PACKET_INTEL_DROP, PacketIntelDrop{uint8_t(slot), intel.pos});
    }
}

// Records the win and schedules the next round after round_pause_ms; it does not start that round
// itself.
void round_won(Server* server, int team)
{
    log_info("team %d wins the round", team);
    // The post-increment is zero only for the first round won, so first_round_end is set once and
    // later wins leave it alone.
    if (!server->tally.rounds++)
        server->tally.first_round_end = server_now(server);
    // A sum that comes out as exactly 0 is moved to 1, so a won round never leaves this field at
    // zero.
    server->match.next_round_at = server_now(server) + round_pause_ms;
    if (!server->match.next_round_at)
        server->match.next_round_at = 1;
}

// Checks the players in slot order for pickup, return and capture. When two players touch an intel
// in the same tick, the lower slot takes it, because carried is already set when the higher one is
// looked at.
void ctf_tick(Server* server)
{
    ServerMatch& m = server->match;
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        // Teams above 1 have no intel or base, and 1 - c.team below is a valid index only for
        // teams 0 and 1.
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
        // A carried intel cannot be returned by touch; it has to be dropped first and lie
        // somewhere other than its home.
        bool ours_away = !ours.carried && (ours.pos.x != ours.home.x || ours.pos.y != ours.home.y ||
                                            ours.pos.z != ours.home.z);
        if (ours_away && touches(c, ours.pos, intel_radius)) {
            log_info("slot %d: returned the intel of team %d", slot, own);
            intel_home(server, own);
        }
        // Tested after the pickup, so a player who touches both the enemy intel and the own base
        // scores within one tick. The own intel need not be at home.
        if (theirs.carried && theirs.carrier == slot && touches(c, m.base[own], base_radius)) {
            m.scores[own]++;
            // The capture bonus goes into the same counter as kills; the captures count lets
            // /ratio take it out again.
            c.kills += 10;
            c.captures++;
            server->tally.captures++;
            // Worked out after the score went up, so with a limit of 3 the capture that moves the
            // score from 2 to 3 wins.
            bool winning = m.scores[own] >= server->options.capture_limit;
            log_info("slot %d: captured the intel of team %d; score %u:%u", slot, enemy, unsigned(m.scores[0]),
                     unsigned(m.scores[1]));
            server_broadcast_record(server, PACKET_INTEL_CAPTURE, PacketIntelCapture{uint8_t(slot), uint8_t(winning)});
            intel_home(server, enemy);
            if (winning) {
                round_won(server, own);
                // Leaving at once keeps a player in a later slot from scoring in a round that is
                // already won.
                return;
            }
        }
    }
}

// ---- territory control -----------------------------------------------------------------

void tc_tick(Server* server, float dt)
{
    // Moves each territory's progress by the players standing near it. Progress runs from 0 to 1
    // and belongs to the team in capturing, while team stays the owner until 1 is reached.
    ServerMatch& m = server->match;
    for (int i = 0; i < m.territory_count; i++) {
        ServerTerritory& t = m.territories[i];
        int present[2] = {};
        Vec3 at = frame_position_from_wire(t.pos);
        for (const ServerClient& c : server->clients)
            if (playing(c) && c.team < 2 && length_sq(c.body.pos, at) < territory_radius * territory_radius)
                present[c.team]++;
        // The attacker is the one team present alone, or -1 when both or neither are there: counts
        // of 2 and 0 give team 0, counts of 2 and 1 give -1.
        int attacker = present[0] && !present[1] ? 0 : present[1] && !present[0] ? 1 : -1;
        int8_t rate = 0;
        if (attacker >= 0 && attacker != t.team) {
            // Progress made by the other team does not carry over; a new capturing team starts
            // from 0.
            if (t.capturing != attacker) {
                t.capturing = uint8_t(attacker);
                t.progress = 0;
            }
            // More attackers capture faster, up to capture_rate_max.
            rate = int8_t(present[attacker] < capture_rate_max ? present[attacker] : capture_rate_max);
        } else if (present[0] && present[1]) {
            rate = 0; // contested: the progress holds
        } else if (t.progress > 0) {
            // Reached also when only the owners stand there, so an abandoned capture drains
            // whether or not it is defended.
            rate = -1; // nobody capturing: the progress falls back
        }
        // The rate is a signed multiplier and dt scales it to the tick: two attackers fill the
        // territory twice as fast as one, if the cap allows two.
        t.progress += rate * capture_per_second * dt;
        if (t.progress < 0)
            t.progress = 0;
        if (t.progress >= 1) {
            t.team = t.capturing;
            t.progress = 0;
            rate = 0;
            bool winning = true;
            // The owner was changed above, so this territory counts too; the round is won only
            // when one team holds them all.
            for (int k = 0; k < m.territory_count; k++)
                winning = winning && m.territories[k].team == t.team;
            log_info("team %u captured territory %d", unsigned(t.team), i);
            server_broadcast_record(server, PACKET_TERRITORY_CAPTURE, PacketTerritoryCapture{uint8_t(i), uint8_t(winning), t.team});
            // The capture record stands in for a progress record here, so the stored rate is
            // cleared without sending one.
            t.rate = 0;
            if (winning) {
                round_won(server, t.team);
                return;
            }
            continue;
        }
        // Progress is sent only when the rate changes, for example when a second attacker arrives,
        // and not on every tick. The record carries the progress at that moment.
        if (rate != t.rate) {
            t.rate = rate;
            server_broadcast_record(server, PACKET_PROGRESS_BAR, PacketProgressBar{uint8_t(i), t.capturing, rate, t.progress});
        }
    }
}

// ---- the new round ---------------------------------------------------------------------

void new_round(Server* server)
{
    // The order matters: the map and match state are renewed first, then the players are cleared,
    // and only then are clients sent the map and bots spawned.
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
    // Bots spawn last, since the loop that clears alive would otherwise undo their spawn.
    for (int slot = 0; slot < server_slots; slot++)
        if (server->clients[slot].bot && server->clients[slot].stage == ClientStage::joined)
            match_spawn(server, slot);
}

} // namespace match_rules

// Entry point for callers outside match_rules, such as the map rotation once it has settled which
// map the round uses.
void match_new_round(Server* server)
{
    new_round(server);
}

// Must run while the slot still holds the leaving player's position, because intel_drop places the
// intel there.
void match_leave(Server* server, int slot)
{
    intel_drop(server, slot);
    // Its grenades still burst, but a player who takes the slot meanwhile threw none of them.
    for (ServerGrenade& g : server->match.grenades)
        if (g.active && g.owner == slot)
            g.owner_left = true;
}

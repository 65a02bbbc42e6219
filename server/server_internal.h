// server_internal.h - what the server's source files share behind server.h: sending records,
// the drop log, the map transfer, and the match's entry points (server_match*.cpp) that the
// intake, the script and the commands call. Server thread only, like everything in server/.
#pragma once
#include "log.h"
#include "server.h"

#include <cstdarg>

template <typename Record>
void server_send_record(Server* server, int slot, uint8_t id, const Record& record)
{
    uint8_t message[1 + packet_body_max];
    message[0] = id;
    size_t size = packet_encode(record, message + 1);
    if (slot >= 0)
        server_send(server, slot, message, size + 1);
}

template <typename Record>
void server_broadcast_record(Server* server, uint8_t id, const Record& record,
                             ClientStage min_stage = ClientStage::ready, int except = -1)
{
    uint8_t message[1 + packet_body_max];
    message[0] = id;
    size_t size = packet_encode(record, message + 1);
    server_broadcast(server, message, size + 1, min_stage, except);
}

// A system chat line to a slot, or to everyone with the map when slot is -1.
void server_system_chat(Server* server, int slot, const char* format, ...) LOG_PRINTF_FORMAT(3, 4);
// Counts and logs a dropped client message (the log of each reason rate-limited per client);
// a client past the invalid-message threshold is disconnected at the next service round.
void server_drop(Server* server, int slot, const char* why, uint8_t id, size_t size);
// Whether a line of this kind (a string constant) about a client may be logged now: the first
// allowed lines of each server_log_interval_ms are, the rest are counted and summed up in one
// line when the interval ends (server_log_summaries).
// Slot -1 stands for the lines about connections that have no slot (a storm of them).
bool server_log_allowed(Server* server, int slot, const char* kind, uint32_t allowed);
void server_log_summaries(Server* server, bool all);
// Whether a client may send a chat line or command now (a burst, then one each few seconds);
// false answers it "slow down" (now and then) and counts the line as dropped.
bool server_chat_allowed(Server* server, int slot, uint8_t id, size_t size);
// The map transfer: PacketMapStart, then (or after the cached-map answer) chunks and state.
void server_send_map_start(Server* server, int slot);
void server_send_map_and_state(Server* server, int slot, bool chunks);
// The colour of the blocks a client builds, as a map cell (0x00BBGGRR).
uint32_t server_client_color(const ServerClient& c);
// A block edit changed the map (its columns are listed by the map: the next encoding takes them).
void server_map_changed(Server* server);
// A block edit as sent to the clients: logged, numbered, for the joiners whose map predates it.
void server_map_change_sent(Server* server, const uint8_t* data, size_t size);
// Reloads the map the server started with (a new round), or takes the map the worker loaded
// for it (map_loaded).
void server_map_reload(Server* server);
// The map of the rotation at index (its file's bytes) is the one rounds start from now.
void server_map_rotation_set(Server* server, size_t index, std::shared_ptr<const std::vector<uint8_t>> bytes);
// Scripts (server_script.cpp): reads the sources and runs queued commands, a batch per call.
bool server_script_open(Server* server);
void server_script_run(Server* server);
void server_script_close(Server* server);

// The match (server_match*.cpp).
void match_reset(Server* server);                         // a new round: scores, intel, territories
void match_new_round(Server* server);                     // the map again for everyone, a new round
void match_fill_state(Server* server, PacketStateData* state);
void match_spawn(Server* server, int slot);               // full counts, a team spawn, PacketCreatePlayer
void match_leave(Server* server, int slot);               // before a slot is freed: the intel drops, grenades are nobody's
void match_kill(Server* server, int victim, int killer, uint8_t kill_type);
// Damage from a player (or the world when attacker < 0); kills at 0 with kill_type.
void match_damage(Server* server, int victim, int attacker, int amount, uint8_t kill_type, Vec3 source);
void match_tick(Server* server, uint32_t now);
// Checks of what clients report: each returns false with the reason in *why when refused.
bool match_hit(Server* server, int slot, const PacketHit& hit, const char** why);
bool match_block_action(Server* server, int slot, const PacketBlockAction& action, const char** why);
bool match_block_line(Server* server, int slot, const PacketBlockLine& line, const char** why);
bool match_grenade(Server* server, int slot, const PacketGrenade& grenade, const char** why);
bool match_reload(Server* server, int slot, const char** why);
void match_position_report(Server* server, int slot, Vec3 wire);
void match_input(Server* server, int slot, uint8_t keys);
void match_weapon_input(Server* server, int slot, uint8_t input);
void match_tool(Server* server, int slot, uint8_t tool);
void match_change_team_or_weapon(Server* server, int slot, bool team, uint8_t value);
// A grenade that lies still at pos (wire frame) and explodes after fuse seconds.
void match_grenade_add(Server* server, int slot, float fuse, Vec3 wire_pos, Vec3 wire_velocity);
// Places a player (wire frame) and tells its client.
void match_place(Server* server, int slot, Vec3 wire);
// A chat line that begins with "/": the command's answer goes back in chat.
void match_command(Server* server, int slot, const char* text);
// Where the player's body is, wire frame.
Vec3 match_wire_position(const ServerClient& c);

// The rules the match's files share (server_match*.cpp): the weapons' figures, the bounds
// of what clients may report, and the helpers more than one of them calls.
namespace match_rules {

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

float length_sq(Vec3 a, Vec3 b);
// Whether the server time now has reached at, across the clock's wrap.
bool reached(uint32_t now, uint32_t at);
const WeaponRule& rule_of(const ServerClient& c);
bool playing(const ServerClient& c);
// Wire depth of the first solid cell at or below depth z in the column (63 when none).
float ground_below(Server* server, float x, float y, float z);
// Whether a living player stands at a point on the ground (wire frame): near it sideways and
// with the feet about at its height.
bool touches(const ServerClient& c, Vec3 point, float radius);
// No solid block between two points (client frame).
bool clear_line(Vec3 from, Vec3 to);
// A shot's or blow's origin: the eye of the shooter, as the client's shot test places it.
Vec3 shot_origin(const ServerClient& c);
// Head, torso and legs of a body: a shot at any of them counts.
bool line_to_body(Vec3 from, const ServerClient& target);
// A living player holding the tool an action needs; otherwise why says which is missing.
bool holds(const ServerClient& c, uint8_t tool, const char* without, const char** why);
// The gun fires a round when the weapon allows: true when a shot was counted.
bool fire(ServerClient& c, uint32_t now, uint32_t slack_ms);
void reload_step(Server* server, int slot, uint32_t now);
void grenades_tick(Server* server, uint32_t now);
void intel_drop(Server* server, int slot);
void ctf_tick(Server* server);
void tc_tick(Server* server, float dt);
void new_round(Server* server);

} // namespace match_rules

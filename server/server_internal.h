// server_internal.h - what the server's source files share behind server.h: sending records,
// the drop log, the map transfer, and the match's entry points (server_match.cpp) that the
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
// Reloads the map the server started with (a new round).
void server_map_reload(Server* server);
// Scripts (server_script.cpp): reads the sources and runs queued commands, a batch per call.
bool server_script_open(Server* server);
void server_script_run(Server* server);
void server_script_close(Server* server);

// The match (server_match.cpp).
void match_reset(Server* server);                         // a new round: scores, intel, territories
void match_new_round(Server* server);                     // the map again for everyone, a new round
void match_fill_state(Server* server, PacketStateData* state);
void match_spawn(Server* server, int slot);               // full counts, a team spawn, PacketCreatePlayer
void match_leave(Server* server, int slot);               // before a slot is freed: the intel drops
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

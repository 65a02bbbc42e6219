// server_admin.h - hosting our server: its configuration file, the map rotation, the admin
// commands behind a password, bans by address kept in a file, and the status as JSON over
// HTTP. Server thread only, like everything in server/. The ban file and the configuration
// come from the operator alone; the admin password is never logged nor echoed.
#pragma once
#include "server.h"

#include <cstdint>
#include <string>

// Reads a configuration file into options: "key = value" lines, '#' or ';' begins a comment
// line, [sections] are ignored. Keys: address, port, name, maps (paths, the rotation), mode
// (ctf or tc), capture_limit, respawn, max_players, join_timeout, pending_per_address,
// map_transfers, invalid_per_second, chat_burst, chat_seconds, corrections_to_kick,
// corrections_seconds, log_file, admin_password, ban_file, status_address, status_port ("any"
// for a free one). False, with a log line naming the file, the line and the fault, for an
// unreadable file, a line without '=', an unknown key or a bad value.
bool server_config_read(const char* path, ServerOptions* options, std::string* log_file);
// The same over text already read; name stands for the file in the log lines.
bool server_config_parse(const std::string& text, const char* name, ServerOptions* options, std::string* log_file);

// Checks every map of the rotation, reads the ban file and opens the status socket
// (server_open calls it). False, with a log line, when one of them fails.
bool server_admin_open(Server* server);
void server_admin_close(Server* server);
// Answers the status requests waiting (server_service calls it every round).
void server_admin_service(Server* server);
// Port of the status socket, 0 when there is none.
uint16_t server_status_port(const Server* server);
// The status: name, map, mode, players and slots, team names and scores, each player's name,
// team, score and deaths.
std::string server_status_json(const Server* server);

// Whether an address (ENet's host, network order) is banned at now_unix (wall-clock seconds);
// expired bans are forgotten.
bool server_banned(Server* server, uint32_t host, int64_t now_unix);
// Bans an address for seconds (0: for ever) and writes the ban file.
void server_ban(Server* server, uint32_t host, int64_t seconds, int64_t now_unix, const std::string& reason);
bool server_unban(Server* server, uint32_t host);
// A ban's length as /ban takes it: N (minutes) or N followed by s, m, h or d; "perm" is 0,
// for ever. -1 when malformed.
int64_t server_duration_parse(const char* text);

// An admin's chat command: /login PASSWORD, and once logged in /kick SLOT [REASON],
// /ban SLOT|ADDRESS DURATION [REASON], /unban ADDRESS, /map NAME|NUMBER, /say TEXT. Answers in
// chat; false when the text is none of these commands.
bool server_admin_command(Server* server, int slot, const char* text, int64_t now_unix);

// Loads the map of the rotation at index as the one rounds start from; false, with a log line
// and the current map kept, when it cannot be read.
bool server_map_load_rotation(Server* server, size_t index);

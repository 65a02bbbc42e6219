// server.h - our local game server: one ENet host on one port, up to server_slots clients, a
// match of capture the flag or territory control. It sends the map and the game state, runs
// every player's movement with the client library's physics on a fixed tick, checks and applies
// what the clients report (hits, block edits, grenades, reloads), keeps the scores, answers chat
// commands and "HELLO" with "HI" on the game port, and can be scripted to send any message to a
// client. Everything runs on the thread that calls server_service (or server_advance); a Server
// record belongs to that thread.
//
// The rules are driven by the server clock (server_now): ENet's clock, or a manual clock that
// only server_clock_set moves, so that a test or a bot match runs faster than real time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "demo.h"
#include "network_packets.h"
#include "player.h"
#include "server_encoder.h"
#include "server_map.h"

struct ServerBots;

inline constexpr int server_slots = 32;
inline constexpr uint16_t server_default_port = 32887;

// The fastest a body moves under the shared physics, in blocks a second, with a margin:
// sideways (a sprint, kept in the air after a jump), up (a jump) and down (the fall's
// terminal speed). A position report further from the one before than these allow in the
// time between is corrected.
inline constexpr float server_speed_sideways = 13, server_speed_up = 9, server_speed_down = 36;

// Behaviour of real servers that differs from the plain protocol, each switchable.
struct ServerQuirks {
    bool estimated_size = false;     // PacketMapStart announces about 1.5 times the real size
    bool extended_map_start = false; // PacketMapStart carries the CRC and the map name
    bool interleave = false;         // a handshake (id 31) and chat lines between map chunks
    bool small_chunks = false;       // chunks of about 8 KiB instead of 64 KiB
    bool refuse_version_4 = false;   // protocol 4 is refused with disconnect reason 3
    bool refuse_version_3 = false;   // protocol 3 is refused likewise (a newer server)
    bool chat_after_state = false;   // several chat lines follow the state message
    bool not_a_map = false;          // the map stream is valid zlib of bytes that are no map
};
// Sets the quirk of that name ("estimated-size", "extended-map-start", "interleave",
// "small-chunks", "refuse-4", "chat-after-state", or "all"; "refuse-3" and "not-a-map" are
// not part of "all");
// false for an unknown name.
bool server_quirk_set(ServerQuirks* quirks, const char* name);

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = server_default_port;
    std::string map_path;               // empty: a generated map (world_seed)
    // Without a map file: the generated world of this seed (the one make_map writes with
    // map_default_seed), or, when negative, the plain terrain of low hills and two plateaus
    // that tests place players on.
    int64_t world_seed = -1;
    std::string map_name = "korvane";
    // Colours that no ground of the generated map has: a sky blue and a magenta stay apart
    // from grass, sand, rock, earth and water however the uniform is shaded.
    std::string team_names[2] = {"Blue", "Magenta"};
    uint8_t team_colors[2][3] = {{0, 187, 255}, {255, 0, 187}}; // red, green, blue
    uint8_t fog_color[3] = {128, 232, 255};                       // red, green, blue
    ServerQuirks quirks;
    std::string script_path;            // lines of commands, followed as the file grows
    bool script_stdin = false;          // commands from standard input as well
    bool open_socket = true;            // false: no ENet host (fuzzing the intake)
    uint8_t mode = 0;                   // 0 capture the flag, 1 territory control
    int capture_limit = 10;             // captures (or, in territory control, unused) to win
    int respawn_seconds = 5;
    bool manual_clock = false;          // the clock moves only through server_clock_set
    // Limits that keep one client from holding slots or the upload for everyone else.
    int join_timeout_seconds = 30;      // from the map's arrival to the join; then dropped
    int pending_per_address = 4;        // connections of one address not yet joined
    int map_transfers = 4;              // maps in flight at once; later clients wait their turn
    int invalid_per_second = 50;        // dropped messages a second that disconnect a client
    int chat_burst = 5;                 // chat lines and commands at once, then one a chat_seconds
    int chat_seconds = 1;
    int corrections_to_kick = 20;       // position corrections within corrections_seconds
    int corrections_seconds = 5;
    // Hosting (server_admin.cpp): a name, a rotation of maps, admin commands and bans, a status page.
    std::string server_name = "Korvane server";
    std::vector<std::string> maps;      // the rotation; a won round moves on to the next
    int max_players = server_slots;
    std::string admin_password;         // empty: no admin commands
    std::string ban_file;               // empty: bans last until the server stops
    std::string status_address = "127.0.0.1";
    int status_port = 0;                // JSON status over HTTP; 0 none, -1 any free port
    std::string record_path;            // a demo of the game as a spectator sees it; empty: none
    int bot_skill = 2;                  // 1..5, how well the bots play (bot.h)
    uint32_t bot_seed = 0;              // where the bots' random choices start (simulations vary it)
};

enum class ClientStage : uint8_t {
    free,
    queued,          // connected; waits for its turn at the map transfer
    awaiting_cached, // PacketMapStart sent with the CRC; waiting for PacketMapCached
    ready,           // map and state sent; may join
    joined,
};

// A shot the server counted: where it was fired from and aimed (client frame), and how many of
// its pellets may still damage a block.
struct ServerShot {
    uint32_t time = 0;
    Vec3 eye, aim;
    uint8_t pellets = 0;
};
inline constexpr int server_shots_kept = 16;

// Log lines of one kind about one client within an interval: past the allowance they are
// only counted, and the count is logged when the interval ends.
struct ServerLogKind {
    const char* kind = nullptr;
    uint32_t since = 0;
    uint32_t lines = 0, held = 0;
};
inline constexpr int server_log_kinds = 8;
inline constexpr uint32_t server_log_interval_ms = 5000;

struct ServerClient {
    ClientStage stage = ClientStage::free;
    ENetPeer* peer = nullptr;  // null for a slot attached without a socket
    bool bot = false;          // a player of the server's own (server_player_add)
    uint32_t version = 0;
    uint32_t stage_time = 0;   // server time when the stage began
    bool transferring = false; // its map transfer is not acknowledged yet
    uint32_t handshake_token = 0;
    char name[16] = {};
    uint8_t team = 0, weapon = weapon_rifle, tool = tool_kind_gun, keys = 0, weapon_input = 0;
    uint8_t next_team = 0, next_weapon = weapon_rifle; // what the next spawn brings
    uint8_t color[3] = {111, 111, 111}; // red, green, blue
    uint32_t kills = 0;                 // the score: kills, and 10 for each capture
    Vec3 pos, orientation{1, 0, 0};    // wire frame, as the server last simulated them
    // The match. body is the movement record of the client library (client frame, y up).
    PlayerRecord body{};
    bool alive = false;
    uint8_t health = 100, blocks = 50, grenades = 3, magazine = 0, reserve = 0;
    uint32_t respawn_at = 0;            // server time of the respawn while dead
    uint32_t shot_time = 0;             // the last shot counted
    uint8_t pellets_left = 0;           // hits the last shot may still bring
    ServerShot shots[server_shots_kept]; // the latest shots, for the blocks they damage
    uint8_t shot_next = 0;              // the entry the next shot takes
    uint32_t spade_time = 0;            // the last spade blow counted
    uint32_t reload_at = 0;             // a reload (or its next shell) completes; 0 none
    uint32_t restock_time = 0;
    uint32_t deaths = 0, streak = 0, best_streak = 0, captures = 0;
    uint32_t position_time = 0;         // the last position report accepted or corrected
    Vec3 moved_from;                    // client frame: where the speed bound is measured from
    uint32_t moved_time = 0;            //   and since when
    uint32_t correction_since = 0, correction_count = 0; // corrections in the current window
    uint32_t position_reports = 0, orientation_reports = 0; // well-formed reports heard
    // The encoding announced by its map start, until its map and state are sent.
    std::shared_ptr<const ServerMapEncoding> map_given;
    ServerLogKind log_kinds[server_log_kinds];
    uint32_t invalid_since = 0, invalid_count = 0; // dropped messages in the current second
    const char* kick_why = nullptr;     // set: disconnected for this at the next service round
    uint32_t chat_time = 0;             // when the chat allowance was last topped up
    int chat_allowance = -1;            // lines it may send now; -1 before its first
    uint32_t slow_down_time = 0;        // the last "slow down" answer
    bool admin = false;                 // logged in with the admin password
    uint8_t failed_logins = 0;
};

// One team's intel in capture the flag, wire frame.
struct ServerIntel {
    bool carried = false;
    uint8_t carrier = 0;
    Vec3 pos, home;
};
// One territory, wire frame; team 2 is nobody's.
struct ServerTerritory {
    Vec3 pos;
    uint8_t team = 2;
    uint8_t capturing = 2;   // the team whose presence moves the progress
    float progress = 0;      // 0..1 towards capturing
    int8_t rate = 0;         // as last announced
};
// A grenade in flight, client frame, velocity in blocks per tick.
struct ServerGrenade {
    bool active = false;
    bool owner_left = false; // its thrower left: whoever takes the slot did not throw it
    uint8_t owner = 0, team = 0;
    uint32_t explode_at = 0;
    Vec3 pos, velocity;
};
inline constexpr int server_grenade_max = 64;

struct ServerMatch {
    uint8_t scores[2] = {};
    ServerIntel intel[2];     // intel[t] belongs to team t
    Vec3 base[2];
    int territory_count = 0;
    ServerTerritory territories[territory_max];
    ServerGrenade grenades[server_grenade_max];
    uint32_t tick_time = 0;   // server time the last tick stood for
    uint32_t progress_time = 0;
    uint32_t round_start = 0;
    uint32_t next_round_at = 0; // a won round starts again then; 0 while playing
};

// A line source of script commands: a file followed as it grows, or standard input.
struct ScriptSource {
    int fd = -1;
    bool follow = false; // a file: keep reading after its end
    std::string pending;
};

// What the matches of a server have added up to since it opened (the bots' simulated matches
// read it): kills by kill type, intel pick-ups, captures and won rounds.
struct ServerTally {
    uint32_t kills[8] = {};
    uint32_t pickups = 0, captures = 0, rounds = 0;
    uint32_t first_round_end = 0; // server time the first round was won, 0 until then
};

struct Server {
    ServerOptions options;
    ServerTally tally;
    ENetHost* host = nullptr;
    ServerMap map;
    // The latest finished encoding of the map (a joiner gets it and the changes made since),
    // and its CRC-32 and VXL size.
    std::shared_ptr<const ServerMapEncoding> map_encoding;
    uint32_t map_crc = 0;
    size_t map_decompressed_size = 0;
    // The block changes as sent to the clients (PacketBlockAction, PacketBlockLine), numbered
    // from 1, with the colour the builder's blocks had; kept back to the oldest encoding
    // still to be sent.
    struct MapChange {
        uint64_t number;
        std::vector<uint8_t> message;
        uint8_t color[3]; // red, green, blue
    };
    std::deque<MapChange> map_changes;
    uint64_t map_changes_made = 0;
    std::shared_ptr<const ServerMapEncoding> map_round_start; // the map a new round starts from
    // A new round's other map is being encoded by the worker: no encoding to give until it
    // is done (joiners wait in the queue), and the demo records the map when it comes.
    bool map_encoding_awaited = false, map_record_awaited = false;
    ServerEncoder* encoder = nullptr; // the worker (servers with a socket), or encoding in the tick
    uint32_t map_submit_time = 0;
    ServerClient clients[server_slots];
    uint32_t world_update_time = 0;
    ServerMatch match;
    // The VXL a new round starts from (null: generated); the worker reads it while it loads.
    std::shared_ptr<const std::vector<uint8_t>> map_original;
    // New rounds asked for (server_round_change) whose map the worker loads, the first one
    // loading; each begins when its map is in, the next one is loaded after it.
    struct RoundAsk {
        size_t index;          // in options.maps; maps.size(): the round's own map again
        int admin_slot;        // /map from this slot, or -1 for a round's end
        ENetPeer* admin_peer;  // that slot's connection when it asked
    };
    std::deque<RoundAsk> round_asks;
    std::unique_ptr<ServerMapLoad> map_loaded; // the loaded map that the next reload takes
    uint32_t clock_ms = 0;             // the manual clock
    // Script commands waiting to run, and what holds them back.
    std::deque<std::string> script_queue;
    ScriptSource script_sources[2];
    uint32_t script_sleep_until = 0;
    // Counters for tests and the fuzz target.
    uint32_t messages_dropped = 0;
    uint32_t drops_by_id[256] = {};    // dropped client messages by id
    uint32_t messages_sent = 0;
    uint32_t sends_refused = 0;        // empty messages nobody may send
    uint32_t corrections = 0;          // position reports answered with the server's position
    ServerBots* bots = nullptr;        // computer-controlled players (bot.h), or null
    // Hosting (server_admin.cpp).
    struct Ban {
        uint32_t host = 0;             // ENet's address host (network order)
        int64_t until = 0;             // wall-clock seconds; 0 for ever
        std::string reason;
    };
    std::vector<Ban> bans;
    size_t map_index = 0;              // in options.maps
    ENetSocket status_socket = ENET_SOCKET_NULL;
    struct StatusPeer {
        ENetSocket socket;
        uint32_t deadline;
        std::string request;
    };
    std::vector<StatusPeer> status_peers;
    ServerLogKind connection_log[server_log_kinds]; // lines about connections without a slot
    // The demo being written (options.record_path): what a spectator would receive, the map
    // and the state of each round first. A spectator's slot is none: it takes no place.
    DemoRecorder demo;
};

// Loads (or generates) the map, opens the host on the address and port, installs the "HELLO"
// answer and opens the script sources. False, with a log line, when any of it fails.
bool server_open(Server* server, const ServerOptions& options);
// One round: ENet events (waiting up to timeout_ms for the first), map transfers waiting for
// their answer, the match up to now (server_advance), world updates every 100 ms, and up to
// server_script_batch script commands.
void server_service(Server* server, uint32_t timeout_ms);
// The match up to the server clock's now, without ENet: fixed ticks of movement, grenades,
// respawns, reloads, restocks, intel and territories, and a new round when one was won.
void server_advance(Server* server);
inline constexpr uint32_t server_tick_ms = 16;
inline constexpr size_t server_script_batch = 256;

// The server clock in milliseconds: ENet's, or the manual one.
uint32_t server_now(const Server* server);
// Sets the manual clock (options.manual_clock); it should only move forwards.
void server_clock_set(Server* server, uint32_t now_ms);

// A player without a socket (a bot): takes a slot, skips the map transfer and joins it like a
// join request would. The slot, or -1 when full or the team or weapon is wrong. Feed it with
// server_intake, as a client's messages.
int server_player_add(Server* server, const char* name, uint8_t team, uint8_t weapon);
// Makes the name of the client in slot differ from every other joined client's, as the
// players see them: "Name" stays while no one else has it, then "Name2", "Name3" and so on,
// the number taking the place of the last characters of a name that would not fit.
void server_name_unique(const Server* server, int slot, char* name, size_t capacity);
// Disconnects every client, flushes and closes the host.
void server_close(Server* server);

// Takes a slot for a client without a socket (the fuzz target, tests): the map transfer
// starts as for a connection. The slot, or -1 when full.
int server_attach(Server* server, ENetPeer* peer, uint32_t version);
// Frees a slot and tells the others the player left.
void server_detach(Server* server, int slot);
// Logs the reason (a warning), disconnects the client with the disconnect reason code and
// frees its slot at once.
void server_kick(Server* server, int slot, uint32_t reason, const char* why);
inline constexpr uint32_t disconnect_reason_banned = 1, disconnect_reason_connection_limit = 2,
                          disconnect_reason_server_full = 4, disconnect_reason_kicked = 10;
// One message (id byte first) from the client of a slot. Malformed, short, oversized or
// out-of-turn messages are dropped with a log line.
void server_intake(Server* server, int slot, const uint8_t* data, size_t size);
// One script command; false, with a log line, for one it cannot run. Commands:
//   send <slot|all> <hex bytes>   a raw message, id first ("send 0 1b 00 00 ff")
//   chat <slot|all> <text>        a system chat line
//   disconnect <slot|all> <reason>
//   block <action> <x> <y> <z>    a block action by the server, applied and sent to all
//   sleep <ms>                    later commands wait
//   await <connected|ready|joined> <n>  later commands wait until n clients reached it
//   log <text>
//   place <slot> <x> <y> <z>      moves a joined player (wire frame) and tells its client
//   health <slot> <n>             sets a player's health (tests of restock and damage)
//   grenade <slot> <fuse s> <x> <y> <z>  a grenade of that player lying still at the point
bool server_script_command(Server* server, const std::string& line);

// Sends one message to a slot or, with slot -1, to every client at or past min_stage except
// the slot except. An empty message is refused with a log line (sends_refused).
void server_send(Server* server, int slot, const uint8_t* data, size_t size);
void server_broadcast(Server* server, const uint8_t* data, size_t size, ClientStage min_stage, int except);

// The demo, when recording, takes the map and the state of a new round as a spectator
// joining then would (server_open and each new round call it).
void server_record_map(Server* server);

// Number of clients at or past a stage.
int server_count(const Server* server, ClientStage stage);

// ---- hosting ------------------------------------------------------------------------------

// Hosting (server_admin.cpp): the configuration file, the map rotation, the admin commands
// behind a password, bans by address kept in a file, and the status as JSON over HTTP. The
// ban file and the configuration come from the operator alone; the admin password is never
// logged nor echoed.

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
// and the current map kept, when it cannot be read. Reads and decodes in the calling tick.
bool server_map_load_rotation(Server* server, size_t index);
// A new round (server_rotation.cpp) on the map of the rotation at index, or on the round's
// own map again when index is options.maps.size(), as a won round's end asks it
// (admin_slot -1: a map that cannot be read leaves the round's own map) or /map from
// admin_slot does (such a map changes nothing and the admin is told; otherwise everyone is
// told the map changes). With a worker the file is read, decoded and encoded beside the tick
// and the round begins on the service that finds it done (the round goes on meanwhile);
// without one all of it happens here.
void server_round_change(Server* server, size_t index, int admin_slot);
// Whether a new round waits for its map.
bool server_round_change_pending(const Server* server);
// Once per service (server_service): the round asked for begins when its map is in.
void server_round_change_step(Server* server);

// ---- bots on the server -------------------------------------------------------------------

// The bots as players of the server (server_bot.cpp); their thinking is in bot.h.

// Creates the bots' state for a server that should keep count bots playing, each joining the
// team with fewer players; 0 makes none. Bots join on the next server_bots_tick.
void server_bots_init(Server* server, int count);
void server_bots_free(Server* server);
// The bots' round at server time now_ms, before the match's ticks up to it: a bot joins when
// fewer than the count play and a slot is free; every living bot looks, chooses, aims and
// acts through the server's intake (one way is searched per round).
void server_bots_tick(Server* server, uint32_t now_ms);
// True when the slot holds one of the bots.
bool server_bot_in_slot(const Server* server, int slot);
// Frees the slot of one bot (of the larger team) for a person; false when no bot plays.
bool server_bots_make_room(Server* server);
// Bytes held by the bots' state (their records and the search workspace).
size_t server_bots_memory(const Server* server);

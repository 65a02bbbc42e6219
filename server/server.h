// server.h - our local game server: one ENet host on one port, up to server_slots clients, a
// capture-the-flag game without combat rules. It sends the map and the game state, relays what
// the clients report, applies block edits to its own map, answers "HELLO" with "HI" on the game
// port, and can be scripted to send any message to a client. Everything runs on the thread that
// calls server_service; a Server record belongs to that thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "network_packets.h"
#include "server_map.h"

inline constexpr int server_slots = 32;
inline constexpr uint16_t server_default_port = 32887;

// Behaviour of real servers that differs from the plain protocol, each switchable.
struct ServerQuirks {
    bool estimated_size = false;     // PacketMapStart announces about 1.5 times the real size
    bool extended_map_start = false; // PacketMapStart carries the CRC and the map name
    bool interleave = false;         // a handshake (id 31) and chat lines between map chunks
    bool small_chunks = false;       // chunks of about 8 KiB instead of 64 KiB
    bool refuse_version_4 = false;   // protocol 4 is refused with disconnect reason 3
    bool refuse_version_3 = false;   // protocol 3 is refused likewise (a newer server)
    bool chat_after_state = false;   // several chat lines follow the state message
};
// Sets the quirk of that name ("estimated-size", "extended-map-start", "interleave",
// "small-chunks", "refuse-4", "chat-after-state", or "all"; "refuse-3" is not part of "all");
// false for an unknown name.
bool server_quirk_set(ServerQuirks* quirks, const char* name);

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = server_default_port;
    std::string map_path;               // empty: the built-in generated map
    std::string map_name = "korvane";
    std::string team_names[2] = {"Blue", "Green"};
    uint8_t team_colors[2][3] = {{44, 117, 255}, {68, 214, 44}}; // red, green, blue
    uint8_t fog_color[3] = {128, 232, 255};                       // red, green, blue
    ServerQuirks quirks;
    std::string script_path;            // lines of commands, followed as the file grows
    bool script_stdin = false;          // commands from standard input as well
    bool open_socket = true;            // false: no ENet host (fuzzing the intake)
};

enum class ClientStage : uint8_t {
    free,
    awaiting_cached, // PacketMapStart sent with the CRC; waiting for PacketMapCached
    ready,           // map and state sent; may join
    joined,
};

struct ServerClient {
    ClientStage stage = ClientStage::free;
    ENetPeer* peer = nullptr;  // null for a slot attached without a socket
    uint32_t version = 0;
    uint32_t stage_time = 0;   // enet_time_get() when the stage began
    uint32_t handshake_token = 0;
    char name[16] = {};
    uint8_t team = 0, weapon = 0, tool = 2, keys = 0, weapon_input = 0;
    uint8_t color[3] = {111, 111, 111}; // red, green, blue
    uint32_t kills = 0;
    Vec3f pos, orientation{1, 0, 0};
};

// A line source of script commands: a file followed as it grows, or standard input.
struct ScriptSource {
    int fd = -1;
    bool follow = false; // a file: keep reading after its end
    std::string pending;
};

struct Server {
    ServerOptions options;
    ENetHost* host = nullptr;
    ServerMap map;
    std::vector<uint8_t> map_compressed; // zlib stream of the current map
    uint32_t map_crc = 0;                // CRC-32 of the uncompressed VXL
    bool map_stale = true;
    ServerClient clients[server_slots];
    uint32_t world_update_time = 0;
    // Script commands waiting to run, and what holds them back.
    std::vector<std::string> script_queue;
    ScriptSource script_sources[2];
    uint32_t script_sleep_until = 0;
    // Counters for tests and the fuzz target.
    uint32_t messages_dropped = 0;
    uint32_t messages_sent = 0;
};

// Loads (or generates) the map, opens the host on the address and port, installs the "HELLO"
// answer and opens the script sources. False, with a log line, when any of it fails.
bool server_open(Server* server, const ServerOptions& options);
// One round: ENet events (waiting up to timeout_ms for the first), map transfers waiting for
// their answer, world updates every 100 ms, and script commands.
void server_service(Server* server, uint32_t timeout_ms);
// Disconnects every client, flushes and closes the host.
void server_close(Server* server);

// Takes a slot for a client without a socket (the fuzz target, tests): the map transfer
// starts as for a connection. The slot, or -1 when full.
int server_attach(Server* server, ENetPeer* peer, uint32_t version);
// Frees a slot and tells the others the player left.
void server_detach(Server* server, int slot);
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
bool server_script_command(Server* server, const std::string& line);

// Sends one message to a slot or, with slot -1, to every client at or past min_stage except
// the slot except.
void server_send(Server* server, int slot, const uint8_t* data, size_t size);
void server_broadcast(Server* server, const uint8_t* data, size_t size, ClientStage min_stage, int except);

// Number of clients at or past a stage.
int server_count(const Server* server, ClientStage stage);

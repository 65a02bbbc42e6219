// network.h - the connection to one game server: the ENet client host, connecting with two
// protocol versions, the per-frame service that applies every received message to the game
// state, the reports of the local player's input, and the map download with its cache.
// Also the game-mode and team state the HUD reads. Main thread only.
//
// Message layouts are in network_packets.h. Readers never read past a message's body: a body
// too short for its fields leaves the message unapplied, and every string copy is bounded by
// its destination.
#pragma once
#include <cstddef>
#include <chrono>
#include <cstdint>

#include "box.h"
#include "network_packets.h"

struct _ENetHost;
struct _ENetPeer;

extern _ENetHost* network_host;
extern _ENetPeer* network_peer;
extern bool network_connected;   // a connection is established
extern bool network_joined;      // the local player exists in the game
extern bool network_map_loading; // between PacketMapStart and PacketStateData
extern bool network_map_cached;  // the current map came from the cache
extern uint32_t network_map_size, network_map_received; // announced and received bytes
extern uint8_t network_last_keys, network_last_weapon_input, network_last_tool;
extern float network_last_position_time, network_last_orientation_time;

// The bounds of the map format (network_map_decompressed_max, network_map_download_max) are
// in network_packets.h, which our server shares.
inline constexpr size_t network_map_step = 1u << 20;

struct TeamState {
    char name[11]; // the 10 wire bytes and a terminator
    uint8_t red, green, blue;
};
using Team = TeamState;
struct ProgressBar {
    uint8_t territory, team;
    float rate, progress, update;
};
// Game mode and teams. Intel, base and territory positions stay in the wire frame.
struct GameState {
    TeamState team_1, team_2;
    uint8_t gamemode; // 0 capture the flag, 1 territory control
    CtfState gamemode_ctf;
    TcState gamemode_tc;
    ProgressBar progressbar;
};
extern GameState gamestate;

// Clear colour of the 3D view and colour of the horizon fog (red, green, blue, alpha). The
// server's sky: the readers rewrite the first three from its fog colour, and a game left
// gives back the colour a client starts with, before any server has sent one.
extern float fog_color[4];
inline constexpr float fog_color_start[4] = {0.5f, 0.9098f, 1.0f, 1.0f};

// The last hit taken and the local player's death (times on the player clock).
extern float damage_time;
extern Vec3 damage_source; // client frame
extern float death_time;
extern uint8_t respawn_seconds;

// Initialises ENet and creates the client host (no address, one peer, one channel, no
// bandwidth limits, range-coder compression). Once at start-up. False when ENet fails.
bool network_init();
// The largest single message the client accepts: map chunks are the largest real messages
// (servers send 8 to 64 KiB), so 1 MiB leaves ample room.
inline constexpr size_t network_message_max = 1 << 20;
// Connects by host name (looked up while frames go on) or dotted address: protocol 3, then
// 4, 2.5 s for each answer and a second of probation in which the server may still refuse.
// The probation lasts until the server has sent its first message or disconnected (at most
// 15 s for a silent server), so a slow refusal is still seen as one; it ends as soon as the game state has come after the
// map (that server has accepted). Starts the attempts and returns at once: network_update
// advances them once per frame, so frames go on being drawn, and done (if not null) is
// called with the outcome from inside network_update (or at once when nothing can start).
void network_connect_begin(const char* host, int port, void (*done)(bool connected));
// Looks a host name up (the system's resolver; tests put in their own). Called on a thread
// of its own, one per connection to a name: true with the host in network order.
extern bool (*network_lookup)(const char* name, uint32_t* host);
// An attempt is under way; host and port of the latest.
bool network_connecting();
const char* network_connect_host();
int network_connect_port();
// Gives up the attempt under way (a server that accepted is told once, without waiting);
// its done is not called. Nothing when none is under way.
void network_connect_cancel();
// The same, blocking until the outcome is known (tests, tools). False when both fail.
bool network_connect(const char* host, int port);
// network_connect_begin with an address of the form below; false (and a log line) when the
// text is not one, and then done is not called.
bool network_connect_string_begin(const char* text, void (*done)(bool connected));
// "brv://" host [":" port]; a host without dots is a decimal IPv4 number, lowest byte first.
bool network_connect_string(const char* text);
// Parses that form without connecting. host gets at most host_size - 1 characters.
bool network_identifier_split(const char* text, char* host, size_t host_size, int* port);
// Graceful close without waiting: the disconnect goes out at once and the server's
// acknowledgement is waited for over the next frames (network_update, up to 3 s) on the
// old socket while the client goes on with a new one. Also gives up an attempt under way
// without calling its done. Nothing more when not connected.
void network_disconnect();
// Whether such a close still waits for its acknowledgement.
bool network_leaving();
// Blocks until it has come or the 3 s are over (the program's end).
void network_leave_wait();
// Forgets the game left, for what comes next to start as a fresh client does: every player
// (the local one's tool, counters and aim too), both teams and the mode with its scores and
// objects, grenades, particles and tracers, the chat, the in-game screen's menus and the
// death camera. The notice (the reason a game ended) stays for the server browser.
// network_disconnect calls it first, connected or not.
void network_game_reset();
// The per-frame service; false only when the server disconnected the client in this call.
// It handles at most network_update_max_messages messages and stops taking new ones after
// network_update_budget; the rest wait in order for the next call. The fog texture and the
// team-coloured models are redrawn once at the end from the newest state (counted in
// network_fog_redraws and network_model_rebuilds).
bool network_update();
// Set when the last connection ended because its map could not be played (the server
// browser shows why); a connect that ends so is not tried again with protocol 4.
extern bool network_ended_over_map;
inline constexpr int network_update_max_messages = 4096;
inline constexpr std::chrono::milliseconds network_update_budget{8};
extern uint64_t network_fog_redraws, network_model_rebuilds;
// One message, reliable on channel 0, of any length below network_message_max (dropped with a
// log line beyond it); nothing when not connected.
void network_send(uint8_t id, const void* body, size_t length);
void network_send_color();
// The server's ping in milliseconds as ENet measures it; 0 when not connected.
int network_ping();

// Text for an ENet disconnect reason: "Banned", "Connection limit", "Wrong protocol",
// "Server full", "Kicked", else "Unknown".
const char* network_reason_text(uint32_t reason);

// Applies one received message (id byte first) as the per-frame service does: the reader of
// its id, or an error line for an empty slot. For tests and fuzzing without a socket.
void network_dispatch(const uint8_t* data, size_t size);

// The clock of every network timer: the window timer in the program. Tests set their own.
extern double (*network_clock)();
// Messages received from the server since start-up (the service counts each one).
extern uint64_t network_messages_received;
// Where sends go; the ENet peer in the program. Tests record them.
extern void (*network_send_hook)(uint8_t id, const uint8_t* body, size_t length);
// Sees every message the service receives, before its reader (the demo recorder in the
// program; null: nobody).
extern void (*network_receive_hook)(const uint8_t* data, size_t size);
// What the connection and its readers show on the screens, which the screen framework
// installs as the client starts: a timed notice; a line at the top of a chat-log channel
// (colour 0x00BBGGRR); the server browser made the active screen; the in-game screen's menu
// (0 none, 1 team menu, 2 weapon menu); its respawn countdown heard afresh (a death); and
// what the in-game screen keeps of a game dropped with it (network_game_reset): the chat
// log, the menus and the exit question, the team picked, the mouse buttons, the block line
// and the countdown.
struct NetworkScreens {
    void (*notice)(const char* text, float seconds);
    void (*chat)(int channel, uint32_t color, const char* text);
    void (*server_browser)();
    void (*menu)(int menu);
    void (*countdown_restart)();
    void (*game_reset)();
};
extern NetworkScreens network_screens;
// Connections made since start-up, and the address ("host:port") of the last one.
extern uint32_t network_connection_serial;
extern char network_address[96];
// What only the newest state needs (the fog texture, the team-coloured models), done once
// after a batch of messages: by the service, and by the demo playback.
void network_apply_latest();
// The folder of the map cache ("cache/" in the program; tests point it elsewhere).
extern const char* network_cache_folder;

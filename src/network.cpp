// The connection, the per-frame service and what the newest messages leave to redraw; the
// readers of received messages and their dispatch are in network_dispatch.cpp.
#include "network.h"
#include "network_internal.h"

#include "camera.h"
#include "grenade.h"
#include "log.h"
#include "map.h"
#include "model.h"
#include "particle.h"
#include "player.h"
#include "tracer.h"
#include "sound.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

#include <enet/enet.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Runs the client's single ENet connection and applies what the server sends to the shared game
// state. network_init makes the host, and network_connect replaces it for each protocol version it
// tries. After that, network_update is called once per frame: it takes events from ENet,
// network_dispatch picks a reader by the first byte, and the reader writes to the players,
// gamestate or map. Costly effects are only flagged and then done once by apply_latest_state.
// Outgoing messages pass through network_send and its hook, and changes of the local player are
// sent at the end of the update.
_ENetHost* network_host = nullptr;
_ENetPeer* network_peer = nullptr;
// Gates all traffic: while false, network_send drops messages without a word and network_update
// does nothing.
bool network_connected = false;
// Set when the server creates the local player, and needed before network_update reports that
// player's state.
bool network_joined = false;
// The values last reported, compared each frame so that only changes are sent. The tool starts at
// 255, which is no tool, so the first report includes it.
uint8_t network_last_keys = 0, network_last_weapon_input = 0, network_last_tool = 255;
float network_last_position_time = 0, network_last_orientation_time = 0;

GameState gamestate;
// The models bake the team colours of the game state in force at that moment.
static kv6_team_colors gamestate_team_colors()
{
    const TeamState& a = gamestate.team_1;
    const TeamState& b = gamestate.team_2;
    return {{a.red, a.green, a.blue}, {b.red, b.green, b.blue}};
}
[[maybe_unused]] static const bool team_colors_installed = (kv6_team_colors_source = gamestate_team_colors, true);
float fog_color[4] = {fog_color_start[0], fog_color_start[1], fog_color_start[2], fog_color_start[3]};
float damage_time = 0;
Vec3 damage_source = {0, 0, 0};
float death_time = 0;
uint8_t respawn_seconds = 0;

double (*network_clock)() = window_seconds;
static bool system_lookup(const char* name, uint32_t* host)
{
    ENetAddress address{};
    if (enet_address_set_host(&address, name) != 0)
        return false;
    *host = address.host;
    return true;
}
bool (*network_lookup)(const char* name, uint32_t* host) = system_lookup;
uint64_t network_messages_received = 0;
void (*network_receive_hook)(const uint8_t* data, size_t size) = nullptr;
NetworkScreens network_screens = {};
uint32_t network_connection_serial = 0;
char network_address[96] = "";

static void send_to_peer(uint8_t id, const uint8_t* body, size_t length);
void (*network_send_hook)(uint8_t id, const uint8_t* body, size_t length) = send_to_peer;
uint64_t network_states_received = 0; // PacketStateData messages applied

namespace {

constexpr uint32_t connect_wait_ms = 2500;
constexpr float probation_seconds = 1.0f;
// A server that has not said a word by the end of the probation second is given this long
// in all: a refusal (a disconnect) or the first message decides, not the machine's speed.
constexpr float probation_silent_seconds = 15.0f;
constexpr uint32_t disconnect_wait_ms = 3000;
constexpr int default_port = 32887;

// The connection being set up: idle, looking up the host's name, waiting for the answer to
// a connect request, or in the probation after it. Advanced by network_update once per frame.
enum class ConnectPhase { idle, resolving, waiting, probation };
ConnectPhase connect_phase = ConnectPhase::idle;
constexpr uint32_t connect_versions[] = {protocol_version_3, protocol_version_4};
// A host name looked up on a thread of its own: a name server that is slow or gone holds
// that thread, never the frame. The thread owns a share of the record, so an attempt given
// up leaves the lookup to finish into a record nobody reads.
struct HostLookup {
    std::mutex mutex;
    bool done = false, found = false;
    uint32_t host = 0; // network order, as ENet keeps it
};
struct ConnectTarget {
    char host[64] = {};
    int port = 0;
    uint32_t address = 0; // the host, once known (network order)
    std::shared_ptr<HostLookup> lookup;
    int attempt = 0;            // index into connect_versions
    float phase_start = 0;      // network clock when the wait or the probation began
    uint64_t messages_before = 0, states_before = 0;
    void (*done)(bool connected) = nullptr;
};
ConnectTarget connect_target;

} // namespace

// ---- state only the newest message needs ------------------------------------------------

// The fog colour takes effect at once; the fog texture is redrawn in it once per serviced
// frame, however many fog messages arrived (each redraw costs about a millisecond).
static bool fog_stale = false;
void network_fog(uint8_t red, uint8_t green, uint8_t blue)
{
    fog_color[0] = red / 255.0f;
    fog_color[1] = green / 255.0f;
    fog_color[2] = blue / 255.0f;
    fog_stale = true;
}
// The team-coloured models are baked again in the new team colours, once per serviced frame.
static bool models_stale = false;
void network_models_rebuild() { models_stale = true; }

uint64_t network_fog_redraws = 0, network_model_rebuilds = 0;
// Set when an unplayable map ended the connection. network_connect then skips the other protocol
// version, which would only fetch the map again.
bool network_ended_over_map = false;

// What only the newest state needs, done once after a frame's messages.
void network_apply_latest()
{
    if (fog_stale) {
        fog_stale = false;
        network_fog_redraws++;
        if (texture_fog.pixels) {
            texture_gradient_fog_color(texture_fog.pixels, fog_color);
            texture_create_buffer(&texture_fog, texture_fog.width, texture_fog.height, texture_fog.pixels);
        }
    }
    if (models_stale) {
        models_stale = false;
        network_model_rebuilds++;
        kv6_rebuild_all();
    }
}

// ---- connection ------------------------------------------------------------------------

// Replaces the client's host (and so its socket) by a new one; the peer goes with the old.
static bool open_host()
{
    // Destroying the host frees its peers as well, so the old peer pointer is dropped right after.
    if (network_host)
        enet_host_destroy(network_host);
    network_peer = nullptr;
    // No address makes it a client host; it has one peer, one channel and no bandwidth limits.
    network_host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!network_host) {
        log_error("ENet could not create the client host");
        return false;
    }
    // Both ends must use the same compression, or the server can't read what is sent.
    enet_host_compress_with_range_coder(network_host);
    // A message past this bound is refused at its first fragment, before ENet allocates
    // and reassembles it; the download's own caps come later.
    network_host->maximumPacketSize = network_message_max;
    return true;
}

// A graceful close under way: the old host waits for the server's acknowledgement of the
// disconnect for at most disconnect_wait_ms in all (a server that keeps sending cannot hold
// it longer), serviced once per frame.
static ENetHost* leaving_host = nullptr;
static ENetPeer* leaving_peer = nullptr;
static enet_uint32 leaving_deadline = 0;

static void leave_end(bool acknowledged)
{
    if (!acknowledged)
        enet_peer_reset(leaving_peer);
    enet_host_destroy(leaving_host);
    leaving_host = nullptr;
    leaving_peer = nullptr;
    if (acknowledged)
        log_info("left the server");
    else
        log_info("left the server without its acknowledgement");
}

// Takes what the old host received, without waiting; ends the close on the acknowledgement
// or at the deadline.
static void leave_step()
{
    if (!leaving_host)
        return;
    ENetEvent event;
    while (enet_host_service(leaving_host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            leave_end(true);
            return;
        }
    }
    if (int32_t(enet_time_get() - leaving_deadline) >= 0)
        leave_end(false);
}

// Ends a close under way at once, gracefully or not.
static void leave_finish()
{
    if (leaving_host)
        leave_end(false);
}

bool network_leaving()
{
    return leaving_host != nullptr;
}

void network_leave_wait()
{
    while (leaving_host) {
        ENetEvent event;
        const enet_uint32 now = enet_time_get();
        if (int32_t(now - leaving_deadline) < 0 && enet_host_service(leaving_host, &event, leaving_deadline - now) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
            if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                leave_end(true);
            continue;
        }
        leave_step();
    }
}

// Has to succeed before any connect: network_connect gives up when there is no host.
bool network_init()
{
    if (enet_initialize() != 0) {
        log_error("ENet failed to initialise");
        return false;
    }
    return open_host();
}

const char* network_reason_text(uint32_t reason)
{
    switch (reason) {
    case 1: return "Banned";
    case 2: return "Connection limit";
    case 3: return "Wrong protocol";
    case 4: return "Server full";
    case 10: return "Kicked";
    default: return "Unknown";
    }
}

static void send_to_peer(uint8_t id, const uint8_t* body, size_t length)
{
    if (!network_peer)
        return;
    // The id, then the body, written straight into the packet: a body of any length fits.
    ENetPacket* packet = enet_packet_create(nullptr, length + 1, ENET_PACKET_FLAG_RELIABLE);
    check_allocation(packet);
    packet->data[0] = id;
    if (length)
        memcpy(packet->data + 1, body, length);
    if (enet_peer_send(network_peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

void network_send(uint8_t id, const void* body, size_t length)
{
    if (!network_connected)
        return;
    if (length >= network_message_max) {
        log_error("message %u of %zu bytes is larger than any message; not sent", unsigned(id), length);
        return;
    }
    network_send_hook(id, static_cast<const uint8_t*>(body), length);
}

void network_send_color()
{
    const PlayerRecord& p = player_table[local_player_id];
    // block_color keeps red first, while the record is filled from the last component to the
    // first.
    PacketSetColor m{local_player_id, p.block_color[2], p.block_color[1], p.block_color[0]};
    uint8_t body[packet_body_max];
    network_send(PACKET_SET_COLOR, body, packet_encode(m, body));
}

// ENet's smoothed round trip in milliseconds, or 0 when there is no connection.
int network_ping()
{
    return network_connected && network_peer ? int(network_peer->roundTripTime) : 0;
}

template <typename Record>
static void send_record(uint8_t id, const Record& record)
{
    uint8_t body[packet_body_max];
    network_send(id, body, packet_encode(record, body));
}

// Reports of the local player, when joined and not a spectator.
static void report_local_player()
{
    PlayerRecord& p = player_table[local_player_id];
    if (p.move_bits != network_last_keys) {
        send_record(PACKET_INPUT_DATA, PacketInputData{local_player_id, p.move_bits});
        network_last_keys = p.move_bits;
    }
    if (p.buttons != network_last_weapon_input) {
        send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{local_player_id, uint8_t(p.buttons & button_bits_all)});
        network_last_weapon_input = p.buttons;
    }
    if (p.tool != network_last_tool) {
        send_record(PACKET_SET_TOOL, PacketSetTool{local_player_id, p.tool});
        network_last_tool = p.tool;
    }
    float now = network_now();
    if (now - network_last_position_time > 1.0f) {
        network_last_position_time = now;
        send_record(PACKET_POSITION_DATA, PacketPositionData{frame_position_to_wire(p.pos)});
    }
    if (now - network_last_orientation_time > 0.05f) {
        network_last_orientation_time = now;
        send_record(PACKET_ORIENTATION_DATA, PacketOrientationData{frame_direction_to_wire(p.orientation)});
    }
}

static void connect_resolve_step();
static void connect_wait_step();
static void connect_attempt_failed();
static bool connect_probation_over();
static void connect_finish(bool connected);

bool network_update()
{
    leave_step();
    if (connect_phase == ConnectPhase::resolving) {
        connect_resolve_step();
        return true;
    }
    if (connect_phase == ConnectPhase::waiting) {
        connect_wait_step();
        return true;
    }
    if (!network_connected) {
        network_apply_latest(); // what leaving reset, drawn again
        return true;
    }
    // A flood of messages is spread over frames: past the budget the rest stay queued in
    // the host, in order, for the next call.
    const auto start = std::chrono::steady_clock::now();
    int handled = 0;
    ENetEvent event;
    while (network_host && handled < network_update_max_messages &&
           std::chrono::steady_clock::now() - start < network_update_budget &&
           enet_host_service(network_host, &event, 0) > 0) {
        handled++;
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            // Not connected any more before the screen changes: the server list's entry
            // would otherwise try a graceful disconnect of a peer that is gone.
            network_connected = false;
            network_joined = false;
            event.peer->data = nullptr;
            const char* reason = network_reason_text(event.data);
            // A refusal during the probation ends that attempt only: the screen stays.
            bool probation = connect_phase == ConnectPhase::probation;
            if (!probation)
                network_screens.server_browser();
            network_screens.notice(reason, 10);
            log_error("server disconnected! reason: %s", reason);
            network_map_release();
            network_map_loading = false;
            if (probation)
                connect_attempt_failed();
            return false;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            network_messages_received++;
            if (network_receive_hook)
                network_receive_hook(event.packet->data, event.packet->dataLength);
            network_dispatch(event.packet->data, event.packet->dataLength);
            enet_packet_destroy(event.packet);
        }
        if (!network_connected)
            break;
    }
    network_apply_latest();
    if (network_map_failure[0]) {
        // A map that cannot be played ends the connection; the reason stays on the browser.
        network_ended_over_map = true;
        char reason[sizeof network_map_failure];
        memcpy(reason, network_map_failure, sizeof reason);
        network_map_failure[0] = 0;
        void (*done)(bool) = connect_phase == ConnectPhase::probation ? connect_target.done : nullptr;
        network_disconnect(); // gives up the attempt under way too
        network_map_loading = false;
        network_screens.server_browser();
        network_screens.notice(reason, 10);
        if (done)
            done(false);
        return false;
    }
    if (connect_phase == ConnectPhase::probation && connect_probation_over())
        connect_finish(true);
    if (network_connected && network_joined && player_table[local_player_id].team != team_spectator)
        report_local_player();
    return true;
}

// One attempt is a connect request with one protocol version, then the wait for its answer
// (connect_wait_ms) and the probation, in which a server that accepted may still refuse.
// Both run as states of the frame loop: network_update advances them once per frame.
static bool connect_attempt_start()
{
    // Each attempt asks from a socket of its own. A peer waiting for its answer takes any
    // datagram from the server's address, so a late one of an earlier connection (a second
    // copy of a refusal the server sent before it read our acknowledgement, a late answer
    // to an attempt given up) would end the new attempt; at the old socket it is dropped.
    if (!open_host())
        return false;
    ENetAddress address{};
    address.host = connect_target.address;
    address.port = uint16_t(connect_target.port);
    uint32_t version = connect_versions[connect_target.attempt];
    network_peer = enet_host_connect(network_host, &address, 1, version);
    network_joined = false;
    if (!network_peer)
        return false;
    connect_phase = ConnectPhase::waiting;
    connect_target.phase_start = network_now();
    return true;
}

static void connect_finish(bool connected)
{
    connect_phase = ConnectPhase::idle;
    if (connected) {
        log_info("connected with protocol %u", unsigned(connect_versions[connect_target.attempt]));
    } else {
        network_connected = false;
        if (network_peer) {
            enet_peer_reset(network_peer);
            network_peer = nullptr;
        }
    }
    if (void (*done)(bool) = connect_target.done) {
        connect_target.done = nullptr;
        done(connected);
    }
}

// The attempt in hand failed: the next protocol version, or the end.
static void connect_attempt_failed()
{
    connect_phase = ConnectPhase::idle;
    network_connected = false;
    if (network_peer) {
        enet_peer_reset(network_peer);
        network_peer = nullptr;
    }
    while (!network_ended_over_map && ++connect_target.attempt < int(std::size(connect_versions)))
        if (connect_attempt_start())
            return;
    connect_target.attempt = int(std::size(connect_versions)) - 1;
    connect_finish(false);
}

// Looks for the outcome of the host's lookup: the attempts start once it is known, and a
// name nobody knows ends the connection (asked once, not once per protocol version).
static void connect_resolve_step()
{
    bool found = false;
    {
        std::lock_guard hold(connect_target.lookup->mutex);
        if (!connect_target.lookup->done)
            return;
        found = connect_target.lookup->found;
        connect_target.address = connect_target.lookup->host;
    }
    connect_target.lookup.reset();
    connect_phase = ConnectPhase::idle;
    if (found) {
        connect_attempt_failed(); // no attempt yet: starts the first
        return;
    }
    log_error("cannot resolve %s", connect_target.host);
    char reason[96];
    snprintf(reason, sizeof reason, "no host is named %.60s", connect_target.host);
    network_screens.notice(reason, 10);
    connect_finish(false);
}

// Waiting for the answer to the connect request, without blocking the frame.
static void connect_wait_step()
{
    ENetEvent event;
    int result = enet_host_service(network_host, &event, 0);
    if (result > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
        network_connected = true;
        network_connection_serial++;
        snprintf(network_address, sizeof network_address, "%s:%i", connect_target.host, connect_target.port);
        connect_phase = ConnectPhase::probation;
        connect_target.phase_start = network_now();
        connect_target.messages_before = network_messages_received;
        connect_target.states_before = network_states_received;
        return;
    }
    if (result > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
        enet_packet_destroy(event.packet);
    if (result == 0 && network_now() - connect_target.phase_start < float(connect_wait_ms) / 1000.0f)
        return;
    log_info("no response from %s at port %i with protocol %u", connect_target.host, connect_target.port,
             unsigned(connect_versions[connect_target.attempt]));
    // Said on the browser's notice box as every other failed connection is: a player whose
    // click seems to do nothing learns that the server did not answer.
    network_screens.notice("No response", 3);
    connect_attempt_failed();
}

// The probation: a server that refuses the protocol disconnects at once, one that accepts
// sends the map. A refusal does not end the second early, and a loaded server that has sent
// nothing yet is waited for until it answers one way or the other. A server that has sent
// the whole map and the game state has accepted: the game starts then, not a second after
// the connect.
static bool connect_probation_over()
{
    if (network_states_received != connect_target.states_before)
        return true;
    float waited = network_now() - connect_target.phase_start;
    bool answered = network_messages_received != connect_target.messages_before;
    return waited >= probation_seconds && (answered || waited >= probation_silent_seconds);
}

void network_connect_begin(const char* host, int port, void (*done)(bool connected))
{
    log_info("Connecting to %s at port %i", host, port);
    network_connect_cancel();
    if (network_connected)
        network_disconnect();
    network_ended_over_map = false;
    snprintf(connect_target.host, sizeof connect_target.host, "%s", host);
    connect_target.port = port;
    connect_target.done = done;
    connect_target.attempt = -1;
    if (!network_host) {
        connect_finish(false);
        return;
    }
    // A dotted address needs no lookup; a name is looked up while frames go on.
    ENetAddress numeric{};
    if (enet_address_set_host_ip(&numeric, connect_target.host) == 0) {
        connect_target.address = numeric.host;
        connect_attempt_failed(); // no attempt yet: starts the first
        return;
    }
    auto lookup = std::make_shared<HostLookup>();
    connect_target.lookup = lookup;
    connect_phase = ConnectPhase::resolving;
    std::string name = connect_target.host;
    std::thread([lookup, name] {
        uint32_t host = 0;
        bool found = network_lookup(name.c_str(), &host);
        std::lock_guard hold(lookup->mutex);
        lookup->found = found;
        lookup->host = host;
        lookup->done = true;
    }).detach();
}

bool network_connecting()
{
    return connect_phase != ConnectPhase::idle;
}

const char* network_connect_host()
{
    return connect_target.host;
}

int network_connect_port()
{
    return connect_target.port;
}

void network_connect_cancel()
{
    if (connect_phase == ConnectPhase::idle)
        return;
    log_info("gave up connecting to %s at port %i", connect_target.host, connect_target.port);
    connect_phase = ConnectPhase::idle;
    connect_target.done = nullptr;
    connect_target.lookup.reset(); // the lookup thread finishes on its own
    // The server may have accepted already: tell it once, without waiting for an answer.
    if (network_peer) {
        enet_peer_disconnect_now(network_peer, 0);
        network_peer = nullptr;
    }
    network_connected = false;
    network_joined = false;
    network_map_release();
    network_map_loading = false;
}

bool network_connect(const char* host, int port)
{
    network_connect_begin(host, port, nullptr);
    while (network_connecting()) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return network_connected;
}

bool network_identifier_split(const char* text, char* host, size_t host_size, int* port)
{
    // The scheme may stand anywhere in the text; what precedes it is skipped.
    const char* scheme = strstr(text, "brv://");
    if (!scheme || host_size == 0)
        return false;
    const char* rest = scheme + 6;
    const char* colon = strchr(rest, ':');
    size_t length = colon ? size_t(colon - rest) : strlen(rest);
    char part[64];
    // A host of 63 characters is the longest that fits with its terminator; an empty one is
    // refused.
    if (length >= sizeof part || length == 0)
        return false;
    memcpy(part, rest, length);
    part[length] = 0;
    *port = default_port;
    if (colon) {
        char* end;
        long value = strtol(colon + 1, &end, 10);
        // At least one digit is required and 0 is refused; text after the digits is ignored.
        if (end == colon + 1 || value <= 0 || value > 65535)
            return false;
        *port = int(value);
    }
    // Without a dot the host is one decimal number holding an IPv4 address, lowest byte first: 258
    // is 2 + 1 x 256, so the address begins with 2, then 1. A plain name without a dot fails the
    // parse and is refused.
    if (!strchr(part, '.')) {
        char* end;
        unsigned long long number = strtoull(part, &end, 10);
        if (*end || number > 0xFFFFFFFFull)
            return false;
        uint32_t ip = uint32_t(number);
        snprintf(host, host_size, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    } else {
        snprintf(host, host_size, "%s", part);
    }
    return true;
}

bool network_connect_string(const char* text)
{
    char host[64];
    int port;
    if (!network_identifier_split(text, host, sizeof host, &port)) {
        log_error("not a server address: %s", text);
        return false;
    }
    return network_connect(host, port);
}

bool network_connect_string_begin(const char* text, void (*done)(bool connected))
{
    char host[64];
    int port;
    if (!network_identifier_split(text, host, sizeof host, &port)) {
        log_error("not a server address: %s", text);
        return false;
    }
    network_connect_begin(host, port, done);
    return true;
}

void network_game_reset()
{
    for (PlayerRecord& p : player_table)
        p = PlayerRecord{};
    players_reset_all();
    local_player_id = 0;
    local_health = 100;
    local_blocks = 50;
    local_grenades = 3;
    local_magazine = 10;
    local_reserve = 50;
    reloading = 0;
    reload_start_time = local_shot_time = 0;
    aim_player = aim_part = -1;
    aim_distance = 1024.0f;
    view_bob_height = 0;
    gamestate = GameState{};
    damage_time = death_time = 0;
    damage_source = {0, 0, 0};
    respawn_seconds = 0;
    grenade_reset_all();
    particle_init();
    tracer_init();
    map_collapse_reset();
    // The server's sky goes with its game; the fog picture is redrawn in the first colour.
    memcpy(fog_color, fog_color_start, sizeof fog_color);
    fog_stale = true;
    network_screens.game_reset();
    camera_mode = camera_mode_free;
    camera_follow_id = 0;
    network_last_keys = network_last_weapon_input = 0;
    network_last_tool = 255;
}

void network_disconnect()
{
    connect_phase = ConnectPhase::idle;
    connect_target.done = nullptr;
    // However the game ended (this call, the server, a failed map), what comes next (another
    // game, a map viewed offline) starts from a fresh client's state.
    network_game_reset();
    if (!network_connected)
        return;
    network_connected = false;
    network_joined = false;
    // The names belong to the game left: joins in the next one wait for its own.
    gamestate.team_1.name[0] = gamestate.team_2.name[0] = 0;
    memset(join_pending, 0, sizeof join_pending);
    if (!network_host || !network_peer)
        return;
    // The graceful close goes on over the next frames on the old host (see leave_step); the
    // client has a new host at once for whatever it does next.
    leave_finish(); // an earlier one still waiting gives up its wait
    enet_peer_disconnect(network_peer, 0);
    enet_host_flush(network_host);
    leaving_host = network_host;
    leaving_peer = network_peer;
    leaving_deadline = enet_time_get() + disconnect_wait_ms;
    network_host = nullptr;
    open_host();
    leave_step();
    network_map_release();
    network_map_loading = false;
}

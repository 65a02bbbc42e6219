#include "server.h"

#include "file.h"
#include "log.h"

#include <libdeflate.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A client that does not answer the cached-map question within this time gets the chunks.
constexpr uint32_t map_cached_wait_ms = 3000;
constexpr uint32_t world_update_interval_ms = 100;
constexpr size_t chunk_size_default = 65536;
constexpr size_t chunk_size_small = 8192;
// ENet neither sends nor assembles a packet larger than this: the largest we send is a map
// chunk, and every client message is far smaller.
constexpr size_t packet_size_max = chunk_size_default + 16;
// Each script source is read in pieces of this size; a longer line is cut.
constexpr size_t script_line_max = 4096;

template <typename Record>
void send_record(Server* server, int slot, uint8_t id, const Record& record)
{
    uint8_t message[1 + packet_body_max];
    message[0] = id;
    size_t size = packet_encode(record, message + 1);
    if (slot >= 0)
        server_send(server, slot, message, size + 1);
}

template <typename Record>
void broadcast_record(Server* server, uint8_t id, const Record& record, ClientStage min_stage, int except)
{
    uint8_t message[1 + packet_body_max];
    message[0] = id;
    size_t size = packet_encode(record, message + 1);
    server_broadcast(server, message, size + 1, min_stage, except);
}

void send_system_chat(Server* server, int slot, const char* text)
{
    PacketChatMessage chat{};
    chat.player_id = 255;
    chat.chat_type = 2;
    snprintf(chat.text, sizeof chat.text, "%s", text);
    uint8_t message[1 + packet_body_max];
    message[0] = PACKET_CHAT_MESSAGE;
    size_t size = packet_encode(chat, message + 1, false);
    if (slot >= 0)
        server_send(server, slot, message, size + 1);
    else
        server_broadcast(server, message, size + 1, ClientStage::ready, -1);
}

// Compresses the map again when a block edit made the stored stream stale.
void map_refresh(Server* server)
{
    if (!server->map_stale)
        return;
    std::vector<uint8_t> vxl;
    server_map_encode(&server->map, &vxl);
    server->map_crc = static_cast<uint32_t>(libdeflate_crc32(0, vxl.data(), vxl.size()));
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    check_allocation(compressor);
    size_t bound = libdeflate_zlib_compress_bound(compressor, vxl.size());
    server->map_compressed.resize(bound);
    size_t size = libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), server->map_compressed.data(), bound);
    libdeflate_free_compressor(compressor);
    server->map_compressed.resize(size);
    server->map_stale = false;
    log_info("map: %zu bytes, %zu compressed, crc32 %08X", vxl.size(), size, server->map_crc);
}

uint8_t random_byte(uint32_t* seed)
{
    *seed = *seed * 1103515245u + 12345u;
    return uint8_t(*seed >> 16);
}

// Where a team's players appear: on the surface of its own end of the map.
Vec3f spawn_point(Server* server, uint8_t team, int slot)
{
    uint32_t seed = enet_time_get() * 2654435761u + uint32_t(slot);
    int x = 256, y = 256;
    if (team == 0 || team == 1) {
        x = (team == 0 ? 24 : 424) + random_byte(&seed) % 64;
        y = 200 + random_byte(&seed) % 112;
    }
    if (team != 0 && team != 1)
        return {float(x) + 0.5f, float(y) + 0.5f, 10.0f};
    int surface = server_map_surface(&server->map, x, y);
    return {float(x) + 0.5f, float(y) + 0.5f, float(surface) - 2.4f};
}

Vec3f surface_point(Server* server, int x, int y)
{
    return {float(x), float(y), float(server_map_surface(&server->map, x, y))};
}

void send_state(Server* server, int slot)
{
    const ServerOptions& o = server->options;
    PacketStateData state{};
    state.player_id = uint8_t(slot);
    state.fog_red = o.fog_color[0], state.fog_green = o.fog_color[1], state.fog_blue = o.fog_color[2];
    state.team_1_red = o.team_colors[0][0], state.team_1_green = o.team_colors[0][1];
    state.team_1_blue = o.team_colors[0][2];
    state.team_2_red = o.team_colors[1][0], state.team_2_green = o.team_colors[1][1];
    state.team_2_blue = o.team_colors[1][2];
    snprintf(state.team_1_name, sizeof state.team_1_name, "%.10s", o.team_names[0].c_str());
    snprintf(state.team_2_name, sizeof state.team_2_name, "%.10s", o.team_names[1].c_str());
    state.gamemode = 0;
    state.ctf.capture_limit = 10;
    state.ctf.team_1_intel.pos = surface_point(server, 40, 256);
    state.ctf.team_2_intel.pos = surface_point(server, 472, 256);
    state.ctf.team_1_base = surface_point(server, 64, 256);
    state.ctf.team_2_base = surface_point(server, 448, 256);
    send_record(server, slot, PACKET_STATE_DATA, state);
    if (server->options.quirks.chat_after_state) {
        send_system_chat(server, slot, "Welcome to the Korvane test server");
        send_system_chat(server, slot, "Capture the enemy intel and bring it home");
        send_system_chat(server, slot, "Be nice");
    }
    // Everyone already playing, so that the newcomer sees them.
    for (int other = 0; other < server_slots; other++) {
        const ServerClient& c = server->clients[other];
        if (other == slot || c.stage != ClientStage::joined)
            continue;
        PacketExistingPlayer existing{};
        existing.player_id = uint8_t(other);
        existing.team = c.team;
        existing.weapon = c.weapon;
        existing.tool = c.tool;
        existing.kills = c.kills;
        existing.red = c.color[0], existing.green = c.color[1], existing.blue = c.color[2];
        snprintf(existing.name, sizeof existing.name, "%s", c.name);
        send_record(server, slot, PACKET_EXISTING_PLAYER, existing);
    }
    ServerClient& client = server->clients[slot];
    client.stage = ClientStage::ready;
    client.stage_time = enet_time_get();
    log_info("slot %d: map and state sent", slot);
}

void send_chunks_and_state(Server* server, int slot)
{
    const std::vector<uint8_t>& data = server->map_compressed;
    const ServerQuirks& q = server->options.quirks;
    std::vector<uint8_t> message;
    size_t pos = 0;
    int chunk = 0;
    while (pos < data.size()) {
        // Real servers' chunks vary a little around 8 KiB.
        size_t size = q.small_chunks ? chunk_size_small - size_t(chunk % 7) * 37 : chunk_size_default;
        if (size > data.size() - pos)
            size = data.size() - pos;
        message.assign(1, PACKET_MAP_CHUNK);
        message.insert(message.end(), data.begin() + long(pos), data.begin() + long(pos + size));
        server_send(server, slot, message.data(), message.size());
        pos += size;
        if (q.interleave && chunk == 0) {
            ServerClient& client = server->clients[slot];
            uint8_t handshake[5] = {PACKET_HANDSHAKE_INIT};
            for (int i = 0; i < 4; i++)
                handshake[1 + i] = uint8_t(client.handshake_token >> (8 * i));
            server_send(server, slot, handshake, sizeof handshake);
        }
        if (q.interleave && chunk % 3 == 1)
            send_system_chat(server, slot, "Loading the map...");
        chunk++;
    }
    log_info("slot %d: %d map chunks sent", slot, chunk);
    send_state(server, slot);
}

void send_map_start(Server* server, int slot)
{
    map_refresh(server);
    const ServerQuirks& q = server->options.quirks;
    PacketMapStart start{};
    size_t size = server->map_compressed.size();
    start.size = uint32_t(q.estimated_size ? size + size / 2 + 1024 : size);
    start.extended = q.extended_map_start;
    start.crc = server->map_crc;
    snprintf(start.name, sizeof start.name, "%s", server->options.map_name.c_str());
    send_record(server, slot, PACKET_MAP_START, start);
    ServerClient& client = server->clients[slot];
    client.stage_time = enet_time_get();
    if (start.extended) {
        client.stage = ClientStage::awaiting_cached;
        return;
    }
    send_chunks_and_state(server, slot);
}

void fill_existing(const ServerClient& c, int slot, PacketCreatePlayer* out)
{
    out->player_id = uint8_t(slot);
    out->weapon = c.weapon;
    out->team = c.team;
    out->pos = c.pos;
    snprintf(out->name, sizeof out->name, "%s", c.name);
}

void spawn(Server* server, int slot)
{
    ServerClient& c = server->clients[slot];
    c.pos = spawn_point(server, c.team, slot);
    c.tool = 2;
    PacketCreatePlayer create{};
    fill_existing(c, slot, &create);
    broadcast_record(server, PACKET_CREATE_PLAYER, create, ClientStage::ready, -1);
}

// Names are cut to 15 bytes, unprintable bytes become '?', an empty name becomes "Deuce".
void clean_name(const char* in, char* out, size_t capacity)
{
    size_t n = 0;
    for (const char* p = in; *p && n + 1 < capacity; p++, n++)
        out[n] = (*p >= 32 && *p < 127) ? *p : '?';
    out[n] = 0;
    if (n == 0)
        snprintf(out, capacity, "Deuce");
}

bool finite(Vec3f v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool block_inside(Vec3i b) { return server_map_inside(b.x, b.y, b.z); }

uint32_t client_color(const ServerClient& c)
{
    return uint32_t(c.color[0]) << 16 | uint32_t(c.color[1]) << 8 | c.color[2];
}

// Relays a message from a joined client to every other client that has the map.
void relay(Server* server, int slot, const uint8_t* data, size_t size)
{
    server_broadcast(server, data, size, ClientStage::ready, slot);
}

void drop(Server* server, int slot, const char* why, uint8_t id, size_t size)
{
    server->messages_dropped++;
    log_warn("slot %d: message %u (%zu bytes) dropped: %s", slot, unsigned(id), size, why);
}

int intercept_hello(ENetHost* host, ENetEvent*)
{
    static const char hello[] = "HELLO";
    if (host->receivedDataLength != 5 || memcmp(host->receivedData, hello, 5) != 0)
        return 0;
    ENetBuffer buffer;
    buffer.data = const_cast<char*>("HI");
    buffer.dataLength = 2;
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    return 1;
}

int parse_slot_target(const char* text)
{
    if (strcmp(text, "all") == 0)
        return -1;
    char* end;
    long value = strtol(text, &end, 10);
    if (*end || value < 0 || value >= server_slots)
        return -2;
    return int(value);
}

bool open_source(ScriptSource* source, const char* path)
{
    if (path) {
        source->fd = open(path, O_RDONLY | O_NONBLOCK);
        source->follow = true;
    } else {
        source->fd = dup(0);
        source->follow = false;
        if (source->fd >= 0)
            fcntl(source->fd, F_SETFL, fcntl(source->fd, F_GETFL) | O_NONBLOCK);
    }
    return source->fd >= 0;
}

// Moves every complete line read so far into the queue.
void read_source(Server* server, ScriptSource* source)
{
    if (source->fd < 0)
        return;
    char buffer[script_line_max];
    while (true) {
        ssize_t n = read(source->fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n == 0 && !source->follow) {
                close(source->fd);
                source->fd = -1;
            }
            break;
        }
        source->pending.append(buffer, size_t(n));
    }
    size_t start = 0, newline;
    while ((newline = source->pending.find('\n', start)) != std::string::npos) {
        std::string line = source->pending.substr(start, newline - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > script_line_max)
            line.resize(script_line_max);
        server->script_queue.push_back(line);
        start = newline + 1;
    }
    source->pending.erase(0, start);
    if (source->pending.size() > script_line_max)
        source->pending.clear();
}

// Runs queued commands until one waits.
void run_script(Server* server)
{
    for (ScriptSource& source : server->script_sources)
        read_source(server, &source);
    while (!server->script_queue.empty()) {
        if (server->script_sleep_until && enet_time_get() < server->script_sleep_until)
            return;
        server->script_sleep_until = 0;
        const std::string& line = server->script_queue.front();
        char what[16];
        int count;
        if (sscanf(line.c_str(), " await %15s %d", what, &count) == 2) {
            ClientStage stage = strcmp(what, "joined") == 0 ? ClientStage::joined
                                : strcmp(what, "ready") == 0 ? ClientStage::ready
                                                             : ClientStage::awaiting_cached;
            if (server_count(server, stage) < count)
                return;
        }
        server_script_command(server, line);
        server->script_queue.erase(server->script_queue.begin());
    }
}

void send_world_updates(Server* server)
{
    PacketWorldUpdate update{};
    for (int receiver = 0; receiver < server_slots; receiver++) {
        const ServerClient& r = server->clients[receiver];
        if (r.stage != ClientStage::ready && r.stage != ClientStage::joined)
            continue;
        update.count = 0;
        update.keyed = r.version == protocol_version_4;
        int highest = -1;
        for (int slot = 0; slot < server_slots; slot++) {
            const ServerClient& c = server->clients[slot];
            if (c.stage == ClientStage::joined) {
                highest = slot;
                if (update.keyed)
                    update.entries[update.count++] = {uint8_t(slot), c.pos, c.orientation};
            }
        }
        if (highest < 0)
            continue;
        if (!update.keyed) {
            for (int slot = 0; slot <= highest; slot++) {
                const ServerClient& c = server->clients[slot];
                update.entries[slot] = {uint8_t(slot), c.pos, c.orientation};
            }
            update.count = highest + 1;
        } else if (world_update_keyed_ambiguous(update.count)) {
            // 24 keyed entries would read as 25 indexed ones: add one for a slot never used.
            update.entries[update.count++] = {255, {}, {1, 0, 0}};
        }
        uint8_t message[1 + 25 * (server_slots + 1)];
        message[0] = PACKET_WORLD_UPDATE;
        size_t size = packet_encode(update, message + 1, sizeof message - 1);
        server_send(server, receiver, message, size + 1);
    }
}

void handle_connect(Server* server, ENetEvent* event)
{
    char ip[64] = "?";
    enet_address_get_host_ip(&event->peer->address, ip, sizeof ip);
    uint32_t version = event->data;
    log_info("connection from %s:%u, protocol %u", ip, unsigned(event->peer->address.port), unsigned(version));
    bool known = version == protocol_version_3 || version == protocol_version_4;
    const ServerQuirks& q = server->options.quirks;
    bool refused = (version == protocol_version_4 && q.refuse_version_4) ||
                   (version == protocol_version_3 && q.refuse_version_3);
    if (!known || refused) {
        log_info("refused %s: protocol %u", ip, unsigned(version));
        enet_peer_disconnect(event->peer, disconnect_reason_wrong_protocol);
        return;
    }
    int slot = server_attach(server, event->peer, version);
    if (slot < 0) {
        log_info("refused %s: server full", ip);
        enet_peer_disconnect(event->peer, 4);
    }
}

} // namespace

bool server_quirk_set(ServerQuirks* q, const char* name)
{
    const struct { const char* name; bool ServerQuirks::*flag; } table[] = {
        {"estimated-size", &ServerQuirks::estimated_size},
        {"extended-map-start", &ServerQuirks::extended_map_start},
        {"interleave", &ServerQuirks::interleave},
        {"small-chunks", &ServerQuirks::small_chunks},
        {"refuse-4", &ServerQuirks::refuse_version_4},
        {"chat-after-state", &ServerQuirks::chat_after_state},
    };
    if (strcmp(name, "refuse-3") == 0) {
        q->refuse_version_3 = true;
        return true;
    }
    bool all = strcmp(name, "all") == 0;
    for (auto& row : table) {
        if (all || strcmp(name, row.name) == 0) {
            q->*row.flag = true;
            if (!all)
                return true;
        }
    }
    return all;
}

int server_count(const Server* server, ClientStage stage)
{
    int count = 0;
    for (const ServerClient& c : server->clients)
        if (c.stage != ClientStage::free && c.stage >= stage)
            count++;
    return count;
}

void server_send(Server* server, int slot, const uint8_t* data, size_t size)
{
    if (slot < 0 || slot >= server_slots || server->clients[slot].stage == ClientStage::free)
        return;
    server->messages_sent++;
    ENetPeer* peer = server->clients[slot].peer;
    if (!peer)
        return;
    ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE);
    check_allocation(packet);
    if (enet_peer_send(peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

void server_broadcast(Server* server, const uint8_t* data, size_t size, ClientStage min_stage, int except)
{
    for (int slot = 0; slot < server_slots; slot++) {
        const ServerClient& c = server->clients[slot];
        if (slot != except && c.stage != ClientStage::free && c.stage >= min_stage &&
            c.stage != ClientStage::awaiting_cached)
            server_send(server, slot, data, size);
    }
}

bool server_open(Server* server, const ServerOptions& options)
{
    server->options = options;
    if (options.map_path.empty()) {
        server_map_generate(&server->map);
        log_info("map: the generated map");
    } else {
        struct stat info;
        if (stat(options.map_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            log_error("map: cannot read '%s'", options.map_path.c_str());
            return false;
        }
        if (size_t(info.st_size) > server_map_file_max) {
            log_error("map: '%s' is larger than %zu bytes", options.map_path.c_str(), server_map_file_max);
            return false;
        }
        size_t size = 0;
        uint8_t* data = file_load(options.map_path.c_str(), &size);
        bool ok = server_map_decode(&server->map, data, size);
        free(data);
        if (!ok) {
            log_error("map: '%s' is not a valid map", options.map_path.c_str());
            return false;
        }
        log_info("map: '%s'", options.map_path.c_str());
    }
    server->map_stale = true;
    map_refresh(server);

    if (!options.script_path.empty() && !open_source(&server->script_sources[0], options.script_path.c_str())) {
        log_error("script: cannot open '%s': %s", options.script_path.c_str(), strerror(errno));
        return false;
    }
    if (options.script_stdin)
        open_source(&server->script_sources[1], nullptr);

    if (!options.open_socket)
        return true;
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, options.address.c_str()) != 0 &&
        enet_address_set_host(&address, options.address.c_str()) != 0) {
        log_error("cannot resolve the address '%s'", options.address.c_str());
        return false;
    }
    address.port = options.port;
    server->host = enet_host_create(&address, server_slots + 8, 1, 0, 0);
    if (!server->host) {
        log_error("cannot listen on %s:%u", options.address.c_str(), unsigned(options.port));
        return false;
    }
    enet_host_compress_with_range_coder(server->host);
    server->host->intercept = intercept_hello;
    server->host->maximumPacketSize = packet_size_max;
    log_info("listening on %s:%u", options.address.c_str(), unsigned(server->host->address.port));
    return true;
}

int server_attach(Server* server, ENetPeer* peer, uint32_t version)
{
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        if (c.stage != ClientStage::free)
            continue;
        c = ServerClient{};
        c.stage = ClientStage::ready; // so that the map transfer's messages reach it
        c.peer = peer;
        c.version = version;
        uint32_t seed = enet_time_get() ^ (uint32_t(slot) * 2654435761u);
        for (int i = 0; i < 4; i++)
            c.handshake_token = c.handshake_token << 8 | random_byte(&seed);
        if (peer)
            peer->data = reinterpret_cast<void*>(intptr_t(slot + 1));
        log_info("slot %d: connected with protocol %u", slot, unsigned(version));
        send_map_start(server, slot);
        return slot;
    }
    return -1;
}

void server_detach(Server* server, int slot)
{
    if (slot < 0 || slot >= server_slots || server->clients[slot].stage == ClientStage::free)
        return;
    bool joined = server->clients[slot].stage == ClientStage::joined;
    log_info("slot %d: disconnected (%s)", slot, server->clients[slot].name[0] ? server->clients[slot].name : "not joined");
    if (server->clients[slot].peer)
        server->clients[slot].peer->data = nullptr;
    server->clients[slot] = ServerClient{};
    if (joined)
        broadcast_record(server, PACKET_PLAYER_LEFT, PacketPlayerLeft{uint8_t(slot)}, ClientStage::ready, -1);
}

void server_intake(Server* server, int slot, const uint8_t* data, size_t size)
{
    if (slot < 0 || slot >= server_slots || server->clients[slot].stage == ClientStage::free)
        return;
    ServerClient& c = server->clients[slot];
    if (size == 0) {
        drop(server, slot, "empty", 0, 0);
        return;
    }
    uint8_t id = data[0];
    const uint8_t* body = data + 1;
    size_t body_size = size - 1;
    BodyBounds bounds = packet_client_body_bounds(id);
    if (bounds.max == 0) {
        drop(server, slot, "not a client message", id, size);
        return;
    }
    if (body_size < bounds.min || body_size > bounds.max) {
        drop(server, slot, body_size < bounds.min ? "too short" : "too long", id, size);
        return;
    }
    bool joined = c.stage == ClientStage::joined;
    // Messages that name a player must name the sender's own slot.
    auto own = [&](uint8_t player_id) {
        if (player_id == slot)
            return true;
        drop(server, slot, "names another player's slot", id, size);
        return false;
    };
    auto need_joined = [&]() {
        if (joined)
            return true;
        drop(server, slot, "not joined", id, size);
        return false;
    };

    switch (id) {
    case PACKET_MAP_CACHED: {
        PacketMapCached cached;
        packet_decode(body, body_size, &cached);
        if (c.stage != ClientStage::awaiting_cached) {
            drop(server, slot, "no map question pending", id, size);
            return;
        }
        log_info("slot %d: map cached %u", slot, unsigned(cached.cached));
        c.stage = ClientStage::ready;
        if (cached.cached == 1)
            send_state(server, slot);
        else
            send_chunks_and_state(server, slot);
        return;
    }
    case PACKET_HANDSHAKE_RETURN: {
        uint8_t token[4];
        for (int i = 0; i < 4; i++)
            token[i] = uint8_t(c.handshake_token >> (8 * i));
        bool match = body_size == 4 && memcmp(body, token, 4) == 0;
        log_info("slot %d: handshake answered%s", slot, match ? "" : " with a wrong payload");
        return;
    }
    case PACKET_VERSION_SEND: {
        char text[65];
        size_t n = body_size - 4;
        memcpy(text, body + 4, n);
        text[n] = 0;
        for (size_t i = 0; i < n; i++)
            if (text[i] < 32 || text[i] > 126)
                text[i] = '?';
        log_info("slot %d: client '%c' %u.%u.%u %s", slot, body[0] >= 32 && body[0] < 127 ? body[0] : '?',
                 unsigned(body[1]), unsigned(body[2]), unsigned(body[3]), text);
        return;
    }
    case PACKET_EXISTING_PLAYER: {
        PacketExistingPlayer join;
        packet_decode(body, body_size, &join);
        if (c.stage != ClientStage::ready) {
            drop(server, slot, joined ? "already joined" : "map not sent yet", id, size);
            return;
        }
        if (!own(join.player_id))
            return;
        if ((join.team > 1 && join.team != 255) || join.weapon > 2) {
            drop(server, slot, "bad team or weapon", id, size);
            return;
        }
        c.team = join.team;
        c.weapon = join.weapon;
        c.color[0] = join.red, c.color[1] = join.green, c.color[2] = join.blue;
        clean_name(join.name, c.name, sizeof c.name);
        c.stage = ClientStage::joined;
        log_info("slot %d: %s joined team %u with weapon %u", slot, c.name, unsigned(c.team), unsigned(c.weapon));
        spawn(server, slot);
        return;
    }
    default:
        break;
    }

    if (!need_joined())
        return;
    switch (id) {
    case PACKET_POSITION_DATA: {
        PacketPositionData p;
        packet_decode(body, body_size, &p);
        if (!finite(p.pos)) {
            drop(server, slot, "not a number", id, size);
            return;
        }
        c.pos = p.pos;
        return;
    }
    case PACKET_ORIENTATION_DATA: {
        PacketOrientationData o;
        packet_decode(body, body_size, &o);
        if (!finite(o.orientation)) {
            drop(server, slot, "not a number", id, size);
            return;
        }
        c.orientation = o.orientation;
        return;
    }
    case PACKET_INPUT_DATA: {
        PacketInputData in;
        packet_decode(body, body_size, &in);
        if (!own(in.player_id))
            return;
        c.keys = in.keys;
        relay(server, slot, data, size);
        return;
    }
    case PACKET_WEAPON_INPUT: {
        PacketWeaponInput in;
        packet_decode(body, body_size, &in);
        if (!own(in.player_id))
            return;
        c.weapon_input = in.input & 3;
        relay(server, slot, data, size);
        return;
    }
    case PACKET_SET_TOOL: {
        PacketSetTool tool;
        packet_decode(body, body_size, &tool);
        if (!own(tool.player_id))
            return;
        if (tool.tool > 3) {
            drop(server, slot, "no such tool", id, size);
            return;
        }
        c.tool = tool.tool;
        relay(server, slot, data, size);
        return;
    }
    case PACKET_SET_COLOR: {
        PacketSetColor color;
        packet_decode(body, body_size, &color);
        if (!own(color.player_id))
            return;
        c.color[0] = color.red, c.color[1] = color.green, c.color[2] = color.blue;
        relay(server, slot, data, size);
        return;
    }
    case PACKET_GRENADE: {
        PacketGrenade g;
        packet_decode(body, body_size, &g);
        if (!own(g.player_id))
            return;
        if (!finite(g.pos) || !finite(g.velocity) || !std::isfinite(g.fuse)) {
            drop(server, slot, "not a number", id, size);
            return;
        }
        relay(server, slot, data, size);
        return;
    }
    case PACKET_WEAPON_RELOAD: {
        PacketWeaponReload reload;
        packet_decode(body, body_size, &reload);
        if (!own(reload.player_id))
            return;
        relay(server, slot, data, size);
        return;
    }
    case PACKET_BLOCK_ACTION: {
        PacketBlockAction action;
        packet_decode(body, body_size, &action);
        if (!own(action.player_id))
            return;
        if (!server_map_block_action(&server->map, action.action, action.block, client_color(c))) {
            drop(server, slot, "bad action or block outside the map", id, size);
            return;
        }
        server->map_stale = true;
        log_info("slot %d: block action %u at %d %d %d", slot, unsigned(action.action), action.block.x,
                 action.block.y, action.block.z);
        server_broadcast(server, data, size, ClientStage::ready, -1);
        return;
    }
    case PACKET_BLOCK_LINE: {
        PacketBlockLine line;
        packet_decode(body, body_size, &line);
        if (!own(line.player_id))
            return;
        if (!block_inside(line.start) || !block_inside(line.end)) {
            drop(server, slot, "line outside the map", id, size);
            return;
        }
        Vec3i cells[64];
        int count = server_map_line(line.start, line.end, cells, 64);
        for (int i = 0; i < count; i++)
            server_map_set(&server->map, cells[i].x, cells[i].y, cells[i].z, client_color(c));
        server->map_stale = true;
        log_info("slot %d: block line of %d blocks", slot, count);
        server_broadcast(server, data, size, ClientStage::ready, -1);
        return;
    }
    case PACKET_CHAT_MESSAGE: {
        PacketChatMessage chat;
        packet_decode(body, body_size, &chat);
        if (!own(chat.player_id))
            return;
        if (chat.chat_type > 1) {
            drop(server, slot, "clients may not send system lines", id, size);
            return;
        }
        for (char* p = chat.text; *p; p++)
            if (static_cast<unsigned char>(*p) < 32)
                *p = ' ';
        log_info("chat from slot %d (%s): %s", slot, c.name, chat.text);
        uint8_t message[1 + packet_body_max];
        message[0] = PACKET_CHAT_MESSAGE;
        size_t out = packet_encode(chat, message + 1, false) + 1;
        for (int other = 0; other < server_slots; other++) {
            const ServerClient& o = server->clients[other];
            if (o.stage < ClientStage::ready || o.stage == ClientStage::awaiting_cached)
                continue;
            if (chat.chat_type == 1 && (o.stage != ClientStage::joined || o.team != c.team))
                continue;
            server_send(server, other, message, out);
        }
        return;
    }
    case PACKET_CHANGE_TEAM:
    case PACKET_CHANGE_WEAPON: {
        PacketChangeTeam change; // both records are a player id and one byte
        packet_decode(body, body_size, &change);
        if (!own(change.player_id))
            return;
        bool team = id == PACKET_CHANGE_TEAM;
        if (team ? (change.team > 1 && change.team != 255) : change.team > 2) {
            drop(server, slot, "bad team or weapon", id, size);
            return;
        }
        (team ? c.team : c.weapon) = change.team;
        PacketKillAction kill{uint8_t(slot), uint8_t(slot), uint8_t(team ? 5 : 6), 0};
        broadcast_record(server, PACKET_KILL_ACTION, kill, ClientStage::ready, -1);
        spawn(server, slot);
        return;
    }
    case PACKET_HIT: {
        PacketHit hit;
        packet_decode(body, body_size, &hit);
        log_info("slot %d: hit on %u (type %u), no damage on this server", slot, unsigned(hit.player_id),
                 unsigned(hit.hit_type));
        return;
    }
    default:
        drop(server, slot, "unhandled", id, size);
        return;
    }
}

bool server_script_command(Server* server, const std::string& line)
{
    const char* text = line.c_str();
    while (*text == ' ' || *text == '\t')
        text++;
    if (!*text || *text == '#')
        return true;
    char verb[16] = {}, target_text[16] = {};
    int offset = 0;
    if (sscanf(text, "%15s%n", verb, &offset) != 1)
        return false;
    const char* rest = text + offset;
    log_info("script: %s", text);
    auto target_of = [&](const char** after) {
        int n = 0;
        if (sscanf(rest, " %15s%n", target_text, &n) != 1)
            return -2;
        *after = rest + n;
        return parse_slot_target(target_text);
    };
    const char* after = rest;
    if (strcmp(verb, "send") == 0) {
        int target = target_of(&after);
        std::vector<uint8_t> bytes;
        int nibbles = 0, value = 0;
        for (const char* p = after; *p; p++) {
            int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                  : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
            if (v < 0) {
                if (*p != ' ' && *p != '\t' && *p != ':')
                    target = -2;
                continue;
            }
            value = value * 16 + v;
            if (++nibbles == 2) {
                bytes.push_back(uint8_t(value));
                nibbles = value = 0;
            }
        }
        if (target == -2 || bytes.empty() || nibbles) {
            log_error("script: usage: send <slot|all> <hex bytes>");
            return false;
        }
        if (target >= 0)
            server_send(server, target, bytes.data(), bytes.size());
        else
            server_broadcast(server, bytes.data(), bytes.size(), ClientStage::ready, -1);
        return true;
    }
    if (strcmp(verb, "chat") == 0) {
        int target = target_of(&after);
        if (target == -2) {
            log_error("script: usage: chat <slot|all> <text>");
            return false;
        }
        while (*after == ' ')
            after++;
        send_system_chat(server, target, after);
        return true;
    }
    if (strcmp(verb, "disconnect") == 0) {
        int target = target_of(&after);
        unsigned reason = 0;
        if (target == -2 || sscanf(after, "%u", &reason) != 1) {
            log_error("script: usage: disconnect <slot|all> <reason>");
            return false;
        }
        for (int slot = 0; slot < server_slots; slot++) {
            ServerClient& c = server->clients[slot];
            if (c.stage == ClientStage::free || (target >= 0 && slot != target))
                continue;
            if (c.peer)
                enet_peer_disconnect(c.peer, reason);
            server_detach(server, slot);
        }
        return true;
    }
    if (strcmp(verb, "block") == 0) {
        unsigned action;
        Vec3i b;
        if (sscanf(rest, "%u %d %d %d", &action, &b.x, &b.y, &b.z) != 4 ||
            !server_map_block_action(&server->map, uint8_t(action), b, 0x808080)) {
            log_error("script: usage: block <action 0..3> <x> <y> <z> inside the map");
            return false;
        }
        server->map_stale = true;
        broadcast_record(server, PACKET_BLOCK_ACTION, PacketBlockAction{255, uint8_t(action), b}, ClientStage::ready, -1);
        return true;
    }
    if (strcmp(verb, "sleep") == 0) {
        unsigned ms;
        if (sscanf(rest, "%u", &ms) != 1) {
            log_error("script: usage: sleep <ms>");
            return false;
        }
        server->script_sleep_until = enet_time_get() + ms;
        return true;
    }
    if (strcmp(verb, "await") == 0)
        return true; // the queue runner holds later commands back
    if (strcmp(verb, "log") == 0)
        return true;
    log_error("script: unknown command '%s'", verb);
    return false;
}

void server_service(Server* server, uint32_t timeout_ms)
{
    if (server->host) {
        ENetEvent event;
        int result = enet_host_service(server->host, &event, timeout_ms);
        while (result > 0) {
            int slot = event.peer && event.peer->data ? int(intptr_t(event.peer->data)) - 1 : -1;
            switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                handle_connect(server, &event);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                server_detach(server, slot);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                server_intake(server, slot, event.packet->data, event.packet->dataLength);
                enet_packet_destroy(event.packet);
                break;
            default:
                break;
            }
            result = enet_host_check_events(server->host, &event);
        }
    }
    uint32_t now = enet_time_get();
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        if (c.stage == ClientStage::awaiting_cached && now - c.stage_time > map_cached_wait_ms) {
            log_info("slot %d: no answer about the cached map; sending it", slot);
            c.stage = ClientStage::ready;
            send_chunks_and_state(server, slot);
        }
    }
    if (now - server->world_update_time >= world_update_interval_ms) {
        server->world_update_time = now;
        send_world_updates(server);
    }
    run_script(server);
    if (server->host)
        enet_host_flush(server->host);
}

void server_close(Server* server)
{
    for (ScriptSource& source : server->script_sources) {
        if (source.fd >= 0)
            close(source.fd);
        source.fd = -1;
    }
    if (!server->host)
        return;
    for (ServerClient& c : server->clients)
        if (c.stage != ClientStage::free && c.peer)
            enet_peer_disconnect(c.peer, 0);
    enet_host_flush(server->host);
    ENetEvent event;
    // Give the disconnects a moment to be acknowledged; peers that stay silent are dropped.
    uint32_t deadline = enet_time_get() + 500;
    while (enet_time_get() < deadline && server_count(server, ClientStage::awaiting_cached) > 0 &&
           enet_host_service(server->host, &event, 50) >= 0) {
        if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer->data)
            server_detach(server, int(intptr_t(event.peer->data)) - 1);
        else if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
    }
    enet_host_destroy(server->host);
    server->host = nullptr;
    log_info("server stopped");
}

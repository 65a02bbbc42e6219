/*
 * Runs a game server from one Server object: it loads and encodes the map, gives connecting ENet
 * peers a slot, brings them into the round and passes messages to them. A newcomer goes from
 * handle_connect through server_attach to server_send_map_start, may wait there as queued or
 * awaiting_cached, and then gets the map, the state and the later block changes. The numbered list
 * of block changes ties this together: an encoding says how many of them it includes, and the rest
 * are replayed. server_open comes first, then repeated calls of server_service, then server_close.
 */
#include "server.h"

#include "file.h"
#include "network_packets.h"
#include "log.h"
#include "map.h"
#include "server_internal.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <span>
#include <sys/stat.h>

namespace {

// A client that does not answer the cached-map question within this time gets the chunks.
constexpr uint32_t map_cached_wait_ms = 3000;
constexpr uint32_t world_update_interval_ms = 100;
constexpr size_t chunk_size_default = server_map_chunk_size;
// The largest chunk under the small_chunks quirk. send_chunks takes 37 bytes off for each step of
// chunk % 7, so the sizes run from 8192 down to 8192 - 6 * 37 = 7970 and start over.
constexpr size_t chunk_size_small = 8192;
// ENet neither sends nor assembles a packet larger than this: the largest we send is a map
// chunk, and every client message is far smaller.
constexpr size_t packet_size_max = chunk_size_default + 16;

// The worker is handed the changed columns at most this often: a joiner gets the latest
// finished encoding and the changes made since, so the list to replay stays short.
constexpr uint32_t map_submit_interval_ms = 2000;

// The block changes that every encoding still to be sent includes are dropped.
void map_changes_trim(Server* server)
{
    // With the current encoding at change 50 and a joiner still holding one at change 30, changes
    // 31 and up must stay for that joiner. With no encoding the bound is 0, and as numbers start
    // at 1 nothing is dropped.
    uint64_t oldest = server->map_encoding ? server->map_encoding->changes : 0;
    for (const ServerClient& c : server->clients)
        if (c.map_given)
            oldest = std::min(oldest, c.map_given->changes);
    while (!server->map_changes.empty() && server->map_changes.front().number <= oldest)
        server->map_changes.pop_front();
}

// Makes an encoding the current one, copies its checksum and size to the server and drops the
// changes it already includes. The pointer must not be null, as it is read at once.
void map_encoding_set(Server* server, std::shared_ptr<const ServerMapEncoding> encoding)
{
    server->map_encoding = std::move(encoding);
    const ServerMapEncoding& e = *server->map_encoding;
    server->map_crc = e.crc;
    server->map_decompressed_size = e.decompressed_size;
    map_changes_trim(server);
    log_info("map: %zu bytes, %zu compressed, crc32 %08X", e.decompressed_size, e.compressed.size(), e.crc);
    if (e.changes)
        log_info("map: the encoding includes the first %llu block changes", static_cast<unsigned long long>(e.changes));
}

// Once per service: takes what the worker finished and hands it the columns changed since,
// when the last hand-over is old enough. The tick copies the changed columns only.
void map_encode_step(Server* server)
{
    // There is no worker on a server opened without a socket; map_latest then encodes when
    // somebody asks.
    if (!server->encoder)
        return;
    std::shared_ptr<const ServerMapEncoding> done = server_encoder_take(server->encoder);
    if (server->map_encoding_awaited) {
        // The first encoding after the reset is the new round's map itself: nothing more
        // was handed over meanwhile.
        if (!done)
            return;
        server->map_encoding_awaited = false;
        // Kept apart from the current encoding, which moves on with the block changes.
        // server_map_reload uses it again when a round starts on the same map, which saves an
        // encoding.
        server->map_round_start = done;
        map_encoding_set(server, std::move(done));
        // server_record_map was called while there was no encoding and left this flag. Its map can
        // be written now.
        if (server->map_record_awaited) {
            server->map_record_awaited = false;
            server_record_map(server);
        }
        return;
    }
    // A result that includes fewer changes than the current encoding is thrown away. If the
    // current one stands at change 40, a late result at 35 would need changes 36 to 40, which may
    // already be trimmed.
    if (done && (!server->map_encoding || done->changes >= server->map_encoding->changes))
        map_encoding_set(server, std::move(done));
    // While a new round's map loads, the worker's copy may already be that map.
    if (!server->round_asks.empty())
        return;
    uint32_t now = server_now(server);
    if (server->map.changed_columns.empty() || now - server->map_submit_time < map_submit_interval_ms)
        return;
    // The time moves on only when the worker took the columns. After a refusal the next service
    // tries again instead of waiting another interval.
    if (server_encoder_submit(server->encoder, &server->map, server->map_changes_made))
        server->map_submit_time = now;
}

// The encoding a joiner gets now, null while a new round's map is still being encoded.
// Without a worker a stale one is made again here.
std::shared_ptr<const ServerMapEncoding> map_latest(Server* server)
{
    // The change marks are cleared along with the encoding, so further joiners get the same one
    // until a block changes again. This encodes on the calling thread, which waits for it.
    if (!server->encoder && !server->map.changed_columns.empty()) {
        server->map.changed_columns.clear();
        std::fill(server->map.column_changed.begin(), server->map.column_changed.end(), 0);
        map_encoding_set(server, server_encode_now(server->map, server->map_changes_made));
    }
    return server->map_encoding;
}

uint8_t random_byte(uint32_t* seed)
{
    *seed = *seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of a generator with a power-of-two modulus repeat
    // after a short period.
    return uint8_t(*seed >> 16);
}

// Builds the state message for one receiver. The player id in it tells the client which slot is
// its own; the recorder passes 255, as its spectator has no slot.
PacketStateData state_for(Server* server, uint8_t player_id)
{
    const ServerOptions& o = server->options;
    PacketStateData state{};
    state.player_id = player_id;
    state.fog_red = o.fog_color[0], state.fog_green = o.fog_color[1], state.fog_blue = o.fog_color[2];
    state.team_1_red = o.team_colors[0][0], state.team_1_green = o.team_colors[0][1];
    state.team_1_blue = o.team_colors[0][2];
    state.team_2_red = o.team_colors[1][0], state.team_2_green = o.team_colors[1][1];
    state.team_2_blue = o.team_colors[1][2];
    // Cuts the name to 10 characters, and snprintf also ends it with a zero within the field.
    snprintf(state.team_1_name, sizeof state.team_1_name, "%.10s", o.team_names[0].c_str());
    snprintf(state.team_2_name, sizeof state.team_2_name, "%.10s", o.team_names[1].c_str());
    match_fill_state(server, &state);
    return state;
}

PacketExistingPlayer existing_of(const ServerClient& c, int slot)
{
    PacketExistingPlayer existing{};
    existing.player_id = uint8_t(slot);
    existing.team = c.team;
    existing.weapon = c.weapon;
    existing.tool = c.tool;
    existing.kills = c.kills;
    existing.red = c.color[0], existing.green = c.color[1], existing.blue = c.color[2];
    snprintf(existing.name, sizeof existing.name, "%s", c.name);
    return existing;
}

// Sends the game state first and the joined players after it, then marks the client ready. Clients
// that are ready but not joined are left out, because they have no player yet.
void send_state(Server* server, int slot)
{
    server_send_record(server, slot, PACKET_STATE_DATA, state_for(server, uint8_t(slot)));
    if (server->options.quirks.chat_after_state) {
        server_system_chat(server, slot, "Welcome to the Korvane test server");
        server_system_chat(server, slot, "Capture the enemy intel and bring it home");
        server_system_chat(server, slot, "Be nice");
    }
    // Everyone already playing, so that the newcomer sees them.
    for (int other = 0; other < server_slots; other++) {
        const ServerClient& c = server->clients[other];
        if (other == slot || c.stage != ClientStage::joined)
            continue;
        server_send_record(server, slot, PACKET_EXISTING_PLAYER, existing_of(c, other));
    }
    ServerClient& client = server->clients[slot];
    client.stage = ClientStage::ready;
    client.stage_time = server_now(server);
    log_info("slot %d: map and state sent", slot);
}

// A zlib stream that decompresses to something that is not a map.
const std::vector<uint8_t>& not_a_map_stream()
{
    // Built on the first call and kept, so the reference returned stays valid for later calls.
    static std::vector<uint8_t> stream;
    if (stream.empty()) {
        std::vector<uint8_t> text(4096, 0xFF);
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
        check_allocation(compressor);
        // Sized to the worst case first, because the compressor needs the whole room before the
        // real length is known. The second resize cuts the stream to the length it returned.
        stream.resize(libdeflate_zlib_compress_bound(compressor, text.size()));
        stream.resize(libdeflate_zlib_compress(compressor, text.data(), text.size(), stream.data(), stream.size()));
        libdeflate_free_compressor(compressor);
    }
    return stream;
}

// Called by ENet when it destroys the packet. It deletes the heap copy of the shared pointer made
// in send_chunk_message; if that was the last owner, the encoding goes with it.
void ENET_CALLBACK release_encoding(ENetPacket* packet)
{
    delete static_cast<std::shared_ptr<const ServerMapEncoding>*>(packet->userData);
}

// A map chunk message that lies in the encoding's chunk messages, sent without a copy: the
// packet holds the encoding until ENet is done with it.
void send_chunk_message(Server* server, int slot, const std::shared_ptr<const ServerMapEncoding>& encoding,
                        size_t offset, size_t size)
{
    ServerClient& c = server->clients[slot];
    // Counted before the peer is looked at, so a player without a connection adds to the count as
    // in server_send.
    server->messages_sent++;
    if (!c.peer)
        return;
    uint8_t* data = const_cast<uint8_t*>(encoding->chunk_messages.data()) + offset; // never written
    ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE);
    check_allocation(packet);
    // NO_ALLOCATE means that ENet keeps a pointer to the data and not a copy. The packet therefore
    // owns a shared pointer of its own, and the bytes outlive a change of the current encoding
    // while a slow client is still receiving.
    packet->userData = new std::shared_ptr<const ServerMapEncoding>(encoding);
    packet->freeCallback = release_encoding;
    // A packet that ENet did not accept still belongs to the caller. Destroying it runs
    // release_encoding, so the reference is given back on this path too.
    if (enet_peer_send(c.peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

// Sends the compressed map as a run of chunk messages, from the encoding given to this client or
// else the current one. The quirks change the chunk size, replace the data or put other messages
// in between.
void send_chunks(Server* server, int slot)
{
    const ServerQuirks& q = server->options.quirks;
    const ServerClient& to = server->clients[slot];
    const std::shared_ptr<const ServerMapEncoding>& encoding = to.map_given ? to.map_given : server->map_encoding;
    const std::vector<uint8_t>& data = q.not_a_map ? not_a_map_stream() : encoding->compressed;
    // Chunks of the usual size go out as the encoding holds them.
    bool as_they_lie = !q.not_a_map && !q.small_chunks;
    std::vector<uint8_t> message;
    size_t pos = 0;
    int chunk = 0;
    while (pos < data.size()) {
        // Real servers' chunks vary a little around 8 KiB.
        size_t size = q.small_chunks ? chunk_size_small - size_t(chunk % 7) * 37 : chunk_size_default;
        if (size > data.size() - pos)
            size = data.size() - pos;
        // The encoding stores each chunk with its message id in front, so chunk n starts n bytes
        // later than in the plain stream. With chunks of C bytes, chunk 2 starts at 2C in the
        // stream and at 2C + 2 here, and takes one byte more than its data.
        if (as_they_lie) {
            send_chunk_message(server, slot, encoding, pos + size_t(chunk), size + 1);
        } else {
            message.assign(1, PACKET_MAP_CHUNK);
            message.insert(message.end(), data.begin() + long(pos), data.begin() + long(pos + size));
            server_send(server, slot, message.data(), message.size());
        }
        pos += size;
        // Puts a handshake right after the first chunk, with the token's low byte first, and below
        // it a chat line after chunks 1, 4, 7 and so on. A client has to cope with other messages
        // in the middle of a map.
        if (q.interleave && chunk == 0) {
            ServerClient& client = server->clients[slot];
            uint8_t handshake[5] = {PACKET_HANDSHAKE_INIT};
            for (int i = 0; i < 4; i++)
                handshake[1 + i] = uint8_t(client.handshake_token >> (8 * i));
            server_send(server, slot, handshake, sizeof handshake);
        }
        if (q.interleave && chunk % 3 == 1)
            server_system_chat(server, slot, "Loading the map...");
        chunk++;
    }
    log_info("slot %d: %d map chunks sent", slot, chunk);
}

// Sends the positions and view directions to the ready and joined clients and to a started demo.
// Version 4 clients get entries that carry the slot number; for the others an entry's place in the
// list is the slot.
void send_world_updates(Server* server)
{
    PacketWorldUpdate update{};
    // The receiver past the slots is the demo, which reads what a protocol 3 client does.
    for (int receiver = 0; receiver <= server_slots; receiver++) {
        bool demo = receiver == server_slots;
        if (demo ? !server->demo.started : server->clients[receiver].stage != ClientStage::ready &&
                                               server->clients[receiver].stage != ClientStage::joined)
            continue;
        update.count = 0;
        update.keyed = !demo && server->clients[receiver].version == protocol_version_4;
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
        // Without slot numbers the list cannot skip a slot. If slots 0 and 3 have joined, four
        // entries go out, with the stored values of slots 1 and 2 filling the gap, while the keyed
        // form sends two.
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
        // Room for the id and 25 bytes for each entry, with one entry more than there are slots
        // for the extra one added above.
        uint8_t message[1 + 25 * (server_slots + 1)];
        message[0] = PACKET_WORLD_UPDATE;
        size_t size = packet_encode(update, message + 1, sizeof message - 1);
        if (demo)
            demo_recorder_message(&server->demo, server_now(server) / 1000.0, message, size + 1);
        else
            server_send(server, receiver, message, size + 1);
    }
}

// ENet's range coder on the datagrams it can shrink. A datagram this large is a full one of
// map chunk fragments, a zlib stream that the coder does not shrink again (it keeps 99.9 % of
// such bytes) at 70 us a datagram, several milliseconds of a tick that serves a map: it goes
// out plain, as ENet sends every datagram the coder did not shrink, and the peer reads a
// datagram without the compressed flag as it is.
constexpr size_t compress_size_max = 1200;

size_t ENET_CALLBACK compress_small_datagrams(void* context, const ENetBuffer* in, size_t count, size_t in_limit,
                                              enet_uint8* out, size_t out_limit)
{
    // Returning 0 tells ENet that nothing was gained, and it sends the datagram uncompressed.
    if (in_limit >= compress_size_max)
        return 0;
    return enet_range_coder_compress(context, in, count, in_limit, out, out_limit);
}

// ENet calls this for a received datagram before reading it as its own protocol. Exactly the five
// bytes HELLO are answered with HI; returning 1 then keeps ENet from handling the datagram, and 0
// passes it on.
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

// Decides whether a new connection gets a slot. The tests run in order: protocol version, ban,
// connections waiting from the same address, free slot. Each refusal disconnects with a reason of
// its own that the client can show, and the log lines are rationed by kind.
void handle_connect(Server* server, ENetEvent* event)
{
    char ip[64] = "?";
    enet_address_get_host_ip(&event->peer->address, ip, sizeof ip);
    uint32_t version = event->data;
    if (server_log_allowed(server, -1, "connection from", 20))
        log_info("connection from %s:%u, protocol %u", ip, unsigned(event->peer->address.port), unsigned(version));
    bool known = version == protocol_version_3 || version == protocol_version_4;
    const ServerQuirks& q = server->options.quirks;
    bool refused = (version == protocol_version_4 && q.refuse_version_4) ||
                   (version == protocol_version_3 && q.refuse_version_3);
    if (!known || refused) {
        if (server_log_allowed(server, -1, "refused: protocol", 5))
            log_info("refused %s: protocol %u", ip, unsigned(version));
        enet_peer_disconnect(event->peer, disconnect_reason_wrong_protocol);
        return;
    }
    // Bans are compared with calendar time and not with server_now, which counts from an arbitrary
    // start or is set by hand.
    if (server_banned(server, event->peer->address.host, int64_t(time(nullptr)))) {
        if (server_log_allowed(server, -1, "refused: banned", 5))
            log_warn("refused %s: banned", ip);
        enet_peer_disconnect(event->peer, disconnect_reason_banned);
        return;
    }
    // Counts the connections of this address that hold a slot without having joined. The new peer
    // is not attached yet and does not count itself: with a limit of 2, two waiting connections
    // make the third be refused.
    int pending = 0;
    for (const ServerClient& c : server->clients)
        pending += c.stage != ClientStage::free && c.stage != ClientStage::joined && c.peer &&
                   c.peer->address.host == event->peer->address.host;
    if (pending >= server->options.pending_per_address) {
        if (server_log_allowed(server, -1, "refused: connections waiting", 5))
            log_warn("refused %s: %d connections of this address have not joined yet", ip, pending);
        enet_peer_disconnect(event->peer, disconnect_reason_connection_limit);
        return;
    }
    int slot = server_count(server, ClientStage::queued) < server->options.max_players
                   ? server_attach(server, event->peer, version)
                   : -1;
    // When the player limit or the slots are used up, a bot may give up its place. The second
    // attempt is made only if the bots report that they made room.
    if (slot < 0 && server_bots_make_room(server))
        slot = server_attach(server, event->peer, version);
    if (slot < 0) {
        if (server_log_allowed(server, -1, "refused: server full", 5))
            log_info("refused %s: server full", ip);
        enet_peer_disconnect(event->peer, disconnect_reason_server_full);
    }
}

// Fills the map from one of three sources: the generated world for a seed of 0 or more, the plain
// terrain for a negative seed, or the given file, which takes precedence over both. False means
// that nothing usable was loaded and the reason has been logged.
bool load_map(Server* server)
{
    const ServerOptions& options = server->options;
    if (options.map_path.empty() && options.world_seed >= 0) {
        server_map_init(&server->map);
        map_generate(server->map.cells.data(), uint32_t(options.world_seed));
        log_info("map: the generated world of seed %u", unsigned(options.world_seed));
        return true;
    }
    if (options.map_path.empty()) {
        server_map_generate(&server->map);
        log_info("map: the generated map");
        return true;
    }
    // Type and size are checked before the file is read, so a directory or pipe is turned down and
    // an oversized file is never loaded into memory.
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
    bool ok = data && server_map_decode(&server->map, data, size);
    // The undecoded bytes are kept so that server_map_reload can decode the starting map again for
    // a new round without reading the file.
    if (ok)
        server->map_original = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    free(data);
    if (!ok) {
        log_error("map: '%s' is not a valid map", options.map_path.c_str());
        return false;
    }
    log_info("map: '%s'", options.map_path.c_str());
    return true;
}

} // namespace

// Formats a server message, with player id 255 as the sender since no slot has that number. A slot
// of 0 or more gets it alone; a negative slot sends it to the clients that are ready or further.
// Text longer than the field is cut.
void server_system_chat(Server* server, int slot, const char* format, ...)
{
    PacketChatMessage chat{};
    chat.player_id = 255;
    chat.chat_type = 2;
    va_list args;
    va_start(args, format);
    vsnprintf(chat.text, sizeof chat.text, format, args);
    va_end(args);
    uint8_t message[1 + packet_body_max];
    message[0] = PACKET_CHAT_MESSAGE;
    size_t size = packet_encode(chat, message + 1, false);
    if (slot >= 0)
        server_send(server, slot, message, size + 1);
    else
        server_broadcast(server, message, size + 1, ClientStage::ready, -1);
}

// Counts a message that was turned down and logs the first of its kind. A client that sends too
// many of them within a second is marked for removal.
void server_drop(Server* server, int slot, const char* why, uint8_t id, size_t size)
{
    server->messages_dropped++;
    server->drops_by_id[id]++;
    if (server_log_allowed(server, slot, why, 1))
        log_warn("slot %d: message %u (%zu bytes) dropped: %s", slot, unsigned(id), size, why);
    ServerClient& c = server->clients[slot];
    uint32_t now = server_now(server);
    // The window opens again with the first bad message that comes at least a second after the
    // last opening, so the count covers fixed stretches and not a sliding second.
    if (now - c.invalid_since >= 1000) {
        c.invalid_since = now;
        c.invalid_count = 0;
    }
    // With a limit of 20, the 21st bad message in a window sets the mark. The kick itself waits
    // for server_service, because callers further up may still be working with this slot. Bots are
    // exempt.
    if (++c.invalid_count > uint32_t(server->options.invalid_per_second) && !c.bot)
        c.kick_why = "too many invalid messages";
}

// Tells whether one more log line of this kind may be written, and counts it as held back if not.
// With 5 allowed, the sixth returns false until server_log_summaries clears the entry. A slot of
// -1 uses the table shared by all connections. The kind is stored as a pointer, so its text must
// outlive the entry.
bool server_log_allowed(Server* server, int slot, const char* kind, uint32_t allowed)
{
    ServerLogKind* kinds = slot >= 0 ? server->clients[slot].log_kinds : server->connection_log;
    uint32_t now = server_now(server);
    ServerLogKind* entry = nullptr;
    for (ServerLogKind& k : std::span(kinds, server_log_kinds))
        if (k.kind && strcmp(k.kind, kind) == 0) {
            entry = &k;
            break;
        }
    if (!entry) {
        // A free entry, or else the one held back least, whose count is logged now.
        entry = &kinds[0];
        // A free entry has nothing held back, so no entry after it can have less, and the search
        // ends on a free one if there is any.
        for (ServerLogKind& k : std::span(kinds, server_log_kinds))
            if (!k.kind || k.held < entry->held)
                entry = &k;
        if (entry->kind && entry->held && slot >= 0)
            log_warn("slot %d: %u more lines '%s' not logged", slot, entry->held, entry->kind);
        else if (entry->kind && entry->held)
            log_warn("connections: %u more lines '%s' not logged", entry->held, entry->kind);
        *entry = ServerLogKind{kind, now, 0, 0};
    }
    if (entry->lines < allowed) {
        entry->lines++;
        return true;
    }
    entry->held++;
    return false;
}

// Reports how many lines were held back and clears the entries whose interval has passed, or every
// entry when all is set. It covers the connection table, as slot -1, and then the slots.
void server_log_summaries(Server* server, bool all)
{
    uint32_t now = server_now(server);
    for (int slot = -1; slot < server_slots; slot++)
        for (ServerLogKind& k : std::span(slot >= 0 ? server->clients[slot].log_kinds : server->connection_log,
                                          server_log_kinds)) {
            if (!k.kind || (!all && now - k.since < server_log_interval_ms))
                continue;
            if (k.held && slot >= 0)
                log_warn("slot %d: %u more lines '%s' in %.1f s not logged", slot, k.held, k.kind,
                         (now - k.since) / 1000.0);
            else if (k.held)
                log_warn("connections: %u more lines '%s' in %.1f s not logged", k.held, k.kind,
                         (now - k.since) / 1000.0);
            // Clearing the entry also resets its allowance, so the next line of that kind is
            // written again.
            k = ServerLogKind{};
        }
}

// Limits chat with an allowance that a message uses up and time refills. With a burst of 4 and a
// step of 2 seconds, four quick messages pass and the fifth is dropped; 5 seconds after the first,
// two more are available.
bool server_chat_allowed(Server* server, int slot, uint8_t id, size_t size)
{
    ServerClient& c = server->clients[slot];
    const ServerOptions& o = server->options;
    uint32_t now = server_now(server);
    uint32_t step_ms = uint32_t(o.chat_seconds) * 1000;
    // A negative allowance marks a slot that has not chatted yet. It starts with the full burst.
    if (c.chat_allowance < 0) {
        c.chat_allowance = o.chat_burst;
        c.chat_time = now;
    }
    while (c.chat_allowance < o.chat_burst && now - c.chat_time >= step_ms) {
        // The time moves by whole steps and not to now, so a part of a step is kept: after 5
        // seconds with a step of 2, two are added and the remaining second counts towards the
        // next.
        c.chat_allowance++;
        c.chat_time += step_ms;
    }
    // A full allowance saves up no time. Without this, a long silence would be paid out as refills
    // straight after the next burst.
    if (c.chat_allowance >= o.chat_burst)
        c.chat_time = now;
    if (c.chat_allowance > 0) {
        c.chat_allowance--;
        return true;
    }
    // The reminder goes out at most once per step, so that a flood of chat is not answered by a
    // flood of replies. Zero means none was sent yet.
    if (!c.slow_down_time || now - c.slow_down_time >= step_ms) {
        c.slow_down_time = now;
        server_system_chat(server, slot, "slow down");
    }
    // Goes through server_drop, so chat that keeps coming too fast also counts towards the limit
    // of bad messages and can end in a kick.
    server_drop(server, slot, "chat too fast", id, size);
    return false;
}

// Packs the colour with red in the low byte: red 1, green 2, blue 3 gives 0x030201.
uint32_t server_client_color(const ServerClient& c)
{
    return uint32_t(c.color[2]) << 16 | uint32_t(c.color[1]) << 8 | c.color[0];
}

void server_map_changed(Server*)
{
    // The columns written are listed by the map itself; the change is logged as it is sent.
}

// Appends a block message to the list replayed to joiners and gives it the next number. The
// numbers start at 1 and go on across rounds, so an encoding's count can be compared with them at
// any time.
void server_map_change_sent(Server* server, const uint8_t* data, size_t size)
{
    Server::MapChange change{++server->map_changes_made, std::vector<uint8_t>(data, data + size), {128, 128, 128}};
    // Byte 1 of a block message is the player who made the change. The colour is copied now,
    // because the player may change it or leave before a joiner needs it; for an id outside the
    // slots the grey above stays.
    uint8_t player = size > 1 ? data[1] : 255;
    if (player < server_slots)
        memcpy(change.color, server->clients[player].color, 3);
    server->map_changes.push_back(std::move(change));
}

// Puts the starting map in place for a new round, either one the worker has prepared or one
// generated or decoded here. The old changes are dropped first, since they belong to the map that
// is going away.
void server_map_reload(Server* server)
{
    server->map_changes.clear();
    if (std::unique_ptr<ServerMapLoad> loaded = std::move(server->map_loaded)) {
        // The worker read, decoded and encoded it: the grids change places, and the earlier
        // one is freed on the worker.
        if (!loaded->start_decoded)
            log_error("map: the starting map no longer decodes"); // it did at start: never expected
        std::swap(server->map.cells, loaded->map.cells);
        std::shared_ptr<ServerMapEncoding> start = std::move(loaded->encoding);
        server_encoder_adopt(server->encoder, std::move(loaded));
        server->map.changed_columns.clear();
        std::fill(server->map.column_changed.begin(), server->map.column_changed.end(), 0);
        // The new map includes nothing from earlier rounds but is marked with the present count.
        // After 412 changes it is marked 412, and the new round's first change, 413, is replayed
        // to joiners.
        start->changes = server->map_changes_made;
        server->map_encoding_awaited = false;
        server->map_round_start = start;
        map_encoding_set(server, std::move(start));
        return;
    }
    if (!server->map_original)
        server_map_generate_start(&server->map, server->options.world_seed);
    else if (!server_map_decode(&server->map, server->map_original->data(), server->map_original->size()))
        log_error("map: the starting map no longer decodes"); // it did at start: never expected
    // The round's map is the one encoded at start; the changes before it are gone for good.
    // When the rotation brought another map, the worker encodes it (the clients wait in the
    // queue for it); without a worker it is encoded here.
    if (server->encoder)
        server_encoder_reset(server->encoder, &server->map, server->map_changes_made);
    // The grid has just been written as a whole, and the encoding chosen below stands for all of
    // it. Marks left here would cause a needless encoding of the same map.
    server->map.changed_columns.clear();
    std::fill(server->map.column_changed.begin(), server->map.column_changed.end(), 0);
    if (!server->map_round_start && server->encoder) {
        // With no current encoding, map_latest returns null, so newcomers are queued and a
        // recording is put off. map_encode_step ends the wait when the worker's result arrives.
        server->map_encoding = nullptr;
        server->map_encoding_awaited = true;
        log_info("map: the new map is encoded on the worker; joiners wait for it");
        return;
    }
    server->map_encoding_awaited = false;
    if (!server->map_round_start)
        server->map_round_start = server_encode_now(server->map, server->map_changes_made);
    // A copy, because the stored start encoding is shared and constant, and packets still under
    // way may refer to it. Only the copy gets the new change count.
    auto start = std::make_shared<ServerMapEncoding>(*server->map_round_start);
    start->changes = server->map_changes_made;
    map_encoding_set(server, std::move(start));
}

// The block changes made after the encoding a joiner got, in order. A block built takes the
// builder's colour of that moment on the client, so the colour goes first; afterwards every
// builder's colour is told again as it is now.
void send_changes_since(Server* server, int slot, uint64_t since)
{
    // Remembers whose colours were sent as they were in the past and so have to be corrected at
    // the end.
    bool told[256] = {};
    int sent = 0;
    for (const Server::MapChange& change : server->map_changes) {
        if (change.number <= since || change.message.size() < 2)
            continue;
        uint8_t player = change.message[1];
        // A block line builds, and so does a block action whose byte 2 is 0. Other actions take
        // blocks away and need no colour.
        bool builds = change.message[0] == PACKET_BLOCK_LINE || (change.message[0] == PACKET_BLOCK_ACTION &&
                                                                  change.message.size() > 2 && change.message[2] == 0);
        if (builds) {
            server_send_record(server, slot, PACKET_SET_COLOR,
                               PacketSetColor{player, change.color[2], change.color[1], change.color[0]});
            told[player] = true;
        }
        server_send(server, slot, change.message.data(), change.message.size());
        sent++;
    }
    // Gives the builders their present colours back, or later blocks of theirs would appear in an
    // old one. Free slots have no player to correct, and the joiner's own slot is left out.
    for (int player = 0; player < server_slots; player++) {
        const ServerClient& c = server->clients[player];
        if (told[player] && c.stage != ClientStage::free && player != slot)
            server_send_record(server, slot, PACKET_SET_COLOR,
                               PacketSetColor{uint8_t(player), c.color[2], c.color[1], c.color[0]});
    }
    if (sent)
        log_info("slot %d: %d block changes since its map sent", slot, sent);
}

// Completes a joiner's transfer: the chunks if wanted, then the state, then the changes made since
// the encoding was taken. Changes must come last because they apply to a loaded map. With chunks
// false, the client is left to use a copy of the map it already has.
void server_send_map_and_state(Server* server, int slot, bool chunks)
{
    ServerClient& c = server->clients[slot];
    if (!c.map_given)
        c.map_given = map_latest(server);
    if (chunks)
        send_chunks(server, slot);
    send_state(server, slot);
    send_changes_since(server, slot, c.map_given->changes);
    // Lets go of the encoding only after its change number was used. The trim can then drop the
    // changes that were kept for this client alone.
    c.map_given = nullptr;
    map_changes_trim(server);
    server->clients[slot].stage_time = server_now(server); // the join time-out runs from here
}

// Starts the map transfer for a slot, or leaves the slot queued when too many transfers are
// running or no encoding is ready. server_service calls it again for queued slots, so it must be
// repeatable, and the log line is written only on the first wait.
void server_send_map_start(Server* server, int slot)
{
    ServerClient& c = server->clients[slot];
    int transfers = 0;
    for (const ServerClient& other : server->clients)
        transfers += other.transferring;
    if (transfers >= server->options.map_transfers) {
        if (c.stage != ClientStage::queued)
            log_info("slot %d: waits for its map transfer (%d in flight)", slot, transfers);
        c.stage = ClientStage::queued;
        c.stage_time = server_now(server);
        return;
    }
    if (!map_latest(server)) {
        if (c.stage != ClientStage::queued)
            log_info("slot %d: waits for the new map's encoding", slot);
        c.stage = ClientStage::queued;
        c.stage_time = server_now(server);
        return;
    }
    // A slot without a connection has nothing to transfer and takes none of the limited places.
    c.transferring = c.peer != nullptr;
    // Fixes the encoding for this client. If a newer one becomes current while the client decides
    // about its cached map, the chunks still match the size and checksum announced here, and
    // map_changes_trim keeps the changes that belong to it.
    c.map_given = map_latest(server);
    const ServerQuirks& q = server->options.quirks;
    PacketMapStart start{};
    size_t size = c.map_given->compressed.size();
    // Under the quirk the announced size is too large on purpose: 100000 bytes are announced as
    // 100000 + 50000 + 1024 = 151024, so a client cannot count on reaching the figure.
    start.size = uint32_t(q.estimated_size ? size + size / 2 + 1024 : size);
    start.extended = q.extended_map_start;
    start.crc = c.map_given->crc;
    snprintf(start.name, sizeof start.name, "%s", server->options.map_name.c_str());
    ServerClient& client = server->clients[slot];
    client.stage = ClientStage::ready; // so that the transfer's messages reach it
    server_send_record(server, slot, PACKET_MAP_START, start);
    client.stage_time = server_now(server);
    // The longer message gives the checksum, and the client may answer that it has this map. Until
    // then server_broadcast passes it over; block changes made meanwhile reach it through
    // send_changes_since.
    if (start.extended) {
        client.stage = ClientStage::awaiting_cached;
        return;
    }
    server_send_map_and_state(server, slot, true);
}

// Writes a map and the present state into the demo in the order a joining spectator would receive
// them: map start, map, state, players. It does nothing without a record path.
void server_record_map(Server* server)
{
    if (server->options.record_path.empty())
        return;
    std::shared_ptr<const ServerMapEncoding> map = map_latest(server);
    if (!map) {
        server->map_record_awaited = true;
        return;
    }
    DemoRecorder& demo = server->demo;
    // The demo's own details are filled in before its first message only; a map recorded later in
    // the same demo keeps them.
    if (!demo.started) {
        demo.path = server->options.record_path;
        demo.client_version = "korvane_server";
        demo.server_address = "brv://" + server->options.address + ":" +
                              std::to_string(server->host ? server->host->address.port : server->options.port);
        demo.server_name = server->options.map_name;
    }
    double now = server_now(server) / 1000.0;
    auto record = [&](uint8_t id, const uint8_t* body, size_t size) {
        std::vector<uint8_t> message(1, id);
        message.insert(message.end(), body, body + size);
        demo_recorder_message(&demo, now, message.data(), message.size());
    };
    uint8_t body[packet_body_max];
    PacketMapStart start{};
    start.size = uint32_t(map->compressed.size());
    start.extended = true;
    // The checksum is stored twice, as a number and as four bytes with the highest first:
    // 0x11223344 becomes 11 22 33 44.
    start.crc = map->crc;
    for (int i = 0; i < 4; i++)
        start.crc_bytes[i] = uint8_t(map->crc >> (24 - 8 * i));
    snprintf(start.name, sizeof start.name, "%s", server->options.map_name.c_str());
    record(PACKET_MAP_START, body, packet_encode(start, body));
    // The whole map goes in as a single chunk message, since ENet's packet limit does not apply to
    // a recording.
    record(PACKET_MAP_CHUNK, map->compressed.data(), map->compressed.size());
    // The spectator is player 255, a slot no player ever has.
    record(PACKET_STATE_DATA, body, packet_encode(state_for(server, 255), body));
    for (int slot = 0; slot < server_slots; slot++)
        if (server->clients[slot].stage == ClientStage::joined)
            record(PACKET_EXISTING_PLAYER, body, packet_encode(existing_of(server->clients[slot], slot), body));
}

// The time in milliseconds that timers here compare against. With manual_clock it stands still
// until server_clock_set moves it, so a caller can step through waits at its own pace.
uint32_t server_now(const Server* server)
{
    return server->options.manual_clock ? server->clock_ms : enet_time_get();
}

void server_clock_set(Server* server, uint32_t now_ms)
{
    server->clock_ms = now_ms;
}

// Turns on one quirk by name and returns false for an unknown name. Quirks add up, because nothing
// is ever turned off here.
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
    if (strcmp(name, "not-a-map") == 0) {
        q->not_a_map = true;
        return true;
    }
    // The name all covers the table and leaves out the two quirks handled above. Adding refuse-3
    // to refuse-4 would refuse both known protocols, and not-a-map would keep clients from loading
    // the map.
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

// Counts the slots at the given stage or a later one, so the result depends on the order of the
// ClientStage values. Free slots never count.
int server_count(const Server* server, ClientStage stage)
{
    int count = 0;
    for (const ServerClient& c : server->clients)
        if (c.stage != ClientStage::free && c.stage >= stage)
            count++;
    return count;
}

// Queues one reliable message on channel 0, which keeps messages to a client in order. ENet copies
// the data, so the caller may reuse its buffer. A slot that is free or out of range is ignored.
void server_send(Server* server, int slot, const uint8_t* data, size_t size)
{
    if (slot < 0 || slot >= server_slots || server->clients[slot].stage == ClientStage::free)
        return;
    if (size == 0) {
        // ENet's range coder cannot take an empty packet, and no message is empty.
        server->sends_refused++;
        log_error("slot %d: an empty message is not sent", slot);
        return;
    }
    // Players without a connection, such as bots, are counted as sent to and then skipped.
    server->messages_sent++;
    ENetPeer* peer = server->clients[slot].peer;
    if (!peer)
        return;
    ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE);
    check_allocation(packet);
    if (enet_peer_send(peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

// Sends a message to the clients at min_stage or later, apart from the slot in except; -1 leaves
// nobody out. The demo and the change list are served whatever these two say.
void server_broadcast(Server* server, const uint8_t* data, size_t size, ClientStage min_stage, int except)
{
    // The demo's spectator has joined and is no slot: every broadcast reaches it.
    if (server->demo.started && size > 0)
        demo_recorder_message(&server->demo, server_now(server) / 1000.0, data, size);
    // Every block edit reaches the clients through here: it is logged for later joiners.
    if (size > 0 && (data[0] == PACKET_BLOCK_ACTION || data[0] == PACKET_BLOCK_LINE))
        server_map_change_sent(server, data, size);
    for (int slot = 0; slot < server_slots; slot++) {
        const ServerClient& c = server->clients[slot];
        if (slot != except && c.stage != ClientStage::free && c.stage >= min_stage &&
            c.stage != ClientStage::awaiting_cached)
            server_send(server, slot, data, size);
    }
}

// Brings the server up in stages: options, map, match, admin and script, then the socket. It
// returns false at the first failure, after which the server must not be serviced.
bool server_open(Server* server, const ServerOptions& options)
{
    server->options = options;
    if (options.mode > 1 || options.capture_limit < 1 || options.capture_limit > 255 ||
        options.respawn_seconds < 0 || options.respawn_seconds > 255) {
        log_error("options: mode 0 or 1, capture limit 1..255, respawn 0..255 s");
        return false;
    }
    if (!load_map(server))
        return false;
    // Loading may have marked columns as changed. The encoding made next covers the full grid, so
    // the marks are cleared and the count of included changes is 0.
    server->map.changed_columns.clear();
    std::fill(server->map.column_changed.begin(), server->map.column_changed.end(), 0);
    server->map_round_start = server_encode_now(server->map, 0);
    map_encoding_set(server, server->map_round_start);
    // A client refuses any map past the format's bounds: such a map is not served at all.
    if (server->map_decompressed_size > network_map_decompressed_max ||
        server->map_encoding->compressed.size() > network_map_download_max) {
        log_error("map: %zu bytes (%zu compressed) is larger than a client accepts (%zu, %zu compressed); not served",
                  server->map_decompressed_size, server->map_encoding->compressed.size(), network_map_decompressed_max,
                  network_map_download_max);
        return false;
    }
    match_reset(server);
    if (!server_admin_open(server))
        return false;

    if (!server_script_open(server))
        return false;

    // Without a socket, host and encoder stay null: server_service leaves out its network part,
    // and map_latest encodes on demand.
    if (!options.open_socket) {
        server_record_map(server);
        return true;
    }
    // The address is first read as a numeric IP address, and a name lookup follows only if that
    // fails.
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, options.address.c_str()) != 0 &&
        enet_address_set_host(&address, options.address.c_str()) != 0) {
        log_error("cannot resolve the address '%s'", options.address.c_str());
        return false;
    }
    address.port = options.port;
    // Eight peers more than slots, so that with every slot taken ENet can still accept a
    // connection and handle_connect can tell it why it is refused. One channel is enough, as
    // everything is sent on channel 0; the zeros leave the bandwidth unlimited.
    server->host = enet_host_create(&address, server_slots + 8, 1, 0, 0);
    if (!server->host) {
        log_error("cannot listen on %s:%u", options.address.c_str(), unsigned(options.port));
        return false;
    }
    // ENet copies this struct, so it may be local. The range coder's context belongs to the host
    // from then on and is freed through the last callback when the host is destroyed.
    const ENetCompressor compressor = {enet_range_coder_create(), compress_small_datagrams, enet_range_coder_decompress,
                                       enet_range_coder_destroy};
    check_allocation(compressor.context);
    enet_host_compress(server->host, &compressor);
    server->host->intercept = intercept_hello;
    server->host->maximumPacketSize = packet_size_max;
    // Joiners are served by this host: the map is encoded again beside the tick from now on.
    server->encoder = server_encoder_start(&server->map);
    log_info("listening on %s:%u", options.address.c_str(), unsigned(server->host->address.port));
    server_record_map(server);
    return true;
}

// Puts a connection into the first free slot and starts its map transfer, which may leave it
// queued. Returns the slot, or -1 when none is free.
int server_attach(Server* server, ENetPeer* peer, uint32_t version)
{
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        if (c.stage != ClientStage::free)
            continue;
        // Resets the slot completely, so nothing of its former user is left over, such as the chat
        // allowance, bad message count or name.
        c = ServerClient{};
        c.stage = ClientStage::ready;
        c.peer = peer;
        c.version = version;
        // Multiplying by an odd constant gives every slot a different value, so two slots filled
        // in the same millisecond start from different seeds.
        uint32_t seed = server_now(server) ^ (uint32_t(slot) * 2654435761u);
        for (int i = 0; i < 4; i++)
            c.handshake_token = c.handshake_token << 8 | random_byte(&seed);
        // The slot is stored plus one, because a null pointer has to mean that the peer has no
        // slot. Slot 0 is stored as 1, and server_service subtracts it again.
        if (peer)
            peer->data = reinterpret_cast<void*>(intptr_t(slot + 1));
        log_info("slot %d: connected with protocol %u", slot, unsigned(version));
        server_send_map_start(server, slot);
        return slot;
    }
    return -1;
}

// Adds a number to a name that a joined player already uses, starting with 2. The name is changed
// in place and stays within capacity; a name that is free is left as it is.
void server_name_unique(const Server* server, int slot, char* name, size_t capacity)
{
    auto taken = [&](const char* text) {
        for (int other = 0; other < server_slots; other++) {
            const ServerClient& c = server->clients[other];
            if (other != slot && c.stage == ClientStage::joined && !strcmp(c.name, text))
                return true;
        }
        return false;
    };
    if (capacity < 2 || !taken(name))
        return;
    const std::string base = name;
    for (int number = 2; number < 100000; number++) {
        char suffix[8];
        int digits = snprintf(suffix, sizeof suffix, "%d", number);
        // Cuts the base so that the number and the final zero still fit. With a capacity of 16 and
        // 15 letters, a 2 keeps 14 letters and a 10 keeps 13.
        size_t keep = std::min(base.size(), capacity - 1 > size_t(digits) ? capacity - 1 - size_t(digits) : 0);
        std::string candidate = base.substr(0, keep) + suffix;
        if (candidate.size() < capacity && !taken(candidate.c_str())) {
            snprintf(name, capacity, "%s", candidate.c_str());
            return;
        }
    }
}

// Adds a player without a connection and returns its slot, or -1 for a bad team or weapon, a full
// server or a refused join.
int server_player_add(Server* server, const char* name, uint8_t team, uint8_t weapon)
{
    if ((team > 1 && team != team_spectator) || weapon > weapon_shotgun)
        return -1;
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        if (c.stage != ClientStage::free)
            continue;
        c = ServerClient{};
        c.version = protocol_version_3;
        c.stage = ClientStage::ready;
        c.bot = true;
        // The join request a client would send, through the same checks.
        uint8_t message[1 + packet_body_max] = {PACKET_EXISTING_PLAYER};
        PacketExistingPlayer join{};
        join.player_id = uint8_t(slot);
        join.team = team;
        join.weapon = weapon;
        join.tool = tool_kind_gun;
        join.red = join.green = join.blue = 111;
        snprintf(join.name, sizeof join.name, "%s", name ? name : "");
        size_t size = packet_encode(join, message + 1) + 1;
        server_intake(server, slot, message, size);
        // server_intake reports nothing back, so the stage shows whether the join was accepted. If
        // not, the slot is emptied again and does not stay occupied by a player that never joined.
        if (c.stage != ClientStage::joined) {
            c = ServerClient{};
            return -1;
        }
        return slot;
    }
    return -1;
}

// Removes a client with a reason it can show. The reason goes to the client and the text to the
// log.
void server_kick(Server* server, int slot, uint32_t reason, const char* why)
{
    if (slot < 0 || slot >= server_slots || server->clients[slot].stage == ClientStage::free)
        return;
    ServerClient& c = server->clients[slot];
    char ip[64] = "no address";
    if (c.peer)
        enet_address_get_host_ip(&c.peer->address, ip, sizeof ip);
    log_warn("slot %d (%s, %s): disconnected with reason %u: %s", slot, c.name[0] ? c.name : "not joined", ip,
             unsigned(reason), why);
    // The peer is saved first because server_detach wipes the slot. Detaching also clears the
    // peer's slot mark, so a disconnect event that arrives later cannot remove whoever holds the
    // slot by then.
    ENetPeer* peer = c.peer;
    server_detach(server, slot);
    if (peer)
        enet_peer_disconnect(peer, reason);
}

// Empties a slot and, if its player had joined, tells the others. It takes a slot of -1 or a free
// one without harm, which matters for disconnect events of peers that were refused or kicked.
void server_detach(Server* server, int slot)
{
    if (slot < 0 || slot >= server_slots || server->clients[slot].stage == ClientStage::free)
        return;
    bool joined = server->clients[slot].stage == ClientStage::joined;
    // Must run before the slot is wiped, while the match can still read the player's data.
    if (joined)
        match_leave(server, slot);
    log_info("slot %d: disconnected (%s)", slot, server->clients[slot].name[0] ? server->clients[slot].name : "not joined");
    for (ServerLogKind& k : server->clients[slot].log_kinds)
        if (k.kind && k.held)
            log_warn("slot %d: %u more lines '%s' not logged", slot, k.held, k.kind);
    if (server->clients[slot].peer)
        server->clients[slot].peer->data = nullptr;
    // Wiped before the message below goes out, so the one who left is no longer among its
    // receivers.
    server->clients[slot] = ServerClient{};
    if (joined)
        server_broadcast_record(server, PACKET_PLAYER_LEFT, PacketPlayerLeft{uint8_t(slot)});
}

// Moves the bots and the match on by one tick without touching the network, scripts or time-outs.
// The guard marks the map as in use until the function returns.
void server_advance(Server* server)
{
    ServerMapUse use(&server->map);
    server_bots_tick(server, server_now(server));
    match_tick(server, server_now(server));
}

// One pass of the server: network events, time-outs and kicks, queued transfers, game ticks, world
// updates, then scripts, recording and map encoding. It waits up to timeout_ms for the first
// network event; without a host it does not wait at all.
void server_service(Server* server, uint32_t timeout_ms)
{
    ServerMapUse use(&server->map);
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
            // Takes the further events that already arrived without waiting again, so a busy
            // network cannot stretch the time-out.
            result = enet_host_check_events(server->host, &event);
        }
    }
    uint32_t now = server_now(server);
    uint32_t join_timeout_ms = uint32_t(server->options.join_timeout_seconds) * 1000;
    for (int slot = 0; slot < server_slots; slot++) {
        ServerClient& c = server->clients[slot];
        if (c.stage == ClientStage::awaiting_cached && now - c.stage_time > map_cached_wait_ms) {
            log_info("slot %d: no answer about the cached map; sending it", slot);
            c.stage = ClientStage::ready;
            server_send_map_and_state(server, slot, true);
        }
        // A transfer is over once the client acknowledged all of it.
        if (c.transferring && c.stage != ClientStage::awaiting_cached &&
            (!c.peer || (enet_list_empty(&c.peer->outgoingCommands) && enet_list_empty(&c.peer->sentReliableCommands))))
            c.transferring = false;
        // A connection that never joined since it came (a new round's team choice may take
        // its time) holds no slot past the join time-out.
        if (c.stage == ClientStage::ready && !c.bot && !c.name[0] && now - c.stage_time > join_timeout_ms)
            server_kick(server, slot, disconnect_reason_kicked, "did not join a team in time");
        if (c.kick_why)
            server_kick(server, slot, disconnect_reason_kicked, c.kick_why);
    }
    server_log_summaries(server, false);
    server_admin_service(server);
    // The clients waiting for the map, the longest waiting first, as transfers end.
    for (;;) {
        int next = -1;
        for (int slot = 0; slot < server_slots; slot++) {
            const ServerClient& c = server->clients[slot];
            if (c.stage == ClientStage::queued &&
                (next < 0 || int32_t(c.stage_time - server->clients[next].stage_time) < 0))
                next = slot;
        }
        if (next < 0)
            break;
        server_send_map_start(server, next);
        // If this slot is still queued, the transfer limit or the missing encoding is to blame.
        // Both hold for every other waiting slot as well, and without the break the loop would
        // never end.
        if (server->clients[next].stage == ClientStage::queued)
            break;
    }
    server_bots_tick(server, now);
    match_tick(server, now);
    if (now - server->world_update_time >= world_update_interval_ms) {
        // Set to the present time and not moved on by the interval, so a long pause is followed by
        // one update and not by a burst to catch up.
        server->world_update_time = now;
        send_world_updates(server);
    }
    server_script_run(server);
    demo_recorder_tick(&server->demo, server_now(server) / 1000.0);
    server_round_change_step(server);
    map_encode_step(server);
    // Sends what this pass has queued at once, without leaving it for the next call of
    // enet_host_service.
    if (server->host)
        enet_host_flush(server->host);
}

// Finishes the recording, stops the worker, closes bots, scripts and admin, and then says goodbye
// to the clients. A server without a socket is done before that last part.
void server_close(Server* server)
{
    demo_recorder_close(&server->demo);
    server_encoder_stop(server->encoder);
    server->encoder = nullptr;
    server_bots_free(server);
    server_script_close(server);
    server_admin_close(server);
    if (!server->host)
        return;
    for (ServerClient& c : server->clients)
        if (c.stage != ClientStage::free && c.peer)
            enet_peer_disconnect(c.peer, 0);
    enet_host_flush(server->host);
    ENetEvent event;
    // Give the disconnects a moment to be acknowledged; peers that stay silent are dropped.
    uint32_t deadline = enet_time_get() + 500;
    // Ends when nobody is left, after half a second, or when ENet reports an error, whichever
    // comes first. The 50 ms wait keeps the loop from spinning. Packets that still arrive are
    // destroyed unread, as ENet leaves them to the receiver to free.
    while (enet_time_get() < deadline && server_count(server, ClientStage::queued) > 0 &&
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

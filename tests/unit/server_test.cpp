// Our server against scripted ENet clients on 127.0.0.1, and its map codec.
#include "server.h"

#include <gtest/gtest.h>

#include <enet/enet.h>
#include <libdeflate.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A client made of a bare ENet host: it records every message and event it gets.
struct ScriptedClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false, disconnected = false;
    uint32_t disconnect_data = 0;
    std::vector<Bytes> received;

    ~ScriptedClient()
    {
        if (host)
            enet_host_destroy(host);
    }
    void connect(uint16_t port, uint32_t version)
    {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        ASSERT_NE(host, nullptr);
        enet_host_compress_with_range_coder(host);
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = port;
        peer = enet_host_connect(host, &address, 1, version);
        ASSERT_NE(peer, nullptr);
    }
    void service()
    {
        ENetEvent event;
        while (host && enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                connected = true;
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnected = true;
                disconnect_data = event.data;
            }
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                received.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                enet_packet_destroy(event.packet);
            }
        }
    }
    void send(const Bytes& message)
    {
        ENetPacket* packet = enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, 0, packet);
        enet_host_flush(host);
    }
    template <typename Record>
    void send_record(uint8_t id, const Record& record)
    {
        uint8_t body[packet_body_max];
        size_t size = packet_encode(record, body);
        Bytes message{id};
        message.insert(message.end(), body, body + size);
        send(message);
    }
    int count(uint8_t id) const
    {
        int n = 0;
        for (const Bytes& m : received)
            n += !m.empty() && m[0] == id;
        return n;
    }
    const Bytes* last(uint8_t id) const
    {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (!it->empty() && (*it)[0] == id)
                return &*it;
        return nullptr;
    }
    // The map stream of every chunk so far, in order.
    Bytes map_stream() const
    {
        Bytes stream;
        for (const Bytes& m : received)
            if (!m.empty() && m[0] == PACKET_MAP_CHUNK)
                stream.insert(stream.end(), m.begin() + 1, m.end());
        return stream;
    }
};

Bytes inflate(const Bytes& stream)
{
    Bytes out(16u << 20);
    size_t size = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    libdeflate_result result = libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &size);
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS)
        return {};
    out.resize(size);
    return out;
}

class ServerNet : public ::testing::Test {
protected:
    std::unique_ptr<Server> server = std::make_unique<Server>();
    uint16_t port = 0;

    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override { server_close(server.get()); }

    void open(ServerQuirks quirks = {})
    {
        ServerOptions options;
        options.port = 0; // any free port; the host tells which
        options.quirks = quirks;
        ASSERT_TRUE(server_open(server.get(), options));
        port = server->host->address.port;
        ASSERT_NE(port, 0);
    }
    // Services the server and the clients until done() holds; false after many rounds.
    bool pump(std::vector<ScriptedClient*> clients, const std::function<bool()>& done, int rounds = 3000)
    {
        for (int i = 0; i < rounds; i++) {
            server_service(server.get(), 1);
            for (ScriptedClient* c : clients)
                c->service();
            if (done())
                return true;
        }
        return false;
    }
    // Connects and waits for the state message.
    void connect_ready(ScriptedClient& client, uint32_t version = protocol_version_3)
    {
        client.connect(port, version);
        ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_STATE_DATA) > 0; }));
    }
    void join(ScriptedClient& client, uint8_t slot, uint8_t team, const char* name)
    {
        PacketExistingPlayer request{};
        request.player_id = slot;
        request.team = team;
        request.weapon = 1;
        request.tool = 2;
        request.red = 200;
        snprintf(request.name, sizeof request.name, "%s", name);
        client.send_record(PACKET_EXISTING_PLAYER, request);
        ASSERT_TRUE(pump({&client}, [&] {
            const Bytes* m = client.last(PACKET_CREATE_PLAYER);
            return m && (*m)[1] == slot;
        }));
    }
};

} // namespace

TEST_F(ServerNet, JoinFlowSendsMapStateAndCreatesThePlayer)
{
    open();
    ScriptedClient client;
    connect_ready(client);
    ASSERT_GE(client.received.size(), 3u);
    // The plain form: map start of four bytes with the exact size, chunks, then the state.
    const Bytes& start = client.received[0];
    ASSERT_EQ(start[0], PACKET_MAP_START);
    ASSERT_EQ(start.size(), 5u);
    PacketMapStart map_start{};
    ASSERT_TRUE(packet_decode(start.data() + 1, start.size() - 1, &map_start));
    Bytes stream = client.map_stream();
    EXPECT_EQ(map_start.size, stream.size());
    EXPECT_GT(client.count(PACKET_MAP_CHUNK), 1);
    Bytes vxl = inflate(stream);
    ASSERT_FALSE(vxl.empty());
    EXPECT_EQ(libdeflate_crc32(0, vxl.data(), vxl.size()), server->map_crc);

    const Bytes* state_message = client.last(PACKET_STATE_DATA);
    PacketStateData state{};
    ASSERT_TRUE(packet_decode(state_message->data() + 1, state_message->size() - 1, &state));
    EXPECT_EQ(state.player_id, 0);
    EXPECT_STREQ(state.team_1_name, "Blue");
    EXPECT_STREQ(state.team_2_name, "Green");
    EXPECT_EQ(state.gamemode, 0);
    EXPECT_TRUE(state.mode_state_complete);
    // Intel and bases lie on the surface of the map.
    int x = int(state.ctf.team_1_base.x), y = int(state.ctf.team_1_base.y), z = int(state.ctf.team_1_base.z);
    EXPECT_NE(server_map_get(&server->map, x, y, z), server_map_air);
    EXPECT_EQ(server_map_get(&server->map, x, y, z - 1), server_map_air);

    join(client, 0, 1, "Tester");
    const Bytes* create_message = client.last(PACKET_CREATE_PLAYER);
    PacketCreatePlayer create{};
    ASSERT_TRUE(packet_decode(create_message->data() + 1, create_message->size() - 1, &create));
    EXPECT_EQ(create.player_id, 0);
    EXPECT_EQ(create.team, 1);
    EXPECT_EQ(create.weapon, 1);
    EXPECT_STREQ(create.name, "Tester");
    EXPECT_GE(create.pos.x, 256.0f); // the second team's end of the map
    int surface = server_map_surface(&server->map, int(create.pos.x), int(create.pos.y));
    EXPECT_LT(create.pos.z, float(surface));
    EXPECT_GT(create.pos.z, float(surface) - 4.0f);
}

TEST_F(ServerNet, ProtocolVersionsAcceptedOrRefused)
{
    const struct { bool refuse_4; uint32_t version; bool accepted; } cases[] = {
        {false, 3, true}, {false, 4, true}, {false, 5, false}, {false, 0, false},
        {true, 4, false}, {true, 3, true},
    };
    bool refusing = false;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " refuse_4 " << c.refuse_4);
        if (!port || refusing != c.refuse_4) {
            server_close(server.get());
            server = std::make_unique<Server>();
            ServerQuirks quirks;
            quirks.refuse_version_4 = refusing = c.refuse_4;
            open(quirks);
        }
        ScriptedClient client;
        client.connect(port, c.version);
        ASSERT_TRUE(pump({&client}, [&] { return client.disconnected || client.count(PACKET_STATE_DATA) > 0; }));
        EXPECT_EQ(client.disconnected, !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(client.disconnect_data, disconnect_reason_wrong_protocol);
        }
    }
}

TEST_F(ServerNet, RelaysReportsBetweenClientsAndGuardsSlots)
{
    open();
    ScriptedClient a, b;
    connect_ready(a);
    connect_ready(b, protocol_version_4);
    join(a, 0, 0, "Alpha");
    join(b, 1, 1, "Bravo");
    // Both had the map when the other joined: each saw both players created.
    EXPECT_TRUE(pump({&a, &b}, [&] { return a.count(PACKET_CREATE_PLAYER) == 2; }));
    EXPECT_EQ(b.count(PACKET_CREATE_PLAYER), 2);

    a.send_record(PACKET_INPUT_DATA, PacketInputData{0, 0x11});
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, 1});
    a.send_record(PACKET_SET_COLOR, PacketSetColor{0, 1, 2, 3});
    a.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{0, 1});
    // A client naming another's slot is not relayed.
    a.send_record(PACKET_INPUT_DATA, PacketInputData{1, 0x22});
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, 9}); // no such tool
    PacketChatMessage chat{0, 0, "hello there"};
    uint8_t body[packet_body_max];
    size_t size = packet_encode(chat, body, true);
    Bytes chat_message{PACKET_CHAT_MESSAGE};
    chat_message.insert(chat_message.end(), body, body + size);
    a.send(chat_message);
    a.send_record(PACKET_POSITION_DATA, PacketPositionData{{100.0f, 200.0f, 30.0f}});
    uint32_t dropped = server->messages_dropped;

    ASSERT_TRUE(pump({&a, &b}, [&] { return b.count(PACKET_CHAT_MESSAGE) > 0 && a.count(PACKET_CHAT_MESSAGE) > 0; }));
    EXPECT_EQ(b.count(PACKET_INPUT_DATA), 1);
    EXPECT_EQ(*b.last(PACKET_INPUT_DATA), (Bytes{PACKET_INPUT_DATA, 0, 0x11}));
    EXPECT_EQ(*b.last(PACKET_SET_TOOL), (Bytes{PACKET_SET_TOOL, 0, 1}));
    EXPECT_EQ(*b.last(PACKET_SET_COLOR), (Bytes{PACKET_SET_COLOR, 0, 1, 2, 3}));
    EXPECT_EQ(*b.last(PACKET_WEAPON_INPUT), (Bytes{PACKET_WEAPON_INPUT, 0, 1}));
    EXPECT_EQ(a.count(PACKET_INPUT_DATA), 0); // not echoed to the sender
    EXPECT_EQ(server->messages_dropped, dropped + 2);
    const Bytes* relayed = b.last(PACKET_CHAT_MESSAGE);
    EXPECT_EQ(std::string(relayed->begin() + 3, relayed->end()), "hello there");
    EXPECT_EQ((*relayed)[1], 0);

    // Positions come back as world updates: keyed for protocol 4, indexed for 3.
    auto position_seen = [](const ScriptedClient& c, bool keyed) {
        const Bytes* m = c.last(PACKET_WORLD_UPDATE);
        if (!m)
            return false;
        PacketWorldUpdate update{};
        if (!packet_decode(m->data() + 1, m->size() - 1, &update) || update.keyed != keyed)
            return false;
        for (int i = 0; i < update.count; i++)
            if (update.entries[i].player_id == 0 && update.entries[i].pos.x == 100.0f && update.entries[i].pos.z == 30.0f)
                return true;
        return false;
    };
    EXPECT_TRUE(pump({&a, &b}, [&] { return position_seen(b, true) && position_seen(a, false); }));
}

TEST_F(ServerNet, BlockActionsReachEveryoneAndTheLateJoinersMap)
{
    open();
    ScriptedClient a;
    connect_ready(a);
    join(a, 0, 0, "Digger");
    int x = 150, y = 150;
    int z = server_map_surface(&server->map, x, y);
    ASSERT_LT(z, 62);
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {x, y, z}});
    a.send_record(PACKET_SET_COLOR, PacketSetColor{0, 0x30, 0x20, 0x10});
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 0, {x + 5, y, z - 1}});
    a.send_record(PACKET_BLOCK_LINE, PacketBlockLine{0, {x, y + 5, z - 1}, {x + 3, y + 5, z - 1}});
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {x, y, 63}}); // the bottom stays
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {600, y, 10}}); // outside: dropped
    ASSERT_TRUE(pump({&a}, [&] { return a.count(PACKET_BLOCK_ACTION) == 3 && a.count(PACKET_BLOCK_LINE) == 1; }));

    ScriptedClient late;
    connect_ready(late);
    // The late joiner is told who is already playing.
    const Bytes* existing = late.last(PACKET_EXISTING_PLAYER);
    ASSERT_NE(existing, nullptr);
    PacketExistingPlayer digger{};
    ASSERT_TRUE(packet_decode(existing->data() + 1, existing->size() - 1, &digger));
    EXPECT_EQ(digger.player_id, 0);
    EXPECT_STREQ(digger.name, "Digger");
    EXPECT_EQ(digger.red, 0x10);
    Bytes vxl = inflate(late.map_stream());
    ASSERT_FALSE(vxl.empty());
    ServerMap seen;
    ASSERT_TRUE(server_map_decode(&seen, vxl.data(), vxl.size()));
    EXPECT_EQ(server_map_get(&seen, x, y, z), server_map_air);
    EXPECT_EQ(server_map_get(&seen, x + 5, y, z - 1), 0x102030u);
    for (int i = 0; i <= 3; i++)
        EXPECT_EQ(server_map_get(&seen, x + i, y + 5, z - 1), 0x102030u) << i;
    EXPECT_NE(server_map_get(&seen, x, y, 63), server_map_air);
}

TEST_F(ServerNet, QuirksChangeTheMapTransfer)
{
    ServerQuirks quirks;
    quirks.estimated_size = quirks.extended_map_start = quirks.interleave = true;
    quirks.small_chunks = quirks.chat_after_state = true;
    open(quirks);

    // A client that has the map cached gets no chunks at all.
    ScriptedClient cached;
    cached.connect(port, protocol_version_3);
    ASSERT_TRUE(pump({&cached}, [&] { return cached.count(PACKET_MAP_START) > 0; }));
    const Bytes& start = *cached.last(PACKET_MAP_START);
    PacketMapStart map_start{};
    ASSERT_TRUE(packet_decode(start.data() + 1, start.size() - 1, &map_start));
    EXPECT_TRUE(map_start.extended);
    EXPECT_EQ(map_start.crc, server->map_crc);
    EXPECT_STREQ(map_start.name, "korvane");
    EXPECT_GT(map_start.size, server->map_compressed.size() * 5 / 4);
    cached.send_record(PACKET_MAP_CACHED, PacketMapCached{1});
    ASSERT_TRUE(pump({&cached}, [&] { return cached.count(PACKET_STATE_DATA) > 0; }));
    EXPECT_EQ(cached.count(PACKET_MAP_CHUNK), 0);

    // One without it gets small chunks with a handshake and chat lines among them, and chat
    // lines after the state.
    ScriptedClient fresh;
    fresh.connect(port, protocol_version_3);
    ASSERT_TRUE(pump({&fresh}, [&] { return fresh.count(PACKET_MAP_START) > 0; }));
    fresh.send_record(PACKET_MAP_CACHED, PacketMapCached{0});
    ASSERT_TRUE(pump({&fresh}, [&] { return fresh.count(PACKET_STATE_DATA) > 0; }));
    size_t first_chunk = 0, last_chunk = 0, handshake = 0, first_chat = 0, state = 0, chats_after = 0;
    for (size_t i = 0; i < fresh.received.size(); i++) {
        const Bytes& m = fresh.received[i];
        if (m[0] == PACKET_MAP_CHUNK) {
            if (!first_chunk)
                first_chunk = i;
            last_chunk = i;
            EXPECT_LE(m.size() - 1, 8192u);
        }
        if (m[0] == PACKET_HANDSHAKE_INIT && !handshake)
            handshake = i;
        if (m[0] == PACKET_CHAT_MESSAGE && !first_chat)
            first_chat = i;
        if (m[0] == PACKET_STATE_DATA)
            state = i;
        if (m[0] == PACKET_CHAT_MESSAGE && state && i > state)
            chats_after++;
    }
    // The last chunk may be short; every other one is about 8 KiB.
    EXPECT_GE(fresh.received[first_chunk].size() - 1, 7800u);
    EXPECT_GT(fresh.count(PACKET_MAP_CHUNK), 20);
    EXPECT_GT(handshake, first_chunk);
    EXPECT_LT(handshake, last_chunk);
    EXPECT_GT(first_chat, first_chunk);
    EXPECT_LT(first_chat, last_chunk);
    EXPECT_GE(chats_after, 2u);
    EXPECT_EQ(fresh.map_stream(), server->map_compressed);
}

TEST_F(ServerNet, HelloIsAnsweredWithHiOnTheGamePort)
{
    open();
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ASSERT_NE(socket, ENET_SOCKET_NULL);
    enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    ENetBuffer out{const_cast<char*>("HELLO"), 5};
    ASSERT_EQ(enet_socket_send(socket, &address, &out, 1), 5);
    char reply[16] = {};
    int received = 0;
    ENetBuffer in{reply, sizeof reply};
    ENetAddress from{};
    EXPECT_TRUE(pump({}, [&] {
        received = enet_socket_receive(socket, &from, &in, 1);
        return received > 0;
    }));
    EXPECT_EQ(std::string(reply, size_t(received > 0 ? received : 0)), "HI");
    // Other datagrams are not answered and do not disturb the server.
    ENetBuffer junk{const_cast<char*>("HELLOX"), 6};
    enet_socket_send(socket, &address, &junk, 1);
    EXPECT_FALSE(pump({}, [&] { return enet_socket_receive(socket, &from, &in, 1) > 0; }, 200));
    enet_socket_destroy(socket);
}

TEST_F(ServerNet, ScriptSendsAnyMessageAndDisconnects)
{
    open();
    ScriptedClient client;
    connect_ready(client);
    EXPECT_TRUE(server_script_command(server.get(), "send 0 1b 00 11 22 33"));
    EXPECT_TRUE(server_script_command(server.get(), "chat all Server restarting"));
    EXPECT_FALSE(server_script_command(server.get(), "send 0 1b 0"));   // half a byte
    EXPECT_FALSE(server_script_command(server.get(), "send 99 1b"));    // no such slot
    EXPECT_FALSE(server_script_command(server.get(), "frobnicate"));
    ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_FOG_COLOR) && client.count(PACKET_CHAT_MESSAGE); }));
    EXPECT_EQ(*client.last(PACKET_FOG_COLOR), (Bytes{0x1b, 0x00, 0x11, 0x22, 0x33}));
    const Bytes* chat = client.last(PACKET_CHAT_MESSAGE);
    EXPECT_EQ((*chat)[2], 2); // a system line
    EXPECT_EQ(std::string(chat->begin() + 3, chat->end()), "Server restarting");

    // Queued commands wait for their condition.
    server->script_queue = {"await joined 1", "send all 1a"};
    server_service(server.get(), 0);
    EXPECT_EQ(server->script_queue.size(), 2u);
    join(client, 0, 0, "Waiter");
    ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_RESTOCK) > 0; }));
    EXPECT_TRUE(server->script_queue.empty());

    EXPECT_TRUE(server_script_command(server.get(), "disconnect 0 10"));
    ASSERT_TRUE(pump({&client}, [&] { return client.disconnected; }));
    EXPECT_EQ(client.disconnect_data, 10u);
    EXPECT_EQ(server_count(server.get(), ClientStage::awaiting_cached), 0);
}

// The intake without sockets: every malformed message is dropped and counted, none crashes.
TEST(ServerIntake, MalformedMessagesAreDropped)
{
    auto server = std::make_unique<Server>();
    ServerOptions options;
    options.open_socket = false;
    ASSERT_TRUE(server_open(server.get(), options));
    int slot = server_attach(server.get(), nullptr, protocol_version_3);
    ASSERT_EQ(slot, 0);
    const Bytes join = {PACKET_EXISTING_PLAYER, 0, 0, 0, 2, 0, 0, 0, 0, 1, 2, 3, 'z', 0};
    server_intake(server.get(), slot, join.data(), join.size());
    ASSERT_EQ(server->clients[slot].stage, ClientStage::joined);

    const struct { const char* what; Bytes message; } cases[] = {
        {"empty", {}},
        {"server-only id", {PACKET_STATE_DATA, 0, 0}},
        {"id past the table", {200, 1, 2}},
        {"short position", {PACKET_POSITION_DATA, 0, 0, 0}},
        {"long input", {PACKET_INPUT_DATA, 0, 1, 2}},
        {"another slot's input", {PACKET_INPUT_DATA, 5, 1}},
        {"bad block action", {PACKET_BLOCK_ACTION, 0, 9, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"block below the map", {PACKET_BLOCK_ACTION, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 64, 0, 0, 0}},
        {"system chat from a client", {PACKET_CHAT_MESSAGE, 0, 2, 'x', 0}},
        {"second join", join},
        {"position not a number", {PACKET_POSITION_DATA, 0, 0, 0xC0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"map answer out of turn", {PACKET_MAP_CACHED, 1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t dropped = server->messages_dropped;
        server_intake(server.get(), slot, c.message.data(), c.message.size());
        EXPECT_EQ(server->messages_dropped, dropped + 1);
    }
    Bytes oversized(4000, 0);
    oversized[0] = PACKET_CHAT_MESSAGE;
    uint32_t dropped = server->messages_dropped;
    server_intake(server.get(), slot, oversized.data(), oversized.size());
    EXPECT_EQ(server->messages_dropped, dropped + 1);
    server_close(server.get());
}

TEST(ServerMapCodec, EncodedMapsDecodeToTheSameVisibleWorld)
{
    auto map = std::make_unique<ServerMap>();
    server_map_generate(map.get());
    // An overhang and a floating block, so that columns carry several spans.
    server_map_set(map.get(), 10, 10, 20, 0x123456);
    for (int z = 25; z < 30; z++)
        server_map_set(map.get(), 11, 10, z, 0x654321);
    std::vector<uint8_t> vxl;
    server_map_encode(map.get(), &vxl);
    auto back = std::make_unique<ServerMap>();
    ASSERT_TRUE(server_map_decode(back.get(), vxl.data(), vxl.size()));
    size_t solid_mismatch = 0, color_mismatch = 0;
    for (int z = 0; z < server_map_z; z++)
        for (int y = 0; y < server_map_y; y++)
            for (int x = 0; x < server_map_x; x++) {
                uint32_t a = server_map_get(map.get(), x, y, z), b = server_map_get(back.get(), x, y, z);
                solid_mismatch += (a == server_map_air) != (b == server_map_air);
                bool exposed = a != server_map_air &&
                               (server_map_get(map.get(), x, y, z - 1) == server_map_air || z == 0);
                color_mismatch += exposed && a != b;
            }
    EXPECT_EQ(solid_mismatch, 0u);
    EXPECT_EQ(color_mismatch, 0u);
    EXPECT_EQ(server_map_get(back.get(), 10, 10, 20), 0x123456u);
    EXPECT_EQ(server_map_get(back.get(), 10, 10, 21), server_map_air);
    EXPECT_EQ(server_map_get(back.get(), 11, 10, 29), 0x654321u);

    // Cut anywhere, the data is refused instead of read past.
    for (size_t cut : {size_t(0), size_t(3), vxl.size() / 2, vxl.size() - 1}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> part(vxl.begin(), vxl.begin() + long(cut));
        EXPECT_FALSE(server_map_decode(back.get(), part.data(), part.size()));
    }
}

TEST(ServerMapCodec, LinesAndBlockActions)
{
    Vec3i points[64];
    int n = server_map_line({10, 10, 10}, {15, 12, 10}, points, 64);
    const Vec3i expected[] = {{10, 10, 10}, {11, 10, 10}, {11, 11, 10}, {12, 11, 10},
                              {13, 11, 10}, {14, 11, 10}, {14, 12, 10}, {15, 12, 10}};
    ASSERT_EQ(n, 8);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(points[i].x, expected[i].x) << i;
        EXPECT_EQ(points[i].y, expected[i].y) << i;
        EXPECT_EQ(points[i].z, expected[i].z) << i;
    }
    EXPECT_EQ(server_map_line({5, 5, 5}, {5, 5, 5}, points, 64), 1);
    EXPECT_EQ(server_map_line({0, 0, 0}, {200, 0, 0}, points, 64), 64);

    auto map = std::make_unique<ServerMap>();
    server_map_init(map.get());
    for (int z = 55; z < 64; z++)
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                server_map_set(map.get(), x, y, z, 0x111111);
    EXPECT_TRUE(server_map_block_action(map.get(), 3, {1, 1, 62}, 0));
    EXPECT_EQ(server_map_get(map.get(), 1, 1, 61), server_map_air);
    EXPECT_NE(server_map_get(map.get(), 1, 1, 62), server_map_air); // the two bottom layers stay
    EXPECT_TRUE(server_map_block_action(map.get(), 2, {3, 3, 57}, 0));
    EXPECT_EQ(server_map_get(map.get(), 3, 3, 56), server_map_air);
    EXPECT_EQ(server_map_get(map.get(), 3, 3, 58), server_map_air);
    EXPECT_NE(server_map_get(map.get(), 3, 3, 59), server_map_air);
    EXPECT_FALSE(server_map_block_action(map.get(), 4, {1, 1, 1}, 0));
    EXPECT_FALSE(server_map_block_action(map.get(), 1, {-1, 1, 1}, 0));
}

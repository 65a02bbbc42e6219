// Our server against scripted ENet clients on 127.0.0.1, and its map codec.
#include "server_fixture.h"

#include "log.h"
#include "log_capture.h"

#include <cstdio>
#include <unistd.h>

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
    EXPECT_STREQ(state.team_2_name, "Magenta");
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

// Runs a table of protocol versions against a server with and without the refuse_version_4 quirk.
// Cases with the same quirk stand together, so two servers are enough for six cases, while every
// case connects a new client.
TEST_F(ServerNet, ProtocolVersionsAcceptedOrRefused)
{
    const struct { bool refuse_4; uint32_t version; bool accepted; } cases[] = {
        {false, 3, true}, {false, 4, true}, {false, 5, false}, {false, 0, false},
        {true, 4, false}, {true, 3, true},
    };
    bool refusing = false;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " refuse_4 " << c.refuse_4);
        // While port is 0 nothing is open yet, so the first case opens the server although
        // refusing already matches. Later only a change of the quirk does: quirks are handed over
        // in open, so a running server is closed and replaced instead of altered.
        if (!port || refusing != c.refuse_4) {
            server_close(server.get());
            server = std::make_unique<Server>();
            ServerQuirks quirks;
            // The chained assignment keeps refusing equal to the quirk of the server being opened.
            // If the two drifted apart, later cases would run against the wrong server.
            quirks.refuse_version_4 = refusing = c.refuse_4;
            open(quirks);
        }
        ScriptedClient client;
        client.connect(port, c.version);
        // Waits for either outcome, refusal or state. A wrong verdict then shows up in the
        // comparison below with the version in its trace, and not as a wait that ran out.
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
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_block});
    a.send_record(PACKET_SET_COLOR, PacketSetColor{0, 1, 2, 3});
    a.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{0, button_bit_primary});
    // A client naming another's slot is not relayed.
    a.send_record(PACKET_INPUT_DATA, PacketInputData{1, 0x22});
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, 9}); // no such tool
    PacketChatMessage chat{0, 0, "hello there"};
    a.send(message(PACKET_CHAT_MESSAGE, chat, true));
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

    // A report near where the server has the player (standing still on the ground) is taken
    // as it is; one far from it is answered with the server's position. Positions come back as
    // world updates: keyed for protocol 4, indexed for 3.
    a.send_record(PACKET_INPUT_DATA, PacketInputData{0, 0});
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.count(PACKET_INPUT_DATA) == 2; }));
    float standing = float(server_map_surface(&server->map, 100, 200)) - 2.25f;
    ASSERT_TRUE(server_script_command(server.get(), "place 0 100 200 " + std::to_string(standing)));
    a.send_record(PACKET_POSITION_DATA, PacketPositionData{{101.5f, 200.0f, standing}});
    a.send_record(PACKET_POSITION_DATA, PacketPositionData{{120.0f, 200.0f, standing}});
    auto position_seen = [](const ScriptedClient& c, bool keyed) {
        const Bytes* m = c.last(PACKET_WORLD_UPDATE);
        if (!m)
            return false;
        PacketWorldUpdate update{};
        if (!packet_decode(m->data() + 1, m->size() - 1, &update) || update.keyed != keyed)
            return false;
        for (int i = 0; i < update.count; i++)
            if (update.entries[i].player_id == 0 && update.entries[i].pos.x == 101.5f)
                return true;
        return false;
    };
    EXPECT_TRUE(pump({&a, &b}, [&] { return position_seen(b, true) && position_seen(a, false); }));
    const Bytes* corrected = a.last(PACKET_POSITION_DATA);
    ASSERT_NE(corrected, nullptr);
    PacketPositionData back{};
    ASSERT_TRUE(packet_decode(corrected->data() + 1, corrected->size() - 1, &back));
    EXPECT_EQ(back.pos.x, 101.5f);
    EXPECT_EQ(server->corrections, 1u);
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
    ASSERT_TRUE(server_script_command(server.get(), "place 0 " + std::to_string(x + 2) + " " + std::to_string(y + 2) +
                                                        " " + std::to_string(z - 3)));
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_spade});
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {x, y, z}});
    a.send_record(PACKET_SET_COLOR, PacketSetColor{0, 0x30, 0x20, 0x10});
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_block});
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 0, {x + 5, y, z - 1}});
    a.send_record(PACKET_BLOCK_LINE, PacketBlockLine{0, {x, y + 5, z - 1}, {x + 3, y + 5, z - 1}});
    uint32_t dropped = server->messages_dropped;
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {x, y, 63}}); // out of reach
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {600, y, 10}}); // outside the map
    ASSERT_TRUE(pump({&a}, [&] { return a.count(PACKET_BLOCK_ACTION) == 2 && a.count(PACKET_BLOCK_LINE) == 1; }));
    ASSERT_TRUE(pump({&a}, [&] { return server->messages_dropped == dropped + 2; }));

    ScriptedClient late;
    connect_ready(late);
    // The late joiner is told who is already playing, after the state message (perhaps in a
    // later datagram).
    ASSERT_TRUE(pump({&late}, [&] { return late.last(PACKET_EXISTING_PLAYER) != nullptr; }));
    const Bytes* existing = late.last(PACKET_EXISTING_PLAYER);
    PacketExistingPlayer digger{};
    ASSERT_TRUE(packet_decode(existing->data() + 1, existing->size() - 1, &digger));
    EXPECT_EQ(digger.player_id, 0);
    EXPECT_STREQ(digger.name, "Digger");
    EXPECT_EQ(digger.red, 0x10);
    // The map as the late joiner has it: the latest encoding and the block changes made
    // since, which follow the state (a marker chat line comes after them).
    ASSERT_TRUE(server_script_command(server.get(), "chat 1 marker"));
    ASSERT_TRUE(pump({&late}, [&] { return late.count(PACKET_CHAT_MESSAGE) > 0; }));
    ServerMap seen = joiner_map(late);
    ASSERT_FALSE(seen.cells.empty());
    EXPECT_EQ(joiner_map_differences(late, seen, server->map), 0u);
    EXPECT_EQ(server_map_get(&seen, x, y, z), server_map_air);
    // Cells hold 0x00BBGGRR.
    EXPECT_EQ(server_map_get(&seen, x + 5, y, z - 1), 0x302010u);
    for (int i = 0; i <= 3; i++)
        EXPECT_EQ(server_map_get(&seen, x + i, y + 5, z - 1), 0x302010u) << i;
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
    EXPECT_GT(map_start.size, server->map_encoding->compressed.size() * 5 / 4);
    cached.send_record(PACKET_MAP_CACHED, PacketMapCached{1});
    ASSERT_TRUE(pump({&cached}, [&] { return cached.count(PACKET_STATE_DATA) > 0; }));
    EXPECT_EQ(cached.count(PACKET_MAP_CHUNK), 0);

    // One without it gets small chunks with a handshake and chat lines among them, and chat
    // lines after the state.
    ScriptedClient fresh;
    fresh.connect(port, protocol_version_3);
    ASSERT_TRUE(pump({&fresh}, [&] { return fresh.count(PACKET_MAP_START) > 0; }));
    fresh.send_record(PACKET_MAP_CACHED, PacketMapCached{0});
    // The chat lines after the state may come in a later datagram than it.
    auto chats_after_state = [&] {
        int n = -1;
        for (const Bytes& m : fresh.received)
            if (m[0] == PACKET_STATE_DATA)
                n = 0;
            else if (m[0] == PACKET_CHAT_MESSAGE && n >= 0)
                n++;
        return n;
    };
    ASSERT_TRUE(pump({&fresh}, [&] { return chats_after_state() >= 3; })) << chats_after_state();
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
    EXPECT_EQ(chats_after, 3u);
    EXPECT_EQ(fresh.map_stream(), server->map_encoding->compressed);
}

// The datagrams a client host got, as they came off the wire: their sizes and whether ENet's
// header marks them compressed.
struct Datagram {
    size_t size;
    bool compressed;
};
static std::vector<Datagram> datagrams_seen;

static int ENET_CALLBACK record_datagram(ENetHost* host, ENetEvent*)
{
    if (host->receivedDataLength >= 2) {
        uint16_t peer_id = uint16_t(host->receivedData[0] << 8 | host->receivedData[1]);
        datagrams_seen.push_back({host->receivedDataLength, (peer_id & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0});
    }
    return 0; // ENet goes on with it
}

// The server's host keeps ENet's range coder for the datagrams it shrinks, but sends the
// large ones (full datagrams of map chunk fragments, which it does not shrink) without trying:
// a large message that would shrink goes out plain, a small one compressed, and both arrive.
TEST_F(ServerNet, LargeDatagramsGoOutPlainAndSmallOnesCompressed)
{
    open();
    ScriptedClient client;
    connect_ready(client);
    client.host->intercept = record_datagram;
    const struct {
        size_t size;
        bool compressed;
    } cases[] = {{1300, false}, {300, true}, {1100, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        datagrams_seen.clear();
        // A message of one repeated byte, which the range coder shrinks to little.
        std::string line = "send 0 30";
        for (size_t i = 1; i < k.size; i++)
            line += " 61";
        ASSERT_TRUE(server_script_command(server.get(), line));
        size_t before = client.received.size();
        ASSERT_TRUE(pump({&client}, [&] {
            for (size_t i = before; i < client.received.size(); i++)
                if (client.received[i].size() == k.size && client.received[i][0] == 0x30)
                    return true;
            return false;
        }));
        bool plain_and_whole = false, compressed = false;
        for (const Datagram& d : datagrams_seen) {
            plain_and_whole = plain_and_whole || (!d.compressed && d.size > k.size);
            compressed = compressed || (d.compressed && d.size < k.size / 2);
        }
        EXPECT_EQ(compressed, k.compressed);
        EXPECT_EQ(plain_and_whole, !k.compressed);
    }
    client.host->intercept = nullptr;
}

// ENet's buffer record, filled by field names: its fields come in another order on Windows.
static ENetBuffer enet_buffer(const char* data, size_t size)
{
    ENetBuffer buffer;
    buffer.data = const_cast<char*>(data);
    buffer.dataLength = size;
    return buffer;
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
    ENetBuffer out = enet_buffer("HELLO", 5);
    ASSERT_EQ(enet_socket_send(socket, &address, &out, 1), 5);
    char reply[16] = {};
    int received = 0;
    ENetBuffer in = enet_buffer(reply, sizeof reply);
    ENetAddress from{};
    EXPECT_TRUE(pump({}, [&] {
        received = enet_socket_receive(socket, &from, &in, 1);
        return received > 0;
    }));
    EXPECT_EQ(std::string(reply, size_t(received > 0 ? received : 0)), "HI");
    // Other datagrams are not answered and do not disturb the server.
    ENetBuffer junk = enet_buffer("HELLOX", 6);
    enet_socket_send(socket, &address, &junk, 1);
    EXPECT_FALSE(pump({}, [&] { return enet_socket_receive(socket, &from, &in, 1) > 0; }, 200));
    enet_socket_destroy(socket);
}

// An empty message is refused before ENet sees it, and the client is served as before.
TEST_F(ServerNet, AnEmptySendIsRefused)
{
    open();
    ScriptedClient client;
    connect_ready(client);
    uint8_t nothing[1] = {};
    server_send(server.get(), 0, nothing, 0);
    server_broadcast(server.get(), nothing, 0, ClientStage::ready, -1);
    // Each of the two calls above counts as one refusal, so the broadcast path is held to the same
    // rule as the direct send.
    EXPECT_EQ(server->sends_refused, 2u);
    EXPECT_TRUE(server_script_command(server.get(), "chat 0 still here"));
    ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_CHAT_MESSAGE) > 0; }));
    const Bytes* chat = client.last(PACKET_CHAT_MESSAGE);
    EXPECT_EQ(std::string(chat->begin() + 3, chat->end()), "still here");
}

// A long script runs in order, a bounded batch per service round, so that the clients are
// served between the batches.
TEST_F(ServerNet, ALongScriptRunsInOrderInBatches)
{
    // mkstemp writes the chosen name over the X characters, so path has to be a writable array and
    // not a literal.
    char path[] = "/tmp/korvane_script_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const int lines = 3000;
    // Holds the queue until a client is ready. Without it the chat lines would start running
    // before anyone was connected to receive them.
    std::string script = "await ready 1\n";
    for (int i = 0; i < lines; i++)
        script += "chat 0 line " + std::to_string(i) + "\n";
    ASSERT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
    close(fd);
    ServerOptions options;
    options.script_path = path;
    open_with(options);
    // The name is no longer needed once open_with has returned. Removing it here leaves no file
    // behind when a later assertion ends the test.
    unlink(path);
    ScriptedClient client;
    connect_ready(client);
    log_set_threshold(LOG_WARN); // a line per command otherwise
    // The result is kept and asserted only after the log threshold is back at LOG_INFO. A failing
    // ASSERT returns at once and would leave the threshold changed for the tests that follow.
    bool done = pump({&client}, [&] { return client.count(PACKET_CHAT_MESSAGE) == lines; });
    // Replay the bound on a fresh queue: one service round runs at most one batch.
    server->script_queue.assign(size_t(lines), "log x");
    size_t before = server->script_queue.size();
    server_service(server.get(), 0);
    size_t most_in_one_round = before - server->script_queue.size();
    log_set_threshold(LOG_INFO);
    ASSERT_TRUE(done);
    EXPECT_EQ(most_in_one_round, server_script_batch);
    // expected is both the count and the number the next line must carry, so a lost, doubled or
    // swapped line shows at the first place where the order breaks.
    int expected = 0;
    for (const Bytes& m : client.received) {
        if (m[0] != PACKET_CHAT_MESSAGE)
            continue;
        EXPECT_EQ(std::string(m.begin() + 3, m.end()), "line " + std::to_string(expected));
        expected++;
    }
    EXPECT_EQ(expected, lines);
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
    EXPECT_EQ(server_count(server.get(), ClientStage::queued), 0);
}

// The intake without sockets: every malformed message is dropped and counted, none crashes.
TEST(ServerIntake, MalformedMessagesAreDropped)
{
    auto server = std::make_unique<Server>();
    ServerOptions options;
    // Without a socket, messages are handed to server_intake directly. server_attach with a null
    // peer gives the slot they are said to come from.
    options.open_socket = false;
    ASSERT_TRUE(server_open(server.get(), options));
    int slot = server_attach(server.get(), nullptr, protocol_version_3);
    ASSERT_EQ(slot, 0);
    const Bytes join = {PACKET_EXISTING_PLAYER, 0, 0, 0, 2, 0, 0, 0, 0, 1, 2, 3, 'z', 0};
    server_intake(server.get(), slot, join.data(), join.size());
    // The player must have joined before the table runs. Otherwise messages could be dropped for
    // coming too early, and the faults named in the table would go untested.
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
        // Exactly one more each time: a message is counted once, and the slot keeps being served,
        // so the next case starts from the same state.
        EXPECT_EQ(server->messages_dropped, dropped + 1);
    }
    Bytes oversized(4000, 0);
    // The id is one a client may send, as the earlier chat shows, so the message is not dropped
    // for its id.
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
    // Differences are added up and checked once. One misplaced span could otherwise report a
    // failure for each of its cells.
    size_t solid_mismatch = 0, color_mismatch = 0;
    for (int z = 0; z < server_map_z; z++)
        for (int y = 0; y < server_map_y; y++)
            for (int x = 0; x < server_map_x; x++) {
                uint32_t a = server_map_get(map.get(), x, y, z), b = server_map_get(back.get(), x, y, z);
                solid_mismatch += (a == server_map_air) != (b == server_map_air);
                // Colours are compared only where a solid cell has air above it or is in the top
                // layer. Cells covered from above have to stay solid, but the loop does not ask
                // for their colour.
                bool exposed = a != server_map_air &&
                               (server_map_get(map.get(), x, y, z - 1) == server_map_air || z == 0);
                color_mismatch += exposed && a != b;
            }
    EXPECT_EQ(solid_mismatch, 0u);
    EXPECT_EQ(color_mismatch, 0u);
    EXPECT_EQ(server_map_get(back.get(), 10, 10, 20), 0x123456u);
    EXPECT_EQ(server_map_get(back.get(), 10, 10, 21), server_map_air);
    // The lowest cell of the floating block has a solid cell above it, so the loop did not compare
    // its colour. Its underside is open, and its colour has to survive too.
    EXPECT_EQ(server_map_get(back.get(), 11, 10, 29), 0x654321u);

    // Cut anywhere, the data is refused instead of read past.
    for (size_t cut : {size_t(0), size_t(3), vxl.size() / 2, vxl.size() - 1}) {
        SCOPED_TRACE(cut);
        // The copy is exactly as long as the cut, so no bytes of the full map follow it in the
        // vector. Even with only the last byte gone the decoder must refuse.
        std::vector<uint8_t> part(vxl.begin(), vxl.begin() + long(cut));
        EXPECT_FALSE(server_map_decode(back.get(), part.data(), part.size()));
    }
}

// Spans that overlap decode on our server as on the client, by the format's rules.
TEST(ServerMapCodec, OverlappingSpansDecodeByTheFormatsRules)
{
    Bytes vxl = odd_spans_vxl();
    auto map = std::make_unique<ServerMap>();
    ASSERT_TRUE(server_map_decode(map.get(), vxl.data(), vxl.size()));
    for (const OddSpansCell& c : odd_spans_cells) {
        SCOPED_TRACE(testing::Message() << "column " << c.x << " depth " << c.depth);
        EXPECT_EQ(server_map_get(map.get(), c.x, 0, c.depth), uint32_t(c.cell));
    }
    EXPECT_NE(server_map_get(map.get(), 0, 0, 31), server_map_air) << "underground below the spans";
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
    EXPECT_FALSE(server_map_block_action(map.get(), 0, {1, 1, -1}, 0x222222));

    // A cube centred above the top layer or beside the map clears the cells it reaches
    // inside; one centred two cells out reaches none.
    for (int z = 0; z < 64; z++) // columns from the bottom to the top
        for (int x = 509; x < 512; x++)
            server_map_set(map.get(), x, 100, z, 0x111111);
    EXPECT_TRUE(server_map_block_action(map.get(), 3, {510, 100, -1}, 0));
    for (int x = 509; x < 512; x++) {
        EXPECT_EQ(server_map_get(map.get(), x, 100, 0), server_map_air) << x;
        EXPECT_NE(server_map_get(map.get(), x, 100, 1), server_map_air) << x;
    }
    EXPECT_TRUE(server_map_block_action(map.get(), 3, {512, 100, 1}, 0));
    EXPECT_EQ(server_map_get(map.get(), 511, 100, 1), server_map_air);
    EXPECT_NE(server_map_get(map.get(), 510, 100, 1), server_map_air);
    EXPECT_FALSE(server_map_block_action(map.get(), 3, {510, 100, -2}, 0));
    EXPECT_FALSE(server_map_block_action(map.get(), 3, {INT32_MAX, 100, 1}, 0));

    // A line dragged off the map's edge walks up to the edge; one from outside has only its
    // start; ends anywhere in 32 bits are walked without overflow.
    int n_edge = server_map_line({508, 5, 5}, {515, 5, 5}, points, 64);
    ASSERT_EQ(n_edge, 4);
    EXPECT_EQ(points[3].x, 511);
    EXPECT_EQ(server_map_line({-5, 5, 5}, {3, 5, 5}, points, 64), 1);
    EXPECT_EQ(server_map_line({5, 5, 5}, {5, 5, INT32_MIN}, points, 64), 6); // depths 5 down to 0
    EXPECT_EQ(points[5].z, 0);
    EXPECT_EQ(server_map_line({100, 5, 5}, {INT32_MAX, 5, 5}, points, 64), 64);
}

// Connections that never join hold no slot: one address has at most four waiting at once
// (the fifth is refused with the connection-limit reason), and each is dropped when it has
// not joined within the time-out after its map; a joined player stays.
TEST_F(ServerNet, ConnectionsThatNeverJoinHoldNoSlot)
{
    ServerOptions options;
    options.manual_clock = true;
    open_with(options);
    ScriptedClient idle[5];
    for (ScriptedClient& c : idle) {
        c.connect(port, protocol_version_3);
        ASSERT_TRUE(pump({&c}, [&] { return c.count(PACKET_STATE_DATA) > 0 || c.disconnected; }));
    }
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(idle[i].disconnected) << i;
    EXPECT_TRUE(idle[4].disconnected);
    EXPECT_EQ(idle[4].disconnect_data, disconnect_reason_connection_limit);
    EXPECT_EQ(server_count(server.get(), ClientStage::queued), 4);

    // One joins: that address may have another waiting connection.
    join(idle[0], 0, 0, "Player");
    ScriptedClient late;
    connect_ready(late);
    EXPECT_FALSE(late.disconnected);

    // 30 s after their maps the waiting ones are dropped (kicked); the player is not.
    std::vector<ScriptedClient*> all = {&idle[0], &idle[1], &idle[2], &idle[3], &late};
    server_clock_set(server.get(), server->clock_ms + 29000);
    ASSERT_TRUE(pump(all, [&] { return server->clock_ms > 0; }, 20));
    EXPECT_EQ(server_count(server.get(), ClientStage::queued), 5);
    server_clock_set(server.get(), server->clock_ms + 1100);
    ASSERT_TRUE(pump(all, [&] { return idle[1].disconnected && idle[2].disconnected && idle[3].disconnected && late.disconnected; }));
    EXPECT_EQ(idle[1].disconnect_data, disconnect_reason_kicked);
    EXPECT_FALSE(idle[0].disconnected);
    EXPECT_EQ(server_count(server.get(), ClientStage::queued), 1);
    EXPECT_EQ(server->clients[0].stage, ClientStage::joined);
}

// Maps go out to a few clients at a time: with one transfer allowed, three clients connecting
// at once get their maps one after the other, each only once the one before acknowledged its
// transfer, and all of them in the end.
TEST_F(ServerNet, MapTransfersWaitTheirTurn)
{
    ServerOptions options;
    options.map_transfers = 1;
    open_with(options);
    ScriptedClient c[3];
    for (ScriptedClient& client : c)
        client.connect(port, protocol_version_3);
    auto started = [&](int i) { return c[i].count(PACKET_MAP_START) > 0; };
    ASSERT_TRUE(pump({&c[0], &c[1], &c[2]}, [&] { return server_count(server.get(), ClientStage::queued) == 3 && (started(0) || started(1) || started(2)); }));
    int most = 0;
    ASSERT_TRUE(pump({&c[0], &c[1], &c[2]}, [&] {
        int in_flight = 0, queued = 0;
        for (const ServerClient& sc : server->clients) {
            in_flight += sc.transferring;
            queued += sc.stage == ClientStage::queued;
        }
        most = std::max(most, in_flight);
        // A client in the queue has heard nothing of the map yet.
        int heard = started(0) + started(1) + started(2);
        EXPECT_EQ(heard, 3 - queued);
        return c[0].count(PACKET_STATE_DATA) && c[1].count(PACKET_STATE_DATA) && c[2].count(PACKET_STATE_DATA);
    }));
    EXPECT_EQ(most, 1);
    for (ScriptedClient& client : c)
        EXPECT_EQ(inflate(client.map_stream()).size(), server->map_decompressed_size);
}

// A flood of junk writes one line for each reason, then one count for each interval: 20,000
// dropped messages of two kinds make a handful of lines, not 20,000.
TEST(ServerIntake, AFloodOfJunkLogsOneLineAndACountForEachReason)
{
    auto server = std::make_unique<Server>();
    ServerOptions options;
    options.open_socket = false;
    options.manual_clock = true;
    options.invalid_per_second = 1 << 30; // this test is about the log alone
    ASSERT_TRUE(server_open(server.get(), options));
    int slot = server_attach(server.get(), nullptr, protocol_version_3);
    const Bytes join = {PACKET_EXISTING_PLAYER, 0, 0, 0, 2, 0, 0, 0, 0, 1, 2, 3, 'z', 0};
    server_intake(server.get(), slot, join.data(), join.size());
    ASSERT_EQ(server->clients[slot].stage, ClientStage::joined);
    const Bytes short_position = {PACKET_POSITION_DATA, 0, 0, 0};
    const Bytes server_only = {PACKET_STATE_DATA, 0, 0};
    auto lines_with = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    LogCapture log;
    for (int i = 0; i < 10000; i++) {
        server_intake(server.get(), slot, short_position.data(), short_position.size());
        server_intake(server.get(), slot, server_only.data(), server_only.size());
    }
    server_service(server.get(), 0);
    EXPECT_EQ(server->messages_dropped, 20000u);
    std::string text = log.text();
    EXPECT_EQ(lines_with(text, "dropped: too short"), 1);
    EXPECT_EQ(lines_with(text, "dropped: not a client message"), 1);
    EXPECT_EQ(lines_with(text, "not logged"), 0) << "the interval is not over";

    server_clock_set(server.get(), server->clock_ms + server_log_interval_ms);
    server_service(server.get(), 0);
    text = log.text();
    EXPECT_EQ(lines_with(text, "9999 more lines 'too short' in 5.0 s not logged"), 1) << text;
    EXPECT_EQ(lines_with(text, "9999 more lines 'not a client message' in 5.0 s not logged"), 1) << text;
    // A new interval begins with a line of its own.
    server_intake(server.get(), slot, short_position.data(), short_position.size());
    EXPECT_EQ(lines_with(log.text(), "dropped: too short"), 2);
    size_t lines = 0;
    for (char ch : log.text())
        lines += ch == '\n';
    EXPECT_LT(lines, 10u);
    server_close(server.get());
}

TEST_F(ServerNet, AJoinerAfterAThousandChangesHasTheServersMapExactly)
{
    // 500 block changes, then the worker's encoding that includes them; 500 more; a joiner
    // then gets that encoding and the 500 changes made since, and its map is the server's
    // cell for cell. The changes dig into the ground, build on it in two colours (the
    // server's own grey and a player's colour that changes in between) and blow up cubes.
    open();
    ScriptedClient builder;
    connect_ready(builder);
    join(builder, 0, 0, "Builder");
    auto changes = [&](int first, int count) {
        for (int i = first; i < first + count; i++) {
            int x = 100 + (i * 7) % 300, y = 100 + (i * 13) % 300;
            int z = server_map_surface(&server->map, x, y);
            std::string where = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z);
            if (i % 25 == 24) { // 40 builds: the builder has 50 blocks
                // The builder's blocks: their colour travels with the change.
                uint8_t shade = uint8_t(i);
                builder.send_record(PACKET_SET_COLOR, PacketSetColor{0, shade, 0x40, 0x80});
                builder.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_block});
                ASSERT_TRUE(server_script_command(server.get(), "place 0 " + std::to_string(x) + " " +
                                                                  std::to_string(y) + " " + std::to_string(z - 3)));
                builder.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 0, {x, y, z - 1}});
                ASSERT_TRUE(pump({&builder}, [&] {
                    return server_map_get(&server->map, x, y, z - 1) == (uint32_t(shade) << 16 | 0x4080);
                }));
            } else {
                int action = i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 3;
                ASSERT_TRUE(server_script_command(server.get(), "block " + std::to_string(action) + " " +
                                                                  (action == 0 ? std::to_string(x) + " " +
                                                                   std::to_string(y) + " " + std::to_string(z - 1)
                                                                               : where)));
            }
        }
    };
    changes(0, 500);
    ASSERT_TRUE(pump({&builder}, [&] { return server->map_encoding->changes == server->map_changes_made; }, 20000));
    uint64_t encoded = server->map_encoding->changes;
    EXPECT_GE(encoded, 500u);
    changes(500, 500);
    ASSERT_EQ(server->map_changes_made, encoded + 500);

    ScriptedClient late;
    connect_ready(late);
    ASSERT_TRUE(server_script_command(server.get(), "chat 1 marker"));
    ASSERT_TRUE(pump({&late, &builder}, [&] { return late.count(PACKET_CHAT_MESSAGE) > 0; }));
    // The stream is the encoding of the first 500 (or of a later snapshot, if the worker was
    // handed one meanwhile); the rest came as changes after the state.
    int replayed = late.count(PACKET_BLOCK_ACTION) + late.count(PACKET_BLOCK_LINE);
    EXPECT_GT(replayed, 0);
    EXPECT_LE(replayed, 500);
    ServerMap seen = joiner_map(late);
    ASSERT_FALSE(seen.cells.empty());
    EXPECT_EQ(joiner_map_differences(late, seen, server->map), 0u);
    // Without the changes since the encoding it would not be the server's map.
    Bytes stream_only = inflate(late.map_stream());
    ServerMap stale;
    ASSERT_TRUE(server_map_decode(&stale, stream_only.data(), stream_only.size()));
    size_t solid_differ = 0;
    for (size_t i = 0; i < stale.cells.size(); i++)
        solid_differ += (stale.cells[i] == -1) != (server->map.cells[i] == -1);
    EXPECT_GT(solid_differ, 0u);
    // The builder's colour is told again as it is now, after the changes.
    const Bytes* color = late.last(PACKET_SET_COLOR);
    ASSERT_NE(color, nullptr);
    PacketSetColor now{};
    ASSERT_TRUE(packet_decode(color->data() + 1, color->size() - 1, &now));
    EXPECT_EQ(now.player_id, 0);
    EXPECT_EQ(uint32_t(now.blue) << 16 | uint32_t(now.green) << 8 | now.red, uint32_t(server->clients[0].color[2]) << 16 | uint32_t(server->clients[0].color[1]) << 8 | server->clients[0].color[0]);
}

// A storm of connections from one address writes a few lines and then a count: 40 that never
// join make 20 lines of their arrival and 5 of their refusal, and the rest is counted.
TEST_F(ServerNet, AConnectionStormLogsAFewLinesAndACount)
{
    ServerOptions options;
    options.manual_clock = true;
    open_with(options);
    LogCapture log;
    std::vector<std::unique_ptr<ScriptedClient>> storm;
    for (int i = 0; i < 40; i++) {
        storm.push_back(std::make_unique<ScriptedClient>());
        storm.back()->connect(port, protocol_version_3);
    }
    std::vector<ScriptedClient*> all;
    for (auto& c : storm)
        all.push_back(c.get());
    ASSERT_TRUE(pump(all, [&] {
        int settled = 0;
        for (ScriptedClient* c : all)
            settled += c->disconnected || c->count(PACKET_STATE_DATA) > 0;
        return settled == 40;
    }));
    auto lines_with = [&](const std::string& what) {
        std::string text = log.text();
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(lines_with("connection from 127.0.0.1"), 20);
    EXPECT_EQ(lines_with("connections of this address have not joined yet"), 5);
    server_clock_set(server.get(), server->clock_ms + server_log_interval_ms);
    server_service(server.get(), 0);
    EXPECT_EQ(lines_with("connections: 20 more lines 'connection from' in 5.0 s not logged"), 1) << log.text();
    EXPECT_EQ(lines_with("connections: 31 more lines 'refused: connections waiting' in 5.0 s not logged"), 1)
        << log.text();
}

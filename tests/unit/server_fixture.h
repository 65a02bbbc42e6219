// server_fixture.h - our server in this process and bare ENet clients that record every
// message they get: the fixture of the server's tests.
#pragma once
#include "net_messages.h"
#include "map.h"
#include "server.h"

#include <gtest/gtest.h>

#include <enet/enet.h>
#include <libdeflate.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server_fixture {

// A client made of a bare ENet host: it records every message and event it gets.
struct ScriptedClient {
    // Owned by the client: connect() creates it and the destructor destroys it, which also frees
    // the peer. Hand clients around by reference or pointer, since a copy would destroy the same
    // host twice.
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false, disconnected = false;
    uint32_t disconnect_data = 0;
    // One entry per message: the id in byte 0, then the body. Nothing is ever removed, so counts
    // are cumulative and a wait for something new has to compare with an earlier count.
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
        send(message(id, record));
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

inline Bytes inflate(const Bytes& stream)
{
    // Room for 16 MiB (16 x 1048576 bytes). A longer result fails like a damaged stream does, and
    // both give an empty vector.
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

// The map a joiner holds once it has applied what it got as a client does: the map stream
// decoded, then every block change after the state message, a build in its builder's colour
// as the joined players' records and the colour messages before it told. Empty when the
// stream does not decode.
inline ServerMap joiner_map(const ScriptedClient& client)
{
    ServerMap seen;
    Bytes vxl = inflate(client.map_stream());
    if (vxl.empty() || !server_map_decode(&seen, vxl.data(), vxl.size()))
        return {};
    uint32_t colors[256];
    for (uint32_t& c : colors)
        c = 0x6F6F6F;
    bool after_state = false;
    for (const Bytes& m : client.received) {
        if (m.empty())
            continue;
        const uint8_t* body = m.data() + 1;
        size_t size = m.size() - 1;
        if (m[0] == PACKET_STATE_DATA)
            after_state = true;
        PacketExistingPlayer existing{};
        PacketSetColor color{};
        PacketBlockAction action{};
        PacketBlockLine line{};
        if (m[0] == PACKET_EXISTING_PLAYER && packet_decode(body, size, &existing))
            colors[existing.player_id] = uint32_t(existing.blue) << 16 | uint32_t(existing.green) << 8 | existing.red;
        if (m[0] == PACKET_SET_COLOR && packet_decode(body, size, &color))
            colors[color.player_id] = uint32_t(color.blue) << 16 | uint32_t(color.green) << 8 | color.red;
        if (!after_state)
            continue;
        if (m[0] == PACKET_BLOCK_ACTION && packet_decode(body, size, &action))
            server_map_block_action(&seen, action.action, action.block, colors[action.player_id]);
        if (m[0] == PACKET_BLOCK_LINE && packet_decode(body, size, &line)) {
            Vec3i cells[64];
            int n = server_map_line(line.start, line.end, cells, 64);
            for (int i = 0; i < n; i++)
                server_map_set(&seen, cells[i].x, cells[i].y, cells[i].z, colors[line.player_id]);
        }
    }
    return seen;
}

// Whether a solid cell of the grid (client layout, y up) shows: an air neighbour, the sides
// wrapping round and the sky above the top layer, as the map format stores colours.
inline bool cell_shows(const ServerMap& map, int x, int y, int z)
{
    auto air = [&](int nx, int ny, int nz) {
        if (ny >= map_size_y)
            return true;
        if (ny < 0)
            return false;
        nx = (nx + map_size_x) % map_size_x, nz = (nz + map_size_z) % map_size_z;
        return map.cells[map_index(nx, ny, nz)] == -1;
    };
    return air(x - 1, y, z) || air(x + 1, y, z) || air(x, y - 1, z) || air(x, y + 1, z) || air(x, y, z - 1) ||
           air(x, y, z + 1);
}

// Cells in which a joiner's map (joiner_map) differs from the server's: solid or air in any
// cell, and the colour of every solid cell whose colour the joiner was given: one that showed
// in the stream it got, or was built after it. (A cell hidden in the stream comes with the
// format's underground colour, whoever digs it free later.)
inline size_t joiner_map_differences(const ScriptedClient& client, const ServerMap& seen, const ServerMap& server)
{
    ServerMap base;
    Bytes vxl = inflate(client.map_stream());
    if (vxl.empty() || !server_map_decode(&base, vxl.data(), vxl.size()) || seen.cells.size() != server.cells.size())
        return size_t(-1);
    size_t differ = 0;
    for (int y = 0; y < map_size_y; y++)
        for (int z = 0; z < map_size_z; z++)
            for (int x = 0; x < map_size_x; x++) {
                size_t i = map_index(x, y, z);
                if ((seen.cells[i] == -1) != (server.cells[i] == -1)) {
                    differ++;
                    continue;
                }
                bool given = base.cells[i] == -1 || cell_shows(base, x, y, z);
                differ += seen.cells[i] != -1 && given && seen.cells[i] != server.cells[i];
            }
    return differ;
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
        options.quirks = quirks;
        open_with(options);
    }
    void open_with(ServerOptions options)
    {
        options.port = 0; // any free port; the host tells which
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
    void join(ScriptedClient& client, uint8_t slot, uint8_t team, const char* name, uint8_t weapon = weapon_smg)
    {
        PacketExistingPlayer request{};
        request.player_id = slot;
        request.team = team;
        request.weapon = weapon;
        request.tool = tool_kind_gun;
        request.red = 200;
        snprintf(request.name, sizeof request.name, "%s", name);
        client.send_record(PACKET_EXISTING_PLAYER, request);
        ASSERT_TRUE(pump({&client}, [&] {
            const Bytes* m = client.last(PACKET_CREATE_PLAYER);
            return m && (*m)[1] == slot;
        }));
    }
};

} // namespace server_fixture

using namespace server_fixture;

// A flood of small messages from a raw ENet peer: the client's per-frame service handles a
// bounded share of it per call, keeps the order, and redraws the fog once per call.
#include "network.h"

#include "main.h"
#include "net_messages.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

class NetworkFlood : public ::testing::Test {
protected:
    ENetHost* server = nullptr;
    ENetPeer* client_peer = nullptr;

    void SetUp() override
    {
        static bool host_ready = network_init();
        ASSERT_TRUE(host_ready);
        network_clock = steady_seconds;
        ENetAddress address{};
        enet_address_set_host(&address, "127.0.0.1");
        address.port = 0;
        server = enet_host_create(&address, 4, 1, 0, 0);
        ASSERT_NE(server, nullptr);
        enet_host_compress_with_range_coder(server);
        // The client's connect blocks, so the server side is serviced from the client's own
        // waits: connect with the client host directly, answer on this thread.
        ENetAddress target = server->address;
        enet_address_set_host(&target, "127.0.0.1");
        network_peer = enet_host_connect(network_host, &target, 1, 3);
        ASSERT_NE(network_peer, nullptr);
        double deadline = steady_seconds() + 10;
        bool client_up = false;
        while ((!client_up || !client_peer) && steady_seconds() < deadline) {
            ENetEvent e;
            if (enet_host_service(server, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_CONNECT)
                client_peer = e.peer;
            if (enet_host_service(network_host, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_CONNECT)
                client_up = true;
        }
        ASSERT_TRUE(client_up && client_peer);
        network_connected = true;
        network_joined = false;
    }
    void TearDown() override
    {
        if (network_peer)
            enet_peer_reset(network_peer);
        network_peer = nullptr;
        network_connected = false;
        if (server)
            enet_host_destroy(server);
    }
    void send_fog(uint8_t red, uint8_t green, uint8_t blue)
    {
        const uint8_t m[5] = {PACKET_FOG_COLOR, 0, blue, green, red};
        enet_peer_send(client_peer, 0, enet_packet_create(m, sizeof m, ENET_PACKET_FLAG_RELIABLE));
    }
};

} // namespace

TEST_F(NetworkFlood, AFloodIsSpreadOverFramesInOrderWithOneFogRedrawEach)
{
    constexpr int total = 25000;
    for (int i = 0; i < total; i++)
        send_fog(uint8_t(i % 200), 7, uint8_t(i / 200));
    send_fog(10, 20, 30); // the newest colour, last of all
    enet_host_flush(server);

    uint64_t before = network_messages_received;
    uint64_t redraws_before = network_fog_redraws;
    int calls = 0, calls_with_messages = 0;
    double deadline = steady_seconds() + 60;
    while (network_messages_received - before < total + 1 && steady_seconds() < deadline) {
        uint64_t seen = network_messages_received;
        ASSERT_TRUE(network_update());
        uint64_t handled = network_messages_received - seen;
        EXPECT_LE(handled, uint64_t(network_update_max_messages));
        calls++;
        calls_with_messages += handled > 0;
        enet_host_service(server, nullptr, 0); // the server side keeps sending
    }
    ASSERT_EQ(network_messages_received - before, uint64_t(total + 1));
    // 25,001 messages cannot fit one call's share: at least seven calls took some.
    EXPECT_GE(calls_with_messages, (total + 1 + network_update_max_messages - 1) / network_update_max_messages);
    // One redraw per call that saw fog messages, never one per message.
    EXPECT_LE(network_fog_redraws - redraws_before, uint64_t(calls_with_messages));
    // In order: the last colour sent is the one in force.
    EXPECT_FLOAT_EQ(fog_color[0], 10 / 255.0f);
    EXPECT_FLOAT_EQ(fog_color[1], 20 / 255.0f);
    EXPECT_FLOAT_EQ(fog_color[2], 30 / 255.0f);
}

// The client's host takes a message of the bound whole and refuses a larger one at its
// first fragment: fragments arrive, nothing is reassembled or delivered.
TEST_F(NetworkFlood, AMessageOverTheBoundIsRefusedBeforeReassembly)
{
    auto receive_one = [&](double seconds) -> size_t {
        double deadline = steady_seconds() + seconds;
        while (steady_seconds() < deadline) {
            enet_host_service(server, nullptr, 0);
            ENetEvent e;
            if (enet_host_service(network_host, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
                size_t size = e.packet->dataLength;
                enet_packet_destroy(e.packet);
                return size;
            }
        }
        return 0;
    };
    std::vector<uint8_t> body(network_message_max, 0);
    body[0] = PACKET_MAP_CHUNK;
    enet_peer_send(client_peer, 0, enet_packet_create(body.data(), body.size(), ENET_PACKET_FLAG_RELIABLE));
    EXPECT_EQ(receive_one(30), network_message_max);

    enet_uint32 received_before = network_host->totalReceivedData;
    body.resize(network_message_max + 1);
    uint32_t noise = 12345; // incompressible, so the fragments are as large as they look
    for (size_t i = 1; i < body.size(); i++)
        body[i] = uint8_t((noise = noise * 1103515245u + 12345u) >> 24);
    enet_peer_send(client_peer, 0, enet_packet_create(body.data(), body.size(), ENET_PACKET_FLAG_RELIABLE));
    double deadline = steady_seconds() + 30;
    while (network_host->totalReceivedData - received_before < 8 * 1024 && steady_seconds() < deadline) {
        enet_host_service(server, nullptr, 0);
        ENetEvent e;
        if (enet_host_service(network_host, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
            ADD_FAILURE() << "a message of " << e.packet->dataLength << " bytes was delivered";
            enet_packet_destroy(e.packet);
        }
    }
    ASSERT_GE(network_host->totalReceivedData - received_before, 8u * 1024) << "its first fragments arrived";
    EXPECT_TRUE(enet_list_empty(&network_peer->channels[0].incomingReliableCommands))
        << "no reassembly was started";
}

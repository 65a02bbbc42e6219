// A flood of small messages from a raw ENet peer: the client's per-frame service handles a
// bounded share of it per call, keeps the order, and redraws the fog once per call.
#include "network.h"

#include "main.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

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

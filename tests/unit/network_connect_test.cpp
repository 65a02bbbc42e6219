// The client's connection against our server, which runs on a thread of its own; the client
// is the real network module with its ENet host. Commands reach the server through its
// script file only.
#include "network.h"

#include "config.h"
#include "hud.h"
#include "log_capture.h"
#include "net_messages.h"
#include "server.h"
#include "window.h"

#include <enet/time.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

void no_cursor(int) {}

class NetworkConnect : public ::testing::Test {
protected:
    std::unique_ptr<Server> server = std::make_unique<Server>();
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> hold{false}, held{false}; // the server thread stops servicing while hold is set
    uint16_t port = 0;
    std::string folder, script;

    void SetUp() override
    {
        static bool host_ready = network_init();
        ASSERT_TRUE(host_ready);
        network_clock = steady_seconds;
        hud_cursor_mode = no_cursor;
        folder = testing::TempDir() + "korvane_connect_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(folder);
        network_cache_folder = folder.c_str();
        script = folder + "script.txt";
        std::ofstream(script).close();
    }
    void TearDown() override
    {
        network_disconnect();
        stop = true;
        if (thread.joinable())
            thread.join();
        server_close(server.get());
        std::filesystem::remove_all(folder);
    }
    // pause_after_verify: the server thread stops servicing for that long once it has
    // answered the first connection request and before it reads the acknowledgement (and so
    // before it decides to accept or refuse), as a server on a loaded machine may.
    // stall_after_refusal: once a refusal has gone out, the server thread stops servicing
    // until the refusal is due to be sent again, so its next call sends the copy before it
    // reads the client's acknowledgement, as a server on a loaded machine may.
    void start(const char* quirk = nullptr, double pause_after_verify = 0, bool stall_after_refusal = false)
    {
        ServerOptions options;
        options.port = 0;
        options.script_path = script;
        if (quirk) {
            ASSERT_TRUE(server_quirk_set(&options.quirks, quirk));
        }
        ASSERT_TRUE(server_open(server.get(), options));
        port = server->host->address.port;
        thread = std::thread([this, pause_after_verify, stall_after_refusal] {
            bool pending = pause_after_verify > 0, stall = stall_after_refusal;
            while (!stop) {
                held = hold.load();
                if (held) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                // While the pause is pending, each call receives and answers without waiting,
                // so the answer to a request has gone out but its acknowledgement is unread.
                server_service(server.get(), pending || stall ? 0 : 1);
                if (pending && peer_in_state(ENET_PEER_STATE_ACKNOWLEDGING_CONNECT)) {
                    pending = false;
                    std::this_thread::sleep_for(std::chrono::duration<double>(pause_after_verify));
                }
                ENetPeer* refused = stall ? peer_in_state(ENET_PEER_STATE_DISCONNECTING) : nullptr;
                if (refused && !enet_list_empty(&refused->sentReliableCommands)) {
                    stall = false;
                    while (!ENET_TIME_GREATER(enet_time_get(), refused->nextTimeout))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    ENetPeer* peer_in_state(ENetPeerState state) const
    {
        for (size_t i = 0; i < server->host->peerCount; i++)
            if (server->host->peers[i].state == state)
                return &server->host->peers[i];
        return nullptr;
    }
    // Services the client until the state message has arrived and the map is loaded; on a
    // loaded machine the transfer can outlast the connect's probation second.
    void await_state()
    {
        double deadline = steady_seconds() + 30;
        while ((network_map_loading || !gamestate.team_1.name[0]) && steady_seconds() < deadline)
            ASSERT_TRUE(network_update());
    }
    void command(const char* line)
    {
        std::ofstream(script, std::ios::app) << line << "\n";
    }
};

} // namespace

TEST_F(NetworkConnect, JoinsDownloadsAndLeavesGracefully)
{
    start();
    gamestate.team_1.name[0] = 0;
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    EXPECT_TRUE(network_connected);
    await_state();
    EXPECT_FALSE(network_map_loading);
    EXPECT_STREQ(gamestate.team_1.name, "Blue");
    EXPECT_GT(network_map_received, 0u);
    size_t cached = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder))
        cached += entry.path().extension() == ".vxl";
    EXPECT_EQ(cached, 1u);
    EXPECT_TRUE(network_update());
    network_disconnect();
    EXPECT_FALSE(network_connected);
    EXPECT_TRUE(network_update()); // not connected: nothing to do
}

// Leaving does not wait for the server: the disconnect goes out at once, frames go on while
// its acknowledgement is awaited, and the server sees the client leave.
TEST_F(NetworkConnect, LeavingGoesOnWhileFramesAreServed)
{
    start();
    gamestate.team_1.name[0] = 0;
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    await_state();
    LogCapture log;
    hold = true;
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The server reads nothing now: a close that waited for its answer would still be here.
    network_disconnect();
    EXPECT_FALSE(network_connected);
    EXPECT_TRUE(network_leaving());
    for (int frame = 0; frame < 10; frame++)
        EXPECT_TRUE(network_update());
    EXPECT_TRUE(network_leaving());
    hold = false;
    const double deadline = steady_seconds() + 30;
    while (network_leaving() && steady_seconds() < deadline) {
        EXPECT_TRUE(network_update());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(network_leaving());
    const std::string text = log.text();
    EXPECT_NE(text.find("slot 0: disconnected"), std::string::npos) << text;
    EXPECT_NE(text.find("left the server\n"), std::string::npos) << text;
}

// The program's end waits for the acknowledgement, with the server answering meanwhile.
TEST_F(NetworkConnect, TheLastLeaveWaitsForTheAcknowledgement)
{
    start();
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    await_state();
    LogCapture log;
    network_disconnect();
    network_leave_wait();
    EXPECT_FALSE(network_leaving());
    EXPECT_NE(log.text().find("left the server\n"), std::string::npos) << log.text();
}

TEST_F(NetworkConnect, AServerRefusingProtocol3IsJoinedWith4)
{
    start("refuse-3");
    notice_text[0] = 0;
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    EXPECT_STREQ(notice_text, "Wrong protocol");
    EXPECT_TRUE(network_connected);
}

TEST_F(NetworkConnect, ALateCopyOfTheRefusalDoesNotEndTheRetry)
{
    // The server sends its refusal of protocol 3 a second time while the client already
    // asks with protocol 4; that copy belongs to the refused connection only.
    start("refuse-3", 0, true);
    notice_text[0] = 0;
    gamestate.team_1.name[0] = 0;
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    EXPECT_STREQ(notice_text, "Wrong protocol");
    EXPECT_TRUE(network_connected);
    await_state();
    EXPECT_STREQ(gamestate.team_1.name, "Blue");
}

TEST_F(NetworkConnect, ARefusalAfterTheProbationSecondIsStillSeen)
{
    // The server answers the request, then is busy for longer than the probation second
    // before it handles the connection and refuses protocol 3.
    start("refuse-3", 1.5);
    notice_text[0] = 0;
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    EXPECT_STREQ(notice_text, "Wrong protocol");
    EXPECT_TRUE(network_connected);
    await_state();
    EXPECT_FALSE(network_map_loading);
}

TEST_F(NetworkConnect, AKickEndsTheConnectionOnceWithItsReason)
{
    start();
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    command("disconnect all 10");
    bool kicked = false;
    double deadline = steady_seconds() + 30;
    while (!kicked && steady_seconds() < deadline)
        kicked = !network_update();
    ASSERT_TRUE(kicked);
    EXPECT_STREQ(notice_text, "Kicked");
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_TRUE(network_update()); // 0 once, 1 afterwards
}

namespace {

int joins_heard = 0;
bool join_outcome = false;
void hear_join(bool connected)
{
    joins_heard++;
    join_outcome = connected;
}

} // namespace

TEST_F(NetworkConnect, AJoinRunsInTheFrameLoop)
{
    // The click returns at once on the connecting screen; each frame's service advances the
    // connect and the probation until the server's first message, then the in-game screen.
    start();
    joins_heard = 0;
    gamestate.team_1.name[0] = 0;
    uint64_t before = network_messages_received;
    std::string address = "brv://127.0.0.1:" + std::to_string(port);
    hud_connect(address.c_str(), hear_join);
    EXPECT_EQ(hud_active, &hud_connecting);
    EXPECT_TRUE(network_connecting());
    EXPECT_STREQ(network_connect_host(), "127.0.0.1");
    EXPECT_EQ(network_connect_port(), int(port));
    EXPECT_EQ(joins_heard, 0);
    int frames = 0;
    double deadline = steady_seconds() + 30;
    while (network_connecting() && steady_seconds() < deadline) {
        ASSERT_EQ(hud_active, &hud_connecting);
        network_update();
        frames++;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(network_connecting());
    EXPECT_EQ(joins_heard, 1);
    EXPECT_TRUE(join_outcome);
    EXPECT_EQ(hud_active, &hud_ingame);
    EXPECT_TRUE(network_connected);
    EXPECT_GT(network_messages_received, before);
    // The connect, the map and the state took frames of their own, and the game starts once
    // the state has come: the map is there, the probation second not waited out.
    EXPECT_GT(frames, 1);
    EXPECT_FALSE(network_map_loading);
    EXPECT_STREQ(gamestate.team_1.name, "Blue");
}

namespace {

// A name server the test answers: each lookup waits until the test lets it go, then answers
// 127.0.0.1 or that the name is unknown.
struct HeldLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false, known = true;
    int calls = 0;
    std::string name;
} held_lookup;

bool answer_when_released(const char* name, uint32_t* host)
{
    std::unique_lock hold(held_lookup.mutex);
    held_lookup.calls++;
    held_lookup.name = name;
    held_lookup.changed.notify_all();
    held_lookup.changed.wait(hold, [] { return held_lookup.released; });
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    *host = address.host;
    return held_lookup.known;
}

// Installs the held lookup; the lookup is let go and waited for however the test ends.
class HeldName {
public:
    explicit HeldName(bool known)
    {
        std::lock_guard hold(held_lookup.mutex);
        held_lookup.released = false;
        held_lookup.known = known;
        held_lookup.calls = 0;
        held_lookup.name.clear();
        network_lookup = answer_when_released;
    }
    ~HeldName()
    {
        release();
        // A given-up attempt's lookup still runs to its end on its thread.
        while (network_connecting())
            network_update();
        network_lookup = saved;
    }
    void release()
    {
        std::lock_guard hold(held_lookup.mutex);
        held_lookup.released = true;
        held_lookup.changed.notify_all();
    }
    // Waits until the lookup thread has asked for the name.
    void await_call()
    {
        std::unique_lock hold(held_lookup.mutex);
        held_lookup.changed.wait(hold, [] { return held_lookup.calls > 0; });
    }
    int calls()
    {
        std::lock_guard hold(held_lookup.mutex);
        return held_lookup.calls;
    }

private:
    bool (*saved)(const char*, uint32_t*) = network_lookup;
};

// Joins game.example at our server's port from the browser, as a click does, and waits until
// the lookup thread has asked for the name.
void join_by_name(HeldName& name, uint16_t port)
{
    joins_heard = 0;
    std::string address = "brv://game.example:" + std::to_string(port);
    hud_connect(address.c_str(), hear_join);
    name.await_call();
}

} // namespace

TEST_F(NetworkConnect, AHostNameIsLookedUpWhileFramesGoOn)
{
    // The name server holds its answer: frames go on, the connecting screen stays, and the
    // connect starts once the name is known.
    start();
    HeldName name(true);
    join_by_name(name, port);
    for (int frame = 0; frame < 20; frame++) {
        ASSERT_TRUE(network_update());
        ASSERT_TRUE(network_connecting());
        ASSERT_EQ(hud_active, &hud_connecting);
    }
    EXPECT_FALSE(network_connected);
    name.release();
    double deadline = steady_seconds() + 30;
    while (network_connecting() && steady_seconds() < deadline)
        network_update();
    EXPECT_EQ(joins_heard, 1);
    EXPECT_TRUE(join_outcome);
    EXPECT_TRUE(network_connected);
    EXPECT_EQ(name.calls(), 1);
    EXPECT_EQ(held_lookup.name, "game.example");
    EXPECT_STREQ(network_address, ("game.example:" + std::to_string(port)).c_str());
}

TEST_F(NetworkConnect, ANameNobodyKnowsIsAskedOnceAndSaysSo)
{
    HeldName name(false);
    joins_heard = 0;
    notice_text[0] = 0;
    LogCapture log;
    hud_connect("brv://nosuchhost.invalid:32887", hear_join);
    name.release();
    double deadline = steady_seconds() + 30;
    while (network_connecting() && steady_seconds() < deadline)
        network_update();
    EXPECT_EQ(joins_heard, 1);
    EXPECT_FALSE(join_outcome);
    EXPECT_EQ(name.calls(), 1); // not once more for the second protocol version
    EXPECT_STREQ(notice_text, "no host is named nosuchhost.invalid");
    EXPECT_NE(log.text().find("cannot resolve nosuchhost.invalid"), std::string::npos);
    EXPECT_EQ(hud_active, &hud_serverlist);
}

TEST_F(NetworkConnect, EscapeGivesUpALookup)
{
    start();
    HeldName name(true);
    join_by_name(name, port);
    hud_connecting.on_key(quit_game, key_press, 0, 256);
    EXPECT_FALSE(network_connecting());
    EXPECT_EQ(hud_active, &hud_serverlist);
    // The answer that comes after starts nothing.
    name.release();
    for (int frame = 0; frame < 20; frame++)
        network_update();
    EXPECT_FALSE(network_connecting());
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(joins_heard, 0);
}

namespace {

double manual_seconds = 0;
double manual_clock() { return manual_seconds; }

// A port on which a socket is bound that never answers: a server that is not there.
class SilentPort : public ::testing::Test {
protected:
    ENetSocket socket = ENET_SOCKET_NULL;
    uint16_t port = 0;
    void SetUp() override
    {
        static bool host_ready = network_init();
        ASSERT_TRUE(host_ready);
        hud_cursor_mode = no_cursor;
        socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        ASSERT_NE(socket, ENET_SOCKET_NULL);
        ENetAddress address{};
        enet_address_set_host(&address, "127.0.0.1");
        address.port = 0;
        ASSERT_EQ(enet_socket_bind(socket, &address), 0);
        ASSERT_EQ(enet_socket_get_address(socket, &address), 0);
        port = address.port;
        manual_seconds = 1000;
        network_clock = manual_clock;
        joins_heard = 0;
        notice_text[0] = 0;
    }
    void TearDown() override
    {
        network_connect_cancel();
        network_clock = steady_seconds;
        enet_socket_destroy(socket);
    }
    std::string address() const { return "brv://127.0.0.1:" + std::to_string(port); }
};

} // namespace

TEST_F(SilentPort, BothWaitsRunOutWhileFramesAreServed)
{
    hud_connect(address().c_str(), hear_join);
    // Frames within the first 2.5 s: still waiting for protocol 3's answer.
    for (double t : {0.0, 1.0, 2.4}) {
        manual_seconds = 1000 + t;
        network_update();
        ASSERT_TRUE(network_connecting()) << t;
        ASSERT_EQ(hud_active, &hud_connecting);
        EXPECT_STREQ(notice_text, "");
    }
    // Past it: "No response", and protocol 4 is asked with a wait of its own.
    manual_seconds = 1002.6;
    network_update();
    EXPECT_STREQ(notice_text, "No response");
    ASSERT_TRUE(network_connecting());
    manual_seconds = 1005.0;
    network_update();
    ASSERT_TRUE(network_connecting());
    EXPECT_EQ(joins_heard, 0);
    manual_seconds = 1005.2;
    network_update();
    EXPECT_FALSE(network_connecting());
    EXPECT_EQ(joins_heard, 1);
    EXPECT_FALSE(join_outcome);
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(hud_active, &hud_serverlist);
}

TEST_F(SilentPort, EscapeGivesUp)
{
    // Escape as the key bound to quitting, as the key itself (quitting bound elsewhere), and
    // another key bound to quitting.
    const struct {
        int control, key;
    } presses[] = {{quit_game, 256}, {0, 256}, {quit_game, 81}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.control);
        hud_connect(address().c_str(), hear_join);
        network_update();
        ASSERT_EQ(hud_active, &hud_connecting);
        hud_connecting.on_key(press.control, key_release, 0, press.key); // a release does nothing
        ASSERT_TRUE(network_connecting());
        hud_connecting.on_key(press.control, key_press, 0, press.key);
        EXPECT_FALSE(network_connecting());
        EXPECT_EQ(hud_active, &hud_serverlist);
        manual_seconds += 10; // long past both waits: nothing more happens
        network_update();
        EXPECT_EQ(joins_heard, 0);
        EXPECT_FALSE(network_connected);
    }
}

TEST_F(SilentPort, TextThatIsNoAddressFailsAtOnce)
{
    hud_connect("no address at all", hear_join);
    EXPECT_FALSE(network_connecting());
    EXPECT_EQ(joins_heard, 1);
    EXPECT_FALSE(join_outcome);
    EXPECT_EQ(hud_active, &hud_serverlist);
}

// The handshake's payload comes back unchanged through the real host, whatever its length:
// a peer made by hand stands in for a server.
TEST(NetworkHandshake, ThePayloadReturnsWholeAtAnyLength)
{
    static bool host_ready = network_init();
    ASSERT_TRUE(host_ready);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* server = enet_host_create(&address, 1, 1, 0, 0);
    ASSERT_NE(server, nullptr);
    enet_host_compress_with_range_coder(server);
    enet_socket_get_address(server->socket, &address);
    ENetPeer* peer = enet_host_connect(network_host, &address, 1, 3);
    ASSERT_NE(peer, nullptr);
    ENetEvent event;
    bool up = false;
    for (double deadline = steady_seconds() + 10; !up && steady_seconds() < deadline;) {
        enet_host_service(server, &event, 1);
        if (enet_host_service(network_host, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            up = true;
    }
    ASSERT_TRUE(up);
    network_peer = peer;
    network_connected = true;
    for (size_t length : {size_t(0), size_t(4), size_t(511), size_t(512), size_t(2000), size_t(70000)}) {
        SCOPED_TRACE(length);
        Bytes init(1 + length);
        init[0] = PACKET_HANDSHAKE_INIT;
        for (size_t i = 1; i < init.size(); i++)
            init[i] = uint8_t(i * 7 + 3);
        dispatch(init);
        Bytes back;
        for (double deadline = steady_seconds() + 10; back.empty() && steady_seconds() < deadline;) {
            enet_host_service(network_host, &event, 1);
            if (enet_host_service(server, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                back.assign(event.packet->data, event.packet->data + event.packet->dataLength);
                enet_packet_destroy(event.packet);
            }
        }
        Bytes expected = init;
        expected[0] = PACKET_HANDSHAKE_RETURN;
        EXPECT_EQ(back.size(), expected.size());
        EXPECT_TRUE(back == expected);
    }
    enet_peer_reset(peer);
    network_peer = nullptr;
    network_connected = false;
    enet_host_destroy(server);
}

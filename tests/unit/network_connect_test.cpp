// The client's connection against our server, which runs on a thread of its own; the client
// is the real network module with its ENet host. Commands reach the server through its
// script file only.
#include "network.h"

#include "hud.h"
#include "server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void no_cursor(int) {}

class NetworkConnect : public ::testing::Test {
protected:
    std::unique_ptr<Server> server = std::make_unique<Server>();
    std::thread thread;
    std::atomic<bool> stop{false};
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
    void start(const char* quirk = nullptr)
    {
        ServerOptions options;
        options.port = 0;
        options.script_path = script;
        if (quirk) {
            ASSERT_TRUE(server_quirk_set(&options.quirks, quirk));
        }
        ASSERT_TRUE(server_open(server.get(), options));
        port = server->host->address.port;
        thread = std::thread([this] {
            while (!stop)
                server_service(server.get(), 1);
        });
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
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    EXPECT_TRUE(network_connected);
    // The probation second carried the whole transfer.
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

TEST_F(NetworkConnect, AServerRefusingProtocol3IsJoinedWith4)
{
    start("refuse-3");
    notice_text[0] = 0;
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    EXPECT_STREQ(notice_text, "Wrong protocol");
    EXPECT_TRUE(network_connected);
}

TEST_F(NetworkConnect, AKickEndsTheConnectionOnceWithItsReason)
{
    start();
    ASSERT_TRUE(network_connect("127.0.0.1", port));
    command("disconnect all 10");
    bool kicked = false;
    double deadline = steady_seconds() + 10;
    while (!kicked && steady_seconds() < deadline)
        kicked = !network_update();
    ASSERT_TRUE(kicked);
    EXPECT_STREQ(notice_text, "Kicked");
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_TRUE(network_update()); // 0 once, 1 afterwards
}

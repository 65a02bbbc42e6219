// The server's map encoder worker: snapshots of the changed columns handed over while the
// worker encodes, results taken while it works on the next, and a reset to another map.
#include "server_encoder.h"

#include "log_capture.h"
#include "server_fixture.h"
#include "server_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

// Takes results until the worker has nothing left; the last one taken.
std::shared_ptr<const ServerMapEncoding> drain(ServerEncoder* e)
{
    std::shared_ptr<const ServerMapEncoding> last;
    while (true) {
        if (auto got = server_encoder_take(e))
            last = got;
        if (!server_encoder_busy(e)) {
            if (auto got = server_encoder_take(e))
                last = got;
            return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TEST(ServerEncoderThreads, SnapshotsOfChangedColumnsEncodeTheLiveMap)
{
    // Edits in bursts, each burst handed over when the worker takes it (or left listed for
    // the next); at the end the worker's encoding is byte for byte that of the live map.
    ServerMap map;
    server_map_generate(&map);
    ServerEncoder* e = server_encoder_start(&map);
    EXPECT_TRUE(map.changed_columns.empty());
    std::mt19937 rng(3);
    uint64_t changes = 0, handed = 0;
    std::shared_ptr<const ServerMapEncoding> last;
    for (int burst = 0; burst < 40; burst++) {
        for (int i = 0; i < 50; i++) {
            int x = int(rng() % 512), y = int(rng() % 512), z = int(rng() % 62);
            server_map_set(&map, x, y, z, rng() % 2 ? server_map_air : 0x00123456 + uint32_t(i));
            changes++;
        }
        if (server_encoder_submit(e, &map, changes)) {
            handed++;
            EXPECT_TRUE(map.changed_columns.empty());
        }
        if (auto got = server_encoder_take(e)) {
            EXPECT_LE(got->changes, changes);
            if (last) {
                EXPECT_GE(got->changes, last->changes);
            }
            last = got;
        }
    }
    EXPECT_GT(handed, 0u);
    // What is still listed goes over once the worker is free.
    while (!map.changed_columns.empty())
        if (!server_encoder_submit(e, &map, changes))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::shared_ptr<const ServerMapEncoding> final_one = drain(e);
    ASSERT_NE(final_one, nullptr);
    EXPECT_EQ(final_one->changes, changes);
    std::shared_ptr<const ServerMapEncoding> direct = server_encode_now(map, changes);
    EXPECT_EQ(final_one->crc, direct->crc);
    EXPECT_EQ(final_one->decompressed_size, direct->decompressed_size);
    EXPECT_TRUE(final_one->compressed == direct->compressed);
    server_encoder_stop(e);
}

TEST(ServerEncoderThreads, AResetDropsEarlierSnapshots)
{
    ServerMap map;
    server_map_generate(&map);
    ServerEncoder* e = server_encoder_start(&map);
    for (int x = 0; x < 200; x++)
        server_map_set(&map, x, 100, 10, 0x00FF0000);
    ASSERT_TRUE(server_encoder_submit(e, &map, 200));
    // A new round: the map as generated again; the snapshot above no longer counts.
    server_map_generate(&map);
    server_encoder_reset(e, &map, 200);
    std::shared_ptr<const ServerMapEncoding> got = drain(e);
    ASSERT_NE(got, nullptr);
    std::shared_ptr<const ServerMapEncoding> direct = server_encode_now(map, 200);
    EXPECT_EQ(got->crc, direct->crc);
    EXPECT_TRUE(got->compressed == direct->compressed);
    server_encoder_stop(e);
    server_encoder_stop(nullptr); // allowed
}

// The same through the server: its tick hands columns over and takes encodings while the
// worker encodes, and a joiner after the changes holds the server's map.
class ServerEncoderThreadsNet : public server_fixture::ServerNet {};

TEST_F(ServerEncoderThreadsNet, TheTickAndTheWorkerServeAJoiner)
{
    open();
    for (int i = 0; i < 200; i++) {
        int x = 60 + (i * 11) % 390, y = 60 + (i * 17) % 390;
        int z = server_map_surface(&server->map, x, y);
        ASSERT_TRUE(server_script_command(server.get(), "block " + std::to_string(i % 2 ? 1 : 3) + " " +
                                                          std::to_string(x) + " " + std::to_string(y) + " " +
                                                          std::to_string(z)));
        server_service(server.get(), 0);
    }
    ASSERT_TRUE(pump({}, [&] { return server->map_encoding->changes > 0; }, 20000));
    for (int i = 0; i < 100; i++) {
        int x = 70 + (i * 13) % 380, y = 70 + (i * 7) % 380;
        ASSERT_TRUE(server_script_command(server.get(), "block 1 " + std::to_string(x) + " " + std::to_string(y) + " " +
                                                          std::to_string(server_map_surface(&server->map, x, y))));
    }
    server_fixture::ScriptedClient late;
    connect_ready(late);
    ASSERT_TRUE(server_script_command(server.get(), "chat 0 marker"));
    ASSERT_TRUE(pump({&late}, [&] { return late.count(PACKET_CHAT_MESSAGE) > 0; }));
    ServerMap seen = server_fixture::joiner_map(late);
    ASSERT_FALSE(seen.cells.empty());
    EXPECT_EQ(server_fixture::joiner_map_differences(late, seen, server->map), 0u);
}

// A new round on another map of the rotation: the tick that changes the map does not encode
// it; the worker does while the connected client waits in the queue, and the client then
// gets the new map, exactly the server's.
TEST_F(ServerEncoderThreadsNet, ARotationsNewMapIsEncodedOnTheWorker)
{
    auto map = std::make_unique<ServerMap>();
    server_map_generate(map.get());
    std::vector<uint8_t> vxl;
    server_map_encode(map.get(), &vxl);
    const std::string folder = testing::TempDir() + "rotation_" + std::to_string(getpid());
    const std::string first = folder + "_hills.vxl", second = folder + "_tower.vxl";
    std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(vxl.data()), long(vxl.size()));
    for (int z = 10; z < 38; z++)
        server_map_set(map.get(), 256, 256, z, 0x2040A0);
    server_map_encode(map.get(), &vxl);
    std::ofstream(second, std::ios::binary).write(reinterpret_cast<const char*>(vxl.data()), long(vxl.size()));
    const uint32_t tower_crc = uint32_t(libdeflate_crc32(0, vxl.data(), vxl.size()));

    ServerOptions options;
    options.maps = {first, second};
    options.map_path = first;
    open_with(options);
    server_fixture::ScriptedClient client;
    connect_ready(client);
    client.received.clear();
    {
        LogCapture log;
        ASSERT_TRUE(server_map_load_rotation(server.get(), 1));
        match_new_round(server.get());
        EXPECT_EQ(server->map_encoding, nullptr) << "the new map was encoded in the tick";
        EXPECT_NE(log.text().find("the new map is encoded on the worker"), std::string::npos);
        EXPECT_EQ(server->clients[0].stage, ClientStage::queued);
    }
    ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_STATE_DATA) > 0; }, 20000));
    ASSERT_NE(server->map_encoding, nullptr);
    EXPECT_EQ(server->map_crc, tower_crc);
    ASSERT_EQ(client.count(PACKET_MAP_START), 1);
    ServerMap seen = server_fixture::joiner_map(client);
    ASSERT_FALSE(seen.cells.empty());
    EXPECT_EQ(server_map_get(&seen, 256, 256, 10), 0x2040A0u);
    EXPECT_EQ(server_fixture::joiner_map_differences(client, seen, server->map), 0u);
    // The next round on the same map starts from that encoding without waiting.
    match_new_round(server.get());
    ASSERT_NE(server->map_encoding, nullptr);
    EXPECT_EQ(server->map_encoding->crc, tower_crc);
    std::remove(first.c_str());
    std::remove(second.c_str());
}

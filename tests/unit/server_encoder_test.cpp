// The server's map encoder worker: snapshots of the changed columns handed over while the
// worker encodes, results taken while it works on the next, and a reset to another map.
#include "server_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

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

// The server's map encoder worker: snapshots of the changed columns handed over while the
// worker encodes, results taken while it works on the next, and a reset to another map.
#include "server_encoder.h"

#include "log_capture.h"
#include "server_fixture.h"
#include "server_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <sys/stat.h>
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
namespace {
struct RotationMaps;
}
class ServerEncoderThreadsNet : public server_fixture::ServerNet {
protected:
    // Our server with the rotation hills, tower, on hills, and a client that has its map.
    void open_rotation(const RotationMaps& files, server_fixture::ScriptedClient* client);
};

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

namespace {

// Two map files for a rotation: the generated hills, and the same with a tower at 256 256
// (depths 10 to 37), with the CRC-32 of each; removed at the end.
struct RotationMaps {
    std::string folder, hills, tower;
    uint32_t hills_crc = 0, tower_crc = 0;
    std::vector<uint8_t> tower_vxl;

    RotationMaps()
    {
        auto map = std::make_unique<ServerMap>();
        server_map_generate(map.get());
        std::vector<uint8_t> vxl;
        server_map_encode(map.get(), &vxl);
        folder = testing::TempDir() + "rotation_loads_" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        hills = folder + "/hills.vxl", tower = folder + "/tower.vxl";
        write(hills, vxl);
        hills_crc = uint32_t(libdeflate_crc32(0, vxl.data(), vxl.size()));
        for (int z = 10; z < 38; z++)
            server_map_set(map.get(), 256, 256, z, 0x2040A0);
        server_map_encode(map.get(), &tower_vxl);
        write(tower, tower_vxl);
        tower_crc = uint32_t(libdeflate_crc32(0, tower_vxl.data(), tower_vxl.size()));
    }
    ~RotationMaps()
    {
        std::remove(hills.c_str());
        std::remove(tower.c_str());
        rmdir(folder.c_str());
    }
    static void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
};

// What a client got of the round whose state was its n-th (from 1), as a client of its own (no
// host): from the map start before that state up to the next map start, which may have come
// already.
server_fixture::ScriptedClient round_of_state(const server_fixture::ScriptedClient& c, int n)
{
    server_fixture::ScriptedClient round;
    size_t from = 0, state = c.received.size();
    int states = 0;
    for (size_t i = 0; i < c.received.size() && state == c.received.size(); i++) {
        if (c.received[i].empty())
            continue;
        if (c.received[i][0] == PACKET_MAP_START)
            from = i;
        if (c.received[i][0] == PACKET_STATE_DATA && ++states == n)
            state = i;
    }
    if (state == c.received.size())
        return round;
    size_t to = state + 1;
    while (to < c.received.size() && (c.received[to].empty() || c.received[to][0] != PACKET_MAP_START))
        to++;
    round.received.assign(c.received.begin() + long(from), c.received.begin() + long(to));
    return round;
}

// The system chat lines a client got.
std::vector<std::string> system_lines(const server_fixture::ScriptedClient& c)
{
    std::vector<std::string> lines;
    for (const Bytes& m : c.received)
        if (m.size() >= 3 && m[0] == PACKET_CHAT_MESSAGE && m[2] == 2)
            lines.emplace_back(m.begin() + 3, m.end());
    return lines;
}

} // namespace

void ServerEncoderThreadsNet::open_rotation(const RotationMaps& files, server_fixture::ScriptedClient* client)
{
    ServerOptions options;
    options.maps = {files.hills, files.tower};
    options.map_path = files.hills;
    open_with(options);
    connect_ready(*client);
}

// A won round's pause ends: the next map of the rotation is read, decoded and encoded on the
// worker while the tick goes on with the old round; then the round begins on it, and the
// client gets that map, exactly the server's. The round after it goes back to the first map
// the same way.
TEST_F(ServerEncoderThreadsNet, ARoundsEndLoadsTheNextMapOnTheWorker)
{
    RotationMaps files;
    server_fixture::ScriptedClient client;
    open_rotation(files, &client);
    const struct {
        const char* name;
        uint32_t crc;
        uint32_t tower_cell;
    } rounds[] = {{"tower", files.tower_crc, 0x2040A0u}, {"hills", files.hills_crc, server_map_air}};
    for (const auto& next : rounds) {
        SCOPED_TRACE(next.name);
        // A block dug in the old round: the new round's map comes without it.
        ASSERT_TRUE(server_script_command(server.get(), "block 1 100 100 " +
                                                          std::to_string(server_map_surface(&server->map, 100, 100))));
        ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_BLOCK_ACTION) > 0; }));
        const uint32_t old_crc = server->map_crc;
        const std::string old_path = server->options.map_path;
        client.received.clear();
        server->match.next_round_at = std::max<uint32_t>(1, server_now(server.get()));
        {
            LogCapture log;
            server_service(server.get(), 0);
            EXPECT_NE(log.text().find("is loaded beside the tick; the round goes on"), std::string::npos);
            EXPECT_TRUE(server_round_change_pending(server.get()));
            EXPECT_EQ(server->options.map_path, old_path) << "the map changed in the tick that asked";
            EXPECT_EQ(server->map_crc, old_crc);
            EXPECT_EQ(client.count(PACKET_MAP_START), 0);
        }
        ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_STATE_DATA) > 0; }, 20000));
        EXPECT_FALSE(server_round_change_pending(server.get()));
        EXPECT_EQ(server->options.map_name, next.name);
        EXPECT_EQ(server->map_crc, next.crc);
        EXPECT_EQ(server->map_round_start, server->map_encoding);
        ASSERT_EQ(client.count(PACKET_MAP_START), 1);
        ServerMap seen = server_fixture::joiner_map(client);
        ASSERT_FALSE(seen.cells.empty());
        EXPECT_EQ(server_map_get(&seen, 256, 256, 10), next.tower_cell);
        EXPECT_EQ(server_map_get(&server->map, 256, 256, 10), next.tower_cell);
        EXPECT_EQ(server_fixture::joiner_map_differences(client, seen, server->map), 0u);
    }
}

// A next map that can no longer be read or decoded (removed, cut short since the start): the
// worker says so, the round's own map starts again (without this round's changes) and the
// clients get it; the next round's end tries that file again.
TEST_F(ServerEncoderThreadsNet, ABrokenNextMapStartsTheRoundsOwnMapAgain)
{
    RotationMaps files;
    server_fixture::ScriptedClient client;
    open_rotation(files, &client);
    const struct {
        const char* what;
        size_t keep; // bytes of the tower's file left; 0: the file is removed
        const char* line;
    } cases[] = {{"removed", 0, "cannot read"}, {"cut short", 5000, "is not a valid map; the map stays"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::remove(files.tower.c_str());
        if (k.keep)
            RotationMaps::write(files.tower,
                                std::vector<uint8_t>(files.tower_vxl.begin(), files.tower_vxl.begin() + long(k.keep)));
        int z = server_map_surface(&server->map, 100, 100);
        ASSERT_TRUE(server_script_command(server.get(), "block 1 100 100 " + std::to_string(z)));
        ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_BLOCK_ACTION) > 0; }));
        ASSERT_EQ(server_map_get(&server->map, 100, 100, z), server_map_air);
        client.received.clear();
        LogCapture log;
        server->match.next_round_at = std::max<uint32_t>(1, server_now(server.get()));
        ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_STATE_DATA) > 0; }, 20000));
        EXPECT_NE(log.text().find(k.line), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("a new round begins"), std::string::npos);
        EXPECT_EQ(server->options.map_path, files.hills);
        EXPECT_EQ(server->map_index, 0u);
        EXPECT_EQ(server->map_crc, files.hills_crc);
        EXPECT_NE(server_map_get(&server->map, 100, 100, z), server_map_air) << "the dug block is back";
        ServerMap seen = server_fixture::joiner_map(client);
        ASSERT_FALSE(seen.cells.empty());
        EXPECT_EQ(server_fixture::joiner_map_differences(client, seen, server->map), 0u);
    }
}

// /map to a file that cannot be read: the admin is told, nothing else changes, and the
// worker's copy is still the round's map (what it encodes later holds this round's changes).
// Once the file is good again /map changes the map for everyone; asks made while a map
// loads wait their turn.
TEST_F(ServerEncoderThreadsNet, AMapCommandsFileIsLoadedOnTheWorker)
{
    RotationMaps files;
    server_fixture::ScriptedClient admin;
    open_rotation(files, &admin);
    std::remove(files.tower.c_str());
    RotationMaps::write(files.tower, {'n', 'o', ' ', 'm', 'a', 'p'});
    auto dig = [&](int first, int count) {
        for (int i = first; i < first + count; i++) {
            int x = 60 + (i * 11) % 390, y = 60 + (i * 17) % 390;
            ASSERT_TRUE(server_script_command(server.get(), "block 1 " + std::to_string(x) + " " + std::to_string(y) +
                                                              " " + std::to_string(server_map_surface(&server->map, x, y))));
            server_service(server.get(), 0);
        }
    };
    dig(0, 100);
    ASSERT_TRUE(pump({&admin}, [&] { return server->map_encoding->changes > 0; }, 20000));
    dig(100, 100);
    int starts = admin.count(PACKET_MAP_START);
    server_round_change(server.get(), 1, 0);
    EXPECT_TRUE(server_round_change_pending(server.get()));
    ASSERT_TRUE(pump({&admin}, [&] { return !system_lines(admin).empty(); }, 20000));
    EXPECT_EQ(system_lines(admin).back(), "That map cannot be read");
    EXPECT_FALSE(server_round_change_pending(server.get()));
    EXPECT_EQ(admin.count(PACKET_MAP_START), starts);
    EXPECT_EQ(server->options.map_path, files.hills);
    dig(200, 100);
    // The worker's encoding catches up with every change; a joiner then gets it alone.
    ASSERT_TRUE(pump({&admin}, [&] { return server->map_encoding->changes == server->map_changes_made; }, 20000));
    server_fixture::ScriptedClient late;
    connect_ready(late);
    ASSERT_TRUE(server_script_command(server.get(), "chat 1 marker"));
    ASSERT_TRUE(pump({&late}, [&] { return late.count(PACKET_CHAT_MESSAGE) > 0; }));
    EXPECT_EQ(late.count(PACKET_BLOCK_ACTION), 0) << "the joiner was sent changes the encoding lacks";
    ServerMap seen = server_fixture::joiner_map(late);
    ASSERT_FALSE(seen.cells.empty());
    EXPECT_EQ(server_fixture::joiner_map_differences(late, seen, server->map), 0u);

    // The file good again: everyone is told. A second /map right after it waits its turn;
    // a round's end reached while they load waits too, and their rounds take its place.
    std::remove(files.tower.c_str());
    RotationMaps::write(files.tower, files.tower_vxl);
    server_round_change(server.get(), 1, 0);
    {
        LogCapture log;
        server_round_change(server.get(), 0, 0);
        EXPECT_NE(log.text().find("the change waits for the map being loaded"), std::string::npos);
        server->match.next_round_at = std::max<uint32_t>(1, server_now(server.get()));
        server_service(server.get(), 0);
        EXPECT_EQ(server->round_asks.size(), 2u) << "the round's end did not wait";
    }
    const struct {
        const char* line;
        uint32_t crc, tower_cell;
    } changes[] = {{"The map changes to tower", files.tower_crc, 0x2040A0u},
                   {"The map changes to hills", files.hills_crc, server_map_air}};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(changes[i].line);
        ASSERT_TRUE(pump({&admin, &late}, [&] { return late.count(PACKET_STATE_DATA) > 1 + i; }, 20000));
        ASSERT_GE(system_lines(late).size(), size_t(2 + i));
        EXPECT_EQ(system_lines(late)[1 + size_t(i)], changes[i].line);
        // The next change's map may be on its way already.
        server_fixture::ScriptedClient given = round_of_state(late, 2 + i);
        EXPECT_EQ(given.count(PACKET_STATE_DATA), 1);
        seen = server_fixture::joiner_map(given);
        ASSERT_FALSE(seen.cells.empty());
        EXPECT_EQ(server_map_get(&seen, 256, 256, 10), changes[i].tower_cell);
        if (i == 1) {
            EXPECT_EQ(server->map_crc, changes[i].crc);
            EXPECT_EQ(server_fixture::joiner_map_differences(given, seen, server->map), 0u);
        }
    }
    EXPECT_FALSE(server_round_change_pending(server.get()));
    EXPECT_EQ(server->match.next_round_at, 0u);
}

// A server without a map file plays the generated world of its seed; a won round starts that
// world again (loaded on the worker), not another terrain, and a client gets it exactly.
TEST_F(ServerEncoderThreadsNet, AGeneratedWorldsNextRoundIsThatWorldAgain)
{
    ServerOptions options;
    options.world_seed = map_default_seed;
    open_with(options);
    const uint32_t crc = server->map_crc;
    server_fixture::ScriptedClient client;
    connect_ready(client);
    client.received.clear();
    server->match.next_round_at = std::max<uint32_t>(1, server_now(server.get()));
    ASSERT_TRUE(pump({&client}, [&] { return client.count(PACKET_STATE_DATA) > 0; }, 20000));
    EXPECT_EQ(server->map_crc, crc);
    std::vector<int32_t> world(map_cell_count);
    map_generate(world.data(), map_default_seed);
    size_t apart = 0;
    for (size_t i = 0; i < world.size(); i++)
        apart += (world[i] == -1) != (server->map.cells[i] == -1);
    EXPECT_EQ(apart, 0u) << "cells solid on one map and air on the other";
    ServerMap seen = server_fixture::joiner_map(client);
    ASSERT_FALSE(seen.cells.empty());
    EXPECT_EQ(server_fixture::joiner_map_differences(client, seen, server->map), 0u);
}

// One tick of our server with 32 players in a match: movement of every player, their shots,
// grenades, restocks and the intel, and the world updates every 100 ms of them. Prints the CPU
// time per tick and its ratio to the 1 ms a tick may take and to the 0.25 ms it should.
// Then the event: 1,000 block changes and a joiner served over loopback right after them,
// on the generated map and on a map of 32 MiB; prints the longest tick from the first change
// to the joiner's state message and its ratio to a quiet tick of the same server. Last, a
// round's end that changes the map with a client on the server (to the generated map, to the
// 32 MiB one, and the 32 MiB map's own next round): the longest tick until the client has it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "file.h"
#include "log.h"
#include "map.h"
#include "server.h"
#include "server_internal.h"

namespace {

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A server without a socket, its clock in the benchmark's hand, and 32 players walking,
// jumping and firing over the generated map.
std::unique_ptr<Server> make_match()
{
    log_set_threshold(LOG_WARN);
    auto server = std::make_unique<Server>();
    ServerOptions options;
    options.open_socket = false;
    options.manual_clock = true;
    if (!server_open(server.get(), options))
        abort();
    for (int i = 0; i < 32; i++) {
        char name[16];
        snprintf(name, sizeof name, "Player%d", i);
        int slot = server_player_add(server.get(), name, uint8_t(i % 2), uint8_t(i % 3));
        if (slot < 0)
            abort();
        uint8_t keys = uint8_t(0x01 | (i % 4 == 1 ? 0x04 : 0) | (i % 5 == 0 ? 0x80 : 0));
        uint8_t input[] = {3, uint8_t(slot), keys};
        server_intake(server.get(), slot, input, sizeof input);
        uint8_t fire[] = {4, uint8_t(slot), uint8_t(i % 2)};
        server_intake(server.get(), slot, fire, sizeof fire);
    }
    return server;
}

void BM_ServerTick32Players(benchmark::State& state)
{
    auto server = make_match();
    uint32_t now = 0;
    long tick = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Every second each player turns, so that they keep meeting new ground.
        if (tick++ % 62 == 0) {
            for (int slot = 0; slot < 32; slot++) {
                float angle = float(rand() % 628) * 0.01f;
                uint8_t message[13] = {1};
                float o[3] = {std::cos(angle), std::sin(angle), 0};
                memcpy(message + 1, o, sizeof o);
                server_intake(server.get(), slot, message, sizeof message);
            }
        }
        now += server_tick_ms;
        server_clock_set(server.get(), now);
        double start = cpu_seconds();
        server_service(server.get(), 0);
        seconds += cpu_seconds() - start;
    }
    double per_tick = seconds / double(state.iterations());
    state.counters["cpu_us_per_tick"] = per_tick * 1e6;
    state.counters["ratio_to_1ms_must"] = per_tick / 1e-3;
    state.counters["ratio_to_250us_goal"] = per_tick / 250e-6;
    int alive = 0;
    for (const ServerClient& c : server->clients)
        alive += c.alive;
    state.counters["alive_at_end"] = alive;
    server_close(server.get());
}
BENCHMARK(BM_ServerTick32Players)->Unit(benchmark::kMicrosecond);

// ---- a joiner after block changes -------------------------------------------------------

using Clock = std::chrono::steady_clock;

// A map whose VXL is about 32 MiB: the lower 32 layers a three-dimensional checkerboard of
// cells in many colours (every solid cell shows, each in a span of its own), solid below.
std::string big_map_file; // removed at the end

const std::string& big_map_path()
{
    std::string& path = big_map_file;
    if (!path.empty())
        return path;
    std::vector<int32_t> cells(map_cell_count, -1);
    uint32_t seed = 7;
    for (int y = 0; y < map_size_y; y++)
        for (int z = 0; z < map_size_z; z++)
            for (int x = 0; x < map_size_x; x++) {
                seed = seed * 1103515245u + 12345u;
                if (y < 2 || (y < 34 && (x + y + z) % 2 == 0))
                    cells[map_index(x, y, z)] = int32_t((seed >> 8) & 0xFFFFFF);
            }
    std::vector<uint8_t> vxl = map_encode_vxl(cells.data());
    path = "/tmp/bench_server_big_" + std::to_string(getpid()) + ".vxl";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(vxl.data(), 1, vxl.size(), f) != vxl.size())
        abort();
    fclose(f);
    return path;
}

struct TickFigures {
    double longest = 0, quiet = 0, quiet_longest = 0, map_mib = 0;
};
TickFigures join_ticks[2];

// A bare ENet client that counts the state messages it gets: one per map it is given.
void counting_client(uint16_t port, std::atomic<int>* states, std::atomic<bool>* stop)
{
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    enet_host_compress_with_range_coder(host);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    ENetPeer* peer = enet_host_connect(host, &address, 1, 3);
    ENetEvent event;
    while (!*stop) {
        if (enet_host_service(host, &event, 1) <= 0)
            continue;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            if (event.packet->dataLength > 0 && event.packet->data[0] == 15) // PacketStateData
                ++*states;
            enet_packet_destroy(event.packet);
        }
    }
    enet_peer_disconnect_now(peer, 0);
    enet_host_destroy(host);
}

double timed_service(Server* server)
{
    auto start = Clock::now();
    server_service(server, 0);
    double spent = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return spent;
}

void BM_ServerTickServingAJoiner(benchmark::State& state)
{
    log_set_threshold(LOG_WARN);
    int which = int(state.range(0));
    TickFigures& f = join_ticks[which];
    for (auto _ : state) {
        auto server = std::make_unique<Server>();
        ServerOptions options;
        options.port = 0;
        if (which == 1)
            options.map_path = big_map_path();
        if (!server_open(server.get(), options)) {
            state.SkipWithError("the server did not open");
            return;
        }
        f.map_mib = double(server->map_decompressed_size) / double(1 << 20);
        double quiet = 0;
        for (int i = 0; i < 100; i++)
            quiet += timed_service(server.get());
        f.quiet = quiet / 100;
        // 1,000 block changes, ten per tick, dug into the ground across the map.
        double longest = 0;
        for (int i = 0; i < 1000; i++) {
            int x = 20 + (i * 37) % 470, y = 20 + (i * 91) % 470;
            char line[64];
            snprintf(line, sizeof line, "block 1 %d %d 20", x, y);
            server_script_command(server.get(), line);
            if (i % 10 == 9)
                longest = std::max(longest, timed_service(server.get()));
        }
        std::atomic<int> states{0};
        std::atomic<bool> stop{false};
        std::thread client(counting_client, server->host->address.port, &states, &stop);
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (states == 0 && Clock::now() < deadline)
            longest = std::max(longest, timed_service(server.get()));
        stop = true;
        client.join();
        if (states == 0)
            state.SkipWithError("the joiner was not served");
        f.longest = std::max(f.longest, longest);
        state.SetIterationTime(longest);
        state.counters["longest_tick_ms"] = longest * 1e3;
        state.counters["quiet_tick_ms"] = f.quiet * 1e3;
        state.counters["map_mib"] = f.map_mib;
        server_close(server.get());
    }
}
BENCHMARK(BM_ServerTickServingAJoiner)->DenseRange(0, 1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- a map rotation with a client on the server ------------------------------------------

TickFigures rotation_ticks[4];


std::string generated_map_file; // removed at the end

const std::string& generated_map_path()
{
    std::string& path = generated_map_file;
    if (path.empty()) {
        std::vector<int32_t> cells(map_cell_count);
        map_generate(cells.data(), map_default_seed);
        std::vector<uint8_t> vxl = map_encode_vxl(cells.data());
        path = "/tmp/bench_server_generated_" + std::to_string(getpid()) + ".vxl";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(vxl.data(), 1, vxl.size(), f) != vxl.size())
            abort();
        fclose(f);
    }
    return path;
}

// A client plays on the generated map; the round is won and its pause is over, so the match
// moves the server to the next map of the rotation (0: the generated one again, 1: the 32 MiB
// one), or (2) a server of the 32 MiB map alone starts the round on it again, or (3) four
// clients play and the rotation brings the 32 MiB map; the ticks go on until every client has
// the new round's map. The longest of those ticks, and the longest and the mean of 100 quiet
// ticks before with the clients on the server.
void BM_ServerTickDuringARotation(benchmark::State& state)
{
    log_set_threshold(LOG_WARN);
    int which = int(state.range(0));
    TickFigures& f = rotation_ticks[which];
    for (auto _ : state) {
        auto server = std::make_unique<Server>();
        ServerOptions options;
        options.port = 0;
        if (which == 2)
            options.maps = {big_map_path()};
        else
            options.maps = {generated_map_path(), which == 0 ? generated_map_path() : big_map_path()};
        options.map_path = options.maps[0];
        if (!server_open(server.get(), options)) {
            state.SkipWithError("the server did not open");
            return;
        }
        const int clients = which == 3 ? 4 : 1;
        std::atomic<int> states{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; i++)
            threads.emplace_back(counting_client, server->host->address.port, &states, &stop);
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (states < clients && Clock::now() < deadline)
            timed_service(server.get());
        double quiet = 0, quiet_longest = 0;
        for (int i = 0; i < 100; i++) {
            double tick = timed_service(server.get());
            quiet += tick;
            quiet_longest = std::max(quiet_longest, tick);
        }
        f.quiet = quiet / 100;
        f.quiet_longest = std::max(f.quiet_longest, quiet_longest);
        // The round was won and its pause ends now: the next service starts the new round.
        server->match.next_round_at = std::max<uint32_t>(1, server_now(server.get()));
        double longest = 0;
        int services = 0;
        while (states < 2 * clients && Clock::now() < deadline) {
            longest = std::max(longest, timed_service(server.get()));
            services++;
        }
        stop = true;
        for (std::thread& t : threads)
            t.join();
        if (states < 2 * clients)
            state.SkipWithError("a client did not get the new map");
        f.map_mib = double(server->map_decompressed_size) / double(1 << 20);
        f.longest = std::max(f.longest, longest);
        state.SetIterationTime(longest);
        state.counters["longest_tick_ms"] = longest * 1e3;
        state.counters["quiet_tick_ms"] = f.quiet * 1e3;
        state.counters["quiet_longest_ms"] = quiet_longest * 1e3;
        state.counters["services"] = services;
        state.counters["map_mib"] = f.map_mib;
        server_close(server.get());
    }
}
BENCHMARK(BM_ServerTickDuringARotation)->DenseRange(0, 3)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const char* names[2] = {"generated map", "32 MiB map"};
    for (int i = 0; i < 2; i++)
        if (join_ticks[i].quiet > 0)
            printf("%s (%.1f MiB VXL): longest tick %.2f ms while a joiner is served after 1,000 block changes, "
                   "%.0f times a quiet tick of %.3f ms\n",
                   names[i], join_ticks[i].map_mib, join_ticks[i].longest * 1e3,
                   join_ticks[i].longest / join_ticks[i].quiet, join_ticks[i].quiet * 1e3);
    const char* rotations[4] = {"rotation to the generated map", "rotation to the 32 MiB map",
                                "the 32 MiB map's next round (one map)", "rotation to the 32 MiB map, 4 clients"};
    for (int i = 0; i < 4; i++)
        if (rotation_ticks[i].quiet > 0)
            printf("%s (%.1f MiB VXL): longest tick %.2f ms until the clients have it, "
                   "%.0f times a quiet tick of %.3f ms (the longest of 100 quiet ticks %.3f ms)\n",
                   rotations[i], rotation_ticks[i].map_mib, rotation_ticks[i].longest * 1e3,
                   rotation_ticks[i].longest / rotation_ticks[i].quiet, rotation_ticks[i].quiet * 1e3,
                   rotation_ticks[i].quiet_longest * 1e3);
    if (!generated_map_file.empty())
        unlink(generated_map_file.c_str());
    if (!big_map_file.empty())
        unlink(big_map_file.c_str());
    benchmark::Shutdown();
    return 0;
}

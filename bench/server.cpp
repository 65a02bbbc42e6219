// One tick of our server with 32 players in a match: movement of every player, their shots,
// grenades, restocks and the intel, and the world updates every 100 ms of them. Prints the CPU
// time per tick and its ratio to the 1 ms a tick may take and to the 0.25 ms it should.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "log.h"
#include "server.h"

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

} // namespace

BENCHMARK_MAIN();

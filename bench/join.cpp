// bench_join - a join from the click to the first game frame, as the client's frame loop
// runs it at 60 frames a second: against our server on a thread of its own over loopback,
// and against a port where nothing answers (until the browser is back). Prints the longest
// frame of each, the time from the map's last byte (on the wire from the server) to the
// first game frame, and their ratio to a quiet frame of the same connection afterwards.
// Goal: no frame over 50 ms either way, the first game frame at most 100 ms after the map.
#include <benchmark/benchmark.h>

#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "hud.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void no_cursor(int) {}
// The network timers' clock: the window's needs a window.
double steady_clock_seconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
void no_cursor_position(double* x, double* y) { *x = *y = 0; }

struct JoinFigures {
    double longest = 0;          // the longest frame from the click on
    double after_map = -1;       // map's last byte to the first game frame
    double quiet = 0;            // mean frame of the connection afterwards
    int frames = 0;
};
JoinFigures reachable_worst, unreachable_worst;

void keep_worst(JoinFigures& worst, const JoinFigures& f)
{
    worst.longest = std::max(worst.longest, f.longest);
    worst.after_map = std::max(worst.after_map, f.after_map);
    worst.quiet = std::max(worst.quiet, f.quiet);
    worst.frames = std::max(worst.frames, f.frames);
}

// The map cache of the benchmark's client; the network module keeps the pointer.
std::string cache_folder;

void prepare_client(const std::string& cache)
{
    cache_folder = cache;
    static bool ready = network_init();
    if (!ready)
        abort();
    log_set_threshold(LOG_WARN);
    network_clock = steady_clock_seconds;
    hud_cursor_mode = no_cursor;
    hud_cursor_position = no_cursor_position;
    hud_serverlist.on_enter = nullptr; // no list downloads or pings from the benchmark
    // The map's arrays exist before any join, as the client's start-up makes them.
    map_init();
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    network_cache_folder = cache_folder.c_str();
    hud_change(&hud_serverlist);
}

// One frame of the loop: the work (the click, or the network service) timed, then the rest
// of a 60 Hz frame slept.
template <typename Work>
double frame(Work work)
{
    auto start = Clock::now();
    work();
    double spent = seconds_since(start);
    double rest = 1.0 / 60.0 - spent;
    if (rest > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(rest));
    return spent;
}

JoinFigures join_once(uint16_t port, std::atomic<double>* map_sent_at, Clock::time_point epoch, bool reachable)
{
    JoinFigures f;
    std::string address = "brv://127.0.0.1:" + std::to_string(port);
    gamestate.team_1.name[0] = 0;
    f.longest = frame([&] { hud_join(address.c_str()); });
    f.frames = 1;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        bool playing = hud_active == &hud_ingame && network_connected && !network_map_loading &&
                       gamestate.team_1.name[0];
        if (reachable && playing) {
            double now = std::chrono::duration<double>(Clock::now() - epoch).count();
            if (double sent = map_sent_at->load(); sent > 0)
                f.after_map = now - sent;
            break;
        }
        if (!reachable && hud_active == &hud_serverlist && !network_connected)
            break;
        f.longest = std::max(f.longest, frame([] { network_update(); }));
        f.frames++;
    }
    if (Clock::now() >= deadline)
        fprintf(stderr, "join did not end: screen %s, connected %d, loading %d, team '%s'\n",
                hud_active == &hud_ingame ? "in-game" : hud_active == &hud_serverlist ? "browser" : "other",
                int(network_connected), int(network_map_loading), gamestate.team_1.name);
    if (reachable) {
        double total = 0;
        for (int i = 0; i < 30; i++)
            total += frame([] { network_update(); });
        f.quiet = total / 30;
        network_disconnect();
    }
    return f;
}

void BM_JoinOurServer(benchmark::State& state)
{
    std::string folder = "/tmp/bench_join_" + std::to_string(getpid()) + "/";
    prepare_client(folder + "cache/");
    auto server = std::make_unique<Server>();
    ServerOptions options;
    options.port = 0;
    if (!server_open(server.get(), options)) {
        state.SkipWithError("the server did not open");
        return;
    }
    uint16_t port = server->host->address.port;
    std::atomic<bool> stop{false};
    std::atomic<double> map_sent_at{0};
    Clock::time_point epoch = Clock::now();
    std::thread thread([&] {
        // The map's last byte is on its way once the client's map and state are queued and
        // ENet has put every queued command on the wire (over loopback it arrives at once).
        while (!stop) {
            server_service(server.get(), 1);
            bool on_wire = false;
            for (const ServerClient& c : server->clients)
                if (c.peer && c.stage >= ClientStage::ready && enet_list_empty(&c.peer->outgoingCommands))
                    on_wire = true;
            if (on_wire && map_sent_at == 0) // reset by each join
                map_sent_at = std::chrono::duration<double>(Clock::now() - epoch).count();
        }
    });
    for (auto _ : state) {
        map_sent_at = 0;
        std::filesystem::remove_all(folder + "cache/");
        std::filesystem::create_directories(folder + "cache/");
        JoinFigures f = join_once(port, &map_sent_at, epoch, true);
        state.SetIterationTime(f.longest);
        keep_worst(reachable_worst, f);
        state.counters["longest_ms"] = f.longest * 1e3;
        state.counters["after_map_ms"] = f.after_map * 1e3;
        state.counters["quiet_ms"] = f.quiet * 1e3;
    }
    stop = true;
    thread.join();
    server_close(server.get());
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_JoinOurServer)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JoinNobody(benchmark::State& state)
{
    std::string folder = "/tmp/bench_join_" + std::to_string(getpid()) + "/";
    prepare_client(folder + "cache/");
    // A port held bound that never answers.
    ENetSocket silent = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    if (silent == ENET_SOCKET_NULL || enet_socket_bind(silent, &address) != 0 ||
        enet_socket_get_address(silent, &address) != 0) {
        state.SkipWithError("no silent socket");
        return;
    }
    std::atomic<double> unused{0};
    for (auto _ : state) {
        JoinFigures f = join_once(address.port, &unused, Clock::now(), false);
        state.SetIterationTime(f.longest);
        keep_worst(unreachable_worst, f);
        state.counters["longest_ms"] = f.longest * 1e3;
        state.counters["frames"] = f.frames;
    }
    enet_socket_destroy(silent);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_JoinNobody)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const JoinFigures &r = reachable_worst, &u = unreachable_worst;
    printf("\njoin of our server: longest frame %.1f ms (%.0f times a quiet frame of %.3f ms), first game frame "
           "%.1f ms after the map's last byte, %d frames\n",
           r.longest * 1e3, r.quiet > 0 ? r.longest / r.quiet : 0.0, r.quiet * 1e3, r.after_map * 1e3, r.frames);
    printf("join of a port where nobody answers: longest frame %.1f ms (%.0f times that quiet frame), %d frames "
           "until the browser is back\n",
           u.longest * 1e3, r.quiet > 0 ? u.longest / r.quiet : 0.0, u.frames);
    printf("goal: no frame over 50 ms either way; the first game frame at most 100 ms after the map\n");
    benchmark::Shutdown();
    return 0;
}

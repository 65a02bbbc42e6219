// bench_network - on loopback against our own server (in this process, on its own thread):
// the time from connecting to the state message, and from the state message to a decoded
// map in the client; and the client's decompression beside libdeflate's own on the same
// bytes. Prints the figures and the ratio measured in the same run.
#include "log.h"
#include "map.h"
#include "network.h"
#include "network_internal.h"
#include "server.h"
#include "texture.h"

#include "bench_common.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Our server with the generated map, serviced on a thread of its own.
struct ServerThread {
    Server server;
    std::thread thread;
    std::atomic<bool> stop{false};
    uint16_t port = 0;

    ServerThread()
    {
        log_set_threshold(LOG_WARN);
        enet_initialize();
        ServerOptions options;
        options.port = 0;
        if (!server_open(&server, options))
            abort();
        port = server.host->address.port;
        thread = std::thread([this] {
            while (!stop)
                server_service(&server, 1);
        });
    }
    ~ServerThread()
    {
        stop = true;
        thread.join();
        server_close(&server);
    }
};

ServerThread& server_thread()
{
    static ServerThread* s = new ServerThread; // lives for the whole run
    return *s;
}

// Connects a bare ENet client and collects every message up to the state message.
std::vector<Bytes> connect_until_state(uint16_t port)
{
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    enet_host_compress_with_range_coder(host);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    ENetPeer* peer = enet_host_connect(host, &address, 1, protocol_version_3);
    std::vector<Bytes> messages;
    bool done = false;
    auto start = Clock::now();
    while (!done && seconds_since(start) < 20) {
        ENetEvent event;
        if (enet_host_service(host, &event, 1) <= 0)
            continue;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            messages.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
            done = messages.back()[0] == PACKET_STATE_DATA;
            enet_packet_destroy(event.packet);
        }
    }
    enet_peer_disconnect_now(peer, 0);
    enet_host_flush(host);
    enet_host_destroy(host);
    return messages;
}

double fake_clock() { return 0; }
void drop_send(uint8_t, const uint8_t*, size_t) {}

void BM_ConnectToStateMessage(benchmark::State& state)
{
    ServerThread& s = server_thread();
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<Bytes> messages = connect_until_state(s.port);
        if (messages.empty() || messages.back()[0] != PACKET_STATE_DATA)
            state.SkipWithError("no state message");
        for (const Bytes& m : messages)
            bytes += m.size();
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["map_kib"] = double(s.server.map_encoding->compressed.size()) / 1024;
}
BENCHMARK(BM_ConnectToStateMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The state message's map part in the client: decompression, CRC, decode and cache file.
void BM_StateMessageToDecodedMap(benchmark::State& state)
{
    std::vector<Bytes> messages = connect_until_state(server_thread().port);
    static std::string cache = "/tmp/korvane-bench-cache-" + std::to_string(getpid()) + "/";
    std::string command = "mkdir -p " + cache;
    if (system(command.c_str()) != 0)
        abort();
    network_cache_folder = cache.c_str();
    network_clock = fake_clock;
    network_send_hook = drop_send;
    map_init();
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i + 1 < messages.size(); i++)
            network_dispatch(messages[i].data(), messages[i].size());
        state.ResumeTiming();
        network_dispatch(messages.back().data(), messages.back().size());
    }
    command = "rm -rf " + cache;
    if (system(command.c_str()) != 0)
        abort();
}
BENCHMARK(BM_StateMessageToDecodedMap)->Unit(benchmark::kMillisecond)->Iterations(10);

// The client's decompression (a guessed size doubled until the stream fits) beside one
// libdeflate call into a buffer of the known size, on the server's map stream.
void BM_DecompressionClientBesideLibdeflate(benchmark::State& state)
{
    const Bytes& stream = server_thread().server.map_encoding->compressed;
    Bytes out(network_map_decompressed_max);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    double client_seconds = 0, library_seconds = 0;
    size_t produced = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        uint8_t* map = nullptr;
        size_t size = 0;
        if (!network_map_inflate(stream.data(), stream.size(), network_map_decompressed_max, &map, &size))
            state.SkipWithError("client inflate failed");
        free(map);
        client_seconds += seconds_since(t0);
        auto t1 = Clock::now();
        libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &produced);
        library_seconds += seconds_since(t1);
        benchmark::DoNotOptimize(produced);
    }
    libdeflate_free_decompressor(d);
    double n = double(state.iterations());
    state.counters["client_MiB_per_s"] = double(produced) * n / client_seconds / (1 << 20);
    state.counters["libdeflate_MiB_per_s"] = double(produced) * n / library_seconds / (1 << 20);
    state.counters["client_over_libdeflate_time"] = client_seconds / library_seconds;
    state.counters["output_MiB"] = double(produced) / (1 << 20);
}
BENCHMARK(BM_DecompressionClientBesideLibdeflate)->Unit(benchmark::kMillisecond)->Iterations(20);

// A server floods the client: 25,000 fog colours, then 75,000 mixed messages (chat, block
// actions, tool changes, fog). The client's frame-by-frame service is called until all
// have arrived; the figure is the longest single call, which a frame would wait for. With a
// display (Xvfb) the fog texture exists and is redrawn and uploaded as in the game.
void BM_FloodLongestFrame(benchmark::State& state)
{
    static bool ready = [] {
        if (!network_init())
            abort();
        map_init();
        if (bench_window("bench_network"))
            texture_init(fog_color);
        return true;
    }();
    (void)ready;
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    ENetHost* server = enet_host_create(&address, 2, 1, 0, 0);
    enet_host_compress_with_range_coder(server);
    ENetAddress target = server->address;
    enet_address_set_host_ip(&target, "127.0.0.1");
    network_peer = enet_host_connect(network_host, &target, 1, protocol_version_3);
    ENetPeer* client = nullptr;
    bool up = false;
    for (auto start = Clock::now(); (!up || !client) && seconds_since(start) < 10;) {
        ENetEvent e;
        if (enet_host_service(server, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_CONNECT)
            client = e.peer;
        if (enet_host_service(network_host, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_CONNECT)
            up = true;
    }
    if (!up || !client) {
        state.SkipWithError("no loopback connection");
        return;
    }
    network_connected = true;
    network_clock = fake_clock;
    network_send_hook = drop_send;
    auto send = [&](const Bytes& m) {
        enet_peer_send(client, 0, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
    };
    double longest = 0, total = 0;
    int calls = 0;
    for (auto _ : state) {
        uint64_t before = network_messages_received;
        for (int i = 0; i < 25000; i++)
            send({PACKET_FOG_COLOR, 0, uint8_t(i), uint8_t(i >> 8), 40});
        for (int i = 0; i < 75000; i++) {
            switch (i % 4) {
            case 0: send({PACKET_CHAT_MESSAGE, 33, 0, 'f', 'l', 'o', 'o', 'd', 0}); break;
            case 1: send({PACKET_BLOCK_ACTION, 33, 0, uint8_t(i), 0, 0, 0, 9, 0, 0, 0, 40, 0, 0, 0}); break;
            case 2: send({PACKET_SET_TOOL, 33, uint8_t(i % 4)}); break;
            default: send({PACKET_FOG_COLOR, 0, 1, 2, uint8_t(i)}); break;
            }
        }
        enet_host_flush(server);
        while (network_messages_received - before < 100000) {
            auto t0 = Clock::now();
            network_update();
            double t = seconds_since(t0);
            longest = std::max(longest, t);
            total += t;
            calls++;
            enet_host_service(server, nullptr, 0);
        }
    }
    state.counters["longest_frame_ms"] = longest * 1000;
    state.counters["frames"] = calls;
    state.counters["mean_frame_ms"] = total * 1000 / std::max(calls, 1);
    state.counters["fog_texture"] = texture_fog.pixels ? 1 : 0;
    network_connected = false;
    enet_peer_reset(network_peer);
    network_peer = nullptr;
    enet_host_destroy(server);
}
BENCHMARK(BM_FloodLongestFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// One tick of our server with bots: 32 bots alone, and 28 bots with 4 clients on loopback
// (the server's 32 slots hold no more), each bot looking, choosing, finding its way, aiming and
// firing, the match moving them, and the world updates reaching the clients. Prints the CPU
// time per tick with its ratios to the 2 ms a tick may take and the 0.5 ms it should, the
// slowest tick seen and how many took longer than the goal, and the
// server's memory: what its records, map and bots hold, and the process's resident size.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "bot.h"
#include "log.h"
#include "server.h"

namespace {

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double resident_bytes()
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double kib = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %lf", &kib) == 1)
            break;
    fclose(f);
    return kib * 1024;
}

// A bare ENet client that joins the given team and then only listens.
struct Listener {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    int slot = -1;
    bool joined = false;
    long messages = 0;

    void connect(uint16_t port)
    {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        enet_host_compress_with_range_coder(host);
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = port;
        peer = enet_host_connect(host, &address, 1, protocol_version_3);
    }
    void service(uint8_t team)
    {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            messages++;
            const uint8_t* d = event.packet->data;
            if (event.packet->dataLength > 1 && d[0] == PACKET_STATE_DATA && slot < 0) {
                slot = d[1];
                PacketExistingPlayer join{};
                join.player_id = uint8_t(slot);
                join.team = team;
                join.weapon = weapon_smg;
                join.tool = tool_kind_gun;
                snprintf(join.name, sizeof join.name, "Listener");
                uint8_t message[1 + packet_body_max] = {PACKET_EXISTING_PLAYER};
                size_t size = packet_encode(join, message + 1) + 1;
                enet_peer_send(peer, 0, enet_packet_create(message, size, ENET_PACKET_FLAG_RELIABLE));
            }
            if (d[0] == PACKET_CREATE_PLAYER && event.packet->dataLength > 1 && d[1] == slot)
                joined = true;
            enet_packet_destroy(event.packet);
        }
    }
    ~Listener()
    {
        if (host)
            enet_host_destroy(host);
    }
};

struct Match {
    std::unique_ptr<Server> server = std::make_unique<Server>();
    std::vector<std::unique_ptr<Listener>> clients;
    uint32_t now = 1000;

    void round()
    {
        now += server_tick_ms;
        server_clock_set(server.get(), now);
        server_service(server.get(), 0);
    }
    void service_clients()
    {
        for (size_t i = 0; i < clients.size(); i++)
            clients[i]->service(uint8_t(i % 2));
    }
};

std::unique_ptr<Match> make_match(int bots, int clients)
{
    log_set_threshold(LOG_ERROR);
    enet_initialize();
    auto m = std::make_unique<Match>();
    ServerOptions options;
    options.port = 0;
    options.open_socket = clients > 0;
    options.manual_clock = true;
    if (!server_open(m->server.get(), options))
        abort();
    server_clock_set(m->server.get(), m->now);
    for (int i = 0; i < clients; i++) {
        m->clients.push_back(std::make_unique<Listener>());
        m->clients.back()->connect(m->server->host->address.port);
    }
    // The clients first, then the bots fill the rest of the slots.
    for (int round = 0; round < 5000; round++) {
        m->round();
        m->service_clients();
        bool all = true;
        for (auto& c : m->clients)
            all = all && c->joined;
        if (all)
            break;
    }
    server_bots_init(m->server.get(), bots);
    // A minute of play, so that the bots are spread over the map and fighting.
    for (int i = 0; i < 60 * 1000 / int(server_tick_ms); i++) {
        m->round();
        if (i % 8 == 0)
            m->service_clients();
    }
    return m;
}

void BM_ServerTickWithBots(benchmark::State& state)
{
    int bots = int(state.range(0)), clients = int(state.range(1));
    auto m = make_match(bots, clients);
    double seconds = 0, worst = 0;
    long over_half_ms = 0;
    long rounds = 0;
    for (auto _ : state) {
        double start = cpu_seconds();
        m->round();
        double spent = cpu_seconds() - start;
        seconds += spent;
        worst = spent > worst ? spent : worst;
        over_half_ms += spent > 0.5e-3;
        if (++rounds % 8 == 0)
            m->service_clients();
    }
    double per_tick = seconds / double(state.iterations());
    const Server& s = *m->server;
    int playing = 0, joined_clients = 0;
    for (int slot = 0; slot < server_slots; slot++) {
        playing += server_bot_in_slot(&s, slot);
        joined_clients += s.clients[slot].stage == ClientStage::joined && s.clients[slot].peer;
    }
    state.counters["bots"] = playing;
    state.counters["clients"] = joined_clients;
    state.counters["cpu_us_per_tick"] = per_tick * 1e6;
    state.counters["ratio_to_2ms_must"] = per_tick / 2e-3;
    state.counters["ratio_to_500us_goal"] = per_tick / 500e-6;
    state.counters["worst_tick_us"] = worst * 1e6;
    state.counters["ticks_over_500us"] = double(over_half_ms);
    double held = double(sizeof(Server)) + double(s.map.cells.capacity() * sizeof(s.map.cells[0])) +
                  double(s.map_encoding->compressed.capacity() + s.map_encoding->chunk_messages.capacity() +
                         (s.map_original ? s.map_original->capacity() : 0));
    state.counters["server_MiB"] = held / (1 << 20);
    state.counters["bots_MiB"] = double(server_bots_memory(&s)) / (1 << 20);
    state.counters["process_rss_MiB"] = resident_bytes() / (1 << 20);
    server_close(m->server.get());
}
BENCHMARK(BM_ServerTickWithBots)->Args({32, 0})->Args({28, 4})->Unit(benchmark::kMicrosecond);

// The one way a round searches at most: across the server's own map from one team's end to
// the other's, within the bots' budget of columns.
void BM_BotPathSearch(benchmark::State& state)
{
    log_set_threshold(LOG_ERROR);
    static ServerMap map;
    server_map_generate(&map);
    BotSearch* search = bot_search_create();
    BotPath path;
    Vec3 from{40.5f, 256.5f, 0}, to{472.5f, 256.5f, 0};
    Vec3i start{40, 256, bot_floor_depth(&map, from)}, goal{472, 256, bot_floor_depth(&map, to)};
    for (auto _ : state)
        benchmark::DoNotOptimize(bot_path_find(search, &map, start, goal, int(state.range(0)), nullptr, 0, &path));
    state.counters["steps"] = path.count;
    bot_search_destroy(search);
}
BENCHMARK(BM_BotPathSearch)->Arg(3000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

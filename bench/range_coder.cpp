// bench_range_coder - what ENet's range coder costs our server and what it buys: a server
// with 28 players walking (its own, without sockets) and 4 clients on loopback, first while the
// 4 join (the map's chunks), then for 5 s of play (world updates every 100 ms, reports,
// chat-free). The server's host compresses through a wrapper around ENet's own range coder
// that times every call and keeps what it gave back; the wire stays as it is. Prints the
// coder's share of the server's time in each phase, how much it shrank datagrams by size,
// and how many datagrams each client got per world update.
#include <benchmark/benchmark.h>

#include <enet/enet.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "log.h"
#include "network_packets.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;

// One row of the report: the datagrams whose size is under the bound `below` and not under that of
// an earlier row. The counts are doubles so that the shares and averages divide without casts.
struct SizeClass {
    const char* name;
    size_t below;
    double calls = 0, bytes_in = 0, bytes_out = 0, shrunk = 0, seconds = 0;
};

// Both the context ENet hands to the two callbacks and the running totals. A plain copy serves as
// a snapshot of the totals; it copies the coder pointer too but does not own the coder.
struct CoderLog {
    void* coder = nullptr;
    // The bounds must ascend, because the first one above the size wins: 199 bytes falls in the
    // first class, 200 in the second, 1,200 in the third. The last bound is the largest size_t, so
    // it takes the rest.
    SizeClass classes[3] = {{"under 200 bytes", 200}, {"200 to 1,199", 1200}, {"1,200 and more", size_t(-1)}};
    double seconds = 0;
};
CoderLog coder_log;

// ENet passes the datagram in `count` pieces, with `limit` as their total size. A result of 0
// means that the coder gave up, for instance because the output did not fit.
size_t ENET_CALLBACK timed_compress(void* context, const ENetBuffer* in, size_t count, size_t limit, enet_uint8* out,
                                    size_t out_limit)
{
    auto* log = static_cast<CoderLog*>(context);
    auto start = Clock::now();
    size_t result = enet_range_coder_compress(log->coder, in, count, limit, out, out_limit);
    double spent = std::chrono::duration<double>(Clock::now() - start).count();
    log->seconds += spent;
    for (SizeClass& c : log->classes)
        if (limit < c.below) {
            c.calls++;
            c.bytes_in += double(limit);
            // ENet sends the datagram as it was unless the coder made it smaller.
            bool smaller = result > 0 && result < limit;
            // With 300 bytes in, a result of 180 adds 180 here and one to `shrunk`; a result of 0
            // adds the full 300 and leaves `shrunk` alone.
            c.bytes_out += double(smaller ? result : limit);
            c.shrunk += smaller;
            c.seconds += spent;
            break;
        }
    return result;
}

// Needed because the clients compress what they send. Its time is part of the service time but
// does not enter the log, so the coder's seconds are those of compression.
size_t ENET_CALLBACK plain_decompress(void* context, const enet_uint8* in, size_t limit, enet_uint8* out,
                                      size_t out_limit)
{
    return enet_range_coder_decompress(static_cast<CoderLog*>(context)->coder, in, limit, out, out_limit);
}

// `state` is set once the join has been sent, `joined` once a create-player message has arrived.
// `received` counts messages of every kind, not datagrams.
struct Client {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool state = false, joined = false;
    long received = 0;
};

// Takes all waiting events without blocking, since the server runs on the same thread. The join
// queued here goes out with a following enet_host_service call of the loop.
void client_service(Client& c, uint8_t slot_hint)
{
    ENetEvent event;
    while (enet_host_service(c.host, &event, 0) > 0) {
        if (event.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        c.received++;
        const uint8_t* d = event.packet->data;
        // The length check covers the read of d[1], and `c.state` keeps a later state message from
        // sending a second join.
        if (event.packet->dataLength > 1 && d[0] == PACKET_STATE_DATA && !c.state) {
            c.state = true;
            PacketExistingPlayer join{};
            join.player_id = d[1];
            join.team = slot_hint % 2;
            join.weapon = 0;
            join.tool = 2;
            snprintf(join.name, sizeof join.name, "Client%u", unsigned(slot_hint));
            uint8_t message[1 + packet_body_max] = {PACKET_EXISTING_PLAYER};
            size_t size = packet_encode(join, message + 1);
            // ENet copies the bytes when it creates the packet, so the buffer on the stack may go.
            // The extra byte is the packet's type in front of the body.
            enet_peer_send(c.peer, 0, enet_packet_create(message, size + 1, ENET_PACKET_FLAG_RELIABLE));
        }
        if (d[0] == PACKET_CREATE_PLAYER)
            c.joined = true;
        // After a receive event the packet belongs to the caller, who has to free it.
        enet_packet_destroy(event.packet);
    }
}

struct Phase {
    double service_seconds = 0, coder_seconds = 0;
    // Only the `classes` array in here is filled; the coder pointer and the total stay at their
    // defaults.
    CoderLog classes;
    double datagrams = 0, world_updates = 0;
};
Phase phases[2];

// The log keeps counting through both phases, so a phase is the difference between two readings:
// 120 calls before and 500 now make 380.
void snapshot(Phase& p, const CoderLog& before, double service, double datagrams)
{
    p.service_seconds = service;
    p.coder_seconds = coder_log.seconds - before.seconds;
    for (int i = 0; i < 3; i++) {
        SizeClass& c = p.classes.classes[i];
        const SizeClass &now = coder_log.classes[i], &was = before.classes[i];
        c.calls = now.calls - was.calls;
        c.bytes_in = now.bytes_in - was.bytes_in;
        c.bytes_out = now.bytes_out - was.bytes_out;
        c.shrunk = now.shrunk - was.shrunk;
        c.seconds = now.seconds - was.seconds;
    }
    p.datagrams = datagrams;
}

void BM_RangeCoderOfOurServer(benchmark::State& state)
{
    log_set_threshold(LOG_WARN);
    for (auto _ : state) {
        auto server = std::make_unique<Server>();
        ServerOptions options;
        // Port 0 lets the system choose a free port; the clients read the chosen one from the
        // host's address.
        options.port = 0;
        if (!server_open(server.get(), options)) {
            state.SkipWithError("no server");
            return;
        }
        // The reset comes before the coder is created, as it would wipe the pointer.
        coder_log = CoderLog{};
        coder_log.coder = enet_range_coder_create();
        // ENet copies this struct, so it may be a local. With no destroy callback the coder stays
        // ours to free.
        ENetCompressor wrapper{&coder_log, timed_compress, plain_decompress, nullptr};
        enet_host_compress(server->host, &wrapper);
        // 28 players of the server's own, walking and turning.
        for (int i = 0; i < 28; i++) {
            char name[16];
            snprintf(name, sizeof name, "Walker%d", i);
            int slot = server_player_add(server.get(), name, uint8_t(i % 2), uint8_t(i % 3));
            if (slot < 0)
                break;
            uint8_t input[] = {PACKET_INPUT_DATA, uint8_t(slot), uint8_t(0x01 | (i % 4 == 1 ? 0x04 : 0))};
            server_intake(server.get(), slot, input, sizeof input);
        }
        Client clients[4];
        for (Client& c : clients) {
            c.host = enet_host_create(nullptr, 1, 1, 0, 0);
            // The clients need the same coder: ENet drops a compressed datagram when the host has
            // no compressor.
            enet_host_compress_with_range_coder(c.host);
            ENetAddress address{};
            enet_address_set_host_ip(&address, "127.0.0.1");
            address.port = server->host->address.port;
            // This only starts the connection; the handshake goes on as server and clients take
            // turns in the loop below.
            c.peer = enet_host_connect(c.host, &address, 1, protocol_version_3);
        }
        // Only the server's call is timed, so the clients' work and the sleeps stay out of the
        // service time.
        auto timed_service = [&] {
            auto start = Clock::now();
            server_service(server.get(), 0);
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        // The join: until every client is in the game.
        CoderLog before = coder_log;
        double service = 0;
        // ENet counts datagrams here, not messages. The unsigned difference stays right even if
        // the counter wraps.
        uint32_t sent_before = server->host->totalSentPackets;
        auto deadline = Clock::now() + std::chrono::seconds(30);
        auto all_joined = [&] {
            for (Client& c : clients)
                if (!c.joined)
                    return false;
            return true;
        };
        while (!all_joined() && Clock::now() < deadline) {
            service += timed_service();
            for (int i = 0; i < 4; i++)
                client_service(clients[i], uint8_t(i));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        snapshot(phases[0], before, service, double(server->host->totalSentPackets - sent_before));
        // Play: 5 s.
        before = coder_log;
        service = 0;
        sent_before = server->host->totalSentPackets;
        long received_before[4];
        for (int i = 0; i < 4; i++)
            received_before[i] = clients[i].received;
        auto end = Clock::now() + std::chrono::seconds(5);
        int turns = 0;
        while (Clock::now() < end) {
            // Each round sleeps at least 0.5 ms, so turns come at least 250 ms apart, at most 20
            // in the 5 s.
            if (++turns % 500 == 0)
                for (int slot = 0; slot < server_slots; slot++)
                    if (server->clients[slot].bot) {
                        float a = float(rand() % 628) * 0.01f;
                        // One type byte and three 4-byte floats make 13; memcpy is used because
                        // the floats start at an odd offset.
                        uint8_t message[13] = {PACKET_ORIENTATION_DATA};
                        float o[3] = {std::cos(a), std::sin(a), 0};
                        memcpy(message + 1, o, sizeof o);
                        server_intake(server.get(), slot, message, sizeof message);
                    }
            service += timed_service();
            for (int i = 0; i < 4; i++)
                client_service(clients[i], uint8_t(i));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        snapshot(phases[1], before, service, double(server->host->totalSentPackets - sent_before));
        // The nominal number, 50, not a count. If the four clients got 800 messages together, the
        // counter below shows 800 / 4 / 50 = 4.
        phases[1].world_updates = 5.0 / 0.1;
        double messages = 0;
        for (int i = 0; i < 4; i++)
            messages += double(clients[i].received - received_before[i]);
        state.counters["messages_per_client_per_update"] = messages / 4 / phases[1].world_updates;
        for (Client& c : clients) {
            enet_peer_disconnect_now(c.peer, 0);
            enet_host_destroy(c.host);
        }
        server_close(server.get());
        // Freed after server_close, since the server's host holds the coder through its callbacks
        // until then.
        enet_range_coder_destroy(coder_log.coder);
        state.SetIterationTime(phases[1].coder_seconds);
    }
}
// The reported time is the coder's in the play phase. The fixed single iteration keeps the library
// from repeating a run of over 5 s to fill its minimum time.
BENCHMARK(BM_RangeCoderOfOurServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const char* names[2] = {"4 clients joining", "5 s of play, 32 players, 4 of them clients"};
    for (int i = 0; i < 2; i++) {
        const Phase& p = phases[i];
        // A phase stays at zero when the benchmark was filtered out or the server did not open;
        // skipping it also avoids a division by zero.
        if (p.service_seconds <= 0)
            continue;
        printf("\n%s: server %.1f ms in its service, %.1f ms of it (%.0f %%) in the range coder; %.0f datagrams sent\n",
               names[i], p.service_seconds * 1e3, p.coder_seconds * 1e3, 100 * p.coder_seconds / p.service_seconds,
               p.datagrams);
        // Only the play phase has a number of world updates to divide by.
        if (i == 1)
            printf("  %.2f datagrams per client per world update (one world update every 100 ms)\n",
                   p.datagrams / 4 / p.world_updates);
        for (const SizeClass& c : p.classes.classes)
            if (c.calls > 0)
                printf("  datagrams %-16s %6.0f, coder %7.2f ms (%5.1f us each), sent %5.1f %% of their bytes, "
                       "%5.1f %% of them shrunk\n",
                       c.name, c.calls, c.seconds * 1e3, c.seconds / c.calls * 1e6, 100 * c.bytes_out / c.bytes_in,
                       100 * c.shrunk / c.calls);
    }
    benchmark::Shutdown();
    return 0;
}

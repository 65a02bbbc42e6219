// Demos: what recording costs the client per frame in a full game (31 bots and the recording
// player), beside what applying the same messages costs, and a seek back in a 30-minute demo,
// which replays the game from its first record without drawing. The game is our server's own
// demo of a bot match (a minute of it, told again for the 30 minutes with the times moved on).
// Prints the cost per frame with its ratio to a 60 Hz frame and to the dispatch, the slowest
// frame (the one that flushes), and the seek's time with its ratio to the 1 s goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "demo.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "player.h"
#include "replay.h"
#include "server.h"

namespace {

namespace fs = std::filesystem;

struct Message {
    uint32_t time_ms;
    uint8_t kind;
    std::vector<uint8_t> bytes;
};

struct Game {
    std::vector<Message> records; // the map first, then the game
    uint32_t length_ms = 0;
    std::string folder;
};

double fake_now = 0;
double fake_clock() { return fake_now; }

// A minute of 31 bots on our server, as its demo has it.
const Game& game()
{
    static Game g;
    if (!g.records.empty())
        return g;
    g.folder = (fs::temp_directory_path() / ("korvane_bench_demo_" + std::to_string(getpid()))).string() + "/";
    fs::create_directories(g.folder);
    std::string path = g.folder + "server.kvd";
    log_set_threshold(LOG_WARN);
    auto server = std::make_unique<Server>();
    ServerOptions options;
    options.open_socket = false;
    options.manual_clock = true;
    options.capture_limit = 255;
    options.record_path = path;
    if (!server_open(server.get(), options))
        abort();
    server_bots_init(server.get(), 31);
    for (uint32_t now = 1000; now <= 61000; now += server_tick_ms) {
        server_clock_set(server.get(), now);
        server_service(server.get(), 0);
    }
    server_close(server.get());
    Demo demo;
    std::string why;
    if (!demo_load(path.c_str(), &demo, &why))
        abort();
    for (const DemoEntry& e : demo.entries)
        g.records.push_back({e.time_ms, e.kind, std::vector<uint8_t>(demo.data.begin() + long(e.offset),
                                                                     demo.data.begin() + long(e.offset + e.size))});
    g.length_ms = demo.length_ms;
    return g;
}

constexpr double frame_ms = 1000.0 / 60;

// The recording of a client: every message of a 60 Hz frame, the player's view (new every
// frame) and the flush each second, written to a file.
void BM_RecordFrame(benchmark::State& state)
{
    const Game& g = game();
    DemoRecorder recorder;
    recorder.folder = g.folder;
    recorder.keep_files = 1000;
    double now = 100;
    // The map transfer as the client receives it, then the game, frame after frame.
    const Message& map = g.records[0];
    std::vector<uint8_t> start = {PACKET_MAP_START, 0, 0, 0, 0}, chunk = {PACKET_MAP_CHUNK};
    chunk.insert(chunk.end(), map.bytes.begin(), map.bytes.end());
    demo_recorder_message(&recorder, now, start.data(), start.size());
    demo_recorder_message(&recorder, now, chunk.data(), chunk.size());
    size_t next = 1;
    double game_ms = 0, offset_ms = 0, slowest = 0;
    long messages = 0, frames = 0;
    DemoLocal view;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        game_ms += frame_ms;
        now += frame_ms / 1000;
        while (next < g.records.size() && g.records[next].time_ms + offset_ms <= game_ms) {
            const Message& m = g.records[next++];
            if (m.kind == demo_kind_message) {
                demo_recorder_message(&recorder, now, m.bytes.data(), m.bytes.size());
                messages++;
            }
        }
        view.pos.x = float(game_ms * 0.001);
        view.camera_yaw = float(game_ms * 0.0001);
        demo_recorder_local(&recorder, now, view);
        demo_recorder_tick(&recorder, now);
        frames++;
        // The first frame writes the map (once, while the game loads); the rest are play.
        if (frames > 1)
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (next >= g.records.size()) {
            next = 1;
            offset_ms = game_ms;
        }
    }
    uint64_t bytes = recorder.writer.bytes_written + recorder.writer.pending.size();
    std::string path = recorder.writer.path;
    demo_recorder_close(&recorder);
    fs::remove(path);
    state.counters["messages_per_frame"] = double(messages) / double(frames);
    state.counters["bytes_per_second"] = double(bytes) / (game_ms / 1000.0);
    state.counters["slowest_frame_us"] = slowest * 1e6; // a flushing frame, the map's aside
    state.SetLabel("31 bots and the recording player, 60 Hz frames");
}
BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// What the client does with the same messages anyway: each through its reader.
void BM_DispatchFrame(benchmark::State& state)
{
    const Game& g = game();
    map_init();
    network_clock = fake_clock;
    player_set_clock(fake_clock);
    const Message& map = g.records[0];
    std::vector<uint8_t> start = {PACKET_MAP_START, 0, 0, 0, 0}, chunk = {PACKET_MAP_CHUNK};
    chunk.insert(chunk.end(), map.bytes.begin(), map.bytes.end());
    network_dispatch(start.data(), start.size());
    network_dispatch(chunk.data(), chunk.size());
    size_t next = 1;
    double game_ms = 0, offset_ms = 0;
    log_set_threshold(LOG_FATAL);
    for (auto _ : state) {
        game_ms += frame_ms;
        fake_now += frame_ms / 1000;
        while (next < g.records.size() && g.records[next].time_ms + offset_ms <= game_ms) {
            const Message& m = g.records[next++];
            if (m.kind == demo_kind_message)
                network_dispatch(m.bytes.data(), m.bytes.size());
        }
        network_apply_latest();
        if (next >= g.records.size()) {
            next = 1;
            offset_ms = game_ms;
        }
    }
    log_set_threshold(LOG_WARN);
}
BENCHMARK(BM_DispatchFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A demo of 30 minutes: the minute told 30 times, each time later by its length.
const std::string& long_demo()
{
    static std::string path;
    if (!path.empty())
        return path;
    const Game& g = game();
    path = g.folder + "thirty_minutes.kvd";
    DemoWriter writer;
    DemoHeader header;
    header.map_name = "bench";
    if (!demo_writer_open(&writer, path.c_str(), header))
        abort();
    uint32_t minute = g.length_ms + 100;
    demo_writer_record(&writer, 0, demo_kind_map, g.records[0].bytes.data(), g.records[0].bytes.size());
    for (uint32_t round = 0; round * minute < 30u * 60 * 1000; round++) {
        for (size_t i = 1; i < g.records.size(); i++) {
            const Message& m = g.records[i];
            // The state message ends the map transfer: only the first minute has one.
            if (round > 0 && m.kind == demo_kind_message && m.bytes[0] == PACKET_STATE_DATA)
                continue;
            demo_writer_record(&writer, m.time_ms + round * minute, m.kind, m.bytes.data(), m.bytes.size());
        }
        demo_writer_flush(&writer);
    }
    demo_writer_close(&writer);
    return path;
}

// A seek back 10 s from the end of a 30-minute demo: the game again from the first record
// (the map's decode included) up to the new time, without drawing.
void BM_SeekBack30Minutes(benchmark::State& state)
{
    const std::string& path = long_demo();
    log_set_threshold(LOG_WARN);
    std::string why;
    if (!replay_start(path.c_str(), &why))
        abort();
    double length = replay.demo.length_ms;
    for (auto _ : state) {
        state.PauseTiming();
        replay_seek(length);
        state.ResumeTiming();
        replay_seek(length - replay_seek_step_ms);
        if (replay.time_ms != length - replay_seek_step_ms || replay.ended || replay.next == 0) {
            state.SkipWithError(("the seek stopped short: " + replay.stop_reason).c_str());
            break;
        }
    }
    state.counters["seeks_from_start"] = double(replay.seeks_from_start);
    state.counters["demo_minutes"] = length / 60000.0;
    state.counters["records"] = double(replay.demo.entries.size());
    state.counters["file_mib"] = double(replay.demo.data.size()) / (1 << 20);
    replay_stop();
}
BENCHMARK(BM_SeekBack30Minutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// A seek forward 10 s: the records between, without drawing.
void BM_SeekForward(benchmark::State& state)
{
    const std::string& path = long_demo();
    std::string why;
    if (!replay_start(path.c_str(), &why))
        abort();
    double length = replay.demo.length_ms;
    for (auto _ : state) {
        if (replay.time_ms + replay_seek_step_ms > length) {
            state.PauseTiming();
            replay_seek(0);
            state.ResumeTiming();
        }
        replay_seek(replay.time_ms + replay_seek_step_ms);
    }
    replay_stop();
}
BENCHMARK(BM_SeekForward)->Unit(benchmark::kMillisecond);

// The figures and their ratios, from this run's own measurements.
class Report : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            double seconds = r.GetAdjustedCPUTime() * (r.time_unit == benchmark::kMicrosecond ? 1e-6 : 1e-3);
            std::string name = r.benchmark_name();
            if (name.find("RecordFrame") != std::string::npos)
                record_seconds = seconds;
            if (name.find("DispatchFrame") != std::string::npos)
                dispatch_seconds = seconds;
            if (name.find("SeekBack") != std::string::npos)
                seek_seconds = r.GetAdjustedRealTime() * 1e-3;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (record_seconds > 0)
            printf("recording: %.1f us a frame, %.3f%% of a 60 Hz frame (16.7 ms)\n", record_seconds * 1e6,
                   100 * record_seconds / (frame_ms / 1000));
        if (record_seconds > 0 && dispatch_seconds > 0)
            printf("recording costs %.2f times what applying the same messages costs (%.1f us a frame)\n",
                   record_seconds / dispatch_seconds, dispatch_seconds * 1e6);
        if (seek_seconds > 0)
            printf("seek back in a 30-minute demo: %.3f s, %.2f of the 1 s goal\n", seek_seconds, seek_seconds / 1.0);
    }

private:
    double record_seconds = 0, dispatch_seconds = 0, seek_seconds = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    fs::remove_all(game().folder);
    return 0;
}

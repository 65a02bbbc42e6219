// bench_collapse - the support search over floating structures of 1,000, 10,000 and 50,000
// blocks and over a supported one of 50,000, ours beside the plain transcription of the
// rules (list scans) in the same run; prints the speed-ups. Must: 20 times faster at 50,000
// blocks; goal: under 5 ms there.
// Then the break-off event on the client's map: a tower of about 10,000 blocks, a slab of
// about 50,000 and two whole layers (524,288 blocks), each held by one column that a block
// change cuts. From the frame of the cut (the search, the blocks leaving the map, their
// chunks queued) to the first frame that draws the falling group (its mesh built), every
// frame runs the main thread's part of a client frame without GL (the chunk hand-over to
// the three workers, the falling groups, the particles), 60 frames a second. Prints the event's longest frame,
// what it adds to a quiet frame (the group falling, drawn, while the workers remesh the
// chunks it left) and the ratio. Goal: at most 4 ms added at 50,000 blocks, 16 ms at 524,288.
// With a DISPLAY (Xvfb) it also times the GL upload of each group's mesh, which the frame
// that first draws the group adds.
#include "bench_common.h"
#include "chunk.h"
#include "gl.h"
#include "log.h"
#include "map.h"
#include "particle.h"

#include "../tests/unit/support_search_literal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Structure {
    const char* name;
    int blocks;      // about this many
    bool supported;
};

// Index 0..3 as the benchmarks' argument.
const Structure structures[] = {
    {"floating_1000", 1000, false},
    {"floating_10000", 10000, false},
    {"floating_50000", 50000, false},
    {"supported_50000", 50000, true},
};

// A hollow-roofed block of floors: layers of w x w at heights 20, 22, ... joined by pillars
// every fourth column, so the search moves up and down between heights. The supported one
// stands on a single pillar at the corner farthest from the start.
struct World {
    BitWorld cells;
    int start_x = 0, start_y = 0, start_z = 0;
    int count = 0;
};

std::unique_ptr<World> build(const Structure& s)
{
    auto w = std::make_unique<World>();
    int layers = 4;
    int side = 1;
    while (side * side * layers + (side / 4) * (side / 4) * (layers - 1) < s.blocks)
        side++;
    const int x0 = 100, z0 = 100, y0 = 20;
    for (int l = 0; l < layers; l++)
        for (int x = 0; x < side; x++)
            for (int z = 0; z < side; z++) {
                w->cells.set(x0 + x, y0 + 2 * l, z0 + z);
                w->count++;
                if (l + 1 < layers && x % 4 == 0 && z % 4 == 0) {
                    w->cells.set(x0 + x, y0 + 2 * l + 1, z0 + z);
                    w->count++;
                }
            }
    if (s.supported)
        for (int y = 1; y < y0; y++) {
            w->cells.set(x0 + side - 1, y, z0 + side - 1);
            w->count++;
        }
    w->start_x = x0, w->start_y = y0 + 2 * (layers - 1), w->start_z = z0;
    return w;
}

World& world(int index)
{
    static std::unique_ptr<World> worlds[4];
    if (!worlds[index])
        worlds[index] = build(structures[index]);
    return *worlds[index];
}

using Search = bool (*)(int, int, int, MapSolidQuery, const void*, std::vector<SearchNode>&);

void run_search(benchmark::State& state, Search search)
{
    World& w = world(int(state.range(0)));
    std::vector<SearchNode> nodes;
    bool floating = false;
    for (auto _ : state) {
        floating = search(w.start_x, w.start_y, w.start_z, BitWorld::query, &w.cells, nodes);
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetLabel(structures[state.range(0)].name);
    state.counters["blocks"] = double(w.count);
    state.counters["visited"] = double(nodes.size());
    state.counters["floating"] = floating;
}

void BM_Ours(benchmark::State& state) { run_search(state, map_support_search); }
void BM_Literal(benchmark::State& state) { run_search(state, literal_support_search); }

BENCHMARK(BM_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Literal)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Literal)->DenseRange(2, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- the break-off on the client's map ------------------------------------------------

struct BreakOff {
    const char* name;
    int x0, z0, side_x, side_z; // the structure's columns
    int y0, layers;             // its heights
    int pillar_x, pillar_z;     // the column under it, from height 1 up to y0 - 1
};

const BreakOff break_offs[] = {
    {"tower_10k", 100, 100, 16, 16, 20, 40, 100, 100},
    {"slab_50k", 120, 120, 160, 160, 30, 2, 200, 200},
    {"layers_524k", 0, 0, 512, 512, 30, 2, 256, 256},
};
constexpr int break_off_cut_y = 2; // the pillar's block that the change clears

// Longest and total of a kind of frame, by structure.
struct FrameTimes {
    double longest = 0, total = 0;
    long frames = 0;
    void add(double seconds)
    {
        longest = std::max(longest, seconds);
        total += seconds;
        frames++;
    }
    double mean() const { return frames ? total / double(frames) : 0; }
};
FrameTimes event_times[3], cut_times[3], after_times[3], quiet_times[3], search_times[3], upload_times[3];
long event_frames[3], blocks_fallen[3];

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A floor at height 0 under the whole map, the structure and its pillar; written straight
// into the grid while the workers are idle, nothing queued.
void break_off_scene(const BreakOff& b)
{
    map_init();
    memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t));
    for (int z = 0; z < map_size_z; z++)
        for (int x = 0; x < map_size_x; x++)
            map_colors[map_index(x, 0, z)] = 0x00305030;
    for (int y = b.y0; y < b.y0 + b.layers; y++)
        for (int z = b.z0; z < b.z0 + b.side_z; z++)
            for (int x = b.x0; x < b.x0 + b.side_x; x++)
                map_colors[map_index(x, y, z)] = int32_t(0x00204060 + ((x * 7 + y * 3 + z * 5) % 16) * 0x080808);
    for (int y = 1; y < b.y0; y++)
        map_colors[map_index(b.pillar_x, y, b.pillar_z)] = 0x00606060;
}

bool workers_idle()
{
    bool idle = true;
    for (ChunkJob& job : chunk_jobs) {
        std::lock_guard lock(job.lock);
        idle = idle && job.state == chunk_job_idle;
    }
    return idle;
}

// Forgets the queue and collects what the workers still mesh.
void workers_settle()
{
    chunk_queue_clear();
    do {
        chunk_hand_over(256, 256, 1, 0);
        std::this_thread::yield();
    } while (!workers_idle());
}

// The main thread's part of a client frame without GL, in the frame's order.
void client_frame(float dt)
{
    chunk_hand_over(256, 256, 1, 0);
    map_collapsing_render(dt);
    particle_update(dt);
    particle_render();
}

constexpr float frame_dt = 1.0f / 60.0f;
constexpr auto frame_time = std::chrono::microseconds(16667);
constexpr int quiet_frames = 8;

void BM_BreakOff(benchmark::State& state)
{
    const int which = int(state.range(0));
    const BreakOff& b = break_offs[which];
    chunk_init();
    map_collapse_reset();
    particle_init();
    // One break-off before the timed ones: the first search of a thread allocates its
    // scratch, and the first group its arrays' memory.
    bool warm = false;
    for (auto _ : state) {
        if (!warm) {
            warm = true;
            state.PauseTiming();
            workers_settle();
            break_off_scene(b);
            map_cell_set(b.pillar_x, break_off_cut_y, b.pillar_z, -1);
            map_update_physics(b.pillar_x, break_off_cut_y, b.pillar_z);
            map_collapse_reset();
            state.ResumeTiming();
        }
        workers_settle();
        break_off_scene(b);
        // A quiet frame first, then the frame whose network step clears the pillar's block.
        client_frame(frame_dt);
        auto start = std::chrono::steady_clock::now();
        client_frame(frame_dt);
        auto cut = std::chrono::steady_clock::now();
        map_cell_set(b.pillar_x, break_off_cut_y, b.pillar_z, -1);
        map_update_physics(b.pillar_x, break_off_cut_y, b.pillar_z);
        double longest = since(start);
        cut_times[which].add(since(cut));
        CollapsingGroup& g = collapsing_groups[0];
        if (!g.active) {
            state.SkipWithError("nothing broke off");
            break;
        }
        blocks_fallen[which] = g.count;
        // Frames at 60 a second until the group has been drawn with its mesh.
        long frames = 1;
        double after = 0;
        auto next_frame = start + frame_time;
        while (!g.mesh_built && frames < 600) {
            std::this_thread::sleep_until(next_frame);
            next_frame += frame_time;
            auto frame = std::chrono::steady_clock::now();
            client_frame(frame_dt);
            after = std::max(after, since(frame));
            frames++;
        }
        longest = std::max(longest, after);
        after_times[which].add(after);
        if (!g.mesh_built) {
            state.SkipWithError("the group was never drawn");
            break;
        }
        state.SetIterationTime(longest);
        event_times[which].add(longest);
        event_frames[which] = std::max(event_frames[which], frames);
        for (int i = 0; i < quiet_frames && g.active; i++) {
            std::this_thread::sleep_until(next_frame);
            next_frame += frame_time;
            auto frame = std::chrono::steady_clock::now();
            client_frame(frame_dt);
            quiet_times[which].add(since(frame));
        }
        map_collapse_reset();
    }
    state.SetLabel(b.name);
    state.counters["blocks"] = double(blocks_fallen[which]);
    state.counters["frames"] = double(event_frames[which]);
    workers_settle();
}
// Each iteration runs a dozen frames at 60 a second: a fixed count keeps the run short.
BENCHMARK(BM_BreakOff)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_BreakOff)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The support search alone over the cut structure, on the client's map.
void BM_BreakOffSearch(benchmark::State& state)
{
    const int which = int(state.range(0));
    const BreakOff& b = break_offs[which];
    chunk_init();
    workers_settle();
    break_off_scene(b);
    map_colors[map_index(b.pillar_x, break_off_cut_y, b.pillar_z)] = -1;
    std::vector<SearchNode> nodes;
    bool floating = false;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        floating = map_support_search(b.pillar_x, break_off_cut_y + 1, b.pillar_z, map_solid, nullptr, nodes);
        double seconds = since(start);
        state.SetIterationTime(seconds);
        search_times[which].add(seconds);
    }
    state.SetLabel(b.name);
    state.counters["visited"] = double(nodes.size());
    state.counters["floating"] = floating;
}
BENCHMARK(BM_BreakOffSearch)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

// With a DISPLAY (Xvfb): the GL share of the frame that first draws the group, the upload of
// its mesh into a new geometry record (the mesh built beforehand, untimed).
void BM_GroupMeshUpload(benchmark::State& state)
{
    const int which = int(state.range(0));
    const BreakOff& b = break_offs[which];
    if (!bench_window("bench_collapse")) {
        state.SkipWithError("the upload needs a DISPLAY with GL (run under Xvfb)");
        return;
    }
    chunk_init();
    workers_settle();
    break_off_scene(b);
    map_colors[map_index(b.pillar_x, break_off_cut_y, b.pillar_z)] = -1;
    std::vector<SearchNode> nodes;
    map_support_search(b.pillar_x, break_off_cut_y + 1, b.pillar_z, map_solid, nullptr, nodes);
    std::vector<int32_t> colors(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++)
        colors[i] = map_colors[map_index(nodes[i].x, nodes[i].y, nodes[i].z)];
    CollapsingGroup g{};
    g.nodes = nodes.data();
    g.colors = colors.data();
    g.count = int32_t(nodes.size());
    g.pivot = {256.5f, 31.0f, 256.5f};
    std::vector<float> positions(nodes.size() * 6 * 12);
    std::vector<uint8_t> rgba(nodes.size() * 6 * 16);
    const int faces = map_group_mesh_arrays(g, positions.data(), rgba.data());
    for (auto _ : state) {
        gl_mesh mesh{};
        auto start = std::chrono::steady_clock::now();
        gl_mesh_create(&mesh);
        gl_mesh_update(&mesh, faces * 4, 1, rgba.data(), positions.data(), nullptr);
        double seconds = since(start);
        state.SetIterationTime(seconds);
        upload_times[which].add(seconds);
        glFinish();
        gl_mesh_destroy(&mesh);
    }
    state.SetLabel(std::string(b.name) + (gl_use_buffers ? ", buffer objects" : ", display lists"));
    state.counters["faces"] = faces;
}
BENCHMARK(BM_GroupMeshUpload)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Seconds per iteration of every run, by its name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.iterations > 0)
                seconds[run.run_name.str()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    log_set_threshold(LOG_WARN);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int i = 0; i < 4; i++) {
        std::string arg = "/" + std::to_string(i);
        auto ours = reporter.seconds.find("BM_Ours" + arg + "/real_time");
        auto literal = reporter.seconds.find("BM_Literal" + arg + "/real_time");
        if (literal == reporter.seconds.end())
            literal = reporter.seconds.find("BM_Literal" + arg + "/iterations:1/real_time");
        if (ours == reporter.seconds.end() || literal == reporter.seconds.end())
            continue;
        printf("%-16s ours %9.3f ms  literal %10.1f ms  speed-up %8.0f\n", structures[i].name, ours->second * 1e3,
               literal->second * 1e3, literal->second / ours->second);
    }
    printf("must: at least 20 times faster at 50,000 blocks; goal: under 5 ms there\n");
    // The cut is the network step at the end of the event's first frame; "later" is the
    // longest frame after it up to the one that first draws the group.
    printf("\nbreak-off of   blocks   longest    mean     frames | cut (mean)  search (mean)  later (mean) | quiet (mean)"
           "  added      ratio\n");
    for (int i = 0; i < 3; i++) {
        const FrameTimes &e = event_times[i], &c = cut_times[i], &a = after_times[i], &q = quiet_times[i],
                         &s = search_times[i];
        if (!e.frames || !q.frames)
            continue;
        printf("%-12s %8ld %8.3f ms %7.3f ms %4ld | %7.3f ms  %7.3f ms   %7.3f ms   | %8.4f ms  %8.3f ms %8.0f\n",
               break_offs[i].name, blocks_fallen[i], e.longest * 1e3, e.mean() * 1e3, event_frames[i], c.mean() * 1e3,
               s.mean() * 1e3, a.mean() * 1e3, q.mean() * 1e3, (e.longest - q.mean()) * 1e3, e.longest / q.mean());
    }
    for (int i = 0; i < 3; i++)
        if (upload_times[i].frames)
            printf("%-12s the mesh's GL upload (in the frame that first draws the group): mean %.3f ms, longest %.3f ms\n",
                   break_offs[i].name, upload_times[i].mean() * 1e3, upload_times[i].longest * 1e3);
    printf("goal: a break-off of 50,000 blocks adds at most 4 ms to its frame, one of 524,288 at most 16 ms\n");
    benchmark::Shutdown();
    return 0;
}

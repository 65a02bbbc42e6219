// bench_effects - one frame of a full particle pool (8192 cubes bouncing on a floor) and 64
// tracers: the update and the drawing's CPU side (without a GL context the draw calls do
// nothing, so this is the work the frame spends filling buffers and placing models).
// Then the events: a falling structure of 10,000, 50,000 or 524,288 blocks landing (its
// frame with the particles updated and drawn), beside the quiet frame of the same structure
// still falling; and the frame of an empty pool. Prints each event's longest frame, what it
// adds to the quiet frame and the ratio. Goal: a landing of 50,000 blocks adds at most 4 ms,
// one of 524,288 at most 16 ms.
#include "log.h"
#include "map.h"
#include "particle.h"
#include "player.h"
#include "tracer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A clock that stands still, so nothing shrinks away or expires between frames.
double frozen() { return 100.0; }

void set_scene()
{
    map_init();
    memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t));
    for (int x = 100; x < 164; x++)
        for (int z = 100; z < 164; z++)
            map_cell_set(x, 10, z, 0x00808080);
    player_set_clock(frozen);
    particle_init();
    tracer_init();
    // Debris of a hundred-odd blocks and grenades: the whole pool above the floor.
    for (int i = 0; i < 128; i++)
        particle_create(0x00406080, 100.5f + float(i % 16) * 4, 12.0f, 100.5f + float(i / 16) * 8, 20.0f, 1.5f, 64,
                        0.1f, 0.5f);
}

void add_tracers()
{
    for (int i = 0; i < 64; i++)
        if (!tracer_pool[i].active)
            tracer_add(uint8_t(i % 3), 110.0f + float(i % 8), 20.0f, 110.0f + float(i / 8), 8.0f, -0.3f, 1.0f);
}

void BM_ParticlesAndTracersFrame(benchmark::State& state)
{
    set_scene();
    add_tracers();
    for (auto _ : state) {
        particle_update(1.0f / 60.0f);
        tracer_update(1.0f / 60.0f);
        particle_render();
        tracer_render();
        state.PauseTiming();
        add_tracers(); // those that reached the floor come back
        state.ResumeTiming();
    }
    int particles = 0;
    for (const Particle& p : particle_pool)
        particles += p.active != 0;
    state.counters["particles"] = particles;
    state.counters["tracers"] = 64;
    player_set_clock(nullptr);
}
BENCHMARK(BM_ParticlesAndTracersFrame)->Unit(benchmark::kMicrosecond);

// The frame's parts alone.
void BM_ParticleUpdate(benchmark::State& state)
{
    set_scene();
    for (auto _ : state)
        particle_update(1.0f / 60.0f);
    player_set_clock(nullptr);
}
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMicrosecond);

void BM_ParticleRender(benchmark::State& state)
{
    set_scene();
    for (auto _ : state)
        particle_render();
    player_set_clock(nullptr);
}
BENCHMARK(BM_ParticleRender)->Unit(benchmark::kMicrosecond);

void BM_TracerUpdate(benchmark::State& state)
{
    set_scene();
    for (auto _ : state) {
        tracer_update(1.0f / 60.0f);
        state.PauseTiming();
        add_tracers();
        state.ResumeTiming();
    }
    player_set_clock(nullptr);
}
BENCHMARK(BM_TracerUpdate)->Unit(benchmark::kMicrosecond);

// ---- the landing of a falling structure ---------------------------------------------------

const int landing_sizes[] = {10000, 50000, 524288};

// The longest and the mean frame of each run, by benchmark and argument.
struct FrameTimes {
    double longest = 0, total = 0;
    long frames = 0;
};
FrameTimes landing_times[3], next_times[3], falling_times[3], empty_pool_times;

// A box of blocks 64 wide and 64 deep, as many layers as the count needs, in 16 colours.
std::vector<SearchNode> structure(int count)
{
    std::vector<SearchNode> nodes;
    nodes.reserve(size_t(count));
    for (int i = 0; i < count; i++) {
        SearchNode n{};
        n.x = 200 + i % 64;
        n.z = 200 + (i / 64) % 64;
        n.y = 10 + i / 4096;
        nodes.push_back(n);
    }
    return nodes;
}

// The structure as a falling group whose pivot sits at (256.5, height, 256.5) at rest, its
// mesh marked built (without GL there is none to build).
void start_group(const std::vector<SearchNode>& nodes, float height)
{
    map_collapse_reset();
    CollapsingGroup& g = collapsing_groups[0];
    g = CollapsingGroup{};
    g.count = int32_t(nodes.size());
    g.nodes = static_cast<SearchNode*>(malloc(nodes.size() * sizeof(SearchNode)));
    g.colors = static_cast<int32_t*>(malloc(nodes.size() * sizeof(int32_t)));
    memcpy(g.nodes, nodes.data(), nodes.size() * sizeof(SearchNode));
    for (size_t i = 0; i < nodes.size(); i++)
        g.colors[i] = int32_t(0x00203040 + (i % 16) * 0x0A0A0A);
    g.pivot = {232.0f, 10.5f, 232.0f};
    g.position = {256.5f, height, 256.5f};
    g.active = 1;
    g.mesh_built = 1;
}

// One frame's work around the group: its step and drawing, then the particles' update and
// drawing, timed on the steady clock.
double event_frame(float dt)
{
    auto start = std::chrono::steady_clock::now();
    map_collapsing_render(dt);
    particle_update(dt);
    particle_render();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void record(FrameTimes& t, double seconds)
{
    t.longest = std::max(t.longest, seconds);
    t.total += seconds;
    t.frames++;
}

void landing_scene()
{
    map_init();
    memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t));
    map_cell_set(256, 20, 256, 0x00808080); // what the pivot lands on
    player_set_clock(frozen);
}

// The frame in which the group lands on the block under its pivot and bursts into debris,
// from an empty pool; beside it (untimed by the library) the next frame, the same debris
// moving and drawn without the event.
void BM_Landing(benchmark::State& state)
{
    int which = int(state.range(0));
    landing_scene();
    std::vector<SearchNode> nodes = structure(landing_sizes[which]);
    for (auto _ : state) {
        particle_init();
        start_group(nodes, 20.5f);
        double seconds = event_frame(1.0f / 60.0f);
        state.SetIterationTime(seconds);
        record(landing_times[which], seconds);
        if (collapsing_groups[0].active)
            state.SkipWithError("the group did not land");
        record(next_times[which], event_frame(1.0f / 60.0f));
    }
    int particles = 0;
    for (const Particle& p : particle_pool)
        particles += p.active != 0;
    state.counters["blocks"] = double(nodes.size());
    state.counters["particles"] = particles;
    map_collapse_reset();
    player_set_clock(nullptr);
}
BENCHMARK(BM_Landing)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The quiet frame: the same group falling through the air above an empty pool.
void BM_Falling(benchmark::State& state)
{
    int which = int(state.range(0));
    landing_scene();
    std::vector<SearchNode> nodes = structure(landing_sizes[which]);
    particle_init();
    start_group(nodes, 40.5f);
    for (auto _ : state) {
        collapsing_groups[0].position = {256.5f, 40.5f, 256.5f};
        collapsing_groups[0].velocity = {0, 0, 0};
        double seconds = event_frame(1.0f / 60.0f);
        state.SetIterationTime(seconds);
        record(falling_times[which], seconds);
    }
    map_collapse_reset();
    player_set_clock(nullptr);
}
BENCHMARK(BM_Falling)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Nothing alive: the particle pool's share of every frame with nobody around.
void BM_EmptyPoolFrame(benchmark::State& state)
{
    landing_scene();
    particle_init();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        particle_update(1.0f / 60.0f);
        particle_render();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        record(empty_pool_times, seconds);
    }
    player_set_clock(nullptr);
}
BENCHMARK(BM_EmptyPoolFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    log_set_threshold(LOG_WARN);
    benchmark::RunSpecifiedBenchmarks();
    // Two quiet frames: the group still falling over an empty pool, and the frame after the
    // landing with its debris alive (what a player sees either way, without the event).
    printf("\nlanding of  longest    mean     | falling (mean)  added       | next frame (mean)  added     ratio\n");
    for (int i = 0; i < 3; i++) {
        const FrameTimes &l = landing_times[i], &q = falling_times[i], &n = next_times[i];
        if (!l.frames || !q.frames || !n.frames)
            continue;
        double quiet = q.total / double(q.frames), next = n.total / double(n.frames);
        printf("%7d  %8.3f ms %7.3f ms | %9.4f ms  %8.3f ms | %9.3f ms  %8.3f ms  %6.2f\n", landing_sizes[i],
               l.longest * 1e3, l.total / double(l.frames) * 1e3, quiet * 1e3, (l.longest - quiet) * 1e3,
               next * 1e3, (l.longest - next) * 1e3, l.longest / next);
    }
    if (empty_pool_times.frames)
        printf("empty pool frame: mean %.3f us, longest %.3f us\n",
               empty_pool_times.total / double(empty_pool_times.frames) * 1e6, empty_pool_times.longest * 1e6);
    printf("goal: a landing of 50,000 blocks adds at most 4 ms, one of 524,288 at most 16 ms\n");
    benchmark::Shutdown();
    return 0;
}

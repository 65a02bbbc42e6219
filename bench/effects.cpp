// bench_effects - one frame of a full particle pool (8192 cubes bouncing on a floor) and 64
// tracers: the update and the drawing's CPU side (without a GL context the draw calls do
// nothing, so this is the work the frame spends filling buffers and placing models).
#include "map.h"
#include "particle.h"
#include "player.h"
#include "tracer.h"

#include <benchmark/benchmark.h>

#include <cstring>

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

} // namespace

BENCHMARK_MAIN();

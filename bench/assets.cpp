// bench_assets - the CPU side of the models and pictures: parsing a KV6 file, baking one
// colouring of a body part, tinting the held block, resampling a picture for a driver
// without non-power-of-two textures, and the fog gradient. Prints per-voxel and
// per-texel figures for comparison.
#include "model.h"
#include "texture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {
// A torso-sized solid with a team front: 8 x 4 x 9 cells, every outer one stored.
std::vector<uint8_t> torso_file()
{
    kv6_grid grid;
    grid.size_x = 8;
    grid.size_y = 4;
    grid.size_z = 9;
    grid.cells.assign(8 * 4 * 9, 0x504030);
    for (int h = 0; h < 9; h++)
        for (int x = 0; x < 8; x++)
            grid.cells[x + 3 * 8 + h * 32] = 0;
    return kv6_encode(grid);
}

void BM_Kv6Load(benchmark::State& state)
{
    std::vector<uint8_t> file = torso_file();
    kv6_model model;
    for (auto _ : state) {
        kv6_load(&model, file.data(), file.size());
        benchmark::DoNotOptimize(model.voxels);
    }
    state.counters["voxels"] = model.voxel_count;
    state.SetItemsProcessed(state.iterations() * model.voxel_count);
    kv6_free(&model);
}
BENCHMARK(BM_Kv6Load);

void BM_Kv6BakeOneColouring(benchmark::State& state)
{
    std::vector<uint8_t> file = torso_file();
    kv6_model model;
    kv6_load(&model, file.data(), file.size());
    model.scale = 0.1f;
    kv6_arrays arrays;
    for (auto _ : state) {
        kv6_bake_arrays(&model, 0, {{10, 20, 30}, {40, 50, 60}}, &arrays);
        benchmark::DoNotOptimize(arrays.vertices.data());
    }
    state.counters["vertices"] = static_cast<double>(arrays.vertices.size() / 3);
    state.SetItemsProcessed(state.iterations() * model.voxel_count);
    kv6_free(&model);
}
BENCHMARK(BM_Kv6BakeOneColouring);

void BM_Kv6EncodeTorso(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(torso_file());
}
BENCHMARK(BM_Kv6EncodeTorso);

void BM_BlockTint(benchmark::State& state)
{
    // The held block: 8 x 8 x 8 with every outer face, 4 vertices per face.
    const int vertices = 6 * 64 * 4;
    std::vector<uint8_t> untinted(vertices * 4, 110), tinted(vertices * 4);
    for (auto _ : state) {
        kv6_tint(untinted.data(), tinted.data(), vertices, 0.4f, 0.6f, 0.8f);
        benchmark::DoNotOptimize(tinted.data());
    }
    state.SetItemsProcessed(state.iterations() * vertices);
}
BENCHMARK(BM_BlockTint);

void BM_TextureResample(benchmark::State& state)
{
    // A 100 x 50 picture to 128 x 64, and the 512 x 384 splash to 512 x 512.
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    int nw = 0, nh = 0;
    texture_resize_rule(w, h, 2048, false, &nw, &nh);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 77);
    for (auto _ : state) {
        uint8_t* out = texture_resample(pixels.data(), w, h, nw, nh);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetItemsProcessed(state.iterations() * nw * nh);
}
BENCHMARK(BM_TextureResample)->Args({100, 50})->Args({512, 384});

void BM_FogGradient(benchmark::State& state)
{
    std::vector<uint8_t> pixels(512 * 512 * 4);
    const float color[3] = {0.5f, 0.9f, 1.0f};
    for (auto _ : state) {
        texture_gradient_fog_color(pixels.data(), color);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
}
BENCHMARK(BM_FogGradient);
} // namespace

BENCHMARK_MAIN();

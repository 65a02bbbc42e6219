// bench_map - decoding a whole generated map against a plain fill of the 64 MiB grid,
// measured in the same run, like with like: the decode on its threads against a fill of the
// grid by as many threads (the memory's limit), and the decode on one thread against a fill
// by one. Prints both ratios.
#include "file.h"
#include "map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<uint8_t>& generated_file()
{
    static const std::vector<uint8_t> file = [] {
        std::vector<int32_t> colors(map_cell_count);
        map_generate(colors.data(), 1);
        return map_encode_vxl(colors.data());
    }();
    return file;
}

void BM_FillGrid(benchmark::State& state)
{
    map_init();
    for (auto _ : state) {
        std::fill(map_colors, map_colors + map_cell_count, -1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(map_cell_count * 4));
}
BENCHMARK(BM_FillGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The threads the decode runs on.
int decode_threads()
{
    return std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(1, map_decode_threads));
}

// The grid filled in slices of rows, one per decode thread.
void BM_FillGridThreads(benchmark::State& state)
{
    map_init();
    const int threads = decode_threads();
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back([t, threads] {
                size_t begin = map_cell_count * size_t(t) / size_t(threads);
                size_t end = map_cell_count * size_t(t + 1) / size_t(threads);
                std::fill(map_colors + begin, map_colors + end, -1);
            });
        for (std::thread& worker : pool)
            worker.join();
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
}
BENCHMARK(BM_FillGridThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DecodeGeneratedMap(benchmark::State& state)
{
    map_init();
    const std::vector<uint8_t>& file = generated_file();
    for (auto _ : state) {
        random_reset();
        map_decode_vxl(file.data(), file.size(), map_colors);
        benchmark::ClobberMemory();
    }
    state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_DecodeGeneratedMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DecodeGeneratedMapOneThread(benchmark::State& state)
{
    map_init();
    const std::vector<uint8_t>& file = generated_file();
    const int threads = map_decode_threads;
    map_decode_threads = 1;
    for (auto _ : state) {
        random_reset();
        map_decode_vxl(file.data(), file.size(), map_colors);
        benchmark::ClobberMemory();
    }
    map_decode_threads = threads;
}
BENCHMARK(BM_DecodeGeneratedMapOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each benchmark's median real time per iteration (of its repetitions; the median
// resists other load on the machine) to print the ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && run.iterations > 0)
                seconds[run.run_name.function_name] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const char* decode_name, const char* fill_name, const char* target) {
        const auto fill = reporter.seconds.find(fill_name);
        const auto decode = reporter.seconds.find(decode_name);
        if (fill != reporter.seconds.end() && decode != reporter.seconds.end())
            printf("%s (medians): %.2f (%.2f ms / %.2f ms; %s)\n", what, decode->second / fill->second,
                   decode->second * 1e3, fill->second * 1e3, target);
    };
    ratio("decode on its threads / fill by as many", "BM_DecodeGeneratedMap", "BM_FillGridThreads",
          "the memory's limit: 1 is as fast as the grid can be written");
    ratio("decode on one thread / fill by one", "BM_DecodeGeneratedMapOneThread", "BM_FillGrid", "goal at most 2");
    ratio("decode on its threads / fill by one (the old figure)", "BM_DecodeGeneratedMap", "BM_FillGrid",
          "must be at most 6, goal 3");
    printf("decode threads: %d\n", decode_threads());
    benchmark::Shutdown();
    return 0;
}

// bench_map - decoding a whole generated map against a plain fill of the 64 MiB grid,
// measured in the same run; prints the ratio.
#include "file.h"
#include "map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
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
    const auto fill = reporter.seconds.find("BM_FillGrid");
    const auto decode = reporter.seconds.find("BM_DecodeGeneratedMap");
    if (fill != reporter.seconds.end() && decode != reporter.seconds.end())
        printf("decode / fill (medians): %.2f (%.2f ms / %.2f ms; must be at most 6, goal 3)\n", decode->second / fill->second,
               decode->second * 1e3, fill->second * 1e3);
    benchmark::Shutdown();
    return 0;
}

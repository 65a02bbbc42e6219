// bench_collapse - the support search over floating structures of 1,000, 10,000 and 50,000
// blocks and over a supported one of 50,000, ours beside the plain transcription of the
// rules (list scans) in the same run; prints the speed-ups. Must: 20 times faster at 50,000
// blocks; goal: under 5 ms there.
#include "map.h"

#include "../tests/unit/support_search_literal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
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
    benchmark::Shutdown();
    return 0;
}

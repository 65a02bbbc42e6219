// bench_chunk - meshing every chunk of the generated map, naive and greedy; the three
// workers meshing a whole map through the hand-over; and, with a DISPLAY (Xvfb), drawing
// the map from its centre at the default render distance. Prints the comparisons.
#include "chunk.h"
#include "file.h"
#include "gl.h"
#include "map.h"
#include "matrix.h"
#include "bench_common.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fills the global map by way of the file format: the map is generated into a scratch array,
// encoded as VXL and decoded again, so the benchmarks mesh what the decoder leaves behind. The
// work is done once per process; later calls return at once.
void load_generated_map()
{
    static bool loaded = false;
    if (loaded)
        return;
    map_init();
    std::vector<int32_t> colors(map_cell_count);
    map_generate(colors.data(), 1);
    const std::vector<uint8_t> file = map_encode_vxl(colors.data());
    // Gives the decoder the same random state in each run, so anything it draws from there
    // repeats.
    random_reset();
    map_decode_vxl(file.data(), file.size());
    loaded = true;
}

// Meshes on the calling thread, without workers or the queue. One job serves all chunks, so its
// buffers carry over from chunk to chunk and are freed once, after the last iteration.
void mesh_all(benchmark::State& state, bool greedy)
{
    load_generated_map();
    ChunkJob job;
    long quads = 0;
    for (auto _ : state) {
        quads = 0;
        for (int i = 0; i < chunk_count; i++) {
            // Chunk indices run along x first: index chunk_row + 2 gives x0 = 2 * chunk_size and
            // z0 = chunk_size.
            job.x0 = (i % chunk_row) * chunk_size;
            job.z0 = (i / chunk_row) * chunk_size;
            if (greedy)
                chunk_generate_greedy(&job);
            else
                chunk_generate_naive(&job);
            quads += job.vertex_count / 4;
        }
    }
    state.counters["quads_per_map"] = double(quads);
    // Seconds per chunk (printed with an SI prefix: u is microseconds).
    state.counters["s_per_chunk"] = benchmark::Counter(double(chunk_count) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    free(job.vertices);
    free(job.colors);
}
void BM_MeshMapNaive(benchmark::State& state) { mesh_all(state, false); }
void BM_MeshMapGreedy(benchmark::State& state) { mesh_all(state, true); }
BENCHMARK(BM_MeshMapNaive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshMapGreedy)->Unit(benchmark::kMillisecond)->UseRealTime();

// True once the queue is empty and every job is back to idle. A job in another state counts as
// unfinished, so callers keep handing over until this holds.
bool workers_idle()
{
    bool idle = chunk_queue_count() == 0;
    for (ChunkJob& job : chunk_jobs) {
        // Worker threads share the job's state, so it is read under the job's own lock, one job at
        // a time.
        std::lock_guard lock(job.lock);
        idle = idle && job.state == chunk_job_idle;
    }
    return idle;
}

// Every chunk through the real protocol, as fast as the main thread can hand them out.
void workers_whole_map(benchmark::State& state, int greedy)
{
    load_generated_map();
    chunk_init();
    for (auto _ : state) {
        chunk_queue_all();
        while (!workers_idle()) {
            chunk_hand_over(256, 256, greedy, 0);
            std::this_thread::yield();
        }
    }
}
void BM_WorkersMeshMapNaive(benchmark::State& state) { workers_whole_map(state, 0); }
void BM_WorkersMeshMapGreedy(benchmark::State& state) { workers_whole_map(state, 1); }
// The meshing happens on other threads, so wall time is what counts. UseRealTime also appends
// "/real_time" to the name, which main relies on for its lookup.
BENCHMARK(BM_WorkersMeshMapNaive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkersMeshMapGreedy)->Unit(benchmark::kMillisecond)->UseRealTime();

GLFWwindow* window = nullptr;

bool open_window()
{
    window = bench_window("bench_chunk");
    return window != nullptr;
}

// The map's centre at eye height, looking along +x, at the default render distance.
void draw_from_centre(benchmark::State& state, int greedy)
{
    if (!open_window()) {
        state.SkipWithError("drawing needs a DISPLAY with GL (run under Xvfb)");
        return;
    }
    load_generated_map();
    chunk_init();
    // The whole map is meshed before the timed loop, so the frames measure drawing alone.
    chunk_queue_all();
    while (!workers_idle()) {
        chunk_hand_over(256, 256, greedy, 0);
        std::this_thread::yield();
    }
    const float render_distance = 128;
    static int positions[2048 * 2];
    const int count = chunk_visible_positions(256, 256, render_distance, nullptr, positions);
    long quads = 0;
    // Positions are x, z pairs that may lie past the map's edge; adding 32 before the remainder
    // wraps them, so -1 becomes 31 and 33 becomes 1. This holds down to -32.
    for (int i = 0; i < count; i++)
        quads += chunk_table[((positions[i * 2 + 1] + 32) % 32) * 32 + (positions[i * 2] + 32) % 32].mesh.size / 4;
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glShadeModel(GL_FLAT);
    for (auto _ : state) {
        glViewport(0, 0, 800, 600);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_select(matrix_projection);
        matrix_identity();
        matrix_perspective(70, 800.0f / 600.0f, 0.1f, 1024);
        matrix_upload_projection();
        matrix_select(matrix_view);
        matrix_identity();
        matrix_look_at(256, 50, 256, 300, 45, 256, 0, 1, 0);
        matrix_select(matrix_model);
        matrix_identity();
        chunk_draw_visible(256, 256, render_distance, nullptr);
        glfwSwapBuffers(window);
        // Waits for the GL to complete the frame; without it an iteration could end with drawing
        // still queued.
        glFinish();
    }
    state.counters["quads_drawn"] = double(quads);
    state.counters["chunks_drawn"] = double(count);
    state.SetLabel(gl_use_buffers ? "buffer objects" : "display lists");
}
void BM_DrawMapNaive(benchmark::State& state) { draw_from_centre(state, 0); }
void BM_DrawMapGreedy(benchmark::State& state) { draw_from_centre(state, 1); }
BENCHMARK(BM_DrawMapNaive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DrawMapGreedy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Leaves out aggregates and runs that ended in an error, such as drawing without a
        // display. The accumulated time covers all iterations: 3 s over 10 gives 0.3.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // At 60 frames a second the hand-over starts at most three chunks a frame.
    const double hand_out = double((chunk_count + chunk_worker_count - 1) / chunk_worker_count) / 60.0;
    // With 1,024 chunks and 3 workers, hand_out is 342 frames, or 5.7 s; a measured 0.5 s would
    // print as 11.4 times longer. A benchmark filtered out on the command line has no entry and is
    // passed over.
    for (const char* name : {"BM_WorkersMeshMapNaive/real_time", "BM_WorkersMeshMapGreedy/real_time"}) {
        const auto it = reporter.seconds.find(name);
        if (it != reporter.seconds.end())
            printf("%s: %.0f ms for the map; handing it out at 60 fps takes %.0f ms (%.1f times longer)\n", name,
                   it->second * 1e3, hand_out * 1e3, hand_out / it->second);
    }
    benchmark::Shutdown();
    return 0;
}

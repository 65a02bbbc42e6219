// bench_serverlist - the server browser: reading a list of 2,000 entries into rows, drawing
// the browser with 2,000 rows against 20 (the ratio shows that only the visible rows cost),
// and pinging 500 loopback addresses of which 300 answer.
//
// The drawing benchmark needs a DISPLAY with GL and the assets of a run folder: run it from a
// folder made by scripts/prepare_run.sh (for example under xvfb-run).
#include <GLFW/glfw3.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <GL/gl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "file.h"
#include "font.h"
#include "gl.h"
#include "hud.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "ping.h"
#include "texture.h"
#include "../tests/unit/loopback_servers.h"

namespace {

// Builds a JSON array in the shape serverlist_read takes. The comma goes in front of each entry
// but the first, so there is no trailing one, and zero entries give "[]". An entry has to fit the
// 320-byte buffer, since snprintf would cut a longer one and leave broken JSON.
std::string list_document(int entries)
{
    std::string text = "[";
    for (int i = 0; i < entries; i++) {
        char entry[320];
        snprintf(entry, sizeof entry,
                 "%s{\"players_current\": %d, \"players_max\": 32, \"name\": \"Server number %d\", "
                 "\"map\": \"map%d\", \"game_mode\": \"ctf\", \"identifier\": \"brv://%u:32887\", "
                 "\"country\": \"%s\"}",
                 i ? "," : "", i % 33, i, i % 17, 0x0100007Fu + (unsigned(i) << 24), i % 2 ? "DE" : "US");
        text += entry;
    }
    return text + "]";
}

void BM_ServerListRead2000(benchmark::State& state)
{
    const std::string text = list_document(2000);
    std::vector<ServerRow> rows;
    ServerListRead result;
    for (auto _ : state) {
        serverlist_read(text.data(), text.size(), &rows, &result);
        // Keeps the compiler from dropping the parse because its rows go unused.
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}
BENCHMARK(BM_ServerListRead2000)->Unit(benchmark::kMicrosecond);

// Stays null until a window has been created; later benchmark runs then share that window and its
// context.
GLFWwindow* window = nullptr;
void fixed_cursor(double* x, double* y)
{
    *x = 400;
    *y = 400;
}

// Safe to repeat: once the window exists the set-up is skipped. The display and the font, looked
// up relative to the working folder, are checked before GLFW is started.
bool open_window()
{
    if (window)
        return true;
    if (!getenv("DISPLAY") || !file_exists("fonts/Fixedsys.ttf") || !glfwInit())
        return false;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    window = glfwCreateWindow(800, 600, "bench_serverlist", nullptr, nullptr);
    if (!window)
        return false;
    // The context must be current before the GL function lookup and the texture set-up below,
    // which work on the current context.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    log_set_quiet(1);
    gl_helpers_init(reinterpret_cast<GlProcLookup>(glfwGetProcAddress));
    map_init();
    font_init();
    texture_init(fog_color);
    config_defaults(&settings);
    hud_cursor_position = fixed_cursor;
    return true;
}

// One frame of the browser's 2D pass with rows rows, finished by the driver.
void draw_browser(benchmark::State& state)
{
    if (!open_window()) {
        state.SkipWithError("needs a DISPLAY with GL and a prepared run folder (scripts/prepare_run.sh)");
        return;
    }
    const std::string text = list_document(int(state.range(0)));
    std::vector<ServerRow> rows;
    ServerListRead result;
    serverlist_read(text.data(), text.size(), &rows, &result);
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        serverlist = rows;
        serverlist_players = result.players;
    }
    // For 2,000 rows this is -20000, for 20 rows -200.
    serverlist_scroll = -20.0f * float(rows.size()) / 2; // the middle of the list
    glViewport(0, 0, 800, 600);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 800, 0, 600, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        hud_serverlist.render_2d(1.0f, 1.0f);
        // Waits until GL has carried out the frame; otherwise the loop would time little more than
        // the queueing of commands.
        glFinish();
    }
    state.counters["rows"] = double(rows.size());
    std::lock_guard<std::mutex> hold(serverlist_lock);
    serverlist.clear();
}
// Wall time is used because the driver may do its work outside the calling thread, which that
// thread's CPU time would miss.
BENCHMARK(draw_browser)->Name("BM_ServerListDraw")->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// answering of count UDP ports on 127.0.0.1 answer every "HELLO" with "HI"; the rest stay
// silent (bound, so nothing else answers for them either).
class Responders {
public:
    // Binds every socket before the thread starts; the lists do not change afterwards, so run()
    // reads them without a lock. answering must not exceed count.
    Responders(int count, int answering) : answering_(answering)
    {
        for (int i = 0; i < count; i++) {
            int port;
            fds_.push_back(loopback_socket(SOCK_DGRAM, &port));
            ports_.push_back(port);
        }
        thread_ = std::thread([this] { run(); });
    }
    // The join comes before the closes, so the thread never polls a closed descriptor. It notices
    // stop_ within about one 5 ms poll timeout.
    ~Responders()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            close(fd);
    }
    const std::vector<int>& ports() const { return ports_; }

private:
    void run()
    {
        std::vector<pollfd> polls;
        for (int i = 0; i < answering_; i++)
            polls.push_back({fds_[size_t(i)], POLLIN, 0});
        while (!stop_) {
            if (poll(polls.data(), polls.size(), 5) <= 0)
                continue;
            for (pollfd& p : polls) {
                if (!(p.revents & POLLIN))
                    continue;
                char data[64];
                sockaddr_in from{};
                // recvfrom overwrites the length with the sender's address size, so it is set
                // afresh for each datagram.
                socklen_t length = sizeof from;
                // "HELLO" is recognised by its five bytes of length alone; the content is not
                // compared.
                if (recvfrom(p.fd, data, sizeof data, 0, (sockaddr*)&from, &length) == 5)
                    sendto(p.fd, "HI", 2, 0, (sockaddr*)&from, length);
            }
        }
    }
    int answering_;
    std::vector<int> fds_;
    std::vector<int> ports_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Atomic because the benchmark thread waits on these two counters without calling into the ping
// code, while the callbacks raise them from elsewhere.
std::atomic<int> answers{0};
std::atomic<int> done{0};
void count_answer(const ping_entry*, float, void*) { answers++; }
void count_done() { done++; }

// A clock ten times as fast as the real one: the 9 s of a silent server pass in 0.9 s.
double fast_clock()
{
    using namespace std::chrono;
    // Set on the first call and kept, so the clock runs on across iterations: 0.5 s after that
    // call it reads 5.
    static const steady_clock::time_point start = steady_clock::now();
    return 10 * duration<double>(steady_clock::now() - start).count();
}

// Each iteration restarts the ping code, queues all 500 ports, and takes two times from the same
// start: when the 300th answer arrives, and when count_done reports the end, which includes
// waiting out the 200 silent ports.
void BM_Ping500Addresses300Answer(benchmark::State& state)
{
    Responders responders(500, 300);
    double (*saved)() = ping_clock;
    ping_clock = fast_clock;
    double answered_seconds = 0, resolved_seconds = 0;
    for (auto _ : state) {
        ping_deinit();
        ping_init();
        // Both counters are cleared before the first address is queued, so the waits below count
        // this round only.
        answers = 0;
        done = 0;
        auto start = std::chrono::steady_clock::now();
        for (int port : responders.ports())
            ping_check("127.0.0.1", port, nullptr, count_answer);
        ping_start(count_done);
        // The 300 must match the number of answering ports given to Responders, as the loop ends
        // only when that many answers have come.
        while (answers < 300)
            std::this_thread::yield();
        auto answered = std::chrono::steady_clock::now();
        while (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto resolved = std::chrono::steady_clock::now();
        answered_seconds += std::chrono::duration<double>(answered - start).count();
        resolved_seconds += std::chrono::duration<double>(resolved - start).count();
        state.SetIterationTime(std::chrono::duration<double>(resolved - start).count());
    }
    ping_deinit();
    // The real clock is put back only after the ping code has been shut down.
    ping_clock = saved;
    double n = double(state.iterations());
    state.counters["answers_in_ms"] = 1000 * answered_seconds / n;
    // Real milliseconds, not those of the fast clock: 9 s on that clock shows as about 900.
    state.counters["all_rows_done_ms_at_10x_clock"] = 1000 * resolved_seconds / n;
}
// Manual time makes the reported figure the one passed to SetIterationTime, the time until all
// addresses are settled. The count is fixed at three because each round lasts about a second.
BENCHMARK(BM_Ping500Addresses300Answer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();

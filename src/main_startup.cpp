// Start-up, the command line, the frame loop and shutdown.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#endif
#include <GL/gl.h>
#include <GL/glext.h> // the multisample names past OpenGL 1.1 (Windows' gl.h stops there)

#include "chunk.h"
#include "config.h"
#include "font.h"
#include "gl.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "ping.h"
#include "player.h"
#include "replay.h"
#include "sound.h"
#include "texture.h"
#include "tracer.h"
#include "window.h"

#ifndef _WIN32
extern char** environ;
#endif

float frame_start = 0.0f;
float frame_seconds = 0.0f;
int fps = 0;

namespace {

// The estimate the in-game screen shows.
int frame_rate() { return fps; }

// Set by SIGTERM or SIGINT: the frame loop ends as if the window had been closed, so that
// shutdown runs and the log reaches its file.
volatile sig_atomic_t stop_signal = 0;
bool shutdown_done = false;

// The address of the command line, and what its connection's outcome does: a failure ends
// the program unless a map that could not be played left the browser showing why.
const char* command_line_address = "";
void command_line_joined(bool connected)
{
    if (connected) {
        log_info("Connection to %s successful", command_line_address);
    } else if (!network_ended_over_map) {
        log_error("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
}

void on_stop_signal(int) { stop_signal = 1; }

void open_log_file()
{
    time_t now = time(nullptr);
    struct tm local;
    log_local_time(now, &local);
    char path[32];
    strftime(path, sizeof path, "logs/%m-%d-%Y.log", &local);
    log_set_file(fopen(path, "a")); // null without a logs folder: console only
}

const char* gl_text(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? (const char*)text : "(unknown)";
}

void frame_loop()
{
    double last_flush = window_seconds();
    while (!window_should_close() && !stop_signal) {
        frame_seconds = (float)(window_seconds() - frame_start);
        frame_start = (float)window_seconds();
        // A demo's world moves at the demo's speed (held to a sane step), not at all paused.
        float step = frame_seconds;
        if (replay.active)
            step = replay.paused || replay.ended ? 0.0f : std::min(frame_seconds * replay_speeds[replay.speed_index], 0.1f);
        frame_draw(step);
        screenshot_take_pending();
        particle_update(frame_seconds);
        sound_update();
        network_update();
        replay_frame(frame_seconds);
        replay_record_frame();
        window_present();
        timespec delay;
        if (frame_cap_delay(settings.vsync, frame_start, window_seconds(), &delay))
            nanosleep(&delay, nullptr);
        // The start is a float: two readings can coincide, which must not divide by zero.
        double elapsed = window_seconds() - frame_start;
        if (elapsed > 0.0)
            fps = 1.0 / elapsed < 1e9 ? (int)(1.0 / elapsed) : 1000000000;
        if (frame_start - last_flush >= 1.0) {
            log_flush();
            last_flush = frame_start;
        }
    }
}

} // namespace

// The screens open web pages and read the frame rate through the shell.
[[maybe_unused]] static const bool hud_shell_installed =
    (hud_open_address = main_open_address, hud_fps = frame_rate, true);

bool frame_cap_delay(int vsync, float start, double now, timespec* delay)
{
    if (vsync <= 1)
        return false;
    double target = 1.0 / vsync;
    if (!(target > now - start))
        return false;
    double t = target + start - now;
    if (!(t > 0.0))
        return false;
    delay->tv_sec = (time_t)t;
    delay->tv_nsec = (long)((t - (double)delay->tv_sec) * 1000000000.0);
    if (delay->tv_nsec > 999999999)
        delay->tv_nsec = 999999999;
    return delay->tv_sec > 0 || delay->tv_nsec > 0;
}

bool news_open()
{
    return settings.show_news && settings.news_address[0] && main_open_address(settings.news_address);
}

bool main_open_address(const char* text)
{
#ifndef _WIN32
    const char* display = getenv("DISPLAY");
    if (!display || !display[0])
        return false;
#endif
    // Only a web page: the opener would also run a program or open a file it is given.
    char address[256];
    snprintf(address, sizeof address, "%s", text);
    if (strncmp(address, "http://", 7) && strncmp(address, "https://", 8)) {
        log_warn("%s is not a web address (http:// or https://): not opened", address);
        return false;
    }
#ifdef _WIN32
    // The shell's own way of opening an address: the browser receives it as a document,
    // no command interpreter ever sees it.
    wchar_t wide[256];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, address, -1, wide, 256)) {
        log_warn("%s is not valid UTF-8: not opened", address);
        return false;
    }
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(result) <= 32) {
        log_warn("Could not open %s: error %d", address, int(reinterpret_cast<INT_PTR>(result)));
        return false;
    }
#else
    // The address is one argument of the opener: no shell ever sees it.
    char program[] = "xdg-open";
    char* argv[] = {program, address, nullptr};
    pid_t pid;
    int error = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (error) {
        log_warn("Could not open %s: %s", address, strerror(error));
        return false;
    }
#endif
    log_info("Opening %s", address);
    return true;
}

void init()
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
    // The map's arrays (every byte 0xFF) first; the chunk workers and the ping socket last.
    map_init();
    gl_helpers_init(nullptr);
    font_init();
    players_reset_all();
    player_set_sound_sink(sound_player);
    particle_init();
    network_init();
    network_receive_hook = replay_record_receive;
    kv6_init();
    texture_init(fog_color);
    sound_init();
    tracer_init();
    hud_init();
    chunk_init();
    ping_init();
}

void shutdown_handler()
{
    if (shutdown_done)
        return;
    shutdown_done = true;
    ping_deinit();
    news_open();
    network_disconnect();
    network_leave_wait();
    replay_record_close();
    // Closing the device lets its backend finish what it writes (a wave file's sizes).
    sound_close();
    window_close_library();
    log_flush();
}

int main_run(int argc, char** argv)
{
    // First of all: a stop request at any point of start-up (the window, GL, init with the
    // map's 64 MiB) ends the program through the frame loop's normal exit, never by the
    // signal's default action.
#ifdef _WIN32
    // Windows keeps a handler set with signal() (Ctrl+C arrives as SIGINT).
    signal(SIGTERM, on_stop_signal);
    signal(SIGINT, on_stop_signal);
#else
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif
    config_defaults(&settings);
    log_set_threshold(LOG_INFO);
    // The usage needs no window: it prints on a machine without a display too.
    if (argc > 1 && !strcmp(argv[1], "--help")) {
        log_info("Usage: client                     [server browser]");
        log_info("       client -brv://<ip>:<port>  [custom address]");
        log_info("       client --demo <file.kvd>   [play a demo]");
        log_info("       client --local-port <port> ... [our local server's port for the browser]");
        log_flush();
        return 0;
    }
    open_log_file();
    log_info("Game started!");
    config_read();
    window_open();
    log_info("Vendor: %s", gl_text(GL_VENDOR));
    log_info("Renderer: %s", gl_text(GL_RENDERER));
    log_info("Version: %s", gl_text(GL_VERSION));
    if (settings.multisamples) {
        glEnable(GL_MULTISAMPLE);
        GLint buffers = 0, samples = 0;
        glGetIntegerv(GL_SAMPLE_BUFFERS, &buffers);
        glGetIntegerv(GL_SAMPLES, &samples);
        log_info("MSAA on, GL_SAMPLE_BUFFERS = %d, GL_SAMPLES = %d", buffers, samples);
    }
    // Bounded: a lost context may report an error on every query.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
    init();
    atexit(shutdown_handler);
    window_swap_interval(window_vsync_interval(settings.vsync));

    // The play command names the port it gave our local server, when it had to move it,
    // so that the browser's local row leads back there.
    if (argc > 2 && !strcmp(argv[1], "--local-port")) {
        char* end;
        long port = strtol(argv[2], &end, 10);
        if (*end || end == argv[2] || port < 1 || port > 65535) {
            log_error("--local-port %s is not a port (1 to 65535); the local row keeps 32887", argv[2]);
        } else {
            hud_serverlist_local_port(int(port));
            log_info("our local server is on port %ld", port);
        }
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc > 1) {
        if (!strcmp(argv[1], "--demo")) {
            std::string why;
            if (argc < 3 || !replay_start(argv[2], &why)) {
                log_error("Error: the demo cannot be played: %s", argc < 3 ? "no file given" : why.c_str());
                exit(1);
            }
            hud_change(&hud_replay);
            frame_loop();
            return 0;
        }
        // The first character is dropped unseen (the usage shows a dash).
        command_line_address = argv[1][0] ? argv[1] + 1 : argv[1];
        // The connection is set up while frames are drawn; its end is command_line_joined.
        hud_connect(command_line_address, command_line_joined);
    }
    frame_loop();
    return 0;
}
